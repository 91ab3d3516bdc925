// The imaging client and server modules' calls into the imaging core as a recording fake
// (their ops table, bta_bi_set_bip_ops), installed for the life of one BiFake.
#pragma once
#include <string>
#include <vector>

#include "bta_bi_int.h"

namespace pr_rig {

class BiFake {
 public:
  BiFake();
  ~BiFake();
  BiFake(const BiFake &) = delete;
  BiFake &operator=(const BiFake &) = delete;

  // Each call as a line: "start_initiator service=1 scn=9 sec=0x12", "stop_initiator",
  // "get op=1", "put op=0x80 FILE ENCODING WxH", "put op=0x81 FILE HANDLE", "put op=0x85 FILE",
  // "abort", "auth PASSWORD uid=N", "start_ref service=7", "stop_ref",
  // "get_response op=7 rsp=0x20 FILE" (other answers: "get_response op=N").
  std::vector<std::string> calls;
  std::vector<std::string> take();
  // The initiator's put-response record as the core gives it (handle: at most 7 characters).
  static tBIP_PUT_RSP_EVT put_rsp(UINT8 code, const char *handle = "");
};

}  // namespace pr_rig
