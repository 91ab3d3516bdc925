/*
 * Turns text bytes from a peer into terminated UTF-8 for one trace line. avct_text_to_utf8 works
 * out how many bytes may be written and picks a converter by character set. The UTF-16 and UTF-32
 * converters decode one code point at a time and leave cleaning, encoding and the space check to
 * put_utf8, while other sets go through a plain byte copy with its own cleaning.
 */
#include "avct_text.h"

namespace {

constexpr uint32_t kReplacement = 0xFFFD;

// Appends code point cp as UTF-8; false (nothing written) when it does not fit.
bool put_utf8(uint32_t cp, char *out, size_t *used, size_t limit) {
  // Control characters are replaced before encoding, so a line feed becomes one '.' byte.
  if (cp < 0x20 || cp == 0x7F) cp = '.';
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
  uint8_t b[4];
  size_t k;
  if (cp < 0x80) {
    b[0] = static_cast<uint8_t>(cp);
    k = 1;
  } else if (cp < 0x800) {
    b[0] = static_cast<uint8_t>(0xC0 | (cp >> 6));
    b[1] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
    k = 2;
  } else if (cp < 0x10000) {
    // U+20AC, for example, comes out as E2 82 AC: the top 4 bits, then two groups of 6.
    b[0] = static_cast<uint8_t>(0xE0 | (cp >> 12));
    b[1] = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F));
    b[2] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
    k = 3;
  } else {
    b[0] = static_cast<uint8_t>(0xF0 | (cp >> 18));
    b[1] = static_cast<uint8_t>(0x80 | ((cp >> 12) & 0x3F));
    b[2] = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F));
    b[3] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
    k = 4;
  }
  // Tested for the whole sequence before any byte is stored, so out never ends in half a
  // character.
  if (*used + k > limit) return false;
  for (size_t i = 0; i < k; ++i) out[(*used)++] = static_cast<char>(b[i]);
  return true;
}

size_t from_utf16be(const uint8_t *src, size_t n, char *out, size_t limit) {
  size_t used = 0;
  size_t i = 0;
  while (i < n) {
    uint32_t cp;
    if (n - i < 2) {  // an odd byte at the end
      cp = kReplacement;
      i = n;
    } else {
      uint32_t u = (static_cast<uint32_t>(src[i]) << 8) | src[i + 1];
      i += 2;
      if (u >= 0xD800 && u <= 0xDBFF) {
        uint32_t lo = 0;
        if (n - i >= 2) lo = (static_cast<uint32_t>(src[i]) << 8) | src[i + 1];
        // With fewer than two bytes left lo is still 0 and fails this test. When it fails, i stays
        // where it is, so the unit after a stray high surrogate is decoded on its own in the next
        // round.
        if (lo >= 0xDC00 && lo <= 0xDFFF) {
          // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
          cp = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
          i += 2;
        } else {
          cp = kReplacement;  // a high surrogate without its low half
        }
      } else if (u >= 0xDC00 && u <= 0xDFFF) {
        cp = kReplacement;  // a lone low surrogate
      } else {
        cp = u;
      }
    }
    // Stops at the first character that does not fit; a shorter one further on is not pulled
    // forward.
    if (!put_utf8(cp, out, &used, limit)) break;
  }
  return used;
}

size_t from_utf32be(const uint8_t *src, size_t n, char *out, size_t limit) {
  size_t used = 0;
  for (size_t i = 0; i < n; i += 4) {
    uint32_t cp;
    // One to three bytes left over give a single replacement character, and i += 4 then ends the
    // loop.
    if (n - i < 4) {
      cp = kReplacement;
    } else {
      cp = (static_cast<uint32_t>(src[i]) << 24) | (static_cast<uint32_t>(src[i + 1]) << 16) |
           (static_cast<uint32_t>(src[i + 2]) << 8) | src[i + 3];
    }
    if (!put_utf8(cp, out, &used, limit)) break;
  }
  return used;
}

// Bytes as they are (UTF-8, ASCII and other sets), control characters made '.'.
// A UTF-8 text is not cut inside a multi-byte sequence.
size_t copy_bytes(const uint8_t *src, size_t n, uint16_t charset, char *out, size_t limit) {
  size_t k = n < limit ? n : limit;
  // k < n also keeps src[k] readable. With limit 4 and the bytes 61 62 63 E2 82 AC, src[4] is a
  // continuation byte, j steps back to E2 and the cut moves to 3.
  if (charset == AVCT_CHARSET_UTF8 && k < n) {
    // Back off continuation bytes so the cut falls on a character boundary.
    size_t j = k;
    while (j > 0 && (src[j] & 0xC0) == 0x80 && k - j < 3) --j;
    // If three steps back still find a continuation byte, the text is not valid UTF-8 and the
    // plain cut at the limit stays.
    if ((src[j] & 0xC0) != 0x80) k = j;
  }
  for (size_t i = 0; i < k; ++i) {
    uint8_t ch = src[i];
    out[i] = (ch < 0x20 || ch == 0x7F) ? '.' : static_cast<char>(ch);
  }
  return k;
}

}  // namespace

size_t avct_text_to_utf8(const uint8_t *src, size_t n, uint16_t charset, char *out,
                         size_t out_size, size_t max_out) {
  if (out == nullptr || out_size == 0) return 0;
  // One byte is kept for the terminator, so out[used] is in bounds even when a converter fills the
  // limit. Null or empty text gives an empty string.
  size_t limit = out_size - 1;
  if (max_out < limit) limit = max_out;
  size_t used = 0;
  if (src != nullptr && n > 0) {
    switch (charset) {
      case AVCT_CHARSET_UTF16: used = from_utf16be(src, n, out, limit); break;
      case AVCT_CHARSET_UTF32: used = from_utf32be(src, n, out, limit); break;
      default: used = copy_bytes(src, n, charset, out, limit); break;
    }
  }
  out[used] = '\0';
  return used;
}
