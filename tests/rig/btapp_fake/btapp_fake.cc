/*
 * Surrounds the device-management glue with fakes so a test can drive it one step at a time on its
 * own thread. Calls out of the glue pass through kOps, where the fakes record them and answer from
 * fields of the global fake. Work that would finish later is held instead: name and vendor
 * callbacks, timers and posted BTU calls wait in fake until the test releases them. Input goes the
 * other way through call(), which invokes a handler from the glue's method table.
 */
#include "btapp_fake.h"

#include <cstdio>
#include <cstring>

#include "bt_trace.h"
#include "btm_link_api.h"
#include "gki.h"
#include "kit_hex.h"
#include "sdp_api.h"
#include "vexif_api.h"
#include "zor_appl.h"

namespace btapp_fake {

Fake *fake = nullptr;

namespace {

std::string bd(const BD_ADDR a) { return kit::hex(a, BD_ADDR_LEN); }
void rec(const std::string &s) { fake->calls.push_back(s); }
std::string num(long v) { return std::to_string(v); }

// The parameters are copied out, so the recorded signal does not depend on the message living on
// after the call.
int send_signal(const tDTUN_MSG *m) {
  fake->sigs.push_back(Sig{m->id, std::vector<UINT8>(m->params, m->params + m->len)});
  return fake->sent_ok;
}
// The id alone decides whether the parameters are also kept in dm_evts; the call line carries only
// their length.
int ctrl_send(int handle, int sub, uint16_t id, const uint8_t *p, int len) {
  if (id == VEXIF_DM_EVT) fake->dm_evts.emplace_back(p, p + len);
  rec("VEX_IF_CtrlSend " + num(handle) + " " + num(sub) + " " + num(id) + " len=" + num(len));
  return 0;
}
// The handle given out is the subsystem number itself, so the first two numbers of a later
// VEX_IF_CtrlSend line agree when the glue uses the handle it got for that subsystem.
int register_sub(int *handle, int sub, void (*)(int, uint16_t, uint8_t *, int)) {
  *handle = sub;
  return 0;
}
int server_init() {
  rec("VEX_IF_ServerInit");
  return 0;
}
void dtun_register(int iface, const tDTUN_METHOD_TBL *) { rec("dtun_server_register_interface " + num(iface)); }
void dtun_start() { rec("dtun_server_start"); }
void dtun_stop() { rec("dtun_server_stop"); }
UINT8 enable_bt(tBTA_DM_SEC_CBACK *) {
  rec("BTA_EnableBluetooth");
  return 0;
}
void disable_bt() { rec("BTA_DisableBluetooth"); }
void set_name(const char *n) { rec(std::string("BTA_DmSetDeviceName ") + n); }
void set_vis(UINT8 d, UINT8 c) { rec("BTA_DmSetVisibility " + num(d) + " " + num(c)); }
// The filter address is added to the line only when filter_cond_type is 2.
void search(const tBTM_INQ_PARMS *p, tBTA_SERVICE_MASK s, tBTA_DM_SEARCH_CBACK *) {
  char b[128];
  std::snprintf(b, sizeof(b), "BTA_DmSearch mode=%u dur=%u max=%u dup=%u filter=%u services=%u", p->mode, p->duration,
                p->max_resps, p->report_dup, p->filter_cond_type, s);
  rec(std::string(b) + (p->filter_cond_type == 2 ? " " + bd(p->filter_cond) : ""));
}
void search_cancel() { rec("BTA_DmSearchCancel"); }
void discover(const BD_ADDR a, tBTA_SERVICE_MASK s, tBTA_DM_SEARCH_CBACK *, BOOLEAN sdp) {
  char b[32];
  std::snprintf(b, sizeof(b), "0x%08X", s);
  rec("BTA_DmDiscover " + bd(a) + " " + b + " sdp=" + num(sdp));
}
// The length selects the union member: 2 and 4 are written in decimal, anything else as 16 bytes
// of hex. A 16-bit UUID of 0x1101 is therefore recorded as "len=2 4353".
void discover_uuid(const BD_ADDR a, const tSDP_UUID *u, tBTA_DM_SEARCH_CBACK *, BOOLEAN sdp) {
  std::string v = u->len == 2 ? num(u->uu.uuid16) : u->len == 4 ? num(u->uu.uuid32) : kit::hex(u->uu.uuid128, 16, "");
  rec("BTA_DmDiscoverUUID " + bd(a) + " len=" + num(u->len) + " " + v + " sdp=" + num(sdp));
}
UINT8 di_discover(const BD_ADDR a, tSDP_DISCOVERY_DB *, UINT32 len, tBTA_DM_SEARCH_CBACK *) {
  rec("BTA_DmDiDiscover " + bd(a) + " " + num(len));
  return 0;
}
// Without a di_answer this returns 1 and leaves the caller's record untouched.
UINT8 get_di(UINT8 i, tSDP_DI_GET_RECORD *r, tSDP_DISCOVERY_DB *) {
  rec("BTA_DmGetDiRecord " + num(i));
  if (fake->di_answer == nullptr) return 1;
  *r = *fake->di_answer;
  return 0;
}
void bond(const BD_ADDR a) { rec("BTA_DmBond " + bd(a)); }
void pin_reply(const BD_ADDR a, BOOLEAN acc, UINT8 n, const UINT8 *) {
  // The PIN itself is not recorded: the tests check its length and acceptance.
  rec("BTA_DmPinReply " + bd(a) + " accept=" + num(acc) + " len=" + num(n));
}
void confirm(const BD_ADDR a, BOOLEAN acc) { rec("BTA_DmConfirm " + bd(a) + " " + num(acc)); }
void authorize(const BD_ADDR a, tBTA_SERVICE_ID s, UINT8 r) {
  rec("BTA_DmAuthorizeReply " + bd(a) + " " + num(s) + " " + num(r));
}
// The class and key are optional: a null pointer is shown as "-", otherwise 3 and 16 bytes are
// read.
void add_device(const BD_ADDR a, const UINT8 *c, const UINT8 *k, tBTA_SERVICE_MASK tm, BOOLEAN t, UINT8 kt, UINT8 io) {
  rec("BTA_DmAddDevice " + bd(a) + " class=" + (c ? kit::hex(c, 3, "") : "-") + " key=" + (k ? kit::hex(k, 16, "") : "-") +
      " tm=" + num(tm) + " trusted=" + num(t) + " type=" + num(kt) + " io=" + num(io));
}
UINT8 remove_device(const BD_ADDR a) {
  rec("BTA_DmRemoveDevice " + bd(a));
  return fake->remove_result;
}
void link_policy(const BD_ADDR a, UINT16 m, BOOLEAN set) {
  rec("BTA_DmLinkPolicy " + bd(a) + " " + num(m) + " " + num(set));
}
// The callback runs before this function returns, so the caller must be ready for the address
// before it sees the status.
tBTM_STATUS read_local(tBTM_CMPL_CB *cb) {
  rec("BTM_ReadLocalDeviceAddr");
  cb(fake->local_addr);
  return 0;
}
// The callback is held until the test calls name(). It is stored whatever name_result says, and a
// second request replaces the first one's callback.
tBTM_STATUS read_name(const BD_ADDR a, tBTM_CMPL_CB *cb) {
  rec("BTM_ReadRemoteDeviceName " + bd(a));
  fake->name_cb = cb;
  return fake->name_result;
}
BOOLEAN acl_up(const BD_ADDR a) {
  rec("BTM_IsAclConnectionUp " + bd(a));
  return fake->acl_up;
}
tBTM_STATUS remove_acl(const BD_ADDR a) {
  rec("btm_remove_acl " + bd(a));
  return 0;
}
void set_pairable(BOOLEAN a, BOOLEAN c) { rec("BTM_SetPairableMode " + num(a) + " " + num(c)); }
void sec_mode(UINT8 m) { rec("BTM_SetSecurityMode " + num(m)); }
// The completion is not delivered here; the test calls vsc_cb when it wants the command to finish.
tBTM_STATUS vsc(uint16_t op, uint8_t len, uint8_t *p, tBTM_VSC_CMPL_CB *cb) {
  char b[32];
  std::snprintf(b, sizeof(b), "0x%04X", op);
  rec(std::string("BTM_VendorSpecificCommand ") + b + " " + kit::hex(p, len, ""));
  fake->vsc_cb = cb;
  return fake->vsc_result;
}
UINT32 add_sdp(const UINT8 *, const char *n, UINT8 scn) {
  rec(std::string("BTM_AddSDPRecord ") + n + " " + num(scn));
  return fake->sdp_handle;
}
UINT32 del_sdp(UINT32 h) {
  rec("BTM_DelSDPRecord " + num(h));
  return 0;
}
BOOLEAN idle(const BD_ADDR a, UINT16 t) {
  rec("L2CA_SetIdleTimeoutByBdAddr " + bd(a) + " " + num(t));
  return TRUE;
}
void trace_level(tBTTRC_LEVEL *l) { rec("BTA_SysSetTraceLevel " + num(l[0].trace_id) + " " + num(l[0].level)); }
BOOLEAN slave_exc(const BD_ADDR) { return fake->slave_exc; }
// out is written only when the filter is on, so the caller has to go by the return value.
BOOLEAN bda_filter(BD_ADDR out) {
  if (fake->filter) std::memcpy(out, fake->filter_addr, BD_ADDR_LEN);
  return fake->filter ? TRUE : FALSE;
}
void lpm() { rec("lpm_enable"); }
// Timers are keyed by entry address, so starting a running one replaces its seconds rather than
// adding a second timer.
void start_timer(tGKI_TIMER_ENTRY *t, UINT16 type, UINT32 secs) {
  rec("btu_start_timer type=" + num(type) + " " + num(secs));
  fake->timers[t] = secs;
}
// Stopping a timer that is not running leaves no line, so a recorded stop means one was really
// pending.
void stop_timer(tGKI_TIMER_ENTRY *t) {
  if (fake->timers.erase(t)) rec("btu_stop_timer");
}
// The argument bytes are copied because the call runs later, from run_btu, when the caller's
// buffer may be gone.
void post_btu(void (*fn)(const UINT8 *, UINT16), const UINT8 *arg, UINT16 len) {
  fake->btu.emplace_back(fn, std::vector<UINT8>(arg, arg + len));
}
void bt_enabled() { rec("APPL 0x1000"); }
void bt_disabled() { rec("shutdown semaphore"); }
void bond_cancel(const BD_ADDR a) { rec("BTA_DmBondCancel " + bd(a)); }
void passkey_cancel(const BD_ADDR a) { rec("BTA_DmPasskeyCancel " + bd(a)); }
UINT8 get_local_di(tSDP_DI_GET_RECORD *r, UINT32 *h) {
  rec("BTA_DmGetLocalDiRecord");
  if (fake->di_answer == nullptr) return 1;
  *r = *fake->di_answer;
  *h = fake->sdp_handle;
  return 0;
}
// The handle is written even when di_result is set to report a failure.
UINT8 set_local_di(const tSDP_DI_RECORD *r, UINT32 *h) {
  rec("BTA_DmSetLocalDiRecord vendor=" + num(r->vendor) + " product=" + num(r->product) +
      " primary=" + num(r->primary_record));
  *h = fake->sdp_handle;
  return fake->di_result;
}

// The order must follow tBTAPP_DM_OPS. bond, bond_cancel and passkey_cancel share one signature,
// so the compiler would not notice them being exchanged.
constexpr tBTAPP_DM_OPS kOps = {send_signal, ctrl_send,   register_sub, server_init, dtun_register, dtun_start,
                                dtun_stop,   enable_bt,   disable_bt,   set_name,    set_vis,       search,
                                search_cancel, discover,  discover_uuid, di_discover, get_di,       bond,
                                pin_reply,   confirm,     authorize,    add_device,  remove_device, link_policy,
                                read_local,  read_name,   acl_up,       remove_acl,  set_pairable,  sec_mode,
                                vsc,         add_sdp,     del_sdp,      idle,        trace_level,   slave_exc,
                                bda_filter,  lpm,         start_timer,  stop_timer,  post_btu,      bt_enabled,
                                bt_disabled, bond_cancel, passkey_cancel, get_local_di, set_local_di};

}  // namespace

Fake::Fake() {
  fake = this;
  GKI_init();
  // The baseline for pools_as_found, read before the task and the glue are set up so that buffers
  // they go on holding count as taken.
  for (UINT8 i = 0; i < GKI_NUM_TOTAL_BUF_POOLS; ++i) pools_.push_back(GKI_poolfreecount(i));
  appl_ = std::make_unique<kit::StepTask>(GKI_TASK_APPL, "APPL", zor_appl_handle_events);
  zor_appl_set_msg_ops(nullptr);
  btapp_dm_set_ops(&kOps);
  btui_init_device_db();
  std::memset(&btui_inq_db, 0, sizeof(btui_inq_db));
  btui_cb = tBTUI_CB{};
  btui_cfg.sp_auth_req = 4;
  btapp_dm_cmd_reset();
  btapp_curr_set_mode = 1;
  btftp_handle = 0;
  btapp_dm_init();
  // Drops the lines btapp_dm_init caused, so a test starts from an empty list. Only calls is
  // cleared here.
  calls.clear();
}

// The APPL task is drained first, while the fakes are still installed, because handling its
// leftover messages may call out through them.
Fake::~Fake() {
  appl();
  drop_kept();
  btapp_dm_set_ops(nullptr);
  fake = nullptr;
}

// Clearing the pointer makes a repeated call harmless, which matters because the destructor calls
// this again after a test has.
void Fake::drop_kept() {
  if (btui_cb.di_db != nullptr) {
    GKI_freebuf(btui_cb.di_db);
    btui_cb.di_db = nullptr;
  }
}

std::vector<std::string> Fake::take() {
  std::vector<std::string> v;
  v.swap(calls);
  return v;
}
std::vector<Sig> Fake::take_sigs() {
  std::vector<Sig> v;
  v.swap(sigs);
  return v;
}
// Empties sigs as well, so the parameters of those signals are lost to a later take_sigs.
std::vector<UINT16> Fake::take_sig_ids() {
  std::vector<UINT16> v;
  for (const Sig &s : sigs) v.push_back(s.id);
  sigs.clear();
  return v;
}

void Fake::appl() { kit::settle({appl_.get()}); }

// Each call is copied and removed before it runs, so it can post further calls to the same queue.
// Those run in this loop too, which means a function that keeps reposting itself would never let
// it end.
void Fake::run_btu() {
  while (!btu.empty()) {
    auto c = btu.front();
    btu.pop_front();
    c.first(c.second.data(), static_cast<UINT16>(c.second.size()));
  }
}

// The entry's param field must hold the expiry function. The timer is removed before that function
// runs, so a handler that restarts its own timer leaves it listed as running.
bool Fake::expire(tGKI_TIMER_ENTRY *t) {
  if (!timers.erase(t)) return false;
  reinterpret_cast<void (*)(tGKI_TIMER_ENTRY *)>(t->param)(t);
  return true;
}

// At most 248 bytes of n are copied. name_cb is cleared before the callback runs, so a new name
// request made inside it keeps its own callback. With no request pending nothing is called.
void Fake::name(const std::string &n, UINT16 status) {
  tBTM_REMOTE_DEV_NAME r{};
  r.status = status;
  r.length = static_cast<UINT16>(n.size());
  std::memcpy(r.remote_bd_name, n.data(), n.size() < 248 ? n.size() : 248);
  tBTM_CMPL_CB *cb = name_cb;
  name_cb = nullptr;
  if (cb != nullptr) cb(&r);
}

// The counts must match exactly, so a message still waiting for the APPL task or a kept device-ID
// buffer gives false. Run appl() and drop_kept() before checking for leaks.
bool Fake::pools_as_found() const {
  for (UINT8 i = 0; i < GKI_NUM_TOTAL_BUF_POOLS; ++i)
    if (GKI_poolfreecount(i) != pools_[i]) return false;
  return true;
}

// params must fit in the message's params array. The copy is skipped for an empty vector, whose
// data() may be null.
tDTUN_MSG method(UINT16 id, const std::vector<UINT8> &params) {
  tDTUN_MSG m;
  m.id = id;
  m.len = static_cast<uint16_t>(params.size());
  if (!params.empty()) std::memcpy(m.params, params.data(), params.size());
  return m;
}

// Method ids start at 1 while the table starts at 0, so id 1 runs entry[0]. The handler gets a
// local message that is gone once this returns.
void call(UINT16 id, const std::vector<UINT8> &params) {
  tDTUN_MSG m = method(id, params);
  dtun_method_tbl.entry[id - 1](&m);
}

}  // namespace btapp_fake
