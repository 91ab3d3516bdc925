// The imaging layer's control block, its trace level, and the OBEX header routines both
// role sides share: application parameters, the Image Handle header and the XML trace.
#include <cstring>

#include "bip_int.h"
#include "btm_api.h"
#include "btu_ext.h"
#include "obx_api.h"

// Holds the layer's one control block and the glue around it. Events travel as GKI messages whose
// event word packs message base, role and command; bip_proc_btu_event unpacks them and hands them
// to a start action or to the client or server state machine of that role. The stack calls listed
// in bip_default_ops are reached through the bip_ops pointer, so one assignment swaps the whole
// set. Around this sit the header readers and writers, the per-service and per-operation tables,
// and the check that a responder's features, functions and capabilities agree.
tBIP_CB bip_cb;

namespace {

void post_to_btu(BT_HDR *p) { GOEP_SendMsg(p); }

// The device class as GAP would set it, through the device manager.
BOOLEAN set_device_class(const tBIP_COD *p_cod, UINT8 cmd) {
  // The three bytes are split so that the top three bits of byte 1 join the service field and its
  // low five are the major class. With 5A 02 0C, service is 0x5A00, major 2 and minor 0x0C; adding
  // service bit 0x0400 writes back 5E 02 0C.
  const UINT8 *cur = BTM_ReadDeviceClass();
  UINT16 service = static_cast<UINT16>(cur[0] << 8 | (cur[1] & 0xE0));
  UINT8 major = cur[1] & 0x1F, minor = cur[2];
  // Masking the low five bits keeps a caller's service value from spilling into the major class,
  // which shares that byte.
  const UINT16 add = p_cod->service & 0xFFE0;
  switch (cmd) {
    case 0x01: major = p_cod->major, minor = p_cod->minor; break;            // major and minor
    case 0x02: service |= add; break;                                         // add service bits
    case 0x04: service &= static_cast<UINT16>(~add); break;                   // clear them
    case 0x08: major = p_cod->major, minor = p_cod->minor, service |= add; break;  // all
    case 0x0A: major = p_cod->major, minor = p_cod->minor, service = p_cod->service; break;  // initial
    // An unknown command leaves before anything is written, so the device class stays as it was.
    default: return FALSE;
  }
  // The low two bits of the last byte are the format type of the class of device, so they are
  // written as zero.
  UINT8 dev[3] = {static_cast<UINT8>(service >> 8), static_cast<UINT8>((service & 0xE0) | (major & 0x1F)),
                  static_cast<UINT8>(minor & 0xFC)};
  return BTM_SetDeviceClass(dev) == BTM_SUCCESS;
}

// Only forgets pointers and the packet slot and frees nothing, so whatever the block still owns
// has to be released before this runs. The role bits are the one thing carried over, because later
// events are built from them.
void reset_cl(tBIP_CL_CB *cb) {
  const uint16_t bits = cb->role_bits;
  cb->p_cback = nullptr;
  cb->p_xp = nullptr;
  cb->p_name = nullptr;
  cb->pkt = {};
  cb->handle = 0;
  cb->obx_handle = 0;
  cb->op = 0;
  cb->state = BIP_CS_NULL;
  // Zero can be a real descriptor, so -1 marks "no file"; bip_close_fd tests for exactly that.
  cb->fd = -1;
  cb->peer_fns = 0;
  cb->role_bits = bits;
  cb->service = 0;
  memset(cb->peer, 0, sizeof cb->peer);
  cb->sec_mask = 0;
  cb->last_rsp = 0;
  cb->op_sts = 0;
  cb->get_evt = 0;
  cb->app_id = 0;
  cb->pending_ci = 0;
}

// Server twin of reset_cl with the same rule: the saved message, name and packet are dropped, not
// freed, and the role bits survive.
void reset_sr(tBIP_SR_CB *cb) {
  const uint16_t bits = cb->role_bits;
  cb->p_cback = nullptr;
  cb->p_saved = nullptr;
  cb->saved_kind = BIP_SAVED_NONE;
  cb->p_name = nullptr;
  cb->pkt = {};
  cb->handle = 0;
  cb->obx_handle = 0;
  cb->op = 0;
  cb->state = BIP_SS_NULL;
  cb->fd = -1;
  cb->fns = 0;
  cb->sdp_handle = 0;
  cb->role_bits = bits;
  cb->service = 0;
  cb->op_sts = 0;
  cb->app_id = 0;
  memset(cb->peer, 0, sizeof cb->peer);
}

using tSTART_ACT = void (*)(BT_HDR *);
// Indexed directly by the two-bit role taken from the event, so the order here has to follow the
// role numbers.
constexpr tSTART_ACT bip_start_act_tbl[BIP_NUM_ROLES] = {bip_ip_start, bip_is_start, bip_rs_start, bip_rp_start};

}  // namespace

