/*
 * Sits between AVCTP and the users of AVRCP connections: it opens and closes connections,
 * translates channel events and takes received frames apart. AVRC_Open registers avrc_ctrl_cback
 * and avrc_msg_cback with AVCTP and stores the user's record in avrc_cb.ccb under the handle AVCTP
 * gave; both callbacks find the user through that slot. A received frame is delivered to the user,
 * answered here, sent back as a rejection or dropped, depending on the connection's control bits
 * and the opcode. AVRC_Init wipes the shared avrc_cb, so it belongs before the first AVRC_Open.
 */
#include <cstring>

#include "avrc_int.h"

// The initialisers go by position and must follow the field order of tAVRC_CB. They give the same
// state as AVRC_Init.
tAVRC_CB avrc_cb{{}, nullptr, nullptr, 0, BT_TRACE_LEVEL_WARNING, nullptr};

namespace {

// Indexed by the AVCTP event code, so the order must match those codes up to
// AVCT_BROWSE_UNCONG_IND_EVT. Paired AVCTP events for opening and closing fold into one event for
// the user.
constexpr UINT8 avrc_ctrl_event_map[] = {
    AVRC_OPEN_IND_EVT,         AVRC_OPEN_IND_EVT,         AVRC_CLOSE_IND_EVT,       AVRC_CLOSE_IND_EVT,
    AVRC_CONG_IND_EVT,         AVRC_UNCONG_IND_EVT,       AVRC_BROWSE_OPEN_IND_EVT, AVRC_BROWSE_OPEN_IND_EVT,
    AVRC_BROWSE_CLOSE_IND_EVT, AVRC_BROWSE_CLOSE_IND_EVT, AVRC_BROWSE_CONG_IND_EVT, AVRC_BROWSE_UNCONG_IND_EVT};

// Bytes 01 02 03 give 0x010203. The caller must have checked that three bytes are there.
UINT32 be24(const UINT8 *p) { return (static_cast<UINT32>(p[0]) << 16) | (p[1] << 8) | p[2]; }

// Readies the buffer of a received frame for an answer of answer_len bytes at offset 15 (room
// for the AVCTP header). In place when the buffer holds it, else in a fresh pool-1 buffer;
// nullptr (the packet freed) when neither can.
BT_HDR *avrc_answer_buf(BT_HDR *p_pkt, UINT16 answer_len) {
  // Only bytes that exist and fit the answer are carried over: a 3-byte command with an 8-byte
  // answer keeps 3, and the caller fills the rest. A packet reused in place keeps its old len, so
  // the caller sets the final one.
  const UINT16 keep = p_pkt->len < answer_len ? p_pkt->len : answer_len;
  if (p_pkt->offset >= AVRC_MSG_OFFSET) {
    if (static_cast<size_t>(p_pkt->offset) + answer_len + BT_HDR_SIZE <= GKI_get_buf_size(p_pkt)) return p_pkt;
  } else if (static_cast<size_t>(AVRC_MSG_OFFSET) + answer_len + BT_HDR_SIZE <= GKI_get_buf_size(p_pkt)) {
    // memmove copies as from the last byte down where the ranges overlap.
    std::memmove(p_pkt->data + AVRC_MSG_OFFSET, p_pkt->data + p_pkt->offset, keep);
    p_pkt->offset = AVRC_MSG_OFFSET;
    return p_pkt;
  }
  AVRC_TRACE_WARNING("avrc_msg_cback answer of %d bytes in a fresh buffer", answer_len);
  // The limit keeps the copy inside a pool-1 buffer: 288 less 8 and 15 leaves 265 bytes. A longer
  // answer is given up.
  BT_HDR *p_new = answer_len <= AVRC_FRAME_ROOM ? static_cast<BT_HDR *>(GKI_getpoolbuf(AVRC_CMD_POOL_ID)) : nullptr;
  if (p_new != nullptr) {
    p_new->event = p_pkt->event;
    p_new->layer_specific = p_pkt->layer_specific;
    p_new->offset = AVRC_MSG_OFFSET;
    p_new->len = keep;
    std::memcpy(p_new->data + AVRC_MSG_OFFSET, p_pkt->data + p_pkt->offset, keep);
  } else {
    AVRC_TRACE_WARNING("avrc_msg_cback no buffer for the answer");
  }
  // The received packet is gone on this path, so callers must go on with the returned buffer and
  // not use pointers into the old one.
  GKI_freebuf(p_pkt);
  return p_new;
}

// Filters commands only; responses reach the browsing callback whatever their PDU ID.
bool known_browse_pdu(UINT8 pdu) {
  switch (pdu) {
    case AVRC_PDU_SET_BROWSED_PLAYER:
    case AVRC_PDU_GET_FOLDER_ITEMS:
    case AVRC_PDU_CHANGE_PATH:
    case AVRC_PDU_GET_ITEM_ATTRIBUTES:
    case AVRC_PDU_GET_TOTAL_NUM_OF_ITEMS:
    case AVRC_PDU_SEARCH:
      return true;
    default:
      return false;
  }
}

// A browsing message is never an AV/C frame: PDU ID, u16 parameter length (big endian),
// parameters. Commands the user cannot take get the general reject on the browsing channel.
void avrc_browse_msg(UINT8 handle, UINT8 label, UINT8 cr, BT_HDR *p_pkt) {
  const tAVRC_CONN_CB *ccb = handle < AVRC_NUM_CONN ? &avrc_cb.ccb[handle] : nullptr;
  UINT8 *p = p_pkt->data + p_pkt->offset;
  const bool is_cmd = cr == AVCT_CMD;
  // Stands for a message too short for its header, an unknown PDU, and a command this connection
  // has no callback or target role for.
  UINT8 reason = AVRC_STS_BAD_CMD;
  if (p_pkt->len >= 3) {
    const UINT8 pdu = p[0];
    const UINT16 plen = static_cast<UINT16>((p[1] << 8) | p[2]);
    const bool wanted = ccb != nullptr && ccb->p_browse_cback != nullptr &&
                        ((is_cmd && (ccb->control & AVRC_CT_TARGET)) || (!is_cmd && (ccb->control & AVRC_CT_CONTROL)));
    // The stated length must match exactly: 7 bytes received need a length of 4. This is tested
    // before the role, so a bad length is reported as such even where the command is unwanted.
    if (plen != p_pkt->len - 3) {
      reason = AVRC_STS_BAD_PARAM;
    } else if (wanted && (known_browse_pdu(pdu) || !is_cmd)) {
      ccb->p_browse_cback(handle, label, cr, pdu, p + 3, plen);
      GKI_freebuf(p_pkt);
      return;
    }
  }
  AVRC_TRACE_WARNING("avrc browsing %s handle:%d, cr:%d, len:%d", is_cmd ? "rejected" : "dropped", handle, cr,
                     p_pkt->len);
  if (!is_cmd) {
    GKI_freebuf(p_pkt);
    return;
  }
  BT_HDR *p_rsp = avrc_answer_buf(p_pkt, 4);
  if (p_rsp == nullptr) return;
  UINT8 *q = p_rsp->data + p_rsp->offset;
  // The reject has one parameter byte, the reason; a wrong length is answered with A0 00 01 01.
  q[0] = AVRC_PDU_GENERAL_REJECT;
  q[1] = 0;
  q[2] = 1;
  q[3] = reason;
  p_rsp->len = 4;
  p_rsp->layer_specific = AVCT_DATA_BROWSE;
  AVCT_MsgReq(handle, label, AVCT_RSP, p_rsp);
}

}  // namespace

