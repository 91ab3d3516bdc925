// Device-management glue: start-up, the security call-back of the device manager (BTU
// task: bookkeeping and a repost to the APPL task) and the APPL task's handler that turns
// the security events into tunnel signals.
#include "btapp_dm.h"

#include <cstdio>
#include <cstring>

#include "bt_trace.h"
#include "bta_sys.h"
#include "bta_sys_trace.h"
#include "btapp_glue.h"
#include "btm_api.h"
#include "btm_disc_api.h"
#include "btm_link_api.h"
#include "btm_link_int.h"
#include "btu.h"
#include "hcilp.h"
#include "hcisu_h4.h"
#include "l2c_api.h"
#include "vex_cfg.h"
#include "vexif_api.h"
#include "zor_main.h"

// Upward calls by name (link only): the bring-up's slave-exception list and the APPL task's
// low-power switch.
BOOLEAN zor_main_slave_exception(const BD_ADDR bd_addr);
UINT8 btapp_HCILP_Enable(UINT8 mode, void (*p_cb)(UINT8 status));
void btapp_conf_set_local_did(void);

// Both the BTU task and the APPL task change this block, so the code here touches it under
// BTAPP_GLUE_LOCK and sends the resulting signals only after the lock is released.
tBTAPP_DM_CB btapp_dm_cb;
UINT8 btapp_dm_testmode_cb = 0;

