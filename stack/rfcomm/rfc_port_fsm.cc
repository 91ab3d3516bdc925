// The DLC state machine of a port (one function per state, events in the design's order),
// the per-DLC multiplexer messages PN, MSC, RLS and RPN, and credit-based flow control.
#include "btm_int.h"
#include "rfc_int.h"

namespace {

// Takes a DLC from opening through the security check and SABME/UA to data transfer and closing,
// and handles the parameter messages that concern it. rfc_port_sm_execute dispatches on the port's
// rfc_state; the security result comes back through rfc_sec_check_complete as one more event. In
// the message handlers, commands from the peer lead to PORT_ indications or direct replies, while
// responses count just when their bit is set in rfc_expected_rsp, and then stop the port's single
// timer. Sending is governed by credit_tx, and tx.peer_fc marks a port that has run out.
void sec_check(tPORT *p_port, BOOLEAN is_originator) {
  // The low bit of a DLCI is the direction and the rest is the server channel, so DLCIs 6 and 7
  // both give channel 3. The port goes along as reference data and returns in
  // rfc_sec_check_complete.
  btm_sec_mx_access_request(p_port->p_mcb->bd_addr, BT_PSM_RFCOMM, is_originator, BTM_SEC_PROTO_RFCOMM,
                            static_cast<UINT32>(p_port->dlci >> 1), rfc_sec_check_complete, p_port);
}

void port_error(tPORT *p_port, UINT16 event) {
  RFCOMM_TRACE_ERROR("Port error state %d event %d", p_port->rfc_state, event);
}

void ignored(const char *state, UINT16 event) { RFCOMM_TRACE_WARNING("Port state %s Event ignored %d", state, event); }

// UIH and DATA events hand over their buffer, so a handler that does not pass it on must release
// it here.
void free_data(void *p_data) {
  if (p_data != nullptr) GKI_freebuf(p_data);
}

void start_close(tPORT *p_port) {
  rfc_port_timer_start(p_port, RFC_DISC_TIMEOUT);
  rfc_send_disc(p_port->p_mcb, p_port->dlci);
  p_port->rfc_state = RFC_STATE_DISC_WAIT_UA;
  // Clearing the expected responses makes late PN, MSC, RLS or RPN answers be ignored; otherwise
  // one of them would stop the disconnect timer just started.
  p_port->rfc_expected_rsp = 0;
}

UINT16 peer_mtu_of(const tPORT *p_port) { return p_port->p_mcb->peer_l2cap_mtu; }

void state_closed(tPORT *p_port, UINT16 event, void *p_data) {
  switch (event) {
    case RFC_EVENT_SABME:
      // The multiplexer has a DLC in use again, so its own timer must not end the session.
      rfc_timer_stop(p_port->p_mcb);
      // The state is set before the check starts, because rfc_sec_check_complete discards a result
      // that arrives in another state, even one delivered from inside the call.
      p_port->rfc_state = RFC_STATE_TERM_WAIT_SEC_CHECK;
      sec_check(p_port, FALSE);
      return;
    case RFC_EVENT_OPEN:
      p_port->rfc_state = RFC_STATE_ORIG_WAIT_SEC_CHECK;
      sec_check(p_port, TRUE);
      return;
    case RFC_EVENT_DM:
      rfc_port_closed(p_port);
      return;
    case RFC_EVENT_DISC:
      rfc_send_dm(p_port->p_mcb, p_port->dlci, FALSE);
      return;
    case RFC_EVENT_UIH:
      free_data(p_data);
      // DM tells the peer that this DLC is not open, so its data has nowhere to go.
      rfc_send_dm(p_port->p_mcb, p_port->dlci, FALSE);
      return;
    case RFC_EVENT_TIMEOUT:
      // The user had 3 s to read what came before the peer's DISC: only this DLC ends.
      PORT_DlcReleaseInd(p_port->p_mcb, p_port->dlci);
      return;
    case RFC_EVENT_UA:
      return;
    case RFC_EVENT_DATA:
      free_data(p_data);
      break;
    default:
      break;
  }
  ignored("closed", event);
}

void state_sabme_wait_ua(tPORT *p_port, UINT16 event, void *p_data) {
  tRFC_MCB *p_mcb = p_port->p_mcb;
  switch (event) {
    case RFC_EVENT_UA:
      rfc_port_timer_stop(p_port);
      // OPENED is set before the confirmation, so data sent from the callback is accepted instead
      // of freed.
      p_port->rfc_state = RFC_STATE_OPENED;
      PORT_DlcEstablishCnf(p_mcb, p_port->dlci, peer_mtu_of(p_port), PORT_SUCCESS);
      return;
    case RFC_EVENT_DM:
      p_mcb->is_disc_initiator = TRUE;
      PORT_DlcEstablishCnf(p_mcb, p_port->dlci, peer_mtu_of(p_port), 1);
      return;
    case RFC_EVENT_DISC:
      // The peer closes the DLC before it was open: its DISC is acknowledged and our opening is
      // reported as failed.
      rfc_send_ua(p_mcb, p_port->dlci);
      PORT_DlcEstablishCnf(p_mcb, p_port->dlci, peer_mtu_of(p_port), 1);
      return;
    case RFC_EVENT_SABME:
      // Both sides open the same DLC.
      rfc_send_ua(p_mcb, p_port->dlci);
      // Our own SABME is still unanswered, so the state and timer stay as they are until UA comes.
      return;
    case RFC_EVENT_TIMEOUT:
      p_port->rfc_state = RFC_STATE_CLOSED;
      PORT_DlcEstablishCnf(p_mcb, p_port->dlci, peer_mtu_of(p_port), 1);
      return;
    case RFC_EVENT_CLOSE:
      // The peer may already have accepted our SABME, so the DLC is closed with a DISC instead of
      // being dropped locally.
      start_close(p_port);
      return;
    case RFC_EVENT_UIH:
      free_data(p_data);
      return;
    case RFC_EVENT_DATA:
      free_data(p_data);
      break;
    case RFC_EVENT_OPEN:
    case RFC_EVENT_ESTABLISH_RSP:
      port_error(p_port, event);
      return;
    default:
      break;
  }
  ignored("sabme_wait_ua", event);
}

void state_orig_wait_sec_check(tPORT *p_port, UINT16 event, void *p_data) {
  tRFC_MCB *p_mcb = p_port->p_mcb;
  switch (event) {
    case RFC_EVENT_SEC_COMPLETE:
      // SABME goes out after the security check has passed, so the peer does not see a refused
      // attempt.
      if (*static_cast<UINT8 *>(p_data) == BTM_SUCCESS) {
        rfc_send_sabme(p_mcb, p_port->dlci);
        rfc_port_timer_start(p_port, RFC_PORT_T1_TIMEOUT);
        p_port->rfc_state = RFC_STATE_SABME_WAIT_UA;
      } else {
        p_mcb->is_disc_initiator = TRUE;
        PORT_DlcEstablishCnf(p_mcb, p_port->dlci, 0, 0x70);
      }
      return;
    case RFC_EVENT_CLOSE:
      // The pending check is cancelled first, then the port is closed.
      btm_sec_abort_access_req(p_mcb->bd_addr);
      rfc_port_closed(p_port);
      return;
    case RFC_EVENT_DATA:
      RFCOMM_TRACE_ERROR("Port error state Orig Wait Sec event Data");
      free_data(p_data);
      return;
    case RFC_EVENT_UIH:
      free_data(p_data);
      return;
    case RFC_EVENT_SABME:
    case RFC_EVENT_OPEN:
      port_error(p_port, event);
      return;
    default:
      break;
  }
  ignored("orig_wait_sec_check", event);
}

void state_term_wait_sec_check(tPORT *p_port, UINT16 event, void *p_data) {
  tRFC_MCB *p_mcb = p_port->p_mcb;
  switch (event) {
    case RFC_EVENT_SEC_COMPLETE:
      if (*static_cast<UINT8 *>(p_data) == BTM_SUCCESS) {
        // Passing the check does not open the DLC: the port layer is asked, and its ESTABLISH_RSP
        // leads to the UA. The state remains the same in between.
        PORT_DlcEstablishInd(p_mcb, p_port->dlci, peer_mtu_of(p_port));
      } else if (p_mcb != nullptr) {
        rfc_send_dm(p_mcb, p_port->dlci, TRUE);
        p_mcb->is_disc_initiator = TRUE;
        port_rfc_closed(p_port, PORT_SEC_FAILED);
      }
      return;
    case RFC_EVENT_ESTABLISH_RSP:
      // The type behind p_data depends on the event: a UINT16 result here, a one-byte status for
      // SEC_COMPLETE.
      if (*static_cast<UINT16 *>(p_data) == PORT_SUCCESS) {
        rfc_send_ua(p_mcb, p_port->dlci);
        p_port->rfc_state = RFC_STATE_OPENED;
      } else if (p_mcb != nullptr) {
        rfc_send_dm(p_mcb, p_port->dlci, TRUE);
      }
      return;
    case RFC_EVENT_DISC:
      btm_sec_abort_access_req(p_mcb->bd_addr);
      // With the state at CLOSED, a security result that still arrives is discarded by
      // rfc_sec_check_complete.
      p_port->rfc_state = RFC_STATE_CLOSED;
      rfc_send_ua(p_mcb, p_port->dlci);
      PORT_DlcReleaseInd(p_mcb, p_port->dlci);
      return;
    case RFC_EVENT_SABME:
      // A repeated SABME needs no reply of its own; the decision still to come answers both.
      return;
    case RFC_EVENT_DATA:
      RFCOMM_TRACE_ERROR("Port error state Term Wait Sec event Data");
      free_data(p_data);
      return;
    case RFC_EVENT_UIH:
      free_data(p_data);
      return;
    case RFC_EVENT_OPEN:
    case RFC_EVENT_CLOSE:
      port_error(p_port, event);
      return;
    default:
      break;
  }
  ignored("term_wait_sec_check", event);
}

void state_opened(tPORT *p_port, UINT16 event, void *p_data) {
  tRFC_MCB *p_mcb = p_port->p_mcb;
  switch (event) {
    case RFC_EVENT_UIH:
      // The buffer now belongs to the port layer.
      PORT_DataInd(p_mcb, p_port->dlci, static_cast<BT_HDR *>(p_data));
      return;
    case RFC_EVENT_DATA: {
      BT_HDR *p_buf = static_cast<BT_HDR *>(p_data);
      UINT8 credits = 0;
      // Credits for the peer ride along on outgoing data when the frame is below the peer's MTU,
      // which leaves room for the credit byte, and the user is not holding back input. With
      // credit_rx_max 10 and credit_rx 4, the frame grants 6 and credit_rx becomes 10. The gap
      // must fit in a UINT8.
      if (p_mcb->flow == PORT_FC_CREDIT && p_buf->len < p_port->peer_mtu && !p_port->rx.user_fc &&
          p_port->credit_rx < p_port->credit_rx_max) {
        credits = static_cast<UINT8>(p_port->credit_rx_max - p_port->credit_rx);
        p_port->credit_rx = p_port->credit_rx_max;
      }
      // layer_specific carries the grant to rfc_send_buf_uih; 0 means none.
      p_buf->layer_specific = credits;
      rfc_send_buf_uih(p_mcb, p_port->dlci, p_buf);
      // A data frame costs one credit, and spending the last one stops the port.
      rfc_dec_credit(p_port);
      return;
    }
    case RFC_EVENT_SABME:
      // The peer repeats its SABME when it missed our UA, so it is acknowledged again without
      // disturbing the open DLC.
      rfc_send_ua(p_mcb, p_port->dlci);
      return;
    case RFC_EVENT_UA:
      return;
    case RFC_EVENT_DM:
      PORT_DlcReleaseInd(p_mcb, p_port->dlci);
      return;
    case RFC_EVENT_DISC:
      p_port->rfc_state = RFC_STATE_CLOSED;
      rfc_send_ua(p_mcb, p_port->dlci);
      // The DLC is closed to the peer at once, but unread data delays the release: the timer gives
      // the user time to read, and its timeout in state_closed then reports it.
      if (GKI_queue_is_empty(&p_port->rx.queue)) {
        PORT_DlcReleaseInd(p_mcb, p_port->dlci);
      } else {
        RFCOMM_TRACE_DEBUG("port queue is not empty");
        rfc_port_timer_start(p_port, RFC_DISC_TIMEOUT);
      }
      return;
    case RFC_EVENT_TIMEOUT:
      // The port timer guards outstanding answers here, so its expiry is treated as a problem of
      // the multiplexer and not just of this DLC.
      Port_TimeOutCloseMux(p_mcb);
      port_error(p_port, event);
      return;
    case RFC_EVENT_CLOSE:
      start_close(p_port);
      return;
    case RFC_EVENT_OPEN:
      port_error(p_port, event);
      return;
    default:
      break;
  }
  ignored("opened", event);
}

void state_disc_wait_ua(tPORT *p_port, UINT16 event, void *p_data) {
  tRFC_MCB *p_mcb = p_port->p_mcb;
  switch (event) {
    case RFC_EVENT_UA:
      // Set for UA alone; a DM or a timeout closes the port without it.
      p_mcb->is_disc_initiator = TRUE;
      rfc_port_closed(p_port);
      return;
    case RFC_EVENT_DM:
    case RFC_EVENT_TIMEOUT:
      rfc_port_closed(p_port);
      return;
    case RFC_EVENT_SABME:
    case RFC_EVENT_DISC:
      rfc_send_dm(p_mcb, p_port->dlci, TRUE);
      return;
    case RFC_EVENT_UIH:
      // We have already asked to close, so data still arriving is dropped.
      free_data(p_data);
      rfc_send_dm(p_mcb, p_port->dlci, FALSE);
      return;
    case RFC_EVENT_DATA:
      free_data(p_data);
      return;
    case RFC_EVENT_OPEN:
    case RFC_EVENT_ESTABLISH_RSP:
      port_error(p_port, event);
      return;
    default:
      break;
  }
  ignored("disc_wait_ua", event);
}

// The received RPN's fields named by its mask, applied to a settings record.
void apply_rpn(tPORT_STATE *s, const tRFC_MX_FRAME *f) {
  // Fields whose mask bit is clear keep their value: a mask of 0x0003 changes the baud rate and
  // byte size and leaves the rest.
  const UINT16 m = f->u.rpn.param_mask;
  if (m & 0x0001) s->baud_rate = f->u.rpn.baud_rate;
  if (m & 0x0002) s->byte_size = f->u.rpn.byte_size;
  if (m & 0x0004) s->stop_bits = f->u.rpn.stop_bits;
  if (m & 0x0008) s->parity = f->u.rpn.parity;
  if (m & 0x0010) s->parity_type = f->u.rpn.parity_type;
  // The six flow control bits share one field, so any one of them replaces fc_type as a whole.
  if (m & 0x3F00) s->fc_type = f->u.rpn.fc_type;
  if (m & 0x0020) s->xon_char = f->u.rpn.xon_char;
  if (m & 0x0040) s->xoff_char = f->u.rpn.xoff_char;
}

}  // namespace

