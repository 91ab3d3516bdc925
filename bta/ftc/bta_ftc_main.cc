// The file-transfer client's state machine, its handler, and the OBEX and SDP callbacks.
#include <cstring>

#include "bta_ftc_int.h"
#include "bta_fts_api.h"
#include "btm_api.h"

// Turns messages into actions for the client. The OBEX and SDP callbacks post messages;
// bta_ftc_hdl_event receives them, handles enabling itself and passes the rest to
// bta_ftc_sm_execute, which picks a row by state and event, sets the next state and runs up to two
// actions. bta_ftc_sm_internal enters the same table directly, without posting. They share the
// control block bta_ftc_cb, which the enable message fills, so other messages are dropped until
// then.
tBTA_FTC_CB bta_ftc_cb;
const tBTA_SYS_REG bta_ftc_reg = {bta_ftc_hdl_event, nullptr};

// Filled by position, so the order must match the members of tBTA_FTC_OPS. The put and get
// requests have the same signature and could be swapped without a compile error.
const tBTA_FTC_OPS bta_ftc_default_ops = {BTM_SetSecurityLevel, SDP_ServiceSearchAttributeRequest,
                                          OBX_ConnectReq,       OBX_PutReq,
                                          OBX_GetReq,           OBX_SetPathReq,
                                          OBX_AbortReq,         OBX_DisconnectReq,
                                          OBX_AuthResponse};

