// The PORT calls: creating and removing ports, settings, signals and status, and the data
// functions with flow control towards the user. All run on the BTU task except
// PORT_FlowControl and PORT_GetModemStatus, which other threads may call.
#include <cstring>

#include "rfc_int.h"

namespace {

// The common checks: 9 for a handle outside 1 to 30, 10 for a block not in use or closed.
int check(UINT16 handle, tPORT **pp_port) {
  if (handle == 0 || handle > MAX_RFC_PORTS) return PORT_BAD_HANDLE;
  // Handles count from 1: handle 1 is port[0] and handle 30 is port[29]. *pp_port is written on
  // success alone.
  tPORT *p_port = &rfc_cb.port[handle - 1];
  if (!p_port->in_use || p_port->state == PORT_STATE_CLOSED) return PORT_NOT_OPEN;
  *pp_port = p_port;
  return PORT_SUCCESS;
}

bool on_btu_task() { return GKI_get_taskid() == GKI_TASK_BTU; }

// Applies the user's wish to receive (enable) or to pause. It must run on the BTU task with p_mcb
// set, which both callers make sure of.
void flow_control(tPORT *p_port, BOOLEAN enable) {
  const BOOLEAN old_fc = p_port->local_ctrl.fc;
  p_port->rx.user_fc = !enable;
  if (p_port->p_mcb->flow == PORT_FC_CREDIT) {
    // With credits, a pause sends nothing from here, while resuming calls with a count of 0, since
    // no buffer was consumed by this call.
    if (!p_port->rx.user_fc) port_flow_control_peer(p_port, TRUE, 0);
  } else {
    // Without credits the peer sees one flag for two reasons to stop, and a message goes out only
    // when that flag changes. If the user resumes while rx.peer_fc is still set, fc stays TRUE and
    // nothing is sent.
    p_port->local_ctrl.fc = p_port->rx.user_fc || p_port->rx.peer_fc;
    if (p_port->local_ctrl.fc != old_fc) RFCOMM_ControlReq(p_port->p_mcb, p_port->dlci, &p_port->local_ctrl);
  }
  // Data that is still queued when the user resumes is announced now. A flag event held back
  // earlier is added once and its mark cleared.
  if (!p_port->rx.user_fc && p_port->rx.queue.count > 0) {
    UINT32 events = PORT_EV_RX_DATA;
    if (p_port->rx_flag_ev_pending) {
      p_port->rx_flag_ev_pending = FALSE;
      events |= PORT_EV_RX_FLAG;
    }
    port_report_events(p_port, events);
  }
}

}  // namespace

