// The device-management tunnel methods (socket-server thread), the discovery bookkeeping
// that serialises inquiries and service searches, the search and discovery call-backs
// (BTU task) with their APPL-task handlers, and the DM socket subsystem.
#include <cstdio>
#include <cstring>

#include "bt_trace.h"
#include "btapp_dm.h"
#include "btapp_av.h"
#include "btapp_glue.h"
#include "btapp_op.h"
#include "btm_link_api.h"
#include "btu.h"
#include "properties.h"
#include "sdp_api.h"
#include "vexif_api.h"

// Runs one inquiry or service search at a time and turns their results into signals. The state
// here is 0 when idle, 1 for an inquiry, 2 for a service-channel lookup and 3 for a service list;
// btapp_dm_SetMode also tests for 4. Method handlers claim the state under the glue lock and start
// the core-stack call, whose call-back copies its result into an APPL-task message. The APPL
// handler builds signals, frees the state on completion and then starts whatever request was
// waiting. Work that must run on the BTU task goes there through post_btu.
UINT8 btapp_dm_discovery_in_progress;
// One waiting request: code 0 is empty, 1 an inquiry, 2 a service-channel lookup. A later save
// replaces the earlier one.
tBTAPP_DM_SAVED btapp_dm_pending;
// Keeps the parameters of the latest inquiry so that it can be restarted. Code 1 means a
// service-channel lookup has asked for a cancel, 2 that the cancel was confirmed and the inquiry
// is owed a restart, 0 that nothing is owed.
tBTAPP_DM_SAVED btapp_possible_cancel;
// Set when a bonding could not be removed because its link was still up;
// btapp_dm_check_remove_bonding_pending finishes the job for the address below.
UINT32 btapp_dm_remove_bonding_pending;
BD_ADDR btapp_dm_remove_bonding_pending_bda;
// The SDP handle of a file-transfer record added through the tunnel, 0 when there is none. The
// daemon's own file-transfer server is disabled when such a record is added.
UINT32 btftp_handle;
// The last mode given to btapp_dm_SetMode, kept even when it was not applied, so that
// btapp_dm_RecoverScanMode can put it in force.
UINT8 btapp_curr_set_mode = 1;

