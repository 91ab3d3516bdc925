/*
 * Keeps the table of AVCTP connections and turns user calls into events for the channel state
 * machines. A handle is the index of a connection block in avct_cb.ccb, and calls that take one
 * resolve it through avct_ccb_by_idx first. AVCT_Register has to run before connections are made,
 * since it clears avct_cb. Creating a connection claims a block and, for an initiator, ties it to
 * a link; browsing and messages build on that block until avct_ccb_dealloc gives it back.
 */
#include <cstring>

#include "avct_int.h"
#include "btm_api.h"

tAVCT_CB avct_cb;

void AVCT_Register(UINT16 mtu, UINT16 mtu_br, UINT8 sec_mask) {
  // Registration results are not checked: a failure shows as channels that never open.
  L2CA_Register(AVCT_PSM, &avct_l2c_appl);
  BTM_SetSecurityLevel(TRUE, "", AVCT_SEC_SERVICE, sec_mask, AVCT_PSM, 0, 0);
  BTM_SetSecurityLevel(FALSE, "", AVCT_SEC_SERVICE, sec_mask, AVCT_PSM, 0, 0);
  // Wipes links, channels and connections together with the settings, so the MTUs and trace level
  // have to be stored after this line.
  std::memset(&avct_cb, 0, sizeof(avct_cb));
  L2CA_Register(AVCT_BR_PSM, &avct_l2c_br_appl);
  BTM_SetSecurityLevel(TRUE, "", AVCT_BR_SEC_SERVICE, sec_mask, AVCT_BR_PSM, 0, 0);
  BTM_SetSecurityLevel(FALSE, "", AVCT_BR_SEC_SERVICE, sec_mask, AVCT_BR_PSM, 0, 0);
  // Too small a value is raised to the minimum: 20 becomes 48, while 672 is kept. The browsing MTU
  // is held to at least 335 in the same way.
  avct_cb.mtu = mtu < AVCT_MIN_CONTROL_MTU ? AVCT_MIN_CONTROL_MTU : mtu;
  avct_cb.mtu_br = mtu_br < AVCT_MIN_BROWSE_MTU ? AVCT_MIN_BROWSE_MTU : mtu_br;
  avct_cb.trace_level = BT_TRACE_LEVEL_WARNING;
}

void AVCT_Deregister(void) {
  AVCT_TRACE_API("AVCT_Deregister");
  L2CA_Deregister(AVCT_PSM);
}

// Works from the address alone, so the index is still right after the block has been cleared,
// which avct_ccb_dealloc relies on.
UINT8 avct_ccb_to_idx(const tAVCT_CCB *p_ccb) { return static_cast<UINT8>(p_ccb - avct_cb.ccb); }

tAVCT_CCB *avct_ccb_by_idx(UINT8 idx) {
  if (idx >= AVCT_NUM_CONN) {
    AVCT_TRACE_WARNING("No ccb for idx %d", idx);
    return nullptr;
  }
  tAVCT_CCB *p_ccb = &avct_cb.ccb[idx];
  if (!(p_ccb->allocated & AVCT_ALOC_LCB)) {
    AVCT_TRACE_WARNING("ccb %d not allocated", idx);
    return nullptr;
  }
  return p_ccb;
}

// Takes the first free block. p_lcb and p_bcb are not set here; they are null because released
// blocks are zeroed.
tAVCT_CCB *avct_ccb_alloc(const tAVCT_CONN *p_cc) {
  for (auto &ccb : avct_cb.ccb) {
    if (ccb.allocated) continue;
    ccb.allocated = AVCT_ALOC_LCB;
    ccb.cc = *p_cc;
    AVCT_TRACE_DEBUG("avct_ccb_alloc %d", avct_ccb_to_idx(&ccb));
    return &ccb;
  }
  AVCT_TRACE_WARNING("Out of ccbs");
  return nullptr;
}

