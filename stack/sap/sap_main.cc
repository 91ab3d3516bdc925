// The SIM access server's port events, its disconnection timer and its state machine:
// three states by table, with the sub-states NEGOTIATING, ACTIVE and DISCONNECTING deciding
// inside the actions what a request or a response may do.
#include <cstring>

#include "btu.h"
#include "btu_ext.h"
#include "port_ops.h"
#include "sap_int.h"

namespace {

// Actions of the state tables (sap_sact), and "none".
enum : UINT8 {
  // These values index sap_sact, so both lists must keep the same order; SAP_IGNORE is 8, one past
  // the last action, and is tested before the lookup.
  SAP_RFC_OPEN = 0,
  SAP_RFC_CLOSE,
  SAP_SERVER_STOP,
  SAP_IND,
  SAP_RESP,
  SAP_IDLE_REQ,
  SAP_BUSY_REQ,
  SAP_TIMEOUT,
  SAP_IGNORE = 8,
};

struct tSAP_SSM_ENTRY {
  UINT8 action;
  UINT8 next_state;
};
using tSAP_SSM_TABLE = tSAP_SSM_ENTRY[SAP_SSM_NUM_EVTS];

constexpr UINT8 NC = SAP_STATE_NOT_CONN, ID = SAP_STATE_IDLE, BS = SAP_STATE_BUSY;

// Columns: RFC_OPEN, RFC_CLOSE, STOP_SERVER, SERVER_IND, SERVER_RESP, CLIENT_REQ, INVALID_REQ, TIMEOUT.
constexpr tSAP_SSM_TABLE sap_ssm_st_not_conn_table = {
    {SAP_RFC_OPEN, ID}, {SAP_IGNORE, NC}, {SAP_SERVER_STOP, NC}, {SAP_IGNORE, NC},
    {SAP_IGNORE, NC},   {SAP_IGNORE, NC}, {SAP_IGNORE, NC},      {SAP_IGNORE, NC}};
// With no request pending, a response is ignored here. A client request moves to BUSY even if its
// action then turns it down.
constexpr tSAP_SSM_TABLE sap_ssm_st_idle_table = {
    {SAP_IGNORE, ID}, {SAP_RFC_CLOSE, NC},  {SAP_SERVER_STOP, ID}, {SAP_IND, ID},
    {SAP_IGNORE, ID}, {SAP_IDLE_REQ, BS},   {SAP_IGNORE, ID},      {SAP_TIMEOUT, ID}};
// SERVER_RESP ends the pending request and returns to IDLE. INVALID_REQ has no action: its whole
// effect is that return.
constexpr tSAP_SSM_TABLE sap_ssm_st_busy_table = {
    {SAP_IGNORE, BS}, {SAP_RFC_CLOSE, NC},  {SAP_SERVER_STOP, BS}, {SAP_IND, BS},
    {SAP_RESP, ID},   {SAP_BUSY_REQ, BS},   {SAP_IGNORE, ID},      {SAP_TIMEOUT, BS}};

constexpr const tSAP_SSM_TABLE *sap_sr_st_tbl[SAP_NUM_STATES] = {&sap_ssm_st_not_conn_table, &sap_ssm_st_idle_table,
                                                                 &sap_ssm_st_busy_table};

constexpr const char *sap_ssm_execute_str_tbl[SAP_SSM_NUM_EVTS] = {
    "SAP_SSM_RFC_OPEN_EVT",    "SAP_SSM_RFC_CLOSE_EVT",  "SAP_SSM_STOP_SERVER_EVT", "SAP_SSM_SERVER_IND_EVT",
    "SAP_SSM_SERVER_RESP_EVT", "SAP_SSM_CLIENT_REQ_EVT", "SAP_SSM_INVALID_REQ_EVT", "SAP_SSM_TIMEOUT_EVT"};
constexpr const char *kStateNames[] = {"NOT_CONN", "IDLE", "BUSY"};
constexpr const char *kSubStateNames[] = {"NEGOTIATING", "ACTIVE", "DISCONNECTING"};

void callback(UINT8 event, void *p_data, UINT8 msg_id) {
  if (sap_cb.p_cback != nullptr) sap_cb.p_cback(event, p_data, msg_id, &sap_cb);
}

void start_disc_timer() {
  SAP_TRACE_DEBUG("Starting disconnection timer");
  btu_start_timer(&sap_cb.timer, BTU_TMR_SAP, SAP_DISC_TIMEOUT_SECS);
}

// A message with one fixed parameter, sent at once.
void send_one(UINT8 msg_id, UINT8 param_id, UINT32 value) {
  tSAP_MSG m{};
  m.msg_id = msg_id;
  m.num_params = 1;
  m.params[0] = tSAP_PARAM{param_id, value, nullptr};
  // This goes past the state machine, so a refusal doesn't count as the answer to a pending
  // request and BUSY stays.
  sap_util_fmt_and_send_msg(&m);
}

// A request refused at once: its response says "error". A CONNECT_RESP carries that in its
// connection status; every other response in its result code (the refusal must never read
// as success to the client).
void refuse(UINT8 req_id) {
  const UINT8 rsp = sap_util_req2rsp(req_id);
  if (rsp == SAP_CONNECT_RESP)
    send_one(rsp, SAP_PARAM_CONN_STATUS, SAP_CONN_ERR);
  else
    send_one(rsp, SAP_PARAM_RESULT_CODE, SAP_RESULT_ERR_NO_REASON);
}

// A request goes to the user: CONNECT_REQ with the client's maximum size, TRANSFER_APDU_REQ
// with its command APDU (the user's from then on), the others without data.
void to_user(tSAP_MSG *m) {
  const UINT8 evt = sap_util_msgid2evt(m->msg_id);
  if (m->msg_id == SAP_CONNECT_REQ) {
    // A local variable, valid only until the callback returns; the user has to copy the size to
    // keep it.
    UINT16 max = static_cast<UINT16>(m->params[0].value);
    callback(evt, &max, m->msg_id);
  } else if (m->msg_id == SAP_TRANSFER_APDU_REQ) {
    BT_HDR *p_apdu = m->params[0].p_buf;
    // Cleared before the callback so that sap_util_free_msg below doesn't free a buffer the user
    // now owns.
    m->params[0].p_buf = nullptr;
    callback(evt, p_apdu, m->msg_id);
  } else {
    callback(evt, nullptr, m->msg_id);
  }
  sap_util_free_msg(m);
}

// While negotiating: a refusal from IDLE goes back to IDLE; from BUSY the state stays, since
// the pending request's response is still to come (back in IDLE it would be dropped).
void negotiating_req(tSAP_MSG *m, bool busy) {
  if (m->msg_id == SAP_CONNECT_REQ || m->msg_id == SAP_DISCONNECT_REQ) {
    to_user(m);
    return;
  }
  SAP_TRACE_DEBUG("Client sent invalid message (MsgID=%i) while in negotiating state.", m->msg_id);
  sap_util_free_msg(m);
  refuse(m->msg_id);
  // The table set BUSY before this action ran; INVALID_REQ takes that back, or the next request
  // would be treated as arriving during a pending one.
  if (!busy) sap_ssm_execute(SAP_SSM_INVALID_REQ_EVT, nullptr);
}

void act_rfc_open(tSAP_SSM_DATA *d) {
  sap_cb.sub_state = SAP_SUBSTATE_NEGOTIATING;
  BD_ADDR a{};
  if (d != nullptr && d->p_addr != nullptr) std::memcpy(a, d->p_addr, BD_ADDR_LEN);
  callback(SAP_RFC_OPEN_EVT, a, 0);
}

void act_rfc_close(tSAP_SSM_DATA *) {
  SAP_TRACE_DEBUG("Stopping disconnection timer");
  // The link may close before the 2 seconds are up; a timer left running could then cut off the
  // next client.
  btu_stop_timer(&sap_cb.timer);
  sap_cb.sub_state = SAP_SUBSTATE_NEGOTIATING;
  // A message the client left half sent must not leak into the next connection.
  sap_util_parse_reset(&sap_cb.parser);
  callback(SAP_RFC_CLOSE_EVT, nullptr, 0);
}

void act_server_stop(tSAP_SSM_DATA *) {
  sap_cb.started = 0;
  port_api().RemoveServer(sap_cb.port_handle);
}

void act_ind(tSAP_SSM_DATA *d) {
  tSAP_MSG *m = d->p_msg;
  // Read before the formatter takes the message. Only an immediate disconnection starts the timer;
  // after a graceful one the sub-state stays, so the client's DISCONNECT_REQ still reaches the
  // user.
  const bool immediate = m->msg_id == SAP_DISCONNECT_IND && m->params[0].value == SAP_DISC_IMMEDIATE;
  sap_util_fmt_and_send_msg(m);
  if (immediate) {
    sap_cb.sub_state = SAP_SUBSTATE_DISCONNECTING;
    start_disc_timer();
  }
}

void act_resp(tSAP_SSM_DATA *d) {
  tSAP_MSG *m = d->p_msg;
  const UINT8 id = m->msg_id;
  switch (sap_cb.sub_state) {
    case SAP_SUBSTATE_NEGOTIATING:
      if (id != SAP_CONNECT_RESP && id != SAP_DISCONNECT_RESP) {
        SAP_TRACE_ERROR("Sending MsgID %i not permitted in negotiating state.", id);
        sap_util_free_msg(m);
        return;
      }
      break;
    case SAP_SUBSTATE_DISCONNECTING:
      SAP_TRACE_ERROR("Sending MsgID %i not permitted in disconnecting state.", id);
      sap_util_free_msg(m);
      return;
    default:
      break;
  }
  const UINT32 status = m->params[0].value;
  sap_util_fmt_and_send_msg(m);
  // Statuses 0 and 4 make the connection ACTIVE. With 1, 2 or 3 it stays NEGOTIATING, so the
  // client may send another CONNECT_REQ.
  if (id == SAP_CONNECT_RESP && sap_cb.sub_state == SAP_SUBSTATE_NEGOTIATING &&
      (status == SAP_CONN_OK || status == SAP_CONN_OK_ONGOING_CALL)) {
    sap_cb.sub_state = SAP_SUBSTATE_ACTIVE;
    // Goes out after the CONNECT_RESP, with the card status SAP_ConnectRsp stored. An ongoing call
    // (status 4) gets no STATUS_IND here.
    if (status == SAP_CONN_OK) send_one(SAP_STATUS_IND, SAP_PARAM_STATUS_CHANGE, sap_cb.card_status);
  }
  // The client now has 2 seconds to close the link before act_timeout does it. Until then its
  // requests and the user's responses are dropped.
  if (id == SAP_DISCONNECT_RESP) {
    sap_cb.sub_state = SAP_SUBSTATE_DISCONNECTING;
    start_disc_timer();
  }
}

void act_idle_req(tSAP_SSM_DATA *d) {
  tSAP_MSG *m = d->p_msg;
  switch (sap_cb.sub_state) {
    case SAP_SUBSTATE_NEGOTIATING:
      negotiating_req(m, false);
      return;
    case SAP_SUBSTATE_ACTIVE:
      if (m->msg_id == SAP_CONNECT_REQ) {
        SAP_TRACE_DEBUG("Client sent CONNECT_REQ in active sub-state.");
        sap_util_free_msg(m);
        sap_ssm_execute(SAP_SSM_INVALID_REQ_EVT, nullptr);
        return;
      }
      to_user(m);
      return;
    default:
      SAP_TRACE_DEBUG("Client sent invalid message (MsgID %i) in disconnecting state.", m->msg_id);
      sap_util_free_msg(m);
      return;
  }
}

void act_busy_req(tSAP_SSM_DATA *d) {
  tSAP_MSG *m = d->p_msg;
  switch (sap_cb.sub_state) {
    case SAP_SUBSTATE_NEGOTIATING:
      negotiating_req(m, true);
      return;
    case SAP_SUBSTATE_ACTIVE:
      // While a request is pending, just disconnecting, powering off and resetting get through to
      // the user. A second TRANSFER_APDU_REQ, say, is answered at once with an error result, and
      // the first one stays pending.
      if (m->msg_id == SAP_DISCONNECT_REQ || m->msg_id == SAP_POWER_SIM_OFF_REQ || m->msg_id == SAP_RESET_SIM_REQ) {
        to_user(m);
        return;
      }
      sap_util_free_msg(m);
      refuse(m->msg_id);
      return;
    default:
      SAP_TRACE_DEBUG("Client sent invalid message (MsgID %i) in disconnecting state.", m->msg_id);
      sap_util_free_msg(m);
      return;
  }
}

// Drops the client but not the server: started stays set, and the session is reset only when
// RFC_CLOSE arrives.
void act_timeout(tSAP_SSM_DATA *) { port_api().RemoveConnection(sap_cb.port_handle); }

using tSAP_ACTION = void (*)(tSAP_SSM_DATA *);
constexpr tSAP_ACTION sap_sact[] = {act_rfc_open, act_rfc_close, act_server_stop, act_ind,
                                    act_resp,     act_idle_req,  act_busy_req,    act_timeout};

// A complete message from the client: a request goes to the state machine, anything else
// (a server-only id, or msg_id 18 for a malformed message) gets ERROR_RESP.
void check_request(tSAP_MSG *m) {
  // The bits set in 0xAAA5 are 0, 2, 5, 7, 9, 11, 13 and 15, the request ids. Id 3
  // (DISCONNECT_RESP) finds its bit clear and gets ERROR_RESP. The comparison with 16 comes first
  // because an id from the client could exceed the range of the shift.
  if (m->msg_id < 16 && (SAP_REQ_MASK & (1u << m->msg_id))) {
    tSAP_SSM_DATA d{nullptr, m};
    sap_ssm_execute(SAP_SSM_CLIENT_REQ_EVT, &d);
    return;
  }
  SAP_TRACE_DEBUG("Received invalid message (MsgID %i)", m->msg_id);
  sap_util_free_msg(m);
  tSAP_MSG err{};
  err.msg_id = SAP_ERROR_RESP;
  sap_util_fmt_and_send_msg(&err);
}

void check_invalid() {
  tSAP_MSG m{};
  m.msg_id = SAP_ERROR_RESP;
  check_request(&m);
}

void rx_data(UINT16 handle) {
  bool failed = false;
  UINT8 chunk[SAP_READ_CHUNK];
  UINT16 n = 0;
  // A full chunk may mean that more is waiting, so reading goes on until one comes back short: 130
  // bytes are read as 64, 64 and 2, exactly 64 as 64 and 0.
  do {
    n = 0;
    if (port_api().ReadData(handle, reinterpret_cast<char *>(chunk), SAP_READ_CHUNK, &n) != PORT_SUCCESS) break;
    UINT16 at = 0;
    while (at < n) {
      UINT16 used = 0;
      const tSAP_PARSE_RESULT r = sap_util_parse_msg(&sap_cb.parser, chunk + at, static_cast<UINT16>(n - at), &used);
      at = static_cast<UINT16>(at + used);
      if (r == SAP_PARSE_COMPLETE) {
        // The parser's message lasts only until its next call; the buffers are now this copy's, to
        // be passed on or freed.
        tSAP_MSG m = sap_cb.parser.msg;
        SAP_TRACE_DEBUG("Received SIM Access %s message.", sap_util_msgid_str(m.msg_id));
        check_request(&m);
      } else if (r == SAP_PARSE_BAD_PARAMS) {
        tSAP_MSG m = sap_cb.parser.msg;
        SAP_TRACE_DEBUG("Error: received SIM Access %s message with invalid params", sap_util_msgid_str(m.msg_id));
        sap_util_free_msg(&m);
        check_invalid();
      } else if (r == SAP_PARSE_ERROR) {
        // Only noted here: the parser drops bytes until its reset, which waits until reading is
        // done, so the bad bytes of one event get one ERROR_RESP.
        failed = true;
      }
      // Keeps the loop from spinning on bytes the parser doesn't take.
      if (used == 0) break;
    }
  } while (n == SAP_READ_CHUNK);
  if (failed) {
    sap_util_parse_reset(&sap_cb.parser);
    check_invalid();
  }
}

}  // namespace

