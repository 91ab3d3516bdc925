// The reassembly checks of the HCI task over random fragments while links come and go.
// Each step is a control byte: bit 7 set: a link change (bits 0-1 the handle 1-4, bit 2
// up or down), published as the BTU task does; else a fragment (bits 0-1 the handle, bit 2
// start or continuation) whose length byte and payload follow. A complete PDU goes to the
// receive path.
#include "fuzz_l2c_env.h"

#include <cstring>

#include "l2c_hci_rx.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  l2cfuzz::setup_once();
  if (size > 8000) return 0;
  auto before = l2cfuzz::pools();
  l2cfuzz::reset();
  size_t pos = 0;
  while (pos < size) {
    UINT8 ctl = data[pos++];
    UINT16 handle = static_cast<UINT16>((ctl & 3) + 1);
    if (ctl & 0x80) {
      tL2C_LCB *l = l2cu_find_lcb_by_handle(handle);
      if ((ctl & 4) && l == nullptr) {
        BD_ADDR a = {0, 0x1B, 0xDC, 0, 0, static_cast<UINT8>(handle)};
        if ((l = l2cu_allocate_lcb(a, FALSE)) != nullptr) {
          l->handle = handle;
          l->link_state = LINK_CONNECTED;
          l2c_link_publish_handles();
        }
      } else if (!(ctl & 4) && l != nullptr) {
        l2cu_release_lcb(l);
      }
      continue;
    }
    if (pos >= size) break;
    UINT16 n = data[pos++];
    if (ctl & 0x40) n = static_cast<UINT16>(n * 8);  // long fragments reach the limit
    auto *p = static_cast<BT_HDR *>(GKI_getpoolbuf(HCI_ACL_POOL_ID));
    if (p == nullptr) break;
    p->event = BT_MSG_ACL_IN;
    p->offset = 0;
    p->layer_specific = 0;
    UINT8 *w = p->data;
    UINT16_TO_STREAM(w, static_cast<UINT16>(handle | ((ctl & 4) ? 0x2000 : 0x1000)));
    UINT16_TO_STREAM(w, n);
    p->len = 4;
    // The H4 receiver's checks: a fragment longer than its buffer is dropped before L2CAP
    // sees it; one that would overrun the PDU it joins is skipped (the PDU stays L2CAP's).
    if (BT_HDR_SIZE + 8u + n > GKI_get_buf_size(p)) {
      GKI_freebuf(p);
      pos += n;
      continue;
    }
    p = l2cap_link_chk_pkt_start(p);
    if (p != nullptr && BT_HDR_SIZE + p->offset + p->len + n > GKI_get_buf_size(p)) p = nullptr;
    if (p == nullptr) {
      pos += n;
      continue;
    }
    for (UINT16 i = 0; i < n; ++i) p->data[p->offset + p->len++] = pos < size ? data[pos++] : 0;
    if (l2cap_link_chk_pkt_end()) l2c_rcv_acl_data(p);
  }
  // Every link goes; the next fragment lets the HCI side free what it still holds.
  for (auto &l : l2cb.lcb_pool)
    if (l.in_use) l2cu_release_lcb(&l);
  if (auto *p = static_cast<BT_HDR *>(GKI_getpoolbuf(HCI_ACL_POOL_ID))) {
    p->offset = 0;
    p->len = 4;
    std::memset(p->data, 0, 4);
    p = l2cap_link_chk_pkt_start(p);
    if (p != nullptr) GKI_freebuf(p);
  }
  l2cfuzz::finish(before);
  return 0;
}
