// The file-transfer server's API: each call posts a message to the BTU task.
#include <cstring>

#include "bta_fts_int.h"

namespace {
// Turns each call into a message, copying the caller's strings into it so that they need not
// outlive the call. The work is done later by the server's handlers, and results come through the
// callback given at enable. If no message buffer is available, the call ends without an event.
const tBTA_SYS_REG bta_fts_reg = {bta_fts_hdl_event, BTA_FtsDisable};

void send_event(UINT16 event) {
  if (BT_HDR *p = bta_sys_get_msg(event, 0)) bta_sys_sendmsg(p);
}
}  // namespace

void BTA_FtsEnable(UINT8 sec_mask, const char *p_service_name, const char *p_root_path, BOOLEAN enable_authen,
                   UINT8 realm_len, const UINT8 *p_realm, tBTA_FTS_CBACK *p_cback, UINT8 app_id) {
  // The lock keeps other tasks from running while the server's entry is being registered.
  GKI_sched_lock();
  bta_sys_register(BTA_ID_FTS, &bta_fts_reg);
  GKI_sched_unlock();
  const UINT16 max = p_bta_fs_cfg->max_path_len;
  // The root path is stored inside the message, which is why its size grows by the longest path
  // allowed.
  BT_HDR *p_msg = bta_sys_get_msg(BTA_FTS_API_ENABLE_EVT, static_cast<UINT16>(sizeof(tBTA_FTS_API_ENABLE) + max));
  if (p_msg == nullptr) return;
  auto *p = bta_sys_body<tBTA_FTS_API_ENABLE>(p_msg);
  p->p_cback = p_cback;
  if (p_service_name != nullptr) strncpy(p->servicename, p_service_name, BTA_FTS_SERVICE_NAME_LEN);
  p->servicename[BTA_FTS_SERVICE_NAME_LEN] = '\0';
  p->p_root_path = p->root_path;
  if (p_root_path != nullptr) strncpy(p->root_path, p_root_path, max);
  p->root_path[max] = '\0';
  if (realm_len > BTA_FTS_REALM_LEN) realm_len = BTA_FTS_REALM_LEN;
  // A length without a realm would make the copy below read from null, so it is forced to 0.
  if (p_realm == nullptr) realm_len = 0;
  if (realm_len > 0) memcpy(p->realm, p_realm, realm_len);
  p->realm_len = realm_len;
  p->sec_mask = sec_mask;
  p->app_id = app_id;
  p->auth_enabled = enable_authen ? TRUE : FALSE;
  bta_sys_sendmsg(p_msg);
}

void BTA_FtsDisable(void) {
  bta_sys_deregister(BTA_ID_FTS);
  send_event(BTA_FTS_API_DISABLE_EVT);
}

void BTA_FtsClose(void) { send_event(BTA_FTS_API_CLOSE_EVT); }

void BTA_FtsAuthRsp(const char *p_password, const char *p_userid) {
  BT_HDR *p_msg = bta_sys_get_msg(BTA_FTS_API_AUTHRSP_EVT, sizeof(tBTA_FTS_API_AUTHRSP));
  if (p_msg == nullptr) return;
  auto *p = bta_sys_body<tBTA_FTS_API_AUTHRSP>(p_msg);
  if (p_password != nullptr) {
    // The stored text has no terminator when it fills the field; the receiver must go by the
    // length.
    p->key_len = static_cast<UINT8>(strnlen(p_password, BTA_FTS_PASSWORD_LEN));
    memcpy(p->password, p_password, p->key_len);
  }
  if (p_userid != nullptr) {
    p->userid_len = static_cast<UINT8>(strnlen(p_userid, BTA_FTS_USERID_LEN));
    memcpy(p->userid, p_userid, p->userid_len);
  }
  bta_sys_sendmsg(p_msg);
}

void BTA_FtsAccessRsp(tBTA_FT_OPER oper, tBTA_FT_ACCESS access, const char *p_name) {
  const UINT16 max = p_bta_fs_cfg->max_path_len;
  BT_HDR *p_msg =
      bta_sys_get_msg(BTA_FTS_API_ACCESSRSP_EVT, static_cast<UINT16>(sizeof(tBTA_FTS_API_ACCESSRSP) + max + 1));
  if (p_msg == nullptr) return;
  auto *p = bta_sys_body<tBTA_FTS_API_ACCESSRSP>(p_msg);
  p->oper = oper;
  p->access = access;
  p->p_name = p->name;
  // One character more than a path may hold: the server refuses a longer path rather than
  // storing the file under a shortened one.
  if (p_name != nullptr) strncpy(p->name, p_name, max + 1u);
  // With a maximum of 255, up to 256 characters are copied and the terminator lands at index 256,
  // so an overlong name stays recognisable by its length.
  p->name[max + 1u] = '\0';
  bta_sys_sendmsg(p_msg);
}
