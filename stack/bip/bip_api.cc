// The imaging layer's public functions: each checks its arguments, copies them (and the
// lists and texts a record points to) into one buffer and posts it to the BTU task. The
// roles do the work there.
#include <cstring>

#include "bip_int.h"
#include "btu.h"

namespace {

// Records and the data behind them start on 8-byte steps, so structures holding pointers or 32-bit
// fields can be used in place.
constexpr size_t kAlign = 8;
// Rounds up to the next multiple of 8: 42 gives 48, 48 stays 48, and 0 stays 0, so an absent part
// takes no room.
constexpr size_t align_up(size_t n) { return (n + kAlign - 1) / kAlign * kAlign; }
constexpr size_t kRecOffset = align_up(sizeof(tBIP_API_MSG));

// Gives the buffer away: callers must not touch or free the message afterwards. The cast relies on
// the BT_HDR being the first member of tBIP_API_MSG.
bool post(tBIP_API_MSG *p_msg) {
  bip_ops->post(reinterpret_cast<BT_HDR *>(p_msg));
  return true;
}

// A flat copy is enough for the start records passed here: their service names and ids are arrays
// inside the record, and the one pointer is the callback. BIP_SUCCESS means the message was
// posted, not that the role has started.
tBIP_STATUS post_start(uint8_t role, const void *p_rec, size_t len) {
  if (p_rec == nullptr) return BIP_BAD_PARAM;
  tBIP_API_MSG *m = bip_api_msg(bip_msg(role, BIP_CMD_API_START), 0, len, 0);
  if (m == nullptr) return BIP_NO_RESOURCES;
  memcpy(m->p_data, p_rec, len);
  post(m);
  return BIP_SUCCESS;
}

// A stop or close: no payload, or the one-byte "keep listening" flag.
tBIP_STATUS post_stop(uint8_t role, bool keep_listening) {
  tBIP_API_MSG *m = bip_api_msg(bip_msg(role, BIP_CMD_API_STOP), 0, keep_listening ? 1 : 0, 0);
  if (m == nullptr) return BIP_NO_RESOURCES;
  // Only this case has a record to write to. A plain stop is built with length 0, so its p_data is
  // null.
  if (keep_listening) *static_cast<uint8_t *>(m->p_data) = 1;
  post(m);
  return BIP_SUCCESS;
}

// The functions the handle may ask for now (0 while its role has no service).
uint32_t allowed_fns(uint8_t handle) {
  // Services count from 1 while the tables count from 0, so service 7 reads entry 6. The range
  // test also keeps service 0 from indexing before the table.
  auto masked = [](uint32_t fns, uint8_t service, const uint32_t *max) {
    return service >= 1 && service <= BIP_NUM_SERVICES ? fns & max[service - 1] : 0u;
  };
  switch (handle) {
    case BIP_HANDLE_IP: return masked(bip_cb.ip.peer_fns.load(), bip_cb.ip.service.load(), bip_ir_max_funcs);
    case BIP_HANDLE_IS: return masked(bip_cb.is.fns.load(), bip_cb.is.service.load(), bip_ir_max_funcs);
    case BIP_HANDLE_RS: return masked(bip_cb.rs.peer_fns.load(), bip_cb.rs.service.load(), bip_rr_max_funcs);
    // The responder's own function bits are used as they stand, with no table mask by service.
    case BIP_HANDLE_RP: return bip_cb.rp.fns.load();
    default: return 0;
  }
}

// Client role of a request, server role of an answer.
uint8_t client_role(uint8_t handle) { return handle <= BIP_HANDLE_IS ? BIP_ROLE_IP : BIP_ROLE_RS; }
// Handles pair up as 4/5 and 6/7, and either one of a pair leads to the same role: 4 and 5 give
// BIP_ROLE_IS, 6 and 7 give BIP_ROLE_RP.
uint8_t server_role(uint8_t handle) { return handle <= BIP_HANDLE_IS ? BIP_ROLE_IS : BIP_ROLE_RP; }

// A size of 0 tells post_op that the operation has no record: a null p_data is then accepted and
// the message goes out without data.
size_t get_req_size(tBIP_OPER op) {
  switch (op) {
    case BIP_OP_GET_IMG_LIST: return sizeof(tBIP_GET_LIST_REQ);
    case BIP_OP_GET_IMG_PROPS: return sizeof(tBIP_IMG_HDL);
    case BIP_OP_GET_IMAGE: return sizeof(tBIP_GET_IMG_REQ);
    case BIP_OP_GET_LINKED_THM: return sizeof(tBIP_GET_THM_REQ);
    case BIP_OP_GET_LINKED_ATT: return sizeof(tBIP_GET_ATT_REQ);
    case BIP_OP_GET_PARTIAL: return sizeof(tBIP_GET_PARTIAL_REQ);
    case BIP_OP_GET_MONITORING: return sizeof(tBIP_GET_MONITOR_REQ);
    default: return 0;  // capabilities and status carry none
  }
}
// The default serves the four gets answered from a file: image, linked thumbnail, linked
// attachment and partial image. The size covers the fixed record alone; get_rsp_extra adds the
// lists.
size_t get_rsp_size(tBIP_OPER op) {
  switch (op) {
    case BIP_OP_GET_CAPS: return sizeof(tBIP_IMAGING_CAPS);
    case BIP_OP_GET_IMG_LIST: return sizeof(tBIP_LIST_RSP);
    case BIP_OP_GET_IMG_PROPS: return sizeof(tBIP_PROPS_RSP);
    case BIP_OP_GET_MONITORING: return sizeof(tBIP_MONITOR_RSP);
    case BIP_OP_GET_STATUS: return 1;
    default: return sizeof(tBIP_FILE_RSP);
  }
}
// The default is meant for BIP_OP_START_ARCHIVE. The callers' range checks keep other codes out,
// so a new put operation needs its own case here.
size_t put_req_size(tBIP_OPER op) {
  switch (op) {
    case BIP_OP_PUT_IMAGE: return sizeof(tBIP_PUT_IMG_REQ);
    case BIP_OP_PUT_LINKED_THM: return sizeof(tBIP_PUT_THM_REQ);
    case BIP_OP_PUT_LINKED_ATT: return sizeof(tBIP_PUT_ATT_REQ);
    case BIP_OP_REMOTE_DISP: return sizeof(tBIP_DISPLAY_REQ);
    case BIP_OP_DELETE_IMAGE: return sizeof(tBIP_IMG_HDL);
    case BIP_OP_START_PRINT: return sizeof(tBIP_PRINT_REQ);
    default: return sizeof(tBIP_ARCHIVE_REQ);
  }
}
size_t put_rsp_size(tBIP_OPER op) {
  return op == BIP_OP_PUT_IMAGE || op == BIP_OP_REMOTE_DISP ? sizeof(tBIP_PUT_HDL_RSP) : 1;
}

// Runs before the permission test in post_op, so refused calls show up in the trace too. The size
// shown is that of the record, without header or lists.
void api_trace(const char *fn, uint8_t handle, tBIP_OPER op, uint32_t fns, uint32_t bit, size_t size) {
  BIP_TRACE_AT(BT_TRACE_LEVEL_WARNING + 1, TRACE_TYPE_API, "%s", fn);
  BIP_TRACE_AT(BT_TRACE_LEVEL_WARNING + 1, TRACE_TYPE_API, "msg_size: x%x, p_data:x%x", static_cast<unsigned>(size),
               0u);
  BIP_TRACE_DEBUG("handle: %d, op_ind:%d", handle, op);
  BIP_TRACE_DEBUG("service: %d, fns:x%x, fn:x%x", BIP_CheckService(handle), fns, bit);
}

// The image handle a pointer names, copied behind the record (at most 7 characters).
char *copy_handle(tBIP_API_MSG *m, size_t *p_used, const char *p_handle) {
  // Null stays null, which lets the role tell a missing handle from an empty one.
  if (p_handle == nullptr) return nullptr;
  auto *dst = static_cast<char *>(bip_api_place(m, p_used, BIP_IMG_HDL_SIZE));
  bip_copy_text(dst, BIP_IMG_HDL_SIZE, p_handle, strnlen(p_handle, BIP_IMG_HDL_SIZE - 1));
  return dst;
}

// p_src is still the caller's pointer, taken from the record's flat copy. The elements are copied
// before the API call returns, so the caller's list need not outlive it. T must be a type that
// memcpy may copy.
template <typename T>
T *copy_list(tBIP_API_MSG *m, size_t *p_used, const T *p_src, size_t count) {
  if (p_src == nullptr || count == 0) return nullptr;
  auto *dst = static_cast<T *>(bip_api_place(m, p_used, count * sizeof(T)));
  memcpy(dst, p_src, count * sizeof(T));
  return dst;
}

// The bytes a get answer's lists take behind the record.
size_t get_rsp_extra(tBIP_OPER op, const void *p_data) {
  // Has to stay in step with copy_get_rsp_lists: every list copied there needs its room here,
  // rounded up one by one. Three listing entries take 3 * 42 = 126 bytes, rounded to 128; two
  // variants and one attachment take 48 + 272 = 320.
  switch (op) {
    case BIP_OP_GET_CAPS: {
      auto *c = static_cast<const tBIP_IMAGING_CAPS *>(p_data);
      // The counts alone decide the room, even if a list pointer is null. Such room is left
      // unused, and copy_get_rsp_lists then sets the count to 0.
      return align_up(c->num_img_fmts * sizeof(tBIP_IMAGE_DESC)) + align_up(c->num_att_fmts * sizeof(tBIP_ATTACH_FMT));
    }
    case BIP_OP_GET_IMG_LIST: {
      auto *l = static_cast<const tBIP_LIST_RSP *>(p_data);
      return l->p_list ? align_up(static_cast<size_t>(l->nb_ret) * sizeof(tBIP_IMAGE_LIST_ENTRY)) : 0;
    }
    case BIP_OP_GET_IMG_PROPS: {
      auto *r = static_cast<const tBIP_PROPS_RSP *>(p_data);
      return align_up(r->props.num_variants * sizeof(tBIP_IMAGE_DESC)) +
             align_up(r->props.num_attachments * sizeof(tBIP_ATTACH_ITEM));
    }
    // 16 bytes are reserved whether or not a handle is given; copy_handle takes the last 8 of
    // them.
    case BIP_OP_GET_MONITORING: return kAlign + BIP_IMG_HDL_SIZE;
    default: return 0;
  }
}

// Expects the record to be copied into the message already. It swaps each caller pointer in it for
// one into the same buffer, so that the role can read the lists after the API call has returned.
void copy_get_rsp_lists(tBIP_API_MSG *m, tBIP_OPER op, size_t *used) {
  switch (op) {
    case BIP_OP_GET_CAPS: {
      auto *c = static_cast<tBIP_IMAGING_CAPS *>(m->p_data);
      c->p_img_fmts = copy_list(m, used, c->p_img_fmts, c->num_img_fmts);
      c->p_att_fmts = copy_list(m, used, c->p_att_fmts, c->num_att_fmts);
      // A count without a list would send the reader through a null pointer, so the two are
      // cleared together.
      if (c->p_img_fmts == nullptr) c->num_img_fmts = 0;
      if (c->p_att_fmts == nullptr) c->num_att_fmts = 0;
      BIP_TRACE_DEBUG("total:%d", m->size);
      break;
    }
    case BIP_OP_GET_IMG_LIST: {
      auto *l = static_cast<tBIP_LIST_RSP *>(m->p_data);
      // Unlike the counts of the other answers, nb_ret keeps its value when p_list is null, so a
      // reader has to test the pointer before walking the entries.
      l->p_list = copy_list(m, used, l->p_list, l->nb_ret);
      BIP_TRACE_DEBUG("total:%d", m->size);
      break;
    }
    case BIP_OP_GET_IMG_PROPS: {
      auto *r = static_cast<tBIP_PROPS_RSP *>(m->p_data);
      BIP_TRACE_DEBUG("msg_size:%d, extra1:%d, extra2:%d", m->size, r->props.num_variants, r->props.num_attachments);
      r->props.p_variants = copy_list(m, used, r->props.p_variants, r->props.num_variants);
      r->props.p_attachments = copy_list(m, used, r->props.p_attachments, r->props.num_attachments);
      if (r->props.p_variants == nullptr) r->props.num_variants = 0;
      if (r->props.p_attachments == nullptr) r->props.num_attachments = 0;
      break;
    }
    case BIP_OP_GET_MONITORING: {
      auto *r = static_cast<tBIP_MONITOR_RSP *>(m->p_data);
      r->p_handle = copy_handle(m, used, r->p_handle);
      break;
    }
    default: break;
  }
}

// The common path of the four request/answer functions: permission, record, copy.
tBIP_STATUS post_op(const char *fn, uint8_t handle, tBIP_OPER op, const void *p_data, bool answer) {
  // Gets are 1 to 9 and puts start at 0x80, so the code alone picks the table. One of g and pp at
  // most is set; with neither, the operation is unknown and the call is refused.
  const bool is_get = op >= BIP_OP_GET_CAPS && op <= BIP_OP_GET_STATUS;
  const tBIP_GET_OP *g = is_get ? bip_get_op(op) : nullptr;
  const tBIP_PUT_OP *pp = is_get ? nullptr : bip_put_op(op);
  if (handle < BIP_HANDLE_IP || handle > BIP_HANDLE_RP || (g == nullptr && pp == nullptr)) return BIP_BAD_PARAM;
  const uint32_t bit = g ? g->fn : pp->fn;
  const uint32_t fns = allowed_fns(handle);
  // Requests go out on handles 4 and 6, answers on 5 and 7; the record column follows.
  const bool rsp_column = handle == BIP_HANDLE_IS || handle == BIP_HANDLE_RP;
  size_t rec = 0;
  if (is_get) rec = rsp_column ? get_rsp_size(op) : get_req_size(op);
  else rec = rsp_column ? put_rsp_size(op) : put_req_size(op);
  api_trace(fn, handle, op, fns, bit, rec);
  // Past this test p_data is non-null for every operation with a record, which the casts below
  // depend on.
  if ((fns & bit) == 0 || (rec != 0 && p_data == nullptr)) return BIP_BAD_PARAM;
  if (!is_get && op == BIP_OP_REMOTE_DISP && !rsp_column) {
    // Checked here, in the caller's context, so a command outside 1 to 4 is reported at once
    // instead of being posted.
    uint8_t cmd = static_cast<const tBIP_DISPLAY_REQ *>(p_data)->cmd;
    if (cmd < BIP_DISP_NEXT || cmd > BIP_DISP_CURRENT) return BIP_BAD_PARAM;
  }
  // These cases must match the copying cases further down. If a list were copied without room
  // counted here, bip_api_place would hand out space inside the record.
  size_t extra = 0;
  if (is_get && rsp_column) extra = get_rsp_extra(op, p_data);
  else if (is_get && op == BIP_OP_GET_IMAGE) extra = align_up(sizeof(tBIP_IMAGE_DESC));
  else if (!is_get && op == BIP_OP_REMOTE_DISP && !rsp_column) extra = kAlign + BIP_IMG_HDL_SIZE;
  const uint8_t role = answer ? server_role(handle) : client_role(handle);
  const uint8_t cmd = is_get ? BIP_CMD_API_GET : BIP_CMD_API_PUT;
  // The operation code travels in layer_specific, since the event names just the role and get or
  // put.
  tBIP_API_MSG *m = bip_api_msg(bip_msg(role, cmd), op, rec, extra);
  if (m == nullptr) return BIP_NO_RESOURCES;
  // After this copy the pointers inside the record still aim at the caller's memory; the steps
  // below replace them before the message is posted.
  if (rec) memcpy(m->p_data, p_data, rec);
  size_t used = 0;
  if (is_get && rsp_column) {
    copy_get_rsp_lists(m, op, &used);
  } else if (is_get && op == BIP_OP_GET_IMAGE) {
    auto *r = static_cast<tBIP_GET_IMG_REQ *>(m->p_data);
    // The wanted format is optional: a null p_desc stays null, and the 24 bytes reserved for it go
    // unused.
    r->p_desc = copy_list(m, &used, r->p_desc, 1);
  } else if (!is_get && op == BIP_OP_REMOTE_DISP && !rsp_column) {
    auto *r = static_cast<tBIP_DISPLAY_REQ *>(m->p_data);
    r->p_handle = copy_handle(m, &used, r->p_handle);
  }
  if (rec == 0) m->p_data = nullptr;
  post(m);
  return BIP_SUCCESS;
}

}  // namespace

