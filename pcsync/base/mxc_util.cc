/*
 * Converts between date-time text and TimeInfo, splits URLs, and runs credential text through a
 * byte-wise scramble and back. The functions share no state and write into buffers of the caller.
 */
#include "mxc_util.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "mxc_credential.h"
#include "mxc_log.h"

namespace {

// Does no checking; the caller must already know that these n characters are digits.
int digits(const char *p, int n) {
  int v = 0;
  for (int i = 0; i < n; ++i) v = v * 10 + (p[i] - '0');
  return v;
}

// Position of the first case-insensitive occurrence of needle, or nullptr.
const char *find_nocase(const char *hay, const char *needle) {
  size_t n = std::strlen(needle);
  for (const char *p = hay; *p; ++p)
    if (strncasecmp(p, needle, n) == 0) return p;
  return nullptr;
}

}  // namespace

void mxcUtilStringToTime(const char *text, TimeInfo *time) {
  if (text == nullptr || time == nullptr) return;
  size_t len = std::strlen(text);
  if (len < 8) return;  // the date needs its eight digits
  // The last character is left out because it may be the "Z". For a text of exactly eight
  // characters that is the final digit of the day, which the test after the loop covers.
  for (size_t i = 0; i + 1 < len; ++i) {
    if (i == 8 && (text[i] == 'T' || text[i] == 't')) continue;
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return;
  }
  if (!std::isdigit(static_cast<unsigned char>(text[7]))) return;
  *time = TimeInfo{};
  time->year = digits(text, 4);
  time->month = digits(text + 4, 2);
  time->day = digits(text + 6, 2);
  // Texts of 9 to 14 characters give the date alone and leave the time at zero.
  if (len >= 15) {
    time->hour = digits(text + 9, 2);
    time->minute = digits(text + 11, 2);
    time->second = digits(text + 13, 2);
  }
  if (len >= 16 && ((text[15] == 'Z' && len == 16) || text[15] == 'z')) time->utc = 1;
}

void mxcUtilTimeToString(const TimeInfo *time, char *out) {
  if (time == nullptr || out == nullptr) return;
  // The 17 bytes are 8 for the date, 1 for "T", 6 for the time, 1 for "Z" and the closing zero.
  std::snprintf(out, 17, time->utc ? "%04d%02d%02dT%02d%02d%02dZ" : "%04d%02d%02dT%02d%02d%02d",
                time->year, time->month, time->day, time->hour, time->minute, time->second);
}

int mxcUtilUrlCheckAndSeperate(const char *url, char *host, uint32_t host_limit, char *path,
                               uint32_t path_limit, uint16_t *port) {
  MXC_LOG("mxcUtilUrlCheckAndSeperate");
  // Zero marks "no port yet"; it is replaced by the scheme's port, then by an explicit one, and
  // finally by 80.
  if (port) *port = 0;
  if (url == nullptr || host == nullptr || path == nullptr || port == nullptr) {
    MXC_LOG("ERROR : Parsing error!!");
    return 0;
  }
  const char *start = url;
  if (const char *p = find_nocase(url, "http://")) {
    *port = 80;
    start = p + 7;
  } else if ((p = find_nocase(url, "https://"))) {
    *port = 443;
    start = p + 8;
  } else if ((p = std::strstr(url, "//"))) {
    start = p + 2;
  }
  // "host:8443/sync" gives a host of 4 characters, port 8443 and the path "/sync".
  size_t host_len = std::strcspn(start, ":/");
  const char *rest = start + host_len;
  if (*rest == ':') {
    ++rest;
    size_t n = std::strspn(rest, "0123456789");
    if (n > 0) {
      unsigned long value = 0;
      // Stopping after nine digits keeps the value within 32 bits.
      for (size_t i = 0; i < n && i < 9; ++i) value = value * 10 + unsigned(rest[i] - '0');
      // A value beyond 16 bits would name another port after truncation.
      if (value > 0xFFFF) {
        MXC_LOG("ERROR : Parsing error!!");
        return 0;
      }
      *port = static_cast<uint16_t>(value);
    }
    rest += n;
    if (*rest != '\0' && *rest != '/') {
      MXC_LOG("ERROR : Parsing error!!");
      return 0;
    }
  }
  if (*port == 0) *port = 80;
  const char *path_text = *rest == '/' ? rest : "/";
  size_t path_len = std::strlen(path_text);
  // Both limits include the closing zero, so a host of 4 characters needs a limit of 5. Neither
  // buffer is written before this test passes.
  if (host_len + 1 > host_limit || path_len + 1 > path_limit) {
    MXC_LOG("ERROR : Buffer Overflow");
    return 0;
  }
  std::memcpy(host, start, host_len);
  host[host_len] = '\0';
  std::memcpy(path, path_text, path_len + 1);
  return 1;
}

// Writes one byte per input byte and stops at kMxcCredentialMax, so out needs room for that many
// plus the closing zero. A null plain gives an empty string.
void mxcUtilEncodeCredential(const char *plain, char *out) {
  if (out == nullptr) return;
  size_t i = 0;
  for (; plain && plain[i] && i < kMxcCredentialMax; ++i)
    out[i] = static_cast<char>(mxcCredentialScrambleByte(static_cast<uint8_t>(plain[i])));
  out[i] = '\0';
}

// Mirrors mxcUtilEncodeCredential, with the same length limit and the same result for null.
void mxcUtilDecodeCredential(const char *stored, char *out) {
  if (out == nullptr) return;
  size_t i = 0;
  for (; stored && stored[i] && i < kMxcCredentialMax; ++i)
    out[i] = static_cast<char>(mxcCredentialUnscrambleByte(static_cast<uint8_t>(stored[i])));
  out[i] = '\0';
}
