#include "hcisu_h4.h"

#include <cstring>
#include <mutex>

#include "bt_trace.h"
#include "btu_int.h"
#include "gki.h"
#include "hcilp.h"
#include "hciutil.h"
#include "l2c_hci_rx.h"
#include "l2c_sdp_hooks.h"
#include "userial.h"
#include "zor_disp.h"

tHCISU_H4_CB hcisu_h4_cb;

namespace {
// The receiver runs on one thread at a time: the read thread as bytes come, the HCI task on
// its retries while no buffer is free.
std::mutex rx_mu;
}  // namespace

const tHCISU_IF hcisu_h4 = {hcisu_h4_init,  hcisu_h4_open,         hcisu_h4_close,
                            hcisu_h4_send,  hcisu_h4_handle_event, hcisu_h4_recfg};

namespace {

constexpr uint32_t kHciError = TRACE_LAYER_HCI | TRACE_ORG_STACK | TRACE_TYPE_ERROR;
bool hci_error_on() { return btu_cb.trace_level != BT_TRACE_LEVEL_NONE; }

// Indexed by type byte less 1 (types 1..4).
constexpr UINT16 hcisu_msg_evt_table[4] = {BT_MSG_HCI_CMD_IN, BT_MSG_ACL_IN, BT_MSG_SCO_IN,
                                           BT_MSG_HCI_EVT};
constexpr UINT8 hcisu_preamble_table[4] = {3, 4, 3, 2};
constexpr UINT8 kPoolOfType[4] = {0, HCI_ACL_POOL_ID, GKI_POOL_ID_6, GKI_POOL_ID_2};

constexpr UINT16 kPbFlagMask = 0x3000;
constexpr UINT16 kPbContinue = 0x1000;

void write_packet(BT_HDR *p_msg, UINT8 type) {
  UINT8 *p = reinterpret_cast<UINT8 *>(p_msg + 1) + p_msg->offset - 1;
  if (type == H4_TYPE_ACL_DATA) DispHciAclPacket(p + 1, p_msg->len, 0);
  *p = type;
  USERIAL_Write(hcisu_h4_cb.port, p, static_cast<UINT16>(p_msg->len + 1));
}

// Writes the type byte and the first n bytes at the buffer's offset.
void write_segment(BT_HDR *p_msg, UINT16 n) {
  UINT8 *p = reinterpret_cast<UINT8 *>(p_msg + 1) + p_msg->offset - 1;
  DispHciAclPacket(p + 1, n, 0);
  *p = H4_TYPE_ACL_DATA;
  USERIAL_Write(hcisu_h4_cb.port, p, static_cast<UINT16>(n + 1));
}

// Cuts an ACL packet longer than one controller packet. Returns TRUE when the buffer
// went back to the BTU task (segments left for later), FALSE when all of it was written.
bool send_acl(BT_HDR *p_msg) {
  const UINT16 d = btu_cb.acl_data_size;
  const UINT16 pkt = static_cast<UINT16>(d + HCI_DATA_PREAMBLE_SIZE);
  UINT8 *p = p_msg->data + p_msg->offset;
  const UINT16 handle = static_cast<UINT16>(p[0] | (p[1] << 8));
  // The first packet carries no more than the controller takes, whatever length the
  // builder wrote: a longer one puts the controller's side of the stream out of step.
  if (p_msg->len > pkt) {
    UINT8 *w = p + 2;
    UINT16_TO_STREAM(w, d);
  }
  while (p_msg->len > pkt) {
    write_segment(p_msg, pkt);
    p_msg->offset = static_cast<UINT16>(p_msg->offset + d);
    p_msg->len = static_cast<UINT16>(p_msg->len - d);
    // The last 4 bytes sent become the continuation header.
    UINT8 *h = p_msg->data + p_msg->offset;
    UINT16 cont = static_cast<UINT16>((handle & ~kPbFlagMask) | kPbContinue);
    UINT16 seg_len = p_msg->len > pkt ? d : static_cast<UINT16>(p_msg->len - HCI_DATA_PREAMBLE_SIZE);
    UINT8 *w = h;
    UINT16_TO_STREAM(w, cont);
    UINT16_TO_STREAM(w, seg_len);
    if (p_msg->layer_specific != 0) {
      p_msg->layer_specific = static_cast<UINT16>(p_msg->layer_specific - 1);
      if (p_msg->layer_specific == 0) {
        p_msg->event = BT_MSG_ACL_SEGS_SENT;
        GKI_send_msg(hcisu_h4_cb.btu_id, TASK_MBOX_0, p_msg);
        return true;
      }
    }
  }
  write_packet(p_msg, H4_TYPE_ACL_DATA);
  GKI_freebuf(p_msg);
  return false;
}

void deliver(BT_HDR *p_msg) {
  hcisu_h4_cb.rcv_state = H4_RX_IDLE;
  hcisu_h4_cb.p_rcv_msg = nullptr;
  switch (hcisu_h4_cb.rcv_msg_type) {
    case H4_TYPE_ACL_DATA:
      DispHciAclData(p_msg, 1);
      DispL2CCmd(p_msg, 1);
      break;
    case H4_TYPE_EVENT:
      DispHciEvt(p_msg);
      break;
    case H4_TYPE_SCO_DATA:
      DispHciScoData(p_msg, 1);
      break;
    default:
      break;
  }
  GKI_send_msg(hcisu_h4_cb.btu_id, TASK_MBOX_0, p_msg);
}

void append_byte(BT_HDR *p_msg, UINT8 b) {
  p_msg->data[p_msg->offset + p_msg->len] = b;
  p_msg->len = static_cast<UINT16>(p_msg->len + 1);
}

// Sets up the skip of a payload of len bytes (none: straight back to idle).
void skip_payload(UINT16 len) {
  hcisu_h4_cb.rcv_len = len;
  hcisu_h4_cb.rcv_state = len != 0 ? H4_RX_SKIP : H4_RX_IDLE;
}

// A run of unknown type bytes gives one line at its first byte and one with its length at
// its end, never a line per byte.
void garbage_end() {
  tHCISU_H4_CB &cb = hcisu_h4_cb;
  if (cb.garbage_count > 1 && hci_error_on())
    LogMsg(kHciError, "[hcis] Unknown HCI message types: skipped %u bytes", static_cast<unsigned>(cb.garbage_count));
  cb.garbage_count = 0;
}

BT_HDR *rx_alloc(UINT8 type) {
  return static_cast<BT_HDR *>(type == H4_TYPE_LM_DIAG ? GKI_getbuf(H4_LM_DIAG_BUF_SIZE)
                                                       : GKI_getpoolbuf(kPoolOfType[type - 1]));
}

// A run of failed allocations ends when the receiver has caught up with the UART (nothing
// queued) and the event pool is half free again: a long burst gives one pair of lines, not
// one per wait.
void no_buf_end() {
  tHCISU_H4_CB &cb = hcisu_h4_cb;
  if (cb.no_buf_count == 0 || cb.rcv_state == H4_RX_WAIT_BUF) return;
  if (GKI_poolfreecount(GKI_POOL_ID_2) < GKI_poolcount(GKI_POOL_ID_2) / 2) return;
  if (hci_error_on())
    LogMsg(kHciError, "HCIS: receive buffer free again after %u failed allocations, nothing lost",
           static_cast<unsigned>(cb.no_buf_count));
  cb.no_buf_count = 0;
}

// Starts a packet of a known type; false when no buffer is free (the state is then
// H4_RX_WAIT_BUF and the type byte is kept for the next try).
bool rx_start(UINT8 b) {
  tHCISU_H4_CB &cb = hcisu_h4_cb;
  cb.rcv_msg_type = b;
  BT_HDR *p = rx_alloc(b);
  if (b == H4_TYPE_EVENT) {
    if (p == nullptr && cb.p_evt_reserve != nullptr) {
      p = cb.p_evt_reserve;
      cb.p_evt_reserve = nullptr;
      if (cb.reserve_uses++ == 0 && hci_error_on())
        LogMsg(kHciError, "HCIS: no free buffer, event received into the reserve");
    } else if (p != nullptr && cb.p_evt_reserve == nullptr && cb.reserve_kept) {
      cb.p_evt_reserve = rx_alloc(b);
    }
  }
  if (p == nullptr) {
    // One line when a run of failures starts and one with its count when it ends.
    if (cb.no_buf_count++ == 0 && hci_error_on())
      LogMsg(kHciError, "HCIS: Unable to allocate buffer for incoming HCI message.");
    cb.rcv_state = H4_RX_WAIT_BUF;
    return false;
  }
  cb.p_rcv_msg = p;
  p->event = b == H4_TYPE_LM_DIAG ? 0 : hcisu_msg_evt_table[b - 1];
  p->len = 0;
  p->offset = 0;
  p->layer_specific = 0;
  if (b == H4_TYPE_LM_DIAG) {
    cb.rcv_len = H4_LM_DIAG_LEN;
    cb.rcv_state = H4_RX_PAYLOAD;
  } else {
    cb.rcv_len = hcisu_preamble_table[b - 1];
    cb.rcv_state = H4_RX_HDR;
  }
  return true;
}

void rx_type(UINT8 b) {
  tHCISU_H4_CB &cb = hcisu_h4_cb;
  if (b == H4_TYPE_ACL_DATA || b == H4_TYPE_SCO_DATA || b == H4_TYPE_EVENT || b == H4_TYPE_LM_DIAG) {
    garbage_end();
    rx_start(b);
  } else if (cb.garbage_count++ == 0 && hci_error_on()) {
    LogMsg(kHciError, "[hcis] Unknown HCI message type drop this byte 0x%x", b);
  }
}

UINT16 payload_len_at_last(UINT8 b) {
  return hcisu_h4_cb.rcv_msg_type == H4_TYPE_ACL_DATA
             ? static_cast<UINT16>(hcisu_h4_cb.prev_byte + 256 * b)
             : b;
}

void rx_header(UINT8 b) {
  tHCISU_H4_CB &cb = hcisu_h4_cb;
  append_byte(cb.p_rcv_msg, b);
  if (--cb.rcv_len != 0) {
    cb.prev_byte = b;
    return;
  }
  UINT16 plen = payload_len_at_last(b);
  UINT16 hdr = hcisu_preamble_table[cb.rcv_msg_type - 1];
  if (static_cast<UINT32>(hdr) + 8 + plen > GKI_get_buf_size(cb.p_rcv_msg)) {
    GKI_freebuf(cb.p_rcv_msg);
    cb.p_rcv_msg = nullptr;
    if (hci_error_on()) LogMsg(kHciError, "HCIS: Invalid length for incoming HCI message.");
    skip_payload(plen);
    return;
  }
  if (cb.rcv_msg_type == H4_TYPE_ACL_DATA) {
    cb.p_rcv_msg = l2cap_link_chk_pkt_start(cb.p_rcv_msg);
    if (cb.p_rcv_msg == nullptr) {
      skip_payload(plen);
      return;
    }
    // The PDU L2CAP reassembles into must hold this fragment too; L2CAP limits its
    // length, and this check keeps a fault there from overrunning the buffer.
    BT_HDR *p = cb.p_rcv_msg;
    if (BT_HDR_SIZE + static_cast<UINT32>(p->offset) + p->len + plen > GKI_get_buf_size(p)) {
      cb.p_rcv_msg = nullptr;
      if (hci_error_on()) LogMsg(kHciError, "HCIS: Invalid length for incoming HCI message.");
      skip_payload(plen);
      return;
    }
  }
  if (plen == 0) {
    deliver(cb.p_rcv_msg);
    return;
  }
  cb.rcv_len = plen;
  cb.rcv_state = H4_RX_PAYLOAD;
}

void rx_payload_done() {
  tHCISU_H4_CB &cb = hcisu_h4_cb;
  BT_HDR *p = cb.p_rcv_msg;
  if (cb.rcv_msg_type == H4_TYPE_LM_DIAG) {
    DispLMDiagEvent(p);
    GKI_freebuf(p);
    cb.p_rcv_msg = nullptr;
    cb.rcv_state = H4_RX_IDLE;
    return;
  }
  if (cb.rcv_msg_type == H4_TYPE_ACL_DATA && !l2cap_link_chk_pkt_end()) {
    cb.p_rcv_msg = nullptr;  // the link keeps the partial PDU
    cb.rcv_state = H4_RX_IDLE;
    return;
  }
  deliver(p);
}

}  // namespace

