/*
 * Writes numbered lines to standard output, with mxcLogPrint also sending its text to the Android
 * log. Both printing functions draw from one atomic counter, so concurrent callers get different
 * numbers, and the hex dump is built on top of them.
 */
#include "mxc_log.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

std::atomic<uint32_t> g_line_counter{0};

void write_console(uint32_t number, const char *text) {
  char line[1100];
  int n = std::snprintf(line, sizeof(line), "%4u:%s\r\n", number, text);
  if (n < 0) return;
  // snprintf returns the length the full line would have had, so a cut line is limited to the 1099
  // characters that were really stored.
  size_t len = static_cast<size_t>(n) < sizeof(line) ? static_cast<size_t>(n) : sizeof(line) - 1;
  if (static_cast<size_t>(n) >= sizeof(line)) {  // cut lines still end the line
    line[len - 2] = '\r';
    line[len - 1] = '\n';
  }
  ssize_t w;
  do {
    w = ::write(STDOUT_FILENO, line, len);
  } while (w < 0 && errno == EINTR);
}

}  // namespace

void mxcLogPrint(const char *text) {
  if (text == nullptr) return;
  uint32_t number = ++g_line_counter;
  __android_log_write(ANDROID_LOG_INFO, MXC_LOG_TAG, text);
  write_console(number, text);
}

void mxcLogPrintf(const char *format, ...) {
  if (format == nullptr) return;
  uint32_t number = ++g_line_counter;
  char text[1024];
  va_list ap;
  va_start(ap, format);
  // Formatted text is cut at 1023 characters, which always fits the console buffer together with
  // its number.
  std::vsnprintf(text, sizeof(text), format, ap);
  va_end(ap);
  write_console(number, text);
}

uint32_t mxcLogLineCount() { return g_line_counter.load(); }

void mxcLogHexDump(const char *label, const void *bytes, uint32_t count) {
  if (bytes == nullptr || count == 0) return;
  if (label != nullptr) mxcLogPrintf("%s length:%d", label, static_cast<int>(count));
  const auto *p = static_cast<const uint8_t *>(bytes);
  // The label line gives the full count even when fewer bytes are dumped.
  uint32_t shown = count < 256 ? count : 256;
  for (uint32_t off = 0; off < shown; off += 16) {
    uint32_t n = shown - off < 16 ? shown - off : 16;
    char line[16 * 3 + 3 + 16 + 1];
    size_t pos = 0;
    for (uint32_t i = 0; i < n; ++i) {
      // Writes three characters and a zero that the next write covers. A count of 20 gives rows of
      // 16 and 4 bytes; the short row is not padded.
      std::snprintf(line + pos, 4, "%02X ", p[off + i]);
      pos += 3;
    }
    std::memcpy(line + pos, "   ", 3);
    pos += 3;
    for (uint32_t i = 0; i < n; ++i) {
      uint8_t c = p[off + i];
      // '%' and '\' would be read as format or escape characters by log viewers.
      line[pos++] = (c < 0x20 || c > 0x7E || c == '%' || c == '\\') ? '.' : static_cast<char>(c);
    }
    line[pos] = '\0';
    mxcLogPrint(line);
  }
}