// Sets up a port for one server channel. A server port is only prepared and then waits for a peer,
// while a client port starts to open at once. *p_handle is 0 on the refusals before a port is
// allocated.
int RFCOMM_CreateConnection(UINT16 uuid, UINT8 scn, BOOLEAN is_server, UINT16 mtu, const BD_ADDR bd_addr,
                            UINT16 *p_handle, tPORT_MGMT_CALLBACK *p_mgmt_cb) {
  RFCOMM_TRACE_API("RFCOMM_CreateConnection() called SCN: %d is_server:%d mtu:%d", scn, is_server, mtu);
  RFCOMM_TRACE_API("RFCOMM_CreateConnection()  BDA: %02x-%02x-%02x-%02x-%02x-%02x", bd_addr[0], bd_addr[1],
                   bd_addr[2], bd_addr[3], bd_addr[4], bd_addr[5]);
  tRFC_MCB *p_mcb = nullptr;
  // An existing multiplexer to this peer matters for the DLCI below, which depends on the side
  // that started it.
  for (auto &m : rfc_cb.rfc_mcb) {
    if (m.state != RFC_MX_STATE_IDLE && memcmp(m.bd_addr, bd_addr, BD_ADDR_LEN) == 0) {
      p_mcb = &m;
      break;
    }
  }
  if (scn == 0 || scn >= 31) {
    RFCOMM_TRACE_ERROR("RFCOMM_CreateConnection - invalid SCN");
    *p_handle = 0;
    return PORT_BAD_SCN;
  }
  *p_handle = 0;
  // PORT_FlowControl from another thread posts its requests to the BTU task. The class
  // takes one of the BTU task's few registry slots, so only once a port is wanted.
  btu_register_event_range(BT_MSG_PORT, port_process_btu_msg);
  // The DLCI is the channel shifted left by one, with the direction in the lowest bit. Channel 5
  // gives 10, or 11 for a client on a multiplexer that the peer started.
  UINT8 dlci = static_cast<UINT8>(scn << 1);
  if (p_mcb != nullptr && !is_server && !p_mcb->is_initiator) dlci++;
  if (!is_server) {
    tPORT *p_old = port_find_port(dlci, bd_addr);
    // A client port on the same DLCI and address blocks a second one, whereas a server port found
    // there does not.
    if (p_old != nullptr && !p_old->is_server) {
      RFCOMM_TRACE_ERROR("RFCOMM_CreateConnection - already opened state:%d, RFC state:%d, MCB state:%d",
                         p_old->state, p_old->rfc_state, p_old->p_mcb ? p_old->p_mcb->state : 0);
      return PORT_ALREADY_OPEN;
    }
  }
  tPORT *p_port = port_allocate_port(dlci, bd_addr);
  if (p_port == nullptr) {
    RFCOMM_TRACE_WARNING("RFCOMM_CreateConnection - no resources");
    return PORT_NO_RESOURCES;
  }
  p_port->default_signal_state = (uuid == UUID_SERVCLASS_DIALUP_NETWORKING || uuid == UUID_SERVCLASS_FAX)
                                     ? PORT_DUN_DEFAULT_SIGNAL_STATE
                                     : PORT_DEFAULT_SIGNAL_STATE;
  RFCOMM_TRACE_EVENT("RFCOMM_CreateConnection dlci:%d signal state:0x%x", dlci, p_port->default_signal_state);
  *p_handle = p_port->inx;
  // From here on the port passes the check for a closed state, so the other PORT calls accept its
  // handle.
  p_port->state = PORT_STATE_OPENING;
  p_port->uuid = uuid;
  p_port->is_server = is_server;
  p_port->scn = scn;
  // No event is enabled until the user calls PORT_SetEventMask.
  p_port->ev_mask = 0;
  // An mtu of 0 asks for the default, which is the maximum; a larger value is cut down to it.
  p_port->mtu = (mtu == 0 || mtu > RFCOMM_MAX_MTU) ? RFCOMM_MAX_MTU : mtu;
  if (is_server) {
    // A server's port keeps its handle across connections. RFCOMM_RemoveServer clears this mark
    // before it closes the port.
    p_port->keep_port_handle = TRUE;
    p_port->keep_mtu = p_port->mtu;
  }
  p_port->p_mgmt_callback = p_mgmt_cb;
  p_port->local_ctrl.modem_signal = p_port->default_signal_state;
  p_port->local_ctrl.fc = FALSE;
  memcpy(p_port->bd_addr, bd_addr, BD_ADDR_LEN);
  if (is_server) return PORT_SUCCESS;
  // The handle is already stored at this point, so *p_handle is set even if opening returns an
  // error.
  return port_open_continue(p_port);
}

namespace {
// Shared by both remove calls. Removing a port that is not open counts as success, so a repeated
// call does no harm.
int remove(UINT16 handle, bool server, const char *name) {
  if (handle == 0 || handle > MAX_RFC_PORTS) {
    RFCOMM_TRACE_ERROR("%s BAD handle:%d", name, handle);
    return PORT_BAD_HANDLE;
  }
  tPORT *p_port = &rfc_cb.port[handle - 1];
  // Cleared before the state test and before the close, so that the owner of a removed server gets
  // no further management callback, even if the port is already closed.
  if (server) p_port->p_mgmt_callback = nullptr;
  if (!p_port->in_use || p_port->state == PORT_STATE_CLOSED) {
    RFCOMM_TRACE_EVENT("%s Not opened:%d", name, handle);
    return PORT_SUCCESS;
  }
  // The state and the keep mark have to be set before port_start_close, which may act on them.
  p_port->state = PORT_STATE_CLOSING;
  if (server) p_port->keep_port_handle = FALSE;
  port_start_close(p_port);
  return PORT_SUCCESS;
}
}  // namespace

// On a server's handle this leaves both keep_port_handle and the management callback in place,
// unlike RFCOMM_RemoveServer.
int RFCOMM_RemoveConnection(UINT16 handle) {
  RFCOMM_TRACE_API("RFCOMM_RemoveConnection() handle:%d", handle);
  return remove(handle, false, "RFCOMM_RemoveConnection()");
}

