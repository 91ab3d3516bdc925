// The port layer's side of RFCOMM: the upcalls of the multiplexer and DLC layers, opening
// and closing a port's DLC, and the data path (writing, sending what waits, received
// data, flow from the peer). While a test has installed its own upcalls
// (PORT_SetUpcallOps), each upcall goes to its table instead.
#include <cstring>

#include "rfc_int.h"

namespace {
// Kept by pointer and not copied, so an installed table must stay valid until another call of
// PORT_SetUpcallOps replaces it.
const tPORT_UPCALL_OPS *ops = nullptr;

UINT16 min16(UINT16 a, UINT16 b) { return a < b ? a : b; }

// Every port in use that the session holds.
template <typename F>
void for_each_mcb_port(tRFC_MCB *p_mcb, F f) {
  // Membership is tested as the walk reaches each record, so f may detach or release the port it
  // is given without upsetting the walk.
  for (auto &p : rfc_cb.port)
    if (p.in_use && p.p_mcb == p_mcb) f(&p);
}

// The port of (session, DLCI), else a server port listening for the DLCI.
tPORT *find_or_listening(tRFC_MCB *p_mcb, UINT8 dlci) {
  // The session's own table is asked first, so a DLCI already bound to a port stays with it; a
  // listening server is only the fallback.
  tPORT *p_port = port_find_mcb_dlci_port(p_mcb, dlci);
  if (p_port == nullptr) p_port = port_find_dlci_port(dlci);
  return p_port;
}
}  // namespace

// Entries are called without a null check, so a table has to fill each one that can be reached
// while it is installed.
void PORT_SetUpcallOps(const tPORT_UPCALL_OPS *p_ops) { ops = p_ops; }

tPORT *port_find_dlci_port(UINT8 dlci) {
  if (ops) return ops->FindDlciPort(dlci);
  return port_find_dlci_port_impl(dlci);
}

void port_rfc_closed(tPORT *p_port, UINT8 res) {
  if (ops) return ops->RfcClosed(p_port, res);
  port_rfc_closed_impl(p_port, res);
}

// Accepts the session if at least one port record has no session or is already on this one; in_use
// plays no part in the test. The first match answers and returns, so one response goes out.
void PORT_StartInd(tRFC_MCB *p_mcb) {
  RFCOMM_TRACE_EVENT("PORT_StartInd");
  if (ops) return ops->StartInd(p_mcb);
  for (auto &p : rfc_cb.port) {
    if (p.p_mcb == nullptr || p.p_mcb == p_mcb) {
      RFCOMM_StartRsp(p_mcb, PORT_SUCCESS);
      return;
    }
  }
  RFCOMM_StartRsp(p_mcb, PORT_FAILED);
}

// One session can have several ports waiting. On success each starts its own parameter
// negotiation; on failure each is told and released.
void PORT_StartCnf(tRFC_MCB *p_mcb, UINT16 result) {
  RFCOMM_TRACE_EVENT("PORT_StartCnf result:%d", result);
  if (ops) return ops->StartCnf(p_mcb, result);
  bool any = false;
  for_each_mcb_port(p_mcb, [&](tPORT *p) {
    any = true;
    if (result == PORT_SUCCESS) {
      RFCOMM_ParNegReq(p_mcb, p->dlci, p->mtu);
      return;
    }
    RFCOMM_TRACE_WARNING("PORT_StartCnf failed result:%d", result);
    rfc_release_multiplexer_channel(p_mcb);
    p->p_mcb = nullptr;
    // The user hears of the failure before port_release_port, while the callbacks and the handle
    // are still in the record.
    port_report_events(p, PORT_EV_CONNECT_FAILED);
    if (p->p_mgmt_callback != nullptr) p->p_mgmt_callback(PORT_START_FAILED, p->inx);
    port_release_port(p);
  });
  if (!any) {
    // A session that came up for a port that is no longer on it: the port is not opened.
    RFCOMM_TRACE_WARNING("PORT_StartCnf: no port waits on the session");
    rfc_check_mcb_active(p_mcb);
  }
}