namespace {
const tBTA_FTC_OPS *ops = &bta_ftc_default_ops;

// The state tables store these values and bta_ftc_action is indexed by them. A new action goes
// before NONE, at the same place in both lists; the assertions check the count, not the order.
enum : UINT8 {
  INIT_OPEN, START_CLIENT, STOP_CLIENT, INIT_GETFILE, INIT_PUTFILE, LISTDIR, CHDIR, MKDIR, REMOVE, SEND_AUTHRSP,
  CI_WRITE, CI_READ, CI_OPEN, OBX_CONN_RSP, CLOSE, OPEN_FAIL, OBX_ABORT_RSP, OBX_PASSWORD, OBX_TIMEOUT,
  OBX_PUT_RSP, OBX_GET_RSP, OBX_SETPATH_RSP, TRANS_CMPL, FREE_DB, IGNORE_OBX, FIND_SERVICE, INITIALIZE,
  CLOSE_COMPLETE, BIC_PUT, BIC_ABORT, SET_DISABLE, ABORT, RSP_TIMEOUT,
  NONE,  // 33
};
static_assert(NONE == 33);
typedef void (*tBTA_FTC_ACTION)(BT_HDR *p_msg);
constexpr tBTA_FTC_ACTION bta_ftc_action[] = {
    bta_ftc_init_open,    bta_ftc_start_client,   bta_ftc_stop_client,  bta_ftc_init_getfile, bta_ftc_init_putfile,
    bta_ftc_listdir,      bta_ftc_chdir,          bta_ftc_mkdir,        bta_ftc_remove,       bta_ftc_send_authrsp,
    bta_ftc_ci_write,     bta_ftc_ci_read,        bta_ftc_ci_open,      bta_ftc_obx_conn_rsp, bta_ftc_close,
    bta_ftc_open_fail,    bta_ftc_obx_abort_rsp,  bta_ftc_obx_password, bta_ftc_obx_timeout,  bta_ftc_obx_put_rsp,
    bta_ftc_obx_get_rsp,  bta_ftc_obx_setpath_rsp, bta_ftc_trans_cmpl,  bta_ftc_free_db,      bta_ftc_ignore_obx,
    bta_ftc_find_service, bta_ftc_initialize,     bta_ftc_close_complete, bta_ftc_bic_put,    bta_ftc_bic_abort,
    bta_ftc_set_disable,  bta_ftc_abort,          bta_ftc_rsp_timeout};
static_assert(sizeof(bta_ftc_action) / sizeof(bta_ftc_action[0]) == NONE);

// The next state is entered first, then a1 runs, then a2. NONE in a1 ends the row without looking
// at a2.
struct Row {
  UINT8 a1, a2, next;
};
constexpr UINT8 IDLE = BTA_FTC_IDLE_ST, W4 = BTA_FTC_W4_CONN_ST, CONN = BTA_FTC_CONN_ST, CLOSING = BTA_FTC_CLOSING_ST;

// One row per event 0x0A00 to 0x0A1C.
constexpr Row bta_ftc_st_idle[BTA_FTC_NUM_SM_EVT] = {
    /* API_DISABLE   */ {SET_DISABLE, INITIALIZE, IDLE},
    /* API_OPEN      */ {INIT_OPEN, FIND_SERVICE, W4},
    /* API_CLOSE     */ {NONE, NONE, IDLE},
    /* API_PUTFILE   */ {NONE, NONE, IDLE},
    /* API_GETFILE   */ {NONE, NONE, IDLE},
    /* API_LISTDIR   */ {NONE, NONE, IDLE},
    /* API_CHDIR     */ {NONE, NONE, IDLE},
    /* API_MKDIR     */ {NONE, NONE, IDLE},
    /* API_REMOVE    */ {NONE, NONE, IDLE},
    /* API_AUTHRSP   */ {NONE, NONE, IDLE},
    /* API_ABORT     */ {NONE, NONE, IDLE},
    /* SDP_OK        */ {NONE, NONE, IDLE},
    /* SDP_FAIL      */ {NONE, NONE, IDLE},
    /* SDP_NEXT      */ {NONE, NONE, IDLE},
    /* CI_WRITE      */ {NONE, NONE, IDLE},
    /* CI_READ       */ {NONE, NONE, IDLE},
    /* CI_OPEN       */ {NONE, NONE, IDLE},
    /* OBX_CONN_RSP  */ {IGNORE_OBX, NONE, IDLE},
    /* OBX_ABORT_RSP */ {IGNORE_OBX, NONE, IDLE},
    /* OBX_TOUT      */ {IGNORE_OBX, NONE, IDLE},
    /* OBX_PASSWORD  */ {IGNORE_OBX, NONE, IDLE},
    /* OBX_CLOSE     */ {IGNORE_OBX, NONE, IDLE},
    /* OBX_PUT_RSP   */ {IGNORE_OBX, NONE, IDLE},
    /* OBX_GET_RSP   */ {IGNORE_OBX, NONE, IDLE},
    /* OBX_SETPATH   */ {IGNORE_OBX, NONE, IDLE},
    /* TRANS_CMPL    */ {NONE, NONE, IDLE},
    /* CLOSE_CMPL    */ {NONE, NONE, IDLE},
    /* DISABLE_CMPL  */ {NONE, NONE, IDLE},
    /* RSP_TOUT      */ {NONE, NONE, IDLE}};
// Covers searching, connecting and the whole life of an imaging connection, which is why put and
// abort lead to the imaging actions. SDP_NEXT frees the finished database before FIND_SERVICE
// searches again and stays in this state, so services can be tried in turn. Only OBX_CONN_RSP
// leads to CONN.
constexpr Row bta_ftc_st_w4_conn[BTA_FTC_NUM_SM_EVT] = {
    /* API_DISABLE   */ {SET_DISABLE, STOP_CLIENT, CLOSING},
    /* API_OPEN      */ {NONE, NONE, W4},
    /* API_CLOSE     */ {STOP_CLIENT, NONE, CLOSING},
    /* API_PUTFILE   */ {BIC_PUT, NONE, W4},
    /* API_GETFILE   */ {NONE, NONE, W4},
    /* API_LISTDIR   */ {NONE, NONE, W4},
    /* API_CHDIR     */ {NONE, NONE, W4},
    /* API_MKDIR     */ {NONE, NONE, W4},
    /* API_REMOVE    */ {NONE, NONE, W4},
    /* API_AUTHRSP   */ {SEND_AUTHRSP, NONE, W4},
    /* API_ABORT     */ {BIC_ABORT, NONE, W4},
    /* SDP_OK        */ {FREE_DB, START_CLIENT, W4},
    /* SDP_FAIL      */ {FREE_DB, CLOSE, CLOSING},
    /* SDP_NEXT      */ {FREE_DB, FIND_SERVICE, W4},
    /* CI_WRITE      */ {NONE, NONE, W4},
    /* CI_READ       */ {NONE, NONE, W4},
    /* CI_OPEN       */ {NONE, NONE, W4},
    /* OBX_CONN_RSP  */ {OBX_CONN_RSP, NONE, CONN},
    /* OBX_ABORT_RSP */ {IGNORE_OBX, NONE, W4},
    /* OBX_TOUT      */ {OBX_TIMEOUT, NONE, W4},
    /* OBX_PASSWORD  */ {OBX_PASSWORD, NONE, W4},
    /* OBX_CLOSE     */ {OPEN_FAIL, NONE, CLOSING},
    /* OBX_PUT_RSP   */ {IGNORE_OBX, NONE, W4},
    /* OBX_GET_RSP   */ {IGNORE_OBX, NONE, W4},
    /* OBX_SETPATH   */ {IGNORE_OBX, NONE, W4},
    /* TRANS_CMPL    */ {NONE, NONE, W4},
    /* CLOSE_CMPL    */ {CLOSE_COMPLETE, NONE, IDLE},
    /* DISABLE_CMPL  */ {NONE, NONE, IDLE},
    /* RSP_TOUT      */ {NONE, NONE, IDLE}};
// File answers (the CI events) and OBEX answers have their actions here. The normal way out is
// through CLOSING: a CLOSE_CMPL that arrives in this state is dropped and the state stays.
constexpr Row bta_ftc_st_connected[BTA_FTC_NUM_SM_EVT] = {
    /* API_DISABLE   */ {SET_DISABLE, STOP_CLIENT, CLOSING},
    /* API_OPEN      */ {NONE, NONE, CONN},
    /* API_CLOSE     */ {STOP_CLIENT, NONE, CLOSING},
    /* API_PUTFILE   */ {INIT_PUTFILE, NONE, CONN},
    /* API_GETFILE   */ {INIT_GETFILE, NONE, CONN},
    /* API_LISTDIR   */ {LISTDIR, NONE, CONN},
    /* API_CHDIR     */ {CHDIR, NONE, CONN},
    /* API_MKDIR     */ {MKDIR, NONE, CONN},
    /* API_REMOVE    */ {REMOVE, NONE, CONN},
    /* API_AUTHRSP   */ {SEND_AUTHRSP, NONE, CONN},
    /* API_ABORT     */ {ABORT, NONE, CONN},
    /* SDP_OK        */ {NONE, NONE, CONN},
    /* SDP_FAIL      */ {NONE, NONE, CONN},
    /* SDP_NEXT      */ {NONE, NONE, CONN},
    /* CI_WRITE      */ {CI_WRITE, NONE, CONN},
    /* CI_READ       */ {CI_READ, NONE, CONN},
    /* CI_OPEN       */ {CI_OPEN, NONE, CONN},
    /* OBX_CONN_RSP  */ {IGNORE_OBX, NONE, CONN},
    /* OBX_ABORT_RSP */ {OBX_ABORT_RSP, NONE, CONN},
    /* OBX_TOUT      */ {OBX_TIMEOUT, NONE, CONN},
    /* OBX_PASSWORD  */ {OBX_PASSWORD, NONE, CONN},
    /* OBX_CLOSE     */ {CLOSE, NONE, CLOSING},
    /* OBX_PUT_RSP   */ {OBX_PUT_RSP, NONE, CONN},
    /* OBX_GET_RSP   */ {OBX_GET_RSP, NONE, CONN},
    /* OBX_SETPATH   */ {OBX_SETPATH_RSP, NONE, CONN},
    /* TRANS_CMPL    */ {TRANS_CMPL, NONE, CONN},
    /* CLOSE_CMPL    */ {NONE, NONE, CONN},
    /* DISABLE_CMPL  */ {NONE, NONE, IDLE},
    /* RSP_TOUT      */ {RSP_TIMEOUT, NONE, CONN}};
// Application requests are dropped here, except that a disable still runs SET_DISABLE. A search
// that ends now, even with success, has its database freed and goes on to CLOSE instead of
// starting a connection. A file answer, CLOSE_CMPL or the response timeout runs CLOSE_COMPLETE and
// returns to IDLE.
constexpr Row bta_ftc_st_closing[BTA_FTC_NUM_SM_EVT] = {
    /* API_DISABLE   */ {SET_DISABLE, NONE, CLOSING},
    /* API_OPEN      */ {NONE, NONE, CLOSING},
    /* API_CLOSE     */ {NONE, NONE, CLOSING},
    /* API_PUTFILE   */ {NONE, NONE, CLOSING},
    /* API_GETFILE   */ {NONE, NONE, CLOSING},
    /* API_LISTDIR   */ {NONE, NONE, CLOSING},
    /* API_CHDIR     */ {NONE, NONE, CLOSING},
    /* API_MKDIR     */ {NONE, NONE, CLOSING},
    /* API_REMOVE    */ {NONE, NONE, CLOSING},
    /* API_AUTHRSP   */ {NONE, NONE, CLOSING},
    /* API_ABORT     */ {NONE, NONE, CLOSING},
    /* SDP_OK        */ {FREE_DB, CLOSE, CLOSING},
    /* SDP_FAIL      */ {FREE_DB, CLOSE, CLOSING},
    /* SDP_NEXT      */ {FREE_DB, CLOSE, CLOSING},
    /* CI_WRITE      */ {CLOSE_COMPLETE, NONE, IDLE},
    /* CI_READ       */ {CLOSE_COMPLETE, NONE, IDLE},
    /* CI_OPEN       */ {CLOSE_COMPLETE, NONE, IDLE},
    /* OBX_CONN_RSP  */ {IGNORE_OBX, NONE, CLOSING},
    /* OBX_ABORT_RSP */ {OBX_ABORT_RSP, NONE, CLOSING},
    /* OBX_TOUT      */ {OBX_TIMEOUT, NONE, CLOSING},
    /* OBX_PASSWORD  */ {IGNORE_OBX, NONE, CLOSING},
    /* OBX_CLOSE     */ {CLOSE, NONE, CLOSING},
    /* OBX_PUT_RSP   */ {IGNORE_OBX, NONE, CLOSING},
    /* OBX_GET_RSP   */ {IGNORE_OBX, NONE, CLOSING},
    /* OBX_SETPATH   */ {IGNORE_OBX, NONE, CLOSING},
    /* TRANS_CMPL    */ {NONE, NONE, CLOSING},
    /* CLOSE_CMPL    */ {CLOSE_COMPLETE, NONE, IDLE},
    /* DISABLE_CMPL  */ {NONE, NONE, IDLE},
    /* RSP_TOUT      */ {RSP_TIMEOUT, CLOSE_COMPLETE, IDLE}};
// Indexed by cb.state, so the order must follow the state values 0 to 3.
constexpr const Row *bta_ftc_st_tbl[] = {bta_ftc_st_idle, bta_ftc_st_w4_conn, bta_ftc_st_connected,
                                         bta_ftc_st_closing};

// Relies on the OBEX events staying adjacent in the enum, 0x0A11 to 0x0A18. Their messages can
// carry a packet, which has to be freed even when the event itself is ignored.
bool is_obx(UINT16 event) { return event >= BTA_FTC_OBX_CONN_RSP_EVT && event <= BTA_FTC_OBX_SETPATH_RSP_EVT; }

// Reports changes only. IDLE clears pm_idle, so a new connection with no operation running reports
// idle once; after that the start of an operation gives one busy report and its end one idle
// report. It runs after the state machine has handled a message, when state and obx_oper are up to
// date.
void report_pm(void) {
  tBTA_FTC_CB &cb = bta_ftc_cb;
  if (cb.state == BTA_FTC_CONN_ST) {
    const bool in_progress = cb.obx_oper != FTC_OP_NONE;
    if (cb.pm_idle && in_progress) {
      APPL_TRACE_DEBUG("BTA FTC informs DM/PM busy state");
      bta_sys_busy(BTA_ID_FTC, cb.app_id, cb.bd_addr);
      cb.pm_idle = FALSE;
    } else if (!cb.pm_idle && !in_progress) {
      APPL_TRACE_DEBUG("BTA FTC informs DM/PM idle state");
      bta_sys_idle(BTA_ID_FTC, cb.app_id, cb.bd_addr);
      cb.pm_idle = TRUE;
    }
  } else if (cb.state == BTA_FTC_IDLE_ST) {
    cb.pm_idle = FALSE;
  }
}

// The phonebook-client record, when the configuration asks for it.
void sdp_register(void) {
  tBTA_FTC_CB &cb = bta_ftc_cb;
  constexpr UINT16 kPce = 0x112E, kBrowse = 0x1002;
  cb.sdp_handle = SDP_CreateRecord();
  if (cb.sdp_handle == 0) {
    APPL_TRACE_WARNING("FTC SDP: Unable to register PBAP PCE Service");
    return;
  }
  if (!SDP_AddServiceClassIdList(cb.sdp_handle, 1, &kPce)) {
    APPL_TRACE_ERROR("bta_ftc_sdp_register FAILED");
    // A record that cannot get its class list is deleted and its handle zeroed, so that no
    // half-built record stays behind.
    SDP_DeleteRecord(cb.sdp_handle);
    cb.sdp_handle = 0;
    return;
  }
  const char *p_name = p_bta_ft_cfg->pce_name;
  // A missing or empty name leaves the attribute out. The length passed includes the terminating
  // zero.
  if (p_name != nullptr && p_name[0] != '\0')
    SDP_AddAttribute(cb.sdp_handle, 0x0100, TEXT_STR_DESC_TYPE, static_cast<UINT32>(strlen(p_name) + 1),
                     reinterpret_cast<const UINT8 *>(p_name));
  SDP_AddProfileDescriptorList(cb.sdp_handle, kPce, 0x0100);
  SDP_AddUuidSequence(cb.sdp_handle, 0x0005, 1, &kBrowse);
  bta_sys_add_uuid(kPce);
  APPL_TRACE_DEBUG("FTC:  SDP Registered (handle 0x%08x)", static_cast<unsigned>(cb.sdp_handle));
}
}  // namespace

