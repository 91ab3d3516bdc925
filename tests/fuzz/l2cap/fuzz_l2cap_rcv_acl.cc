// The receive path with held signalling: the input is a run of ACL PDUs, each a control
// byte (bit 0: the known handle 1 or the unknown handle 2; bit 1: the link comes up before
// it; bits 2-3: the held packets are released by the timer or by a link coming up), a
// length byte and that many bytes behind a 4-byte ACL header the target writes.
#include "fuzz_l2c_env.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  l2cfuzz::setup_once();
  if (size > 4000) return 0;
  auto before = l2cfuzz::pools();
  l2cfuzz::reset();
  tL2C_LCB *p_lcb = l2cu_allocate_lcb(l2cfuzz::kPeer, FALSE);
  p_lcb->handle = 0x0001;
  p_lcb->link_state = LINK_CONNECTED;
  const BD_ADDR peer2 = {0x00, 0x1B, 0xDC, 0x09, 0x09, 0x09};
  size_t pos = 0;
  while (pos + 2 <= size) {
    UINT8 ctl = data[pos];
    UINT8 n = data[pos + 1];
    pos += 2;
    if (pos + n > size) n = static_cast<UINT8>(size - pos);
    if ((ctl & 2) && l2cu_find_lcb_by_handle(0x0002) == nullptr) {
      if (tL2C_LCB *l2 = l2cu_allocate_lcb(peer2, FALSE)) {
        l2->handle = 0x0002;
        l2->link_state = LINK_CONNECTED;
      }
    }
    auto *p = static_cast<BT_HDR *>(GKI_getpoolbuf(HCI_ACL_POOL_ID));
    if (p == nullptr) break;
    p->event = BT_MSG_ACL_IN;
    p->offset = 0;
    p->layer_specific = 0;
    UINT8 *w = p->data;
    UINT16_TO_STREAM(w, static_cast<UINT16>(((ctl & 1) ? 0x0001 : 0x0002) | ((ctl & 0x40) ? 0x1000 : 0x2000)));
    UINT16_TO_STREAM(w, n);
    std::memcpy(w, data + pos, n);
    p->len = static_cast<UINT16>(4 + n);
    l2c_rcv_acl_data(p);
    pos += n;
    if (ctl & 4) l2c_process_held_packets(TRUE);
    if (ctl & 8) l2c_process_held_packets(FALSE);
  }
  l2c_process_held_packets(TRUE);
  l2c_process_held_packets(TRUE);
  l2cfuzz::finish(before);
  return 0;
}
