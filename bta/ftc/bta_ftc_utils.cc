// The file-transfer client's operations: get and put a file, list a folder, change and
// make folders, remove, abort, and the phonebook server's application parameters.
#include <cstring>

#include "bta_fs_co.h"
#include "bta_ftc_int.h"
#include "bta_fts_api.h"

namespace {
// Runs one file-transfer operation at a time over an OBEX session, keeping its progress in the
// shared control block cb. A request handler checks that cb.obx_oper is free, builds a packet and
// sends it; the peer's response or a finished file call then arrives as an event whose handler
// takes the next step. A get goes round request, response and local write, a put goes round local
// read, request and response. A transfer ends through a completion event, after which the file is
// closed, the result reported and cb reset. An abort marks cb.abort_flags, which the response and
// file handlers check before going on.
tBTA_FTC_CB &cb = bta_ftc_cb;
const tBTA_FTC_OPS &o() { return bta_ftc_ops(); }
tBTA_FTC_OBX_EVT *obx(BT_HDR *p_msg) { return bta_sys_body<tBTA_FTC_OBX_EVT>(p_msg); }
bool is_pbap() { return cb.sdp_service == 0x112F; }

// For events that carry nothing but a status; the other members of the data stay zero.
void report(tBTA_FTC_EVT evt, tBTA_FTC_STATUS status) {
  tBTA_FTC data{};
  data.status = status;
  bta_ftc_cback(evt, &data);
}

// Raises the completion event rather than cleaning up in place. Set cb.obx_oper before calling:
// bta_ftc_trans_cmpl chooses the event to report from it and reports nothing for FTC_OP_NONE.
void complete(UINT8 rsp) { bta_ftc_sm_internal(BTA_FTC_OBX_CMPL_EVT, rsp); }
// Tells an abort started by a local read failure, which sets cb.file_error, from one the
// application asked for.
UINT8 abort_code() { return cb.file_error ? OBX_RSP_INTERNAL_SERVER_ERROR : OBX_RSP_GONE; }

// Application parameters: tag, length, big-endian value.
struct AppParams {
  UINT8 buf[96];
  UINT16 n = 0;
  void add(UINT8 tag, const UINT8 *p, UINT8 len) {
    // An item goes in whole or not at all, so the buffer never ends in half an item. With n at 0 a
    // value of 94 bytes just fits the 96; one of 95 is dropped.
    if (n + 2u + len > sizeof(buf)) return;
    buf[n++] = tag;
    buf[n++] = len;
    memcpy(buf + n, p, len);
    n = static_cast<UINT16>(n + len);
  }
  void u8(UINT8 tag, UINT8 v) { add(tag, &v, 1); }
  // High byte first: tag 4 with value 300 is stored as 04 02 01 2C.
  void u16(UINT8 tag, UINT16 v) {
    const UINT8 b[2] = {UINT8(v >> 8), UINT8(v)};
    add(tag, b, 2);
  }
  // With no items there is no header to add, and that counts as success.
  bool put(BT_HDR *p_pkt) const { return n == 0 || OBX_AddByteStrHdr(p_pkt, OBX_HI_APP_PARMS, buf, n); }
};

void send_abort_req() {
  // Lets several handlers call this for the same abort: only the first call finds the not-sent
  // state and sends, and with no abort asked for it does nothing.
  if (cb.abort_flags != FTC_ABORT_REQ_NOT_SENT) return;
  cb.abort_flags = FTC_ABORT_REQ_SENT;
  o().abort_req(cb.obx_handle, nullptr);
  cb.timer_active = TRUE;
  // Bounds the wait for the peer's answer; bta_ftc_obx_abort_rsp stops the timer.
  bta_sys_start_timer(&cb.rsp_timer, BTA_FTC_RSP_TOUT_EVT, static_cast<INT32>(p_bta_ft_cfg->abort_tout));
}

// The next Get of a transfer; 0x20 when a request is outstanding.
UINT8 send_get_req() {
  if (cb.abort_flags) {
    bta_ftc_free_pkt(cb.p_obx);
    send_abort_req();
    return OBX_RSP_OK;  // the abort is outstanding: its answer ends the transfer
  }
  // The first round of a file get finds the packet bta_ftc_init_getfile prepared, with its name
  // and parameters. Later rounds find none and send a bare request for more.
  if (cb.p_obx == nullptr) cb.p_obx = OBX_HdrInit(cb.obx_handle, BTA_FTC_REQ_SIZE);
  BT_HDR *p = cb.p_obx;
  // The packet is given up before the call, so a failure that leads to the completion's clean-up
  // does not free it a second time.
  cb.p_obx = nullptr;
  if (p == nullptr || o().get_req(cb.obx_handle, TRUE, p) != OBX_SUCCESS) return BTA_FTC_RSP_INVALID;
  cb.req_pending = TRUE;
  return OBX_RSP_OK;
}

void next_get() {
  const UINT8 code = send_get_req();
  if (code != OBX_RSP_OK) complete(code);
}

// Reports a failed listing as a final LIST event. With end_op false the operation state and packet
// are left alone, either because another operation is still running or because the caller resets
// them itself.
void listing_err(tBTA_FTC_STATUS status, bool end_op = true) {
  if (end_op && cb.obx_oper == FTC_OP_LIST) cb.obx_oper = FTC_OP_NONE;
  if (end_op) bta_ftc_free_pkt(cb.p_obx);
  tBTA_FTC data{};
  data.list.final = TRUE;
  data.list.status = status;
  bta_ftc_cback(BTA_FTC_LIST_EVT, &data);
}

// Sends one listing request. A null p_dir means the next part of a running listing and adds no
// headers; an empty string or "." starts a listing of the current folder without a Name header;
// other text names the folder.
void get_listing(const char *p_dir, const tBTA_FTC_LST_PARAMS *p_param) {
  cb.p_obx = OBX_HdrInit(cb.obx_handle, BTA_FTC_REQ_SIZE);
  bool ok = cb.p_obx != nullptr;
  if (ok && p_dir != nullptr) {
    cb.first_req_pkt = TRUE;
    ok = OBX_AddTypeHdr(cb.p_obx, is_pbap() ? "x-bt/vcard-listing" : "x-obex/folder-listing");
    if (ok && p_dir[0] != '\0' && strcmp(p_dir, ".") != 0) ok = OBX_AddUtf8NameHdr(cb.p_obx, p_dir);
    if (ok && is_pbap() && p_param != nullptr) {
      AppParams ap;
      // Out-of-range or default values produce no item: an order of 3, a count of 0xFFFF or an
      // offset of 0 leaves the choice to the server.
      if (p_param->order < 3) ap.u8(1, p_param->order);
      if (p_param->p_value != nullptr)
        ap.add(2, reinterpret_cast<const UINT8 *>(p_param->p_value),
               static_cast<UINT8>(strnlen(p_param->p_value, BTA_FTC_MAX_SEARCH_LEN)));
      if (p_param->attribute < 3) ap.u8(3, p_param->attribute);
      if (p_param->max_list_count != 0xFFFF) ap.u16(4, p_param->max_list_count);
      if (p_param->list_start_offset != 0) ap.u16(5, p_param->list_start_offset);
      ok = ap.put(cb.p_obx);
    }
  }
  if (!ok) {
    listing_err(BTA_FTC_FAIL);
    return;
  }
  BT_HDR *p = cb.p_obx;
  cb.p_obx = nullptr;
  if (o().get_req(cb.obx_handle, TRUE, p) != OBX_SUCCESS) {
    listing_err(BTA_FTC_FAIL);
    return;
  }
  // Set only once the request is out, so a first request that fails leaves the client free for
  // another operation.
  cb.obx_oper = FTC_OP_LIST;
  cb.req_pending = TRUE;
}

void proc_list_data(UINT8 rsp, BT_HDR *p_pkt) {
  APPL_TRACE_DEBUG("first_req_pkt: %d ", cb.first_req_pkt);
  if (rsp != OBX_RSP_CONTINUE && rsp != OBX_RSP_OK) {
    GKI_freebuf(p_pkt);
    listing_err(bta_ftc_convert_obx_to_ftc_status(rsp));
    return;
  }
  const bool final = rsp == OBX_RSP_OK;
  tBTA_FTC_PB_RSP pb{};
  // Kept in a local because the flag is cleared before the body is read, while the choices below
  // still depend on it.
  const bool first = cb.first_req_pkt;
  if (first && is_pbap()) bta_ftc_proc_pbap_param(&pb, p_pkt);
  cb.first_req_pkt = FALSE;
  UINT8 *p_body = nullptr;
  UINT16 len = 0;
  BOOLEAN end = FALSE;
  const UINT8 n = OBX_ReadBodyHdr(p_pkt, &p_body, &len, &end);
  // An empty body is passed on only if it ends the listing. A missing body is an error once the
  // listing has begun or when the response is final; in a first response that says continue, it
  // merely leads to the next request.
  if (n != 0 && (len > 0 || final || end)) {
    tBTA_FTC data{};
    data.list.p_param = first && is_pbap() ? &pb : nullptr;
    data.list.data = p_body;
    data.list.len = len;
    data.list.final = final;
    data.list.status = BTA_FTC_OK;
    bta_ftc_cback(BTA_FTC_LIST_EVT, &data);
  } else if (n == 0 && (!first || final)) {
    GKI_freebuf(p_pkt);
    listing_err(0x24);
    return;
  }
  // The reported data points into this packet, so it can be freed only after the callback has
  // returned.
  GKI_freebuf(p_pkt);
  if (!final) {
    // The listing stays the current operation while the abort is outstanding, so that its answer
    // can still end it.
    if (cb.abort_flags) send_abort_req();
    else get_listing(nullptr, nullptr);
  } else {
    cb.obx_oper = FTC_OP_NONE;
  }
}

// A put packet: the first with Name and Length, the others with the file's next bytes.
void cont_put_file(bool first) {
  if (cb.abort_flags) {
    send_abort_req();
    return;
  }
  cb.p_obx = OBX_HdrInit(cb.obx_handle, cb.peer_mtu);
  if (cb.p_obx == nullptr) {
    complete(BTA_FTC_RSP_INVALID);
    return;
  }
  if (first) {
    // Only the last part of the local path goes to the peer: with '/' as separator, "/data/a.txt"
    // is sent as "a.txt". A path with no separator, or one ending in it, fails the put.
    const char *p_sep = strrchr(cb.p_name, p_bta_fs_cfg->path_separator);
    if (p_sep == nullptr || p_sep[1] == '\0' || !OBX_AddUtf8NameHdr(cb.p_obx, p_sep + 1)) {
      complete(BTA_FTC_RSP_INVALID);
      return;
    }
    if (cb.file_size != BTA_FS_LEN_UNKNOWN) OBX_AddLengthHdr(cb.p_obx, cb.file_size);
    BT_HDR *p = cb.p_obx;
    cb.p_obx = nullptr;
    // Not final, since the body follows. The file is first read when the peer answers this packet
    // with continue.
    if (o().put_req(cb.obx_handle, FALSE, p) != OBX_SUCCESS) {
      complete(BTA_FTC_RSP_INVALID);
      return;
    }
    cb.req_pending = TRUE;
    return;
  }
  cb.p_start = OBX_AddBodyStart(cb.p_obx, &cb.body_space);
  if (cb.p_start == nullptr) {
    complete(BTA_FTC_RSP_INVALID);
    return;
  }
  cb.fop_pending = TRUE;
  // The file is read straight into the packet's body, so cb.p_obx must stay in place until
  // bta_ftc_ci_read has closed the body and sent it.
  bta_fs_co_read(cb.fd, cb.p_start, cb.body_space, BTA_FTC_CI_READ_EVT, 0, cb.app_id);
}

// A get's answer: the phonebook parameters once, then the body into the local file.
void proc_get_rsp(UINT8 rsp, BT_HDR *p_pkt) {
  if (rsp != OBX_RSP_CONTINUE && rsp != OBX_RSP_OK) {
    GKI_freebuf(p_pkt);
    complete(rsp);
    return;
  }
  if (cb.abort_flags) {
    GKI_freebuf(p_pkt);
    // On continue the peer still has data, so it must be told to stop. After a final response
    // there is nothing left to abort, and the get ends at once with the abort's code.
    if (rsp == OBX_RSP_CONTINUE) send_abort_req();
    else complete(abort_code());
    return;
  }
  // Remembered for bta_ftc_ci_write, which runs later and no longer has the response code.
  cb.final = rsp == OBX_RSP_OK;
  if (cb.first_req_pkt) {
    cb.first_req_pkt = FALSE;
    if (cb.obj_type == BTA_FTC_GET_PB) {
      tBTA_FTC data{};
      bta_ftc_proc_pbap_param(&data.pb, p_pkt);
      bta_ftc_cback(BTA_FTC_PHONEBOOK_EVT, &data);
      // A size query wants only the parameters just reported; no local file was opened for it, so
      // nothing may be written.
      if (cb.size_query) {
        GKI_freebuf(p_pkt);
        complete(rsp);
        return;
      }
    }
    if (!OBX_ReadLengthHdr(p_pkt, &cb.file_size)) cb.file_size = BTA_FS_LEN_UNKNOWN;
  }
  UINT8 *p_body = nullptr;
  UINT16 len = 0;
  BOOLEAN end = FALSE;
  const UINT8 n = OBX_ReadBodyHdr(p_pkt, &p_body, &len, &end);
  if (n == 1 && len > 0) {
    // The write reads from the packet's body, so the packet is parked in cb.p_obx until
    // bta_ftc_ci_write frees it.
    cb.p_obx = p_pkt;
    cb.offset = len;
    cb.fop_pending = TRUE;
    bta_fs_co_write(cb.fd, p_body, len, BTA_FTC_CI_WRITE_EVT, 0, cb.app_id);
    return;
  }
  GKI_freebuf(p_pkt);
  // Two from the body read is refused as a bad request. Otherwise there is nothing to write: a
  // final response or an ended body finishes the get, and anything else asks for more.
  if (n == 2) complete(OBX_RSP_BAD_REQUEST);
  else if (cb.final || (n == 1 && end)) complete(rsp);
  else next_get();
}

// The abort's bookkeeping when a file call-in comes back: TRUE when it was one.
bool abort_on_callin() {
  if (!cb.abort_flags) return false;
  const UINT8 before = cb.abort_flags;
  cb.abort_flags |= FTC_ABORT_COMPLETED;
  // Both the peer's answer and the file answer must be in before the transfer ends. If the peer's
  // came first, end it here; if not, bta_ftc_obx_abort_rsp does, because the caller has already
  // cleared fop_pending.
  if ((before & (FTC_ABORT_REQ_SENT | FTC_ABORT_RSP_RCVD)) == (FTC_ABORT_REQ_SENT | FTC_ABORT_RSP_RCVD))
    complete(abort_code());
  return true;
}

// Returns a GKI buffer the caller owns, or null. Text beyond max_path_len characters is cut, and
// extra adds spare room behind the path.
char *copy_path(const char *p_src, size_t extra) {
  const size_t max = p_bta_fs_cfg->max_path_len;
  const size_t size = max + 1 + extra;
  auto *p = static_cast<char *>(GKI_getbuf(static_cast<UINT16>(size)));
  if (p == nullptr) return nullptr;
  strncpy(p, p_src, max);
  p[max] = '\0';
  return p;
}
}  // namespace

