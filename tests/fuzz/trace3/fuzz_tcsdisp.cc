// RPC_DispTcsMsg: first byte the direction.
#include "tcsdisp.h"
#include "trace3_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  trace3_silence();
  if (size < 1) return 0;
  // A one-byte input gives a message of length 0, so the empty case is reached.
  BT_HDR *b = trace3_buf(data + 1, size - 1);
  RPC_DispTcsMsg(b, data[0] & 1);
  std::free(b);
  return 0;
}