namespace {

constexpr UINT32 kTrc = TRACE_LAYER_NONE | TRACE_ORG_APPL;
#define CMD_LOG(...) LogMsg(kTrc | TRACE_TYPE_WARNING, __VA_ARGS__)
#define CMD_ERR(...) LogMsg(kTrc | TRACE_TYPE_ERROR, __VA_ARGS__)

constexpr int kDiDbSize = 1024;
constexpr UINT16 kVscPeekPoke = 0xFC0A;
// Bits 5, 6, 18 and 20. Bits 5 and 6 are also the ones btui_discover_cb adds for a connected audio
// gateway service.
constexpr UINT32 kHeadsetHfBit18Hid = 0x00140060;
constexpr UINT16 kClassMouse = 0x0580;
constexpr UINT16 kClassKeyboard = 0x0540;
// The keyboard and mouse bits together: 0x0540 | 0x0580 = 0x05C0.
constexpr UINT16 kClassCombo = 0x05C0;
constexpr UINT8 kEirShortName = 0x08;
constexpr UINT8 kEirFullName = 0x09;
constexpr int kEirLen = 240;
constexpr int kNameSig = 126;  // the UTF-8 rule of DM_RMT_NAME looks at this many bytes

// Stays -1 until btapp_dm_cmd_init registers the subsystem; peek_poke_cback sends its answers on
// it.
int dm_handle = -1;  // the DM subsystem's handle from the registration

bool same(const BD_ADDR a, const BD_ADDR b) { return std::memcmp(a, b, BD_ADDR_LEN) == 0; }

// A method shorter than its fixed fields is dropped.
bool has(const tDTUN_MSG *m, int need, const char *fn) {
  // The handlers read params at fixed offsets after this check, so the number passed must cover
  // the highest offset read without a further length test.
  if (m->len >= need) return true;
  CMD_LOG("%s: %d parameter bytes, %d needed; dropped", fn, m->len, need);
  return false;
}

void save(tBTAPP_DM_SAVED &s, UINT32 code, const tDTUN_MSG *m) {
  s.code = code;
  s.id = m->id;
  // The copy is cut to what the slot can hold, and the stored length is the cut one, so restore
  // never reads past the saved bytes.
  s.len = m->len < BTAPP_DM_PAYLOAD_LEN ? m->len : BTAPP_DM_PAYLOAD_LEN;
  std::memcpy(s.params, m->params, s.len);
}
// Leaves the slot's code alone; check_pending clears it before calling, so a saved request is
// started once.
void restore(const tBTAPP_DM_SAVED &s, tDTUN_MSG *m) {
  m->id = s.id;
  m->len = s.len;
  std::memcpy(m->params, s.params, s.len);
}

void send_id(UINT16 id) { btapp_dm_send(btapp_dm_sig(id, 0)); }

// Layout: success at 0, busy at 1, the service mask at 2 to 5. A request refused because another
// search runs is answered with success 0, busy 1 and mask 0.
tBTAPP_SIG rmt_services(UINT8 success, UINT8 busy, UINT32 mask) {
  tBTAPP_SIG s = btapp_dm_sig(DTUN_SIG_DM_RMT_SERVICES, 10);
  s.params[0] = success;
  s.params[1] = busy;
  btapp_put_u32(s.params.data() + 2, mask);
  return s;
}

// A name of a record: at most 147 bytes and the NUL, cut by the UTF-8 rule.
void set_name(char dst[BTUI_DEV_NAME_LENGTH], const UINT8 *src, int len) {
  const int n = len < BTUI_DEV_NAME_LENGTH - 1 ? len : BTUI_DEV_NAME_LENGTH - 1;
  // Clearing the whole field supplies the closing NUL, since at most one byte less than the field
  // is copied, and wipes the rest of a longer earlier name.
  std::memset(dst, 0, BTUI_DEV_NAME_LENGTH);
  if (n > 0) std::memcpy(dst, src, static_cast<size_t>(n));
  vex_util_rname_simple_check(dst, BTUI_DEV_NAME_LENGTH - 1);
}

// Adds the name signal to a list instead of sending it, because the callers hold the glue lock;
// the list goes out after the lock is released. An empty name adds nothing.
void rmt_name_update(const tBTUI_DEV_RECORD &r, std::vector<tBTAPP_SIG> &out) {
  if (r.name[0] == 0) return;
  out.push_back(btapp_dm_rmt_name_sig(r.bd_addr, reinterpret_cast<const UINT8 *>(r.name),
                                      static_cast<int>(strnlen(r.name, BTUI_DEV_NAME_LENGTH)), kNameSig));
}

// ---- Core-stack calls, run on the BTU task

void btu_read_local(const UINT8 *, UINT16);
void btu_resolve_name(const UINT8 *arg, UINT16);
void btu_mouse_name(const UINT8 *arg, UINT16);
void btu_create_bonding(const UINT8 *arg, UINT16);
void btu_remove_bonding(const UINT8 *arg, UINT16);
// The two bytes are pairable and connect-only-paired, in the order btapp_dm_PinNegReply packs
// them.
void btu_set_pairable(const UINT8 *arg, UINT16) { btapp_dm_ops().set_pairable(arg[0], arg[1]); }
void btu_remove_acl(const UINT8 *arg, UINT16) { btapp_dm_ops().remove_acl(arg); }
void btu_del_sdp(const UINT8 *arg, UINT16) { btapp_dm_ops().del_sdp_record(btapp_get_u32(arg)); }
void btu_sec_mode(const UINT8 *arg, UINT16) { btapp_dm_ops().set_security_mode(arg[0]); }
void btu_peek_poke(const UINT8 *arg, UINT16 len);
void btu_add_sdp(const UINT8 *arg, UINT16 len);

// Runs as the call-back of the address read. A null result still sends the signal, just without an
// address copied in.
void send_local_bd_addr(void *p) {
  tBTAPP_SIG s = btapp_dm_sig(DTUN_SIG_DM_LOCAL_INFO, 6);
  if (p != nullptr) std::memcpy(s.params.data(), p, BD_ADDR_LEN);
  btapp_dm_send(s);
}
void btu_read_local(const UINT8 *, UINT16) { btapp_dm_ops().read_local_addr(send_local_bd_addr); }

// The address is taken from the control block, where btapp_dm_ResolveName stored it before posting
// the request. A null result or an empty name sends no signal.
void resolve_name_cback(void *p) {
  const auto *n = static_cast<const tBTM_REMOTE_DEV_NAME *>(p);
  if (n == nullptr || n->length == 0) return;
  BD_ADDR bd;
  {
    BTAPP_GLUE_LOCK();
    std::memcpy(bd, btapp_dm_cb.rnr_bd_addr, BD_ADDR_LEN);
  }
  const int len = n->length < BTA_DM_NAME_FIELD ? n->length : BTA_DM_NAME_FIELD;
  btapp_dm_send(btapp_dm_rmt_name_sig(bd, n->remote_bd_name, len, 0));
}
void btu_resolve_name(const UINT8 *arg, UINT16) {
  const tBTM_STATUS r = btapp_dm_ops().read_remote_name(arg, resolve_name_cback);
  // A status other than BTM_CMD_STARTED is logged here and no signal is sent.
  if (r != BTM_CMD_STARTED) CMD_ERR("%s: status = %d", "btapp_dm_ResolveName", r);
}

// The key a mouse's bonding reports: the setting's 16 characters, else the default.
void mouse_key(UINT8 out[16]) {
  char v[PROPERTY_VALUE_MAX];
  property_get(BTAPP_DM_MOUSE_KEY_PROPERTY, v, BTAPP_DM_MOUSE_KEY_DEFAULT);
  // The copy below takes exactly 16 bytes and no NUL, so a setting of any other length, such as 4
  // or 20 characters, gives way to the default.
  if (std::strlen(v) != 16) std::snprintf(v, sizeof(v), "%s", BTAPP_DM_MOUSE_KEY_DEFAULT);
  std::memcpy(out, v, 16);
}

// Layout: status at 0, key present at 1, key type at 2, the address at 3 to 8 and the key at 9 to
// 24. With a null key the last 16 bytes are not written here.
tBTAPP_SIG auth_comp(UINT8 status, UINT8 key_present, UINT8 key_type, const BD_ADDR bd, const UINT8 *key) {
  tBTAPP_SIG s = btapp_dm_sig(DTUN_SIG_DM_AUTH_COMP, BTAPP_DM_AUTH_COMP_LEN);
  s.params[0] = status;
  s.params[1] = key_present;
  s.params[2] = key_type;
  std::memcpy(s.params.data() + 3, bd, BD_ADDR_LEN);
  if (key != nullptr) std::memcpy(s.params.data() + 9, key, 16);
  return s;
}

// Ends a mouse's bonding without any pairing: a successful name read counts as success and the key
// comes from mouse_key. A failed read is reported as status 4 with no key.
void mouse_name_cback(void *p) {
  const auto *n = static_cast<const tBTM_REMOTE_DEV_NAME *>(p);
  BD_ADDR bd;
  {
    BTAPP_GLUE_LOCK();
    std::memcpy(bd, btapp_dm_cb.bond_bd_addr, BD_ADDR_LEN);
  }
  if (n == nullptr || n->status != 0) {
    btapp_dm_send(auth_comp(4, 0, 0, bd, nullptr));
    return;
  }
  if (n->length != 0) {
    const int len = n->length < BTA_DM_NAME_FIELD ? n->length : BTA_DM_NAME_FIELD;
    // The name goes out before the bonding result, so the receiver has it when the bonding
    // completes.
    btapp_dm_send(btapp_dm_rmt_name_sig(bd, n->remote_bd_name, len, 0));
  }
  UINT8 key[16];
  mouse_key(key);
  btapp_dm_send(auth_comp(0, 1, 0, bd, key));
}
void btu_mouse_name(const UINT8 *arg, UINT16) {
  const tBTM_STATUS r = btapp_dm_ops().read_remote_name(arg, mouse_name_cback);
  if (r != BTM_CMD_STARTED) CMD_ERR("%s: status = %d", "btapp_dm_CreateBonding", r);
}

void btu_create_bonding(const UINT8 *bd, UINT16) {
  // A bond is not started over an existing link. The request is answered at once with status 0x18,
  // and the flag that btapp_dm_CreateBonding set is cleared because no bonding will follow to end
  // it.
  if (btapp_dm_ops().acl_up(bd)) {
    char a[18];
    btapp_bd_str(bd, a);
    CMD_LOG("%s: %s: Device is currently connected - Pairing Not ALLOWED\n", "btapp_dm_CreateBonding", a);
    {
      BTAPP_GLUE_LOCK();
      btapp_dm_cb.bond_in_progress = 0;  // this bonding is answered here
    }
    btapp_dm_send(auth_comp(0x18, 0, 0, bd, nullptr));
    return;
  }
  btapp_dm_ops().set_pairable(TRUE, TRUE);
  btapp_dm_ops().bond(bd);
}

// Tries the removal first. A result of 1 means the link is still up, so the link is closed and the
// address noted for btapp_dm_check_remove_bonding_pending; otherwise the device record is deleted
// right away.
void btu_remove_bonding(const UINT8 *bd, UINT16) {
  if (btapp_dm_ops().remove_device(bd) == 1) {
    CMD_LOG("RemoveBonding: connection still active. Closing connection first.");
    btapp_dm_ops().remove_acl(bd);
    BTAPP_GLUE_LOCK();
    btapp_dm_remove_bonding_pending = 1;
    std::memcpy(btapp_dm_remove_bonding_pending_bda, bd, BD_ADDR_LEN);
    return;
  }
  btui_delete_device(bd);
}

void peek_poke_cback(tBTM_VSC_CMPL *p) {
  if (p == nullptr) return;
  // The cap matches the 255 data bytes reserved in b, after its 10 header bytes.
  const UINT16 n = p->param_len > 255 ? 255 : p->param_len;
  UINT8 b[10 + 255];
  // The length counts what follows it: command, sub-command and byte count take 6 bytes, then the
  // data. With 4 data bytes it is 10, and 14 bytes are sent in all.
  btapp_put_u32(b, n + 6u);
  btapp_put_u16(b + 4, 0x003F);
  btapp_put_u16(b + 6, 0x000A);
  btapp_put_u16(b + 8, n);
  if (n != 0 && p->p_param_buf != nullptr) std::memcpy(b + 10, p->p_param_buf, n);
  btapp_dm_ops().ctrl_send(dm_handle, SUB_DM, VEXIF_DM_EVT, b, n + 10);
}
void btu_peek_poke(const UINT8 *arg, UINT16 len) {
  UINT8 b[255];
  // The copy fits because btapp_dm_on_rx_ctrl posts at most 255 bytes; a new caller has to keep to
  // that limit.
  std::memcpy(b, arg, len);
  const tBTM_STATUS r = btapp_dm_ops().vendor_cmd(kVscPeekPoke, static_cast<UINT8>(len), b, peek_poke_cback);
  if (r > 1) CMD_ERR("%s: BTM_VendorSpecificCommand[HCI_CMD_PEEK_MEM]-> error %d", "btapp_dm_on_rx_ctrl", r);
}

// {u8 scn, u32 framework handle, 16-byte UUID, name}
void btu_add_sdp(const UINT8 *arg, UINT16 len) {
  const UINT8 scn = arg[0];
  const UINT32 fw = btapp_get_u32(arg + 1);
  const UINT8 *uuid = arg + 5;
  char name[BTA_DM_NAME_FIELD] = {};
  // The fixed fields take 21 bytes and the rest is the name. A len of 26 gives a 5-byte name, 21
  // an empty one; the zeroed array always keeps a closing NUL.
  const int n = len - 21 < static_cast<int>(sizeof(name)) - 1 ? len - 21 : static_cast<int>(sizeof(name)) - 1;
  if (n > 0) std::memcpy(name, arg + 21, static_cast<size_t>(n));
  // Takes the short form from bytes 2 and 3 of the big-endian UUID, so 00001105-... gives 0x1105.
  // The other 14 bytes play no part in choosing the branch.
  const UINT16 uuid16 = static_cast<UINT16>(uuid[2] << 8 | uuid[3]);
  UINT32 handle;
  if (uuid16 == 0x1105) {
    handle = bts_register_sdp_ops(scn, name);
  } else if (uuid16 == 0x1130) {
    handle = bts_register_sdp_pbs(scn, name);
    CMD_LOG("%s SDP registered for SCN=%d with handle 0x%08X", "btapp_dm_AddSDPRecord", scn, handle);
  } else if (uuid16 == 0x1106) {
    CMD_LOG("Stopping vexd ftp serivce when 3-party registering ftp service");
    // The daemon's own server is disabled before the new record is added, and the handle is kept
    // so that btapp_dm_DelSDPRecord can tell when to bring the server back.
    btapp_fts_disable();
    handle = btapp_dm_ops().add_sdp_record(uuid, name, scn);
    BTAPP_GLUE_LOCK();
    btftp_handle = handle;
  } else {
    handle = btapp_dm_ops().add_sdp_record(uuid, name, scn);
  }
  tBTAPP_SIG s = btapp_dm_sig(DTUN_SIG_DM_SDP_REC_HANDLE, 8);
  // The framework's own handle is sent back beside the SDP handle, so that it can match the answer
  // to its request.
  btapp_put_u32(s.params.data(), fw);
  btapp_put_u32(s.params.data() + 4, handle);
  btapp_dm_send(s);
}

void fts_reenable(tGKI_TIMER_ENTRY *) { btapp_fts_on_rx_enable(); }
tGKI_TIMER_ENTRY fts_timer;

// The LINK_DOWN that follows a refused PIN (BTU task, one second later).
void pin_neg_timeout(tGKI_TIMER_ENTRY *) {
  tBTAPP_SIG s = btapp_dm_sig(DTUN_SIG_DM_LINK_DOWN, 7);
  {
    BTAPP_GLUE_LOCK();
    // The flag is cleared in the same locked step that reads the address, so a refusal already
    // dealt with sends no second LINK_DOWN from here.
    if (!btapp_dm_cb.pin_neg_pending) return;
    btapp_dm_cb.pin_neg_pending = 0;
    std::memcpy(s.params.data(), btapp_dm_cb.pin_neg_bd_addr, BD_ADDR_LEN);
  }
  s.params[6] = 5;
  btapp_dm_send(s);
}

// ---- Discovery bookkeeping

enum tRERUN : UINT8 { RERUN_NONE, RERUN_SCN, RERUN_DISCOVERY, RERUN_LAST_DISCOVERY };

// Under the lock: what the completion of a discovery starts next.
tRERUN check_pending(tDTUN_MSG *m) {
  // The order is a priority: a waiting service-channel lookup goes first, then a postponed
  // inquiry, then the restart of a cancelled one. At most one is taken per completion, and the
  // next completion looks again.
  if (btapp_dm_pending.code == 2) {
    btapp_dm_pending.code = 0;
    restore(btapp_dm_pending, m);
    return RERUN_SCN;
  }
  if (btapp_dm_pending.code == 1) {
    btapp_dm_pending.code = 0;
    restore(btapp_dm_pending, m);
    return RERUN_DISCOVERY;
  }
  if (btapp_possible_cancel.code == 2) {
    btapp_possible_cancel.code = 0;
    restore(btapp_possible_cancel, m);
    return RERUN_LAST_DISCOVERY;
  }
  return RERUN_NONE;
}

void btapp_dm_DiscoverDevices(tDTUN_MSG *m);
void btapp_dm_GetRemoteServiceChannel(tDTUN_MSG *m);

// Called from the APPL-task handlers after their lock scope has ended, so these two method
// handlers run on that task as well as on the socket-server thread. With RERUN_NONE the message is
// not read, and it may then be unfilled.
void rerun(tRERUN what, tDTUN_MSG *m) {
  if (what == RERUN_SCN) btapp_dm_GetRemoteServiceChannel(m);
  else if (what != RERUN_NONE) btapp_dm_DiscoverDevices(m);
}

// ---- The method handlers (socket-server thread)

void btapp_dm_GetLocalInfo(tDTUN_MSG *) { btapp_dm_ops().post_btu(btu_read_local, nullptr, 0); }

void btapp_dm_DiscoverDevices(tDTUN_MSG *m) {
  {
    BTAPP_GLUE_LOCK();
    // A running service-channel lookup is the one state that postpones an inquiry; the parameters
    // wait in btapp_dm_pending until a completion picks them up.
    if (btapp_dm_discovery_in_progress == 2) {
      save(btapp_dm_pending, 1, m);
      CMD_LOG("%s: postponing until current get SCN  is completed/cancelled.", "btapp_dm_DiscoverDevices");
      return;
    }
    // An inquiry starting now is also the restart a cancelled one waited for.
    save(btapp_possible_cancel, btapp_possible_cancel.code == 2 ? 0 : btapp_possible_cancel.code, m);
    // The state and the emptied result list must be in place before the search starts, because its
    // results arrive on other tasks. A zero search_services means that no service filter applies.
    btapp_dm_discovery_in_progress = 1;
    std::memset(&btui_inq_db, 0, sizeof(btui_inq_db));
    btui_cb.search_services = 0;
  }
  tBTM_INQ_PARMS p{};
  p.mode = 0;
  p.duration = 10;
  p.max_resps = 25;
  // A device may be reported more than once in an inquiry; the APPL handler uses
  // btapp_dm_chk_inq_db to stop at repeats.
  p.report_dup = 1;
  BD_ADDR filter;
  // When a filter address is set, the inquiry is narrowed to that one device.
  if (btapp_dm_ops().bda_filter(filter)) {
    p.filter_cond_type = 2;
    std::memcpy(p.filter_cond, filter, BD_ADDR_LEN);
  }
  btapp_dm_ops().search(&p, 0, btui_search_cb);
  send_id(DTUN_SIG_DM_DISCOVERY_STARTED);
}

// Frees the state whatever was running, but calls the stack's cancel for an inquiry alone.
// DISCOVERY_COMPLETE is not sent here; it follows when the stack confirms the cancel.
void btapp_dm_CancelDiscovery(tDTUN_MSG *) {
  bool cancel = false;
  {
    BTAPP_GLUE_LOCK();
    if (btapp_dm_discovery_in_progress == 1) {
      CMD_LOG("%s: Still searching[btapp_dm_discovery_in_progress =%d] so cancel", "btapp_dm_CancelDiscovery",
              btapp_dm_discovery_in_progress);
      cancel = true;
    }
    btapp_dm_discovery_in_progress = 0;
  }
  if (cancel) btapp_dm_ops().search_cancel();
}

void btapp_dm_GetRemoteServiceChannel(tDTUN_MSG *m) {
  // The 24 bytes are one unread byte, the UUID type at 1, sixteen bytes of UUID at 2 to 17 and the
  // address at 18 to 23.
  if (!has(m, 24, "btapp_dm_GetRemoteServiceChannel")) return;
  bool start;
  {
    BTAPP_GLUE_LOCK();
    start = btapp_dm_discovery_in_progress == 0;
    if (start) {
      btapp_dm_discovery_in_progress = 2;
    } else {
      // The lookup takes over from what is running: it waits in btapp_dm_pending while the search
      // is cancelled. For an inquiry the cancel event turns code 1 into 2, the lookup runs, and
      // its completion restarts the inquiry from the saved parameters.
      save(btapp_dm_pending, 2, m);
      btapp_possible_cancel.code = 1;
      CMD_LOG("%s: postponing until current service discovery is completed/cancelled.",
              "btapp_dm_GetRemoteServiceChannel");
    }
  }
  if (!start) {
    btapp_dm_ops().search_cancel();
    return;
  }
  tSDP_UUID u{};
  const UINT8 *p = m->params;
  // Type 0 is a 16-bit UUID, 1 a 32-bit one, and any other value is read as 128 bits. The field is
  // 16 bytes wide in all three cases, so the address keeps its offset.
  if (p[1] == 0) {
    u.len = 2;
    u.uu.uuid16 = btapp_get_u16(p + 2);
  } else if (p[1] == 1) {
    u.len = 4;
    u.uu.uuid32 = btapp_get_u32(p + 2);
  } else {
    u.len = 16;
    std::memcpy(u.uu.uuid128, p + 2, 16);
  }
  btapp_dm_ops().discover_uuid(p + 18, &u, btui_discover_cb, TRUE);
}

// Unlike the service-channel lookup, a request that finds the state taken is neither queued nor
// allowed to cancel anything: it gets the busy answer at once and the caller has to ask again.
void get_services(tDTUN_MSG *m, tBTA_SERVICE_MASK mask, const char *fn) {
  if (!has(m, 6, fn)) return;
  bool start;
  {
    BTAPP_GLUE_LOCK();
    start = btapp_dm_discovery_in_progress == 0;
    if (start) {
      btapp_dm_discovery_in_progress = 3;
      std::memcpy(btapp_dm_cb.disc_bd_addr, m->params, BD_ADDR_LEN);
    }
  }
  if (!start) {
    btapp_dm_send(rmt_services(0, 1, 0));
    return;
  }
  btapp_dm_ops().discover(m->params, mask, btui_discover_cb, TRUE);
}
void btapp_dm_GetRemoteServices(tDTUN_MSG *m) { get_services(m, kHeadsetHfBit18Hid, "btapp_dm_GetRemoteServices"); }
void btapp_dm_GetAllRemoteServices(tDTUN_MSG *m) {
  get_services(m, BTA_ALL_SERVICE_MASK, "btapp_dm_GetAllRemoteServices");
}

void btapp_dm_CreateBonding(tDTUN_MSG *m) {
  if (!has(m, 8, "btapp_dm_CreateBonding")) return;
  const UINT8 *bd = m->params;
  const UINT16 cls = btapp_get_u16(m->params + 6);
  char a[18];
  btapp_bd_str(bd, a);
  CMD_LOG("btapp_dm_CreateBonding: %s: class 0x%04x", a, cls);
  {
    BTAPP_GLUE_LOCK();
    // Stored for a mouse as well, since mouse_name_cback reads its address from here.
    std::memcpy(btapp_dm_cb.bond_bd_addr, bd, BD_ADDR_LEN);
    // A mouse is not really paired, so it must not mark a bonding as in progress.
    if (cls != kClassMouse) {
      btapp_dm_cb.bond_in_progress = 1;
      btapp_dm_cb.held_auth_state = 0;
    }
  }
  if (cls == kClassMouse) {
    CMD_LOG("%s: CreateBonding() for HID Mouse...\n", "btapp_dm_CreateBonding");
    btapp_dm_ops().post_btu(btu_mouse_name, bd, BD_ADDR_LEN);
    return;
  }
  btapp_dm_ops().post_btu(btu_create_bonding, bd, BD_ADDR_LEN);
}

void btapp_dm_RemoveBonding(tDTUN_MSG *m) {
  if (!has(m, 8, "btapp_dm_RemoveBonding")) return;
  const UINT16 cls = btapp_get_u16(m->params + 6);
  // The HID host forgets its device first. For a mouse that is all there is to undo, because
  // btapp_dm_CreateBonding made no bond for it; a keyboard or combo device goes on to lose its
  // bond too.
  if (cls == kClassKeyboard || cls == kClassCombo || cls == kClassMouse) btapp_hh_remove_device(m->params);
  if (cls == kClassMouse) return;
  btapp_dm_ops().post_btu(btu_remove_bonding, m->params, BD_ADDR_LEN);
}

void btapp_dm_PinReply(tDTUN_MSG *m) {
  if (!has(m, 7, "btapp_dm_PinReply")) return;
  const UINT8 n = m->params[6];
  char a[18];
  btapp_bd_str(m->params, a);
  // The PIN starts at offset 7, so a 4-digit PIN needs a message of at least 11 bytes. A bad
  // length is answered with a refusal rather than dropped, so the peer's request does not go
  // unanswered.
  if (n < 1 || n > 16 || 7 + n > m->len) {
    CMD_LOG("btapp_dm_PinReply: %s: PIN length %d outside 1..16 or the message (%d bytes); refused", a, n, m->len);
    btapp_dm_ops().pin_reply(m->params, FALSE, 0, nullptr);
    return;
  }
  // The length is logged, but the PIN itself is not.
  CMD_LOG("btapp_dm_PinReply: %s: PIN of length %d", a, n);
  btapp_dm_ops().pin_reply(m->params, TRUE, n, m->params + 7);
}

void btapp_dm_PinNegReply(tDTUN_MSG *m) {
  if (!has(m, 6, "btapp_dm_PinNegReply")) return;
  UINT8 pair[2];
  bool earlier = false;
  BD_ADDR earlier_bd;
  {
    BTAPP_GLUE_LOCK();
    // The pairing settings held in the control block are applied again, as btu_create_bonding may
    // have switched both on for the attempt now refused.
    pair[0] = btapp_dm_cb.pairable;
    pair[1] = btapp_dm_cb.connect_only_paired;
    // There is one timer and one address slot, so an earlier refusal still waiting is copied out
    // before the new address overwrites it.
    if (btapp_dm_cb.pin_neg_pending) {
      earlier = true;
      std::memcpy(earlier_bd, btapp_dm_cb.pin_neg_bd_addr, BD_ADDR_LEN);
    }
    btapp_dm_cb.pin_neg_pending = 1;
    std::memcpy(btapp_dm_cb.pin_neg_bd_addr, m->params, BD_ADDR_LEN);
    // With BTU_TMR_USER_FUNC the timer's param carries the function to call on expiry.
    btapp_dm_cb.pin_neg_timer.param = reinterpret_cast<uintptr_t>(&pin_neg_timeout);
  }
  btapp_dm_ops().post_btu(btu_set_pairable, pair, 2);
  btapp_dm_ops().pin_reply(m->params, FALSE, 0, nullptr);
  if (earlier) {  // the earlier refusal's LINK_DOWN is not lost to the restarted timer
    tBTAPP_SIG s = btapp_dm_sig(DTUN_SIG_DM_LINK_DOWN, 7);
    std::memcpy(s.params.data(), earlier_bd, BD_ADDR_LEN);
    s.params[6] = 5;
    btapp_dm_send(s);
  }
  // The link down follows one second later, from a timer: this thread must not block.
  btapp_dm_ops().start_timer(&btapp_dm_cb.pin_neg_timer, BTU_TMR_USER_FUNC, 1);
}

void btapp_dm_AuthorizeRsp(tDTUN_MSG *m) {
  if (!has(m, 8, "btapp_dm_AuthorizeRsp")) return;
  btapp_dm_ops().authorize_reply(m->params, m->params[6], m->params[7]);
}

// Mode 0 is neither discoverable nor connectable, 1 is connectable but hidden, 2 and 3 are
// connectable with different discoverable settings. Any other value changes nothing.
void apply_mode(UINT8 mode) {
  switch (mode) {
    case 0: btapp_dm_ops().set_visibility(BTA_DM_NON_DISC, BTA_DM_NON_CONN); break;
    case 1: btapp_dm_ops().set_visibility(BTA_DM_NON_DISC, BTA_DM_CONN); break;
    case 2: btapp_dm_ops().set_visibility(BTA_DM_GENERAL_DISC, BTA_DM_CONN); break;
    case 3: btapp_dm_ops().set_visibility(1, BTA_DM_CONN); break;
    default: break;
  }
}

void btapp_dm_SetMode(tDTUN_MSG *m) {
  if (!has(m, 1, "btapp_dm_SetMode")) return;
  const UINT8 mode = m->params[0];
  bool apply;
  {
    BTAPP_GLUE_LOCK();
    // In state 4 the mode is stored but not applied; btapp_dm_RecoverScanMode puts it in force
    // later.
    apply = btapp_dm_discovery_in_progress != 4;
    btapp_curr_set_mode = mode;
  }
  if (apply) apply_mode(mode);
}

void btapp_dm_SetName(tDTUN_MSG *m) {
  char name[BTA_DM_NAME_FIELD] = {};
  // There is no minimum length: an empty message sets an empty name. A longer one is cut so that
  // the zeroed array keeps its closing NUL.
  const int n = m->len < BTA_DM_NAME_FIELD - 1 ? m->len : BTA_DM_NAME_FIELD - 1;
  std::memcpy(name, m->params, static_cast<size_t>(n));
  btapp_dm_ops().set_device_name(name);
}

void btapp_dm_ResolveName(tDTUN_MSG *m) {
  if (!has(m, 6, "btapp_dm_ResolveName")) return;
  {
    BTAPP_GLUE_LOCK();
    // Has to be stored before the request is posted, because resolve_name_cback reads the address
    // from here.
    std::memcpy(btapp_dm_cb.rnr_bd_addr, m->params, BD_ADDR_LEN);
  }
  btapp_dm_ops().post_btu(btu_resolve_name, m->params, BD_ADDR_LEN);
}

void btapp_dm_AddDev(tDTUN_MSG *m) {
  // The 23 bytes are the address at 0 to 5, the key at 6 to 21 and the key type at 22.
  if (!has(m, 23, "btapp_dm_AddDev")) return;
  static const UINT8 kNoClass[3] = {0, 0, 0};
  char a[18];
  btapp_bd_str(m->params, a);
  CMD_LOG("btapp_dm_AddDev: %s: key type %d", a, m->params[22]);  // the key itself is never logged
  btapp_dm_ops().add_device(m->params, kNoClass, m->params + 6, 0, FALSE, m->params[22], 0);
}

void btapp_dm_SspConfirmReply(tDTUN_MSG *m) {
  if (!has(m, 7, "btapp_dm_SspConfirmReply")) return;
  btapp_dm_ops().confirm(m->params, m->params[6]);
}

void btapp_dm_DiscRmtDev(tDTUN_MSG *m) {
  if (!has(m, 6, "btapp_dm_DiscRmtDev")) return;
  btapp_dm_ops().post_btu(btu_remove_acl, m->params, BD_ADDR_LEN);
}

void btapp_dm_AddSDPRecord(tDTUN_MSG *m) {
  if (!has(m, 22, "btapp_dm_AddSDPRecord")) return;
  // The message names an RFCOMM channel that must map to a server channel number. If the lookup
  // fails, no record is added and no handle signal is sent.
  const int scn = btapp_bts_convert_rc_chan_to_scn(btapp_get_u16(m->params));
  if (scn < 0) {
    CMD_LOG("rc chan lookup failed");
    return;
  }
  UINT8 arg[1 + 4 + 16 + BTA_DM_NAME_FIELD] = {};
  arg[0] = static_cast<UINT8>(scn);
  // The framework handle and the UUID lie side by side in both layouts, so one 20-byte copy moves
  // them from offset 2 to offset 1.
  std::memcpy(arg + 1, m->params + 2, 4 + 16);
  int n = m->len - 22;
  if (n > BTA_DM_NAME_FIELD - 1) n = BTA_DM_NAME_FIELD - 1;
  std::memcpy(arg + 21, m->params + 22, static_cast<size_t>(n));
  // The length tells btu_add_sdp how long the name is: a 27-byte message carries a 5-byte name and
  // is posted as 26 bytes.
  btapp_dm_ops().post_btu(btu_add_sdp, arg, static_cast<UINT16>(21 + n));
}

void btapp_dm_DelSDPRecord(tDTUN_MSG *m) {
  if (!has(m, 4, "btapp_dm_DelSDPRecord")) return;
  const UINT32 h = btapp_get_u32(m->params);
  btapp_dm_ops().post_btu(btu_del_sdp, m->params, 4);
  bool ftp;
  {
    BTAPP_GLUE_LOCK();
    // The test for zero keeps a request to delete handle 0 from matching the value that means no
    // record.
    ftp = btftp_handle != 0 && h == btftp_handle;
    if (ftp) btftp_handle = 0;
  }
  // The daemon's own file-transfer server comes back two seconds later, from a timer.
  if (ftp) {
    fts_timer.param = reinterpret_cast<uintptr_t>(&fts_reenable);
    btapp_dm_ops().start_timer(&fts_timer, BTU_TMR_USER_FUNC, 2);
  }
}

void btapp_dm_SetTestMode(tDTUN_MSG *m) {
  if (!has(m, 4, "btapp_dm_SetTestMode")) return;
  const UINT32 w = btapp_get_u32(m->params);
  // A word whose upper half is 0xFFFF sets a trace level, with the layer in bits 8 to 15 and the
  // level in the low byte: 0xFFFF1A05 gives layer 0x1A, level 5. 0xFFFFFFFF is left out and falls
  // through to the test mode.
  if ((w >> 16) == 0xFFFF && (w & 0xFFFF) != 0xFFFF) {
    CMD_LOG("SET_TRACE_LEVEL layer_id: x%02x, x%02x", (w >> 8) & 0xFF, w & 0xFF);
    tBTTRC_LEVEL levels[2] = {{static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(w)}, {0, 0}};
    btapp_dm_ops().set_trace_level(levels);
    return;
  }
  auto *p = static_cast<BT_HDR *>(GKI_getbuf(BT_HDR_SIZE + 4));
  if (p == nullptr) {
    // Without a buffer the request cannot reach the APPL task, so the state is reported from here.
    tBTAPP_SIG s = btapp_dm_sig(DTUN_SIG_DM_TESTMODE_STATE, 4);
    btapp_dm_send(s);
    CMD_LOG("btapp_dm_SetTestMode( mode: %d ) resulting state: %d", static_cast<int>(w), 0);
    return;
  }
  p->event = 0x0800;
  p->layer_specific = 0x1163;
  p->len = 4;
  p->offset = 0;
  // The value 1 switches the test mode on; anything else is sent as 0.
  btapp_put_u32(p->data, w == 1 ? 1 : 0);
  GKI_send_msg(GKI_TASK_APPL, TASK_MBOX_0, p);
}

void btapp_dm_FetchRemoteDiInfo(tDTUN_MSG *m) {
  if (!has(m, 6, "btapp_dm_FetchRemoteDiInfo")) return;
  tSDP_DISCOVERY_DB *db;
  {
    BTAPP_GLUE_LOCK();
    // The buffer is allocated on first use and then kept for later requests. It must outlive this
    // call, because the stack fills it and fetch_di_record reads it after the discovery completes.
    if (btui_cb.di_db == nullptr) btui_cb.di_db = static_cast<tSDP_DISCOVERY_DB *>(GKI_getbuf(kDiDbSize));
    db = btui_cb.di_db;
  }
  if (db == nullptr) {
    CMD_LOG("btapp_dm_di_discover(): Out of memory");
    return;
  }
  btapp_dm_ops().di_discover(m->params, db, kDiDbSize, btui_discover_cb);
}

void btapp_dm_SetAvStreaming(tDTUN_MSG *m) {
  if (!has(m, 4, "btapp_dm_SetAvStreaming")) return;
  const UINT32 w = btapp_get_u32(m->params);
  CMD_LOG("%s: av_streaming = %d", "btapp_dm_SetAvStreaming", static_cast<int>(w));
  bta_av_co_set_av_streaming(w);
}

// ---- The APPL-task handlers' helpers

void fetch_di_record(UINT8 index, std::vector<tBTAPP_SIG> &out) {
  tBTAPP_SIG s = btapp_dm_sig(DTUN_SIG_DM_FETCH_REMOTE_DI_REC, 406);
  btapp_put_u16(s.params.data(), index);
  tSDP_DI_GET_RECORD rec;
  std::memset(&rec, 0, sizeof(rec));
  // Stands when there is no database. The signal is added even on failure, with index and status
  // but no record fields, so the receiver gets an answer for every index asked for.
  UINT16 status = 1;
  tSDP_DISCOVERY_DB *db;
  {
    BTAPP_GLUE_LOCK();
    db = btui_cb.di_db;
  }
  if (db != nullptr) status = btapp_dm_ops().get_di_record(index, &rec, db);
  btapp_put_u16(s.params.data() + 2, status);
  if (status == 0) {
    UINT8 *p = s.params.data();
    btapp_put_u32(p + 4, rec.rec.primary_record);
    btapp_put_u16(p + 8, rec.spec_id);
    btapp_put_u16(p + 10, rec.rec.vendor);
    btapp_put_u16(p + 12, rec.rec.vendor_id_source);
    btapp_put_u16(p + 14, rec.rec.product);
    btapp_put_u16(p + 16, rec.rec.version);
    const char *texts[3] = {rec.rec.client_executable_url, rec.rec.service_description, rec.rec.documentation_url};
    for (int i = 0; i < 3; ++i) {
      const size_t n = strnlen(texts[i], SDP_MAX_DI_TEXT);
      // The three texts have slots of 128 bytes at offsets 18, 146 and 274, ending at 402. At most
      // 127 bytes of a slot are written, so a long text cannot run into the next one.
      if (n != 0) std::memcpy(p + 18 + 128 * i, texts[i], n < 127 ? n : 127);
    }
  }
  out.push_back(s);
}

}  // namespace

