/*
 * Dispatches the data gateway's messages and runs its state machine. Callbacks from the port and
 * SDP layers mostly post messages; bta_dg_hdl_event finds the block each message is meant for, and
 * bta_dg_sm_execute looks up the row for its state and event and runs up to two actions. A port's
 * close is the exception and runs inside the callback. The blocks and the map from port handle to
 * block live in bta_dg_cb, which the enable event clears, so enabling must come before any listen
 * or open.
 */
#include <cstring>
#include <iterator>

#include "bta_dg_co.h"
#include "bta_dg_int.h"
#include "port_ops.h"

tBTA_DG_CB bta_dg_cb;
// Set by bta_dg_writebuf and read by bta_dg_hdl_event within the handling of one message; it is
// reset before each use.
bool bta_dg_buf_taken = false;

namespace {

BOOLEAN hdl_event_entry(BT_HDR *p_msg) { return bta_dg_hdl_event(p_msg); }

// These codes index bta_dg_action, so both lists must keep the same order. The assertion below
// checks the count, not the order. IGNORE comes last and has no function.
enum : UINT8 {
  DEL_RECORD,
  SHUTDOWN,
  CLOSE,
  SET_DEALLOC,
  RX_PATH,
  TX_PATH,
  FC_STATE,
  WRITEBUF,
  CONTROL,
  RFC_CONTROL,
  RFC_OPEN,
  RFC_CLOSE,
  DEALLOC,
  DISC_RESULT,
  DO_DISC,
  OPEN,
  FREE_DB,
  SETUP_SERVER,
  IGNORE,
};
constexpr tBTA_DG_ACTION bta_dg_action[] = {
    bta_dg_del_record, bta_dg_shutdown,   bta_dg_close,      bta_dg_set_dealloc, bta_dg_rx_path,  bta_dg_tx_path,
    bta_dg_fc_state,   bta_dg_writebuf,   bta_dg_control,    bta_dg_rfc_control, bta_dg_rfc_open, bta_dg_rfc_close,
    bta_dg_dealloc,    bta_dg_disc_result, bta_dg_do_disc,   bta_dg_open,        bta_dg_free_db,  bta_dg_setup_server,
};
static_assert(std::size(bta_dg_action) == IGNORE);

// Up to two actions and the state to enter. A single action must stand in a1, since an ignored a1
// ends the row, and an action that can free the block must be the last one to run.
struct Row {
  UINT8 a1, a2, next;
};
using Table = Row[BTA_DG_NUM_SM_EVT];
constexpr UINT8 INIT = BTA_DG_INIT_ST, OPENING = BTA_DG_OPENING_ST, OPN = BTA_DG_OPEN_ST, CLOSING = BTA_DG_CLOSING_ST;
constexpr UINT8 X = IGNORE;

// Rows by event 0x0400 .. 0x0411: API close, shutdown, listen, open; CI tx ready, rx ready,
// tx flow, rx writebuf, control; RFC open, close, tx empty, data, flow, control; disc
// result, OK, fail.
constexpr Table bta_dg_st_init = {
    {X, X, INIT},           {SHUTDOWN, DEALLOC, INIT}, {SETUP_SERVER, X, INIT}, {DO_DISC, X, OPENING},
    {X, X, INIT},           {X, X, INIT},              {X, X, INIT},            {WRITEBUF, X, INIT},
    {X, X, INIT},           {RFC_OPEN, X, OPN},        {X, X, INIT},            {X, X, INIT},
    {X, X, INIT},           {X, X, INIT},              {RFC_CONTROL, X, INIT},  {X, X, INIT},
    {X, X, INIT},           {X, X, INIT},
};
// A close during the search or the connect only moves to CLOSING. The search result keeps the
// state, because bta_dg_disc_result itself runs the OK or FAIL event that decides what follows.
constexpr Table bta_dg_st_opening = {
    {CLOSE, X, CLOSING},    {X, X, OPENING},           {X, X, OPENING},           {X, X, OPENING},
    {X, X, OPENING},        {X, X, OPENING},           {X, X, OPENING},           {WRITEBUF, X, OPENING},
    {X, X, OPENING},        {RFC_OPEN, X, OPN},        {RFC_CLOSE, X, INIT},      {X, X, OPENING},
    {X, X, OPENING},        {X, X, OPENING},           {RFC_CONTROL, X, OPENING}, {DISC_RESULT, X, OPENING},
    {FREE_DB, OPEN, OPENING}, {FREE_DB, RFC_CLOSE, INIT},
};
// The port's events cross over: transmit-empty and flow changes resume the path from the platform,
// and received data resumes the path to it.
constexpr Table bta_dg_st_open = {
    {CLOSE, X, CLOSING},    {SHUTDOWN, X, CLOSING},    {X, X, OPN},             {X, X, OPN},
    {TX_PATH, X, OPN},      {RX_PATH, X, OPN},         {FC_STATE, TX_PATH, OPN}, {WRITEBUF, X, OPN},
    {CONTROL, X, OPN},      {X, X, OPN},               {RFC_CLOSE, X, INIT},    {RX_PATH, X, OPN},
    {TX_PATH, X, OPN},      {RX_PATH, X, OPN},         {RFC_CONTROL, X, OPN},   {X, X, OPN},
    {X, X, OPN},            {X, X, OPN},
};
// Two late arrivals are handled here. A connection that opens after the close was requested is
// closed again, and a search result that comes in now drops the database and ends the client
// without connecting.
constexpr Table bta_dg_st_closing = {
    {X, X, CLOSING},          {DEL_RECORD, SET_DEALLOC, CLOSING}, {X, X, CLOSING},           {X, X, CLOSING},
    {TX_PATH, X, CLOSING},    {X, X, CLOSING},                    {FC_STATE, TX_PATH, CLOSING}, {WRITEBUF, X, CLOSING},
    {CONTROL, X, CLOSING},    {CLOSE, X, CLOSING},                {RFC_CLOSE, X, INIT},      {RX_PATH, X, CLOSING},
    {TX_PATH, X, CLOSING},    {RX_PATH, X, CLOSING},              {RFC_CONTROL, X, CLOSING}, {FREE_DB, RFC_CLOSE, INIT},
    {X, X, CLOSING},          {X, X, CLOSING},
};
constexpr const Table *bta_dg_st_tbl[] = {&bta_dg_st_init, &bta_dg_st_opening, &bta_dg_st_open, &bta_dg_st_closing};

// Resolves the handles the application holds, and those of search results, which exist before any
// port does. Stale or invalid handles give null, and the message is dropped.
tBTA_DG_SCB *scb_by_idx(UINT16 idx) {
  if (idx < 1 || idx > BTA_DG_NUM_CONN) {
    APPL_TRACE_WARNING("scb idx %d out of range", idx);
    return nullptr;
  }
  tBTA_DG_SCB *p = &bta_dg_cb.scb[idx - 1];
  if (!p->in_use) {
    APPL_TRACE_WARNING("scb idx %d not allocated", idx);
    return nullptr;
  }
  return p;
}

// Takes the first free block and clears it, which also puts it in INIT, the state with value 0.
// With all five in use, the listen or open request is dropped with a warning.
tBTA_DG_SCB *scb_alloc() {
  for (auto &s : bta_dg_cb.scb)
    if (!s.in_use) {
      std::memset(&s, 0, sizeof(s));
      s.in_use = TRUE;
      APPL_TRACE_DEBUG("bta_dg_scb_alloc %d", bta_dg_scb_to_idx(&s));
      return &s;
    }
  APPL_TRACE_WARNING("Out of scbs");
  return nullptr;
}

// Runs an event at once with a message built on the stack, so actions reached this way may read it
// but must not keep or free it. A source message must carry at least the four bytes of port
// events.
void run_msg(tBTA_DG_SCB *p_scb, UINT16 event, UINT16 port_handle, const BT_HDR *p_src) {
  alignas(BT_HDR) UINT8 buf[BT_HDR_SIZE + sizeof(tBTA_DG_PORT_EVT)] = {};
  auto *p = reinterpret_cast<BT_HDR *>(buf);
  p->event = event;
  p->layer_specific = port_handle;
  if (p_src != nullptr) std::memcpy(p->data, p_src->data, sizeof(tBTA_DG_PORT_EVT));
  bta_dg_sm_execute(p_scb, event, p);
}

// The callback receives only a status, so the block index is fixed at compile time and travels in
// layer_specific.
template <UINT8 N>
void sdp_cback(UINT16 status) {
  APPL_TRACE_DEBUG("bta_dg_sdp_cback status:0x%x", status);
  BT_HDR *p = bta_sys_get_msg(BTA_DG_DISC_RESULT_EVT, sizeof(tBTA_DG_DISC_RESULT));
  if (p == nullptr) return;
  p->layer_specific = N;
  bta_sys_body<tBTA_DG_DISC_RESULT>(p)->status = status;
  bta_sys_sendmsg(p);
}

}  // namespace