void PORT_CloseInd(tRFC_MCB *p_mcb) {
  RFCOMM_TRACE_EVENT("PORT_CloseInd");
  if (ops) return ops->CloseInd(p_mcb);
  // The peer closing an idle session can cross a client port's PN: a port that had no DLC
  // yet opens again on a new session (once) instead of failing with "session lost".
  tPORT *again[MAX_RFC_PORTS];
  int n = 0;
  // Read once before the walk, so that all ports are judged by the same value even if closing one
  // of them changes the session.
  const bool peer_disc = p_mcb->peer_disc;
  for_each_mcb_port(p_mcb, [&](tPORT *p) {
    if (peer_disc && !p->is_server && p->state == PORT_STATE_OPENING && p->rfc_state != RFC_STATE_OPENED &&
        !p->mux_restarted) {
      // Undo the port's tie to the old session: timer, DLCI slot, session pointer and DLC state.
      // The range check keeps the slot write inside the table.
      rfc_port_timer_stop(p);
      if (p->dlci <= RFCOMM_MAX_DLCI) p_mcb->port_inx[p->dlci] = 0;
      p->p_mcb = nullptr;
      p->rfc_state = RFC_STATE_CLOSED;
      p->mux_restarted = TRUE;
      // Only collected here: the old session must be released before port_open_continue asks for
      // one for the same address, since that call can also return a session that already exists.
      again[n++] = p;
      return;
    }
    port_rfc_closed(p, PORT_MUX_CLOSED);
  });
  rfc_release_multiplexer_channel(p_mcb);
  for (int i = 0; i < n; ++i) {
    tPORT *p = again[i];
    RFCOMM_TRACE_EVENT("PORT_CloseInd: port %d opens on a new session", p->inx);
    // The lowest DLCI bit is the direction bit and the rest is the server channel, so DLCI 7
    // (channel 3) becomes 6, still channel 3.
    p->dlci &= 0xFE;  // this side starts the new session
    // Saved beforehand because port_open_continue releases the port when it fails, and the user
    // must still be told under the old handle.
    tPORT_MGMT_CALLBACK *mgmt = p->p_mgmt_callback;
    const UINT8 inx = p->inx;
    if (port_open_continue(p) != PORT_SUCCESS && mgmt != nullptr) mgmt(PORT_MUX_CLOSED, inx);
  }
}

// Unlike PORT_CloseInd, a timeout gives no port a second try: each one on the session is closed
// with PORT_MUX_TIMEOUT.
void Port_TimeOutCloseMux(tRFC_MCB *p_mcb) {
  RFCOMM_TRACE_EVENT("Port_TimeOutCloseMux");
  if (ops) return ops->TimeOutCloseMux(p_mcb);
  for_each_mcb_port(p_mcb, [](tPORT *p) { port_rfc_closed(p, PORT_MUX_TIMEOUT); });
}

