// The object push client's actions.
#include <cstring>

#include "bta_fs_ci.h"
#include "bta_fs_co.h"
#include "bta_opc_int.h"
#include "btm_api.h"
#include "utl.h"

namespace {
// Carries out the object push client's transfers as steps run by events, with all progress kept in
// one control block. A request stores its paths and a to-do mask, then service discovery and the
// OBEX connect follow, and the connect response starts the push or pull. A push alternates file
// reads with PUT requests; a pull alternates GET responses with file writes. File calls are
// answered by later events, and cout_active marks one as outstanding. Completion reports the
// result and releases the transfer's buffers; closing resets the rest.
tBTA_OPC_CB &cb = bta_opc_cb;
const tBTA_OPC_OPS &o() { return bta_opc_ops(); }

UINT16 max_path() { return p_bta_fs_cfg->max_path_len; }

// Clears the caller's pointer as well, so a later cleanup step finds nothing left to free.
void free_pkt(BT_HDR *&p) {
  if (p != nullptr) GKI_freebuf(p);
  p = nullptr;
}

void callback(tBTA_OPC_EVT evt, tBTA_OPC *p_data) {
  if (cb.p_cback != nullptr) cb.p_cback(evt, p_data);
}

tBTA_OPC_OBX_EVT *obx(BT_HDR *p_msg) { return bta_sys_body<tBTA_OPC_OBX_EVT>(p_msg); }

// One allocation of n areas of max path + 1 bytes: p_name, then the receive folder, then
// the full path of a pulled card.
bool get_name_buf(int areas) {
  if (cb.p_name != nullptr) GKI_freebuf(cb.p_name);
  const size_t area = static_cast<size_t>(max_path()) + 1;
  cb.p_name = static_cast<char *>(GKI_getbuf(static_cast<UINT16>(areas * area)));
  // Cleared before the allocation is checked, so a failure leaves no pointers into the freed
  // block.
  cb.p_rcv_path = cb.p_full = nullptr;
  if (cb.p_name == nullptr) return false;
  memset(cb.p_name, 0, areas * area);
  // With a max path of 255 the areas start at offsets 0, 256 and 512. All three share one
  // allocation, so only p_name is ever freed.
  if (areas > 1) cb.p_rcv_path = cb.p_name + area;
  if (areas > 2) cb.p_full = cb.p_name + 2 * area;
  return true;
}

void copy_text(char *p_dst, const char *p_src) {
  strncpy(p_dst, p_src, max_path());
  // strncpy adds no terminator when the source fills the area.
  p_dst[max_path()] = '\0';
}

// "/a/b.vcf" gives "b.vcf"; "/a/" gives an empty string, which a push refuses as a name.
const char *last_component(const char *p_path) {
  const char *p = strrchr(p_path, '/');
  return p != nullptr ? p + 1 : p_path;
}

// A format outside this list gives NULL, and the object is then sent without a type header.
const char *type_of(tBTA_OP_FMT format) {
  switch (format) {
    case BTA_OP_VCARD21_FMT:
    case BTA_OP_VCARD30_FMT: return "text/x-vcard";
    case BTA_OP_VCAL_FMT:
    case BTA_OP_ICAL_FMT: return "text/x-vcalendar";
    case BTA_OP_VNOTE_FMT: return "text/x-vnote";
    case BTA_OP_VMSG_FMT: return "text/x-vmessage";
    default: return nullptr;
  }
}

void close_file() {
  if (cb.fd == BTA_FS_INVALID_FD) return;
  bta_fs_co_close(cb.fd, cb.app_id);
  cb.fd = BTA_FS_INVALID_FD;
}

// A get that did not finish leaves no partial file behind.
void remove_partial_get(UINT8 status) {
  // Acts only on a file this get opened. The path lies in the p_name block, so this must run
  // before that block is freed, and callers close the file first.
  if (!cb.file_made || cb.p_full == nullptr) return;
  cb.file_made = FALSE;
  bta_fs_co_unlink(cb.p_full, cb.app_id);
  APPL_TRACE_WARNING("OPC: Remove ABORTED Get File Operation [%s], status 0x%02x", cb.p_full, status);
}

// The first request carries headers alone: name, length if known, and type. Each later call starts
// a packet and a file read into it; bta_opc_ci_read sends it.
void send_put_req(bool first) {
  BT_HDR *p_pkt = OBX_HdrInit(cb.obx_handle, BTA_OPC_PUT_LEN);
  if (p_pkt == nullptr) {
    bta_opc_run_cmpl(TRUE, BTA_OPC_INT_FAIL);
    return;
  }
  if (first) {
    const char *p_obj = last_component(cb.p_name);
    if (*p_obj == '\0') {
      APPL_TRACE_ERROR("Invalid file name [%s] feed, PutReq NOT sent.", cb.p_name);
      GKI_freebuf(p_pkt);
      bta_opc_run_cmpl(TRUE, BTA_OPC_INT_FAIL);
      return;
    }
    OBX_AddUtf8NameHdr(p_pkt, p_obj);
    if (cb.obj_size != BTA_FS_LEN_UNKNOWN) OBX_AddLengthHdr(p_pkt, cb.obj_size);
    if (const char *p_type = type_of(cb.format)) OBX_AddTypeHdr(p_pkt, p_type);
    // Raised before the call and taken back if the request does not start, so it is already set
    // should a response come at once.
    cb.req_pending = TRUE;
    if (o().put_req(cb.obx_handle, FALSE, p_pkt) != OBX_SUCCESS) {
      cb.req_pending = FALSE;
      bta_opc_run_cmpl(TRUE, BTA_OPC_INT_FAIL);
    }
    return;
  }
  UINT16 room = 0;
  UINT8 *p_body = OBX_AddBodyStart(p_pkt, &room);
  if (p_body == nullptr) {
    GKI_freebuf(p_pkt);
    bta_opc_run_cmpl(TRUE, BTA_OPC_INT_FAIL);
    return;
  }
  free_pkt(cb.p_obx);
  // The packet is held here while the read fills its body in place; bytes_left keeps the room so
  // that the answer's count can be checked against it.
  cb.p_obx = p_pkt;
  cb.p_start = p_body;
  cb.bytes_left = room;
  cb.cout_active = TRUE;
  bta_fs_co_read(cb.fd, p_body, room, BTA_OPC_CI_READ_EVT, 0, cb.app_id);
}

void send_get_req() {
  BT_HDR *p_pkt = OBX_HdrInit(cb.obx_handle, cb.peer_mtu);
  if (p_pkt == nullptr) {
    bta_opc_run_cmpl(TRUE, BTA_OPC_INT_FAIL);
    return;
  }
  // The type header and the change to a get happen once per pull. Clearing the pull bit keeps the
  // pull from being started a second time.
  if (cb.first_get) {
    cb.obx_oper = BTA_OPC_OPER_GET;
    cb.to_do &= static_cast<UINT8>(~BTA_OPC_PULL_MASK);
    OBX_AddTypeHdr(p_pkt, "text/x-vcard");
  }
  cb.req_pending = TRUE;
  if (o().get_req(cb.obx_handle, TRUE, p_pkt) != OBX_SUCCESS) {
    cb.req_pending = FALSE;
    bta_opc_run_cmpl(TRUE, BTA_OPC_INT_FAIL);
  }
}

void start_push() {
  // Only the push bit goes; in an exchange the pull bit stays and tells the put response handler
  // to carry on with the pull.
  cb.to_do &= static_cast<UINT8>(~BTA_OPC_PUSH_MASK);
  cb.obx_oper = BTA_OPC_OPER_PUT;
  cb.cout_active = TRUE;
  bta_fs_co_open(cb.p_name, BTA_FS_O_RDONLY, 0, BTA_OPC_CI_OPEN_EVT, cb.app_id);
}

// The first get response: where the card goes.
void proc_get_rsp() {
  cb.first_get = FALSE;
  // A refused get ends here, before a local file is created.
  if (cb.last_rsp != OBX_RSP_CONTINUE && cb.last_rsp != OBX_RSP_OK) {
    bta_opc_run_cmpl(TRUE, cb.last_rsp);
    return;
  }
  if (cb.p_full == nullptr) {
    bta_opc_run_cmpl(TRUE, OBX_RSP_INTERNAL_SERVER_ERROR);
    return;
  }
  // The peer's name is used as one path component only.
  const UINT16 area = static_cast<UINT16>(max_path() + 1);
  char *p_got = cb.p_full;  // scratch until the full path is built
  const char *p_obj = BTA_OPC_DEF_RCV_NAME;
  if (OBX_ReadUtf8NameHdr(cb.p_obx, reinterpret_cast<UINT8 *>(p_got), area)) {
    p_got[max_path()] = '\0';
    // A peer name "a/../x.vcf" becomes "x.vcf"; an empty last part, "." or ".." falls back to the
    // default name.
    const char *p = last_component(p_got);
    if (*p != '\0' && strcmp(p, ".") != 0 && strcmp(p, "..") != 0) p_obj = p;
  }
  const size_t name_len = strlen(p_obj);
  // The name may still lie in p_full, so it must be copied out before the full path is built
  // there. From here p_name is the received name, which the completion event reports.
  memmove(cb.p_name, p_obj, name_len + 1);
  if (!OBX_ReadLengthHdr(cb.p_obx, &cb.obj_size)) cb.obj_size = BTA_FS_LEN_UNKNOWN;
  const size_t folder_len = strlen(cb.p_rcv_path);
  // The 1 is for the '/'. With a max path of 255 and a folder of 250, a name of 4 characters just
  // fits and one of 5 is refused.
  if (folder_len + 1 + name_len > max_path()) {
    APPL_TRACE_WARNING("OPC: receive path too long for [%s]", cb.p_name);
    bta_opc_run_cmpl(TRUE, OBX_RSP_INTERNAL_SERVER_ERROR);
    return;
  }
  memcpy(cb.p_full, cb.p_rcv_path, folder_len);
  cb.p_full[folder_len] = '/';
  memcpy(cb.p_full + folder_len + 1, cb.p_name, name_len + 1);
  // The response packet stays in cb.p_obx during the open, because its body may already hold the
  // first part of the card.
  cb.cout_active = TRUE;
  bta_fs_co_open(cb.p_full, BTA_FS_O_RDWR | BTA_FS_O_CREAT | BTA_FS_O_TRUNC, cb.obj_size, BTA_OPC_CI_OPEN_EVT,
                 cb.app_id);
}

// A get response's body goes to the file; a response without one asks for the next.
void cont_get_rsp() {
  UINT8 *p_body = nullptr;
  UINT16 len = 0;
  BOOLEAN end = FALSE;
  // The write takes its data straight from the packet, which is therefore kept until
  // bta_opc_ci_write frees it.
  if (cb.p_obx != nullptr && OBX_ReadBodyHdr(cb.p_obx, &p_body, &len, &end) > 0 && len > 0) {
    cb.bytes_left = len;
    cb.cout_active = TRUE;
    bta_fs_co_write(cb.fd, p_body, len, BTA_OPC_CI_WRITE_EVT, 0, cb.app_id);
    return;
  }
  free_pkt(cb.p_obx);
  // An empty last response still completes the transfer.
  if (cb.final) bta_opc_run_cmpl(TRUE, OBX_RSP_OK);
  else send_get_req();
}

// The open answer of a call-out still outstanding when the close came: its handle is
// closed with the rest.
void take_late_open(BT_HDR *p_msg) {
  if (p_msg->event != BTA_OPC_CI_OPEN_EVT || !cb.cout_active) return;
  auto *p = bta_sys_body<tBTA_FS_CI_OPEN_EVT>(p_msg);
  if (p->status != BTA_FS_CO_OK || p->fd == BTA_FS_INVALID_FD) return;
  cb.fd = p->fd;
  // Marks a get's file as made, so the reset that follows removes it as well as closing its
  // handle.
  cb.file_made = cb.obx_oper == BTA_OPC_OPER_GET;
}
}  // namespace

