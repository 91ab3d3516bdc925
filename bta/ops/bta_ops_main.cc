// The object push server's state machine, its handler and the picture-push exchange's
// borrow functions.
#include <cstring>

#include "bta_fs_ci.h"
#include "bta_ops_int.h"
#include "btm_api.h"
#include "btm_link_api.h"

// Runs the object push server as a table-driven state machine over the single control block
// bta_ops_cb. OBEX callbacks are turned into messages, and bta_ops_hdl_event hands these and the
// file call-ins to bta_ops_sm_execute, which looks up the state's row, stores the next state and
// runs the action. An enable bypasses the tables and rebuilds the control block, and a file answer
// that arrives during a disable goes to bta_ops_finish_disable instead. After each event that went
// through the tables, the handler tells power management whether the connection became busy or
// idle.
tBTA_OPS_CB bta_ops_cb;

namespace {
const char *dev_name(const BD_ADDR bd) { return BTM_SecReadDevName(bd); }
}  // namespace

// The entries are matched to the struct's fields by position, so a new or moved field must be
// mirrored here.
const tBTA_OPS_OPS bta_ops_default_ops = {BTM_AllocateSCN, BTM_FreeSCN,   BTM_SetSecurityLevel, BTM_SecClrService,
                                          dev_name,        OBX_StartServer, OBX_StopServer,     OBX_ConnectRsp,
                                          OBX_DisconnectRsp, OBX_PutRsp,  OBX_GetRsp,           OBX_AbortRsp};
