/*
 * Carries out the actions of the browsing channel's state machine: opening and closing it, sending
 * and receiving messages, and telling connections what happened. The actions are reached through
 * avct_bcb_action, and several raise further events themselves, so they can nest. Connections
 * belong to a channel through their p_bcb, and most actions find them by walking avct_cb.ccb. A
 * block whose p_lcb is null while p_bcb is set was removed by its user, and is cleared when the
 * channel lets go of it. Message buffers have one owner at a time, so each path passes the buffer
 * on, holds it or frees it.
 */
#include <cstring>

#include "av_hooks.h"
#include "avct_int.h"
#include "btm_api.h"

namespace {
void ccb_cback(tAVCT_CCB *p_ccb, UINT8 event, UINT16 result, BD_ADDR *addr) {
  if (p_ccb->cc.p_ctrl_cback != nullptr) p_ccb->cc.p_ctrl_cback(avct_ccb_to_idx(p_ccb), event, result, addr);
}
bool in_use(const tAVCT_CCB &ccb) { return (ccb.allocated & AVCT_ALOC_LCB) != 0; }
}  // namespace

static void avct_bcb_chnl_open(tAVCT_BCB *p_bcb, tAVCT_LCB_EVT *) {
  tAVCT_LCB *p_lcb = avct_lcb_by_bcb(p_bcb);
  BTM_SetOutService(p_lcb->peer_addr, AVCT_BR_SEC_SERVICE, 0);
  // Set before the request because avct_l2c_br_connect_cfm_cback ignores a confirmation in any
  // other channel state.
  p_bcb->ch_state = AVCT_CH_CONN;
  p_bcb->ch_lcid = L2CA_ErtmConnectReq(AVCT_BR_PSM, p_lcb->peer_addr, &avct_l2c_br_ertm_info);
  // No channel id means L2CAP did not start the connection, so no callback will follow; the close
  // event is raised here instead to let the state machine recover.
  if (p_bcb->ch_lcid == 0) {
    tAVCT_LCB_EVT data{};
    data.result = AVCT_RESULT_CLOSED;
    avct_bcb_event(p_bcb, AVCT_LCB_LL_CLOSE_EVT, &data);
  }
}

static void avct_bcb_chnl_disc(tAVCT_BCB *p_bcb, tAVCT_LCB_EVT *) { L2CA_DisconnectReq(p_bcb->ch_lcid); }

// Sends a message as one single packet, since browsing messages are not split. The header counts
// against the peer's MTU: with 335, the payload may be at most 332 bytes.
static void avct_bcb_send_msg(tAVCT_BCB *p_bcb, tAVCT_LCB_EVT *p_data) {
  BT_HDR *p_buf = p_data->ul_msg.p_buf;
  const UINT16 mtu = p_bcb->peer_mtu;
  if (p_buf->len + AVCT_HDR_LEN_SINGLE > mtu) {
    AVCT_TRACE_ERROR("avct_bcb_send_msg msg len (%d) exceeds peer mtu(%d-%d)!!", p_buf->len, mtu, AVCT_HDR_LEN_SINGLE);
    GKI_freebuf(p_buf);
    return;
  }
  if (p_buf->offset < AVCT_HDR_LEN_SINGLE) {
    AVCT_TRACE_ERROR("avct_bcb_send_msg no room for the header, offset %d", p_buf->offset);
    GKI_freebuf(p_buf);
    return;
  }
  const UINT16 pid = p_data->ul_msg.p_ccb->cc.pid;
  // The header goes into the free space in front of the payload, so nothing is copied; this is why
  // an offset below 3 is turned away above.
  p_buf->offset -= AVCT_HDR_LEN_SINGLE;
  p_buf->len += AVCT_HDR_LEN_SINGLE;
  UINT8 *p = p_buf->data + p_buf->offset;
  // Label 5 with cr 2 gives 0x52. Bits 2 and 3 stay zero, which is the single packet type. The PID
  // follows with its high byte first.
  p[0] = static_cast<UINT8>((p_data->ul_msg.label << 4) | (p_data->ul_msg.cr & 3));
  p[1] = static_cast<UINT8>(pid >> 8);
  p[2] = static_cast<UINT8>(pid);
  p_buf->layer_specific = AVCT_DATA_BROWSE;
  DispAvct(p_buf, 0);
  L2CA_DataWrite(p_bcb->ch_lcid, p_buf);
}

