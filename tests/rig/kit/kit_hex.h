// Hex text of bytes and back, the one pair every test and rig uses. The separator is the
// caller's: " " for readable expectations, "" for compact keys.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kit {

// "01 04 05" (upper case, joined by sep).
std::string hex(std::span<const uint8_t> bytes, std::string_view sep = " ", bool upper = true);
inline std::string hex(const uint8_t *p, size_t n, std::string_view sep = " ") {
  return hex(std::span<const uint8_t>(p, n), sep);
}

// Bytes of a hex text. Pairs of hex digits, optionally separated by blanks, ':' or ','.
// nullopt on an odd digit count or any other character.
std::optional<std::vector<uint8_t>> parse_hex(std::string_view text);

// The same for literals in tests: a malformed text is a test fault and aborts.
std::vector<uint8_t> unhex(std::string_view text);

}  // namespace kit