int RFCOMM_RemoveServer(UINT16 handle) {
  RFCOMM_TRACE_API("RFCOMM_RemoveServer() handle:%d", handle);
  return remove(handle, true, "RFCOMM_RemoveServer()");
}

int PORT_SetEventCallback(UINT16 port_handle, tPORT_CALLBACK *p_port_cb) {
  RFCOMM_TRACE_API("PORT_SetEventCallback() handle:%d", port_handle);
  tPORT *p_port = nullptr;
  if (int r = check(port_handle, &p_port)) return r;
  p_port->p_callback = p_port_cb;
  return PORT_SUCCESS;
}

int PORT_SetDataCallback(UINT16 port_handle, tPORT_DATA_CALLBACK *p_cb) {
  RFCOMM_TRACE_API("PORT_SetDataCallback() handle:%d", port_handle);
  tPORT *p_port = nullptr;
  if (int r = check(port_handle, &p_port)) return r;
  p_port->p_data_callback = p_cb;
  return PORT_SUCCESS;
}

// The mask replaces the previous one and is not merged with it, so pass every event that is still
// wanted.
int PORT_SetEventMask(UINT16 port_handle, UINT32 mask) {
  RFCOMM_TRACE_API("PORT_SetEventMask() handle:%d mask:0x%x", port_handle, mask);
  tPORT *p_port = nullptr;
  if (int r = check(port_handle, &p_port)) return r;
  p_port->ev_mask = mask;
  return PORT_SUCCESS;
}

// Succeeds only when the port itself is open and its multiplexer is ready. On an error bd_addr and
// *p_lcid are not written. p_lcid may be null, bd_addr may not.
int PORT_CheckConnection(UINT16 handle, BD_ADDR bd_addr, UINT16 *p_lcid) {
  RFCOMM_TRACE_API("PORT_CheckConnection() handle:%d", handle);
  tPORT *p_port = nullptr;
  if (int r = check(handle, &p_port)) return r;
  if (p_port->p_mcb == nullptr || !p_port->p_mcb->peer_ready || p_port->rfc_state != RFC_STATE_OPENED)
    return PORT_LINE_ERROR;
  memcpy(bd_addr, p_port->p_mcb->bd_addr, BD_ADDR_LEN);
  if (p_lcid != nullptr) *p_lcid = p_port->p_mcb->lcid;
  return PORT_SUCCESS;
}

// Stores the user's settings as a whole. A pending line error blocks the call until
// PORT_ClearError has removed it.
int PORT_SetState(UINT16 handle, tPORT_STATE *p_settings) {
  RFCOMM_TRACE_API("PORT_SetState() handle:%d", handle);
  tPORT *p_port = nullptr;
  if (int r = check(handle, &p_port)) return r;
  if (p_port->line_status) return PORT_LINE_ERROR;
  RFCOMM_TRACE_API("PORT_SetState() handle:%d FC_TYPE:0x%x", handle, p_settings->fc_type);
  // Read before the settings are overwritten, because a changed baud rate is what triggers the
  // negotiation with the peer. Other changes are stored without a message.
  const UINT8 old_baud = p_port->user_port_pars.baud_rate;
  p_port->user_port_pars = *p_settings;
  if (old_baud != p_settings->baud_rate && p_port->p_mcb != nullptr)
    RFCOMM_PortNegReq(p_port->p_mcb, p_port->dlci, &p_port->user_port_pars);
  return PORT_SUCCESS;
}

int PORT_GetState(UINT16 handle, tPORT_STATE *p_settings) {
  RFCOMM_TRACE_API("PORT_GetState() handle:%d", handle);
  tPORT *p_port = nullptr;
  if (int r = check(handle, &p_port)) return r;
  if (p_port->line_status) return PORT_LINE_ERROR;
  *p_settings = p_port->user_port_pars;
  return PORT_SUCCESS;
}

