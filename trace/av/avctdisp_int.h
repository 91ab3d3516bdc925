// Internal helpers of the AVCTP, AVRCP metadata and browsing decoders.
#pragma once
#include <cstddef>
#include <cstdint>

#include "trace_disp.h"

namespace avct {

inline uint16_t be16(const uint8_t *p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t be24(const uint8_t *p) {
  return (static_cast<uint32_t>(p[0]) << 16) | (static_cast<uint32_t>(p[1]) << 8) | p[2];
}
inline uint32_t be32(const uint8_t *p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

// Reads AVRCP fields (big endian) through a bounded cursor. A field that is not
// wholly present writes "%31s : (truncated)" with its label, once; after that
// every read fails and the PDU's lines end.
class Reader {
 public:
  Reader(const uint8_t *p, size_t n) : c_(p, n) {}
  explicit Reader(const DispCursor &c) : c_(c) {}

  bool u8(const char *label, uint8_t *v) {
    const uint8_t *p;
    if (!take(label, 1, &p)) return false;
    *v = p[0];
    return true;
  }
  bool u16(const char *label, uint16_t *v) {
    const uint8_t *p;
    if (!take(label, 2, &p)) return false;
    *v = be16(p);
    return true;
  }
  bool u32(const char *label, uint32_t *v) {
    const uint8_t *p;
    if (!take(label, 4, &p)) return false;
    *v = be32(p);
    return true;
  }
  bool take(const char *label, size_t n, const uint8_t **p);
  // Up to n bytes without the truncation line (texts show the bytes present);
  // cuts the cursor when fewer are left.
  size_t take_upto(size_t n, const uint8_t **p);

  size_t left() const { return c_.left(); }
  bool cut() const { return c_.cut(); }
  bool more() const { return !c_.cut() && c_.left() > 0; }
  DispCursor &cursor() { return c_; }

 private:
  DispCursor c_;
};

// A text line "<prefix>%s" with the text converted into a per-call buffer.
void disp_text_value(const char *prefix, const uint8_t *text, size_t n, uint16_t charset);

}  // namespace avct
