// OBEX over RFCOMM: opening and closing a session's port, writing packets in parts,
// reassembling received packets from the byte stream, and posting port events to BTU.
#include <cstring>

#include "btu.h"
#include "obx_int.h"
#include "port_ops.h"
#include "rfc_obx_hooks.h"
#include "btu_ext.h"

namespace {

constexpr uint16_t OBX_RFC_SERVICE = 8;  // the service argument of the port API

uint16_t be16(const uint8_t *p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// The scratch area lies directly in front of the packet bytes, so the packet's offset must be at
// least OBX_SCRATCH_SIZE. It is overwritten as soon as a header is prepended to the packet.
tOBX_RX_SCRATCH *scratch_of(BT_HDR *p) {
  return reinterpret_cast<tOBX_RX_SCRATCH *>(p->data + p->offset - OBX_SCRATCH_SIZE);
}

void drop_session(tOBX_PORT_CB *p_pcb) {
  if (p_pcb->p_drop)
    p_pcb->p_drop(p_pcb);
  else
    obx_close_port(p_pcb->port_handle);
}

// Port callbacks do no session work themselves: they mail the port block's address and the event
// bits to the BTU task. The block may be released before the message is handled, which is why
// obx_msg_2pcb checks the address again on arrival.
void post_port_evt(tOBX_PORT_CB *p_pcb, uint32_t code) {
  auto *p_msg = static_cast<BT_HDR *>(GKI_getbuf(sizeof(BT_HDR) + sizeof(tOBX_PORT_CB *) + 8));
  if (p_msg == nullptr) return;  // no buffer: the event is dropped
  p_msg->event = (p_pcb->handle & OBX_CL_HANDLE_MASK) ? BT_MSG_OBX_CLIENT : BT_MSG_OBX_SERVER;
  p_msg->len = 8;
  p_msg->offset = 0;
  p_msg->layer_specific = 0;
  std::memcpy(p_msg->data, &p_pcb, sizeof(p_pcb));
  std::memcpy(p_msg->data + sizeof(p_pcb), &code, sizeof(code));
  GKI_send_msg(GKI_TASK_BTU, TASK_MBOX_0, p_msg);
}

}  // namespace

static_assert(sizeof(tOBX_RX_SCRATCH) == OBX_SCRATCH_SIZE);

tOBX_RX_SCRATCH obx_rx_scratch(const BT_HDR *p_pkt) {
  tOBX_RX_SCRATCH s;
  std::memcpy(&s, p_pkt->data + p_pkt->offset - OBX_SCRATCH_SIZE, sizeof(s));
  return s;
}

// Stores the raw opcode, final bit included, and its state machine event in the scratch area. Put
// and Get are accepted with or without the final bit; Connect, Disconnect and SetPath need it.
uint8_t obx_verify_request(uint8_t opcode, tOBX_RX_SCRATCH *p_scratch) {
  uint8_t evt;
  switch (opcode) {
    case 0x80: evt = OBX_CONNECT_REQ_SEVT; break;
    case 0x81: evt = OBX_DISCNT_REQ_SEVT; break;
    case 0x02: case 0x82: evt = OBX_PUT_REQ_SEVT; break;
    case 0x03: case 0x83: evt = OBX_GET_REQ_SEVT; break;
    case 0x85: evt = OBX_SETPATH_REQ_SEVT; break;
    case 0xFF: evt = OBX_ABORT_REQ_SEVT; break;
    default: evt = OBX_BAD_SM_EVT; break;
  }
  OBX_TRACE_DEBUG("obx_verify_request opcode 0x%x: final:%d", opcode, (opcode & OBX_FINAL) != 0);
  p_scratch->code = opcode;
  p_scratch->sm_evt = evt;
  return evt;
}

// A response without the final bit, or with a code missing from the table, gives OBX_BAD_SM_EVT,
// on which obx_read_data drops the session. For example 0xA0 loses its final bit, is found as 0x20
// and becomes OBX_OK_CFM_CEVT, while 0xA7 becomes 0x27, is not found and stays bad.
uint8_t obx_verify_response(uint8_t code, tOBX_RX_SCRATCH *p_scratch) {
  static constexpr uint8_t obx_rsp_code[] = {
      0x10, 0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x30, 0x31, 0x32, 0x33, 0x34,
      0x35, 0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x4B,
      0x4C, 0x4D, 0x4E, 0x4F, 0x50, 0x51, 0x52, 0x53, 0x54, 0x55, 0x60, 0x61, 0};
  uint8_t evt = OBX_BAD_SM_EVT;
  if (code & OBX_FINAL) {
    uint8_t c = code & ~OBX_FINAL;
    if (c == OBX_RSP_CONTINUE) {
      evt = OBX_CONT_CFM_CEVT;
    } else {
      for (const uint8_t *p = obx_rsp_code; *p; ++p)
        if (*p == c) evt = c <= OBX_RSP_PARTIAL_CONTENT ? OBX_OK_CFM_CEVT : OBX_FAIL_CFM_CEVT;
    }
  }
  p_scratch->code = code;
  p_scratch->sm_evt = evt;
  return evt;
}

tOBX_STATUS obx_open_port(tOBX_PORT_CB *p_pcb, const BD_ADDR bd_addr, uint8_t scn) {
  // Leftovers of an earlier connection on this block must go first, or their bytes would be mixed
  // into the new stream.
  obx_free_buf(p_pcb);
  if (p_pcb->rx_mtu < OBX_MIN_MTU) p_pcb->rx_mtu = OBX_MIN_MTU;
  if (p_pcb->rx_mtu > OBX_MAX_MTU) p_pcb->rx_mtu = OBX_MAX_MTU;
  OBX_TRACE_DEBUG("obx_open_port rxmtu:%d, cbmtu:%d", p_pcb->rx_mtu, OBX_MAX_MTU);
  bool is_client = (p_pcb->handle & OBX_CL_HANDLE_MASK) != 0;
  static const BD_ADDR any = {0, 0, 0, 0, 0, 0};
  // CreateConnection can call obx_rfc_mgmt_cback before it returns, when hdl_map has no entry for
  // the port yet. The temporary pointer lets that callback still find the client whose connection
  // failed.
  if (is_client) obx_cb.p_temp_pcb = p_pcb;
  uint16_t port = 0;
  int rc = port_api().CreateConnection(OBX_RFC_SERVICE, scn, !is_client, static_cast<uint16_t>(p_pcb->rx_mtu + 1),
                           is_client ? bd_addr : any, &port, obx_rfc_mgmt_cback);
  if (is_client) obx_cb.p_temp_pcb = nullptr;
  if (rc != 0 || port < 1 || port > OBX_NUM_PORTS) return OBX_NO_RESOURCES;
  p_pcb->port_handle = port;
  // From here on callbacks that carry only a port number can be traced back to the session handle.
  obx_cb.hdl_map[port] = p_pcb->handle;
  port_api().SetEventCallback(port, obx_rfc_cback);
  port_api().SetEventMask(port, OBX_PORT_EVENT_MASK);
  OBX_TRACE_DEBUG("obx_open_port rxmtu:%d, port_handle:%d, port.handle:0x%x", p_pcb->rx_mtu, port,
                  p_pcb->handle);
  return OBX_SUCCESS;
}

void obx_close_port(uint16_t port_handle) { port_api().RemoveConnection(port_handle); }

// Sends p_txmsg and then the queued packets in order, until the queue is empty (TRUE) or the port
// takes less than a whole packet (FALSE). After FALSE the unsent rest stays in p_txmsg, and a
// later call, made on a flow control event, carries on from there.
BOOLEAN obx_rfc_snd_msg(tOBX_PORT_CB *p_pcb) {
  for (;;) {
    BT_HDR *p = p_pcb->p_txmsg;
    if (p == nullptr) p = p_pcb->p_txmsg = static_cast<BT_HDR *>(GKI_dequeue(&p_pcb->tx_q));
    if (p == nullptr) return TRUE;
    obx_stop_timer(&p_pcb->tle);
    uint16_t written = 0;
    port_api().WriteData(p_pcb->port_handle, reinterpret_cast<char *>(p->data + p->offset), p->len,
                         &written);
    if (written > p->len) written = p->len;
    // The timer must start while p_txmsg is still set, because obx_start_timer reads the packet's
    // event to choose the timeout.
    obx_start_timer(p_pcb);
    if (written != p->len) {
      // Step past the part the port took: of 500 bytes with 200 written, the offset grows by 200
      // and 300 remain.
      p->offset = static_cast<uint16_t>(p->offset + written);
      p->len = static_cast<uint16_t>(p->len - written);
      return FALSE;
    }
    GKI_freebuf(p);
    p_pcb->p_txmsg = nullptr;
  }
}

tOBX_PORT_CB *obx_port_handle_2cb(uint16_t port_handle) {
  if (port_handle < 1 || port_handle > OBX_NUM_PORTS) return nullptr;
  tOBX_HANDLE h = obx_cb.hdl_map[port_handle];
  OBX_TRACE_DEBUG("obx_port_handle_2cb port_handle:%d obx_handle:0x%x", port_handle, h);
  tOBX_PORT_CB *p = obx_handle_2pcb(h);
  // The map entry can outlive the connection, so the block must also agree that it owns this port.
  if (p && p->port_handle != port_handle) return nullptr;
  if (p) OBX_TRACE_DEBUG("p_pcb port_handle:%d", p->port_handle);
  return p;
}

void obx_rfc_cback(uint32_t code, uint16_t port_handle) {
  tOBX_PORT_CB *p = obx_port_handle_2cb(port_handle);
  if (p == nullptr) {
    OBX_TRACE_WARNING("Can not find control block");
    return;
  }
  post_port_evt(p, code);
}

void obx_rfc_mgmt_cback(uint32_t code, uint16_t port_handle) {
  tOBX_PORT_CB *p = obx_port_handle_2cb(port_handle);
  if (p) {
    post_port_evt(p, code == 0 ? OBX_PORT_EV_CONNECTED : OBX_PORT_EV_CONNECT_ERR);
  } else if (code != 0 && obx_cb.p_temp_pcb) {
    // No session is mapped to the port yet, so a failure belongs to the client now inside
    // obx_open_port. Clearing the pointer keeps a second callback from reporting it twice.
    p = obx_cb.p_temp_pcb;
    obx_cb.p_temp_pcb = nullptr;
    post_port_evt(p, OBX_PORT_EV_CONNECT_ERR);
  } else {
    OBX_TRACE_WARNING("mgmt cback: Can not find control block");
  }
}

// Builds one packet from the byte stream and returns it to the caller, who then owns it. Null
// means that no full packet is there yet, that no buffer was free, or that the session was
// dropped. An incomplete packet stays in p_rxmsg and is continued by the next call, so callers
// loop until null.
BT_HDR *obx_read_data(tOBX_PORT_CB *p_pcb, tOBX_VERIFY_OPCODE *p_verify) {
  OBX_TRACE_DEBUG("obx_read_data port_handle:%d", p_pcb->port_handle);
  for (;;) {
    if (p_pcb->p_rxmsg == nullptr) {
      p_pcb->p_rxmsg = OBX_HdrInit(p_pcb->handle | OBX_HANDLE_RX_MTU_MASK, OBX_RX_PKT_REQ_SIZE);
      if (p_pcb->p_rxmsg == nullptr) return nullptr;
      std::memset(scratch_of(p_pcb->p_rxmsg), 0, OBX_SCRATCH_SIZE);
    }
    BT_HDR *p = p_pcb->p_rxmsg;
    tOBX_RX_SCRATCH *s = scratch_of(p);
    uint16_t ask;
    // The reads go in steps so that no byte of the next packet is taken: 1 byte for the opcode, 2
    // for the length, then the rest. A 20-byte packet is asked for as 1, 2 and 17.
    if (s->code == 0 && p->len == 0)
      ask = 1;
    else if (p->len < 3)
      ask = static_cast<uint16_t>(3 - p->len);
    else
      ask = static_cast<uint16_t>(s->expected - p->len);
    // Never past the buffer, whatever the lengths say.
    int cap = GKI_get_buf_size(p) - static_cast<int>(BT_HDR_SIZE) - p->offset - p->len;
    if (cap < ask) ask = static_cast<uint16_t>(cap > 0 ? cap : 0);
    uint16_t got = 0;
    int rc = ask ? port_api().ReadData(p_pcb->port_handle,
                                      reinterpret_cast<char *>(p->data + p->offset + p->len), ask, &got)
                 : 0;
    if (rc != 0) OBX_TRACE_WARNING("Error %d returned from PORT_Read_Data, len:%d", rc, got);
    OBX_TRACE_DEBUG("ask_len: %d, got_len:%d", ask, got);
    // The port is drained; what has arrived so far is kept for the next receive event.
    if (got == 0) return nullptr;
    if (got > ask) got = ask;
    bool first = p->len == 0;
    p->len = static_cast<uint16_t>(p->len + got);
    // The opcode is checked on the very first byte, before the length that follows it is believed.
    if (first && p_verify(p->data[p->offset], s) == OBX_BAD_SM_EVT) {
      OBX_TRACE_WARNING("bad opcode:0x%x - Disconnecting", p->data[p->offset]);
      drop_session(p_pcb);
      return nullptr;
    }
    if (p->len >= 3 && s->expected == 0) {
      uint16_t pkt_len = be16(p->data + p->offset + 1);
      // A Connect carries 4 bytes of fixed fields after the length: shorter ones are bad.
      bool short_connect = s->code == OBX_REQ_CONNECT && p_verify == obx_verify_request && pkt_len < 7;
      uint16_t rx_mtu = OBX_HandleToMtu(p_pcb->handle | OBX_HANDLE_RX_MTU_MASK);
      // The length counts the 3 bytes of opcode and length too, so less than 3 is impossible. A
      // length of 4 would leave a single byte, too short for a header.
      if (pkt_len > rx_mtu || pkt_len < 3 || pkt_len == 4 || short_connect ||
          pkt_len > GKI_get_buf_size(p) - BT_HDR_SIZE - p->offset) {
        OBX_TRACE_WARNING("Received bad packet len -Disconnecting: %d RX MTU: %x", pkt_len, rx_mtu);
        drop_session(p_pcb);
        return nullptr;
      }
      s->expected = pkt_len;
    }
    if (s->expected && p->len == s->expected) {
      OBX_TRACE_DEBUG("got a packet. opcode:0x%x", s->code);
      // Detach the packet before handing it over, so that the next call starts a new one and
      // obx_free_buf does not free this one.
      p_pcb->p_rxmsg = nullptr;
      return p;
    }
  }
}

// Starts the session timer, with the port block's address as its parameter for the timeout
// handler. A sess_tout_val of 0 turns timing off, for disconnects as well.
void obx_start_timer(tOBX_PORT_CB *p_pcb) {
  if (obx_cb.sess_tout_val == 0) return;
  bool is_client = (p_pcb->handle & OBX_CL_HANDLE_MASK) != 0;
  uint16_t type = is_client ? BTU_TMR_OBX_CLIENT : BTU_TMR_OBX_SERVER;
  uint32_t tout = obx_cb.sess_tout_val;
  // While a Disconnect packet of this side is being sent, the disconnect timeout replaces the
  // session timeout.
  if (p_pcb->p_txmsg && p_pcb->p_txmsg->event == (is_client ? OBX_DISCONNECT_REQ_EVT : OBX_DISCONNECT_RSP_EVT))
    tout = OBX_DISC_TOUT_VALUE;
  p_pcb->tle.param = reinterpret_cast<uintptr_t>(p_pcb);
  OBX_TRACE_DEBUG("obx_start_timer type: %d, val:%d, p_tle:0x%lx", type, tout,
                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(&p_pcb->tle)));
  btu_start_timer(&p_pcb->tle, type, tout);
}

