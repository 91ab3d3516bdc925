// The imaging client roles' actions: start, service search, connect, authentication, the
// get and put operations with their file and XML objects, abort, stop and close.
#include <cstring>

#include "bip_cl.h"

namespace {

constexpr uint16_t kMtu = OBX_MAX_MTU;
constexpr uint8_t kSecIdInitiator = 35, kSecIdRefClient = 36;
constexpr uint16_t kUuidResponder = 0x111B, kUuidArchive = 0x111C, kUuidRefObjects = 0x111D;
constexpr uint16_t kSdpDbSize = 1712;
// The images-list, capabilities and properties events take one response packet's items.
constexpr uint16_t kListEvtSize = GKI_BUF4_SIZE;
static_assert(OBX_LRG_DATA_POOL_ID == 4, "the listing's buffer comes from the large pool");

tBIP_API_MSG *api(BT_HDR *p) { return reinterpret_cast<tBIP_API_MSG *>(p); }
tBIP_OBX_MSG *obx(BT_HDR *p) { return reinterpret_cast<tBIP_OBX_MSG *>(p); }
tGOEP_FS_RSP_MSG *fs(BT_HDR *p) { return &reinterpret_cast<tBIP_FS_MSG *>(p)->rsp; }

// The role is told by address, so `cb` must point at one of the blocks in bip_cb and not at a
// copy.
bool is_ip(const tBIP_CL_CB *cb) { return cb == &bip_cb.ip; }
// The file answer comes back to the BTU task with the role's own message code.
uint16_t ci_evt(const tBIP_CL_CB *cb, uint8_t cmd) { return static_cast<uint16_t>(BIP_MSG_BASE | cb->role_bits | cmd); }

void cback(tBIP_CL_CB *cb, uint8_t evt, void *p_data, tBIP_STATUS st) {
  if (cb->p_cback) cb->p_cback(evt, p_data, st);
}
// The event data is a string literal behind a const_cast, so the receiver may read it but must not
// write to it or free it.
void error(tBIP_CL_CB *cb, const char *text, tBIP_STATUS st) {
  cback(cb, BIP_IP_API_ERR_EVT, const_cast<char *>(text), st);
}

void free_name(tBIP_CL_CB *cb) {
  void *p = cb->p_name;
  GOEP_FreeBuf(&p);
  cb->p_name = nullptr;
}

// The operation ends: nothing awaited any more, file closed, name and kept packet gone.
void clear_op(tBIP_CL_CB *cb) {
  // get_evt is left alone, so it can still be reported after this call. The name is freed, so a
  // caller that wants to report it takes it out of `cb` first.
  cb->last_rsp = 0;
  cb->op = 0;
  cb->op_sts = 0;
  bip_close_fd(&cb->fd, cb->app_id);
  free_name(cb);
  bip_free_obx_pkt(&cb->pkt);
}

// The whole block goes (close, a failed search): callback kept for the last event.
void free_cblk(tBIP_CL_CB *cb) {
  // Callers copy p_cback before this call, as the block is reset at the end and the last event is
  // sent after it.
  BIP_TRACE_EVENT("bip_cl_free_cblk");
  bip_free_obx_pkt(&cb->pkt);
  bip_close_fd(&cb->fd, cb->app_id);
  bip_xp_free(&cb->p_xp);
  free_name(cb);
  bip_cl_reset_cb(cb);
}

bool send_get(tBIP_CL_CB *cb, BT_HDR *p_pkt) {
  // BIP_CST_SENT is what later tells bip_ca_send_abort that the peer knows of the operation and
  // must be sent an abort.
  cb->op_sts |= BIP_CST_OBX | BIP_CST_SENT;
  return bip_ops->get_req(cb->obx_handle, TRUE, p_pkt) == OBX_SUCCESS;
}
bool send_put(tBIP_CL_CB *cb, BOOLEAN final, BT_HDR *p_pkt) {
  cb->op_sts |= BIP_CST_OBX | BIP_CST_SENT;
  return bip_ops->put_req(cb->obx_handle, final, p_pkt) == OBX_SUCCESS;
}
void send_abort_req(tBIP_CL_CB *cb) {
  cb->op_sts |= BIP_CST_OBX;
  bip_ops->abort_req(cb->obx_handle, nullptr);
}

void be(uint8_t *p, uint32_t v, uint8_t n) {
  // Most significant byte first: 0x1234 with n = 2 gives 0x12, 0x34.
  for (uint8_t i = 0; i < n; i++) p[i] = static_cast<uint8_t>(v >> (8 * (n - 1 - i)));
}

// Application parameters from (tag, value) pairs.
bool add_app_params(BT_HDR *p_pkt, const uint8_t *tags, const uint32_t *vals, uint8_t n, const uint8_t *p_sid) {
  // Holds the number bytes that the triplets point at, so it has to last until the header is
  // added. `t` limits a call to four parameters.
  uint8_t bytes[32];
  tOBX_TRIPLET t[4];
  uint8_t used = 0;
  for (uint8_t i = 0; i < n; i++) {
    const uint8_t len = bip_aph_len[tags[i]];
    t[i].tag = tags[i];
    t[i].len = len;
    // The service id is a byte string taken from p_sid and not from `vals`, so no room in `bytes`
    // is used for it.
    if (tags[i] == BIP_APH_SERVICE_ID) {
      t[i].p_array = const_cast<uint8_t *>(p_sid);
      continue;
    }
    t[i].p_array = bytes + used;
    be(bytes + used, vals[i], len);
    used = static_cast<uint8_t>(used + len);
  }
  return OBX_AddAppParamHdr(p_pkt, t, n);
}

// Opens the operation's file; the request goes out with the open answer.
void open_file(tBIP_CL_CB *cb, BT_HDR *p_pkt, const char *p_file, int flags) {
  // The packet belongs to cb->pkt from here on. That is why the failure path below need not free
  // it: clear_op does.
  bip_free_obx_pkt(&cb->pkt);
  cb->pkt.p_pkt = p_pkt;
  cb->op_sts |= BIP_CST_CI | BIP_CST_FILE;
  free_name(cb);  // an aborted operation's name may still wait for its abort answer
  cb->p_name = bip_copy_name(p_file);
  if (cb->p_name == nullptr || bip_cb.fs.p_open == nullptr) {
    clear_op(cb);
    error(cb, "Can not open the file", BIP_FAIL);
    return;
  }
  bip_cb.fs.p_open(cb->p_name, flags, 0, ci_evt(cb, BIP_CMD_CI_OPEN), cb->app_id);
}

void read_next(tBIP_CL_CB *cb) {
  // The file is read directly into the packet's body space, with `room` as the limit. The packet
  // therefore has to stay in cb->pkt until bip_ca_ci_read ends the body.
  cb->pkt.p_body = OBX_AddBodyStart(cb->pkt.p_pkt, &cb->pkt.room);
  cb->op_sts |= BIP_CST_CI;
  if (cb->pkt.p_body == nullptr || bip_cb.fs.p_read == nullptr) {
    clear_op(cb);
    cback(cb, BIP_IP_PUT_RSP_EVT, nullptr, BIP_NO_RESOURCES);
    return;
  }
  bip_cb.fs.p_read(cb->fd, cb->pkt.p_body, cb->pkt.room, ci_evt(cb, BIP_CMD_CI_READ), cb->app_id);
}

// An abort asked for before any request of the operation went out ends here: the peer
// knows nothing of it.
void end_locally(tBIP_CL_CB *cb) {
  char *name = cb->p_name;
  cb->p_name = nullptr;
  clear_op(cb);
  cback(cb, BIP_IP_ABORT_EVT, name, BIP_SUCCESS);
  void *p = name;
  GOEP_FreeBuf(&p);
}

void bip_ca_send_abort(tBIP_CL_CB *cb, BT_HDR *) {
  BIP_TRACE_DEBUG("bip_ca_send_abort b_op:x%x, op_sts:x%x", cb->op, cb->op_sts);
  // Nothing is done while a file answer or a response is awaited. bip_ca_abort leaves
  // BIP_CST_ABORT set in that case, and the handler of the answer starts the abort.
  if (cb->op_sts & (BIP_CST_CI | BIP_CST_OBX)) return;
  if (!(cb->op_sts & BIP_CST_SENT)) {
    end_locally(cb);
    return;
  }
  // The name stays for the abort response's event.
  bip_close_fd(&cb->fd, cb->app_id);
  bip_free_obx_pkt(&cb->pkt);
  // Cleared before the request goes out, since send_abort_req sets BIP_CST_OBX for the awaited
  // abort response. With `op` at 0, a late answer of the old operation is ignored.
  cb->op = 0;
  cb->op_sts = 0;
  cb->last_rsp = 0;
  send_abort_req(cb);
}

// ---- Start, search, connect ------------------------------------------------------------------

void bip_ca_init_sdp(tBIP_CL_CB *cb, BT_HDR *p_msg) {
  const uint8_t svc = *static_cast<uint8_t *>(api(p_msg)->p_data);
  // `ours` says whether the database and sdp_uuid belong to this attempt. If another search is
  // running they must stay, as bip_sdp_cback still needs them.
  auto fail = [&](bool ours) {
    if (ours) {
      void *p = bip_cb.p_db;
      GOEP_FreeBuf(&p);
      bip_cb.p_db = nullptr;
      bip_cb.sdp_uuid = 0;
    }
    tBIP_CBACK *p_cback = cb->p_cback;
    free_cblk(cb);
    if (p_cback) p_cback(BIP_IP_API_ERR_EVT, const_cast<char *>("SDP DB busy"), BIP_NO_RESOURCES);
  };
  // A search of the other client role keeps its database.
  if (bip_cb.sdp_uuid != 0 || cb->service != 0) return fail(false);
  void *old = bip_cb.p_db;
  GOEP_FreeBuf(&old);
  bip_cb.p_db = static_cast<tSDP_DISCOVERY_DB *>(GKI_getbuf(kSdpDbSize));
  if (bip_cb.p_db == nullptr) return fail(true);
  const uint16_t uuid16 = svc == BIP_SVC_REF_OBJECTS ? kUuidRefObjects : svc == BIP_SVC_ARCH_OBJECTS ? kUuidArchive : kUuidResponder;
  // Eight slots: a responder search fills seven, the other two searches five.
  uint16_t attrs[8] = {ATTR_ID_SERVICE_CLASS_ID_LIST, ATTR_ID_PROTOCOL_DESC_LIST, ATTR_ID_SERVICE_NAME, 0x0312};
  uint16_t n = 4;
  if (uuid16 == kUuidResponder) {
    attrs[n++] = 0x0310;
    attrs[n++] = 0x0311;
    attrs[n++] = 0x0313;
  } else {
    attrs[n++] = ATTR_ID_SERVICE_ID;
  }
  cb->service = svc;
  // Must be set before the search starts, because bip_sdp_cback finds the role by this value and
  // drops a result when it is 0.
  bip_cb.sdp_uuid = uuid16;
  tSDP_UUID u{};
  u.len = 2;
  u.uu.uuid16 = uuid16;
  if (!SDP_InitDiscoveryDb(bip_cb.p_db, kSdpDbSize, 1, &u, n, attrs) ||
      !bip_ops->sdp_search(cb->peer, bip_cb.p_db, bip_sdp_cback))
    return fail(true);
}

void bip_ca_start_client(tBIP_CL_CB *cb, BT_HDR *p_msg) {
  auto *r = static_cast<tBIP_SDP_RESULT *>(api(p_msg)->p_data);
  BIP_TRACE_DEBUG("bip_ca_start_client");
  // No connection exists yet, so the packet is made with handle 0 and the minimum MTU; kMtu goes
  // along with the connect request.
  BT_HDR *p = OBX_HdrInit(0, OBX_MIN_MTU);
  bip_ops->set_security(TRUE, "", is_ip(cb) ? kSecIdInitiator : kSecIdRefClient, cb->sec_mask, r->scn);
  const uint8_t svc = cb->service;
  bool ok = p != nullptr && svc >= 1 && svc <= BIP_NUM_SERVICES &&
            OBX_AddTargetHdr(p, bip_target_servers[svc - 1].uuid, 16);
  if (ok) {
    // Once handed to connect_req the packet is not touched again here. It is freed in the other
    // branch only, when the service or the Target header failed before that.
    ok = bip_ops->connect_req(cb->peer, r->scn, kMtu, bip_obx_cl_cback, &cb->obx_handle, p) == OBX_SUCCESS;
  } else if (p) {
    GKI_freebuf(p);
  }
  if (!ok) {
    cback(cb, BIP_IP_CONN_EVT, nullptr, BIP_CONN_FAIL);
    bip_cl_run(cb, BIP_CMD_API_STOP, nullptr);
  }
}

void bip_ca_obx_conn_rsp(tBIP_CL_CB *cb, BT_HDR *p_msg) {
  tBIP_OBX_MSG *m = obx(p_msg);
  if (m->rsp_code != OBX_RSP_OK) {
    cback(cb, BIP_IP_CONN_EVT, nullptr, BIP_CONN_FAIL);
    bip_cl_run(cb, BIP_CMD_API_STOP, nullptr);
    return;
  }
  // The address from the connect response replaces the stored one, and the application gets a
  // pointer to this copy in the block.
  memcpy(cb->peer, m->param.conn.peer_addr, BD_ADDR_LEN);
  cback(cb, BIP_IP_CONN_EVT, cb->peer, BIP_SUCCESS);
}

void bip_ca_obx_password(tBIP_CL_CB *cb, BT_HDR *p_msg) {
  // Lives on the stack and starts as zeros, so the application must copy what it wants to keep
  // before its callback returns.
  tBIP_CHALLENGE ch{};
  uint8_t option = 0;
  OBX_ReadChallenge(obx(p_msg)->p_pkt, &ch.realm_charset, &ch.p_realm, &ch.realm_len, &option);
  ch.userid_required = option & OBX_CHLNG_OPT_USERID;
  cback(cb, BIP_IP_AUTH_EVT, &ch, BIP_SUCCESS);
}

void bip_ca_send_authrsp(tBIP_CL_CB *cb, BT_HDR *p_msg) {
  auto *a = static_cast<tBIP_AUTH *>(api(p_msg)->p_data);
  if (bip_ops->auth_response(cb->obx_handle, a->p_password, a->password_len, a->p_userid, a->userid_len, FALSE) !=
      OBX_SUCCESS) {
    cback(cb, BIP_IP_CONN_EVT, nullptr, BIP_CONN_FAIL);
    bip_cl_run(cb, BIP_CMD_API_STOP, nullptr);
  }
}

// ---- Get ------------------------------------------------------------------------------------

void bip_ca_get(tBIP_CL_CB *cb, BT_HDR *p_msg) {
  tBIP_API_MSG *m = api(p_msg);
  const tBIP_OPER op = static_cast<tBIP_OPER>(m->hdr.layer_specific);
  BIP_TRACE_DEBUG("bip_ca_get ls:x%x op:x%x", m->hdr.layer_specific, op);
  const tBIP_GET_OP *g = bip_get_op(op);
  const uint8_t evt = g == nullptr ? BIP_EVT_NONE : is_ip(cb) ? g->ip_evt : g->rs_evt;
  // A get needs an event code for this role and a function bit that the peer offers; peer_fns
  // comes from the search or from bip_ip_start.
  if (g == nullptr || evt == BIP_EVT_NONE || !(g->fn & cb->peer_fns) ||
      (cb->op != 0 && cb->op != BIP_OP_GET_STATUS && op != BIP_OP_GET_STATUS)) {
    error(cb, "Cannot send Get Request", BIP_NOT_ALLOWED);
    return;
  }
  BT_HDR *p = OBX_HdrInit(cb->obx_handle, kMtu);
  if (p == nullptr) {
    error(cb, "Cannot send Get Request", BIP_NO_RESOURCES);
    return;
  }
  if (cb->op == BIP_OP_GET_STATUS) clear_op(cb);  // a status get waiting for nothing
  cb->get_evt = evt;
  // Marks that no response has come yet. proc_get_rsp reads the headers sent once per operation,
  // such as length and image handle, only while this bit is set.
  cb->op_sts = BIP_CST_FIRST;
  cb->last_rsp = 0;
  cb->op = op;
  OBX_AddTypeHdr(p, g->type);
  const void *rec = m->p_data;
  const char *file = nullptr;
  int flags = BIP_OFLAGS_WRITE_NEW;
  switch (op) {
    // The parse state stays in the block between responses, since one XML object may arrive in
    // several of them.
    case BIP_OP_GET_CAPS: bip_xp_init(&cb->p_xp); break;
    case BIP_OP_GET_IMG_LIST: {
      auto *r = static_cast<const tBIP_GET_LIST_REQ *>(rec);
      const uint8_t tags[] = {BIP_APH_NB_RET_HDL, BIP_APH_LIST_START, BIP_APH_LATEST_CAPTURED};
      const uint32_t vals[] = {r->nb_ret, r->start_off, r->latest ? 1u : 0u};
      add_app_params(p, tags, vals, 3, nullptr);
      bip_bld_img_hdl_desc(p, &r->desc);
      bip_xp_init(&cb->p_xp);
      break;
    }
    case BIP_OP_GET_IMG_PROPS:
      if (rec) bip_int_add_img_hdl_hdr(p, static_cast<const char *>(rec));
      bip_xp_init(&cb->p_xp);
      break;
    case BIP_OP_GET_IMAGE: {
      auto *r = static_cast<const tBIP_GET_IMG_REQ *>(rec);
      bip_int_add_img_hdl_hdr(p, r->handle);
      if (r->p_desc && bip_bld_img_descriptor(p, r->p_desc, 7) == BIP_BLD_BAD_OBJECT) {
        // The packet is not yet in cb->pkt at this point, so clear_op would not free it.
        GKI_freebuf(p);
        clear_op(cb);
        error(cb, "Bad XML object", BIP_FAIL);
        return;
      }
      file = r->file;
      break;
    }
    case BIP_OP_GET_LINKED_THM: {
      auto *r = static_cast<const tBIP_GET_THM_REQ *>(rec);
      bip_int_add_img_hdl_hdr(p, r->handle);
      file = r->file;
      break;
    }
    case BIP_OP_GET_LINKED_ATT: {
      auto *r = static_cast<const tBIP_GET_ATT_REQ *>(rec);
      bip_int_add_img_hdl_hdr(p, r->handle);
      OBX_AddUtf8NameHdr(p, r->att_name);
      file = r->file;
      break;
    }
    case BIP_OP_GET_PARTIAL: {
      auto *r = static_cast<const tBIP_GET_PARTIAL_REQ *>(rec);
      OBX_AddUtf8NameHdr(p, r->img_name);
      const uint8_t tags[] = {BIP_APH_PARTIAL_LEN, BIP_APH_PARTIAL_START};
      const uint32_t vals[] = {r->len, r->offset};
      add_app_params(p, tags, vals, 2, nullptr);
      file = r->file;
      flags = BIP_OFLAGS_WRITE;
      break;
    }
    case BIP_OP_GET_MONITORING: {
      auto *r = static_cast<const tBIP_GET_MONITOR_REQ *>(rec);
      const uint8_t tags[] = {BIP_APH_STORE_FLAG};
      const uint32_t vals[] = {r->store ? 1u : 0u};
      add_app_params(p, tags, vals, 1, nullptr);
      file = r->file;
      break;
    }
    default: cb->op_sts = 0; break;  // status: no first response to tell apart
  }
  // Without a file the request leaves at once. With one, the packet waits in cb->pkt and
  // bip_ca_ci_open sends it, so no data can arrive before there is a file to hold it.
  if (file == nullptr) {
    send_get(cb, p);
    return;
  }
  open_file(cb, p, file, flags);
}

// Sizes of the client event records (the lists follow in the same buffer).
uint16_t evt_rec_size(tBIP_OPER op) {
  switch (op) {
    case BIP_OP_GET_CAPS: return sizeof(tBIP_IMAGING_CAPS);
    case BIP_OP_GET_IMG_LIST: return sizeof(tBIP_LIST_EVT);
    case BIP_OP_GET_IMG_PROPS: return sizeof(tBIP_IMAGE_PROPS);
    case BIP_OP_GET_IMAGE: return sizeof(UINT32);
    case BIP_OP_GET_PARTIAL: return sizeof(tBIP_PARTIAL_EVT);
    case BIP_OP_GET_MONITORING: return sizeof(tBIP_IMG_HDL);
    case BIP_OP_GET_STATUS: return 1;
    default: return 0;
  }
}

// Rounds up to a multiple of 8: 13 becomes 16, and 16 stays 16. It keeps the lists behind a record
// aligned.
constexpr size_t aligned(size_t n) { return (n + 7) / 8 * 8; }

// Where an XML object's lists go behind the event record.
void set_target(tBIP_OPER op, uint8_t *rec, uint16_t size, tBIP_XP_TARGET *tg) {
  *tg = {};
  tg->p_rec = rec;
  const size_t off = aligned(evt_rec_size(op));
  uint8_t *lists = rec + off;
  const size_t room = size > off ? size - off : 0;
  if (op == BIP_OP_GET_CAPS || op == BIP_OP_GET_IMG_PROPS) {
    const size_t item = op == BIP_OP_GET_CAPS ? sizeof(tBIP_ATTACH_FMT) : sizeof(tBIP_ATTACH_ITEM);
    // Descriptors get up to half the room and the items what is left. With 4000 bytes and 100-byte
    // descriptors, 20 fit and the items start 2000 bytes into the lists. Both counts stop at 255
    // because they are stored in a uint8_t.
    size_t descs = room / 2 / sizeof(tBIP_IMAGE_DESC);
    if (descs > 255) descs = 255;
    size_t items = (room - aligned(descs * sizeof(tBIP_IMAGE_DESC))) / item;
    if (items > 255) items = 255;
    tg->p_descs = reinterpret_cast<tBIP_IMAGE_DESC *>(lists);
    tg->max_descs = static_cast<uint8_t>(descs);
    tg->p_items = lists + aligned(descs * sizeof(tBIP_IMAGE_DESC));
    tg->max_items = static_cast<uint8_t>(items);
    if (op == BIP_OP_GET_CAPS) {
      auto *c = reinterpret_cast<tBIP_IMAGING_CAPS *>(rec);
      c->p_img_fmts = tg->p_descs;
      c->p_att_fmts = static_cast<tBIP_ATTACH_FMT *>(tg->p_items);
    } else {
      auto *pr = reinterpret_cast<tBIP_IMAGE_PROPS *>(rec);
      pr->p_variants = tg->p_descs;
      pr->p_attachments = static_cast<tBIP_ATTACH_ITEM *>(tg->p_items);
    }
  } else if (op == BIP_OP_GET_IMG_LIST) {
    auto *l = reinterpret_cast<tBIP_LIST_EVT *>(rec);
    size_t n = room / sizeof(tBIP_IMAGE_LIST_ENTRY);
    l->list.p_entries = reinterpret_cast<tBIP_IMAGE_LIST_ENTRY *>(lists);
    l->list.max_entries = static_cast<uint8_t>(n > 255 ? 255 : n);
    // The parser fills the inner list, while the event still carries the whole record with nb_ret
    // and the filter.
    tg->p_rec = &l->list;
  }
}

void parse_into(tBIP_CL_CB *cb, uint8_t *p_text, uint16_t len, tBIP_XP_TARGET *tg) {
  // Does nothing without a parse state or text. The tokens are needed for this one call only; what
  // must last until the next response is in cb->p_xp.
  if (cb->p_xp == nullptr || p_text == nullptr || len == 0) return;
  auto *toks = static_cast<tBIP_XML_TOKEN *>(GKI_getbuf(BIP_EVT_BUF_SIZE));
  if (toks == nullptr) return;
  bip_xp_parse(cb->p_xp, reinterpret_cast<char *>(p_text), len, toks, BIP_XML_BUF_TOKENS, tg);
  GKI_freebuf(toks);
}

// The 0x71 header of a response parsed into its own record with a parse state of its own.
void parse_desc_hdr(tBIP_CL_CB *cb, BT_HDR *p_pkt, void *p_rec) {
  uint8_t *p = nullptr;
  uint16_t len = 0;
  if (!OBX_ReadByteStrHdr(p_pkt, BIP_HI_IMG_DESC, &p, &len, 0) || len == 0) return;
  // The header holds an XML object of its own, so it must not run through the state that follows
  // the body's listing. That state is set aside, restored afterwards, and created if there was
  // none.
  tBIP_XP_STATE *saved = cb->p_xp;
  cb->p_xp = nullptr;
  if (bip_xp_init(&cb->p_xp)) {
    tBIP_XP_TARGET tg{};
    tg.p_rec = p_rec;
    parse_into(cb, p, len, &tg);
  }
  bip_xp_free(&cb->p_xp);
  cb->p_xp = saved;
  if (cb->p_xp == nullptr) bip_xp_init(&cb->p_xp);
}

void chk_last_get(tBIP_CL_CB *cb) {
  BIP_TRACE_DEBUG("bip_cl_chk_last_get: x%x, op:%d", cb->last_rsp, cb->op);
  // For a file get this is the response packet whose body was being written, so the call must come
  // only after the write answer.
  bip_free_obx_pkt(&cb->pkt);
  if (cb->last_rsp == OBX_RSP_CONTINUE) {
    // A status get is not repeated on its own; the operation stays open until the application asks
    // again or the peer answers otherwise.
    if (cb->op == BIP_OP_GET_STATUS) return;
    BT_HDR *p = OBX_HdrInit(cb->obx_handle, kMtu);
    if (p == nullptr || !send_get(cb, p)) {
      clear_op(cb);
      cback(cb, cb->get_evt, nullptr, BIP_NO_RESOURCES);
    }
    return;
  }
  // Copied first, because clear_op sets last_rsp to 0. The final event is sent for OBX_RSP_OK
  // alone.
  const uint8_t rsp = cb->last_rsp;
  clear_op(cb);
  bip_xp_free(&cb->p_xp);
  uint8_t code = rsp;
  if (rsp == OBX_RSP_OK) cback(cb, BIP_IP_GET_FINAL_EVT, &code, BIP_SUCCESS);
}

// Accepts "continue" and the codes from OBX_RSP_OK up to 0x2F; 0x30 and above count as failures.
bool rsp_ok(uint8_t rsp) { return rsp == OBX_RSP_CONTINUE || (rsp >= OBX_RSP_OK && rsp <= 0x2F); }

void proc_get_rsp(tBIP_CL_CB *cb, tBIP_OBX_MSG *m) {
  BIP_TRACE_DEBUG("bip_ca_proc_get_rsp b_op:%d, op_sts:%x", cb->op, cb->op_sts);
  // A response may still arrive after the operation was dropped; with no operation there is
  // nothing to match it to.
  if (cb->op == 0) return;
  const uint8_t rsp = m->rsp_code;
  // The user's abort waited for this response. If the peer would go on, the abort is sent now; if
  // the operation has ended by itself there is nothing left to abort, and the event says so.
  if (cb->op_sts & BIP_CST_ABORT) {
    if (rsp == OBX_RSP_CONTINUE) {
      bip_cl_run(cb, BIP_CMD_SND_ABORT, nullptr);
    } else {
      clear_op(cb);
      cback(cb, BIP_IP_ABORT_EVT, nullptr, BIP_NOT_ALLOWED);
    }
    return;
  }
  BT_HDR *p_pkt = m->p_pkt;
  uint8_t *body = nullptr;
  uint16_t blen = 0;
  BOOLEAN end = FALSE;
  OBX_ReadBodyHdr(p_pkt, &body, &blen, &end);
  const tBIP_OPER op = cb->op;
  // An XML object's lists take the large pool's buffer (a packet's worth), else the usual room.
  uint16_t size = BIP_EVT_BUF_SIZE;
  const bool lists = op == BIP_OP_GET_IMG_LIST || op == BIP_OP_GET_CAPS || op == BIP_OP_GET_IMG_PROPS;
  // When the large pool has no buffer, the usual size is used and set_target simply makes the
  // lists shorter.
  auto *rec = static_cast<uint8_t *>(lists ? GKI_getpoolbuf(OBX_LRG_DATA_POOL_ID) : nullptr);
  if (rec) size = kListEvtSize;
  else rec = static_cast<uint8_t *>(GKI_getbuf(size));
  if (rec == nullptr) {
    clear_op(cb);
    cback(cb, cb->get_evt, nullptr, BIP_NO_RESOURCES);
    return;
  }
  // Must come before set_target, which stores the list pointers in the record. Fields that the
  // response does not fill are reported as 0.
  memset(rec, 0, size);
  tBIP_XP_TARGET tg{};
  set_target(op, rec, size, &tg);
  const tBIP_STATUS st = rsp_ok(rsp) ? BIP_SUCCESS : BIP_CONN_FAIL;
  cb->last_rsp = rsp;
  const bool first = cb->op_sts & BIP_CST_FIRST;
  const bool file = cb->op_sts & BIP_CST_FILE;
  cb->op_sts &= static_cast<uint8_t>(~BIP_CST_FIRST);
  if (first) {
    switch (op) {
      case BIP_OP_GET_IMG_LIST: {
        auto *l = reinterpret_cast<tBIP_LIST_EVT *>(rec);
        // The tag list ends with 0, and `v` has one slot for each real tag.
        const uint8_t tags[] = {BIP_APH_NB_RET_HDL, 0};
        uint8_t *v[1];
        if (bip_int_read_app_params(p_pkt, tags, v)) l->nb_ret = static_cast<uint16_t>(bip_int_app_param_value(v[0], tags[0]));
        parse_desc_hdr(cb, p_pkt, &l->desc);
        break;
      }
      case BIP_OP_GET_IMAGE: {
        UINT32 len = 0;
        OBX_ReadLengthHdr(p_pkt, &len);
        memcpy(rec, &len, sizeof len);
        break;
      }
      case BIP_OP_GET_PARTIAL: {
        auto *pe = reinterpret_cast<tBIP_PARTIAL_EVT *>(rec);
        OBX_ReadLengthHdr(p_pkt, &pe->length);
        const uint8_t tags[] = {BIP_APH_TOTAL_SIZE, BIP_APH_END_FLAG, 0};
        uint8_t *v[2];
        bip_int_read_app_params(p_pkt, tags, v);
        // Total size and end flag are taken only as a pair; if either one is absent both stay 0.
        if (v[0] && v[1]) {
          pe->total = bip_int_app_param_value(v[0], tags[0]);
          pe->end_flag = static_cast<uint8_t>(bip_int_app_param_value(v[1], tags[1]));
        }
        break;
      }
      case BIP_OP_GET_MONITORING: bip_int_read_img_hdl_hdr(p_pkt, reinterpret_cast<char *>(rec)); break;
      default: break;
    }
    // The first response already refuses the get, so the operation ends here: one event with the
    // failure, then everything kept for it is released, the parse state included.
    if (rsp != OBX_RSP_CONTINUE && rsp != OBX_RSP_OK) {
      if (op == BIP_OP_GET_CAPS || op == BIP_OP_GET_IMG_PROPS || op == BIP_OP_GET_IMG_LIST) parse_into(cb, body, blen, &tg);
      cback(cb, cb->get_evt, rec, st);
      GKI_freebuf(rec);
      clear_op(cb);
      bip_xp_free(&cb->p_xp);
      return;
    }
  }
  if (op == BIP_OP_GET_STATUS) *rec = rsp;
  if (file) {
    // The application hears of a file get once, at its first response. The body of this and later
    // responses goes to the file and not into events.
    if (first) cback(cb, cb->get_evt, rec, st);
    GKI_freebuf(rec);
    if (body && blen) {
      cb->op_sts |= BIP_CST_CI;
      bip_free_obx_pkt(&cb->pkt);
      // `body` points into this packet, so it must outlive the write. Clearing m->p_pkt hands it
      // over to the block, and chk_last_get frees it.
      cb->pkt.p_pkt = p_pkt;  // kept until the write answer
      m->p_pkt = nullptr;
      if (bip_cb.fs.p_write == nullptr) {
        clear_op(cb);
        cback(cb, cb->get_evt, nullptr, BIP_CONN_FAIL);
        return;
      }
      bip_cb.fs.p_write(cb->fd, body, blen, ci_evt(cb, BIP_CMD_CI_WRITE), cb->app_id);
      return;
    }
    // No body means no write answer to wait for, so the next request or the end of the operation
    // follows directly.
    chk_last_get(cb);
    return;
  }
  if (op == BIP_OP_GET_CAPS || op == BIP_OP_GET_IMG_PROPS || op == BIP_OP_GET_IMG_LIST) parse_into(cb, body, blen, &tg);
  if (tg.truncated) BIP_TRACE_WARNING("bip_ca_proc_get_rsp: the peer's object passes the event's room");
  cback(cb, cb->get_evt, rec, st);
  GKI_freebuf(rec);
  chk_last_get(cb);
}

// ---- Put ------------------------------------------------------------------------------------

void bip_ca_put(tBIP_CL_CB *cb, BT_HDR *p_msg) {
  tBIP_API_MSG *m = api(p_msg);
  const tBIP_OPER op = static_cast<tBIP_OPER>(m->hdr.layer_specific);
  const tBIP_PUT_OP *pp = bip_put_op(op);
  BIP_TRACE_DEBUG("bip_ca_put ls:x%x op:x%x", m->hdr.layer_specific, op);
  BIP_TRACE_DEBUG("map fn:x%x cb:x%x", pp ? pp->fn : 0, static_cast<uint32_t>(cb->peer_fns));
  // Unlike a get, a put is refused while any operation is open, a status get included.
  if (pp == nullptr || !(pp->fn & cb->peer_fns) || cb->op != 0) {
    error(cb, "Cannot send Put Request", BIP_NOT_ALLOWED);
    return;
  }
  BT_HDR *p = OBX_HdrInit(cb->obx_handle, kMtu);
  if (p == nullptr) {
    error(cb, "Cannot send Put Request", BIP_NO_RESOURCES);
    return;
  }
  cb->op_sts = 0;
  cb->op = op;
  cb->last_rsp = 0;
  OBX_AddTypeHdr(p, pp->type);
  const void *rec = m->p_data;
  const char *file = nullptr;
  switch (op) {
    case BIP_OP_PUT_IMAGE: {
      auto *r = static_cast<const tBIP_PUT_IMG_REQ *>(rec);
      OBX_AddUtf8NameHdr(p, r->img_name);
      if (bip_bld_img_descriptor(p, &r->desc, 9) == BIP_BLD_BAD_OBJECT) {
        // Freed by hand: open_file, which would hand the packet to the block, has not been
        // reached.
        GKI_freebuf(p);
        clear_op(cb);
        error(cb, "Bad XML object", BIP_FAIL);
        return;
      }
      file = r->file;
      break;
    }
    case BIP_OP_PUT_LINKED_THM: {
      auto *r = static_cast<const tBIP_PUT_THM_REQ *>(rec);
      bip_int_add_img_hdl_hdr(p, r->handle);
      file = r->file;
      break;
    }
    case BIP_OP_PUT_LINKED_ATT: {
      auto *r = static_cast<const tBIP_PUT_ATT_REQ *>(rec);
      bip_int_add_img_hdl_hdr(p, r->handle);
      bip_bld_att_desc(p, &r->desc);
      file = r->file;
      break;
    }
    case BIP_OP_REMOTE_DISP: {
      auto *r = static_cast<const tBIP_DISPLAY_REQ *>(rec);
      bip_int_add_img_hdl_hdr(p, r->p_handle);
      BIP_TRACE_DEBUG("BIP_OP_REMOTE_DISP param:%d", r->cmd);
      const uint8_t tags[] = {BIP_APH_REMOTE_DISPLAY};
      const uint32_t vals[] = {r->cmd};
      add_app_params(p, tags, vals, 1, nullptr);
      break;
    }
    case BIP_OP_DELETE_IMAGE: bip_int_add_img_hdl_hdr(p, static_cast<const char *>(rec)); break;
    case BIP_OP_START_PRINT:
    case BIP_OP_START_ARCHIVE: {
      // For an archive start the record is the id itself. For a print start it is a tBIP_PRINT_REQ
      // read from its first byte, so that record must begin with the id.
      const uint8_t *sid = static_cast<const uint8_t *>(rec);
      const uint8_t tags[] = {BIP_APH_SERVICE_ID};
      const uint32_t vals[] = {0};
      add_app_params(p, tags, vals, 1, sid);
      if (op == BIP_OP_START_PRINT) file = static_cast<const tBIP_PRINT_REQ *>(rec)->file;
      break;
    }
    default: break;
  }
  // With no file, one final packet is the whole put. Otherwise the packet waits for the open
  // answer and then takes the first bytes of the file as its body.
  if (file == nullptr) {
    send_put(cb, TRUE, p);
    return;
  }
  open_file(cb, p, file, BIP_OFLAGS_READ);
}

void proc_put_rsp(tBIP_CL_CB *cb, tBIP_OBX_MSG *m) {
  BIP_TRACE_DEBUG("bip_ca_proc_put_rsp b_op:%d, op_sts:x%x", cb->op, cb->op_sts);
  const uint8_t rsp = m->rsp_code;
  const tBIP_STATUS st = rsp_ok(rsp) ? BIP_SUCCESS : BIP_CONN_FAIL;
  if (cb->op == 0) return;
  if (cb->op_sts & BIP_CST_ABORT) {
    // The peer still expects more, so a real abort goes out. With another code the put is already
    // over, and the abort is reported as failed.
    if (rsp == OBX_RSP_CONTINUE || rsp == OBX_RSP_PARTIAL_CONTENT) {
      bip_cl_run(cb, BIP_CMD_SND_ABORT, nullptr);
    } else {
      clear_op(cb);
      cback(cb, BIP_IP_ABORT_EVT, nullptr, BIP_CONN_FAIL);
    }
    return;
  }
  cb->last_rsp = rsp;
  // The peer asks for more of the file. The next packet gets only a body, as type, name and
  // descriptor went out with the first one.
  if (rsp == OBX_RSP_CONTINUE && (cb->op_sts & BIP_CST_FILE) && cb->fd >= 0) {
    bip_free_obx_pkt(&cb->pkt);
    cb->pkt.p_pkt = OBX_HdrInit(cb->obx_handle, kMtu);
    if (cb->pkt.p_pkt == nullptr) {
      send_abort_req(cb);
      clear_op(cb);
      cback(cb, BIP_IP_PUT_RSP_EVT, nullptr, BIP_NO_RESOURCES);
      return;
    }
    read_next(cb);
    return;
  }
  tBIP_PUT_RSP_EVT r{};
  if (st == BIP_SUCCESS) {
    bip_int_read_img_hdl_hdr(m->p_pkt, r.handle);
    // p_handle points into this stack record, so it is valid only during the callback; it stays
    // null when the peer gave no handle.
    if (r.handle[0]) r.p_handle = r.handle;
  }
  r.rsp_code = rsp;
  clear_op(cb);
  cback(cb, BIP_IP_PUT_RSP_EVT, &r, st);
}

// ---- File answers -------------------------------------------------------------------------------

void bip_ca_ci_open(tBIP_CL_CB *cb, BT_HDR *p_msg) {
  tGOEP_FS_RSP_MSG *r = fs(p_msg);
  const int fd = static_cast<int>(r->fd);
  BIP_TRACE_DEBUG("bip_ca_ci_open b_op:x%x, op_sts:x%x, fd:%d, size:%d", cb->op, cb->op_sts, fd, r->file_size);
  // The operation ended while the open was under way. The new descriptor is in no block, so it has
  // to be closed here or it would stay open.
  if (cb->op == 0) {
    int stray = fd;
    bip_close_fd(&stray, cb->app_id);
    return;
  }
  cb->fd = r->status == BIP_FS_OK ? fd : -1;
  // Tested after cb->fd is set, so that the abort path finds the file and closes it.
  if (cb->op_sts & BIP_CST_ABORT) {
    bip_cl_run(cb, BIP_CMD_SND_ABORT, nullptr);
    return;
  }
  if (cb->fd < 0) {
    if (r->status != BIP_FS_OK) {
      int stray = fd;
      bip_close_fd(&stray, cb->app_id);
    }
    clear_op(cb);
    error(cb, "Can not open the file", BIP_FAIL);
    return;
  }
  // Relies on the order of the operation codes: BIP_OP_PUT_IMAGE and above are puts, the ones
  // below are gets. A put needs file bytes before its first packet can go out.
  if (cb->op >= BIP_OP_PUT_IMAGE) {
    read_next(cb);
    return;
  }
  BT_HDR *p = cb->pkt.p_pkt;
  // The request takes the packet over, so the block must forget it first; otherwise a later
  // clear_op would free it a second time.
  cb->pkt = {};
  send_get(cb, p);
}

void bip_ca_ci_read(tBIP_CL_CB *cb, BT_HDR *p_msg) {
  tGOEP_FS_RSP_MSG *r = fs(p_msg);
  BIP_TRACE_DEBUG("bip_ca_ci_read b_op:x%x, op_sts:x%x, status:%d, bytes:%d", cb->op, cb->op_sts, r->status,
                  r->bytes_read);
  if (cb->op == 0) return;
  if (cb->op_sts & BIP_CST_ABORT) {
    bip_cl_run(cb, BIP_CMD_SND_ABORT, nullptr);
    return;
  }
  // The count comes from the file side and is checked against the space that was offered. With
  // 1000 bytes of room, 600 with BIP_FS_OK make a middle packet; the same with BIP_FS_EOF, or even
  // 0 bytes, makes the final one.
  const bool fits = r->bytes_read <= cb->pkt.room && cb->pkt.p_pkt != nullptr;
  if (fits && (r->status == BIP_FS_OK || r->status == BIP_FS_EOF)) {
    const BOOLEAN final = r->status == BIP_FS_EOF;
    OBX_AddBodyEnd(cb->pkt.p_pkt, cb->pkt.p_body, r->bytes_read, final);
    BT_HDR *p = cb->pkt.p_pkt;
    cb->pkt = {};
    send_put(cb, final, p);
    return;
  }
  // last_rsp is 0 until the peer has answered a packet of this put. An abort is needed only when
  // the peer has asked for more and is waiting.
  if (cb->last_rsp == OBX_RSP_CONTINUE) send_abort_req(cb);
  clear_op(cb);
  cback(cb, BIP_IP_PUT_RSP_EVT, nullptr, BIP_NO_RESOURCES);
}

void bip_ca_ci_write(tBIP_CL_CB *cb, BT_HDR *p_msg) {
  tGOEP_FS_RSP_MSG *r = fs(p_msg);
  BIP_TRACE_DEBUG("bip_ca_ci_write b_op:x%x, op_sts:x%x, status: %d", cb->op, cb->op_sts, r->status);
  if (cb->op == 0) return;
  if (cb->op_sts & BIP_CST_ABORT) {
    bip_free_obx_pkt(&cb->pkt);
    bip_cl_run(cb, BIP_CMD_SND_ABORT, nullptr);
    return;
  }
  if (cb->op >= BIP_OP_PUT_IMAGE) return;
  if (r->status != BIP_FS_OK) {
    // A full store: the peer stops sending, the partial file stays for the user to delete.
    if (cb->last_rsp == OBX_RSP_CONTINUE) send_abort_req(cb);
    const uint8_t evt = cb->get_evt;
    clear_op(cb);
    cback(cb, evt, nullptr, BIP_CONN_FAIL);
    return;
  }
  chk_last_get(cb);
}

// ---- Other OBEX events, abort, stop, close ---------------------------------------------------------

void bip_ca_obx_rsp(tBIP_CL_CB *cb, BT_HDR *p_msg) {
  tBIP_OBX_MSG *m = obx(p_msg);
  switch (m->obx_event) {
    case OBX_PUT_RSP_EVT: proc_put_rsp(cb, m); break;
    case OBX_GET_RSP_EVT: proc_get_rsp(cb, m); break;
    case OBX_ABORT_RSP_EVT: {
      // Taken out before clear_op would free it; the application gets it in the event and it is
      // freed right after the callback.
      char *name = cb->p_name;
      cb->p_name = nullptr;
      clear_op(cb);
      cback(cb, BIP_IP_ABORT_EVT, name, BIP_SUCCESS);
      void *p = name;
      GOEP_FreeBuf(&p);
      break;
    }
    case OBX_TIMEOUT_EVT:
      cback(cb, BIP_IP_TIMEOUT_EVT, nullptr, BIP_SUCCESS);
      if (cb->op_sts & BIP_CST_ABORT) {
        // Clearing comes first, as it would otherwise wipe the BIP_CST_OBX bit that send_abort_req
        // sets for the abort response.
        clear_op(cb);
        send_abort_req(cb);
      }
      break;
    default: break;
  }
}

void bip_ca_abort(tBIP_CL_CB *cb, BT_HDR *) {
  BIP_TRACE_DEBUG("bip_ca_abort b_op:x%x, op_sts:x%x", cb->op, cb->op_sts);
  if (cb->op == 0) {
    cback(cb, BIP_IP_ABORT_EVT, nullptr, BIP_NOT_ALLOWED);
    return;
  }
  if (cb->op_sts & (BIP_CST_CI | BIP_CST_OBX)) {
    cb->op_sts |= BIP_CST_ABORT;  // sent once the awaited answer is in
    return;
  }
  bip_ca_send_abort(cb, nullptr);
}

void bip_ca_stop_client(tBIP_CL_CB *cb, BT_HDR *) {
  // With no connection there is no disconnect to wait for, so the close is completed at once.
  if (cb->obx_handle == 0) {
    bip_cl_run(cb, BIP_CMD_CLOSE_CMPL, nullptr);
    return;
  }
  bip_ops->disconnect_req(cb->obx_handle, nullptr);
  // Set here so that bip_ca_close_compl leaves the finished state in place instead of setting it
  // to BIP_JOB_NONE.
  if (!is_ip(cb)) bip_cb.job_state = BIP_JOB_DONE;
  else if (bip_cb.is.state != BIP_SS_NULL) BIP_StopRefService();
}

void bip_ca_close_compl(tBIP_CL_CB *cb, BT_HDR *) {
  // A finished job stays finished until a status answer reports it.
  if (!is_ip(cb) && bip_cb.job_state != BIP_JOB_DONE) bip_cb.job_state = BIP_JOB_NONE;
  tBIP_CBACK *p_cback = cb->p_cback;
  free_cblk(cb);
  if (p_cback) p_cback(BIP_IP_CLOSE_EVT, nullptr, BIP_SUCCESS);
}

void bip_ca_close(tBIP_CL_CB *cb, BT_HDR *) {
  // A file read may still be writing into the body of cb->pkt, so the block cannot be released
  // yet; bip_ca_ci_compl does it when the answer comes.
  if (cb->op_sts & BIP_CST_CI) return;  // the file answer completes the close
  bip_cl_run(cb, BIP_CMD_CLOSE_CMPL, nullptr);
}

void bip_ca_ci_compl(tBIP_CL_CB *cb, BT_HDR *p_msg) {
  int fd = static_cast<int>(fs(p_msg)->fd);
  // An open that completes during the close brings a descriptor the block does not know, so it is
  // closed here. If it equals cb->fd it is left to free_cblk, which avoids closing it twice.
  if (fs(p_msg)->status == BIP_FS_OK && fd != cb->fd) bip_close_fd(&fd, cb->app_id);
  bip_ca_close_compl(cb, p_msg);
}

}  // namespace