void rfc_port_sm_execute(tPORT *p_port, UINT16 event, void *p_data) {
  if (p_port == nullptr) {
    RFCOMM_TRACE_WARNING("NULL port event %d", event);
    return;
  }
  if (p_port->p_mcb == nullptr) {
    // A DLC event for a port no session holds any more: nothing can answer it.
    if (event == RFC_EVENT_UIH || event == RFC_EVENT_DATA) free_data(p_data);
    return;
  }
  switch (p_port->rfc_state) {
    case RFC_STATE_CLOSED: state_closed(p_port, event, p_data); break;
    case RFC_STATE_SABME_WAIT_UA: state_sabme_wait_ua(p_port, event, p_data); break;
    case RFC_STATE_ORIG_WAIT_SEC_CHECK: state_orig_wait_sec_check(p_port, event, p_data); break;
    case RFC_STATE_TERM_WAIT_SEC_CHECK: state_term_wait_sec_check(p_port, event, p_data); break;
    case RFC_STATE_OPENED: state_opened(p_port, event, p_data); break;
    case RFC_STATE_DISC_WAIT_UA: state_disc_wait_ua(p_port, event, p_data); break;
    default:
      // An unknown state must still release the buffer it was handed.
      if (event == RFC_EVENT_UIH || event == RFC_EVENT_DATA) free_data(p_data);
      break;
  }
}

