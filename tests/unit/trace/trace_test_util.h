// Helpers of the trace unit tests: byte builders and decoding one frame into lines.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "trace_capture.h"
#include "trace_frames.h"

// Builds packet bytes: hex text (blanks ignored), text, repeated bytes.
class Bytes {
 public:
  Bytes &h(const std::string &hex);
  Bytes &s(const std::string &text);
  Bytes &fill(size_t n, uint8_t v = 0);
  Bytes &seq(size_t n, uint8_t from = 0);  // from, from+1, ...
  std::vector<uint8_t> v;
  operator std::vector<uint8_t>() const { return v; }
};

// Decodes one frame (trace mode on, every mask bit) and returns the lines written.
// present: the bytes given to the decoder (a prefix), default all.
std::vector<std::string> decode_frame(TraceKind kind, uint8_t is_rcvd,
                                      const std::vector<uint8_t> &bytes,
                                      size_t present = SIZE_MAX);

std::string join_lines(const std::vector<std::string> &lines);
