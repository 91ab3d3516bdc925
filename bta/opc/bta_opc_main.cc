// The object push client's state machine, its handler, the OBEX and SDP callbacks and the
// picture-push exchange's borrow functions.
#include <cstring>
#include <string>

#include "bta_fs_ci.h"
#include "bta_opc_int.h"
#include "btm_api.h"
#include "utl.h"

// Drives the object push client through one global control block and a table of five states by
// twenty events. API requests, file-system completions and posted OBEX or SDP results enter
// through the handler, which looks up the current state's row, stores the next state and runs up
// to two actions. The OBEX and SDP callbacks touch no state themselves; they pack their results
// into messages that return through the same handler. Internal events and the borrow functions run
// the machine at once on a message built on the stack. With a single control block, there is one
// peer and one transfer at a time.
tBTA_OPC_CB bta_opc_cb;

// Filled by position, so the order must follow the fields of tBTA_OPC_OPS. put_req and get_req
// have the same type: swapping those two would still compile and send the wrong request.
const tBTA_OPC_OPS bta_opc_default_ops = {BTM_SetSecurityLevel,        SDP_ServiceSearchAttributeRequest,
                                          SDP_FindServiceInDb,         SDP_FindProtocolListElemInRec,
                                          SDP_FindProfileVersionInRec, OBX_ConnectReq,
                                          OBX_PutReq,                  OBX_GetReq,
                                          OBX_DisconnectReq};