void hcisu_h4_init(UINT8 btu_id, UINT8 hci_id, UINT16 serial_evt) {
  if (hcisu_h4_cb.p_rcv_msg != nullptr) GKI_freebuf(hcisu_h4_cb.p_rcv_msg);
  // The reserve is not freed: it belongs to the GKI of the open that took it, which a
  // restarted GKI no longer knows.
  hcisu_h4_cb = tHCISU_H4_CB{};
  hcisu_h4_cb.btu_id = btu_id;
  hcisu_h4_cb.hci_id = hci_id;
  hcisu_h4_cb.serial_evt = serial_evt;
  hcisu_h4_cb.rcv_state = H4_RX_IDLE;
  hcisu_h4_cb.state = 0;
}

BOOLEAN hcisu_h4_open(const tHCISU_CFG *p_cfg) {
  hcisu_h4_cb.port = p_cfg->port;
  hcisu_h4_cb.flags = p_cfg->flags;
  hcisu_h4_cb.state = HCISU_H4_OPEN;
  hcisu_h4_cb.reserve_kept = TRUE;
  if (hcisu_h4_cb.p_evt_reserve == nullptr) hcisu_h4_cb.p_evt_reserve = rx_alloc(H4_TYPE_EVENT);
  tUSERIAL_LINE_CFG line{};
  line.fmt = p_cfg->fmt;
  line.baud = p_cfg->baud;
  line.fc = static_cast<UINT8>(p_cfg->flags & HCISU_CFG_FLAG_FLOW_CTRL);
  USERIAL_Open(p_cfg->port, &line, hcisu_h4_serial_cback);
  return TRUE;
}