void obx_stop_timer(tGKI_TIMER_ENTRY *p_tle) {
  OBX_TRACE_DEBUG("obx_stop_timer p_tle:0x%lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p_tle)));
  btu_stop_timer(p_tle);
}

// Empties the four places where a port block holds packets: the partly read one, the partly
// written one and both queues. The pointers are cleared, so a repeated call does nothing.
void obx_free_buf(tOBX_PORT_CB *p_pcb) {
  if (p_pcb->p_rxmsg) {
    OBX_TRACE_WARNING("obx_free_buf release p_rxmsg");
    GKI_freebuf(p_pcb->p_rxmsg);
    p_pcb->p_rxmsg = nullptr;
  }
  while (void *p = GKI_dequeue(&p_pcb->rx_q)) {
    OBX_TRACE_WARNING("obx_free_buf release rx_q");
    GKI_freebuf(p);
  }
  while (void *p = GKI_dequeue(&p_pcb->tx_q)) GKI_freebuf(p);
  if (p_pcb->p_txmsg) {
    OBX_TRACE_WARNING("obx_free_buf release p_txmsg");
    GKI_freebuf(p_pcb->p_txmsg);
    p_pcb->p_txmsg = nullptr;
  }
}

namespace {

// A bad packet from a client: the connection is closed and the session ends at once.
void sr_drop(tOBX_PORT_CB *p_pcb) {
  obx_close_port(p_pcb->port_handle);
  // The close event leads to sa_connection_error in each state of the table, which also frees the
  // bad packet still held in p_rxmsg.
  if (tOBX_SR_SESS_CB *p_scb = obx_sr_get_scb(p_pcb->handle)) obx_ssm_event(p_scb, OBX_PORT_CLOSE_SEVT, nullptr);
}

}  // namespace

// The address from the mailbox is compared with the blocks of the layer before it is followed. A
// block with handle 0 has been released since the event was posted, and its event is discarded.
tOBX_PORT_CB *obx_msg_2pcb(const void *p_data) {
  tOBX_PORT_CB *p_pcb;
  std::memcpy(&p_pcb, p_data, sizeof(p_pcb));
  if (p_pcb == nullptr) return nullptr;
  for (tOBX_SR_SESS_CB &s : obx_cb.sr_sess)
    if (p_pcb == &s.ll_cb) return p_pcb->handle != 0 ? p_pcb : nullptr;
  for (tOBX_CL_CB &c : obx_cb.ccb)
    if (p_pcb == &c.ll_cb) return p_pcb->handle != 0 ? p_pcb : nullptr;
  OBX_TRACE_ERROR("OBX event names no port block of the layer");
  return nullptr;
}

// Runs in answer to the message from post_port_evt. The code is a set of bits, so one message can
// carry several events; they are handled in the order connect, failure, receive, send.
void obx_sr_proc_evt(void *p_data) {
  tOBX_PORT_CB *p_pcb = obx_msg_2pcb(p_data);
  uint32_t code;
  std::memcpy(&code, static_cast<uint8_t *>(p_data) + sizeof(p_pcb), sizeof(code));
  if (p_pcb == nullptr || p_pcb->port_handle == 0) return;
  OBX_TRACE_DEBUG("obx_sr_proc_evt handle: 0x%x, port_handle:%d", p_pcb->handle, p_pcb->port_handle);
  tOBX_SR_SESS_CB *p_scb = obx_sr_get_scb(p_pcb->handle);
  if (p_scb == nullptr) {
    OBX_TRACE_ERROR("Could not find control block for handle: 0x%x", p_pcb->handle);
    return;
  }
  p_pcb->p_drop = sr_drop;
  if (code & OBX_PORT_EV_CONNECTED) {
    // A non-zero tx_mtu marks the link as up: sa_connection_error reports a close to the
    // application only when it is set. The timer started next ends a link on which no Connect
    // request follows.
    p_pcb->tx_mtu = OBX_MIN_MTU;
    obx_start_timer(p_pcb);
    uint16_t lcid;
    port_api().CheckConnection(p_pcb->port_handle, p_scb->peer_addr, &lcid);
  }
  if (code & OBX_PORT_EV_CONNECT_ERR) {
    obx_ssm_event(p_scb, OBX_PORT_CLOSE_SEVT, nullptr);
    return;
  }
  if (code & OBX_PORT_EV_RXCHAR) {
    // The port handle is tested again for each packet, because the application's callback may stop
    // the server and wipe this session.
    while (p_scb->ll_cb.port_handle) {
      BT_HDR *p = obx_read_data(p_pcb, obx_verify_request);
      if (p == nullptr) break;
      uint8_t sm_evt = obx_rx_scratch(p).sm_evt;
      // Request events of the API are numbered one above the state machine's, and sa_snd_part
      // subtracts the 1 again when it replays a saved request.
      p->event = static_cast<uint16_t>(sm_evt + 1);
      DispObxMsg(p, static_cast<uint8_t>(obx_api_evt_to_disp_type(static_cast<uint8_t>(p->event)) | OBX_DISP_IS_RECV));
      obx_sr_proc_pkt(p_scb, p);
    }
  }
  if (code & OBX_PORT_EV_TXEMPTY) obx_ssm_event(p_scb, OBX_TX_EMPTY_SEVT, nullptr);
  // Writing resumes when both bits are present. In the partial-send state it must pass through the
  // state machine, so that the saved state is restored once the packet is out.
  if ((code & (OBX_PORT_EV_FC | OBX_PORT_EV_FCS)) == (OBX_PORT_EV_FC | OBX_PORT_EV_FCS)) {
    OBX_TRACE_EVENT("sr flow control event - FCS SET ----");
    if (p_scb->state == OBX_SS_PARTIAL_SENT)
      obx_ssm_event(p_scb, OBX_FCS_SET_SEVT, nullptr);
    else if (p_pcb->p_txmsg)
      obx_rfc_snd_msg(p_pcb);  // the rest of a response sent outside the partial-send state
  }
}

void obx_sr_timeout(tGKI_TIMER_ENTRY *p_tle) {
  auto *p_pcb = reinterpret_cast<tOBX_PORT_CB *>(p_tle->param);
  if (p_pcb == nullptr) return;
  tOBX_SR_SESS_CB *p_scb = obx_sr_get_scb(p_pcb->handle);
  if (p_scb == nullptr) return;
  // The timer is restarted before the event is raised, since the action may want it stopped, as
  // sa_nc_to does. In the opposite order that stop would be undone.
  obx_start_timer(p_pcb);
  obx_ssm_event(p_scb, OBX_TIMEOUT_SEVT, nullptr);
  if (tOBX_SR_CB *p_cb = obx_sr_get_cb(p_scb->handle); p_cb && p_cb->p_cback) {
    tOBX_EVT_PARAM zero{};
    p_cb->p_cback(p_pcb->handle, OBX_TIMEOUT_EVT, zero, nullptr);
  }
}