void AVRC_Init(void) {
  std::memset(&avrc_cb, 0, sizeof(avrc_cb));
  avrc_cb.trace_level = BT_TRACE_LEVEL_WARNING;
}

UINT8 AVRC_SetTraceLevel(UINT8 level) {
  if (level != BT_TRACE_LEVEL_READ) avrc_cb.trace_level = level;
  return avrc_cb.trace_level;
}

void avrc_ctrl_cback(UINT8 handle, UINT8 event, UINT16 result, BD_ADDR *peer_addr) {
  // Guards both array accesses below, the slot by handle and the event map by event.
  if (event > AVCT_BROWSE_UNCONG_IND_EVT || handle >= AVRC_NUM_CONN) return;
  // The slot is filled before the lookup, so the user can get an event for the new handle before
  // AVRC_Open has returned.
  if (avrc_cb.p_opening != nullptr) avrc_cb.ccb[handle] = *avrc_cb.p_opening;
  tAVRC_CTRL_CBACK *p_cback = avrc_cb.ccb[handle].p_ctrl_cback;
  if (p_cback == nullptr) return;
  UINT8 avrc_event = avrc_ctrl_event_map[event];
  // A set-up that failed reaches the user as a close.
  if (event == AVCT_CONNECT_CFM_EVT && result != 0) avrc_event = AVRC_CLOSE_IND_EVT;
  p_cback(handle, avrc_event, result, peer_addr);
}