// Tells connections already bound that their request succeeded, and binds waiting acceptors on the
// same link, which get an indication instead. If nobody wants the channel it is closed again;
// otherwise a held message is sent.
static void avct_bcb_open_ind(tAVCT_BCB *p_bcb, tAVCT_LCB_EVT *) {
  tAVCT_LCB *p_lcb = avct_lcb_by_bcb(p_bcb);
  tAVCT_CCB *p_last = nullptr;
  for (auto &ccb : avct_cb.ccb) {
    if (!in_use(ccb)) continue;
    UINT8 event;
    if (ccb.p_bcb == p_bcb) {
      event = AVCT_BROWSE_CONN_CFM_EVT;
    } else if (ccb.p_bcb == nullptr && ccb.cc.role == AVCT_ACP && ccb.p_lcb == p_lcb) {
      ccb.p_bcb = p_bcb;
      event = AVCT_BROWSE_CONN_IND_EVT;
    } else {
      continue;
    }
    p_last = &ccb;
    ccb_cback(&ccb, event, 0, &p_lcb->peer_addr);
  }
  if (p_last == nullptr) {
    avct_bcb_event(p_bcb, AVCT_LCB_INT_CLOSE_EVT, nullptr);
    return;
  }
  if (p_bcb->p_tx_msg != nullptr) {
    BT_HDR *p_buf = p_bcb->p_tx_msg;
    // Cleared before the event: if the message were held again, avct_bcb_discard_msg would free
    // whatever p_tx_msg still pointed to, which is this same buffer.
    p_bcb->p_tx_msg = nullptr;
    tAVCT_LCB_EVT data{};
    // Undoes the packing of avct_bcb_discard_msg: 0x0205 gives label 5 and cr 2.
    data.ul_msg = {p_buf, p_last, static_cast<UINT8>(p_buf->layer_specific & 0xFF),
                   static_cast<UINT8>(p_buf->layer_specific >> 8)};
    p_buf->layer_specific = AVCT_DATA_BROWSE;
    avct_bcb_event(p_bcb, AVCT_LCB_UL_MSG_EVT, &data);
  }
}

static void avct_bcb_open_fail(tAVCT_BCB *p_bcb, tAVCT_LCB_EVT *) {
  // The connections lose the binding silently; the control channel stays as it is.
  AVCT_TRACE_WARNING("avct_bcb_open_fail browsing channel did not open");
  for (auto &ccb : avct_cb.ccb)
    if (in_use(ccb) && ccb.p_bcb == p_bcb) {
      ccb.p_bcb = nullptr;
      if (ccb.p_lcb == nullptr) std::memset(&ccb, 0, sizeof(ccb));  // removed by its user meanwhile
    }
}

static void avct_bcb_close_ind(tAVCT_BCB *p_bcb, tAVCT_LCB_EVT *) {
  tAVCT_LCB *p_lcb = avct_lcb_by_bcb(p_bcb);
  for (auto &ccb : avct_cb.ccb) {
    if (!in_use(ccb) || ccb.p_bcb != p_bcb) continue;
    // Unbound before the callback, so a user who calls back in finds no browsing channel on the
    // connection.
    ccb.p_bcb = nullptr;
    if (ccb.cc.role == AVCT_INT)
      ccb_cback(&ccb, AVCT_BROWSE_DISCONN_CFM_EVT, 0, &p_lcb->peer_addr);
    else
      ccb_cback(&ccb, AVCT_BROWSE_DISCONN_IND_EVT, 0, nullptr);
    if (ccb.p_lcb == nullptr) std::memset(&ccb, 0, sizeof(ccb));  // removed by its user meanwhile
  }
}

static void avct_bcb_close_cfm(tAVCT_BCB *p_bcb, tAVCT_LCB_EVT *p_data) {
  // Read before it is reset, because it decides the event below: nonzero means a local unbinding
  // closed the channel and gives a confirmation, zero gives an indication.
  const UINT8 ch_close = p_bcb->ch_close;
  p_bcb->ch_close = 0;
  p_bcb->allocated = 0;
  const UINT16 result = p_data != nullptr ? p_data->result : 0;
  for (auto &ccb : avct_cb.ccb) {
    if (!in_use(ccb) || ccb.p_bcb != p_bcb) continue;
    ccb.p_bcb = nullptr;
    // Callback and index are taken before the block may be cleared, so a user who has already
    // removed the connection still hears of the close.
    tAVCT_CTRL_CBACK *p_cback = ccb.cc.p_ctrl_cback;
    const UINT8 idx = avct_ccb_to_idx(&ccb);
    if (ccb.p_lcb == nullptr) std::memset(&ccb, 0, sizeof(ccb));
    if (p_cback != nullptr)
      p_cback(idx, ch_close ? AVCT_BROWSE_DISCONN_CFM_EVT : AVCT_BROWSE_DISCONN_IND_EVT, result, nullptr);
  }
}