void bta_opc_enable(BT_HDR *p_msg) {
  auto *p = bta_sys_body<tBTA_OPC_API_ENABLE>(p_msg);
  bta_opc_internal_enable(p->sec_mask, p->single_op, p->p_cback, p->option, p->app_id, FALSE);
}

namespace {
// A transfer request's common start: its buffer of n areas; none fails the transfer.
tBTA_OPC_API_REQ *begin_req(BT_HDR *p_msg, int areas, UINT8 to_do) {
  cb.exch_status = BTA_OPC_OK;
  // Failure is the starting value, so a close before the transfer completes reports FAIL.
  cb.status = BTA_OPC_FAIL;
  if (!get_name_buf(areas)) {
    bta_opc_run_cmpl(FALSE, 0);
    return nullptr;
  }
  cb.to_do = to_do;
  cb.first_get = (to_do & BTA_OPC_PULL_MASK) ? TRUE : FALSE;
  return bta_sys_body<tBTA_OPC_API_REQ>(p_msg);
}
}  // namespace

void bta_opc_init_push(BT_HDR *p_msg) {
  if (tBTA_OPC_API_REQ *p = begin_req(p_msg, 1, BTA_OPC_PUSH_MASK)) {
    cb.format = p->format;
    copy_text(cb.p_name, p->text);
  }
}

