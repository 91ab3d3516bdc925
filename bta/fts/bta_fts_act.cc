// The file-transfer server's actions of enabling, connecting, authenticating, closing and
// disabling.
#include <cstring>

#include "bta_fs_co.h"
#include "bta_fts_int.h"
#include "goep_api.h"
#include "sdp_api.h"
#include "utl.h"

namespace {
// Takes the file-transfer server through its life, with everything held in the one control block
// cb. Enabling allocates the paths and a channel, starts the OBEX server and publishes its service
// record; a connection then brings its own handle and peer address, and closing returns cb to the
// listening values. File calls finish asynchronously, so while cb.cout_active is set, closing and
// disabling hold back their clean-up until the platform has answered. Disabling releases what
// enabling took and reports last.
constexpr UINT16 kServiceClass = BTA_FTS_SERVICE_UUID;
constexpr UINT16 kCodObjectTransfer = 0x1000;

tBTA_FTS_CB &cb = bta_fts_cb;
const tBTA_FTS_OPS &o() { return bta_fts_ops(); }
tBTA_FTS_OBX_EVT *obx(BT_HDR *p_msg) { return bta_sys_body<tBTA_FTS_OBX_EVT>(p_msg); }


}  // namespace

void bta_fts_enable(const tBTA_FTS_API_ENABLE *p_data) {
  if (cb.disable_pending) {
    // The platform still holds the last operation's buffers; they are freed on its answer.
    APPL_TRACE_WARNING("FTS enable while a disable waits for a file answer: refused");
    return;
  }
  tBTA_FTS_CBACK *p_cback = p_data->p_cback;
  // The running server is left as it is; the new caller's callback gets the event but is not
  // stored.
  if (cb.state != BTA_FTS_IDLE_ST) {
    APPL_TRACE_WARNING("FTS enable while enabled: ignored");
    if (p_cback != nullptr) p_cback(BTA_FTS_ENABLE_EVT, nullptr);
    return;
  }
  // Wipes everything left from an earlier run. The file handle then needs its explicit invalid
  // value, because the clean-up code compares against that to decide whether a file is open.
  cb = tBTA_FTS_CB{};
  cb.p_cback = p_cback;
  cb.app_id = p_data->app_id;
  cb.fd = BTA_FS_INVALID_FD;
  cb.file_length = BTA_FS_LEN_UNKNOWN;
  const UINT16 path_size = static_cast<UINT16>(p_bta_fs_cfg->max_path_len + 1);
  // One buffer holds both paths: with max_path_len 255 it is 512 bytes, the root at offset 0 and
  // the working folder at 256. Freeing p_rootpath therefore frees both, and p_workingfolder must
  // be cleared along with it.
  cb.p_rootpath = static_cast<char *>(GKI_getbuf(static_cast<UINT16>(2 * path_size)));
  if (cb.p_rootpath == nullptr) {
    APPL_TRACE_ERROR("Not enough Resources to run FTP Server");
    bta_fts_cback(BTA_FTS_ENABLE_EVT, nullptr);
    return;
  }
  cb.p_workingfolder = cb.p_rootpath + path_size;
  cb.scn = o().allocate_scn();
  strncpy(cb.p_rootpath, p_data->root_path, p_bta_fs_cfg->max_path_len);
  // strncpy adds no terminator when the path fills all max_path_len characters. The strcpy below
  // relies on this one.
  cb.p_rootpath[p_bta_fs_cfg->max_path_len] = '\0';
  strcpy(cb.p_workingfolder, cb.p_rootpath);
  cb.auth_enabled = p_data->auth_enabled;

  o().set_security(FALSE, p_data->servicename, BTA_FTS_SEC_SERVICE_ID, p_data->sec_mask, 3, 3 /* RFCOMM */,
                   cb.scn);
  tOBX_TARGET target{};
  target.len = sizeof(bta_fts_folder_browsing_uuid);
  memcpy(target.target, bta_fts_folder_browsing_uuid, sizeof(bta_fts_folder_browsing_uuid));
  tOBX_StartParams params{};
  params.p_target = &target;
  params.p_cback = bta_fts_obx_cback;
  params.mtu = BTA_FTS_MTU;
  params.scn = cb.scn;
  params.authenticate = p_data->auth_enabled;
  params.auth_option = p_bta_ft_cfg->userid_req ? OBX_CHLNG_OPT_USERID : 0;
  params.realm_charset = p_bta_ft_cfg->realm_charset;
  params.p_realm = p_data->realm;
  params.realm_len = p_data->realm_len;
  params.max_sessions = 0;
  const tOBX_STATUS status = o().start_server(&params, &cb.srv_handle);
  if (status != OBX_SUCCESS) {
    APPL_TRACE_ERROR("OBX_StartServer returns error (%d)", status);
    // Nothing runs: give back what enable took, so a later enable starts afresh.
    o().sec_clr_service(BTA_FTS_SEC_SERVICE_ID);
    if (cb.scn != 0) o().free_scn(cb.scn);
    cb.scn = 0;
    bta_fts_free_buf(cb.p_rootpath);
    cb.p_workingfolder = nullptr;
    cb.srv_handle = 0;
  } else {
    // With no client connected the handle is the server's own. A connection replaces it and
    // bta_fts_close_complete puts it back.
    cb.obx_handle = cb.srv_handle;
    const UINT16 version = p_bta_ft_cfg->over_l2cap ? 0x0102 : BTA_FTS_PROFILE_VERSION;
    if (GOEP_Register(p_data->servicename, &cb.sdp_handle, cb.scn, 1, &kServiceClass, BTA_FTS_SERVICE_UUID,
                      version) == GOEP_SUCCESS) {
      bta_sys_add_uuid(BTA_FTS_SERVICE_UUID);
      APPL_TRACE_DEBUG("FTS:  SDP Registered (handle 0x%08x)", static_cast<unsigned>(cb.sdp_handle));
    }
    cb.state = BTA_FTS_LISTEN_ST;
    tBTA_UTL_COD cod{0, 0, kCodObjectTransfer};
    utl_set_device_class(&cod, BTA_UTL_SET_COD_SERVICE_CLASS);
  }
  // Sent after a failed start as well; only a successful one has moved the state to LISTEN.
  bta_fts_cback(BTA_FTS_ENABLE_EVT, nullptr);
}