namespace {

constexpr UINT32 kTrc = TRACE_LAYER_NONE | TRACE_ORG_APPL;
// The level is tested first, so the arguments are not evaluated when the type is switched off;
// keep side effects out of them. The do/while form lets the macro stand as the single statement of
// an if or else.
#define DM_LOG(type, ...)                                                            \
  do {                                                                               \
    if (bt_trace_enabled(appl_trace_level, (type))) LogMsg(kTrc | (type), __VA_ARGS__); \
  } while (0)

bool same(const BD_ADDR a, const BD_ADDR b) { return std::memcmp(a, b, BD_ADDR_LEN) == 0; }

// ---- The real calls
int register_sub(int *handle, int sub, void (*cb)(int, uint16_t, uint8_t *, int)) {
  // The operations table has no slot for the third argument, so it is fixed to null here.
  return VEX_IF_RegisterSubSystem(handle, sub, nullptr, cb);
}
// The payload of a BTAPP_DM_BTU_CALL_EVT message. arg is declared with one byte but len bytes
// really follow, so the struct must not be copied by its sizeof.
struct tBTU_CALL {
  void (*fn)(const UINT8 *, UINT16);
  UINT16 len;
  UINT8 arg[1];
};
// Queues fn with its own copy of arg, so the caller's buffer may go as soon as this returns. There
// is no result: without a buffer the call is logged and never runs.
void post_btu(void (*fn)(const UINT8 *, UINT16), const UINT8 *arg, UINT16 len) {
  // sizeof(tBTU_CALL) already counts arg[1] and any padding, so the buffer comes out slightly
  // larger than the payload needs.
  const UINT16 size = static_cast<UINT16>(BT_HDR_SIZE + sizeof(tBTU_CALL) + len);
  auto *p = static_cast<BT_HDR *>(GKI_getbuf(size));
  if (p == nullptr) {
    LogMsg(kTrc | TRACE_TYPE_ERROR, "btapp_dm: no buffer for a call on the BTU task, dropped");
    return;
  }
  p->event = BTAPP_DM_BTU_CALL_EVT;
  p->len = 0;
  p->offset = 0;
  p->layer_specific = 0;
  auto *c = reinterpret_cast<tBTU_CALL *>(p->data);
  c->fn = fn;
  c->len = len;
  if (len != 0) std::memcpy(c->arg, arg, len);
  GKI_send_msg(GKI_TASK_BTU, TASK_MBOX_0, p);
}
void lpm_enable() {
  HCILP_Init(hcisu_h4_cb.port);
  btapp_HCILP_Enable(1, nullptr);
}
void bt_enabled() { GKI_send_event(GKI_TASK_APPL, ZOR_APPL_BT_ENABLED_EVT); }
void bt_disabled() {
  // Set before the semaphore is signalled, so the task that wakes up already finds the flag TRUE.
  bBtaDisabled = TRUE;
  zor_signal_semaphore(&zor_appl_cb.shutdown_semaphore);
}
tBTM_STATUS read_local_addr(tBTM_CMPL_CB *cb) { return BTM_ReadLocalDeviceAddr(cb); }

// Null is never stored here: btapp_dm_set_ops puts the real table back instead, so calls through
// p_ops need no check.
const tBTAPP_DM_OPS *p_ops = &btapp_dm_real_ops;

// ---- Signals
void put_bd(UINT8 *p, const BD_ADDR a) { std::memcpy(p, a, BD_ADDR_LEN); }

tBTAPP_SIG auth_comp_sig(const UINT8 raw[BTAPP_DM_AUTH_COMP_LEN]) {
  tBTAPP_SIG s = btapp_dm_sig(DTUN_SIG_DM_AUTH_COMP, BTAPP_DM_AUTH_COMP_LEN);
  std::memcpy(s.params.data(), raw, BTAPP_DM_AUTH_COMP_LEN);
  return s;
}

// Releases a held DM_AUTH_COMP (under the lock): its signal, or nothing when none is held.
bool take_held(std::vector<tBTAPP_SIG> &out) {
  // Only state 1 has a signal waiting; 0 and 2 leave everything untouched. Releasing also ends the
  // bonding and stops the timer, so the same result cannot go out twice. The caller sends what was
  // added to out once it has left the lock.
  if (btapp_dm_cb.held_auth_state != 1) return false;
  out.push_back(auth_comp_sig(btapp_dm_cb.held_auth_sig));
  btapp_dm_cb.held_auth_state = 0;
  btapp_dm_cb.bond_in_progress = 0;
  p_ops->stop_timer(&btapp_dm_cb.held_timer);
  return true;
}

// The held DM_AUTH_COMP whose link never came up (BTU task).
void held_timeout(tGKI_TIMER_ENTRY *) {
  // Reached through held_timer.param. If a link up or link down released the signal first,
  // take_held adds nothing and the send below does nothing.
  std::vector<tBTAPP_SIG> out;
  {
    BTAPP_GLUE_LOCK();
    if (take_held(out)) LogMsg(kTrc | TRACE_TYPE_WARNING, "AUTH EVT: link never came up; sending the held AUTH EVT");
  }
  btapp_dm_send_all(out);
}

// The tunnel's DM_AUTH_COMP from the event (status 0 on success, else the reason; 11 as 8).
void build_auth_comp(const tBTA_DM_AUTH_CMPL &a, UINT8 out[BTAPP_DM_AUTH_COMP_LEN]) {
  // Layout: status at 0, key present at 1, key type at 2, address at 3 to 8, key from 9 to the end
  // at 24. The clearing matters because the key bytes are filled only when key_present is 1;
  // otherwise they go out as zeros.
  std::memset(out, 0, BTAPP_DM_AUTH_COMP_LEN);
  UINT8 status = 0;
  if (!a.success) {
    status = a.fail_reason == 11 ? 8 : a.fail_reason;
    // A failure must never read as success.
    if (status == 0) status = 5;
  }
  out[0] = status;
  out[1] = a.key_present;
  out[2] = a.key_type;
  put_bd(out + 3, a.bd_addr);
  if (a.key_present == 1) std::memcpy(out + 9, a.key, BTA_DM_LINK_KEY_LEN);
}

// Gives the slot index, or -1 when the peer has no record. The caller holds the glue lock, and the
// index is good only for as long as it does.
int find_link(const BD_ADDR bd) {
  for (int i = 0; i < BTAPP_DM_MAX_LINKS; ++i)
    if (btapp_dm_cb.link_tbl[i].in_use && same(btapp_dm_cb.link_tbl[i].bd_addr, bd)) return i;
  return -1;
}

// Reposts the first `copy` bytes of the event to the APPL task's mailbox 0.
void repost(UINT16 event, UINT16 layer_specific, const void *data, UINT16 copy) {
  // The event is copied, so the device manager's data need not outlive the call-back. The security
  // event number travels in layer_specific, where BTAPP_DmHandleEvents picks it up again.
  auto *p = static_cast<BT_HDR *>(GKI_getbuf(static_cast<UINT16>(BT_HDR_SIZE + copy)));
  if (p == nullptr) return;  // no buffer: the event is dropped
  p->event = event;
  p->len = copy;
  p->offset = 0;
  p->layer_specific = layer_specific;
  if (copy != 0) std::memcpy(p->data, data, copy);
  GKI_send_msg(GKI_TASK_APPL, TASK_MBOX_0, p);
}

// The security handler on the APPL task.
void sec_handle(UINT16 event, const tBTA_DM_SEC &d) {
  // Signals are gathered here under the lock and sent in this order after it, so the order of the
  // push_back calls is the order the tunnel sees.
  std::vector<tBTAPP_SIG> out;
  bool cfm_now = false;
  {
    BTAPP_GLUE_LOCK();
    switch (event) {
      case BTA_DM_PIN_REQ_EVT: {
        // An empty name sends no name signal; otherwise the name goes ahead of the PIN request it
        // belongs to.
        if (d.pin_req.bd_name[0] != 0)
          out.push_back(btapp_dm_rmt_name_sig(d.pin_req.bd_addr, d.pin_req.bd_name, BTA_DM_NAME_FIELD, 126));
        tBTAPP_SIG s = btapp_dm_sig(DTUN_SIG_DM_PIN_REQ, 10);
        put_bd(s.params.data(), d.pin_req.bd_addr);
        btapp_put_u32(s.params.data() + 6, btapp_dm_cod(d.pin_req.dev_class));
        out.push_back(s);
        break;
      }
      case BTA_DM_AUTH_CMPL_EVT: {
        UINT8 raw[BTAPP_DM_AUTH_COMP_LEN];
        build_auth_comp(d.auth_cmpl, raw);
        // Only a success during a bonding can be made to wait for its link. A failure, or a result
        // outside a bonding, ends the bonding state and goes out at once.
        if (btapp_dm_cb.bond_in_progress && d.auth_cmpl.success) {
          const int i = find_link(d.auth_cmpl.bd_addr);
          if (i >= 0 && btapp_dm_cb.link_tbl[i].link_up == 1) {
            btapp_dm_cb.bond_in_progress = 0;
            out.push_back(auth_comp_sig(raw));
          } else {
            // From here one of three things releases the signal: the link up of the bonded peer,
            // the link down of the address stored in it, or the timer after
            // BTAPP_DM_HELD_AUTH_SECS (2 seconds). bond_in_progress stays set meanwhile, because
            // the link-up case tests it.
            std::memcpy(btapp_dm_cb.held_auth_sig, raw, sizeof(raw));
            btapp_dm_cb.held_auth_state = 1;
            p_ops->start_timer(&btapp_dm_cb.held_timer, BTU_TMR_USER_FUNC, BTAPP_DM_HELD_AUTH_SECS);
            DM_LOG(TRACE_TYPE_API, "AUTH EVT: link not up so let link_up evt send AUTH EVT");
          }
        } else {
          btapp_dm_cb.bond_in_progress = 0;
          out.push_back(auth_comp_sig(raw));
        }
        break;
      }
      case BTA_DM_AUTHORIZE_EVT: {
        // 259 bytes: address at 0 to 5, name from 6, service at 254, class of device at 255 to
        // 258.
        tBTAPP_SIG s = btapp_dm_sig(DTUN_SIG_DM_AUTHORIZE_REQ, 259);
        put_bd(s.params.data(), d.authorize.bd_addr);
        std::memcpy(s.params.data() + 6, d.authorize.bd_name, BTA_DM_NAME_FIELD);
        // A name that fills the whole field brings no terminator, so one is forced before the text
        // check runs.
        s.params[6 + BTA_DM_NAME_FIELD - 1] = 0;
        vex_util_rname_simple_check(reinterpret_cast<char *>(s.params.data() + 6), BTA_DM_NAME_FIELD);
        s.params[254] = d.authorize.service;
        btapp_put_u32(s.params.data() + 255, btapp_dm_cod(d.authorize.dev_class));
        out.push_back(s);
        break;
      }
      case BTA_DM_LINK_UP_EVT: {
        const UINT8 *bd = d.link_up.bd_addr;
        if (btapp_dm_cb.bond_in_progress && same(bd, btapp_dm_cb.bond_bd_addr)) {
          // A held result is queued ahead of this link's own DM_LINK_UP. If none is held yet, the
          // later AUTH_CMPL goes out directly because it finds the link record written below.
          if (!take_held(out)) btapp_dm_cb.held_auth_state = 2;
        }
        // Takes the first free slot. With all seven in use i ends at 7 and no record is made, but
        // the link-up signal is still sent; a bonding result for that peer then finds no link and
        // is held.
        int i = 0;
        while (i < BTAPP_DM_MAX_LINKS && btapp_dm_cb.link_tbl[i].in_use) ++i;
        if (i < BTAPP_DM_MAX_LINKS) {
          put_bd(btapp_dm_cb.link_tbl[i].bd_addr, bd);
          btapp_dm_cb.link_tbl[i].link_up = 1;
          btapp_dm_cb.link_tbl[i].in_use = 1;
        } else {
          DM_LOG(TRACE_TYPE_WARNING, "btapp_remove_link_up - unable to add record");
        }
        // The link of a running service discovery is the discovery's own.
        if (!(btapp_dm_discovery_in_progress == 3 && same(bd, btapp_dm_cb.disc_bd_addr))) {
          tBTAPP_SIG s = btapp_dm_sig(DTUN_SIG_DM_LINK_UP, 6);
          put_bd(s.params.data(), bd);
          out.push_back(s);
        }
        break;
      }
      case BTA_DM_LINK_DOWN_EVT: {
        const UINT8 *bd = d.link_down.bd_addr;
        const int i = find_link(bd);
        // Resetting the whole slot clears in_use, which makes it free for the next link up and
        // invisible to find_link.
        if (i >= 0) btapp_dm_cb.link_tbl[i] = tBTAPP_DM_LINK{};
        else DM_LOG(TRACE_TYPE_WARNING, "btapp_remove_link_up - unable to remove record");
        // A bonding held for this link is answered before its link down.
        if (btapp_dm_cb.held_auth_state == 1 && same(bd, btapp_dm_cb.held_auth_sig + 3)) take_held(out);
        // Cleared right after the free, still under the lock, so the next link down does not free
        // the same buffer again.
        if (btui_cb.di_db != nullptr) {
          GKI_freebuf(btui_cb.di_db);
          btui_cb.di_db = nullptr;
        }
        tBTAPP_SIG s = btapp_dm_sig(DTUN_SIG_DM_LINK_DOWN, 7);
        put_bd(s.params.data(), bd);
        s.params[6] = d.link_down.status;
        out.push_back(s);
        break;
      }
      case BTA_DM_BUSY_LEVEL_EVT: break;
      case BTA_DM_SP_CFM_REQ_EVT:
        out.push_back(btapp_dm_rmt_name_sig(d.cfm_req.bd_addr, d.cfm_req.bd_name, BTA_DM_NAME_FIELD, 126));
        // A confirmation for the bonding in progress follows as soon as the lock is released; for
        // another peer, or without a bonding, it waits one second on ssp_timer. Both ways end in
        // btapp_dm_ssp_cfm_req.
        if (btapp_dm_cb.bond_in_progress && same(d.cfm_req.bd_addr, btapp_dm_cb.bond_bd_addr)) cfm_now = true;
        else p_ops->start_timer(&btapp_dm_cb.ssp_timer, BTU_TMR_USER_FUNC, 1);
        break;
      default:
        LogMsg(kTrc | TRACE_TYPE_WARNING, "btui_security_cback(event: %d) unhandled event!", event);
        break;
    }
  }
  btapp_dm_send_all(out);
  // Called outside the block above because it takes the glue lock itself and sends. It also has to
  // come after the name signal just sent.
  if (cfm_now) btapp_dm_ssp_cfm_req(nullptr);
}

}  // namespace