namespace {
// Not null at any time: it starts at the defaults, and bta_opc_set_ops turns null back into them,
// so callers use it unchecked.
const tBTA_OPC_OPS *ops = &bta_opc_default_ops;

// Each value is an index into both bta_opc_action and bta_opc_action_name, so a new action goes at
// the same place in all three lists. NONE stays last: it marks an empty slot and is also the
// number of real actions, 24.
enum : UINT8 {
  START_CLIENT,
  STOP_CLIENT,
  INIT_PULL,
  INIT_PUSH,
  INIT_EXCH,
  INIT_CONN,
  CI_WRITE,
  CI_READ,
  CI_OPEN,
  OBX_CONN_RSP,
  CLOSE,
  OBX_PUT_RSP,
  OBX_GET_RSP,
  TRANS_CMPL,
  FREE_DB,
  // Stands in the OBEX rows that have no use for the event. Those messages carry a packet buffer
  // in p_pkt, which a row of NONE would leave with no owner.
  IGNORE_OBX,
  FIND_SERVICE,
  INITIALIZE,
  CLOSE_COMPLETE,
  SET_DISABLE,
  CHK_CLOSE,
  DO_PUSH,
  DO_PULL,
  ENABLE,
  NONE,
};
typedef void (*tBTA_OPC_ACTION)(BT_HDR *p_msg);
constexpr tBTA_OPC_ACTION bta_opc_action[] = {
    bta_opc_start_client, bta_opc_stop_client,  bta_opc_init_pull,     bta_opc_init_push,      bta_opc_init_exch,
    bta_opc_init_conn,    bta_opc_ci_write,     bta_opc_ci_read,       bta_opc_ci_open,        bta_opc_obx_conn_rsp,
    bta_opc_close,        bta_opc_obx_put_rsp,  bta_opc_obx_get_rsp,   bta_opc_trans_cmpl,     bta_opc_free_db,
    bta_opc_ignore_obx,   bta_opc_find_service, bta_opc_initialize,    bta_opc_close_complete, bta_opc_set_disable,
    bta_opc_chk_close,    bta_opc_do_push,      bta_opc_do_pull,       bta_opc_enable};
// Catches a missing or extra entry, but not two entries in the wrong order.
static_assert(sizeof(bta_opc_action) / sizeof(bta_opc_action[0]) == NONE);

// a1 runs before a2, and a1 == NONE ends the row, so a lone action must stand in a1. next is given
// even when the state doesn't change.
struct Row {
  UINT8 a1, a2, next;
};
constexpr UINT8 DISABLED = BTA_OPC_DISABLED_ST, IDLE = BTA_OPC_IDLE_ST, W4 = BTA_OPC_W4_CONN_ST,
                CONN = BTA_OPC_CONN_ST, CLOSING = BTA_OPC_CLOSING_ST;

// One row per event 0x0600 to 0x0613.
constexpr Row bta_opc_st_disabled[BTA_OPC_NUM_SM_EVT] = {
    /* ENABLE       */ {ENABLE, NONE, IDLE},
    /* DISABLE      */ {NONE, NONE, DISABLED},
    /* CLOSE        */ {NONE, NONE, DISABLED},
    /* PUSH         */ {NONE, NONE, DISABLED},
    /* PULL         */ {NONE, NONE, DISABLED},
    /* EXCH         */ {NONE, NONE, DISABLED},
    /* INT_CONN     */ {NONE, NONE, DISABLED},
    /* SDP_OK       */ {NONE, NONE, DISABLED},
    /* SDP_FAIL     */ {NONE, NONE, DISABLED},
    /* CI_WRITE     */ {NONE, NONE, DISABLED},
    /* CI_READ      */ {NONE, NONE, DISABLED},
    /* CI_OPEN      */ {NONE, NONE, DISABLED},
    /* OBX_CONN_RSP */ {IGNORE_OBX, NONE, DISABLED},
    /* OBX_PASSWORD */ {IGNORE_OBX, NONE, DISABLED},
    /* OBX_CLOSE    */ {IGNORE_OBX, NONE, DISABLED},
    /* OBX_PUT_RSP  */ {IGNORE_OBX, NONE, DISABLED},
    /* OBX_GET_RSP  */ {IGNORE_OBX, NONE, DISABLED},
    /* OBX_CMPL     */ {NONE, NONE, DISABLED},
    /* CLOSE_CMPL   */ {NONE, NONE, DISABLED},
    /* DISABLE_CMPL */ {NONE, NONE, DISABLED}};
// The four requests record what to do, then start the service search, and the state is W4 from
// then on. DISABLE finishes here in one step, as there is no link to take down first.
constexpr Row bta_opc_st_idle[BTA_OPC_NUM_SM_EVT] = {
    /* ENABLE       */ {NONE, NONE, IDLE},
    /* DISABLE      */ {INITIALIZE, NONE, DISABLED},
    /* CLOSE        */ {NONE, NONE, IDLE},
    /* PUSH         */ {INIT_PUSH, FIND_SERVICE, W4},
    /* PULL         */ {INIT_PULL, FIND_SERVICE, W4},
    /* EXCH         */ {INIT_EXCH, FIND_SERVICE, W4},
    /* INT_CONN     */ {INIT_CONN, FIND_SERVICE, W4},
    /* SDP_OK       */ {NONE, NONE, IDLE},
    /* SDP_FAIL     */ {NONE, NONE, IDLE},
    /* CI_WRITE     */ {NONE, NONE, IDLE},
    /* CI_READ      */ {NONE, NONE, IDLE},
    /* CI_OPEN      */ {NONE, NONE, IDLE},
    /* OBX_CONN_RSP */ {IGNORE_OBX, NONE, IDLE},
    /* OBX_PASSWORD */ {IGNORE_OBX, NONE, IDLE},
    /* OBX_CLOSE    */ {IGNORE_OBX, NONE, IDLE},
    /* OBX_PUT_RSP  */ {IGNORE_OBX, NONE, IDLE},
    /* OBX_GET_RSP  */ {IGNORE_OBX, NONE, IDLE},
    /* OBX_CMPL     */ {NONE, NONE, IDLE},
    /* CLOSE_CMPL   */ {NONE, NONE, IDLE},
    /* DISABLE_CMPL */ {NONE, NONE, DISABLED}};
// Covers both the search and the OBEX connect: SDP_OK starts the client but stays in W4, and the
// connect response alone leads to CONN. New requests are ignored, and a close during the search
// moves to CLOSING, where the search result is still awaited.
constexpr Row bta_opc_st_w4_conn[BTA_OPC_NUM_SM_EVT] = {
    /* ENABLE       */ {NONE, NONE, W4},
    /* DISABLE      */ {SET_DISABLE, STOP_CLIENT, CLOSING},
    /* CLOSE        */ {STOP_CLIENT, NONE, CLOSING},
    /* PUSH         */ {NONE, NONE, W4},
    /* PULL         */ {NONE, NONE, W4},
    /* EXCH         */ {NONE, NONE, W4},
    /* INT_CONN     */ {NONE, NONE, W4},
    /* SDP_OK       */ {FREE_DB, START_CLIENT, W4},
    /* SDP_FAIL     */ {FREE_DB, CLOSE_COMPLETE, IDLE},
    /* CI_WRITE     */ {NONE, NONE, W4},
    /* CI_READ      */ {NONE, NONE, W4},
    /* CI_OPEN      */ {NONE, NONE, W4},
    /* OBX_CONN_RSP */ {OBX_CONN_RSP, NONE, CONN},
    /* OBX_PASSWORD */ {IGNORE_OBX, STOP_CLIENT, W4},
    /* OBX_CLOSE    */ {IGNORE_OBX, CLOSE, CLOSING},
    /* OBX_PUT_RSP  */ {IGNORE_OBX, NONE, W4},
    /* OBX_GET_RSP  */ {IGNORE_OBX, NONE, W4},
    /* OBX_CMPL     */ {TRANS_CMPL, STOP_CLIENT, CLOSING},
    /* CLOSE_CMPL   */ {CLOSE_COMPLETE, NONE, IDLE},
    /* DISABLE_CMPL */ {NONE, NONE, DISABLED}};
// The link is up, so requests skip the search and go straight to the transfer; an exchange begins
// with its push. These rows can't tell whether a transfer is running, which is why refuse_busy
// filters the requests beforehand. A finished transfer stays in CONN and leaves it to CHK_CLOSE
// whether to go on.
constexpr Row bta_opc_st_connected[BTA_OPC_NUM_SM_EVT] = {
    /* ENABLE       */ {NONE, NONE, CONN},
    /* DISABLE      */ {SET_DISABLE, STOP_CLIENT, CLOSING},
    /* CLOSE        */ {STOP_CLIENT, NONE, CLOSING},
    /* PUSH         */ {INIT_PUSH, DO_PUSH, CONN},
    /* PULL         */ {INIT_PULL, DO_PULL, CONN},
    /* EXCH         */ {INIT_EXCH, DO_PUSH, CONN},
    /* INT_CONN     */ {NONE, NONE, CONN},
    /* SDP_OK       */ {NONE, NONE, CONN},
    /* SDP_FAIL     */ {NONE, NONE, CONN},
    /* CI_WRITE     */ {CI_WRITE, NONE, CONN},
    /* CI_READ      */ {CI_READ, NONE, CONN},
    /* CI_OPEN      */ {CI_OPEN, NONE, CONN},
    /* OBX_CONN_RSP */ {IGNORE_OBX, NONE, CONN},
    /* OBX_PASSWORD */ {IGNORE_OBX, STOP_CLIENT, CLOSING},
    /* OBX_CLOSE    */ {IGNORE_OBX, CLOSE, CLOSING},
    /* OBX_PUT_RSP  */ {OBX_PUT_RSP, NONE, CONN},
    /* OBX_GET_RSP  */ {OBX_GET_RSP, NONE, CONN},
    /* OBX_CMPL     */ {TRANS_CMPL, CHK_CLOSE, CONN},
    /* CLOSE_CMPL   */ {NONE, NONE, CONN},
    /* DISABLE_CMPL */ {NONE, NONE, DISABLED}};
// Waits for whatever was still outstanding when the close began. A late search result frees the
// database and goes on closing, a late connect response stops the client again, and a file-system
// completion or CLOSE_CMPL ends in IDLE. DISABLE only sets its mark, since the stop is already
// under way.
constexpr Row bta_opc_st_closing[BTA_OPC_NUM_SM_EVT] = {
    /* ENABLE       */ {NONE, NONE, CLOSING},
    /* DISABLE      */ {SET_DISABLE, NONE, CLOSING},
    /* CLOSE        */ {NONE, NONE, CLOSING},
    /* PUSH         */ {NONE, NONE, CLOSING},
    /* PULL         */ {NONE, NONE, CLOSING},
    /* EXCH         */ {NONE, NONE, CLOSING},
    /* INT_CONN     */ {NONE, NONE, CLOSING},
    /* SDP_OK       */ {FREE_DB, CLOSE, CLOSING},
    /* SDP_FAIL     */ {FREE_DB, CLOSE, CLOSING},
    /* CI_WRITE     */ {CLOSE_COMPLETE, NONE, IDLE},
    /* CI_READ      */ {CLOSE_COMPLETE, NONE, IDLE},
    /* CI_OPEN      */ {CLOSE_COMPLETE, NONE, IDLE},
    /* OBX_CONN_RSP */ {IGNORE_OBX, STOP_CLIENT, CLOSING},
    /* OBX_PASSWORD */ {IGNORE_OBX, NONE, CLOSING},
    /* OBX_CLOSE    */ {IGNORE_OBX, CLOSE, CLOSING},
    /* OBX_PUT_RSP  */ {IGNORE_OBX, NONE, CLOSING},
    /* OBX_GET_RSP  */ {IGNORE_OBX, NONE, CLOSING},
    /* OBX_CMPL     */ {NONE, NONE, CLOSING},
    /* CLOSE_CMPL   */ {CLOSE_COMPLETE, NONE, IDLE},
    /* DISABLE_CMPL */ {NONE, NONE, DISABLED}};
// Indexed by cb.state, so the order must match the state enum, from DISABLED at 0 to CLOSING at 4.
// The range checks compare with BTA_OPC_CLOSING_ST and need changing if a state is added after it.
constexpr const Row *bta_opc_st_tbl[] = {bta_opc_st_disabled, bta_opc_st_idle, bta_opc_st_w4_conn,
                                         bta_opc_st_connected, bta_opc_st_closing};

// Same order as the action enum; read only by bta_opc_sm_cell.
constexpr const char *bta_opc_action_name[] = {
    "start_client", "stop_client",  "init_pull",  "init_push",      "init_exch",   "init_conn",
    "ci_write",     "ci_read",      "ci_open",    "obx_conn_rsp",   "close",       "obx_put_rsp",
    "obx_get_rsp",  "trans_cmpl",   "free_db",    "ignore_obx",     "find_service", "initialize",
    "close_complete", "set_disable", "chk_close", "do_push",        "do_pull",     "enable"};
static_assert(sizeof(bta_opc_action_name) / sizeof(bta_opc_action_name[0]) == NONE);

// Tells power management of a change between idle and busy, once per change: pm_idle holds what
// was last reported. For example, entering CONN with no operation reports idle, a put then reports
// busy, and its end reports idle again. It runs after each handled message, so it sees the state
// left by the actions and by any events nested in them.
void report_pm(void) {
  tBTA_OPC_CB &cb = bta_opc_cb;
  if (cb.state == BTA_OPC_CONN_ST) {
    const bool in_progress = cb.obx_oper != BTA_OPC_OPER_NONE;
    if (!cb.pm_idle && !in_progress) {
      APPL_TRACE_DEBUG("BTA OPC informs DM/PM idle state");
      bta_sys_idle(BTA_ID_OPC, cb.app_id, cb.bd_addr);
      cb.pm_idle = TRUE;
    } else if (cb.pm_idle && in_progress) {
      APPL_TRACE_DEBUG("BTA OPC informs DM/PM busy state");
      bta_sys_busy(BTA_ID_OPC, cb.app_id, cb.bd_addr);
      cb.pm_idle = FALSE;
    }
  } else if (cb.state == BTA_OPC_IDLE_ST) {
    // Clears the mark so that the next connection reports its idle state afresh.
    cb.pm_idle = FALSE;
  }
}

// A second transfer while one runs would reuse its buffers: it is refused.
bool refuse_busy(const BT_HDR *p_msg) {
  // Only CONN needs this check, as the tables for W4 and CLOSING ignore the three requests
  // themselves.
  const tBTA_OPC_CB &cb = bta_opc_cb;
  const UINT16 e = p_msg->event;
  if (cb.state != BTA_OPC_CONN_ST || (e != BTA_OPC_API_PUSH_EVT && e != BTA_OPC_API_PULL_EVT &&
                                      e != BTA_OPC_API_EXCH_EVT))
    return false;
  // All three must be clear. Between the two halves of an exchange obx_oper may be NONE while
  // to_do still holds the pull (0x02) or p_name is still allocated, and a new request would
  // overwrite them.
  if (cb.obx_oper == BTA_OPC_OPER_NONE && cb.p_name == nullptr && cb.to_do == 0) return false;
  APPL_TRACE_WARNING("OPC: request 0x%04x while a transfer runs: dropped", e);
  return true;
}
}  // namespace

