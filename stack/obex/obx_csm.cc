// The OBEX client: sessions, the client API, response processing and the session state
// machine with its actions.
#include <cstring>

#include "obx_int.h"
#include "port_ops.h"
#include "rfc_obx_hooks.h"

namespace {

// The values up to CA_SAVE_REQ are indexes into obx_cl_action, so both must keep the same order.
// CA_IGNORE drops the event with its packet; CA_NONE changes the state and runs no action.
enum : uint8_t {
  CA_SND_REQ,
  CA_NOTIFY,
  CA_CONNECT_ERROR,
  CA_STATE,
  CA_CLOSE_PORT,
  CA_CONNECT_FAIL,
  CA_DISCNT_REQ,
  CA_START_TIMER,
  CA_FAIL_RSP,
  CA_SND_PART,
  CA_SAVE_REQ,
  CA_IGNORE = 0xFE,
  CA_NONE = 0xFF,
};

// obx_csm_event sets next before it runs the action, and a nonzero result of the action then
// replaces it.
struct Row {
  uint8_t action;
  uint8_t next;  // 0: unchanged
};

// The event is not allowed in this state: it is logged and its packet freed.
constexpr Row X = {CA_IGNORE, 0};
// The rows every state shares.
constexpr Row C1 = {CA_SND_REQ, OBX_CS_DISCNT_REQ_SENT};
constexpr Row C2 = {CA_SND_REQ, OBX_CS_ABORT_REQ_SENT};
// Keeps the state, so that ca_notify can still tell which request the response ends.
constexpr Row C3 = {CA_NOTIFY, 0};
// ca_connect_error frees the session, so the next state given here does not outlive the action.
constexpr Row C4 = {CA_CONNECT_ERROR, OBX_CS_NOT_CONNECTED};
// The new state comes from save_state, by way of ca_state.
constexpr Row C5 = {CA_STATE, 0};
constexpr Row C6 = {CA_FAIL_RSP, 0};
// Only the port is closed; the session block stays until the port close event reaches C4.
constexpr Row C7 = {CA_CLOSE_PORT, OBX_CS_NOT_CONNECTED};

// One row per state, one column per event:
// CONN_R DISCNT_R PUT_R GET_R SETPATH_R ABORT_R | OK_C CONT_C FAIL_C | PORT_CLS TX_EMPTY FCS_SET STATE TIMEOUT
constexpr Row obx_cl_state_table[OBX_CS_MAX - 1][OBX_MAX_CEVT] = {
    /* NOT_CONN */ {{CA_SND_REQ, OBX_CS_CONNECT_REQ_SENT}, X, X, X, X, X, X, X, X, C4, C7, X, C5, X},
    /* CONN_RS */
    {X, {CA_DISCNT_REQ, 0}, X, X, X, X, C3, X, {CA_CONNECT_FAIL, OBX_CS_UNAUTH}, C4, X, X, C5, C7},
    /* UNAUTH */ {{CA_SND_REQ, OBX_CS_CONNECT_REQ_SENT}, C7, X, X, X, X, X, X, X, C4, X, X, C5, X},
    /* CONN */
    {X, C1, {CA_SND_REQ, OBX_CS_PUT_REQ_SENT}, {CA_SND_REQ, OBX_CS_GET_REQ_SENT},
     {CA_SND_REQ, OBX_CS_SETPATH_REQ_SENT}, {CA_NOTIFY, OBX_CS_CONNECTED}, X, X, X, C4, X, X, C5, X},
    /* DISCNT_RS */
    {X, C7, X, X, X, X, {CA_NOTIFY, OBX_CS_NOT_CONNECTED}, {CA_START_TIMER, OBX_CS_DISCNT_REQ_SENT}, C7, C4, X,
     X, C5, C7},
    /* OP_UNAUTH */
    {X, C7, {CA_SND_REQ, OBX_CS_PUT_REQ_SENT}, {CA_SND_REQ, OBX_CS_GET_REQ_SENT},
     {CA_SND_REQ, OBX_CS_SETPATH_REQ_SENT}, {CA_NONE, OBX_CS_CONNECTED}, X, X, X, C4, X, X, C5, X},
    /* SETPATH_RS */ {X, C1, X, X, X, X, C3, X, C6, C4, X, X, C5, X},
    /* ABORT_RS */
    {X, C1, X, X, X, X, C3, {CA_START_TIMER, OBX_CS_ABORT_REQ_SENT}, {CA_NOTIFY, OBX_CS_CONNECTED}, C4, X, X, C5,
     X},
    /* PUT_RS */ {X, C1, X, X, X, C2, C3, {CA_NOTIFY, OBX_CS_PUT_TRANSACTION}, C6, C4, X, X, C5, X},
    /* GET_RS */ {X, C1, X, X, X, C2, C3, {CA_NOTIFY, OBX_CS_GET_TRANSACTION}, C6, C4, X, X, C5, X},
    /* PUT */ {X, C1, {CA_SND_REQ, OBX_CS_PUT_REQ_SENT}, X, X, C2, X, X, X, C4, X, X, C5, X},
    /* GET */ {X, C1, X, {CA_SND_REQ, OBX_CS_GET_REQ_SENT}, X, C2, X, X, X, C4, X, X, C5, X},
    /* PART */
    {X, C7, X, X, X, {CA_SAVE_REQ, OBX_CS_PARTIAL_SENT}, X, X, X, C4, X, {CA_SND_PART, 0}, C5, X},
};

// The API event a response reports, by the state it ends (index 0 unused).
constexpr uint8_t obx_cl_state_2_event_map[OBX_CS_MAX] = {
    0, OBX_DISCONNECT_RSP_EVT, OBX_CONNECT_RSP_EVT, 0, OBX_ABORT_RSP_EVT, OBX_DISCONNECT_RSP_EVT, 0,
    OBX_SETPATH_RSP_EVT, OBX_ABORT_RSP_EVT, OBX_PUT_RSP_EVT, OBX_GET_RSP_EVT, OBX_PUT_RSP_EVT, OBX_GET_RSP_EVT, 0};

void put_be16(uint8_t *p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
// High byte first, with shifts of 24, 16, 8 and 0: 0x01020304 is written as 01 02 03 04.
void put_be32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
// Takes the pointer by reference and clears it, so a field or argument released here is not freed
// a second time further up. Null is allowed.
void free_pkt(BT_HDR *&p) {
  if (p) GKI_freebuf(p);
  p = nullptr;
}

// Moves the packet's start back into the room before offset, so the headers need not be moved. The
// prefix must begin with an opcode and two length bytes, which are overwritten with the new total:
// offset 20 and len 10 with a prefix of 3 become offset 17, len 13 and a length field of 00 0D. On
// false the packet is unchanged.
bool prepend(BT_HDR *p, const uint8_t *prefix, uint16_t n) {
  if (p->offset < n) return false;
  p->offset = static_cast<uint16_t>(p->offset - n);
  std::memcpy(p->data + p->offset, prefix, n);
  p->len = static_cast<uint16_t>(p->len + n);
  put_be16(p->data + p->offset + 1, p->len);
  return true;
}

// Gives the packet away in either case: to the callback, or back to the pool when the session has
// none.
void cl_report(tOBX_CL_CB *p_ccb, tOBX_EVENT evt, uint8_t code, tOBX_EVT_PARAM param, BT_HDR *p_pkt) {
  if (p_ccb->p_cback)
    p_ccb->p_cback(p_ccb->ll_cb.handle, evt, code, param, p_pkt);
  else if (p_pkt)
    GKI_freebuf(p_pkt);
}

// Takes the next free session in turn, so a handle just given up is not reused at once while
// others are free. hdl_map[0] holds the place to start, as port handles begin at 1. With start 2
// and that session free, the handle gets number 3 and the next search begins behind it. Null when
// all are in use.
tOBX_CL_CB *cl_alloc() {
  uint8_t start = static_cast<uint8_t>(obx_cb.hdl_map[0] & 0xFF);
  for (uint8_t k = 0; k < OBX_NUM_CL_SESSIONS; ++k) {
    uint8_t i = static_cast<uint8_t>((start + k) % OBX_NUM_CL_SESSIONS);
    tOBX_CL_CB *p = &obx_cb.ccb[i];
    // A nonzero handle marks a session as taken.
    if (p->ll_cb.handle) continue;
    *p = tOBX_CL_CB{};
    p->ll_cb.handle = static_cast<tOBX_HANDLE>((i + 1) | OBX_CL_HANDLE_MASK);
    // obx_cl_timeout finds its way back to the session through this pointer.
    p->ll_cb.tle.param = reinterpret_cast<uintptr_t>(&p->ll_cb);
    p->conn_id = OBX_INVALID_CONN_ID;
    obx_cb.hdl_map[0] = static_cast<tOBX_HANDLE>((i + 1) % OBX_NUM_CL_SESSIONS);
    OBX_TRACE_DEBUG("obx_cl_alloc_cb obx handle:0x%x, yy:%d, next: %d", p->ll_cb.handle, i, obx_cb.hdl_map[0]);
    return p;
  }
  return nullptr;
}

// Releases everything the session holds and resets the block. The handle becomes 0, which is how
// obx_csm_event and the read loop notice that the session has gone.
void cl_free(tOBX_CL_CB *p_ccb) {
  // The map entry is cleared only while it still names this session; another one may have the port
  // by now.
  if (p_ccb->ll_cb.port_handle >= 1 && p_ccb->ll_cb.port_handle <= OBX_NUM_PORTS &&
      obx_cb.hdl_map[p_ccb->ll_cb.port_handle] == p_ccb->ll_cb.handle)
    obx_cb.hdl_map[p_ccb->ll_cb.port_handle] = 0;
  free_pkt(p_ccb->p_next_req);
  free_pkt(p_ccb->p_saved_req);
  free_pkt(p_ccb->p_auth);
  obx_free_buf(&p_ccb->ll_cb);
  // The timer entry lies inside the block, so it must be stopped before the block is wiped.
  obx_stop_timer(&p_ccb->ll_cb.tle);
  *p_ccb = tOBX_CL_CB{};
}

// Sends a request, keeping a copy for OBX_AuthResponse in case the server asks for authentication.
// The packet moves to p_txmsg, and p_pkt is cleared so that obx_csm_event does not free it.
uint8_t ca_snd_req(tOBX_CL_CB *p_ccb, BT_HDR *&p_pkt) {
  // ca_notify later checks the response against this bit.
  p_ccb->final = (p_pkt->data[p_pkt->offset] & OBX_FINAL) ? 1 : 0;
  OBX_TRACE_DEBUG("obx_ca_snd_req rsp_code: 0x%x final:%d", p_ccb->rsp_code, p_ccb->final);
  free_pkt(p_ccb->p_saved_req);
  p_ccb->p_saved_req = obx_dup_pkt(p_pkt);
  DispObxMsg(p_pkt, obx_api_evt_to_disp_type(static_cast<uint8_t>(p_pkt->event)));
  free_pkt(p_ccb->ll_cb.p_txmsg);
  p_ccb->ll_cb.p_txmsg = p_pkt;
  p_pkt = nullptr;
  if (!obx_rfc_snd_msg(&p_ccb->ll_cb)) {
    // The state here is already the one the request leads to. It is parked while the packet is
    // partly sent, and ca_snd_part brings it back once the rest has gone.
    p_ccb->save_state = p_ccb->state;
    return OBX_CS_PARTIAL_SENT;
  }
  return 0;
}

uint8_t ca_close_port(tOBX_CL_CB *p_ccb, BT_HDR *&p_pkt) {
  free_pkt(p_pkt);
  obx_close_port(p_ccb->ll_cb.port_handle);
  return 0;
}

// Turns a response into an event for the profile. The state it sees is the one the table row has
// already set. Paths that close the connection or go on with an operation report at once; the
// others set api_evt and let obx_csm_event report when the new state is in place.
uint8_t ca_notify(tOBX_CL_CB *p_ccb, BT_HDR *&p_pkt) {
  uint8_t state = p_ccb->state;
  bool cont = p_ccb->rsp_code == OBX_RSP_CONTINUE;
  // Continue after a final Put, or anything but Continue after a request that was not final,
  // breaks the exchange, and the connection is given up. A final Get may well be answered with
  // Continue, as the server has more to send.
  if (p_pkt && ((p_ccb->final && cont && state == OBX_CS_PUT_TRANSACTION) || (!p_ccb->final && !cont))) {
    OBX_TRACE_ERROR("final:%d on the request mismatch the responde code:0x%x", p_ccb->final, p_ccb->rsp_code);
    // The row may have moved the state on already, so prev_state names the request. It must be
    // read before the nested event below, which overwrites it.
    uint8_t evt = obx_cl_state_2_event_map[p_ccb->prev_state];
    // Puts the session in NOT_CONNECTED before the profile hears of it. In that state
    // OBX_TX_EMPTY_CEVT closes the port, which is what the event after the report is for.
    p_ccb->save_state = OBX_CS_NOT_CONNECTED;
    obx_csm_event(p_ccb, OBX_STATE_CEVT, nullptr);
    BT_HDR *p = p_pkt;
    p_pkt = nullptr;
    cl_report(p_ccb, static_cast<tOBX_EVENT>(evt), p_ccb->rsp_code, tOBX_EVT_PARAM{}, p);
    obx_csm_event(p_ccb, OBX_TX_EMPTY_CEVT, nullptr);
    return 0;
  }
  uint8_t evt = obx_cl_state_2_event_map[state];
  // Two Abort rows come here with CONNECTED: an Abort with no operation running, which is answered
  // without sending anything, and an Abort the server refused.
  if (state == OBX_CS_CONNECTED) evt = OBX_ABORT_RSP_EVT;
  if (evt == 0) return 0;
  // The server has accepted our Disconnect. The profile is told first, then the port is closed.
  if (state == OBX_CS_NOT_CONNECTED) {
    BT_HDR *p = p_pkt;
    p_pkt = nullptr;
    cl_report(p_ccb, OBX_DISCONNECT_RSP_EVT, p_ccb->rsp_code, tOBX_EVT_PARAM{}, p);
    obx_csm_event(p_ccb, OBX_TX_EMPTY_CEVT, nullptr);
    return 0;
  }
  if (state == OBX_CS_CONNECT_REQ_SENT) {
    // obx_cl_proc_pkt sets this code when the server failed our challenge. The state is still
    // CONNECT_REQ_SENT, so the event below runs ca_discnt_req.
    if (p_ccb->rsp_code == OBX_RSP_FAILED_AUTH) {
      BT_HDR *p = p_pkt;
      p_pkt = nullptr;
      cl_report(p_ccb, OBX_CONNECT_RSP_EVT, OBX_RSP_FAILED_AUTH, p_ccb->param, p);
      obx_csm_event(p_ccb, OBX_DISCNT_REQ_SEVT, nullptr);
      return 0;
    }
    p_ccb->api_evt = OBX_CONNECT_RSP_EVT;
    return OBX_CS_CONNECTED;
  }
  // The profile may send the next part from inside this callback, which moves the state on.
  // Returning 0 keeps obx_csm_event from overwriting that new state.
  if (state == OBX_CS_PUT_TRANSACTION || state == OBX_CS_GET_TRANSACTION) {
    BT_HDR *p = p_pkt;
    p_pkt = nullptr;
    cl_report(p_ccb, static_cast<tOBX_EVENT>(evt), p_ccb->rsp_code, tOBX_EVT_PARAM{}, p);
    return 0;
  }
  p_ccb->api_evt = evt;
  return OBX_CS_CONNECTED;
}

// The port is gone. Callback, handle and parameters are copied out first because cl_free wipes
// them, and the callback runs last, when the session is already free for a new connection.
uint8_t ca_connect_error(tOBX_CL_CB *p_ccb, BT_HDR *&p_pkt) {
  tOBX_EVT_PARAM param = p_ccb->param;
  tOBX_CL_CBACK *p_cback = p_ccb->p_cback;
  tOBX_HANDLE h = p_ccb->ll_cb.handle;
  cl_free(p_ccb);
  BT_HDR *p = p_pkt;
  p_pkt = nullptr;
  if (p_cback)
    p_cback(h, OBX_CLOSE_IND_EVT, 0, param, p);
  else if (p)
    GKI_freebuf(p);
  return 0;
}

uint8_t ca_state(tOBX_CL_CB *p_ccb, BT_HDR *&) { return p_ccb->save_state; }

bool has_challenge(BT_HDR *p) { return p && OBX_CheckHdr(p, OBX_HI_CHALLENGE) != nullptr; }

// A Connect was refused; the row has moved to UNAUTH. With a challenge, a copy of the response is
// kept and the profile is asked for a password, which it gives through OBX_AuthResponse. Otherwise
// the refusal is reported and the disconnect event closes the port from UNAUTH.
uint8_t ca_connect_fail(tOBX_CL_CB *p_ccb, BT_HDR *&p_pkt) {
  if (p_ccb->rsp_code == OBX_RSP_UNAUTHORIZED && has_challenge(p_pkt)) {
    free_pkt(p_ccb->p_auth);
    p_ccb->p_auth = obx_dup_pkt(p_pkt);
    p_ccb->api_evt = OBX_PASSWORD_EVT;
    return 0;
  }
  BT_HDR *p = p_pkt;
  p_pkt = nullptr;
  cl_report(p_ccb, OBX_CONNECT_RSP_EVT, p_ccb->rsp_code, p_ccb->param, p);
  obx_csm_event(p_ccb, OBX_DISCNT_REQ_SEVT, nullptr);
  return 0;
}

// Disconnect while the Connect exchange is not complete. Normally the port is just closed. When
// the server accepted the Connect but failed our challenge (wait_auth 2), it believes the
// connection exists, so a real Disconnect is sent. The caller's packet is dropped either way.
uint8_t ca_discnt_req(tOBX_CL_CB *p_ccb, BT_HDR *&p_pkt) {
  if (p_ccb->wait_auth == 2) {
    p_ccb->wait_auth = 0;
    free_pkt(p_pkt);
    BT_HDR *p = OBX_HdrInit(0, OBX_MIN_MTU);
    if (p) {
      // 3 bytes of opcode and length, or 8 with the Connection Id header: its id byte and four
      // bytes of value.
      uint8_t pre[8] = {OBX_REQ_DISCONNECT, 0, 0};
      uint16_t n = 3;
      if (p_ccb->conn_id != OBX_INVALID_CONN_ID) {
        pre[3] = OBX_HI_CONN_ID;
        put_be32(pre + 4, p_ccb->conn_id);
        n = 8;
      }
      prepend(p, pre, n);
      p->event = OBX_DISCONNECT_REQ_EVT;
      // Must be set before ca_snd_req, which saves the current state when the packet goes out only
      // in part.
      p_ccb->state = OBX_CS_DISCNT_REQ_SENT;
      uint8_t r = ca_snd_req(p_ccb, p);
      return r ? r : static_cast<uint8_t>(OBX_CS_DISCNT_REQ_SENT);
    }
  }
  free_pkt(p_pkt);
  obx_close_port(p_ccb->ll_cb.port_handle);
  p_ccb->wait_auth = 0;
  return OBX_CS_NOT_CONNECTED;
}

// Continue is no end to a Disconnect or Abort, so the session goes on waiting with a fresh timer.
uint8_t ca_start_timer(tOBX_CL_CB *p_ccb, BT_HDR *&p_pkt) {
  free_pkt(p_pkt);
  obx_start_timer(&p_ccb->ll_cb);
  return 0;
}

// SetPath, Put or Get failed. Its rows keep the state, so the map still gives the matching
// response event. A challenge leads to OP_UNAUTH and a password request instead, and the operation
// can then be sent again.
uint8_t ca_fail_rsp(tOBX_CL_CB *p_ccb, BT_HDR *&p_pkt) {
  if (p_ccb->rsp_code == OBX_RSP_UNAUTHORIZED && has_challenge(p_pkt)) {
    free_pkt(p_ccb->p_auth);
    p_ccb->p_auth = obx_dup_pkt(p_pkt);
    p_ccb->api_evt = OBX_PASSWORD_EVT;
    return OBX_CS_OP_UNAUTH;
  }
  p_ccb->api_evt = obx_cl_state_2_event_map[p_ccb->state];
  return OBX_CS_CONNECTED;
}

// The channel can take data again. If the packet is still not out, the session stays in
// PARTIAL_SENT. Otherwise the parked state is restored first, because a waiting request has to be
// judged by that state. The 0 returned leaves the states set by the nested events alone.
uint8_t ca_snd_part(tOBX_CL_CB *p_ccb, BT_HDR *&) {
  if (!obx_rfc_snd_msg(&p_ccb->ll_cb)) return 0;
  obx_csm_event(p_ccb, OBX_STATE_CEVT, nullptr);
  if (BT_HDR *p = p_ccb->p_next_req) {
    p_ccb->p_next_req = nullptr;
    // Relies on the API request events being one higher than their state machine events. Only the
    // Abort column of the table saves a request.
    obx_csm_event(p_ccb, static_cast<uint8_t>(p->event - 1), p);
  }
  return 0;
}

// Holds one request until the partly sent packet is out. A later one replaces it.
uint8_t ca_save_req(tOBX_CL_CB *p_ccb, BT_HDR *&p_pkt) {
  if (p_ccb->p_next_req) {
    OBX_TRACE_WARNING("free next req: 0x%x", p_ccb->p_next_req->event);
    free_pkt(p_ccb->p_next_req);
  }
  p_ccb->p_next_req = p_pkt;
  p_pkt = nullptr;
  return 0;
}

using tCA = uint8_t (*)(tOBX_CL_CB *, BT_HDR *&);
constexpr tCA obx_cl_action[] = {ca_snd_req,    ca_notify,      ca_connect_error, ca_state,
                                 ca_close_port, ca_connect_fail, ca_discnt_req,   ca_start_timer,
                                 ca_fail_rsp,   ca_snd_part,    ca_save_req};
// Checks the number of entries only; the order has to be kept by hand.
static_assert(sizeof(obx_cl_action) / sizeof(obx_cl_action[0]) == CA_SAVE_REQ + 1);

// The opcode, length and (for the first packet of an operation, an Abort or a Disconnect)
// the Connection Id header in front of a request.
tOBX_STATUS send_req(tOBX_HANDLE handle, uint8_t opcode, uint8_t event, uint8_t sm_evt, BT_HDR *p_pkt,
                     const uint8_t *p_extra = nullptr, uint8_t extra_len = 0, bool id_always = false) {
  // The packet is taken on every path: freed on an error, or passed to the state machine.
  tOBX_CL_CB *p_ccb = obx_cl_get_cb(handle);
  if (p_ccb == nullptr) {
    if (p_pkt) GKI_freebuf(p_pkt);
    return OBX_BAD_HANDLE;
  }
  if (p_pkt == nullptr) p_pkt = OBX_HdrInit(0, OBX_MIN_MTU);
  if (p_pkt == nullptr) return OBX_NO_RESOURCES;
  // Room for 3 bytes of opcode and length, up to 4 extra bytes and a Connection Id of 5. SetPath
  // with its 2 extra bytes uses 10.
  uint8_t pre[12] = {opcode, 0, 0};
  uint16_t n = 3;
  for (uint8_t i = 0; i < extra_len; ++i) pre[n++] = p_extra[i];
  // A request sent from these states begins an operation, or repeats one after a challenge. Later
  // parts of a Put or Get leave the id out.
  bool first = p_ccb->state == OBX_CS_CONNECTED || p_ccb->state == OBX_CS_OP_UNAUTH;
  if (p_ccb->conn_id != OBX_INVALID_CONN_ID &&
      (id_always || first || opcode == OBX_REQ_ABORT || opcode == OBX_REQ_DISCONNECT)) {
    pre[n] = OBX_HI_CONN_ID;
    put_be32(pre + n + 1, p_ccb->conn_id);
    n = static_cast<uint16_t>(n + 5);
  }
  if (!prepend(p_pkt, pre, n)) {
    GKI_freebuf(p_pkt);
    return OBX_NO_RESOURCES;
  }
  p_pkt->event = event;
  // OBX_SUCCESS means the request reached the state machine. A state that does not allow it still
  // drops the packet.
  obx_csm_event(p_ccb, sm_evt, p_pkt);
  return OBX_SUCCESS;
}

}  // namespace

// The low six bits number the session from 1. The last test compares the whole handle with the one
// in the block, so a handle whose session has been freed gives null.
tOBX_CL_CB *obx_cl_get_cb(tOBX_HANDLE handle) {
  if (!(handle & OBX_CL_HANDLE_MASK) || (handle & 0xFF00)) return nullptr;
  unsigned n = handle & 0x3F;
  if (n < 1 || n > OBX_NUM_CL_SESSIONS) return nullptr;
  tOBX_CL_CB *p = &obx_cb.ccb[n - 1];
  return p->ll_cb.handle == handle ? p : nullptr;
}

// Runs one event through the table and takes p_pkt. An action that keeps or passes on the packet
// clears the pointer; whatever is left goes to the callback or is freed here. Actions may call
// this function again, so the state can have moved on when they return.
void obx_csm_event(tOBX_CL_CB *p_ccb, uint8_t event, BT_HDR *p_pkt) {
  uint8_t state = p_ccb->state;
  if (state == OBX_CS_NULL || state >= OBX_CS_MAX || event >= OBX_MAX_CEVT) {
    OBX_TRACE_WARNING("Invalid state: %d", state);
    free_pkt(p_pkt);
    return;
  }
  OBX_TRACE_DEBUG("Client Handle 0x%x, State: %d, event: %d", p_ccb->ll_cb.handle, state, event);
  // OBX_CS_NULL has no row, so the first row belongs to state 1.
  const Row row = obx_cl_state_table[state - 1][event];
  if (row.action == CA_IGNORE) {
    OBX_TRACE_WARNING("Ignore event %d in state %d", event, state);
    free_pkt(p_pkt);
    return;
  }
  // The state on entry, also when the row keeps it: a mismatched response reports by it.
  p_ccb->prev_state = state;
  // Set before the action, since ca_snd_req and ca_notify work from the new state.
  if (row.next) p_ccb->state = row.next;
  tOBX_HANDLE handle = p_ccb->ll_cb.handle;
  if (row.action != CA_NONE) {
    uint8_t r = obx_cl_action[row.action](p_ccb, p_pkt);
    // After cl_free the block is empty, and writing a state into it would spoil a free session.
    if (p_ccb->ll_cb.handle != handle) {  // the session was freed
      free_pkt(p_pkt);
      return;
    }
    if (r) p_ccb->state = r;
  }
  OBX_TRACE_DEBUG("result state = %d", p_ccb->state);
  // The report waits until the new state is set, so the profile can send its next request from the
  // callback. The fields are cleared first because that request runs this function again. Nothing
  // in the session is touched after the callback, which may have ended it.
  if (p_ccb->api_evt) {
    uint8_t evt = p_ccb->api_evt;
    uint8_t code = p_ccb->rsp_code;
    tOBX_EVT_PARAM param = p_ccb->param;
    p_ccb->api_evt = OBX_NULL_EVT;
    p_ccb->rsp_code = 0;
    p_ccb->param = tOBX_EVT_PARAM{};
    cl_report(p_ccb, static_cast<tOBX_EVENT>(evt), code, param, p_pkt);
    return;
  }
  free_pkt(p_pkt);
}

// Handles one complete response: takes out the code, reads the Connect fields, checks the server's
// digest if we asked for one, and runs the state machine with the event left in the packet's
// scratch area.
void obx_cl_proc_pkt(tOBX_CL_CB *p_ccb, BT_HDR *p_pkt) {
  uint8_t *b = p_pkt->data + p_pkt->offset;
  uint8_t sm_evt = obx_rx_scratch(p_pkt).sm_evt;
  // Without the final bit the code can be compared with the OBX_RSP constants directly.
  p_ccb->rsp_code = b[0] & static_cast<uint8_t>(~OBX_FINAL);
  p_pkt->event = OBX_PUT_RSP_EVT;
  uint8_t disp = obx_cl_state_2_event_map[p_ccb->state < OBX_CS_MAX ? p_ccb->state : 0];
  if (p_ccb->state == OBX_CS_CONNECT_REQ_SENT) {
    // A Connect response carries its version, flags and maximum packet length.
    if (p_pkt->len < 7) {
      OBX_TRACE_WARNING("Received bad packet len -Disconnecting: %d RX MTU: %x", p_pkt->len, p_ccb->ll_cb.rx_mtu);
      GKI_freebuf(p_pkt);
      obx_close_port(p_ccb->ll_cb.port_handle);
      return;
    }
    p_pkt->event = OBX_CONNECT_RSP_EVT;
    p_ccb->param = tOBX_EVT_PARAM{};
    p_ccb->param.conn.handle = p_ccb->ll_cb.handle;
    // The server's maximum packet length, high byte first: 0x04, 0x00 is 1024. It is kept within
    // OBX_MAX_MTU, 0 becomes OBX_MIN_MTU, and the result limits what we send.
    uint16_t mtu = static_cast<uint16_t>((b[5] << 8) | b[6]);
    if (mtu > OBX_MAX_MTU) mtu = OBX_MAX_MTU;
    if (mtu == 0) mtu = OBX_MIN_MTU;
    p_ccb->param.conn.mtu = mtu;
    std::memcpy(p_ccb->param.conn.peer_addr, p_ccb->peer_addr, BD_ADDR_LEN);
    p_ccb->ll_cb.tx_mtu = mtu;
    uint32_t id;
    if (OBX_Read4ByteHdr(p_pkt, OBX_HI_CONN_ID, &id)) {
      p_ccb->conn_id = id;
      OBX_TRACE_DEBUG("Connection ID: 0x%x", id);
    }
  }
  DispObxMsg(p_pkt, static_cast<uint8_t>((disp ? obx_api_evt_to_disp_type(disp) : 12) | OBX_DISP_IS_RECV));
  // We challenged the server in OBX_AuthResponse, so its OK counts only with the right digest. A
  // missing response header fails just like a wrong digest. The state machine event stays that of
  // an OK, and ca_notify finds the failure in rsp_code.
  if (p_ccb->wait_auth == 1 && p_ccb->rsp_code == OBX_RSP_OK && p_ccb->state == OBX_CS_CONNECT_REQ_SENT) {
    p_ccb->wait_auth = 0;
    tOBX_TRIPLET t[3];
    uint8_t n = 3;
    bool good = false;
    if (p_ccb->p_auth && OBX_ReadTriplet(p_pkt, OBX_HI_AUTH_RSP, t, &n)) {
      for (uint8_t i = 0; i < n; ++i)
        if (t[i].tag == OBX_DIGEST_RSP_TAG && t[i].len == OBX_DIGEST_SIZE &&
            obx_const_time_eq(t[i].p_array, p_ccb->p_auth->data, OBX_DIGEST_SIZE))
          good = true;
    }
    if (!good) {
      OBX_TRACE_ERROR("Failed - server does not provide good digest");
      p_ccb->wait_auth = 2;
      p_ccb->rsp_code = OBX_RSP_FAILED_AUTH;
    }
  }
  // Must come before the event: ca_connect_fail and ca_fail_rsp store a new challenge in the same
  // field.
  free_pkt(p_ccb->p_auth);
  obx_csm_event(p_ccb, sm_evt, p_pkt);
}

namespace {
tOBX_STATUS send_connect(tOBX_CL_CB *p_ccb, BT_HDR *p_pkt);
}  // namespace

tOBX_STATUS OBX_ConnectReq(const BD_ADDR bd_addr, uint8_t scn, uint16_t mtu, tOBX_CL_CBACK *p_cback,
                           tOBX_HANDLE *p_handle, BT_HDR *p_pkt) {
  tOBX_CL_CB *p_ccb = p_handle ? obx_cl_get_cb(*p_handle) : nullptr;
  if (p_ccb == nullptr) p_ccb = cl_alloc();
  if (p_ccb == nullptr || p_handle == nullptr) {
    if (p_pkt) GKI_freebuf(p_pkt);
    return OBX_NO_RESOURCES;
  }
  // Without a port this is a new connection. With one it is a Connect repeated on the open
  // channel, and the address, channel, MTU and callback passed in are ignored.
  if (p_ccb->ll_cb.port_handle == 0) {
    p_ccb->ll_cb.rx_mtu = mtu;
    p_ccb->p_cback = p_cback;
    // obx_csm_event rejects a session in state NULL, so this has to be set before the Connect is
    // sent.
    p_ccb->state = OBX_CS_NOT_CONNECTED;
    std::memcpy(p_ccb->peer_addr, bd_addr, BD_ADDR_LEN);
    if (obx_open_port(&p_ccb->ll_cb, bd_addr, scn) != OBX_SUCCESS) {
      OBX_TRACE_ERROR("Error opening port for scn: %d", scn);
      cl_free(p_ccb);
      if (p_pkt) GKI_freebuf(p_pkt);
      return OBX_NO_RESOURCES;
    }
    *p_handle = p_ccb->ll_cb.handle;
  }
  return send_connect(p_ccb, p_pkt);
}

namespace {

// The Connect fields (opcode, length, version, flags, our receive MTU) go before the
// profile's headers; the port holds the request until the channel is open.
tOBX_STATUS send_connect(tOBX_CL_CB *p_ccb, BT_HDR *p_pkt) {
  if (p_pkt == nullptr) p_pkt = OBX_HdrInit(0, OBX_MIN_MTU);
  if (p_pkt == nullptr) return OBX_NO_RESOURCES;
  // 0x10 is OBEX version 1.0. The two zero bytes after the opcode are filled by prepend, and the
  // last two take the receive MTU.
  uint8_t pre[7] = {OBX_REQ_CONNECT, 0, 0, 0x10, 0x00};
  put_be16(pre + 5, p_ccb->ll_cb.rx_mtu);
  if (!prepend(p_pkt, pre, 7)) {
    GKI_freebuf(p_pkt);
    return OBX_NO_RESOURCES;
  }
  p_pkt->event = OBX_CONNECT_REQ_EVT;
  obx_csm_event(p_ccb, OBX_CONNECT_REQ_SEVT, p_pkt);
  return OBX_SUCCESS;
}

}  // namespace

// With final FALSE the server must answer Continue; ca_notify takes anything else as a mismatch
// and closes the connection.
tOBX_STATUS OBX_PutReq(tOBX_HANDLE h, BOOLEAN final, BT_HDR *p) {
  return send_req(h, final ? OBX_REQ_PUT | OBX_FINAL : OBX_REQ_PUT, OBX_PUT_REQ_EVT, OBX_PUT_REQ_SEVT, p);
}
tOBX_STATUS OBX_GetReq(tOBX_HANDLE h, BOOLEAN final, BT_HDR *p) {
  OBX_TRACE_API("OBX_GetReq final: 0x%x", final);
  return send_req(h, final ? OBX_REQ_GET | OBX_FINAL : OBX_REQ_GET, OBX_GET_REQ_EVT, OBX_GET_REQ_SEVT, p);
}
tOBX_STATUS OBX_SetPathReq(tOBX_HANDLE h, uint8_t flags, BT_HDR *p) {
  // SetPath carries two bytes before its headers. Only the two low flag bits pass, so 0x07 goes
  // out as 3, and the second byte is 0.
  const uint8_t extra[2] = {static_cast<uint8_t>(flags & 3), 0};
  return send_req(h, OBX_REQ_SETPATH, OBX_SETPATH_REQ_EVT, OBX_SETPATH_REQ_SEVT, p, extra, 2, true);
}
// What happens depends on the state: sent during a Put or Get, held while a packet is partly out,
// and answered at once without sending when no operation runs.
tOBX_STATUS OBX_AbortReq(tOBX_HANDLE h, BT_HDR *p) {
  return send_req(h, OBX_REQ_ABORT, OBX_ABORT_REQ_EVT, OBX_ABORT_REQ_SEVT, p);
}
tOBX_STATUS OBX_DisconnectReq(tOBX_HANDLE h, BT_HDR *p) {
  return send_req(h, OBX_REQ_DISCONNECT, OBX_DISCONNECT_REQ_EVT, OBX_DISCNT_REQ_SEVT, p);
}

// Two-step connect: the session is taken first (its handle known to the profile before any
// link exists) and the channel opened later by OBX_CreateSession. Until then the server
// channel waits in the response-code field.
tOBX_STATUS OBX_AllocSession(void *, uint8_t scn, uint16_t *p_psm, tOBX_CL_CBACK *p_cback, tOBX_HANDLE *p_handle) {
  OBX_TRACE_API("OBX_AllocSession scn: %d, psm:0x%x", scn, p_psm ? *p_psm : 0);
  if (p_handle == nullptr) return OBX_BAD_PARAMS;
  // *p_handle is read as well as written, so the caller has to set it first. The handle of a live
  // session is taken over; for others a new session is made.
  tOBX_CL_CB *p_ccb = obx_cl_get_cb(*p_handle);
  if (p_ccb == nullptr) p_ccb = cl_alloc();
  if (p_ccb == nullptr) return OBX_NO_RESOURCES;
  // Channel 0 could not be opened later, so the session is given back now.
  if (scn == 0) {
    cl_free(p_ccb);
    return OBX_NO_RESOURCES;
  }
  p_ccb->rsp_code = scn;
  p_ccb->p_cback = p_cback;
  p_ccb->state = OBX_CS_NOT_CONNECTED;
  *p_handle = p_ccb->ll_cb.handle;
  return OBX_SUCCESS;
}

tOBX_STATUS OBX_CreateSession(const BD_ADDR bd_addr, uint16_t mtu, BOOLEAN, uint32_t, tOBX_HANDLE handle,
                              BT_HDR *p_pkt) {
  OBX_TRACE_API("OBX_CreateSession handle: 0x%x", handle);
  tOBX_CL_CB *p_ccb = obx_cl_get_cb(handle);
  if (p_ccb == nullptr) {
    free_pkt(p_pkt);
    return OBX_BAD_HANDLE;
  }
  // Only a session that has not sent its Connect may go on. In later states rsp_code may hold a
  // response code and not the channel.
  if (p_ccb->state != OBX_CS_NOT_CONNECTED) {
    OBX_TRACE_ERROR("bad state: %d", p_ccb->state);
    free_pkt(p_pkt);
    return OBX_NO_RESOURCES;
  }
  if (p_ccb->ll_cb.port_handle == 0) {
    uint8_t scn = p_ccb->rsp_code;
    p_ccb->ll_cb.rx_mtu = mtu;
    std::memcpy(p_ccb->peer_addr, bd_addr, BD_ADDR_LEN);
    if (scn == 0 || obx_open_port(&p_ccb->ll_cb, bd_addr, scn) != OBX_SUCCESS) {
      OBX_TRACE_ERROR("Error opening port for scn: %d", scn);
      cl_free(p_ccb);
      free_pkt(p_pkt);
      return OBX_NO_RESOURCES;
    }
    // The channel has been used. Left here, it could be taken for a response code.
    p_ccb->rsp_code = 0;
  }
  return send_connect(p_ccb, p_pkt);
}

tOBX_STATUS OBX_GetPortHandle(tOBX_HANDLE handle, uint16_t *p_port) {
  tOBX_CL_CB *p_ccb = obx_cl_get_cb(handle);
  if (p_ccb == nullptr) return OBX_BAD_HANDLE;
  uint16_t lcid = 0;
  // A port that exists but has no connection yet also gives OBX_NO_RESOURCES. p_port may be null
  // when the caller only wants to know whether the link is up.
  if (p_ccb->ll_cb.port_handle == 0 ||
      port_api().CheckConnection(p_ccb->ll_cb.port_handle, p_ccb->peer_addr, &lcid) != PORT_SUCCESS)
    return OBX_NO_RESOURCES;
  if (p_port) *p_port = p_ccb->ll_cb.port_handle;
  return OBX_SUCCESS;
}

// Kept for profiles written against controllers with several radios; this one has one.
uint8_t OBX_ChangeCriteria(uint8_t criteria) { return criteria; }
uint8_t OBX_GetControllerId(tOBX_HANDLE) { return 0; }

// The message holds the port block's pointer followed by a 32-bit event code. The session is
// looked up by handle again, so an event for a session freed in the meantime is dropped.
void obx_cl_proc_evt(void *p_data) {
  tOBX_PORT_CB *p_pcb = obx_msg_2pcb(p_data);
  uint32_t code;
  // memcpy, because the code need not be aligned inside the message.
  std::memcpy(&code, static_cast<uint8_t *>(p_data) + sizeof(p_pcb), sizeof(code));
  tOBX_CL_CB *p_ccb = p_pcb ? obx_cl_get_cb(p_pcb->handle) : nullptr;
  if (p_ccb == nullptr) {
    OBX_TRACE_ERROR("Could not find control block for handle: 0x%x", p_pcb ? p_pcb->handle : 0);
    return;
  }
  // ca_connect_error frees the session in whatever state it is, so the other bits of this event
  // must not be looked at.
  if (code & OBX_PORT_EV_CONNECT_ERR) {
    obx_csm_event(p_ccb, OBX_PORT_CLOSE_CEVT, nullptr);
    return;
  }
  // The Connect written before the channel opened goes out now.
  if ((code & OBX_PORT_EV_CONNECTED) && p_ccb->state == OBX_CS_PARTIAL_SENT)
    obx_csm_event(p_ccb, OBX_FCS_SET_CEVT, nullptr);
  // Acts in NOT_CONNECTED only, where it closes the port; other states ignore it.
  if (code & OBX_PORT_EV_TXEMPTY) obx_csm_event(p_ccb, OBX_TX_EMPTY_CEVT, nullptr);
  if (code & OBX_PORT_EV_RXCHAR) {
    tOBX_HANDLE h = p_ccb->ll_cb.handle;
    // One event may stand for several packets, so reading goes on until no complete one is left. A
    // packet can close the port or free the session, hence the test on each round.
    while (p_ccb->ll_cb.handle == h && p_ccb->ll_cb.port_handle) {
      BT_HDR *p = obx_read_data(&p_ccb->ll_cb, obx_verify_response);
      if (p == nullptr) break;
      obx_cl_proc_pkt(p_ccb, p);
    }
  }
  // Both bits are needed: FC reports a change in flow control and FCS that sending is allowed. The
  // handle is tested because the loop above may have freed the session.
  if ((code & (OBX_PORT_EV_FC | OBX_PORT_EV_FCS)) == (OBX_PORT_EV_FC | OBX_PORT_EV_FCS) && p_ccb->ll_cb.handle) {
    OBX_TRACE_EVENT("cl flow control event - FCS SET ----");
    obx_csm_event(p_ccb, OBX_FCS_SET_CEVT, nullptr);
  }
}

// No response in time. Handle and callback are copied first, since the event may end the session.
// A Connect or Disconnect still waiting closes the port; in other states the event is ignored and
// the profile decides what to do after OBX_TIMEOUT_EVT.
void obx_cl_timeout(tGKI_TIMER_ENTRY *p_tle) {
  auto *p_pcb = reinterpret_cast<tOBX_PORT_CB *>(p_tle->param);
  tOBX_CL_CB *p_ccb = p_pcb ? obx_cl_get_cb(p_pcb->handle) : nullptr;
  if (p_ccb == nullptr) return;
  tOBX_HANDLE h = p_ccb->ll_cb.handle;
  tOBX_CL_CBACK *p_cback = p_ccb->p_cback;
  // Started again before the event, so a request that stays unanswered is reported once more after
  // the next interval.
  obx_start_timer(p_pcb);
  obx_csm_event(p_ccb, OBX_TIMEOUT_CEVT, nullptr);
  if (p_cback) p_cback(h, OBX_TIMEOUT_EVT, 0, tOBX_EVT_PARAM{}, nullptr);
}