void hcisu_h4_close(void) {}

BOOLEAN hcisu_h4_send(BT_HDR *p_msg) {
  HCILP_WakeupBTDevice();
  if (hcisu_h4_cb.flags & HCISU_CFG_FLAG_PASS_THRU) {
    GKI_freebuf(p_msg);
    HCILP_IsTxDoneCplted(TRUE);
    return TRUE;
  }
  UINT8 type;
  switch (p_msg->event & BT_EVT_MASK) {
    case BT_MSG_HCI_CMD_OUT: type = H4_TYPE_COMMAND; break;
    case BT_MSG_ACL_OUT: type = H4_TYPE_ACL_DATA; break;
    case BT_MSG_SCO_OUT: type = H4_TYPE_SCO_DATA; break;
    case BT_MSG_DIAG_OUT: type = H4_TYPE_LM_DIAG; break;
    default:
      GKI_freebuf(p_msg);
      return TRUE;
  }
  if (type == H4_TYPE_ACL_DATA) {
    if (hcisu_h4_send_acl(p_msg)) return TRUE;
  } else {
    write_packet(p_msg, type);
    GKI_freebuf(p_msg);
  }
  HCILP_IsTxDoneCplted(TRUE);
  return TRUE;
}

BOOLEAN hcisu_h4_send_acl(BT_HDR *p_msg) {
  if (p_msg->len > static_cast<UINT16>(btu_cb.acl_data_size + HCI_DATA_PREAMBLE_SIZE)) {
    // Without the controller's packet size the packet cannot be cut; sending it whole
    // would overrun the controller's buffer.
    if (btu_cb.acl_data_size == 0) {
      if (hci_error_on())
        LogMsg(kHciError, "HCIS: ACL data size unknown, dropping ACL packet of %d bytes", p_msg->len);
      GKI_freebuf(p_msg);
      return FALSE;
    }
    return send_acl(p_msg) ? TRUE : FALSE;
  }
  write_packet(p_msg, H4_TYPE_ACL_DATA);
  GKI_freebuf(p_msg);
  return FALSE;
}