void rfc_process_pn(tRFC_MCB *p_mcb, BOOLEAN is_command, tRFC_MX_FRAME *p_frame) {
  const UINT8 dlci = p_frame->dlci;
  if (is_command) {
    if (p_mcb->state == RFC_MX_STATE_DISC_WAIT_UA) {
      // New parameters make no sense while the session is ending, so the peer is refused with DM.
      rfc_send_dm(p_mcb, dlci, FALSE);
      RFCOMM_TRACE_WARNING("***** MX PN while disconnecting *****");
      return;
    }
    // No port lookup comes first, since the peer negotiates a DLC before opening it and a port may
    // not be attached yet.
    PORT_ParNegInd(p_mcb, dlci, p_frame->u.pn.mtu, p_frame->u.pn.conv_layer, p_frame->u.pn.k);
    return;
  }
  tPORT *p_port = port_find_mcb_dlci_port(p_mcb, dlci);
  // An answer nobody asked for is dropped; acting on it would stop a timer that guards something
  // else.
  if (p_port == nullptr || !(p_port->rfc_expected_rsp & RFC_RSP_PN)) return;
  p_port->rfc_expected_rsp &= static_cast<UINT8>(~RFC_RSP_PN);
  rfc_port_timer_stop(p_port);
  PORT_ParNegCnf(p_mcb, dlci, p_frame->u.pn.mtu, p_frame->u.pn.conv_layer, p_frame->u.pn.k);
}

