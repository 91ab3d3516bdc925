// The file-transfer client's actions of searching, connecting, authenticating, closing and
// disabling.
#include <cstring>

#include "bta_fs_co.h"
#include "bta_ftc_int.h"
#include "bta_fts_api.h"
#include "utl.h"

const UINT8 bta_ftc_ftp_target[16] = {0xF9, 0xEC, 0x7B, 0xC4, 0x95, 0x3C, 0x11, 0xD2,
                                      0x98, 0x4E, 0x52, 0x54, 0x00, 0xDC, 0x9E, 0x09};
const UINT8 bta_ftc_pbap_target[16] = {0x79, 0x61, 0x35, 0xF0, 0xF0, 0xC5, 0x11, 0xD8,
                                       0x09, 0x66, 0x08, 0x00, 0x20, 0x0C, 0x9A, 0x66};

namespace {
tBTA_FTC_CB &cb = bta_ftc_cb;
const tBTA_FTC_OPS &o() { return bta_ftc_ops(); }
tBTA_FTC_OBX_EVT *obx(BT_HDR *p_msg) { return bta_sys_body<tBTA_FTC_OBX_EVT>(p_msg); }

void start_timer(UINT32 ms) {
  bta_sys_start_timer(&cb.rsp_timer, BTA_FTC_RSP_TOUT_EVT, static_cast<INT32>(ms));
}
// The timer is armed before the request goes out, so a disconnect that is never answered still
// leads to BTA_FTC_RSP_TOUT_EVT.
void disconnect() {
  cb.timer_active = FALSE;
  start_timer(p_bta_ft_cfg->stop_tout);
  o().disconnect_req(cb.obx_handle, nullptr);
}
}  // namespace

void bta_ftc_init_open(BT_HDR *p_msg) {
  auto *p = bta_sys_body<tBTA_FTC_API_OPEN>(p_msg);
  cb.obx_oper = FTC_OP_NONE;
  cb.sec_mask = p->sec_mask;
  cb.services = p->services;
  bdcpy(cb.bd_addr, p->bd_addr);
}

// Starts the search for one service per run, in the order 0x1106, 0x112F, 0x1105, 0x111B, and
// clears its bit so that the next run takes the next one. With services 0x180 the first run
// searches 0x1106 and leaves 0x80, the second searches 0x1105, and a third ends with
// BTA_FTC_SERVICE_UNAVL.
void bta_ftc_find_service(BT_HDR *p_msg) {
  APPL_TRACE_DEBUG("bta_ftc_find_service event:0x%x", p_msg->event);
  constexpr UINT32 kAny = BTA_PBAP_SERVICE_MASK | BTA_BIP_SERVICE_MASK | BTA_FTP_SERVICE_MASK | BTA_OPP_SERVICE_MASK;
  if ((cb.services & kAny) == 0) {
    cb.status = BTA_FTC_SERVICE_UNAVL;
    bta_ftc_sm_internal(BTA_FTC_SDP_FAIL_EVT);
    return;
  }
  cb.p_db = static_cast<tSDP_DISCOVERY_DB *>(GKI_getbuf(BTA_FTC_DB_SIZE));
  if (cb.p_db == nullptr) {  // the open ends instead of waiting for a search never started
    cb.status = BTA_FTC_SDP_ERR;
    bta_ftc_sm_internal(BTA_FTC_SDP_FAIL_EVT);
    return;
  }
  cb.status = BTA_FTC_OK;
  UINT16 attrs[5] = {0x0001, 0x0004, 0x0009, 0x0200, 0x0311};
  // The fifth attribute is requested only for the imaging service, which raises the count to 5.
  UINT16 num_attrs = 4;
  if (cb.services & BTA_FTP_SERVICE_MASK) {
    cb.services &= ~BTA_FTP_SERVICE_MASK;
    cb.sdp_service = 0x1106;
  } else if (cb.services & BTA_PBAP_SERVICE_MASK) {
    cb.services &= ~BTA_PBAP_SERVICE_MASK;
    cb.sdp_service = 0x112F;
  } else if (cb.services & BTA_OPP_SERVICE_MASK) {
    cb.services &= ~BTA_OPP_SERVICE_MASK;
    cb.sdp_service = 0x1105;
  } else {
    // Imaging only with the imaging hooks.
    cb.services &= ~BTA_BIP_SERVICE_MASK;
    cb.sdp_service = 0x111B;
    num_attrs = 5;
    // Imaging is the last choice, so no other service is left to try when the hooks are absent.
    if (!bta_ftc_bi_built()) {
      GKI_freebuf(cb.p_db);
      cb.p_db = nullptr;
      cb.status = BTA_FTC_SERVICE_UNAVL;
      bta_ftc_sm_internal(BTA_FTC_SDP_FAIL_EVT);
      return;
    }
  }
  tSDP_UUID uuid{};
  uuid.len = 2;
  uuid.uu.uuid16 = cb.sdp_service;
  SDP_InitDiscoveryDb(cb.p_db, BTA_FTC_DB_SIZE, 1, &uuid, num_attrs, attrs);
  // If the search does not start, the buffer stays in cb.p_db, where bta_ftc_free_db or
  // bta_ftc_initialize releases it.
  if (!o().sdp_search(cb.bd_addr, cb.p_db, bta_ftc_sdp_cback)) {
    cb.status = BTA_FTC_SDP_ERR;
    bta_ftc_sm_internal(BTA_FTC_SDP_FAIL_EVT);
    return;
  }
  // Set only once a search is running: bta_ftc_stop_client and bta_ftc_close hold back while it is
  // TRUE, so setting it without a search would stall the close.
  cb.sdp_pending = TRUE;
}

