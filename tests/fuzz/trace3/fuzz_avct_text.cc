// The text converter: first two bytes the character set.
#include <cstring>

#include "avct_text.h"
#include "trace3_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  static const uint16_t kSets[] = {AVCT_CHARSET_UTF16, AVCT_CHARSET_UTF32, AVCT_CHARSET_UTF8,
                                   AVCT_CHARSET_ASCII};
  uint16_t cs = kSets[data[0] & 3];
  // Between 1 and 511 bytes, so the terminator has room and small values force the converter to
  // cut text short.
  size_t out_size = 1 + data[1] * 2;
  uint8_t *p = trace3_bytes(data + 2, size - 2);
  char *out = static_cast<char *>(std::malloc(out_size));
  size_t n = avct_text_to_utf8(p, size - 2, cs, out, out_size);
  // The returned length must leave room for the terminator and match the text exactly.
  if (n >= out_size || std::strlen(out) != n) __builtin_trap();
  std::free(out);
  std::free(p);
  return 0;
}