void rfc_process_msc(tRFC_MCB *p_mcb, BOOLEAN is_command, tRFC_MX_FRAME *p_frame) {
  const UINT8 dlci = p_frame->dlci;
  tPORT *p_port = port_find_mcb_dlci_port(p_mcb, dlci);
  if (p_port == nullptr) return;
  const UINT8 s = p_frame->u.msc.signals;
  tPORT_CTRL pars{};
  // Bits 2, 3, 6 and 7 of the received octet are packed into bits 0 to 3. For example, 0x8D has
  // bits 7, 3, 2 and 0 set and gives 0x0B; bit 1, the flow control bit read next, is 0.
  pars.modem_signal = static_cast<UINT8>(((s >> 2) & 1) | (((s >> 3) & 1) << 1) | (((s >> 6) & 1) << 2) |
                                         (((s >> 7) & 1) << 3));
  pars.fc = (s >> 1) & 1;
  pars.break_signal = p_frame->u.msc.break_present ? p_frame->u.msc.break_duration : 0;
  pars.break_signal_seq = 1;
  pars.discard_buffers = 0;
  if (is_command) {
    // The response echoes the received signals and is sent even if nothing changed.
    rfc_send_msc(p_mcb, dlci, FALSE, &pars);
    // With credit-based flow control the FC bit is not used, as credits alone decide whether we
    // may send.
    if (p_mcb->flow != PORT_FC_CREDIT) {
      p_port->peer_ctrl.fc = pars.fc;
      // The port layer is told just when the bit differs from the current state; FC set means
      // stop, hence the negation.
      if (pars.fc != p_port->tx.peer_fc) PORT_FlowInd(p_mcb, dlci, !pars.fc);
    }
    PORT_ControlInd(p_mcb, dlci, &pars);
    return;
  }
  if (!(p_port->rfc_expected_rsp & RFC_RSP_MSC)) return;
  p_port->rfc_expected_rsp &= static_cast<UINT8>(~RFC_RSP_MSC);
  rfc_port_timer_stop(p_port);
  PORT_ControlCnf(p_mcb, dlci, &pars);
}

