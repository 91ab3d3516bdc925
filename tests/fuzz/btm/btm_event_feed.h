// What the device manager's event-sequence targets share: a transport that drops what the
// layers send, the pools' free counts each input must give back, and the dispatch of one
// "CODE LEN PARAMS..." frame to the BTU task's event handler.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "btu.h"
#include "btu_int.h"
#include "gki.h"

namespace btm_fuzz {

inline constexpr tBTU_HCI_TRANSPORT kDropTransport = {[](BT_HDR *p_msg, UINT16) { GKI_freebuf(p_msg); },
                                                      [] {}};

// GKI and the drop transport, the layers started and stopped once (their first buffers
// and timers taken), then the pools' free counts.
struct Pools {
  UINT16 free[GKI_NUM_FIXED_BUF_POOLS];

  void init(void (*start)(UINT8), void (*stop)()) {
    setenv("PLATFORM_LOG", "/dev/null", 1);
    GKI_init();
    btu_hcif_set_transport(&kDropTransport);
    start(0);
    stop();
    for (UINT8 id = 0; id < GKI_NUM_FIXED_BUF_POOLS; ++id) {
      if (void *p = GKI_getpoolbuf(id)) GKI_freebuf(p);
      free[id] = GKI_poolfreecount(id);
    }
  }
  void check() const {
    for (UINT8 id = 0; id < GKI_NUM_FIXED_BUF_POOLS; ++id)
      if (GKI_poolfreecount(id) != free[id]) abort();  // a buffer was lost
  }
};

// The event frame at data[i] (LEN PARAMS..., after its CODE byte `op`): the code picked
// from `codes`, the parameters cut at the input's end, the peer's address put at
// addr_at(code) when bit 7 of `op` is set. Returns where the next frame starts.
inline size_t feed_event(const uint8_t *data, size_t size, size_t i, UINT8 op, const UINT8 *codes, size_t n_codes,
                         const BD_ADDR peer, size_t (*addr_at)(UINT8 code)) {
  if (i >= size) return size;
  UINT8 len = data[i++];
  size_t n = len <= size - i ? len : size - i;
  std::vector<UINT8> ev{codes[(op & 0x7F) % n_codes], static_cast<UINT8>(n)};
  ev.insert(ev.end(), data + i, data + i + n);
  i += n;
  size_t at = addr_at(ev[0]);
  if ((op & 0x80) && ev.size() >= at + 6)
    for (int k = 0; k < 6; ++k) ev[at + k] = peer[5 - k];
  auto *p = static_cast<BT_HDR *>(GKI_getpoolbuf(GKI_POOL_ID_2));
  if (p == nullptr) abort();
  p->event = BT_MSG_HCI_EVT;
  p->offset = 0;
  p->layer_specific = 0;
  p->len = static_cast<UINT16>(ev.size());
  std::memcpy(p->data, ev.data(), ev.size());
  btu_hcif_process_event(0, p);
  GKI_freebuf(p);
  btu_cb.hci_cmd_cb[0].cmd_credits = 255;
  return i;
}

}  // namespace btm_fuzz