void bta_ftc_free_db(BT_HDR *) {
  if (cb.p_db != nullptr) GKI_freebuf(cb.p_db);
  cb.p_db = nullptr;
  cb.sdp_pending = FALSE;
}

// Connects to the service that was found, using the channel and version from the search result. If
// no request packet is available or the connect is refused at once, it raises the close event
// itself with BTA_FTC_OBX_ERR as the status.
void bta_ftc_start_client(BT_HDR *p_msg) {
  auto *p = bta_sys_body<tBTA_FTC_SDP_OK>(p_msg);
  const UINT8 scn = p->scn;
  cb.status = BTA_FTC_OK;
  if (cb.sdp_service == 0x111B && bta_ftc_bi_built()) {
    // The imaging client opens the connection; this module stays in W4_CONN.
    cb.version = p->version;
    bta_ftc_bi_call(BTA_FTC_BI_REG, p_msg);
    return;
  }
  BT_HDR *p_pkt = OBX_HdrInit(0, BTA_FTC_REQ_SIZE);
  if (p_pkt == nullptr) {
    cb.status = BTA_FTC_OBX_ERR;
    bta_ftc_sm_internal(BTA_FTC_OBX_CLOSE_EVT, BTA_FTC_RSP_INVALID);
    return;
  }
  cb.version = p->version;
  // Object push (0x1105) matches neither test and connects without a Target header.
  if (cb.sdp_service == 0x1106) OBX_AddTargetHdr(p_pkt, bta_ftc_ftp_target, sizeof(bta_ftc_ftp_target));
  else if (cb.sdp_service == 0x112F) OBX_AddTargetHdr(p_pkt, bta_ftc_pbap_target, sizeof(bta_ftc_pbap_target));
  // Security is registered before the connect that it is meant to cover; with an scn of 0 there is
  // no RFCOMM channel to register it for.
  if (scn != 0) o().set_security(TRUE, "BTA_FTC", BTA_FTC_SEC_SERVICE_ID, cb.sec_mask, 3, 3 /* RFCOMM */, scn);
  if (o().connect_req(cb.bd_addr, scn, BTA_FTC_MTU, bta_ftc_obx_cback, &cb.obx_handle, p_pkt) != OBX_SUCCESS) {
    // Nothing will answer a connect that did not go out.
    cb.status = BTA_FTC_OBX_ERR;
    bta_ftc_sm_internal(BTA_FTC_OBX_CLOSE_EVT, BTA_FTC_RSP_INVALID);
  }
}

// Closes in one of three ways: through the imaging client if it holds a handle, by waiting for a
// running search, or by disconnecting the OBEX session.
void bta_ftc_stop_client(BT_HDR *) {
  APPL_TRACE_DEBUG("bta_ftc_stop_client suspend:%d", 0);
  if (bta_ftc_bi_built() && cb.bic_handle != BTA_FTC_BIC_NONE) {
    // Deregistering closes the imaging connection; its close event completes ours.
    bta_ftc_bi_call(BTA_FTC_BI_DEREG, nullptr);
    return;
  }
  if (cb.sdp_pending) return;  // the search's result in closing closes
  disconnect();
}