// Filled by position, so each entry must stand where tBIP_OPS declares its member; a new member
// has to be added at the same place in both.
const tBIP_OPS bip_default_ops = {
    OBX_ConnectReq,  OBX_PutReq,        OBX_GetReq,        OBX_AbortReq,     OBX_DisconnectReq, OBX_AuthResponse,
    OBX_StartServer, OBX_StopServer,    OBX_ConnectRsp,    OBX_DisconnectRsp, OBX_PutRsp,       OBX_GetRsp,
    OBX_AbortRsp,    OBX_Password,      OBX_GetPeerAddr,   GOEP_Register,    GOEP_SetSecurityLevel, SDP_AddAttribute,
    SDP_DeleteRecord, SDP_ServiceSearchAttributeRequest, set_device_class, post_to_btu,
};
const tBIP_OPS *bip_ops = &bip_default_ops;
// Null brings the default table back. The pointer itself is kept, so a table passed in has to
// outlive its use.
void bip_set_ops(const tBIP_OPS *p_ops) { bip_ops = p_ops ? p_ops : &bip_default_ops; }

void bip_cl_reset_cb(tBIP_CL_CB *cb) { reset_cl(cb); }
void bip_sr_reset_cb(tBIP_SR_CB *cb) { reset_sr(cb); }

// The role bits are set before each reset because the reset functions preserve whatever is there.
// Pointers are dropped without freeing, so this suits start-up or a layer that has already been
// shut down.
void bip_cb_reset() {
  bip_cb.fs = {};
  const uint8_t roles[] = {BIP_ROLE_IP, BIP_ROLE_IS, BIP_ROLE_RS, BIP_ROLE_RP};
  for (uint8_t r : roles) {
    if (tBIP_CL_CB *c = bip_cl_cb_by_role(r)) {
      c->role_bits = bip_role_bits(r);
      reset_cl(c);
    } else if (tBIP_SR_CB *sr = bip_sr_cb_by_role(r)) {
      sr->role_bits = bip_role_bits(r);
      reset_sr(sr);
    }
  }
  bip_cb.rp_features = 0;
  bip_cb.rp_fns = 0;
  memset(bip_cb.service_id, 0, sizeof bip_cb.service_id);
  bip_cb.p_db = nullptr;
  bip_cb.sdp_uuid = 0;
  bip_cb.job_state = BIP_JOB_NONE;
  bip_cb.trace_level = BT_TRACE_LEVEL_WARNING;
}

// A role is either client or server: this returns null for the server roles and bip_sr_cb_by_role
// returns null for the client ones. Callers use that null to tell the two kinds apart.
tBIP_CL_CB *bip_cl_cb_by_role(uint8_t role) {
  return role == BIP_ROLE_IP ? &bip_cb.ip : role == BIP_ROLE_RS ? &bip_cb.rs : nullptr;
}
tBIP_SR_CB *bip_sr_cb_by_role(uint8_t role) {
  return role == BIP_ROLE_IS ? &bip_cb.is : role == BIP_ROLE_RP ? &bip_cb.rp : nullptr;
}

