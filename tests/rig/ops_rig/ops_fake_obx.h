// The object-exchange servers' neighbours for tests and fuzzing: a recording fake of the
// OBEX server and client API, the SDP search and the device manager's channel and security
// calls, installed through the modules' ops tables (bta_ops_set_ops, bta_fts_set_ops,
// bta_ftc_set_ops) for the life of one FakeObx. Response packets are
// recorded as hex and freed.
#pragma once
#include <string>
#include <vector>

#include "bta_ftc_int.h"
#include "bta_fts_int.h"
#include "bta_ops_int.h"

namespace ops_rig {

class FakeObx {
 public:
  FakeObx();
  ~FakeObx();
  FakeObx(const FakeObx &) = delete;
  FakeObx &operator=(const FakeObx &) = delete;

  // "start mtu=8080 scn=9 target=none auth=0 sessions=0", "put_rsp 0x10", "get_rsp 0x20 HEX", ...
  std::vector<std::string> calls;
  std::vector<std::string> take();
  bool start_ok = true;  // OBX_StartServer's answer
  bool record = true;    // false: only free the packets (fuzzing)
  bool peer_known = true;  // OBX_GetPeerAddr finds a peer
  bool sdp_ok = true;      // the client's search starts
  bool req_ok = true;      // the client's requests go out
  static constexpr tOBX_HANDLE kClientHandle = 0x31;
  static constexpr tOBX_HANDLE kHandle = 0x21;
  static constexpr UINT8 kScn = 9;
};

}  // namespace ops_rig