// Counts bytes, not buffers: two queued buffers of 100 and 50 bytes give 150.
int PORT_GetRxQueueCnt(UINT16 handle, UINT16 *p_rx_queue_count) {
  tPORT *p_port = nullptr;
  if (int r = check(handle, &p_port)) return r;
  if (p_port->line_status) return PORT_LINE_ERROR;
  *p_rx_queue_count = static_cast<UINT16>(p_port->rx.queue_size);
  RFCOMM_TRACE_API("PORT_GetRxQueueCnt() p_rx_queue_count:%d, p_port->rx.queue.count = %d", *p_rx_queue_count,
                   p_port->rx.queue_size);
  return PORT_SUCCESS;
}

// Changes one local modem signal and tells the peer if that made a difference. Without a
// multiplexer the new state is just stored. An unknown signal changes nothing and still returns
// success.
int PORT_Control(UINT16 handle, UINT8 signal) {
  RFCOMM_TRACE_API("PORT_Control() handle:%d signal:0x%x", handle, signal);
  tPORT *p_port = nullptr;
  if (int r = check(handle, &p_port)) return r;
  const UINT8 old = p_port->local_ctrl.modem_signal;
  UINT8 &s = p_port->local_ctrl.modem_signal;
  // A break belongs to a single call; if it stayed set, the next signal change would send it
  // again.
  p_port->local_ctrl.break_signal = 0;
  switch (signal) {
    case PORT_SET_CTSRTS: s |= PORT_CTSRTS_ON; break;
    case PORT_CLR_CTSRTS: s &= static_cast<UINT8>(~PORT_CTSRTS_ON); break;
    case PORT_SET_DTRDSR: s |= PORT_DTRDSR_ON; break;
    case PORT_CLR_DTRDSR: s &= static_cast<UINT8>(~PORT_DTRDSR_ON); break;
    case PORT_SET_RI: s |= PORT_RING_ON; break;
    case PORT_CLR_RI: s &= static_cast<UINT8>(~PORT_RING_ON); break;
    case PORT_SET_DCD: s |= PORT_DCD_ON; break;
    case PORT_CLR_DCD: s &= static_cast<UINT8>(~PORT_DCD_ON); break;
    case PORT_BREAK: p_port->local_ctrl.break_signal = 1; break;
    default: break;
  }
  // Setting a signal that is already on sends nothing. A break leaves modem_signal as it was, so
  // it needs its own condition.
  if (signal == PORT_BREAK || old != s) {
    if (p_port->p_mcb != nullptr) RFCOMM_ControlReq(p_port->p_mcb, p_port->dlci, &p_port->local_ctrl);
    RFCOMM_TRACE_EVENT("PORT_Control DTR_DSR : %d, RTS_CTS : %d, RI : %d, DCD : %d", (s & PORT_DTRDSR_ON) ? 1 : 0,
                       (s & PORT_CTSRTS_ON) ? 1 : 0, (s & PORT_RING_ON) ? 1 : 0, (s & PORT_DCD_ON) ? 1 : 0);
  }
  return PORT_SUCCESS;
}

int PORT_GetModemStatus(UINT16 handle, UINT8 *p_signal) {
  // Called from a signal handler: one byte read, no lock, no trace.
  tPORT *p_port = nullptr;
  if (int r = check(handle, &p_port)) return r;
  *p_signal = p_port->peer_ctrl.modem_signal;
  return PORT_SUCCESS;
}

namespace {
// Sizes are in bytes and the MTU is the peer's. The hold flags are inverted: each one is set while
// the peer's signal is off, so a peer with only CTSRTS on yields the DSR and RLSD holds.
void fill_status(tPORT *p_port, tPORT_STATUS *p_status) {
  p_status->in_queue_size = static_cast<UINT16>(p_port->rx.queue_size);
  p_status->out_queue_size = static_cast<UINT16>(p_port->tx.queue_size);
  p_status->mtu_size = p_port->peer_mtu;
  p_status->flags = 0;
  const UINT8 s = p_port->peer_ctrl.modem_signal;
  if (!(s & PORT_CTSRTS_ON)) p_status->flags |= PORT_FLAG_CTS_HOLD;
  if (!(s & PORT_DTRDSR_ON)) p_status->flags |= PORT_FLAG_DSR_HOLD;
  if (!(s & PORT_DCD_ON)) p_status->flags |= PORT_FLAG_RLSD_HOLD;
}
}  // namespace