// The initialisers are positional and must follow the field order of tBTAPP_DM_OPS. Several
// neighbours share a signature, such as bond_cancel and passkey_cancel, so swapping them would
// still compile.
const tBTAPP_DM_OPS btapp_dm_real_ops = {
    dtun_server_send_signal, VEX_IF_CtrlSend, register_sub, VEX_IF_ServerInit, dtun_server_register_interface,
    dtun_server_start, dtun_server_stop,
    BTA_EnableBluetooth, BTA_DisableBluetooth, BTA_DmSetDeviceName, BTA_DmSetVisibility, BTA_DmSearch,
    BTA_DmSearchCancel, BTA_DmDiscover, BTA_DmDiscoverUUID, BTA_DmDiDiscover, BTA_DmGetDiRecord, BTA_DmBond,
    BTA_DmPinReply, BTA_DmConfirm, BTA_DmAuthorizeReply, BTA_DmAddDevice, BTA_DmRemoveDevice, BTA_DmLinkPolicy,
    read_local_addr, BTM_ReadRemoteDeviceName, BTM_IsAclConnectionUp, btm_remove_acl, BTM_SetPairableMode,
    BTM_SetSecurityMode, BTM_VendorSpecificCommand, BTM_AddSDPRecord, BTM_DelSDPRecord,
    L2CA_SetIdleTimeoutByBdAddr, BTA_SysSetTraceLevel, zor_main_slave_exception, vex_cfg_getBDAFilterCond,
    lpm_enable,
    btu_start_timer, btu_stop_timer, post_btu, bt_enabled, bt_disabled,
    BTA_DmBondCancel, BTA_DmPasskeyCancel, BTA_DmGetLocalDiRecord, BTA_DmSetLocalDiRecord};

