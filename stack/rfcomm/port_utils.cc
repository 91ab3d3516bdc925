// The port layer's utilities: port blocks (allocation, defaults, release), the MTU and
// its credit figures, port lookup, modem-signal changes and flow control both ways.
#include <cstring>

#include "btm_api.h"
#include "btm_int.h"
#include "rfc_int.h"

// The values are positional, so they must follow the field order of tPORT_STATE. They seed both
// the user's and the peer's parameters in port_set_defaults.
const tPORT_STATE default_port_pars = {3, 3, 0, 0, 0, 0, 0, 0x11, 0x13};

namespace {
// Frees the buffers only. Callers hold GKI_disable around it and zero queue_size themselves, so
// that the byte count and the queue agree.
void empty_queue(tGKI_QUEUE *q) {
  while (!GKI_queue_is_empty(q)) GKI_freebuf(GKI_dequeue(q));
}
}  // namespace

// Searches round robin from the block after the last one handed out, so a handle just released is
// normally not reused at once. With last_port 4 the search starts at index 5, and the handle is
// index + 1 because 0 means no port. Returns nullptr, with last_port unchanged, when every block
// is in use.
tPORT *port_allocate_port(UINT8 dlci, const BD_ADDR bd_addr) {
  int yy = rfc_cb.last_port;
  for (int xx = 0; xx < MAX_RFC_PORTS; ++xx) {
    yy = (yy + 1) % MAX_RFC_PORTS;
    tPORT *p_port = &rfc_cb.port[yy];
    if (p_port->in_use) continue;
    *p_port = tPORT{};
    // The queues must be initialised before port_set_defaults, which walks them to empty them.
    GKI_init_q(&p_port->tx.queue);
    GKI_init_q(&p_port->rx.queue);
    p_port->in_use = TRUE;
    p_port->inx = static_cast<UINT8>(yy + 1);
    p_port->dlci = dlci;
    memcpy(p_port->bd_addr, bd_addr, BD_ADDR_LEN);
    port_set_defaults(p_port);
    rfc_cb.last_port = static_cast<UINT8>(yy);
    RFCOMM_TRACE_DEBUG("rfc_cb.port[%d] allocated, last_port:%d", yy, rfc_cb.last_port);
    return p_port;
  }
  return nullptr;
}

// Leaves mtu, state, dlci, p_mcb and the management and data callbacks alone. port_release_port
// relies on this and saves just the user's parameters, event mask and event callback around the
// call.
void port_set_defaults(tPORT *p_port) {
  p_port->ev_mask = 0;
  p_port->p_callback = nullptr;
  p_port->port_ctrl = 0;
  p_port->line_status = 0;
  p_port->rx_flag_ev_pending = FALSE;
  p_port->peer_mtu = RFCOMM_DEFAULT_MTU;
  p_port->user_port_pars = default_port_pars;
  p_port->peer_port_pars = default_port_pars;
  p_port->credit_tx = 0;
  p_port->credit_rx = 0;
  p_port->local_ctrl = tPORT_CTRL{};
  p_port->peer_ctrl = tPORT_CTRL{};
  GKI_disable();
  empty_queue(&p_port->tx.queue);
  empty_queue(&p_port->rx.queue);
  p_port->tx.peer_fc = p_port->tx.user_fc = FALSE;
  p_port->rx.peer_fc = p_port->rx.user_fc = FALSE;
  p_port->tx.queue_size = p_port->rx.queue_size = 0;
  p_port->p_tx_own = nullptr;
  GKI_enable();
}

