// The object push client's neighbours for tests and fuzzing: a recording fake of the OBEX
// client API, the SDP search and its record walk, and the security registration, installed
// through the client's ops table (bta_opc_set_ops) for the life of one FakeObxClient.
// Request packets are recorded as hex and freed.
#pragma once
#include <string>
#include <vector>

#include "bta_opc_int.h"

namespace ops_rig {

class FakeObxClient {
 public:
  FakeObxClient();
  ~FakeObxClient();
  FakeObxClient(const FakeObxClient &) = delete;
  FakeObxClient &operator=(const FakeObxClient &) = delete;

  // "sdp_search 060504030201", "security orig=1 name='BTA_OPC' id=6 level=0 psm=3 proto=3 chan=9",
  // "connect scn=9 mtu=8080", "put final=0 HEX", "get final=1 HEX", "disconnect".
  std::vector<std::string> calls;
  std::vector<std::string> take();
  bool record = true;  // false: only free the packets (fuzzing)

  // The peer's Object Push records the search finds: channel (0: none) and version.
  struct Record {
    UINT8 scn;
    UINT16 version;
  };
  std::vector<Record> records;
  bool search_starts = true;
  bool connect_ok = true;
  bool put_ok = true;
  bool get_ok = true;
  tSDP_DISC_CMPL_CB *sdp_cb = nullptr;  // the search's completion, for the test to call
  static constexpr tOBX_HANDLE kHandle = 0x31;
};

// A received OBEX response packet for the client: code (final bit set) and the headers.
BT_HDR *obx_response(tOBX_EVENT event, UINT8 code, const std::vector<UINT8> &hdrs);

}  // namespace ops_rig