// The peer's PN ties a port to the session, settles the frame size and chooses the flow control;
// the answer carries what was settled.
void PORT_ParNegInd(tRFC_MCB *p_mcb, UINT8 dlci, UINT16 mtu, UINT8 cl, UINT8 k) {
  RFCOMM_TRACE_EVENT("PORT_ParNegInd dlci:%d mtu:%d", dlci, mtu);
  if (ops) return ops->ParNegInd(p_mcb, dlci, mtu, cl, k);
  tPORT *p_port = find_or_listening(p_mcb, dlci);
  if (p_port == nullptr) {
    rfc_send_dm(p_mcb, dlci, FALSE);
    rfc_check_mcb_active(p_mcb);
    RFCOMM_TRACE_EVENT("PORT_ParNegInd: port not found");
    return;
  }
  // From here on the upcalls that look only in the session's table find this port. A server port
  // also swaps its listening address for the real peer's.
  p_mcb->port_inx[dlci] = p_port->inx;
  memcpy(p_port->bd_addr, p_mcb->bd_addr, BD_ADDR_LEN);
  port_select_mtu(p_port);
  p_port->p_mcb = p_mcb;
  // The smaller offer wins: with 990 from the peer and 667 here, both mtu and peer_mtu become 667.
  p_port->mtu = min16(mtu, p_port->mtu);
  p_port->peer_mtu = p_port->mtu;
  // The first negotiation fixes the flow control kind for the whole session; later DLCs find it
  // set and leave it alone.
  if (p_mcb->flow == PORT_FC_UNDEFINED)
    p_mcb->flow = cl == RFCOMM_PN_CONV_LAYER_TYPE_1 ? PORT_FC_TS710 : PORT_FC_CREDIT;
  // Convergence layer type 1 is answered either when the peer asked for it on this DLC or when the
  // session does not run on credits; no credits are granted then.
  if (cl == RFCOMM_PN_CONV_LAYER_TYPE_1 || p_mcb->flow != PORT_FC_CREDIT) {
    RFCOMM_ParNegRsp(p_mcb, dlci, p_port->mtu, RFCOMM_PN_CONV_LAYER_TYPE_1, 0);
    return;
  }
  // k is the number of frames the peer lets us send at first. With 0, peer_fc makes port_write
  // queue until the peer allows data.
  p_port->credit_tx = k;
  if (k == 0) p_port->tx.peer_fc = TRUE;
  // The grant must fit the 3-bit k field, so a credit_rx_max of 10 gives 7 credits here.
  p_port->credit_rx = min16(p_port->credit_rx_max, PORT_INITIAL_CREDITS_MAX);
  RFCOMM_ParNegRsp(p_mcb, dlci, p_port->mtu, RFCOMM_PN_CONV_LAYER_CBFC_R, static_cast<UINT8>(p_port->credit_rx));
}

// The answer to our own PN. It can only lower the frame size, and it moves a port that is still
// opening on to the DLC request.
void PORT_ParNegCnf(tRFC_MCB *p_mcb, UINT8 dlci, UINT16 mtu, UINT8 cl, UINT8 k) {
  RFCOMM_TRACE_EVENT("PORT_ParNegCnf dlci:%d mtu:%d cl: %d k: %d", dlci, mtu, cl, k);
  if (ops) return ops->ParNegCnf(p_mcb, dlci, mtu, cl, k);
  tPORT *p_port = port_find_mcb_dlci_port(p_mcb, dlci);
  if (p_port == nullptr) return;
  if (p_mcb->flow == PORT_FC_UNDEFINED)
    p_mcb->flow = cl == RFCOMM_PN_CONV_LAYER_CBFC_R ? PORT_FC_CREDIT : PORT_FC_TS710;
  p_port->mtu = min16(mtu, p_port->mtu);
  p_port->peer_mtu = p_port->mtu;
  if (p_mcb->flow == PORT_FC_CREDIT) {
    p_port->credit_tx = k;
    if (k == 0) p_port->tx.peer_fc = TRUE;
  }
  // A port in another state takes over the negotiated figures but does not ask for its DLC again.
  if (p_port->state == PORT_STATE_OPENING) RFCOMM_DlcEstablishReq(p_mcb, dlci, p_port->mtu);
}

void PORT_DlcEstablishInd(tRFC_MCB *p_mcb, UINT8 dlci, UINT16 mtu) {
  RFCOMM_TRACE_EVENT("PORT_DlcEstablishInd dlci:%d mtu:%d", dlci, mtu);
  if (ops) return ops->DlcEstablishInd(p_mcb, dlci, mtu);
  tPORT *p_port = find_or_listening(p_mcb, dlci);
  if (p_port == nullptr) {
    RFCOMM_DlcEstablishRsp(p_mcb, dlci, 0, PORT_FAILED);
    return;
  }
  p_mcb->port_inx[dlci] = p_port->inx;
  // A peer that opens the DLC without PN left the receive figures underived: with them at
  // 0 every frame would count as an overrun.
  if (p_port->rx_buf_critical == 0) port_select_mtu(p_port);
  // An mtu of 0 means that no figure came along, so the earlier peer_mtu stands.
  if (mtu != 0 && mtu < p_port->peer_mtu) p_port->peer_mtu = mtu;
  rfc_timer_stop(p_mcb);
  RFCOMM_DlcEstablishRsp(p_mcb, dlci, p_port->mtu, PORT_SUCCESS);
  port_report_events(p_port, PORT_EV_CONNECTED);
  if (p_port->p_mgmt_callback != nullptr) p_port->p_mgmt_callback(PORT_SUCCESS, p_port->inx);
  p_port->state = PORT_STATE_OPENED;
}