const tBTAPP_DM_OPS &btapp_dm_ops(void) { return *p_ops; }
// Only the pointer is kept, so an installed table must stay alive until it is replaced.
void btapp_dm_set_ops(const tBTAPP_DM_OPS *ops) { p_ops = ops != nullptr ? ops : &btapp_dm_real_ops; }

// ---- Signals

void btapp_put_u16(UINT8 *p, UINT16 v) {
  p[0] = static_cast<UINT8>(v);
  p[1] = static_cast<UINT8>(v >> 8);
}
// Low byte first as well: 0x11223344 is stored as 44 33 22 11.
void btapp_put_u32(UINT8 *p, UINT32 v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<UINT8>(v >> (8 * i));
}
UINT16 btapp_get_u16(const UINT8 *p) { return static_cast<UINT16>(p[0] | p[1] << 8); }
UINT32 btapp_get_u32(const UINT8 *p) {
  // Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more shifted by
  // 24 would run into the sign bit.
  return static_cast<UINT32>(p[0]) | static_cast<UINT32>(p[1]) << 8 | static_cast<UINT32>(p[2]) << 16 |
         static_cast<UINT32>(p[3]) << 24;
}
UINT32 btapp_dm_cod(const UINT8 c[3]) {
  // Bytes 5A 02 0C give 0x5A020C. btapp_put_u32 then stores that as 0C 02 5A 00, so the signal
  // carries the three bytes in reverse order.
  return static_cast<UINT32>(c[0]) << 16 | static_cast<UINT32>(c[1]) << 8 | c[2];
}
void btapp_bd_str(const BD_ADDR a, char out[18]) {
  // Six pairs of digits and five colons make 17 characters, and the terminator fills the 18th
  // byte.
  std::snprintf(out, 18, "%02X:%02X:%02X:%02X:%02X:%02X", a[0], a[1], a[2], a[3], a[4], a[5]);
}