// Fills in the phonebook size and the new missed calls, each with a flag saying it was present.
// The bytes 08 02 01 2C 09 01 03 give a size of 300 at offset 0, then 3 missed calls at offset 4,
// and the walk ends at 7. Without the header p_rsp is left untouched.
void bta_ftc_proc_pbap_param(tBTA_FTC_PB_RSP *p_rsp, BT_HDR *p_pkt) {
  UINT8 *p = nullptr;
  UINT16 len = 0;
  if (!OBX_ReadByteStrHdr(p_pkt, OBX_HI_APP_PARMS, &p, &len, 0) || p == nullptr) return;
  // Each item: tag, length, value; an item cut by the header's end ends the walk.
  UINT16 i = 0;
  while (i + 2u <= len) {
    const UINT8 tag = p[i], n = p[i + 1];
    // The length byte comes from the peer, so it is checked against the header before the value is
    // read.
    if (i + 2u + n > len) {
      APPL_TRACE_WARNING("FTC: application parameter 0x%02x of %u bytes cut at %u", tag, n, len - i - 2u);
      break;
    }
    const UINT8 *v = p + i + 2;
    if (tag == 8 && n == 2) {
      p_rsp->pb_size = static_cast<UINT16>(v[0] << 8 | v[1]);
      p_rsp->pb_size_present = TRUE;
    } else if (tag == 9 && n == 1) {
      p_rsp->new_missed_calls = v[0];
      p_rsp->nmc_present = TRUE;
    } else if (tag == 8 || tag == 9) {
      APPL_TRACE_WARNING("FTC: application parameter 0x%02x with length %u: skipped", tag, n);
    }
    // Cannot wrap: the check above keeps the sum within len, itself a UINT16. Unknown tags are
    // stepped over here too.
    i = static_cast<UINT16>(i + 2u + n);
  }
  // True for a single leftover byte, a tag without its length. A cut value has had its warning in
  // the loop.
  if (i != len && i + 2u > len && i < len) APPL_TRACE_WARNING("FTC: application parameters end in a cut item");
}

