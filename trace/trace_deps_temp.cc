// Temporary stand-ins for the daemon core's trace writers, hex dump, redaction and
// kernel lock, compiled in only while their headers are not yet in the tree.
// Each part disappears by itself once its real header is present.
#include "trace_deps.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <sys/time.h>

#include "android_log.h"

#if !__has_include("bt_trace.h")
uint8_t appl_trace_level = 2;
uint8_t zor_target_mode = 1;
// Every bit except 0x2 starts out set.
uint32_t zor_proto_trace_mask = 0xFFFFFFFD;

void LogMsg(uint32_t trace_type, const char *fmt, ...) {
  static const int prio[] = {ANDROID_LOG_ERROR, ANDROID_LOG_WARN, ANDROID_LOG_INFO,
                             ANDROID_LOG_INFO, ANDROID_LOG_DEBUG};
  // Only the low byte selects the priority: 0 to 4 index prio, so 3 gives INFO, and 5 or more
  // becomes ERROR instead of reading past the table.
  unsigned level = trace_type & 0xFF;
  va_list ap;
  va_start(ap, fmt);
  __android_log_vprint(level < 5 ? prio[level] : ANDROID_LOG_ERROR, "", fmt, ap);
  va_end(ap);
}

void ScrLog(uint32_t, const char *fmt, ...) {
  char line[1024];
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  struct tm tm;
  time_t t = tv.tv_sec;
  localtime_r(&t, &tm);
  // The prefix, such as "12:34:56.789 ", takes 13 characters; the message is written after it and
  // cut to what is left of line.
  int n = std::snprintf(line, sizeof(line), "%02d:%02d:%02d.%03d ", tm.tm_hour, tm.tm_min,
                        tm.tm_sec, static_cast<int>(tv.tv_usec / 1000));
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(line + n, sizeof(line) - static_cast<size_t>(n), fmt, ap);
  va_end(ap);
  __android_log_write(ANDROID_LOG_INFO, "", line);
}
#endif

#if !__has_include("scru.h")
const uint8_t *scru_dump_hex(const uint8_t *p, const char *title, int len) {
  if (title != nullptr && title[0] != '\0') __android_log_write(ANDROID_LOG_DEBUG, "", title);
  if (len <= 0 || p == nullptr) return p;
  __android_log_write(ANDROID_LOG_DEBUG, "",
                      "     00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f");
  for (int off = 0; off < len; off += 16) {
    char line[128];
    int n = std::snprintf(line, sizeof(line), "%04x ", off);
    char text[17];
    // The last row may be short: with len 20 the row at offset 16 has k 4, and twelve blank cells
    // keep the text column aligned.
    int k = len - off < 16 ? len - off : 16;
    for (int i = 0; i < 16; ++i) {
      if (i < k) {
        n += std::snprintf(line + n, sizeof(line) - n, "%02x ", p[off + i]);
        text[i] = (p[off + i] >= 0x20 && p[off + i] < 0x7F) ? static_cast<char>(p[off + i]) : '.';
      } else {
        n += std::snprintf(line + n, sizeof(line) - n, "   ");
      }
    }
    text[k] = '\0';
    std::snprintf(line + n, sizeof(line) - n, "%s", text);
    __android_log_write(ANDROID_LOG_DEBUG, "", line);
  }
  return p;
}
#endif

#if !__has_include("bt_redact.h")
// Clears the part of the range that lies inside len; with len 10, from 9 and count 16 one byte is
// cleared. The first test must come first, or len - from would wrap.
static void zero_range(uint8_t *out, size_t len, size_t from, size_t count) {
  if (from >= len) return;
  if (count > len - from) count = len - from;
  std::memset(out + from, 0, count);
}

// params is the offset of the key count. Records of 22 bytes follow, each with 6 bytes ahead of a
// 16-byte key, so keys start at params + 7, params + 29 and so on. A count larger than the packet
// holds clears only what is present.
static bool zero_keys(uint8_t *out, size_t len, size_t params) {
  if (params >= len) return false;
  unsigned nkeys = out[params];
  if (nkeys == 0) return false;
  for (unsigned k = 0; k < nkeys; ++k) zero_range(out, len, params + 7 + 22 * k, 16);
  return true;
}

// Copies the packet to out, which needs room for len bytes, then clears secrets in the copy only.
// P is where the parameters begin, so opcode 0x040B clears bytes 9 to 24.
bool vex_redact_hci(uint8_t h4_type, const uint8_t *pkt, size_t len, uint8_t *out) {
  if (len > 0) std::memcpy(out, pkt, len);
  if (h4_type == 0x01 && len >= 2) {
    unsigned op = pkt[0] | (pkt[1] << 8);
    const size_t P = 3;
    switch (op) {
      case 0x040B: zero_range(out, len, P + 6, 16); return true;
      case 0x040D: zero_range(out, len, P + 7, 16); return true;
      case 0x042E: zero_range(out, len, P + 6, 4); return true;
      case 0x0430: zero_range(out, len, P + 6, 32); return true;
      case 0x0C11: return zero_keys(out, len, P);
      case 0x0435:
      case 0x0436: {
        size_t klen = len > P + 1 ? pkt[P + 1] : 0;
        // A key length that is zero or not present clears everything from P + 3 to the end.
        zero_range(out, len, P + 3, klen > 0 ? klen : len);
        return true;
      }
      default: return false;
    }
  }
  if (h4_type == 0x04 && len >= 1) {
    const size_t P = 2;
    switch (pkt[0]) {
      case 0x15: return zero_keys(out, len, P);
      case 0x18: zero_range(out, len, P + 6, 16); return true;
      case 0x3B: zero_range(out, len, P + 6, 4); return true;
      case 0x0E:
        if (len >= P + 3 && (pkt[P + 1] | (pkt[P + 2] << 8)) == 0x0C57) {
          zero_range(out, len, P + 4, 32);
          return true;
        }
        return false;
      default: return false;
    }
  }
  return false;
}
#endif

#if !__has_include("gki.h")
// Recursive, so a thread may nest GKI_disable; each call needs its own GKI_enable.
static std::recursive_mutex g_gki_mutex;
void GKI_disable() { g_gki_mutex.lock(); }
void GKI_enable() { g_gki_mutex.unlock(); }
#endif
