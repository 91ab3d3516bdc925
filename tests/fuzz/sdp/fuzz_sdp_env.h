// The environment of the SDP fuzz targets: the kernel, the real SDP layer over a table of
// L2CAP channel operations that keeps the last SDU written, a small local database, and a
// check that every buffer an input took came back.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

#include "../fuzz_memroot.h"
#include "btm_int.h"
#include "gki.h"
#include "sdp_int.h"

namespace sdpfuzz {

const BD_ADDR kPeer = {0x00, 0x1B, 0xDC, 0x01, 0x02, 0x03};
constexpr UINT16 kCid = 0x0040;

struct State {
  tL2CAP_APPL_INFO app{};
  std::vector<UINT8> last_sdu;
};
inline State &st() {
  static State s;
  return s;
}

inline UINT16 reg(UINT16, const tL2CAP_APPL_INFO *p) {
  st().app = *p;
  return SDP_PSM;
}
inline void dereg(UINT16) {}
inline UINT16 conn_req(UINT16, const BD_ADDR, const tL2CAP_ERTM_INFO *) { return kCid; }
inline BOOLEAN conn_rsp(const BD_ADDR, UINT8, UINT16, UINT16, UINT16, const tL2CAP_ERTM_INFO *) { return TRUE; }
inline BOOLEAN cfg(UINT16, tL2CAP_CFG_INFO *) { return TRUE; }
inline BOOLEAN disc(UINT16) { return TRUE; }
inline UINT8 write(UINT16, BT_HDR *p, UINT16) {
  st().last_sdu.assign(p->data + p->offset, p->data + p->offset + p->len);
  GKI_freebuf(p);
  return L2CAP_DW_SUCCESS;
}
constexpr tL2CAP_API_OPS kOps = {reg, dereg, conn_req, conn_rsp, cfg, cfg, disc, disc, write};

inline void setup_once() {
  static bool once = [] {
    fuzzroot::make("sdp");
    GKI_init();
    L2CA_SetApiOps(&kOps);
    return true;
  }();
  (void)once;
}

// Fresh SDP state for one input, its trace level from the input (the traces format peer values).
inline void reset(UINT8 trace_level) {
  sdp_init();
  sdp_cb.trace_level = trace_level;
  st().last_sdu.clear();
}

inline tL2CAP_CFG_INFO cfg_of(UINT16 mtu) {
  tL2CAP_CFG_INFO c{};
  c.mtu_present = mtu != 0;
  c.mtu = mtu;
  return c;
}

inline void data(const UINT8 *p, size_t n) {
  auto *b = static_cast<BT_HDR *>(GKI_getbuf(static_cast<UINT16>(sizeof(BT_HDR) + L2CAP_MIN_OFFSET + n)));
  if (b == nullptr) return;
  b->offset = L2CAP_MIN_OFFSET;
  b->len = static_cast<UINT16>(n);
  b->event = 0;
  b->layer_specific = 0;
  if (n > 0) std::memcpy(b->data + b->offset, p, n);
  st().app.pL2CA_DataInd_Cb(kCid, b);
}

inline std::vector<UINT16> pools() {
  std::vector<UINT16> v;
  for (UINT8 i = 0; i < GKI_NUM_FIXED_BUF_POOLS; ++i) v.push_back(GKI_poolfreecount(i));
  return v;
}

// Releases every channel; traps when a buffer is missing.
inline void finish(const std::vector<UINT16> &before) {
  for (auto &ccb : sdp_cb.ccb)
    if (ccb.con_state != SDP_STATE_IDLE) sdpu_release_ccb(&ccb);
  if (pools() != before) __builtin_trap();
}

// Splits the input into chunks of [length byte][bytes].
template <typename F>
void chunks(const UINT8 *p, size_t n, F f) {
  while (n > 0) {
    const size_t len = p[0];
    const size_t take = len < n - 1 ? len : n - 1;
    f(p + 1, take);
    p += 1 + take;
    n -= 1 + take;
  }
}

}  // namespace sdpfuzz
