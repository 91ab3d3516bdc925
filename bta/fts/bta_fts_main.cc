// The file-transfer server's state machine, its handler and the OBEX server callback.
#include <cstring>

#include "bta_fts_int.h"
#include "btm_api.h"
#include "btm_link_api.h"

// Drives the server from one table per state, indexed by the low byte of the event. Requests from
// the OBEX server enter through bta_fts_obx_cback, which posts them as messages, so they reach
// bta_fts_hdl_event in the same form as API calls and file-system answers. The handler itself
// treats enable and the answer a pending disable waits for; the rest goes to bta_fts_sm_execute,
// which stores the next state and then runs the action. After that report_pm compares the new
// state with what power management was last told. The stages share bta_fts_cb.
tBTA_FTS_CB bta_fts_cb;

const UINT8 bta_fts_folder_browsing_uuid[16] = {0xF9, 0xEC, 0x7B, 0xC4, 0x95, 0x3C, 0x11, 0xD2,
                                               0x98, 0x4E, 0x52, 0x54, 0x00, 0xDC, 0x9E, 0x09};

namespace {
// Gives the name lookup the exact signature of the read_dev_name slot.
const char *dev_name(const BD_ADDR bd) { return BTM_SecReadDevName(bd); }
}  // namespace

// Filled by position, so the order must follow the fields of tBTA_FTS_OPS. The response functions
// share one type: two of them swapped would still compile and answer with the wrong OBEX
// operation.
const tBTA_FTS_OPS bta_fts_default_ops = {
    BTM_AllocateSCN,   BTM_FreeSCN, BTM_SetSecurityLevel, BTM_SecClrService, dev_name,
    OBX_StartServer,   OBX_StopServer, OBX_ConnectRsp,    OBX_DisconnectRsp, OBX_PutRsp,
    OBX_GetRsp,        OBX_SetPathRsp, OBX_AbortRsp,      OBX_Password,      OBX_GetPeerAddr};

