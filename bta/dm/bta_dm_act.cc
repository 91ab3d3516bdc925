// The device manager's actions: enable and disable through the hardware manager, the
// local settings, the ACL link list and the extended inquiry response.
#include <cstring>

#include "bta_dm_co.h"
#include "bta_dm_int.h"
#include "btm_link_int.h"
#include "hcicmds.h"
#include "l2c_api.h"

namespace {
constexpr BD_ADDR kBdAny = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
// The longest wait for open links to close by themselves after a disable. When it runs out,
// bta_dm_disable_timer_cback removes the links still listed.
constexpr INT32 BTA_DM_DISABLE_TIMER_MS = 5000;
// Pause between "no link left" and powering down the controller. It is used when a disable finds
// no link and again when the last link goes down during a disable.
constexpr INT32 BTA_DM_DISABLE_CONN_DOWN_TIMER_MS = 1000;
// While this timer runs after an enable, bta_dm_set_eir returns without writing, so the changes
// made in that time end up in the single write at its expiry.
constexpr INT32 BTA_DM_APP_READY_TIMER_MS = 100;

// Stopping an idle entry does nothing, so callers need not know whether the timer runs.
void stop_timer(tGKI_TIMER_ENTRY &tle) {
  if (tle.in_use) bta_sys_stop_timer(&tle);
}
// Also restarts a running timer: the entry is taken off the list before its callback is replaced.
// link_down depends on this to turn the 5 s disable wait into the 1 s wait on the same entry.
void start_timer(tGKI_TIMER_ENTRY &tle, tGKI_TIMER_CBACK cback, INT32 ms) {
  stop_timer(tle);
  tle.p_cback = cback;
  bta_sys_start_timer(&tle, 0, ms);
}

// Clears the control block: its running timers leave the timer list first, the vendor
// block goes back to its pool.
void clear_cb(tBTA_DM_SEC_CBACK *keep_cback) {
  // Both timers live inside bta_dm_cb, so the assignment below would wipe entries still linked in
  // the timer list and break that list.
  stop_timer(bta_dm_cb.disable_timer);
  stop_timer(bta_dm_cb.app_ready_timer);
  bta_dm_pm_clear_cb();
  // This is the last chance to free the block, because the assignment that follows erases the
  // pointer to it.
  if (bta_dm_cb.p_zelk_block != nullptr) GKI_freebuf(bta_dm_cb.p_zelk_block);
  bta_dm_cb = tBTA_DM_CB{};
  // The callback was passed by value, so a caller can hand in bta_dm_cb.p_sec_cback itself and
  // have it survive the wipe.
  bta_dm_cb.p_sec_cback = keep_cback;
}

// An event raised while no application callback is set is dropped silently. Code that needs an
// answer from the application therefore tests p_sec_cback first and refuses the request itself.
void sec_cback(tBTA_DM_SEC_EVT event, tBTA_DM_SEC *p_data) {
  if (bta_dm_cb.p_sec_cback != nullptr) bta_dm_cb.p_sec_cback(event, p_data);
}

void report_disable() { sec_cback(BTA_DM_DISABLE_EVT, nullptr); }

// Starts the power-up and returns. The ENABLE event follows later, when the hardware manager calls
// bta_dm_sys_hw_cback with "on", which is why the callback is registered before the request is
// sent.
void start_enable(tBTA_DM_SEC_CBACK *p_cback) {
  bta_sys_hw_register(BTA_SYS_HW_BLUETOOTH, bta_dm_sys_hw_cback);
  // A restart without a callback keeps the application's.
  if (p_cback != nullptr) bta_dm_cb.p_sec_cback = p_cback;
  // Set before the hardware answers, so that a second enable arriving in between is refused
  // instead of starting the power-up twice.
  bta_dm_cb.is_bta_dm_active = TRUE;
  bta_sys_hw_send(BTA_SYS_API_ENABLE_EVT, BTA_SYS_HW_BLUETOOTH);
}

}  // namespace

// The full reset: unlike the clearing done during an enable, it also drops the application's
// callback, and it covers the search state and the count of device-id records.
void bta_dm_reset_cb(void) {
  clear_cb(nullptr);
  bta_dm_search_reset_cb();
  bta_dm_disabling = 0;
  bta_dm_di_cb = tBTA_DM_DI_CB{};
}

// An enable ends in one of three ways: held while a disable runs, refused when the module is
// already active, or started through start_enable.
void bta_dm_enable(BT_HDR *p_msg) {
  tBTA_DM_SEC_CBACK *p_cback = bta_sys_body<tBTA_DM_API_ENABLE>(p_msg)->p_sec_cback;
  if (bta_dm_disabling.load() != 0) {
    // An enable queued behind a disable (the hardware manager's restart) runs once the
    // disable has reported DISABLE.
    bta_dm_cb.enable_held = TRUE;
    // A held enable without a callback leaves an earlier held one in place. The "off" branch of
    // bta_dm_sys_hw_cback later prefers this callback to the application's current one.
    if (p_cback != nullptr) bta_dm_cb.p_held_cback = p_cback;
    return;
  }
  if (bta_dm_cb.is_bta_dm_active) {
    APPL_TRACE_WARNING("bta_dm_enable - device already started by another application");
    // The refusal goes to the callback of the new caller alone. The application that is already
    // running keeps its registration and hears nothing.
    if (p_cback != nullptr) {
      tBTA_DM_SEC sec{};
      sec.enable.status = BTA_FAILURE;
      p_cback(BTA_DM_ENABLE_EVT, &sec);
    }
    return;
  }
  // The old callback is carried over because p_cback may be null, in which case start_enable
  // leaves the stored one untouched.
  clear_cb(bta_dm_cb.p_sec_cback);
  start_enable(p_cback);
}

// Completes both directions of the power change. "On" builds the module's state from the
// configuration and reports ENABLE; "off" reports DISABLE, clears the state and starts an enable
// that was held meanwhile.
void bta_dm_sys_hw_cback(tBTA_SYS_HW_EVT status) {
  APPL_TRACE_DEBUG(" bta_dm_sys_hw_cback with event: %i", status);
  if (status == BTA_SYS_HW_ON_EVT) {
    const tBTA_DM_OPS &ops = bta_dm_ops();
    // The registration lasts for one power change. bta_dm_disable_conn_down_timer_cback registers
    // the callback again before it asks for power-off.
    bta_sys_hw_unregister(BTA_SYS_HW_BLUETOOTH);
    clear_cb(bta_dm_cb.p_sec_cback);
    // clear_cb has just reset this flag with the rest of the block, so it has to be set again or
    // the next enable would be accepted as a first one.
    bta_dm_cb.is_bta_dm_active = TRUE;
    bta_dm_di_cb = tBTA_DM_DI_CB{};
    bta_dm_search_reset_cb();
    ops.set_dev_class(p_bta_dm_cfg->dev_class);
    // From here on the core stack brings pairing, key and authorization requests to the callbacks
    // in bta_security.
    bta_dm_sec_ops().sec_register(&bta_security);
    ops.set_link_super_tout(p_bta_dm_cfg->link_timeout);
    ops.write_page_timeout(p_bta_dm_cfg->page_timeout);
    // Kept in the control block as well as given to the core stack, because link_up copies it as
    // the starting policy of a new peer and bta_dm_policy_cback edits it later.
    bta_dm_cb.cur_policy = p_bta_dm_cfg->policy_settings;
    ops.set_default_link_policy(bta_dm_cb.cur_policy);
    // Link, role and busy-level changes arrive through this callback, which turns them into
    // messages for bta_dm_acl_change.
    ops.reg_busy_level(bta_dm_bl_change_cback, nullptr, BTM_BL_UPDATE_MASK | BTM_BL_ROLE_CHG_MASK);
    tBTA_DM_SEC sec{};
    ops.get_local_addr(sec.enable.bd_addr);
    sec.enable.status = BTA_SUCCESS;
    sec_cback(BTA_DM_ENABLE_EVT, &sec);
    bta_sys_rm_register(bta_dm_rm_cback);
    bta_dm_init_pm();
    bta_sys_policy_register(bta_dm_policy_cback);
    if (ops.ext_create_record()) {
      // The timer has to run before the UUID is added: an update of the inquiry response made in
      // this window is then left to the timer's expiry.
      start_timer(bta_dm_cb.app_ready_timer, bta_dm_app_ready_timer_cback, BTA_DM_APP_READY_TIMER_MS);
      bta_sys_add_uuid(0x1200);
      bta_dm_di_cb.di_num++;  // the primary record
    }
  } else if (status == BTA_SYS_HW_OFF_EVT) {
    // Reported before the block is cleared, since clear_cb(nullptr) below removes the callback
    // that has to receive DISABLE.
    report_disable();
    // The held request and its callback are copied out first, because clear_cb wipes both fields.
    const BOOLEAN held = bta_dm_cb.enable_held;
    tBTA_DM_SEC_CBACK *p_cback = bta_dm_cb.p_held_cback != nullptr ? bta_dm_cb.p_held_cback : bta_dm_cb.p_sec_cback;
    clear_cb(nullptr);
    bta_sys_hw_unregister(BTA_SYS_HW_BLUETOOTH);
    bta_dm_cb.is_bta_dm_active = FALSE;
    if (held) {
      // The callback is put back before start_enable(nullptr), which then keeps it. The
      // application thus sees DISABLE first and, after the restart, ENABLE.
      bta_dm_cb.p_sec_cback = p_cback;
      start_enable(nullptr);
    }
  } else {
    APPL_TRACE_DEBUG(" --- ignored event");
  }
}

// Disabling runs over several steps. This one stops new connections and power management and sets
// a timer; the timer callbacks and link_down then lead to the power-off request, and DISABLE is
// reported when the hardware manager says "off".
void bta_dm_disable(BT_HDR *) {
  const tBTA_DM_OPS &ops = bta_dm_ops();
  ops.set_idle_timeout(kBdAny, 0);
  bta_sys_disable(BTA_SYS_HW_BLUETOOTH);
  ops.set_discoverability(0, 0, 0);
  ops.set_connectability(0, 0, 0);
  bta_dm_disable_pm();
  // While this is set, bta_dm_enable holds new requests and link_down watches for the last link to
  // go.
  bta_dm_disabling = 1;
  // With links up, 5 s are left for them to close; with none, the 1 s pause before power-off
  // starts at once.
  if (ops.num_acl_links() != 0)
    start_timer(bta_dm_cb.disable_timer, bta_dm_disable_timer_cback, BTA_DM_DISABLE_TIMER_MS);
  else
    start_timer(bta_dm_cb.disable_timer, bta_dm_disable_conn_down_timer_cback, BTA_DM_DISABLE_CONN_DOWN_TIMER_MS);
}

void bta_dm_disable_timer_cback(tGKI_TIMER_ENTRY *) {
  APPL_TRACE_EVENT(" bta_dm_disable_timer_cback  ");
  const tBTA_DM_OPS &ops = bta_dm_ops();
  if (ops.num_acl_links() != 0) {
    // The list does not shrink under this loop: link_down removes entries when the posted link
    // change is handled. When the last link has gone, link_down starts the 1 s timer that finishes
    // the disable.
    for (int i = 0; i < bta_dm_cb.device_list.count; ++i)
      ops.remove_acl(bta_dm_cb.device_list.peer_device[i].peer_bdaddr);
    return;
  }
  // No link left: release the controller as after the last link-down, so that DISABLE
  // comes once, through the hardware manager's "off", and the module is powered down.
  bta_sys_remove_uuid(0x1200);
  bta_dm_disable_conn_down_timer_cback(nullptr);
}

// Final step of a disable. The hardware callback was unregistered at "on", so it is registered
// again before the request, or the "off" that reports DISABLE would reach nobody here.
void bta_dm_disable_conn_down_timer_cback(tGKI_TIMER_ENTRY *) {
  bta_sys_hw_register(BTA_SYS_HW_BLUETOOTH, bta_dm_sys_hw_cback);
  bta_sys_hw_send(BTA_SYS_API_DISABLE_EVT, BTA_SYS_HW_BLUETOOTH);
  bta_dm_disabling = 0;
}

void bta_dm_app_ready_timer_cback(tGKI_TIMER_ENTRY *) { bta_dm_set_eir(nullptr); }

void bta_dm_set_dev_name(BT_HDR *p_msg) {
  const char *name = bta_sys_body<tBTA_DM_API_SET_NAME>(p_msg)->name;
  bta_dm_ops().set_local_name(name);
  // The inquiry response carries the name too, so it is rebuilt with the new one. Passing the name
  // saves reading it back from the core stack.
  bta_dm_set_eir(name);
}

void bta_dm_set_visibility(BT_HDR *p_msg) {
  const auto *p = bta_sys_body<tBTA_DM_API_SET_VISIBILITY>(p_msg);
  // One scan-enable write of the final value, not one per half with the other half's old bit.
  bta_dm_ops().set_visibility(p->disc_mode, p->conn_mode);
}

void bta_dm_set_afhchannels(BT_HDR *p_msg) {
  const auto *p = bta_sys_body<tBTA_DM_API_SET_AFH_CHANNELS>(p_msg);
  bta_dm_ops().set_afh_channels(p->first, p->last);
}

void bta_dm_reg_wifi_chan_notif(BT_HDR *p_msg) {
  const auto *p = bta_sys_body<tBTA_DM_API_REG_WIFI>(p_msg);
  // The flag travels inside the context pointer itself. It is widened through uintptr_t and there
  // is no memory behind it, so the receiver must convert it back and not dereference it.
  bta_dm_ops().reg_wifi_chan_notif(p->p_cback, reinterpret_cast<void *>(static_cast<uintptr_t>(p->flag)));
}

