// Recording stand-ins for every layer above the BTU task: each handler call becomes one
// text line ("name(args)"), so tests and the rig see what the BTU task handed upwards.
// Secrets (link keys, PINs) appear as lengths only.
#pragma once
#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "bt_types.h"
#include "btm_api.h"

namespace btu_rec {

// Every recorded line goes to the sink too (the rig prints them).
void set_sink(std::function<void(const std::string &)> sink);
void record(const std::string &line);
// Takes every line recorded so far.
std::vector<std::string> take();
// Waits until a line starting with prefix has been recorded (and takes the lines up to
// and including it into *seen when given); false after timeout_ms.
bool wait_for(const std::string &prefix, int timeout_ms, std::vector<std::string> *seen = nullptr);
void clear();

// What the device manager and L2CAP stand-ins answer.
extern std::atomic<UINT8> reset_state;  // btm_dev_reset_state (0xFF: no reset running)
extern std::atomic<bool> all_acked;     // l2c_link_all_acked
extern std::atomic<bool> device_up;     // BTM_IsDeviceUp

// The last vendor command handed to BTM_VendorSpecificCommand.
struct Vsc {
  UINT16 opcode = 0;
  std::vector<UINT8> params;
  tBTM_VSC_CMPL_CB *cb = nullptr;
  int calls = 0;
};
Vsc last_vsc();
// When true, BTM_VendorSpecificCommand also builds and queues the command.
extern std::atomic<bool> vsc_sends;

}  // namespace btu_rec