void avct_ccb_dealloc(tAVCT_CCB *p_ccb, UINT8 event, UINT16 result, BD_ADDR *bd_addr) {
  // Saved first because clearing the block also wipes cc.
  tAVCT_CTRL_CBACK *p_cback = p_ccb->cc.p_ctrl_cback;
  AVCT_TRACE_DEBUG("avct_ccb_dealloc %d", avct_ccb_to_idx(p_ccb));
  if (p_ccb->p_bcb != nullptr) {
    // The browsing channel releases the block once it lets go of the connection.
    tAVCT_LCB_EVT data{};
    data.p_ccb = p_ccb;
    avct_bcb_event(p_ccb->p_bcb, AVCT_LCB_UL_UNBIND_EVT, &data);
    // A null link on a block still bound to a browsing channel marks it as removed by its user;
    // the close actions of that channel test for this and clear the block.
    p_ccb->p_lcb = nullptr;
    // Released at once (the channel was not open): nothing holds the block any more.
    if (p_ccb->p_bcb == nullptr) std::memset(p_ccb, 0, sizeof(*p_ccb));
  } else {
    std::memset(p_ccb, 0, sizeof(*p_ccb));
  }
  if (event != AVCT_NO_EVT && p_cback != nullptr) p_cback(avct_ccb_to_idx(p_ccb), event, result, bd_addr);
}

// An acceptor only reserves a block, and its p_lcb stays null here. An initiator also needs a link
// to the peer, reused if there is one; success then means the bind was started, not that the
// channel is open.
UINT16 AVCT_CreateConn(UINT8 *p_handle, const tAVCT_CONN *p_cc, const BD_ADDR peer_addr) {
  if (p_handle == nullptr || p_cc == nullptr) return AVCT_NO_RESOURCES;
  AVCT_TRACE_API("AVCT_CreateConn: %d, control:%d", p_cc->role, p_cc->control);
  tAVCT_CCB *p_ccb = avct_ccb_alloc(p_cc);
  if (p_ccb == nullptr) return AVCT_NO_RESOURCES;
  *p_handle = avct_ccb_to_idx(p_ccb);
  if (p_cc->role == AVCT_ACP) return AVCT_SUCCESS;

  tAVCT_LCB *p_lcb = avct_lcb_by_bd(peer_addr);
  if (p_lcb == nullptr) {
    p_lcb = avct_lcb_alloc(peer_addr);
    if (p_lcb == nullptr) {
      avct_ccb_dealloc(p_ccb, AVCT_NO_EVT, 0, nullptr);
      return AVCT_NO_RESOURCES;
    }
  } else if (avct_lcb_has_pid(p_lcb, p_cc->pid) != nullptr) {
    // Incoming messages are routed by PID, so a link may not carry the same one twice. The block
    // claimed above goes back without a callback.
    avct_ccb_dealloc(p_ccb, AVCT_NO_EVT, 0, nullptr);
    return AVCT_PID_IN_USE;
  }
  p_ccb->p_lcb = p_lcb;
  AVCT_TRACE_DEBUG("ch_state: %d", p_lcb->ch_state);
  tAVCT_LCB_EVT data{};
  data.p_ccb = p_ccb;
  avct_lcb_event(p_lcb, AVCT_LCB_UL_BIND_EVT, &data);
  return AVCT_SUCCESS;
}

UINT16 AVCT_RemoveConn(UINT8 handle) {
  AVCT_TRACE_API("AVCT_RemoveConn");
  tAVCT_CCB *p_ccb = avct_ccb_by_idx(handle);
  if (p_ccb == nullptr) return AVCT_BAD_HANDLE;
  if (p_ccb->p_lcb == nullptr) {
    avct_ccb_dealloc(p_ccb, AVCT_NO_EVT, 0, nullptr);
  } else {
    tAVCT_LCB_EVT data{};
    data.p_ccb = p_ccb;
    avct_lcb_event(p_ccb->p_lcb, AVCT_LCB_UL_UNBIND_EVT, &data);
  }
  return AVCT_SUCCESS;
}

