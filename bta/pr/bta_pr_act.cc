// The printing client's actions: the operation's set-up, the OBEX push over Object Push,
// the authentication answer, the close and the module's reset.
#include <cstring>
#include <strings.h>

#include "bta_fs_ci.h"
#include "bta_fs_co.h"
#include "bta_pr_int.h"
#include "btm_api.h"
#include "utl.h"

namespace {
// Prepares a print or capability query, starts the client for the current service and cleans up at
// the end. Over Object Push the file goes out in a loop: the connect answer opens the file, the
// first PUT carries only headers, and each CONTINUE triggers a read straight into the next packet,
// which bta_pr_ci_read sends. Any other PUT answer ends the transfer and supplies the final
// status. All state is in the control block; fop_pending and p_db hold back the close while the
// platform or a search may still write into its buffers. Closing reports the result first and then
// frees everything for the next operation.
const tBTA_PR_OPS &o() { return bta_pr_ops(); }
// The length excludes the terminator, so path buffers take one byte more.
UINT16 max_path() { return p_bta_fs_cfg->max_path_len; }

// Takes the address of the pointer, not the pointer itself; as the parameter is void *, the
// compiler accepts either, so check each call. The pointer is nulled, which makes a second call
// harmless.
void free_buf(void *pp) {
  void **p = static_cast<void **>(pp);
  if (*p != nullptr) GKI_freebuf(*p);
  *p = nullptr;
}

tBTA_PR_OBX_EVT *obx(BT_HDR *p_msg) { return bta_sys_body<tBTA_PR_OBX_EVT>(p_msg); }
// Some events arrive without a message or with a bare header, and reading a body from those would
// go past the header.
bool has_body(const BT_HDR *p_msg) { return p_msg != nullptr && p_msg->layer_specific != BTA_PR_NO_BODY; }

// Only an OBEX event's message carries a packet (the close also runs on a search result).
void free_obx_pkt(BT_HDR *p_msg) {
  if (!has_body(p_msg) || p_msg->event < BTA_PR_OBX_CONN_RSP_EVT || p_msg->event > BTA_PR_OBX_PUT_RSP_EVT) return;
  free_buf(&obx(p_msg)->p_pkt);
}

// Resetting fd makes repeated calls harmless, which matters because both the transfer's end and
// bta_pr_initialize close the file.
void close_file(tBTA_PR_CB *p_cb) {
  if (p_cb->fd == BTA_FS_INVALID_FD) return;
  bta_fs_co_close(p_cb->fd, p_cb->app_id);
  p_cb->fd = BTA_FS_INVALID_FD;
}

// An empty list gives 0, which bta_pr_start_client treats as no service and answers by closing.
UINT8 cur_svc(const tBTA_PR_CB *p_cb) { return p_cb->svc_size > 0 ? p_cb->svc[p_cb->svc_idx].id : 0; }

const char *last_component(const char *p_path) {
  const char sep = p_bta_fs_cfg->path_separator;
  const char *p = strrchr(p_path, sep);
  if (p == nullptr || p[1] == '\0') return p_path;  // a trailing separator: the whole path
  return p + 1;
}

// The status is stored first because the close may complete within the run and report it.
void close_status(tBTA_PR_CB *p_cb, UINT8 status) {
  p_cb->status = status;
  bta_pr_run(BTA_PR_API_CLOSE_EVT);
}
}  // namespace

// Entries beyond BTA_PR_MAX_SVC are dropped silently. The order of the calls is the order of the
// list, so callers decide which service comes first.
void bta_pr_add_svc(tBTA_PR_CB *p_cb, UINT8 id) {
  if (p_cb->svc_size >= BTA_PR_MAX_SVC) return;
  UINT16 uuid = id == BTA_PR_BPP_SERVICE_ID ? 0x1118 : id == BTA_PR_OPP_SERVICE_ID ? 0x1105 : 0x111B;
  p_cb->svc[p_cb->svc_size++] = tBTA_PR_SVC{id, uuid};
}