void PORT_DlcEstablishCnf(tRFC_MCB *p_mcb, UINT8 dlci, UINT16 mtu, UINT16 result) {
  RFCOMM_TRACE_EVENT("PORT_DlcEstablishCnf dlci:%d mtu:%d result:%d", dlci, mtu, result);
  if (ops) return ops->DlcEstablishCnf(p_mcb, dlci, mtu, result);
  tPORT *p_port = port_find_mcb_dlci_port(p_mcb, dlci);
  if (p_port == nullptr) return;
  if (result != PORT_SUCCESS) {
    // Set before the close: port_start_close asks for a DLC release in any other state, and there
    // is no DLC left to release.
    p_port->rfc_state = RFC_STATE_CLOSED;
    port_rfc_closed(p_port, PORT_START_FAILED);
    return;
  }
  if (mtu != 0 && mtu < p_port->peer_mtu) p_port->peer_mtu = mtu;
  rfc_timer_stop(p_mcb);
  port_report_events(p_port, PORT_EV_CONNECTED);
  if (p_port->p_mgmt_callback != nullptr) p_port->p_mgmt_callback(PORT_SUCCESS, p_port->inx);
  p_port->state = PORT_STATE_OPENED;
  // Dial-up and fax ports negotiate the port settings first, and PORT_PortNegCnf then sends the
  // modem signals. Other ports send the signals at once.
  if (p_port->uuid == UUID_SERVCLASS_DIALUP_NETWORKING || p_port->uuid == UUID_SERVCLASS_FAX)
    RFCOMM_PortNegReq(p_mcb, dlci, nullptr);
  else
    RFCOMM_ControlReq(p_mcb, dlci, &p_port->local_ctrl);
}

void PORT_DlcReleaseInd(tRFC_MCB *p_mcb, UINT8 dlci) {
  RFCOMM_TRACE_EVENT("PORT_DlcReleaseInd");
  if (ops) return ops->DlcReleaseInd(p_mcb, dlci);
  tPORT *p_port = port_find_mcb_dlci_port(p_mcb, dlci);
  if (p_port == nullptr) return;
  p_port->rfc_state = RFC_STATE_CLOSED;
  port_rfc_closed(p_port, PORT_CLOSED);
}

void PORT_PortNegInd(tRFC_MCB *p_mcb, UINT8 dlci, tPORT_STATE *p_pars, UINT16 param_mask) {
  RFCOMM_TRACE_EVENT("PORT_PortNegInd");
  if (ops) return ops->PortNegInd(p_mcb, dlci, p_pars, param_mask);
  tPORT *p_port = find_or_listening(p_mcb, dlci);
  if (p_port == nullptr) {
    // A mask of 0 accepts none of the proposed settings. With a port found, the peer's own mask
    // goes back, which accepts all it proposed.
    RFCOMM_PortNegRsp(p_mcb, dlci, p_pars, 0);
    return;
  }
  p_mcb->port_inx[dlci] = p_port->inx;
  // Only recorded as the peer's view; user_port_pars stays as our user set it.
  p_port->peer_port_pars = *p_pars;
  RFCOMM_PortNegRsp(p_mcb, dlci, p_pars, param_mask);
}

