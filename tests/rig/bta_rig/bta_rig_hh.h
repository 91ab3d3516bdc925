// The HID host module on the BTA rig: a recording HID host layer and SDP under it, the
// report call-outs behind their seam, and the application callback's events as text.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "bta_hh_api.h"
#include "bta_rig.h"

namespace bta_rig {

struct HhRig {
  HhRig();   // installs the fakes; the module's control block starts clear
  ~HhRig();  // restores the defaults
  // Answers of the HID layer's calls (0 success).
  UINT8 reg_result = 0, add_result = 0, open_result = 0, close_result = 0, write_result = 0, remove_result = 0,
        dereg_result = 0, sdp_result = 0, di_result = 0;
  UINT8 next_handle = 2;  // the handle HID_HostAddDev gives next
  UINT8 di_records = 1;
  UINT16 vendor = 0x1234, product = 0x5678, version = 0x0100;
  std::vector<std::string> events;  // "open 0 h2 AABB...", "close 0 h2", ...
  // The searches the module started answer with these.
  void di_done(UINT16 result);
  void sdp_done(UINT16 result, UINT16 attr_mask, UINT8 sub_class, std::vector<uint8_t> dscp = {0x05, 0x01});
  // The HID layer's callback, with a packet of these bytes for the data events.
  void hid(UINT8 handle, UINT8 event, UINT32 data, const std::vector<uint8_t> &packet = {});
  void enable(UINT8 sec_mask = 0);
  static void cback(tBTA_HH_EVT event, tBTA_HH *p);
};
extern HhRig *hh_rig;

}  // namespace bta_rig