const tBTA_SYS_REG bta_dg_reg = {hdl_event_entry, BTA_DgDisable};
tSDP_DISC_CMPL_CB *const bta_dg_sdp_cback_tbl[8] = {sdp_cback<1>, sdp_cback<2>, sdp_cback<3>, sdp_cback<4>,
                                                    sdp_cback<5>, sdp_cback<6>, sdp_cback<7>, sdp_cback<8>};

// The block must be an element of bta_dg_cb.scb. Indexes start at 1, leaving 0 to mean no block in
// the port map.
UINT8 bta_dg_scb_to_idx(const tBTA_DG_SCB *p_scb) { return static_cast<UINT8>(p_scb - bta_dg_cb.scb + 1); }

tBTA_DG_SCB *bta_dg_scb_by_handle(UINT16 port_handle) {
  if (port_handle >= 1 && port_handle <= BTA_DG_MAX_PORTS) {
    const UINT8 idx = bta_dg_cb.hdl_to_scb[port_handle - 1];
    // in_use is checked as well, so an entry pointing at a released block counts as unknown.
    if (idx >= 1 && idx <= BTA_DG_NUM_CONN && bta_dg_cb.scb[idx - 1].in_use) return &bta_dg_cb.scb[idx - 1];
  }
  APPL_TRACE_WARNING("No scb for port handle %d", port_handle);
  return nullptr;
}

