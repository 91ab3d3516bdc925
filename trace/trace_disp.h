// Shared conventions of the protocol trace decoders: the output line writer, the
// bounded cursor every decoder reads packets through, the labelled field printers,
// name-table lookups, masking of secrets and the lock points.
//
// Rules every decoder keeps:
//  - Every byte of a packet is read through one DispCursor. Its end is the nearer of
//    the end the packet declares (parameter length, data length) and the end of the
//    bytes actually present (BT_HDR data + offset + len).
//  - A field that is not wholly present prints its label and "(truncated)"
//    ("%40s : (truncated)"); from then on the cursor is cut and every later printer
//    writes nothing, so the block ends. Where the decoder checks the length, the
//    length-error line follows, then the closing "--".
//  - Count-driven loops stop as soon as the cursor is cut.
//  - A secret (PIN, link key, passkey, out-of-band value) is printed only as masks,
//    two asterisks and a blank per byte; a cut secret prints "(truncated)" and never
//    its bytes. A packet that carries a secret is never hex-dumped.
//  - One disp_line() call is one output line; no line break inside a line.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "bt_types.h"

// The decoder flag word: a second per-protocol filter tested on entry by some
// decoders. 0x001 HCI commands/events, raw frames, SLIP; 0x002 hex dump of raw
// frames; 0x004 L2CAP; 0x008 RFCOMM; 0x010 SDP; 0x020 TCS; 0x100 AMP.
constexpr uint32_t ScrProtocolTraceFlag = 0x17F;

// Longest output line (the log's line buffer); longer lines are cut.
constexpr size_t kDispLineMax = 1024;
// Width of the right-aligned label of a field line ("%40s : ").
constexpr int kDispLabelWidth = 40;
// Prefix of continuation lines: 41 blanks, a colon and a blank (43 columns).
extern const char kDispContPrefix[];

// ---------------------------------------------------------------------------
// Output. By default lines go to ScrLog and dumps to scru_dump_hex; a sink
// replaces both (tests, tracecat). The sink is process-wide.
struct TraceDispSink {
  void (*line)(void *ctx, const char *text);
  void (*dump)(void *ctx, const uint8_t *bytes, const char *title, int len);
  void *ctx;
};
// nullptr restores the log. Returns the previous sink (nullptr for the log).
const TraceDispSink *trace_disp_set_sink(const TraceDispSink *sink);