void bta_opc_init_pull(BT_HDR *p_msg) {
  // Three areas: the received name, the folder and the full path built from both.
  if (tBTA_OPC_API_REQ *p = begin_req(p_msg, 3, BTA_OPC_PULL_MASK)) copy_text(cb.p_rcv_path, p->text);
}

void bta_opc_init_exch(BT_HDR *p_msg) {
  if (tBTA_OPC_API_REQ *p = begin_req(p_msg, 3, BTA_OPC_PUSH_MASK | BTA_OPC_PULL_MASK)) {
    cb.format = BTA_OP_VCARD21_FMT;
    copy_text(cb.p_name, p->text);
    // The request text holds two strings, the second at a fixed offset of max path + 1 whatever
    // the length of the first.
    copy_text(cb.p_rcv_path, p->text + max_path() + 1);
  }
}

void bta_opc_init_conn(BT_HDR *) {
  cb.status = BTA_OPC_FAIL;
  cb.to_do = BTA_OPC_CONN_MASK;
}

void bta_opc_find_service(BT_HDR *p_msg) {
  // Completing a failed request clears to_do, so there is nothing to search for.
  if (cb.to_do == 0) return;
  bdcpy(cb.bd_addr, bta_sys_body<tBTA_OPC_API_REQ>(p_msg)->bd_addr);
  cb.p_db = static_cast<tSDP_DISCOVERY_DB *>(GKI_getbuf(BTA_OPC_DISC_SIZE));
  if (cb.p_db == nullptr) {
    bta_opc_run_cmpl(FALSE, 0);
    return;
  }
  // While this is set, bta_opc_stop_client leaves the close to the search's result, as the search
  // works on p_db.
  cb.sdp_pending = TRUE;
  tSDP_UUID uuid{};
  uuid.len = 2;
  uuid.uu.uuid16 = BTA_OPC_SERVICE_UUID;
  constexpr UINT16 attrs[] = {0x0001, 0x0004, 0x0200};
  SDP_InitDiscoveryDb(cb.p_db, BTA_OPC_DISC_SIZE, 1, &uuid, 3, attrs);
  // A search that did not start brings no result, so the failure event is raised here in its
  // place.
  if (!o().sdp_search(cb.bd_addr, cb.p_db, bta_opc_sdp_cback)) bta_opc_run(BTA_OPC_SDP_FAIL_EVT);
}