void PORT_PortNegCnf(tRFC_MCB *p_mcb, UINT8 dlci, tPORT_STATE *p_pars, UINT16 result) {
  RFCOMM_TRACE_EVENT("PORT_PortNegCnf");
  if (ops) return ops->PortNegCnf(p_mcb, dlci, p_pars, result);
  tPORT *p_port = port_find_mcb_dlci_port(p_mcb, dlci);
  if (p_port == nullptr) {
    RFCOMM_TRACE_WARNING("PORT_PortNegCnf no port");
    return;
  }
  if (result != PORT_SUCCESS) {
    RFCOMM_DlcReleaseReq(p_mcb, dlci);
    port_rfc_closed(p_port, PORT_PORT_NEG_FAILED);
    return;
  }
  // PORT_ControlInd may already have sent our signals if the peer's came first; the flag prevents
  // a second request.
  if (!(p_port->port_ctrl & PORT_CTRL_REQ_SENT))
    RFCOMM_ControlReq(p_mcb, dlci, &p_port->local_ctrl);
  else
    RFCOMM_TRACE_WARNING("PORT_PortNegCnf Control Already sent");
}

// Half of the modem status exchange. Queued data is flushed once our signals are confirmed and the
// peer's have arrived, in whichever order; the upcall that completes the pair does the flush, here
// or in PORT_ControlCnf.
void PORT_ControlInd(tRFC_MCB *p_mcb, UINT8 dlci, tPORT_CTRL *p_pars) {
  RFCOMM_TRACE_EVENT("PORT_ControlInd");
  if (ops) return ops->ControlInd(p_mcb, dlci, p_pars);
  tPORT *p_port = port_find_mcb_dlci_port(p_mcb, dlci);
  if (p_port == nullptr) return;
  // Compared before peer_ctrl is overwritten, as the old signals are needed to find the changes.
  UINT32 events = port_get_signal_changes(p_port, p_port->peer_ctrl.modem_signal, p_pars->modem_signal);
  p_port->peer_ctrl = *p_pars;
  if (p_port->port_ctrl & PORT_CTRL_REQ_SENT) {
    // The peer's first signals after ours count as the end of connecting, so PORT_EV_CONNECTED is
    // raised only while IND_RECEIVED is still clear.
    if (!(p_port->port_ctrl & PORT_CTRL_IND_RECEIVED)) events |= PORT_EV_CONNECTED & p_port->ev_mask;
    if (p_port->port_ctrl & PORT_CTRL_REQ_CONFIRMED) {
      p_port->port_ctrl |= PORT_CTRL_IND_RECEIVED | PORT_CTRL_IND_RESPONDED;
      events |= port_rfc_send_tx_data(p_port);
    }
  } else {
    // The peer spoke first, so our signals go out now and the flush is left to PORT_ControlCnf.
    RFCOMM_ControlReq(p_mcb, dlci, &p_port->local_ctrl);
  }
  p_port->port_ctrl |= PORT_CTRL_IND_RECEIVED | PORT_CTRL_IND_RESPONDED;
  if (p_pars->break_signal) events |= PORT_EV_BREAK & p_port->ev_mask;
  RFCOMM_TRACE_EVENT("PORT_ControlInd DTR_DSR : %d, RTS_CTS : %d, RI : %d, DCD : %d",
                     (p_port->peer_ctrl.modem_signal & PORT_DTRDSR_ON) ? 1 : 0,
                     (p_port->peer_ctrl.modem_signal & PORT_CTSRTS_ON) ? 1 : 0,
                     (p_port->peer_ctrl.modem_signal & PORT_RING_ON) ? 1 : 0,
                     (p_port->peer_ctrl.modem_signal & PORT_DCD_ON) ? 1 : 0);
  port_report_events(p_port, events);
}

void PORT_ControlCnf(tRFC_MCB *p_mcb, UINT8 dlci, tPORT_CTRL *p_pars) {
  RFCOMM_TRACE_EVENT("PORT_ControlCnf");
  if (ops) return ops->ControlCnf(p_mcb, dlci, p_pars);
  tPORT *p_port = port_find_mcb_dlci_port(p_mcb, dlci);
  if (p_port == nullptr) return;
  UINT32 events = 0;
  // Only the first confirmation can raise PORT_EV_CONNECTED; later ones, after a signal change,
  // merely try the flush again.
  if (!(p_port->port_ctrl & PORT_CTRL_REQ_CONFIRMED)) {
    p_port->port_ctrl |= PORT_CTRL_REQ_CONFIRMED;
    if (p_port->port_ctrl & PORT_CTRL_IND_RECEIVED) events |= PORT_EV_CONNECTED & p_port->ev_mask;
  }
  if (p_port->port_ctrl & PORT_CTRL_IND_RECEIVED) events |= port_rfc_send_tx_data(p_port);
  port_report_events(p_port, events);
}

