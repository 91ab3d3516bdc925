// The data gateway on the BTA rig: the serial-port core's ports on kit::FakePort, SDP's
// records of the peer as a list the test fills, and the platform's data path behind the
// call-out seam, recorded.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "bta_dg_api.h"
#include "bta_rig.h"
#include "fake_port.h"

namespace bta_rig {

struct DgRig {
  DgRig();   // installs the fakes; the module's control block starts clear
  ~DgRig();  // restores the defaults
  kit::FakePort port;
  UINT8 data_cfg = 0x22;  // bta_dg_co_init's answer
  UINT8 next_scn = 3;
  UINT32 next_record = 0x10001;
  bool search_starts = true;
  // The peer's records as a finished search holds them.
  struct Record {
    UINT16 uuid;
    UINT8 scn;                 // 0: no RFCOMM in its protocol list
    std::vector<uint8_t> name;  // the service name attribute's value as stored; empty: none
  };
  std::vector<Record> records;
  std::vector<std::string> events;  // the application callback's
  std::vector<std::vector<uint8_t>> tx;  // what the platform got from the peer, per call
  void search_done(UINT16 status);       // the running search's callback
  void enable();
  static void cback(tBTA_DG_EVT event, tBTA_DG *p);
};
extern DgRig *dg_rig;

}  // namespace bta_rig
