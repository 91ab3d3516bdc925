// What the builders hand on, seen through the real layers: each command queued to the BTU
// task (bytes from the opcode on; a page went through the device manager's page state), ACL
// packets given to the transport at the HCI boundary, and the vendor commands among them.
#pragma once
#include <string>
#include <vector>

#include "bt_types.h"
#include "btm_api.h"

namespace hcicmds_test {
struct Sent {
  std::string how;  // "cmd", "page", "acl"
  UINT8 controller = 0;
  UINT16 offset = 0;
  std::vector<UINT8> bytes;   // data[offset .. offset + len)
  std::vector<UINT8> head;    // data[0 .. offset)
  UINT16 event = 0;
};
// Opens the stepped BTU slot and the HCI boundary (after GKI_init); stop shuts GKI down.
void capture_start();
void capture_stop();
std::vector<Sent> take();
std::string hex(const std::vector<UINT8> &v);
std::vector<UINT8> unhex(const std::string &s);

struct Vsc {
  UINT16 opcode;
  std::vector<UINT8> params;
  tBTM_VSC_CMPL_CB *cb;
};
std::vector<Vsc> take_vsc();
}  // namespace hcicmds_test