// Keeps the pointer, not a copy, so the caller's table must live for as long as it is installed.
void bta_opc_set_ops(const tBTA_OPC_OPS *p_ops) { ops = p_ops != nullptr ? p_ops : &bta_opc_default_ops; }
const tBTA_OPC_OPS &bta_opc_ops(void) { return *ops; }

// Also entered again from inside an action, through bta_opc_run and bta_opc_run_cmpl.
void bta_opc_sm_execute(BT_HDR *p_msg) {
  tBTA_OPC_CB &cb = bta_opc_cb;
  // The low byte is the row: a push, 0x0603, gives 3. The high byte isn't checked, so the caller
  // must pass this module's events only.
  const UINT8 idx = static_cast<UINT8>(p_msg->event & 0xFF);
  if (idx >= BTA_OPC_NUM_SM_EVT || cb.state > BTA_OPC_CLOSING_ST) {
    APPL_TRACE_WARNING("OPC: event 0x%04x outside the table", p_msg->event);
    return;
  }
  const Row row = bta_opc_st_tbl[cb.state][idx];
  // Stored before the actions run, so an event they raise is looked up in the new state, and the
  // state it leaves isn't overwritten on return. Storing it afterwards would undo such a nested
  // change.
  cb.state = row.next;
  if (row.a1 == NONE) return;
  bta_opc_action[row.a1](p_msg);
  // Runs even if the first action has already moved the state through a nested event.
  if (row.a2 != NONE) bta_opc_action[row.a2](p_msg);
}