int PORT_ClearError(UINT16 handle, UINT16 *p_errors, tPORT_STATUS *p_status) {
  RFCOMM_TRACE_API("PORT_ClearError() handle:%d", handle);
  tPORT *p_port = nullptr;
  if (int r = check(handle, &p_port)) return r;
  *p_errors = p_port->line_status;
  // Everything but LINE_STATUS_FAILED is cleared. A failed line therefore keeps returning
  // PORT_LINE_ERROR from calls such as PORT_Read.
  p_port->line_status &= LINE_STATUS_FAILED;
  fill_status(p_port, p_status);
  return PORT_SUCCESS;
}

// Reports the errors to the peer; this port's own line_status is not touched.
int PORT_SendError(UINT16 handle, UINT8 errors) {
  RFCOMM_TRACE_API("PORT_SendError() handle:%d errors:0x%x", handle, errors);
  tPORT *p_port = nullptr;
  if (int r = check(handle, &p_port)) return r;
  if (p_port->p_mcb == nullptr) return PORT_NOT_OPEN;
  RFCOMM_LineStatusReq(p_port->p_mcb, p_port->dlci, errors);
  return PORT_SUCCESS;
}

// Gives the same status as PORT_ClearError, but leaves the line errors in place and works while
// they are pending.
int PORT_GetQueueStatus(UINT16 handle, tPORT_STATUS *p_status) {
  tPORT *p_port = nullptr;
  if (int r = check(handle, &p_port)) return r;
  fill_status(p_port, p_status);
  return PORT_SUCCESS;
}

// Sends a copy of the caller's data in a Test frame. The checks come before the allocation, so no
// early return has a buffer to free. With len 0, p_data is not read.
int PORT_Test(UINT16 handle, UINT8 *p_data, UINT16 len) {
  RFCOMM_TRACE_API("PORT_Test() len:%d", len);
  tPORT *p_port = nullptr;
  if (int r = check(handle, &p_port)) return r;
  const UINT16 mtu = p_port->mtu ? p_port->mtu : RFCOMM_DEFAULT_MTU;
  // The Test frame is built with a one-octet length: nothing above 127 goes out.
  if (len > mtu || len > PORT_TEST_MAX_LEN) return PORT_FAILED;
  if (p_port->p_mcb == nullptr) return PORT_NOT_OPEN;
  BT_HDR *p_buf = static_cast<BT_HDR *>(GKI_getpoolbuf(PORT_TEST_POOL_ID));
  if (p_buf == nullptr) return PORT_NO_BUFFER;
  p_buf->event = 0;
  p_buf->layer_specific = 0;
  // Leaves space in front of the data for the headers that are added on the way down.
  p_buf->offset = RFCOMM_TEST_OFFSET;
  p_buf->len = len;
  if (len > 0) memcpy(p_buf->data + p_buf->offset, p_data, len);
  rfc_send_test(p_port->p_mcb, TRUE, p_buf);
  return PORT_SUCCESS;
}

// Drops queued data in the directions chosen by the flags; both may be given in one call.
int PORT_Purge(UINT16 handle, UINT8 purge_flags) {
  RFCOMM_TRACE_API("PORT_Purge() handle:%d flags:0x%x", handle, purge_flags);
  tPORT *p_port = nullptr;
  if (int r = check(handle, &p_port)) return r;
  if (purge_flags & PORT_PURGE_RXCLEAR) {
    GKI_disable();
    // The count is taken before the queue is emptied, because each dropped buffer has to be
    // reported as consumed. Otherwise a peer on credits would not get them back.
    const UINT16 count = p_port->rx.queue.count;
    while (!GKI_queue_is_empty(&p_port->rx.queue)) GKI_freebuf(GKI_dequeue(&p_port->rx.queue));
    p_port->rx.queue_size = 0;
    GKI_enable();
    if (count) port_flow_control_peer(p_port, TRUE, count);
  }
  if (purge_flags & PORT_PURGE_TXCLEAR) {
    GKI_disable();
    while (!GKI_queue_is_empty(&p_port->tx.queue)) GKI_freebuf(GKI_dequeue(&p_port->tx.queue));
    p_port->tx.queue_size = 0;
    // The buffer it points to has just been freed. Its memory may come back as a buffer given to
    // PORT_Write, and PORT_WriteData would then append to a buffer it did not make.
    p_port->p_tx_own = nullptr;
    GKI_enable();
    // The emptied queue may end a stop towards the user, so flow control is worked out again and
    // reported together with the empty event.
    port_report_events(p_port, port_flow_control_user(p_port) | PORT_EV_TX_EMPTY);
  }
  return PORT_SUCCESS;
}

