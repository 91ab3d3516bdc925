// A fake of what lies under the device manager: the HCI command builders record every
// command, the BTU timers record what runs, and the bring-up hook counts its calls. The
// tests play the controller by calling the completion handlers.
#pragma once
#include <map>
#include <vector>

#include "bt_types.h"
#include "btm_api.h"
#include "gki.h"

struct FakeCmd {
  UINT16 opcode;
  std::vector<UINT8> params;
  tBTM_VSC_CMPL_CB *vsc_cb;
};

struct FakeHci {
  std::vector<FakeCmd> cmds;
  std::map<tGKI_TIMER_ENTRY *, UINT32> timers;  // running entries and their seconds
  int flushes = 0;
  int post_reset_calls = 0;
  int num_bufs = -1;
  bool fail_builders = false;
  void clear() { *this = FakeHci{}; }
  std::vector<UINT16> opcodes() const {
    std::vector<UINT16> v;
    for (const FakeCmd &c : cmds) v.push_back(c.opcode);
    return v;
  }
};
extern FakeHci fake_hci;