// The method table: entry id - 1 serves method id.
const tDTUN_METHOD_TBL dtun_method_tbl = {{
    /* 1 */ btapp_dm_GetLocalInfo,
    /* 2 */ btapp_dm_DiscoverDevices,
    /* 3 */ btapp_dm_CancelDiscovery,
    /* 4 */ btapp_dm_GetRemoteServiceChannel,
    /* 5 */ btapp_dm_GetRemoteServices,
    /* 6 */ btapp_dm_GetAllRemoteServices,
    /* 7 */ btapp_dm_CreateBonding,
    /* 8 */ btapp_dm_RemoveBonding,
    /* 9 */ btapp_dm_PinReply,
    /* 10 */ btapp_dm_PinNegReply,
    /* 11 */ btapp_dm_AuthorizeRsp,
    /* 12 */ btapp_dm_SetMode,
    /* 13 */ btapp_dm_SetName,
    /* 14 */ btapp_dm_ResolveName,
    /* 15 */ btapp_dm_AddDev,
    /* 16 */ btapp_dm_SspConfirmReply,
    /* 17 */ btapp_dm_DiscRmtDev,
    /* 18 */ btapp_dm_AddSDPRecord,
    /* 19 */ btapp_dm_DelSDPRecord,
    /* 20 */ btapp_dm_SetTestMode,
    /* 21 */ btapp_dm_FetchRemoteDiInfo,
    /* 22 */ btapp_dm_SetAvStreaming,
    /* 23 */ btapp_am_AvOpen,
    /* 24 */ btapp_am_AvDisc,
    /* 25 */ btapp_am_AvStartStop,
    // 26 .. 36: object push (btapp_opc, btapp_ops).
    btapp_opc_enable, btapp_opc_close, btapp_ops_close, btapp_opc_push_object, btapp_opc_pull_vcard,
    btapp_opc_exch_vcard, btapp_op_grant_access, btapp_op_set_owner_vcard, btapp_op_set_exchange_folder,
    btapp_op_create_vcard, btapp_op_store_vcard,
}};

