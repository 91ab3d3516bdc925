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

  // ---- Security (the sec ops table)
  const tBTM_APPL_INFO *appl = nullptr;           // what BTM_SecRegister was given
  tBTM_STATUS name_result = BTM_CMD_STARTED;      // BTM_ReadRemoteDeviceName's answer
  tBTM_CMPL_CB *name_cb = nullptr;                // its callback, for name()
  tBTM_RMT_NAME_CALLBACK *name_notify = nullptr;  // the name-notify callback registered
  bool has_record = true;                         // BTM_ReadTrustedMask finds the peer
  UINT32 trusted[3] = {0, 0, 0};
  tBTM_STATUS bond_result = BTM_CMD_STARTED;      // BTM_SecBond's answer
  tBTM_STATUS bond_cancel_result = BTM_CMD_STARTED;
  std::string dev_name;                           // BTM_SecReadDevName (empty: no record)
  std::string cached;                             // the record's known name (empty: none)
  bool add_ok = true;                             // BTM_SecAddDevice's answer
  bool acl_up = false;                            // BTM_IsAclConnectionUp for any peer
  // The name request's result (status 0 with the name), on the BTU task.
  void name(const std::string &bd_name, UINT16 status = 0);

  // ---- Search (the search ops table)
  tBTM_STATUS inq_result = BTM_CMD_STARTED;       // BTM_StartInquiry's answer
  tBTM_INQ_RESULTS_CB *inq_results_cb = nullptr;
  tBTM_CMPL_CB *inq_cmpl_cb = nullptr;
  std::vector<tBTM_INQ_INFO> inq_db;              // the inquiry database, in order
  bool sdp_start = true;                          // SDP_ServiceSearchAttributeRequest's answer
  tSDP_DISC_CMPL_CB *sdp_cb = nullptr;
  // The peer's records: class UUID, whether it carries attribute 0x8001, its RFCOMM channel.
  struct Record {
    UINT16 uuid;
    bool maker_ext;
    UINT8 scn;
  };
  std::vector<Record> records;
  tSDP_STATUS di_disc_result = SDP_SUCCESS;       // SDP_DiDiscover's answer
  tSDP_DISC_CMPL_CB *di_cb = nullptr;
  UINT8 di_records = 0;                           // SDP_GetNumDiRecords
  // A device found: into the database and reported through the results callback.
  void found(const BD_ADDR bd, const UINT8 dev_class[3]);
  void inquiry_done(UINT8 num);    // the inquiry's completion, on the BTU task
  void sdp_done(UINT16 result);    // the SDP search's completion, on the BTU task
};

extern DmFakes *dm;  // the live fakes

}  // namespace bta_rig