// Indexed by action code, so the entries must stay in the order of those codes, and a new action
// needs its row in the matching place.
const tBIP_CL_ACT bip_cl_act_tbl[BIP_CA_NONE] = {
    bip_ca_ci_open,      bip_ca_ci_read,  bip_ca_ci_write,     bip_ca_ci_compl, bip_ca_close_compl,
    bip_ca_obx_conn_rsp, bip_ca_obx_password, bip_ca_close,    bip_ca_obx_rsp,  bip_ca_init_sdp,
    bip_ca_stop_client,  bip_ca_send_authrsp, bip_ca_get,      bip_ca_put,      bip_ca_abort,
    bip_ca_send_abort,   bip_ca_start_client,
};

void bip_cl_stray_ci(tBIP_CL_CB *cb, BT_HDR *p_msg) {
  // The low five bits of the event hold the command. Of the file answers only an open brings a new
  // descriptor that somebody has to close.
  if ((p_msg->event & 0x1F) != BIP_CMD_CI_OPEN) return;
  tGOEP_FS_RSP_MSG *r = fs(p_msg);
  int fd = static_cast<int>(r->fd);
  if (r->status == BIP_FS_OK) bip_close_fd(&fd, cb->app_id);
}

// ---- Start actions and the search result -----------------------------------------------------------