void bta_opc_free_db(BT_HDR *p_msg) {
  // This step also serves events other than success, and only the success event carries a channel
  // number.
  if (p_msg->event == BTA_OPC_SDP_OK_EVT) cb.scn = bta_sys_body<tBTA_OPC_SDP_OK>(p_msg)->scn;
  if (cb.p_db != nullptr) GKI_freebuf(cb.p_db);
  cb.p_db = nullptr;
  cb.sdp_pending = FALSE;
}

void bta_opc_start_client(BT_HDR *) {
  BT_HDR *p_pkt = OBX_HdrInit(0, BTA_OPC_MTU);
  if (p_pkt == nullptr) {
    bta_opc_run(BTA_OPC_CLOSE_CMPL_EVT);
    return;
  }
  if (cb.scn != 0)
    o().set_security(TRUE, "BTA_OPC", BTA_OPC_SEC_SERVICE_ID, cb.sec_mask, 3, BTM_SEC_PROTO_RFCOMM, cb.scn);
  if (o().connect_req(cb.bd_addr, cb.scn, BTA_OPC_MTU, bta_opc_obx_cback, &cb.obx_handle, p_pkt) != OBX_SUCCESS) {
    APPL_TRACE_WARNING("OPC: the OBEX connect did not start (channel %d)", cb.scn);
    // A zero handle means no session, which lets bta_opc_stop_client complete a close at once.
    cb.obx_handle = 0;
    bta_opc_run(BTA_OPC_CLOSE_CMPL_EVT);
  }
}

