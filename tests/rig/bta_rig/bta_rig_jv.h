// The socket API on the BTA rig: its ports on kit::FakePort, SDP, GAP and the security calls
// recorded behind its ops table, a finished search's records and raw result as the test
// lays them, and the data call-out recorded behind its seam.
#pragma once
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "bta_jv_api.h"
#include "bta_rig.h"
#include "fake_port.h"

namespace bta_rig {

struct JvRig {
  JvRig();   // installs the fakes; the module's control block starts clear
  ~JvRig();  // restores the defaults
  kit::FakePort port;
  UINT8 next_scn = 3;
  UINT32 next_record = 0x10001;
  bool search_starts = true;
  bool cancel_ok = true;
  bool sec_ok = true;
  bool gap_refuse = false;
  std::map<UINT16, std::deque<uint8_t>> gap_rx;  // what waits on each GAP handle
  std::vector<std::string> events;  // every JV callback, one line each
  std::vector<std::vector<uint8_t>> co_data;  // what reached bta_jv_co_rfc_data
  bool use_co = false;  // set in the start and client-init events
  // A finished search's database: one record (uuid, peer) per element of raw, in order.
  struct Result {
    UINT16 uuid;
    std::vector<uint8_t> element;  // its attribute list as a data element
  };
  void lay_results(const std::vector<Result> &results, size_t raw_used_extra = 0);
  void search_done(UINT16 status);  // the running search's callback
  void gap_event(UINT16 handle, UINT16 event, bool server);
  void enable();
  static void dm_cback(tBTA_JV_EVT event, tBTA_JV *p);
  static void chan_cback(tBTA_JV_EVT event, tBTA_JV *p);
};
extern JvRig *jv_rig;

}  // namespace bta_rig