UINT32 hcisu_h4_handle_event(UINT16) {
  std::lock_guard<std::mutex> l(rx_mu);
  if (hcisu_h4_cb.flags & HCISU_CFG_FLAG_PASS_THRU) {
    hcisu_h4_slip_receive_msg();
    return 0;
  }
  hcisu_h4_receive_msg();
  // Nothing signals a freed buffer, so the task tries again after a short wait; it also
  // looks again until a run of failures could be closed with its count line.
  return hcisu_h4_cb.rcv_state == H4_RX_WAIT_BUF || hcisu_h4_cb.no_buf_count > 0 ? H4_RX_BUF_RETRY_MS : 0;
}

void hcisu_h4_recfg(UINT32 cmd, const void *p_params, tHCISU_RECFG_CBACK *p_cback) {
  if (cmd == HCISU_RECFG_SLEEP_MODE) {
    if (p_params == nullptr) {
      HCILP_Enable(nullptr, p_cback);
      return;
    }
    tHCILP_SLEEP_PARAMS params;
    std::memcpy(&params, p_params, sizeof(params));
    if (params.sleep_mode == 0) {
      HCILP_Disable(p_cback);
      return;
    }
    params.port = hcisu_h4_cb.port;
    HCILP_Enable(&params, p_cback);
  } else if (cmd == HCISU_RECFG_BAUD) {
    const UINT8 *b = static_cast<const UINT8 *>(p_params);
    if (b == nullptr) {
      if (p_cback) p_cback(1);
      return;
    }
    const UINT8 *pc = b + 4;
    UINT32 clock = STREAM_TO_UINT32(pc);
    // The speed command that was never sent must not be reported as done.
    if (!HCIUTIL_UpdateBaudRate(b[0], clock, p_cback) && p_cback) p_cback(1);
  } else if (p_cback) {
    p_cback(0);
  }
}

