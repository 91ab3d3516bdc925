// The imaging server module: the referenced-object server a print or archive job needs,
// and the responder a test may start; the roles' requests go to the user, the module
// answers get-capabilities itself, and the user's answers go back to the role.
#include <cstring>

#include "bta_bi_int.h"
#include "btm_api.h"
#include "btm_link_api.h"

// Two blocks, one for the referenced-object server and one for the responder, run on the same
// small state table. The core's callbacks go through post_bi, which copies the event into a
// message; bta_bis_int_event finds the block from the event number and runs the table, whose
// actions call the user or the core. Answers from the user are posted too and reach the core only
// while the block is connected. A start function has to set the block's base event and listening
// state first, because a block in BTA_BIS_NONE_ST ignores its events.
tBTA_BIS_CB bta_bis_cb;

namespace {

// Marks events that are not passed to the user; it lies outside the range of the user events.
constexpr UINT8 kNone = 127;
constexpr size_t kText = BTA_BI_TEXT;
constexpr UINT16 kUuidResponder = 0x111B, kUuidArchive = 0x111C, kUuidRefObjects = 0x111D;
constexpr UINT8 kSecIdResponder = 35, kSecIdRefServer = 36;

struct tMAP {
  // Bytes to copy from the core's record; kText means text to be measured, 0 that no data are
  // kept.
  size_t size;
  UINT8 user_evt;
};
// One row per server event 0..23 of the imaging core.
const tMAP bta_bis_evt_size_map[24] = {
    {1, BTA_BIS_ENABLE_EVT},
    {BD_ADDR_LEN, BTA_BIS_OPEN_EVT},
    {1, kNone},
    {kText, kNone},
    {0, BTA_BIS_CLOSE_EVT},
    {0, kNone},
    {kText, kNone},
    {0, kNone},
    {0, kNone},  // get capabilities: answered here
    {sizeof(tBIP_LIST_REQ_EVT), BTA_BIS_GET_LIST_EVT},
    {sizeof(tBIP_IMG_HDL), BTA_BIS_GET_PROPS_EVT},
    {sizeof(tBIP_IMG_REQ_EVT), BTA_BIS_GET_IMAGE_EVT},
    {sizeof(tBIP_IMG_HDL), BTA_BIS_GET_THUMB_EVT},
    {sizeof(tBIP_ATT_REQ_EVT), BTA_BIS_GET_ATTACH_EVT},
    {sizeof(tBIP_PARTIAL_REQ_EVT), BTA_BIS_GET_PART_EVT},
    {sizeof(tBIP_IMG_HDL), BTA_BIS_DELETE_EVT},
    {1, BTA_BIS_GET_MONITOR_EVT},
    {0, kNone},
    {sizeof(tBIP_PUT_IMG_EVT), BTA_BIS_PUT_IMAGE_EVT},
    {sizeof(tBIP_IMG_HDL), BTA_BIS_PUT_THUMB_EVT},
    {sizeof(tBIP_PUT_ATT_EVT), BTA_BIS_PUT_ATTACH_EVT},
    {sizeof(tBIP_DISPLAY_REQ), kNone},
    {17, kNone},
    {17, kNone},
};

tBTA_BIS_BLK *blk_of(UINT16 event) {
  // The high byte tells the blocks apart, so 0x0F08 belongs to the responder; any other high byte
  // falls to the referenced-object server.
  return (event & 0xFF00) == (BTA_BIS_RP_BASE & 0xFF00) ? &bta_bis_cb.blk[1] : &bta_bis_cb.blk[0];
}
bool is_ref(const tBTA_BIS_BLK *b) { return b == &bta_bis_cb.blk[0]; }

void report(tBTA_BIS_BLK *b, UINT8 evt, void *p_data) {
  // A block that was never started, or started without a callback, reports to nobody.
  if (b->p_cback) b->p_cback(evt, p_data);
}

void reset(tBTA_BIS_BLK *b, UINT16 base) {
  *b = {};
  // Set again after the clearing, since post_bi and run build their event numbers from it.
  b->base_evt = base;
}

void post_bi(tBTA_BIS_BLK *b, UINT8 event, void *p_data, tBIP_STATUS status) {
  // An event number beyond the table gets an empty row, so it carries no data and is not reported.
  const tMAP map = event < 24 ? bta_bis_evt_size_map[event] : tMAP{0, kNone};
  size_t n = 0, extra = 0;
  if (p_data && map.size) {
    n = map.size == kText ? strnlen(static_cast<const char *>(p_data), BIP_NAME_SIZE - 1) + 1 : map.size;
    // The display request refers to its handle by pointer, so room for the text is reserved behind
    // the record.
    if (event == 21) extra = BIP_IMG_HDL_SIZE;
  }
  tBTA_BIS_BI_MSG *m = nullptr;
  BT_HDR *p = bta_bi_msg(static_cast<UINT16>(b->base_evt | BTA_BIS_LOC_BI_EVT), (n + 7) / 8 * 8 + extra, &m);
  if (p == nullptr) return;
  m->bi_evt = event;
  m->status = status;
  m->user_evt = map.user_evt;
  // The user knows the block by this module handle, which differs from the core's handle kept in
  // bip_handle.
  if (event == 0) m->handle = is_ref(b) ? BTA_BIS_HANDLE_IS : BTA_BIS_HANDLE_RP;
  if (n) {
    auto *dst = reinterpret_cast<UINT8 *>(m + 1);
    memcpy(dst, p_data, n);
    if (map.size == kText) dst[n - 1] = '\0';
    m->p_data = dst;
    if (event == 11) {  // the descriptor behind the get-image record
      auto *r = static_cast<tBIP_IMG_REQ_EVT *>(m->p_data);
      // The copied pointer still refers to the core's record, so it is aimed at the descriptor
      // inside the copy.
      r->p_desc = &r->desc;
    } else if (event == 21) {
      auto *r = static_cast<tBIP_DISPLAY_REQ *>(m->p_data);
      char *h = reinterpret_cast<char *>(dst + (n + 7) / 8 * 8);
      // The text is read through the original record, and the copy is then pointed at the text
      // behind it.
      const char *src = static_cast<tBIP_DISPLAY_REQ *>(p_data)->p_handle;
      bta_bi_copy_text(h, BIP_IMG_HDL_SIZE, src, src ? strnlen(src, BIP_IMG_HDL_SIZE - 1) : 0);
      r->p_handle = h;
    }
  }
  bta_sys_sendmsg(p);
}

// ---- State machine ------------------------------------------------------------------------

void ls_bi_evt(tBTA_BIS_BLK *b, BT_HDR *p_msg);
void con_bi_evt(tBTA_BIS_BLK *b, BT_HDR *p_msg);
void con_rsp(tBTA_BIS_BLK *b, BT_HDR *p_msg);
// Only asks the core to close. The block stays connected until the core's close event arrives and
// con_bi_evt runs the disconnect.
void do_close(tBTA_BIS_BLK *b, BT_HDR *) { bta_bi_bip->close(b->bip_handle); }
void disable(tBTA_BIS_BLK *b, BT_HDR *);

using tACT = void (*)(tBTA_BIS_BLK *, BT_HDR *);
struct tCELL {
  tACT action;
  UINT8 next;
};
constexpr UINT8 L = BTA_BIS_LISTEN_ST, C = BTA_BIS_CONN_ST, N = BTA_BIS_NONE_ST;
// Rows: local events 4..9; columns: LISTEN, CONNECTED.
const tCELL bta_bis_st_tbl[6][2] = {
    /* disable      */ {{disable, N}, {disable, N}},
    /* close        */ {{nullptr, L}, {do_close, C}},
    /* answer       */ {{nullptr, L}, {con_rsp, C}},
    /* BIP event    */ {{ls_bi_evt, L}, {con_bi_evt, C}},
    /* connected    */ {{nullptr, C}, {nullptr, C}},
    /* disconnected */ {{nullptr, L}, {nullptr, L}},
};

void sm_execute(tBTA_BIS_BLK *b, UINT8 local, BT_HDR *p_msg) {
  // Keeps both table indexes in bounds; events for a stopped block end here without a trace.
  if (b->state == BTA_BIS_NONE_ST || b->state > BTA_BIS_CONN_ST || local < BTA_BIS_LOC_DISABLE ||
      local > BTA_BIS_LOC_DISCONNECTED)
    return;
  const tCELL &c = bta_bis_st_tbl[local - BTA_BIS_LOC_DISABLE][b->state - 1];
  // Must come before the action, because actions run further events. A connection event in LISTEN
  // first stores LISTEN, then ls_bi_evt runs the connected event and leaves CONNECTED; stored
  // afterwards, LISTEN would overwrite it.
  b->state = c.next;
  if (c.action) c.action(b, p_msg);
}

// Runs a local event at once on a zeroed stack message, so the state has changed when the call
// returns.
void run(tBTA_BIS_BLK *b, UINT8 local) {
  alignas(8) UINT8 buf[BT_HDR_SIZE + sizeof(tBTA_BIS_BI_MSG)] = {};
  auto *p = reinterpret_cast<BT_HDR *>(buf);
  p->event = static_cast<UINT16>(b->base_evt | local);
  sm_execute(b, local, p);
}

void ls_bi_evt(tBTA_BIS_BLK *b, BT_HDR *p_msg) {
  auto *m = bta_bi_body<tBTA_BIS_BI_MSG>(p_msg);
  APPL_TRACE_EVENT("bta_bis_ls_bi_evt: %d", m->bi_evt);
  switch (m->bi_evt) {
    case BIP_RP_START_EVT: {
      // Kept for the later close and response calls, which address the core by this handle.
      if (m->p_data) b->bip_handle = *static_cast<UINT8 *>(m->p_data);
      UINT8 h = m->handle;
      report(b, BTA_BIS_ENABLE_EVT, &h);
      break;
    }
    case BIP_RP_CONN_EVT: {
      // The block is moved to connected before the user hears of it; this event has no action of
      // its own.
      run(b, BTA_BIS_LOC_CONNECTED);
      tBTA_BIS_OPEN o{};
      if (m->p_data) memcpy(o.bd_addr, m->p_data, BD_ADDR_LEN);
      o.service = bta_bi_bip->check_service(is_ref(b) ? BIP_HANDLE_IS : BIP_HANDLE_RP);
      report(b, BTA_BIS_OPEN_EVT, &o);
      break;
    }
    case BIP_RP_PSWD_EVT:
    case BIP_RP_ERR_EVT: run(b, BTA_BIS_LOC_CLOSE); break;
    default: break;
  }
}

void con_bi_evt(tBTA_BIS_BLK *b, BT_HDR *p_msg) {
  auto *m = bta_bi_body<tBTA_BIS_BI_MSG>(p_msg);
  APPL_TRACE_EVENT("bta_bis_con_bi_evt bi_evt:0x%x, evt:%d, bip_handle:0x%x", m->bi_evt, m->user_evt, b->bip_handle);
  // The answer comes from the configuration, by role, and the user is not told of the request.
  if (m->bi_evt == 8) {  // get capabilities: the configured answer
    const tBIP_IMAGING_CAPS *caps = is_ref(b) ? p_bta_bi_cfg->p_is_caps : p_bta_bi_cfg->p_rp_caps;
    bta_bi_bip->get_response(b->bip_handle, BIP_OP_GET_CAPS, caps);
    return;
  }
  if (m->user_evt == kNone) return;
  // The data lie inside the message, so a user must copy what it wants to keep.
  report(b, m->user_evt, m->p_data);
  // Done after the report, and returns the block to listening, ready for the next connection.
  if (m->user_evt == BTA_BIS_CLOSE_EVT) run(b, BTA_BIS_LOC_DISCONNECTED);
}

void con_rsp(tBTA_BIS_BLK *b, BT_HDR *p_msg) {
  auto *r = bta_bi_body<tBTA_BIS_RSP_MSG>(p_msg);
  APPL_TRACE_EVENT("bta_bis_con_rsp");
  // Relies on the order of the operation codes: those below BIP_OP_PUT_IMAGE are answered as gets.
  if (r->op < BIP_OP_PUT_IMAGE) {
    tBIP_FILE_RSP f{};
    // Copies the full field, so the message's name must be at least as large as the file field.
    memcpy(f.file, r->name, sizeof f.file);
    f.rsp_code = r->rsp_code;
    bta_bi_bip->get_response(b->bip_handle, r->op, &f);
  } else if (r->op == BIP_OP_PUT_FILE_NAME) {
    // An empty name is passed as null.
    bta_bi_bip->put_response(b->bip_handle, r->op, r->name[0] ? r->name : nullptr);
  } else if (r->op == BIP_OP_PUT_IMAGE || r->op == BIP_OP_REMOTE_DISP) {
    tBIP_PUT_HDL_RSP h{};
    // These answers carry an image handle in the name field, cut here to the handle's size.
    bta_bi_copy_text(h.handle, sizeof h.handle, r->name, strnlen(r->name, sizeof h.handle - 1));
    h.rsp_code = r->rsp_code;
    bta_bi_bip->put_response(b->bip_handle, r->op, &h);
  } else {
    bta_bi_bip->put_response(b->bip_handle, r->op, &r->rsp_code);
  }
}

void disable(tBTA_BIS_BLK *b, BT_HDR *) {
  APPL_TRACE_EVENT("bta_bis_disable x%x, scn: %d", b->service_flags, b->scn);
  if (is_ref(b)) {
    bta_bi_bip->stop_ref_service();
    BTM_SecClrService(kSecIdRefServer);
    // Either of the two may have been added, depending on whether the job was an archive or a
    // print, so both are removed.
    bta_sys_remove_uuid(kUuidRefObjects);
    bta_sys_remove_uuid(kUuidArchive);
  } else {
    bta_bi_bip->stop_responder();
    BTM_SecClrService(kSecIdResponder);
    bta_sys_remove_uuid(kUuidResponder);
  }
  // Nonzero only for a channel this module allocated; one supplied in the responder's start
  // message is left alone. Clearing it afterwards prevents a second free.
  if (b->scn) BTM_FreeSCN(b->scn);
  b->scn = 0;
  b->state = BTA_BIS_NONE_ST;
}

void progress_of(tBTA_BIS_BLK *b, UINT32 obj_size, UINT32 bytes) {
  tBTA_BIC_PROGRESS pr{obj_size, bytes};
  report(b, BTA_BIS_PROGRESS_EVT, &pr);
}
// The progress function passed to bta_bi_ci_answer takes no block, so each block has its own.
void progress_is(UINT32 s, UINT32 n) { progress_of(&bta_bis_cb.blk[0], s, n); }
void progress_rp(UINT32 s, UINT32 n) { progress_of(&bta_bis_cb.blk[1], s, n); }

void start_rp(BT_HDR *p_msg) {
  auto *s = bta_bi_body<tBTA_BIS_RP_START_MSG>(p_msg);
  APPL_TRACE_EVENT("bta_bis_start_rp");
  BIP_SetFsCbacks(bta_bi_open, bta_bi_close, bta_bi_read, bta_bi_write, bta_bi_seek);
  tBTA_BIS_BLK *b = &bta_bis_cb.blk[1];
  reset(b, BTA_BIS_RP_BASE);
  b->p_cback = s->p_cback;
  b->app_id = s->app_id;
  // Keeps the upper byte of the features: 0x1234 gives 0x12.
  b->service_flags = static_cast<UINT8>(s->features >> 8);
  tBIP_RP_START st{};
  st.p_cback = bta_bi_rp_cback;
  st.dev_class = {0, 0, static_cast<UINT16>((s->features & 0x80) ? 0x1800 : 0x1000)};
  st.cod_cmd = 2;
  st.fns = s->fns;
  // Only an allocated channel is recorded in the block. With 5 in the message st.scn is 5 and
  // b->scn stays 0, so disable does not free it.
  st.scn = s->scn ? s->scn : (b->scn = BTM_AllocateSCN());
  st.caps = s->caps;
  st.features = s->features;
  memcpy(st.capacity, s->capacity, sizeof st.capacity);
  memcpy(st.service_name, s->service_name, sizeof st.service_name);
  // The name is copied as raw bytes, so the last one is forced to end it.
  st.service_name[sizeof st.service_name - 1] = '\0';
  st.sec_mask = s->sec_mask;
  st.app_id = s->app_id;
  // Set before the core starts, so that its events find a block that accepts them.
  b->state = BTA_BIS_LISTEN_ST;
  bta_bi_bip->start_responder(&st);
  bta_sys_add_uuid(kUuidResponder);
  UINT8 h = BTA_BIS_HANDLE_RP;
  report(b, BTA_BIS_ENABLE_EVT, &h);
}

}  // namespace