void bta_dm_tx_inqpower(BT_HDR *p_msg) {
  const INT8 power = bta_sys_body<tBTA_DM_API_TX_INQPWR>(p_msg)->tx_power;
  // An illegal value is the one failure traced here; other results pass without notice.
  if (bta_dm_ops().write_inq_tx_power(power) == BTM_ILLEGAL_VALUE)
    APPL_TRACE_ERROR("Invalid Inquiry Tx Power: %d", power);
}

void bta_dm_enable_test_mode(BT_HDR *) { bta_dm_ops().enable_test_mode(); }
// Test mode is left by resetting the device, not by a matching "off" command.
void bta_dm_disable_test_mode(BT_HDR *) { bta_dm_ops().device_reset(); }

void bta_dm_set_afh_channel_assesment(BT_HDR *p_msg) {
  bta_dm_ops().set_afh_assessment(bta_sys_body<tBTA_DM_API_SET_AFH_ASSESSMENT>(p_msg)->enable);
}

// ---- Security and bonding
namespace {
constexpr size_t kEventNameMax = 125;    // a name carried by a pairing or key event
constexpr size_t kFetchedNameMax = 126;  // AUTHORIZE, and a name read before a pairing event
const UINT8 kNoName[1] = {0};

// Writes up to max_chars + 1 bytes, so a limit of 125 needs a 126-byte field. Longer names are
// cut. A null source leaves the destination as it was, which is an empty name in the zeroed event
// structures used here.
void copy_name(UINT8 *dst, const UINT8 *src, size_t max_chars) {
  if (src == nullptr) return;
  const size_t n = strnlen(reinterpret_cast<const char *>(src), max_chars);
  std::memcpy(dst, src, n);
  dst[n] = '\0';
}
// A null class leaves the destination unchanged, so a destination that is reused must be zeroed
// first, as pairing_request does.
void copy_class(UINT8 *dst, const UINT8 *src) {
  if (src != nullptr) std::memcpy(dst, src, 3);
}
bool empty_name(const UINT8 *name) { return name == nullptr || name[0] == '\0'; }

// Raises the pairing request kept in the control block with the name given.
void raise_pending(const UINT8 *name, size_t max_chars) {
  // The event is taken and the slot emptied before the application is called. A second name result
  // for the same request then falls into the last branch and raises nothing.
  const tBTA_DM_SEC_EVT evt = bta_dm_cb.pin_evt;
  bta_dm_cb.pin_evt = BTA_DM_ENABLE_EVT;  // none pending
  tBTA_DM_SEC sec{};
  if (evt == BTA_DM_PIN_REQ_EVT) {
    std::memcpy(sec.pin_req.bd_addr, bta_dm_cb.pin_bd_addr, BD_ADDR_LEN);
    copy_name(sec.pin_req.bd_name, name, max_chars);
    copy_class(sec.pin_req.dev_class, bta_dm_cb.pin_dev_class);
  } else if (evt == BTA_DM_SP_CFM_REQ_EVT) {
    std::memcpy(sec.cfm_req.bd_addr, bta_dm_cb.pin_bd_addr, BD_ADDR_LEN);
    copy_class(sec.cfm_req.dev_class, bta_dm_cb.pin_dev_class);
    copy_name(sec.cfm_req.bd_name, name, max_chars);
    sec.cfm_req.num_val = bta_dm_cb.num_val;
    sec.cfm_req.just_works = bta_dm_cb.just_works;
    sec.cfm_req.loc_auth_req = bta_dm_cb.loc_auth_req;
    sec.cfm_req.rmt_auth_req = bta_dm_cb.rmt_auth_req;
  } else if (evt == BTA_DM_SP_KEY_NOTIF_EVT) {
    std::memcpy(sec.key_notif.bd_addr, bta_dm_cb.pin_bd_addr, BD_ADDR_LEN);
    copy_class(sec.key_notif.dev_class, bta_dm_cb.pin_dev_class);
    copy_name(sec.key_notif.bd_name, name, max_chars);
    // num_val serves two requests: the number to compare for a confirmation and the passkey for a
    // notification. bta_dm_sp_cback stores whichever belongs to the event.
    sec.key_notif.passkey = bta_dm_cb.num_val;
  } else {
    return;
  }
  sec_cback(evt, &sec);
}

void bta_dm_pinname_cback(void *p_data) {
  const auto *p = static_cast<const tBTM_REMOTE_DEV_NAME *>(p_data);
  // A failed name read still raises the request, with an empty name, so that pairing does not hang
  // on the missing name.
  const UINT8 *name = (p != nullptr && p->status == BTM_SUCCESS) ? p->remote_bd_name : kNoName;
  raise_pending(name, kFetchedNameMax);
}

// Keeps the request and raises it: at once with the name it carries, or after the peer's
// name was read when it carries none. Returns the answer for the core stack (1: waits).
tBTM_STATUS pairing_request(tBTA_DM_SEC_EVT evt, const BD_ADDR bd_addr, const UINT8 *dev_class, const UINT8 *bd_name,
                            const char *fail_trace) {
  // The request is stored before the name read starts, because bta_dm_pinname_cback gets nothing
  // but the name and takes the rest from here. There is one slot: a newer request replaces an
  // older one.
  bta_dm_cb.pin_evt = evt;
  std::memcpy(bta_dm_cb.pin_bd_addr, bd_addr, BD_ADDR_LEN);
  // Zeroed first because copy_class skips a null class, and the class of an earlier peer would
  // otherwise be reported for this one.
  std::memset(bta_dm_cb.pin_dev_class, 0, 3);
  copy_class(bta_dm_cb.pin_dev_class, dev_class);
  if (empty_name(bd_name)) {
    if (bta_dm_sec_ops().read_remote_name(bd_addr, bta_dm_pinname_cback) == BTM_CMD_STARTED) return BTM_CMD_STARTED;
    APPL_TRACE_WARNING("%s", fail_trace);
  }
  // Reached when the request brought a name or when the read could not start. In both cases the
  // core stack is told to wait, and the application's answer comes back through an action such as
  // bta_dm_pin_reply or bta_dm_confirm.
  raise_pending(bd_name != nullptr ? bd_name : kNoName, kEventNameMax);
  return BTM_CMD_STARTED;
}

// Translates the core stack's service id to the index the application knows and asks it for
// permission. The answer returns through bta_dm_auth_reply.
tBTM_STATUS bta_dm_authorize_cback(BD_ADDR bd_addr, const UINT8 *dev_class, const UINT8 *bd_name, const UINT8 *,
                                   UINT8 service_id, BOOLEAN) {
  tBTA_DM_SEC sec{};
  // Looks the id up backwards in the table: if entry 5 holds service_id, the application is told
  // service 5. Index 0 is not tried, and an index equal to BTA_DM_NUM_SEC_IDS afterwards means no
  // entry matched.
  int index = 1;
  while (index < BTA_DM_NUM_SEC_IDS && bta_service_id_to_btm_srv_id_lkup_tbl[index] != service_id) ++index;
  if (index < BTA_DM_NUM_SEC_IDS) {
    sec.authorize.service = static_cast<UINT8>(index);
  } else if (service_id >= BTA_DM_FIRST_SOCK_SEC_ID && service_id <= BTA_DM_LAST_SOCK_SEC_ID) {
    // Ids in the socket range have no table entry and are passed on unchanged.
    sec.authorize.service = service_id;
  } else {
    return BTM_NOT_AUTHORIZED;
  }
  // Without a callback nobody could answer, so the request is refused instead of being left
  // waiting.
  if (bta_dm_cb.p_sec_cback == nullptr) return BTM_NOT_AUTHORIZED;
  std::memcpy(sec.authorize.bd_addr, bd_addr, BD_ADDR_LEN);
  copy_name(sec.authorize.bd_name, bd_name, kFetchedNameMax);
  copy_class(sec.authorize.dev_class, dev_class);
  sec_cback(BTA_DM_AUTHORIZE_EVT, &sec);
  return BTM_CMD_STARTED;
}

tBTM_STATUS bta_dm_pin_cback(BD_ADDR bd_addr, const UINT8 *dev_class, const UINT8 *bd_name) {
  if (bta_dm_cb.p_sec_cback == nullptr) return BTM_NOT_AUTHORIZED;
  return pairing_request(BTA_DM_PIN_REQ_EVT, bd_addr, dev_class, bd_name,
                         " bta_dm_pin_cback() -> Failed to start Remote Name Request  ");
}

// A new key leads to one of two events: key types 0x80 and 0x81 are handed over as EXT_KEY, the
// others as a successful AUTH_CMPL that carries the key.
tBTM_STATUS bta_dm_new_link_key_cback(BD_ADDR bd_addr, const UINT8 *, const UINT8 *bd_name, const UINT8 *key,
                                      UINT8 key_type) {
  if (bta_dm_cb.p_sec_cback == nullptr) return BTM_CMD_STARTED;
  tBTA_DM_SEC sec{};
  if (key_type == 0x80 || key_type == 0x81) {
    // The core stack hands over a 16-byte key: the rest of the 32-byte field stays zero.
    std::memcpy(sec.ext_key.bd_addr, bd_addr, BD_ADDR_LEN);
    if (key != nullptr) std::memcpy(sec.ext_key.key, key, BTA_DM_LINK_KEY_LEN);
    sec.ext_key.key_type = key_type;
    sec_cback(BTA_DM_EXT_KEY_EVT, &sec);
    return BTM_CMD_STARTED;
  }
  std::memcpy(sec.auth_cmpl.bd_addr, bd_addr, BD_ADDR_LEN);
  copy_name(sec.auth_cmpl.bd_name, bd_name, kEventNameMax);
  sec.auth_cmpl.key_present = TRUE;
  if (key != nullptr) std::memcpy(sec.auth_cmpl.key, key, BTA_DM_LINK_KEY_LEN);
  sec.auth_cmpl.key_type = key_type;
  sec.auth_cmpl.success = TRUE;
  sec_cback(BTA_DM_AUTH_CMPL_EVT, &sec);
  return BTM_CMD_STARTED;
}

// The device manager never supplies keys: the core stack answers from its own records.
tBTM_STATUS bta_dm_link_key_request_cback(BD_ADDR, UINT8 *) { return BTM_NOT_AUTHORIZED; }

tBTM_STATUS bta_dm_authentication_complete_cback(BD_ADDR bd_addr, const UINT8 *, const UINT8 *bd_name, int result) {
  APPL_TRACE_DEBUG("bta_dm_authentication_complete_cback() %d", result);
  // A success raises nothing here: the successful AUTH_CMPL comes from bta_dm_new_link_key_cback,
  // together with the key.
  if (result == BTM_SUCCESS || bta_dm_cb.p_sec_cback == nullptr) return BTM_SUCCESS;
  tBTA_DM_SEC sec{};
  std::memcpy(sec.auth_cmpl.bd_addr, bd_addr, BD_ADDR_LEN);
  copy_name(sec.auth_cmpl.bd_name, bd_name, kEventNameMax);
  // The success field is left at the zero it was initialised with, which marks the event as a
  // failure. The result is narrowed to the one-byte reason field.
  sec.auth_cmpl.fail_reason = static_cast<UINT8>(result);
  sec_cback(BTA_DM_AUTH_CMPL_EVT, &sec);
  return BTM_SUCCESS;
}

// Called by the core stack when a cancel ends, and directly by bta_dm_bond_cancel when a cancel
// cannot start, so the application gets its event in both cases.
void bta_dm_bond_cancel_complete_cback(tBTM_STATUS result) {
  tBTA_DM_SEC sec{};
  sec.bond_cancel_cmpl.result = result == BTM_SUCCESS ? BTA_SUCCESS : BTA_FAILURE;
  sec_cback(BTA_DM_BOND_CANCEL_CMPL_EVT, &sec);
}

// Handles the simple pairing events. The return value is the answer for the core stack:
// BTM_CMD_STARTED means the reply comes later, BTM_SUCCESS that the data in p_data has been filled
// in.
tBTM_STATUS bta_dm_sp_cback(tBTM_SP_EVT event, tBTM_SP_EVT_DATA *p_data) {
  APPL_TRACE_EVENT("bta_dm_sp_cback: %d", event);
  if (bta_dm_cb.p_sec_cback == nullptr) return BTM_NOT_AUTHORIZED;
  tBTM_STATUS status = BTM_CMD_STARTED;
  switch (event) {
    case BTM_SP_IO_REQ_EVT: {
      tBTM_SP_IO_REQ &r = p_data->io_req;
      // The capability, out-of-band and authentication fields are changed in place through these
      // pointers; the core stack reads them from p_data after the return.
      bta_dm_co_io_req(r.bd_addr, &r.io_cap, &r.oob_data, &r.auth_req, r.is_orig);
      // Applied after the call-out so that it has the last word: whatever auth_req was chosen
      // above, 0 is what goes back.
      if (bta_dm_cb.just_works_override) {
        APPL_TRACE_DEBUG("Overriding auth_req:%d => %d", r.auth_req, 0);
        r.auth_req = 0;
      }
      APPL_TRACE_EVENT("io mitm: %d oob_data:%d", r.auth_req, r.oob_data);
      return BTM_SUCCESS;
    }
    case BTM_SP_IO_RSP_EVT: {
      const tBTM_SP_IO_RSP &r = p_data->io_rsp;
      bta_dm_co_io_rsp(r.bd_addr, r.io_cap, r.oob_data, r.auth_req);
      break;
    }
    case BTM_SP_CFM_REQ_EVT: {
      const tBTM_SP_CFM_REQ &r = p_data->cfm_req;
      // These values have to be stored before pairing_request is called, since it may raise the
      // event before it returns and raise_pending reads them from the control block.
      bta_dm_cb.just_works = r.just_works;
      bta_dm_cb.num_val = r.num_val;
      bta_dm_cb.loc_auth_req = r.loc_auth_req;
      bta_dm_cb.rmt_auth_req = r.rmt_auth_req;
      APPL_TRACE_WARNING(" bta_dm_sp_cback() loc_auth_req = 0x%x rmt_auth_req 0x%x ", r.loc_auth_req, r.rmt_auth_req);
      status = pairing_request(BTA_DM_SP_CFM_REQ_EVT, r.bd_addr, r.dev_class, r.bd_name,
                               " bta_dm_sp_cback() -> Failed to start Remote Name Request  ");
      break;
    }
    case BTM_SP_KEY_NOTIF_EVT: {
      const tBTM_SP_KEY_NOTIF &r = p_data->key_notif;
      bta_dm_cb.num_val = r.passkey;
      status = pairing_request(BTA_DM_SP_KEY_NOTIF_EVT, r.bd_addr, r.dev_class, r.bd_name,
                               " bta_dm_sp_cback() -> Failed to start Remote Name Request  ");
      break;
    }
    case BTM_SP_KEYPRESS_EVT: {
      tBTA_DM_SEC sec{};
      std::memcpy(sec.key_press.bd_addr, p_data->key_press.bd_addr, BD_ADDR_LEN);
      sec.key_press.notif_type = p_data->key_press.notif_type;
      sec_cback(BTA_DM_SP_KEYPRESS_EVT, &sec);
      break;
    }
    case BTM_SP_UPGRADE_EVT:
      // The decision is written straight into p_data, where the core stack picks it up.
      bta_dm_co_lk_upgrade(p_data->upgrade.bd_addr, &p_data->upgrade.upgrade);
      break;
    case BTM_SP_COMPLT_EVT:
      break;
    default:  // passkey entry and the rest: not offered
      status = BTM_NOT_AUTHORIZED;
      break;
  }
  APPL_TRACE_EVENT("dm status: %d", status);
  return status;
}

// A copy of the peer's trusted-service mask (zeros when the core stack has no record).
void trusted_mask_of(const BD_ADDR bd_addr, UINT32 mask[BTM_SEC_SERVICE_ARRAY_SIZE]) {
  // The size is spelled out because mask is a pointer inside this function, and sizeof(mask) would
  // give the size of the pointer.
  std::memset(mask, 0, sizeof(UINT32) * BTM_SEC_SERVICE_ARRAY_SIZE);
  const UINT32 *p = bta_dm_sec_ops().read_trusted_mask(bd_addr);
  if (p != nullptr) std::memcpy(mask, p, sizeof(UINT32) * BTM_SEC_SERVICE_ARRAY_SIZE);
}
// One bit per security id, 32 to a word: id 37 sets bit 5 of word 1. The caller keeps sec_id below
// 32 times the number of words.
void trust(UINT32 mask[BTM_SEC_SERVICE_ARRAY_SIZE], UINT8 sec_id) { mask[sec_id / 32] |= 1u << (sec_id % 32); }
}  // namespace