void bta_opc_stop_client(BT_HDR *) {
  if (cb.sdp_pending) return;  // the search's result completes the close
  if (cb.obx_handle == 0 || o().disconnect_req(cb.obx_handle, nullptr) != OBX_SUCCESS) {
    // No session to close: the close completes at once.
    if (cb.state == BTA_OPC_CLOSING_ST) bta_opc_run(BTA_OPC_CLOSE_CMPL_EVT);
  }
}

void bta_opc_obx_conn_rsp(BT_HDR *p_msg) {
  tBTA_OPC_OBX_EVT *p = obx(p_msg);
  free_pkt(p->p_pkt);
  // Sizes the get request packets.
  cb.peer_mtu = p->param.conn.mtu;
  bta_sys_conn_open(BTA_ID_OPC, cb.app_id, cb.bd_addr);
  callback(BTA_OPC_OPEN_EVT, nullptr);
  // The push is tested before the pull, so an exchange, which has both bits set, sends its card
  // first.
  if (cb.to_do & BTA_OPC_CONN_MASK) cb.to_do = 0;
  else if (cb.to_do & BTA_OPC_PUSH_MASK) start_push();
  else if (cb.to_do & BTA_OPC_PULL_MASK) send_get_req();
}

void bta_opc_do_push(BT_HDR *) {
  APPL_TRACE_DEBUG("bta_opc_do_push to_do 0x%02x", cb.to_do);
  if (cb.to_do & BTA_OPC_PUSH_MASK) start_push();
}

void bta_opc_do_pull(BT_HDR *) {
  APPL_TRACE_DEBUG("bta_opc_do_pull to_do 0x%02x", cb.to_do);
  if (cb.to_do & BTA_OPC_PULL_MASK) send_get_req();
}

void bta_opc_ci_open(BT_HDR *p_msg) {
  auto *p = bta_sys_body<tBTA_FS_CI_OPEN_EVT>(p_msg);
  if (!cb.cout_active) return;  // nothing asked
  cb.cout_active = FALSE;
  const bool ok = p->status == BTA_FS_CO_OK && p->fd != BTA_FS_INVALID_FD;
  // Used for a get alone: denied access is reported as unauthorized, any other open failure as not
  // found.
  const UINT8 code = p->status == BTA_FS_CO_EACCES ? OBX_RSP_UNAUTHORIZED : OBX_RSP_NOT_FOUND;
  if (cb.obx_oper == BTA_OPC_OPER_PUT) {
    if (!ok) {
      // The push fails through the close, whose event reports FAIL.
      bta_opc_run(BTA_OPC_API_CLOSE_EVT);
      return;
    }
    cb.fd = p->fd;
    // The size goes out in the first request's length header and again in each progress event.
    cb.obj_size = p->file_size;
    send_put_req(true);
  } else if (cb.obx_oper == BTA_OPC_OPER_GET) {
    if (!ok) {
      free_pkt(cb.p_obx);
      bta_opc_run_cmpl(TRUE, code);
      return;
    }
    cb.fd = p->fd;
    // From here a get that fails must also remove the file.
    cb.file_made = TRUE;
    cb.offset = 0;
    // Writes the body of the response that led to this open, if it had one.
    cont_get_rsp();
  }
}