void bta_bis_start_is(tBTA_BIC_CB *p_bic, tBTA_BIS_CBACK *p_cback) {
  APPL_TRACE_EVENT("bta_bis_start_is: x%x", p_bic->op);
  tBTA_BIS_BLK *b = &bta_bis_cb.blk[0];
  reset(b, BTA_BIS_IS_BASE);
  b->scn = BTM_AllocateSCN();
  b->p_cback = p_cback;
  // Without an active user the application id is 0.
  b->app_id = p_bic->p_active ? p_bic->p_active->app_id : 0;
  tBIP_IS_START st{};
  const UINT8 *sid;
  UINT16 uuid;
  // The client's start operation decides between archive and print; flags, service, id and UUID
  // have to be chosen together.
  if (p_bic->start_op == BIP_OP_START_ARCHIVE) {
    b->service_flags = 0x40;
    st.fns = 0x07E1;
    st.service = BIP_SVC_ARCH_OBJECTS;
    sid = p_bta_bi_cfg->p_archive_service_id;
    uuid = kUuidArchive;
  } else {
    b->service_flags = 0x20;
    st.fns = 0x1000;
    st.service = BIP_SVC_REF_OBJECTS;
    sid = p_bta_bi_cfg->p_print_service_id;
    uuid = kUuidRefObjects;
  }
  p_bic->is_state = BTA_BIC_IS_STARTING;
  // The client's block gets the same service id as the start record, so both sides of the job
  // agree on it.
  memcpy(p_bic->service_id, sid, 16);
  b->state = BTA_BIS_LISTEN_ST;
  st.scn = b->scn;
  memcpy(st.service_id, sid, 16);
  st.p_cback = bta_bi_is_cback;
  // Clears the lowest bit of the client's mask and keeps the rest: 0x13 becomes 0x12.
  st.sec_mask = static_cast<UINT8>(p_bic->sec_mask & ~0x01);
  st.app_id = b->app_id;
  // With no channel the core is not called at all. Both failures are undone the same way: the
  // client sees BTA_BIC_IS_FAILED and a channel that was allocated is given back.
  if (b->scn == 0 || bta_bi_bip->start_ref_service(&st) != BIP_SUCCESS) {
    p_bic->is_state = BTA_BIC_IS_FAILED;
    b->state = BTA_BIS_NONE_ST;
    if (b->scn) BTM_FreeSCN(b->scn);
    b->scn = 0;
    return;
  }
  // Added only after a successful start, so the failure path has no UUID to take back.
  bta_sys_add_uuid(uuid);
}