// Hands over the oldest received buffer, which the caller then has to free. An empty queue gives
// PORT_SUCCESS with a null buffer, so test the pointer as well as the result.
int PORT_Read(UINT16 handle, BT_HDR **pp_buf) {
  RFCOMM_TRACE_API("PORT_Read() handle:%d", handle);
  *pp_buf = nullptr;
  tPORT *p_port = nullptr;
  if (int r = check(handle, &p_port)) return r;
  if (p_port->line_status) return PORT_LINE_ERROR;
  GKI_disable();
  BT_HDR *p_buf = static_cast<BT_HDR *>(GKI_dequeue(&p_port->rx.queue));
  if (p_buf != nullptr) p_port->rx.queue_size -= p_buf->len;
  GKI_enable();
  // Called after GKI_enable, and only for a buffer really taken, which counts as one consumed.
  if (p_buf != nullptr) port_flow_control_peer(p_port, TRUE, 1);
  *pp_buf = p_buf;
  return PORT_SUCCESS;
}

// Copies up to max_len bytes across buffer borders. With buffers of 100 and 50 bytes and max_len
// 120, the first is copied and freed, 20 bytes come from the second, and 30 stay queued. An empty
// queue gives success with *p_len 0.
int PORT_ReadData(UINT16 handle, char *p_data, UINT16 max_len, UINT16 *p_len) {
  RFCOMM_TRACE_API("PORT_ReadData() handle:%d max_len:%d", handle, max_len);
  *p_len = 0;
  tPORT *p_port = nullptr;
  if (int r = check(handle, &p_port)) return r;
  if (p_port->line_status) return PORT_LINE_ERROR;
  BT_HDR *p_buf = static_cast<BT_HDR *>(GKI_getfirst(&p_port->rx.queue));
  if (p_buf == nullptr) return PORT_SUCCESS;
  const char *p_start = p_data;
  UINT16 count = 0;
  while (max_len > 0 && p_buf != nullptr) {
    // A buffer that does not fit stays at the head of the queue, with offset and len moved past
    // the bytes read. It is not counted as consumed until its rest is read. One that fits exactly
    // takes the path below and is freed.
    if (p_buf->len > max_len) {
      memcpy(p_data, p_buf->data + p_buf->offset, max_len);
      p_buf->offset += max_len;
      p_buf->len -= max_len;
      *p_len += max_len;
      GKI_disable();
      p_port->rx.queue_size -= max_len;
      GKI_enable();
      break;
    }
    memcpy(p_data, p_buf->data + p_buf->offset, p_buf->len);
    *p_len += p_buf->len;
    max_len -= p_buf->len;
    p_data += p_buf->len;
    GKI_disable();
    // The length is read before the buffer is freed on the next line.
    p_port->rx.queue_size -= p_buf->len;
    GKI_freebuf(GKI_dequeue(&p_port->rx.queue));
    GKI_enable();
    count++;
    p_buf = static_cast<BT_HDR *>(GKI_getfirst(&p_port->rx.queue));
  }
  if (*p_len == 1)
    RFCOMM_TRACE_EVENT("PORT_ReadData queue:%d returned:%d %x", p_port->rx.queue_size, *p_len,
                       static_cast<UINT8>(p_start[0]));
  else
    RFCOMM_TRACE_EVENT("PORT_ReadData queue:%d returned:%d", p_port->rx.queue_size, *p_len);
  // Reports all emptied buffers at once; in the example above that is 1, although two buffers were
  // read from.
  port_flow_control_peer(p_port, TRUE, count);
  return PORT_SUCCESS;
}

