// The printing client's state machine, its event handler and the OBEX callback.
#include <cstring>

#include "bta_pr_int.h"
#include "btm_api.h"
#include "goep_api.h"

// Runs a Bluetooth printing client as a table-driven state machine around one shared control
// block, bta_pr_cb. Messages arrive in bta_pr_hdl_event, which deals with enabling itself, checks
// the partial image answer separately, hands a range of BP events to bta_bp_handle_evt and passes
// the rest to bta_pr_sm_execute. That picks a row by state and event, sets the next state and runs
// up to two actions. OBEX callbacks are repacked as messages and take the same road, while
// bta_pr_run feeds an event into the table at once, from inside an action. Until the enable
// message has come, other events are dropped.
tBTA_PR_CB bta_pr_cb;

// The entries are positional, so they must stand in the member order of tBTA_PR_OPS; swapping two
// functions of the same signature would still compile.
const tBTA_PR_OPS bta_pr_default_ops = {
    BTM_SetSecurityLevel,     SDP_InitDiscoveryDb,          SDP_ServiceSearchAttributeRequest,
    SDP_FindServiceInDb,      SDP_FindProtocolListElemInRec, SDP_FindAddProtoListsElemInRec,
    SDP_FindAttributeInRec,   OBX_ConnectReq,               OBX_PutReq,
    OBX_AbortReq,             OBX_DisconnectReq,            OBX_AuthResponse,
    BPP_StartSender,          BPP_StopSender,               BPP_ConnStatusService,
    BPP_DisconnStatusService, BPP_GetPrAttrs,               BPP_CreateJob,
    BPP_SendDoc,              BPP_GetEvent,                 BPP_AbortDoc,
    BPP_AuthRsp,              BPP_FreePrAttrMem,            BPP_GetRefObjRsp,
    GOEP_OpenRsp,             GOEP_ReadRsp};

