/*
 * Checks that an address text is accepted exactly when it is twelve hex digits, survives the trip
 * back to text apart from letter case, and leaves the output alone when refused.
 */
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "fuzz_text.h"
#include "scru.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  auto text = fuzz_text(data, size);
  BD_ADDR out = {0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5};
  BOOLEAN ok = scru_ascii_2_bdaddr(text.get(), out);
  size_t len = std::strlen(text.get());
  bool twelve_hex = len == 12;
  for (size_t i = 0; twelve_hex && i < 12; ++i)
    twelve_hex = std::isxdigit(static_cast<unsigned char>(text[i])) != 0;
  if (static_cast<bool>(ok) != twelve_hex) std::abort();
  if (ok) {
    char back[13];
    scru_bdaddr_2_ascii(out, back);
    if (strcasecmp(back, text.get()) != 0) std::abort();
  } else {
    for (uint8_t b : out)
      if (b != 0xA5) std::abort();  // a refused text leaves the output untouched
  }
  // The class parser's result goes unchecked; only its memory accesses are exercised.
  uint8_t cod[3];
  scru_ascii_2_dev_class(text.get(), cod);
  return 0;
}