void bta_ftc_obx_conn_rsp(BT_HDR *p_msg) {
  tBTA_FTC_OBX_EVT *p = obx(p_msg);
  APPL_TRACE_DEBUG("bta_ftc_obx_conn_rsp obx_event=%d", p->obx_event);
  cb.peer_mtu = p->param.conn.mtu;
  cb.obx_handle = p->handle;
  APPL_TRACE_DEBUG("bta_ftc_obx_conn_rsp peer_mtu=%d obx_oper:0x%x", cb.peer_mtu, cb.obx_oper);
  tBTA_FTC data{};
  data.open.version = cb.version;
  if (cb.sdp_service == 0x1105) {
    APPL_TRACE_DEBUG("[BTA FTC]OPP Service Id ");
    data.open.service = BTA_OPP_SERVICE_ID;
  } else if (cb.sdp_service == 0x112F) {
    APPL_TRACE_DEBUG("[BTA FTC]PBAP Service Id ");
    data.open.service = BTA_PBAP_SERVICE_ID;
  } else {
    // Any service other than 0x1105 and 0x112F is reported as file transfer, and only this branch
    // can start the automatic listing.
    APPL_TRACE_DEBUG("[BTA FTC]FTP Service Id ");
    data.open.service = BTA_FTP_SERVICE_ID;
    if (p_bta_ft_cfg->auto_file_list) bta_ftc_auto_list();
  }
  bta_sys_conn_open(BTA_ID_FTC, cb.app_id, cb.bd_addr);
  bta_ftc_cback(BTA_FTC_OPEN_EVT, &data);
  bta_ftc_free_pkt(p->p_pkt);
}

void bta_ftc_obx_password(BT_HDR *p_msg) {
  tBTA_FTC_OBX_EVT *p = obx(p_msg);
  tBTA_FTC data{};
  UINT8 options = 0;
  // Without a packet the zeroed data is still reported: no realm, and no user id required.
  if (p->p_pkt != nullptr)
    OBX_ReadChallenge(p->p_pkt, &data.auth.realm_charset, &data.auth.p_realm, &data.auth.realm_len, &options);
  data.auth.userid_required = (options & OBX_CHLNG_OPT_USERID) ? TRUE : FALSE;
  // The realm points into the packet: report first, then free.
  bta_ftc_cback(BTA_FTC_AUTH_EVT, &data);
  bta_ftc_free_pkt(p->p_pkt);
}

void bta_ftc_send_authrsp(BT_HDR *p_msg) {
  auto *p = bta_sys_body<tBTA_FTC_API_AUTHRSP>(p_msg);
  if (cb.sdp_service == 0x111B && bta_ftc_bi_built()) {
    bta_ftc_bi_call(BTA_FTC_BI_AUTHRSP, p_msg);
    return;
  }
  // An empty key or user id is passed as null rather than as a pointer to an empty field.
  o().auth_rsp(cb.obx_handle, p->key_len ? p->password : nullptr, p->key_len, p->userid_len ? p->userid : nullptr,
               p->userid_len, FALSE);
}

void bta_ftc_obx_timeout(BT_HDR *p_msg) {
  tBTA_FTC_OBX_EVT *p = obx(p_msg);
  bta_ftc_free_pkt(p->p_pkt);
  // With no operation running and no abort under way, there is nothing to time out, so the
  // connection stays up.
  if (!cb.abort_flags && cb.obx_oper == FTC_OP_NONE) return;
  if (cb.bic_handle != BTA_FTC_BIC_NONE) {
    BTA_BicDeRegister(cb.bic_handle);
    cb.bic_handle = BTA_FTC_BIC_NONE;
    return;
  }
  // Set before the close event because bta_ftc_close_complete reports cb.status, and
  // bta_ftc_open_fail replaces it only when it is still BTA_FTC_OK.
  cb.status = BTA_FTC_OBX_TOUT;
  disconnect();
  bta_ftc_sm_internal(BTA_FTC_OBX_CLOSE_EVT, OBX_RSP_GONE);
}

void bta_ftc_close(BT_HDR *p_msg) {
  // Also run by the search's messages, which carry no packet.
  if (p_msg->event == BTA_FTC_OBX_CLOSE_EVT) bta_ftc_free_pkt(obx(p_msg)->p_pkt);
  // The close completes only when neither a search nor a file operation is outstanding. Otherwise
  // this must run again once the pending one has ended.
  if (!cb.sdp_pending && !cb.fop_pending) bta_ftc_sm_internal(BTA_FTC_CLOSE_CMPL_EVT);
}

void bta_ftc_open_fail(BT_HDR *p_msg) {
  // A connect that ends before it opened is no success, whatever was reported so far.
  if (cb.status == BTA_FTC_OK) cb.status = BTA_FTC_FAIL;
  bta_ftc_close(p_msg);
}