// Bits 6 and 7 of the event are the role and bits 0 to 4 the command, so an event ending in 0x89
// is role 2, command 9.
void bip_proc_btu_event(BT_HDR *p_msg) {
  const uint8_t role = (p_msg->event >> 6) & 3;
  const uint8_t cmd = p_msg->event & 0x1F;
  BIP_TRACE_EVENT("bip_proc_btu_event event: 0x%x, ind: %d, cmd: %d", p_msg->event, role, cmd);
  // Start goes past the state machines to the role's own start action; any other command is run
  // against the role's control block.
  if (cmd == BIP_CMD_API_START) {
    bip_start_act_tbl[role](p_msg);
  } else if (tBIP_CL_CB *c = bip_cl_cb_by_role(role)) {
    bip_cl_sm_execute(c, p_msg->event, p_msg);
  } else {
    // The server lookup is not tested for null, which relies on every two-bit role that is not a
    // client being a server.
    bip_sr_sm_execute(bip_sr_cb_by_role(role), p_msg->event, p_msg);
  }
}

const char *bip_cs_state_name(uint8_t state) {
  static constexpr const char *names[] = {"CS_NULL", "CS_IDLE", "CS_W4_CONN", "CS_CONN", "CS_CLOSING"};
  return state < 5 ? names[state] : "BAD BIP CS!";
}
const char *bip_ss_state_name(uint8_t state) {
  static constexpr const char *names[] = {"SS_NULL", "SS_LISTEN", "SS_W4_CONN", "SS_CONN", "SS_CLOSING"};
  return state < 5 ? names[state] : "UNKNOWN BIP S STATE!";
}

// Turns an OBEX callback into a message, so the work is done later from the message queue and not
// inside the callback. Ownership of p_pkt passes to this function even when it fails.
void bip_post_obx(uint16_t role_bits, uint8_t cmd, tOBX_HANDLE handle, uint8_t event, uint8_t rsp_code,
                  tOBX_EVT_PARAM param, BT_HDR *p_pkt) {
  auto *m = static_cast<tBIP_OBX_MSG *>(GKI_getbuf(sizeof(tBIP_OBX_MSG)));
  if (m == nullptr) {
    // No message will carry the packet now, so it is released here or it would leak.
    if (p_pkt) GKI_freebuf(p_pkt);
    return;
  }
  memset(m, 0, sizeof *m);
  m->hdr.event = static_cast<uint16_t>(BIP_MSG_BASE | role_bits | cmd);
  BIP_TRACE_DEBUG("sm_event: 0x%x, handle:x%x", m->hdr.event, handle);
  m->handle = handle;
  m->param = param;
  m->p_pkt = p_pkt;
  m->obx_event = event;
  m->rsp_code = rsp_code;
  // The cast needs hdr to be the first member of tBIP_OBX_MSG. After the post the message belongs
  // to the receiver and must not be touched.
  bip_ops->post(reinterpret_cast<BT_HDR *>(m));
}

// Builds a message by value for running a state machine directly, so there is no buffer to free.
// Only the p_data pointer is carried, so what it points at must stay valid during the run.
tBIP_API_MSG bip_run_msg(uint16_t role_bits, uint8_t cmd, void *p_data) {
  tBIP_API_MSG m{};
  m.hdr.event = static_cast<uint16_t>(BIP_MSG_BASE | role_bits | cmd);
  m.hdr.len = sizeof m;
  m.p_data = p_data;
  m.size = sizeof m;
  return m;
}

// Clearing the slot after the free makes a second call do nothing.
void bip_free_obx_pkt(tBIP_PKT_SLOT *p_slot) {
  if (p_slot->p_pkt) GKI_freebuf(p_slot->p_pkt);
  *p_slot = {};
}

void bip_close_fd(int *p_fd, uint8_t app_id) {
  // The descriptor is forgotten even when no close callback is registered, so a file is closed at
  // most once.
  if (*p_fd >= 0 && bip_cb.fs.p_close) bip_cb.fs.p_close(*p_fd, app_id);
  *p_fd = -1;
}

