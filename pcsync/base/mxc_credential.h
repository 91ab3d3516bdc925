// The scrambled form in which a sync profile keeps its user name and password.
// Both directions live here so that the daemon and the PC-side test fixture agree.
//
// Each byte b in 1..255 maps to ((b - 1) * 7 + 0x5A) mod 255 + 1, which is again in
// 1..255; 7 is prime to 255, so the map is a bijection and never yields 0, and the zero
// terminator passes through unchanged. The inverse multiplies by 73 (7 * 73 = 2 * 255 + 1).
// This hides a credential from a casual look at the store file; it is not encryption.
#pragma once
#include <cstddef>
#include <cstdint>

inline constexpr uint8_t mxcCredentialScrambleByte(uint8_t plain) {
  if (plain == 0) return 0;
  return static_cast<uint8_t>(((plain - 1) * 7 + 0x5A) % 255 + 1);
}

inline constexpr uint8_t mxcCredentialUnscrambleByte(uint8_t stored) {
  if (stored == 0) return 0;
  return static_cast<uint8_t>(((stored - 1 + 255 - 0x5A) % 255) * 73 % 255 + 1);
}

// At most this many characters of a credential are used.
inline constexpr size_t kMxcCredentialMax = 127;

// Writes the scrambled (Encode) or plain (Decode) text of at most 127 characters,
// zero-terminated, into out, which holds at least 128 bytes.
void mxcUtilEncodeCredential(const char *plain, char *out);
void mxcUtilDecodeCredential(const char *stored, char *out);