tSAP_CB sap_cb;

const char *sap_ssm_evt_str(UINT8 event) { return event < SAP_SSM_NUM_EVTS ? sap_ssm_execute_str_tbl[event] : "UNKNOWN"; }
const char *sap_ssm_state_str(UINT8 state) { return state < SAP_NUM_STATES ? kStateNames[state] : "UNKNOWN"; }
const char *sap_ssm_substate_str(UINT8 s) { return s <= SAP_SUBSTATE_DISCONNECTING ? kSubStateNames[s] : "UNKNOWN"; }

// SERVER_IND, SERVER_RESP and CLIENT_REQ must come with a message, since their actions read it
// unchecked. Actions and the user's callback may call this function again before it returns.
void sap_ssm_execute(UINT8 event, tSAP_SSM_DATA *p_data) {
  if (event >= SAP_SSM_NUM_EVTS) {
    SAP_TRACE_DEBUG("sap_ssm unknown evt 0x%x", event);
    return;
  }
  if (sap_cb.state == SAP_STATE_NOT_CONN)
    SAP_TRACE_DEBUG("sap_ssm evt=%s st=%s", sap_ssm_evt_str(event), sap_ssm_state_str(sap_cb.state));
  else
    SAP_TRACE_DEBUG("sap_ssm evt=%s st=%s substate=%s", sap_ssm_evt_str(event), sap_ssm_state_str(sap_cb.state),
                    sap_ssm_substate_str(sap_cb.sub_state));
  const UINT8 st = sap_cb.state < SAP_NUM_STATES ? sap_cb.state : static_cast<UINT8>(SAP_STATE_NOT_CONN);
  const tSAP_SSM_ENTRY e = (*sap_sr_st_tbl[st])[event];
  if (e.next_state != sap_cb.state) {
    SAP_TRACE_DEBUG("sap_ssm state change: from %s to %s", sap_ssm_state_str(sap_cb.state),
                    sap_ssm_state_str(e.next_state));
    // Stored before the action, because the user may answer inside the callback: CONNECT_REQ in
    // IDLE sets BUSY, SAP_ConnectRsp then finds BUSY and is sent, and an accepted connection ends
    // up IDLE and ACTIVE. Stored afterwards, the answer would be ignored in IDLE.
    sap_cb.state = e.next_state;
  }
  if (e.action == SAP_IGNORE) {
    SAP_TRACE_DEBUG("sap_ssm ignoring evt %s", sap_ssm_evt_str(event));
    // A message nobody sends or takes still has one owner.
    if (p_data != nullptr && p_data->p_msg != nullptr) sap_util_free_msg(p_data->p_msg);
    return;
  }
  sap_sact[e.action](p_data);
}