// Only the pointer is kept, so an installed table must outlive its use.
void bta_ftc_set_ops(const tBTA_FTC_OPS *p_ops) { ops = p_ops != nullptr ? p_ops : &bta_ftc_default_ops; }
const tBTA_FTC_OPS &bta_ftc_ops(void) { return *ops; }

void bta_ftc_sm_execute(BT_HDR *p_msg) {
  tBTA_FTC_CB &cb = bta_ftc_cb;
  // The low byte is the row number: 0x0A03 gives row 3. The enable event gives 0x1D, one past the
  // last row, and is therefore handled before this point.
  const UINT8 idx = static_cast<UINT8>(p_msg->event & 0xFF);
  if (idx >= BTA_FTC_NUM_SM_EVT || cb.state > BTA_FTC_CLOSING_ST) {
    APPL_TRACE_WARNING("FTC: event 0x%04x outside the table", p_msg->event);
    if (is_obx(p_msg->event)) bta_ftc_ignore_obx(p_msg);
    return;
  }
  const Row row = bta_ftc_st_tbl[cb.state][idx];
  // The state changes before the actions run, so an internal event raised inside an action is
  // looked up in the new state. What that nested event sets in cb.state stays, and the second
  // action of this row still runs after it.
  cb.state = row.next;
  if (row.a1 == NONE) {
    // A packet no action takes is still freed.
    if (is_obx(p_msg->event)) bta_ftc_ignore_obx(p_msg);
    return;
  }
  bta_ftc_action[row.a1](p_msg);
  if (row.a2 != NONE) bta_ftc_action[row.a2](p_msg);
}