namespace {
const tBTA_OPS_OPS *ops = &bta_ops_default_ops;

// These codes index bta_ops_action, so both lists must keep the same order. IGNORE comes last and
// has no entry there; bta_ops_sm_execute tests for it before indexing.
enum : UINT8 {
  API_DISABLE,
  API_ACCESSRSP,
  API_CLOSE,
  CI_WRITE,
  CI_READ,
  CI_OPEN,
  OBX_CONNECT,
  OBX_DISC,
  OBX_CLOSE,
  OBX_ABORT,
  OBX_PUT,
  OBX_GET,
  CLOSE_COMPLETE,
  IGNORE,
};
typedef void (*tBTA_OPS_ACTION)(BT_HDR *p_msg);
constexpr tBTA_OPS_ACTION bta_ops_action[] = {
    bta_ops_api_disable, bta_ops_api_accessrsp, bta_ops_api_close, bta_ops_ci_write,   bta_ops_ci_read,
    bta_ops_ci_open,     bta_ops_obx_connect,   bta_ops_obx_disc,  bta_ops_obx_close,  bta_ops_obx_abort,
    bta_ops_obx_put,     bta_ops_obx_get,       bta_ops_close_complete};

// One table cell: the action to run and the state to enter. The rows follow the event numbers, not
// the action codes: CI_OPEN is row 3 but action 5.
struct Row {
  UINT8 action;
  UINT8 next;
};
constexpr UINT8 IDLE = BTA_OPS_IDLE_ST, LISTEN = BTA_OPS_LISTEN_ST, CONN = BTA_OPS_CONN_ST,
                CLOSING = BTA_OPS_CLOSING_ST;

// One row per event 0x0700 to 0x070C.
constexpr Row bta_ops_st_idle[BTA_OPS_NUM_SM_EVT] = {
    {IGNORE, IDLE}, {IGNORE, IDLE}, {IGNORE, IDLE}, {IGNORE, IDLE}, {IGNORE, IDLE}, {IGNORE, IDLE}, {IGNORE, IDLE},
    {IGNORE, IDLE}, {IGNORE, IDLE}, {IGNORE, IDLE}, {IGNORE, IDLE}, {IGNORE, IDLE}, {IGNORE, IDLE}};
constexpr Row bta_ops_st_listen[BTA_OPS_NUM_SM_EVT] = {
    /* API_DISABLE   */ {API_DISABLE, IDLE},
    /* API_ACCESSRSP */ {IGNORE, LISTEN},
    /* API_CLOSE     */ {IGNORE, LISTEN},
    /* CI_OPEN       */ {IGNORE, LISTEN},
    /* CI_WRITE      */ {IGNORE, LISTEN},
    /* CI_READ       */ {IGNORE, LISTEN},
    /* OBX_CONN      */ {OBX_CONNECT, CONN},
    /* OBX_DISC      */ {IGNORE, LISTEN},
    /* OBX_ABORT     */ {IGNORE, LISTEN},
    /* OBX_CLOSE     */ {IGNORE, LISTEN},
    /* OBX_PUT       */ {IGNORE, LISTEN},
    /* OBX_GET       */ {IGNORE, LISTEN},
    /* CLOSE_CMPL    */ {IGNORE, LISTEN}};
// Only this state serves puts, gets and access answers. A close request, an OBEX disconnect and an
// OBEX close all lead to CLOSING, and a CLOSE_CMPL that arrives here is dropped.
constexpr Row bta_ops_st_connected[BTA_OPS_NUM_SM_EVT] = {
    /* API_DISABLE   */ {API_DISABLE, IDLE},
    /* API_ACCESSRSP */ {API_ACCESSRSP, CONN},
    /* API_CLOSE     */ {API_CLOSE, CLOSING},
    /* CI_OPEN       */ {CI_OPEN, CONN},
    /* CI_WRITE      */ {CI_WRITE, CONN},
    /* CI_READ       */ {CI_READ, CONN},
    /* OBX_CONN      */ {IGNORE, CONN},
    /* OBX_DISC      */ {OBX_DISC, CLOSING},
    /* OBX_ABORT     */ {OBX_ABORT, CONN},
    /* OBX_CLOSE     */ {OBX_CLOSE, CLOSING},
    /* OBX_PUT       */ {OBX_PUT, CONN},
    /* OBX_GET       */ {OBX_GET, CONN},
    /* CLOSE_CMPL    */ {IGNORE, CONN}};
// Any file call-in completes the close here, because the operation that was outstanding has now
// been answered; without one, CLOSE_CMPL does it. Both ways return to LISTEN, ready for the next
// client.
constexpr Row bta_ops_st_closing[BTA_OPS_NUM_SM_EVT] = {
    /* API_DISABLE   */ {API_DISABLE, IDLE},
    /* API_ACCESSRSP */ {IGNORE, CLOSING},
    /* API_CLOSE     */ {IGNORE, CLOSING},
    /* CI_OPEN       */ {CLOSE_COMPLETE, LISTEN},
    /* CI_WRITE      */ {CLOSE_COMPLETE, LISTEN},
    /* CI_READ       */ {CLOSE_COMPLETE, LISTEN},
    /* OBX_CONN      */ {IGNORE, CLOSING},
    /* OBX_DISC      */ {IGNORE, CLOSING},
    /* OBX_ABORT     */ {OBX_ABORT, CLOSING},
    /* OBX_CLOSE     */ {OBX_CLOSE, CLOSING},
    /* OBX_PUT       */ {IGNORE, CLOSING},
    /* OBX_GET       */ {IGNORE, CLOSING},
    /* CLOSE_CMPL    */ {CLOSE_COMPLETE, LISTEN}};
constexpr const Row *bta_ops_st_tbl[] = {bta_ops_st_idle, bta_ops_st_listen, bta_ops_st_connected,
                                         bta_ops_st_closing};

// "ignore" frees the packet an OBEX message carries.
void ignore(BT_HDR *p_msg) {
  // The range test relies on the OBEX events being numbered without gaps from CONN to GET. Other
  // messages have a different body, so reading p_pkt from them would be wrong.
  if (p_msg->event >= BTA_OPS_OBX_CONN_EVT && p_msg->event <= BTA_OPS_OBX_GET_EVT) {
    auto *p = bta_sys_body<tBTA_OPS_OBX_EVT>(p_msg);
    if (p->p_pkt != nullptr) GKI_freebuf(p->p_pkt);
    p->p_pkt = nullptr;
  }
}

bool is_ci(UINT16 event) {
  return event == BTA_OPS_CI_OPEN_EVT || event == BTA_OPS_CI_WRITE_EVT || event == BTA_OPS_CI_READ_EVT;
}

// Reports only changes: pm_idle remembers what was last told. Returning to LISTEN clears it, so
// the next connection with no operation running reports idle again. IDLE and CLOSING report
// nothing.
void report_pm(void) {
  tBTA_OPS_CB &cb = bta_ops_cb;
  if (cb.state == BTA_OPS_CONN_ST) {
    const bool in_progress = cb.obx_oper != BTA_OPS_OPER_NONE;
    if (!cb.pm_idle && !in_progress) {
      APPL_TRACE_DEBUG("BTA OPS informs DM/PM idle state");
      bta_sys_idle(BTA_ID_OPS, cb.app_id, cb.bd_addr);
      cb.pm_idle = TRUE;
    } else if (cb.pm_idle && in_progress) {
      APPL_TRACE_DEBUG("BTA OPS informs DM/PM busy state");
      bta_sys_busy(BTA_ID_OPS, cb.app_id, cb.bd_addr);
      cb.pm_idle = FALSE;
    }
  } else if (cb.state == BTA_OPS_LISTEN_ST) {
    cb.pm_idle = FALSE;
  }
}

void enable_from(const tBTA_OPS_API_ENABLE *p) {
  tBTA_OPS_CB &cb = bta_ops_cb;
  if (cb.disabling) {
    // The platform still holds the last operation's buffers; they are freed on its answer.
    APPL_TRACE_WARNING("OPS enable while a disable waits for a file answer: refused");
    return;
  }
  // Everything from the previous enable is wiped, so the fields whose empty value is not zero, fd
  // and obj_size, are set by hand below.
  cb = tBTA_OPS_CB{};
  cb.p_cback = p->p_cback;
  cb.app_id = p->app_id;
  cb.sec_mask = p->sec_mask;
  memcpy(cb.service_name, p->service_name, sizeof(cb.service_name));
  cb.service_name[BTA_OPS_SERVICE_NAME_LEN] = '\0';
  cb.fd = BTA_FS_INVALID_FD;
  cb.obj_size = BTA_FS_LEN_UNKNOWN;
  cb.state = BTA_OPS_LISTEN_ST;
  bta_ops_enable(p);
}
}  // namespace