void bta_fts_api_disable(BT_HDR *) {
  // An outstanding file call still uses the operation's buffers, so the release waits for its
  // answer. Until then the pending flag makes bta_fts_enable refuse.
  if (cb.cout_active) cb.disable_pending = TRUE;
  else bta_fts_sm_internal(BTA_FTS_DISABLE_CMPL_EVT);
  bta_sys_remove_uuid(BTA_FTS_SERVICE_UUID);
  o().sec_clr_service(BTA_FTS_SEC_SERVICE_ID);
}

void bta_fts_api_authrsp(BT_HDR *p_msg) {
  auto *p = bta_sys_body<tBTA_FTS_API_AUTHRSP>(p_msg);
  // An empty password or user id is passed as a null pointer with length 0.
  o().password(cb.obx_handle, p->key_len ? p->password : nullptr, p->key_len,
               p->userid_len ? p->userid : nullptr, p->userid_len);
}

void bta_fts_api_close(BT_HDR *) {
  BD_ADDR bd{};
  // A nonzero result means a peer is connected, and the close goes on from its disconnection. With
  // no peer the event is sent straight away with null data, so the callback must not count on an
  // address here.
  if (o().get_peer_addr(cb.obx_handle, bd) != 0) {
    o().disconnect_rsp(cb.obx_handle, OBX_RSP_SERVICE_UNAVAILABLE, nullptr);
  } else {
    bta_fts_cback(BTA_FTS_CLOSE_EVT, nullptr);
  }
}

void bta_fts_obx_connect(BT_HDR *p_msg) {
  tBTA_FTS_OBX_EVT *p = obx(p_msg);
  cb.peer_mtu = p->param.conn.mtu;
  cb.obx_handle = p->handle;
  bdcpy(cb.bd_addr, p->param.conn.peer_addr);
  APPL_TRACE_EVENT("FTS Connect: peer mtu 0x%04x handle:0x%x", cb.peer_mtu, p->handle);
  o().connect_rsp(p->handle, OBX_RSP_OK, nullptr);
  // Each connection starts at the root, wherever the previous client had moved to.
  strcpy(cb.p_workingfolder, cb.p_rootpath);
  bta_fs_co_setdir(cb.p_rootpath, cb.app_id);
  bta_sys_conn_open(BTA_ID_FTS, cb.app_id, cb.bd_addr);
  tBTA_FTS data{};
  bdcpy(data.bd_addr, cb.bd_addr);
  bta_fts_cback(BTA_FTS_OPEN_EVT, &data);
  bta_fts_free_pkt(p->p_pkt);
}