// A nonzero mtu is the application's choice and is kept; zero means choose one from the link's
// packet size. The size is tested for zero first because the last branch divides by it.
void port_select_mtu(tPORT *p_port) {
  if (p_port->mtu == 0) {
    const UINT16 packet_size = btm_get_max_packet_size(p_port->bd_addr);
    if (packet_size == 0) {
      RFCOMM_TRACE_WARNING("port_select_mtu bad packet size");
      p_port->mtu = RFCOMM_DEFAULT_MTU;
    } else if (packet_size >= RFCOMM_MAX_MTU + 11) {
      p_port->mtu = RFCOMM_MAX_MTU;
      RFCOMM_TRACE_DEBUG("port_select_mtu selected %d based on l2cap PDU size", p_port->mtu);
    } else {
      // Fills whole baseband packets: as many as fit in 1695 bytes, less 10. A packet size of 339
      // that reaches this branch gives 5 * 339 - 10 = 1685, and 400 gives 4 * 400 - 10 = 1590.
      p_port->mtu = static_cast<UINT16>((1695 / packet_size) * packet_size - 10);
      RFCOMM_TRACE_DEBUG("port_select_mtu selected %d based on connection speed", p_port->mtu);
    }
  } else {
    RFCOMM_TRACE_DEBUG("port_select_mtu application selected %d", p_port->mtu);
  }
  const UINT16 mtu = p_port->mtu;
  // The byte limits become frame counts for this mtu, so a larger mtu means fewer credits. Each
  // quotient is capped while still 32 bits wide, before it is narrowed.
  UINT32 v = PORT_RX_HIGH_WM / mtu;
  p_port->credit_rx_max = static_cast<UINT16>(v > PORT_CREDIT_RX_MAX ? PORT_CREDIT_RX_MAX : v);
  v = PORT_CREDIT_RX_LOW_BYTES / mtu;
  p_port->credit_rx_low = static_cast<UINT16>(v > PORT_CREDIT_RX_LOW ? PORT_CREDIT_RX_LOW : v);
  v = PORT_RX_CRITICAL_WM / mtu;
  p_port->rx_buf_critical = static_cast<UINT16>(v > PORT_RX_BUF_CRITICAL ? PORT_RX_BUF_CRITICAL : v);
  RFCOMM_TRACE_DEBUG("port_select_mtu credit_rx_max %d, credit_rx_low %d, rx_buf_critical %d",
                     p_port->credit_rx_max, p_port->credit_rx_low, p_port->rx_buf_critical);
}

// May run twice for one port. If the DLC is not closed yet, the first call just drops the queued
// data and marks the port closed; in_use stays set, so the block cannot be allocated meanwhile.
// port_rfc_closed_impl then sets rfc_state and calls again to finish.
void port_release_port(tPORT *p_port) {
  GKI_disable();
  empty_queue(&p_port->rx.queue);
  p_port->rx.queue_size = 0;
  empty_queue(&p_port->tx.queue);
  p_port->tx.queue_size = 0;
  p_port->p_tx_own = nullptr;
  GKI_enable();
  p_port->state = PORT_STATE_CLOSED;
  if (p_port->rfc_state != RFC_STATE_CLOSED) return;  // the DLC layer calls back when it is done
  RFCOMM_TRACE_DEBUG("rfc_port_closed DONE");
  if (p_port->p_mcb != nullptr && p_port->dlci <= RFCOMM_MAX_DLCI) {
    tRFC_MCB *p_mcb = p_port->p_mcb;
    // The entry is cleared only if it still holds this port's handle, as another port may have
    // taken the DLCI. This comes before rfc_check_mcb_active so that the check no longer finds
    // this port in the table.
    if (p_mcb->port_inx[p_port->dlci] == p_port->inx) p_mcb->port_inx[p_port->dlci] = 0;
    rfc_check_mcb_active(p_mcb);
  }
  rfc_port_timer_stop(p_port);
  if (!p_port->keep_port_handle) {
    RFCOMM_TRACE_DEBUG("port_release_port:Clean-up handle:%d", p_port->inx);
    const UINT8 inx = p_port->inx;
    *p_port = tPORT{};
    p_port->inx = inx;  // a block's handle is its index + 1 for its whole life
    GKI_init_q(&p_port->tx.queue);
    GKI_init_q(&p_port->rx.queue);
    return;
  }
  RFCOMM_TRACE_DEBUG("port_release_port:Initialize handle:%d", p_port->inx);
  // The handle outlives the connection here, so what the user set is carried across the reset and
  // the port goes back to waiting in OPENING.
  const tPORT_STATE user = p_port->user_port_pars;
  const UINT32 mask = p_port->ev_mask;
  tPORT_CALLBACK *cb = p_port->p_callback;
  port_set_defaults(p_port);
  p_port->user_port_pars = user;
  p_port->ev_mask = mask;
  p_port->p_callback = cb;
  // port_select_mtu may have overwritten mtu for the last link. A keep_mtu of zero makes it choose
  // afresh for the next one.
  p_port->mtu = p_port->keep_mtu;
  p_port->p_mcb = nullptr;
  p_port->state = PORT_STATE_OPENING;
  p_port->local_ctrl.modem_signal = p_port->default_signal_state;
  // Undoes the switch to an odd DLCI made in port_find_dlci_port_impl: 5 becomes 4 again, so the
  // next peer can match in either role.
  p_port->dlci &= 0xFE;
  memcpy(p_port->bd_addr, PORT_BD_ANY, BD_ADDR_LEN);
}

