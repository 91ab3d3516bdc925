/*
 * Formats the decoders' trace lines and hands each finished one to disp_text, which passes it to
 * the installed sink or else to the log; hex dumps choose their outlet the same way in
 * disp_dump_hex. The cursor printers first claim their bytes through take_field, then build the
 * line in a DispLine and emit it. The sink pointer and the block mutex are the state shared
 * between threads. No printer here takes the mutex itself, so a caller that wants several lines
 * kept together must hold it around all of them.
 */
#include "trace_disp.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "trace_deps.h"

const char kDispContPrefix[] = "                                         : ";
// disp_cont and disp_cont_text place their text by this size, so changing the prefix moves the
// text column.
static_assert(sizeof(kDispContPrefix) - 1 == 43, "continuation prefix is 43 columns");

namespace {

// Printers load this pointer and then call through it without a lock, so a sink must outlive any
// print that may already have loaded it, even after it is replaced.
std::atomic<const TraceDispSink *> g_sink{nullptr};
std::recursive_mutex g_block_mutex;
constexpr char kHexLower[] = "0123456789abcdef";

}  // namespace

const TraceDispSink *trace_disp_set_sink(const TraceDispSink *sink) {
  return g_sink.exchange(sink);
}

void disp_text(const char *text) {
  const TraceDispSink *s = g_sink.load(std::memory_order_acquire);
  // A sink may leave line null and replace only the dumps; lines then still reach the log.
  if (s != nullptr && s->line != nullptr) {
    s->line(s->ctx, text);
    return;
  }
  ScrLogText(text);
}

void disp_vline(const char *fmt, va_list ap) {
  char line[kDispLineMax];
  std::vsnprintf(line, sizeof(line), fmt, ap);
  disp_text(line);
}

void disp_line(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  disp_vline(fmt, ap);
  va_end(ap);
}

DispLine::DispLine(DispLabel label) {
  static constexpr char kBlanks[kDispLabelWidth + 1] = "                                        ";
  static_assert(sizeof(kBlanks) - 1 == kDispLabelWidth, "one blank per label column");
  // A three-character label gets 37 blanks; one of 40 or more gets none and pushes the value to
  // the right.
  if (label.len < static_cast<size_t>(kDispLabelWidth)) {
    n_ = static_cast<size_t>(kDispLabelWidth) - label.len;
    std::memcpy(buf_, kBlanks, n_);
  }
  chars(label.text, label.len);
  chars(" : ", 3);
}

DispLine &DispLine::chars(const char *s, size_t n) {
  // n_ never exceeds sizeof(buf_) - 1, which keeps room from wrapping and reserves the last byte
  // for the terminator that emit writes.
  size_t room = sizeof(buf_) - 1 - n_;
  if (n > room) n = room;
  std::memcpy(buf_ + n_, s, n);
  n_ += n;
  return *this;
}

DispLine &DispLine::str(const char *s) {
  if (s == nullptr) s = "(null)";  // as printf shows it
  return chars(s, std::strlen(s));
}

DispLine &DispLine::chr(char ch) {
  if (n_ < sizeof(buf_) - 1) buf_[n_++] = ch;
  return *this;
}