tBTAPP_SIG btapp_dm_sig(UINT16 id, UINT16 len) {
  tBTAPP_SIG s;
  s.id = id;
  // All parameters start as zero, so bytes a builder does not set go out as zeros.
  s.params.assign(len, 0);
  return s;
}

tBTAPP_SIG btapp_dm_rmt_name_sig(const BD_ADDR bd_addr, const UINT8 *name, int name_len, int cut) {
  tBTAPP_SIG s = btapp_dm_sig(DTUN_SIG_DM_RMT_NAME, 254);
  put_bd(s.params.data(), bd_addr);
  // A longer name is cut to the field, and a length of zero or less leaves the name empty without
  // reading the pointer. The signal stays 254 bytes long in each case.
  const int n = name_len < BTA_DM_NAME_FIELD ? name_len : BTA_DM_NAME_FIELD;
  if (n > 0) std::memcpy(s.params.data() + 6, name, static_cast<size_t>(n));
  s.params[6 + BTA_DM_NAME_FIELD - 1] = 0;
  // A cut of 0 skips the text check and leaves the name as copied.
  if (cut > 0) vex_util_rname_simple_check(reinterpret_cast<char *>(s.params.data() + 6), cut);
  return s;
}

void btapp_dm_send(const tBTAPP_SIG &sig) {
  // The record lives on this stack frame, so send_signal must be finished with it on return. A
  // signal has to fit m.params; the longest one built in this file has 259 bytes.
  tDTUN_MSG m;
  m.id = sig.id;
  m.len = static_cast<uint16_t>(sig.params.size());
  if (!sig.params.empty()) std::memcpy(m.params, sig.params.data(), sig.params.size());
  p_ops->send_signal(&m);
}

void btapp_dm_send_all(const std::vector<tBTAPP_SIG> &sigs) {
  for (const tBTAPP_SIG &s : sigs) btapp_dm_send(s);
}

// ---- Start-up

void btapp_dm_dtun_start(void) {
  LogMsg(kTrc | TRACE_TYPE_WARNING, "Starting DTUN [DM] Interface");
  // The method table is registered before the tunnel starts, so the first incoming method already
  // has its handler.
  p_ops->dtun_register(DTUN_INTERFACE_DM, &dtun_method_tbl);
  p_ops->dtun_start();
}

void btapp_dm_dtun_stop(void) {
  LogMsg(kTrc | TRACE_TYPE_WARNING, "Stopping DTUN [DM] Interface");
  p_ops->dtun_stop();
}

void btapp_startup(void) {
  btui_init_device_db();
  btui_platform_startup();
  // The handlers' core-stack calls reach the BTU task as messages of this class.
  btu_register_event_range(BTAPP_DM_BTU_CALL_EVT, btapp_dm_btu_call);
  // Opened only after the BTU message class is registered, so a call posted by an early tunnel
  // method has a receiver.
  btapp_dm_dtun_start();
  p_ops->server_init();
  btapp_dm_cmd_reset();
}

void btapp_dm_btu_call(BT_HDR *p_msg) {
  // The other end of post_btu. The argument lies inside the message, which is freed right after
  // the call, so fn must copy whatever it wants to keep.
  const auto *c = reinterpret_cast<const tBTU_CALL *>(p_msg->data);
  c->fn(c->arg, c->len);
  GKI_freebuf(p_msg);
}

