// Reassembly and routing of an ACL stream, every hook on: records of
// {direction, length u16 le, ACL packet}. The first byte marks OBEX channels.
#include "bt_trace.h"
#include "fuzz_common.h"
#include "l2croute.h"
#include "obxdisp.h"
#include "sdpdisp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz_silence();
  if (size < 1) return 0;
  zor_target_mode = 5;
  zor_proto_trace_mask = 0xFFFFFFFF;
  sdpdisp_reset();
  obxdisp_reset();
  L2cRouter r;
  for (uint8_t scn = 0; scn < 8; ++scn)
    if (data[0] & (1u << scn)) r.add_obex_channel(scn + 1);
  size_t pos = 1;
  while (pos + 3 <= size) {
    const uint8_t dir = data[pos] & 1;
    size_t n = data[pos + 1] | (data[pos + 2] << 8);
    pos += 3;
    if (n > size - pos) n = size - pos;
    uint8_t *pkt = static_cast<uint8_t *>(std::malloc(n ? n : 1));
    std::memcpy(pkt, data + pos, n);
    r.acl_packet(pkt, n, dir);
    std::free(pkt);
    pos += n;
  }
  return 0;
}