// Lists the actions as bta_opc_sm_execute would run them, without running them. State 2 with index
// 7 (W4, SDP_OK) gives "free_db + start_client" and returns 2. Outside the table p_actions is left
// untouched.
UINT8 bta_opc_sm_cell(UINT8 state, UINT8 idx, std::string *p_actions) {
  if (state > BTA_OPC_CLOSING_ST || idx >= BTA_OPC_NUM_SM_EVT) return 0xFF;
  const Row row = bta_opc_st_tbl[state][idx];
  p_actions->clear();
  for (UINT8 a : {row.a1, row.a2}) {
    if (a == NONE) break;
    if (!p_actions->empty()) *p_actions += " + ";
    *p_actions += bta_opc_action_name[a];
  }
  return row.next;
}

// Bypasses bta_opc_hdl_event, so there is neither a busy check nor a power report until the outer
// message has been handled.
void bta_opc_run(UINT16 event) {
  // The message lives on the stack, so actions must neither free it nor keep a pointer to it. The
  // zeroed body is large enough for an OBEX event, so an action that reads one finds a null packet
  // rather than stray bytes.
  alignas(BT_HDR) UINT8 mem[BT_HDR_SIZE + sizeof(tBTA_OPC_OBX_EVT)] = {};
  auto *p_msg = reinterpret_cast<BT_HDR *>(mem);
  p_msg->event = event;
  bta_opc_sm_execute(p_msg);
}