// Looks only at the text after the last dot, ignoring case: "photo.JPG" is JPEG. A path such as
// "a.b/photo" yields "b/photo" and so is unknown.
UINT8 bta_pr_image_type(const char *p_path) {
  const char *p_dot = strrchr(p_path, '.');
  if (p_dot == nullptr) return BTA_PR_IMG_UNKNOWN;
  ++p_dot;
  if (strcasecmp(p_dot, "jpg") == 0 || strcasecmp(p_dot, "jpeg") == 0) return BTA_PR_IMG_JPEG;
  if (strcasecmp(p_dot, "gif") == 0) return BTA_PR_IMG_GIF;
  return BTA_PR_IMG_UNKNOWN;
}

void bta_pr_init_print(tBTA_PR_CB *p_cb, BT_HDR *p_msg) {
  const auto *p = bta_sys_body<tBTA_PR_API_PRINT>(p_msg);
  // Failure is the starting assumption, so any early end reports it unless a later step sets
  // another status.
  p_cb->status = BTA_PR_FAIL;
  free_buf(&p_cb->p_path);
  p_cb->p_path = static_cast<char *>(GKI_getbuf(static_cast<UINT16>(max_path() + 1)));
  if (p_cb->p_path == nullptr) {
    bta_pr_run(BTA_PR_OBX_CMPL_EVT);
    return;
  }
  p_cb->operation = BTA_PR_OP_PRINT;
  p_cb->svc_size = p_cb->svc_idx = 0;
  p_cb->format = p->format;
  strncpy(p_cb->p_path, p->path, max_path());
  p_cb->p_path[max_path()] = '\0';
  bdcpy(p_cb->bd_addr, p->bd_addr);
  p_cb->job_given = FALSE;
  p_cb->first_checked = FALSE;
  UINT32 services = p->services;
  // A MIME type overrides the format, which also affects the image branch below: an image sent
  // with a MIME type to BPP and BIP becomes BTA_PR_OTHER_FMT, so BIP is not listed and BPP
  // remains. If the buffer cannot be had, the caller's format stays.
  if (services & BTA_PR_BPP_SERVICE_MASK) {
    if (p->mime_type[0] != '\0') {
      free_buf(&p_cb->p_mime);
      p_cb->p_mime = static_cast<char *>(GKI_getbuf(BTA_PR_MIME_MAX + 1));
      if (p_cb->p_mime != nullptr) {
        memcpy(p_cb->p_mime, p->mime_type, BTA_PR_MIME_MAX + 1);
        p_cb->p_mime[BTA_PR_MIME_MAX] = '\0';
        p_cb->format = BTA_PR_OTHER_FMT;
      }
    } else if (p_cb->format == BTA_PR_OTHER_FMT) {
      // Without a MIME type and with no known format there is nothing to name the document's type,
      // so BPP is removed from the local copy of the mask.
      services &= ~BTA_PR_BPP_SERVICE_MASK;
      APPL_TRACE_WARNING("BPP deselected! No MIME type specified and BTA_PR_OTHER_FMT specified");
    }
  }
  // This format goes over BIP alone. If that is not available, the operation completes at once
  // with the failure status set above.
  if (p_cb->format == BTA_PR_DPOF_FMT) {
    if (bta_pr_bi_usable() && (services & BTA_PR_BIP_SERVICE_MASK)) bta_pr_add_svc(p_cb, BTA_PR_BIP_SERVICE_ID);
    else bta_pr_run(BTA_PR_OBX_CMPL_EVT);
    return;
  }
  if (p_cb->format == BTA_PR_IMAGE_FMT) {
    p_cb->image_type = bta_pr_image_type(p_cb->p_path);
    // The pointer only tells whether image parameters were given; the values are read from the
    // copy inside the message. p_job and job work the same way below.
    if (bta_pr_bi_usable() && (services & BTA_PR_BIP_SERVICE_MASK) && p->p_image != nullptr) {
      free_buf(&p_cb->p_image);
      p_cb->p_image = static_cast<tBTA_PR_IMAGE_PARMS *>(GKI_getbuf(sizeof(tBTA_PR_IMAGE_PARMS)));
      if (p_cb->p_image != nullptr) {
        *p_cb->p_image = p->image;
        bta_pr_add_svc(p_cb, BTA_PR_BIP_SERVICE_ID);
      }
    }
  }
  if (services & BTA_PR_BPP_SERVICE_MASK) {
    if (p->p_job != nullptr) {
      p_cb->job = p->job;
      p_cb->job_given = TRUE;
    }
    bta_pr_add_svc(p_cb, BTA_PR_BPP_SERVICE_ID);
  }
  if (services & BTA_PR_OPP_SERVICE_MASK) bta_pr_add_svc(p_cb, BTA_PR_OPP_SERVICE_ID);
  APPL_TRACE_DEBUG("svc_list_size: %d, format:%d", p_cb->svc_size, p_cb->format);
}