void bta_bi_is_cback(UINT8 event, void *p_data, tBIP_STATUS status) {
  APPL_TRACE_EVENT("bta_bi_is_cback: %d", event);
  // The start result is posted twice: to the client module, which tracks the server's state, and
  // below to the server's own block.
  if (event == BIP_RP_START_EVT)
    bta_bic_post_bi(BTA_BIC_BI_EVT, BTA_BIC_IS_STARTED_BI, status, p_data, p_data ? 1 : 0);
  post_bi(&bta_bis_cb.blk[0], event, p_data, status);
}

void bta_bi_rp_cback(UINT8 event, void *p_data, tBIP_STATUS status) {
  APPL_TRACE_EVENT("bta_bi_rp_cback: %d", event);
  post_bi(&bta_bis_cb.blk[1], event, p_data, status);
}

void bta_bis_int_event(BT_HDR *p_msg) {
  APPL_TRACE_EVENT("bta_bis_int_event event: 0x%x", p_msg->event);
  tBTA_BIS_BLK *b = blk_of(p_msg->event);
  const UINT8 local = static_cast<UINT8>(p_msg->event & 0x0F);
  // File answers bypass the state table, so they are handled in any state.
  if (local >= BTA_BIS_LOC_CI_WRITE && local <= BTA_BIS_LOC_CI_OPEN) {
    const UINT8 kind = local;  // 1 write, 2 read, 3 open
    // The object size is passed by address, so it lives in the block from one file answer to the
    // next.
    bta_bi_ci_answer(p_msg, b->fs_code, &b->obj_size, kind, is_ref(b) ? progress_is : progress_rp);
    return;
  }
  sm_execute(b, local, p_msg);
  if (local == BTA_BIS_LOC_DISABLE && is_ref(b)) {
    // The client module hears that its referenced-object server is gone.
    bta_bic_cb.is_state = BTA_BIC_IS_NONE;
  }
}