void bta_ftc_auto_list(void) { get_listing(".", nullptr); }

void bta_ftc_init_getfile(BT_HDR *p_msg) {
  auto *p = bta_sys_body<tBTA_FTC_API_GET>(p_msg);
  if (cb.obx_oper != FTC_OP_NONE || (cb.sdp_service != 0x1106 && cb.sdp_service != 0x112F)) {
    report(BTA_FTC_GETFILE_EVT, BTA_FTC_FAIL);
    return;
  }
  cb.first_req_pkt = TRUE;
  cb.offset = 0;
  cb.p_obx = OBX_HdrInit(cb.obx_handle, BTA_FTC_REQ_SIZE);
  cb.p_name = copy_path(p->p_name, strlen(p->p_rem_name) + 2);
  if (cb.p_obx == nullptr || cb.p_name == nullptr) {
    bta_ftc_free_pkt(cb.p_obx);
    if (cb.p_name != nullptr) GKI_freebuf(cb.p_name);
    cb.p_name = nullptr;
    report(BTA_FTC_GETFILE_EVT, BTA_FTC_FAIL);
    return;
  }
  const bool named = OBX_AddUtf8NameHdr(cb.p_obx, p->p_rem_name);
  cb.size_query = FALSE;
  if (is_pbap() && named) {
    OBX_AddTypeHdr(cb.p_obx, p->obj_type == BTA_FTC_GET_PB ? "x-bt/phonebook" : "x-bt/vcard");
    const tBTA_FTC_PB_PARAMS *pp = p->p_param;
    // For a phonebook, a maximum count of 0 asks for its size alone. Such a query leaves out
    // filter and format and skips the local file.
    cb.size_query = p->obj_type == BTA_FTC_GET_PB && pp != nullptr && pp->max_list_count == 0;
    if (pp != nullptr) {
      AppParams ap;
      if (p->obj_type == BTA_FTC_GET_PB) ap.u16(4, pp->max_list_count);
      if (p->obj_type == BTA_FTC_GET_PB && pp->list_start_offset != 0) ap.u16(5, pp->list_start_offset);
      if (!cb.size_query && pp->filter != 0) {
        // The filter value is eight bytes, but only 32 bits are held here, so the upper four are
        // zero: 0x87 becomes seven zero bytes and then 87.
        const UINT8 f[8] = {0, 0, 0, 0, UINT8(pp->filter >> 24), UINT8(pp->filter >> 16), UINT8(pp->filter >> 8),
                            UINT8(pp->filter)};
        ap.add(6, f, 8);
      }
      if (!cb.size_query && pp->format < 2) ap.u8(7, pp->format);
      ap.put(cb.p_obx);
    }
  }
  cb.obx_oper = FTC_OP_GET_FILE;
  cb.obj_type = p->obj_type;
  if (cb.size_query) {
    const UINT8 code = send_get_req();
    if (code != OBX_RSP_OK) complete(code);
    return;
  }
  cb.fop_pending = TRUE;
  bta_fs_co_open(cb.p_name, BTA_FS_O_RDWR | BTA_FS_O_CREAT | BTA_FS_O_TRUNC, 0, BTA_FTC_CI_OPEN_EVT, cb.app_id);
}

