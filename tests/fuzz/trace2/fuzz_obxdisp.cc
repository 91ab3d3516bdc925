// A sequence of {display type, length u16 le, packet} records, so the
// connection map carries over between packets.
#include "fuzz_common.h"
#include "obxdisp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz_silence();
  obxdisp_reset();
  size_t pos = 0;
  while (pos + 3 <= size) {
    const uint8_t type = data[pos];
    size_t n = data[pos + 1] | (data[pos + 2] << 8);
    pos += 3;
    if (n > size - pos) n = size - pos;
    BT_HDR *b = fuzz_buf(data + pos, n);
    // The OBEX layer passes display types 0-19, with 0x80 for received packets;
    // the decoder must also hold for any byte.
    RPC_DispObxMsg(b, type);
    std::free(b);
    pos += n;
  }
  return 0;
}