namespace {
// Never null: bta_pr_set_ops puts the default table in place of a null argument, which is why
// bta_pr_ops dereferences it without a test.
const tBTA_PR_OPS *ops = &bta_pr_default_ops;

// Each value is an index into both bta_pr_action and bta_pr_action_name, so a new action goes at
// the same position in all three lists, before NONE. NONE is thus the number of actions and also
// marks an empty slot in a row.
enum : UINT8 {
  START_CLIENT,
  STOP_CLIENT,
  INIT_GETCAPS,
  INIT_PRINT,
  SEND_AUTHRSP,
  SDP_NEXT,
  CI_READ,
  CI_OPEN,
  OBX_CONN_RSP,
  CLOSE,
  OBX_ABORT_RSP,
  OBX_PASSWORD,
  OBX_TIMEOUT,
  OBX_PUT_RSP,
  TRANS_CMPL,
  FREE_DB,
  IGNORE_OBX,
  FIND_SERVICE,
  INITIALIZE,
  SEND_PART,
  CLOSE_COMPLETE,
  SET_DISABLE,
  NONE,  // 22
};
typedef void (*tBTA_PR_ACTION)(tBTA_PR_CB *p_cb, BT_HDR *p_msg);
constexpr tBTA_PR_ACTION bta_pr_action[] = {
    bta_pr_start_client, bta_pr_stop_client,    bta_pr_init_getcaps,  bta_pr_init_print,    bta_pr_send_authrsp,
    bta_pr_sdp_next,     bta_pr_ci_read,        bta_pr_ci_open,       bta_pr_obx_conn_rsp,  bta_pr_close,
    bta_pr_obx_abort_rsp, bta_pr_obx_password,  bta_pr_obx_timeout,   bta_pr_obx_put_rsp,   bta_pr_trans_cmpl,
    bta_pr_free_db,      bta_pr_ignore_obx,     bta_pr_find_service,  bta_pr_initialize,    bta_pr_send_part,
    bta_pr_close_complete, bta_pr_set_disable};
// Catches a missing or extra entry, but not two entries in the wrong order.
static_assert(sizeof(bta_pr_action) / sizeof(bta_pr_action[0]) == NONE);

constexpr const char *bta_pr_action_name[] = {
    "start client", "stop client", "init get-caps", "init print", "send auth response", "SDP next",
    "call-in read", "call-in open", "OBEX connect response", "close", "OBEX abort response", "OBEX password",
    "OBEX timeout", "OBEX put response", "transfer complete", "free database", "ignore OBEX", "find service",
    "initialize", "send partial image", "close complete", "set disable"};
static_assert(sizeof(bta_pr_action_name) / sizeof(bta_pr_action_name[0]) == NONE);

// Actions a1 and a2 run in that order, after the state has become next. An empty a1 ends the row,
// so a single action must stand in a1.
struct Row {
  UINT8 a1, a2, next;
};
constexpr UINT8 IDLE = BTA_PR_IDLE_ST, W4 = BTA_PR_W4_CONN_ST, CONN = BTA_PR_CONN_ST, CLOSING = BTA_PR_CLOSING_ST;

// One row per event 0x0C00 to 0x0C14. A search result in any state frees its database.
constexpr Row bta_pr_st_idle[BTA_PR_NUM_SM_EVT] = {
    /* API_DISABLE   */ {SET_DISABLE, INITIALIZE, IDLE},
    /* API_CLOSE     */ {NONE, NONE, IDLE},
    /* API_GETCAPS   */ {INIT_GETCAPS, FIND_SERVICE, W4},
    /* API_PRINT     */ {INIT_PRINT, FIND_SERVICE, W4},
    /* API_AUTHRSP   */ {NONE, NONE, IDLE},
    /* SDP_OK        */ {FREE_DB, NONE, IDLE},
    /* SDP_NEXT      */ {FREE_DB, NONE, IDLE},
    /* SDP_FAIL      */ {FREE_DB, NONE, IDLE},
    /* CI_READ       */ {NONE, NONE, IDLE},
    /* CI_OPEN       */ {NONE, NONE, IDLE},
    /* OBX_CONN_RSP  */ {IGNORE_OBX, NONE, IDLE},
    /* OBX_ABORT_RSP */ {IGNORE_OBX, NONE, IDLE},
    /* OBX_TOUT      */ {IGNORE_OBX, NONE, IDLE},
    /* OBX_PASSWORD  */ {IGNORE_OBX, NONE, IDLE},
    /* OBX_CLOSE     */ {IGNORE_OBX, NONE, IDLE},
    /* OBX_PUT_RSP   */ {IGNORE_OBX, NONE, IDLE},
    /* OBX_CMPL      */ {NONE, NONE, IDLE},
    /* CLOSE_CMPL    */ {NONE, NONE, IDLE},
    /* DISABLE_CMPL  */ {NONE, NONE, IDLE},
    /* BP_ACTIVE     */ {NONE, NONE, CONN},
    /* BP_INACTIVE   */ {NONE, NONE, IDLE}};
// SDP_OK and SDP_NEXT free the database before their second action. That is possible because the
// message carries copied values, and for SDP_NEXT it is needed, since bta_pr_find_service ends the
// request when p_db is still set.
constexpr Row bta_pr_st_w4_conn[BTA_PR_NUM_SM_EVT] = {
    /* API_DISABLE   */ {SET_DISABLE, STOP_CLIENT, CLOSING},
    /* API_CLOSE     */ {STOP_CLIENT, NONE, CLOSING},
    /* API_GETCAPS   */ {NONE, NONE, CLOSING},
    /* API_PRINT     */ {SEND_PART, NONE, W4},
    /* API_AUTHRSP   */ {SEND_AUTHRSP, NONE, W4},
    /* SDP_OK        */ {FREE_DB, START_CLIENT, W4},
    /* SDP_NEXT      */ {FREE_DB, SDP_NEXT, W4},
    /* SDP_FAIL      */ {FREE_DB, CLOSE_COMPLETE, IDLE},
    /* CI_READ       */ {NONE, NONE, W4},
    /* CI_OPEN       */ {NONE, NONE, W4},
    /* OBX_CONN_RSP  */ {OBX_CONN_RSP, NONE, CONN},
    /* OBX_ABORT_RSP */ {IGNORE_OBX, NONE, W4},
    /* OBX_TOUT      */ {OBX_TIMEOUT, NONE, W4},
    /* OBX_PASSWORD  */ {OBX_PASSWORD, NONE, W4},
    /* OBX_CLOSE     */ {CLOSE, NONE, CLOSING},
    /* OBX_PUT_RSP   */ {IGNORE_OBX, NONE, W4},
    /* OBX_CMPL      */ {TRANS_CMPL, STOP_CLIENT, CLOSING},
    /* CLOSE_CMPL    */ {CLOSE_COMPLETE, NONE, IDLE},
    /* DISABLE_CMPL  */ {NONE, NONE, IDLE},
    /* BP_ACTIVE     */ {NONE, NONE, CONN},
    /* BP_INACTIVE   */ {NONE, NONE, CONN}};
// Call-in answers and put responses have their working actions here, and the state stays CONN
// between them. A further get-caps or print request runs no action and changes nothing. A row left
// out of such a table would be zero-filled, and zero means START_CLIENT, not NONE.
constexpr Row bta_pr_st_connected[BTA_PR_NUM_SM_EVT] = {
    /* API_DISABLE   */ {SET_DISABLE, STOP_CLIENT, CLOSING},
    /* API_CLOSE     */ {STOP_CLIENT, NONE, CLOSING},
    /* API_GETCAPS   */ {NONE, NONE, CONN},
    /* API_PRINT     */ {NONE, NONE, CONN},
    /* API_AUTHRSP   */ {SEND_AUTHRSP, NONE, CONN},
    /* SDP_OK        */ {FREE_DB, NONE, CONN},
    /* SDP_NEXT      */ {FREE_DB, NONE, CONN},
    /* SDP_FAIL      */ {FREE_DB, NONE, CONN},
    /* CI_READ       */ {CI_READ, NONE, CONN},
    /* CI_OPEN       */ {CI_OPEN, NONE, CONN},
    /* OBX_CONN_RSP  */ {IGNORE_OBX, NONE, CONN},
    /* OBX_ABORT_RSP */ {IGNORE_OBX, NONE, CONN},
    /* OBX_TOUT      */ {OBX_TIMEOUT, NONE, CONN},
    /* OBX_PASSWORD  */ {OBX_PASSWORD, NONE, CONN},
    /* OBX_CLOSE     */ {CLOSE, NONE, CLOSING},
    /* OBX_PUT_RSP   */ {OBX_PUT_RSP, NONE, CONN},
    /* OBX_CMPL      */ {TRANS_CMPL, STOP_CLIENT, CLOSING},
    /* CLOSE_CMPL    */ {CLOSE_COMPLETE, NONE, IDLE},
    /* DISABLE_CMPL  */ {NONE, NONE, IDLE},
    /* BP_ACTIVE     */ {NONE, NONE, CONN},
    /* BP_INACTIVE   */ {NONE, NONE, CONN}};
// A search result while closing frees the database and completes the close from CLOSING
// (completing it in IDLE would lose the close event and the operation's buffers).
constexpr Row bta_pr_st_closing[BTA_PR_NUM_SM_EVT] = {
    /* API_DISABLE   */ {SET_DISABLE, NONE, CLOSING},
    /* API_CLOSE     */ {NONE, NONE, CLOSING},
    /* API_GETCAPS   */ {NONE, NONE, CLOSING},
    /* API_PRINT     */ {NONE, NONE, CLOSING},
    /* API_AUTHRSP   */ {NONE, NONE, CLOSING},
    /* SDP_OK        */ {FREE_DB, CLOSE, CLOSING},
    /* SDP_NEXT      */ {FREE_DB, CLOSE, CLOSING},
    /* SDP_FAIL      */ {FREE_DB, CLOSE, CLOSING},
    /* CI_READ       */ {CLOSE_COMPLETE, NONE, IDLE},
    /* CI_OPEN       */ {CLOSE_COMPLETE, NONE, IDLE},
    /* OBX_CONN_RSP  */ {STOP_CLIENT, NONE, CLOSING},
    /* OBX_ABORT_RSP */ {OBX_ABORT_RSP, NONE, CLOSING},
    /* OBX_TOUT      */ {IGNORE_OBX, NONE, CLOSING},
    /* OBX_PASSWORD  */ {IGNORE_OBX, NONE, CLOSING},
    /* OBX_CLOSE     */ {CLOSE, NONE, CLOSING},
    /* OBX_PUT_RSP   */ {IGNORE_OBX, NONE, CLOSING},
    /* OBX_CMPL      */ {NONE, NONE, CLOSING},
    /* CLOSE_CMPL    */ {CLOSE_COMPLETE, NONE, IDLE},
    /* DISABLE_CMPL  */ {NONE, NONE, IDLE},
    /* BP_ACTIVE     */ {NONE, NONE, CLOSING},
    /* BP_INACTIVE   */ {NONE, NONE, IDLE}};
// Indexed by the state value, so the order must be idle, waiting for connection, connected,
// closing.
constexpr const Row *bta_pr_st_tbl[] = {bta_pr_st_idle, bta_pr_st_w4_conn, bta_pr_st_connected, bta_pr_st_closing};

// Ordered by event code from BTA_PR_API_DISABLE_EVT up. It runs past the 21 table rows, because
// the events from API_ENABLE on are named for the log but handled outside the state tables.
constexpr const char *kEvtNames[] = {
    "API_DISABLE", "API_CLOSE", "API_GETCAPS", "API_PRINT", "API_AUTHRSP", "SDP_OK", "SDP_NEXT",
    "SDP_FAIL", "CI_READ", "CI_OPEN", "OBX_CONN_RSP", "OBX_ABORT_RSP", "OBX_TOUT", "OBX_PASSWORD",
    "OBX_CLOSE", "OBX_PUT_RSP", "OBX_CMPL", "CLOSE_CMPL", "DISABLE_CMPL", "BP_ACTIVE", "BP_INACTIVE",
    "API_ENABLE", "BP_CANCEL_STATUS", "BP_CI_READ", "BP_CI_OPEN", "BP_REF_OBJ_RSP", "BP_TIMER",
    "API_PARTIAL_IMAGE"};

// The partial-image answer is taken only while a BIP print waits for the printer's fetch.
void partial_image_rsp(tBTA_PR_CB *p_cb, BT_HDR *p_msg) {
  // The svc_size test comes before svc[svc_idx] is read, so an empty service list is not indexed.
  // The state is left as it is, since this event has no row in the tables.
  if (p_cb->state == BTA_PR_W4_CONN_ST && p_cb->operation == BTA_PR_OP_PRINT && p_cb->svc_size > 0 &&
      p_cb->svc[p_cb->svc_idx].id == BTA_PR_BIP_SERVICE_ID && bta_pr_bi_usable()) {
    bta_pr_send_part(p_cb, p_msg);
    return;
  }
  APPL_TRACE_WARNING("BTA_PR: partial image answer outside an imaging print: dropped");
}
}  // namespace