// The copy is a GKI buffer that the caller has to free. Null comes back both for a null name and
// when no buffer is left; a name longer than BIP_NAME_SIZE - 1 is cut.
char *bip_copy_name(const char *p_name) {
  if (p_name == nullptr) return nullptr;
  auto *p = static_cast<char *>(GKI_getbuf(BIP_NAME_SIZE));
  if (p) bip_copy_text(p, BIP_NAME_SIZE, p_name, strnlen(p_name, BIP_NAME_SIZE - 1));
  return p;
}

uint8_t BIP_SetTraceLevel(uint8_t level) {
  // The read value is a query, so it must not be stored as a level.
  if (level != BT_TRACE_LEVEL_READ) bip_cb.trace_level = level;
  return bip_cb.trace_level;
}

// Value size in bytes by tag, with slot 0 unused. The parameter reader drops items of another
// size, and bip_int_app_param_value reads exactly this many bytes.
const uint8_t bip_aph_len[BIP_APH_MAX_TAG + 1] = {0, 2, 2, 1, 4, 4, 4, 1, 1, 16, 1};

uint8_t bip_int_read_app_params(BT_HDR *p_pkt, const uint8_t *tags, uint8_t **p_vals) {
  // The tag list ends with 0. Every result slot is cleared while counting, so tags that are not
  // found read as null even on the early return below.
  uint8_t want = 0;
  while (tags && tags[want]) p_vals[want++] = nullptr;
  uint8_t *p = nullptr;
  uint16_t len = 0;
  if (want == 0 || !OBX_ReadByteStrHdr(p_pkt, OBX_HI_APP_PARMS, &p, &len, 0) || len == 0) return 0;
  uint8_t found = 0;
  // Each item is tag, length, value; the length is checked against the header before the
  // value is looked at, and against the tag's own size.
  for (uint16_t at = 0; at + 2 <= len;) {
    // For 01 02 00 05 07 01 01 the first item has its value at offset 2 and the next starts at 4,
    // with its value at 6; the loop ends at 7, where no room is left for a tag and a length.
    uint8_t tag = p[at], n = p[at + 1];
    // An item that overruns gives no place for the next one to start, so reading stops, but values
    // already found are kept.
    if (at + 2 + n > len) {
      BIP_TRACE_WARNING("bip app params: item 0x%x of %d bytes runs past the header", tag, n);
      break;
    }
    // An item of the wrong size is stepped over, because the value reader gets only a pointer and
    // could not notice a short value.
    if (tag == 0 || tag > BIP_APH_MAX_TAG || n != bip_aph_len[tag]) {
      BIP_TRACE_WARNING("bip app params: item 0x%x of %d bytes skipped", tag, n);
    } else {
      for (uint8_t i = 0; i < want; i++)
        if (tags[i] == tag && p_vals[i] == nullptr) {
          // The result points into the packet and lives only as long as it does. The first item
          // with a tag wins; repeats are ignored.
          p_vals[i] = p + at + 2;
          found++;
        }
    }
    at = static_cast<uint16_t>(at + 2 + n);
  }
  return found;
}

// Big-endian, so 01 2C under a two-byte tag gives 300. A missing parameter (null) and one wider
// than four bytes both give 0, which cannot be told from a real zero.
uint32_t bip_int_app_param_value(const uint8_t *p, uint8_t tag) {
  if (p == nullptr || tag == 0 || tag > BIP_APH_MAX_TAG) return 0;
  uint32_t v = 0;
  uint8_t n = bip_aph_len[tag];
  if (n > 4) return 0;
  for (uint8_t i = 0; i < n; i++) v = (v << 8) | p[i];
  return v;
}

void bip_copy_text(char *dst, size_t size, const char *src, size_t len) {
  if (size == 0) return;
  if (src == nullptr) len = 0;
  // One byte is kept for the terminator: "hello" into a size of 5 becomes "hell".
  if (len > size - 1) len = size - 1;
  // The test also keeps a null source away from memcpy, which may not be given one even for zero
  // bytes.
  if (len) memcpy(dst, src, len);
  dst[len] = '\0';
}

