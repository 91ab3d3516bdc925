// A scripted security check for the multiplexers' component tests (RFCOMM, AVDTP):
// installed at runtime through the security manager's multiplexer table, it grants at
// once, holds each check until the test answers it, or refuses, and records each call.
// One at a time; the destructor puts the security manager's own check back.
#pragma once
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "btm_api.h"
#include "btm_int.h"

namespace kit {

class FakeMxAccess {
 public:
  enum class Mode { kGrant, kHold, kRefuse };

  FakeMxAccess();
  ~FakeMxAccess();
  FakeMxAccess(const FakeMxAccess &) = delete;
  FakeMxAccess &operator=(const FakeMxAccess &) = delete;

  // How the next checks are answered. kRefuse gives `refusal` to the callback at once.
  void set_mode(Mode m, uint8_t refusal = BTM_NOT_AUTHORIZED) {
    mode_ = m;
    refusal_ = refusal;
  }
  // One line per call: "access orig=1 psm=0x0003 proto=3 chan=2 -> grant|hold|refuse",
  // "abort".
  std::vector<std::string> take_calls();
  // A security manager whose answer is already on its way: an abort is recorded but the
  // held checks stay, so a test can deliver a late answer to a caller that gave up.
  void keep_on_abort(bool keep) { keep_on_abort_ = keep; }
  // Held checks, oldest first.
  size_t held() const { return held_.size(); }
  // Answers the oldest held check with `result` (0 grants); false when none is held.
  bool answer(uint8_t result = BTM_SUCCESS);

 private:
  struct Held {
    BD_ADDR bda;
    tBTM_SEC_CALLBACK *cb;
    void *ref;
  };
  static tBTM_STATUS access(const BD_ADDR bd_addr, UINT16 psm, BOOLEAN is_originator, UINT32 mx_proto_id,
                            UINT32 mx_chan_id, tBTM_SEC_CALLBACK *p_callback, void *p_ref_data);
  static void abort(const BD_ADDR bd_addr);
  static const tBTM_SEC_MX_OPS kOps;

  Mode mode_ = Mode::kGrant;
  uint8_t refusal_ = BTM_NOT_AUTHORIZED;
  bool keep_on_abort_ = false;
  std::deque<Held> held_;
  std::vector<std::string> calls_;
};

}  // namespace kit
