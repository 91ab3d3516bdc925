// Fakes at the HCI transport's upper boundary: the device manager's vendor command,
// L2CAP's reassembly checks (one fake link).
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
// Every vendor command sent; the result the fake gives (default 1, started).
extern std::vector<FakeVsc> fake_vscs;
extern tBTM_STATUS fake_vsc_result;
// Completes the last command with the given status byte.
void fake_vsc_complete(uint8_t status);

// One L2CAP link whose handle is fake_link_handle (-1: no link at all) joins fragments
// into one PDU, as the link layer does.
extern int fake_link_handle;
void fake_link_reset();

void fakes_reset();
