// Reassembly and routing of an ACL stream, every hook on: records of
// {direction, length u16 le, ACL packet}. The first byte marks OBEX channels; with
// bit 0 of the second byte set, channels to SDP (CIDs 0x40/0x41) and RFCOMM
// (0x42/0x43) on handle 0x00b are opened first, so the fuzzer reaches the rows.
#include "bt_trace.h"
#include "fuzz_common.h"
#include "l2croute.h"
#include "obxdisp.h"
#include "sdpdisp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz_silence();
  if (size < 2) return 0;
  zor_target_mode = 5;
  zor_proto_trace_mask = 0xFFFFFFFF;
  sdpdisp_reset();
  obxdisp_reset();
  L2cRouter r;
  for (uint8_t scn = 0; scn < 8; ++scn)
    if (data[0] & (1u << scn)) r.add_obex_channel(scn + 1);
  if (data[1] & 1) {
    static const uint8_t kOpen[2][16] = {
        {0x0b, 0x20, 0x0c, 0x00, 0x08, 0x00, 0x01, 0x00, 0x02, 0x01, 0x04, 0x00, 0x01, 0x00, 0x40, 0x00},
        {0x0b, 0x20, 0x0c, 0x00, 0x08, 0x00, 0x01, 0x00, 0x02, 0x02, 0x04, 0x00, 0x03, 0x00, 0x42, 0x00},
    };
    static const uint8_t kRsp[2][20] = {
        {0x0b, 0x20, 0x10, 0x00, 0x0c, 0x00, 0x01, 0x00, 0x03, 0x01, 0x08, 0x00, 0x41, 0x00, 0x40, 0x00, 0, 0, 0, 0},
        {0x0b, 0x20, 0x10, 0x00, 0x0c, 0x00, 0x01, 0x00, 0x03, 0x02, 0x08, 0x00, 0x43, 0x00, 0x42, 0x00, 0, 0, 0, 0},
    };
    for (int i = 0; i < 2; ++i) {
      r.acl_packet(kOpen[i], 16, 0);
      r.acl_packet(kRsp[i], 20, 1);
    }
  }
  size_t pos = 2;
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