void bip_int_read_img_hdl_hdr(BT_HDR *p_pkt, tBIP_IMG_HDL out) {
  out[0] = '\0';
  uint16_t w[BIP_IMG_HDL_SIZE];
  // Capacity on the way in, number of units read on the way out.
  uint16_t units = BIP_IMG_HDL_SIZE;
  if (!OBX_ReadUnicodeHdr(p_pkt, BIP_HI_IMG_HDL, w, &units)) return;
  size_t n = 0;
  // Bounded by the array as well as by the returned count, leaving room for the terminator. Units
  // outside ASCII become '?', and a missing header leaves the empty string set above.
  while (n < units && n < BIP_IMG_HDL_SIZE - 1 && w[n] != 0) {
    out[n] = w[n] < 0x80 ? static_cast<char>(w[n]) : '?';
    n++;
  }
  out[n] = '\0';
}

BOOLEAN bip_int_add_img_hdl_hdr(BT_HDR *p_pkt, const char *p_handle) {
  uint16_t w[BIP_IMG_HDL_SIZE] = {0};
  // A null or empty handle is still sent, as a single zero unit.
  uint16_t units = 1;
  if (p_handle && p_handle[0]) {
    size_t n = strnlen(p_handle, BIP_IMG_HDL_SIZE - 1);
    // Going through uint8_t keeps a character above 0x7F from being sign-extended into a unit of
    // 0xFFxx.
    for (size_t i = 0; i < n; i++) w[i] = static_cast<uint8_t>(p_handle[i]);
    // The count includes the terminating zero already present in w, so "12" is sent as three
    // units.
    units = static_cast<uint16_t>(n + 1);
  }
  return OBX_AddUnicodeHdr(p_pkt, BIP_HI_IMG_HDL, w, units);
}

void bip_int_trace_xml(const char *p_text, uint16_t len) {
  // Prints only at a level above DEBUG, so ordinary debug tracing does not dump whole objects.
  if (bip_cb.trace_level <= BT_TRACE_LEVEL_DEBUG || p_text == nullptr) return;
  LogMsg(TRACE_LAYER_BIP | TRACE_TYPE_DEBUG, "bip_int_trace_xml x%p, %d, x%p",
         static_cast<const void *>(p_text), len, static_cast<const void *>(p_text + len));
  uint16_t start = 0;
  for (uint16_t i = 0; i < len; i++)
    if (p_text[i] == '\n') {
      LogMsg(TRACE_LAYER_BIP | TRACE_TYPE_DEBUG, "%.*s", i - start, p_text + start);
      start = static_cast<uint16_t>(i + 1);
    }
}

// ---- Services and operations --------------------------------------------------------------
const tBIP_TARGET_SERVER bip_target_servers[BIP_NUM_SERVICES] = {
    {{0xE3, 0x3D, 0x95, 0x45, 0x83, 0x74, 0x4A, 0xD7, 0x9E, 0xC5, 0xC1, 0x6B, 0xE3, 0x1E, 0xDE, 0x8E}, 0xF},
    {{0x8E, 0xE9, 0xB3, 0xD0, 0x46, 0x08, 0x11, 0xD5, 0x84, 0x1A, 0x00, 0x02, 0xA5, 0x32, 0x5B, 0x4E}, 0x10},
    {{0x92, 0x35, 0x33, 0x50, 0x46, 0x09, 0x11, 0xD5, 0x84, 0x1A, 0x00, 0x02, 0xA5, 0x32, 0x5B, 0x4E}, 0x20},
    {{0x94, 0x01, 0x26, 0xC0, 0x46, 0x08, 0x11, 0xD5, 0x84, 0x1A, 0x00, 0x02, 0xA5, 0x32, 0x5B, 0x4E}, 0x40},
    {{0x94, 0x7E, 0x74, 0x20, 0x46, 0x08, 0x11, 0xD5, 0x84, 0x1A, 0x00, 0x02, 0xA5, 0x32, 0x5B, 0x4E}, 0x80},
    {{0x94, 0xC7, 0xCD, 0x20, 0x46, 0x08, 0x11, 0xD5, 0x84, 0x1A, 0x00, 0x02, 0xA5, 0x32, 0x5B, 0x4E}, 0x100},
    {{0x8E, 0x61, 0xF9, 0x5D, 0x1A, 0x79, 0x11, 0xD4, 0x8E, 0xA4, 0x00, 0x80, 0x5F, 0x9B, 0x98, 0x34}, 0},
    {{0x8E, 0x61, 0xF9, 0x5E, 0x1A, 0x79, 0x11, 0xD4, 0x8E, 0xA4, 0x00, 0x80, 0x5F, 0x9B, 0x98, 0x34}, 0},
};