// Filled by position, so the entries must stay in the field order of tBTM_APPL_INFO.
const tBTM_APPL_INFO bta_security = {
    bta_dm_authorize_cback,
    bta_dm_pin_cback,
    bta_dm_new_link_key_cback,
    bta_dm_link_key_request_cback,
    bta_dm_authentication_complete_cback,
    nullptr,  // access-abort notice: not used
    bta_dm_bond_cancel_complete_cback,
    bta_dm_sp_cback,
};

// The override lasts until it is reset or the control block is cleared. An enable clears the
// block, so the override has to be set again after one.
void bta_dm_set_just_works(void) {
  APPL_TRACE_DEBUG("bta_dm_set_just_works()");
  bta_dm_cb.just_works_override = TRUE;
}
void bta_dm_reset_just_works(void) {
  APPL_TRACE_DEBUG("bta_dm_reset_just_works()");
  bta_dm_cb.just_works_override = FALSE;
}

void bta_dm_pin_reply(BT_HDR *p_msg) {
  const auto *p = bta_sys_body<tBTA_DM_API_PIN_REPLY>(p_msg);
  UINT32 mask[BTM_SEC_SERVICE_ARRAY_SIZE];
  // The peer's present mask is sent back with the reply, so that answering a PIN request does not
  // take away trust granted earlier.
  trusted_mask_of(p->bd_addr, mask);
  // The API turned an empty or over-long PIN into a refusal; check again for a posted message.
  if (p->accept && p->pin_len >= 1 && p->pin_len <= PIN_CODE_LEN)
    bta_dm_sec_ops().pin_code_reply(p->bd_addr, BTM_SUCCESS, p->pin_len, p->p_pin, mask);
  else
    bta_dm_sec_ops().pin_code_reply(p->bd_addr, BTM_NOT_AUTHORIZED, 0, nullptr, mask);
}

// BTA_DM_AUTH_FAIL refuses. BTA_DM_AUTH_PERM allows and also marks the service as trusted. Another
// response allows this access and leaves the mask as it was.
void bta_dm_auth_reply(BT_HDR *p_msg) {
  const auto *p = bta_sys_body<tBTA_DM_API_AUTH_REPLY>(p_msg);
  UINT32 mask[BTM_SEC_SERVICE_ARRAY_SIZE];
  trusted_mask_of(p->bd_addr, mask);
  // The range check guards the table lookup: a service at or above BTA_DM_NUM_SEC_IDS, such as a
  // socket id, is allowed but gets no lasting trust.
  if (p->response == BTA_DM_AUTH_PERM && p->service < BTA_DM_NUM_SEC_IDS)
    trust(mask, bta_service_id_to_btm_srv_id_lkup_tbl[p->service]);
  bta_dm_sec_ops().device_authorized(p->bd_addr, p->response == BTA_DM_AUTH_FAIL ? BTM_NOT_AUTHORIZED : BTM_SUCCESS,
                                     mask);
}

void bta_dm_confirm(BT_HDR *p_msg) {
  const auto *p = bta_sys_body<tBTA_DM_API_CONFIRM>(p_msg);
  // The test is for TRUE exactly, so another non-zero value counts as a refusal.
  bta_dm_sec_ops().confirm_reply(p->accept == TRUE ? BTM_SUCCESS : BTM_NOT_AUTHORIZED, p->bd_addr);
}

void bta_dm_passkey_cancel(BT_HDR *p_msg) {
  // Cancelling is a negative passkey reply; the passkey of 0 is a filler.
  bta_dm_sec_ops().passkey_reply(BTM_NOT_AUTHORIZED, bta_sys_body<tBTA_DM_API_PEER>(p_msg)->bd_addr, 0);
}

void bta_dm_bond(BT_HDR *p_msg) {
  const auto *p = bta_sys_body<tBTA_DM_API_PEER>(p_msg);
  const tBTM_STATUS st = bta_dm_sec_ops().sec_bond(p->bd_addr, 0, nullptr, nullptr);
  // Once the bonding has started, its outcome arrives through the security callbacks. Other
  // results end here, so the AUTH_CMPL event is raised directly, with success set when the core
  // stack answered BTM_SUCCESS.
  if (st == BTM_CMD_STARTED || bta_dm_cb.p_sec_cback == nullptr) return;
  tBTA_DM_SEC sec{};
  std::memcpy(sec.auth_cmpl.bd_addr, p->bd_addr, BD_ADDR_LEN);
  const char *name = bta_dm_sec_ops().read_dev_name(p->bd_addr);
  copy_name(sec.auth_cmpl.bd_name, reinterpret_cast<const UINT8 *>(name), kEventNameMax);
  sec.auth_cmpl.fail_reason = BTA_FAILURE;
  sec.auth_cmpl.success = st == BTM_SUCCESS;
  sec_cback(BTA_DM_AUTH_CMPL_EVT, &sec);
}

void bta_dm_bond_cancel(BT_HDR *p_msg) {
  APPL_TRACE_EVENT(" bta_dm_bond_cancel ");
  const tBTM_STATUS st = bta_dm_sec_ops().sec_bond_cancel(bta_sys_body<tBTA_DM_API_PEER>(p_msg)->bd_addr);
  // Relies on the order of the status codes: BTM_SUCCESS (0) and BTM_CMD_STARTED (1) are accepted,
  // and higher codes mean the cancel was refused and no callback will follow.
  if (st > BTM_CMD_STARTED) bta_dm_bond_cancel_complete_cback(BTM_ERR_PROCESSING);
}

void bta_dm_add_device(BT_HDR *p_msg) {
  const auto *p = bta_sys_body<tBTA_DM_API_ADD_DEVICE>(p_msg);
  UINT32 mask[BTM_SEC_SERVICE_ARRAY_SIZE] = {0, 0, 0};
  // Bit n of tm stands for table index n: tm = 0x6 trusts the services of entries 1 and 2, each
  // under its core stack id. Without is_trusted the mask stays zero, whatever tm holds.
  if (p->is_trusted)
    for (int id = 0; id < BTA_DM_NUM_SEC_IDS; ++id)
      if (p->tm & (1u << id)) trust(mask, bta_service_id_to_btm_srv_id_lkup_tbl[id]);
  // A null class or key tells the core stack that the value is not known, so an unset field of the
  // message is not taken for real data.
  if (!bta_dm_sec_ops().add_device(p->bd_addr, p->dc_known ? p->dc : nullptr, nullptr, nullptr, mask,
                                   p->link_key_known ? p->link_key : nullptr, p->key_type, p->io_cap))
    APPL_TRACE_ERROR("BTA_DM: Error adding device %08x%04x",
                     (p->bd_addr[0] << 24) + (p->bd_addr[1] << 16) + (p->bd_addr[2] << 8) + p->bd_addr[3],
                     (p->bd_addr[4] << 8) + p->bd_addr[5]);
}

// ---- Search and service discovery (module 2)
tBTA_DM_SEARCH_CB bta_dm_search_cb;