void bta_opc_ci_read(BT_HDR *p_msg) {
  auto *p = bta_sys_body<tBTA_FS_CI_READ_EVT>(p_msg);
  // An answer that was not asked for, or that names another file, must not touch the current
  // packet.
  if (!cb.cout_active || cb.obx_oper != BTA_OPC_OPER_PUT || p->fd != cb.fd) return;
  cb.cout_active = FALSE;
  // End of file is a normal result. A count above the room offered would not fit the packet, so it
  // ends the push.
  if ((p->status != BTA_FS_CO_OK && p->status != BTA_FS_CO_EOF) || p->num_read > cb.bytes_left ||
      cb.p_obx == nullptr) {
    free_pkt(cb.p_obx);
    bta_opc_run(BTA_OPC_API_CLOSE_EVT);
    return;
  }
  // The read that reports end of file may still carry bytes; they go out in this last packet.
  const BOOLEAN final = p->status == BTA_FS_CO_EOF;
  OBX_AddBodyEnd(cb.p_obx, cb.p_start, p->num_read, final);
  BT_HDR *p_pkt = cb.p_obx;
  // The packet is handed over to the request, so the pointer is dropped first and later cleanup
  // cannot free it again.
  cb.p_obx = nullptr;
  cb.bytes_left = 0;
  cb.req_pending = TRUE;
  if (o().put_req(cb.obx_handle, final, p_pkt) != OBX_SUCCESS) {
    cb.req_pending = FALSE;
    bta_opc_run_cmpl(TRUE, BTA_OPC_INT_FAIL);
    return;
  }
  tBTA_OPC data{};
  // The byte count is this packet's share, not a running total; bta_opc_ci_write reports likewise.
  data.prog = {cb.obj_size, p->num_read, BTA_OP_OPER_PUSH};
  callback(BTA_OPC_PROGRESS_EVT, &data);
}

void bta_opc_ci_write(BT_HDR *p_msg) {
  auto *p = bta_sys_body<tBTA_FS_CI_WRITE_EVT>(p_msg);
  if (!cb.cout_active || cb.obx_oper != BTA_OPC_OPER_GET || p->fd != cb.fd) return;
  cb.cout_active = FALSE;
  // The write has finished with the packet's body, so it can go now.
  free_pkt(cb.p_obx);
  const UINT16 bytes = cb.bytes_left;
  cb.bytes_left = 0;
  if (p->status != BTA_FS_CO_OK) {
    bta_opc_run_cmpl(TRUE, BTA_OPC_INT_FAIL);
    return;
  }
  tBTA_OPC data{};
  data.prog = {cb.obj_size, bytes, BTA_OP_OPER_PULL};
  callback(BTA_OPC_PROGRESS_EVT, &data);
  // The last response was noted when it arrived, but the pull is complete only once its data is
  // written.
  if (cb.final) bta_opc_run_cmpl(TRUE, OBX_RSP_OK);
  else send_get_req();
}

void bta_opc_obx_put_rsp(BT_HDR *p_msg) {
  tBTA_OPC_OBX_EVT *p = obx(p_msg);
  APPL_TRACE_DEBUG("bta_opc_obx_put_rsp to_do 0x%02x", cb.to_do);
  cb.req_pending = FALSE;
  free_pkt(p->p_pkt);
  // A response that arrives after the push has ended frees its packet and changes nothing else.
  if (cb.obx_oper != BTA_OPC_OPER_PUT) return;
  if (p->rsp_code == OBX_RSP_CONTINUE) {
    send_put_req(false);
  } else if (cb.to_do & BTA_OPC_PULL_MASK) {
    // The exchange's push half ends with its own event, its status as a push's; the pull goes on.
    close_file();
    // Kept apart from cb.status, which will hold the pull's result. A rejected push does not stop
    // the pull.
    cb.exch_status = bta_opc_convert_obx_to_opc_status(p->rsp_code);
    tBTA_OPC data{};
    data.object.p_name = cb.p_name;
    data.object.status = cb.exch_status;
    callback(BTA_OPC_PSHD_EVT, &data);
    send_get_req();
  } else {
    bta_opc_run_cmpl(TRUE, p->rsp_code);
  }
}

void bta_opc_obx_get_rsp(BT_HDR *p_msg) {
  tBTA_OPC_OBX_EVT *p = obx(p_msg);
  cb.req_pending = FALSE;
  // With a file call outstanding, the held packet may still be in use, so the new response is
  // dropped rather than put in its place.
  if (cb.obx_oper != BTA_OPC_OPER_GET || cb.cout_active) {
    free_pkt(p->p_pkt);
    return;
  }
  // OK marks the last response; CONTINUE means more will follow.
  cb.final = p->rsp_code == OBX_RSP_OK;
  cb.last_rsp = p->rsp_code;
  free_pkt(cb.p_obx);
  cb.p_obx = p->p_pkt;
  // The packet now belongs to the control block, so the message must no longer refer to it.
  p->p_pkt = nullptr;
  // The first response goes there whatever its code, since the refusal check is made before the
  // file is opened.
  if (cb.first_get) proc_get_rsp();
  else if (p->rsp_code == OBX_RSP_CONTINUE || p->rsp_code == OBX_RSP_OK) cont_get_rsp();
  else {
    free_pkt(cb.p_obx);
    bta_opc_run_cmpl(TRUE, p->rsp_code);
  }
}