// Clearing the codes is enough to empty both slots, since the saved parameters are used only when
// a code says so. The current mode and the file-transfer handle are kept.
void btapp_dm_cmd_reset(void) {
  BTAPP_GLUE_LOCK();
  btapp_possible_cancel.code = 0;
  btapp_dm_remove_bonding_pending = 0;
  btapp_dm_discovery_in_progress = 0;
  btapp_dm_pending.code = 0;
}

void btapp_dm_cmd_init(void) {
  // Fills in dm_handle, which peek/poke answers need, and routes the subsystem's messages to
  // btapp_dm_on_rx_ctrl.
  const int r = btapp_dm_ops().register_sub(&dm_handle, SUB_DM, btapp_dm_on_rx_ctrl);
  LogMsg(kTrc | TRACE_TYPE_WARNING, "%s: result = %d, vex_if_handle = %d", "btapp_dm_cmd_init", r, dm_handle);
}

void btapp_dm_RecoverScanMode(void) {
  UINT8 mode;
  {
    BTAPP_GLUE_LOCK();
    mode = btapp_curr_set_mode;
  }
  apply_mode(mode);
}
// Leaves btapp_curr_set_mode untouched, so btapp_dm_RecoverScanMode can undo it.
void btapp_dm_DisableScanMode(void) { btapp_dm_ops().set_visibility(BTA_DM_NON_DISC, BTA_DM_NON_CONN); }