namespace {
// Never null, because bta_fts_set_ops replaces null with the defaults; bta_fts_ops relies on this
// when it dereferences.
const tBTA_FTS_OPS *ops = &bta_fts_default_ops;

// Values are indexes into bta_fts_action and must keep its order. That order is not the event
// order: OBX_CLOSE stands before OBX_ABORT here, after OBX_PASSWORD among the events.
enum : UINT8 {
  API_DISABLE,
  API_AUTHRSP,
  API_ACCESSRSP,
  API_CLOSE,
  CI_WRITE,
  CI_READ,
  CI_OPEN,
  CI_DIRENTRY,
  OBX_CONNECT,
  OBX_DISC,
  OBX_CLOSE,
  OBX_ABORT,
  OBX_PASSWORD,
  OBX_PUT,
  OBX_GET,
  OBX_SETPATH,
  APPL_TOUT,
  CONN_ERR_RSP,
  DISC_ERR_RSP,
  GASP_ERR_RSP,
  CLOSE_COMPLETE,
  DISABLE_CMPL,
  IGNORE,
};
typedef void (*tBTA_FTS_ACTION)(BT_HDR *p_msg);
constexpr tBTA_FTS_ACTION bta_fts_action[] = {
    bta_fts_api_disable,  bta_fts_api_authrsp,  bta_fts_api_accessrsp, bta_fts_api_close,    bta_fts_ci_write,
    bta_fts_ci_read,      bta_fts_ci_open,      bta_fts_ci_direntry,   bta_fts_obx_connect,  bta_fts_obx_disc,
    bta_fts_obx_close,    bta_fts_obx_abort,    bta_fts_obx_password,  bta_fts_obx_put,      bta_fts_obx_get,
    bta_fts_obx_setpath,  bta_fts_appl_tout,    bta_fts_conn_err_rsp,  bta_fts_disc_err_rsp, bta_fts_gasp_err_rsp,
    bta_fts_close_complete, bta_fts_disable_cmpl};
// Catches a missing or surplus action, but not two in the wrong order. IGNORE has no function, so
// as the last value it equals the number of actions.
static_assert(sizeof(bta_fts_action) / sizeof(bta_fts_action[0]) == IGNORE);

// One table cell: what to run for an event and the state to enter before it runs.
struct Row {
  UINT8 action;
  UINT8 next;
};
constexpr UINT8 IDLE = BTA_FTS_IDLE_ST, LISTEN = BTA_FTS_LISTEN_ST, W4_AUTH = BTA_FTS_W4_AUTH_ST,
                CONN = BTA_FTS_CONN_ST, CLOSING = BTA_FTS_CLOSING_ST;

// One row per event 0x0800 to 0x0814.
constexpr Row bta_fts_st_listen[BTA_FTS_NUM_SM_EVT] = {
    /* API_DISABLE   */ {API_DISABLE, LISTEN},
    /* API_AUTHRSP   */ {IGNORE, LISTEN},
    /* API_ACCESSRSP */ {IGNORE, LISTEN},
    /* API_CLOSE     */ {API_CLOSE, LISTEN},
    /* CI_WRITE      */ {IGNORE, LISTEN},
    /* CI_READ       */ {IGNORE, LISTEN},
    /* CI_OPEN       */ {IGNORE, LISTEN},
    /* CI_DIRENTRY   */ {IGNORE, LISTEN},
    /* OBX_CONN      */ {OBX_CONNECT, CONN},
    /* OBX_DISC      */ {IGNORE, LISTEN},
    /* OBX_ABORT     */ {IGNORE, LISTEN},
    /* OBX_PASSWORD  */ {OBX_PASSWORD, W4_AUTH},
    /* OBX_CLOSE     */ {IGNORE, LISTEN},
    /* OBX_PUT       */ {IGNORE, LISTEN},
    /* OBX_GET       */ {IGNORE, LISTEN},
    /* OBX_SETPATH   */ {IGNORE, LISTEN},
    /* APPL_TOUT     */ {IGNORE, LISTEN},
    /* DISC_ERR      */ {IGNORE, LISTEN},
    /* GASP_ERR      */ {IGNORE, LISTEN},
    /* CLOSE_CMPL    */ {IGNORE, LISTEN},
    /* DISABLE_CMPL  */ {DISABLE_CMPL, IDLE}};
// The application owes a password. Its answer leads back to LISTEN, where the next connect event
// is accepted and enters CONN.
constexpr Row bta_fts_st_w4_auth[BTA_FTS_NUM_SM_EVT] = {
    /* API_DISABLE   */ {API_DISABLE, W4_AUTH},
    /* API_AUTHRSP   */ {API_AUTHRSP, LISTEN},
    /* API_ACCESSRSP */ {IGNORE, W4_AUTH},
    /* API_CLOSE     */ {API_CLOSE, CLOSING},
    /* CI_WRITE      */ {IGNORE, W4_AUTH},
    /* CI_READ       */ {IGNORE, W4_AUTH},
    /* CI_OPEN       */ {IGNORE, W4_AUTH},
    /* CI_DIRENTRY   */ {IGNORE, W4_AUTH},
    /* OBX_CONN      */ {CONN_ERR_RSP, W4_AUTH},
    /* OBX_DISC      */ {OBX_DISC, W4_AUTH},
    /* OBX_ABORT     */ {IGNORE, W4_AUTH},
    /* OBX_PASSWORD  */ {IGNORE, W4_AUTH},
    /* OBX_CLOSE     */ {OBX_CLOSE, CLOSING},
    /* OBX_PUT       */ {IGNORE, W4_AUTH},
    /* OBX_GET       */ {IGNORE, W4_AUTH},
    /* OBX_SETPATH   */ {IGNORE, W4_AUTH},
    /* APPL_TOUT     */ {APPL_TOUT, W4_AUTH},
    /* DISC_ERR      */ {IGNORE, W4_AUTH},
    /* GASP_ERR      */ {IGNORE, W4_AUTH},
    /* CLOSE_CMPL    */ {IGNORE, W4_AUTH},
    /* DISABLE_CMPL  */ {DISABLE_CMPL, IDLE}};
// The state in which put, get, set-path, access answers and file-system answers reach their
// operations.
constexpr Row bta_fts_st_connected[BTA_FTS_NUM_SM_EVT] = {
    /* API_DISABLE   */ {API_DISABLE, CONN},
    /* API_AUTHRSP   */ {IGNORE, CONN},
    /* API_ACCESSRSP */ {API_ACCESSRSP, CONN},
    /* API_CLOSE     */ {API_CLOSE, CLOSING},
    /* CI_WRITE      */ {CI_WRITE, CONN},
    /* CI_READ       */ {CI_READ, CONN},
    /* CI_OPEN       */ {CI_OPEN, CONN},
    /* CI_DIRENTRY   */ {CI_DIRENTRY, CONN},
    /* OBX_CONN      */ {CONN_ERR_RSP, CONN},
    /* OBX_DISC      */ {OBX_DISC, CLOSING},
    /* OBX_ABORT     */ {OBX_ABORT, CONN},
    /* OBX_PASSWORD  */ {IGNORE, W4_AUTH},
    /* OBX_CLOSE     */ {OBX_CLOSE, CLOSING},
    /* OBX_PUT       */ {OBX_PUT, CONN},
    /* OBX_GET       */ {OBX_GET, CONN},
    /* OBX_SETPATH   */ {OBX_SETPATH, CONN},
    /* APPL_TOUT     */ {APPL_TOUT, LISTEN},
    /* DISC_ERR      */ {IGNORE, CONN},
    /* GASP_ERR      */ {GASP_ERR_RSP, CONN},
    /* CLOSE_CMPL    */ {IGNORE, CONN},
    /* DISABLE_CMPL  */ {DISABLE_CMPL, IDLE}};
// Whichever file-system answer comes in here completes the close, just as CLOSE_CMPL does, and new
// put, get and set-path requests are ignored with their packets freed.
constexpr Row bta_fts_st_closing[BTA_FTS_NUM_SM_EVT] = {
    /* API_DISABLE   */ {API_DISABLE, CLOSING},
    /* API_AUTHRSP   */ {IGNORE, CLOSING},
    /* API_ACCESSRSP */ {IGNORE, CLOSING},
    /* API_CLOSE     */ {IGNORE, CLOSING},
    /* CI_WRITE      */ {CLOSE_COMPLETE, LISTEN},
    /* CI_READ       */ {CLOSE_COMPLETE, LISTEN},
    /* CI_OPEN       */ {CLOSE_COMPLETE, LISTEN},
    /* CI_DIRENTRY   */ {CLOSE_COMPLETE, LISTEN},
    /* OBX_CONN      */ {CONN_ERR_RSP, CLOSING},
    /* OBX_DISC      */ {IGNORE, CLOSING},
    /* OBX_ABORT     */ {OBX_ABORT, CLOSING},
    /* OBX_PASSWORD  */ {IGNORE, CLOSING},
    /* OBX_CLOSE     */ {OBX_CLOSE, CLOSING},
    /* OBX_PUT       */ {IGNORE, CLOSING},
    /* OBX_GET       */ {IGNORE, CLOSING},
    /* OBX_SETPATH   */ {IGNORE, CLOSING},
    /* APPL_TOUT     */ {IGNORE, CLOSING},
    /* DISC_ERR      */ {DISC_ERR_RSP, CONN},
    /* GASP_ERR      */ {GASP_ERR_RSP, CLOSING},
    /* CLOSE_CMPL    */ {CLOSE_COMPLETE, LISTEN},
    /* DISABLE_CMPL  */ {DISABLE_CMPL, IDLE}};
// Indexed by state. Idle has no table, so bta_fts_sm_execute must return for it before the lookup.
constexpr const Row *bta_fts_st_tbl[] = {nullptr, bta_fts_st_listen, bta_fts_st_w4_auth, bta_fts_st_connected,
                                         bta_fts_st_closing};

// "ignore" frees the packet an OBEX message carries.
void ignore(BT_HDR *p_msg) {
  // Relies on these events being consecutive. Other messages carry a different body, in which
  // p_pkt would be read from unrelated bytes.
  if (p_msg->event >= BTA_FTS_OBX_CONN_EVT && p_msg->event <= BTA_FTS_OBX_SETPATH_EVT) {
    auto *p = bta_sys_body<tBTA_FTS_OBX_EVT>(p_msg);
    if (p->p_pkt != nullptr) GKI_freebuf(p->p_pkt);
    p->p_pkt = nullptr;
  }
}

bool is_ci(UINT16 event) { return event >= BTA_FTS_CI_WRITE_EVT && event <= BTA_FTS_CI_DIRENTRY_EVT; }

// Tells power management about changes only; pm_idle remembers the last report. A fresh connection
// with no operation reports idle, a Get that sets obx_oper then reports busy, and its end reports
// idle again. Deletes and folder changes leave obx_oper at FTS_OP_NONE and so cause no report.
void report_pm(void) {
  tBTA_FTS_CB &cb = bta_fts_cb;
  if (cb.state == BTA_FTS_CONN_ST) {
    const bool in_progress = cb.obx_oper != FTS_OP_NONE;
    if (!cb.pm_idle && !in_progress) {
      APPL_TRACE_DEBUG("BTA FTS informs DM/PM idle state");
      bta_sys_idle(BTA_ID_FTS, cb.app_id, cb.bd_addr);
      cb.pm_idle = TRUE;
    } else if (cb.pm_idle && in_progress) {
      APPL_TRACE_DEBUG("BTA FTS informs DM/PM busy state");
      bta_sys_busy(BTA_ID_FTS, cb.app_id, cb.bd_addr);
      cb.pm_idle = FALSE;
    }
  } else if (cb.state == BTA_FTS_LISTEN_ST) {
    // Reset without a report, so that the next connection announces its idle state anew.
    cb.pm_idle = FALSE;
  }
}
}  // namespace

