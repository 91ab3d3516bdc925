#include "trace_capture.h"

#include "kit_hex.h"

#include <cstdio>

std::string trace_field(const std::string &label, const std::string &value) {
  char buf[2048];
  std::snprintf(buf, sizeof(buf), "%40s : %s", label.c_str(), value.c_str());
  return buf;
}

std::string trace_cont(const std::string &text) { return std::string(41, ' ') + ": " + text; }

// Lower case, each byte followed by a blank, as the decoders print raw bytes.
std::string trace_hex(const std::vector<uint8_t> &bytes) {
  return bytes.empty() ? std::string() : kit::hex(bytes, " ", false) + " ";
}
