// RPC_DispHidFrame and the hook's zeroed copy: first byte direction and channel.
#include "hid_bnep_hooks.h"
#include "hiddisp.h"
#include "trace3_fuzz.h"
#include "trace_deps.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  trace3_silence();
  if (size < 1) return 0;
  BT_HDR *b = trace3_buf(data + 1, size - 1);
  RPC_DispHidFrame(b, data[0] & 1, (data[0] >> 1) & 1);
  zor_target_mode = 5;
  DispHidFrame(b, data[0] & 1, (data[0] >> 1) & 1);
  std::free(b);
  return 0;
}
