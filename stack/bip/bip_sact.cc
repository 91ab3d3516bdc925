// The imaging server roles' actions: start with the service record, connect and password,
// get and put requests with their file and XML objects, the user's answers, abort, close
// and disable.
#include <cstring>

#include "bip_sr.h"

namespace {

// One limit serves twice: it is the MTU offered when a server starts and the size asked for each
// packet built by new_pkt.
constexpr uint16_t kMtu = OBX_MAX_MTU;
constexpr uint8_t kSecIdResponder = 35, kSecIdRefServer = 36;
constexpr uint16_t kUuidImaging = 0x111A, kUuidResponder = 0x111B, kUuidArchive = 0x111C, kUuidRefObjects = 0x111D;
constexpr uint16_t kProfileVersion = 0x0100;
// A file_size with this value means the size is not known: bip_sa_ci_open then adds no Length
// header to an image and clears the end flag of a partial answer.
constexpr uint32_t kUnknownSize = 0xFFFFFFFF;

// Handlers all take a plain BT_HDR, and these casts choose how it is read. A handler must use the
// view that fits its event: api for a user's answer, obx for an OBEX event, fs for a file answer.
tBIP_API_MSG *api(BT_HDR *p) { return reinterpret_cast<tBIP_API_MSG *>(p); }
tBIP_OBX_MSG *obx(BT_HDR *p) { return reinterpret_cast<tBIP_OBX_MSG *>(p); }
tGOEP_FS_RSP_MSG *fs(BT_HDR *p) { return &reinterpret_cast<tBIP_FS_MSG *>(p)->rsp; }
// The responder and the referenced-object server share the handlers below, each with its own
// control block, so the block's address tells the role.
bool is_rp(const tBIP_SR_CB *cb) { return cb == &bip_cb.rp; }
// The file answer comes back to the BTU task with the role's own message code.
uint16_t ci_evt(const tBIP_SR_CB *cb, uint8_t cmd) { return static_cast<uint16_t>(BIP_MSG_BASE | cb->role_bits | cmd); }

void cback(tBIP_SR_CB *cb, uint8_t evt, void *p_data, tBIP_STATUS st) {
  if (cb->p_cback) cb->p_cback(evt, p_data, st);
}

void free_buf(void **pp) { GOEP_FreeBuf(pp); }

// saved_kind decides how p_saved is released: parser state goes through bip_xp_free, anything else
// is a plain buffer. Both fields are reset together, so a second call finds nothing left to free.
void free_saved(tBIP_SR_CB *cb) {
  if (cb->saved_kind == BIP_SAVED_XP) {
    auto *st = static_cast<tBIP_XP_STATE *>(cb->p_saved);
    bip_xp_free(&st);
  } else {
    free_buf(&cb->p_saved);
  }
  cb->p_saved = nullptr;
  cb->saved_kind = BIP_SAVED_NONE;
}

void free_name(tBIP_SR_CB *cb) {
  // The free call wants the address of a void pointer, so a copy is freed and the field is cleared
  // by hand.
  void *p = cb->p_name;
  free_buf(&p);
  cb->p_name = nullptr;
}

// The operation's resources go; a confirmed abort is answered with the received name.
void cleanup_op(tBIP_SR_CB *cb) {
  bip_free_obx_pkt(&cb->pkt);
  free_saved(cb);
  bip_close_fd(&cb->fd, cb->app_id);
  // ABORT_WAIT means the peer's abort came while a file call was outstanding. Its response and
  // event are sent here, before free_name, because the event still points to the name.
  if (cb->op == BIP_OP_ABORT_WAIT) {
    bip_ops->abort_rsp(cb->obx_handle, OBX_RSP_OK, nullptr);
    cback(cb, BIP_RP_ABORT_EVT, cb->p_name, BIP_SUCCESS);
  }
  free_name(cb);
  cb->op = 0;
  // The remove request belongs to the connection and not to the operation, so that bit alone
  // survives until bip_sa_close_compl acts on it.
  cb->op_sts &= BIP_SST_REMOVE;
}

// The result can be null when no buffer is left; callers either check it or send a response
// without headers.
BT_HDR *new_pkt(tBIP_SR_CB *cb) { return OBX_HdrInit(cb->obx_handle, kMtu); }

// Writes the low n bytes of v, most significant first: v 0x1000 with n 4 gives 00 00 10 00, and v
// 5 with n 2 gives 00 05.
void be(uint8_t *p, uint64_t v, uint8_t n) {
  for (uint8_t i = 0; i < n; i++) p[i] = static_cast<uint8_t>(v >> (8 * (n - 1 - i)));
}

bool add_uint_attr(uint32_t handle, uint16_t id, uint32_t v, uint8_t n) {
  // Room for four bytes, so n must be 4 or less; the 8-byte capacity in bip_rp_start is therefore
  // added directly.
  uint8_t b[4];
  be(b, v, n);
  return bip_ops->sdp_add_attribute(handle, id, UINT_DESC_TYPE, n, b);
}

// The type of a request as one of the table's, compared whole (with or without its NUL).
bool type_is(const uint8_t *p, uint16_t len, const char *type) {
  const size_t n = strlen(type);
  // For a table type of 10 characters, a header of 10 bytes matches, and so does one of 11 whose
  // last byte is zero. p[n] is read only when the header is long enough to hold it.
  if (len == n + 1 && p[n] != '\0') return false;
  return (len == n || len == n + 1) && memcmp(p, type, n) == 0;
}

// The object in a request's 0x71 header parsed into p_rec.
void parse_desc_hdr(tBIP_SR_CB *cb, BT_HDR *p_pkt, void *p_rec) {
  uint8_t *p = nullptr;
  uint16_t len = 0;
  // Without the header, or with an empty one, p_rec stays as the caller filled it, which is all
  // zeros in the get and put paths.
  if (!OBX_ReadByteStrHdr(p_pkt, BIP_HI_IMG_DESC, &p, &len, 0) || len == 0) return;
  auto *toks = static_cast<tBIP_XML_TOKEN *>(GKI_getbuf(BIP_EVT_BUF_SIZE));
  if (toks == nullptr) return;
  // Anything kept from an earlier step is dropped here, so a caller must not have stored this
  // request's own data in p_saved yet.
  free_saved(cb);
  tBIP_XP_STATE *st = nullptr;
  if (bip_xp_init(&st)) {
    tBIP_XP_TARGET tg{};
    tg.p_rec = p_rec;
    // The whole object is parsed in one call and the parser state is freed right after it; only
    // what was written into p_rec remains.
    bip_xp_parse(st, reinterpret_cast<char *>(p), len, toks, BIP_XML_BUF_TOKENS, &tg);
    bip_xp_free(&st);
  }
  GKI_freebuf(toks);
}

void read_name_hdr(BT_HDR *p_pkt, char *out) {
  OBX_ReadUtf8NameHdr(p_pkt, reinterpret_cast<uint8_t *>(out), BIP_NAME_SIZE);
  // The name may fill the buffer completely, so the last byte is forced to zero to keep it a C
  // string.
  out[BIP_NAME_SIZE - 1] = '\0';
}

// ---- Start -----------------------------------------------------------------------------------

bool start_server(tBIP_SR_CB *cb, uint8_t scn, BOOLEAN auth) {
  // Static, so the pointer put into the start parameters stays valid after this function returns.
  static tOBX_TARGET any{};  // any target: each role checks the one it gets
  tOBX_StartParams sp{};
  sp.p_target = &any;
  sp.p_cback = bip_obx_sr_cback;
  sp.mtu = kMtu;
  sp.scn = scn;
  sp.authenticate = auth;
  return bip_ops->start_server(&sp, &cb->obx_handle) == OBX_SUCCESS;
}

// Undoes a partial start. The callback comes in as a parameter because cb->p_cback is set only
// once a start has succeeded.
void start_failed(tBIP_SR_CB *cb, tBIP_CBACK *p_cback) {
  if (cb->sdp_handle) bip_ops->sdp_delete_record(cb->sdp_handle);
  bip_sr_reset_cb(cb);
  if (p_cback) p_cback(BIP_RP_START_EVT, nullptr, BIP_FAIL);
}

// ---- Connect and password ----------------------------------------------------------------------

// The responder's service from the client's Target (0: none it offers).
void verify_target(tBIP_SR_CB *cb, BT_HDR *p_pkt) {
  uint8_t *t = nullptr;
  uint16_t len = 0;
  // Cleared first, so a missing, short or unknown Target leaves no service or functions from an
  // earlier connection.
  cb->service = 0;
  cb->fns = 0;
  if (OBX_ReadTargetHdr(p_pkt, &t, &len, 0) && len == 16) {
    for (uint8_t row = 0; row < BIP_SVC_REMOTE_DISPLAY; row++) {
      if (memcmp(t, bip_target_servers[row].uuid, 16) != 0) continue;
      // A known Target still counts as not offered when none of its features was enabled at start;
      // the loop then stops with service 0.
      if (bip_target_servers[row].feature_mask & bip_cb.rp_features) {
        // Services are numbered from 1 and table rows from 0: row 0 becomes service 1, and
        // bip_sa_connect goes back with service - 1.
        cb->service = static_cast<uint8_t>(row + 1);
        // A connection gets only the functions that were both registered at start and belong to
        // its service. first_get and proc_put test requests against this mask.
        cb->fns = bip_cb.rp_fns & bip_rr_max_funcs[row];
      }
      break;
    }
  }
  BIP_TRACE_DEBUG("bip_verify_target service:%d, sup_ft:x%x, sup_fns:x%x", static_cast<uint8_t>(cb->service),
                  bip_cb.rp_features, static_cast<uint32_t>(cb->fns));
}

// The referenced-object server serves only its own service's Target, and only the device
// the initiator is connected to.
bool ref_target_ok(tBIP_SR_CB *cb, BT_HDR *p_pkt, const BD_ADDR peer) {
  uint8_t *t = nullptr;
  uint16_t len = 0;
  const uint8_t svc = cb->service;
  // The range check on svc comes first because svc - 1 indexes the table. The initiator must also
  // have a connection, and its peer address must equal the caller's.
  return svc >= 1 && svc <= BIP_NUM_SERVICES && OBX_ReadTargetHdr(p_pkt, &t, &len, 0) && len == 16 &&
         memcmp(t, bip_target_servers[svc - 1].uuid, 16) == 0 && bip_cb.ip.state >= BIP_CS_IDLE &&
         memcmp(peer, bip_cb.ip.peer, BD_ADDR_LEN) == 0;
}

bool target_ok(tBIP_SR_CB *cb, tBIP_OBX_MSG *m) {
  if (is_rp(cb)) {
    // For the responder the check also has an effect: it sets service and fns for this connection.
    verify_target(cb, m->p_pkt);
    return cb->service != 0;
  }
  return ref_target_ok(cb, m->p_pkt, m->param.conn.peer_addr);
}

void bip_sa_connect(tBIP_SR_CB *cb, BT_HDR *p_msg) {
  tBIP_OBX_MSG *m = obx(p_msg);
  const bool ok = target_ok(cb, m);
  BIP_TRACE_DEBUG("bip_sa_connect sup_fns:x%x", static_cast<uint32_t>(cb->fns));
  if (!ok) {
    bip_ops->connect_rsp(cb->obx_handle, OBX_RSP_SERVICE_UNAVAILABLE, nullptr);
    return;
  }
  BT_HDR *p = new_pkt(cb);
  // The Who header returns the UUID of the chosen service. If no packet could be had, the
  // connection is still accepted, just without that header.
  if (p) OBX_AddByteStrHdr(p, OBX_HI_WHO, bip_target_servers[cb->service - 1].uuid, 16);
  bip_ops->connect_rsp(cb->obx_handle, OBX_RSP_OK, p);
  // The address is stored before the callback because the event hands the user a pointer to
  // cb->peer.
  memcpy(cb->peer, m->param.conn.peer_addr, BD_ADDR_LEN);
  cback(cb, BIP_RP_CONN_EVT, cb->peer, BIP_SUCCESS);
}

void bip_sa_pswd_evt(tBIP_SR_CB *cb, BT_HDR *p_msg) {
  tBIP_OBX_MSG *m = obx(p_msg);
  const bool ok = target_ok(cb, m);
  BIP_TRACE_DEBUG("bip_sa_pswd_evt sup_fns:x%x", static_cast<uint32_t>(cb->fns));
  if (!ok) {
    // A Target that is not served is turned down with an empty password, and the user is never
    // asked.
    bip_ops->password(cb->obx_handle, nullptr, 0, nullptr, 0);
    return;
  }
  uint8_t *uid = nullptr;
  uint8_t uid_len = 0, option = 0;
  BOOLEAN challenged = FALSE;
  OBX_ReadAuthParams(m->p_pkt, &uid, &uid_len, &challenged, &option);
  // Reduced to 1 or 0, telling the user whether the peer's challenge also asks for a user ID. The
  // variable is local, so the event data lasts only for the callback.
  uint8_t want_uid = (option & OBX_CHLNG_OPT_USERID) ? 1 : 0;
  cback(cb, BIP_RP_PSWD_EVT, &want_uid, BIP_SUCCESS);
}

void bip_sa_pswd_rsp(tBIP_SR_CB *cb, BT_HDR *p_msg) {
  auto *a = static_cast<tBIP_AUTH *>(api(p_msg)->p_data);
  bip_ops->password(cb->obx_handle, a->p_password, a->password_len, a->p_userid, a->userid_len);
}

// Reports a connection that went through authentication. The Target is not looked at again here,
// and service and fns are left as they are.
void bip_sa_conn_auth(tBIP_SR_CB *cb, BT_HDR *p_msg) {
  memcpy(cb->peer, obx(p_msg)->param.conn.peer_addr, BD_ADDR_LEN);
  cback(cb, BIP_RP_CONN_EVT, cb->peer, BIP_SUCCESS);
}

// ---- Gets ------------------------------------------------------------------------------------

bool has_get_record(tBIP_OPER op) { return op >= BIP_OP_GET_IMG_LIST && op <= BIP_OP_GET_MONITORING; }

// Starts a get: the Type header selects the operation, the function mask permits it, and the
// request's headers fill a record for the user. No answer goes to the peer on success; that
// follows from bip_sa_get_rsp.
void first_get(tBIP_SR_CB *cb, tBIP_OBX_MSG *m) {
  BT_HDR *p_pkt = m->p_pkt;
  uint8_t *type = nullptr;
  uint16_t tlen = 0;
  OBX_ReadTypeHdr(p_pkt, &type, &tlen);
  tBIP_OPER op = 0;
  uint8_t evt = BIP_EVT_NONE;
  uint32_t bit = 0;
  for (tBIP_OPER o = BIP_OP_GET_CAPS; type && o <= BIP_OP_GET_STATUS; o++) {
    const tBIP_GET_OP *g = bip_get_op(o);
    if (!type_is(type, tlen, g->type)) continue;
    op = o;
    evt = is_rp(cb) ? g->rp_evt : g->is_evt;
    bit = g->fn;
    break;
  }
  BIP_TRACE_DEBUG("b_op:x%x, fns:x%x, fn:x%x", op, static_cast<uint32_t>(cb->fns), bit);
  // An unknown type leaves bit at 0 and fails here too. BIP_EVT_NONE marks an operation that this
  // role does not take, even if the function bit is set.
  if (!(bit & cb->fns) || evt == BIP_EVT_NONE) {
    cb->op = 0;
    bip_ops->get_rsp(cb->obx_handle, op && has_get_record(op) ? OBX_RSP_FORBIDDEN : OBX_RSP_BAD_REQUEST, nullptr);
    return;
  }
  cb->op = op;
  cb->op_sts &= BIP_SST_REMOVE;
  uint8_t *rec = nullptr;
  if (has_get_record(op)) {
    rec = static_cast<uint8_t *>(GKI_getbuf(BIP_EVT_BUF_SIZE));
    if (rec == nullptr) {
      cb->op = 0;
      bip_ops->get_rsp(cb->obx_handle, OBX_RSP_INTERNAL_SERVER_ERROR, nullptr);
      return;
    }
    // Headers that are absent then show up as zeros or empty strings in the event.
    memset(rec, 0, BIP_EVT_BUF_SIZE);
  }
  switch (op) {
    case BIP_OP_GET_IMG_LIST: {
      auto *r = reinterpret_cast<tBIP_LIST_REQ_EVT *>(rec);
      // The tag list ends with 0, and v receives the values in the order of the tags, so v[1]
      // belongs to tags[1].
      const uint8_t tags[] = {BIP_APH_NB_RET_HDL, BIP_APH_LIST_START, BIP_APH_LATEST_CAPTURED, 0};
      uint8_t *v[3];
      // The three list parameters are taken only as a set; if one is missing, all three stay 0.
      if (bip_int_read_app_params(p_pkt, tags, v) == 3) {
        r->nb_ret = static_cast<uint16_t>(bip_int_app_param_value(v[0], tags[0]));
        r->start_off = static_cast<uint16_t>(bip_int_app_param_value(v[1], tags[1]));
        r->latest = static_cast<uint8_t>(bip_int_app_param_value(v[2], tags[2]));
      }
      parse_desc_hdr(cb, p_pkt, &r->desc);
      break;
    }
    case BIP_OP_GET_IMG_PROPS: bip_int_read_img_hdl_hdr(p_pkt, reinterpret_cast<char *>(rec)); break;
    case BIP_OP_GET_IMAGE: {
      auto *r = reinterpret_cast<tBIP_IMG_REQ_EVT *>(rec);
      bip_int_read_img_hdl_hdr(p_pkt, r->handle);
      // The pointer leads into the same record, which is freed after the callback, so the user
      // must copy the descriptor to keep it.
      r->p_desc = &r->desc;
      // Marks the answer as coming from a file, which sends later get requests down the file path
      // in proc_get.
      cb->op_sts |= BIP_SST_FILE;
      parse_desc_hdr(cb, p_pkt, &r->desc);
      break;
    }
    case BIP_OP_GET_LINKED_THM:
      cb->op_sts |= BIP_SST_FILE;
      bip_int_read_img_hdl_hdr(p_pkt, reinterpret_cast<char *>(rec));
      break;
    case BIP_OP_GET_LINKED_ATT: {
      auto *r = reinterpret_cast<tBIP_ATT_REQ_EVT *>(rec);
      cb->op_sts |= BIP_SST_FILE;
      read_name_hdr(p_pkt, r->att_name);
      bip_int_read_img_hdl_hdr(p_pkt, r->handle);
      break;
    }
    case BIP_OP_GET_PARTIAL: {
      auto *r = reinterpret_cast<tBIP_PARTIAL_REQ_EVT *>(rec);
      cb->op_sts |= BIP_SST_FILE;
      read_name_hdr(p_pkt, r->img_name);
      const uint8_t tags[] = {BIP_APH_PARTIAL_LEN, BIP_APH_PARTIAL_START, 0};
      uint8_t *v[2];
      bip_int_read_app_params(p_pkt, tags, v);
      // Length and offset are used only together; with one missing, both stay 0.
      if (v[0] && v[1]) {
        r->len = bip_int_app_param_value(v[0], tags[0]);
        r->offset = bip_int_app_param_value(v[1], tags[1]);
      }
      break;
    }
    case BIP_OP_GET_MONITORING: {
      const uint8_t tags[] = {BIP_APH_STORE_FLAG, 0};
      uint8_t *v[1];
      if (bip_int_read_app_params(p_pkt, tags, v)) *rec = static_cast<uint8_t>(bip_int_app_param_value(v[0], tags[0]));
      break;
    }
    default: break;
  }
  // Empties p_saved before the partial record may be stored there, so no earlier buffer is lost.
  free_saved(cb);
  cback(cb, evt, rec, BIP_SUCCESS);
  // A partial get keeps its record for the whole transfer: bip_sa_ci_open corrects len, and
  // bip_sa_ci_read counts sent up from the zero set above.
  if (op == BIP_OP_GET_PARTIAL) {
    cb->p_saved = rec;  // the transfer's length, offset and count
    cb->saved_kind = BIP_SAVED_PARTIAL;
  } else if (rec) {
    GKI_freebuf(rec);
  }
}

// An XML answer that spans packets: the answer message kept, its pointers re-aimed.
struct tBIP_SAVED_BLD {
  // The builder's place in the object, carried from one packet to the next.
  tBIP_BLD_CONT cont;
  // Length of the copied message, which is also the range within which pointers are moved.
  uint16_t size;
  uint8_t op;
  // Start of a variable-length area: the buffer is allocated with room for the whole message. The
  // alignment lets the copy be used as a tBIP_API_MSG with pointers inside.
  alignas(8) uint8_t msg[1];
};
static_assert(offsetof(tBIP_SAVED_BLD, msg) + BIP_API_MSG_MAX <= GKI_BUF4_SIZE, "the kept answer fits a large buffer");

// A pointer into the old message moves to the same offset in the copy: old_base + 40 becomes
// new_base + 40. Null pointers and those outside the message are left alone, so what they point to
// must outlive the transfer.
template <typename T>
void reaim(T *&p, const uint8_t *old_base, uint8_t *new_base, uint16_t size) {
  auto *b = reinterpret_cast<const uint8_t *>(p);
  if (p && b >= old_base && b < old_base + size) p = reinterpret_cast<T *>(new_base + (b - old_base));
}

// Copies the user's whole answer, since later packets are built after this message has been
// handled. Returns null when the answer is too big or no buffer is free; whatever was saved before
// is gone in either case.
tBIP_SAVED_BLD *save_answer(tBIP_SR_CB *cb, tBIP_API_MSG *m, tBIP_OPER op) {
  free_saved(cb);
  const size_t total = offsetof(tBIP_SAVED_BLD, msg) + m->size;
  if (total > GKI_BUF4_SIZE) return nullptr;
  auto *s = static_cast<tBIP_SAVED_BLD *>(total > GKI_BUF3_SIZE ? GKI_getpoolbuf(OBX_LRG_DATA_POOL_ID)
                                                                 : GKI_getbuf(static_cast<uint16_t>(total)));
  if (s == nullptr) return nullptr;
  s->cont = {};
  s->size = m->size;
  s->op = op;
  memcpy(s->msg, m, m->size);
  auto *old_base = reinterpret_cast<const uint8_t *>(m);
  auto *copy = reinterpret_cast<tBIP_API_MSG *>(s->msg);
  // p_data has to move first. The inner pointers below are reached through it, and otherwise the
  // changes would land in the user's message and not in the copy.
  reaim(copy->p_data, old_base, s->msg, m->size);
  switch (op) {
    case BIP_OP_GET_CAPS: {
      auto *c = static_cast<tBIP_IMAGING_CAPS *>(copy->p_data);
      reaim(c->p_img_fmts, old_base, s->msg, m->size);
      reaim(c->p_att_fmts, old_base, s->msg, m->size);
      break;
    }
    case BIP_OP_GET_IMG_LIST: reaim(static_cast<tBIP_LIST_RSP *>(copy->p_data)->p_list, old_base, s->msg, m->size); break;
    case BIP_OP_GET_IMG_PROPS: {
      auto *r = static_cast<tBIP_PROPS_RSP *>(copy->p_data);
      reaim(r->props.p_variants, old_base, s->msg, m->size);
      reaim(r->props.p_attachments, old_base, s->msg, m->size);
      break;
    }
    default: break;
  }
  cb->p_saved = s;
  cb->saved_kind = BIP_SAVED_BLD;
  return s;
}

// Adds the next piece of the saved object to p and returns an OBEX code: CONTINUE while more is to
// come, or the final one. s->cont advances with each call, so a piece cannot be built twice.
uint8_t build_next(tBIP_SAVED_BLD *s, BT_HDR *p) {
  void *rec = reinterpret_cast<tBIP_API_MSG *>(s->msg)->p_data;
  switch (s->op) {
    case BIP_OP_GET_CAPS: return bip_bld_img_caps(p, &s->cont, static_cast<tBIP_IMAGING_CAPS *>(rec));
    case BIP_OP_GET_IMG_LIST: {
      auto *l = static_cast<tBIP_LIST_RSP *>(rec);
      // A null list counts as empty, whatever nb_ret says.
      return bip_bld_img_list(p, &s->cont, l->p_list, l->p_list ? l->nb_ret : 0);
    }
    case BIP_OP_GET_IMG_PROPS: return bip_bld_img_props(p, &s->cont, &static_cast<tBIP_PROPS_RSP *>(rec)->props);
    default: return OBX_RSP_FORBIDDEN;
  }
}

// Sends an XML piece with the builder's result; the last one ends the operation.
void send_built(tBIP_SR_CB *cb, BT_HDR *p, uint8_t result) {
  // This value is a builder result and no OBEX code, so it must be caught before the result is
  // used as the response.
  if (result == BIP_BLD_BAD_OBJECT) {
    // The packet was not handed to get_rsp, so it is still ours to free.
    if (p) GKI_freebuf(p);
    cleanup_op(cb);
    cback(cb, BIP_RP_ERR_EVT, const_cast<char *>("Bad XML object"), BIP_FAIL);
    bip_ops->get_rsp(cb->obx_handle, OBX_RSP_INTERNAL_SERVER_ERROR, nullptr);
    return;
  }
  bip_ops->get_rsp(cb->obx_handle, result, p);
  if (result != OBX_RSP_CONTINUE) {
    cleanup_op(cb);
    // A final code other than OK ends the operation without a final event.
    if (result == OBX_RSP_OK) cback(cb, BIP_RP_GET_FINAL_EVT, nullptr, BIP_SUCCESS);
  }
}

// Prepares a body and starts one file read directly into the packet. The response is sent later,
// by bip_sa_ci_read.
void read_next(tBIP_SR_CB *cb, uint16_t limit) {
  // The first packet of a file answer already exists with its headers, put there by
  // bip_sa_get_rsp. Later ones are created here.
  if (cb->pkt.p_pkt == nullptr) cb->pkt.p_pkt = new_pkt(cb);
  if (cb->pkt.p_pkt) cb->pkt.p_body = OBX_AddBodyStart(cb->pkt.p_pkt, &cb->pkt.room);
  if (cb->pkt.p_body == nullptr || bip_cb.fs.p_read == nullptr) {
    cleanup_op(cb);
    bip_ops->get_rsp(cb->obx_handle, OBX_RSP_INTERNAL_SERVER_ERROR, nullptr);
    return;
  }
  // room becomes both the amount to read and the bound that bip_sa_ci_read checks the answer
  // against.
  if (limit < cb->pkt.room) cb->pkt.room = limit;
  // Set before the call so the read already counts as outstanding: a further get, an abort or a
  // close then leaves the packet alone while it is being filled.
  cb->op_sts |= BIP_SST_CI;
  bip_cb.fs.p_read(cb->fd, cb->pkt.p_body, cb->pkt.room, ci_evt(cb, BIP_CMD_CI_READ), cb->app_id);
}

tBIP_PARTIAL_REQ_EVT *partial(tBIP_SR_CB *cb) {
  return cb->saved_kind == BIP_SAVED_PARTIAL ? static_cast<tBIP_PARTIAL_REQ_EVT *>(cb->p_saved) : nullptr;
}

// Handles each get packet. With no operation it starts one; otherwise it continues a file with
// another read, or an XML object with the next piece.
void proc_get(tBIP_SR_CB *cb, tBIP_OBX_MSG *m) {
  BIP_TRACE_DEBUG("bip_sa_proc_get b_op:x%x, op_sts:x%x", cb->op, cb->op_sts);
  if (cb->op == 0) {
    first_get(cb, m);
    return;
  }
  if (cb->op_sts & BIP_SST_CI) return;  // the answer goes with the file read under way
  if (cb->op_sts & BIP_SST_FILE) {
    if (cb->fd < 0) return;  // waiting for the user's answer
    // The largest uint16_t stands for no limit beyond the packet's own room.
    uint16_t limit = 0xFFFF;
    if (tBIP_PARTIAL_REQ_EVT *pr = partial(cb)) {
      // With len 70000 and sent 69000, 1000 bytes are left and become the limit; at sent 0 the
      // remaining 70000 exceeds it, so 65535 stays. The comparison keeps the subtraction from
      // wrapping.
      const uint32_t left = pr->len > pr->sent ? pr->len - pr->sent : 0;
      if (left < limit) limit = static_cast<uint16_t>(left);
      BIP_TRACE_DEBUG("len req:%d, so far:%d room:%d", pr->len, pr->sent, limit);
    }
    bip_free_obx_pkt(&cb->pkt);
    read_next(cb, limit);
    return;
  }
  if (cb->saved_kind != BIP_SAVED_BLD) {
    // A status get answered with CONTINUE keeps its operation but has no saved object, so the
    // peer's next request goes to the user again.
    if (cb->op == BIP_OP_GET_STATUS) cback(cb, 17, nullptr, BIP_SUCCESS);
    else bip_ops->get_rsp(cb->obx_handle, OBX_RSP_INTERNAL_SERVER_ERROR, nullptr);
    return;
  }
  BT_HDR *p = new_pkt(cb);
  if (p == nullptr) {
    cleanup_op(cb);
    bip_ops->get_rsp(cb->obx_handle, OBX_RSP_INTERNAL_SERVER_ERROR, nullptr);
    return;
  }
  send_built(cb, p, build_next(static_cast<tBIP_SAVED_BLD *>(cb->p_saved), p));
}

// Takes the user's answer to a get. XML objects are saved and built in pieces, files are opened
// and read, and the rest is one response. The packet p must be passed on or freed on each way out.
void bip_sa_get_rsp(tBIP_SR_CB *cb, BT_HDR *p_msg) {
  tBIP_API_MSG *m = api(p_msg);
  const tBIP_OPER op = static_cast<tBIP_OPER>(m->hdr.layer_specific);
  BIP_TRACE_DEBUG("bip_sa_get_rsp op:%x, api:%x, op_sts:%x", cb->op, op, cb->op_sts);
  // The answer names its operation in layer_specific. One that is late or for another operation
  // only gives the user an error; the peer's current request stays untouched.
  if (op != cb->op || cb->op == 0) {
    cback(cb, BIP_RP_ERR_EVT, const_cast<char *>("Bad Get Op"), BIP_FAIL);
    return;
  }
  BT_HDR *p = new_pkt(cb);
  if (p == nullptr) {
    cleanup_op(cb);
    bip_ops->get_rsp(cb->obx_handle, OBX_RSP_INTERNAL_SERVER_ERROR, nullptr);
    return;
  }
  uint8_t result = OBX_RSP_FORBIDDEN;
  const char *file = nullptr;
  const void *rec = m->p_data;
  bool xml = false;
  switch (op) {
    case BIP_OP_GET_CAPS: xml = true; break;
    case BIP_OP_GET_IMG_LIST: {
      auto *l = static_cast<const tBIP_LIST_RSP *>(rec);
      // The count and the handles descriptor go into the first packet, ahead of the body. Packets
      // built later by proc_get carry only what the builder adds.
      uint8_t nb[2];
      be(nb, l->nb_ret, 2);
      tOBX_TRIPLET t{BIP_APH_NB_RET_HDL, 2, nb};
      OBX_AddAppParamHdr(p, &t, 1);
      bip_bld_img_hdl_desc(p, &l->desc);
      xml = true;
      break;
    }
    case BIP_OP_GET_IMG_PROPS: {
      auto *r = static_cast<const tBIP_PROPS_RSP *>(rec);
      // Only a successful answer has properties to build; otherwise the user's code goes back
      // alone.
      if (r->rsp_code == OBX_RSP_OK) xml = true;
      else result = r->rsp_code;
      break;
    }
    case BIP_OP_GET_IMAGE:
    case BIP_OP_GET_LINKED_THM:
    case BIP_OP_GET_LINKED_ATT:
    case BIP_OP_GET_PARTIAL: {
      auto *r = static_cast<const tBIP_FILE_RSP *>(rec);
      file = r->file;
      result = r->rsp_code;
      break;
    }
    case BIP_OP_GET_MONITORING: {
      auto *r = static_cast<const tBIP_MONITOR_RSP *>(rec);
      // The handle goes into the packet at once. If a file is named as well, the same packet is
      // kept and its body follows the handle.
      bip_int_add_img_hdl_hdr(p, r->p_handle);
      result = OBX_RSP_OK;
      file = r->file;
      break;
    }
    case BIP_OP_GET_STATUS: {
      uint8_t code = rec ? *static_cast<const uint8_t *>(rec) : 0;
      BIP_TRACE_DEBUG("rsp_code:x%x, reqd:%d", code, bip_cb.job_state);
      // A nonzero code from the user is sent as it is. With 0, the job state decides: running
      // gives CONTINUE, done gives OK, and no job gives PRECONDITION_FAILED.
      if (code == 0) {
        if (bip_cb.job_state == BIP_JOB_RUNNING) {
          code = OBX_RSP_CONTINUE;
        } else if (bip_cb.job_state == BIP_JOB_DONE) {
          code = OBX_RSP_OK;
          // A finished job is reported once; a later status get without a code from the user is
          // then refused.
          bip_cb.job_state = BIP_JOB_NONE;
        } else {
          code = OBX_RSP_PRECONDITION_FAILED;
        }
      }
      result = code;
      break;
    }
    default: break;
  }
  BIP_TRACE_DEBUG("rsp_code:x%x, file:%s", result, file ? file : "");
  if (xml) {
    tBIP_SAVED_BLD *s = save_answer(cb, m, op);
    if (s == nullptr) {
      GKI_freebuf(p);
      cleanup_op(cb);
      bip_ops->get_rsp(cb->obx_handle, OBX_RSP_INTERNAL_SERVER_ERROR, nullptr);
      return;
    }
    send_built(cb, p, build_next(s, p));
    return;
  }
  if (file) {
    if (result == OBX_RSP_OK && bip_cb.fs.p_open) {
      // Set before the open call, so an abort arriving before the answer is held back until
      // bip_sa_ci_open.
      cb->op_sts |= BIP_SST_CI | BIP_SST_FILE;
      bip_free_obx_pkt(&cb->pkt);
      // The packet with its headers waits here for read_next to add the body.
      cb->pkt.p_pkt = p;
      free_name(cb);
      // Kept as a copy because the user's message does not last, while the abort event may still
      // need the name.
      cb->p_name = bip_copy_name(file);
      bip_cb.fs.p_open(file, BIP_OFLAGS_READ, 0, ci_evt(cb, BIP_CMD_CI_OPEN), cb->app_id);
      return;
    }
    GKI_freebuf(p);
    cleanup_op(cb);
    // OK can get here only when there is no open function, and then the peer must not be told that
    // the get succeeded.
    bip_ops->get_rsp(cb->obx_handle, result == OBX_RSP_OK ? static_cast<uint8_t>(OBX_RSP_INTERNAL_SERVER_ERROR) : result, nullptr);
    return;
  }
  bip_ops->get_rsp(cb->obx_handle, result, p);
  // CONTINUE leaves the operation in place for the peer's next request; any other code ends it.
  if (result != OBX_RSP_CONTINUE) {
    cleanup_op(cb);
    if (result == OBX_RSP_OK) cback(cb, BIP_RP_GET_FINAL_EVT, nullptr, BIP_SUCCESS);
  }
}

// ---- Puts ------------------------------------------------------------------------------------

void write_body(tBIP_SR_CB *cb, tBIP_OBX_MSG *m, uint8_t *body, uint16_t len) {
  // body points into the new packet, so that packet must live until the write is answered. Taking
  // it from m gives it a single owner, and bip_sa_ci_write frees it.
  bip_free_obx_pkt(&cb->pkt);
  cb->pkt.p_pkt = m->p_pkt;  // kept until the write answer
  m->p_pkt = nullptr;
  cb->op_sts |= BIP_SST_CI;
  bip_cb.fs.p_write(cb->fd, body, len, ci_evt(cb, BIP_CMD_CI_WRITE), cb->app_id);
}

bool has_put_record(tBIP_OPER op) { return op >= BIP_OP_PUT_IMAGE && op <= BIP_OP_START_ARCHIVE; }

// Handles each put packet. The first one finds the operation and tells the user; the following
// ones only carry body data for the open file.
void proc_put(tBIP_SR_CB *cb, tBIP_OBX_MSG *m) {
  BIP_TRACE_DEBUG("bip_sa_proc_put b_op:x%x, op_sts:x%x", cb->op, cb->op_sts);
  BT_HDR *p_pkt = m->p_pkt;
  if (cb->op != 0) {
    uint8_t *body = nullptr;
    uint16_t len = 0;
    BOOLEAN end = FALSE;
    // More data is taken only with exactly one body header, an open file and no file call
    // outstanding. Anything else is refused, but the operation itself is not ended.
    if (OBX_ReadBodyHdr(p_pkt, &body, &len, &end) == 1 && (cb->op_sts & BIP_SST_FILE) && cb->fd >= 0 &&
        !(cb->op_sts & BIP_SST_CI) && bip_cb.fs.p_write) {
      // Remembered now, because the packet's final flag is no longer at hand when bip_sa_ci_write
      // decides between CONTINUE and done.
      if (m->param.put.final) cb->op_sts |= BIP_SST_FINAL;
      write_body(cb, m, body, len);
    } else {
      bip_ops->put_rsp(cb->obx_handle, OBX_RSP_BAD_REQUEST, nullptr);
    }
    return;
  }
  uint8_t *type = nullptr;
  uint16_t tlen = 0;
  OBX_ReadTypeHdr(p_pkt, &type, &tlen);
  tBIP_OPER op = 0;
  for (tBIP_OPER o = BIP_OP_PUT_IMAGE; type && o <= BIP_OP_START_ARCHIVE; o++) {
    if (o == BIP_OP_DELETE_IMAGE) continue;  // a put image without body
    if (type_is(type, tlen, bip_put_op(o)->type)) {
      op = o;
      break;
    }
  }
  // Deleting has the same type as putting an image; only the kind of put request tells them apart.
  if (op == BIP_OP_PUT_IMAGE && m->param.put.type == OBX_PT_DELETE) op = BIP_OP_DELETE_IMAGE;
  const tBIP_PUT_OP *pp = op ? bip_put_op(op) : nullptr;
  const uint32_t bit = pp ? pp->fn : 0;
  BIP_TRACE_DEBUG("b_op:x%x, fns:x%x, fn:x%x", op, static_cast<uint32_t>(cb->fns), bit);
  // With no matching type, pp is null and bit is 0, so the function always returns here. Below
  // this point pp can be used without a check.
  if (!(bit & cb->fns)) {
    cb->op = 0;
    bip_ops->put_rsp(cb->obx_handle, has_put_record(op) ? OBX_RSP_FORBIDDEN : OBX_RSP_BAD_REQUEST, nullptr);
    return;
  }
  auto *rec = static_cast<uint8_t *>(GKI_getbuf(BIP_EVT_BUF_SIZE));
  if (rec == nullptr) {
    bip_ops->put_rsp(cb->obx_handle, OBX_RSP_INTERNAL_SERVER_ERROR, nullptr);
    return;
  }
  memset(rec, 0, BIP_EVT_BUF_SIZE);
  cb->op = op;
  cb->op_sts &= BIP_SST_REMOVE;
  const uint8_t evt = pp->sr_evt;
  switch (op) {
    case BIP_OP_PUT_IMAGE: {
      auto *r = reinterpret_cast<tBIP_PUT_IMG_EVT *>(rec);
      read_name_hdr(p_pkt, r->img_name);
      cb->op_sts |= BIP_SST_FILE;
      parse_desc_hdr(cb, p_pkt, &r->desc);
      break;
    }
    case BIP_OP_PUT_LINKED_THM:
      cb->op_sts |= BIP_SST_FILE;
      bip_int_read_img_hdl_hdr(p_pkt, reinterpret_cast<char *>(rec));
      break;
    case BIP_OP_PUT_LINKED_ATT: {
      auto *r = reinterpret_cast<tBIP_PUT_ATT_EVT *>(rec);
      cb->op_sts |= BIP_SST_FILE;
      bip_int_read_img_hdl_hdr(p_pkt, r->handle);
      parse_desc_hdr(cb, p_pkt, &r->desc);
      break;
    }
    case BIP_OP_REMOTE_DISP: {
      auto *r = reinterpret_cast<tBIP_DISPLAY_REQ *>(rec);
      // Lives on the stack, and the event only points to it, so the user must copy the handle
      // during the callback.
      tBIP_IMG_HDL handle;
      const uint8_t tags[] = {BIP_APH_REMOTE_DISPLAY, 0};
      uint8_t *v[1];
      if (bip_int_read_app_params(p_pkt, tags, v)) r->cmd = static_cast<uint8_t>(bip_int_app_param_value(v[0], tags[0]));
      bip_int_read_img_hdl_hdr(p_pkt, handle);
      r->p_handle = handle;
      if (m->param.put.final) cb->op_sts |= BIP_SST_FINAL;
      cback(cb, evt, rec, BIP_SUCCESS);
      GKI_freebuf(rec);
      return;  // the user answers with the handle and a code
    }
    case BIP_OP_DELETE_IMAGE: bip_int_read_img_hdl_hdr(p_pkt, reinterpret_cast<char *>(rec)); break;
    case BIP_OP_START_PRINT:
    case BIP_OP_START_ARCHIVE: {
      // A print job starts by sending a file, while an archive request has none and is just
      // reported.
      if (op == BIP_OP_START_PRINT) cb->op_sts |= BIP_SST_FILE;
      // Read later by the status get, and by bip_sa_close_compl to tell whether the reference
      // connection must go too.
      bip_cb.job_state = BIP_JOB_RUNNING;
      const uint8_t tags[] = {BIP_APH_SERVICE_ID, 0};
      uint8_t *v[1];
      // The event data is the 16-byte service ID with a zero after it; without the parameter it is
      // all zeros.
      if (bip_int_read_app_params(p_pkt, tags, v)) memcpy(rec, v[0], 16);
      rec[16] = '\0';
      break;
    }
    default: break;
  }
  if (m->param.put.final) cb->op_sts |= BIP_SST_FINAL;
  if (cb->op_sts & BIP_SST_FILE) {
    // The first packet may already hold body data, but there is no file yet. It waits through the
    // user's file name and the open, and bip_sa_ci_open writes its body.
    bip_free_obx_pkt(&cb->pkt);
    cb->pkt.p_pkt = p_pkt;  // its body is written once the user names the file
    m->p_pkt = nullptr;
  }
  cback(cb, evt, rec, BIP_SUCCESS);
  GKI_freebuf(rec);
}

// The answer to a store that failed: the peer hears it, the user gets an error.
void put_failed(tBIP_SR_CB *cb, uint16_t fs_status) {
  cleanup_op(cb);
  // Only file status 6 is told to the peer as a full database; all others become an internal
  // error.
  bip_ops->put_rsp(cb->obx_handle, fs_status == 6 ? OBX_RSP_DATABASE_FULL : OBX_RSP_INTERNAL_SERVER_ERROR, nullptr);
  cback(cb, BIP_RP_ERR_EVT, const_cast<char *>("Can not open the file"), BIP_FAIL);
}

// Takes two kinds of user answer. A file name opens the file or lets the peer go on; a result code
// ends the operation and answers the peer's last put.
void bip_sa_put_rsp(tBIP_SR_CB *cb, BT_HDR *p_msg) {
  tBIP_API_MSG *m = api(p_msg);
  const tBIP_OPER op = static_cast<tBIP_OPER>(m->hdr.layer_specific);
  BIP_TRACE_DEBUG("bip_sa_put_rsp op:%x, api:%x, op_sts:%x", cb->op, op, cb->op_sts);
  if (op == BIP_OP_PUT_FILE_NAME) {
    // A file name that comes with no put under way, or after an abort, is dropped without an
    // event.
    if (cb->op < BIP_OP_PUT_IMAGE || cb->op == BIP_OP_ABORT_WAIT) return;
    if (cb->op_sts & BIP_SST_FILE) {
      free_name(cb);
      cb->p_name = bip_copy_name(static_cast<const char *>(m->p_data));
      if (cb->p_name == nullptr || bip_cb.fs.p_open == nullptr) {
        put_failed(cb, BIP_FS_OK);
        return;
      }
      cb->op_sts |= BIP_SST_CI;
      bip_cb.fs.p_open(cb->p_name, BIP_OFLAGS_WRITE_NEW, 0, ci_evt(cb, BIP_CMD_CI_OPEN), cb->app_id);
      return;
    }
    // An operation without a file takes the name answer as a plain go-ahead: the peer is asked for
    // more, or after the last packet the user is told the object is complete.
    bip_free_obx_pkt(&cb->pkt);
    if (!(cb->op_sts & BIP_SST_FINAL)) {
      bip_ops->put_rsp(cb->obx_handle, OBX_RSP_CONTINUE, nullptr);
    } else {
      bip_close_fd(&cb->fd, cb->app_id);
      free_name(cb);
      cback(cb, BIP_RP_OBJ_DONE_EVT, nullptr, BIP_SUCCESS);
    }
    return;
  }
  if (op != cb->op || cb->op == 0) {
    cback(cb, BIP_RP_ERR_EVT, const_cast<char *>("Bad Put Op"), BIP_FAIL);
    return;
  }
  bip_free_obx_pkt(&cb->pkt);
  BT_HDR *p = nullptr;
  uint8_t code;
  // These two are answered with an image handle as well as a code; for the others the data is a
  // single code byte.
  if (op == BIP_OP_PUT_IMAGE || op == BIP_OP_REMOTE_DISP) {
    auto *r = static_cast<const tBIP_PUT_HDL_RSP *>(m->p_data);
    code = r->rsp_code;
    p = new_pkt(cb);
    if (p) bip_int_add_img_hdl_hdr(p, r->handle);
  } else {
    code = *static_cast<const uint8_t *>(m->p_data);
  }
  // code and p are locals, so they survive the cleanup, and by the time the peer is answered the
  // control block is ready for a new operation.
  cleanup_op(cb);
  bip_ops->put_rsp(cb->obx_handle, code, p);
}

// ---- File answers -------------------------------------------------------------------------------

void bip_sa_ci_open(tBIP_SR_CB *cb, BT_HDR *p_msg) {
  tGOEP_FS_RSP_MSG *r = fs(p_msg);
  const int fd = r->status == BIP_FS_OK ? static_cast<int>(r->fd) : -1;
  BIP_TRACE_DEBUG("bip_sa_ci_open b_op:x%x, fd:%d", cb->op, fd);
  // The operation ended while the open was under way, so nobody else holds this descriptor and it
  // is closed at once.
  if (cb->op == 0) {
    int stray = fd;
    bip_close_fd(&stray, cb->app_id);
    return;
  }
  // Stored before the abort check so that cleanup_op closes it along with the rest.
  cb->fd = fd;
  if (cb->op == BIP_OP_ABORT_WAIT) {
    cleanup_op(cb);
    return;
  }
  if (fd < 0) {
    BIP_TRACE_ERROR("Can not open the file.");
    // Put operations are numbered from BIP_OP_PUT_IMAGE up and gets below it, which decides
    // whether the peer hears a put or a get response.
    if (cb->op >= BIP_OP_PUT_IMAGE) {
      put_failed(cb, r->status);
      return;
    }
    cleanup_op(cb);
    bip_ops->get_rsp(cb->obx_handle, OBX_RSP_NOT_FOUND, nullptr);
    cback(cb, BIP_RP_ERR_EVT, const_cast<char *>("Can not open the file"), BIP_FAIL);
    return;
  }
  if (cb->op >= BIP_OP_PUT_IMAGE) {
    uint8_t *body = nullptr;
    uint16_t len = 0;
    BOOLEAN end = FALSE;
    // n is the number of body headers: one is written, none means the data is still to come, and
    // more than one is refused.
    const uint8_t n = cb->pkt.p_pkt ? OBX_ReadBodyHdr(cb->pkt.p_pkt, &body, &len, &end) : 0;
    if (n == 1 && bip_cb.fs.p_write) {
      cb->op_sts |= BIP_SST_CI;
      bip_cb.fs.p_write(cb->fd, body, len, ci_evt(cb, BIP_CMD_CI_WRITE), cb->app_id);
    } else if (n == 0) {
      bip_free_obx_pkt(&cb->pkt);
      // A final packet without a body makes an empty file. The peer is not answered here; it waits
      // for the user's result in bip_sa_put_rsp.
      if (cb->op_sts & BIP_SST_FINAL) {
        bip_close_fd(&cb->fd, cb->app_id);
        free_name(cb);
        cback(cb, BIP_RP_OBJ_DONE_EVT, nullptr, BIP_SUCCESS);
      } else {
        bip_ops->put_rsp(cb->obx_handle, OBX_RSP_CONTINUE, nullptr);
      }
    } else {
      cleanup_op(cb);
      bip_ops->put_rsp(cb->obx_handle, OBX_RSP_FORBIDDEN, nullptr);
    }
    return;
  }
  const uint32_t size = r->file_size;
  uint16_t limit = 0xFFFF;
  if (cb->op == BIP_OP_GET_IMAGE && size != kUnknownSize && cb->pkt.p_pkt) OBX_AddLengthHdr(cb->pkt.p_pkt, size);
  // Fits a partial request to the file. With size 1000 and offset 800, a length of 500 is cut to
  // 200 with end flag 1, while a length of 100 stays with end flag 0.
  if (tBIP_PARTIAL_REQ_EVT *pr = partial(cb)) {
    BIP_TRACE_DEBUG("file_size:%d, offset:%d, len:%d", size, pr->offset, pr->len);
    pr->sent = 0;
    uint8_t end_flag = 1;
    if (size == kUnknownSize) {
      end_flag = 0;
    } else if (pr->offset < size) {
      // The offset is known to be below size here, so the subtraction cannot wrap.
      if (size - pr->offset > pr->len) end_flag = 0;
      else pr->len = size - pr->offset;
    }
    if (cb->pkt.p_pkt) {
      OBX_AddLengthHdr(cb->pkt.p_pkt, pr->len);
      uint8_t total[4], endb[1] = {end_flag};
      // An unknown size is sent as it stands, four bytes of FF.
      be(total, size, 4);
      tOBX_TRIPLET t[2] = {{BIP_APH_TOTAL_SIZE, 4, total}, {BIP_APH_END_FLAG, 1, endb}};
      OBX_AddAppParamHdr(cb->pkt.p_pkt, t, 2);
    }
    if (pr->offset != 0 && bip_cb.fs.p_seek) bip_cb.fs.p_seek(cb->fd, static_cast<INT32>(pr->offset), 0, cb->app_id);
    // Keeps the first read from going past the requested part; proc_get does the same for later
    // reads.
    if (pr->len < limit) limit = static_cast<uint16_t>(pr->len);
  }
  read_next(cb, limit);
}

// Completes a read: closes the body at the number of bytes read, sends the packet, and ends the
// operation after the last one.
void bip_sa_ci_read(tBIP_SR_CB *cb, BT_HDR *p_msg) {
  tGOEP_FS_RSP_MSG *r = fs(p_msg);
  BIP_TRACE_DEBUG("bip_sa_ci_read b_op:x%x, read sts:%d", cb->op, r->status);
  if (cb->op == 0) return;
  if (cb->op == BIP_OP_ABORT_WAIT) {
    cleanup_op(cb);
    return;
  }
  // The count must fit the room that was offered, or the body would reach past its space in the
  // packet. End of file is not an error here and may come with data.
  const bool fits = cb->pkt.p_pkt && r->bytes_read <= cb->pkt.room;
  if (!fits || (r->status != BIP_FS_OK && r->status != BIP_FS_EOF)) {
    cleanup_op(cb);
    bip_ops->get_rsp(cb->obx_handle, OBX_RSP_INTERNAL_SERVER_ERROR, nullptr);
    return;
  }
  bool final = r->status == BIP_FS_EOF;
  if (tBIP_PARTIAL_REQ_EVT *pr = partial(cb)) {
    pr->sent += r->bytes_read;
    BIP_TRACE_DEBUG("len req:%d, so far:%d read:%d", pr->len, pr->sent, r->bytes_read);
    // A part can end before the file does: with len 200, the transfer is final once sent reaches
    // 200, even without an end-of-file status.
    if (pr->sent >= pr->len) final = true;
  }
  OBX_AddBodyEnd(cb->pkt.p_pkt, cb->pkt.p_body, r->bytes_read, final);
  BT_HDR *p = cb->pkt.p_pkt;
  // The packet now goes to get_rsp, so it is forgotten here first; otherwise the cleanup below
  // would free it a second time.
  cb->pkt = {};
  bip_ops->get_rsp(cb->obx_handle, final ? OBX_RSP_OK : OBX_RSP_CONTINUE, p);
  if (final) {
    cleanup_op(cb);
    cback(cb, BIP_RP_GET_FINAL_EVT, nullptr, BIP_SUCCESS);
  }
}

void bip_sa_ci_write(tBIP_SR_CB *cb, BT_HDR *p_msg) {
  tGOEP_FS_RSP_MSG *r = fs(p_msg);
  BIP_TRACE_DEBUG("bip_sa_ci_write b_op:x%x", cb->op);
  // The write is over, so the packet holding its data can go, whatever the result or state.
  bip_free_obx_pkt(&cb->pkt);
  if (cb->op == 0) return;
  if (cb->op == BIP_OP_ABORT_WAIT) {
    cleanup_op(cb);
    return;
  }
  if (r->status != BIP_FS_OK) {
    put_failed(cb, r->status);  // the partial file is the user's to delete
    return;
  }
  if (!(cb->op_sts & BIP_SST_FINAL)) {
    bip_ops->put_rsp(cb->obx_handle, OBX_RSP_CONTINUE, nullptr);
    return;
  }
  // The file is closed before the user hears about it. The operation stays set, because the peer's
  // last put is answered only when the user sends a result.
  bip_close_fd(&cb->fd, cb->app_id);
  free_name(cb);
  cback(cb, BIP_RP_OBJ_DONE_EVT, nullptr, BIP_SUCCESS);
}

// ---- Other OBEX events, stop, close ------------------------------------------------------------

void bip_sa_obx_evt(tBIP_SR_CB *cb, BT_HDR *p_msg) {
  tBIP_OBX_MSG *m = obx(p_msg);
  switch (m->obx_event) {
    case OBX_DISCONNECT_REQ_EVT:
    case OBX_SETPATH_REQ_EVT:
      bip_ops->disconnect_rsp(cb->obx_handle, OBX_RSP_OK, nullptr);
      cleanup_op(cb);
      break;
    case OBX_PUT_REQ_EVT: proc_put(cb, m); break;
    case OBX_GET_REQ_EVT: proc_get(cb, m); break;
    case OBX_ABORT_REQ_EVT:
      BIP_TRACE_DEBUG("bip_sa_proc_abort b_op:x%x, op_sts:x%x", cb->op, cb->op_sts);
      // The outstanding file call may still be using the packet, so nothing is freed yet. The file
      // handlers see ABORT_WAIT and let cleanup_op confirm the abort.
      if (cb->op_sts & BIP_SST_CI) {
        cb->op = BIP_OP_ABORT_WAIT;  // confirmed once the file answer is in
      } else {
        // The name is taken out of the control block so that cleanup_op does not free it before
        // the event has shown it to the user; it is freed below.
        char *name = cb->p_name;
        cb->p_name = nullptr;
        cleanup_op(cb);
        bip_ops->abort_rsp(cb->obx_handle, OBX_RSP_OK, nullptr);
        cback(cb, BIP_RP_ABORT_EVT, name, BIP_SUCCESS);
        void *p = name;
        free_buf(&p);
      }
      break;
    case OBX_TIMEOUT_EVT: cback(cb, BIP_RP_TIMEOUT_EVT, nullptr, BIP_SUCCESS); break;
    default: break;
  }
}

void bip_sa_stop(tBIP_SR_CB *cb, BT_HDR *p_msg) {
  // An answer without data asks for removal as well. The bit outlasts the disconnect and is
  // carried out in bip_sa_close_compl.
  if (api(p_msg)->p_data == nullptr) cb->op_sts |= BIP_SST_REMOVE;
  bip_ops->disconnect_rsp(cb->obx_handle, OBX_RSP_OK, nullptr);
}

void bip_sa_close_compl(tBIP_SR_CB *cb, BT_HDR *) {
  if (is_rp(cb)) {
    // With a job still running, the reference connection that serves it is closed too.
    if (bip_cb.job_state == BIP_JOB_RUNNING) BIP_DisconRefService();
    cb->service = 0;
    cb->fns = 0;
  }
  cleanup_op(cb);
  memset(cb->peer, 0, sizeof cb->peer);
  cback(cb, BIP_RP_CLOSE_EVT, nullptr, BIP_SUCCESS);
  if (cb->op_sts & BIP_SST_REMOVE) {
    // Cleared before the stop is run again, so the request is carried out once and cannot repeat
    // on a later close.
    cb->op_sts &= static_cast<uint8_t>(~BIP_SST_REMOVE);
    bip_sr_run(cb, BIP_CMD_API_STOP, nullptr);
  }
}

void bip_sa_close(tBIP_SR_CB *cb, BT_HDR *) {
  // Closing now would free the packet and file under a call that is still using them.
  if (cb->op_sts & BIP_SST_CI) return;  // the file answer completes the close
  bip_sr_run(cb, BIP_CMD_CLOSE_CMPL, nullptr);
}

void bip_sa_ci_compl(tBIP_SR_CB *cb, BT_HDR *p_msg) {
  tGOEP_FS_RSP_MSG *r = fs(p_msg);
  int fd = static_cast<int>(r->fd);
  // An open that completes during the close brings a descriptor the control block does not know,
  // so it is closed here. One equal to cb->fd is left to cleanup_op, which avoids closing it
  // twice.
  if (r->status == BIP_FS_OK && fd != cb->fd) bip_close_fd(&fd, cb->app_id);
  bip_sa_close_compl(cb, p_msg);
}

void bip_sa_disable(tBIP_SR_CB *cb, BT_HDR *) {
  cleanup_op(cb);
  if (cb->sdp_handle) bip_ops->sdp_delete_record(cb->sdp_handle);
  bip_ops->stop_server(cb->obx_handle);
  // The reset comes last, since the calls above still need the handles stored in the block.
  bip_sr_reset_cb(cb);
}

}  // namespace