// Lists BPP, OPP, then BIP, whereas a print lists BIP before the other two. A service the build
// cannot use is left out.
void bta_pr_init_getcaps(tBTA_PR_CB *p_cb, BT_HDR *p_msg) {
  const auto *p = bta_sys_body<tBTA_PR_API_GETCAPS>(p_msg);
  p_cb->operation = BTA_PR_OP_GETCAPS;
  if (bta_pr_bi_usable()) p_bta_pr_cfg->p_bi_action[BTA_PR_BI_FREE_XML](p_cb, p_msg);
  bdcpy(p_cb->bd_addr, p->bd_addr);
  bdcpy(p_cb->found_addr, p->bd_addr);
  p_cb->svc_idx = p_cb->num_found = p_cb->svc_size = 0;
  if (p->services & BTA_PR_BPP_SERVICE_MASK) bta_pr_add_svc(p_cb, BTA_PR_BPP_SERVICE_ID);
  if (p->services & BTA_PR_OPP_SERVICE_MASK) bta_pr_add_svc(p_cb, BTA_PR_OPP_SERVICE_ID);
  if ((p->services & BTA_PR_BIP_SERVICE_MASK) && bta_pr_bi_usable()) bta_pr_add_svc(p_cb, BTA_PR_BIP_SERVICE_ID);
}

// Runs on a search result and picks the client by the current service. BPP and BIP only get the
// channel number here and do their own connecting; Object Push connects below.
void bta_pr_start_client(tBTA_PR_CB *p_cb, BT_HDR *p_msg) {
  const auto *p = bta_sys_body<tBTA_PR_SDP_RESULT>(p_msg);
  const UINT8 id = cur_svc(p_cb);
  if (id == BTA_PR_BPP_SERVICE_ID) {
    APPL_TRACE_DEBUG("registering to BTA BP");
    p_cb->scn = p->scn;
    bta_bp_start_sender(p_cb, p_cb->sec_mask);
    return;
  }
  if (id == BTA_PR_BIP_SERVICE_ID && bta_pr_bi_usable()) {
    APPL_TRACE_DEBUG("registering to BTA BI");
    p_cb->scn = p->scn;
    p_bta_pr_cfg->p_bi_action[BTA_PR_BI_REG](p_cb, p_msg);
    return;
  }
  if (id != BTA_PR_OPP_SERVICE_ID) {
    bta_pr_run(BTA_PR_CLOSE_CMPL_EVT);
    return;
  }
  bdcpy(p_cb->found_addr, p_cb->bd_addr);
  p_cb->found[0] = tBTA_PR_FOUND{};
  p_cb->found[0].id = id;
  p_cb->found[0].scn = p->scn;
  p_cb->found[0].formats = p->formats;
  p_cb->num_found = 1;
  p_cb->scn = p->scn;
  // The handle is 0 because no session exists yet.
  BT_HDR *p_pkt = OBX_HdrInit(0, BTA_PR_MTU);
  if (p_pkt == nullptr) {
    bta_pr_run(BTA_PR_CLOSE_CMPL_EVT);
    return;
  }
  // The security level for the channel must be registered before the connect, which is when it is
  // applied.
  o().set_security(TRUE, "BTA_PR", BTA_PR_SEC_SERVICE_ID, p_cb->sec_mask, 3, BTM_SEC_PROTO_RFCOMM, p_cb->scn);
  if (o().connect_req(p_cb->bd_addr, p_cb->scn, BTA_PR_MTU, bta_pr_obx_cback, &p_cb->obx_handle, p_pkt) !=
      OBX_SUCCESS) {
    APPL_TRACE_WARNING("BTA_PR: the OBEX connect did not start (channel %d)", p_cb->scn);
    // A zero handle tells the close path that there is no session to disconnect.
    p_cb->obx_handle = 0;
    bta_pr_run(BTA_PR_CLOSE_CMPL_EVT);
  }
}

