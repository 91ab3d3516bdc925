// AV/C frames into AVRCP's handler of received frames, in exactly sized buffers at various
// offsets, with the answers going out through the real AVCTP. Chunks [control][length]
// [frame]: control bits 0-3 the frame's offset, bit 4 a browsing-channel message, bits 5-6
// the cr (1 becomes 0), bit 7 the connection's target bit (the controller bit is always set).
#include "avrc_int.h"
#include "fuzz_avct_env.h"

namespace {
void user_msg(UINT8, UINT8, UINT8 opcode, tAVRC_MSG *m) {
  // Touch the data the record points at, as a user would.
  volatile UINT8 sink = 0;
  if (opcode == AVRC_OP_VENDOR && m->vendor.p_vendor_data != nullptr)
    for (UINT16 i = 0; i < m->vendor.vendor_len; i++) sink = sink + m->vendor.p_vendor_data[i];
  if (opcode == AVRC_OP_PASS_THRU && m->pass.p_pass_data != nullptr)
    for (UINT8 i = 0; i < m->pass.pass_len; i++) sink = sink + m->pass.p_pass_data[i];
}
void user_ctrl(UINT8, UINT8, UINT16, BD_ADDR *) {}
void user_browse(UINT8, UINT8, UINT8, UINT8, UINT8 *p, UINT16 len) {
  volatile UINT8 sink = 0;
  for (UINT16 i = 0; i < len; i++) sink = sink + p[i];
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  avctfuzz::setup_once();
  if (size < 1 || size > 4000) return 0;
  auto before = avctfuzz::pools();
  AVRC_Init();
  avrc_cb.trace_level = data[0] & 0x80 ? BT_TRACE_LEVEL_DEBUG : 0;
  UINT8 h = avctfuzz::reset(0, static_cast<UINT16>(48 + (data[0] & 0x7F)), 335,
                            {avrc_ctrl_cback, avrc_msg_cback, 0x110E, 0, 0});
  avctfuzz::chunks(data + 1, size - 1, [&](UINT8 ctl, const UINT8 *p, size_t n) {
    avrc_cb.ccb[h] = {user_ctrl, user_msg, 0x001958, 0,
                      static_cast<UINT8>(AVRC_CT_CONTROL | (ctl & 0x80 ? AVRC_CT_TARGET : 0)), user_browse};
    const UINT16 off = ctl & 0x0F;
    UINT8 cr = (ctl >> 5) & 3;
    if (cr == 1) cr = 0;
    auto *b = static_cast<BT_HDR *>(GKI_getbuf(static_cast<UINT16>(sizeof(BT_HDR) + off + n)));
    if (b == nullptr) return;
    b->offset = off;
    b->len = static_cast<UINT16>(n);
    b->event = 0;
    b->layer_specific = ctl & 0x10 ? AVCT_DATA_BROWSE : AVCT_DATA_CTRL;
    if (n > 0) std::memcpy(b->data + off, p, n);
    avrc_msg_cback(h, ctl & 0x0F, cr, b);
  });
  avctfuzz::finish(before);
  return 0;
}