// Handlers are found by position, so this order must stay in step with the BIP_SA_ action codes,
// and a new action needs its place in both.
const tBIP_SR_ACT bip_sr_act_tbl[BIP_SA_NONE] = {
    bip_sa_ci_open, bip_sa_ci_read,   bip_sa_ci_write, bip_sa_ci_compl, bip_sa_close_compl,
    bip_sa_connect, bip_sa_conn_auth, bip_sa_pswd_evt, bip_sa_close,    bip_sa_obx_evt,
    bip_sa_disable, bip_sa_stop,      bip_sa_pswd_rsp, bip_sa_get_rsp,  bip_sa_put_rsp,
};

// Starts the referenced-object or archived-objects server: service record first, then the OBEX
// server, then security. The block becomes LISTEN only after these, and a failed step goes through
// start_failed.
void bip_is_start(BT_HDR *p_msg) {
  auto *st = static_cast<tBIP_IS_START *>(api(p_msg)->p_data);
  tBIP_SR_CB *cb = &bip_cb.is;
  BIP_TRACE_DEBUG("bip_is_start state:%d, fns:x%x", static_cast<uint8_t>(cb->state), st->fns);
  if (cb->state != BIP_SS_NULL) {
    // The block belongs to the earlier start, so only the new caller's callback is told.
    if (st->p_cback) st->p_cback(BIP_RP_START_EVT, nullptr, BIP_STARTED);
    return;
  }
  uint32_t fns;
  uint16_t cls;
  if (st->service == BIP_SVC_REF_OBJECTS) {
    // Only the functions of the chosen service are kept: a request for 0x1FFF gives 0x1000 here
    // and 0x7E1 for archived objects. The result is both advertised in the record and checked for
    // each request.
    fns = st->fns & 0x1000;
    cls = kUuidRefObjects;
  } else if (st->service == BIP_SVC_ARCH_OBJECTS) {
    fns = st->fns & 0x7E1;
    cls = kUuidArchive;
  } else {
    BIP_TRACE_ERROR("not a valid secondary service:%d!", st->service);
    if (st->p_cback) st->p_cback(BIP_RP_START_EVT, nullptr, BIP_FAIL);
    return;
  }
  BIP_TRACE_DEBUG("scn:%d, fns:x%x, serv_class:x%x", st->scn, fns, cls);
  // One byte longer than the field, because a name that fills the field has no terminating zero;
  // strnlen keeps the read inside it.
  char name[sizeof st->service_name + 1];
  bip_copy_text(name, sizeof name, st->service_name, strnlen(st->service_name, sizeof st->service_name));
  if (bip_ops->goep_register(name, &cb->sdp_handle, st->scn, 1, &cls, kUuidImaging, kProfileVersion) != GOEP_SUCCESS) {
    BIP_TRACE_ERROR("GOEP_Register failed!!");
    return start_failed(cb, st->p_cback);
  }
  if (!bip_ops->sdp_add_attribute(cb->sdp_handle, ATTR_ID_SERVICE_ID, UUID_DESC_TYPE, 16, st->service_id) ||
      !add_uint_attr(cb->sdp_handle, 0x0312, fns, 4)) {
    BIP_TRACE_DEBUG("registering SDP failed!!");
    return start_failed(cb, st->p_cback);
  }
  // ref_target_ok compares an incoming Target with this service, so it is set before the server
  // starts.
  cb->service = st->service;
  cb->app_id = st->app_id;
  if (!start_server(cb, st->scn, FALSE)) {
    BIP_TRACE_DEBUG("start OBX server failed!!");
    return start_failed(cb, st->p_cback);
  }
  bip_ops->set_security(FALSE, "", kSecIdRefServer, st->sec_mask, st->scn);
  cb->state = BIP_SS_LISTEN;
  cb->p_cback = st->p_cback;
  cb->handle = BIP_HANDLE_IS;
  cb->fns = fns;
  cback(cb, BIP_RP_START_EVT, &cb->handle, BIP_SUCCESS);
}

