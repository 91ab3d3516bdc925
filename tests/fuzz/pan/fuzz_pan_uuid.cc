// Setup requests with fuzzed UUIDs of every size reach PAN's incoming-connection checks
// through the real BNEP, for a fuzzed set of roles and connections; then fuzzed frames
// through PAN's delivery and forwarding. Every buffer an input took must come back.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "../fuzz_input.h"
#include "../fuzz_memroot.h"
#include "bnep_int.h"
#include "btm_int.h"
#include "btu.h"
#include "gki.h"
#include "pan_int.h"
#include "sdp_api.h"

namespace {

// Stub L2CAP and security tables stand in for the lower layers, and g_app keeps the callbacks of
// whoever registered last, so the fuzz entry can call them as a peer's traffic would. One input
// resets the state, counts the free buffers, initialises BNEP and then PAN, opens up to three
// channels with a setup request on each, and spends its remaining bytes on frames. A second reset
// must bring the counts back.
tL2CAP_APPL_INFO g_app{};
UINT16 reg(UINT16 psm, const tL2CAP_APPL_INFO *p) {
  g_app = *p;
  return psm;
}
void dereg(UINT16) {}
UINT16 conn_req(UINT16, const BD_ADDR, const tL2CAP_ERTM_INFO *) { return 0x0070; }
BOOLEAN conn_rsp(const BD_ADDR, UINT8, UINT16, UINT16, UINT16, const tL2CAP_ERTM_INFO *) { return TRUE; }
BOOLEAN cfg(UINT16, tL2CAP_CFG_INFO *) { return TRUE; }
BOOLEAN disc(UINT16) { return TRUE; }
// Ownership of the buffer passes to this stub; if it did not free it, the final pool count would
// come up short.
UINT8 write(UINT16, BT_HDR *p, UINT16) {
  GKI_freebuf(p);
  return L2CAP_DW_SUCCESS;
}
constexpr tL2CAP_API_OPS kOps = {reg, dereg, conn_req, conn_rsp, cfg, cfg, disc, disc, write};
// Grants access at once, calling back with status 0 before it returns, so a setup request goes on
// within the same call.
tBTM_STATUS access(const BD_ADDR bda, UINT16, BOOLEAN, UINT32, UINT32, tBTM_SEC_CALLBACK *cb, void *ref) {
  BD_ADDR a;
  std::memcpy(a, bda, BD_ADDR_LEN);
  cb(a, ref, 0);
  return BTM_SUCCESS;
}
void abort_req(const BD_ADDR) {}
constexpr tBTM_SEC_MX_OPS kSecOps = {access, abort_req};

void setup_once() {
  [[maybe_unused]] static const bool once = [] {
    fuzzroot::make("pan");
    GKI_init();
    L2CA_SetApiOps(&kOps);
    btm_sec_set_mx_ops(&kSecOps);
    sdp_init();
    return true;
  }();
}

std::vector<UINT16> pools() {
  std::vector<UINT16> v;
  for (UINT8 i = 0; i < GKI_NUM_FIXED_BUF_POOLS; ++i) v.push_back(GKI_poolfreecount(i));
  return v;
}

void send(UINT16 cid, const std::vector<UINT8> &f) {
  auto *b = static_cast<BT_HDR *>(GKI_getbuf(static_cast<UINT16>(sizeof(BT_HDR) + L2CAP_MIN_OFFSET + f.size() + 1)));
  if (b == nullptr) return;
  const UINT16 room = GKI_get_buf_size(b);
  // Puts the frame flush against the buffer's end, so a read past the frame leaves the buffer:
  // with a room of 660, an 8-byte header and a 32-byte frame the offset is 620.
  b->offset = static_cast<UINT16>(room - sizeof(BT_HDR) - f.size());
  b->len = static_cast<UINT16>(f.size());
  b->event = b->layer_specific = 0;
  if (!f.empty()) std::memcpy(b->data + b->offset, f.data(), f.size());
  g_app.pL2CA_DataInd_Cb(cid, b);
}

// Runs before the first pool count and again before the second, so that both are taken with no
// role set and no connection block in use.
void reset() {
  PAN_SetRole(0, nullptr, nullptr, nullptr, nullptr);
  for (tBCB &b : bnep_cb.bcb)
    if (b.con_state != BNEP_STATE_IDLE) bnepu_release_bcb(&b);
  btu_stop_timer(&bnep_cb.bnep_tle);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  setup_once();
  if (size < 2 || size > 8000) return 0;
  fuzzin::In in{data, size};
  reset();
  const auto before = pools();
  BNEP_Init();
  btu_stop_timer(&bnep_cb.bnep_tle);
  bnep_cb.trace_level = 0;
  PAN_Init();
  pan_cb.trace_level = 0;
  PAN_Register(nullptr);
  PAN_SetRole(in.u8() & 0x07, nullptr, nullptr, nullptr, nullptr);
  UINT8 npeers = static_cast<UINT8>(1 + in.u8() % 3);
  UINT16 cids[3] = {};
  for (UINT8 i = 0; i < npeers && g_app.pL2CA_ConnectInd_Cb; ++i) {
    BD_ADDR peer = {0x00, 0x1B, 0xDC, 0x00, 0x00, static_cast<UINT8>(i + 1)};
    cids[i] = static_cast<UINT16>(0x0040 + i);
    g_app.pL2CA_ConnectInd_Cb(peer, cids[i], BNEP_PSM, 1);
    tL2CAP_CFG_INFO ci{};
    ci.mtu_present = TRUE;
    ci.mtu = BNEP_MTU_SIZE;
    g_app.pL2CA_ConfigInd_Cb(cids[i], &ci);
    tL2CAP_CFG_INFO cc{};
    g_app.pL2CA_ConfigCfm_Cb(cids[i], &cc);
    // The setup request: a size byte, then UUIDs of the fuzzed size (as many bytes as given).
    UINT8 sz = in.u8();
    // With the top bit set the low five bits are the size itself, so 0x93 gives 19 and 0x80 gives
    // 0; otherwise it is 2, 4 or 16, as 0x02 gives 4 and 0x04 gives 16.
    sz = (sz & 0x80) ? sz & 0x1F : (sz & 1 ? 2 : sz & 2 ? 4 : 16);
    std::vector<UINT8> f = {0x01, 0x01, sz};
    std::vector<UINT8> u = in.bytes(2u * sz);
    f.insert(f.end(), u.begin(), u.end());
    send(cids[i], f);
  }
  while (in.n > 0) {
    UINT8 which = in.u8() % npeers;
    UINT16 len = static_cast<UINT16>(in.u16() % 1700);
    if (cids[which]) send(cids[which], in.bytes(len));
  }
  reset();
  if (pools() != before) std::abort();
  return 0;
}
