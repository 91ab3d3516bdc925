// What the builders hand on: each queued command (bytes from the opcode on), pages given
// to the device manager, ACL packets given to the transport, and vendor commands.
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