void bip_ip_start(BT_HDR *p_msg) {
  auto *st = static_cast<tBIP_IP_START *>(api(p_msg)->p_data);
  tBIP_CL_CB *cb = &bip_cb.ip;
  BIP_TRACE_DEBUG("bip_ip_start state:%d, scn:%d", static_cast<uint8_t>(cb->state), st->scn);
  // The refusal goes to the callback of this request and not to cb->p_cback, which belongs to the
  // client already running.
  if (cb->state != BIP_CS_NULL) {
    if (st->p_cback) st->p_cback(BIP_IP_START_EVT, nullptr, BIP_STARTED);
    return;
  }
  if (st->service < BIP_SVC_IMAGE_PUSH || st->service > BIP_SVC_REMOTE_DISPLAY) {
    if (st->p_cback) st->p_cback(BIP_IP_START_EVT, nullptr, BIP_BAD_PARAM);
    return;
  }
  cb->state = BIP_CS_IDLE;
  cb->handle = BIP_HANDLE_IP;
  memcpy(cb->peer, st->bd_addr, BD_ADDR_LEN);
  cb->sec_mask = st->sec_mask;
  cb->p_cback = st->p_cback;
  cb->app_id = st->app_id;
  cback(cb, BIP_IP_START_EVT, &cb->handle, BIP_SUCCESS);
  // A given channel makes the search unnecessary: a result is made up from it and run as if the
  // search had found it. With no record to read, the peer is taken to offer all that the table
  // lists for the service.
  if (st->scn != 0) {
    cb->service = st->service;
    cb->peer_fns = bip_ir_max_funcs[st->service - 1];
    tBIP_SDP_RESULT r{};
    r.uuid = kUuidResponder;
    r.fns = cb->peer_fns;
    r.scn = st->scn;
    bip_cl_run(cb, BIP_CMD_SDP_RESULT, &r);
    return;
  }
  // cb->service is left at 0 on this path, because bip_ca_init_sdp sets it and refuses to search
  // when it is already set.
  uint8_t svc = st->service;
  bip_cl_run(cb, BIP_CMD_API_START, &svc);
}