static void avct_bcb_msg_ind(tAVCT_BCB *p_bcb, tAVCT_LCB_EVT *p_data) {
  BT_HDR *p_buf = p_data->p_buf;
  tAVCT_LCB *p_lcb = avct_lcb_by_bcb(p_bcb);
  p_buf->layer_specific = AVCT_DATA_BROWSE;
  DispAvct(p_buf, 1);
  const UINT8 *p = p_buf->data + p_buf->offset;
  // The length test comes first because an empty packet has no type byte. A first byte of 0x54 has
  // type 1, a start fragment, and is dropped.
  if (p_buf->len > 0 && ((p[0] >> 2) & 3) != AVCT_PKT_TYPE_SINGLE) {
    AVCT_TRACE_WARNING("Pkt type=%d - fragmentation not allowed. drop it", (p[0] >> 2) & 3);
    GKI_freebuf(p_buf);
    return;
  }
  if (p_buf->len < AVCT_HDR_LEN_SINGLE) {
    AVCT_TRACE_WARNING("avct_bcb_msg_ind short packet, len %d", p_buf->len);
    GKI_freebuf(p_buf);
    return;
  }
  const UINT8 label = p[0] >> 4, cr_ipid = p[0] & 3;
  // Of the four possible values, 1 is neither a command, a response nor a rejection.
  if (cr_ipid == 1) {
    AVCT_TRACE_WARNING("Invalid cr_ipid");
    GKI_freebuf(p_buf);
    return;
  }
  const UINT16 pid = static_cast<UINT16>((p[1] << 8) | p[2]);
  tAVCT_CCB *p_ccb = avct_lcb_has_pid(p_lcb, pid);
  if (p_ccb != nullptr) {
    // The header is skipped, and from here the buffer belongs to the message callback.
    p_buf->offset += AVCT_HDR_LEN_SINGLE;
    p_buf->len -= AVCT_HDR_LEN_SINGLE;
    if (p_ccb->cc.p_msg_cback != nullptr)
      p_ccb->cc.p_msg_cback(avct_ccb_to_idx(p_ccb), label, cr_ipid, p_buf);
    else
      GKI_freebuf(p_buf);
    return;
  }
  AVCT_TRACE_WARNING("No ccb for PID=%x", pid);
  GKI_freebuf(p_buf);
  // Only commands are answered, as a response for an unknown PID has nobody waiting for a
  // rejection. Label and PID were copied out, so freeing the buffer first does no harm.
  if (cr_ipid == AVCT_CMD) avct_send_reject(p_bcb->ch_lcid, AVCT_DATA_BROWSE, label, pid);
}

static void avct_bcb_cong_ind(tAVCT_BCB *p_bcb, tAVCT_LCB_EVT *p_data) {
  tAVCT_LCB *p_lcb = avct_lcb_by_bcb(p_bcb);
  const UINT8 event = p_data->cong ? AVCT_BROWSE_CONG_IND_EVT : AVCT_BROWSE_UNCONG_IND_EVT;
  for (auto &ccb : avct_cb.ccb)
    if (in_use(ccb) && ccb.p_bcb == p_bcb) ccb_cback(&ccb, event, 0, &p_lcb->peer_addr);
}

// The channel is already up, so the new user is confirmed at once.
static void avct_bcb_bind_conn(tAVCT_BCB *p_bcb, tAVCT_LCB_EVT *p_data) {
  tAVCT_LCB *p_lcb = avct_lcb_by_bcb(p_bcb);
  p_data->p_ccb->p_bcb = p_bcb;
  ccb_cback(p_data->p_ccb, AVCT_BROWSE_CONN_CFM_EVT, 0, &p_lcb->peer_addr);
}

static void avct_bcb_bind_fail(tAVCT_BCB *, tAVCT_LCB_EVT *p_data) {
  p_data->p_ccb->p_bcb = nullptr;
  ccb_cback(p_data->p_ccb, AVCT_BROWSE_CONN_CFM_EVT, AVCT_RESULT_CLOSED, nullptr);
}

static void avct_bcb_unbind_disc(tAVCT_BCB *, tAVCT_LCB_EVT *p_data) {
  p_data->p_ccb->p_bcb = nullptr;
  ccb_cback(p_data->p_ccb, AVCT_BROWSE_DISCONN_CFM_EVT, 0, nullptr);
}