BOOLEAN bta_bis_hdl_event(BT_HDR *p_msg) {
  // Only the bare base event starts the responder; its other events add a local number in the low
  // bits.
  if (p_msg->event == BTA_BIS_RP_BASE) start_rp(p_msg);
  else bta_bis_int_event(p_msg);
  return TRUE;
}

void BTA_BisGetObjRsp(UINT8 handle, tBIP_OPER op, UINT8 rsp_code, const char *p_name) {
  tBTA_BIS_RSP_MSG *r = nullptr;
  // Any handle other than the responder's is routed to the referenced-object server.
  const UINT16 ev = handle == BTA_BIS_HANDLE_RP ? BTA_BIS_RP_BASE | BTA_BIS_LOC_RSP : BTA_BIS_IS_BASE | BTA_BIS_LOC_RSP;
  BT_HDR *p = bta_bi_msg(static_cast<UINT16>(ev), 0, &r);
  if (p == nullptr) return;
  r->handle = handle;
  r->op = op;
  r->rsp_code = rsp_code;
  // Text that does not fit is cut, and a null name is passed on with length 0.
  bta_bi_copy_text(r->name, sizeof r->name, p_name, p_name ? strnlen(p_name, sizeof r->name - 1) : 0);
  bta_sys_sendmsg(p);
}

void BTA_BisPartialImageRsp(UINT8 handle, UINT8 rsp_code, const char *p_name) {
  BTA_BisGetObjRsp(handle, BIP_OP_GET_PARTIAL, rsp_code, p_name);
}
