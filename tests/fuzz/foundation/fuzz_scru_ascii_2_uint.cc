/*
 * Checks that the number parser writes no byte beyond the requested size, and nothing at all for
 * sizes 0, 3 and 5.
 */
#include <cstdlib>

#include "fuzz_text.h"
#include "scru.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  int sz = data[0] % 6;  // 0..5: the valid sizes 1, 2, 4 and invalid ones
  auto text = fuzz_text(data + 1, size - 1);
  uint8_t out[8] = {0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5};
  scru_ascii_2_uint(text.get(), sz, out);
  int written = (sz == 1 || sz == 2 || sz == 4) ? sz : 0;
  for (int i = written; i < 8; ++i)
    if (out[i] != 0xA5) std::abort();
  return 0;
}