void bta_fts_set_ops(const tBTA_FTS_OPS *p_ops) { ops = p_ops != nullptr ? p_ops : &bta_fts_default_ops; }
const tBTA_FTS_OPS &bta_fts_ops(void) { return *ops; }

void bta_fts_sm_execute(BT_HDR *p_msg) {
  tBTA_FTS_CB &cb = bta_fts_cb;
  // Event 0x080E (get) gives row 14. The enable event, 0x0815, gives 21 and lies just past the
  // last row.
  const UINT8 idx = static_cast<UINT8>(p_msg->event & 0xFF);
  if (idx >= BTA_FTS_NUM_SM_EVT || cb.state > BTA_FTS_CLOSING_ST) {
    APPL_TRACE_WARNING("FTS: event 0x%04x outside the table", p_msg->event);
    ignore(p_msg);
    return;
  }
  if (cb.state == BTA_FTS_IDLE_ST) {
    ignore(p_msg);
    return;
  }
  const Row row = bta_fts_st_tbl[cb.state][idx];
  // Stored before the action runs, since an action may run a nested event through
  // bta_fts_sm_internal. That event must see the new state, and the state it leaves must not be
  // overwritten on return.
  cb.state = row.next;
  if (row.action == IGNORE) ignore(p_msg);
  else bta_fts_action[row.action](p_msg);
}