// Null restores the default table. Only the pointer is kept, so the caller's table must outlive
// its use.
void bta_ops_set_ops(const tBTA_OPS_OPS *p_ops) { ops = p_ops != nullptr ? p_ops : &bta_ops_default_ops; }
const tBTA_OPS_OPS &bta_ops_ops(void) { return *ops; }

void bta_ops_sm_execute(BT_HDR *p_msg) {
  tBTA_OPS_CB &cb = bta_ops_cb;
  // The low byte is the row number: 0x0706 gives row 6, OBX_CONN, which in LISTEN runs OBX_CONNECT
  // and enters CONN.
  const UINT8 idx = static_cast<UINT8>(p_msg->event & 0xFF);
  if (idx >= BTA_OPS_NUM_SM_EVT || cb.state > BTA_OPS_CLOSING_ST) {
    APPL_TRACE_WARNING("OPS: event 0x%04x outside the table", p_msg->event);
    return;
  }
  const Row row = bta_ops_st_tbl[cb.state][idx];
  // The new state is stored before the action runs, so an action that reads the state or raises
  // another event sees the state being entered.
  cb.state = row.next;
  if (row.action == IGNORE) ignore(p_msg);
  else bta_ops_action[row.action](p_msg);
}

BOOLEAN bta_ops_hdl_event(BT_HDR *p_msg) {
  tBTA_OPS_CB &cb = bta_ops_cb;
  if (p_msg->event == BTA_OPS_API_ENABLE_EVT) {
    enable_from(bta_sys_body<tBTA_OPS_API_ENABLE>(p_msg));
    return TRUE;
  }
  // A disable moves the state to IDLE, whose table ignores call-ins. The awaited file answer must
  // therefore be caught here, or the buffers held for it would not be released.
  if (cb.disabling && is_ci(p_msg->event)) {
    bta_ops_finish_disable(p_msg);
    return TRUE;
  }
  bta_ops_sm_execute(p_msg);
  report_pm();
  return TRUE;
}