void bta_pr_stop_client(tBTA_PR_CB *p_cb, BT_HDR *) {
  // A search still writes into the database: its result ends the close.
  if (p_cb->p_db != nullptr) return;
  // BPP ends through its cancel, which sends an abort or takes the sender down, or waits until the
  // pending request is answered.
  if (p_cb->bp.job_id != 0 || cur_svc(p_cb) == BTA_PR_BPP_SERVICE_ID) {
    bta_bp_cancel_job(p_cb);
    return;
  }
  if (p_cb->bic_handle != BTA_PR_BIC_NONE && bta_pr_bi_usable()) {
    p_bta_pr_cfg->p_bi_action[BTA_PR_BI_DEREG](p_cb, nullptr);
    return;
  }
  if (p_cb->abort_sent) return;  // the abort's answer disconnects
  if (p_cb->obx_handle == 0 || o().disconnect_req(p_cb->obx_handle, nullptr) != OBX_SUCCESS) {
    // No session to close: the close completes at once.
    p_cb->obx_handle = 0;
    // With a file operation outstanding the close must wait: a read may still be filling the
    // packet that the clean-up would free.
    if (p_cb->state == BTA_PR_CLOSING_ST && !p_cb->fop_pending) bta_pr_run(BTA_PR_CLOSE_CMPL_EVT);
  }
}

void bta_pr_obx_conn_rsp(tBTA_PR_CB *p_cb, BT_HDR *p_msg) {
  free_obx_pkt(p_msg);
  bta_sys_conn_open(BTA_ID_PR, p_cb->app_id, p_cb->bd_addr);
  tBTA_PR data{};
  data.service = cur_svc(p_cb);
  bta_pr_callback(BTA_PR_OPEN_EVT, &data);
  // Raised before the call because bta_pr_ci_open clears it; set afterwards, it could stay raised
  // if the answer came at once.
  p_cb->fop_pending = TRUE;
  bta_fs_co_open(p_cb->p_path, BTA_FS_O_RDONLY, 0, BTA_PR_CI_OPEN_EVT, p_cb->app_id);
}

void bta_pr_ci_open(tBTA_PR_CB *p_cb, BT_HDR *p_msg) {
  const auto *p = bta_sys_body<tBTA_FS_CI_OPEN_EVT>(p_msg);
  p_cb->fop_pending = FALSE;
  if (p->status != BTA_FS_CO_OK) {
    close_status(p_cb, BTA_PR_FILE_ERR);
    return;
  }
  p_cb->fd = p->fd;
  // The bytes still to send start at the file size and are counted down in bta_pr_ci_read.
  p_cb->file_size = p_cb->left = p->file_size;
  BT_HDR *p_pkt = OBX_HdrInit(p_cb->obx_handle, BTA_PR_PUT_LEN);
  if (p_pkt == nullptr) {
    close_status(p_cb, BTA_PR_FILE_ERR);
    return;
  }
  // The printer gets only the file name, not the local path. An unknown size gets no length
  // header, and the end of file then marks the last block.
  OBX_AddUtf8NameHdr(p_pkt, last_component(p_cb->p_path));
  if (p_cb->file_size != BTA_FS_LEN_UNKNOWN) OBX_AddLengthHdr(p_pkt, p_cb->file_size);
  if (const char *p_type = bta_pr_get_type(p_cb, false)) OBX_AddTypeHdr(p_pkt, p_type);
  p_cb->put_pending = TRUE;
  // This PUT is not final and has no body; the first data goes out when the printer answers
  // CONTINUE.
  if (o().put_req(p_cb->obx_handle, FALSE, p_pkt) != OBX_SUCCESS) {
    p_cb->put_pending = FALSE;
    close_status(p_cb, BTA_PR_FILE_ERR);
  }
}