void bta_dg_sm_execute(tBTA_DG_SCB *p_scb, UINT16 event, BT_HDR *p_msg) {
  // The low byte is the row number: 0x0409, the port's open event, selects row 9. Events from
  // 0x0412 up have no row and are ignored.
  const UINT8 idx = static_cast<UINT8>(event & 0xFF);
  if (idx >= BTA_DG_NUM_SM_EVT || p_scb->state > BTA_DG_CLOSING_ST) return;
  if (event != BTA_DG_CI_TX_READY_EVT && event != BTA_DG_CI_RX_READY_EVT && event != BTA_DG_RFC_TX_EMPTY_EVT &&
      event != BTA_DG_RFC_DATA_EVT)
    APPL_TRACE_EVENT("DG scb=%d event=0x%x state=%d", bta_dg_scb_to_idx(p_scb), event, p_scb->state);
  const Row &row = (*bta_dg_st_tbl[p_scb->state])[idx];
  // Stored before the actions run, because they may raise nested events or free the block. Written
  // afterwards, the OPENING of the search-result row would overwrite the INIT that a failed search
  // had just set.
  p_scb->state = row.next;
  if (row.a1 == IGNORE) return;
  bta_dg_action[row.a1](p_scb, p_msg);
  if (row.a2 != IGNORE) bta_dg_action[row.a2](p_scb, p_msg);
}

// Returning TRUE lets the system manager free the message, and FALSE keeps it. The kind of event
// decides how the block is found: by index, by a new allocation or by port handle.
BOOLEAN bta_dg_hdl_event(BT_HDR *p_msg) {
  tBTA_DG_SCB *p_scb = nullptr;
  switch (p_msg->event) {
    case BTA_DG_API_CLOSE_EVT:
    case BTA_DG_API_SHUTDOWN_EVT:
    case BTA_DG_DISC_RESULT_EVT:
      if ((p_scb = scb_by_idx(p_msg->layer_specific)) != nullptr) bta_dg_sm_execute(p_scb, p_msg->event, p_msg);
      return TRUE;
    case BTA_DG_API_LISTEN_EVT:
    case BTA_DG_API_OPEN_EVT:
      if ((p_scb = scb_alloc()) != nullptr) bta_dg_sm_execute(p_scb, p_msg->event, p_msg);
      return TRUE;
    case BTA_DG_API_DISABLE_EVT:
      for (auto &s : bta_dg_cb.scb)
        if (s.in_use) run_msg(&s, s.is_server ? BTA_DG_API_SHUTDOWN_EVT : BTA_DG_API_CLOSE_EVT, 0, nullptr);
      return TRUE;
    case BTA_DG_API_ENABLE_EVT: {
      tBTA_DG_CBACK *cb = bta_sys_body<tBTA_DG_API_ENABLE>(p_msg)->p_cback;
      // Wipes all blocks and the port map, so the callback must be stored after it.
      std::memset(&bta_dg_cb, 0, sizeof(bta_dg_cb));
      bta_dg_cb.p_cback = cb;
      if (cb != nullptr) cb(BTA_DG_ENABLE_EVT, nullptr);
      return TRUE;
    }
    case BTA_DG_RFC_PORT_EVT: {
      if ((p_scb = bta_dg_scb_by_handle(p_msg->layer_specific)) == nullptr) return TRUE;
      const UINT32 ev = bta_sys_body<tBTA_DG_PORT_EVT>(p_msg)->events;
      const UINT16 h = p_msg->layer_specific;
      // One port message can hold several conditions, and each becomes its own event in this fixed
      // order. Received data together with a CTS change runs the data event, then the control
      // event. None of their rows closes or frees the block, so p_scb can be reused throughout.
      if (ev & PORT_EV_FLOW_CHANGE) run_msg(p_scb, BTA_DG_RFC_FLOW_EVT, h, p_msg);
      if (ev & PORT_EV_TX_EMPTY) run_msg(p_scb, BTA_DG_RFC_TX_EMPTY_EVT, h, p_msg);
      if (ev & PORT_EV_RX_DATA) run_msg(p_scb, BTA_DG_RFC_DATA_EVT, h, p_msg);
      if (ev & (PORT_EV_CTS_CHANGE | PORT_EV_DSR_CHANGE | PORT_EV_RING)) run_msg(p_scb, BTA_DG_RFC_CONTROL_EVT, h, p_msg);
      return TRUE;
    }
    case BTA_DG_CI_RX_WRITEBUF_EVT:
      // The buffer stays only when the port took it; otherwise the system manager frees it.
      bta_dg_buf_taken = false;
      if ((p_scb = bta_dg_scb_by_handle(p_msg->layer_specific)) != nullptr)
        bta_dg_sm_execute(p_scb, p_msg->event, p_msg);
      return bta_dg_buf_taken ? FALSE : TRUE;
    default:
      // What remains here are call-ins and the port's open event, which are addressed by port
      // handle; other event numbers are discarded.
      if (p_msg->event >= BTA_DG_CI_TX_READY_EVT && p_msg->event <= BTA_DG_DISC_FAIL_EVT &&
          (p_scb = bta_dg_scb_by_handle(p_msg->layer_specific)) != nullptr)
        bta_dg_sm_execute(p_scb, p_msg->event, p_msg);
      return TRUE;
  }
}