void bta_ftc_init_putfile(BT_HDR *p_msg) {
  auto *p = bta_sys_body<tBTA_FTC_API_PUT>(p_msg);
  if (cb.obx_oper != FTC_OP_NONE) {
    report(BTA_FTC_PUTFILE_EVT, BTA_FTC_FAIL);
    return;
  }
  if (is_pbap()) {
    report(BTA_FTC_PUTFILE_EVT, BTA_FTC_NO_PERMISSION);
    return;
  }
  // Marked first, so that the failures below, which go through complete(), are reported as a
  // PUTFILE event.
  cb.obx_oper = FTC_OP_PUT_FILE;
  BOOLEAN is_dir = FALSE;
  const tBTA_FS_CO_STATUS st = bta_fs_co_access(p->p_name, BTA_FS_ACC_READ, &is_dir, cb.app_id);
  if (is_dir || st == BTA_FS_CO_EACCES) {
    complete(OBX_RSP_UNAUTHORIZED);
    return;
  }
  if (st != BTA_FS_CO_OK) {
    complete(OBX_RSP_NOT_FOUND);
    return;
  }
  cb.p_name = copy_path(p->p_name, 0);
  if (cb.p_name == nullptr) {
    complete(BTA_FTC_RSP_INVALID);
    return;
  }
  cb.fop_pending = TRUE;
  bta_fs_co_open(cb.p_name, BTA_FS_O_RDONLY, 0, BTA_FTC_CI_OPEN_EVT, cb.app_id);
}