// Zero in msg_evt means that nothing is sent. The packet travels with the message and belongs to
// whoever handles it; if no message goes out, it is freed here.
void bta_ops_obx_cback(tOBX_HANDLE handle, tOBX_EVENT event, tOBX_EVT_PARAM param, BT_HDR *p_pkt) {
  UINT16 msg_evt;
  switch (event) {
    case OBX_CONNECT_REQ_EVT: msg_evt = BTA_OPS_OBX_CONN_EVT; break;
    case OBX_DISCONNECT_REQ_EVT: msg_evt = BTA_OPS_OBX_DISC_EVT; break;
    case OBX_PUT_REQ_EVT: msg_evt = BTA_OPS_OBX_PUT_EVT; break;
    case OBX_GET_REQ_EVT: msg_evt = BTA_OPS_OBX_GET_EVT; break;
    case OBX_ABORT_REQ_EVT: msg_evt = BTA_OPS_OBX_ABORT_EVT; break;
    case OBX_CLOSE_IND_EVT: msg_evt = BTA_OPS_OBX_CLOSE_EVT; break;
    case OBX_TIMEOUT_EVT: msg_evt = 0; break;
    // An unlisted event that carries a packet is sent on as a disconnect, which in CONN leads to
    // CLOSING; without a packet it is dropped.
    default: msg_evt = p_pkt != nullptr ? BTA_OPS_OBX_DISC_EVT : 0; break;  // set path, password: refused
  }
  BT_HDR *p_msg = msg_evt != 0 ? bta_sys_get_msg(msg_evt, sizeof(tBTA_OPS_OBX_EVT)) : nullptr;
  if (p_msg == nullptr) {
    if (p_pkt != nullptr) GKI_freebuf(p_pkt);
    return;
  }
  auto *p = bta_sys_body<tBTA_OPS_OBX_EVT>(p_msg);
  p->handle = handle;
  p->param = param;
  p->p_pkt = p_pkt;
  // The original event is kept because BTA_OPS_OBX_DISC_EVT can stand for several OBEX events.
  p->obx_event = event;
  bta_sys_sendmsg(p_msg);
}

BOOLEAN bta_ops_is_idle_state(void) { return bta_ops_cb.state == BTA_OPS_IDLE_ST ? TRUE : FALSE; }
BOOLEAN bta_ops_is_listen_state(void) { return bta_ops_cb.state == BTA_OPS_LISTEN_ST ? TRUE : FALSE; }

// Each output pointer may be null when the caller does not want that value. The name buffer needs
// BTA_OPS_SERVICE_NAME_LEN + 1 bytes, and the option is reported as 0.
void bta_ops_get_config(UINT8 *p_sec_mask, UINT8 *p_formats, char *p_service_name, tBTA_OPS_CBACK **pp_cback,
                        UINT8 *p_option, UINT8 *p_app_id) {
  APPL_TRACE_DEBUG("bta_ops_get_config()");
  const tBTA_OPS_CB &cb = bta_ops_cb;
  if (p_sec_mask != nullptr) *p_sec_mask = cb.sec_mask;
  if (p_formats != nullptr) *p_formats = cb.formats;
  if (p_service_name != nullptr) memcpy(p_service_name, cb.service_name, BTA_OPS_SERVICE_NAME_LEN + 1);
  if (pp_cback != nullptr) *pp_cback = cb.p_cback;
  if (p_option != nullptr) *p_option = 0;
  if (p_app_id != nullptr) *p_app_id = cb.app_id;
}

// Enables directly in the caller's context, without a message. The request lives on this stack, so
// bta_ops_enable must not keep a pointer to it. The refusal during a pending disable applies here
// too.
void bta_ops_internal_enable(UINT8 sec_mask, UINT8 formats, const char *p_service_name, tBTA_OPS_CBACK *p_cback,
                             UINT8 option, UINT8 app_id, BOOLEAN is_restore) {
  APPL_TRACE_DEBUG("bta_ops_internal_enable() is_restore=%d", is_restore);
  bta_ops_sys_register();
  tBTA_OPS_API_ENABLE e{};
  // A longer name is cut to BTA_OPS_SERVICE_NAME_LEN characters, and a null name leaves it empty.
  if (p_service_name != nullptr) strncpy(e.service_name, p_service_name, BTA_OPS_SERVICE_NAME_LEN);
  e.p_cback = p_cback;
  e.formats = formats;
  e.sec_mask = sec_mask;
  e.option = option;
  e.app_id = app_id;
  e.is_restore = is_restore;
  enable_from(&e);
}

// The message is built on the stack, so the disable action must neither free nor keep it. In IDLE
// the table ignores it and nothing happens.
void bta_ops_internal_disable(void) {
  alignas(BT_HDR) UINT8 mem[BT_HDR_SIZE + sizeof(tBTA_OPS_OBX_EVT)] = {};
  auto *p_msg = reinterpret_cast<BT_HDR *>(mem);
  p_msg->event = BTA_OPS_API_DISABLE_EVT;
  bta_ops_sm_execute(p_msg);
}