void PORT_LineStatusInd(tRFC_MCB *p_mcb, UINT8 dlci, UINT8 line_status) {
  RFCOMM_TRACE_EVENT("PORT_LineStatusInd");
  if (ops) return ops->LineStatusInd(p_mcb, dlci, line_status);
  tPORT *p_port = port_find_mcb_dlci_port(p_mcb, dlci);
  if (p_port == nullptr) return;
  // Errors accumulate, and are kept even when the user has no event callback.
  p_port->line_status |= line_status;
  if (p_port->p_callback == nullptr) return;
  UINT32 events = 0;
  if (line_status & PORT_ERR_BREAK) events |= PORT_EV_BREAK;
  if (line_status & PORT_ERR_OVERRUN) events |= PORT_EV_OVERRUN;
  // 0xFC is every bit but break and overrun. A status of 0x06 thus gives PORT_EV_OVERRUN for 0x02
  // and PORT_EV_LINE_ERROR for 0x04.
  if (line_status & 0xFC) events |= PORT_EV_LINE_ERROR;
  port_report_events(p_port, events);
}

// Takes over p_buf: it is either freed here or left in the receive queue.
void PORT_DataInd(tRFC_MCB *p_mcb, UINT8 dlci, BT_HDR *p_buf) {
  RFCOMM_TRACE_EVENT("PORT_DataInd with data length %d", p_buf->len);
  if (ops) return ops->DataInd(p_mcb, dlci, p_buf);
  tPORT *p_port = port_find_mcb_dlci_port(p_mcb, dlci);
  if (p_port == nullptr) {
    GKI_freebuf(p_buf);
    return;
  }
  if (p_port->p_data_callback != nullptr) {
    // With a data callback nothing is queued, so the one frame is accounted for at once. The
    // buffer is freed after the callback, which must copy what it wants to keep; its result is
    // ignored.
    port_flow_control_peer(p_port, TRUE, 1);
    p_port->p_data_callback(p_port->inx, p_buf->data + p_buf->offset, p_buf->len);
    GKI_freebuf(p_buf);
    return;
  }
  // The frame's own length counts: with 25,000 bytes waiting, 100 more would make 25,100, over
  // 25,080, and the frame is dropped. The number of buffers has its own limit for each port.
  if (p_port->rx.queue_size + p_buf->len > PORT_RX_CRITICAL_WM ||
      p_port->rx.queue.count >= p_port->rx_buf_critical) {
    RFCOMM_TRACE_EVENT("PORT_DataInd. Buffer over run. Dropping the buffer");
    GKI_freebuf(p_buf);
    RFCOMM_LineStatusReq(p_mcb, dlci, PORT_ERR_OVERRUN);
    return;
  }
  bool rx_char = false;
  const UINT8 ev_char = p_port->user_port_pars.rx_char1;
  // An event character of 0 switches the search off, and it is skipped unless the user's mask asks
  // for the event. It runs before the buffer is queued.
  if (ev_char != 0 && (p_port->ev_mask & PORT_EV_RX_FLAG) && p_buf->len > 0)
    rx_char = memchr(p_buf->data + p_buf->offset, ev_char, p_buf->len) != nullptr;
  // Queue and byte count change under one lock, so that no other task sees them disagree.
  GKI_disable();
  GKI_enqueue(&p_port->rx.queue, p_buf);
  p_port->rx.queue_size += p_buf->len;
  GKI_enable();
  port_flow_control_peer(p_port, FALSE, 0);
  // The user has stopped reception: the data waits without an event, and a sighted event character
  // is remembered in rx_flag_ev_pending.
  if (p_port->rx.user_fc) {
    if (rx_char) p_port->rx_flag_ev_pending = TRUE;
    return;
  }
  UINT32 events = PORT_EV_RX_DATA;
  if (rx_char) events |= PORT_EV_RX_FLAG;
  port_report_events(p_port, events);
}