tPORT *port_find_port(UINT8 dlci, const BD_ADDR bd_addr) {
  for (auto &p : rfc_cb.port) {
    if (p.in_use && p.dlci == dlci && memcmp(p.bd_addr, bd_addr, BD_ADDR_LEN) == 0) return &p;
  }
  return nullptr;
}

// Maps a session's DLCI to its port through the handle table. Handle 0 means none, and the range
// check keeps h - 1 inside the port array.
tPORT *port_find_mcb_dlci_port(tRFC_MCB *p_mcb, UINT8 dlci) {
  if (p_mcb == nullptr || dlci > RFCOMM_MAX_DLCI) return nullptr;
  const UINT8 h = p_mcb->port_inx[dlci];
  if (h == 0 || h > MAX_RFC_PORTS) return nullptr;
  return &rfc_cb.port[h - 1];
}

// Finds a port not yet tied to a session. A request for DLCI 5 accepts a port on 5 or on 4, and in
// the latter case the lookup itself changes the port's DLCI.
tPORT *port_find_dlci_port_impl(UINT8 dlci) {
  for (auto &p : rfc_cb.port) {
    if (!p.in_use || p.p_mcb != nullptr) continue;
    if (p.dlci == dlci) return &p;
    if ((dlci & 1) && p.dlci == dlci - 1) {
      // The peer is the session's initiator: the channel's DLCI on this side is odd.
      p.dlci = dlci;
      return &p;
    }
  }
  return nullptr;
}

// Compares two signal octets and returns just the events the user's mask allows. A signal that
// drops yields its CHANGE event without the ON event; RING has a single event for both edges.
UINT32 port_get_signal_changes(tPORT *p_port, UINT8 old_signals, UINT8 signal) {
  const UINT8 changed = old_signals ^ signal;
  UINT32 events = 0;
  if (changed & PORT_DTRDSR_ON) {
    events |= PORT_EV_DSR_CHANGE;
    if (signal & PORT_DTRDSR_ON) events |= PORT_EV_DSR_ON;
  }
  if (changed & PORT_CTSRTS_ON) {
    events |= PORT_EV_CTS_CHANGE;
    if (signal & PORT_CTSRTS_ON) events |= PORT_EV_CTS_ON;
  }
  if (changed & PORT_RING_ON) events |= PORT_EV_RING;
  if (changed & PORT_DCD_ON) {
    events |= PORT_EV_DCD_CHANGE;
    if (signal & PORT_DCD_ON) events |= PORT_EV_DCD_ON;
  }
  return events & p_port->ev_mask;
}

// Works out whether the user must stop writing and returns an event only when that answer changes,
// so repeated calls do not repeat it. The result is not masked here; port_report_events applies
// ev_mask.
UINT32 port_flow_control_user(tPORT *p_port) {
  const BOOLEAN fc = p_port->tx.peer_fc || p_port->p_mcb == nullptr || !p_port->p_mcb->peer_ready ||
                     p_port->tx.queue_size > PORT_TX_HIGH_WM || p_port->tx.queue.count > PORT_TX_BUF_HIGH_WM;
  if (p_port->tx.user_fc == fc) return 0;
  p_port->tx.user_fc = fc;
  return fc ? PORT_EV_FLOW_CHANGE : PORT_EV_FLOW_CHANGE | PORT_EV_FLOW_ON;
}

