// The device manager's core-stack calls on the BTA rig: recording fakes installed through
// the device manager's ops table for the life of one DmFakes. Calls land in the rig's call
// list; the EIR written is kept byte for byte.
#pragma once
#include <string>
#include <vector>

#include "bta_dm_int.h"
#include "bta_rig.h"

namespace bta_rig {

class DmFakes {
 public:
  DmFakes();
  ~DmFakes();
  DmFakes(const DmFakes &) = delete;
  DmFakes &operator=(const DmFakes &) = delete;

  UINT16 acl_links = 0;                            // BTM_GetNumAclLinks
  BD_ADDR local_addr = {0x00, 0x1B, 0xDC, 0x0F, 0x01, 0x02};  // BTM_GetLocalDeviceAddr
  std::string local_name = "alpha-phone";          // BTM_ReadLocalDeviceName
  bool name_readable = true;
  bool ext_record = true;                          // TVB_ExtCreateRecord's answer
  tBTM_STATUS tx_power_result = BTM_SUCCESS;       // BTM_WriteInquiryTxPower's answer
  tSDP_STATUS di_result = SDP_SUCCESS;             // SDP_SetLocalDiRecord's answer
  UINT32 next_di_handle = 0x10000;
  BOOLEAN device_up = TRUE;
  tBTM_BL_CHANGE_CB *bl_cb = nullptr;              // the busy-level callback registered
  std::vector<std::vector<UINT8>> eirs;            // every EIR written (240 bytes each)

  // A link comes up or goes down as the core stack reports it (on the BTU task).
  void link(const BD_ADDR bd, bool up);
};

extern DmFakes *dm;  // the live fakes

}  // namespace bta_rig