// Builds one zeroed buffer laid out as header, record at kRecOffset, then `extra` bytes at the end
// for bip_api_place. `extra` must be a multiple of 8 to keep those places aligned. Null means too
// large or no buffer, and the callers here answer both with BIP_NO_RESOURCES. The caller owns the
// message until it is posted.
tBIP_API_MSG *bip_api_msg(uint16_t event, uint16_t ls, size_t rec_len, size_t extra) {
  const size_t total = kRecOffset + align_up(rec_len) + extra;
  // Tested on the full size_t, before the casts to 16 bits. BIP_API_MSG_MAX therefore has to fit
  // both 16 bits and a buffer of the large data pool, or the memset below would run past the end.
  if (total > BIP_API_MSG_MAX) return nullptr;
  // Answers with long lists (a listing, many variants or formats) pass the public pools'
  // largest buffer; they take one of OBEX's large data buffers, as a packet's worth would.
  auto *m = static_cast<tBIP_API_MSG *>(total > GKI_BUF3_SIZE ? GKI_getpoolbuf(OBX_LRG_DATA_POOL_ID)
                                                               : GKI_getbuf(static_cast<uint16_t>(total)));
  if (m == nullptr) return nullptr;
  // BIP_Auth relies on this: fields it doesn't set must read as null or 0.
  memset(m, 0, total);
  m->hdr.event = event;
  // Counts the message header structure alone; the whole length, which bip_api_place works from,
  // is in m->size.
  m->hdr.len = sizeof(tBIP_API_MSG);
  m->hdr.layer_specific = ls;
  m->size = static_cast<uint16_t>(total);
  m->p_data = rec_len ? reinterpret_cast<uint8_t *>(m) + kRecOffset : nullptr;
  return m;
}

