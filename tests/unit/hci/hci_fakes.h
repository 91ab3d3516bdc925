// What the HCI transport tests see above the HCI task: the vendor commands the real device
// manager hands to the BTU slot (the rig's sink), and one L2CAP link installed in L2CAP's
// reassembly table.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "btm_vsc_api.h"
#include "bt_types.h"

struct FakeVsc {
  uint16_t opcode;
  std::vector<uint8_t> params;
  tBTM_VSC_CMPL_CB *cb;
};
// Every vendor command that reached the BTU slot since the sink started or was cleared.
std::vector<FakeVsc> fake_vscs();
// Completes the last command with the given status byte, as BTU does on its Command Complete.
void fake_vsc_complete(uint8_t status);

// Holds every free buffer of the pools open to all, so that the device manager cannot
// build a command; gives them back when it goes.
class PoolsEmpty {
 public:
  PoolsEmpty();
  ~PoolsEmpty();
  PoolsEmpty(const PoolsEmpty &) = delete;
  PoolsEmpty &operator=(const PoolsEmpty &) = delete;

 private:
  std::vector<void *> held_;
};

// One L2CAP link whose handle is fake_link_handle (-1: no link at all) joins fragments
// into one PDU, as the link layer does.
extern int fake_link_handle;
void fake_link_reset();

// Installs the fake link, without a link yet, in L2CAP (fakes_restore takes it out).
void fakes_reset();
void fakes_restore();