void bta_pr_obx_put_rsp(tBTA_PR_CB *p_cb, BT_HDR *p_msg) {
  p_cb->put_pending = FALSE;
  free_obx_pkt(p_msg);
  // Reading the response code after freeing the packet is fine, as the code is in the message
  // body.
  if (obx(p_msg)->rsp_code == OBX_RSP_CONTINUE) {
    BT_HDR *p_pkt = OBX_HdrInit(p_cb->obx_handle, BTA_PR_PUT_LEN);
    UINT16 room = 0;
    // The file is read directly into the packet, so room is both the packet's free space and the
    // limit of the read.
    UINT8 *p_body = p_pkt != nullptr ? OBX_AddBodyStart(p_pkt, &room) : nullptr;
    if (p_body == nullptr) {
      free_buf(&p_pkt);
      close_file(p_cb);
      bta_pr_run(BTA_PR_OBX_CMPL_EVT);  // the status stays "failure"
      return;
    }
    free_buf(&p_cb->p_obx);
    p_cb->p_obx = p_pkt;
    p_cb->p_start = p_body;
    p_cb->offset = 0;
    p_cb->bytes_left = room;
    p_cb->fop_pending = TRUE;
    bta_fs_co_read(p_cb->fd, p_body, room, BTA_PR_CI_READ_EVT, 0, p_cb->app_id);
    return;
  }
  close_file(p_cb);
  // The message is passed along because bta_pr_trans_cmpl takes the final status from its response
  // code.
  bta_pr_sm_execute(p_cb, BTA_PR_OBX_CMPL_EVT, p_msg);
}

void bta_pr_ci_read(tBTA_PR_CB *p_cb, BT_HDR *p_msg) {
  const auto *p = bta_sys_body<tBTA_FS_CI_READ_EVT>(p_msg);
  p_cb->fop_pending = FALSE;
  if (p_cb->p_obx == nullptr) return;
  if (p->status != BTA_FS_CO_OK && p->status != BTA_FS_CO_EOF) {
    // A failed read ends the push: the printer must not keep a cut object.
    APPL_TRACE_WARNING("BTA_PR: file read failed (status %d): push aborted", p->status);
    free_buf(&p_cb->p_obx);
    close_file(p_cb);
    // Set before closing so that bta_pr_stop_client leaves the session alone until the abort is
    // answered. If the abort cannot be sent, the flag is dropped and the close disconnects
    // directly.
    p_cb->abort_sent = TRUE;
    if (o().abort_req(p_cb->obx_handle, nullptr) != OBX_SUCCESS) p_cb->abort_sent = FALSE;
    close_status(p_cb, BTA_PR_FAIL);
    return;
  }
  // Guards the packet's body against a count larger than the space offered.
  const UINT16 n = p->num_read > p_cb->bytes_left ? p_cb->bytes_left : p->num_read;
  // The format is checked once, on the first block, before any file data has been sent. A rejected
  // file closes with BTA_PR_FORBIDDEN.
  if (!p_cb->first_checked) {
    p_cb->first_checked = TRUE;
    if (!bta_pr_chk_fmt_vers(p_cb, p_cb->p_start, n)) {
      p_cb->status = BTA_PR_FORBIDDEN;
      bta_pr_run(BTA_PR_API_CLOSE_EVT);
      free_buf(&p_cb->p_obx);
      return;
    }
  }
  // Stops at 0 instead of wrapping around. With a 1000-byte file and 400 bytes of room, left goes
  // 600, 200, 0, and the third PUT is final. An empty file sends one final block with no data.
  p_cb->left = n > p_cb->left ? 0 : p_cb->left - n;
  p_cb->bytes_left = static_cast<UINT16>(p_cb->bytes_left - n);
  p_cb->offset = static_cast<UINT16>(p_cb->offset + n);
  const BOOLEAN final = (p->status == BTA_FS_CO_EOF || p_cb->left == 0) ? TRUE : FALSE;
  BT_HDR *p_pkt = p_cb->p_obx;
  // The packet is handed over to OBEX, so the pointer is cleared to keep the clean-up from freeing
  // it again.
  p_cb->p_obx = nullptr;
  OBX_AddBodyEnd(p_pkt, p_cb->p_start, n, final);
  p_cb->put_pending = TRUE;
  if (o().put_req(p_cb->obx_handle, final, p_pkt) != OBX_SUCCESS) {
    p_cb->put_pending = FALSE;
    close_file(p_cb);
    bta_pr_run(BTA_PR_OBX_CMPL_EVT);
    return;
  }
  tBTA_PR data{};
  data.prog.obj_size = p_cb->file_size;
  // This is the size of the current block, not the running total.
  data.prog.bytes = n;
  bta_pr_callback(BTA_PR_PROGRESS_EVT, &data);
}