void PORT_FlowInd(tRFC_MCB *p_mcb, UINT8 dlci, BOOLEAN enable_data) {
  RFCOMM_TRACE_EVENT("PORT_FlowInd fc:%d", enable_data);
  if (ops) return ops->FlowInd(p_mcb, dlci, enable_data);
  auto flow = [](tPORT *p) { port_report_events(p, port_flow_control_user(p) | port_rfc_send_tx_data(p)); };
  // DLCI 0 is the control channel, so its flow signal concerns the whole session; another DLCI
  // concerns one port.
  if (dlci != 0) {
    tPORT *p_port = port_find_mcb_dlci_port(p_mcb, dlci);
    if (p_port == nullptr) return;
    p_port->tx.peer_fc = !enable_data;
    flow(p_port);
    return;
  }
  // This one flag gates direct writes and flushes for all ports of the session, but only those
  // with an open DLC are served now.
  p_mcb->peer_ready = enable_data;
  for_each_mcb_port(p_mcb, [&](tPORT *p) {
    if (p->rfc_state == RFC_STATE_OPENED) flow(p);
  });
}

// On failure the port has already been released, so the caller must not use it afterwards.
int port_open_continue(tPORT *p_port) {
  RFCOMM_TRACE_EVENT("port_open_continue");
  tRFC_MCB *p_mcb = rfc_alloc_multiplexer_channel(p_port->bd_addr, TRUE);
  if (p_mcb == nullptr) {
    RFCOMM_TRACE_WARNING("port_open_continue no mx channel");
    port_release_port(p_port);
    return PORT_NO_RESOURCES;
  }
  p_port->p_mcb = p_mcb;
  // Entered before any request goes out, because PORT_ParNegCnf finds the port through this slot.
  p_mcb->port_inx[p_port->dlci] = p_port->inx;
  port_select_mtu(p_port);
  if (p_mcb->state == RFC_MX_STATE_CONNECTED) {
    RFCOMM_ParNegReq(p_mcb, p_port->dlci, p_port->mtu);
  } else if (p_mcb->state == RFC_MX_STATE_IDLE || p_mcb->state == RFC_MX_STATE_DISC_WAIT_UA) {
    RFCOMM_StartReq(p_mcb);
  } else {
    // Another port is already bringing the session up. Nothing is sent now; PORT_StartCnf starts
    // the negotiation for every port found on the session.
    RFCOMM_TRACE_DEBUG("port_open_continue: mx state(%d) mx channel is openning", p_mcb->state);
  }
  return PORT_SUCCESS;
}

void port_start_close(tPORT *p_port) {
  p_port->line_status |= LINE_STATUS_FAILED;
  const UINT8 old = p_port->peer_ctrl.modem_signal;
  // The peer's signals are dropped as if it had hung up, except ring: 0x0D (DTR/DSR, ring, DCD)
  // becomes 0x04.
  p_port->peer_ctrl.modem_signal &= static_cast<UINT8>(~(PORT_DTRDSR_ON | PORT_CTSRTS_ON | PORT_DCD_ON));
  UINT32 events = port_get_signal_changes(p_port, old, p_port->peer_ctrl.modem_signal);
  events |= (PORT_EV_CONNECT_FAILED | PORT_EV_LINE_ERROR) & p_port->ev_mask;
  port_report_events(p_port, events);
  // With a DLC still up, the port must outlive this call until the release is done. Without one no
  // answer will come, so the user is told and the port released straight away.
  if (p_port->p_mcb != nullptr && p_port->rfc_state != RFC_STATE_CLOSED) {
    RFCOMM_DlcReleaseReq(p_port->p_mcb, p_port->dlci);
    return;
  }
  if (p_port->p_mgmt_callback != nullptr) p_port->p_mgmt_callback(PORT_CLOSED, p_port->inx);
  port_release_port(p_port);
}

