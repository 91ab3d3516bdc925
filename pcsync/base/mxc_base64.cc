/*
 * Converts between bytes and Base64 text in fresh malloc blocks that the caller frees. Encoding
 * turns three bytes at a time into four characters from kAlphabet; decoding maps characters back
 * through value_of and collects them in a 24-bit group. Both clear *out before any work, so after
 * a failure it does not hold a stale pointer.
 */
#include "mxc_base64.h"

#include <cstdlib>
#include <cstring>

#include "mxc_log.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Must stay the exact inverse of kAlphabet. The two negative results keep padding (-2) apart from
// characters to skip (-1).
int value_of(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  if (c == '=') return -2;
  return -1;
}

}  // namespace

int mxcBase64Encode(const uint8_t *bytes, uint32_t count, char **out) {
  MXC_LOG("mxcBase64Encode");
  if (out == nullptr) return 0;
  *out = nullptr;
  if (bytes == nullptr) {
    MXC_LOG("ERROR : NULL point");
    return 0;
  }
  // Rounds up to whole groups: 4 bytes give 4 * (6 / 3) = 8 characters. A count of 0 gives an
  // empty string and still succeeds.
  size_t len = 4 * ((size_t(count) + 2) / 3);
  char *text = static_cast<char *>(std::malloc(len + 1));
  if (text == nullptr) return 0;
  size_t o = 0;
  for (uint32_t i = 0; i < count; i += 3) {
    uint32_t rest = count - i;
    uint32_t v = uint32_t(bytes[i]) << 16;
    if (rest > 1) v |= uint32_t(bytes[i + 1]) << 8;
    if (rest > 2) v |= bytes[i + 2];
    text[o++] = kAlphabet[(v >> 18) & 63];
    text[o++] = kAlphabet[(v >> 12) & 63];
    // A lone last byte 0x4D gives the indexes 19 and 16 and then two padding characters: TQ==.
    text[o++] = rest > 1 ? kAlphabet[(v >> 6) & 63] : '=';
    text[o++] = rest > 2 ? kAlphabet[v & 63] : '=';
  }
  text[o] = '\0';
  *out = text;
  return 1;
}

int mxcBase64Decode(const char *text, uint8_t **out, uint32_t *out_count) {
  MXC_LOG("mxcBase64Decode");
  if (out != nullptr) *out = nullptr;
  if (text == nullptr || out == nullptr) {
    MXC_LOG("WARNING : NULL point");
    return 0;
  }
  size_t len = std::strlen(text);
  // The extra 4 covers what the division drops: up to two bytes of a partial group, and the
  // terminator.
  auto *bytes = static_cast<uint8_t *>(std::malloc(len / 4 * 3 + 4));
  if (bytes == nullptr) return 0;
  uint32_t n = 0;
  uint32_t group = 0;
  int have = 0, pads = 0;
  size_t i = 0;
  for (; i < len; ++i) {
    int v = value_of(static_cast<unsigned char>(text[i]));
    if (v == -1) continue;  // line breaks, spaces and other characters are skipped
    if (v == -2) {
      ++pads;
      // The padded group is complete. Stepping i past it makes i < len below mean that text was
      // left over, which is only logged.
      if (have + pads == 4) { ++i; break; }
      continue;
    }
    if (pads) break;  // data after a padding character: the padded group ends the data
    group = group << 6 | uint32_t(v);
    if (++have == 4) {
      bytes[n++] = static_cast<uint8_t>(group >> 16);
      bytes[n++] = static_cast<uint8_t>(group >> 8);
      bytes[n++] = static_cast<uint8_t>(group);
      have = 0;
      group = 0;
    }
  }
  // A partial last group (padded or not) still yields its whole bytes.
  if (have == 3) {
    group <<= 6;
    bytes[n++] = static_cast<uint8_t>(group >> 16);
    bytes[n++] = static_cast<uint8_t>(group >> 8);
  } else if (have == 2) {
    // Two characters carry 12 bits, moved here to the top of the 24: TQ becomes 0x4D0000 and
    // yields 0x4D. A single leftover character has only six bits and yields nothing.
    group <<= 12;
    bytes[n++] = static_cast<uint8_t>(group >> 16);
  }
  if (pads && i < len) MXC_LOG("ERROR : ns > 0  ns=%d", static_cast<int>(len - i));
  bytes[n] = 0;
  if (out_count == nullptr) {
    MXC_LOG("ERROR : szOut is NULL");
    std::free(bytes);
    return 0;
  }
  *out_count = n;
  *out = bytes;
  return 1;
}