void bta_fts_obx_password(BT_HDR *p_msg) {
  tBTA_FTS_OBX_EVT *p = obx(p_msg);
  tBTA_FTS data{};
  BOOLEAN challenged = FALSE;
  UINT8 options = 0;
  // Without a packet the options stay 0 and the application is told that no user id is required.
  if (p->p_pkt != nullptr)
    OBX_ReadAuthParams(p->p_pkt, &data.auth.p_userid, &data.auth.userid_len, &challenged, &options);
  data.auth.userid_required = (options & OBX_CHLNG_OPT_USERID) ? TRUE : FALSE;
  cb.obx_handle = p->handle;
  // The user id points into the packet: report first, then free.
  bta_fts_cback(BTA_FTS_AUTH_EVT, &data);
  bta_fts_free_pkt(p->p_pkt);
}

void bta_fts_obx_disc(BT_HDR *p_msg) {
  tBTA_FTS_OBX_EVT *p = obx(p_msg);
  // Only a real disconnect request is answered with success; another event routed here gets a
  // bad-request response.
  const UINT8 code = p->obx_event == OBX_DISCONNECT_REQ_EVT ? OBX_RSP_OK : OBX_RSP_BAD_REQUEST;
  o().disconnect_rsp(p->handle, code, nullptr);
  bta_fts_free_pkt(p->p_pkt);
}

void bta_fts_obx_close(BT_HDR *p_msg) {
  tBTA_FTS_OBX_EVT *p = obx(p_msg);
  if (p->p_pkt != nullptr) {
    APPL_TRACE_WARNING("FTS: OBX CLOSE CALLED WITH non-NULL Packet!!!");
    bta_fts_free_pkt(p->p_pkt);
  }
  // With a file call outstanding nothing is cleaned up yet, as its buffers are still in use.
  if (!cb.cout_active) bta_fts_sm_internal(BTA_FTS_CLOSE_CMPL_EVT);
}

// Cleans up after a lost connection and makes the server ready for the next client. It can also be
// run by the answer to an open that was still pending at the close.
void bta_fts_close_complete(BT_HDR *p_msg) {
  if (p_msg->event == BTA_FTS_CI_OPEN_EVT) {
    // The open that was outstanding: its handle is closed (and a put's file deleted) below.
    auto *p = bta_sys_body<tBTA_FS_CI_OPEN_EVT>(p_msg);
    // The handle is taken over only to be released: unless it is stored in cb, the clean-up would
    // not know of the file. For a put, file_made also marks it as an incomplete file.
    if (cb.cout_active && p->status == BTA_FS_CO_OK && p->fd != BTA_FS_INVALID_FD) {
      cb.fd = p->fd;
      cb.file_made = cb.obx_oper == FTS_OP_PUT_FILE;
    }
  }
  cb.cout_active = FALSE;
  if (cb.obx_oper == FTS_OP_LISTING) bta_fts_clean_list();
  else bta_fts_clean_getput(TRUE);
  bta_sys_conn_close(BTA_ID_FTS, cb.app_id, cb.bd_addr);
  tBTA_FTS data{};
  bdcpy(data.bd_addr, cb.bd_addr);
  bta_fts_cback(BTA_FTS_CLOSE_EVT, &data);
  // Must follow the event, which carries the address. The zero address also tells
  // bta_fts_disable_cmpl that this connection has already been closed.
  memset(cb.bd_addr, 0, sizeof(cb.bd_addr));
  cb.obx_handle = cb.srv_handle;
  strcpy(cb.p_workingfolder, cb.p_rootpath);
}

