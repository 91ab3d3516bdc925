/*
 * Checks that the hex parser's returned count depends on text length and limit alone, whatever the
 * characters.
 */
#include <cstdlib>
#include <cstring>
#include <memory>

#include "fuzz_text.h"
#include "scru.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  int max = static_cast<int8_t>(data[0]);  // also negative and zero limits
  auto text = fuzz_text(data + 1, size - 1);
  int room = max > 0 ? max : 0;
  std::unique_ptr<uint8_t[]> out(new uint8_t[room ? room : 1]);
  int n = scru_ascii_2_hex(text.get(), max, out.get());
  size_t len = std::strlen(text.get());
  // An odd digit counts as a byte: "abc" wants 2, or 1 when max is 1.
  int want = static_cast<int>((len + 1) / 2);
  if (want > room) want = room;
  if (n != want) std::abort();
  return 0;
}