namespace {
constexpr INT32 BTA_DM_SEARCH_TIMER_MS = 5000;
constexpr UINT16 kUuidPnp = 0x1200;
constexpr UINT16 kUuidL2cap = 0x0100;  // every record carries it: one search returns all records
constexpr UINT16 kUuidRfcomm = 0x0003;
constexpr UINT16 kAttrServiceClassList = 0x0001;
constexpr UINT16 kAttrProtocolList = 0x0004;
constexpr UINT16 kAttrMakerExt = 0x8001;

tBTA_DM_SEARCH_CB &scb = bta_dm_search_cb;

void search_cback(tBTA_DM_SEARCH_EVT evt, tBTA_DM_SEARCH *p) {
  if (scb.p_search_cback != nullptr) scb.p_search_cback(evt, p);
}

// Returns a message with a zeroed body, so fields a caller leaves alone read as 0, or null when no
// buffer is free. Callers check for null and give up the post.
template <typename T>
BT_HDR *new_msg(UINT16 event) {
  BT_HDR *p = bta_sys_get_msg(event, sizeof(T));
  if (p != nullptr) std::memset(p->data, 0, sizeof(T));
  return p;
}

void post_search_cmpl() {
  BT_HDR *p = bta_sys_get_msg(BTA_DM_SEARCH_CMPL_EVT, 0);
  if (p == nullptr) return;
  // The same event also ends a device-id discovery. bta_dm_search_cmpl tells the two apart by this
  // header field, as the message has no body.
  p->layer_specific = BTA_DM_SEARCH_CMPL_SEARCH;
  bta_sys_sendmsg(p);
}

// The cleared pointer matters beyond the free: find_services takes a non-null p_sdp_db to mean
// that an SDP search still owns the database.
void free_sdp_db() {
  if (scb.p_sdp_db != nullptr) GKI_freebuf(scb.p_sdp_db);
  scb.p_sdp_db = nullptr;
}

// The peer's name for DISCOVERY_RESULT: ours when read, else the core stack's record.
void post_discovery_result(UINT8 result) {
  // Results travel as messages, not direct calls, so that they are handled after the current
  // action has returned. Without a buffer this result is lost.
  BT_HDR *p = new_msg<tBTA_DM_DISC_RESULT>(BTA_DM_DISCOVERY_RESULT_EVT);
  if (p == nullptr) return;
  tBTA_DM_DISC_RES &r = bta_sys_body<tBTA_DM_DISC_RESULT>(p)->result.disc_res;
  r.result = result;
  r.services = scb.services_found;
  std::memcpy(r.bd_addr, scb.peer_bdaddr, BD_ADDR_LEN);
  const char *name = scb.peer_name;
  if (name[0] == '\0') {
    const char *stored = bta_dm_sec_ops().read_dev_name(scb.peer_bdaddr);
    if (stored != nullptr) name = stored;
  }
  // Cut to one byte less than the field so that the terminator fits.
  const size_t n = strnlen(name, BTA_DM_REM_NAME_LEN - 1);
  std::memcpy(r.bd_name, name, n);
  r.bd_name[n] = '\0';
  bta_sys_sendmsg(p);
}

UINT8 loop_end_result() {
  if (scb.peer_scn != 0) {
    APPL_TRACE_EVENT(" Piggy back the SCN over result field  SCN=%d", scb.peer_scn);
    // One byte carries both outcomes: a server channel of 5 is reported as BTA_DM_SCN_BASE + 5,
    // and without a channel the result is plain success.
    return static_cast<UINT8>(BTA_DM_SCN_BASE + scb.peer_scn);
  }
  return BTA_SUCCESS;
}

// Starts at most one SDP search per call and returns. bta_dm_sdp_result calls it again while bits
// remain in services_to_search, and service_index remembers the position between calls. When no
// service is left, the device's result is posted.
void find_services() {
  while (scb.service_index <= BTA_USER_SERVICE_ID) {
    const UINT8 index = scb.service_index;
    if (!(scb.services_to_search & (1u << index))) {
      ++scb.service_index;
      continue;
    }
    if (scb.p_sdp_db != nullptr) {
      // A search that ended during a cancel left its SDP search running: the database is
      // still that search's until its result comes.
      APPL_TRACE_WARNING("bta_dm_find_services: an earlier SDP search still runs");
      post_discovery_result(BTA_FAILURE);
      return;
    }
    scb.p_sdp_db = static_cast<tSDP_DISCOVERY_DB *>(GKI_getbuf(BTA_DM_SDP_DB_SIZE));
    if (scb.p_sdp_db == nullptr) {
      APPL_TRACE_ERROR("#### Failed to allocate SDP DB buffer! ####");
      // Without a buffer the service is dropped from the search and the loop tries the next one,
      // so a shortage shortens the search but does not stall it.
      scb.services_to_search &= ~(1u << index);
      ++scb.service_index;
      continue;
    }
    tSDP_UUID uuid{};
    uuid.len = 2;
    UINT16 attrs[2] = {kAttrServiceClassList, 0};
    UINT16 num_attrs = 1;
    // Searching for everything takes two searches instead of one per service. The first looks for
    // 0x1200 and clears bit 0. The next clears the remaining bits and fetches the general records,
    // from which bta_dm_sdp_result reads the other services.
    if (scb.services == BTA_ALL_SERVICE_MASK) {
      APPL_TRACE_ERROR("services_to_search = %08x", scb.services_to_search);
      if (scb.services_to_search & 1u) {
        scb.services_to_search &= ~1u;
        uuid.uu.uuid16 = kUuidPnp;
      } else {
        scb.services_to_search = 0;
        uuid.uu.uuid16 = kUuidL2cap;
      }
    } else if (index == BTA_USER_SERVICE_ID) {
      uuid = scb.uuid;
      scb.services_to_search &= ~(1u << index);
    } else {
      uuid.uu.uuid16 = bta_service_id_to_uuid_lkup_tbl[index];
      scb.services_to_search &= ~(1u << index);
    }
    // The extra attribute depends on the search: 0x8001 is what service_in_db demands of a 0x1200
    // record, and the protocol list is where it finds the server channel for the caller's own
    // UUID.
    if (uuid.len == 2 && uuid.uu.uuid16 == kUuidPnp) attrs[num_attrs++] = kAttrMakerExt;
    else if (index == BTA_USER_SERVICE_ID) attrs[num_attrs++] = kAttrProtocolList;
    APPL_TRACE_ERROR("****************search UUID = %04x***********", uuid.uu.uuid16);
    SDP_InitDiscoveryDb(scb.p_sdp_db, BTA_DM_SDP_DB_SIZE, 1, &uuid, num_attrs, attrs);
    // Once started, the SDP search uses the database until bta_dm_sdp_callback reports. It may be
    // freed here only because the start failed.
    if (bta_dm_search_ops().service_search_attr(scb.peer_bdaddr, scb.p_sdp_db, bta_dm_sdp_callback)) {
      // Advanced after the start, so the result handler finds the searched service at
      // service_index - 1 and can read 0 as "no search was started".
      ++scb.service_index;
      return;
    }
    free_sdp_db();
    // Beyond the loop's limit, so that nothing more is searched for this device until
    // discover_device sets the index back to 0.
    scb.service_index = BTA_USER_SERVICE_ID + 2;
    post_discovery_result(BTA_FAILURE);  // the search could not start
    return;
  }
  post_discovery_result(loop_end_result());
}

// Starts reading the peer's name; true when the result is awaited.
bool read_remote_device_name(const BD_ADDR bd_addr) {
  APPL_TRACE_DEBUG("bta_dm_read_remote_device_name");
  scb.peer_name[0] = '\0';
  const tBTM_STATUS st = bta_dm_sec_ops().read_remote_name(bd_addr, bta_dm_remname_cback);
  if (st == BTM_CMD_STARTED) {
    APPL_TRACE_DEBUG("bta_dm_read_remote_device_name: BTM_ReadRemoteDeviceName is started");
    return true;
  }
  // Another name request occupies the core stack. The notification reports names as they arrive,
  // and bta_dm_service_search_remname_cback checks whether one is for this peer or asks again.
  if (st == BTM_BUSY) {
    APPL_TRACE_DEBUG("bta_dm_read_remote_device_name: BTM_ReadRemoteDeviceName is busy");
    bta_dm_sec_ops().add_rmt_name_notify(bta_dm_service_search_remname_cback);
    return true;
  }
  APPL_TRACE_WARNING("bta_dm_read_remote_device_name: BTM_ReadRemoteDeviceName returns 0x%02X", st);
  return false;
}

// Runs in two passes for a device. The first starts the name read and returns. The name message
// leads back here through name_result with name_discover_done set, and this pass goes on to the
// services. A known name skips the first pass.
void discover_device(const BD_ADDR bd_addr) {
  APPL_TRACE_DEBUG("bta_dm_discover_device, BDA:0x%02X%02X%02X%02X%02X%02X", bd_addr[0], bd_addr[1], bd_addr[2],
                   bd_addr[3], bd_addr[4], bd_addr[5]);
  // memmove is needed because name_result passes scb.peer_bdaddr itself, so source and destination
  // can be the same.
  std::memmove(scb.peer_bdaddr, bd_addr, BD_ADDR_LEN);
  if (!scb.name_discover_done && (scb.p_btm_inq_info == nullptr || !scb.p_btm_inq_info->appl_knows_rem_name)) {
    if (read_remote_device_name(scb.peer_bdaddr)) return;
    scb.name_discover_done = TRUE;
  }
  if (scb.services != 0) {
    scb.services_found = 0;
    scb.service_index = 0;
    scb.services_to_search = scb.services;
    scb.peer_scn = 0;
    if (scb.p_btm_inq_info != nullptr && scb.uuid.len == 0) APPL_TRACE_EVENT("EIR_SERVICE_NOT_USE");
    // If no link exists yet, the search will open one. bta_dm_search_result then waits for that
    // link to go before it turns to the next device.
    scb.wait_disc = !bta_dm_sec_ops().is_acl_up(scb.peer_bdaddr);
    scb.sdp_results = FALSE;
    find_services();
    return;
  }
  // Without services to look for, the result carries the name alone.
  scb.services_found = 0;
  post_discovery_result(BTA_SUCCESS);
}

void discover_next_device() {
  APPL_TRACE_DEBUG("bta_dm_discover_next_device");
  // The current inquiry entry is the cursor of the walk, so p_btm_inq_info must still point at the
  // device just finished. Null ends the walk and completes the search.
  scb.p_btm_inq_info = bta_dm_search_ops().inq_db_next(scb.p_btm_inq_info);
  if (scb.p_btm_inq_info != nullptr) {
    scb.name_discover_done = FALSE;
    scb.peer_name[0] = '\0';
    discover_device(scb.p_btm_inq_info->results.remote_bd_addr);
    return;
  }
  scb.services = 0;
  post_search_cmpl();
}

// Whether the service of index was found in the database (0x1200 only with its 0x8001).
bool service_in_db(UINT8 index) {
  const tBTA_DM_SEARCH_OPS &ops = bta_dm_search_ops();
  // The caller's own UUID has no table entry. If its record lists RFCOMM, the channel number is
  // stored as a side effect in peer_scn, from where loop_end_result adds it to the result.
  if (index == BTA_USER_SERVICE_ID) {
    if (scb.uuid.len == 0) return false;
    tSDP_DISC_REC *rec = ops.find_service_uuid_in_db(scb.p_sdp_db, &scb.uuid, nullptr);
    if (rec == nullptr) return false;
    tSDP_PROTOCOL_ELEM pe{};
    if (ops.find_protocol_elem(rec, kUuidRfcomm, &pe) && pe.num_params > 0)
      scb.peer_scn = static_cast<UINT8>(pe.params[0]);
    return true;
  }
  // Keeps the index inside the UUID table; ids from here up have no UUID to look for.
  if (index >= BTA_MAX_SERVICE_ID) return false;
  const UINT16 uuid = bta_service_id_to_uuid_lkup_tbl[index];
  // Passing the last record continues the search behind it. This matters for 0x1200, where a first
  // record without 0x8001 must not hide a later one that has it.
  for (tSDP_DISC_REC *rec = ops.find_service_in_db(scb.p_sdp_db, uuid, nullptr); rec != nullptr;
       rec = ops.find_service_in_db(scb.p_sdp_db, uuid, rec)) {
    if (uuid != kUuidPnp || ops.find_attribute_in_rec(rec, kAttrMakerExt) != nullptr) return true;
  }
  return false;
}

void finish_device(UINT8 result) {
  // The name notification is removed before the final result, so that a name arriving late does
  // not restart work on a finished device.
  bta_dm_sec_ops().delete_rmt_name_notify(bta_dm_service_search_remname_cback);
  post_discovery_result(result);
}

void take_name(const BD_ADDR bd_addr, const char *name) {
  std::memcpy(scb.peer_bdaddr, bd_addr, BD_ADDR_LEN);
  const size_t n = name != nullptr ? strnlen(name, BTA_DM_REM_NAME_LEN - 1) : 0;
  if (n > 0) std::memcpy(scb.peer_name, name, n);
  scb.peer_name[n] = '\0';
}

void post_rem_name() {
  // Set even when the name is empty. discover_device would otherwise ask for the name again after
  // a failed read and never reach the services.
  scb.name_discover_done = TRUE;
  bta_dm_sec_ops().delete_rmt_name_notify(bta_dm_service_search_remname_cback);
  BT_HDR *p = new_msg<tBTA_DM_REM_NAME>(BTA_DM_REMT_NAME_EVT);
  if (p == nullptr) return;
  auto *r = bta_sys_body<tBTA_DM_REM_NAME>(p);
  std::memcpy(r->bd_addr, scb.peer_bdaddr, BD_ADDR_LEN);
  std::memcpy(r->bd_name, scb.peer_name, BTA_DM_REM_NAME_LEN);
  bta_sys_sendmsg(p);
}

void name_result(BT_HDR *p_msg, tBTM_INQ_INFO *p_entry) {
  const auto *p = bta_sys_body<tBTA_DM_REM_NAME>(p_msg);
  // Remembered in the inquiry entry so that a later discovery of this device can skip the name
  // read. An empty name is not recorded as known.
  if (p->bd_name[0] != '\0' && p_entry != nullptr) p_entry->appl_knows_rem_name = TRUE;
  discover_device(scb.peer_bdaddr);
}
}  // namespace

// Same order as in clear_cb: the timer and both buffers are released before the assignment erases
// the entry and the pointers to them.
void bta_dm_search_reset_cb(void) {
  stop_timer(scb.search_timer);
  free_sdp_db();
  if (scb.p_search_queue != nullptr) GKI_freebuf(scb.p_search_queue);
  scb = tBTA_DM_SEARCH_CB{};
}

namespace {
// Takes the request body, not the message, so that bta_dm_rs_cback can run it again from the copy
// held in the control block.
void search_start(tBTA_DM_API_SEARCH *p) {
  const tBTA_DM_SEARCH_OPS &ops = bta_dm_search_ops();
  APPL_TRACE_DEBUG("bta_dm_search_start avoid_scatter=%d", p_bta_dm_cfg->avoid_scatter);
  // An inquiry beside a stream whose link is slave would make a scatternet: master first.
  if (p_bta_dm_cfg->avoid_scatter && !p->rs_res && bta_dm_check_av(bta_dm_rs_cback)) {
    // The request is copied because it must outlive this message. The search continues from
    // bta_dm_rs_cback when the role switch ends.
    bta_dm_cb.rs_event = BTA_DM_API_SEARCH_EVT;
    bta_dm_cb.search_msg = *p;
    return;
  }
  // Emptied first, so that the walk over the inquiry entries afterwards meets the devices of this
  // inquiry and not older ones.
  ops.clear_inq_db(nullptr);
  scb.p_search_cback = p->p_cback;
  scb.services = p->services;
  const tBTM_STATUS st = ops.start_inquiry(&p->inq_params, bta_dm_inq_results_cb, bta_dm_inq_cmpl_cb);
  APPL_TRACE_EVENT("bta_dm_search_start status=%d", st);
  scb.inq_active = st == BTM_CMD_STARTED;
  // A failed start posts an inquiry completion with 0 responses. The search then ends along the
  // normal path through bta_dm_inq_cmpl.
  if (st != BTM_CMD_STARTED) {
    APPL_TRACE_DEBUG("bta_dm_inq_cmpl_cb");
    BT_HDR *m = new_msg<tBTA_DM_INQUIRY_CMPL>(BTA_DM_INQUIRY_CMPL_EVT);
    if (m != nullptr) bta_sys_sendmsg(m);
  }
}
}  // namespace