// Ends a transfer at once with its result. With has_code 0 the transfer failed without a response
// from the peer, and rsp_code is not one.
void bta_opc_run_cmpl(BOOLEAN has_code, UINT8 rsp_code) {
  alignas(BT_HDR) UINT8 mem[BT_HDR_SIZE + sizeof(tBTA_OPC_OBX_EVT)] = {};
  auto *p_msg = reinterpret_cast<BT_HDR *>(mem);
  p_msg->event = BTA_OPC_OBX_CMPL_EVT;
  auto *p = bta_sys_body<tBTA_OPC_CMPL>(p_msg);
  p->has_code = has_code;
  p->rsp_code = rsp_code;
  bta_opc_sm_execute(p_msg);
}

// A refused request is dropped with only a trace: the user's callback isn't called for it.
BOOLEAN bta_opc_hdl_event(BT_HDR *p_msg) {
  if (refuse_busy(p_msg)) return TRUE;
  bta_opc_sm_execute(p_msg);
  report_pm();
  return TRUE;
}

// CONTINUE counts as success as well as OK; a code without its own case becomes the general
// failure.
tBTA_OPC_STATUS bta_opc_convert_obx_to_opc_status(UINT8 obx_status) {
  switch (obx_status) {
    case OBX_RSP_CONTINUE:
    case OBX_RSP_OK: return BTA_OPC_OK;
    case OBX_RSP_UNAUTHORIZED: return BTA_OPC_NO_PERMISSION;
    case OBX_RSP_FORBIDDEN: return BTA_OPC_FORBIDDEN;
    case OBX_RSP_NOT_FOUND: return BTA_OPC_NOT_FOUND;
    case OBX_RSP_NOT_ACCEPTABLE: return BTA_OPC_NOT_ACCEPTABLE;
    case OBX_RSP_SERVICE_UNAVAILABLE: return BTA_OPC_SRV_UNAVAIL;
    default: return BTA_OPC_FAIL;
  }
}

