// Shared pieces of the protocol decoder fuzz targets: a silent line sink and
// exactly-sized message buffers.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "bt_types.h"
#include "trace_disp.h"

inline void fuzz_silence() {
  static const TraceDispSink sink = {
      [](void *, const char *text) {
        // Touch the whole line, so a missing terminator is found.
        volatile size_t n = std::strlen(text);
        (void)n;
      },
      [](void *, const uint8_t *bytes, const char *, int len) {
        volatile uint8_t x = 0;
        for (int i = 0; i < len; ++i) x = x ^ bytes[i];
      },
      nullptr};
  trace_disp_set_sink(&sink);
}

// A buffer holding exactly len bytes after the header and offset.
inline BT_HDR *fuzz_buf(const uint8_t *data, size_t len, uint16_t offset = 0) {
  BT_HDR *b = static_cast<BT_HDR *>(std::malloc(sizeof(BT_HDR) + offset + len));
  b->event = 0;
  b->len = static_cast<uint16_t>(len);
  b->offset = offset;
  b->layer_specific = 0;
  if (len) std::memcpy(b->data + offset, data, len);
  return b;
}