// Only the pointer is kept, so the caller's table must outlive its use here. Null brings the
// default functions back.
void bta_pr_set_ops(const tBTA_PR_OPS *p_ops) { ops = p_ops != nullptr ? p_ops : &bta_pr_default_ops; }
const tBTA_PR_OPS &bta_pr_ops(void) { return *ops; }

const char *bta_pr_state_name(UINT8 state) {
  switch (state) {
    case BTA_PR_IDLE_ST: return "BTA_PR_IDLE_ST";
    case BTA_PR_W4_CONN_ST: return "BTA_PR_W4_CONN_ST";
    case BTA_PR_CONN_ST: return "BTA_PR_CONN_ST";
    case BTA_PR_CLOSING_ST: return "BTA_PR_CLOSING_ST";
    default: return "unknown PR state code";
  }
}

const char *bta_pr_evt_name(UINT16 event) {
  // An event below the base wraps round to a large index and fails the range test. For example
  // 0x0C14 gives index 20, BP_INACTIVE.
  const UINT16 idx = static_cast<UINT16>(event - BTA_PR_API_DISABLE_EVT);
  if ((event >> 8) != BTA_ID_PR || idx >= sizeof(kEvtNames) / sizeof(kEvtNames[0])) return "unknown PR event code";
  return kEvtNames[idx];
}

