// The file-transfer client's imaging path: with an imaging responder found, the client is a
// user of the imaging client module, pushes images it checked against the responder's
// capabilities and answers the responder's thumbnail requests. The connection stays in W4_CONN.
#include <cstring>

#include "bta_fs_api.h"
#include "bta_ftc_int.h"
#include "bta_fts_api.h"
#include "obx_api.h"

namespace {
// Carries the client's work to the imaging client module and its answers back. The static
// functions are reached by slot through bta_ftc_bi_call, and the answers arrive in
// bta_ftc_bic_cback, which reports to the application or feeds BTA_FTC_CLOSE_CMPL_EVT to the state
// machine. Registration comes first, because its event yields the handle that the push and later
// calls need. The control block keeps the handle, capabilities, last image path and wanted
// thumbnail between events.
tBTA_FTC_CB &cb = bta_ftc_cb;

void bic_register(BT_HDR *p_msg) {
  // The channel is kept because the push that needs it starts in the handler of
  // BTA_BIC_REGISTER_EVT, which does not see this message.
  cb.bic_scn = bta_sys_body<tBTA_FTC_SDP_OK>(p_msg)->scn;
  BTA_BicRegister(bta_ftc_bic_cback, cb.app_id);
}

void bic_deregister(BT_HDR *) {
  BTA_BicDeRegister(cb.bic_handle);
  // With the handle reset, a later close event does not deregister a second time and a new put is
  // refused.
  cb.bic_handle = BTA_FTC_BIC_NONE;
}

void bic_authrsp(BT_HDR *p_msg) {
  auto *p = bta_sys_body<tBTA_FTC_API_AUTHRSP>(p_msg);
  // The imaging client takes ended texts; both are copied with their lengths bounded.
  char pwd[sizeof(p->password) + 1] = {};
  char uid[sizeof(p->userid) + 1] = {};
  // A length beyond the array is cut to it: a key_len of 20 copies 16 bytes, and the extra zeroed
  // byte still ends the text.
  const UINT8 key_len = p->key_len < sizeof(p->password) ? p->key_len : sizeof(p->password);
  const UINT8 uid_len = p->userid_len < sizeof(p->userid) ? p->userid_len : sizeof(p->userid);
  memcpy(pwd, p->password, key_len);
  memcpy(uid, p->userid, uid_len);
  BTA_BicAuthRsp(cb.bic_handle, key_len ? pwd : nullptr, uid_len ? uid : nullptr);
  memset(pwd, 0, sizeof(pwd));
  memset(p->password, 0, sizeof(p->password));
}

void bic_freexml(BT_HDR *) {
  if (cb.p_bi_caps != nullptr) BTA_BicFreeXmlData(BTA_BIC_CAPABILITIES_EVT, &cb.p_bi_caps);
  cb.p_bi_caps = nullptr;
}

void putfile_evt(tBTA_FTC_STATUS status) {
  tBTA_FTC data{};
  data.status = status;
  bta_ftc_cback(BTA_FTC_PUTFILE_EVT, &data);
}

void bic_putact(BT_HDR *p_msg) {
  auto *p = bta_sys_body<tBTA_FTC_API_PUT>(p_msg);
  if (cb.bic_handle == BTA_FTC_BIC_NONE) {
    // No imaging connection (still searching, or not imaging): nothing would answer.
    putfile_evt(BTA_FTC_FAIL);
    return;
  }
  // A pending thumbnail request claims this put. Clearing the handle afterwards makes the next put
  // an ordinary image again.
  if (cb.thumb_handle[0] != '\0') {
    BTA_BicPutThumbnail(cb.bic_handle, p->p_name, cb.thumb_handle);
    cb.thumb_handle[0] = '\0';
    return;
  }
  const UINT16 max = p_bta_fs_cfg->max_path_len;
  // The buffer is allocated once, reused by later puts and freed at the close event, because a
  // thumbnail request that follows the put still names this path. The extra byte holds the
  // terminator of a name that fills max_path_len.
  if (cb.p_bic_path == nullptr) cb.p_bic_path = static_cast<char *>(GKI_getbuf(static_cast<UINT16>(max + 1)));
  if (cb.p_bic_path == nullptr) {
    putfile_evt(BTA_FTC_FAIL);
    return;
  }
  const char *p_name = p->p_name != nullptr ? p->p_name : "";
  const size_t len = strnlen(p_name, max);
  memcpy(cb.p_bic_path, p_name, len);
  cb.p_bic_path[len] = '\0';
  if (p->p_desc != nullptr &&
      BTA_BicCheckImageFormat(static_cast<const tBIP_IMAGING_CAPS *>(cb.p_bi_caps), p->p_desc)) {
    BTA_BicPutImage(cb.bic_handle, cb.p_bic_path, p->p_desc);
  } else {
    putfile_evt(BTA_FTC_FAIL);
  }
}

void bic_abortact(BT_HDR *) { BTA_BicAbort(cb.bic_handle); }
}  // namespace

const tBTA_FTC_BI_ACTION bta_ftc_bi_action = {
    {bic_register, bic_deregister, bic_authrsp, bic_freexml, bic_putact, bic_abortact}};

void bta_ftc_bi_call(UINT8 slot, BT_HDR *p_msg) {
  const tBTA_FTC_BI_ACTION *p_hooks = p_bta_ft_cfg->p_bi_action;
  if (p_hooks != nullptr && slot < BTA_FTC_BI_NUM && p_hooks->act[slot] != nullptr) p_hooks->act[slot](p_msg);
}

