// Test helpers for the protocol trace decoders: the capture sink with plain dumps and
// exactly-sized message buffers built from hex text.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bt_types.h"
#include "trace_capture.h"
#include "trace_disp.h"

// The capture sink with each hex dump kept as "DUMP <title> <hex>".
class DispCapture : public TraceCapture {
 public:
  DispCapture() : TraceCapture(Dumps::kPlain) {}
};

inline std::vector<uint8_t> hex_bytes(const std::string &hex) {
  std::vector<uint8_t> out;
  int hi = -1;
  for (char ch : hex) {
    int v;
    if (ch >= '0' && ch <= '9') v = ch - '0';
    else if (ch >= 'a' && ch <= 'f') v = ch - 'a' + 10;
    else if (ch >= 'A' && ch <= 'F') v = ch - 'A' + 10;
    else continue;
    if (hi < 0) {
      hi = v;
    } else {
      out.push_back(static_cast<uint8_t>(hi << 4 | v));
      hi = -1;
    }
  }
  return out;
}

struct FreeDeleter {
  void operator()(void *p) const { std::free(p); }
};
using BufPtr = std::unique_ptr<BT_HDR, FreeDeleter>;

// A message buffer holding exactly the bytes (after an offset), so that any read
// past len is caught by the sanitizer build.
inline BufPtr make_buf(const std::vector<uint8_t> &bytes, uint16_t offset = 0) {
  BT_HDR *b = static_cast<BT_HDR *>(std::malloc(sizeof(BT_HDR) + offset + bytes.size()));
  b->event = 0;
  b->len = static_cast<uint16_t>(bytes.size());
  b->offset = offset;
  b->layer_specific = 0;
  if (!bytes.empty()) std::memcpy(b->data + offset, bytes.data(), bytes.size());
  return BufPtr(b);
}

// A field line as the decoders write it: label right-aligned in width columns.
inline std::string F(const char *label, const std::string &value, int width = 40) {
  char buf[512];
  std::snprintf(buf, sizeof(buf), "%*s : %s", width, label, value.c_str());
  return buf;
}

inline std::string R(int width, const std::string &text) {
  char buf[512];
  std::snprintf(buf, sizeof(buf), "%*s", width, text.c_str());
  return buf;
}
