/*
 * Converts between hexadecimal or escaped text and bytes, and writes byte dumps to the log. The
 * address and device class readers check the whole text before they write, so a rejected text
 * leaves the output alone. The other hexadecimal readers pass characters to nibble unchecked and
 * accept what it returns.
 */
#include "scru.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "android_log.h"

namespace {

constexpr char kHexUpper[] = "0123456789ABCDEF";

// The nibble of one character: c - '0' for a decimal digit, else toupper(c) - 55. No
// check: a non-hexadecimal character yields whatever this gives.
uint8_t nibble(char c) {
  if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
  // toupper is undefined for negative values other than EOF, hence the cast to unsigned char. 'a'
  // becomes 'A', 65 - 55 = 10, but 'g' gives 16, which is wider than four bits.
  return static_cast<uint8_t>(std::toupper(static_cast<unsigned char>(c)) - 55);
}

bool is_hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// TRUE when text is exactly n hexadecimal digits and then the terminator. Never reads
// past the terminator.
bool exact_hex(const char *text, size_t n) {
  if (text == nullptr) return false;
  // The terminator is not a hexadecimal digit, so a short text fails inside the loop, and text[n]
  // is read only after n digits were found.
  for (size_t i = 0; i < n; ++i)
    if (!is_hex(text[i])) return false;
  return text[n] == '\0';
}

// Does no checking: the caller must have made sure that 2 * nbytes digits are present, as
// exact_hex does.
void hex_bytes(const char *text, size_t nbytes, uint8_t *out) {
  for (size_t i = 0; i < nbytes; ++i)
    out[i] = static_cast<uint8_t>((nibble(text[2 * i]) << 4) | nibble(text[2 * i + 1]));
}

}  // namespace

void scru_ascii_2_uint(const char *p_ascii, int size, void *p_uint) {
  if (p_uint == nullptr) return;
  // Each character shifts the value left by four bits, so only the last eight digits survive:
  // "123456789" gives 0x23456789. Size 1 or 2 then keeps the low part, "1234" as one byte being
  // 0x34.
  uint32_t v = 0;
  if (p_ascii != nullptr)
    for (const char *p = p_ascii; *p != '\0'; ++p) v = (v << 4) | nibble(*p);
  switch (size) {
    // memcpy stores in host byte order and puts no alignment demand on p_uint.
    case 1: { uint8_t b = static_cast<uint8_t>(v); std::memcpy(p_uint, &b, 1); break; }
    case 2: { uint16_t h = static_cast<uint16_t>(v); std::memcpy(p_uint, &h, 2); break; }
    case 4: std::memcpy(p_uint, &v, 4); break;
    default: break;
  }
}

BOOLEAN scru_ascii_2_bdaddr(const char *p_ascii, BD_ADDR out) {
  if (out == nullptr || !exact_hex(p_ascii, SCRU_BDADDR_TEXT_LEN)) return FALSE;
  hex_bytes(p_ascii, BD_ADDR_LEN, out);
  return TRUE;
}

BOOLEAN scru_ascii_2_dev_class(const char *p_ascii, uint8_t out[SCRU_DEV_CLASS_LEN]) {
  if (out == nullptr || !exact_hex(p_ascii, 2 * SCRU_DEV_CLASS_LEN)) return FALSE;
  hex_bytes(p_ascii, SCRU_DEV_CLASS_LEN, out);
  return TRUE;
}

void scru_bdaddr_2_ascii(const BD_ADDR bd_addr, char out[SCRU_BDADDR_TEXT_LEN + 1]) {
  scru_hex_2_ascii(bd_addr, BD_ADDR_LEN, out);
}

int scru_ascii_2_hex(const char *p_ascii, int max, uint8_t *out) {
  if (p_ascii == nullptr || out == nullptr || max <= 0) return 0;
  int n = 0;
  const char *p = p_ascii;
  while (n < max && p[0] != '\0') {
    uint8_t hi = nibble(p[0]);
    // An odd digit ends the text, so "ABC" gives 0xAB, 0xC0. Stopping here also keeps p from
    // stepping over the terminator.
    if (p[1] == '\0') {
      out[n++] = static_cast<uint8_t>(hi << 4);
      break;
    }
    out[n++] = static_cast<uint8_t>((hi << 4) | nibble(p[1]));
    p += 2;
  }
  return n;
}

void scru_hex_2_ascii(const uint8_t *p, int len, char *out) {
  if (out == nullptr) return;
  // A null p or a len of 0 or less leaves i at 0, so out becomes an empty string. out must not
  // overlap p, because two characters are written for each byte read.
  int i = 0;
  for (; p != nullptr && i < len; ++i) {
    out[2 * i] = kHexUpper[p[i] >> 4];
    out[2 * i + 1] = kHexUpper[p[i] & 0x0F];
  }
  out[2 * i] = '\0';
}