void bta_ftc_use_bi_hooks(bool on) {
  static tBTA_FT_CFG with_hooks;
  if (!on) {
    p_bta_ft_cfg = &bta_ft_cfg;
    return;
  }
  // The global pointer keeps this copy's address after the return, hence the static storage. All
  // settings but the hooks equal the built-in ones.
  with_hooks = bta_ft_cfg;
  with_hooks.p_bi_action = &bta_ftc_bi_action;
  p_bta_ft_cfg = &with_hooks;
}

void bta_ftc_bic_cback(UINT8 event, tBTA_BIC *p_data) {
  APPL_TRACE_DEBUG("bta_ftc_bic_cback: event [%d]", event);
  tBTA_FTC data{};
  switch (event) {
    case BTA_BIC_REGISTER_EVT:
      // Handles 0 to 2 are usable and 3 means none. A failure already in cb.status is kept as the
      // reason.
      if (p_data == nullptr || p_data->handle >= BTA_FTC_BIC_NONE) {
        // No free user slot: the open ends, and not as a success.
        if (cb.status == BTA_FTC_OK) cb.status = BTA_FTC_FAIL;
        bta_ftc_sm_internal(BTA_FTC_CLOSE_CMPL_EVT);
        break;
      }
      cb.bic_handle = p_data->handle;
      APPL_TRACE_DEBUG("handle: %d", cb.bic_handle);
      BTA_BicImagePush(cb.bic_handle, cb.sec_mask, cb.bd_addr, cb.bic_scn);
      break;
    case BTA_BIC_OPEN_EVT:
      bta_sys_conn_open(BTA_ID_FTC, cb.app_id, cb.bd_addr);
      BTA_BicImagingCapabilities(cb.bic_handle);
      data.open.service = BTA_BIP_SERVICE_ID;
      data.open.version = cb.version;
      bta_ftc_cback(BTA_FTC_OPEN_EVT, &data);
      break;
    case BTA_BIC_AUTH_EVT:
      if (p_data != nullptr) bta_bic_copy_challenge(&data.auth, p_data->auth);
      bta_ftc_cback(BTA_FTC_AUTH_EVT, &data);
      break;
    case BTA_BIC_CLOSE_EVT:
      if (cb.p_bic_path != nullptr) GKI_freebuf(cb.p_bic_path);
      cb.p_bic_path = nullptr;
      cb.thumb_handle[0] = '\0';
      if (cb.bic_handle != BTA_FTC_BIC_NONE) BTA_BicDeRegister(cb.bic_handle);
      cb.bic_handle = BTA_FTC_BIC_NONE;
      // A connection that failed is not closed as a success.
      if (p_data != nullptr && p_data->close_status != 0 && cb.status == BTA_FTC_OK) cb.status = BTA_FTC_FAIL;
      bta_ftc_sm_internal(BTA_FTC_CLOSE_CMPL_EVT);
      break;
    case BTA_BIC_PROGRESS_EVT:
      if (p_data != nullptr) {
        data.prog.file_size = p_data->progress.obj_size;
        // The reported count has 16 bits: 70000 bytes are shown as 65535, where a plain cast would
        // wrap to 4464.
        data.prog.bytes = p_data->progress.bytes > 0xFFFF ? 0xFFFF : static_cast<UINT16>(p_data->progress.bytes);
      }
      bta_ftc_cback(BTA_FTC_PROGRESS_EVT, &data);
      break;
    case BTA_BIC_PUT_RSP_EVT: {
      const UINT8 rsp = p_data != nullptr ? p_data->put_rsp.rsp_code : BTA_BIC_RSP_REFUSED;
      data.status = bta_ftc_convert_obx_to_ftc_status(rsp);
      APPL_TRACE_DEBUG("evt_data.status:%d/%d", data.status, rsp);
      bta_ftc_cback(BTA_FTC_PUTFILE_EVT, &data);
      break;
    }
    case BTA_BIC_THUMBNAIL_EVT:
      if (p_data == nullptr) break;
      memset(cb.thumb_handle, 0, sizeof(cb.thumb_handle));
      // At most 7 characters go into the zeroed 8-byte field, so the text stays terminated. A
      // non-empty handle turns the next put into a thumbnail.
      memcpy(cb.thumb_handle, p_data->thumb_handle, strnlen(p_data->thumb_handle, sizeof(cb.thumb_handle) - 1));
      data.thumb.p_name = cb.p_bic_path;
      memcpy(data.thumb.handle, cb.thumb_handle, sizeof(data.thumb.handle));
      APPL_TRACE_DEBUG("name:%s", cb.thumb_handle);
      bta_ftc_cback(BTA_FTC_THUMBNAIL_EVT, &data);
      break;
    case BTA_BIC_CAPABILITIES_EVT:
      if (p_data == nullptr || p_data->p_caps == nullptr) break;
      bic_freexml(nullptr);  // a second capabilities object replaces the first
      cb.p_bi_caps = p_data->p_caps;
      // Ownership moves to the control block, and the sender's pointer is cleared so that one
      // holder remains.
      p_data->p_caps = nullptr;
      data.p_bi_caps = cb.p_bi_caps;
      bta_ftc_cback(BTA_FTC_BI_CAPS_EVT, &data);
      break;
    case BTA_BIC_ABORT_EVT: {
      const UINT8 st = p_data != nullptr ? p_data->abort.status : 1;
      // Status 0 becomes GONE and so BTA_FTC_ABORTED, 5 becomes FORBIDDEN and so BTA_FTC_FAIL, and
      // other values, including the 1 used without data, become BTA_FTC_OK.
      const UINT8 rsp = st == 0 ? OBX_RSP_GONE : st == 5 ? OBX_RSP_FORBIDDEN : OBX_RSP_OK;
      putfile_evt(bta_ftc_convert_obx_to_ftc_status(rsp));
      break;
    }
    default: APPL_TRACE_WARNING("bta_ftc_bic_cback unhandled event"); break;
  }
}
