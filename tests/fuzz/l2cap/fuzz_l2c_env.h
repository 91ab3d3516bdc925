// The environment of the L2CAP fuzz targets: the kernel, the real device manager and
// L2CAP, an HCI boundary that drops what is sent, a registered PSM, and a check that every
// buffer an input took came back.
#pragma once
#include <cstdint>
#include <vector>

#include "btm_int.h"
#include "btu.h"
#include "btu_int.h"
#include "../fuzz_memroot.h"
#include "gki.h"
#include "l2c_int.h"

namespace l2cfuzz {

inline void drop(BT_HDR *p_msg, UINT16) { GKI_freebuf(p_msg); }
constexpr tBTU_HCI_TRANSPORT kDropTransport = {drop, [] {}};

inline void cfg_ind(UINT16, tL2CAP_CFG_INFO *) {}
inline void cfg_cfm(UINT16, tL2CAP_CFG_INFO *) {}
inline void disc_ind(UINT16, BOOLEAN) {}
inline void data_ind(UINT16, BT_HDR *p) { GKI_freebuf(p); }
inline void conn_ind(BD_ADDR, UINT16, UINT16, UINT8) {}
inline void conn_cfm(UINT16, UINT16) {}
constexpr tL2CAP_APPL_INFO kApp = {conn_ind, conn_cfm, nullptr, cfg_ind, cfg_cfm, disc_ind,
                                   nullptr,  nullptr,  data_ind, nullptr, nullptr};
constexpr UINT16 kPsm = 0x1001;
const BD_ADDR kPeer = {0x00, 0x1B, 0xDC, 0x01, 0x02, 0x03};

inline void setup_once() {
  static bool once = [] {
    fuzzroot::make("l2cap");
    GKI_init();
    ZOR_Init();
    btu_hcif_set_transport(&kDropTransport);
    return true;
  }();
  (void)once;
}

// Fresh L2CAP state for one input.
inline void reset() {
  l2c_init();
  l2cb.l2cap_trace_level = 0;
  l2c_link_processs_num_bufs(8);
  btm_cb.devcb.state = BTM_DEV_STATE_READY;
  L2CA_Register(kPsm, &kApp);
}

// Commands the BTU task would send or await: dropped so that the pools can be compared.
inline void drop_commands() {
  tHCI_CMD_CB &cb = btu_cb.hci_cmd_cb[0];
  while (void *p = GKI_dequeue(&cb.cmd_wait_q)) GKI_freebuf(p);
  while (void *p = GKI_dequeue(&cb.cmd_sent_q)) GKI_freebuf(p);
  btu_stop_timer(&cb.cmd_guard_timer);
}

inline std::vector<UINT16> pools() {
  std::vector<UINT16> v;
  for (UINT8 i = 0; i < GKI_NUM_FIXED_BUF_POOLS; ++i) v.push_back(GKI_poolfreecount(i));
  return v;
}

// Releases every link and the held packets; traps when a buffer is missing.
inline void finish(const std::vector<UINT16> &before) {
  for (auto &l : l2cb.lcb_pool)
    if (l.in_use) l2cu_release_lcb(&l);
  while (void *p = GKI_dequeue(&l2cb.rcv_hold_q)) GKI_freebuf(p);
  btu_stop_timer(&l2cb.rcv_hold_tle);
  drop_commands();
  if (pools() != before) __builtin_trap();
}

}  // namespace l2cfuzz