void btapp_dm_init(void) {
  {
    BTAPP_GLUE_LOCK();
    // This wipes the timer entries too, so their expiry functions have to be set after it.
    std::memset(&btapp_dm_cb, 0, sizeof(btapp_dm_cb));
    btui_cb.di_db = nullptr;
    // These two are the values that btui_security_cback hands to set_pairable after each completed
    // authentication.
    btapp_dm_cb.pairable = 1;
    btapp_dm_cb.connect_only_paired = 0;
    btapp_dm_cb.held_timer.param = reinterpret_cast<uintptr_t>(&held_timeout);
    // The confirmation's delay timer runs its expiry on the BTU task; it is started only
    // when a request waits (a timer registered at once would run for ever).
    btapp_dm_cb.ssp_timer.param = reinterpret_cast<uintptr_t>(&btapp_dm_ssp_cfm_req);
  }
  btapp_dm_cmd_init();
}

void btapp_dm_enable_bt(void) {
  {
    BTAPP_GLUE_LOCK();
    // Records left from an earlier run would make find_link report a link that no longer exists,
    // and a bonding result would then go out without waiting.
    for (tBTAPP_DM_LINK &l : btapp_dm_cb.link_tbl) l = tBTAPP_DM_LINK{};
  }
  p_ops->enable_bluetooth(btui_security_cback);
}

void btapp_dm_disable_bt(void) {
  // A terminate before the start-up event: the device manager never enabled, so no DISABLE
  // would come and the shutdown would wait out its time-out.
  if (!bta_sys_is_register(BTA_ID_DM)) {
    p_ops->bt_disabled();
    return;
  }
  static const BD_ADDR kAny = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  // The disable only starts here. Its end arrives as BTA_DM_DISABLE_EVT, whose handler makes the
  // same bt_disabled call as the early return above.
  p_ops->set_idle_timeout(kAny, 0);
  p_ops->disable_bluetooth();
}

void btapp_dm_ssp_cfm_req(tGKI_TIMER_ENTRY *) {
  // 20 bytes: address at 0, class of device at 6, numeric value at 10, the just-works flag at 14,
  // and the local and remote requirements at 18 and 19. Bytes 16 and 17 stay zero.
  tBTAPP_SIG s = btapp_dm_sig(DTUN_SIG_DM_SSP_CFM_REQ, 20);
  {
    BTAPP_GLUE_LOCK();
    // The flag lets each stored request be sent once at most. A timer that expires after the
    // request was sent or cancelled ends here without a signal.
    if (!btapp_dm_cb.ssp_pending) return;
    put_bd(s.params.data(), btapp_dm_cb.ssp_bd_addr);
    btapp_put_u32(s.params.data() + 6, btapp_dm_cb.ssp_cod);
    btapp_put_u32(s.params.data() + 10, btapp_dm_cb.ssp_num_val);
    btapp_put_u16(s.params.data() + 14, btapp_dm_cb.ssp_just_works ? 1 : 0);
    s.params[18] = btapp_dm_cb.ssp_loc_auth_req;
    s.params[19] = btapp_dm_cb.ssp_rmt_auth_req;
    btapp_dm_cb.ssp_pending = 0;
  }
  btapp_dm_send(s);
}

// ---- The security call-back (BTU task)

