// The channel state machine: one function per state, each a switch on the event laid
// out as the state's table (event -> actions, next state). Runs on the BTU task. The
// state is set before any callback, and nothing of a channel is touched after a callback
// that may have released it.
#include <cstring>

#include "btm_int.h"
#include "btu.h"
#include "hcicmds.h"
#include "l2c_int.h"

namespace {

// Indexed by chan_state, in the same order as kStates further down. The static_assert there
// compares only the lengths, so two swapped entries would still compile and give wrong traces.
constexpr const char *kStateNames[] = {"CLOSED",           "ORIG_W4_SEC_COMP", "TERM_W4_SEC_COMP",
                                       "W4_L2CAP_CON_RSP", "W4_L2CA_CON_RSP",  "CONFIG",
                                       "OPEN",             "W4_L2CAP_DISC_RSP", "W4_L2CA_DISC_RSP"};

// The one timer entry of the channel serves the connect, configuration and disconnect waits, in
// whole seconds. The ERTM timers are separate entries in fcrb and count quick ticks of 100 ms.
void timer(tL2C_CCB *p_ccb, UINT32 secs) { btu_start_timer(&p_ccb->timer_entry, BTU_TMR_L2CAP_CHNL, secs); }

// Needs a channel with a registration. Only csm_closed tests p_rcb for null; the other states rely
// on it being set. The reference points into the registration, so the release helpers copy the
// callback out before they release.
const tL2CAP_APPL_INFO &api(tL2C_CCB *p_ccb) { return p_ccb->p_rcb->api; }

// Security check of the channel's PSM (the virtual one for an outgoing-only registration).
UINT8 sec_check(tL2C_CCB *p_ccb, BOOLEAN originator) {
  // The verdict comes through l2c_link_sec_comp with p_ccb as its context, and it may come before
  // this call returns. Callers therefore set chan_state first and look at the channel again before
  // using it afterwards.
  return btm_sec_l2cap_access_req(p_ccb->p_lcb->remote_bd_addr, p_ccb->p_rcb->psm, p_ccb->p_lcb->handle, originator,
                                  l2c_link_sec_comp, p_ccb);
}

// Asks for active mode before a connection or disconnection is handled, so that the signalling
// need not wait on a link in a power-saving mode. The result is ignored and the caller goes on
// either way.
void wake_link(tL2C_CCB *p_ccb) {
  tBTM_PM_PWR_MD pm{};
  pm.mode = BTM_PM_MD_ACTIVE;
  BTM_SetPowerMode(BTM_PM_SET_ONLY_ID, p_ccb->p_lcb->remote_bd_addr, &pm);
}

// Release then connect confirm; the callback is read first, the release may end the link.
void release_cfm(tL2C_CCB *p_ccb, UINT16 result) {
  // The CID is copied because p_ccb must not be read once it is released. Callers have to treat
  // the channel as gone when this returns, as they do after the two helpers below.
  UINT16 cid = p_ccb->local_cid;
  tL2CA_CONNECT_CFM_CB *cb = api(p_ccb).pL2CA_ConnectCfm_Cb;
  l2cu_release_ccb(p_ccb);
  if (cb != nullptr) cb(cid, result);
}

// For a channel that ends without our asking. FALSE tells the application that no response is
// expected, since the channel is already released; the peer's own disconnect request is passed on
// with TRUE instead.
void release_disc_ind(tL2C_CCB *p_ccb) {
  UINT16 cid = p_ccb->local_cid;
  tL2CA_DISCONNECT_IND_CB *cb = api(p_ccb).pL2CA_DisconnectInd_Cb;
  L2CAP_TRACE_API("L2CAP - Calling Disconnect_Ind_Cb(), CID: 0x%04x  No Conf Needed", cid);
  l2cu_release_ccb(p_ccb);
  if (cb != nullptr) cb(cid, FALSE);
}

// Ends a disconnect that the application asked for: result is L2CAP_DISC_OK when the peer answered
// or sent a request of its own, and L2CAP_DISC_TIMEOUT when the timer ran out or the link was
// lost.
void release_disc_cfm(tL2C_CCB *p_ccb, UINT16 result) {
  UINT16 cid = p_ccb->local_cid;
  tL2CA_DISCONNECT_CFM_CB *cb = api(p_ccb).pL2CA_DisconnectCfm_Cb;
  l2cu_release_ccb(p_ccb);
  if (cb != nullptr) {
    L2CAP_TRACE_API("L2CAP - Calling DisconnectCfm_Cb(), CID: 0x%04x", cid);
    cb(cid, result);
  }
}

// The timer starts before the callback, because the application may answer or drop the channel
// from inside it. Starting it afterwards could cut short the timer of a later state or arm one on
// a released channel.
void connect_ind(tL2C_CCB *p_ccb) {
  timer(p_ccb, L2CAP_CHNL_CONNECT_TOUT);
  L2CAP_TRACE_API("L2CAP - Calling Connect_Ind_Cb(), CID: 0x%04x", p_ccb->local_cid);
  api(p_ccb).pL2CA_ConnectInd_Cb(p_ccb->p_lcb->remote_bd_addr, p_ccb->local_cid, p_ccb->p_rcb->psm,
                                 p_ccb->remote_id);
}

// Security cleared on an outgoing channel: the connection request goes out (or waits for
// the peer's features).
void orig_sec_cleared(tL2C_CCB *p_ccb) {
  // The state changes even if the request cannot go out yet. While the peer's features are pending
  // nothing is sent, and L2CEVT_L2CAP_INFO_RSP in the new state makes the same mode check and
  // sends the request.
  p_ccb->chan_state = CST_W4_L2CAP_CONNECT_RSP;
  if (p_ccb->p_lcb->info_req_pending) return;
  // The check removes the modes the peer lacks from the channel's allowed set. Zero means no
  // common mode is left, so connecting would be pointless and the application gets a failed
  // confirm.
  if (l2c_fcr_chk_chan_modes(p_ccb) != 0) {
    l2cu_send_peer_connect_req(p_ccb);
    timer(p_ccb, L2CAP_CHNL_CONNECT_TOUT);
  } else {
    release_cfm(p_ccb, L2CAP_CONN_NO_LINK);
  }
}

// The buffer passes to the callback, which then owns it. CIDs from L2CAP_BASE_APPL_CID up belong
// to a registered PSM; lower ones are fixed channels, looked up by their distance from
// L2CAP_FIRST_FIXED_CHNL, and their data is freed when nobody registered.
void data_ind(tL2C_CCB *p_ccb, BT_HDR *p_buf) {
  if (p_ccb->local_cid >= L2CAP_BASE_APPL_CID) {
    L2CAP_TRACE_DEBUG("L2CAP - Calling DataInd_Cb(), CID: 0x%04x", p_ccb->local_cid);
    api(p_ccb).pL2CA_DataInd_Cb(p_ccb->local_cid, p_buf);
    return;
  }
  tL2CA_FIXED_DATA_CB *cb = l2cb.fixed_reg[p_ccb->local_cid - L2CAP_FIRST_FIXED_CHNL].pL2CA_FixedData_Cb;
  if (cb != nullptr) cb(p_ccb->p_lcb->remote_bd_addr, p_buf);
  else GKI_freebuf(p_buf);
}

// Both directions configured: open, unless the two sides ended in different modes.
// Returns false when the channel was released.
bool open_channel(tL2C_CCB *p_ccb) {
  // Each direction is agreed on its own, so one side can end in ERTM and the other in basic mode,
  // and neither could read the other's frames. The disconnect request goes out before the release
  // because it needs the channel's CIDs.
  if (p_ccb->local_cfg.fcr.mode != p_ccb->peer_cfg.fcr.mode) {
    l2cu_send_peer_disc_req(p_ccb);
    L2CAP_TRACE_WARNING("L2CAP - Calling Disconnect_Ind_Cb(Incompatible CFG), CID: 0x%04x  No Conf Needed",
                        p_ccb->local_cid);
    release_disc_ind(p_ccb);
    return false;
  }
  // Stays set through later reconfigurations, which clear only the IB and OB bits. The mode
  // negotiation reads it and leaves the mode of a channel that has once been open alone.
  p_ccb->config_done |= RECONFIG_FLAG;
  p_ccb->chan_state = CST_OPEN;
  l2c_link_adjust_chnl_allocation();
  // A configuration timer left running would expire in OPEN, where L2CEVT_TIMEOUT is taken as the
  // ERTM timer and would count as a failed try.
  btu_stop_timer(&p_ccb->timer_entry);
  return true;
}

void csm_closed(tL2C_CCB *p_ccb, UINT8 event, void *p_data) {
  // Without a registration there are no callbacks to call. A data event still hands over its
  // buffer, which has to be freed here; the p_data of other events stays with the caller.
  if (p_ccb->p_rcb == nullptr) {
    L2CAP_TRACE_ERROR("L2CAP - LCID: 0x%04x  st: CLOSED  evt: %s p_rcb == NULL", p_ccb->local_cid,
                      l2c_csm_get_event_name(event));
    if (event == L2CEVT_L2CAP_DATA || event == L2CEVT_L2CA_DATA_WRITE) GKI_freebuf(p_data);
    return;
  }
  switch (event) {
    case L2CEVT_LP_CONNECT_CFM:
      // The state is set first because the check can complete at once, and its SEC_COMP must then
      // be handled by the ORIG_W4_SEC_COMP state.
      p_ccb->chan_state = CST_ORIG_W4_SEC_COMP;
      sec_check(p_ccb, TRUE);
      break;
    case L2CEVT_LP_CONNECT_CFM_NEG: {
      auto *ci = static_cast<tL2C_CONN_INFO *>(p_data);
      // A link to this peer exists already, so the attempt is not a failure of the channel. It
      // stays in CLOSED, where a later LP_CONNECT_CFM can still start it; any other status
      // releases it.
      if (ci->status == HCI_ERR_CONNECTION_EXISTS) {
        L2CAP_TRACE_DEBUG("L2CAP - Received HCI_ERR_CONNECTION_EXISTS(0x%x), CID: 0x%04x", ci->status, p_ccb->local_cid);
      } else {
        release_cfm(p_ccb, ci->status);
      }
      break;
    }
    case L2CEVT_LP_DISCONNECT_IND: release_disc_ind(p_ccb); break;
    case L2CEVT_SEC_COMP: orig_sec_cleared(p_ccb); break;
    case L2CEVT_SEC_COMP_NEG: release_cfm(p_ccb, L2CAP_CONN_SECURITY_BLOCK); break;
    case L2CEVT_L2CAP_CONNECT_REQ:
      wake_link(p_ccb);
      p_ccb->chan_state = CST_TERM_W4_SEC_COMP;
      // The check may have finished inside the call and moved or released the channel. PENDING
      // goes to the peer only if the channel is still in use and still waiting, otherwise it would
      // follow the final answer.
      if (sec_check(p_ccb, FALSE) == BTM_CMD_STARTED && p_ccb->in_use && p_ccb->chan_state == CST_TERM_W4_SEC_COMP)
        l2cu_send_peer_connect_rsp(p_ccb, L2CAP_CONN_PENDING, 0);
      break;
    case L2CEVT_L2CA_CONNECT_REQ:
      wake_link(p_ccb);
      p_ccb->chan_state = CST_ORIG_W4_SEC_COMP;
      sec_check(p_ccb, TRUE);
      break;
    case L2CEVT_L2CA_DISCONNECT_REQ: l2cu_release_ccb(p_ccb); break;
    case L2CEVT_TIMEOUT: release_cfm(p_ccb, L2CAP_CONN_TIMEOUT); break;
    // Data events transfer ownership of the buffer. In a state that can neither send nor deliver
    // it must be freed, or the pool slowly runs dry.
    case L2CEVT_L2CAP_DATA:
    case L2CEVT_L2CA_DATA_WRITE: GKI_freebuf(p_data); break;
    default: break;
  }
}

void csm_orig_w4_sec_comp(tL2C_CCB *p_ccb, UINT8 event, void *p_data) {
  switch (event) {
    case L2CEVT_LP_CONNECT_CFM:
    case L2CEVT_SEC_RE_SEND_CMD: sec_check(p_ccb, TRUE); break;
    case L2CEVT_LP_DISCONNECT_IND: release_disc_ind(p_ccb); break;
    case L2CEVT_SEC_COMP: orig_sec_cleared(p_ccb); break;
    case L2CEVT_SEC_COMP_NEG: {
      tL2C_LCB *p_lcb = p_ccb->p_lcb;
      // True when this is the only channel on the link. Its idle time is then cut to 0, so a link
      // that failed security does not linger. This comes before the release, which may end the
      // link.
      if (p_lcb->p_first_ccb == p_ccb && p_lcb->p_last_ccb == p_ccb) p_lcb->idle_timeout = 0;
      release_cfm(p_ccb, HCI_ERR_AUTH_FAILURE);
      break;
    }
    case L2CEVT_L2CA_DISCONNECT_REQ:
      // The running check holds p_ccb as its context. Releasing without the abort would let a late
      // verdict reach a block that is free or in use by another channel.
      btm_sec_abort_access_req(p_ccb->p_lcb->remote_bd_addr);
      l2cu_release_ccb(p_ccb);
      break;
    case L2CEVT_L2CAP_DATA:
    case L2CEVT_L2CA_DATA_WRITE: GKI_freebuf(p_data); break;
    default: break;
  }
}

void csm_term_w4_sec_comp(tL2C_CCB *p_ccb, UINT8 event, void *p_data) {
  switch (event) {
    case L2CEVT_SEC_COMP:
      // If the peer's features are still pending, the application hears nothing yet: the peer gets
      // PENDING, and L2CEVT_L2CAP_INFO_RSP in the new state makes the connect indication.
      p_ccb->chan_state = CST_W4_L2CA_CONNECT_RSP;
      if (p_ccb->p_lcb->info_req_pending) l2cu_send_peer_connect_rsp(p_ccb, L2CAP_CONN_PENDING, 0);
      else connect_ind(p_ccb);
      break;
    case L2CEVT_SEC_COMP_NEG: {
      auto *ci = static_cast<tL2C_CONN_INFO *>(p_data);
      // The refusal is put off: the peer is told nothing and the state stays. If nothing settles
      // the matter within 2 seconds, the TIMEOUT case below drops the link.
      if (ci != nullptr && ci->status == BTM_DELAY_CHECK) {
        timer(p_ccb, 2);
      } else {
        l2cu_send_peer_connect_rsp(p_ccb, L2CAP_CONN_SECURITY_BLOCK, 0);
        l2cu_release_ccb(p_ccb);
      }
      break;
    }
    case L2CEVT_L2CAP_DISCONNECT_REQ:
      l2cu_send_peer_disc_rsp(p_ccb->p_lcb, p_ccb->remote_id, p_ccb->local_cid, p_ccb->remote_cid);
      btm_sec_abort_access_req(p_ccb->p_lcb->remote_bd_addr);
      l2cu_release_ccb(p_ccb);
      break;
    case L2CEVT_LP_DISCONNECT_IND:
      btm_sec_abort_access_req(p_ccb->p_lcb->remote_bd_addr);
      l2cu_release_ccb(p_ccb);
      break;
    case L2CEVT_L2CA_DISCONNECT_REQ: l2cu_release_ccb(p_ccb); break;
    case L2CEVT_TIMEOUT:
      // Ends the whole ACL link, not just this channel, which stays until LP_DISCONNECT_IND
      // arrives. If the command could not be issued, the one-second timer leads back here for
      // another try.
      if (!btsnd_hcic_disconnect(p_ccb->p_lcb->handle, HCI_ERR_AUTH_FAILURE)) {
        L2CAP_TRACE_API("L2CAP - Calling btsnd_hcic_disconnect for handle %i failed", p_ccb->p_lcb->handle);
        timer(p_ccb, 1);
      }
      break;
    case L2CEVT_SEC_RE_SEND_CMD: sec_check(p_ccb, FALSE); break;
    case L2CEVT_L2CAP_DATA:
    case L2CEVT_L2CA_DATA_WRITE: GKI_freebuf(p_data); break;
    default: break;
  }
}

void csm_w4_l2cap_connect_rsp(tL2C_CCB *p_ccb, UINT8 event, void *p_data) {
  auto *ci = static_cast<tL2C_CONN_INFO *>(p_data);
  switch (event) {
    case L2CEVT_LP_DISCONNECT_IND: {
      // A channel kept for the retry waits in CLOSED, where the next LP_CONNECT_CFM starts it
      // again with a new security check. CCB_FLAG_NO_RETRY limits this to one round: a second drop
      // in this state releases the channel, as does a missing reason.
      p_ccb->chan_state = CST_CLOSED;
      auto *reason = static_cast<UINT8 *>(p_data);
      // A link the peer's user dropped is tried once more for the channels left on it.
      if ((p_ccb->flags & CCB_FLAG_NO_RETRY) || reason == nullptr || *reason != HCI_ERR_PEER_USER) {
        release_disc_ind(p_ccb);
      } else {
        p_ccb->flags |= CCB_FLAG_NO_RETRY;
      }
      break;
    }
    case L2CEVT_L2CAP_CONNECT_RSP:
      p_ccb->remote_cid = ci->remote_cid;
      // CONFIG is entered before the confirm callback because the application may send its
      // configuration request from inside it, and this state would ignore that event.
      p_ccb->chan_state = CST_CONFIG;
      timer(p_ccb, L2CAP_CHNL_CFG_TIMEOUT);
      L2CAP_TRACE_API("L2CAP - Calling Connect_Cfm_Cb(), CID: 0x%04x, Success", p_ccb->local_cid);
      api(p_ccb).pL2CA_ConnectCfm_Cb(p_ccb->local_cid, L2CAP_CONN_OK);
      break;
    case L2CEVT_L2CAP_CONNECT_RSP_PND:
      // Keeping the CID already matters here: once it is nonzero, a disconnect by the application
      // is signalled to the peer and not just released locally. The longer timer allows for a peer
      // that is still deciding.
      p_ccb->remote_cid = ci->remote_cid;
      timer(p_ccb, L2CAP_CHNL_CONNECT_TOUT_EXT);
      if (api(p_ccb).pL2CA_ConnectPnd_Cb != nullptr) {
        L2CAP_TRACE_API("L2CAP - Calling Connect_Pnd_Cb(), CID: 0x%04x", p_ccb->local_cid);
        api(p_ccb).pL2CA_ConnectPnd_Cb(p_ccb->local_cid);
      }
      break;
    case L2CEVT_L2CAP_CONNECT_RSP_NEG:
      L2CAP_TRACE_API("L2CAP - Calling Connect_Cfm_Cb(), CID: 0x%04x, Failure Code: %d", p_ccb->local_cid,
                      ci->l2cap_result);
      release_cfm(p_ccb, ci->l2cap_result);
      break;
    case L2CEVT_L2CAP_INFO_RSP:
      // The request that orig_sec_cleared held back. Only now are the peer's features known, so
      // the allowed modes can be checked.
      if (l2c_fcr_chk_chan_modes(p_ccb) != 0) {
        timer(p_ccb, L2CAP_CHNL_CONNECT_TOUT);
        l2cu_send_peer_connect_req(p_ccb);
      } else {
        release_cfm(p_ccb, L2CAP_CONN_NO_LINK);
      }
      break;
    case L2CEVT_L2CA_DISCONNECT_REQ:
      // No CID from the peer means it has not reported a channel of its own, so there is nothing
      // to disconnect there and no response to wait for.
      if (p_ccb->remote_cid == 0) {
        l2cu_release_ccb(p_ccb);
      } else {
        l2cu_send_peer_disc_req(p_ccb);
        p_ccb->chan_state = CST_W4_L2CAP_DISCONNECT_RSP;
        timer(p_ccb, L2CAP_CHNL_DISCONNECT_TOUT);
      }
      break;
    case L2CEVT_TIMEOUT: release_cfm(p_ccb, L2CAP_CONN_TIMEOUT); break;
    case L2CEVT_L2CAP_DATA:
    case L2CEVT_L2CA_DATA_WRITE: GKI_freebuf(p_data); break;
    default: break;
  }
}

void csm_w4_l2ca_connect_rsp(tL2C_CCB *p_ccb, UINT8 event, void *p_data) {
  auto *ci = static_cast<tL2C_CONN_INFO *>(p_data);
  switch (event) {
    case L2CEVT_L2CAP_INFO_RSP: connect_ind(p_ccb); break;
    case L2CEVT_L2CA_CONNECT_RSP:
      // Missing data counts as acceptance. PENDING is passed on and leaves the state as it is, so
      // the application still owes a final answer within the extended time.
      if (ci != nullptr && ci->l2cap_result == L2CAP_CONN_PENDING) {
        l2cu_send_peer_connect_rsp(p_ccb, L2CAP_CONN_PENDING, ci->l2cap_status);
        timer(p_ccb, L2CAP_CHNL_CONNECT_TOUT_EXT);
      } else {
        p_ccb->chan_state = CST_CONFIG;
        l2cu_send_peer_connect_rsp(p_ccb, L2CAP_CONN_OK, 0);
        timer(p_ccb, L2CAP_CHNL_CFG_TIMEOUT);
      }
      break;
    case L2CEVT_L2CA_CONNECT_RSP_NEG:
      l2cu_send_peer_connect_rsp(p_ccb, ci->l2cap_result, ci->l2cap_status);
      l2cu_release_ccb(p_ccb);
      break;
    case L2CEVT_L2CA_DISCONNECT_REQ:
      l2cu_send_peer_disc_req(p_ccb);
      p_ccb->chan_state = CST_W4_L2CAP_DISCONNECT_RSP;
      timer(p_ccb, L2CAP_CHNL_DISCONNECT_TOUT);
      break;
    case L2CEVT_TIMEOUT:
      // The application did not answer in time. The peer is refused, and the application is told
      // that the channel it was offered is gone.
      l2cu_send_peer_connect_rsp(p_ccb, L2CAP_CONN_NO_PSM, 0);
      release_disc_ind(p_ccb);
      break;
    case L2CEVT_LP_DISCONNECT_IND: release_disc_ind(p_ccb); break;
    case L2CEVT_L2CAP_DATA:
    case L2CEVT_L2CA_DATA_WRITE: GKI_freebuf(p_data); break;
    default: break;
  }
}

// The peer's configuration request, in CONFIG or as a reconfiguration from OPEN.
void peer_cfg_req(tL2C_CCB *p_ccb, tL2CAP_CFG_INFO *p_cfg, bool from_open) {
  // Kept so that a refused reconfiguration can be undone: the channel goes back to OPEN with its
  // old done bits and carries on under the parameters agreed before.
  UINT8 saved_state = p_ccb->chan_state, saved_done = p_ccb->config_done;
  if (from_open) {
    // Both directions have to finish again before open_channel runs. With all three flags set,
    // only RECONFIG_FLAG remains.
    p_ccb->config_done &= static_cast<UINT8>(~(IB_CFG_DONE | OB_CFG_DONE));
    p_ccb->chan_state = CST_CONFIG;
    timer(p_ccb, L2CAP_CHNL_CFG_TIMEOUT);
  }
  UINT8 rc = l2cu_process_peer_cfg_req(p_ccb, p_cfg);
  // Only an acceptable request reaches the application, which answers with L2CEVT_L2CA_CONFIG_RSP.
  // An unacceptable one is answered here with the counter-proposal that the check wrote into
  // p_cfg.
  if (rc == L2CAP_PEER_CFG_OK) {
    L2CAP_TRACE_EVENT("L2CAP - Calling Config_Req_Cb(), CID: 0x%04x, C-bit %d", p_ccb->local_cid, p_cfg->flags & 1);
    api(p_ccb).pL2CA_ConfigInd_Cb(p_ccb->local_cid, p_cfg);
  } else if (rc == L2CAP_PEER_CFG_DISCONNECT) {
    L2CAP_TRACE_EVENT("L2CAP - incompatible configurations disconnect");
    l2cu_disconnect_chnl(p_ccb);
  } else {
    L2CAP_TRACE_EVENT("L2CAP - incompatible configurations trying reconfig");
    if (from_open) {
      btu_stop_timer(&p_ccb->timer_entry);
      p_ccb->chan_state = saved_state;
      p_ccb->config_done = saved_done;
    }
    l2cu_send_peer_config_rsp(p_ccb, p_cfg);
  }
}

void csm_config(tL2C_CCB *p_ccb, UINT8 event, void *p_data) {
  auto *p_cfg = static_cast<tL2CAP_CFG_INFO *>(p_data);
  switch (event) {
    case L2CEVT_L2CAP_CONFIG_REQ: peer_cfg_req(p_ccb, p_cfg, false); break;
    case L2CEVT_L2CAP_CONFIG_RSP:
      l2cu_process_peer_cfg_rsp(p_ccb, p_cfg);
      // A pending result leaves our direction unfinished but is still reported. Otherwise the
      // direction that finishes second opens the channel; a false return means it was released, so
      // the callback must be skipped.
      if (p_cfg->result != L2CAP_CFG_PENDING) {
        p_ccb->config_done |= OB_CFG_DONE;
        if ((p_ccb->config_done & IB_CFG_DONE) && !open_channel(p_ccb)) return;
      }
      L2CAP_TRACE_API("L2CAP - Calling Config_Rsp_Cb(), CID: 0x%04x", p_ccb->local_cid);
      api(p_ccb).pL2CA_ConfigCfm_Cb(p_ccb->local_cid, p_cfg);
      break;
    case L2CEVT_L2CAP_CONFIG_RSP_NEG:
      btu_stop_timer(&p_ccb->timer_entry);
      // TRUE means that a new request with another mode is on its way and the timer runs again.
      // FALSE can also mean that the negotiation gave up and disconnected, hence the in_use test
      // before the application is told.
      if (l2c_fcr_renegotiate_chan(p_ccb, p_cfg)) break;
      if (!p_ccb->in_use) break;
      L2CAP_TRACE_API("L2CAP - Calling Config_Rsp_Cb(), CID: 0x%04x, Failure: %d", p_ccb->local_cid, p_cfg->result);
      api(p_ccb).pL2CA_ConfigCfm_Cb(p_ccb->local_cid, p_cfg);
      break;
    case L2CEVT_L2CAP_DISCONNECT_REQ:
      p_ccb->chan_state = CST_W4_L2CA_DISCONNECT_RSP;
      timer(p_ccb, L2CAP_CHNL_DISCONNECT_TOUT);
      L2CAP_TRACE_API("L2CAP - Calling Disconnect_Ind_Cb(), CID: 0x%04x  Conf Needed", p_ccb->local_cid);
      api(p_ccb).pL2CA_DisconnectInd_Cb(p_ccb->local_cid, TRUE);
      break;
    case L2CEVT_L2CAP_DATA: data_ind(p_ccb, static_cast<BT_HDR *>(p_data)); break;
    case L2CEVT_L2CA_CONFIG_REQ:
      l2cu_process_our_cfg_req(p_ccb, p_cfg);
      l2cu_send_peer_config_req(p_ccb, p_cfg);
      timer(p_ccb, L2CAP_CHNL_CFG_TIMEOUT);
      break;
    case L2CEVT_L2CA_CONFIG_RSP: {
      l2cu_process_our_cfg_rsp(p_ccb, p_cfg);
      // Bit 0 marks a response with more options to follow. Such a part, or a pending one, is sent
      // on without marking the peer's direction as done.
      if ((p_cfg->flags & 1) || p_cfg->result == L2CAP_CFG_PENDING) {
        l2cu_send_peer_config_rsp(p_ccb, p_cfg);
        break;
      }
      // A later reconfiguration starts from what the peer sends then.
      p_ccb->peer_cfg.mtu_present = p_ccb->peer_cfg.flush_to_present = p_ccb->peer_cfg.qos_present = FALSE;
      p_ccb->config_done |= IB_CFG_DONE;
      // The mode check precedes the response, so a channel whose two modes differ is disconnected
      // without first being confirmed to the peer.
      if ((p_ccb->config_done & OB_CFG_DONE) && !open_channel(p_ccb)) return;
      l2cu_send_peer_config_rsp(p_ccb, p_cfg);
      // A poll may still be unanswered from before a reconfiguration; its timer has to run so that
      // the wait can end. The call does nothing if the timer runs already.
      if (p_ccb->fcrb.wait_ack) l2c_fcr_start_timer(p_ccb);
      // Data written during CONFIG after our direction was done has only been queued. It is sent
      // now, as no later event need come to start it.
      if (p_ccb->chan_state == CST_OPEN && p_ccb->xmit_hold_q.count > 0)
        l2c_link_check_send_pkts(p_ccb->p_lcb, nullptr, nullptr);
      break;
    }
    case L2CEVT_L2CA_CONFIG_RSP_NEG:
      l2cu_send_peer_config_rsp(p_ccb, p_cfg);
      timer(p_ccb, L2CAP_CHNL_CFG_TIMEOUT);
      break;
    case L2CEVT_L2CA_DISCONNECT_REQ:
      l2cu_send_peer_disc_req(p_ccb);
      p_ccb->chan_state = CST_W4_L2CAP_DISCONNECT_RSP;
      timer(p_ccb, L2CAP_CHNL_DISCONNECT_TOUT);
      break;
    case L2CEVT_L2CA_DATA_WRITE:
      // Once the peer has accepted our configuration, data is queued for when the channel opens.
      // Before that it is dropped.
      if (p_ccb->config_done & OB_CFG_DONE) l2c_enqueue_peer_data(p_ccb, static_cast<BT_HDR *>(p_data));
      else GKI_freebuf(p_data);
      break;
    case L2CEVT_TIMEOUT:
      l2cu_send_peer_disc_req(p_ccb);
      release_disc_ind(p_ccb);
      break;
    case L2CEVT_LP_DISCONNECT_IND: release_disc_ind(p_ccb); break;
    default: break;
  }
}

void csm_open(tL2C_CCB *p_ccb, UINT8 event, void *p_data) {
  switch (event) {
    case L2CEVT_LP_DISCONNECT_IND: release_disc_ind(p_ccb); break;
    case L2CEVT_LP_QOS_VIOLATION_IND:
      if (api(p_ccb).pL2CA_QoSViolationInd_Cb != nullptr)
        api(p_ccb).pL2CA_QoSViolationInd_Cb(p_ccb->p_lcb->remote_bd_addr);
      break;
    case L2CEVT_L2CAP_CONFIG_REQ: peer_cfg_req(p_ccb, static_cast<tL2CAP_CFG_INFO *>(p_data), true); break;
    case L2CEVT_L2CAP_DISCONNECT_REQ:
      wake_link(p_ccb);
      p_ccb->chan_state = CST_W4_L2CA_DISCONNECT_RSP;
      timer(p_ccb, L2CAP_CHNL_DISCONNECT_TOUT);
      L2CAP_TRACE_API("L2CAP - Calling Disconnect_Ind_Cb(), CID: 0x%04x  Conf Needed", p_ccb->local_cid);
      api(p_ccb).pL2CA_DisconnectInd_Cb(p_ccb->local_cid, TRUE);
      break;
    case L2CEVT_L2CAP_DATA: data_ind(p_ccb, static_cast<BT_HDR *>(p_data)); break;
    case L2CEVT_L2CA_CONFIG_REQ: {
      auto *p_cfg = static_cast<tL2CAP_CFG_INFO *>(p_data);
      // Our own reconfiguration takes the channel back to CONFIG; data written until the peer
      // accepts the new request is dropped there.
      p_ccb->config_done &= static_cast<UINT8>(~(IB_CFG_DONE | OB_CFG_DONE));
      l2cu_process_our_cfg_req(p_ccb, p_cfg);
      l2cu_send_peer_config_req(p_ccb, p_cfg);
      timer(p_ccb, L2CAP_CHNL_CFG_TIMEOUT);
      p_ccb->chan_state = CST_CONFIG;
      break;
    }
    case L2CEVT_L2CA_DISCONNECT_REQ:
      wake_link(p_ccb);
      l2cu_send_peer_disc_req(p_ccb);
      p_ccb->chan_state = CST_W4_L2CAP_DISCONNECT_RSP;
      timer(p_ccb, L2CAP_CHNL_DISCONNECT_TOUT);
      break;
    case L2CEVT_L2CA_DATA_WRITE:
      l2c_enqueue_peer_data(p_ccb, static_cast<BT_HDR *>(p_data));
      l2c_link_check_send_pkts(p_ccb->p_lcb, nullptr, nullptr);
      break;
    case L2CEVT_TIMEOUT:
      // The ERTM timer arrives as the same event as the channel timer. In the other modes there is
      // nothing to retransmit, so the expiry is ignored.
      if (p_ccb->peer_cfg.fcr.mode == L2CAP_FCR_ERTM_MODE) l2c_fcr_proc_tout(p_ccb);
      break;
    case L2CEVT_ACK_TIMEOUT: l2c_fcr_proc_ack_tout(p_ccb); break;
    default: break;
  }
}

void csm_w4_l2cap_disconnect_rsp(tL2C_CCB *p_ccb, UINT8 event, void *p_data) {
  switch (event) {
    // Both sides asked to disconnect at the same moment. The peer's request is answered and taken
    // as the end of ours, without waiting for a response.
    case L2CEVT_L2CAP_DISCONNECT_REQ:
      l2cu_send_peer_disc_rsp(p_ccb->p_lcb, p_ccb->remote_id, p_ccb->local_cid, p_ccb->remote_cid);
      release_disc_cfm(p_ccb, L2CAP_DISC_OK);
      break;
    case L2CEVT_L2CAP_DISCONNECT_RSP: release_disc_cfm(p_ccb, L2CAP_DISC_OK); break;
    case L2CEVT_LP_DISCONNECT_IND:
    case L2CEVT_TIMEOUT: release_disc_cfm(p_ccb, L2CAP_DISC_TIMEOUT); break;
    case L2CEVT_L2CAP_DATA:
    case L2CEVT_L2CA_DATA_WRITE: GKI_freebuf(p_data); break;
    default: break;
  }
}

void csm_w4_l2ca_disconnect_rsp(tL2C_CCB *p_ccb, UINT8 event, void *p_data) {
  switch (event) {
    case L2CEVT_L2CA_DISCONNECT_RSP:
    // A disconnect request from the application counts as its answer to the indication. No
    // callback follows, since the application ended the channel itself.
    case L2CEVT_L2CA_DISCONNECT_REQ:
      l2cu_send_peer_disc_rsp(p_ccb->p_lcb, p_ccb->remote_id, p_ccb->local_cid, p_ccb->remote_cid);
      l2cu_release_ccb(p_ccb);
      break;
    case L2CEVT_TIMEOUT:
      // The application did not respond in time, so the peer is answered on its behalf. The
      // application then gets a second indication, this time with FALSE, as nothing is left to
      // confirm.
      l2cu_send_peer_disc_rsp(p_ccb->p_lcb, p_ccb->remote_id, p_ccb->local_cid, p_ccb->remote_cid);
      release_disc_ind(p_ccb);
      break;
    case L2CEVT_LP_DISCONNECT_IND: release_disc_ind(p_ccb); break;
    case L2CEVT_L2CAP_DATA:
    case L2CEVT_L2CA_DATA_WRITE: GKI_freebuf(p_data); break;
    default: break;
  }
}

using tCSM_STATE_FN = void (*)(tL2C_CCB *, UINT8, void *);
// Indexed by chan_state.
constexpr tCSM_STATE_FN kStates[] = {csm_closed,           csm_orig_w4_sec_comp,       csm_term_w4_sec_comp,
                                     csm_w4_l2cap_connect_rsp, csm_w4_l2ca_connect_rsp, csm_config,
                                     csm_open,             csm_w4_l2cap_disconnect_rsp, csm_w4_l2ca_disconnect_rsp};
static_assert(sizeof(kStates) / sizeof(kStates[0]) == sizeof(kStateNames) / sizeof(kStateNames[0]));

}  // namespace

