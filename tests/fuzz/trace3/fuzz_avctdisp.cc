// RPC_DispAvct: first byte layer_specific (1 control, 2 browsing) and direction.
#include "avctdisp.h"
#include "trace3_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  trace3_silence();
  if (size < 1) return 0;
  BT_HDR *b = trace3_buf(data + 1, size - 1, (data[0] & 1) ? 2 : 1);
  RPC_DispAvct(b, data[0] >> 7);
  std::free(b);
  return 0;
}
