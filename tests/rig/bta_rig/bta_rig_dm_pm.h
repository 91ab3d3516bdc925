// The power and role managers' core-stack calls on the BTA rig: recording fakes installed
// through their ops table for the life of one DmPmFakes (next to a DmFakes). Calls land in
// the rig's call list; the core stack's reports (mode changes, role changes, busy level,
// signal readings) are driven from here on the BTU task.
#pragma once
#include <array>
#include <map>
#include <string>

#include "bta_dm_int.h"
#include "bta_rig.h"

namespace bta_rig {

class DmPmFakes {
 public:
  using Addr = std::array<UINT8, BD_ADDR_LEN>;
  DmPmFakes();
  ~DmPmFakes();
  DmPmFakes(const DmPmFakes &) = delete;
  DmPmFakes &operator=(const DmPmFakes &) = delete;

  UINT8 pm_id = 2;                                   // what BTM_PmRegister hands out
  tBTM_STATUS power_mode_result = BTM_CMD_STARTED;   // BTM_SetPowerMode's answer
  tBTM_STATUS switch_result = BTM_CMD_STARTED;       // BTM_SwitchRole's answer
  std::map<Addr, UINT8> modes;                       // BTM_ReadPowerMode (active when absent)
  std::map<Addr, UINT8> roles;                       // BTM_GetRole (unknown when absent)
  std::map<Addr, std::string> names;                 // BTM_SecReadDevName (null when absent)
  std::array<UINT8, 8> local_features{};             // BTM_ReadLocalFeatures
  std::map<Addr, std::array<UINT8, 8>> remote_features;  // BTM_ReadRemoteFeatures (null when absent)
  UINT8 disc_reason = 0x13;                          // btm_get_acl_disc_reason_code
  tBTM_PM_STATUS_CBACK *pm_cb = nullptr;             // the power-manager callback registered
  tBTM_CMPL_CB *rssi_cb = nullptr, *lq_cb = nullptr;  // the last read's callbacks
  tBTM_CMPL_CB *switch_cb = nullptr;                // the last BTM_SwitchRole's callback, when it started

  // The core stack's reports, each on the BTU task.
  void mode_change(const BD_ADDR bd, UINT8 status, UINT16 value = 0, UINT8 hci_status = 0);
  void role_change(const BD_ADDR bd, UINT8 new_role, UINT8 hci_status = 0);
  void busy_level(UINT8 level);
  void rssi(const BD_ADDR bd, tBTM_STATUS status, INT8 value);
  void link_quality(const BD_ADDR bd, tBTM_STATUS status, UINT8 value);
  // The end of the role switch asked with a callback (taken once), on the BTU task.
  void switch_done(const BD_ADDR bd, UINT8 hci_status, UINT8 new_role = HCI_ROLE_MASTER);
};

extern DmPmFakes *dm_pm;  // the live fakes

}  // namespace bta_rig