// One output line (cut to kDispLineMax - 1 characters).
void disp_line(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void disp_vline(const char *fmt, va_list ap) __attribute__((format(printf, 1, 0)));
// One output line, text as given.
void disp_text(const char *text);
// A titled hex dump of whole payloads (scru_dump_hex style).
void disp_dump_hex(const uint8_t *bytes, const char *title, int len);

// A field label with its length. From a literal or a constexpr table row the length is
// a compile-time constant, so the 40-column padding is one copy from a run of blanks.
struct DispLabel {
  const char *text = "";
  size_t len = 0;
  constexpr DispLabel() = default;
  constexpr DispLabel(const char *t)  // NOLINT: labels are written as plain literals
      : text(t ? t : ""), len(t ? std::char_traits<char>::length(t) : 0) {}
  constexpr operator const char *() const { return text; }
};

// A field line: the label right-aligned in 40 columns, " : ", then the value.
void disp_field(const char *label, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// A continuation line: the 43-column prefix, then the text.
void disp_cont(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// disp_field and disp_cont of a text as it is (no format).
void disp_field_text(DispLabel label, const char *text);
void disp_cont_text(const char *text);
// "%40s : (truncated)".
void disp_truncated(const char *label);

// Lock points around one decoded block. A recursive mutex, so blocks of the HCI
// and BTU tasks do not interleave and a decoder may call another inside a block.
void BTDISP_LOCK_LOG();
void BTDISP_UNLOCK_LOG();

// RAII form of the lock points.
class DispBlockLock {
 public:
  DispBlockLock() { BTDISP_LOCK_LOG(); }
  ~DispBlockLock() { BTDISP_UNLOCK_LOG(); }
  DispBlockLock(const DispBlockLock &) = delete;
  DispBlockLock &operator=(const DispBlockLock &) = delete;
};

// A field line built in place by small writers, without printf: label padding, text,
// decimal and hex numbers. Every append is cut at the line's end.
class DispLine {
 public:
  // The label right-aligned in 40 columns and " : " (as "%40s : ").
  explicit DispLine(DispLabel label);
  DispLine &str(const char *s);
  DispLine &chars(const char *s, size_t n);
  DispLine &chr(char ch);
  DispLine &dec(uint32_t v);                  // "%u"
  DispLine &sdec(int32_t v);                  // "%d"
  DispLine &hex(uint32_t v, int digits);      // "%0<digits>x"
  DispLine &hex_upper(uint32_t v, int digits);  // "%0<digits>X"
  // "%u (0x%0<digits>x)"
  DispLine &dec_hex(uint32_t v, int digits) {
    return dec(v).chars(" (0x", 4).hex(v, digits).chr(')');
  }
  void emit();  // one output line

 private:
  DispLine &hex_digits(uint32_t v, int digits, const char *set);
  char buf_[kDispLineMax];
  size_t n_ = 0;
};

// ---------------------------------------------------------------------------
// The bounded cursor.
class DispCursor {
 public:
  DispCursor() = default;
  // declared: the length the packet claims; present: the bytes that exist at p.
  DispCursor(const uint8_t *p, size_t declared, size_t present)
      : start_(p), pos_(p), end_(p + (declared < present ? declared : present)),
        declared_(declared) {}
  DispCursor(const uint8_t *p, size_t len) : DispCursor(p, len, len) {}
  // Over the payload of a message buffer: data + offset, len bytes.
  static DispCursor of(const BT_HDR *msg) {
    if (msg == nullptr) return DispCursor();
    return DispCursor(msg->data + msg->offset, msg->len);
  }

  const uint8_t *start() const { return start_; }
  const uint8_t *here() const { return pos_; }
  const uint8_t *end() const { return end_; }
  size_t pos() const { return static_cast<size_t>(pos_ - start_); }
  size_t left() const { return static_cast<size_t>(end_ - pos_); }
  size_t declared() const { return declared_; }
  bool cut() const { return cut_; }
  bool at_end() const { return pos_ == end_; }
  // True when the fields read end exactly at the declared end and none was cut:
  // the decoder's length check.
  bool length_ok() const { return !cut_ && pos() == declared_; }

  // Takes n bytes: true and *out set when they are wholly present; otherwise the
  // cursor is cut (it moves to its end) and false is returned. Once cut, every
  // take fails.
  bool take(size_t n, const uint8_t **out) {
    if (cut_ || n > left()) {
      cut_ = true;
      pos_ = end_;
      return false;
    }
    if (out) *out = pos_;
    pos_ += n;
    return true;
  }
  bool skip(size_t n) { return take(n, nullptr); }
  // Moves over up to n bytes without cutting; returns how many were passed.
  size_t skip_upto(size_t n) {
    if (cut_) return 0;
    if (n > left()) n = left();
    pos_ += n;
    return n;
  }
  // Peek without moving; false when not present (does not cut).
  bool peek_u8(uint8_t *v) const {
    if (cut_ || left() < 1) return false;
    *v = pos_[0];
    return true;
  }

  bool u8(uint8_t *v) {
    const uint8_t *p;
    if (!take(1, &p)) return false;
    *v = p[0];
    return true;
  }
  bool u16(uint16_t *v) {  // little endian
    const uint8_t *p;
    if (!take(2, &p)) return false;
    *v = static_cast<uint16_t>(p[0] | (p[1] << 8));
    return true;
  }
  bool u32(uint32_t *v) {  // little endian
    const uint8_t *p;
    if (!take(4, &p)) return false;
    *v = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
    return true;
  }
  bool u16be(uint16_t *v) {
    const uint8_t *p;
    if (!take(2, &p)) return false;
    *v = static_cast<uint16_t>((p[0] << 8) | p[1]);
    return true;
  }
  bool u32be(uint32_t *v) {
    const uint8_t *p;
    if (!take(4, &p)) return false;
    *v = (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
    return true;
  }

  // A cursor over the next n bytes (bounded by this one); this one moves past
  // them. When fewer than n are left, the sub-cursor gets what is left (declaring
  // n) and this one is cut.
  DispCursor sub(size_t n) {
    if (cut_) return DispCursor(pos_, n, 0);
    size_t have = n < left() ? n : left();
    DispCursor s(pos_, n, have);
    if (have < n) {
      cut_ = true;
      pos_ = end_;
    } else {
      pos_ += n;
    }
    return s;
  }

  // Marks the cursor cut (a decoder found the rest unreadable).
  void set_cut() {
    cut_ = true;
    pos_ = end_;
  }

 private:
  const uint8_t *start_ = nullptr;
  const uint8_t *pos_ = nullptr;
  const uint8_t *end_ = nullptr;
  size_t declared_ = 0;
  bool cut_ = false;
};

// ---------------------------------------------------------------------------
// Generic field printers over the cursor. Each prints one field (or its
// "(truncated)" line, or nothing when the cursor is already cut) and advances.
// They return true when the field was printed whole.
bool disp_u8(DispCursor &c, DispLabel label);         // "%u (0x%02x)"
bool disp_s8(DispCursor &c, DispLabel label);         // "%d (0x%02x)"
bool disp_u16(DispCursor &c, DispLabel label);        // "%u (0x%04x)", little endian
bool disp_u32(DispCursor &c, DispLabel label);        // "%u (0x%08x)", little endian
bool disp_u16be(DispCursor &c, DispLabel label);      // "%u (0x%04x)", big endian
bool disp_u32be(DispCursor &c, DispLabel label);      // "%u (0x%08x)", big endian
// n bytes "%02x " each, 16 per line; the first line carries the label, each further
// line the count of bytes already shown ("%02X"). n of 0 prints nothing.
bool disp_bytes(DispCursor &c, DispLabel label, size_t n);
// n bytes shown as one little-endian number: "%02x " from the last byte to the first.
bool disp_le_number(DispCursor &c, DispLabel label, size_t n);
// A secret of n bytes: the label and "** " per byte; advances over the field.
bool disp_masked(DispCursor &c, DispLabel label, size_t n);

// The value part of a masked field of n bytes ("** " per byte) into buf.
void disp_mask_text(char *buf, size_t buflen, size_t n);

// ---------------------------------------------------------------------------
// Name tables. Decoders name codes in four ways, each with a defined result for an
// unknown code:
//  1. an array indexed by the code with its bound: disp_name_at;
//  2. a switch with a default text (written in the decoder);
//  3. rows {value, name} searched from the top, the last row the default:
//     disp_row_name;
//  4. parallel arrays of values and names, the values ended by the marker 0x100:
//     disp_marker_name.
template <size_t N>
constexpr const char *disp_name_at(const char *const (&table)[N], size_t code,
                                   const char *unknown = nullptr) {
  return code < N ? table[code] : unknown;
}

struct DispNameRow {
  uint32_t value;
  const char *name;
};
template <size_t N>
constexpr const char *disp_row_name(const DispNameRow (&rows)[N], uint32_t value) {
  static_assert(N >= 1, "a row table ends with its default row");
  for (size_t i = 0; i + 1 < N; ++i)
    if (rows[i].value == value) return rows[i].name;
  return rows[N - 1].name;
}

constexpr uint16_t kDispNameMarker = 0x100;
template <size_t N, size_t M>
constexpr const char *disp_marker_name(const uint16_t (&values)[N], const char *const (&names)[M],
                                       uint16_t value, const char *unknown) {
  for (size_t i = 0; i < N && i < M && values[i] != kDispNameMarker; ++i)
    if (values[i] == value) return names[i];
  return unknown;
}