void btapp_dm_check_remove_bonding_pending(const BD_ADDR bd_addr) {
  {
    BTAPP_GLUE_LOCK();
    // Another address leaves the pending removal in place. The flag is cleared before the work
    // starts, so a second call for the same device does nothing.
    if (!btapp_dm_remove_bonding_pending || !same(bd_addr, btapp_dm_remove_bonding_pending_bda)) return;
    btapp_dm_remove_bonding_pending = 0;
  }
  btapp_dm_ops().remove_device(bd_addr);
  btui_delete_device(bd_addr);
}

void btapp_dm_on_rx_ctrl(int, uint16_t msg_id, uint8_t *params, int len) {
  const char *fn = "btapp_dm_on_rx_ctrl";
  if (msg_id != VEXIF_DM_CMD) {
    if (msg_id != VEXIF_SUBSYSTEM_ATTACHED && msg_id != VEXIF_SUBSYSTEM_DETACHED)
      CMD_LOG("%s: Oops, unknown id %d", fn, msg_id);
    return;
  }
  if (params == nullptr || len < 8) {
    CMD_LOG("%s: DM command of %d bytes; dropped", fn, len);
    return;
  }
  // The length counts the bytes after itself, command and sub-command included, so a whole message
  // is length + 4 bytes and the arguments start at offset 8.
  const UINT32 length = btapp_get_u32(params);
  const UINT16 cmd = btapp_get_u16(params + 4);
  const UINT16 sub = btapp_get_u16(params + 6);
  if (cmd == 0x003F) {
    if (sub != 0x000A) {
      CMD_LOG("%s: Oops, unknown sub_cmd 0x%x", fn, sub);
      return;
    }
    // {u8 access type, u32 address, bytes}: at least the access type and address, all of it
    // received, and at most what one vendor command carries.
    if (length < 9 || length - 4 > 255 || static_cast<long>(length) + 4 > len) {
      CMD_LOG("%s: peek/poke length %u with %d bytes received; dropped", fn, length, len);
      return;
    }
    // The length less 4 leaves out the command and sub-command. The smallest accepted length, 9,
    // posts 5 argument bytes and needs 13 bytes received.
    btapp_dm_ops().post_btu(btu_peek_poke, params + 8, static_cast<UINT16>(length - 4));
    return;
  }
  if (cmd == 0x1000) {
    // This command carries its mode in the sub-command field: 0x0003 sets mode 3, while 0x0006 is
    // above the limit of 5 and sets mode 0.
    const UINT8 mode = static_cast<UINT8>(sub & 0xFF);
    const UINT8 m = mode <= 5 ? mode : 0;
    btapp_dm_ops().post_btu(btu_sec_mode, &m, 1);
    return;
  }
  CMD_LOG("%s: Oops, unknown cmd 0x%x", fn, cmd);
}