void btui_security_cback(tBTA_DM_SEC_EVT event, tBTA_DM_SEC *p_data) {
  // Disable is the one event handled without data; the cases below that use p_data rely on this
  // check.
  if (p_data == nullptr && event != BTA_DM_DISABLE_EVT) return;
  switch (event) {
    case BTA_DM_ENABLE_EVT: {
      // A refused enable is not Bluetooth on: the APPL task is not told.
      if (p_data->enable.status != BTA_SUCCESS) {
        LogMsg(kTrc | TRACE_TYPE_ERROR, "btui_security_cback: enable failed (%d)", p_data->enable.status);
        return;
      }
      // A local copy, so the lock need not be held while the device manager is given the name.
      char name[BTUI_DEV_NAME_LENGTH];
      {
        BTAPP_GLUE_LOCK();
        std::memcpy(btui_cb.local_bd_addr, p_data->enable.bd_addr, BD_ADDR_LEN);
        btui_device_db.bt_enabled = 1;
        std::memcpy(name, btui_device_db.local_name, sizeof(name));
        name[sizeof(name) - 1] = 0;
        btui_cfg.sp_auth_req = 4;
      }
      btui_store_bt_enable_setting(1);
      if (zor_appl_cfg.lpm_mode == 1) p_ops->lpm_enable();
      p_ops->set_device_name(name);
      btui_add_devices();
      btapp_conf_set_local_did();
      // Told last, after the name, the stored devices and the local record are set up, so the APPL
      // task starts its work on a prepared stack.
      p_ops->bt_enabled();
      return;
    }
    case BTA_DM_DISABLE_EVT:
      {
        BTAPP_GLUE_LOCK();
        btui_device_db.bt_enabled = 0;
      }
      // The flag and the setting are written before bt_disabled, because that call releases the
      // task waiting for the shutdown.
      btui_store_bt_enable_setting(0);
      p_ops->bt_disabled();
      return;
    // Only the member in use is copied, not the whole union; the APPL side fills the rest with
    // zeros.
    case BTA_DM_PIN_REQ_EVT: repost(BTAPP_DM_SEC_EVT, event, p_data, sizeof(tBTA_DM_PIN_REQ)); return;
    case BTA_DM_AUTH_CMPL_EVT: {
      const tBTA_DM_AUTH_CMPL &a = p_data->auth_cmpl;
      UINT8 pairable, cop;
      bool dd_flag = false;
      tBTUI_DEV_RECORD rec;
      bool store = false;
      {
        BTAPP_GLUE_LOCK();
        pairable = btapp_dm_cb.pairable;
        cop = btapp_dm_cb.connect_only_paired;
        if (!a.success && btapp_dm_cb.ssp_pending && same(a.bd_addr, btapp_dm_cb.ssp_bd_addr)) {
          DM_LOG(TRACE_TYPE_WARNING, "Auth failure during pending ssp user confirm req. Cancelling ssp cfm req.");
          // Clearing the flag matters as much as stopping the timer: the reposted request may
          // still be queued on the APPL task and start the timer or the confirmation later, and
          // btapp_dm_ssp_cfm_req then finds nothing pending.
          btapp_dm_cb.ssp_pending = 0;
          p_ops->stop_timer(&btapp_dm_cb.ssp_timer);
        }
        if (same(a.bd_addr, btui_cb.dd_bond_bd_addr)) {
          // Read before the two lines below clear it, since the choice to create a record depends
          // on it. The dedicated bonding ends here whether it succeeded or failed.
          dd_flag = btui_cb.dd_bond_auth_req != 0;
          btui_cb.is_dd_bond = 0;
          btui_cb.dd_bond_auth_req = 0;
        }
        if (a.key_present) {
          // A known peer has its record updated. An unknown one gets a new record only if this was
          // a dedicated bonding with an authentication requirement; otherwise the key is not
          // stored. Copy, change and store stay under one lock so no other update is lost in
          // between.
          if (btui_copy_device_record(a.bd_addr, &rec)) {
            store = true;
          } else if (dd_flag) {
            std::memset(&rec, 0, sizeof(rec));
            rec.in_use = 1;
            std::memcpy(rec.bd_addr, a.bd_addr, BD_ADDR_LEN);
            rec.io_cap = btui_cb.dd_bond_io_cap;
            rec.rssi = BTUI_RSSI_NONE;
            store = true;
          }
          if (store) {
            std::memcpy(rec.link_key, a.key, sizeof(rec.link_key));
            rec.key_type = a.key_type;
            rec.link_key_present = 1;
            btui_store_device(&rec);
          }
        }
      }
      // Uses the values read under the lock and runs after each authentication, whatever its
      // result.
      p_ops->set_pairable(pairable, cop);
      repost(BTAPP_DM_SEC_EVT, event, p_data, sizeof(tBTA_DM_AUTH_CMPL));
      return;
    }
    case BTA_DM_AUTHORIZE_EVT: repost(BTAPP_DM_SEC_EVT, event, p_data, sizeof(tBTA_DM_AUTHORIZE)); return;
    case BTA_DM_LINK_UP_EVT: {
      const UINT8 *bd = p_data->link_up.bd_addr;
      bool cancel = false;
      {
        BTAPP_GLUE_LOCK();
        // State and saved request are handled in one locked step; the cancel itself is called once
        // the lock is free.
        if (btapp_dm_discovery_in_progress == 1) {
          btapp_dm_pending.code = 0;
          cancel = true;
        }
      }
      if (cancel) p_ops->search_cancel();
      if (p_ops->slave_exception(bd)) {
        LogMsg(kTrc | TRACE_TYPE_WARNING,
               "#####  DM_LINK_UP_EVT: Disabling role switch in the link policy for this BT family.\n");
        p_ops->link_policy(bd, HCI_ENABLE_MASTER_SLAVE_SWITCH, FALSE);
      }
      repost(BTAPP_DM_SEC_EVT, event, p_data, sizeof(tBTA_DM_LINK_UP));
      return;
    }
    case BTA_DM_LINK_DOWN_EVT: {
      const UINT8 *bd = p_data->link_down.bd_addr;
      btapp_dm_check_remove_bonding_pending(bd);
      p_ops->set_idle_timeout(bd, 4);
      {
        BTAPP_GLUE_LOCK();
        // Cleared here as well as at AUTH_CMPL, so a link that drops before any result does not
        // leave the dedicated bonding marked as running.
        if (same(bd, btui_cb.dd_bond_bd_addr)) {
          btui_cb.is_dd_bond = 0;
          btui_cb.dd_bond_auth_req = 0;
        }
      }
      repost(BTAPP_DM_SEC_EVT, event, p_data, sizeof(tBTA_DM_LINK_DOWN));
      return;
    }
    case BTA_DM_SIG_STRENGTH_EVT: {
      const tBTA_DM_SIG_STRENGTH &s = p_data->sig_strength;
      // Each value counts only when its mask bit is set; one event can carry both, one or neither.
      if (s.mask & BTA_SIG_STRENGTH_RSSI_MASK) DM_LOG(TRACE_TYPE_DEBUG, "RSSI: %d", s.rssi_value);
      if (s.mask & BTA_SIG_STRENGTH_LINK_QUALITY_MASK) DM_LOG(TRACE_TYPE_DEBUG, "Link quality: %d", s.link_quality_value);
      return;
    }
    // These events are dropped silently, which keeps them out of the warning in the default case.
    case BTA_DM_BUSY_LEVEL_EVT:
    case BTA_DM_BOND_CANCEL_CMPL_EVT:
    case 12:
    case BTA_DM_SP_KEYPRESS_EVT: return;
    case BTA_DM_SP_CFM_REQ_EVT: {
      const tBTA_DM_SP_CFM_REQ &c = p_data->cfm_req;
      {
        BTAPP_GLUE_LOCK();
        // Stored before the repost, because the APPL task builds the confirmation from these
        // fields and not from the message. There is one slot, so a newer request replaces an older
        // one.
        btapp_dm_cb.ssp_pending = 1;
        std::memcpy(btapp_dm_cb.ssp_bd_addr, c.bd_addr, BD_ADDR_LEN);
        btapp_dm_cb.ssp_num_val = c.num_val;
        btapp_dm_cb.ssp_just_works = c.just_works;
        btapp_dm_cb.ssp_loc_auth_req = c.loc_auth_req;
        btapp_dm_cb.ssp_rmt_auth_req = c.rmt_auth_req;
        btapp_dm_cb.ssp_cod = btapp_dm_cod(c.dev_class);
      }
      repost(BTAPP_DM_SEC_EVT, event, p_data, sizeof(tBTA_DM_SP_CFM_REQ));
      return;
    }
    case BTA_DM_SP_KEY_NOTIF_EVT: {
      const tBTA_DM_SP_KEY_NOTIF &k = p_data->key_notif;
      // Sent straight from the BTU task with no lock held, as nothing has to be stored. 14 bytes:
      // address, class of device at 6, passkey at 10; passkey 123456 (0x1E240) goes out as 40 E2
      // 01 00.
      tBTAPP_SIG s = btapp_dm_sig(DTUN_SIG_DM_SSP_KEY_NOTIF, 14);
      put_bd(s.params.data(), k.bd_addr);
      btapp_put_u32(s.params.data() + 6, btapp_dm_cod(k.dev_class));
      btapp_put_u32(s.params.data() + 10, k.passkey);
      btapp_dm_send(s);
      return;
    }
    default:
      LogMsg(kTrc | TRACE_TYPE_WARNING, "btui_security_cback(event: %d) unhandled event!", event);
      return;
  }
}