void bta_pr_sm_execute(tBTA_PR_CB *p_cb, UINT16 event, BT_HDR *p_msg) {
  const UINT8 idx = static_cast<UINT8>(event & 0xFF);
  // Guards both table indexes. The low byte alone is not enough, as an event of another subsystem
  // could share it.
  if ((event >> 8) != BTA_ID_PR || idx >= BTA_PR_NUM_SM_EVT || p_cb->state > BTA_PR_CLOSING_ST) {
    APPL_TRACE_WARNING("BTA_PR: event 0x%04x outside the table", event);
    return;
  }
  const UINT8 old = p_cb->state;
  APPL_TRACE_DEBUG("BTA_PR Event Handler: State 0x%02x [%s], Event [%s]", old, bta_pr_state_name(old),
                   bta_pr_evt_name(event));
  const Row row = bta_pr_st_tbl[old][idx];
  // The state changes before the actions run because an action may call bta_pr_run and re-enter
  // this function. If bta_pr_find_service fails at once after a print request in IDLE, its
  // SDP_FAIL must meet the W4 row, which completes the close. Setting the state afterwards would
  // also overwrite the IDLE that the nested event left.
  p_cb->state = row.next;
  if (old != row.next)
    APPL_TRACE_DEBUG("BTA_PR State Change: [%s] -> [%s] after Event [%s]", bta_pr_state_name(old),
                     bta_pr_state_name(row.next), bta_pr_evt_name(event));
  if (row.a1 == NONE) return;
  bta_pr_action[row.a1](p_cb, p_msg);
  // The second action runs even if the first one ended the operation through a nested event, so it
  // must check for that itself, as bta_pr_find_service does with BTA_PR_OP_NONE.
  if (row.a2 != NONE) bta_pr_action[row.a2](p_cb, p_msg);
}