// Throttles the peer (enable FALSE) or lets it go on (enable TRUE). count is the number of frames
// to take off the peer's credit and matters only in credit mode.
void port_flow_control_peer(tPORT *p_port, BOOLEAN enable, UINT16 count) {
  tRFC_MCB *p_mcb = p_port->p_mcb;
  if (p_mcb == nullptr) return;
  if (p_mcb->flow != PORT_FC_CREDIT) {
    if (enable) {
      // Flow resumes at the low watermarks but stops at the high ones, which avoids toggling on
      // every frame.
      if (p_port->rx.peer_fc && p_port->rx.queue_size <= PORT_RX_LOW_WM &&
          p_port->rx.queue.count <= PORT_RX_BUF_LOW_WM) {
        p_port->rx.peer_fc = FALSE;
        // If the user has also paused reception, the peer is not told to resume.
        if (!p_port->rx.user_fc) RFCOMM_FlowReq(p_mcb, p_port->dlci, TRUE);
      }
    } else if (p_port->p_data_callback != nullptr) {
      p_port->rx.peer_fc = TRUE;
      RFCOMM_FlowReq(p_mcb, p_port->dlci, FALSE);
    } else if ((p_port->rx.queue_size > PORT_RX_HIGH_WM || p_port->rx.queue.count > PORT_RX_BUF_HIGH_WM) &&
               !p_port->rx.peer_fc) {
      RFCOMM_TRACE_EVENT("PORT_DataInd Data reached HW. Sending FC set.");
      p_port->rx.peer_fc = TRUE;
      RFCOMM_FlowReq(p_mcb, p_port->dlci, FALSE);
    }
    return;
  }
  if (enable) {
    // Saturates at zero, since an unsigned subtraction would wrap to a huge credit.
    p_port->credit_rx = count < p_port->credit_rx ? static_cast<UINT16>(p_port->credit_rx - count) : 0;
    if (p_port->credit_rx > p_port->credit_rx_low) return;
    // Credit is topped up in one batch once it has fallen to the low mark. With a maximum of 10
    // and a low mark of 3, credit 5 less count 2 leaves 3, so 7 are sent and the figure returns to
    // 10. While the user has paused reception nothing is granted and the peer runs dry.
    if (!p_port->rx.user_fc && p_port->credit_rx < p_port->credit_rx_max) {
      rfc_send_credit(p_mcb, p_port->dlci, static_cast<UINT8>(p_port->credit_rx_max - p_port->credit_rx));
      p_port->credit_rx = p_port->credit_rx_max;
      p_port->rx.peer_fc = FALSE;
    }
  } else if (p_port->p_data_callback != nullptr || p_port->rx.queue.count >= p_port->credit_rx_max) {
    // No frame is sent in credit mode: withholding further credit is what stops the peer.
    p_port->rx.peer_fc = TRUE;
  }
}

void port_report_events(tPORT *p_port, UINT32 events) {
  events &= p_port->ev_mask;
  if (events != 0 && p_port->p_callback != nullptr) p_port->p_callback(events, p_port->inx);
}

// Ends a port whose DLC has closed. A server still in OPENING is quietly detached and keeps
// listening; any other port reports to its user and is then released.
void port_rfc_closed_impl(tPORT *p_port, UINT8 res) {
  tRFC_MCB *p_mcb = p_port->p_mcb;
  if (p_port->state == PORT_STATE_OPENING && p_port->is_server) {
    // The user never heard of this connection: the port just listens on.
    RFCOMM_TRACE_EVENT("port_rfc_closed in OPENING state ignored");
    rfc_port_timer_stop(p_port);
    p_port->rfc_state = RFC_STATE_CLOSED;
    if (p_mcb != nullptr) {
      if (p_port->dlci <= RFCOMM_MAX_DLCI && p_mcb->port_inx[p_port->dlci] == p_port->inx)
        p_mcb->port_inx[p_port->dlci] = 0;
      rfc_check_mcb_active(p_mcb);
    }
    p_port->p_mcb = nullptr;
    p_port->dlci &= 0xFE;
    return;
  }
  UINT32 events = 0;
  // A port already closing or closed gets no failure events, but its management callback below
  // still runs.
  if (p_port->state != PORT_STATE_CLOSING && p_port->state != PORT_STATE_CLOSED) {
    p_port->line_status |= LINE_STATUS_FAILED;
    const UINT8 old = p_port->peer_ctrl.modem_signal;
    // The lost link counts as DSR, CTS and DCD dropping, so signals that were on produce change
    // events. RING is left as it was.
    p_port->peer_ctrl.modem_signal &= static_cast<UINT8>(~(PORT_DTRDSR_ON | PORT_CTSRTS_ON | PORT_DCD_ON));
    events = port_get_signal_changes(p_port, old, p_port->peer_ctrl.modem_signal);
    events |= PORT_EV_CONNECT_FAILED & p_port->ev_mask;
  }
  RFCOMM_TRACE_EVENT("port_rfc_closed state:%d sending events:%x", p_port->state, events);
  port_report_events(p_port, events);
  // Both callbacks must run before port_release_port, which may wipe the block along with their
  // pointers.
  if (p_port->p_mgmt_callback != nullptr) p_port->p_mgmt_callback(res, p_port->inx);
  // Must precede the release, which otherwise returns early and leaves the block allocated.
  p_port->rfc_state = RFC_STATE_CLOSED;
  port_release_port(p_port);
}