// The layout of the start message's data: the sender must put the peer address directly before the
// start record.
struct tBIP_RS_START_MSG {
  BD_ADDR peer;
  tBIP_RS_START start;
};

void bip_rs_start(BT_HDR *p_msg) {
  auto *r = static_cast<tBIP_RS_START_MSG *>(api(p_msg)->p_data);
  tBIP_CL_CB *cb = &bip_cb.rs;
  BIP_TRACE_DEBUG("bip_rs_start state:%d", static_cast<uint8_t>(cb->state));
  if (cb->state != BIP_CS_NULL) {
    if (r->start.p_cback) r->start.p_cback(BIP_IP_START_EVT, nullptr, BIP_STARTED);
    return;
  }
  if (r->start.service != BIP_SVC_REF_OBJECTS && r->start.service != BIP_SVC_ARCH_OBJECTS) {
    if (r->start.p_cback) r->start.p_cback(BIP_IP_START_EVT, nullptr, BIP_BAD_PARAM);
    return;
  }
  cb->state = BIP_CS_IDLE;
  cb->handle = BIP_HANDLE_RS;
  // Kept for bip_sdp_cback, which accepts only a record with this very id.
  memcpy(bip_cb.service_id, r->start.service_id, sizeof bip_cb.service_id);
  memcpy(cb->peer, r->peer, BD_ADDR_LEN);
  cb->sec_mask = r->start.sec_mask;
  cb->p_cback = r->start.p_cback;
  cb->app_id = r->start.app_id;
  cback(cb, BIP_IP_START_EVT, &cb->handle, BIP_SUCCESS);
  uint8_t svc = r->start.service;
  bip_cl_run(cb, BIP_CMD_API_START, &svc);
}