// Starts the responder in the same order as bip_is_start, but for several services at once; which
// one applies is settled for each connection by verify_target.
void bip_rp_start(BT_HDR *p_msg) {
  auto *st = static_cast<tBIP_RP_START *>(api(p_msg)->p_data);
  tBIP_SR_CB *cb = &bip_cb.rp;
  BIP_TRACE_DEBUG("bip_rp_start state:%d", static_cast<uint8_t>(cb->state));
  if (cb->state != BIP_SS_NULL) {
    if (st->p_cback) st->p_cback(BIP_RP_START_EVT, nullptr, BIP_STARTED);
    return;
  }
  // The result is the number of targets to serve, and 0 means the requested functions,
  // capabilities and features do not give a usable set.
  const uint8_t targets = bip_validate_features(st->fns, st->caps, st->features);
  if (targets == 0) {
    BIP_TRACE_ERROR("failed validating features/functions/capabilities!!");
    if (st->p_cback) st->p_cback(BIP_RP_START_EVT, nullptr, BIP_FAIL);
    return;
  }
  BIP_TRACE_DEBUG("num_targets: %d", targets);
  char name[sizeof st->service_name + 1];
  bip_copy_text(name, sizeof name, st->service_name, strnlen(st->service_name, sizeof st->service_name));
  const uint16_t cls = kUuidResponder;
  if (bip_ops->goep_register(name, &cb->sdp_handle, st->scn, 1, &cls, kUuidImaging, kProfileVersion) != GOEP_SUCCESS) {
    BIP_TRACE_ERROR("GOEP_Register failed!!");
    return start_failed(cb, st->p_cback);
  }
  // The capacity is passed as the caller's eight bytes unchanged, while the other values are put
  // in byte order by add_uint_attr.
  if (!bip_ops->sdp_add_attribute(cb->sdp_handle, 0x0313, UINT_DESC_TYPE, 8, st->capacity) ||
      !add_uint_attr(cb->sdp_handle, 0x0310, st->caps, 1) || !add_uint_attr(cb->sdp_handle, 0x0312, st->fns, 4) ||
      !add_uint_attr(cb->sdp_handle, 0x0311, st->features, 2)) {
    BIP_TRACE_DEBUG("registering SDP failed!!");
    return start_failed(cb, st->p_cback);
  }
  // No service is chosen until a client connects with a Target.
  cb->service = 0;
  if (!start_server(cb, st->scn, st->obx_auth ? TRUE : FALSE)) {
    BIP_TRACE_DEBUG("start OBX server failed!!");
    return start_failed(cb, st->p_cback);
  }
  bip_ops->set_security(FALSE, "", kSecIdResponder, st->sec_mask, st->scn);
  bip_ops->set_device_class(&st->dev_class, st->cod_cmd);
  const tBIP_COD object_transfer{0, 0, 0x1000};
  bip_ops->set_device_class(&object_transfer, 0x02);
  // The registered functions and features are kept apart from cb->fns, which is cleared after each
  // connection and worked out again from these for the next one.
  bip_cb.rp_fns = st->fns;
  bip_cb.rp_features = st->features;
  cb->p_cback = st->p_cback;
  cb->state = BIP_SS_LISTEN;
  cb->handle = BIP_HANDLE_RP;
  cb->app_id = st->app_id;
  cback(cb, BIP_RP_START_EVT, &cb->handle, BIP_SUCCESS);
}