// Runs at once, on a message built on the stack. Its zeroed body gives the actions a null packet,
// and they must neither free the message nor keep a pointer to it, since it is gone on return. The
// array needs the alignment of BT_HDR because it is used as one.
void bta_ftc_sm_internal(UINT16 event, UINT8 rsp_code) {
  alignas(BT_HDR) UINT8 mem[BT_HDR_SIZE + sizeof(tBTA_FTC_OBX_EVT)] = {};
  auto *p_msg = reinterpret_cast<BT_HDR *>(mem);
  p_msg->event = event;
  bta_sys_body<tBTA_FTC_OBX_EVT>(p_msg)->rsp_code = rsp_code;
  bta_ftc_sm_execute(p_msg);
}

BOOLEAN bta_ftc_hdl_event(BT_HDR *p_msg) {
  tBTA_FTC_CB &cb = bta_ftc_cb;
  if (p_msg->event == BTA_FTC_API_ENABLE_EVT) {
    auto *p = bta_sys_body<tBTA_FTC_API_ENABLE>(p_msg);
    // A repeated enable leaves the running client and its first callback as they are, but the
    // callback in the new message still gets the enable event.
    if (!cb.is_enabled) {
      cb = tBTA_FTC_CB{};
      cb.p_cback = p->p_cback;
      cb.app_id = p->app_id;
      // Zero is a usable imaging handle, so the block reset above is not enough: 3 is
      // BTA_FTC_BIC_NONE. The file descriptor gets its own invalid value for the same reason.
      cb.bic_handle = 3;
      cb.fd = BTA_FS_INVALID_FD;
      cb.file_size = BTA_FS_LEN_UNKNOWN;
      cb.is_enabled = TRUE;
      if (p_bta_ft_cfg->pce_register) sdp_register();
    }
    if (p->p_cback != nullptr) p->p_cback(BTA_FTC_ENABLE_EVT, nullptr);
    return TRUE;
  }
  // The message is dropped before enabling, yet a packet it carries must still be released.
  if (!cb.is_enabled) {
    if (is_obx(p_msg->event)) bta_ftc_ignore_obx(p_msg);
    return TRUE;
  }
  bta_ftc_sm_execute(p_msg);
  report_pm();
  return TRUE;
}