void rfc_process_rls(tRFC_MCB *p_mcb, BOOLEAN is_command, tRFC_MX_FRAME *p_frame) {
  const UINT8 dlci = p_frame->dlci;
  if (is_command) {
    PORT_LineStatusInd(p_mcb, dlci, p_frame->u.rls.line_status);
    // The peer's status is echoed back, whether or not a port is attached to the DLCI.
    rfc_send_rls(p_mcb, dlci, FALSE, p_frame->u.rls.line_status);
    return;
  }
  tPORT *p_port = port_find_mcb_dlci_port(p_mcb, dlci);
  if (p_port != nullptr && (p_port->rfc_expected_rsp & RFC_RSP_RLS)) {
    p_port->rfc_expected_rsp &= static_cast<UINT8>(~RFC_RSP_RLS);
    rfc_port_timer_stop(p_port);
  }
}

void rfc_process_rpn(tRFC_MCB *p_mcb, BOOLEAN is_command, BOOLEAN is_request, tRFC_MX_FRAME *p_frame) {
  const UINT8 dlci = p_frame->dlci;
  tPORT *p_port = port_find_mcb_dlci_port(p_mcb, dlci);
  if (p_port == nullptr) {
    if (is_command) {
      // With no port there are no stored settings, so the record starts from zeros and takes the
      // fields the peer named. The mask is passed as 0 when the peer is asking for settings
      // instead of proposing them.
      tPORT_STATE rec{};
      if (!is_request) apply_rpn(&rec, p_frame);
      PORT_PortNegInd(p_mcb, dlci, &rec, is_request ? 0 : p_frame->u.rpn.param_mask);
    }
    return;
  }
  if (is_command && is_request) {
    // A request without values asks for the current settings, so the stored ones are returned
    // unchanged.
    rfc_send_rpn(p_mcb, dlci, FALSE, &p_port->peer_port_pars, 0);
    return;
  }
  // Starting from the stored settings lets fields the peer left out keep their values.
  tPORT_STATE rec = p_port->peer_port_pars;
  if (!is_request) apply_rpn(&rec, p_frame);
  if (is_command) {
    PORT_PortNegInd(p_mcb, dlci, &rec, p_frame->u.rpn.param_mask);
    return;
  }
  // Two kinds of answer are awaited: RPN_REPLY to our query for the peer's settings, and RPN to a
  // proposal of ours. Together they try RTR flow control, then RTC, then none.
  if (!(p_port->rfc_expected_rsp & (RFC_RSP_RPN | RFC_RSP_RPN_REPLY))) return;
  rfc_port_timer_stop(p_port);
  const UINT16 mask = p_frame->u.rpn.param_mask;
  if (p_port->rfc_expected_rsp & RFC_RSP_RPN_REPLY) {
    p_port->rfc_expected_rsp &= static_cast<UINT8>(~RFC_RSP_RPN_REPLY);
    p_port->peer_port_pars = rec;
    if (rec.fc_type == PORT_FC_CTS_ON_BOTH || rec.fc_type == PORT_FC_DSR_ON_BOTH) {
      PORT_PortNegCnf(p_mcb, dlci, &rec, PORT_SUCCESS);
      return;
    }
    // The peer uses neither: propose RTR both ways.
    p_port->peer_port_pars.fc_type = PORT_FC_CTS_ON_BOTH;
    // The expected bit is set again before sending, or the answer to this proposal would be
    // ignored.
    p_port->rfc_expected_rsp |= RFC_RSP_RPN;
    rfc_send_rpn(p_mcb, dlci, TRUE, &p_port->peer_port_pars, RFCOMM_RPN_PM_RTR_ON_INPUT | RFCOMM_RPN_PM_RTR_ON_OUTPUT);
    rfc_port_timer_start(p_port, RFC_T2_TIMEOUT);
    return;
  }
  p_port->rfc_expected_rsp &= static_cast<UINT8>(~RFC_RSP_RPN);
  const UINT16 rtr = RFCOMM_RPN_PM_RTR_ON_INPUT | RFCOMM_RPN_PM_RTR_ON_OUTPUT;
  const UINT16 rtc = RFCOMM_RPN_PM_RTC_ON_INPUT | RFCOMM_RPN_PM_RTC_ON_OUTPUT;
  // Acceptance needs both directions: a mask with just the input or just the output bit of a pair
  // does not count.
  if ((mask & rtr) == rtr || (mask & rtc) == rtc) {
    PORT_PortNegCnf(p_mcb, dlci, &rec, PORT_SUCCESS);
    return;
  }
  // The refused proposal was RTR, so RTC is tried next. The stored fc_type serves as the record of
  // which step was reached.
  if (p_port->peer_port_pars.fc_type == PORT_FC_CTS_ON_BOTH) {
    p_port->peer_port_pars.fc_type = PORT_FC_DSR_ON_BOTH;
    p_port->rfc_expected_rsp |= RFC_RSP_RPN;
    rfc_send_rpn(p_mcb, dlci, TRUE, &p_port->peer_port_pars, rtc);
    rfc_port_timer_start(p_port, RFC_T2_TIMEOUT);
    return;
  }
  if (p_port->peer_port_pars.fc_type == PORT_FC_DSR_ON_BOTH) {
    // Both proposals were refused: the negotiation still ends in success, but with no flow
    // control.
    p_port->peer_port_pars.fc_type = 0;
    rec.fc_type = 0;
    PORT_PortNegCnf(p_mcb, dlci, &rec, PORT_SUCCESS);
  }
}

