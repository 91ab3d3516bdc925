/*
 * Passes one RFCOMM frame to its decoder, with the direction taken from the first byte.
 */
#include "fuzz_common.h"
#include "rfcdisp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz_silence();
  if (size < 1 || size > 0xFFFF) return 0;
  BT_HDR *b = fuzz_buf(data + 1, size - 1, 2);
  RPC_DispRFCOMMFrame(b, data[0] & 1);
  std::free(b);
  return 0;
}