// ---- Call-backs of the application layer (BTU task): copy and repost

namespace {
void post_search(UINT16 ls, const void *data, UINT16 len, const UINT8 *eir) {
  // Room for the EIR block is added only when there is one; the handler later tells from the
  // message length whether it is present.
  const UINT16 total = static_cast<UINT16>(len + (eir != nullptr ? kEirLen : 0));
  auto *p = static_cast<BT_HDR *>(GKI_getbuf(static_cast<UINT16>(BT_HDR_SIZE + total)));
  if (p == nullptr) return;
  p->event = BTAPP_DM_SEARCH_EVT;
  p->len = total;
  p->offset = 0;
  p->layer_specific = ls;
  // An inquiry result is copied with its p_eir pointer, which must not be followed on the APPL
  // task; the block appended behind the structure takes its place.
  if (len != 0) std::memcpy(p->data, data, len);
  // The EIR block is the core stack's only while the call-back runs: it travels along.
  if (eir != nullptr) std::memcpy(p->data + len, eir, kEirLen);
  GKI_send_msg(GKI_TASK_APPL, TASK_MBOX_0, p);
}
}  // namespace

void btui_search_cb(tBTA_DM_SEARCH_EVT event, tBTA_DM_SEARCH *p_data) {
  switch (event) {
    case BTA_DM_INQ_RES_EVT:
      if (p_data != nullptr) post_search(0, &p_data->inq_res, sizeof(tBTA_DM_INQ_RES), p_data->inq_res.p_eir);
      break;
    case BTA_DM_DISC_RES_EVT: {
      if (p_data == nullptr) break;
      tBTA_SERVICE_MASK filter;
      {
        BTAPP_GLUE_LOCK();
        filter = btui_cb.search_services;
      }
      // Without a filter every result passes; with one, a device must offer at least one of the
      // wanted services. The APPL handler tests again, as the filter may change in between.
      if (filter == 0 || (filter & p_data->disc_res.services))
        post_search(2, &p_data->disc_res, sizeof(tBTA_DM_DISC_RES), nullptr);
      break;
    }
    case BTA_DM_DISC_CMPL_EVT:
    // The event's own number is posted as layer_specific, so it has to agree with the case labels
    // in btapp_dm_search_handle_events.
    case BTA_DM_SEARCH_CANCEL_CMPL_EVT: post_search(event, nullptr, 0, nullptr); break;
    case BTA_DM_DI_DISC_CMPL_EVT:
      if (p_data != nullptr) post_search(4, &p_data->di_disc, sizeof(tBTA_DM_DI_DISC_CMPL), nullptr);
      break;
    default: break;
  }
}