// ---- The APPL task's handler

UINT8 BTAPP_DmHandleEvents(BT_HDR *p_msg) {
  const UINT16 ls = p_msg->layer_specific;
  if (p_msg->event == BTAPP_DM_SEC_EVT) {
    tBTA_DM_SEC d;
    // repost sends just the event's own member, so the union is cleared first and the copy is
    // limited to whichever is smaller, the message or the union.
    std::memset(&d, 0, sizeof(d));
    const size_t n = p_msg->len < sizeof(d) ? p_msg->len : sizeof(d);
    std::memcpy(&d, p_msg->data + p_msg->offset, n);
    sec_handle(ls, d);
  } else if (p_msg->event == BTAPP_DM_SEARCH_EVT) {
    // layer_specific selects the handler: values below BTAPP_DM_DISC_BASE belong to the search,
    // those from there up to 0x1FF to the discovery.
    if (ls < BTAPP_DM_DISC_BASE) btapp_dm_search_handle_events(p_msg);
    else if (ls <= 0x1FF) btapp_dm_discover_handle_events(p_msg);
    else LogMsg(kTrc | TRACE_TYPE_WARNING, "BTAPP_DmHandleEvents( unknown callback() idx: x%x", ls);
  } else {
    LogMsg(kTrc | TRACE_TYPE_WARNING, "BTAPP_DmHandleEvents( unknown event: x%x", p_msg->event);
  }
  return 1;
}