void bta_ftc_ci_open(BT_HDR *p_msg) {
  auto *p = bta_sys_body<tBTA_FS_CI_OPEN_EVT>(p_msg);
  APPL_TRACE_DEBUG("bta_ftc_ci_open status:%d, aborting:%d", p->status, cb.abort_flags);
  if (!cb.fop_pending) return;  // nothing asked
  cb.fop_pending = FALSE;
  const bool ok = p->status == BTA_FS_CO_OK && p->fd != BTA_FS_INVALID_FD;
  // Recorded before the abort check, so that a file opened during an abort is still closed. Only a
  // get's file counts as made here; a put's file is the user's source and must outlive a failed
  // transfer.
  if (ok) {
    cb.fd = p->fd;
    cb.local_made = cb.obx_oper == FTC_OP_GET_FILE;
  }
  if (abort_on_callin()) return;
  if (!ok) {
    complete(p->status == BTA_FS_CO_EACCES ? OBX_RSP_UNAUTHORIZED : OBX_RSP_NOT_FOUND);
    return;
  }
  cb.first_req_pkt = TRUE;
  APPL_TRACE_DEBUG("first_req_pkt:%d obx_oper:%d", cb.first_req_pkt, cb.obx_oper);
  if (cb.obx_oper == FTC_OP_PUT_FILE) {
    cb.file_size = p->file_size;
    cont_put_file(true);
  } else if (cb.obx_oper == FTC_OP_GET_FILE) {
    next_get();
  } else {
    complete(BTA_FTC_RSP_INVALID);
  }
}

