// The AV module's neighbours on the BTA rig: recording fakes of AVDTP, A2DP, AVRCP, L2CAP,
// the device manager and SDP installed through the module's and the shared registration's
// ops tables, and a recording call-out table, for the life of one AvFakes. Calls and the
// application's events land in the rig's call list, in order.
#pragma once
#include <string>
#include <vector>

#include "bta_ar_api.h"
#include "bta_av_int.h"
#include "bta_rig.h"

namespace bta_rig {

class AvFakes {
 public:
  AvFakes();
  ~AvFakes();
  AvFakes(const AvFakes &) = delete;
  AvFakes &operator=(const AvFakes &) = delete;

  // ---- Neighbours' answers
  UINT8 next_avdt_handle = 1;           // AVDT_CreateStream hands out 1, 2, ...
  UINT16 create_stream_result = AVDT_SUCCESS;
  tA2D_STATUS find_result = A2D_SUCCESS;  // A2D_FindService
  tA2D_FIND_CBACK *sdp_cb = nullptr;      // its callback, for sdp()
  UINT16 avrc_open_result = AVRC_SUCCESS;
  UINT8 next_rc_handle = 0;             // AVRC_Open hands out 0, 1, ...
  UINT8 role_status = 0;                // BTM_GetRole: 0 read, else unknown
  UINT8 role = 0;                       // 0 master, 1 slave
  const UINT8 *role_peer = nullptr;     // set: only this peer has a link (others unknown)
  UINT8 switch_result = 1;              // BTM_SwitchRole (1 started)
  UINT8 remote_features[8] = {};
  UINT32 next_sdp_handle = 0x10001;
  tAVDT_CTRL_CBACK avdt_cb = nullptr;   // the callback AVDT_Register was given
  std::vector<tAVDT_CFG> opened;        // every configuration AVDT_OpenReq sent
  // Media path
  UINT16 l2c_held = 0;                  // L2CA_FlushChannel (cid, 0): buffers L2CAP holds
  std::vector<BT_HDR *> co_packets;     // the data call-out hands these out, first first
  std::vector<const void *> written;    // packets AVDT_WriteReq took (freed; compared only)
  UINT16 write_result = AVDT_SUCCESS;    // what AVDT_WriteReq answers (it frees the packet anyway)
  std::vector<tAVDT_CFG> reconfigured;  // every configuration AVDT_ReconfigReq sent

  // ---- Call-outs
  bool co_init_ok = true;  // end point 0 offered (SBC), none at index 1
  UINT8 getcfg_result = 0;
  UINT8 co_codec[AVDT_CODEC_SIZE] = {6, 0, 0, 0x21, 0x15, 2, 53};  // 44.1 kHz JS 16/8 loudness 2-53

  // The application callback, recording its events.
  static void app_cback(tBTA_AV_EVT event, tBTA_AV *p_data);

  // The SDP search ends (on the BTU task).
  void sdp(bool found, UINT16 avdt_version = 0x0103);
};

extern AvFakes *av;

}  // namespace bta_rig