// Entries 0 to 5 equal the function masks that bip_validate_features allows for push and for its
// five table rows, so a change to one belongs in the other too.
const uint32_t bip_ir_max_funcs[BIP_NUM_SERVICES] = {0x0000F, 0x007E1, 0x10801, 0x12000, 0x041C0, 0x0003B, 0x01000, 0x007E1};
const uint32_t bip_rr_max_funcs[BIP_NUM_SERVICES] = {0x0000F, 0x007E1, 0x10801, 0x12000, 0x041C0, 0x0003B, 0x01000, 0x007E1};

namespace {

constexpr uint8_t N = BIP_EVT_NONE;
// Row = operation - 1, ended by a row without a Type.
constexpr tBIP_GET_OP bip_get_op_array[] = {
    {"x-bt/img-capabilities", BIP_FN_GET_CAPS, 10, 8, 8, 10},
    {"x-bt/img-listing", BIP_FN_GET_IMG_LIST, 11, 9, 9, 11},
    {"x-bt/img-properties", BIP_FN_GET_IMG_PROPS, 12, 10, 10, 12},
    {"x-bt/img-img", BIP_FN_GET_IMAGE, 13, 11, 11, 13},
    {"x-bt/img-thm", BIP_FN_GET_LINKED_THM, 14, 12, 12, 14},
    {"x-bt/img-attachment", BIP_FN_GET_LINKED_ATT, 15, 13, 13, 15},
    {"x-bt/img-partial", BIP_FN_GET_PARTIAL, N, 14, N, 16},
    {"x-bt/img-monitoring", BIP_FN_GET_MONITORING, 16, N, 16, N},
    {"x-bt/img-status", BIP_FN_GET_STATUS, 17, N, 17, N},
    {nullptr, 0, N, N, N, N},
};
// Row = operation - 0x80.
constexpr tBIP_PUT_OP bip_put_op_array[] = {
    {"x-bt/img-img", BIP_FN_PUT_IMAGE, 18},      {"x-bt/img-thm", BIP_FN_PUT_LINKED_THM, 19},
    {"x-bt/img-attachment", BIP_FN_PUT_LINKED_ATT, 20}, {"x-bt/img-display", BIP_FN_REMOTE_DISPLAY, 21},
    {"x-bt/img-img", BIP_FN_DELETE_IMAGE, 15},   {"x-bt/img-print", BIP_FN_START_PRINT, 22},
    {"x-bt/img-archive", BIP_FN_START_ARCHIVE, 23}, {nullptr, 0, N},
};
// Indexed by the command number in the low five bits of an event; bip_sm_evt_name limits the index
// to 16, the last entry.
constexpr const char *bip_sm_event_names[] = {
    "",          "CI_OPEN",  "CI_READ",   "CI_WRITE", "OBX_CONN",  "OBX_PSWD",   "OBX_CLOSE",
    "OBX_EVT",   "CLOSE_CMPL", "API_START", "API_STOP", "API_AUTH", "API_GET",   "API_PUT",
    "API_ABORT", "SND_ABORT", "SDP_RESULT",
};
// bip_get_op checks the operation's range and not the row count, so this catches a row added or
// lost without the other.
static_assert(sizeof bip_get_op_array / sizeof bip_get_op_array[0] == 10, "nine get operations and the end row");
static_assert(sizeof bip_put_op_array / sizeof bip_put_op_array[0] == 8, "seven put operations and the end row");

}  // namespace