// Only a PUT answer changes the status. Completions raised without a message keep the earlier one,
// normally failure.
void bta_pr_trans_cmpl(tBTA_PR_CB *p_cb, BT_HDR *p_msg) {
  if (has_body(p_msg) && p_msg->event == BTA_PR_OBX_PUT_RSP_EVT) p_cb->status = bta_pr_convert_obx_to_pr_status(obx(p_msg)->rsp_code);
}

void bta_pr_close(tBTA_PR_CB *p_cb, BT_HDR *p_msg) {
  free_obx_pkt(p_msg);
  // The session is gone, so the handle is cleared even when the close still has to wait.
  p_cb->obx_handle = 0;
  // A search still writes into the database: its result completes the close.
  if (!p_cb->fop_pending && p_cb->p_db == nullptr) bta_pr_sm_execute(p_cb, BTA_PR_CLOSE_CMPL_EVT, p_msg);
}

// The second half of an aborted push: the disconnect that bta_pr_stop_client left out is sent now,
// or the close completes if there is no session.
void bta_pr_obx_abort_rsp(tBTA_PR_CB *p_cb, BT_HDR *p_msg) {
  free_obx_pkt(p_msg);
  p_cb->abort_sent = FALSE;
  if (p_cb->obx_handle == 0 || o().disconnect_req(p_cb->obx_handle, nullptr) != OBX_SUCCESS) {
    p_cb->obx_handle = 0;
    bta_pr_run(BTA_PR_CLOSE_CMPL_EVT);
  }
}

void bta_pr_obx_password(tBTA_PR_CB *p_cb, BT_HDR *p_msg) {
  tBTA_PR data{};
  UINT8 *p_realm = nullptr, len = 0, charset = 0, option = 0;
  BT_HDR *p_pkt = has_body(p_msg) ? obx(p_msg)->p_pkt : nullptr;
  // Without a packet the application is still asked, with an empty realm. Bit 0 of the options
  // says whether a user id is required.
  if (p_pkt != nullptr) OBX_ReadChallenge(p_pkt, &charset, &p_realm, &len, &option);
  // The realm lives in the packet, which goes once the callback returns.
  data.auth.p_realm = p_realm;
  data.auth.realm_len = len;
  data.auth.realm_charset = charset;
  data.auth.userid_required = option & 1;
  (void)p_cb;
  bta_pr_callback(BTA_PR_AUTH_EVT, &data);
  free_obx_pkt(p_msg);
}