void bta_opc_trans_cmpl(BT_HDR *p_msg) {
  auto *p = bta_sys_body<tBTA_OPC_CMPL>(p_msg);
  cb.status = p->has_code ? bta_opc_convert_obx_to_opc_status(p->rsp_code) : static_cast<UINT8>(BTA_OPC_FAIL);
  // Each event reports its own half of an exchange.
  tBTA_OPC data{};
  // The event points into the path buffer, so the callback must come before the buffer is freed,
  // and the name is gone once this step ends.
  data.object.p_name = cb.p_name;
  data.object.status = cb.status;
  if (cb.obx_oper == BTA_OPC_OPER_PUT) callback(BTA_OPC_PSHD_EVT, &data);
  else if (cb.obx_oper == BTA_OPC_OPER_GET) callback(BTA_OPC_OBJECT_EVT, &data);
  free_pkt(cb.p_obx);
  close_file();
  // Runs after the file is closed and before the path is freed. A finished get keeps its file.
  if (cb.status != BTA_OPC_OK) remove_partial_get(cb.status);
  cb.file_made = FALSE;
  if (cb.p_name != nullptr) GKI_freebuf(cb.p_name);
  cb.p_name = cb.p_rcv_path = cb.p_full = nullptr;
  cb.obx_oper = BTA_OPC_OPER_NONE;
  cb.to_do = 0;
}

void bta_opc_chk_close(BT_HDR *) {
  // A client enabled for single operations closes its connection after one transfer.
  if (cb.single_op) bta_opc_run(BTA_OPC_API_CLOSE_EVT);
}

void bta_opc_close(BT_HDR *) {
  // An outstanding file call holds the close back, so that a file handle it brings can still be
  // closed.
  if (!cb.cout_active) bta_opc_run(BTA_OPC_CLOSE_CMPL_EVT);
}

void bta_opc_close_complete(BT_HDR *p_msg) {
  // Must come before cout_active is cleared, which it tests, and before the reset, which closes
  // the handle it stores.
  take_late_open(p_msg);
  cb.cout_active = FALSE;
  bta_opc_initialize(p_msg);
  bta_sys_conn_close(BTA_ID_OPC, cb.app_id, cb.bd_addr);
  tBTA_OPC data{};
  // The reset leaves the status alone, so the last transfer's result reaches the close event.
  data.status = cb.status;
  callback(BTA_OPC_CLOSE_EVT, &data);
}

void bta_opc_initialize(BT_HDR *) {
  free_pkt(cb.p_obx);
  const bool failed_get = cb.obx_oper == BTA_OPC_OPER_GET;
  close_file();
  // A get still in progress at the reset did not finish, so its file is removed while the path
  // still exists.
  if (failed_get) remove_partial_get(BTA_OPC_FAIL);
  cb.file_made = FALSE;
  if (cb.p_db != nullptr) GKI_freebuf(cb.p_db);
  cb.p_db = nullptr;
  if (cb.p_name != nullptr) GKI_freebuf(cb.p_name);
  cb.p_name = cb.p_rcv_path = cb.p_full = nullptr;
  cb.obx_oper = BTA_OPC_OPER_NONE;
  cb.req_pending = FALSE;
  cb.sdp_pending = FALSE;
  cb.to_do = 0;
  cb.first_get = FALSE;
  cb.obx_handle = 0;
  cb.scn = 0;
  // A disable asked for earlier completes here, after files, buffers and handles are released.
  if (cb.disable_pending) {
    cb.disable_pending = FALSE;
    bta_opc_run(BTA_OPC_DISABLE_CMPL_EVT);
  }
}

void bta_opc_set_disable(BT_HDR *) { cb.disable_pending = TRUE; }

void bta_opc_ignore_obx(BT_HDR *p_msg) {
  // An ignored response still owns a packet that must be freed. The range check matters because
  // other events have a different body.
  if (p_msg->event >= BTA_OPC_OBX_CONN_RSP_EVT && p_msg->event <= BTA_OPC_OBX_GET_RSP_EVT) free_pkt(obx(p_msg)->p_pkt);
}