// *p_used starts at 0 and must be carried through all places of one message. With size 200, a
// first place of 42 bytes brings it to 48 and starts at offset 152; a second of 8 brings it to 56
// and starts at 144.
void *bip_api_place(tBIP_API_MSG *p_msg, size_t *p_used, size_t len) {
  // Places are taken from the message's end backwards; the callers sized `extra` from the
  // same counts, so they never reach the record.
  *p_used += align_up(len);
  return reinterpret_cast<uint8_t *>(p_msg) + p_msg->size - *p_used;
}

void BIP_SetFsCbacks(tBIP_FS_OPEN *p_open, tBIP_FS_CLOSE *p_close, tBIP_FS_READ *p_read, tBIP_FS_WRITE *p_write,
                     tBIP_FS_SEEK *p_seek) {
  // Stored directly in the control block instead of going through a message, so it takes effect at
  // once and replaces all five call-outs together.
  bip_cb.fs = {p_open, p_close, p_read, p_write, p_seek};
}

tBIP_STATUS BIP_StartInitiator(const tBIP_IP_START *p_start) {
  return post_start(BIP_ROLE_IP, p_start, sizeof(tBIP_IP_START));
}
tBIP_STATUS BIP_StartRefService(const tBIP_IS_START *p_start) {
  return post_start(BIP_ROLE_IS, p_start, sizeof(tBIP_IS_START));
}
tBIP_STATUS BIP_StartResponder(const tBIP_RP_START *p_start) {
  return post_start(BIP_ROLE_RP, p_start, sizeof(tBIP_RP_START));
}