void btui_discover_cb(tBTA_DM_SEARCH_EVT event, tBTA_DM_SEARCH *p_data) {
  switch (event) {
    case BTA_DM_DISC_RES_EVT: {
      if (p_data == nullptr) break;
      // A copy is changed, not the stack's own structure.
      tBTA_DM_DISC_RES r = p_data->disc_res;
      // A service that is connected now must be offered by the device, so its bit is added even if
      // the search missed it. Service 6 gives 1 << 6 = 0x40; service 5 gives 0x20 and is tried
      // only when 6 is not connected.
      if (btapp_ag_service_connected(r.bd_addr, 6)) r.services |= 0x40;
      else if (btapp_ag_service_connected(r.bd_addr, 5)) r.services |= 0x20;
      post_search(BTAPP_DM_DISC_BASE + 2, &r, sizeof(r), nullptr);
      break;
    }
    case BTA_DM_DI_DISC_CMPL_EVT:
      if (p_data != nullptr) post_search(BTAPP_DM_DISC_BASE + 4, &p_data->di_disc, sizeof(tBTA_DM_DI_DISC_CMPL), nullptr);
      break;
    case BTA_DM_DISC_CMPL_EVT: post_search(BTAPP_DM_DISC_BASE + 3, nullptr, 0, nullptr); break;
    default: break;
  }
}

// ---- APPL-task handlers

