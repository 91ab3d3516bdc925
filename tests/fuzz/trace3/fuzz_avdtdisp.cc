// RPC_DispAvdtMsg: first byte the channel kind (layer_specific) and direction.
#include "avdtdisp.h"
#include "trace3_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  trace3_silence();
  if (size < 1) return 0;
  BT_HDR *b = trace3_buf(data + 1, size - 1, data[0] & 3);
  RPC_DispAvdtMsg(b, data[0] >> 7);
  std::free(b);
  return 0;
}