// The start record plus the peer's address, which the API function looks up itself because the
// caller's record has no field for it.
struct tBIP_RS_START_MSG {
  BD_ADDR peer;
  tBIP_RS_START start;
};

tBIP_STATUS BIP_ConRefService(const tBIP_RS_START *p_start) {
  if (p_start == nullptr) return BIP_BAD_PARAM;
  tBIP_API_MSG *m = bip_api_msg(bip_msg(BIP_ROLE_RS, BIP_CMD_API_START), 0, sizeof(tBIP_RS_START_MSG), 0);
  if (m == nullptr) return BIP_NO_RESOURCES;
  auto *r = static_cast<tBIP_RS_START_MSG *>(m->p_data);
  // The client connects back to the device the responder is connected to, so the responder must be
  // at least in BIP_SS_CONN. The address is written straight into the message, hence the buffer is
  // taken first and has to be freed here when the lookup fails.
  if (bip_cb.rp.state.load() < BIP_SS_CONN || bip_ops->get_peer_addr(bip_cb.rp.obx_handle, r->peer) == 0) {
    GKI_freebuf(m);
    return BIP_NO_RESOURCES;
  }
  r->start = *p_start;
  post(m);
  return BIP_SUCCESS;
}

tBIP_STATUS BIP_StopInitiator(void) { return post_stop(BIP_ROLE_IP, false); }
tBIP_STATUS BIP_DisconRefService(void) { return post_stop(BIP_ROLE_RS, false); }
tBIP_STATUS BIP_StopRefService(void) { return post_stop(BIP_ROLE_IS, false); }
tBIP_STATUS BIP_StopResponder(void) { return post_stop(BIP_ROLE_RP, false); }