void btapp_dm_search_handle_events(const BT_HDR *p_msg) {
  const UINT8 *data = p_msg->data + p_msg->offset;
  // Signals are collected here while a case holds the lock, and sent after the case has released
  // it.
  std::vector<tBTAPP_SIG> out;
  tDTUN_MSG again;
  tRERUN what = RERUN_NONE;
  switch (p_msg->layer_specific) {
    case 0: {
      if (p_msg->len < sizeof(tBTA_DM_INQ_RES)) break;
      tBTA_DM_INQ_RES r;
      std::memcpy(&r, data, sizeof(r));
      UINT8 eir[kEirLen];
      const bool has_eir = p_msg->len >= sizeof(tBTA_DM_INQ_RES) + kEirLen;
      if (has_eir) std::memcpy(eir, data + sizeof(r), kEirLen);
      // Looks at bits 0 and 2 of the major device class: 5, a peripheral, matches and 4,
      // audio/video, does not. A match is neither stored nor reported.
      if (((r.dev_class[1] & 0x1F) & 0x05) == 0x05) {
        CMD_LOG("Keyboard/Mouse");
        break;
      }
      BTAPP_GLUE_LOCK();
      if (btapp_dm_chk_inq_db(&r)) break;
      tBTUI_DEV_RECORD rec;
      std::memset(&rec, 0, sizeof(rec));
      rec.in_use = 1;
      std::memcpy(rec.bd_addr, r.bd_addr, BD_ADDR_LEN);
      std::memcpy(rec.dev_class, r.dev_class, 3);
      rec.rssi = r.rssi;
      rec.sort_bonus = r.is_limited ? BTUI_LIMITED_BONUS : 0;
      bool eir_name = false;
      tBTA_SERVICE_MASK eir_services = 0;
      if (has_eir) {
        UINT8 n = 0;
        UINT8 *p = BTA_CheckEirData(eir, kEirFullName, &n);
        // The shortened name is a fallback for when the complete one is absent.
        if (p == nullptr) p = BTA_CheckEirData(eir, kEirShortName, &n);
        // The name has to lie wholly inside the local 240-byte copy before it is used.
        if (p != nullptr && p >= eir && p + n <= eir + kEirLen) {
          set_name(rec.name, p, n);
          eir_name = true;
          rmt_name_update(rec, out);
        }
        BTA_GetEirService(eir, &eir_services);
      }
      tBTAPP_SIG found = btapp_dm_sig(DTUN_SIG_DM_DEVICE_FOUND, 12);
      std::memcpy(found.params.data(), r.bd_addr, BD_ADDR_LEN);
      // The signal strength is widened with its sign: -60 travels as 0xFFC4.
      btapp_put_u16(found.params.data() + 6, static_cast<UINT16>(static_cast<INT16>(r.rssi)));
      btapp_put_u32(found.params.data() + 8, btapp_dm_cod(r.dev_class));
      out.push_back(found);
      tBTUI_DEV_RECORD *dev = btui_get_device_record(r.bd_addr);
      if (dev != nullptr) {
        // For a known device the stored record replaces the fresh one, so a name from the EIR
        // block is put into the stored record first and survives the copy.
        if (eir_name) std::memcpy(dev->name, rec.name, sizeof(rec.name));
        rec = *dev;
      }
      rec.services |= eir_services;
      const int idx = btui_inq_db.rem_index;
      if (idx >= BTUI_NUM_REM_DEVICE) break;  // a 26th device of one inquiry is not stored
      btui_inq_db.remote_device[idx] = rec;
      btui_inq_db.rem_index = static_cast<UINT8>(idx + 1);
      // Sorting starts from the entry just added, so the entry must be written and the count
      // raised before this call.
      btapp_dm_sort_inq_db(idx);
      break;
    }
    case 2: {
      if (p_msg->len < sizeof(tBTA_DM_DISC_RES)) break;
      tBTA_DM_DISC_RES r;
      std::memcpy(&r, data, sizeof(r));
      BTAPP_GLUE_LOCK();
      if (btui_cb.search_services != 0 && !(btui_cb.search_services & r.services)) break;
      tBTUI_DEV_RECORD *inq = btui_get_inquiry_record(r.bd_addr);
      if (inq != nullptr) {
        inq->in_use = 1;
        inq->services |= r.services;
        if (r.bd_name[0] != 0) {
          set_name(inq->name, r.bd_name, BTA_DM_NAME_FIELD);
          rmt_name_update(*inq, out);
        }
      }
      tBTUI_DEV_RECORD *dev = btui_get_device_record(r.bd_addr);
      if (dev != nullptr) {
        dev->services |= r.services;
        if (r.bd_name[0] != 0) set_name(dev->name, r.bd_name, BTA_DM_NAME_FIELD);
        // Both records have been updated by now; the stored one is copied over the inquiry entry
        // so that the two agree.
        if (inq != nullptr) *inq = *dev;
        btui_store_device(dev);
      }
      break;
    }
    case 3:
    case 4: {
      BTAPP_GLUE_LOCK();
      btapp_dm_discovery_in_progress = 0;
      what = check_pending(&again);
      // The inquiry ended by itself before a requested cancel took effect, so it is not owed a
      // restart.
      if (btapp_possible_cancel.code == 1) btapp_possible_cancel.code = 0;
      out.push_back(btapp_dm_sig(DTUN_SIG_DM_DISCOVERY_COMPLETE, 0));
      break;
    }
    case 5: {
      BTAPP_GLUE_LOCK();
      btapp_dm_discovery_in_progress = 0;
      what = check_pending(&again);
      // Code 1 means a lookup caused this cancel: the inquiry is marked for restart and
      // DISCOVERY_COMPLETE is held back, since for the framework the discovery is still going on.
      // A cancel without that mark reports completion.
      if (btapp_possible_cancel.code == 1) btapp_possible_cancel.code = 2;
      else out.push_back(btapp_dm_sig(DTUN_SIG_DM_DISCOVERY_COMPLETE, 0));
      break;
    }
    default: break;
  }
  // Sending comes first so that DISCOVERY_COMPLETE precedes the DISCOVERY_STARTED of a rerun.
  btapp_dm_send_all(out);
  rerun(what, &again);
}

void btapp_dm_discover_handle_events(const BT_HDR *p_msg) {
  const UINT8 *data = p_msg->data + p_msg->offset;
  std::vector<tBTAPP_SIG> out;
  tDTUN_MSG again;
  tRERUN what = RERUN_NONE;
  switch (p_msg->layer_specific) {
    case BTAPP_DM_DISC_BASE + 2: {
      if (p_msg->len < sizeof(tBTA_DM_DISC_RES)) break;
      tBTA_DM_DISC_RES r;
      std::memcpy(&r, data, sizeof(r));
      BTAPP_GLUE_LOCK();
      // The state tells which request the result belongs to. A service-channel answer carries the
      // raw result code, where 0 is success; a service-list answer turns it into a flag, where 1
      // is success.
      if (btapp_dm_discovery_in_progress == 2) {
        tBTAPP_SIG s = btapp_dm_sig(DTUN_SIG_DM_RMT_SERVICE_CHANNEL, 9);
        s.params[0] = r.result;
        btapp_put_u32(s.params.data() + 1, r.services);
        out.push_back(s);
      } else if (btapp_dm_discovery_in_progress == 3) {
        out.push_back(rmt_services(r.result == 0 ? 1 : 0, 0, r.services));
      } else {
        CMD_LOG("btapp_dm_discover_handle_events(), no discovery in progress");
      }
      break;
    }
    case BTAPP_DM_DISC_BASE + 3: {
      BTAPP_GLUE_LOCK();
      // Frees the state and picks up waiting work, which may be the inquiry cancelled for this
      // lookup. No DISCOVERY_COMPLETE is sent for a service search.
      btapp_dm_discovery_in_progress = 0;
      what = check_pending(&again);
      break;
    }
    case BTAPP_DM_DISC_BASE + 4: {
      if (p_msg->len < sizeof(tBTA_DM_DI_DISC_CMPL)) break;
      tBTA_DM_DI_DISC_CMPL r;
      std::memcpy(&r, data, sizeof(r));
      tBTAPP_SIG s = btapp_dm_sig(DTUN_SIG_DM_FETCH_REMOTE_DI_INFO, 14);
      std::memcpy(s.params.data(), r.bd_addr, BD_ADDR_LEN);
      btapp_put_u16(s.params.data() + 6, r.num_record);
      btapp_put_u16(s.params.data() + 8, r.result);
      // The summary with the record count goes first, followed by one signal per record.
      out.push_back(s);
      // The record read waits for the BTU task: not under the lock.
      for (UINT8 i = 1; i <= r.num_record && i != 0; ++i) fetch_di_record(i, out);
      break;
    }
    default: break;
  }
  btapp_dm_send_all(out);
  rerun(what, &again);
}
