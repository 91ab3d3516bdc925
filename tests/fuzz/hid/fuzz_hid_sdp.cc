// HID_HostGetSDPRecord with the database size the first byte picks; then chunks
// [length][response] answer the search through the real SDP client, and
// hidh_search_callback reads what was stored. The descriptor and the names must lie
// inside the database, and every buffer must come back.
#include <cstring>

#include "../sdp/fuzz_sdp_env.h"
#include "hidh_int.h"

namespace {
alignas(tSDP_DISCOVERY_DB) UINT8 g_mem[3000];
UINT32 g_db_len = 0;

void touch(const UINT8 *p, size_t n) {
  if (n == 0) return;
  if (p < g_mem || p + n > g_mem + g_db_len) __builtin_trap();
  volatile UINT8 sum = 0;
  for (size_t i = 0; i < n; ++i) sum = static_cast<UINT8>(sum + p[i]);
}

void found(UINT16 result, UINT16, tHID_DEV_SDP_INFO *info) {
  if (result != HID_SUCCESS) return;
  if (info == nullptr) __builtin_trap();
  touch(info->dscp_info.dsc_list, info->dscp_info.dl_len);
  for (const char *s : {info->svc_name, info->svc_descr, info->prov_name})
    if (std::strlen(s) >= HID_MAX_SERVICE_NAME) __builtin_trap();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  sdpfuzz::setup_once();
  if (size < 1 || size > 6000) return 0;
  auto before = sdpfuzz::pools();
  sdpfuzz::reset(data[0] & 0x80 ? BT_TRACE_LEVEL_DEBUG : 0);
  HID_HostInit();
  HID_HostSetTraceLevel(data[0] & 0x80 ? BT_TRACE_LEVEL_DEBUG : 0);
  g_db_len = (data[0] & 0x40) ? sizeof(tSDP_DISCOVERY_DB) + 200 : sizeof(g_mem);
  auto *db = reinterpret_cast<tSDP_DISCOVERY_DB *>(g_mem);
  if (HID_HostGetSDPRecord(sdpfuzz::kPeer, db, g_db_len, found) != HID_SUCCESS) __builtin_trap();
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
  hh_cb.sdp_busy = TRUE;
  hidh_search_callback(0);
  sdpfuzz::finish(before);
  return 0;
}