// Takes over p_pkt: it travels on in the message, or is freed here when no message is sent.
void bta_opc_obx_cback(tOBX_HANDLE handle, tOBX_EVENT event, UINT8 rsp_code, tOBX_EVT_PARAM param, BT_HDR *p_pkt) {
  UINT16 msg_evt = 0;
  switch (event) {
    case OBX_CONNECT_RSP_EVT:
      // A refused connect posts nothing, so the state stays as it is until another event arrives.
      if (rsp_code == OBX_RSP_OK) msg_evt = BTA_OPC_OBX_CONN_RSP_EVT;
      else APPL_TRACE_WARNING("OPC_CBACK: Bad connect response 0x%02x", rsp_code);
      break;
    case OBX_PUT_RSP_EVT: msg_evt = BTA_OPC_OBX_PUT_RSP_EVT; break;
    case OBX_GET_RSP_EVT: msg_evt = BTA_OPC_OBX_GET_RSP_EVT; break;
    case OBX_CLOSE_IND_EVT: msg_evt = BTA_OPC_OBX_CLOSE_EVT; break;
    case OBX_PASSWORD_EVT: msg_evt = BTA_OPC_OBX_PASSWORD_EVT; break;
    default: break;
  }
  // 0 can mean "no event" because the module's own events start at 0x0600.
  BT_HDR *p_msg = msg_evt != 0 ? bta_sys_get_msg(msg_evt, sizeof(tBTA_OPC_OBX_EVT)) : nullptr;
  if (p_msg == nullptr) {
    if (p_pkt != nullptr) GKI_freebuf(p_pkt);
    return;
  }
  auto *p = bta_sys_body<tBTA_OPC_OBX_EVT>(p_msg);
  p->handle = handle;
  p->param = param;
  p->p_pkt = p_pkt;
  p->obx_event = event;
  p->rsp_code = rsp_code;
  bta_sys_sendmsg(p_msg);
}

// Picks the first Object Push record that offers an RFCOMM channel and posts the channel and
// version. The database is left alone here: the SDP rows of W4 and CLOSING start with FREE_DB.
void bta_opc_sdp_cback(UINT16 status) {
  APPL_TRACE_DEBUG("bta_opc_sdp_cback status:%d", status);
  tBTA_OPC_CB &cb = bta_opc_cb;
  UINT8 scn = 0;
  UINT16 version = BTA_OPC_DEF_VERSION;
  // A full database may still hold a usable record, so it is searched like a complete one.
  if ((status == SDP_SUCCESS || status == SDP_DB_FULL) && cb.p_db != nullptr) {
    tSDP_DISC_REC *p_rec = nullptr;
    while ((p_rec = ops->find_service_in_db(cb.p_db, BTA_OPC_SERVICE_UUID, p_rec)) != nullptr) {
      // Set again for each record, so that a version read from a skipped record isn't paired with
      // the next one's channel.
      version = BTA_OPC_DEF_VERSION;
      ops->find_profile_version(p_rec, BTA_OPC_SERVICE_UUID, &version);
      tSDP_PROTOCOL_ELEM pe{};
      if (ops->find_protocol_elem(p_rec, UUID_PROTOCOL_RFCOMM, &pe) && pe.num_params > 0) {
        scn = static_cast<UINT8>(pe.params[0]);
        break;
      }
    }
  }
  // RFCOMM server channels start at 1, so 0 reliably means that none was found.
  BT_HDR *p_msg = bta_sys_get_msg(scn != 0 ? BTA_OPC_SDP_OK_EVT : BTA_OPC_SDP_FAIL_EVT, sizeof(tBTA_OPC_SDP_OK));
  if (p_msg == nullptr) return;
  auto *p = bta_sys_body<tBTA_OPC_SDP_OK>(p_msg);
  p->scn = scn;
  p->version = version;
  bta_sys_sendmsg(p_msg);
}