// Owns p_pkt from here on: each path frees it or passes it on. The variable what decides the
// outcome; while it stays null the parsed message goes to the user.
void avrc_msg_cback(UINT8 handle, UINT8 label, UINT8 cr, BT_HDR *p_pkt) {
  if (p_pkt == nullptr) return;
  if (cr == AVCT_REJ) {
    // The peer has no AVRCP on this link.
    GKI_freebuf(p_pkt);
    AVCT_RemoveConn(handle);
    return;
  }
  if (p_pkt->layer_specific == AVCT_DATA_BROWSE) {
    avrc_browse_msg(handle, label, cr, p_pkt);
    return;
  }
  // A handle out of range gets no control bits, so its frame is dropped below. The later unchecked
  // use of ccb[handle] for the company ID relies on this.
  const UINT8 control = handle < AVRC_NUM_CONN ? avrc_cb.ccb[handle].control : 0;
  const UINT8 *p = p_pkt->data + p_pkt->offset;
  if (p_pkt->len < AVRC_MIN_HDR_LEN) {
    AVRC_TRACE_WARNING("avrc_msg_cback %s msg handle:%d, control:%d, cr:%d, len:%d", "dropped short", handle,
                       control, cr, p_pkt->len);
    GKI_freebuf(p_pkt);
    return;
  }
  // Each member of the union begins with the same header, so the header fields set here hold for
  // whichever message type is filled in later.
  tAVRC_MSG msg{};
  msg.hdr.ctype = p[0] & 0x0F;
  // The upper five bits are the type, the lower three the ID: 0x48 gives type 9, the panel, and ID
  // 0.
  msg.hdr.subunit_type = p[1] >> 3;
  msg.hdr.subunit_id = p[1] & 7;
  const UINT8 opcode = p[2];
  AVRC_TRACE_DEBUG("avrc_msg_cback handle:%d, ctype:%d, offset:%d, len: %d", handle, msg.hdr.ctype, p_pkt->offset,
                   p_pkt->len);

  const bool is_cmd = cr == AVCT_CMD;
  const char *what = nullptr;  // "auto respond", "auto responded", "rejected", "dropped"; none: deliver
  UINT16 answer_len = 0;
  if (!((is_cmd && (control & AVRC_CT_TARGET)) || (cr == AVCT_RSP && (control & AVRC_CT_CONTROL)))) {
    what = "dropped";
  } else {
    const UINT16 len = p_pkt->len;
    switch (opcode) {
      case AVRC_OP_VENDOR:
        // Six header bytes are needed; a frame of exactly 6 is valid and has vendor_len 0, one of
        // 10 has 4.
        if (len > 5) {
          msg.vendor.company_id = be24(p + 3);
          msg.vendor.p_vendor_data = const_cast<UINT8 *>(p + 6);
          msg.vendor.vendor_len = static_cast<UINT16>(len - 6);
        } else {
          what = is_cmd ? "rejected" : "dropped";
        }
        break;
      case AVRC_OP_UNIT_INFO:
        if (is_cmd) {
          what = "auto respond";
          answer_len = AVRC_UNIT_RSP_LEN;
        } else if (len < AVRC_UNIT_RSP_LEN) {
          what = "dropped";
        } else {
          msg.unit.unit_type = p[4] >> 3;
          msg.unit.unit = p[4] & 7;
          msg.unit.company_id = be24(p + 5);
        }
        break;
      case AVRC_OP_SUB_INFO:
        if (is_cmd) {
          what = "auto responded";
          answer_len = AVRC_UNIT_RSP_LEN;
        } else if (len < AVRC_UNIT_RSP_LEN) {
          what = "dropped";
        } else {
          msg.sub.page = (p[3] >> 4) & 7;
          // Entries end at the first 0xFF or after four; the length check above covers bytes 4 to
          // 7. 48 FF FF FF gives one type, 9, and sets panel.
          for (int i = 0; i < 4 && p[4 + i] != 0xFF; i++) {
            msg.sub.subunit_type[i] = p[4 + i] >> 3;
            if (msg.sub.subunit_type[i] == AVRC_SUB_PANEL) msg.sub.panel = TRUE;
          }
        }
        break;
      case AVRC_OP_PASS_THRU:
        if (len > 4) {
          // The top bit is the state, the rest the operation: 0xC4 is operation 0x44, released.
          msg.pass.op_id = p[3] & 0x7F;
          msg.pass.state = p[3] >> 7;
          msg.pass.pass_len = p[4];
          // The frame's own length wins over a length byte that disagrees with it.
          if (msg.pass.pass_len != len - 5) msg.pass.pass_len = static_cast<UINT8>((len - 5) & 0xFF);
          msg.pass.p_pass_data = msg.pass.pass_len != 0 ? const_cast<UINT8 *>(p + 5) : nullptr;
        } else {
          what = is_cmd ? "rejected" : "dropped";
        }
        break;
      default:
        what = is_cmd ? "rejected" : "dropped";
        break;
    }
  }

  if (what == nullptr) {
    msg.hdr.opcode = opcode;
    tAVRC_MSG_CBACK *p_cback = handle < AVRC_NUM_CONN ? avrc_cb.ccb[handle].p_msg_cback : nullptr;
    if (p_cback != nullptr) p_cback(handle, label, opcode, &msg);
    // The message points into this packet, so it can be freed only after the callback.
    GKI_freebuf(p_pkt);
    return;
  }
  const bool answer = answer_len != 0;
  AVRC_TRACE_WARNING("avrc_msg_cback %s msg handle:%d, control:%d, cr:%d, opcode:x%x", what, handle, control,
                     answer ? AVCT_RSP : cr, opcode);
  // These strings steer the code as well as the log: "dropped" ends here, any other text leads to
  // a reply.
  if (std::strcmp(what, "dropped") == 0) {
    GKI_freebuf(p_pkt);
    return;
  }
  // A rejection sends the frame back as it came; an answer grows it to 8 bytes.
  BT_HDR *p_rsp = avrc_answer_buf(p_pkt, answer ? answer_len : p_pkt->len);
  if (p_rsp == nullptr) return;
  UINT8 *q = p_rsp->data + p_rsp->offset;
  if (!answer) {
    q[0] = AVRC_RSP_REJ;
  } else {
    const UINT32 company = avrc_cb.ccb[handle].company_id;
    // Operands a short command lacked are set to 0xFF, so no stale buffer bytes are sent. Byte 3
    // of a SUBUNIT INFO answer otherwise stays as the command had it.
    if (p_rsp->len < AVRC_UNIT_RSP_LEN) std::memset(q + p_rsp->len, 0xFF, AVRC_UNIT_RSP_LEN - p_rsp->len);
    q[0] = AVRC_RSP_IMPL_STBL;
    if (opcode == AVRC_OP_UNIT_INFO) {
      q[3] = 7;
      q[4] = (AVRC_SUB_PANEL << 3) | 0;
      q[5] = static_cast<UINT8>(company >> 16);
      q[6] = static_cast<UINT8>(company >> 8);
      q[7] = static_cast<UINT8>(company);
    } else {
      q[4] = (AVRC_SUB_PANEL << 3) | 0;
      q[5] = q[6] = q[7] = 0xFF;
    }
    p_rsp->len = AVRC_UNIT_RSP_LEN;
  }
  p_rsp->layer_specific = AVCT_DATA_CTRL;
  AVCT_MsgReq(handle, label, AVCT_RSP, p_rsp);
}

