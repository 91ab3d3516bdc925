/*
 * Answers the object push client's calls from the settings of the live FakeObxClient and logs its
 * requests as text. The table's functions are plain functions without a context argument, so they
 * reach the test's object through the shared live pointer, which must be set whenever one of them
 * runs. A test fills in records and the answer flags, lets the client run, calls sdp_cb to finish
 * the search, and feeds back packets made by obx_response. Lookups in the found records are
 * answered but not logged.
 */
#include "opc_fake_obx.h"

#include <cstdio>
#include <cstring>

#include "kit_hex.h"

namespace ops_rig {
namespace {
FakeObxClient *live = nullptr;

void rec(const std::string &s) {
  if (live->record) live->calls.push_back(s);
}
// Takes over the packet and frees it. Callers build their text before rec looks at the record
// flag, so packets are released with recording off too.
std::string pkt_hex(BT_HDR *p) {
  if (p == nullptr) return "";
  std::string s = live->record && p->len > 0 ? " " + kit::hex(p->data + p->offset, p->len, "") : "";
  GKI_freebuf(p);
  return s;
}
BOOLEAN set_sec(BOOLEAN orig, const char *p_name, UINT8 id, UINT16 level, UINT16 psm, UINT32 proto, UINT32 chan) {
  char b[120];
  snprintf(b, sizeof(b), "security orig=%u name='%s' id=%u level=%u psm=%u proto=%u chan=%u", orig, p_name, id, level,
           psm, proto, chan);
  rec(b);
  return TRUE;
}
BOOLEAN search(const BD_ADDR bd, tSDP_DISCOVERY_DB *, tSDP_DISC_CMPL_CB *p_cb) {
  rec("sdp_search " + kit::hex(bd, 6, ""));
  // Kept even when search_starts is false; the fake never calls it itself, so the test chooses the
  // moment.
  live->sdp_cb = p_cb;
  return live->search_starts ? TRUE : FALSE;
}
// A record is its index in the fake's list, offset by one so that none is null.
tSDP_DISC_REC *as_rec(size_t i) { return reinterpret_cast<tSDP_DISC_REC *>(i + 1); }
size_t of_rec(tSDP_DISC_REC *p) { return reinterpret_cast<size_t>(p) - 1; }
tSDP_DISC_REC *find_service(tSDP_DISCOVERY_DB *, UINT16 uuid, tSDP_DISC_REC *p_start) {
  if (uuid != BTA_OPC_SERVICE_UUID) return nullptr;
  // With two records, a null start gives index 0, record 0 gives 1, and record 1 gives 2, which is
  // past the end and yields null.
  const size_t i = p_start == nullptr ? 0 : of_rec(p_start) + 1;
  return i < live->records.size() ? as_rec(i) : nullptr;
}
BOOLEAN find_proto(tSDP_DISC_REC *p_rec, UINT16 layer, tSDP_PROTOCOL_ELEM *p_elem) {
  const FakeObxClient::Record &r = live->records[of_rec(p_rec)];
  if (layer != UUID_PROTOCOL_RFCOMM || r.scn == 0) return FALSE;
  p_elem->protocol_uuid = layer;
  p_elem->num_params = 1;
  p_elem->params[0] = r.scn;
  return TRUE;
}
BOOLEAN find_version(tSDP_DISC_REC *p_rec, UINT16, UINT16 *p_version) {
  *p_version = live->records[of_rec(p_rec)].version;
  return TRUE;
}
tOBX_STATUS connect(const BD_ADDR, UINT8 scn, UINT16 mtu, tOBX_CL_CBACK *, tOBX_HANDLE *p_handle, BT_HDR *p_pkt) {
  rec("connect scn=" + std::to_string(scn) + " mtu=" + std::to_string(mtu) + pkt_hex(p_pkt));
  *p_handle = FakeObxClient::kHandle;
  return live->connect_ok ? OBX_SUCCESS : 1;
}
tOBX_STATUS put(tOBX_HANDLE, BOOLEAN final, BT_HDR *p_pkt) {
  rec("put final=" + std::to_string(final) + pkt_hex(p_pkt));
  return live->put_ok ? OBX_SUCCESS : 1;
}
tOBX_STATUS get(tOBX_HANDLE, BOOLEAN final, BT_HDR *p_pkt) {
  rec("get final=" + std::to_string(final) + pkt_hex(p_pkt));
  return live->get_ok ? OBX_SUCCESS : 1;
}
tOBX_STATUS disconnect(tOBX_HANDLE, BT_HDR *p_pkt) {
  rec("disconnect" + pkt_hex(p_pkt));
  return OBX_SUCCESS;
}
// Filled by position, so the order must follow the fields of tBTA_OPC_OPS.
constexpr tBTA_OPC_OPS kFake = {set_sec, search, find_service, find_proto, find_version,
                                connect, put,    get,          disconnect};
}  // namespace

FakeObxClient::FakeObxClient() {
  live = this;
  bta_opc_set_ops(&kFake);
}
FakeObxClient::~FakeObxClient() {
  bta_opc_set_ops(nullptr);
  live = nullptr;
}
std::vector<std::string> FakeObxClient::take() {
  std::vector<std::string> v;
  v.swap(calls);
  return v;
}

// The length counts its own two bytes and the code: code 0x20 with five header bytes gives A0 00
// 08 and then the headers. Returns null when no buffer is to be had.
BT_HDR *obx_response(tOBX_EVENT event, UINT8 code, const std::vector<UINT8> &hdrs) {
  const size_t len = 3 + hdrs.size();
  auto *p = static_cast<BT_HDR *>(GKI_getbuf(static_cast<UINT16>(BT_HDR_SIZE + len)));
  if (p == nullptr) return nullptr;
  p->event = event;
  p->offset = 0;
  p->len = static_cast<UINT16>(len);
  p->layer_specific = 0;
  p->data[0] = static_cast<UINT8>(code | 0x80);
  p->data[1] = static_cast<UINT8>(len >> 8);
  p->data[2] = static_cast<UINT8>(len);
  if (!hdrs.empty()) memcpy(p->data + 3, hdrs.data(), hdrs.size());
  return p;
}

}  // namespace ops_rig