namespace {
// A value of the expected type and size, or nothing.
bool uint_attr(tSDP_DISC_REC *rec, uint16_t id, uint16_t size, uint32_t *out) {
  tSDP_DISC_ATTR *a = SDP_FindAttributeInRec(rec, id);
  // The size must match exactly: a two-byte value where four are asked for counts as absent, and
  // *out keeps its old value.
  if (a == nullptr || SDP_DISC_ATTR_TYPE(a->attr_len_type) != UINT_DESC_TYPE ||
      SDP_DISC_ATTR_LEN(a->attr_len_type) != size)
    return false;
  *out = size == 1 ? a->attr_value.u8 : size == 2 ? a->attr_value.u16 : a->attr_value.u32;
  return true;
}
const uint8_t *array_attr(tSDP_DISC_REC *rec, uint16_t id, uint8_t type, uint16_t min) {
  tSDP_DISC_ATTR *a = SDP_FindAttributeInRec(rec, id);
  // Checks the length against `min` so that the caller can copy that many bytes. The pointer leads
  // into the search database and is valid until that is freed.
  if (a == nullptr || SDP_DISC_ATTR_TYPE(a->attr_len_type) != type || SDP_DISC_ATTR_LEN(a->attr_len_type) < min)
    return nullptr;
  return a->attr_value.array;
}
}  // namespace