// Posts a copy of the event to the BTU task, where the state machine runs, instead of acting on it
// here. With no buffer the event is lost.
void sap_rfc_cback(UINT32 events, UINT16 handle) {
  auto *p = static_cast<BT_HDR *>(GKI_getbuf(sizeof(BT_HDR) + sizeof(tSAP_RFC_EVT)));
  if (p == nullptr) {
    SAP_TRACE_ERROR("Unable to allocate message buffer for RFCOMM event.");
    return;
  }
  p->event = BT_MSG_SAP;
  p->len = sizeof(tSAP_RFC_EVT);
  p->offset = 0;
  p->layer_specific = 0;
  const tSAP_RFC_EVT e{events, handle};
  std::memcpy(p->data, &e, sizeof(e));
  GKI_send_msg(GKI_TASK_BTU, TASK_MBOX_0, p);
}

void sap_proc_btu_event(BT_HDR *p_msg) {
  if (p_msg == nullptr || p_msg->len < sizeof(tSAP_RFC_EVT)) return;
  tSAP_RFC_EVT e;
  std::memcpy(&e, p_msg->data + p_msg->offset, sizeof(e));
  // Opening comes before reading: when one event has both bits, data read first would meet
  // NOT_CONN, where requests are ignored.
  if (e.events & PORT_EV_CONNECTED) {
    BD_ADDR a{};
    UINT16 lcid = 0;
    port_api().CheckConnection(e.handle, a, &lcid);
    tSAP_SSM_DATA d{a, nullptr};
    sap_ssm_execute(SAP_SSM_RFC_OPEN_EVT, &d);
    // Both bits at once run the opening and then the close, so the state ends in NOT_CONN.
    if (e.events & PORT_EV_CONNECT_FAILED) sap_ssm_execute(SAP_SSM_RFC_CLOSE_EVT, nullptr);
  } else if (e.events & PORT_EV_CONNECT_FAILED) {
    sap_ssm_execute(SAP_SSM_RFC_CLOSE_EVT, nullptr);
  }
  if (e.events & PORT_EV_RX_DATA) rx_data(e.handle);
}

void sap_process_timeout(void) {
  // The indication from SAP_StopServer starts the timer just before started is cleared, so an
  // expiry can still arrive for a server already stopped.
  if (!sap_cb.started) return;
  SAP_TRACE_DEBUG("Disconnection timer expired");
  sap_ssm_execute(SAP_SSM_TIMEOUT_EVT, nullptr);
}