void bta_ftc_ci_read(BT_HDR *p_msg) {
  auto *p = bta_sys_body<tBTA_FS_CI_READ_EVT>(p_msg);
  // Drops an answer that belongs to another operation or another file.
  if (!cb.fop_pending || cb.obx_oper != FTC_OP_PUT_FILE || p->fd != cb.fd) return;
  cb.fop_pending = FALSE;
  if (cb.abort_flags) {
    cb.abort_flags |= FTC_ABORT_COMPLETED;
    if (cb.abort_flags == (FTC_ABORT_REQ_SENT | FTC_ABORT_RSP_RCVD | FTC_ABORT_COMPLETED)) complete(abort_code());
    return;
  }
  // More bytes than the body had room for is treated like a read error. No request is outstanding
  // at this point, so the abort goes out immediately, and its answer ends the put with the
  // internal-error code.
  if ((p->status != BTA_FS_CO_OK && p->status != BTA_FS_CO_EOF) || p->num_read > cb.body_space) {
    cb.file_error = TRUE;
    bta_ftc_free_pkt(cb.p_obx);
    bta_ftc_abort(p_msg);
    return;
  }
  const bool eof = p->status == BTA_FS_CO_EOF;
  // End of file closes the body and also makes the put request below final.
  OBX_AddBodyEnd(cb.p_obx, cb.p_start, p->num_read, eof);
  cb.offset = static_cast<UINT16>(cb.offset + p->num_read);
  cb.body_space = static_cast<UINT16>(cb.body_space - p->num_read);
  BT_HDR *pk = cb.p_obx;
  cb.p_obx = nullptr;
  if (o().put_req(cb.obx_handle, eof, pk) != OBX_SUCCESS) {
    complete(BTA_FTC_RSP_INVALID);
    return;
  }
  cb.req_pending = TRUE;
  tBTA_FTC data{};
  // The count is this packet's bytes, not a running total; a get's progress works the same way.
  data.prog = {cb.file_size, p->num_read};
  bta_ftc_cback(BTA_FTC_PROGRESS_EVT, &data);
}

void bta_ftc_ci_write(BT_HDR *p_msg) {
  auto *p = bta_sys_body<tBTA_FS_CI_WRITE_EVT>(p_msg);
  if (!cb.fop_pending || cb.obx_oper != FTC_OP_GET_FILE || p->fd != cb.fd) return;
  cb.fop_pending = FALSE;
  bta_ftc_free_pkt(cb.p_obx);
  if (abort_on_callin()) return;
  if (p->status != BTA_FS_CO_OK) {
    complete(BTA_FTC_RSP_INVALID);
    return;
  }
  tBTA_FTC data{};
  data.prog = {cb.file_size, cb.offset};
  bta_ftc_cback(BTA_FTC_PROGRESS_EVT, &data);
  if (cb.final) complete(OBX_RSP_OK);
  else next_get();
}

void bta_ftc_obx_put_rsp(BT_HDR *p_msg) {
  tBTA_FTC_OBX_EVT *p = obx(p_msg);
  cb.req_pending = FALSE;
  cb.first_req_pkt = FALSE;
  bta_ftc_free_pkt(p->p_pkt);
  // A delete is sent as a put, so its answer arrives here as well.
  if (cb.obx_oper == FTC_OP_PUT_FILE) {
    if (p->rsp_code == OBX_RSP_CONTINUE) cont_put_file(false);
    else complete(p->rsp_code);
  } else if (cb.obx_oper == FTC_OP_DELETE) {
    cb.obx_oper = FTC_OP_NONE;
    report(BTA_FTC_REMOVE_EVT, bta_ftc_convert_obx_to_ftc_status(p->rsp_code));
  }
}