void bta_dm_search_start(BT_HDR *p_msg) { search_start(bta_sys_body<tBTA_DM_API_SEARCH>(p_msg)); }

void bta_dm_rs_cback(void *) {
  APPL_TRACE_WARNING("bta_dm_rs_cback:%d", bta_dm_cb.rs_event);
  // Only a held search runs here: a cancel, a disable or another caller's switch leaves none.
  if (bta_dm_cb.rs_event != BTA_DM_API_SEARCH_EVT) return;
  // Marks the request as having waited already, so search_start does not hold it a second time.
  // Clearing rs_event makes a repeated callback harmless.
  bta_dm_cb.search_msg.rs_res = TRUE;
  bta_dm_cb.rs_event = 0;
  search_start(&bta_dm_cb.search_msg);
}

void bta_dm_inq_results_cb(tBTM_INQ_RESULTS *p_inq, UINT8 *p_eir) {
  tBTA_DM_SEARCH r{};
  std::memcpy(r.inq_res.bd_addr, p_inq->remote_bd_addr, BD_ADDR_LEN);
  std::memcpy(r.inq_res.dev_class, p_inq->dev_class, 3);
  // Bit 5 of the middle class byte is the limited discoverable bit of the class of device.
  r.inq_res.is_limited = (p_inq->dev_class[1] & 0x20) ? TRUE : FALSE;
  r.inq_res.rssi = p_inq->rssi;
  r.inq_res.p_eir = p_eir;
  tBTM_INQ_INFO *entry = bta_dm_search_ops().inq_db_read(p_inq->remote_bd_addr);
  if (entry != nullptr) r.inq_res.remt_name_not_required = FALSE;
  search_cback(BTA_DM_INQ_RES_EVT, &r);
  // The application can set remt_name_not_required inside the callback, for example when it
  // already has the name. The entry is then marked and discover_device skips the name read, so the
  // test has to come after the call.
  if (entry != nullptr && r.inq_res.remt_name_not_required) entry->appl_knows_rem_name = TRUE;
}

void bta_dm_inq_cmpl_cb(void *p_result) {
  APPL_TRACE_DEBUG("bta_dm_inq_cmpl_cb");
  BT_HDR *p = new_msg<tBTA_DM_INQUIRY_CMPL>(BTA_DM_INQUIRY_CMPL_EVT);
  if (p == nullptr) return;
  // A null result leaves the count at the zero from new_msg.
  if (p_result != nullptr) bta_sys_body<tBTA_DM_INQUIRY_CMPL>(p)->num = static_cast<tBTM_INQUIRY_CMPL *>(p_result)->num_resp;
  bta_sys_sendmsg(p);
}

void bta_dm_inq_cmpl(BT_HDR *p_msg) {
  APPL_TRACE_DEBUG("bta_dm_inq_cmpl");
  scb.inq_active = FALSE;
  tBTA_DM_SEARCH r{};
  r.inq_cmpl.num_resps = bta_sys_body<tBTA_DM_INQUIRY_CMPL>(p_msg)->num;
  search_cback(BTA_DM_INQ_CMPL_EVT, &r);
  // With the inquiry reported, the walk over the found devices starts at the first entry. Later
  // steps go through discover_next_device until no entry is left.
  scb.p_btm_inq_info = bta_dm_search_ops().inq_db_first();
  if (scb.p_btm_inq_info != nullptr) {
    scb.name_discover_done = FALSE;
    scb.peer_name[0] = '\0';
    discover_device(scb.p_btm_inq_info->results.remote_bd_addr);
    return;
  }
  scb.services = 0;
  post_search_cmpl();
}

void bta_dm_discover(BT_HDR *p_msg) {
  const auto *p = bta_sys_body<tBTA_DM_API_DISCOVER>(p_msg);
  APPL_TRACE_EVENT("bta_dm_discover services_to_search=0x%04X", p->services);
  scb.p_search_cback = p->p_cback;
  scb.services = p->services;
  scb.services_to_search = p->services;
  scb.service_index = 0;
  scb.services_found = 0;
  scb.peer_name[0] = '\0';
  scb.name_discover_done = FALSE;
  // Null if the peer is not in the inquiry database. discover_device then reads the name, since
  // nothing says that the application knows it.
  scb.p_btm_inq_info = bta_dm_search_ops().inq_db_read(p->bd_addr);
  scb.uuid = p->uuid;
  discover_device(p->bd_addr);
}

void bta_dm_remname_cback(void *p_data) {
  const auto *p = static_cast<const tBTM_REMOTE_DEV_NAME *>(p_data);
  // A failed read becomes an empty name and the search goes on to the services.
  const char *name = (p != nullptr && p->status == BTM_SUCCESS) ? reinterpret_cast<const char *>(p->remote_bd_name) : "";
  take_name(scb.peer_bdaddr, name);
  post_rem_name();
}

void bta_dm_service_search_remname_cback(BD_ADDR bd_addr, const UINT8 *, const UINT8 *bd_name) {
  const char *name = bd_name != nullptr ? reinterpret_cast<const char *>(bd_name) : "";
  APPL_TRACE_DEBUG("bta_dm_service_search_remname_cback name=<%.126s>", name);
  if (std::memcmp(bd_addr, scb.peer_bdaddr, BD_ADDR_LEN) != 0) {
    // Someone else's name came in: ask again for ours.
    const tBTM_STATUS st = bta_dm_sec_ops().read_remote_name(scb.peer_bdaddr, bta_dm_remname_cback);
    // The notification stays registered, so the next name to arrive leads back here for another
    // try.
    if (st == BTM_BUSY) {
      APPL_TRACE_DEBUG("bta_dm_service_search_remname_cback: BTM_ReadRemoteDeviceName is busy");
      return;
    }
    if (st == BTM_CMD_STARTED) return;
    APPL_TRACE_WARNING("bta_dm_service_search_remname_cback: BTM_ReadRemoteDeviceName returns 0x%02X", st);
    // The name of this peer cannot be read now. It is taken as empty, because waiting further
    // would leave the search without an event to move it on.
    name = "";
  }
  take_name(scb.peer_bdaddr, name);
  post_rem_name();
}

void bta_dm_rmt_name(BT_HDR *p_msg) {
  APPL_TRACE_DEBUG("bta_dm_rmt_name");
  name_result(p_msg, scb.p_btm_inq_info);
}

void bta_dm_disc_rmt_name(BT_HDR *p_msg) {
  APPL_TRACE_DEBUG("bta_dm_disc_rmt_name");
  // A single-device discovery finds its entry by address, whereas a search uses the entry its walk
  // stands on.
  name_result(p_msg, bta_dm_search_ops().inq_db_read(bta_sys_body<tBTA_DM_REM_NAME>(p_msg)->bd_addr));
}

void bta_dm_sdp_callback(UINT16 sdp_status) {
  BT_HDR *p = new_msg<tBTA_DM_SDP_RESULT>(BTA_DM_SDP_RESULT_EVT);
  if (p == nullptr) return;
  bta_sys_body<tBTA_DM_SDP_RESULT>(p)->sdp_result = sdp_status;
  bta_sys_sendmsg(p);
}

void bta_dm_sdp_result(BT_HDR *p_msg) {
  const UINT16 r = bta_sys_body<tBTA_DM_SDP_RESULT>(p_msg)->sdp_result;
  if (scb.p_sdp_db == nullptr || scb.service_index == 0) {
    free_sdp_db();  // a result without a search of ours
    return;
  }
  // An empty answer and a full database count as completed searches: what was received is still
  // read, and the remaining services are still tried.
  if (r == SDP_SUCCESS || r == SDP_NO_RECS_MATCH || r == SDP_DB_FULL) {
    APPL_TRACE_DEBUG("sdp_result::0x%x", r);
    const UINT8 index = static_cast<UINT8>(scb.service_index - 1);
    const bool pnp = index == BTA_RES_SERVICE_ID;
    // A full database still counts the service searched, except that 0x1200 needs its record.
    if (service_in_db(index) || (r == SDP_DB_FULL && !pnp)) scb.services_found |= 1u << index;
    if (scb.services == BTA_ALL_SERVICE_MASK && scb.services_to_search == 0) {
      // The all-records search: every service of this index on is read from the one database,
      // by its records alone.
      for (UINT8 i = static_cast<UINT8>(index + 1); i <= BTA_USER_SERVICE_ID; ++i)
        if (service_in_db(i)) scb.services_found |= 1u << i;
    }
    free_sdp_db();
    APPL_TRACE_DEBUG("bta_dm_sdp_result services_found = %04x", scb.services_found);
    if (scb.services_to_search != 0) {
      find_services();
      return;
    }
    finish_device(loop_end_result());
    return;
  }
  // With these results there is no link left to wait for. Leaving wait_disc set would make
  // bta_dm_search_result sit out the whole 5 s timer.
  if (r == SDP_CONN_FAILED || r == SDP_SECURITY_ERR || r == SDP_CONN_REJECTED) scb.wait_disc = FALSE;
  free_sdp_db();
  finish_device(BTA_FAILURE);
}

void bta_dm_search_result(BT_HDR *p_msg) {
  auto *p = bta_sys_body<tBTA_DM_DISC_RESULT>(p_msg);
  APPL_TRACE_DEBUG("bta_dm_search_result searching:0x%04x, result:0x%04x", scb.services, p->result.disc_res.services);
  // If services were asked for and none was found, the device is not reported. A search without
  // services reports each device, as services 0 is then the expected outcome.
  if (scb.services == 0 || p->result.disc_res.services != 0) search_cback(BTA_DM_DISC_RES_EVT, &p->result);
  if (scb.wait_disc) {
    // The search opened the link: the next device waits until it is gone, 5 s at most.
    scb.sdp_results = TRUE;
    start_timer(scb.search_timer, bta_dm_search_timer_cback, BTA_DM_SEARCH_TIMER_MS);
    return;
  }
  discover_next_device();
}

void bta_dm_search_timer_cback(tGKI_TIMER_ENTRY *) {
  APPL_TRACE_EVENT(" bta_dm_search_timer_cback  ");
  // The link did not close in time. Both flags are cleared before moving on, so a late link-down
  // for the old device is ignored.
  scb.wait_disc = FALSE;
  scb.sdp_results = FALSE;
  if (scb.state == BTA_DM_SEARCH_ACTIVE) discover_next_device();
}

// The link can go before or after the device's result. If it goes before, clearing wait_disc lets
// bta_dm_search_result continue at once. If it goes after, sdp_results is set, and the next device
// is started from here in place of the timer.
void bta_dm_search_link_down(const BD_ADDR bd_addr) {
  if (!scb.wait_disc || std::memcmp(bd_addr, scb.peer_bdaddr, BD_ADDR_LEN) != 0) return;
  scb.wait_disc = FALSE;
  if (!scb.sdp_results) return;
  scb.sdp_results = FALSE;
  stop_timer(scb.search_timer);
  if (scb.state == BTA_DM_SEARCH_ACTIVE) discover_next_device();
}

void bta_dm_disc_result(BT_HDR *p_msg) {
  APPL_TRACE_DEBUG("bta_dm_disc_result");
  search_cback(BTA_DM_DISC_RES_EVT, &bta_sys_body<tBTA_DM_DISC_RESULT>(p_msg)->result);
  post_search_cmpl();
}

void bta_dm_search_cmpl(BT_HDR *p_msg) {
  APPL_TRACE_DEBUG("bta_dm_search_cmpl");
  if (p_msg->layer_specific == BTA_DM_SEARCH_CMPL_DI) {
    tBTA_DM_SEARCH r{};
    std::memcpy(r.di_disc.bd_addr, scb.peer_bdaddr, BD_ADDR_LEN);
    // The offset field of the header carries the SDP result, put there by bta_dm_di_disc_callback.
    const UINT16 st = p_msg->offset;
    if (scb.p_di_db != nullptr && (st == SDP_SUCCESS || st == SDP_DB_FULL))
      r.di_disc.num_record = bta_dm_search_ops().num_di_records(scb.p_di_db);
    else r.di_disc.result = BTA_FAILURE;
    // The database belongs to the application that started the discovery, so the pointer is
    // forgotten and not freed.
    scb.p_di_db = nullptr;
    search_cback(BTA_DM_DI_DISC_CMPL_EVT, &r);
    return;
  }
  search_cback(BTA_DM_DISC_CMPL_EVT, nullptr);
}

void bta_dm_free_sdp_db(BT_HDR *) { free_sdp_db(); }

void bta_dm_search_cancel(BT_HDR *) {
  if (bta_dm_cb.rs_event == BTA_DM_API_SEARCH_EVT) {
    // Held for the role switch, nothing runs yet that would end the search.
    bta_dm_cb.rs_event = 0;
    // search_start returned before it stored this callback, so it has to come from the held
    // request, or the cancel would be reported to the callback of an earlier search.
    scb.p_search_cback = bta_dm_cb.search_msg.p_cback;
    search_cback(BTA_DM_SEARCH_CANCEL_CMPL_EVT, nullptr);
    post_search_cmpl();
  } else if (scb.inq_active) {
    bta_dm_search_ops().cancel_inquiry();
    scb.inq_active = FALSE;
    search_cback(BTA_DM_SEARCH_CANCEL_CMPL_EVT, nullptr);
    post_search_cmpl();
  } else if (scb.sdp_results) {
    // Between two devices, waiting for a link to go: nothing would end the search.
    stop_timer(scb.search_timer);
    scb.sdp_results = FALSE;
    scb.wait_disc = FALSE;
    search_cback(BTA_DM_SEARCH_CANCEL_CMPL_EVT, nullptr);
    post_search_cmpl();
  } else if (scb.services == 0) {
    bta_dm_sec_ops().cancel_remote_name();
  }
  // Otherwise the SDP search running ends by itself.
}