void rfc_inc_credit(tPORT *p_port, UINT8 credit) {
  if (p_port->p_mcb == nullptr || p_port->p_mcb->flow != PORT_FC_CREDIT) return;
  // The addition is done in 32 bits so that overflow shows: 65530 plus 10 gives 65540, above
  // 0xFFFF, where a 16-bit count would have wrapped to 4.
  const UINT32 sum = static_cast<UINT32>(p_port->credit_tx) + credit;
  if (sum > 0xFFFF) {
    // A peer granting without end would wrap the count and stop us; hold at the top.
    RFCOMM_TRACE_WARNING("rfc_inc_credit: credits held at 0xFFFF (dlci:%d)", p_port->dlci);
    p_port->credit_tx = 0xFFFF;
  } else {
    p_port->credit_tx = static_cast<UINT16>(sum);
  }
  RFCOMM_TRACE_EVENT("rfc_inc_credit:%d", p_port->credit_tx);
  // Sending resumes just if it had been stopped; a port still holding credits needs no indication.
  if (p_port->tx.peer_fc) PORT_FlowInd(p_port->p_mcb, p_port->dlci, TRUE);
}

void rfc_dec_credit(tPORT *p_port) {
  if (p_port->p_mcb == nullptr || p_port->p_mcb->flow != PORT_FC_CREDIT) return;
  // The test keeps a count of 0 from wrapping to 65535, which would look like a large grant.
  if (p_port->credit_tx > 0) p_port->credit_tx--;
  // Going from 1 to 0 stops the port until rfc_inc_credit brings new credits.
  if (p_port->credit_tx == 0) p_port->tx.peer_fc = TRUE;
}

