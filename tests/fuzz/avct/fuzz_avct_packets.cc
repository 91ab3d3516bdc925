// Packet sequences into the control and browsing channels' data indications, reassembly
// carried over from one packet to the next. The first byte picks the peer's control MTU
// and the trace level; then chunks [control][length][bytes]: control bit 0 browsing
// channel, bit 1 the bytes go out as our own message (fragmented to the peer's MTU),
// bits 2-3 repeat the packet (a long message from short inputs).
#include "fuzz_avct_env.h"

namespace {
void ctrl_cb(UINT8, UINT8, UINT16, BD_ADDR *) {}
void msg_cb(UINT8, UINT8, UINT8, BT_HDR *p) { GKI_freebuf(p); }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  avctfuzz::setup_once();
  if (size < 1 || size > 4000) return 0;
  auto before = avctfuzz::pools();
  const UINT16 mtu = static_cast<UINT16>(48 + (data[0] & 0x3F) * 7);
  UINT8 h = avctfuzz::reset(data[0] & 0x80 ? BT_TRACE_LEVEL_DEBUG : 0, mtu, 335 + (data[0] & 0x40) * 4,
                            {ctrl_cb, msg_cb, 0x110E, 0, 0});
  avctfuzz::chunks(data + 1, size - 1, [&](UINT8 ctl, const UINT8 *p, size_t n) {
    const bool browse = ctl & 1;
    for (int i = 0; i <= ((ctl >> 2) & 3); i++) {
      if (ctl & 2) {
        auto *b = static_cast<BT_HDR *>(GKI_getbuf(static_cast<UINT16>(sizeof(BT_HDR) + 15 + n * 4)));
        if (b == nullptr) return;
        b->offset = 15;
        b->len = static_cast<UINT16>(n * 4);
        b->event = 0;
        b->layer_specific = browse ? AVCT_DATA_BROWSE : AVCT_DATA_CTRL;
        for (int k = 0; k < 4; k++)
          if (n > 0) std::memcpy(b->data + 15 + k * n, p, n);
        AVCT_MsgReq(h, ctl >> 4, (ctl >> 4) & 2, b);
      } else {
        avctfuzz::data(browse, p, n);
      }
    }
  });
  avctfuzz::finish(before);
  return 0;
}