UINT16 hcisu_h4_receive_msg(void) {
  tHCISU_H4_CB &cb = hcisu_h4_cb;
  if (cb.state != HCISU_H4_OPEN) return 0;
  UINT16 consumed = 0;
  UINT8 b;
  // Bytes stay queued while no buffer is free for the packet that starts next.
  if (cb.rcv_state == H4_RX_WAIT_BUF && !rx_start(cb.rcv_msg_type)) return 0;
  while (cb.rcv_state != H4_RX_WAIT_BUF && USERIAL_Read(cb.port, &b, 1) == 1) {
    ++consumed;
    switch (cb.rcv_state) {
      case H4_RX_IDLE:
        rx_type(b);
        break;
      case H4_RX_HDR:
        rx_header(b);
        break;
      case H4_RX_PAYLOAD: {
        BT_HDR *p = cb.p_rcv_msg;
        if (p != nullptr) append_byte(p, b);
        --cb.rcv_len;
        if (cb.rcv_len != 0 && p != nullptr) {
          UINT16 got = USERIAL_Read(cb.port, p->data + p->offset + p->len, cb.rcv_len);
          p->len = static_cast<UINT16>(p->len + got);
          cb.rcv_len = static_cast<UINT16>(cb.rcv_len - got);
          consumed = static_cast<UINT16>(consumed + got);
        }
        if (cb.rcv_len == 0) rx_payload_done();
        break;
      }
      case H4_RX_SKIP:
      default:
        if (cb.rcv_len == 0 || --cb.rcv_len == 0) cb.rcv_state = H4_RX_IDLE;
        break;
    }
  }
  no_buf_end();
  return consumed;
}

UINT16 hcisu_h4_slip_receive_msg(void) {
  if (hcisu_h4_cb.state != HCISU_H4_OPEN) return 0;
  UINT16 n = 0;
  UINT8 b;
  while (USERIAL_Read(hcisu_h4_cb.port, &b, 1) == 1) ++n;
  return n;
}

// Runs on the UART's read thread: the receiver parses the bytes there, so that a packet
// reaches the BTU task without a hand-off to the HCI task first (a thread wake-up on the
// path of every credit of a bulk transfer). A receiver left waiting for a buffer hands the
// retries to the HCI task, whose timed wait runs them.
void hcisu_h4_serial_cback(UINT8, UINT8 evt) {
  if (evt != USERIAL_RX_READY_EVT) return;
  if (hcisu_h4_handle_event(hcisu_h4_cb.serial_evt) != 0) GKI_send_event(hcisu_h4_cb.hci_id, hcisu_h4_cb.serial_evt);
}

void hcisu_write_byte(UINT8 b) { USERIAL_Write(hcisu_h4_cb.port, &b, 1); }