// Takes over p_pkt in every case: it travels on inside the posted message, or is freed here when
// the event has no message or no buffer is left. The work itself waits for bta_ftc_hdl_event.
void bta_ftc_obx_cback(tOBX_HANDLE handle, tOBX_EVENT event, UINT8 rsp_code, tOBX_EVT_PARAM param, BT_HDR *p_pkt) {
  APPL_TRACE_DEBUG("obx_event [%d] event:0x%x", event, rsp_code);
  UINT16 msg_evt = 0;
  switch (event) {
    case OBX_CONNECT_RSP_EVT:
      // A connect answer other than OK leaves msg_evt at 0, so nothing is posted and its packet is
      // freed below.
      if (rsp_code == OBX_RSP_OK) msg_evt = BTA_FTC_OBX_CONN_RSP_EVT;
      else APPL_TRACE_WARNING("FTC_CBACK: Bad connect response 0x%02x", rsp_code);
      break;
    case OBX_PUT_RSP_EVT: msg_evt = BTA_FTC_OBX_PUT_RSP_EVT; break;
    case OBX_GET_RSP_EVT: msg_evt = BTA_FTC_OBX_GET_RSP_EVT; break;
    case OBX_SETPATH_RSP_EVT: msg_evt = BTA_FTC_OBX_SETPATH_RSP_EVT; break;
    case OBX_ABORT_RSP_EVT: msg_evt = BTA_FTC_OBX_ABORT_RSP_EVT; break;
    case OBX_CLOSE_IND_EVT: msg_evt = BTA_FTC_OBX_CLOSE_EVT; break;
    case OBX_TIMEOUT_EVT: msg_evt = BTA_FTC_OBX_TOUT_EVT; break;
    case OBX_PASSWORD_EVT: msg_evt = BTA_FTC_OBX_PASSWORD_EVT; break;
    default: break;
  }
  BT_HDR *p_msg = msg_evt != 0 ? bta_sys_get_msg(msg_evt, sizeof(tBTA_FTC_OBX_EVT)) : nullptr;
  if (p_msg == nullptr) {
    if (p_pkt != nullptr) GKI_freebuf(p_pkt);
    return;
  }
  auto *p = bta_sys_body<tBTA_FTC_OBX_EVT>(p_msg);
  p->handle = handle;
  p->param = param;
  p->p_pkt = p_pkt;
  p->obx_event = event;
  p->rsp_code = rsp_code;
  bta_sys_sendmsg(p_msg);
}

