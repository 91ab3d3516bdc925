#include "trace_disp.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "trace_deps.h"

const char kDispContPrefix[] = "                                         : ";
static_assert(sizeof(kDispContPrefix) - 1 == 43, "continuation prefix is 43 columns");

namespace {

std::atomic<const TraceDispSink *> g_sink{nullptr};
std::recursive_mutex g_block_mutex;
constexpr char kHexLower[] = "0123456789abcdef";

}  // namespace

const TraceDispSink *trace_disp_set_sink(const TraceDispSink *sink) {
  return g_sink.exchange(sink);
}

void disp_text(const char *text) {
  const TraceDispSink *s = g_sink.load(std::memory_order_acquire);
  if (s != nullptr && s->line != nullptr) {
    s->line(s->ctx, text);
    return;
  }
  ScrLog(0, "%s", text);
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

void disp_dump_hex(const uint8_t *bytes, const char *title, int len) {
  const TraceDispSink *s = g_sink.load(std::memory_order_acquire);
  if (s != nullptr && s->dump != nullptr) {
    s->dump(s->ctx, bytes, title, len);
    return;
  }
  if (len > 0 && bytes == nullptr) len = 0;
  scru_dump_hex(bytes, title, len);
}

void disp_field(const char *label, const char *fmt, ...) {
  char line[kDispLineMax];
  int n = std::snprintf(line, sizeof(line), "%40s : ", label ? label : "");
  if (n < 0) return;
  if (static_cast<size_t>(n) < sizeof(line)) {
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(line + n, sizeof(line) - static_cast<size_t>(n), fmt, ap);
    va_end(ap);
  }
  disp_text(line);
}

void disp_cont(const char *fmt, ...) {
  char line[kDispLineMax];
  std::memcpy(line, kDispContPrefix, sizeof(kDispContPrefix));
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(line + sizeof(kDispContPrefix) - 1, sizeof(line) - (sizeof(kDispContPrefix) - 1),
                 fmt, ap);
  va_end(ap);
  disp_text(line);
}

void disp_truncated(const char *label) { disp_field(label, "(truncated)"); }

void BTDISP_LOCK_LOG() { g_block_mutex.lock(); }
void BTDISP_UNLOCK_LOG() { g_block_mutex.unlock(); }

// A field of n bytes: on a cut, the label and "(truncated)" once, nothing after.
static bool take_field(DispCursor &c, const char *label, size_t n, const uint8_t **p) {
  if (c.cut()) return false;
  if (!c.take(n, p)) {
    disp_truncated(label);
    return false;
  }
  return true;
}

bool disp_u8(DispCursor &c, const char *label) {
  const uint8_t *p;
  if (!take_field(c, label, 1, &p)) return false;
  disp_field(label, "%u (0x%02x)", p[0], p[0]);
  return true;
}

bool disp_s8(DispCursor &c, const char *label) {
  const uint8_t *p;
  if (!take_field(c, label, 1, &p)) return false;
  disp_field(label, "%d (0x%02x)", static_cast<int8_t>(p[0]), p[0]);
  return true;
}

bool disp_u16(DispCursor &c, const char *label) {
  const uint8_t *p;
  if (!take_field(c, label, 2, &p)) return false;
  unsigned v = p[0] | (p[1] << 8);
  disp_field(label, "%u (0x%04x)", v, v);
  return true;
}

bool disp_u32(DispCursor &c, const char *label) {
  const uint8_t *p;
  if (!take_field(c, label, 4, &p)) return false;
  uint32_t v = p[0] | (p[1] << 8) | (static_cast<uint32_t>(p[2]) << 16) |
               (static_cast<uint32_t>(p[3]) << 24);
  disp_field(label, "%u (0x%08x)", v, v);
  return true;
}

bool disp_u16be(DispCursor &c, const char *label) {
  const uint8_t *p;
  if (!take_field(c, label, 2, &p)) return false;
  unsigned v = (p[0] << 8) | p[1];
  disp_field(label, "%u (0x%04x)", v, v);
  return true;
}

bool disp_u32be(DispCursor &c, const char *label) {
  const uint8_t *p;
  if (!take_field(c, label, 4, &p)) return false;
  uint32_t v = (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
               (static_cast<uint32_t>(p[2]) << 8) | p[3];
  disp_field(label, "%u (0x%08x)", v, v);
  return true;
}

bool disp_bytes(DispCursor &c, const char *label, size_t n) {
  if (n == 0) return !c.cut();
  const uint8_t *p;
  if (!take_field(c, label, n, &p)) return false;
  char value[16 * 3 + 1];
  char next_label[24];
  for (size_t done = 0; done < n; done += 16) {
    size_t k = n - done < 16 ? n - done : 16;
    for (size_t i = 0; i < k; ++i) {
      value[3 * i] = kHexLower[p[done + i] >> 4];
      value[3 * i + 1] = kHexLower[p[done + i] & 0xF];
      value[3 * i + 2] = ' ';
    }
    value[3 * k] = '\0';
    if (done == 0) {
      disp_field(label, "%s", value);
    } else {
      std::snprintf(next_label, sizeof(next_label), "%02zX", done);
      disp_field(next_label, "%s", value);
    }
  }
  return true;
}

bool disp_le_number(DispCursor &c, const char *label, size_t n) {
  const uint8_t *p;
  if (!take_field(c, label, n, &p)) return false;
  char value[kDispLineMax];
  size_t used = 0;
  value[0] = '\0';
  for (size_t i = n; i > 0 && used + 4 < sizeof(value); --i)
    used += static_cast<size_t>(std::snprintf(value + used, sizeof(value) - used, "%02x ", p[i - 1]));
  disp_field(label, "%s", value);
  return true;
}

void disp_mask_text(char *buf, size_t buflen, size_t n) {
  if (buflen == 0) return;
  size_t used = 0;
  for (size_t i = 0; i < n && used + 3 < buflen; ++i) {
    std::memcpy(buf + used, "** ", 3);
    used += 3;
  }
  buf[used] = '\0';
}

bool disp_masked(DispCursor &c, const char *label, size_t n) {
  if (!take_field(c, label, n, nullptr)) return false;
  char value[kDispLineMax];
  disp_mask_text(value, sizeof(value), n);
  disp_field(label, "%s", value);
  return true;
}
