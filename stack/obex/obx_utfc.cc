// UTF-8 and UTF-16 conversion for OBEX Unicode headers and the vCard store.
#include "obx_api.h"

namespace {
constexpr uint8_t utfc_8_first_byte[5] = {0x00, 0x00, 0xC0, 0xE0, 0xF0};
// Sequence length by the lead byte's high nibble; 0 marks a continuation byte.
constexpr uint8_t utfc_8_seq_len[16] = {1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 2, 2, 3, 4};
constexpr uint32_t utfc_8_offset[5] = {0, 0x00000000, 0x00003080, 0x000E2080, 0x03C82080};
}  // namespace

uint16_t utfc_16_to_8(uint8_t *p_utf8, uint16_t utf8_len, const uint16_t *p_utf16,
                      uint16_t utf16_len) {
  if (utf8_len == 0 || p_utf8 == nullptr) return 0;
  uint16_t out = 0;
  for (uint16_t i = 0; p_utf16 && i < utf16_len; ++i) {
    uint32_t cp = p_utf16[i];
    if (cp == 0) break;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (i + 1 >= utf16_len) break;
      uint32_t low = p_utf16[i + 1];
      ++i;
      if (low < 0xDC00 || low > 0xDFFF) continue;  // both units dropped
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    int n = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
    if (out + n > utf8_len - 1) break;
    for (int k = n - 1; k > 0; --k) {
      p_utf8[out + k] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
      cp >>= 6;
    }
    p_utf8[out] = static_cast<uint8_t>(cp | utfc_8_first_byte[n]);
    out = static_cast<uint16_t>(out + n);
  }
  p_utf8[out] = 0;
  return out;
}

uint16_t utfc_8_to_16(uint16_t *p_utf16, uint16_t utf16_len, const uint8_t *p_utf8) {
  if (utf16_len == 0 || p_utf16 == nullptr) return 0;
  uint16_t out = 0;
  const uint16_t text_room = static_cast<uint16_t>(utf16_len - 1);
  const uint8_t *p = p_utf8;
  while (p && *p) {
    uint8_t n = utfc_8_seq_len[*p >> 4];
    if (n == 0) {  // a continuation byte where a lead byte belongs
      ++p;
      continue;
    }
    uint32_t cp = 0;
    bool ended = false;
    for (uint8_t k = 0; k < n; ++k) {
      if (p[k] == 0) {
        ended = true;
        break;
      }
      cp = (cp << 6) + p[k];
    }
    if (ended) break;  // the sequence runs past the end of the text
    p += n;
    cp -= utfc_8_offset[n];
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    if (cp >= 0x10FFFF) continue;
    if (cp >= 0x10000) {
      if (out + 2 > text_room) break;
      p_utf16[out++] = static_cast<uint16_t>(0xD800 + ((cp - 0x10000) >> 10));
      p_utf16[out++] = static_cast<uint16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      if (out + 1 > text_room) break;
      p_utf16[out++] = static_cast<uint16_t>(cp);
    }
  }
  p_utf16[out++] = 0;
  return out;
}

uint16_t OBX_CharToWchar(uint16_t *w_str, const char *a_str, uint16_t w_size) {
  if (w_str == nullptr || a_str == nullptr) return 0;
  if (w_size == 0) return 1;
  uint16_t k = 0;
  while (k < w_size && a_str[k]) {
    w_str[k] = static_cast<uint8_t>(a_str[k]);
    ++k;
  }
  // The count reached before the NUL: no terminator fits, and the result is what was written
  // (a header built on count + 1 would read past the buffer).
  if (k == w_size) return k;
  w_str[k] = 0;
  return static_cast<uint16_t>(k + 1);
}

void OBX_WcharToChar(char *a_str, const uint16_t *w_str, uint16_t a_size) {
  if (a_str == nullptr || w_str == nullptr || a_size == 0) return;
  for (uint16_t k = 0; k < a_size; ++k) {
    if (w_str[k] > 0xFF) {
      a_str[0] = 0;
      return;
    }
    a_str[k] = static_cast<char>(w_str[k]);
    if (w_str[k] == 0) return;
  }
}