// Ends a server's connection with the "keep listening" flag, where the stop functions above send
// no payload. The client handles 4 and 6 are refused.
tBIP_STATUS BIP_Close(UINT8 handle) {
  if (handle == BIP_HANDLE_IS) return post_stop(BIP_ROLE_IS, true);
  if (handle == BIP_HANDLE_RP) return post_stop(BIP_ROLE_RP, true);
  return BIP_BAD_PARAM;
}

tBIP_STATUS BIP_GetRequest(UINT8 handle, tBIP_OPER op, const void *p_data) {
  // post_op accepts gets and puts alike, so this test is what stops a put code from going out
  // through a get function.
  if (op < BIP_OP_GET_CAPS || op > BIP_OP_GET_STATUS) return BIP_BAD_PARAM;
  return post_op("BIP_GetRequest", handle, op, p_data, false);
}

tBIP_STATUS BIP_GetResponse(UINT8 handle, tBIP_OPER op, const void *p_data) {
  if (op < BIP_OP_GET_CAPS || op > BIP_OP_GET_STATUS) return BIP_BAD_PARAM;
  return post_op("BIP_GetResponse", handle, op, p_data, true);
}

tBIP_STATUS BIP_PutRequest(UINT8 handle, tBIP_OPER op, const void *p_data) {
  // The upper bound also shuts out BIP_OP_PUT_FILE_NAME (0x87), which exists as an answer and not
  // as a request.
  if (op < BIP_OP_PUT_IMAGE || op > BIP_OP_START_ARCHIVE) return BIP_BAD_PARAM;
  return post_op("BIP_PutRequest", handle, op, p_data, false);
}