// Lets a caller inspect one table cell without running it. IDLE with index 2 gives "init get-caps
// + find service" and returns BTA_PR_W4_CONN_ST. Outside the table it returns 0xFF and leaves
// p_actions untouched.
UINT8 bta_pr_sm_cell(UINT8 state, UINT8 idx, std::string *p_actions) {
  if (state > BTA_PR_CLOSING_ST || idx >= BTA_PR_NUM_SM_EVT) return 0xFF;
  const Row row = bta_pr_st_tbl[state][idx];
  p_actions->clear();
  for (UINT8 a : {row.a1, row.a2}) {
    if (a == NONE) break;
    if (!p_actions->empty()) *p_actions += " + ";
    *p_actions += bta_pr_action_name[a];
  }
  return row.next;
}

void bta_pr_run(UINT16 event) {
  // The message lives on the stack and is zeroed, with room for either body, so an action that
  // reads a body finds zeros and a null p_pkt. No action may free it or keep a pointer to it after
  // returning.
  alignas(BT_HDR) UINT8 mem[BT_HDR_SIZE + sizeof(tBTA_PR_SDP_RESULT) + sizeof(tBTA_PR_OBX_EVT)] = {};
  auto *p_msg = reinterpret_cast<BT_HDR *>(mem);
  p_msg->event = event;
  p_msg->layer_specific = BTA_PR_NO_BODY;
  bta_pr_sm_execute(&bta_pr_cb, event, p_msg);
}

void bta_pr_callback(tBTA_PR_EVT event, tBTA_PR *p_data) {
  if (bta_pr_cb.p_cback != nullptr) bta_pr_cb.p_cback(event, p_data);
}

