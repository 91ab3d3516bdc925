// RPC_DispAMPFrame: first byte the direction, the next six the peer address.
#include "ampdisp.h"
#include "trace3_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  trace3_silence();
  if (size < 7) return 0;
  BT_HDR *b = trace3_buf(data + 7, size - 7);
  RPC_DispAMPFrame(b, data[0] & 1, data + 1);
  std::free(b);
  return 0;
}