// The message lives on the stack and is handled before this returns, so it must not be queued or
// freed. The zeroed body has room for an OBEX event and shows a null packet.
void bta_fts_sm_internal(UINT16 event) {
  alignas(BT_HDR) UINT8 mem[BT_HDR_SIZE + sizeof(tBTA_FTS_OBX_EVT)] = {};
  auto *p_msg = reinterpret_cast<BT_HDR *>(mem);
  p_msg->event = event;
  bta_fts_sm_execute(p_msg);
}

BOOLEAN bta_fts_hdl_event(BT_HDR *p_msg) {
  tBTA_FTS_CB &cb = bta_fts_cb;
  // Taken before the table, which has no row for it and would drop it in the idle state.
  if (p_msg->event == BTA_FTS_API_ENABLE_EVT) {
    bta_fts_enable(bta_sys_body<tBTA_FTS_API_ENABLE>(p_msg));
    return TRUE;
  }
  if (cb.disable_pending && is_ci(p_msg->event) && cb.state != BTA_FTS_IDLE_ST) {
    // The call-out the disable waited for is back: finish the disable and nothing else,
    // since the answer's own work would use what the disable frees.
    if (p_msg->event == BTA_FTS_CI_OPEN_EVT) {
      auto *p = bta_sys_body<tBTA_FS_CI_OPEN_EVT>(p_msg);
      if (p->status == BTA_FS_CO_OK && p->fd != BTA_FS_INVALID_FD) {
        // Kept so that bta_fts_clean_getput can close the handle and delete a put's partial file;
        // the number is known from this message alone.
        cb.fd = p->fd;
        cb.file_made = cb.obx_oper == FTS_OP_PUT_FILE;
      }
    }
    cb.cout_active = FALSE;
    bta_fts_sm_internal(BTA_FTS_DISABLE_CMPL_EVT);
    return TRUE;
  }
  bta_fts_sm_execute(p_msg);
  // Runs after the action, when state and obx_oper have their new values.
  report_pm();
  return TRUE;
}