void bta_dg_port_cback(UINT32 code, UINT16 port_handle) {
  tBTA_DG_SCB *p_scb = bta_dg_scb_by_handle(port_handle);
  if (p_scb == nullptr) return;
  if (code & PORT_EV_FLOW_CHANGE) {
    // Updated here and not when the message is handled, so bta_dg_rx_path already sees the new
    // state. A platform that pushes buffers is told directly; one in pull mode is resumed by the
    // flow event.
    p_scb->rfc_enable = (code & PORT_EV_FLOW_ON) ? TRUE : FALSE;
    if ((p_scb->data_cfg & BTA_DG_RX_MASK) == BTA_DG_RX_PUSH_BUF)
      bta_dg_co_rx_flow(port_handle, p_scb->app_id, p_scb->rfc_enable);
  }
  BT_HDR *p = bta_sys_get_msg(BTA_DG_RFC_PORT_EVT, sizeof(tBTA_DG_PORT_EVT));
  if (p == nullptr) return;
  p->layer_specific = port_handle;
  bta_sys_body<tBTA_DG_PORT_EVT>(p)->events = code;
  bta_sys_sendmsg(p);
}

void bta_dg_mgmt_cback(UINT32 code, UINT16 port_handle) {
  if (code == PORT_SUCCESS) {
    // The open is queued and its block looked up later, so the callback itself doesn't depend on
    // the handle being mapped yet.
    BT_HDR *p = bta_sys_get_msg(BTA_DG_RFC_OPEN_EVT, 0);
    if (p == nullptr) {
      APPL_TRACE_ERROR("DG RFC callback: No Resources!");
      return;
    }
    p->layer_specific = port_handle;
    bta_sys_sendmsg(p);
    return;
  }
  // The port goes right after this callback: the close runs now.
  tBTA_DG_SCB *p_scb = nullptr;
  if (port_handle >= 1 && port_handle <= BTA_DG_MAX_PORTS) {
    const UINT8 idx = bta_dg_cb.hdl_to_scb[port_handle - 1];
    if (idx >= 1 && idx <= BTA_DG_NUM_CONN && bta_dg_cb.scb[idx - 1].in_use) p_scb = &bta_dg_cb.scb[idx - 1];
  }
  if (p_scb == nullptr) {
    APPL_TRACE_WARNING("DG received RFC Close for unknown handle (%d)", port_handle);
    return;
  }
  // Frees the block if it is a client's or a server's marked for release; otherwise the server's
  // port is set up again before the callback returns.
  run_msg(p_scb, BTA_DG_RFC_CLOSE_EVT, port_handle, nullptr);
}

// Used in push mode: the bytes go straight to the platform within the callback, without a message
// or a state check. Data for an unmapped port is dropped, and 0 is returned either way.
int bta_dg_data_cback(UINT16 port_handle, void *p_data, UINT16 len) {
  if (tBTA_DG_SCB *p_scb = bta_dg_scb_by_handle(port_handle))
    bta_dg_co_tx_write(port_handle, p_scb->app_id, static_cast<const UINT8 *>(p_data), len);
  return 0;
}