void bta_dm_search_cancel_notify(BT_HDR *) { search_cback(BTA_DM_SEARCH_CANCEL_CMPL_EVT, nullptr); }

void bta_dm_search_cancel_transac_cmpl(BT_HDR *) {
  free_sdp_db();
  search_cback(BTA_DM_SEARCH_CANCEL_CMPL_EVT, nullptr);
}

void bta_dm_search_cancel_cmpl(BT_HDR *) {
  if (scb.p_search_queue == nullptr) return;
  BT_HDR *q = scb.p_search_queue;
  // Sending hands the buffer over, so the pointer is cleared first and the queue is free for a new
  // request.
  scb.p_search_queue = nullptr;
  bta_sys_sendmsg(q);
}

namespace {
// The queue holds one request, and a newer one replaces it. The body is copied into a message with
// the same event, which bta_dm_search_cancel_cmpl can later send as it stands.
void queue(BT_HDR *p_msg, UINT16 body_len) {
  BT_HDR *q = bta_sys_get_msg(p_msg->event, body_len);
  if (q == nullptr) return;  // the earlier one stays queued
  std::memcpy(q->data, p_msg->data, body_len);
  if (scb.p_search_queue != nullptr) GKI_freebuf(scb.p_search_queue);
  scb.p_search_queue = q;
}
}  // namespace

void bta_dm_queue_search(BT_HDR *p_msg) { queue(p_msg, sizeof(tBTA_DM_API_SEARCH)); }
void bta_dm_queue_disc(BT_HDR *p_msg) { queue(p_msg, sizeof(tBTA_DM_API_DISCOVER)); }

void bta_dm_search_clear_queue(BT_HDR *) {
  if (scb.p_search_queue != nullptr) GKI_freebuf(scb.p_search_queue);
  scb.p_search_queue = nullptr;
}

void bta_dm_di_disc_callback(UINT16 result) {
  BT_HDR *p = bta_sys_get_msg(BTA_DM_SEARCH_CMPL_EVT, 0);
  if (p == nullptr) return;
  p->layer_specific = BTA_DM_SEARCH_CMPL_DI;
  p->offset = result;
  bta_sys_sendmsg(p);
}

// The records go into a database owned by the caller, which must keep it until DI_DISC_CMPL. A
// failed start reports through the same callback, so that event comes in this case too.
void bta_dm_di_disc(BT_HDR *p_msg) {
  const auto *p = bta_sys_body<tBTA_DM_API_DI_DISC>(p_msg);
  scb.p_search_cback = p->p_cback;
  std::memcpy(scb.peer_bdaddr, p->bd_addr, BD_ADDR_LEN);
  scb.p_di_db = p->p_sdp_db;
  // The caller's database takes the records; the search needs no buffer of its own.
  if (bta_dm_search_ops().di_discover(p->bd_addr, p->p_sdp_db, p->len, bta_dm_di_disc_callback) != SDP_SUCCESS)
    bta_dm_di_disc_callback(BTA_FAILURE);
}

// ---- Seam
namespace {
// Small adapters for two core stack functions, giving them the signatures the table below expects.
void get_local_addr(BD_ADDR bd_addr) { BTM_GetLocalDeviceAddr(bd_addr); }
tBTM_STATUS device_reset() { return BTM_DeviceReset(nullptr); }
}  // namespace

// Filled by position: an entry moved or inserted here without the same change in tBTA_DM_OPS would
// call the wrong function or fail to compile. The same holds for the two tables further down.
const tBTA_DM_OPS bta_dm_default_ops = {
    BTM_SetDeviceClass,      BTM_SetDefaultLinkSuperTout, BTM_WritePageTimeout,   BTM_SetDefaultLinkPolicy,
    BTM_RegBusyLevelNotif,   get_local_addr,              TVB_ExtCreateRecord,    L2CA_SetIdleTimeoutByBdAddr,
    BTM_SetDiscoverability,  BTM_SetConnectability,       BTM_GetNumAclLinks,     btm_remove_acl,
    BTM_SetLocalDeviceName,  BTM_ReadLocalDeviceName,     BTM_WriteInquiryTxPower, BTM_SetAfhChannels,
    BTM_RegForWifiChanNotif, BTM_EnableTestMode,          device_reset,           BTM_SetAfhChannelAssessment,
    BTM_IsDeviceUp,          BTM_WriteEIR,                SDP_SetLocalDiRecord,   SDP_GetLocalDiRecord,
    SDP_GetDiRecord,         BTM_SetVisibility,
};

namespace {
// Atomic, so that another task reads either the old table or the new one. The table is used by
// pointer and must stay alive while it is installed.
std::atomic<const tBTA_DM_OPS *> g_ops{&bta_dm_default_ops};
}  // namespace

// A null pointer brings back the default table, so bta_dm_ops has a valid table to return.
void bta_dm_set_ops(const tBTA_DM_OPS *p_ops) { g_ops = p_ops != nullptr ? p_ops : &bta_dm_default_ops; }
const tBTA_DM_OPS &bta_dm_ops(void) { return *g_ops.load(); }

namespace {
const UINT8 *cached_name(const BD_ADDR bd_addr) {
  const tBTM_SEC_DEV_REC *p = btm_find_dev(bd_addr);
  // The name buffer counts only with the "name known" flag; without a record or the flag the
  // caller gets null, not an unset buffer.
  return p != nullptr && (p->sec_flags & BTM_SEC_NAME_KNOWN) ? p->sec_bd_name : nullptr;
}
std::atomic<const tBTA_DM_SEC_OPS *> g_sec_ops{&bta_dm_default_sec_ops};
std::atomic<const tBTA_DM_SEARCH_OPS *> g_search_ops{&bta_dm_default_search_ops};
}  // namespace

const tBTA_DM_SEC_OPS bta_dm_default_sec_ops = {
    BTM_SecRegister,      BTM_ReadRemoteDeviceName,           BTM_CancelRemoteDeviceName,
    BTM_SecAddRmtNameNotifyCallback, BTM_SecDeleteRmtNameNotifyCallback, BTM_ReadTrustedMask,
    BTM_PINCodeReply,     BTM_DeviceAuthorized,               BTM_ConfirmReqReply,
    BTM_PasskeyReqReply,  BTM_SecBond,                        BTM_SecBondCancel,
    BTM_SecReadDevName,   BTM_SecAddDevice,                   BTM_SecDeleteDevice,
    BTM_IsAclConnectionUp, cached_name,
};
const tBTA_DM_SEARCH_OPS bta_dm_default_search_ops = {
    BTM_ClearInqDb,      BTM_StartInquiry,        BTM_CancelInquiry,      BTM_InqDbRead,
    BTM_InqDbFirst,      BTM_InqDbNext,           SDP_ServiceSearchAttributeRequest,
    SDP_FindServiceInDb, SDP_FindServiceUUIDInDb, SDP_FindAttributeInRec, SDP_FindProtocolListElemInRec,
    SDP_DiDiscover,      SDP_GetNumDiRecords,
};

void bta_dm_set_sec_ops(const tBTA_DM_SEC_OPS *p_ops) {
  g_sec_ops = p_ops != nullptr ? p_ops : &bta_dm_default_sec_ops;
}
const tBTA_DM_SEC_OPS &bta_dm_sec_ops(void) { return *g_sec_ops.load(); }
void bta_dm_set_search_ops(const tBTA_DM_SEARCH_OPS *p_ops) {
  g_search_ops = p_ops != nullptr ? p_ops : &bta_dm_default_search_ops;
}
const tBTA_DM_SEARCH_OPS &bta_dm_search_ops(void) { return *g_search_ops.load(); }

// ---- Extended inquiry response
namespace {
constexpr int kNameRoom = 222;       // room the name leaves for the other fields: 222 - length
constexpr int kNameShortenBase = 220;  // a name longer than 220 - 2 x UUIDs is shortened
constexpr size_t kMaxLocalName = 248;

int num_uuids(const UINT32 mask[2]) {
  int n = 0;
  for (int i = 0; i < BTM_EIR_MAX_SERVICES; ++i)
    if ((mask[i / 32] >> (i % 32)) & 1) ++n;
  return n;
}
}  // namespace

// Rebuilds the whole response and writes it: name, 16-bit UUIDs, flags, manufacturer data and
// vendor block, in this order. A field that does not fit in the room left is skipped.
void bta_dm_set_eir(const char *local_name) {
  // During a disable the response is no longer of use, and during the app-ready wait the timer's
  // expiry does one write for the changes made so far.
  if (bta_dm_cb.disable_timer.in_use || bta_dm_cb.app_ready_timer.in_use) return;
  const tBTA_DM_OPS &ops = bta_dm_ops();
  if (local_name == nullptr) {
    char *p_name = nullptr;
    if (ops.read_local_name(&p_name) != BTM_SUCCESS) APPL_TRACE_ERROR("Fail to read local device name for EIR");
    // If the read failed, the pointer is still null and the name field is built with length 0.
    local_name = p_name;
  }
  auto *p_buf = static_cast<BT_HDR *>(GKI_getpoolbuf(GKI_POOL_ID_2));
  if (p_buf == nullptr) {
    APPL_TRACE_ERROR("bta_dm_set_eir couldn't allocate buffer");
    return;
  }
  // The pool's buffers may be smaller than needed, so header, command offset and the full data
  // area are checked before the area is zeroed.
  if (GKI_get_buf_size(p_buf) < BT_HDR_SIZE + HCIC_EIR_DATA_OFFSET + HCIC_EIR_LEN) {
    GKI_freebuf(p_buf);
    APPL_TRACE_ERROR("bta_dm_set_eir couldn't allocate buffer");
    return;
  }
  UINT8 *const start = p_buf->data + HCIC_EIR_DATA_OFFSET;
  std::memset(start, 0, HCIC_EIR_LEN);
  UINT8 *p = start;
  APPL_TRACE_DEBUG("BTA is generating EIR");

  const tBTA_DM_EIR_CONF &cfg = *p_bta_dm_eir_cfg;
  int name_len = local_name != nullptr ? static_cast<int>(strnlen(local_name, kMaxLocalName)) : 0;
  UINT8 name_type = BTM_EIR_COMPLETE_LOCAL_NAME_TYPE;
  // With 3 UUIDs the limit is 220 - 6 = 214: a 200-byte name goes out whole, a 230-byte one is cut
  // to the configured minimum. A name no longer than that minimum is never cut.
  if (name_len > cfg.bta_dm_eir_min_name_len && name_len > kNameShortenBase - 2 * num_uuids(bta_dm_cb.eir_uuid)) {
    APPL_TRACE_WARNING("BTA EIR: local name is shortened");
    name_len = cfg.bta_dm_eir_min_name_len;
    name_type = BTM_EIR_SHORTENED_LOCAL_NAME_TYPE;
  }
  *p++ = static_cast<UINT8>(name_len + 1);
  *p++ = name_type;
  if (name_len > 0) std::memcpy(p, local_name, static_cast<size_t>(name_len));
  p += name_len;
  // Counts the bytes left for the fields after the name: a name of 20 bytes leaves 202.
  int room = kNameRoom - name_len;

  if (room > 4) {
    // The list is written before its size is known, so the length and type bytes are left open and
    // filled in afterwards. A room of 202 admits (202 - 2) / 2 = 100 UUIDs.
    UINT8 *p_type = p + 1;
    UINT8 *p_uuid = p + 2;
    UINT8 n = 0;
    *p_type = BTM_GetEirSupportedServices(bta_dm_cb.eir_uuid, &p_uuid, static_cast<UINT8>((room - 2) / 2), &n);
    if (*p_type == BTM_EIR_MORE_16BITS_UUID_TYPE) APPL_TRACE_WARNING("BTA EIR: UUID 16-bit list is truncated");
    // The length byte covers the type and the UUIDs but not itself: 3 UUIDs give length 7, and the
    // field takes 8 bytes in total.
    p[0] = static_cast<UINT8>(2 * n + 1);
    p += 2 * n + 2;
    room -= 2 * n + 2;
  }

  // A field takes its data plus a length and a type byte, and the test is the same as "data + 2
  // fits": one byte of flags needs a room of 3.
  if (cfg.bta_dm_eir_flag_len > 0 && cfg.bta_dm_eir_flag_len + 1 < room) {
    *p++ = static_cast<UINT8>(cfg.bta_dm_eir_flag_len + 1);
    *p++ = 0x01;
    std::memcpy(p, cfg.bta_dm_eir_flags, cfg.bta_dm_eir_flag_len);
    p += cfg.bta_dm_eir_flag_len;
    room -= cfg.bta_dm_eir_flag_len + 2;
  }

  UINT8 *p_manufac_len = nullptr;
  if (cfg.bta_dm_eir_manufac_spec_len > 0 && cfg.bta_dm_eir_manufac_spec_len + 1 < room) {
    // Remembered so that the vendor block below can extend this field by raising its length,
    // instead of opening a second one.
    p_manufac_len = p;
    *p++ = static_cast<UINT8>(cfg.bta_dm_eir_manufac_spec_len + 1);
    *p++ = 0xFF;
    std::memcpy(p, cfg.bta_dm_eir_manufac_spec, cfg.bta_dm_eir_manufac_spec_len);
    p += cfg.bta_dm_eir_manufac_spec_len;
    room -= cfg.bta_dm_eir_manufac_spec_len + 2;
  }

  if (bta_dm_cb.p_zelk_block != nullptr) {
    const int total = bta_dm_cb.p_zelk_block[0];
    if (total + 3 < room) {
      // Appended to an existing manufacturer field, the block costs its own bytes alone. Otherwise
      // it needs a field of its own with 4 bytes in front: length, type and the two-byte company
      // id, low byte first.
      if (p_manufac_len != nullptr) {
        *p_manufac_len = static_cast<UINT8>(*p_manufac_len + total);
        room -= total;
      } else {
        *p++ = static_cast<UINT8>(total + 3);
        *p++ = 0xFF;
        *p++ = static_cast<UINT8>(BTA_DM_EIR_COMPANY_ID & 0xFF);
        *p++ = static_cast<UINT8>(BTA_DM_EIR_COMPANY_ID >> 8);
        room -= total + 4;
      }
      std::memcpy(p, bta_dm_cb.p_zelk_block + 1, static_cast<size_t>(total));
      p += total;
    }
  }
  // The rest of the zeroed area ends the data.
  ops.write_eir(p_buf);
}

