// The SIM access module on the BTA rig: a recording SIM access server, SCN and SDP
// underneath it, and a scripted SIM behind the call-out seam.
#pragma once
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "bta_rig.h"
#include "bta_sc_api.h"

namespace bta_rig {

struct ScRig {
  ScRig();   // installs the fakes and the SIM; the module's control block starts clear
  ~ScRig();  // restores the defaults
  UINT8 start_result = 0;     // SAP_StartServer's answer
  UINT32 record = 0x10005;    // SDP_CreateRecord's answer
  UINT8 scn = 7;              // BTM_AllocateSCN's answer
  bool sim_answers = true;    // the SIM answers its call-outs at once with the values below
  UINT8 reset_result = 0, on_result = 0, off_result = 0, atr_result = 0, apdu_result = 0;
  std::vector<uint8_t> atr = {0x3B, 0x02, 0x14, 0x50};
  std::vector<uint8_t> apdu_answer = {0x90, 0x00};
  std::vector<std::string> events;  // the application callback's, as "open AABBCC..." etc.
  static void cback(tBTA_SC_EVT event, tBTA_SC *p_data);
  // The SAP callback of the server the module started (what the client's requests come through).
  // False when no server was started (nothing took p_data).
  bool sap(UINT8 event, void *p_data = nullptr);
  void enable(UINT16 min_size = 100, UINT16 max_size = 300, UINT8 reader_id = 1, UINT16 flags = 0);
};
extern ScRig *sc_rig;

}  // namespace bta_rig
