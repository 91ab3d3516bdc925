/*
 * Passes connection, SCO, policy, role and service UUID reports from the modules to whoever
 * registered for them. Each kind of report has one callback slot in bta_sys_cb, and a report whose
 * slot is empty is dropped. The public functions only choose the status code and the slots, and
 * the callback runs inside the caller's call. Nothing is queued or replayed, so a callback must be
 * registered before the reports it needs.
 */
#include "bta_sys.h"
#include "bta_sys_int.h"

namespace {
// For open, close, idle and busy, which concern both slots; prm_cb hears of each one before
// ppm_cb.
void conn_both(tBTA_SYS_CONN_STATUS st, UINT8 id, UINT8 app_id, const BD_ADDR peer) {
  if (bta_sys_cb.prm_cb != nullptr) bta_sys_cb.prm_cb(st, id, app_id, peer);
  if (bta_sys_cb.ppm_cb != nullptr) bta_sys_cb.ppm_cb(st, id, app_id, peer);
}
// App and SCO reports take this path, so prm_cb does not see them.
void conn_pm(tBTA_SYS_CONN_STATUS st, UINT8 id, UINT8 app_id, const BD_ADDR peer) {
  if (bta_sys_cb.ppm_cb != nullptr) bta_sys_cb.ppm_cb(st, id, app_id, peer);
}
void sco_hook(tBTA_SYS_CONN_STATUS st, UINT8 num, UINT8 app_id, const BD_ADDR peer) {
  if (bta_sys_cb.p_sco_cb != nullptr) bta_sys_cb.p_sco_cb(st, num, app_id, peer);
}
void policy(tBTA_SYS_CONN_STATUS st, UINT8 id, UINT16 plcy, const UINT8 *peer) {
  if (bta_sys_cb.p_policy_cb != nullptr) bta_sys_cb.p_policy_cb(st, id, plcy, peer);
}
void eir(UINT16 uuid16, BOOLEAN adding) {
  if (bta_sys_cb.eir_cb != nullptr) bta_sys_cb.eir_cb(uuid16, adding);
}
}  // namespace

// Clears the hook slots only; the other fields of bta_sys_cb keep their values.
void bta_sys_conn_reset_cb(void) {
  bta_sys_cb.prm_cb = nullptr;
  bta_sys_cb.ppm_cb = nullptr;
  bta_sys_cb.p_policy_cb = nullptr;
  bta_sys_cb.p_sco_cb = nullptr;
  bta_sys_cb.p_role_cb = nullptr;
  bta_sys_cb.eir_cb = nullptr;
}

// As with the other register functions here, a later call replaces the earlier callback, and null
// switches the reports off.
void bta_sys_rm_register(tBTA_SYS_CONN_CBACK *p_cback) { bta_sys_cb.prm_cb = p_cback; }
void bta_sys_pm_register(tBTA_SYS_CONN_CBACK *p_cback) { bta_sys_cb.ppm_cb = p_cback; }
void bta_sys_policy_register(tBTA_SYS_PLCY_CBACK *p_cback) { bta_sys_cb.p_policy_cb = p_cback; }
void bta_sys_sco_register(tBTA_SYS_CONN_SCO_CBACK *p_cback) { bta_sys_cb.p_sco_cb = p_cback; }
void bta_sys_role_chg_register(tBTA_SYS_ROLE_SWITCH_CBACK *p_cback) { bta_sys_cb.p_role_cb = p_cback; }
void bta_sys_eir_register(tBTA_SYS_EIR_CBACK *p_cback) { bta_sys_cb.eir_cb = p_cback; }

