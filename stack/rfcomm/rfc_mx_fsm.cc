// The multiplexer state machine: one function per state, events in the order of the
// design, and the multiplexer-level messages FCon, FCoff, Test and NSC.
#include <algorithm>
#include <cstring>
#include <iterator>

#include "rfc_int.h"

namespace {

// Takes one multiplexer block from L2CAP connection through configuration and the SABME/UA
// exchange on DLCI 0 to a running session, and down again through DISC. rfc_mx_sm_execute picks
// the handler by p_mcb->state; the handlers move that state, send frames or L2CAP requests, and
// tell the port layer the outcome through PORT_ calls. Configuration has two halves that may
// finish in either order, joined by local_cfg_sent and peer_cfg_rcvd. A nonzero pending_lcid marks
// a crossed connection attempt and changes how a timeout or SABME is handled. Flow control at the
// end combines the block's congestion flag with peer_rx_disabled, which lives in rfc_cb and not in
// the block.
void send_config_req(tRFC_MCB *p_mcb) {
  RFCOMM_TRACE_EVENT("rfc_mx_send_config_req");
  tL2CAP_CFG_INFO cfg{};
  cfg.mtu_present = TRUE;
  cfg.mtu = RFCOMM_MTU;
  L2CA_ConfigReq(p_mcb->lcid, &cfg);
}

void mx_error(tRFC_MCB *p_mcb, UINT16 event) { RFCOMM_TRACE_ERROR("Mx error state %d event %d", p_mcb->state, event); }
void mx_ignored(tRFC_MCB *p_mcb, UINT16 event) {
  RFCOMM_TRACE_EVENT("RFCOMM MX ignored - evt:%d in state:%d", event, p_mcb->state);
}

// Both L2CAP configurations done: the initiator sends SABME, the responder waits for it.
void conf_done(tRFC_MCB *p_mcb) {
  if (p_mcb->is_initiator) {
    p_mcb->state = RFC_MX_STATE_SABME_WAIT_UA;
    rfc_send_sabme(p_mcb, 0);
  } else {
    p_mcb->state = RFC_MX_STATE_WAIT_SABME;
  }
  // One timeout covers both roles: the initiator waiting for UA then fails the start, and the
  // responder waiting for SABME drops the channel.
  rfc_timer_start(p_mcb, RFC_T2_TIMEOUT);
}

// Handles the peer's half of the configuration. It also runs in WAIT_CONN_CNF, because the peer's
// request can arrive before our connect confirmation has been processed.
void conf_ind(tRFC_MCB *p_mcb, tL2CAP_CFG_INFO *p_cfg) {
  if (p_cfg == nullptr) return;
  // The stored value is what is left for RFCOMM payload in one L2CAP packet. The strict comparison
  // keeps the unsigned subtraction from giving zero or wrapping: an MTU one above
  // RFCOMM_HDR_AND_FCS gives 1, an equal one falls back to the default.
  p_mcb->peer_l2cap_mtu = (p_cfg->mtu_present && p_cfg->mtu > RFCOMM_HDR_AND_FCS)
                              ? static_cast<UINT16>(p_cfg->mtu - RFCOMM_HDR_AND_FCS)
                              : RFCOMM_DEFAULT_PEER_MTU;
  // The peer's record is reused as our response, so its option flags are cleared to avoid echoing
  // them. This has to follow the MTU calculation, which reads mtu_present.
  p_cfg->mtu_present = FALSE;
  p_cfg->flush_to_present = FALSE;
  p_cfg->qos_present = FALSE;
  p_cfg->result = L2CAP_CFG_OK;
  L2CA_ConfigRsp(p_mcb->lcid, p_cfg);
  p_mcb->peer_cfg_rcvd = TRUE;
  // In WAIT_CONN_CNF the flag is just remembered, and conf_cnf completes the step later.
  if (p_mcb->state == RFC_MX_STATE_CONFIGURE && p_mcb->local_cfg_sent) conf_done(p_mcb);
}

void conf_cnf(tRFC_MCB *p_mcb, tL2CAP_CFG_INFO *p_cfg) {
  RFCOMM_TRACE_EVENT("rfc_mx_conf_cnf p_cfg:%08x res:%d ", static_cast<unsigned>(reinterpret_cast<uintptr_t>(p_cfg)),
                     p_cfg ? p_cfg->result : 0);
  if (p_cfg == nullptr || p_cfg->result != L2CAP_CFG_OK) {
    if (p_mcb->is_initiator) {
      // With no record there is no result to pass on, so 1 is reported, the same failure code
      // fail_start uses.
      PORT_StartCnf(p_mcb, p_cfg ? p_cfg->result : 1);
      L2CA_DisconnectReq(p_mcb->lcid);
    }
    rfc_release_multiplexer_channel(p_mcb);
    return;
  }
  p_mcb->local_cfg_sent = TRUE;
  // No state test is needed here, since state_configure is the sole caller.
  if (p_mcb->peer_cfg_rcvd) conf_done(p_mcb);
}

// Drops the channel and reports the failure to the ports waiting for the session.
void fail_start(tRFC_MCB *p_mcb) {
  // IDLE is set before the ports hear of the failure, so a START_REQ raised from their callbacks
  // would open a new connection instead of being logged as an error.
  p_mcb->state = RFC_MX_STATE_IDLE;
  L2CA_DisconnectReq(p_mcb->lcid);
  PORT_StartCnf(p_mcb, 1);
}

void start_l2cap(tRFC_MCB *p_mcb) {
  // Holds until conf_ind learns the peer's real MTU.
  p_mcb->peer_l2cap_mtu = RFCOMM_DEFAULT_PEER_MTU;
  const UINT16 lcid = L2CA_ConnectReq(BT_PSM_RFCOMM, p_mcb->bd_addr);
  // A CID of 0 means L2CAP could not start the connection; the block stays in IDLE.
  if (lcid == 0) {
    PORT_StartCnf(p_mcb, 1);
    return;
  }
  p_mcb->lcid = lcid;
  // The L2CAP callbacks find the block by CID, so without this entry the connect confirmation
  // would be dropped.
  rfc_save_lcid_mcb(p_mcb, lcid);
  p_mcb->state = RFC_MX_STATE_WAIT_CONN_CNF;
}

void state_idle(tRFC_MCB *p_mcb, UINT16 event, void *p_data) {
  RFCOMM_TRACE_EVENT("rfc_mx_sm_state_idle - evt:%d", event);
  switch (event) {
    case RFC_MX_EVENT_START_REQ:
      start_l2cap(p_mcb);
      return;
    case RFC_MX_EVENT_CONN_IND:
      rfc_timer_start(p_mcb, RFC_L2CAP_ACCEPT_TIMEOUT);
      // The caller must have stored the peer's CID in p_mcb->lcid, and p_data must point to the
      // one-byte L2CAP request id. The channel has to be accepted before it can be configured.
      L2CA_ConnectRsp(p_mcb->bd_addr, *static_cast<UINT8 *>(p_data), p_mcb->lcid, L2CAP_CONN_OK, 0);
      send_config_req(p_mcb);
      p_mcb->state = RFC_MX_STATE_CONFIGURE;
      return;
    // There is no session to end, so the answer is DM and not UA.
    case RFC_EVENT_DISC:
      rfc_send_dm(p_mcb, 0, TRUE);
      return;
    case RFC_EVENT_UA:
    case RFC_EVENT_DM:
      return;
    case RFC_MX_EVENT_START_RSP:
    case RFC_MX_EVENT_CONN_CNF:
    case RFC_MX_EVENT_CONF_CNF:
    case RFC_MX_EVENT_CONF_IND:
      mx_error(p_mcb, event);
      return;
    default:
      mx_ignored(p_mcb, event);
  }
}

void state_wait_conn_cnf(tRFC_MCB *p_mcb, UINT16 event, void *p_data) {
  RFCOMM_TRACE_EVENT("rfc_mx_sm_state_wait_conn_cnf - evt:%d", event);
  switch (event) {
    case RFC_MX_EVENT_CONN_CNF: {
      // Points to the caller's local variable, so it is valid just for this call.
      const UINT16 result = *static_cast<UINT16 *>(p_data);
      if (result != L2CAP_CONN_OK) {
        p_mcb->state = RFC_MX_STATE_IDLE;
        PORT_StartCnf(p_mcb, result);
        return;
      }
      p_mcb->state = RFC_MX_STATE_CONFIGURE;
      send_config_req(p_mcb);
      return;
    }
    // conf_ind answers and sets peer_cfg_rcvd but leaves the state alone, as our own configuration
    // request has not gone out yet.
    case RFC_MX_EVENT_CONF_IND:
      conf_ind(p_mcb, static_cast<tL2CAP_CFG_INFO *>(p_data));
      return;
    case RFC_EVENT_TIMEOUT:
      p_mcb->state = RFC_MX_STATE_IDLE;
      // Our own attempt is given up whether or not a peer channel is pending. This must come
      // before rfc_become_acceptor, while lcid still names our channel.
      L2CA_DisconnectReq(p_mcb->lcid);
      if (p_mcb->pending_lcid == 0) {
        PORT_CloseInd(p_mcb);
        return;
      }
      // The collision wait ended: take the peer's channel as responder.
      RFCOMM_TRACE_DEBUG("RFCOMM MX retry as acceptor in collision case - evt:%d in state:%d", event, p_mcb->state);
      rfc_become_acceptor(p_mcb);
      {
        UINT8 id = p_mcb->pending_id;
        // CONN_IND must be dispatched with the block in IDLE; this state would ignore it and leave
        // the peer's request unanswered.
        rfc_mx_sm_execute(p_mcb, RFC_MX_EVENT_CONN_IND, &id);
      }
      return;
    case RFC_MX_EVENT_START_REQ:
      mx_error(p_mcb, event);
      return;
    case RFC_MX_EVENT_DISC_IND:
      // The channel is already gone, so no disconnect request is sent.
      p_mcb->state = RFC_MX_STATE_IDLE;
      PORT_CloseInd(p_mcb);
      return;
    default:
      mx_ignored(p_mcb, event);
  }
}

void state_configure(tRFC_MCB *p_mcb, UINT16 event, void *p_data) {
  RFCOMM_TRACE_EVENT("rfc_mx_sm_state_configure - evt:%d", event);
  switch (event) {
    case RFC_MX_EVENT_CONF_CNF:
      conf_cnf(p_mcb, static_cast<tL2CAP_CFG_INFO *>(p_data));
      return;
    case RFC_MX_EVENT_CONF_IND:
      conf_ind(p_mcb, static_cast<tL2CAP_CFG_INFO *>(p_data));
      return;
    case RFC_EVENT_TIMEOUT:
      fail_start(p_mcb);
      return;
    case RFC_MX_EVENT_START_REQ:
    case RFC_MX_EVENT_CONN_CNF:
      mx_error(p_mcb, event);
      return;
    case RFC_MX_EVENT_DISC_IND:
      p_mcb->state = RFC_MX_STATE_IDLE;
      PORT_CloseInd(p_mcb);
      return;
    default:
      mx_ignored(p_mcb, event);
  }
}

void state_sabme_wait_ua(tRFC_MCB *p_mcb, UINT16 event, void *) {
  RFCOMM_TRACE_EVENT("rfc_mx_sm_sabme_wait_ua - evt:%d", event);
  switch (event) {
    case RFC_EVENT_UA:
      // If the timer kept running, its timeout would arrive in CONNECTED and be taken there as a
      // request to close the new session.
      rfc_timer_stop(p_mcb);
      p_mcb->peer_ready = TRUE;
      p_mcb->state = RFC_MX_STATE_CONNECTED;
      PORT_StartCnf(p_mcb, PORT_SUCCESS);
      return;
    case RFC_EVENT_DM:
      rfc_timer_stop(p_mcb);
      fail_start(p_mcb);
      return;
    case RFC_EVENT_TIMEOUT:
    // Configuration was finished before this state was entered, so another configuration event
    // counts as a failed start.
    case RFC_MX_EVENT_CONF_CNF:
    case RFC_MX_EVENT_CONF_IND:
      fail_start(p_mcb);
      return;
    case RFC_MX_EVENT_START_REQ:
    case RFC_MX_EVENT_CONN_CNF:
      mx_error(p_mcb, event);
      return;
    case RFC_MX_EVENT_DISC_IND:
      p_mcb->state = RFC_MX_STATE_IDLE;
      PORT_CloseInd(p_mcb);
      return;
    default:
      mx_ignored(p_mcb, event);
  }
}

void state_wait_sabme(tRFC_MCB *p_mcb, UINT16 event, void *p_data) {
  RFCOMM_TRACE_EVENT("rfc_mx_sm_state_wait_sabme - evt:%d", event);
  switch (event) {
    case RFC_EVENT_SABME:
      if (p_mcb->pending_lcid) {
        // We became responder after a collision: our ports wait, so start them now.
        p_mcb->pending_lcid = 0;
        // UA goes out before the ports start, so the peer sees the session accepted ahead of
        // frames for their DLCs.
        rfc_send_ua(p_mcb, 0);
        rfc_timer_stop(p_mcb);
        p_mcb->state = RFC_MX_STATE_CONNECTED;
        p_mcb->peer_ready = TRUE;
        PORT_StartCnf(p_mcb, PORT_SUCCESS);
        return;
      }
      rfc_timer_stop(p_mcb);
      // No UA yet: the port layer decides and its answer returns as START_RSP, so the state stays
      // WAIT_SABME until then.
      PORT_StartInd(p_mcb);
      return;
    case RFC_MX_EVENT_START_RSP:
      if (*static_cast<UINT16 *>(p_data) != PORT_SUCCESS) {
        // A refusal leaves the state unchanged, so a further SABME can still be handled.
        rfc_send_dm(p_mcb, 0, TRUE);
        return;
      }
      rfc_send_ua(p_mcb, 0);
      p_mcb->peer_ready = TRUE;
      p_mcb->state = RFC_MX_STATE_CONNECTED;
      // Our own clients that joined the peer's session while it was being set up waited
      // for it: they start now, as after our own SABME.
      if (std::any_of(std::begin(p_mcb->port_inx), std::end(p_mcb->port_inx), [](UINT8 h) { return h != 0; }))
        PORT_StartCnf(p_mcb, PORT_SUCCESS);
      return;
    case RFC_EVENT_TIMEOUT:
    case RFC_MX_EVENT_CONF_CNF:
    case RFC_MX_EVENT_CONF_IND:
      p_mcb->state = RFC_MX_STATE_IDLE;
      L2CA_DisconnectReq(p_mcb->lcid);
      PORT_CloseInd(p_mcb);
      return;
    case RFC_MX_EVENT_DISC_IND:
      p_mcb->state = RFC_MX_STATE_IDLE;
      PORT_CloseInd(p_mcb);
      return;
    default:
      mx_ignored(p_mcb, event);
  }
}

void state_connected(tRFC_MCB *p_mcb, UINT16 event, void *) {
  RFCOMM_TRACE_EVENT("rfc_mx_sm_state_connected - evt:%d", event);
  switch (event) {
    case RFC_EVENT_DISC:
      // UA needs the L2CAP channel, so it is sent before the disconnect. A responder leaves the
      // channel for the peer to close.
      rfc_send_ua(p_mcb, 0);
      if (p_mcb->is_initiator) L2CA_DisconnectReq(p_mcb->lcid);
      p_mcb->peer_disc = TRUE;
      PORT_CloseInd(p_mcb);
      return;
    // A timer that runs out in CONNECTED ends the session just like a close request.
    case RFC_EVENT_TIMEOUT:
    case RFC_MX_EVENT_CLOSE_REQ:
      rfc_timer_start(p_mcb, RFC_DISC_TIMEOUT);
      p_mcb->state = RFC_MX_STATE_DISC_WAIT_UA;
      rfc_send_disc(p_mcb, 0);
      return;
    case RFC_MX_EVENT_DISC_IND:
      p_mcb->state = RFC_MX_STATE_IDLE;
      PORT_CloseInd(p_mcb);
      return;
    default:
      mx_ignored(p_mcb, event);
  }
}

void state_disc_wait_ua(tRFC_MCB *p_mcb, UINT16 event, void *) {
  RFCOMM_TRACE_EVENT("rfc_mx_sm_state_disc_wait_ua - evt:%d", event);
  switch (event) {
    // DM means the peer has no session either, and a timeout means no answer will be awaited any
    // longer; both end the session as UA does.
    case RFC_EVENT_UA:
    case RFC_EVENT_DM:
    case RFC_EVENT_TIMEOUT: {
      L2CA_DisconnectReq(p_mcb->lcid);
      if (!p_mcb->restart_required) {
        rfc_release_multiplexer_channel(p_mcb);
        return;
      }
      // A start was requested during the disconnect, so the same block is reused for a new
      // connection.
      const UINT16 lcid = L2CA_ConnectReq(BT_PSM_RFCOMM, p_mcb->bd_addr);
      if (lcid == 0) {
        PORT_StartCnf(p_mcb, 1);
        return;
      }
      // The old CID is unmapped before lcid is overwritten; otherwise late events on the old
      // channel would still reach this block.
      rfc_save_lcid_mcb(nullptr, p_mcb->lcid);
      p_mcb->lcid = lcid;
      rfc_save_lcid_mcb(p_mcb, lcid);
      while (!GKI_queue_is_empty(&p_mcb->cmd_q)) GKI_freebuf(GKI_dequeue(&p_mcb->cmd_q));
      rfc_timer_start(p_mcb, RFC_MCB_INIT_INACT_TIMER);
      p_mcb->state = RFC_MX_STATE_WAIT_CONN_CNF;
      // Stale flags would break the new handshake: with local_cfg_sent still TRUE, the peer's
      // first request in CONFIGURE would call conf_done before our own configuration was
      // confirmed.
      p_mcb->local_cfg_sent = FALSE;
      p_mcb->peer_cfg_rcvd = FALSE;
      p_mcb->restart_required = FALSE;
      // We open this connection, so we send the SABME whatever our role was in the old session.
      p_mcb->is_initiator = TRUE;
      return;
    }
    // Both sides are disconnecting: answer the peer and keep waiting for the reply to our own
    // DISC.
    case RFC_EVENT_DISC:
      rfc_send_ua(p_mcb, 0);
      return;
    case RFC_MX_EVENT_START_REQ:
      // Just noted here; the reconnect happens once the old session has ended.
      p_mcb->restart_required = TRUE;
      return;
    case RFC_MX_EVENT_CLOSE_REQ:
      return;
    case RFC_MX_EVENT_DISC_IND:
      p_mcb->state = RFC_MX_STATE_IDLE;
      PORT_CloseInd(p_mcb);
      return;
    default:
      mx_ignored(p_mcb, event);
  }
}

}  // namespace