BOOLEAN bta_pr_hdl_event(BT_HDR *p_msg) {
  tBTA_PR_CB *p_cb = &bta_pr_cb;
  const UINT16 event = p_msg->event;
  if (event == BTA_PR_API_ENABLE_EVT) {
    const auto *p = bta_sys_body<tBTA_PR_API_ENABLE>(p_msg);
    // A repeated enable keeps the running state and the first callback, and that callback gets the
    // enable event again.
    if (!p_cb->enabled) {
      *p_cb = tBTA_PR_CB{};
      // These fields must be set after the reset above, which would otherwise wipe them.
      p_cb->bic_handle = BTA_PR_BIC_NONE;
      p_cb->p_cback = p->p_cback;
      p_cb->sec_mask = p->sec_mask;
      p_cb->app_id = p->app_id;
      p_cb->enabled = TRUE;
      p_cb->fd = BTA_FS_INVALID_FD;
    }
    APPL_TRACE_EVENT("BTA_PR enabled.");
    bta_pr_callback(BTA_PR_ENABLE_EVT, nullptr);
    return TRUE;
  }
  if (!p_cb->enabled) return TRUE;
  if (event == BTA_PR_API_PARTIAL_IMAGE_EVT) {
    partial_image_rsp(p_cb, p_msg);
  } else if (event >= BTA_PR_BP_CANCEL_STATUS_EVT && event <= BTA_PR_BP_TIMER_EVT) {
    // The range test relies on the BP codes from CANCEL_STATUS to TIMER being consecutive.
    // BP_ACTIVE and BP_INACTIVE lie below it and go to the state tables.
    bta_bp_handle_evt(p_cb, p_msg);
  } else {
    bta_pr_sm_execute(p_cb, event, p_msg);
  }
  // TRUE tells the BTA dispatcher to free p_msg, so an action has to copy whatever it needs later.
  return TRUE;
}

// CONTINUE counts as success because it acknowledges one packet of a longer transfer; a code not
// listed becomes BTA_PR_FAIL.
UINT8 bta_pr_convert_obx_to_pr_status(UINT8 obx_rsp) {
  switch (obx_rsp) {
    case OBX_RSP_CONTINUE:
    case OBX_RSP_OK: return BTA_PR_OK;
    case OBX_RSP_UNAUTHORIZED: return BTA_PR_NO_PERMISSION;
    case OBX_RSP_FORBIDDEN: return BTA_PR_FORBIDDEN;
    default: return BTA_PR_FAIL;
  }
}

// Turns an OBEX event into a queued message, so the state machine does its work from
// bta_pr_hdl_event and not inside the OBEX callback.
void bta_pr_obx_cback(tOBX_HANDLE handle, tOBX_EVENT event, UINT8 rsp_code, tOBX_EVT_PARAM param, BT_HDR *p_pkt) {
  UINT16 msg_evt = 0;
  switch (event) {
    case OBX_CONNECT_RSP_EVT: msg_evt = BTA_PR_OBX_CONN_RSP_EVT; break;
    case OBX_PUT_RSP_EVT: msg_evt = BTA_PR_OBX_PUT_RSP_EVT; break;
    case OBX_ABORT_RSP_EVT: msg_evt = BTA_PR_OBX_ABORT_RSP_EVT; break;
    case OBX_CLOSE_IND_EVT: msg_evt = BTA_PR_OBX_CLOSE_EVT; break;
    case OBX_PASSWORD_EVT: msg_evt = BTA_PR_OBX_PASSWORD_EVT; break;
    default: break;
  }
  // Zero can stand for "no matching event" because the client's own codes start at 0x0C00.
  BT_HDR *p_msg = msg_evt != 0 ? bta_sys_get_msg(msg_evt, sizeof(tBTA_PR_OBX_EVT)) : nullptr;
  if (p_msg == nullptr) {
    // With no message to carry it, the packet has no further owner and is freed here. Otherwise
    // p_pkt travels in the message body and whoever handles the event takes it over.
    if (p_pkt != nullptr) GKI_freebuf(p_pkt);
    return;
  }
  auto *p = bta_sys_body<tBTA_PR_OBX_EVT>(p_msg);
  p->handle = handle;
  p->param = param;
  p->p_pkt = p_pkt;
  p->obx_event = event;
  p->rsp_code = rsp_code;
  bta_sys_sendmsg(p_msg);
}