// Takes over p_buf on every path: sent, queued or freed. PORT_QUEUED is no failure, as
// port_rfc_send_tx_data sends the data later.
int port_write(tPORT *p_port, BT_HDR *p_buf) {
  // A server port without an open DLC refuses data, while a client port may queue it during
  // connection.
  if (p_port->is_server && p_port->rfc_state != RFC_STATE_OPENED) {
    GKI_freebuf(p_buf);
    return PORT_CLOSED;
  }
  // Only with nothing queued: queued data (written before the modem status exchange ended,
  // which flushes it) leaves first, never overtaken by a later write.
  if (!p_port->tx.peer_fc && p_port->p_mcb != nullptr && p_port->p_mcb->peer_ready &&
      p_port->rfc_state == RFC_STATE_OPENED && p_port->tx.queue.count == 0 &&
      (p_port->port_ctrl & (PORT_CTRL_REQ_SENT | PORT_CTRL_IND_RECEIVED)) ==
          (PORT_CTRL_REQ_SENT | PORT_CTRL_IND_RECEIVED)) {
    RFCOMM_TRACE_EVENT("PORT_Write : Data is being sent");
    RFCOMM_DataReq(p_port->p_mcb, p_port->dlci, p_buf);
    return PORT_SUCCESS;
  }
  // Tested before this buffer is added: with 15 buffers waiting a 16th is still taken, and the
  // next one is refused.
  if (p_port->tx.queue_size > PORT_TX_CRITICAL_WM || p_port->tx.queue.count > PORT_TX_BUF_CRITICAL_WM) {
    RFCOMM_TRACE_WARNING("PORT_Write: Queue size: %d", p_port->tx.queue_size);
    GKI_freebuf(p_buf);
    port_report_events(p_port, PORT_EV_LINE_ERROR);
    return PORT_TX_FULL;
  }
  RFCOMM_TRACE_EVENT("PORT_Write : Data is enqued. flow disabled %d peer_ready %d state %d ctrl_state %x",
                     p_port->tx.peer_fc, p_port->p_mcb ? p_port->p_mcb->peer_ready : 0, p_port->rfc_state,
                     p_port->port_ctrl);
  GKI_enqueue(&p_port->tx.queue, p_buf);
  p_port->tx.queue_size += p_buf->len;
  return PORT_QUEUED;
}

// Sends queued buffers in order until the peer stops us or the queue is empty, and returns the
// events that pass the user's mask.
UINT32 port_rfc_send_tx_data(tPORT *p_port) {
  UINT32 events = 0;
  if (p_port->tx.queue_size == 0) return 0;
  // Checked anew for each buffer, since sending one may use up the last credit.
  while (!p_port->tx.peer_fc && p_port->p_mcb != nullptr && p_port->p_mcb->peer_ready) {
    GKI_disable();
    BT_HDR *p_buf = static_cast<BT_HDR *>(GKI_dequeue(&p_port->tx.queue));
    if (p_buf != nullptr) {
      p_port->tx.queue_size -= p_buf->len;
      // Once the buffer leaves the queue, PORT_WriteData must no longer append to it.
      if (p_buf == p_port->p_tx_own) p_port->p_tx_own = nullptr;
    }
    GKI_enable();
    if (p_buf == nullptr) {
      events |= PORT_EV_TX_EMPTY;
      break;
    }
    RFCOMM_TRACE_DEBUG("Sending RFCOMM_DataReq tx.queue_size=%d", p_port->tx.queue_size);
    RFCOMM_DataReq(p_port->p_mcb, p_port->dlci, p_buf);
    events |= PORT_EV_TX_DATA;
    // Sending the last buffer yields both PORT_EV_TX_DATA and PORT_EV_TX_EMPTY. A call that finds
    // no bytes queued returns 0 at the top, without repeating the empty event.
    if (p_port->tx.queue_size == 0) {
      events |= PORT_EV_TX_EMPTY;
      break;
    }
  }
  events |= port_flow_control_user(p_port);
  return events & p_port->ev_mask;
}