BOOLEAN bta_opc_is_disabled_state(void) { return bta_opc_cb.state == BTA_OPC_DISABLED_ST ? TRUE : FALSE; }
BOOLEAN bta_opc_is_idle_state(void) { return bta_opc_cb.state == BTA_OPC_IDLE_ST ? TRUE : FALSE; }

// Reads the settings so that a borrower can hand them back later to bta_opc_internal_enable. Each
// pointer may be null if its value isn't wanted. The option is reported as 0 because it isn't
// stored.
void bta_opc_get_config(UINT8 *p_sec_mask, BOOLEAN *p_single_op, tBTA_OPC_CBACK **pp_cback, UINT8 *p_option,
                        UINT8 *p_app_id) {
  APPL_TRACE_DEBUG("bta_opc_get_config()");
  const tBTA_OPC_CB &cb = bta_opc_cb;
  if (p_sec_mask != nullptr) *p_sec_mask = cb.sec_mask;
  if (p_single_op != nullptr) *p_single_op = cb.single_op;
  if (pp_cback != nullptr) *pp_cback = cb.p_cback;
  if (p_option != nullptr) *p_option = 0;
  if (p_app_id != nullptr) *p_app_id = cb.app_id;
}

// The option is ignored, as in the API's message.
void bta_opc_internal_enable(UINT8 sec_mask, BOOLEAN single_op, tBTA_OPC_CBACK *p_cback, UINT8, UINT8 app_id,
                             BOOLEAN is_restore) {
  APPL_TRACE_DEBUG("bta_opc_internal_enable() is_restore=%d", is_restore);
  bta_opc_sys_register();
  tBTA_OPC_CB &cb = bta_opc_cb;
  // Wipes the block without freeing anything it points to, so call this only while the client
  // holds no buffers, open file or connection.
  cb = tBTA_OPC_CB{};
  // Zero would pass for a real descriptor, and for a known size of an empty object, so both fields
  // need their own "unset" values.
  cb.fd = BTA_FS_INVALID_FD;
  cb.obj_size = BTA_FS_LEN_UNKNOWN;
  cb.sec_mask = sec_mask;
  cb.single_op = single_op ? TRUE : FALSE;
  cb.p_cback = p_cback;
  cb.app_id = app_id;
  // Set directly, without the ENABLE row, and before the callback, which thus finds the client
  // ready.
  cb.state = BTA_OPC_IDLE_ST;
  // On a restore the user was already told of its enable, so the event isn't repeated. It carries
  // no data: the callback gets null.
  if (!is_restore && cb.p_cback != nullptr) cb.p_cback(BTA_OPC_ENABLE_EVT, nullptr);
}

// From IDLE the client is disabled on return. From W4 or CONN this only starts the close, so the
// state is CLOSING or later and the caller can't assume it is disabled yet.
void bta_opc_internal_disable(void) {
  APPL_TRACE_DEBUG("bta_opc_internal_disable()");
  bta_opc_run(BTA_OPC_API_DISABLE_EVT);
}

// Opens a connection without a transfer. Only IDLE acts on this event; in the other states it is
// silently ignored, so check bta_opc_is_idle_state first.
void bta_opc_internal_connect(const BD_ADDR bd_addr) {
  APPL_TRACE_DEBUG("bta_opc_internal_connect");
  // Built on the stack and used up before the return. Only the address is filled in; the format
  // stays 0 and the text empty.
  alignas(BT_HDR) UINT8 mem[BT_HDR_SIZE + sizeof(tBTA_OPC_API_REQ)] = {};
  auto *p_msg = reinterpret_cast<BT_HDR *>(mem);
  p_msg->event = BTA_OPC_INT_CONN_EVT;
  bdcpy(bta_sys_body<tBTA_OPC_API_REQ>(p_msg)->bd_addr, bd_addr);
  bta_opc_sm_execute(p_msg);
}
