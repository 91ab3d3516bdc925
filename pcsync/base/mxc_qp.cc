/*
 * Decodes quoted-printable text in one pass into a new buffer that the caller frees.
 */
#include "mxc_qp.h"

#include <cstdlib>
#include <cstring>

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

MXC_ERROR mxcQuotedPrintableDecode(const char *text, char **out, uint32_t *out_count) {
  if (text == nullptr || out == nullptr) return MXC_ERR_NO_INPUT;
  size_t len = std::strlen(text);
  // Decoding never lengthens the text, so the input length plus the closing zero is enough.
  char *dst = static_cast<char *>(std::malloc(len + 1));
  if (dst == nullptr) return MXC_ERR_NO_INPUT;
  size_t o = 0;
  for (size_t i = 0; i < len; ++i) {
    if (text[i] != '=') {
      dst[o++] = text[i];
      continue;
    }
    if (len - i < 3) break;  // an incomplete escape at the end is dropped
    // A soft line break yields no output, and blanks that open the next line go with it.
    if (text[i + 1] == '\r' && text[i + 2] == '\n') {
      i += 2;
      while (i + 1 < len && (text[i + 1] == ' ' || text[i + 1] == '\t')) ++i;
      continue;
    }
    int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
    if (hi < 0 || lo < 0) {  // not an escape: the '=' is kept as it is
      dst[o++] = '=';
      continue;
    }
    // "=41" gives 4 << 4 | 1 = 0x41, the letter A.
    dst[o++] = static_cast<char>(hi << 4 | lo);
    i += 2;
  }
  dst[o] = '\0';
  *out = dst;
  // The count matters when "=00" puts a zero inside the result, where strlen would stop early.
  if (out_count) *out_count = static_cast<uint32_t>(o);
  return MXC_OK;
}