void bta_ftc_obx_get_rsp(BT_HDR *p_msg) {
  tBTA_FTC_OBX_EVT *p = obx(p_msg);
  APPL_TRACE_DEBUG("bta_ftc_obx_get_rsp req_pending=%d obx_oper:%d", cb.req_pending, cb.obx_oper);
  cb.req_pending = FALSE;
  BT_HDR *p_pkt = p->p_pkt;
  // Takes the packet over from the event: from here on, the handler it is passed to must free it.
  p->p_pkt = nullptr;
  if (p_pkt == nullptr) {
    // A response without a packet carries nothing to read: the transfer ends on its code.
    if (cb.obx_oper == FTC_OP_GET_FILE) complete(p->rsp_code);
    else if (cb.obx_oper == FTC_OP_LIST) listing_err(bta_ftc_convert_obx_to_ftc_status(p->rsp_code));
    return;
  }
  if (cb.obx_oper == FTC_OP_GET_FILE) proc_get_rsp(p->rsp_code, p_pkt);
  else if (cb.obx_oper == FTC_OP_LIST) proc_list_data(p->rsp_code, p_pkt);
  else GKI_freebuf(p_pkt);
}

void bta_ftc_obx_setpath_rsp(BT_HDR *p_msg) {
  tBTA_FTC_OBX_EVT *p = obx(p_msg);
  cb.req_pending = FALSE;
  const tBTA_FTC_STATUS status = p->rsp_code == OBX_RSP_OK ? BTA_FTC_OK : BTA_FTC_FAIL;
  const UINT8 oper = cb.obx_oper;
  // Cleared before the report and the automatic listing, as both should find the previous
  // operation finished.
  cb.obx_oper = FTC_OP_NONE;
  bta_ftc_free_pkt(p->p_pkt);
  if (oper != FTC_OP_MKDIR && oper != FTC_OP_CHDIR) return;  // not awaited
  report(oper == FTC_OP_MKDIR ? BTA_FTC_MKDIR_EVT : BTA_FTC_CHDIR_EVT, status);
  if (status == BTA_FTC_OK && cb.sdp_service == 0x1106 && p_bta_ft_cfg->auto_file_list) bta_ftc_auto_list();
}

// Ends a put, get or listing. The order matters: the file is closed before it may be deleted, and
// its name is freed only after the delete and its trace have used it.
void bta_ftc_trans_cmpl(BT_HDR *p_msg) {
  const UINT8 rsp = obx(p_msg)->rsp_code;
  if (cb.fd != BTA_FS_INVALID_FD) {
    bta_fs_co_close(cb.fd, cb.app_id);
    cb.fd = BTA_FS_INVALID_FD;
  }
  const tBTA_FTC_STATUS status = bta_ftc_convert_obx_to_ftc_status(rsp);
  if (cb.obx_oper == FTC_OP_PUT_FILE) {
    report(BTA_FTC_PUTFILE_EVT, status);
  } else if (cb.obx_oper == FTC_OP_GET_FILE) {
    // A get that failed or was aborted leaves no partial local file behind.
    if (status != BTA_FTC_OK && cb.local_made && cb.p_name != nullptr) {
      const tBTA_FS_CO_STATUS st = bta_fs_co_unlink(cb.p_name, cb.app_id);
      APPL_TRACE_WARNING("FTC: Get File Operation Aborted or Error [%s], status 0x%02x", cb.p_name, st);
    }
    report(BTA_FTC_GETFILE_EVT, status);
  } else if (cb.obx_oper == FTC_OP_LIST) {
    // The state is reset below, so only the report is wanted.
    listing_err(status, false);
  }
  bta_ftc_free_pkt(cb.p_obx);
  if (cb.p_name != nullptr) GKI_freebuf(cb.p_name);
  cb.p_name = nullptr;
  cb.req_pending = FALSE;
  cb.obx_oper = FTC_OP_NONE;
  cb.abort_flags = 0;
  cb.file_error = FALSE;
  cb.local_made = FALSE;
  cb.size_query = FALSE;
}

void bta_ftc_listdir(BT_HDR *p_msg) {
  auto *p = bta_sys_body<tBTA_FTC_API_LIST>(p_msg);
  if (cb.obx_oper != FTC_OP_NONE) {
    listing_err(BTA_FTC_FAIL, false);  // the running operation goes on
    return;
  }
  // A missing folder becomes an empty string, because get_listing takes null for the continuation
  // of a listing.
  get_listing(p->p_dir != nullptr ? p->p_dir : "", p->p_param);
}

