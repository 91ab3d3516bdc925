// Test helpers for the AV, HID and BNEP trace decoders: the shared capture sink for the decoder
// lines and exactly-sized message buffers built from hex text.
#pragma once

#include <cstdint>
#include <vector>

#include "bt_trace.h"
#include "trace_disp_capture.h"

// Sets the protocol trace switches for a test and puts them back after it.
class TraceSwitches {
 public:
  TraceSwitches(uint8_t mode, uint32_t mask) : mode_(zor_target_mode), mask_(zor_proto_trace_mask) {
    zor_target_mode = mode;
    zor_proto_trace_mask = mask;
  }
  ~TraceSwitches() {
    zor_target_mode = mode_;
    zor_proto_trace_mask = mask_;
  }

 private:
  uint8_t mode_;
  uint32_t mask_;
};

// Decodes every prefix of a frame (len = 0 .. size, each in an exactly-sized
// buffer), so that a read past the end is caught by the sanitizer build.
template <typename Fn>
void prefix_sweep(const std::vector<uint8_t> &bytes, Fn decode) {
  DispCapture cap;
  for (size_t n = 0; n <= bytes.size(); ++n) {
    std::vector<uint8_t> part(bytes.begin(), bytes.begin() + static_cast<long>(n));
    auto b = make_buf(part, 1);
    decode(b.get());
  }
}