tBIP_STATUS BIP_PutResponse(UINT8 handle, tBIP_OPER op, const void *p_data) {
  // Handled ahead of the range check, which would refuse this code. It also skips post_op, so no
  // function bit is needed.
  if (op == BIP_OP_PUT_FILE_NAME) {
    // The file-name answer: any handle's server role, the name with its terminator.
    if (handle < BIP_HANDLE_IP || handle > BIP_HANDLE_RP) return BIP_BAD_PARAM;
    const char *name = static_cast<const char *>(p_data);
    // Cuts the name to 200 characters, leaving room for the NUL. A 9-character name makes a
    // 10-byte record, an empty name a 1-byte one, and a null name none at all, so the role can
    // tell the last two apart.
    const size_t n = name ? strnlen(name, BIP_NAME_SIZE - 1) : 0;
    tBIP_API_MSG *m = bip_api_msg(bip_msg(server_role(handle), BIP_CMD_API_PUT), op, name ? n + 1 : 0, 0);
    if (m == nullptr) return BIP_NO_RESOURCES;
    if (name) bip_copy_text(static_cast<char *>(m->p_data), n + 1, name, n);
    else m->p_data = nullptr;
    post(m);
    return BIP_SUCCESS;
  }
  if (op < BIP_OP_PUT_IMAGE || op > BIP_OP_START_ARCHIVE) return BIP_BAD_PARAM;
  return post_op("BIP_PutResponse", handle, op, p_data, true);
}