UINT16 AVCT_CreateBrowse(UINT8 handle, UINT8 role) {
  AVCT_TRACE_API("AVCT_CreateBrowse: %d", role);
  tAVCT_CCB *p_ccb = avct_ccb_by_idx(handle);
  if (p_ccb == nullptr) return AVCT_BAD_HANDLE;
  p_ccb->allocated |= AVCT_ALOC_BCB;
  // An acceptor waits for the peer: avct_bcb_open_ind binds it when the channel opens.
  if (role != AVCT_INT) return AVCT_SUCCESS;
  if (p_ccb->p_lcb == nullptr) return AVCT_NOT_OPEN;
  tAVCT_BCB *p_bcb = avct_bcb_by_lcb(p_ccb->p_lcb);
  // Copies the link's index + 1, which both marks the channel as taken and names its link.
  p_bcb->allocated = p_ccb->p_lcb->allocated;
  p_ccb->p_bcb = p_bcb;
  AVCT_TRACE_DEBUG("ch_state: %d", p_bcb->ch_state);
  tAVCT_LCB_EVT data{};
  data.p_ccb = p_ccb;
  avct_bcb_event(p_bcb, AVCT_LCB_UL_BIND_EVT, &data);
  return AVCT_SUCCESS;
}

UINT16 AVCT_RemoveBrowse(UINT8 handle) {
  AVCT_TRACE_API("AVCT_RemoveBrowse");
  tAVCT_CCB *p_ccb = avct_ccb_by_idx(handle);
  if (p_ccb == nullptr) return AVCT_BAD_HANDLE;
  if (p_ccb->p_bcb != nullptr) {
    tAVCT_LCB_EVT data{};
    data.p_ccb = p_ccb;
    avct_bcb_event(p_ccb->p_bcb, AVCT_LCB_UL_UNBIND_EVT, &data);
  }
  return AVCT_SUCCESS;
}

UINT16 AVCT_GetBrowseMtu(UINT8 handle) {
  tAVCT_CCB *p_ccb = avct_ccb_by_idx(handle);
  if (p_ccb != nullptr && p_ccb->p_bcb != nullptr) return p_ccb->p_bcb->peer_mtu;
  return AVCT_MIN_BROWSE_MTU;
}

UINT16 AVCT_GetPeerMtu(UINT8 handle) {
  tAVCT_CCB *p_ccb = avct_ccb_by_idx(handle);
  if (p_ccb != nullptr && p_ccb->p_lcb != nullptr) return p_ccb->p_lcb->peer_mtu;
  return L2CAP_DEFAULT_MTU;
}

// Takes over p_msg: error returns free it, otherwise it travels on with the event. Success does
// not mean the message was sent.
UINT16 AVCT_MsgReq(UINT8 handle, UINT8 label, UINT8 cr, BT_HDR *p_msg) {
  AVCT_TRACE_API("AVCT_MsgReq");
  if (p_msg == nullptr) return AVCT_NO_RESOURCES;
  tAVCT_CCB *p_ccb = avct_ccb_by_idx(handle);
  if (p_ccb == nullptr) {
    GKI_freebuf(p_msg);
    return AVCT_BAD_HANDLE;
  }
  if (p_ccb->p_lcb == nullptr) {
    GKI_freebuf(p_msg);
    return AVCT_NOT_OPEN;
  }
  tAVCT_LCB_EVT data{};
  data.ul_msg = {p_msg, p_ccb, label, cr};
  if (p_msg->layer_specific == AVCT_DATA_BROWSE) {
    if (p_ccb->p_bcb == nullptr && !(p_ccb->allocated & AVCT_ALOC_BCB)) {
      GKI_freebuf(p_msg);
      return AVCT_BAD_HANDLE;
    }
    // Bound before the event so that a first message can bring the channel up, with
    // avct_bcb_discard_msg holding it meanwhile.
    p_ccb->p_bcb = avct_bcb_by_lcb(p_ccb->p_lcb);
    avct_bcb_event(p_ccb->p_bcb, AVCT_LCB_UL_MSG_EVT, &data);
  } else {
    avct_lcb_event(p_ccb->p_lcb, AVCT_LCB_UL_MSG_EVT, &data);
  }
  return AVCT_SUCCESS;
}