static void avct_bcb_chk_disc(tAVCT_BCB *p_bcb, tAVCT_LCB_EVT *p_data) {
  AVCT_TRACE_WARNING("avct_bcb_chk_disc");
  tAVCT_CCB *p_ccb = p_data->p_ccb;
  // Holds index + 1 so that 0 can mean no closing connection: handle 0 is stored as 1. While
  // others still use the channel, only this connection is unbound.
  p_bcb->ch_close = (p_ccb->p_bcb == p_bcb && avct_bcb_last_ccb(p_bcb, p_ccb))
                        ? static_cast<UINT8>(avct_ccb_to_idx(p_ccb) + 1)
                        : 0;
  if (p_bcb->ch_close != 0) {
    AVCT_TRACE_WARNING("b closing");
    avct_bcb_event(p_bcb, AVCT_LCB_INT_CLOSE_EVT, p_data);
  } else {
    AVCT_TRACE_WARNING("b unbind_disc");
    avct_bcb_unbind_disc(p_bcb, p_data);
  }
}

// Holds the message rather than dropping it, and asks for a bind so the channel can open. There is
// room for one, so a newer message replaces and frees an older one. A connection without a link
// cannot open a channel, and its message is freed.
static void avct_bcb_discard_msg(tAVCT_BCB *p_bcb, tAVCT_LCB_EVT *p_data) {
  AVCT_TRACE_WARNING("save msg in control block");
  if (p_bcb->p_tx_msg != nullptr) {
    GKI_freebuf(p_bcb->p_tx_msg);
    p_bcb->p_tx_msg = nullptr;
  }
  tAVCT_CCB *p_ccb = p_data->ul_msg.p_ccb;
  if (p_ccb->p_lcb == nullptr) {
    GKI_freebuf(p_data->ul_msg.p_buf);
    return;
  }
  BT_HDR *p_buf = p_data->ul_msg.p_buf;
  // Label and cr share the 16-bit field while the message waits: label 5 and cr 2 become 0x0205.
  p_buf->layer_specific = static_cast<UINT16>(p_data->ul_msg.label | (p_data->ul_msg.cr << 8));
  p_bcb->p_tx_msg = p_buf;
  p_bcb->allocated = p_ccb->p_lcb->allocated;
  AVCT_TRACE_DEBUG("ch_state: %d, allocated:%d", p_bcb->ch_state, p_bcb->allocated);
  tAVCT_LCB_EVT data{};
  data.p_ccb = p_ccb;
  avct_bcb_event(p_bcb, AVCT_LCB_UL_BIND_EVT, &data);
}

static void avct_bcb_dealloc(tAVCT_BCB *p_bcb, tAVCT_LCB_EVT *) {
  AVCT_TRACE_DEBUG("avct_bcb_dealloc %d", p_bcb->allocated);
  for (auto &ccb : avct_cb.ccb) {
    if (in_use(ccb) && ccb.p_bcb == p_bcb) {
      ccb.p_bcb = nullptr;
      AVCT_TRACE_DEBUG("avct_bcb_dealloc used by ccb: %d", avct_ccb_to_idx(&ccb));
      if (ccb.p_lcb == nullptr) std::memset(&ccb, 0, sizeof(ccb));
      break;
    }
  }
  // Freed before the wipe, which would lose the only pointer to it.
  if (p_bcb->p_tx_msg != nullptr) GKI_freebuf(p_bcb->p_tx_msg);
  std::memset(p_bcb, 0, sizeof(*p_bcb));
}

static void avct_bcb_free_msg_ind(tAVCT_BCB *, tAVCT_LCB_EVT *p_data) {
  // Events raised without data pass null.
  if (p_data != nullptr) GKI_freebuf(p_data->p_buf);
}

// Indexed by the action slots, so the order must match that enum from AVCT_CHNL_OPEN to
// AVCT_FREE_MSG_IND. AVCT_LCB_IGNORE is 16, one past the end, and must not be looked up.
const std::array<tAVCT_BCB_ACTION, AVCT_LCB_NUM_ACTIONS> avct_bcb_action = {
    avct_bcb_chnl_open, avct_bcb_chnl_disc, avct_bcb_send_msg,    avct_bcb_open_ind,
    avct_bcb_open_fail, avct_bcb_close_ind, avct_bcb_close_cfm,   avct_bcb_msg_ind,
    avct_bcb_cong_ind,  avct_bcb_bind_conn, avct_bcb_bind_fail,   avct_bcb_unbind_disc,
    avct_bcb_chk_disc,  avct_bcb_discard_msg, avct_bcb_dealloc, avct_bcb_free_msg_ind};
