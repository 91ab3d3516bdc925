// A2DP's search against a fuzzed peer: the first byte picks source or sink, the database size
// and whether the caller's attribute list is used; then chunks [length][response] arrive on
// the search's channel. The search callback reads names, features and the AVDTP version
// from whatever the SDP client stored, and copies the names as their lengths say.
#include <string>

#include "a2d_api.h"
#include "fuzz_sdp_env.h"

namespace {
alignas(tSDP_DISCOVERY_DB) UINT8 g_mem[4000];
volatile size_t g_sink;
void found(BOOLEAN f, tA2D_SERVICE *p) {
  std::string s = p->p_service_name ? std::string(p->p_service_name, p->service_len) : "";
  std::string q = p->p_provider_name ? std::string(p->p_provider_name, p->provider_len) : "";
  g_sink = s.size() + q.size() + p->features + p->avdt_version + f;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  sdpfuzz::setup_once();
  if (size < 1 || size > 6000) return 0;
  auto before = sdpfuzz::pools();
  sdpfuzz::reset(0);
  A2D_Init();
  A2D_SetTraceLevel(data[0] & 0x80 ? BT_TRACE_LEVEL_DEBUG : 0);
  UINT16 ids[] = {0x0004, 0x0100, 0x0311};
  tA2D_SDP_DB_PARAMS p{static_cast<UINT32>((data[0] & 0x40) ? sizeof(tSDP_DISCOVERY_DB) + 150 : sizeof(g_mem)),
                       static_cast<UINT16>((data[0] & 0x20) ? 3 : 0), reinterpret_cast<tSDP_DISCOVERY_DB *>(g_mem),
                       ids};
  if (A2D_FindService((data[0] & 1) ? 0x110B : 0x110A, sdpfuzz::kPeer, &p, found) != 0) __builtin_trap();
  auto &app = sdpfuzz::st().app;
  app.pL2CA_ConnectCfm_Cb(sdpfuzz::kCid, 0);
  tL2CAP_CFG_INFO c = sdpfuzz::cfg_of(672);
  app.pL2CA_ConfigInd_Cb(sdpfuzz::kCid, &c);
  c = sdpfuzz::cfg_of(0);
  app.pL2CA_ConfigCfm_Cb(sdpfuzz::kCid, &c);
  sdpfuzz::chunks(data + 1, size - 1, [](const UINT8 *d, size_t n) {
    if (sdpu_find_ccb_by_cid(sdpfuzz::kCid) != nullptr) sdpfuzz::data(d, n);
  });
  if (sdpu_find_ccb_by_cid(sdpfuzz::kCid) != nullptr) app.pL2CA_DisconnectCfm_Cb(sdpfuzz::kCid, 0);
  sdpfuzz::finish(before);
  return 0;
}
