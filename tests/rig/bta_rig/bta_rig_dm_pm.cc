/*
 * Plays the core stack beneath the power and role managers: the functions in the ops table log the
 * commands they receive and answer from the fields of the live DmPmFakes. Callbacks passed down
 * are kept in that object, and the report methods later call them on the BTU task, so a test sets
 * the answers, runs the module, then acts as the stack. Role changes and busy levels travel
 * through the busy-level callback held by the DmFakes, so one must be live for them to arrive.
 */
#include "bta_rig_dm_pm.h"

#include <cstdio>
#include <cstring>

#include "bta_rig_dm.h"
#include "kit_hex.h"

namespace bta_rig {

DmPmFakes *dm_pm = nullptr;

namespace {
using Addr = DmPmFakes::Addr;
// An array parameter decays to a pointer, so the address is copied into a std::array, which
// compares by value and can key the maps.
Addr key(const BD_ADDR bd) {
  Addr a{};
  std::memcpy(a.data(), bd, BD_ADDR_LEN);
  return a;
}
// snprintf ignores arguments the format does not use, so short formats can leave the defaults.
// Text past 95 characters is cut.
std::string f(const char *fmt, unsigned a = 0, unsigned b = 0, unsigned c = 0, unsigned d = 0, unsigned e = 0) {
  char t[96];
  std::snprintf(t, sizeof(t), fmt, a, b, c, d, e);
  return t;
}
void rec(const std::string &what, const BD_ADDR bd, const std::string &rest) {
  rig->calls.push_back(what + " " + kit::hex(bd, BD_ADDR_LEN) + (rest.empty() ? "" : " " + rest));
}

tBTM_STATUS pm_register(UINT8 mask, UINT8 *p_id, tBTM_PM_STATUS_CBACK *p_cb) {
  rig->calls.push_back(f("BTM_PmRegister %u", mask));
  // Deregistering leaves *p_id unwritten and drops the callback; later mode_change calls still
  // update the modes but report to nobody.
  if (mask & BTM_PM_DEREG) {
    dm_pm->pm_cb = nullptr;
  } else {
    *p_id = dm_pm->pm_id;
    dm_pm->pm_cb = p_cb;
  }
  return BTM_SUCCESS;
}
tBTM_STATUS set_power_mode(UINT8 id, const BD_ADDR bd, const tBTM_PM_PWR_MD *m) {
  // Active mode logs the id alone, as in "id=2 active". For the other modes the timeout is a sixth
  // value, one more than f takes, so a second call appends it.
  const std::string rest = m->mode == BTM_PM_MD_ACTIVE ? f("id=%u active", id)
                                                       : f("id=%u mode=0x%02X %u %u %u", id, m->mode, m->max, m->min, m->attempt) +
                                                             f(" %u", m->timeout);
  rec("BTM_SetPowerMode", bd, rest);
  return dm_pm->power_mode_result;
}
tBTM_STATUS read_power_mode(const BD_ADDR bd, UINT8 *p_mode) {
  auto it = dm_pm->modes.find(key(bd));
  *p_mode = it == dm_pm->modes.end() ? BTM_PM_STS_ACTIVE : it->second;
  return BTM_SUCCESS;
}
tBTM_STATUS set_ssr(const BD_ADDR bd, UINT16 lat, UINT16 rto, UINT16 lto) {
  rec("BTM_SetSsrParams", bd, f("%u %u %u", lat, rto, lto));
  return BTM_SUCCESS;
}
tBTM_STATUS set_link_policy(const BD_ADDR bd, UINT16 *p) {
  rec("BTM_SetLinkPolicy", bd, f("0x%04X", *p));
  return BTM_CMD_STARTED;
}
tBTM_STATUS switch_role(const BD_ADDR bd, UINT8 role, tBTM_CMPL_CB *p_cb) {
  rec("BTM_SwitchRole", bd, f("%u", role) + (p_cb != nullptr ? " cb" : ""));
  // Any answer but BTM_CMD_STARTED leaves an earlier pending callback in place.
  if (p_cb != nullptr && dm_pm->switch_result == BTM_CMD_STARTED) dm_pm->switch_cb = p_cb;
  return dm_pm->switch_result;
}
tBTM_STATUS get_role(const BD_ADDR bd, UINT8 *p_role) {
  auto it = dm_pm->roles.find(key(bd));
  // *p_role stays unwritten here, so the caller must check the status first.
  if (it == dm_pm->roles.end()) return BTM_UNKNOWN_ADDR;
  *p_role = it->second;
  return BTM_SUCCESS;
}
tBTM_STATUS read_rssi(const BD_ADDR bd, tBTM_CMPL_CB *p_cb) {
  rec("BTM_ReadRSSI", bd, "");
  // One slot serves all peers: a second read before rssi() replaces the first callback.
  dm_pm->rssi_cb = p_cb;
  return BTM_CMD_STARTED;
}
tBTM_STATUS read_lq(const BD_ADDR bd, tBTM_CMPL_CB *p_cb) {
  rec("BTM_ReadLinkQuality", bd, "");
  dm_pm->lq_cb = p_cb;
  return BTM_CMD_STARTED;
}
UINT8 *local_features() { return dm_pm->local_features.data(); }
UINT8 *remote_features(const BD_ADDR bd) {
  auto it = dm_pm->remote_features.find(key(bd));
  return it == dm_pm->remote_features.end() ? nullptr : it->second.data();
}
UINT8 set_desire_role(UINT8 role) {
  rig->calls.push_back(f("L2CA_SetDesireRole %u", role));
  return TRUE;
}
UINT8 disc_reason() { return dm_pm->disc_reason; }
char *read_dev_name(const BD_ADDR bd) {
  auto it = dm_pm->names.find(key(bd));
  return it == dm_pm->names.end() ? nullptr : it->second.data();
}

// Entries are positional. read_rssi and read_lq share a signature, so swapping them would still
// compile.
constexpr tBTA_DM_PM_OPS kOps = {
    pm_register, set_power_mode, read_power_mode, set_ssr,         set_link_policy,
    switch_role, get_role,       read_rssi,       read_lq,         local_features,
    remote_features, set_desire_role, disc_reason, read_dev_name,
};
}  // namespace

DmPmFakes::DmPmFakes() {
  // Set before the table goes in, because the ops read their answers through this pointer.
  dm_pm = this;
  bta_dm_pm_set_ops(&kOps);
}

DmPmFakes::~DmPmFakes() {
  bta_dm_pm_set_ops(nullptr);
  dm_pm = nullptr;
}

void DmPmFakes::mode_change(const BD_ADDR bd, UINT8 status, UINT16 value, UINT8 hci_status) {
  // Only these three states are stored for BTM_ReadPowerMode; other statuses are just reported.
  // Storing comes first, so a callback that reads the mode back sees the new one.
  if (status == BTM_PM_STS_ACTIVE || status == BTM_PM_STS_SNIFF || status == BTM_PM_STS_PARK) modes[key(bd)] = status;
  rig->on_btu([&] {
    if (pm_cb != nullptr) pm_cb(bd, status, value, hci_status);
  });
}

void DmPmFakes::role_change(const BD_ADDR bd, UINT8 new_role, UINT8 hci_status) {
  // A failed change keeps the stored role but is still reported, with its status.
  if (hci_status == 0) roles[key(bd)] = new_role;
  rig->on_btu([&] {
    tBTM_BL_EVENT_DATA d{};
    d.event = BTM_BL_ROLE_CHG_EVT;
    d.p_bda = bd;
    d.new_role = new_role;
    d.hci_status = hci_status;
    if (dm != nullptr && dm->bl_cb != nullptr) dm->bl_cb(&d);
  });
}

void DmPmFakes::busy_level(UINT8 level) {
  rig->on_btu([&] {
    tBTM_BL_EVENT_DATA d{};
    d.event = BTM_BL_UPDATE_EVT;
    d.busy_level = level;
    if (dm != nullptr && dm->bl_cb != nullptr) dm->bl_cb(&d);
  });
}

void DmPmFakes::rssi(const BD_ADDR bd, tBTM_STATUS status, INT8 value) {
  rig->on_btu([&] {
    tBTM_RSSI_RESULTS r{status, 0, value, {}};
    std::memcpy(r.rem_bda, bd, BD_ADDR_LEN);
    if (rssi_cb != nullptr) rssi_cb(&r);
  });
}

void DmPmFakes::link_quality(const BD_ADDR bd, tBTM_STATUS status, UINT8 value) {
  rig->on_btu([&] {
    tBTM_LINK_QUALITY_RESULTS r{status, 0, value, {}};
    std::memcpy(r.rem_bda, bd, BD_ADDR_LEN);
    if (lq_cb != nullptr) lq_cb(&r);
  });
}

void DmPmFakes::switch_done(const BD_ADDR bd, UINT8 hci_status, UINT8 new_role) {
  if (hci_status == 0) roles[key(bd)] = new_role;
  // Taken and cleared before the call, so a callback that starts another switch can store a new
  // one without losing it.
  tBTM_CMPL_CB *cb = switch_cb;
  switch_cb = nullptr;
  rig->on_btu([&] {
    tBTM_ROLE_SWITCH_CMPL r{hci_status, new_role, {}};
    std::memcpy(r.remote_bd_addr, bd, BD_ADDR_LEN);
    if (cb != nullptr) cb(&r);
  });
}

}  // namespace bta_rig