const char *l2c_csm_state_name(UINT8 state) {
  return state < sizeof(kStateNames) / sizeof(kStateNames[0]) ? kStateNames[state] : "???? UNKNOWN STATE";
}

const char *l2c_csm_get_event_name(UINT8 event) {
  switch (event) {
    case L2CEVT_LP_CONNECT_CFM: return "LOWER_LAYER_CONNECT_CFM";
    case L2CEVT_LP_CONNECT_CFM_NEG: return "LOWER_LAYER_CONNECT_CFM_NEG";
    case L2CEVT_LP_CONNECT_IND: return "LOWER_LAYER_CONNECT_IND";
    case L2CEVT_LP_DISCONNECT_IND: return "LOWER_LAYER_DISCONNECT_IND";
    case L2CEVT_LP_QOS_CFM: return "LOWER_LAYER_QOS_CFM";
    case L2CEVT_LP_QOS_CFM_NEG: return "LOWER_LAYER_QOS_CFM_NEG";
    case L2CEVT_LP_QOS_VIOLATION_IND: return "LOWER_LAYER_QOS_VIOLATION_IND";
    case L2CEVT_SEC_COMP: return "SECURITY_COMPLETE";
    case L2CEVT_SEC_COMP_NEG: return "SECURITY_COMPLETE_NEG";
    case L2CEVT_L2CAP_CONNECT_REQ: return "PEER_CONNECT_REQ";
    case L2CEVT_L2CAP_CONNECT_RSP: return "PEER_CONNECT_RSP";
    case L2CEVT_L2CAP_CONNECT_RSP_PND: return "PEER_CONNECT_RSP_PND";
    case L2CEVT_L2CAP_CONNECT_RSP_NEG: return "PEER_CONNECT_RSP_NEG";
    case L2CEVT_L2CAP_CONFIG_REQ: return "PEER_CONFIG_REQ";
    case L2CEVT_L2CAP_CONFIG_RSP: return "PEER_CONFIG_RSP";
    case L2CEVT_L2CAP_CONFIG_RSP_NEG: return "PEER_CONFIG_RSP_NEG";
    case L2CEVT_L2CAP_DISCONNECT_REQ: return "PEER_DISCONNECT_REQ";
    case L2CEVT_L2CAP_DISCONNECT_RSP: return "PEER_DISCONNECT_RSP";
    case L2CEVT_L2CAP_INFO_RSP: return "L2CEVT_L2CAP_INFO_RSP";
    case L2CEVT_L2CAP_DATA: return "PEER_DATA";
    case L2CEVT_L2CA_CONNECT_REQ: return "UPPER_LAYER_CONNECT_REQ";
    case L2CEVT_L2CA_CONNECT_RSP: return "UPPER_LAYER_CONNECT_RSP";
    case L2CEVT_L2CA_CONNECT_RSP_NEG: return "UPPER_LAYER_CONNECT_RSP_NEG";
    case L2CEVT_L2CA_CONFIG_REQ: return "UPPER_LAYER_CONFIG_REQ";
    case L2CEVT_L2CA_CONFIG_RSP: return "UPPER_LAYER_CONFIG_RSP";
    case L2CEVT_L2CA_CONFIG_RSP_NEG: return "UPPER_LAYER_CONFIG_RSP_NEG";
    case L2CEVT_L2CA_DISCONNECT_REQ: return "UPPER_LAYER_DISCONNECT_REQ";
    case L2CEVT_L2CA_DISCONNECT_RSP: return "UPPER_LAYER_DISCONNECT_RSP";
    case L2CEVT_L2CA_DATA_READ: return "UPPER_LAYER_DATA_READ";
    case L2CEVT_L2CA_DATA_WRITE: return "UPPER_LAYER_DATA_WRITE";
    case L2CEVT_TIMEOUT: return "TIMEOUT";
    case L2CEVT_SEC_RE_SEND_CMD: return "SEC_RE_SEND_CMD";
    // Matched by number, not by constant. If an L2CEVT_ value listed here ever takes 34 to 37, the
    // duplicate case stops the build.
    case 34: return "L2CEVT_AMP_MOVE_REQ";
    case 35: return "L2CEVT_AMP_MOVE_RSP";
    case 36: return "L2CEVT_AMP_MOVE_CFM";
    case 37: return "L2CEVT_AMP_MOVE_CFM_RSP";
    case L2CEVT_ACK_TIMEOUT: return "L2CEVT_ACK_TIMEOUT";
    default: return "???? UNKNOWN EVENT";
  }
}