void bta_ftc_chdir(BT_HDR *p_msg) {
  auto *p = bta_sys_body<tBTA_FTC_API_CHDIR>(p_msg);
  if (cb.obx_oper != FTC_OP_NONE || (cb.sdp_service != 0x1106 && cb.sdp_service != 0x112F)) {
    report(BTA_FTC_CHDIR_EVT, BTA_FTC_FAIL);
    return;
  }
  BT_HDR *pk = OBX_HdrInit(cb.obx_handle, BTA_FTC_REQ_SIZE);
  // Without this flag the peer could create a missing folder; bta_ftc_mkdir passes 0 for just that
  // reason.
  UINT8 flags = OBX_SPF_NO_CREATE;
  bool ok = pk != nullptr;
  // Going up to the parent needs no name, so p_dir is not looked at.
  if (ok && p->flag == 1) flags |= OBX_SPF_BACKUP;
  else if (ok) ok = OBX_AddUtf8NameHdr(pk, p->p_dir);
  if (!ok || o().setpath_req(cb.obx_handle, flags, pk) != OBX_SUCCESS) {
    // Once handed to setpath_req the packet is no longer ours, even if the call fails. It is freed
    // here only if it never got that far.
    if (!ok) bta_ftc_free_pkt(pk);
    report(BTA_FTC_CHDIR_EVT, BTA_FTC_FAIL);
    return;
  }
  cb.obx_oper = FTC_OP_CHDIR;
  cb.req_pending = TRUE;
}

void bta_ftc_mkdir(BT_HDR *p_msg) {
  auto *p = bta_sys_body<tBTA_FTC_API_CHDIR>(p_msg);
  if (p->p_dir == nullptr || p->p_dir[0] == '\0') {
    report(BTA_FTC_MKDIR_EVT, BTA_FTC_NOT_FOUND);
    return;
  }
  if (cb.obx_oper != FTC_OP_NONE) {
    report(BTA_FTC_MKDIR_EVT, 5);
    return;
  }
  BT_HDR *pk = OBX_HdrInit(cb.obx_handle, BTA_FTC_REQ_SIZE);
  const bool ok = pk != nullptr && OBX_AddUtf8NameHdr(pk, p->p_dir);
  if (!ok || o().setpath_req(cb.obx_handle, 0, pk) != OBX_SUCCESS) {
    if (!ok) bta_ftc_free_pkt(pk);
    report(BTA_FTC_MKDIR_EVT, BTA_FTC_FAIL);
    return;
  }
  cb.obx_oper = FTC_OP_MKDIR;
  cb.req_pending = TRUE;
}

void bta_ftc_remove(BT_HDR *p_msg) {
  auto *p = bta_sys_body<tBTA_FTC_API_CHDIR>(p_msg);
  APPL_TRACE_DEBUG("bta_ftc_remove status:%d", cb.obx_oper);
  if (p->p_dir == nullptr || p->p_dir[0] == '\0') {
    report(BTA_FTC_REMOVE_EVT, BTA_FTC_NOT_FOUND);
    return;
  }
  if (cb.obx_oper != FTC_OP_NONE) {
    report(BTA_FTC_REMOVE_EVT, 5);
    return;
  }
  BT_HDR *pk = OBX_HdrInit(cb.obx_handle, BTA_FTC_REQ_SIZE);
  const bool ok = pk != nullptr && OBX_AddUtf8NameHdr(pk, p->p_dir);
  // A final put with a name and no body is OBEX's request to delete the object.
  if (!ok || o().put_req(cb.obx_handle, TRUE, pk) != OBX_SUCCESS) {
    if (!ok) bta_ftc_free_pkt(pk);
    report(BTA_FTC_REMOVE_EVT, BTA_FTC_FAIL);
    return;
  }
  cb.req_pending = TRUE;
  cb.obx_oper = FTC_OP_DELETE;
}

void bta_ftc_abort(BT_HDR *) {
  if (cb.obx_oper == FTC_OP_NONE) return;
  cb.abort_flags = FTC_ABORT_REQ_NOT_SENT;
  // With a later request outstanding, its response handler sends the abort. During the first
  // request, or while only a file call is pending, it is sent at once.
  if (cb.req_pending && !cb.first_req_pkt) return;  // the next response handler sends it
  send_abort_req();
}

void bta_ftc_obx_abort_rsp(BT_HDR *p_msg) {
  bta_sys_stop_timer(&cb.rsp_timer);
  cb.timer_active = FALSE;
  bta_ftc_free_pkt(obx(p_msg)->p_pkt);
  if (cb.obx_oper == FTC_OP_NONE) return;
  // A pending file call still uses the packet or is about to deliver a handle, so the end waits
  // for abort_on_callin or bta_ftc_ci_read.
  if (!cb.fop_pending) complete(abort_code());
  else cb.abort_flags |= FTC_ABORT_RSP_RCVD;
}
