#include "ops_fake_obx.h"

#include <cstdio>

#include "kit_hex.h"

namespace ops_rig {
namespace {
FakeObx *live = nullptr;

void rec(const std::string &s) {
  if (live->record) live->calls.push_back(s);
}
std::string pkt_hex(BT_HDR *p) {
  if (p == nullptr) return "";
  std::string s = live->record ? " " + kit::hex(p->data + p->offset, p->len, "") : "";
  GKI_freebuf(p);
  return s;
}
tOBX_STATUS rsp(const char *what, UINT8 c, BT_HDR *p) {
  char b[40];
  snprintf(b, sizeof(b), "%s 0x%02X", what, c);
  const std::string hex = pkt_hex(p);
  rec(b + hex);
  return OBX_SUCCESS;
}
UINT8 scn() { return FakeObx::kScn; }
BOOLEAN free_scn(UINT8 s) {
  rec("free_scn " + std::to_string(s));
  return TRUE;
}
BOOLEAN set_sec(BOOLEAN orig, const char *p_name, UINT8 id, UINT16 level, UINT16 psm, UINT32 proto, UINT32 chan) {
  char b[120];
  snprintf(b, sizeof(b), "security orig=%u name='%s' id=%u level=%u psm=%u proto=%u chan=%u", orig, p_name, id, level,
           psm, proto, chan);
  rec(b);
  return TRUE;
}
UINT8 sec_clr(UINT8 id) {
  rec("sec_clr " + std::to_string(id));
  return 1;
}
const char *dev_name(const BD_ADDR) { return "peer-phone"; }
tOBX_STATUS start(tOBX_StartParams *p, tOBX_HANDLE *h) {
  char b[120];
  snprintf(b, sizeof(b), "start mtu=%u scn=%u target=%s auth=%u sessions=%u", p->mtu, p->scn,
           p->p_target ? "set" : "none", p->authenticate, p->max_sessions);
  rec(b);
  *h = FakeObx::kHandle;
  return live->start_ok ? OBX_SUCCESS : 1;
}
tOBX_STATUS stop(tOBX_HANDLE) {
  rec("stop");
  return OBX_SUCCESS;
}
tOBX_STATUS conn_rsp(tOBX_HANDLE, UINT8 c, BT_HDR *p) { return rsp("connect_rsp", c, p); }
tOBX_STATUS disc_rsp(tOBX_HANDLE, UINT8 c, BT_HDR *p) { return rsp("disconnect_rsp", c, p); }
tOBX_STATUS put_rsp(tOBX_HANDLE, UINT8 c, BT_HDR *p) { return rsp("put_rsp", c, p); }
tOBX_STATUS get_rsp(tOBX_HANDLE, UINT8 c, BT_HDR *p) { return rsp("get_rsp", c, p); }
tOBX_STATUS abort_rsp(tOBX_HANDLE, UINT8 c, BT_HDR *p) { return rsp("abort_rsp", c, p); }
constexpr tBTA_OPS_OPS kFake = {scn,  free_scn, set_sec,  sec_clr, dev_name, start,
                                stop, conn_rsp, disc_rsp, put_rsp, get_rsp,  abort_rsp};
}  // namespace

FakeObx::FakeObx() {
  live = this;
  bta_ops_set_ops(&kFake);
}
FakeObx::~FakeObx() {
  bta_ops_set_ops(nullptr);
  live = nullptr;
}
std::vector<std::string> FakeObx::take() {
  std::vector<std::string> v;
  v.swap(calls);
  return v;
}

}  // namespace ops_rig