// Takes over p_buf on every path: it is freed here on a bad handle or a line error and goes to
// port_write otherwise. The caller must not use it afterwards.
int PORT_Write(UINT16 handle, BT_HDR *p_buf) {
  RFCOMM_TRACE_API("PORT_Write() handle:%d", handle);
  tPORT *p_port = nullptr;
  if (int r = check(handle, &p_port)) {
    GKI_freebuf(p_buf);
    return r;
  }
  if (p_port->line_status) {
    RFCOMM_TRACE_WARNING("PORT_Write: Data dropped line_status:0x%x", p_port->line_status);
    GKI_freebuf(p_buf);
    return PORT_LINE_ERROR;
  }
  // A full queue's drop was reported by port_write itself.
  const int rc = port_write(p_port, p_buf);
  // Worked out after the write, so that it sees the queue as port_write left it.
  UINT32 events = port_flow_control_user(p_port);
  // PORT_SUCCESS from port_write means that the buffer went out instead of being queued; a queued
  // one raises neither event here.
  if (rc == PORT_SUCCESS) events |= PORT_EV_TX_DATA | PORT_EV_TX_EMPTY;
  port_report_events(p_port, events);
  return PORT_SUCCESS;
}

// Copies the caller's bytes into buffers of its own. PORT_SUCCESS does not mean that all was
// taken: compare *p_len with max_len and send the rest later.
int PORT_WriteData(UINT16 handle, char *p_data, UINT16 max_len, UINT16 *p_len) {
  RFCOMM_TRACE_API("PORT_WriteData() max_len:%d", max_len);
  *p_len = 0;
  if (handle == 0 || handle > MAX_RFC_PORTS) return PORT_BAD_HANDLE;
  tPORT *p_port = &rfc_cb.port[handle - 1];
  if (!p_port->in_use || p_port->state == PORT_STATE_CLOSED) {
    RFCOMM_TRACE_WARNING("PORT_WriteData() no port state:%d", p_port->state);
    return PORT_NOT_OPEN;
  }
  if (max_len == 0 || p_port->peer_mtu == 0) {
    RFCOMM_TRACE_ERROR("PORT_WriteData() peer_mtu:%d", p_port->peer_mtu);
    return PORT_FAILED;
  }
  // Small writes join the last queued buffer when PORT_WriteData made it and it has room.
  GKI_disable();
  BT_HDR *p_last = static_cast<BT_HDR *>(p_port->tx.queue.p_last);
  // The joined data must fit the peer's MTU, the chunk size and the real buffer, and it joins
  // whole or not at all. With a peer MTU of 127 and 100 bytes queued, 20 more can join, but 30
  // more would make 130 and go into a new buffer.
  if (p_last != nullptr && p_last == p_port->p_tx_own &&
      static_cast<UINT32>(p_last->len) + max_len <= p_port->peer_mtu &&
      static_cast<UINT32>(p_last->len) + max_len <= PORT_DATA_CHUNK &&
      sizeof(BT_HDR) + p_last->offset + p_last->len + max_len <= GKI_get_buf_size(p_last)) {
    memcpy(p_last->data + p_last->offset + p_last->len, p_data, max_len);
    p_last->len += max_len;
    // Only the byte count grows, since no buffer was added. The block stays under GKI_disable so
    // that the last buffer cannot leave the queue during the copy.
    p_port->tx.queue_size += max_len;
    *p_len = max_len;
    GKI_enable();
    return PORT_SUCCESS;
  }
  GKI_enable();
  UINT32 events = 0;
  int rc = PORT_SUCCESS;
  UINT16 left = max_len;
  while (left > 0) {
    // Stop when the queue has passed either mark, in bytes or in buffers. A queue exactly at a
    // mark still takes one more buffer. What was accepted so far remains in *p_len.
    if (p_port->tx.queue_size > PORT_TX_HIGH_WM || p_port->tx.queue.count > PORT_TX_BUF_HIGH_WM) break;
    BT_HDR *p_buf = static_cast<BT_HDR *>(GKI_getpoolbuf(PORT_DATA_POOL_ID));
    if (p_buf == nullptr) break;
    UINT16 length = left;
    if (length > PORT_DATA_CHUNK) length = PORT_DATA_CHUNK;
    // The smallest limit wins: 1000 bytes to a peer with an MTU of 400 become 400, 400 and 200, if
    // the chunk size and the buffer allow it.
    if (length > p_port->peer_mtu) length = p_port->peer_mtu;
    // A pool may lend a smaller buffer when its own is exhausted: never write past it.
    const UINT16 room = static_cast<UINT16>(GKI_get_buf_size(p_buf) - sizeof(BT_HDR) - PORT_DATA_OFFSET);
    if (length > room) length = room;
    p_buf->event = 0;
    p_buf->offset = PORT_DATA_OFFSET;
    p_buf->len = length;
    p_buf->layer_specific = handle;
    memcpy(p_buf->data + p_buf->offset, p_data, length);
    RFCOMM_TRACE_EVENT("PORT_WriteData %d bytes", length);
    rc = port_write(p_port, p_buf);
    events |= port_flow_control_user(p_port);
    if (rc == PORT_SUCCESS) {
      events |= PORT_EV_TX_DATA;
    } else if (rc == PORT_QUEUED) {
      // The buffer is now the last in the queue and was made here, so a following small write may
      // join it. The pointer serves as a mark and gives no ownership.
      p_port->p_tx_own = p_buf;
    } else {
      // Leaves before the counters move, so the refused bytes are not reported as written.
      break;
    }
    *p_len += length;
    left -= length;
    p_data += length;
  }
  // Raised only if all bytes were handed over and the last buffer was sent and not queued.
  if (left == 0 && rc == PORT_SUCCESS) events |= PORT_EV_TX_EMPTY;
  // Events are gathered over the loop and reported once, after *p_len is final.
  port_report_events(p_port, events);
  return PORT_SUCCESS;
}

