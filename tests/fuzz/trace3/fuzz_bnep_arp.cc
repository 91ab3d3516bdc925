// BNEPDispArp over exactly the input bytes.
#include "bnepdisp.h"
#include "trace3_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  trace3_silence();
  uint8_t *p = trace3_bytes(data, size);
  const uint8_t *end = BNEPDispArp(p, p + size);
  // The returned pointer may equal the end, when everything was consumed, but not pass it.
  if (end < p || end > p + size) __builtin_trap();
  std::free(p);
  return 0;
}