void bta_sys_conn_open(UINT8 id, UINT8 app_id, const BD_ADDR peer) { conn_both(BTA_SYS_CONN_OPEN, id, app_id, peer); }
void bta_sys_conn_close(UINT8 id, UINT8 app_id, const BD_ADDR peer) { conn_both(BTA_SYS_CONN_CLOSE, id, app_id, peer); }
void bta_sys_app_open(UINT8 id, UINT8 app_id, const BD_ADDR peer) { conn_pm(BTA_SYS_APP_OPEN, id, app_id, peer); }
void bta_sys_app_close(UINT8 id, UINT8 app_id, const BD_ADDR peer) { conn_pm(BTA_SYS_APP_CLOSE, id, app_id, peer); }

// The audio gateway reports its SCO to the SCO hook itself (use / unuse).
void bta_sys_sco_open(UINT8 id, UINT8 app_id, const BD_ADDR peer) {
  // Without this test the SCO hook would hear of a gateway link twice, once here and once from
  // bta_sys_sco_use. An open is reported with a fixed count of 1.
  if (id != BTA_ID_AG) sco_hook(BTA_SYS_SCO_OPEN, 1, app_id, peer);
  conn_pm(BTA_SYS_SCO_OPEN, id, app_id, peer);
}
void bta_sys_sco_close(UINT8 id, UINT8 app_id, const BD_ADDR peer) {
  // The slot is tested here as well as in sco_hook, so that the stack is not asked for its link
  // count when nobody listens.
  if (id != BTA_ID_AG && bta_sys_cb.p_sco_cb != nullptr)
    sco_hook(BTA_SYS_SCO_CLOSE, bta_sys_ops().num_sco_links(), app_id, peer);
  conn_pm(BTA_SYS_SCO_CLOSE, id, app_id, peer);
}
// Reaches the SCO hook alone; the id is ignored and ppm_cb is not told.
void bta_sys_sco_use(UINT8, UINT8 app_id, const BD_ADDR peer) { sco_hook(BTA_SYS_SCO_OPEN, 1, app_id, peer); }
void bta_sys_sco_unuse(UINT8, UINT8 app_id, const BD_ADDR peer) {
  if (bta_sys_cb.p_sco_cb != nullptr) sco_hook(BTA_SYS_SCO_CLOSE, bta_sys_ops().num_sco_links(), app_id, peer);
}

void bta_sys_idle(UINT8 id, UINT8 app_id, const BD_ADDR peer) { conn_both(BTA_SYS_CONN_IDLE, id, app_id, peer); }
void bta_sys_busy(UINT8 id, UINT8 app_id, const BD_ADDR peer) { conn_both(BTA_SYS_CONN_BUSY, id, app_id, peer); }

void bta_sys_set_policy(UINT8 id, UINT16 plcy, const BD_ADDR peer) { policy(BTA_SYS_PLCY_SET, id, plcy, peer); }
void bta_sys_clear_policy(UINT8 id, UINT16 plcy, const BD_ADDR peer) { policy(BTA_SYS_PLCY_CLR, id, plcy, peer); }
// A default policy belongs to no peer, so the policy callback gets a null address and must not
// read it for the two default codes.
void bta_sys_set_default_policy(UINT8 id, UINT16 plcy) { policy(BTA_SYS_PLCY_DEF_SET, id, plcy, nullptr); }
void bta_sys_clear_default_policy(UINT8 id, UINT16 plcy) { policy(BTA_SYS_PLCY_DEF_CLR, id, plcy, nullptr); }

void bta_sys_notify_role_chg(const BD_ADDR peer, UINT8 new_role, UINT8 hci_status) {
  if (bta_sys_cb.p_role_cb != nullptr) bta_sys_cb.p_role_cb(BTA_SYS_ROLE_CHANGE, new_role, hci_status, peer);
}

// Calls are not counted here, so a user sharing a UUID must report only the first add and last
// remove, as bta_ar does by calling when it creates or deletes a record.
void bta_sys_add_uuid(UINT16 uuid16) { eir(uuid16, TRUE); }
void bta_sys_remove_uuid(UINT16 uuid16) { eir(uuid16, FALSE); }
