// The client's response parser in each client state: the first byte picks the search
// (ServiceSearch or ServiceSearchAttribute), the state the channel is put in, the trace
// level and the database size; then chunks [length][response] arrive on the open channel,
// so that continuations and handle lists carry over.
#include "fuzz_sdp_env.h"

namespace {
void cmpl(UINT16) {}
alignas(tSDP_DISCOVERY_DB) UINT8 g_mem[4000];
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  sdpfuzz::setup_once();
  if (size < 1 || size > 6000) return 0;
  auto before = sdpfuzz::pools();
  sdpfuzz::reset(data[0] & 0x80 ? BT_TRACE_LEVEL_DEBUG : 0);
  auto *db = reinterpret_cast<tSDP_DISCOVERY_DB *>(g_mem);
  tSDP_UUID u{};
  u.len = 2;
  u.uu.uuid16 = UUID_SERVCLASS_SERIAL_PORT;
  const UINT16 ids[] = {0x0001, 0x0004, 0x0100};
  const UINT32 db_len = (data[0] & 0x40) ? sizeof(tSDP_DISCOVERY_DB) + 200 : sizeof(g_mem);
  SDP_InitDiscoveryDb(db, db_len, 1, &u, (data[0] & 0x20) ? 3 : 0, ids);
  static UINT8 raw[300];
  if (data[0] & 0x10) {
    db->raw_data = raw;
    db->raw_size = sizeof(raw);
  }
  const bool attr_search = data[0] & 1;
  if (!(attr_search ? SDP_ServiceSearchAttributeRequest(sdpfuzz::kPeer, db, cmpl)
                    : SDP_ServiceSearchRequest(sdpfuzz::kPeer, db, cmpl)))
    __builtin_trap();
  auto &app = sdpfuzz::st().app;
  app.pL2CA_ConnectCfm_Cb(sdpfuzz::kCid, 0);
  tL2CAP_CFG_INFO c = sdpfuzz::cfg_of(672);
  app.pL2CA_ConfigInd_Cb(sdpfuzz::kCid, &c);
  c = sdpfuzz::cfg_of(0);
  app.pL2CA_ConfigCfm_Cb(sdpfuzz::kCid, &c);
  // Straight into a later state: waiting for attributes of a few handles.
  if (tCONN_CB *ccb = sdpu_find_ccb_by_cid(sdpfuzz::kCid); ccb != nullptr && (data[0] & 6) == 6) {
    ccb->disc_state = SDP_DISC_WAIT_ATTR;
    ccb->num_handles = 3;
    ccb->cur_handle = 0;
  }
  sdpfuzz::chunks(data + 1, size - 1, [](const UINT8 *p, size_t n) {
    if (sdpu_find_ccb_by_cid(sdpfuzz::kCid) != nullptr) sdpfuzz::data(p, n);
  });
  // Our close, if one started, is confirmed.
  if (sdpu_find_ccb_by_cid(sdpfuzz::kCid) != nullptr) app.pL2CA_DisconnectCfm_Cb(sdpfuzz::kCid, 0);
  // Walk what was stored.
  for (tSDP_DISC_REC *r = SDP_FindServiceInDb(db, UUID_SERVCLASS_SERIAL_PORT, nullptr); r != nullptr;
       r = SDP_FindServiceInDb(db, UUID_SERVCLASS_SERIAL_PORT, r)) {
    tSDP_PROTOCOL_ELEM e;
    SDP_FindProtocolListElemInRec(r, UUID_PROTOCOL_RFCOMM, &e);
    SDP_FindAddProtoListsElemInRec(r, UUID_PROTOCOL_L2CAP, &e);
    UINT16 v;
    SDP_FindProfileVersionInRec(r, 0x1101, &v);
  }
  tSDP_DI_GET_RECORD di;
  SDP_GetDiRecord(1, &di, db);
  sdpfuzz::finish(before);
  return 0;
}
