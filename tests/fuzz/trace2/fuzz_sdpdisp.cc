// A sequence of SDP PDUs, so the decoder's state carries over between them:
// each record is {flags, length u16 le, bytes}.
#include "fuzz_common.h"
#include "sdpdisp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz_silence();
  sdpdisp_reset();
  size_t pos = 0;
  while (pos + 3 <= size) {
    const uint8_t flags = data[pos];
    size_t n = data[pos + 1] | (data[pos + 2] << 8);
    pos += 3;
    if (n > size - pos) n = size - pos;
    BT_HDR *b = fuzz_buf(data + pos, n);
    RPC_DispSdp(b, flags & 1, (flags >> 1) & 1);
    std::free(b);
    pos += n;
  }
  return 0;
}