// Handlers may re-enter this function and may release the block, so a caller should not count on
// p_mcb still being in use after it returns.
void rfc_mx_sm_execute(tRFC_MCB *p_mcb, UINT16 event, void *p_data) {
  if (p_mcb == nullptr) return;
  switch (p_mcb->state) {
    case RFC_MX_STATE_IDLE: state_idle(p_mcb, event, p_data); break;
    case RFC_MX_STATE_WAIT_CONN_CNF: state_wait_conn_cnf(p_mcb, event, p_data); break;
    case RFC_MX_STATE_CONFIGURE: state_configure(p_mcb, event, p_data); break;
    case RFC_MX_STATE_SABME_WAIT_UA: state_sabme_wait_ua(p_mcb, event, p_data); break;
    case RFC_MX_STATE_WAIT_SABME: state_wait_sabme(p_mcb, event, p_data); break;
    case RFC_MX_STATE_CONNECTED: state_connected(p_mcb, event, p_data); break;
    case RFC_MX_STATE_DISC_WAIT_UA: state_disc_wait_ua(p_mcb, event, p_data); break;
    default: break;
  }
}

void rfc_process_fcon(tRFC_MCB *p_mcb, BOOLEAN is_command) {
  if (!is_command) return;
  rfc_cb.peer_rx_disabled = FALSE;
  rfc_send_fcon(p_mcb, FALSE);
  // While L2CAP is congested the ports stay stopped; rfc_process_l2cap_congestion restarts them
  // when the congestion clears.
  if (!p_mcb->l2cap_congested) PORT_FlowInd(p_mcb, 0, TRUE);
}

void rfc_process_fcoff(tRFC_MCB *p_mcb, BOOLEAN is_command) {
  if (!is_command) return;
  rfc_cb.peer_rx_disabled = TRUE;
  // Under congestion the ports have already been stopped, so no second indication is given.
  if (!p_mcb->l2cap_congested) PORT_FlowInd(p_mcb, 0, FALSE);
  rfc_send_fcoff(p_mcb, FALSE);
}

// Takes ownership of the buffer; nothing waits for the test response.
void rfc_process_test_rsp(tRFC_MCB *, BT_HDR *p_buf) { GKI_freebuf(p_buf); }

void rfc_process_nsc(tRFC_MCB *, tRFC_MX_FRAME *) {}

void rfc_process_l2cap_congestion(tRFC_MCB *p_mcb, BOOLEAN is_congested) {
  p_mcb->l2cap_congested = is_congested;
  if (!is_congested) rfc_check_send_cmd(p_mcb, nullptr);
  // Two conditions can stop the ports. After FCoff, a change in congestion is recorded but not
  // passed on, and FCon later checks the recorded value.
  if (!rfc_cb.peer_rx_disabled) PORT_FlowInd(p_mcb, 0, !is_congested);
}