void scru_hex_2_string(const uint8_t *p, int len, char *out) {
  if (out == nullptr) return;
  int i = 0;
  for (; p != nullptr && i < len; ++i) {
    out[4 * i] = '\\';
    out[4 * i + 1] = 'x';
    out[4 * i + 2] = kHexUpper[p[i] >> 4];
    out[4 * i + 3] = kHexUpper[p[i] & 0x0F];
  }
  out[4 * i] = '\0';
}

// "\65\x42" gives 0x41, 0x42 and returns 2 without a terminator, while "A\66" gives 0x41, 0x42, 0
// and returns 3. Callers must therefore use the returned count and not rely on a terminator.
uint16_t scru_translate_and_copy_string(const char *p_text, uint8_t *out) {
  if (out == nullptr) return 0;
  if (p_text == nullptr || p_text[0] == '\0') {
    out[0] = '\0';
    return 1;
  }
  size_t n = 0;
  bool copied_plain = false;
  const char *p = p_text;
  auto copy = [&](char c) {
    out[n++] = static_cast<uint8_t>(c);
    copied_plain = true;
  };
  while (*p != '\0') {
    if (*p != '\\') {
      copy(*p++);
      continue;
    }
    char c1 = p[1];
    if (c1 >= '0' && c1 <= '9') {
      unsigned v = static_cast<unsigned>(c1 - '0');
      p += 2;
      // At most two digits are taken, so the value is at most 99 and fits a byte; in "\123" the 3
      // is copied as plain text.
      if (*p >= '0' && *p <= '9') v = v * 10 + static_cast<unsigned>(*p++ - '0');
      out[n++] = static_cast<uint8_t>(v);
    } else if (c1 == 'x' || c1 == 'X') {
      if (is_hex(p[2])) {
        unsigned v = nibble(p[2]);
        p += 3;
        if (is_hex(*p)) v = (v << 4) | nibble(*p++);
        out[n++] = static_cast<uint8_t>(v);
      } else {
        // Not a hexadecimal escape: the backslash, a lower-case 'x', the character and
        // the one after it go through unchanged, as far as the text goes.
        copy('\\');
        copy('x');
        p += 2;
        for (int k = 0; k < 2 && *p != '\0'; ++k) copy(*p++);
      }
    } else if (c1 == '\0') {
      copy(*p++);  // a backslash at the end of the text
    } else {
      // Both characters are consumed together, so the second of two backslashes cannot start an
      // escape: a double backslash followed by 65 is copied unchanged.
      copy(p[0]);
      copy(p[1]);
      p += 2;
    }
  }
  if (copied_plain) out[n++] = '\0';
  return static_cast<uint16_t>(n);
}

void scru_flip_bda(BD_ADDR out, const BD_ADDR in) {
  if (out == nullptr || in == nullptr) return;
  // The temporary copy is what allows out and in to be the same array; reversing directly would
  // overwrite bytes not yet read.
  BD_ADDR tmp;
  for (size_t i = 0; i < BD_ADDR_LEN; ++i) tmp[i] = in[BD_ADDR_LEN - 1 - i];
  std::memcpy(out, tmp, BD_ADDR_LEN);
}

void scru_dump_hex(const uint8_t *p, const char *title, int len) {
  if (title != nullptr && title[0] != '\0') __android_log_write(ANDROID_LOG_DEBUG, nullptr, title);
  dumpbin(p, len);
}

void dumpbin(const uint8_t *p, int len) {
  if (p == nullptr || len < 1) return;
  // Heading: 6 blanks, then "00 " .. "0f ".
  char line[6 + 16 * 3 + 16 + 1];
  std::memset(line, ' ', 6);
  size_t n = 6;
  for (int c = 0; c < 16; ++c) n += static_cast<size_t>(std::snprintf(line + n, sizeof(line) - n, "%02x ", c));
  __android_log_write(ANDROID_LOG_DEBUG, nullptr, line);

  for (int off = 0; off < len; off += 16) {
    int count = len - off < 16 ? len - off : 16;
    // The mask keeps the offset at four digits and the prefix at 6 characters, so the line fits
    // its buffer; at 65536 the offset starts again from 0000.
    n = static_cast<size_t>(std::snprintf(line, sizeof(line), "%04x: ", off & 0xFFFF));
    for (int i = 0; i < 16; ++i) {
      if (i < count)
        n += static_cast<size_t>(std::snprintf(line + n, sizeof(line) - n, "%02x ", p[off + i]));
      else {
        // Padding a short last line keeps its text column under that of the full lines. It
        // overwrites the terminator left by snprintf, so the line must be ended explicitly below.
        std::memcpy(line + n, "   ", 3);
        n += 3;
      }
    }
    for (int i = 0; i < count; ++i) {
      uint8_t b = p[off + i];
      // Each byte takes one character, and a zero byte becomes '.', so it cannot cut the line
      // short.
      line[n++] = (b >= 0x20 && b <= 0x7E) ? static_cast<char>(b) : '.';
    }
    line[n] = '\0';
    __android_log_write(ANDROID_LOG_DEBUG, nullptr, line);
  }
}