// Digits come out lowest first, so tmp is filled from its end: 305 lands in tmp[7] to tmp[9]. Ten
// places hold the largest uint32_t, and the do loop makes 0 print as one digit.
DispLine &DispLine::dec(uint32_t v) {
  char tmp[10];
  size_t k = 0;
  do {
    tmp[sizeof(tmp) - 1 - k++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  return chars(tmp + sizeof(tmp) - k, k);
}

DispLine &DispLine::sdec(int32_t v) {
  if (v < 0) {
    chr('-');
    // Negating as unsigned also works for INT32_MIN, whose magnitude 2147483648 does not fit in
    // int32_t.
    return dec(0u - static_cast<uint32_t>(v));
  }
  return dec(static_cast<uint32_t>(v));
}

// digits is a minimum width, not a limit: 0x1A with 4 gives "001a", while 0x12345 with 4 keeps all
// five digits. tmp caps the width at 8.
DispLine &DispLine::hex_digits(uint32_t v, int digits, const char *set) {
  char tmp[8];
  int k = 0;
  do {
    tmp[7 - k++] = set[v & 0xF];
    v >>= 4;
  } while (v != 0 && k < 8);
  while (k < digits && k < 8) tmp[7 - k++] = '0';
  return chars(tmp + 8 - k, static_cast<size_t>(k));
}

DispLine &DispLine::hex(uint32_t v, int digits) { return hex_digits(v, digits, kHexLower); }
DispLine &DispLine::hex_upper(uint32_t v, int digits) {
  return hex_digits(v, digits, "0123456789ABCDEF");
}

void DispLine::emit() {
  buf_[n_] = '\0';
  disp_text(buf_);
}

void disp_dump_hex(const uint8_t *bytes, const char *title, int len) {
  const TraceDispSink *s = g_sink.load(std::memory_order_acquire);
  if (s != nullptr && s->dump != nullptr) {
    s->dump(s->ctx, bytes, title, len);
    return;
  }
  // Only the log path turns null bytes into an empty dump; a sink receives the arguments as
  // passed.
  if (len > 0 && bytes == nullptr) len = 0;
  scru_dump_hex(bytes, title, len);
}

void disp_field(const char *label, const char *fmt, ...) {
  char line[kDispLineMax];
  // The label is padded by a copy, not by printf: this is the decoders' hottest line.
  size_t len = label ? std::strlen(label) : 0;
  size_t n = 0;
  if (len < static_cast<size_t>(kDispLabelWidth)) {
    n = static_cast<size_t>(kDispLabelWidth) - len;
    std::memset(line, ' ', n);
  }
  if (len > sizeof(line) - 1 - n) len = sizeof(line) - 1 - n;
  if (len > 0) std::memcpy(line + n, label, len);
  n += len;
  // An overlong label can leave less than three bytes for the separator: at n 1022 only one blank
  // fits, and at 1023 nothing does and the value is skipped.
  size_t sep = sizeof(line) - 1 - n < 3 ? sizeof(line) - 1 - n : 3;
  std::memcpy(line + n, " : ", sep);
  n += sep;
  line[n] = '\0';
  if (n < sizeof(line) - 1) {
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(line + n, sizeof(line) - n, fmt, ap);
    va_end(ap);
  }
  disp_text(line);
}

void disp_cont(const char *fmt, ...) {
  char line[kDispLineMax];
  // The prefix's terminator is copied too, then overwritten by the formatted text that starts at
  // column 43.
  std::memcpy(line, kDispContPrefix, sizeof(kDispContPrefix));
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(line + sizeof(kDispContPrefix) - 1, sizeof(line) - (sizeof(kDispContPrefix) - 1),
                 fmt, ap);
  va_end(ap);
  disp_text(line);
}

void disp_field_text(DispLabel label, const char *text) { DispLine(label).str(text).emit(); }

void disp_cont_text(const char *text) {
  char line[kDispLineMax];
  constexpr size_t kPrefix = sizeof(kDispContPrefix) - 1;
  std::memcpy(line, kDispContPrefix, kPrefix);
  if (text == nullptr) text = "(null)";
  size_t n = std::strlen(text);
  // At most 1024 - 1 - 43 = 980 characters of text fit.
  if (n > sizeof(line) - 1 - kPrefix) n = sizeof(line) - 1 - kPrefix;
  std::memcpy(line + kPrefix, text, n);
  line[kPrefix + n] = '\0';
  disp_text(line);
}

void disp_truncated(const char *label) { disp_field_text(label, "(truncated)"); }

void BTDISP_LOCK_LOG() { g_block_mutex.lock(); }
void BTDISP_UNLOCK_LOG() { g_block_mutex.unlock(); }

// "%02zX" of n into buf (at least 17 bytes).
static void DispHexLabel(char *buf, size_t n) {
  // A 64-bit n needs up to 16 digits, hence the 17 bytes asked of buf. 16 becomes "10" and 256
  // becomes "100".
  char tmp[16];
  int k = 0;
  do {
    tmp[15 - k++] = "0123456789ABCDEF"[n & 0xF];
    n >>= 4;
  } while (n != 0 && k < 16);
  if (k < 2) tmp[15 - k++] = '0';
  std::memcpy(buf, tmp + 16 - k, static_cast<size_t>(k));
  buf[k] = '\0';
}

// A field of n bytes: on a cut, the label and "(truncated)" once, nothing after.
static bool take_field(DispCursor &c, const char *label, size_t n, const uint8_t **p) {
  // This test must precede take, which cuts the cursor when it fails: the first failing field
  // reports the truncation and later ones return here silently.
  if (c.cut()) return false;
  if (!c.take(n, p)) {
    disp_truncated(label);
    return false;
  }
  return true;
}

bool disp_u8(DispCursor &c, DispLabel label) {
  const uint8_t *p;
  if (!take_field(c, label, 1, &p)) return false;
  DispLine(label).dec_hex(p[0], 2).emit();
  return true;
}

bool disp_s8(DispCursor &c, DispLabel label) {
  const uint8_t *p;
  if (!take_field(c, label, 1, &p)) return false;
  // The hex part uses the raw byte, since the sign-extended value would print eight digits: 0xFF
  // gives "-1 (0xff)".
  DispLine(label).sdec(static_cast<int8_t>(p[0])).chars(" (0x", 4).hex(p[0], 2).chr(')').emit();
  return true;
}

bool disp_u16(DispCursor &c, DispLabel label) {
  const uint8_t *p;
  if (!take_field(c, label, 2, &p)) return false;
  // Low byte first: 34 12 prints as "4660 (0x1234)".
  unsigned v = p[0] | (p[1] << 8);
  DispLine(label).dec_hex(v, 4).emit();
  return true;
}

bool disp_u32(DispCursor &c, DispLabel label) {
  const uint8_t *p;
  if (!take_field(c, label, 4, &p)) return false;
  // The upper two bytes are widened to unsigned before the shift, so a top byte of 0x80 or more
  // does not shift into the sign bit of an int.
  uint32_t v = p[0] | (p[1] << 8) | (static_cast<uint32_t>(p[2]) << 16) |
               (static_cast<uint32_t>(p[3]) << 24);
  DispLine(label).dec_hex(v, 8).emit();
  return true;
}

bool disp_u16be(DispCursor &c, DispLabel label) {
  const uint8_t *p;
  if (!take_field(c, label, 2, &p)) return false;
  unsigned v = (p[0] << 8) | p[1];
  DispLine(label).dec_hex(v, 4).emit();
  return true;
}

bool disp_u32be(DispCursor &c, DispLabel label) {
  const uint8_t *p;
  if (!take_field(c, label, 4, &p)) return false;
  uint32_t v = (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
               (static_cast<uint32_t>(p[2]) << 8) | p[3];
  DispLine(label).dec_hex(v, 8).emit();
  return true;
}

bool disp_bytes(DispCursor &c, DispLabel label, size_t n) {
  // An empty field is a success unless the cursor was already cut.
  if (n == 0) return !c.cut();
  const uint8_t *p;
  if (!take_field(c, label, n, &p)) return false;
  char next_label[24];
  // With n 20, the first line shows 16 bytes under the label and the second shows 4 under "10".
  // The whole field was claimed beforehand, so a cut field shows none of its bytes.
  for (size_t done = 0; done < n; done += 16) {
    size_t k = n - done < 16 ? n - done : 16;
    const char *l = label;
    if (done != 0) {  // "%02zX": the count of bytes already shown
      DispHexLabel(next_label, done);
      l = next_label;
    }
    DispLine line(l);
    for (size_t i = 0; i < k; ++i) line.hex(p[done + i], 2).chr(' ');
    line.emit();
  }
  return true;
}

// Bytes 01 02 03 print as "03 02 01 ". Unlike disp_bytes, n of 0 still prints the label, with an
// empty value.
bool disp_le_number(DispCursor &c, DispLabel label, size_t n) {
  const uint8_t *p;
  if (!take_field(c, label, n, &p)) return false;
  DispLine line(label);
  for (size_t i = n; i > 0; --i) line.hex(p[i - 1], 2).chr(' ');
  line.emit();
  return true;
}

void disp_mask_text(char *buf, size_t buflen, size_t n) {
  if (buflen == 0) return;
  size_t used = 0;
  // Writes whole groups only and keeps a byte for the terminator: a buflen of 8 holds two masks,
  // using 6 characters.
  for (size_t i = 0; i < n && used + 3 < buflen; ++i) {
    std::memcpy(buf + used, "** ", 3);
    used += 3;
  }
  buf[used] = '\0';
}

bool disp_masked(DispCursor &c, DispLabel label, size_t n) {
  // Passing nullptr moves the cursor on without fetching a pointer to the secret, so its bytes
  // cannot reach the line. The value buffer holds at most 341 masks, so longer fields show no more
  // than that.
  if (!take_field(c, label, n, nullptr)) return false;
  char value[kDispLineMax];
  disp_mask_text(value, sizeof(value), n);
  disp_field_text(label, value);
  return true;
}