void bta_dm_eir_update_uuid(UINT16 uuid16, BOOLEAN adding) {
  // The configured mask decides which services may appear in the response; a UUID outside it
  // causes neither a change nor a rewrite.
  if (!BTM_HasEirService(p_bta_dm_eir_cfg->uuid_mask, uuid16)) return;
  if (adding) {
    APPL_TRACE_EVENT("Adding UUID=0x%04X into EIR", uuid16);
    BTM_AddEirService(bta_dm_cb.eir_uuid, uuid16);
  } else {
    APPL_TRACE_EVENT("Removing UUID=0x%04X from EIR", uuid16);
    BTM_RemoveEirService(bta_dm_cb.eir_uuid, uuid16);
  }
  bta_dm_set_eir(nullptr);
  APPL_TRACE_EVENT("bta_dm_eir_update_uuid UUID bit mask=0x%08X %08X", bta_dm_cb.eir_uuid[1], bta_dm_cb.eir_uuid[0]);
}

// Adds an item to the vendor block. Byte 0 of the block holds the number of bytes used, followed
// by items made of tag, length and data. The block is allocated with the first item.
BOOLEAN bta_dm_eir_add_zelk_spec(UINT8 tag, UINT8 length, const UINT8 *p_data) {
  if (bta_dm_cb.p_zelk_block == nullptr) {
    bta_dm_cb.p_zelk_block = static_cast<UINT8 *>(GKI_getbuf(BTA_DM_EIR_VENDOR_BLOCK_SIZE));
    if (bta_dm_cb.p_zelk_block == nullptr) {
      APPL_TRACE_ERROR("bta_dm_eir_add_zelk_spec(): GKI_getbuf() failed");
      return FALSE;
    }
    bta_dm_cb.p_zelk_block[0] = 0;
  }
  UINT8 *block = bta_dm_cb.p_zelk_block;
  if (block[0] + length > BTA_DM_EIR_VENDOR_MAX_DATA) {
    APPL_TRACE_ERROR("bta_dm_eir_add_zelk_spec(): Too much data");
    return FALSE;
  }
  // Points at the first free byte: after a first item with 3 data bytes, block[0] is 5 and the
  // next item starts at block + 6.
  UINT8 *p = block + 1 + block[0];
  *p++ = tag;
  *p++ = length;
  if (length > 0) std::memcpy(p, p_data, length);
  block[0] = static_cast<UINT8>(block[0] + length + 2);
  bta_dm_set_eir(nullptr);
  return TRUE;
}

// Removes the first item whose tag, length and data all match. The items behind it move down, so
// the block has no gaps and the response can copy it in one piece.
BOOLEAN bta_dm_eir_remove_zelk_spec(UINT8 tag, UINT8 length, const UINT8 *p_data) {
  UINT8 *block = bta_dm_cb.p_zelk_block;
  if (block == nullptr) {
    APPL_TRACE_ERROR("bta_dm_eir_remove_zelk_spec(): No ZELK Aware data");
    return FALSE;
  }
  const int total = block[0];
  int pos = 0;
  while (pos + 2 <= total) {
    UINT8 *item = block + 1 + pos;
    const int item_len = item[1];
    // An item that claims more bytes than the block holds ends the walk, since the position of a
    // next item could not be trusted.
    if (pos + 2 + item_len > total) break;
    if (item[0] == tag && item_len == length && (length == 0 || std::memcmp(item + 2, p_data, length) == 0)) {
      // With items of 5 and 4 bytes in the block, removing the first moves a tail of 9 - 5 = 4
      // bytes down, and the total becomes 4.
      const int tail = total - (pos + 2 + item_len);
      std::memmove(item, item + 2 + item_len, static_cast<size_t>(tail));
      block[0] = static_cast<UINT8>(total - item_len - 2);
      // An empty block is freed and the pointer cleared before the response is rebuilt, so
      // bta_dm_set_eir sees that there is no vendor data.
      if (block[0] == 0) {
        GKI_freebuf(block);
        bta_dm_cb.p_zelk_block = nullptr;
      }
      bta_dm_set_eir(nullptr);
      return TRUE;
    }
    pos += 2 + item_len;
  }
  APPL_TRACE_ERROR("bta_dm_eir_remove_zelk_spec(): Not found");
  return FALSE;
}

// ---- ACL links, roles and link policy
namespace {
constexpr INT32 BTA_DM_SIG_STRENGTH_MS_PER_S = 1000;
constexpr char BTA_DM_NO_DEVICE_NAME[] = "NO DEVICE";

bool same_addr(const BD_ADDR a, const BD_ADDR b) { return std::memcmp(a, b, BD_ADDR_LEN) == 0; }

void clear_link_policy(tBTA_DM_PEER_DEVICE *p_dev, UINT16 bits) {
  p_dev->link_policy &= static_cast<UINT16>(~bits);
  bta_dm_pm_ops().set_link_policy(p_dev->peer_bdaddr, &p_dev->link_policy);
  // The policy governs later mode changes. A link that may already be in sniff or park mode also
  // needs this call.
  if (bits & (HCI_ENABLE_SNIFF_MODE | HCI_ENABLE_PARK_MODE)) bta_dm_pm_active(p_dev->peer_bdaddr);
}

void rssi_cback(void *p) {
  const auto *r = static_cast<const tBTM_RSSI_RESULTS *>(p);
  if (r == nullptr || r->status != BTM_SUCCESS) return;
  tBTA_DM_SEC sec{};
  std::memcpy(sec.sig_strength.bd_addr, r->rem_bda, BD_ADDR_LEN);
  // The mask tells the application which value of the event is filled in, as RSSI and link quality
  // arrive in separate events.
  sec.sig_strength.mask = BTA_SIG_STRENGTH_RSSI_MASK;
  sec.sig_strength.rssi_value = r->rssi;
  sec_cback(BTA_DM_SIG_STRENGTH_EVT, &sec);
}

void link_quality_cback(void *p) {
  const auto *r = static_cast<const tBTM_LINK_QUALITY_RESULTS *>(p);
  if (r == nullptr || r->status != BTM_SUCCESS) return;
  tBTA_DM_SEC sec{};
  std::memcpy(sec.sig_strength.bd_addr, r->rem_bda, BD_ADDR_LEN);
  sec.sig_strength.mask = BTA_SIG_STRENGTH_LINK_QUALITY_MASK;
  sec.sig_strength.link_quality_value = r->link_quality;
  sec_cback(BTA_DM_SIG_STRENGTH_EVT, &sec);
}

// Asks for the selected values of each listed link; the results come later through the two
// callbacks above. With a period the timer is set again on each run, so 5 gives a reading every
// 5000 ms, and a period of 0 gives a single one.
void read_signal_strength() {
  const tBTA_DM_ACTIVE_LINK &list = bta_dm_cb.device_list;
  if (bta_dm_pm_cb.signal_strength_mask & BTA_SIG_STRENGTH_RSSI_MASK)
    for (int i = 0; i < list.count; ++i) bta_dm_pm_ops().read_rssi(list.peer_device[i].peer_bdaddr, rssi_cback);
  if (bta_dm_pm_cb.signal_strength_mask & BTA_SIG_STRENGTH_LINK_QUALITY_MASK)
    for (int i = 0; i < list.count; ++i)
      bta_dm_pm_ops().read_link_quality(list.peer_device[i].peer_bdaddr, link_quality_cback);
  if (bta_dm_pm_cb.signal_strength_period != 0)
    start_timer(bta_dm_pm_cb.signal_strength_timer, bta_dm_signal_strength_timer_cback,
                static_cast<INT32>(bta_dm_pm_cb.signal_strength_period) * BTA_DM_SIG_STRENGTH_MS_PER_S);
}

void link_up(const tBTA_DM_ACL_CHANGE &p) {
  tBTA_DM_ACTIVE_LINK &list = bta_dm_cb.device_list;
  tBTA_DM_PEER_DEVICE *p_dev = bta_dm_find_peer_device(p.bd_addr);
  if (p_dev == nullptr && list.count < BTA_DM_NUM_PEER_DEVICE) {
    // A new entry goes at the end of the list. The slot is cleared because link_down shifts
    // entries without wiping the old last one.
    p_dev = &list.peer_device[list.count++];
    *p_dev = tBTA_DM_PEER_DEVICE{};
    std::memcpy(p_dev->peer_bdaddr, p.bd_addr, BD_ADDR_LEN);
    // A new link starts from the current default policy; later changes for this peer are made to
    // its own copy.
    p_dev->link_policy = bta_dm_cb.cur_policy;
  }
  if (p_dev == nullptr) {
    // The core stack allows fewer links than the list holds; a further one is reported but
    // gets no power or role management.
    APPL_TRACE_WARNING("bta_dm_acl_change: peer list full, link not listed");
  } else {
    p_dev->conn_state = BTA_DM_CONNECTED;
    if (bta_dm_prefer_being_master(p.bd_addr)) {
      APPL_TRACE_ERROR("bta_dm_acl_change : master perfered device, set role as Master role");
      p_dev->pref_role = BTA_DM_PREF_ROLE_MASTER;
    } else {
      p_dev->pref_role = BTA_DM_PREF_ROLE_NONE;
    }
    // Sniff subrating: LMP feature byte 5, bit 1, on both sides.
    const UINT8 *local = bta_dm_pm_ops().read_local_features();
    const UINT8 *remote = bta_dm_pm_ops().read_remote_features(p.bd_addr);
    p_dev->info = local != nullptr && remote != nullptr && (local[5] & 0x02) && (remote[5] & 0x02) ? BTA_DM_DI_USE_SSR : 0;
    APPL_TRACE_WARNING("info:x%x", p_dev->info);
  }
  tBTA_DM_SEC sec{};
  std::memcpy(sec.link_up.bd_addr, p.bd_addr, BD_ADDR_LEN);
  sec_cback(BTA_DM_LINK_UP_EVT, &sec);
}

void link_down(const tBTA_DM_ACL_CHANGE &p) {
  tBTA_DM_ACTIVE_LINK &list = bta_dm_cb.device_list;
  for (int i = 0; i < list.count; ++i) {
    if (!same_addr(list.peer_device[i].peer_bdaddr, p.bd_addr)) continue;
    // Closes the gap, because the other loops walk entries 0 to count - 1. With peers A, B and C,
    // losing A leaves B and C in slots 0 and 1. Pointers to entries must therefore not be kept
    // across a link-down.
    for (int k = i; k + 1 < list.count; ++k) list.peer_device[k] = list.peer_device[k + 1];
    --list.count;
    break;
  }
  bta_dm_search_link_down(p.bd_addr);
  // Restarts the disable timer with the short wait, which replaces a 5 s wait still running. The
  // core stack's own count is asked, because the list may lack a link that came up when it was
  // full.
  if (bta_dm_disabling.load() != 0 && bta_dm_ops().num_acl_links() == 0)
    start_timer(bta_dm_cb.disable_timer, bta_dm_disable_conn_down_timer_cback, BTA_DM_DISABLE_CONN_DOWN_TIMER_MS);
  tBTA_DM_SEC sec{};
  std::memcpy(sec.link_down.bd_addr, p.bd_addr, BD_ADDR_LEN);
  sec.link_down.status = bta_dm_pm_ops().disc_reason();
  sec_cback(BTA_DM_LINK_DOWN_EVT, &sec);
}

void role_change(const tBTA_DM_ACL_CHANGE &p) {
  tBTA_DM_PEER_DEVICE *p_dev = bta_dm_find_peer_device(p.bd_addr);
  if (p_dev == nullptr) return;
  APPL_TRACE_DEBUG("bta_dm_acl_change role chg info:x%x new_role:%d dev count:%d", p_dev->info, p.new_role,
                   bta_dm_cb.device_list.count);
  if (p_dev->info & BTA_DM_DI_AV_ACTIVE) {
    // An audio/video link stays master while another link makes a scatternet.
    if (p.new_role == HCI_ROLE_SLAVE && bta_dm_cb.device_list.count > 1 && p.hci_status == 0) {
      bta_dm_pm_ops().switch_role(p_dev->peer_bdaddr, HCI_ROLE_MASTER, nullptr);
      bta_dm_policy_cback(BTA_SYS_PLCY_CLR, 0, HCI_ENABLE_MASTER_SLAVE_SWITCH, p_dev->peer_bdaddr);
    } else if (p_bta_dm_cfg->avoid_scatter && p.new_role == HCI_ROLE_MASTER) {
      bta_dm_policy_cback(BTA_SYS_PLCY_CLR, 0, HCI_ENABLE_MASTER_SLAVE_SWITCH, p_dev->peer_bdaddr);
    }
  } else {
    // No search waits here: the search's role-switch callback would have nothing to run.
    bta_dm_check_av(nullptr);
  }
  bta_sys_notify_role_chg(p.bd_addr, p.new_role, p.hci_status);
  tBTA_DM_SEC sec{};
  std::memcpy(sec.role_chg.bd_addr, p.bd_addr, BD_ADDR_LEN);
  sec.role_chg.new_role = p.new_role;
  sec_cback(BTA_DM_ROLE_CHG_EVT, &sec);
}
}  // namespace