UINT16 AVRC_Open(UINT8 *p_handle, const tAVRC_CONN_CB *p_ccb, const BD_ADDR peer_addr) {
  if (p_handle == nullptr || p_ccb == nullptr) return AVRC_BAD_PARAM;
  tAVCT_CONN cc{};
  cc.p_ctrl_cback = avrc_ctrl_cback;
  cc.p_msg_cback = avrc_msg_cback;
  cc.pid = AVRC_PID;
  cc.role = p_ccb->conn;
  cc.control = p_ccb->control;
  // Only the new connection can have an event inside the call (bound to an open link, or
  // its set-up failed at once): it goes to this record, not to a closed one's left in the slot.
  avrc_cb.p_opening = p_ccb;
  UINT16 status = AVCT_CreateConn(p_handle, &cc, peer_addr);
  avrc_cb.p_opening = nullptr;
  // Covers the usual case of no event inside the call. The record is copied, so the caller's may
  // go away after AVRC_Open returns.
  if (status == AVCT_SUCCESS && *p_handle < AVRC_NUM_CONN) avrc_cb.ccb[*p_handle] = *p_ccb;
  AVRC_TRACE_DEBUG("AVRC_Open role: %d, control:%d status:%d, handle:%d", cc.role, cc.control, status, *p_handle);
  return status;
}

// The record stays in its slot, so a close event that comes later still finds the user's callback.
UINT16 AVRC_Close(UINT8 handle) {
  AVRC_TRACE_DEBUG("AVRC_Close handle:%d", handle);
  return AVCT_RemoveConn(handle);
}

// Consumes the packet although it sends nothing; the caller must not use or free it afterwards.
UINT16 AVRC_MsgReq(UINT8, UINT8, UINT8, BT_HDR *p_pkt) {
  // Metadata messages are not supported.
  if (p_pkt != nullptr) GKI_freebuf(p_pkt);
  return AVRC_NO_RESOURCES;
}
