#include <cstdlib>
#include <cstring>
#include <memory>

#include "fuzz_text.h"
#include "scru.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  auto text = fuzz_text(data, size);
  size_t len = std::strlen(text.get());
  // The documented output bound: the text's length and a terminator.
  std::unique_ptr<uint8_t[]> out(new uint8_t[len + 1]);
  uint16_t n = scru_translate_and_copy_string(text.get(), out.get());
  if (n < 1 && len > 0) std::abort();
  if (n > len + 1) std::abort();
  return 0;
}