// Runs directly on the BTU task. From any other task it leaves a request in the port and posts a
// message, so success there means that the request was accepted, not that it has taken effect.
int PORT_FlowControl(UINT16 handle, BOOLEAN enable) {
  RFCOMM_TRACE_API("PORT_FlowControl() handle:%d enable: %d", handle, enable);
  if (handle == 0 || handle > MAX_RFC_PORTS) return PORT_BAD_HANDLE;
  if (!on_btu_task()) {
    // The port belongs to the BTU task: the request runs there.
    GKI_disable();
    tPORT *p = &rfc_cb.port[handle - 1];
    if (!p->in_use || p->state == PORT_STATE_CLOSED || p->p_mcb == nullptr) {
      GKI_enable();
      return PORT_NOT_OPEN;
    }
    // One message at a time is enough, because the latest request wins. A stop (1) followed by an
    // enable (2) before the BTU task runs leaves 2 behind a single message. Test and store share
    // one GKI_disable section, so the BTU task cannot clear the request in between.
    const bool post = p->flow_req == 0;
    p->flow_req = enable ? 2 : 1;
    GKI_enable();
    if (!post) return PORT_SUCCESS;
    BT_HDR *p_msg = static_cast<BT_HDR *>(GKI_getbuf(sizeof(BT_HDR)));
    if (p_msg == nullptr) {
      GKI_disable();
      // Without this reset, later calls would take the request for one already posted and would
      // not send a message.
      p->flow_req = 0;
      GKI_enable();
      return PORT_NO_BUFFER;
    }
    p_msg->event = BT_MSG_PORT;
    p_msg->len = 0;
    p_msg->offset = 0;
    // The message carries the handle alone; the wish itself stays in flow_req, where a later call
    // can still change it.
    p_msg->layer_specific = handle;
    GKI_send_msg(GKI_TASK_BTU, TASK_MBOX_0, p_msg);
    return PORT_SUCCESS;
  }
  tPORT *p_port = nullptr;
  if (int r = check(handle, &p_port)) return r;
  if (p_port->p_mcb == nullptr) return PORT_NOT_OPEN;
  flow_control(p_port, enable);
  return PORT_SUCCESS;
}

// The BTU task's half of PORT_FlowControl. The handle is read before the message is freed.
void port_process_btu_msg(BT_HDR *p_msg) {
  const UINT16 handle = p_msg->layer_specific;
  GKI_freebuf(p_msg);
  if (handle == 0 || handle > MAX_RFC_PORTS) return;
  GKI_disable();
  // Fetched and cleared in one step, so that a request made after this point finds 0 and posts a
  // new message.
  const UINT8 req = rfc_cb.port[handle - 1].flow_req;
  rfc_cb.port[handle - 1].flow_req = 0;
  GKI_enable();
  tPORT *p_port = nullptr;
  // The port may have closed while the request waited.
  if (req == 0 || check(handle, &p_port) != PORT_SUCCESS || p_port->p_mcb == nullptr) return;
  // 2 means enable and 1 means stop; 0 was sorted out above.
  flow_control(p_port, req == 2);
}