void bta_pr_obx_timeout(tBTA_PR_CB *, BT_HDR *p_msg) { free_obx_pkt(p_msg); }
void bta_pr_ignore_obx(tBTA_PR_CB *, BT_HDR *p_msg) { free_obx_pkt(p_msg); }

// The answer follows the current service: BIP, BPP, or the OBEX session itself. The password is
// wiped in place afterwards, so the chosen route must take what it needs during the call.
void bta_pr_send_authrsp(tBTA_PR_CB *p_cb, BT_HDR *p_msg) {
  auto *p = bta_sys_body<tBTA_PR_API_AUTHRSP>(p_msg);
  const UINT8 id = cur_svc(p_cb);
  if (id == BTA_PR_BIP_SERVICE_ID && bta_pr_bi_usable()) {
    p_bta_pr_cfg->p_bi_action[BTA_PR_BI_AUTH_RSP](p_cb, p_msg);
  } else if (id == BTA_PR_BPP_SERVICE_ID) {
    bta_bp_auth_rsp(p_cb, p);
  } else {
    o().auth_response(p_cb->obx_handle, p->password_len ? reinterpret_cast<const UINT8 *>(p->password) : nullptr,
                      p->password_len, p->userid_len ? reinterpret_cast<const UINT8 *>(p->userid) : nullptr,
                      p->userid_len, FALSE);
  }
  // The password does not outlive its answer.
  memset(p->password, 0, sizeof(p->password));
}

// Besides the memory this clears the sign that a search is running: the close path waits for as
// long as p_db is set.
void bta_pr_free_db(tBTA_PR_CB *p_cb, BT_HDR *) { free_buf(&p_cb->p_db); }

void bta_pr_send_part(tBTA_PR_CB *p_cb, BT_HDR *p_msg) {
  APPL_TRACE_DEBUG("bta_pr_snd_part");
  if (bta_pr_bi_usable()) p_bta_pr_cfg->p_bi_action[BTA_PR_BI_SND_PART](p_cb, p_msg);
}

// A capability query ends with its report and a print with a close event. Both come before
// bta_pr_initialize, which resets the status and frees the buffers.
void bta_pr_close_complete(tBTA_PR_CB *p_cb, BT_HDR *p_msg) {
  if (p_cb->operation == BTA_PR_OP_GETCAPS) {
    bta_pr_report_caps(p_cb);
  } else {
    p_cb->fop_pending = FALSE;
    bta_sys_conn_close(BTA_ID_PR, p_cb->app_id, p_cb->bd_addr);
    bta_sys_stop_timer(&p_cb->bp.timer);
    tBTA_PR data{};
    data.status = p_cb->status;
    bta_pr_callback(BTA_PR_CLOSE_EVT, &data);
  }
  bta_pr_initialize(p_cb, p_msg);
  p_cb->operation = BTA_PR_OP_NONE;
}

// Every release here tolerates an already empty field, so it can run after an operation that
// stopped at any stage.
void bta_pr_initialize(tBTA_PR_CB *p_cb, BT_HDR *p_msg) {
  free_buf(&p_cb->p_obx);
  close_file(p_cb);
  free_buf(&p_cb->p_path);
  free_buf(&p_cb->p_mime);
  free_buf(&p_cb->p_image);
  bta_bp_free(p_cb);
  if (bta_pr_bi_usable()) p_bta_pr_cfg->p_bi_action[BTA_PR_BI_FREE_XML](p_cb, p_msg);
  p_cb->put_pending = FALSE;
  p_cb->abort_sent = FALSE;
  p_cb->format = 0;
  p_cb->status = 0;
  // A disable requested during an operation takes effect only now, when nothing is held any more.
  if (p_cb->disabling) {
    p_cb->enabled = FALSE;
    p_cb->disabling = FALSE;
    bta_pr_run(BTA_PR_DISABLE_CMPL_EVT);
  }
}

// Only notes the request; bta_pr_initialize completes it at the end of the running operation.
void bta_pr_set_disable(tBTA_PR_CB *p_cb, BT_HDR *) { p_cb->disabling = TRUE; }