void bta_ftc_close_complete(BT_HDR *p_msg) {
  // bta_ftc_initialize does not reset this flag, so it is cleared here and in bta_ftc_rsp_timeout.
  cb.fop_pending = FALSE;
  // Copied before the cleanup, because cb.status is back to BTA_FTC_OK by the time the callback
  // runs, ready for the next open.
  const tBTA_FTC_STATUS status = cb.status;
  bta_ftc_initialize(p_msg);
  bta_ftc_bi_call(BTA_FTC_BI_FREEXML, p_msg);
  bta_sys_conn_close(BTA_ID_FTC, cb.app_id, cb.bd_addr);
  tBTA_FTC data{};
  data.status = status;
  cb.status = BTA_FTC_OK;
  bta_ftc_cback(BTA_FTC_CLOSE_EVT, &data);
}

// Cleans up first and then asks for the disconnect again; this works because bta_ftc_initialize
// leaves cb.obx_handle alone. The close is not reported to the application here.
void bta_ftc_rsp_timeout(BT_HDR *p_msg) {
  cb.timer_active = FALSE;
  cb.fop_pending = FALSE;
  bta_ftc_initialize(p_msg);
  bta_ftc_bi_call(BTA_FTC_BI_FREEXML, p_msg);
  o().disconnect_req(cb.obx_handle, nullptr);
}

// Releases what an operation or search holds and returns the control block to idle. It leaves
// cb.status, cb.services and the connection's handle as they are. When a disable is waiting, it
// also finishes that.
void bta_ftc_initialize(BT_HDR *) {
  bta_sys_stop_timer(&cb.rsp_timer);
  cb.timer_active = FALSE;
  if (cb.fd != BTA_FS_INVALID_FD) {
    bta_fs_co_close(cb.fd, cb.app_id);
    cb.fd = BTA_FS_INVALID_FD;
    // Removes the partial file of an unfinished get, but only if local_made is set. This must come
    // after the close, and before p_name is freed and obx_oper is reset below. If cb.fd was
    // already invalid, the file is kept.
    if (cb.obx_oper == FTC_OP_GET_FILE && cb.local_made && cb.p_name != nullptr) {
      const tBTA_FS_CO_STATUS st = bta_fs_co_unlink(cb.p_name, cb.app_id);
      APPL_TRACE_WARNING("FTC: Remove ABORTED Get File Operation [%s], status 0x%02x", cb.p_name, st);
    }
  }
  bta_ftc_free_pkt(cb.p_obx);
  if (cb.p_name != nullptr) GKI_freebuf(cb.p_name);
  cb.p_name = nullptr;
  if (cb.p_db != nullptr) GKI_freebuf(cb.p_db);
  cb.p_db = nullptr;
  cb.obx_oper = FTC_OP_NONE;
  cb.abort_flags = 0;
  cb.file_error = FALSE;
  cb.req_pending = FALSE;
  cb.sdp_service = 0;
  cb.sdp_pending = FALSE;
  cb.local_made = FALSE;
  cb.size_query = FALSE;
  // The disable requested through bta_ftc_set_disable is carried out here, after the resources are
  // gone. The flag is cleared before the event is raised, so a further cleanup does not repeat it.
  if (cb.disabling) {
    if (cb.sdp_handle != 0) {
      SDP_DeleteRecord(cb.sdp_handle);
      bta_sys_remove_uuid(0x112E);
    }
    cb.sdp_handle = 0;
    cb.is_enabled = FALSE;
    cb.disabling = FALSE;
    bta_ftc_sm_internal(BTA_FTC_DISABLE_CMPL_EVT);
  }
}

// The event itself needs no action, but its packet must still be freed or the buffer would leak.
void bta_ftc_ignore_obx(BT_HDR *p_msg) { bta_ftc_free_pkt(obx(p_msg)->p_pkt); }
// Only marks the request; the next bta_ftc_initialize removes the service record and completes it.
void bta_ftc_set_disable(BT_HDR *) { cb.disabling = TRUE; }
// The imaging rows of W4_CONN: handed to the hooks when imaging is built in.
void bta_ftc_bic_put(BT_HDR *p_msg) { bta_ftc_bi_call(BTA_FTC_BI_PUT, p_msg); }
void bta_ftc_bic_abort(BT_HDR *p_msg) { bta_ftc_bi_call(BTA_FTC_BI_ABORT, p_msg); }
