/*
 * Converts between bytes and hex text for tests. Parsing is a strict two-digit state machine that
 * reports bad text as nullopt; unhex() wraps it for literals in test code and ends the process
 * instead.
 */
#include "kit_hex.h"

#include <cstdio>
#include <cstdlib>

namespace kit {

// The separator goes between bytes, not after the last: 0A FF with ":" gives "0a:ff".
std::string hex(std::span<const uint8_t> bytes, std::string_view sep, bool upper) {
  static constexpr char kUpper[] = "0123456789ABCDEF";
  static constexpr char kLower[] = "0123456789abcdef";
  const char *digits = upper ? kUpper : kLower;
  std::string s;
  s.reserve(bytes.size() * (2 + sep.size()));
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0) s += sep;
    s += digits[bytes[i] >> 4];
    s += digits[bytes[i] & 0x0F];
  }
  return s;
}

namespace {
int nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::optional<std::vector<uint8_t>> parse_hex(std::string_view text) {
  std::vector<uint8_t> out;
  // The pending first digit, or -1 between bytes. For "3f" it holds 3, then 3 << 4 | 15 gives
  // 0x3F.
  int high = -1;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == ':' || c == ',') {
      if (high >= 0) return std::nullopt;  // a lone digit before a separator
      continue;
    }
    const int v = nibble(c);
    if (v < 0) return std::nullopt;
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<uint8_t>(high << 4 | v));
      high = -1;
    }
  }
  if (high >= 0) return std::nullopt;
  // Empty or separator-only text gives an empty vector, not nullopt.
  return out;
}

std::vector<uint8_t> unhex(std::string_view text) {
  auto v = parse_hex(text);
  if (!v) {
    // A string_view need not end in NUL, so the length is passed as the precision.
    std::fprintf(stderr, "kit::unhex: malformed hex literal \"%.*s\"\n", static_cast<int>(text.size()),
                 text.data());
    std::abort();
  }
  return *v;
}

}  // namespace kit