// Copies a link event from the core stack into a message for bta_dm_acl_change. The address is
// copied as well, since p_data belongs to the caller.
void bta_dm_bl_change_cback(tBTM_BL_EVENT_DATA *p_data) {
  const bool has_addr = p_data->event != BTM_BL_UPDATE_EVT;
  // Relies on the role change having the highest event number handled here. Events other than the
  // busy level need an address and are dropped without one.
  if (p_data->event > BTM_BL_ROLE_CHG_EVT || (has_addr && p_data->p_bda == nullptr)) return;
  BT_HDR *p = bta_sys_get_msg(BTA_DM_ACL_CHANGE_EVT, sizeof(tBTA_DM_ACL_CHANGE));
  if (p == nullptr) return;
  auto *body = bta_sys_body<tBTA_DM_ACL_CHANGE>(p);
  body->event = p_data->event;
  body->is_new = p_data->event == BTM_BL_CONN_EVT;
  if (has_addr) std::memcpy(body->bd_addr, p_data->p_bda, BD_ADDR_LEN);
  if (p_data->event == BTM_BL_UPDATE_EVT) body->busy_level = p_data->busy_level;
  if (p_data->event == BTM_BL_ROLE_CHG_EVT) {
    body->new_role = p_data->new_role;
    body->hci_status = p_data->hci_status;
  }
  bta_sys_sendmsg(p);
}

void bta_dm_acl_change(BT_HDR *p_msg) {
  const auto &p = *bta_sys_body<tBTA_DM_ACL_CHANGE>(p_msg);
  if (p.event == BTM_BL_UPDATE_EVT) {
    tBTA_DM_SEC sec{};
    sec.busy_level.level = p.busy_level;
    sec_cback(BTA_DM_BUSY_LEVEL_EVT, &sec);
    return;
  }
  if (p.event == BTM_BL_ROLE_CHG_EVT) {
    role_change(p);  // no role adjustment follows
    return;
  }
  if (p.event != BTM_BL_CONN_EVT && p.event != BTM_BL_DISCN_EVT) return;
  APPL_TRACE_EVENT("bta_dm_acl_change: link %s %02X:%02X:%02X:%02X:%02X:%02X", p.event == BTM_BL_CONN_EVT ? "up" : "down",
                   p.bd_addr[0], p.bd_addr[1], p.bd_addr[2], p.bd_addr[3], p.bd_addr[4], p.bd_addr[5]);
  if (p.event == BTM_BL_CONN_EVT) link_up(p);
  else link_down(p);
  // Reached by link-up and link-down alone, as both change the number of links that the role
  // choice depends on.
  bta_dm_adjust_roles();
}

// Asks for the master role on the first connected link that carries a stream. TRUE means the
// switch has started, which search_start takes as the sign to hold the search; with FALSE it goes
// on at once.
BOOLEAN bta_dm_check_av(tBTM_CMPL_CB *p_rs_cback) {
  APPL_TRACE_WARNING("bta_dm_check_av:%d", bta_dm_pm_cb.cur_av_count);
  if (bta_dm_pm_cb.cur_av_count == 0) return FALSE;
  tBTA_DM_ACTIVE_LINK &list = bta_dm_cb.device_list;
  for (int i = 0; i < list.count; ++i) {
    tBTA_DM_PEER_DEVICE &d = list.peer_device[i];
    APPL_TRACE_WARNING("[%d]: state:%d, info:x%x", i, d.conn_state, d.info);
    if (d.conn_state != BTA_DM_CONNECTED || !(d.info & BTA_DM_DI_AV_ACTIVE)) continue;
    const BOOLEAN started = bta_dm_pm_ops().switch_role(d.peer_bdaddr, HCI_ROLE_MASTER, p_rs_cback) == BTM_CMD_STARTED;
    bta_dm_policy_cback(BTA_SYS_PLCY_CLR, 0, HCI_ENABLE_MASTER_SLAVE_SWITCH, d.peer_bdaddr);
    return started;
  }
  return FALSE;
}

// Chooses the role wanted for new links and asks existing links to switch. Master is chosen if the
// setting is 0, if a stream runs beside another link, or if the setting is 1 and a connected peer
// has a role preference. Otherwise slave is chosen.
void bta_dm_adjust_roles(void) {
  const tBTA_DM_PM_OPS &ops = bta_dm_pm_ops();
  tBTA_DM_ACTIVE_LINK &list = bta_dm_cb.device_list;
  if (list.count == 0) {
    ops.set_desire_role(HCI_ROLE_SLAVE);
    return;
  }
  // Row 0 of the table is a header: cfg holds the general role setting and app_id the number of
  // rows that follow, as bta_dm_rm_cback uses it.
  const UINT8 role_setting = p_bta_dm_rm_cfg[0].cfg;
  bool master = false;
  if (role_setting == 0 || (bta_dm_pm_cb.cur_av_count != 0 && list.count > 1)) {
    ops.set_desire_role(HCI_ROLE_MASTER);
    master = true;
  }
  for (int i = 0; i < list.count; ++i) {
    const tBTA_DM_PEER_DEVICE &d = list.peer_device[i];
    if (d.conn_state != BTA_DM_CONNECTED) continue;
    if (!master && d.pref_role != BTA_DM_PREF_ROLE_NONE && role_setting == 1) {
      ops.set_desire_role(HCI_ROLE_MASTER);
      master = true;
    }
    // Another link would leave the phone in a scatternet: ask every link for master.
    if (d.pref_role == BTA_DM_PREF_ROLE_MASTER || list.count > 1) ops.switch_role(d.peer_bdaddr, HCI_ROLE_MASTER, nullptr);
  }
  if (!master) ops.set_desire_role(HCI_ROLE_SLAVE);
}

BOOLEAN bta_dm_prefer_being_master(const BD_ADDR peer) {
  APPL_TRACE_EVENT(" bta_dm_prefer_being_master peer_bdaddr %02x:%02x:%02x", peer[0], peer[1], peer[2]);
  bool prefer = false;
  for (int i = 0; i < BTA_DM_NUM_MASTER_OUI && !prefer; ++i) {
    // Compares the first three address bytes, the manufacturer part. Entries below
    // BTA_DM_NUM_MASTER_OUI_ALWAYS decide alone; for the later ones the peer's name must match the
    // model name too.
    if (std::memcmp(bta_dm_master_oui[i], peer, 3) != 0) continue;
    if (i < BTA_DM_NUM_MASTER_OUI_ALWAYS) {
      prefer = true;
    } else {
      const char *name = bta_dm_pm_ops().read_dev_name(peer);
      if (name == nullptr) name = BTA_DM_NO_DEVICE_NAME;
      prefer = std::strncmp(name, bta_dm_master_model_name, BTM_MAX_REM_NAME_STORED) == 0;
    }
  }
  if (prefer) APPL_TRACE_EVENT(" bta_dm_prefer_being_master  ");
  return prefer ? TRUE : FALSE;
}

void bta_dm_rm_cback(tBTA_SYS_CONN_STATUS status, UINT8 id, UINT8 app_id, const BD_ADDR peer) {
  tBTA_DM_PEER_DEVICE *p_dev = bta_dm_find_peer_device(peer);
  if (status == BTA_SYS_CONN_OPEN && p_dev != nullptr) {
    p_dev->conn_state = BTA_DM_CONNECTED;
    // The first row that fits both the module and the application id decides, so a specific row
    // has to stand before a general one with BTA_ALL_APP_ID.
    for (int j = 1; j <= p_bta_dm_rm_cfg[0].app_id; ++j) {
      const tBTA_DM_RM &r = p_bta_dm_rm_cfg[j];
      if (r.id != id || (r.app_id != BTA_ALL_APP_ID && r.app_id != app_id)) continue;
      // A preference is raised here but not lowered, so a second service with a weaker wish leaves
      // the stronger one standing. link_up sets it afresh for a new connection.
      if (r.cfg > p_dev->pref_role) p_dev->pref_role = r.cfg;
      break;
    }
  }
  // Source and sink streams both mark the link as carrying audio or video, but the stream count
  // follows the source module alone.
  if (id == BTA_ID_AV || id == BTA_ID_AV_SNK) {
    if (status == BTA_SYS_CONN_BUSY) {
      if (p_dev != nullptr) p_dev->info |= BTA_DM_DI_AV_ACTIVE;
      // The audio/video module reports its number of streams as the app id.
      if (id == BTA_ID_AV) bta_dm_pm_cb.cur_av_count = app_id;
    } else if (status == BTA_SYS_CONN_IDLE) {
      if (p_dev != nullptr) p_dev->info &= static_cast<UINT8>(~BTA_DM_DI_AV_ACTIVE);
      if (id == BTA_ID_AV) bta_dm_pm_cb.cur_av_count = app_id;
    }
    APPL_TRACE_WARNING("bta_dm_rm_cback:%d, status:%d", bta_dm_pm_cb.cur_av_count, status);
  }
  bta_dm_adjust_roles();
}

// Changes the policy of one listed link (SET, CLR) or the default given to new links (DEF_SET,
// DEF_CLR). In the default case the bits in policy are not used, as it deals with role switching
// alone.
void bta_dm_policy_cback(tBTA_SYS_CONN_STATUS status, UINT8 id, UINT16 policy, const UINT8 *peer) {
  APPL_TRACE_DEBUG(" bta_dm_policy_cback cmd:%d, policy:0x%x", status, policy);
  tBTA_DM_PEER_DEVICE *p_dev = bta_dm_find_peer_device(peer);
  switch (status) {
    case BTA_SYS_PLCY_SET:
      if (p_dev == nullptr) return;
      p_dev->link_policy |= policy;
      bta_dm_pm_ops().set_link_policy(p_dev->peer_bdaddr, &p_dev->link_policy);
      break;
    case BTA_SYS_PLCY_CLR:
      if (p_dev == nullptr) return;
      clear_link_policy(p_dev, policy);
      break;
    case BTA_SYS_PLCY_DEF_SET:
    case BTA_SYS_PLCY_DEF_CLR: {
      // One bit per module id: an id outside the mask would shift past its width.
      if (id >= 64) {
        APPL_TRACE_WARNING("bta_dm_policy_cback: module id %d out of range", id);
        return;
      }
      const UINT64 bit = UINT64{1} << id;
      if (status == BTA_SYS_PLCY_DEF_SET) {
        // The mask records the modules that bar role switching, and switching returns when the
        // last one lets go. If modules 3 and 5 bar it, the mask is 0x28; a release by 3 leaves
        // 0x20 and no change, and one by 5 makes it 0 and restores the default.
        bta_dm_pm_cb.role_policy_mask &= ~bit;
        if (bta_dm_pm_cb.role_policy_mask != 0) return;
        bta_dm_cb.cur_policy |= HCI_ENABLE_MASTER_SLAVE_SWITCH;
      } else {
        bta_dm_pm_cb.role_policy_mask |= bit;
        bta_dm_cb.cur_policy &= static_cast<UINT16>(~HCI_ENABLE_MASTER_SLAVE_SWITCH);
      }
      // Links already listed keep their own link_policy; the new default reaches those that come
      // up later.
      bta_dm_ops().set_default_link_policy(bta_dm_cb.cur_policy);
      break;
    }
    default: break;
  }
}

void bta_dm_link_policy(BT_HDR *p_msg) {
  const auto *p = bta_sys_body<tBTA_DM_API_LINK_POLICY>(p_msg);
  tBTA_DM_PEER_DEVICE *p_dev = bta_dm_find_peer_device(p->bd_addr);
  if (p_dev == nullptr) return;
  APPL_TRACE_DEBUG(" bta_dm_link_policy set:%d, policy:0x%x", p->set, p->policy_mask);
  if (p->set) {
    p_dev->link_policy |= p->policy_mask;
    bta_dm_pm_ops().set_link_policy(p_dev->peer_bdaddr, &p_dev->link_policy);
  } else {
    // Goes through the helper so that withdrawing sniff or park also gets the call to
    // bta_dm_pm_active.
    clear_link_policy(p_dev, p->policy_mask);
  }
}

void bta_dm_signal_strength(BT_HDR *p_msg) {
  const auto *p = bta_sys_body<tBTA_DM_API_SIG_STRENGTH>(p_msg);
  // A stop ends the repetition; readings already asked for may still be reported afterwards.
  if (!p->start) {
    stop_timer(bta_dm_pm_cb.signal_strength_timer);
    return;
  }
  // Mask and period are stored because the timer callback runs without the message and reads them
  // from the control block.
  bta_dm_pm_cb.signal_strength_mask = p->mask;
  bta_dm_pm_cb.signal_strength_period = p->period;
  read_signal_strength();
}

void bta_dm_signal_strength_timer_cback(tGKI_TIMER_ENTRY *) { read_signal_strength(); }