const tBIP_GET_OP *bip_get_op(tBIP_OPER op) {
  return op >= BIP_OP_GET_CAPS && op <= BIP_OP_GET_STATUS ? &bip_get_op_array[op - 1] : nullptr;
}

const tBIP_PUT_OP *bip_put_op(tBIP_OPER op) {
  // Put operations start at their own base, so operation 0x82 is row 2, the attachment.
  return op >= BIP_OP_PUT_IMAGE && op <= BIP_OP_START_ARCHIVE ? &bip_put_op_array[op - BIP_OP_PUT_IMAGE] : nullptr;
}

const char *bip_sm_evt_name(uint16_t event) {
  uint16_t cmd = event & 0x1F;
  // The mask leaves out the role bits, so the same command has the same name for all roles.
  return (event & 0x631F) > 0x6310 || cmd > 16 ? "" : bip_sm_event_names[cmd];
}

// ---- The responder's own features -------------------------------------------------------------
uint8_t bip_validate_features(uint32_t fns, uint8_t caps, uint16_t features) {
  // Returns how many targets the features call for, or 0 on failure or when no feature is set.
  // Features 0x11 with functions 0x1EF pass push and pull, allow 0x7EF in total and return 2.
  uint32_t allowed = 0;
  uint8_t count = 0;
  struct Need {
    uint16_t feature;
    // fns_needed must all be present for the feature to count; fns_allowed adds the optional ones.
    uint32_t fns_needed, fns_allowed;
    const char *what;
  };
  static constexpr Need needs[] = {
      {0x10, 0x1E1, 0x7E1, "pull"},
      {0x20, 0x10801, 0x10801, "advanced image print"},
      {0x40, 0x12000, 0x12000, "automatic archive"},
      {0x80, 0x41C0, 0x41C0, "remote camera"},
      {0x100, 0x33, 0x3B, "remote display"},
  };
  if (features & 0xF) {
    uint16_t push = features & 0xF;
    // push & (push - 1) is zero only for a single bit: 0x4 passes, 0x6 leaves 0x4 and fails. So
    // exactly one push variant may be chosen, with function bits 0 and 1 both present.
    if ((push & (push - 1)) != 0 || (fns & 0x3) != 0x3) {
      BIP_TRACE_ERROR("failed validating push");
      return 0;
    }
    allowed = 0xF;
    count = 1;
    BIP_TRACE_AT(BT_TRACE_LEVEL_EVENT, TRACE_TYPE_API, "using push target");
  }
  for (const Need &n : needs) {
    if (!(features & n.feature)) continue;
    if ((fns & n.fns_needed) != n.fns_needed) {
      BIP_TRACE_ERROR("failed validating %s", n.what);
      return 0;
    }
    allowed |= n.fns_allowed;
    count++;
  }
  // Each function must be covered by some chosen feature, and feature bits above 0x100 are
  // refused.
  if ((fns & ~allowed) != 0 || (features & 0xFE00) != 0) {
    BIP_TRACE_ERROR("failed validating supported functions");
    return 0;
  }
  // Each capability bit needs features behind it: 0x01 push or pull, 0x02 remote camera, 0x04 push
  // together with advanced image print, 0x08 remote display. An unset bit demands nothing.
  bool ok = (!(caps & 0x01) || (features & 0x1F)) && (!(caps & 0x02) || (features & 0x80)) &&
            (!(caps & 0x04) || ((features & 0xF) && (features & 0x20))) && (!(caps & 0x08) || (features & 0x100));
  if (!ok) {
    BIP_TRACE_ERROR("failed validating capabilities:x%x, features:x%x", caps, features);
    return 0;
  }
  return count;
}
