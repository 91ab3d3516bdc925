/*
 * Plays the OBEX, SDP and security layers for two servers and the file-transfer client, through
 * three tables that share functions and write to one log in call order. All of them work on the
 * live FakeObx, whose flags choose the answers and whose constants supply the channel and handles.
 * Response and request packets end in pkt_hex, which frees them, so a caller must not touch a
 * packet after handing it over. Nothing here calls back into the modules; a test has to deliver
 * the events itself.
 */
#include "ops_fake_obx.h"

#include <cstdio>

#include "kit_hex.h"

namespace ops_rig {
namespace {
FakeObx *live = nullptr;

void rec(const std::string &s) {
  if (live->record) live->calls.push_back(s);
}
// While recording, an empty packet yields a single space and a null one yields nothing, so the log
// of a server response tells the two apart. The client functions drop that space.
std::string pkt_hex(BT_HDR *p) {
  if (p == nullptr) return "";
  std::string s = live->record ? " " + kit::hex(p->data + p->offset, p->len, "") : "";
  GKI_freebuf(p);
  return s;
}
tOBX_STATUS rsp(const char *what, UINT8 c, BT_HDR *p) {
  char b[40];
  snprintf(b, sizeof(b), "%s 0x%02X", what, c);
  // Runs whether or not recording is on, because the packet has to be freed in both cases.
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
  // Logs only whether a target is present; fts_start below writes out its bytes in hex.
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
tOBX_STATUS setpath_rsp(tOBX_HANDLE, UINT8 c, BT_HDR *p) { return rsp("setpath_rsp", c, p); }
// The password itself is not recorded: only whether one and a user id came.
tOBX_STATUS password(tOBX_HANDLE, const UINT8 *p_pw, UINT8 pw_len, const UINT8 *p_uid, UINT8 uid_len) {
  char b[80];
  // The user id is printed by its length, since it comes as counted bytes and need not end in a
  // zero. A null id prints as empty text.
  snprintf(b, sizeof(b), "password len=%u%s userid=%.*s", pw_len, p_pw != nullptr ? "" : " (null)", uid_len,
           p_uid != nullptr ? reinterpret_cast<const char *>(p_uid) : "");
  rec(b);
  return OBX_SUCCESS;
}
UINT16 peer_addr(tOBX_HANDLE, BD_ADDR bd) {
  if (!live->peer_known) return 0;
  // The peer's address is 01 02 03 04 05 06. With peer_known off, bd is left untouched and the
  // result is 0.
  for (int i = 0; i < 6; ++i) bd[i] = static_cast<UINT8>(i + 1);
  return 1;
}
// Filled by position, so a new field in tBTA_OPS_OPS needs its function at the same place here;
// the same holds for the two tables below.
constexpr tBTA_OPS_OPS kFake = {scn,  free_scn, set_sec,  sec_clr, dev_name, start,
                                stop, conn_rsp, disc_rsp, put_rsp, get_rsp,  abort_rsp};
tOBX_STATUS fts_start(tOBX_StartParams *p, tOBX_HANDLE *h) {
  char b[160];
  // The realm is counted bytes as well, so realm_len limits what is printed. Text beyond the
  // buffer is cut off by snprintf.
  snprintf(b, sizeof(b), "start mtu=%u scn=%u target=%s auth=%u option=%u realm=%.*s sessions=%u", p->mtu, p->scn,
           p->p_target ? kit::hex(p->p_target->target, p->p_target->len, "").c_str() : "none", p->authenticate,
           p->auth_option, p->realm_len, p->p_realm ? reinterpret_cast<const char *>(p->p_realm) : "",
           p->max_sessions);
  rec(b);
  *h = FakeObx::kHandle;
  return live->start_ok ? OBX_SUCCESS : 1;
}
constexpr tBTA_FTS_OPS kFtsFake = {scn,      free_scn, set_sec,  sec_clr, dev_name,    fts_start, stop,     conn_rsp,
                                   disc_rsp, put_rsp,  get_rsp,  setpath_rsp, abort_rsp, password,  peer_addr};
// The client side.
BOOLEAN sdp_search(const BD_ADDR, tSDP_DISCOVERY_DB *, tSDP_DISC_CMPL_CB *) {
  // The completion callback is not kept, so a started search stays open until the test reports its
  // end by other means.
  rec("sdp_search");
  return live->sdp_ok ? TRUE : FALSE;
}
tOBX_STATUS cl_connect(const BD_ADDR, UINT8 scn, UINT16 mtu, tOBX_CL_CBACK *, tOBX_HANDLE *p_handle, BT_HDR *p) {
  char b[60];
  snprintf(b, sizeof(b), "connect_req scn=%u mtu=%u", scn, mtu);
  std::string hex = pkt_hex(p);
  // A lone space means an empty packet, so the log line ends after the mtu as it does for a null
  // one.
  if (hex == " ") hex.clear();
  rec(b + hex);
  *p_handle = FakeObx::kClientHandle;
  // Connect succeeds whatever req_ok says; that flag governs only the requests that go through
  // cl_req.
  return OBX_SUCCESS;
}
tOBX_STATUS cl_req(const char *what, BT_HDR *p) {
  std::string hex = pkt_hex(p);
  if (hex == " ") hex.clear();  // an empty packet
  rec(what + hex);
  return live->req_ok ? OBX_SUCCESS : 1;
}
tOBX_STATUS cl_put(tOBX_HANDLE, BOOLEAN final, BT_HDR *p) { return cl_req(final ? "put_req final" : "put_req", p); }
tOBX_STATUS cl_get(tOBX_HANDLE, BOOLEAN final, BT_HDR *p) { return cl_req(final ? "get_req final" : "get_req", p); }
tOBX_STATUS cl_setpath(tOBX_HANDLE, UINT8 flags, BT_HDR *p) {
  // The temporary string lives until cl_req has returned, so the pointer taken from it stays valid
  // for the whole call.
  return cl_req(("setpath_req flags=" + std::to_string(flags)).c_str(), p);
}
tOBX_STATUS cl_abort(tOBX_HANDLE, BT_HDR *p) { return cl_req("abort_req", p); }
tOBX_STATUS cl_disc(tOBX_HANDLE, BT_HDR *p) { return cl_req("disconnect_req", p); }
tOBX_STATUS cl_auth(tOBX_HANDLE, const UINT8 *p_pw, UINT8 pw_len, const UINT8 *p_uid, UINT8 uid_len, BOOLEAN) {
  // Shares the server side's log format; the handle is ignored there, so 0 will do.
  return password(0, p_pw, pw_len, p_uid, uid_len);
}
constexpr tBTA_FTC_OPS kFtcFake = {set_sec,    sdp_search, cl_connect, cl_put,  cl_get,
                                   cl_setpath, cl_abort,   cl_disc,    cl_auth};
}  // namespace

FakeObx::FakeObx() {
  // Set before the tables are installed, so no function can run without an object behind it; the
  // destructor undoes this in the opposite order. Only one FakeObx may exist at a time, as a
  // second would take over the pointer and clear it when destroyed.
  live = this;
  bta_ops_set_ops(&kFake);
  bta_fts_set_ops(&kFtsFake);
  bta_ftc_set_ops(&kFtcFake);
}
FakeObx::~FakeObx() {
  bta_ops_set_ops(nullptr);
  bta_fts_set_ops(nullptr);
  bta_ftc_set_ops(nullptr);
  live = nullptr;
}
std::vector<std::string> FakeObx::take() {
  std::vector<std::string> v;
  // The swap leaves calls empty, so the next take returns only what was logged after this one.
  v.swap(calls);
  return v;
}

}  // namespace ops_rig