// Turns the search result into one of three events: OK with the channel and version of the first
// acceptable record, NEXT to try another service, or FAIL. The database is only read here; the
// FREE_DB action releases it when the posted event is handled.
void bta_ftc_sdp_cback(UINT16 status) {
  tBTA_FTC_CB &cb = bta_ftc_cb;
  APPL_TRACE_DEBUG("bta_ftc_sdp_cback status:%d", status);
  UINT16 event = BTA_FTC_SDP_FAIL_EVT;
  UINT8 scn = 0;
  UINT16 version = 0x0100;
  // A full database holds a cut answer: a record may lack the attributes the choice needs.
  if (status == SDP_DB_FULL) APPL_TRACE_WARNING("bta_ftc_sdp_cback: discovery database full: service not taken");
  if (status == SDP_SUCCESS && cb.p_db != nullptr) {
    tSDP_DISC_REC *p_rec = nullptr;
    // Passing the last record back continues the search behind it, so each continue below tries
    // the next record.
    while ((p_rec = SDP_FindServiceInDb(cb.p_db, cb.sdp_service, p_rec)) != nullptr) {
      tSDP_PROTOCOL_ELEM pe{};
      if (!SDP_FindProtocolListElemInRec(p_rec, UUID_PROTOCOL_RFCOMM, &pe) || pe.num_params == 0) continue;
      scn = static_cast<UINT8>(pe.params[0]);
      if (cb.sdp_service == 0x111B) {
        // Only a responder that takes pushed images.
        const tSDP_DISC_ATTR *p_a = SDP_FindAttributeInRec(p_rec, 0x0311);
        if (p_a == nullptr) continue;
        const UINT16 len = SDP_DISC_ATTR_LEN(p_a->attr_len_type);
        // The attribute can be one byte wide or more, and the matching member is read. One of the
        // low four bits must be set: 0x11 passes, while 0x10 gives 0 and the record is skipped.
        const UINT16 feat = len >= 2 ? p_a->attr_value.u16 : p_a->attr_value.u8;
        APPL_TRACE_DEBUG("supported BIP features: x%x", feat);
        if ((feat & 0x0F) == 0) continue;
      }
      SDP_FindProfileVersionInRec(p_rec, cb.sdp_service, &version);
      event = BTA_FTC_SDP_OK_EVT;
      break;
    }
  }
  // With object push or imaging still among the services, NEXT replaces FAIL, and the W4_CONN row
  // searches again instead of closing. The unavailable status is stored in both cases, so it is
  // already in place if no later search succeeds.
  if (event != BTA_FTC_SDP_OK_EVT && (cb.services & (BTA_OPP_SERVICE_MASK | BTA_BIP_SERVICE_MASK)) != 0)
    event = BTA_FTC_SDP_NEXT_EVT;
  if (event != BTA_FTC_SDP_OK_EVT) cb.status = BTA_FTC_SERVICE_UNAVL;
  BT_HDR *p_msg = bta_sys_get_msg(event, sizeof(tBTA_FTC_SDP_OK));
  if (p_msg == nullptr) return;
  auto *p = bta_sys_body<tBTA_FTC_SDP_OK>(p_msg);
  p->scn = scn;
  p->version = version;
  bta_sys_sendmsg(p_msg);
}

// Also used for imaging answers. CONTINUE counts as success because it is an interim answer, not
// an error. Codes without a case become a failure, among them FORBIDDEN and the value 8 of
// BTA_FTC_RSP_INVALID.
tBTA_FTC_STATUS bta_ftc_convert_obx_to_ftc_status(UINT8 obx_rsp) {
  switch (obx_rsp) {
    case OBX_RSP_CONTINUE:
    case OBX_RSP_OK: return BTA_FTC_OK;
    case OBX_RSP_UNAUTHORIZED: return BTA_FTC_NO_PERMISSION;
    case OBX_RSP_NOT_FOUND: return BTA_FTC_NOT_FOUND;
    case OBX_RSP_GONE: return BTA_FTC_ABORTED;
    case OBX_RSP_REQUESTED_ENTITY_TOO_LARGE:
    case OBX_RSP_DATABASE_FULL: return BTA_FTC_FULL;
    case OBX_RSP_SERVICE_UNAVAILABLE: return BTA_FTC_SERVICE_UNAVL;
    default: return BTA_FTC_FAIL;
  }
}