tBIP_STATUS BIP_AbortRequest(UINT8 handle) {
  uint8_t role;
  // Requests are sent by the client roles, so an abort is accepted for their two handles alone.
  if (handle == BIP_HANDLE_IP) role = BIP_ROLE_IP;
  else if (handle == BIP_HANDLE_RS) role = BIP_ROLE_RS;
  else return BIP_NOT_ALLOWED;
  tBIP_API_MSG *m = bip_api_msg(bip_msg(role, BIP_CMD_API_ABORT), 0, 0, 0);
  if (m == nullptr) return BIP_NO_RESOURCES;
  post(m);
  return BIP_SUCCESS;
}

tBIP_STATUS BIP_Auth(UINT8 handle, const tBIP_AUTH *p_auth) {
  if (handle < BIP_HANDLE_IP || handle > BIP_HANDLE_RP) return BIP_NO_RESOURCES;
  // Works only while the role numbers run from 0 in the same order as the handles: 4 is IP, 5 is
  // IS, 6 is RS, 7 is RP.
  const uint8_t role = static_cast<uint8_t>(handle - BIP_HANDLE_IP);
  // Password and user id are independent, and each needs both a pointer and a length. With
  // neither, the message is still posted, carrying an all-zero record.
  const bool pwd = p_auth && p_auth->p_password && p_auth->password_len;
  const bool uid = p_auth && p_auth->p_userid && p_auth->userid_len;
  // Each part is rounded on its own, as bip_api_place does: a 5-byte password and a 9-byte user id
  // need 8 + 16 = 24 bytes.
  const size_t extra = (pwd ? align_up(p_auth->password_len) : 0) + (uid ? align_up(p_auth->userid_len) : 0);
  tBIP_API_MSG *m = bip_api_msg(bip_msg(role, BIP_CMD_API_AUTH), 0, sizeof(tBIP_AUTH), extra);
  if (m == nullptr) return BIP_NO_RESOURCES;
  auto *a = static_cast<tBIP_AUTH *>(m->p_data);
  size_t used = 0;
  if (pwd) {
    // The record is filled field by field, so no caller pointer gets into the message. The bytes
    // are copied without a terminator; readers must go by the length.
    a->p_password = static_cast<UINT8 *>(bip_api_place(m, &used, p_auth->password_len));
    memcpy(a->p_password, p_auth->p_password, p_auth->password_len);
    a->password_len = p_auth->password_len;
  }
  if (uid) {
    a->p_userid = static_cast<UINT8 *>(bip_api_place(m, &used, p_auth->userid_len));
    memcpy(a->p_userid, p_auth->p_userid, p_auth->userid_len);
    a->userid_len = p_auth->userid_len;
  }
  post(m);
  return BIP_SUCCESS;
}

// Reads the role's current service directly, without a message to the BTU task. An unknown handle
// gives 0, which is no valid service number.
tBIP_SERVICE BIP_CheckService(UINT8 handle) {
  switch (handle) {
    case BIP_HANDLE_IP: return bip_cb.ip.service.load();
    case BIP_HANDLE_IS: return bip_cb.is.service.load();
    case BIP_HANDLE_RS: return bip_cb.rs.service.load();
    case BIP_HANDLE_RP: return bip_cb.rp.service.load();
    default: return 0;
  }
}

void BIP_Init(void) { bip_cb_reset(); }