// Owns p_pkt from here on: it travels in the message, or is freed at once when no message is sent.
void bta_fts_obx_cback(tOBX_HANDLE handle, tOBX_EVENT event, tOBX_EVT_PARAM param, BT_HDR *p_pkt) {
  UINT16 msg_evt;
  switch (event) {
    case OBX_CONNECT_REQ_EVT: msg_evt = BTA_FTS_OBX_CONN_EVT; break;
    case OBX_DISCONNECT_REQ_EVT: msg_evt = BTA_FTS_OBX_DISC_EVT; break;
    case OBX_PUT_REQ_EVT: msg_evt = BTA_FTS_OBX_PUT_EVT; break;
    case OBX_GET_REQ_EVT: msg_evt = BTA_FTS_OBX_GET_EVT; break;
    case OBX_SETPATH_REQ_EVT: msg_evt = BTA_FTS_OBX_SETPATH_EVT; break;
    case OBX_ABORT_REQ_EVT: msg_evt = BTA_FTS_OBX_ABORT_EVT; break;
    case OBX_CLOSE_IND_EVT: msg_evt = BTA_FTS_OBX_CLOSE_EVT; break;
    case OBX_PASSWORD_EVT: msg_evt = BTA_FTS_OBX_PASSWORD_EVT; break;
    case OBX_TIMEOUT_EVT: msg_evt = 0; break;
    // An unknown event that carries a packet is treated as a disconnect request; without one it is
    // dropped, like a time-out.
    default: msg_evt = p_pkt != nullptr ? BTA_FTS_OBX_DISC_EVT : 0; break;
  }
  BT_HDR *p_msg = msg_evt != 0 ? bta_sys_get_msg(msg_evt, sizeof(tBTA_FTS_OBX_EVT)) : nullptr;
  if (p_msg == nullptr) {
    if (p_pkt != nullptr) GKI_freebuf(p_pkt);
    return;
  }
  auto *p = bta_sys_body<tBTA_FTS_OBX_EVT>(p_msg);
  p->handle = handle;
  p->param = param;
  p->p_pkt = p_pkt;
  p->obx_event = event;
  bta_sys_sendmsg(p_msg);
}
