// Shared pieces of the AV, HID, BNEP, AMP and TCS decoder fuzz targets: a silent
// line sink and exactly-sized buffers.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "bt_types.h"
#include "trace_disp.h"

inline void trace3_silence() {
  static const TraceDispSink sink = {
      [](void *, const char *text) {
        volatile size_t n = std::strlen(text);  // a missing terminator is found
        (void)n;
      },
      [](void *, const uint8_t *bytes, const char *title, int len) {
        volatile uint8_t x = 0;
        if (title) x = x ^ static_cast<uint8_t>(std::strlen(title));
        for (int i = 0; i < len; ++i) x = x ^ bytes[i];
      },
      nullptr};
  trace_disp_set_sink(&sink);
}

// A message buffer holding exactly len bytes after the header and offset.
inline BT_HDR *trace3_buf(const uint8_t *data, size_t len, uint16_t ls = 0) {
  if (len > 0xFFFF) len = 0xFFFF;
  BT_HDR *b = static_cast<BT_HDR *>(std::malloc(sizeof(BT_HDR) + 1 + len));
  b->event = 0;
  b->len = static_cast<uint16_t>(len);
  b->offset = 1;
  b->layer_specific = ls;
  if (len) std::memcpy(b->data + 1, data, len);
  return b;
}

// An exactly-sized copy of plain bytes.
inline uint8_t *trace3_bytes(const uint8_t *data, size_t len) {
  uint8_t *p = static_cast<uint8_t *>(std::malloc(len ? len : 1));
  if (len) std::memcpy(p, data, len);
  return p;
}
