// DUN_FindService for the class the first byte picks (serial port, dial-up, fax), the
// database size from it too; then chunks [length][response] answer the search. The
// result's name must lie inside the database (or be the empty text), and every buffer
// must come back.
#include "../sdp/fuzz_sdp_env.h"
#include "dun_api.h"

namespace {
alignas(tSDP_DISCOVERY_DB) UINT8 g_mem[3000];
UINT32 g_db_len = 0;

void found(BOOLEAN, UINT8, char *p_name, UINT16 len, UINT16) {
  const UINT8 *p = reinterpret_cast<const UINT8 *>(p_name);
  if (len == 0) return;
  if (p < g_mem || p + len > g_mem + g_db_len) __builtin_trap();
  volatile UINT8 sum = 0;
  for (UINT16 i = 0; i < len; ++i) sum = static_cast<UINT8>(sum + p[i]);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  sdpfuzz::setup_once();
  if (size < 1 || size > 6000) return 0;
  auto before = sdpfuzz::pools();
  sdpfuzz::reset(data[0] & 0x80 ? BT_TRACE_LEVEL_DEBUG : 0);
  DUN_Init();
  DUN_SetTraceLevel(data[0] & 0x80 ? BT_TRACE_LEVEL_DEBUG : 0);
  static constexpr UINT16 kClasses[] = {0x1101, 0x1103, 0x1111, 0x1102};
  const UINT16 uuid = kClasses[data[0] & 3];
  g_db_len = (data[0] & 0x40) ? sizeof(tSDP_DISCOVERY_DB) + 200 : sizeof(g_mem);
  auto *db = reinterpret_cast<tSDP_DISCOVERY_DB *>(g_mem);
  if (DUN_FindService(uuid, sdpfuzz::kPeer, db, g_db_len, found) != DUN_SUCCESS) __builtin_trap();
  auto &app = sdpfuzz::st().app;
  app.pL2CA_ConnectCfm_Cb(sdpfuzz::kCid, 0);
  tL2CAP_CFG_INFO c = sdpfuzz::cfg_of(672);
  app.pL2CA_ConfigInd_Cb(sdpfuzz::kCid, &c);
  c = sdpfuzz::cfg_of(0);
  app.pL2CA_ConfigCfm_Cb(sdpfuzz::kCid, &c);
  sdpfuzz::chunks(data + 1, size - 1, [](const UINT8 *p, size_t n) {
    if (sdpu_find_ccb_by_cid(sdpfuzz::kCid) != nullptr) sdpfuzz::data(p, n);
  });
  if (sdpu_find_ccb_by_cid(sdpfuzz::kCid) != nullptr) app.pL2CA_DisconnectCfm_Cb(sdpfuzz::kCid, 0);
  // Whatever the search stored, read once more as a completed search.
  dun_sdp_cback(0);
  sdpfuzz::finish(before);
  return 0;
}