void l2c_csm_execute(tL2C_CCB *p_ccb, UINT8 event, void *p_data) {
  bool data_event = event == L2CEVT_L2CAP_DATA || event == L2CEVT_L2CA_DATA_WRITE;
  // Events for a missing or released channel are dropped, and so is a state outside the table,
  // which would index past kStates. Data buffers are freed even then, so a caller gives them up in
  // all cases.
  if (p_ccb == nullptr || !p_ccb->in_use || p_ccb->chan_state >= sizeof(kStates) / sizeof(kStates[0])) {
    if (data_event && p_data != nullptr) GKI_freebuf(p_data);
    return;
  }
  L2CAP_TRACE_EVENT("L2CAP - LCID: 0x%04x  st: %s  evt: %s", p_ccb->local_cid, kStateNames[p_ccb->chan_state],
                    l2c_csm_get_event_name(event));
  // The handler may release the channel, so a caller that goes on using p_ccb must first look at
  // in_use.
  kStates[p_ccb->chan_state](p_ccb, event, p_data);
}

void l2c_enqueue_peer_data(tL2C_CCB *p_ccb, BT_HDR *p_buf) {
  if (p_ccb->peer_cfg.fcr.mode == L2CAP_FCR_BASIC_MODE) {
    // The basic header is written into the room in front of the payload, so offset must be at
    // least L2CAP_PKT_OVERHEAD. With 4 bytes of it, offset 13 and len 100 become offset 9 and len
    // 104, while the length field says 100.
    p_buf->offset = static_cast<UINT16>(p_buf->offset - L2CAP_PKT_OVERHEAD);
    UINT8 *p = p_buf->data + p_buf->offset;
    UINT16_TO_STREAM(p, p_buf->len);
    UINT16_TO_STREAM(p, p_ccb->remote_cid);
    p_buf->len = static_cast<UINT16>(p_buf->len + L2CAP_PKT_OVERHEAD);
    p_buf->event = p_ccb->local_cid;
  } else {
    // Zero marks an SDU of which nothing has been sent. l2c_fcr_get_next_xmit_sdu_seg puts the CID
    // here once it cuts the first segment, and so tells start from continuation.
    p_buf->event = 0;
  }
  GKI_enqueue(&p_ccb->xmit_hold_q, p_buf);
  l2cu_check_channel_congestion(p_ccb);
  tL2C_LCB *p_lcb = p_ccb->p_lcb;
  if (p_lcb == nullptr) return;
  // A lower number is the more urgent class. New data moves the link's round robin to its class at
  // once, provided that class has quota left.
  if (p_ccb->chan_priority < p_lcb->rr_pri && p_lcb->rr_prio[p_ccb->chan_priority].quota > 0)
    p_lcb->rr_pri = p_ccb->chan_priority;
  // A link without a quota of its own shares buffers with others, so the flag asks for a
  // round-robin pass over the links.
  if (p_lcb->xmit_quota == 0) l2cb.rr_check = TRUE;
}
