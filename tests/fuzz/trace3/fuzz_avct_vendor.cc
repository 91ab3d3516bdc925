// avctdisp_vendor: first byte the AV/C code (low nibble) and AVCTP packet type.
#include "avctdisp.h"
#include "trace3_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  trace3_silence();
  if (size < 1 || size > 0x10000) return 0;
  uint8_t *p = trace3_bytes(data + 1, size - 1);
  avctdisp_vendor(p, static_cast<uint16_t>(size - 1), data[0] & 0x0F, (data[0] >> 4) & 3);
  std::free(p);
  return 0;
}