void bip_sdp_cback(uint16_t status) {
  const uint16_t uuid = bip_cb.sdp_uuid;
  tBIP_CL_CB *cb = uuid == kUuidResponder ? &bip_cb.ip : (uuid == kUuidArchive || uuid == kUuidRefObjects) ? &bip_cb.rs : nullptr;
  if (cb == nullptr) return;
  BIP_TRACE_EVENT("bip_sdp_cback status:%d, uuid: 0x%x", status, uuid);
  tBIP_SDP_RESULT r{};
  r.uuid = uuid;
  bool taken = false;
  const uint8_t svc = cb->service;
  if (status == 0 && bip_cb.p_db && svc >= 1 && svc <= BIP_NUM_SERVICES) {
    for (tSDP_DISC_REC *rec = SDP_FindServiceInDb(bip_cb.p_db, uuid, nullptr); rec && !taken;
         rec = SDP_FindServiceInDb(bip_cb.p_db, uuid, rec)) {
      tSDP_PROTOCOL_ELEM pe{};
      // A record without an RFCOMM channel cannot be connected to, so the search moves on to the
      // next one.
      if (!SDP_FindProtocolListElemInRec(rec, UUID_PROTOCOL_RFCOMM, &pe) || pe.num_params < 1) continue;
      uint32_t v = 0;
      if (uint_attr(rec, 0x0312, 4, &v)) {
        cb->peer_fns = v;
        BIP_TRACE_DEBUG("sup fns:0x%x", v);
      }
      r.fns = cb->peer_fns;
      r.scn = static_cast<uint8_t>(pe.params[0]);
      if (uuid == kUuidResponder) {
        UINT16 version = 0;
        SDP_FindProfileVersionInRec(rec, 0x111A, &version);
        if (uint_attr(rec, 0x0311, 2, &v)) {
          BIP_TRACE_EVENT("features:x%x, service: %d/0x%x", v, svc, bip_target_servers[svc - 1].feature_mask);
          // Passes over a responder that lists its features but not the one needed for this
          // service. A record without the attribute is not ruled out.
          if (!(v & bip_target_servers[svc - 1].feature_mask)) continue;
          r.features = static_cast<uint16_t>(v);
        }
        if (uint_attr(rec, 0x0310, 1, &v)) r.caps = static_cast<uint8_t>(v);
        if (const uint8_t *cap = array_attr(rec, 0x0313, UINT_DESC_TYPE, 8)) memcpy(r.capacity, cap, 8);
      } else {
        const uint8_t *sid = array_attr(rec, ATTR_ID_SERVICE_ID, UUID_DESC_TYPE, 16);
        // A device may offer several such services, so the id decides which one belongs to this
        // job; a record without an id is passed over.
        if (sid == nullptr || memcmp(sid, bip_cb.service_id, 16) != 0) continue;
        memcpy(r.service_id, sid, 16);
      }
      taken = true;
    }
  }
  // What the events need was copied into `r`, so the database can go now. With sdp_uuid back at 0,
  // either role may start a new search.
  bip_cb.sdp_uuid = 0;
  void *db = bip_cb.p_db;
  GOEP_FreeBuf(&db);
  bip_cb.p_db = nullptr;
  if (cb->p_cback == nullptr) return;  // stopped while the search ran
  if (taken) {
    cback(cb, BIP_IP_SDP_EVT, &r, BIP_SUCCESS);
    bip_cl_run(cb, BIP_CMD_SDP_RESULT, &r);
    return;
  }
  // Copied first because free_cblk resets the block; the application gets this event when the role
  // is already free again.
  tBIP_CBACK *p_cback = cb->p_cback;
  free_cblk(cb);
  p_cback(BIP_IP_SDP_EVT, const_cast<char *>("Service not found"), BIP_FAIL);
}