// Releases everything enabling took, whatever was running. Handles and pointers are reset as they
// are released, so a part that was never obtained is skipped.
void bta_fts_disable_cmpl(BT_HDR *) {
  if (cb.srv_handle != 0) o().stop_server(cb.srv_handle);
  cb.srv_handle = 0;
  if (cb.obx_oper == FTS_OP_LISTING) {
    bta_fts_clean_list();
  } else if (cb.fd != BTA_FS_INVALID_FD || cb.obx_oper != FTS_OP_NONE) {
    // An unfinished upload is removed. The file is closed first, and fd is made invalid so that
    // the clean-up below finds no open file.
    if (cb.obx_oper == FTS_OP_PUT_FILE && cb.file_made && cb.p_path != nullptr) {
      bta_fs_co_close(cb.fd, cb.app_id);
      cb.fd = BTA_FS_INVALID_FD;
      const tBTA_FS_CO_STATUS status = bta_fs_co_unlink(cb.p_path, cb.app_id);
      APPL_TRACE_WARNING("FTS: bta_fts_disable_cleanup() ->Remove ABORTED Push File Operation [%s], status 0x%02x",
                         cb.p_path, status);
      cb.file_made = FALSE;
    }
    bta_fts_clean_getput(TRUE);
  }
  bta_fts_free_pkt(cb.p_obx);
  bta_fts_free_buf(cb.p_name);
  bta_fts_free_buf(cb.p_path);
  // Handle 0 would delete every local record.
  if (cb.sdp_handle != 0) SDP_DeleteRecord(cb.sdp_handle);
  cb.sdp_handle = 0;
  if (cb.scn != 0) o().free_scn(cb.scn);
  cb.scn = 0;
  bta_fts_free_buf(cb.p_rootpath);
  cb.p_workingfolder = nullptr;
  static const BD_ADDR kNone = {0, 0, 0, 0, 0, 0};
  // Only when a client was still connected; otherwise the close has been reported to the system
  // already.
  if (bdcmp(cb.bd_addr, kNone) != 0) bta_sys_conn_close(BTA_ID_FTS, cb.app_id, cb.bd_addr);
  cb.obx_oper = FTS_OP_NONE;
  cb.disable_pending = FALSE;
  cb.cout_active = FALSE;
  cb.acc_active = 0;
  cb.acc_waiting = FALSE;
  tBTA_FTS_CBACK *p_cback = cb.p_cback;
  // Copied and cleared first, so the callback runs when the server is fully idle and receives
  // nothing after this event.
  cb.p_cback = nullptr;
  cb.state = BTA_FTS_IDLE_ST;
  if (p_cback != nullptr) p_cback(BTA_FTS_DISABLE_EVT, nullptr);
}

void bta_fts_appl_tout(BT_HDR *) {}

void bta_fts_conn_err_rsp(BT_HDR *p_msg) {
  tBTA_FTS_OBX_EVT *p = obx(p_msg);
  o().connect_rsp(p->handle, OBX_RSP_BAD_REQUEST, nullptr);
  bta_fts_free_pkt(p->p_pkt);
}

void bta_fts_disc_err_rsp(BT_HDR *p_msg) {
  tBTA_FTS_OBX_EVT *p = obx(p_msg);
  o().disconnect_rsp(p->handle, OBX_RSP_BAD_REQUEST, nullptr);
  bta_fts_free_pkt(p->p_pkt);
}

// Answers a request that cannot be served, using the response call that matches its kind and the
// code already stored in the event. Other events get no answer, but their packet is still freed.
void bta_fts_gasp_err_rsp(BT_HDR *p_msg) {
  tBTA_FTS_OBX_EVT *p = obx(p_msg);
  switch (p->obx_event) {
    case OBX_PUT_REQ_EVT: o().put_rsp(p->handle, p->rsp_code, nullptr); break;
    case OBX_GET_REQ_EVT: o().get_rsp(p->handle, p->rsp_code, nullptr); break;
    case OBX_SETPATH_REQ_EVT: o().setpath_rsp(p->handle, p->rsp_code, nullptr); break;
    case OBX_ABORT_REQ_EVT: o().abort_rsp(p->handle, p->rsp_code, nullptr); break;
    default: break;
  }
  bta_fts_free_pkt(p->p_pkt);
}