void rfc_sec_check_complete(BD_ADDR, void *p_ref_data, UINT8 res) {
  tPORT *p_port = static_cast<tPORT *>(p_ref_data);
  // The check can finish long after it began, when the port has been freed or closed, so its
  // result counts just for a port still waiting for one.
  if (p_port == nullptr || !p_port->in_use ||
      (p_port->rfc_state != RFC_STATE_ORIG_WAIT_SEC_CHECK && p_port->rfc_state != RFC_STATE_TERM_WAIT_SEC_CHECK))
    return;
  rfc_port_sm_execute(p_port, RFC_EVENT_SEC_COMPLETE, &res);
}

void rfc_port_closed(tPORT *p_port) {
  RFCOMM_TRACE_DEBUG("rfc_port_closed");
  rfc_port_timer_stop(p_port);
  p_port->rfc_state = RFC_STATE_CLOSED;
  tRFC_MCB *p_mcb = p_port->p_mcb;
  // The DLCI indexes port_inx, so a value above RFCOMM_MAX_DLCI must not get through.
  if (p_mcb != nullptr && p_port->dlci <= RFCOMM_MAX_DLCI) {
    p_mcb->port_inx[p_port->dlci] = 0;
    // Comes after the slot is cleared, so that the check for remaining ports no longer counts this
    // one.
    rfc_check_mcb_active(p_mcb);
  }
  // The port layer is told last, and also when no multiplexer block is attached.
  port_rfc_closed(p_port, PORT_CLOSED);
}
