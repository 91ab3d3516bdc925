// The environment of the AVCTP and AVRCP fuzz targets: the kernel, the real AVCTP over a
// table of L2CAP channel operations that only takes what is written, an open control
// channel and an open browsing channel to one peer, and a check that every buffer an input
// took came back.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

#include "../fuzz_memroot.h"
#include "avct_int.h"
#include "gki.h"

namespace avctfuzz {

const BD_ADDR kPeer = {0x00, 0x1B, 0xDC, 0x05, 0x06, 0x07};
constexpr UINT16 kCid = 0x0040;
constexpr UINT16 kBrCid = 0x0041;

struct State {
  tL2CAP_APPL_INFO app{}, br_app{};
  UINT16 next_cid = kCid;
};
inline State &st() {
  static State s;
  return s;
}

inline UINT16 reg(UINT16 psm, const tL2CAP_APPL_INFO *p) {
  (psm == AVCT_PSM ? st().app : st().br_app) = *p;
  return psm;
}
inline void dereg(UINT16) {}
inline UINT16 conn_req(UINT16 psm, const BD_ADDR, const tL2CAP_ERTM_INFO *) {
  return psm == AVCT_PSM ? kCid : kBrCid;
}
inline BOOLEAN conn_rsp(const BD_ADDR, UINT8, UINT16, UINT16, UINT16, const tL2CAP_ERTM_INFO *) { return TRUE; }
inline BOOLEAN cfg(UINT16, tL2CAP_CFG_INFO *) { return TRUE; }
inline BOOLEAN disc(UINT16) { return TRUE; }
inline UINT8 write(UINT16, BT_HDR *p, UINT16) {
  GKI_freebuf(p);
  return L2CAP_DW_SUCCESS;
}
constexpr tL2CAP_API_OPS kOps = {reg, dereg, conn_req, conn_rsp, cfg, cfg, disc, disc, write};

inline void setup_once() {
  static bool once = [] {
    fuzzroot::make("avct");
    GKI_init();
    L2CA_SetApiOps(&kOps);
    return true;
  }();
  (void)once;
}

inline std::vector<UINT16> pools() {
  std::vector<UINT16> v;
  for (UINT8 i = 0; i < GKI_NUM_FIXED_BUF_POOLS; ++i) v.push_back(GKI_poolfreecount(i));
  return v;
}

inline tL2CAP_CFG_INFO cfg_of(UINT16 mtu) {
  tL2CAP_CFG_INFO c{};
  c.mtu_present = mtu != 0;
  c.mtu = mtu;
  return c;
}

inline void open_channel(const tL2CAP_APPL_INFO &app, UINT16 cid, UINT16 peer_mtu) {
  app.pL2CA_ConnectCfm_Cb(cid, 0);
  tL2CAP_CFG_INFO c = cfg_of(peer_mtu);
  app.pL2CA_ConfigInd_Cb(cid, &c);
  c = cfg_of(0);
  app.pL2CA_ConfigCfm_Cb(cid, &c);
}

// Fresh AVCTP with an initiator connection (PID 0x110E, browsing wanted) whose control
// channel (peer MTU ctrl_mtu) and browsing channel (peer MTU br_mtu) are open; its handle.
inline UINT8 reset(UINT8 trace_level, UINT16 ctrl_mtu, UINT16 br_mtu, tAVCT_CONN cc) {
  AVCT_Register(48, 335, 0);
  avct_cb.trace_level = trace_level;
  UINT8 h = 0;
  cc.role = AVCT_INT;
  AVCT_CreateConn(&h, &cc, kPeer);
  open_channel(st().app, kCid, ctrl_mtu);
  AVCT_CreateBrowse(h, AVCT_INT);
  open_channel(st().br_app, kBrCid, br_mtu);
  return h;
}

// A packet from the peer on one of the channels, in a buffer of exactly its size.
inline void data(bool browse, const UINT8 *p, size_t n) {
  auto *b = static_cast<BT_HDR *>(GKI_getbuf(static_cast<UINT16>(sizeof(BT_HDR) + L2CAP_MIN_OFFSET + n)));
  if (b == nullptr) return;
  b->offset = L2CAP_MIN_OFFSET;
  b->len = static_cast<UINT16>(n);
  b->event = 0;
  b->layer_specific = 0;
  if (n > 0) std::memcpy(b->data + b->offset, p, n);
  (browse ? st().br_app : st().app).pL2CA_DataInd_Cb(browse ? kBrCid : kCid, b);
}

// Closes both channels as a link loss would; traps when a buffer is missing.
inline void finish(const std::vector<UINT16> &before) {
  if (avct_cb.bcb[0].allocated) st().br_app.pL2CA_DisconnectInd_Cb(kBrCid, FALSE);
  if (avct_cb.lcb[0].allocated) st().app.pL2CA_DisconnectInd_Cb(kCid, FALSE);
  for (auto &lcb : avct_cb.lcb)
    if (lcb.allocated) avct_lcb_dealloc(&lcb, nullptr);
  if (pools() != before) __builtin_trap();
}

// Splits the input into chunks of [control byte][length byte][bytes].
template <typename F>
void chunks(const UINT8 *p, size_t n, F f) {
  while (n >= 2) {
    const UINT8 ctl = p[0];
    const size_t len = p[1];
    const size_t take = len < n - 2 ? len : n - 2;
    f(ctl, p + 2, take);
    p += 2 + take;
    n -= 2 + take;
  }
}

}  // namespace avctfuzz
