// The security manager's pairing: the pairing state machine, bonding, PIN pairing,
// Secure Simple Pairing, link keys, and what the security manager does on the link events
// (connection request and complete, remote name, authentication complete, disconnection).
// Runs on the BTU task. PINs, passkeys and keys never reach a trace.
#include <cstring>

#include "btm_int.h"
#include "btu.h"
#include "btu_ext.h"
#include "hcicmds.h"
#include "l2c_int.h"

namespace {

// Compares all BD_ADDR_LEN bytes and needs two valid pointers. Where an address may be null,
// pairing_with does the null test before it gets here.
bool same(const UINT8 *a, const UINT8 *b) { return std::memcmp(a, b, BD_ADDR_LEN) == 0; }
// Byte 6, bit 3 is feature bit 6 * 8 + 3 = 51, which the Bluetooth specification assigns to Secure
// Simple Pairing support in the controller.
bool local_ssp() { return (btm_cb.devcb.local_features[6] & 0x08) != 0; }
bool link_up(const tBTM_SEC_DEV_REC *p) { return p->hci_handle != BTM_INVALID_HANDLE; }
// Tests the state before the address because pairing_addr means nothing while idle. A null address
// is allowed and gives false, so event handlers can pass on what they received.
bool pairing_with(const UINT8 *bda) {
  return btm_cb.pairing_state != BTM_PAIR_STATE_IDLE && bda != nullptr && same(bda, btm_cb.pairing_addr);
}
// The low five bits of the middle byte are the major class, where 5 is a peripheral, and bit 0x40
// of the last byte marks a keyboard, alone or combined with a pointing device. A class of 00 25 40
// matches: 0x25 & 0x1F is 5 and 0x40 is set.
bool is_keyboard(const UINT8 *dc) { return (dc[1] & 0x1F) == 5 && (dc[2] & 0x40); }
const char *name_of(const tBTM_SEC_DEV_REC *p) { return reinterpret_cast<const char *>(p->sec_bd_name); }

// The result is a plain int because callers pass BTM codes such as BTM_DEVICE_TIMEOUT as well as
// raw HCI status codes. Most callers go idle first, so the application can start a new bonding
// from inside the callback.
void auth_complete_cb(tBTM_SEC_DEV_REC *p, int result) {
  if (btm_cb.appl_cbacks.p_auth_complete_callback != nullptr)
    btm_cb.appl_cbacks.p_auth_complete_callback(p->bd_addr, p->dev_class, p->sec_bd_name, result);
}

void bond_cancel_cb(tBTM_STATUS result) {
  if (btm_cb.appl_cbacks.p_bond_cancel_cmpl_callback != nullptr) btm_cb.appl_cbacks.p_bond_cancel_cmpl_callback(result);
}

void pin_callback(tBTM_SEC_DEV_REC *p) {
  if (btm_cb.appl_cbacks.p_pin_callback != nullptr)
    btm_cb.appl_cbacks.p_pin_callback(p->bd_addr, p->dev_class, p->sec_bd_name);
}

// Copies a name of at most BTM_MAX_REM_NAME_STORED - 1 bytes and then ends it, so the event data
// holds a proper string even if the stored name fills its space. The target must have room for
// BTM_MAX_REM_NAME_STORED bytes.
void sp_fill(tBTM_SEC_DEV_REC *p, UINT8 *dc, UINT8 *name) {
  std::memcpy(dc, p->dev_class, 3);
  std::memcpy(name, p->sec_bd_name, BTM_MAX_REM_NAME_STORED - 1);
  name[BTM_MAX_REM_NAME_STORED - 1] = 0;
}

void send_pin(const BD_ADDR bda, UINT8 len, const UINT8 *pin) { btsnd_hcic_pin_code_req_reply(bda, len, pin); }

void send_rmt_name(const BD_ADDR bda) { btsnd_hcic_rmt_name_req(bda, 1, 0, 0); }

void pairing_timeout(tGKI_TIMER_ENTRY *p_tle);
void connect_after_reject_timeout(tGKI_TIMER_ENTRY *p_tle);

// TRUE means the pairing now goes on from here and the caller must not start a connection itself;
// FALSE means the caller goes on to connect. TRUE does not promise success: BTM_PINCodeReply may
// fail to start the link and then reports that through the authentication callback.
BOOLEAN check_prefetch_pin(tBTM_SEC_DEV_REC *p) {
  // The mask 0xFC removes the two format bits from the minor class. Major 4 is audio/video, with
  // 0x08 for hands-free and 0x20 for car audio, so a class of 24 04 08 is taken as a car kit.
  UINT8 major = p->dev_class[1] & 0x1F, minor = p->dev_class[2] & 0xFC;
  if (major == 4 && (minor == 0x08 || minor == 0x20)) {
    BTM_LTRACE(TRACE_TYPE_WARNING,
               "btm_sec_check_prefetch_pin: Skipping pre-fetch PIN for carkit COD Major: 0x%02x Minor: 0x%02x", major,
               minor);
    // The controller authenticates while the link is set up.
    if (!btm_cb.auth_enable_forced) {
      // The flag makes btm_sec_restore_mode write the configured setting back later; without it
      // the controller would keep demanding authentication on later links.
      btm_cb.auth_enable_forced = TRUE;
      btsnd_hcic_write_auth_enable(TRUE);
    }
    return FALSE;
  }
  // This must come before BTM_PINCodeReply, which drops a reply given in any other state.
  btm_sec_change_pairing_state(BTM_PAIR_STATE_WAIT_LOCAL_PIN);
  if (btm_cb.pin_code_len != 0) {
    // The buffer passed is btm_cb.pin_code itself, which is why BTM_PINCodeReply compares pointers
    // before it copies the PIN.
    BTM_PINCodeReply(p->bd_addr, BTM_SUCCESS, btm_cb.pin_code_len, btm_cb.pin_code, p->trusted_mask);
  } else if (btm_cb.appl_cbacks.p_pin_callback != nullptr && !(btm_cb.pairing_flags & BTM_PAIR_FLAGS_PIN_REQD)) {
    BTM_LTRACE(TRACE_TYPE_DEBUG, "btm_sec_check_prefetch_pin: PIN code callback called");
    // The flag records that the application has been asked, so neither a later pass here nor the
    // remote name event asks a second time. It is set here only while there is no ACL entry for
    // the peer.
    if (btm_bda_to_acl(p->bd_addr) == nullptr) btm_cb.pairing_flags |= BTM_PAIR_FLAGS_PIN_REQD;
    pin_callback(p);
  }
  // With no PIN and no callback the state is still WAIT_LOCAL_PIN, so the pairing timer ends the
  // attempt with BTM_DEVICE_TIMEOUT.
  return TRUE;
}

void start_pairing_timer(UINT32 secs) {
  // The timer entry carries the address of the function to run, so param must be set before the
  // timer starts; pairing_timeout zeroes it again when it runs.
  btm_cb.pairing_timer.param = reinterpret_cast<uintptr_t>(&pairing_timeout);
  btu_start_timer(&btm_cb.pairing_timer, BTU_TMR_USER_FUNC, secs);
}

// The link key waiting for the name goes to the application.
void report_pending_key(tBTM_SEC_DEV_REC *p) {
  // Cleared before the callback and even when no callback is registered, so that the name event
  // and btm_sec_connected cannot both report the same key.
  p->link_key_not_sent = FALSE;
  if (btm_cb.appl_cbacks.p_link_key_callback != nullptr)
    btm_cb.appl_cbacks.p_link_key_callback(p->bd_addr, p->dev_class, p->sec_bd_name, p->link_key, p->link_key_type);
}

// Ends a pairing step that took too long, by the state it is stuck in: a reply owed to the
// controller is sent as a refusal, a link that should have dropped is disconnected, and the rest
// goes idle. The device record may be gone, so each use of it is guarded.
void pairing_timeout(tGKI_TIMER_ENTRY *p_tle) {
  p_tle->param = 0;
  tBTM_SEC_DEV_REC *p = btm_find_dev(btm_cb.pairing_addr);
  BTM_LTRACE(TRACE_TYPE_EVENT, "btm_sec_pairing_timeout()  State: %s   Flags: %u",
             btm_pair_state_descr(btm_cb.pairing_state), btm_cb.pairing_flags);
  switch (btm_cb.pairing_state) {
    case BTM_PAIR_STATE_WAIT_PIN_REQ:
      // BTM_PAIR_FLAGS_DISC_WHEN_DONE is set by btm_sec_dd_create_conn, so here the link was being
      // raised for the bonding. The application hears of it as a finished cancel, not as an
      // authentication failure.
      if (btm_cb.pairing_flags & BTM_PAIR_FLAGS_DISC_WHEN_DONE) {
        if (p != nullptr) p->security_required = 0;
        btm_sec_change_pairing_state(BTM_PAIR_STATE_IDLE);
        bond_cancel_cb(BTM_SUCCESS);
      }
      break;
    case BTM_PAIR_STATE_WAIT_LOCAL_PIN: {
      BD_ADDR a;
      std::memcpy(a, btm_cb.pairing_addr, BD_ADDR_LEN);
      // A prefetched PIN has no request to refuse: the controller never asked for one.
      if (btm_cb.pairing_flags & BTM_PAIR_FLAGS_PIN_REQ_RCVD) btsnd_hcic_pin_code_neg_reply(a);
      btm_sec_change_pairing_state(BTM_PAIR_STATE_IDLE);
      if (p != nullptr) auth_complete_cb(p, BTM_DEVICE_TIMEOUT);
      break;
    }
    case BTM_PAIR_STATE_WAIT_NUMERIC_CONFIRM:
      // The state is not moved here. Refusing makes the controller report the failed pairing, and
      // the events that follow, handled in btm_simple_pair_complete and btm_sec_auth_complete,
      // finish the job. The passkey case below works the same way.
      btsnd_hcic_user_conf_reply(btm_cb.pairing_addr, FALSE);
      break;
    case BTM_PAIR_STATE_KEY_ENTRY:
      btsnd_hcic_user_passkey_neg_reply(btm_cb.pairing_addr);
      break;
    case BTM_PAIR_STATE_WAIT_DISCONNECT:
      // btm_simple_pair_complete enters this state when the pairing was not allowed, expecting the
      // link to drop by itself. It did not within BTM_SEC_DISC_WAIT, so it is taken down here.
      if (p != nullptr) btm_sec_send_hci_disconnect(p, HCI_ERR_AUTH_FAILURE);
      else
        BTM_LTRACE(TRACE_TYPE_ERROR, "btm_sec_pairing_timeout() BTM_PAIR_STATE_WAIT_DISCONNECT unknown BDA: %s",
                   btm_sec_bda_str(btm_cb.pairing_addr).s);
      btm_sec_change_pairing_state(BTM_PAIR_STATE_IDLE);
      break;
    default:
      BTM_LTRACE(TRACE_TYPE_WARNING, "btm_sec_pairing_timeout() not processed state: %s",
                 btm_pair_state_descr(btm_cb.pairing_state));
      // States such as GET_REM_NAME have no controller request to refuse. Going idle frees the
      // pairing for the next BTM_SecBond, which would otherwise keep returning BTM_WRONG_MODE.
      btm_sec_change_pairing_state(BTM_PAIR_STATE_IDLE);
      break;
  }
}

// Starts our own connection to a device whose incoming link was rejected or failed during bonding.
// It is set up by schedule_connect_after_reject.
void connect_after_reject_timeout(tGKI_TIMER_ENTRY *p_tle) {
  BTM_LTRACE(TRACE_TYPE_EVENT, "btm_sec_connect_after_reject_timeout()");
  tBTM_SEC_DEV_REC *p = btm_cb.collision_dev;
  // The pointer is taken and cleared before connecting, so one request leads to one attempt. It is
  // null when no attempt is pending.
  btm_cb.collision_dev = nullptr;
  p_tle->param = 0;
  if (p == nullptr) return;
  if (btm_sec_dd_create_conn(p) != BTM_CMD_STARTED) {
    BTM_LTRACE(TRACE_TYPE_WARNING, "Security Manager: btm_sec_connect_after_reject_timeout: failed to start connection");
    // Going idle comes before the callback, because idle also clears the flag that
    // btm_sec_dd_create_conn sets even when it fails, and because a BTM_SecBond made from the
    // callback needs the idle state.
    btm_sec_change_pairing_state(BTM_PAIR_STATE_IDLE);
    auth_complete_cb(p, BTM_AUTH_RES_NO_CONN);
  }
}

// A timeout of 0 moves the new connection out of the handler of the current HCI event and into the
// timer. There is one slot, so a second call replaces the device noted by the first;
// btm_sec_disconnected empties the slot if that device's link ends.
void schedule_connect_after_reject(tBTM_SEC_DEV_REC *p) {
  btm_cb.collision_dev = p;
  btm_cb.collision_timer.param = reinterpret_cast<uintptr_t>(&connect_after_reject_timeout);
  btu_start_timer(&btm_cb.collision_timer, BTU_TMR_USER_FUNC, 0);
}

}  // namespace

// ---- Pairing state

const char *btm_pair_state_descr(UINT8 state) {
  static constexpr const char *kNames[] = {"IDLE",           "GET_REM_NAME",       "WAIT_PIN_REQ",
                                           "WAIT_LOCAL_PIN", "WAIT_NUM_CONFIRM",   "KEY_ENTRY",
                                           "WAIT_LOCAL_OOB_RSP", "WAIT_LOCAL_IOCAPS", "INCOMING_SSP",
                                           "WAIT_AUTH_COMPLETE", "WAIT_DISCONNECT"};
  return state < sizeof(kNames) / sizeof(kNames[0]) ? kNames[state] : "???";
}

// Undoes the controller settings that pairing changed for a while. Each flag is cleared as its
// setting is written back, so repeated calls from the various completion events send nothing more
// to the controller.
void btm_sec_restore_mode(void) {
  if (btm_cb.auth_enable_forced) {
    btm_cb.auth_enable_forced = FALSE;
    // Authentication during link setup stays on only in BTM_SEC_MODE_LINK; the other modes
    // authenticate later, when a service needs it.
    UINT8 v = btm_cb.security_mode == BTM_SEC_MODE_LINK ? 1 : 0;
    btsnd_hcic_write_auth_enable(v);
    BTM_LTRACE(TRACE_TYPE_EVENT, "btm_restore_mode: Authen Enable -> %d", v);
  }
  if (btm_cb.pin_type_forced) {
    btm_cb.pin_type_forced = FALSE;
    btsnd_hcic_write_pin_type(btm_cb.cfg.pin_type);
  }
}

// Every change of pairing_state passes through here, which keeps the timer, the L2CAP bonding mark
// and the cleanup in step with it. Setting the current state again is allowed and restarts the
// timer.
void btm_sec_change_pairing_state(UINT8 new_state) {
  UINT8 old = btm_cb.pairing_state;
  BTM_LTRACE(TRACE_TYPE_EVENT, "btm_sec_change_pairing_state  Old: %s", btm_pair_state_descr(old));
  BTM_LTRACE(TRACE_TYPE_EVENT, "btm_sec_change_pairing_state  New: %s pairing_flags:0x%x",
             btm_pair_state_descr(new_state), btm_cb.pairing_flags);
  btm_cb.pairing_state = new_state;
  // Idle wipes the flags, the PIN and the address, so a caller that still needs any of them must
  // copy it first, as btm_sec_auth_complete does with the flags.
  if (new_state == BTM_PAIR_STATE_IDLE) {
    btu_stop_timer(&btm_cb.pairing_timer);
    btm_cb.pairing_flags = 0;
    btm_cb.pin_code_len = 0;
    std::memset(btm_cb.pin_code, 0, sizeof(btm_cb.pin_code));
    // This needs the address of the device being paired, which is why the address is overwritten
    // only at the end of the cleanup.
    l2cu_update_lcb_4_bonding(btm_cb.pairing_addr, FALSE);
    btm_sec_restore_mode();
    btm_sec_check_pending_reqs();
    btm_inq_clear_ssp();
    // BTM_SecBondCancel compares this address without testing the state for idle, so it is filled
    // with a value that no real device uses.
    std::memset(btm_cb.pairing_addr, 0xFF, BD_ADDR_LEN);
    return;
  }
  // When pairing leaves idle, pairing_addr must already hold the new device, or the bonding mark
  // would go to the wrong link. Callers therefore copy the address before they change the state.
  if (old == BTM_PAIR_STATE_IDLE) l2cu_update_lcb_4_bonding(btm_cb.pairing_addr, TRUE);
  start_pairing_timer(new_state == BTM_PAIR_STATE_WAIT_DISCONNECT ? BTM_SEC_DISC_WAIT : BTM_SEC_TIMEOUT_VALUE);
}

// Looks at the first three bytes, the part of an address assigned to a manufacturer. Devices that
// match are kept at BTM_SM4_UNKNOWN during bonding, and BTM_PINCodeReply sends their PIN at once.
BOOLEAN btm_sec_is_carkit_oui(const BD_ADDR bda) {
  if (bda[0] != 0x00 || bda[1] != 0x1E || bda[2] != 0xA4) return FALSE;
  LogMsg(TRACE_ORG_APPL | TRACE_TYPE_EVENT, " IS_CARKIT  ");
  return TRUE;
}

// Notes who is being paged and then sends the command. The return value tells only whether the
// command was sent; the outcome comes later in btm_sec_connected.
BOOLEAN btm_sec_create_conn(const BD_ADDR bda, UINT16 packet_types, UINT8 page_scan_rep_mode, UINT8 page_scan_mode,
                            UINT16 clock_offset, UINT8 allow_switch) {
  tBTM_SEC_DEV_REC *p = btm_find_dev(bda);
  // btm_sec_connected compares this address to tell a link we paged from an incoming one, and the
  // PIN and IO capability events use it to decide whether connecting_dc belongs to their device.
  std::memcpy(btm_cb.connecting_bda, bda, BD_ADDR_LEN);
  if (p != nullptr) {
    std::memcpy(btm_cb.connecting_dc, p->dev_class, sizeof(btm_cb.connecting_dc));
    // A first assumption while paging; btm_sec_connected sets the role again from whether this
    // link was paged, and clears it if the page fails.
    p->role_master = TRUE;
    p->sec_state = BTM_SEC_STATE_IDLE;
  }
  btm_cb.acl_disc_reason = 0xFF;
  // A role switch would break an SCO link's timing.
  if (btm_sco_any_active()) allow_switch = FALSE;
  return btsnd_hcic_create_conn(bda, packet_types, page_scan_rep_mode, page_scan_mode, clock_offset, allow_switch);
}

void btm_sec_device_down(void) {
  BTM_LTRACE(TRACE_TYPE_EVENT, "btm_sec_device_down()  State: %s", btm_pair_state_descr(btm_cb.pairing_state));
  // Called even when already idle, unlike in btm_sec_reset_states, so the full cleanup runs
  // whatever the state.
  btm_sec_change_pairing_state(BTM_PAIR_STATE_IDLE);
}

// A controller reset: a pairing in progress cannot go on.
void btm_sec_reset_states(void) {
  if (btm_cb.pairing_state != BTM_PAIR_STATE_IDLE) btm_sec_change_pairing_state(BTM_PAIR_STATE_IDLE);
}

// ---- Bonding

tBTM_STATUS btm_sec_dd_create_conn(tBTM_SEC_DEV_REC *p) {
  // Raises a link for bonding, using the existing L2CAP link block if there is one. pairing_addr
  // must be set beforehand. On a failure this leaves the pairing state alone: callers must go idle
  // themselves, which also clears the flag set below.
  tL2C_LCB *lcb = l2cu_find_lcb_by_bd_addr(p->bd_addr);
  if (lcb == nullptr) lcb = l2cu_allocate_lcb(p->bd_addr, TRUE);
  if (lcb == nullptr) {
    BTM_LTRACE(TRACE_TYPE_WARNING, "Security Manager: failed allocate LCB [%s]", btm_sec_bda_str(p->bd_addr).s);
    return BTM_NO_RESOURCES;
  }
  // Set for a block that was found as well as for a new one. The pairing flag next to it records
  // that the link exists for the bonding, which is how BTM_SecBondCancel and btm_sec_auth_complete
  // tell it from a link that was already in use.
  lcb->is_bonding = TRUE;
  btm_cb.pairing_flags |= BTM_PAIR_FLAGS_DISC_WHEN_DONE;
  if (!l2cu_create_conn(lcb)) {
    BTM_LTRACE(TRACE_TYPE_WARNING, "Security Manager: failed create  [%s]", btm_sec_bda_str(p->bd_addr).s);
    l2cu_release_lcb(lcb);
    return BTM_NO_RESOURCES;
  }
  btm_acl_update_busy_level(BTM_BLI_PAGE_EVT);
  BTM_LTRACE(TRACE_TYPE_DEBUG, "Security Manager: btm_sec_dd_create_conn [%s]", btm_sec_bda_str(p->bd_addr).s);
  // Despite its name this state also covers Secure Simple Pairing: btm_io_capabilities_req accepts
  // it as our own bonding. Which of the two requests arrives depends on the peer.
  btm_sec_change_pairing_state(BTM_PAIR_STATE_WAIT_PIN_REQ);
  return BTM_CMD_STARTED;
}

// Starts bonding. BTM_SUCCESS means the link is already authenticated and no callback follows;
// BTM_CMD_STARTED means the result comes through the callbacks; BTM_WRONG_MODE means another
// pairing is running. The pairing starts in one of several ways, chosen by the link, the security
// mode and what sm4 says about the peer.
tBTM_STATUS BTM_SecBond(const BD_ADDR bd_addr, UINT8 pin_len, const UINT8 *p_pin, const UINT32 trusted_mask[3]) {
  BTM_LTRACE(TRACE_TYPE_API, "BTM_SecBond BDA: %s", btm_sec_bda_str(bd_addr).s);
  BTM_LTRACE(TRACE_TYPE_API, "BTM_SecBond: pin_len %d", pin_len);
  if (btm_cb.pairing_state != BTM_PAIR_STATE_IDLE) {
    BTM_LTRACE(TRACE_TYPE_ERROR, "BTM_SecBond: already busy in state: %s", btm_pair_state_descr(btm_cb.pairing_state));
    return BTM_WRONG_MODE;
  }
  tBTM_SEC_DEV_REC *p = btm_find_or_alloc_dev(bd_addr);
  if (link_up(p) && (p->sec_flags & BTM_SEC_AUTHENTICATED)) {
    BTM_LTRACE(TRACE_TYPE_WARNING, "BTM_SecBond -> Already Paired");
    return BTM_SUCCESS;
  }
  // An old key in the controller could be used instead of pairing afresh. This runs before the
  // pairing fields are set, so a failure has none of them to undo.
  if (BTM_DeleteStoredLinkKey(bd_addr, nullptr) != BTM_SUCCESS) return BTM_NO_RESOURCES;
  // A PIN outside 1 to PIN_CODE_LEN bytes is ignored rather than refused. pin_code_len then stays
  // 0 and the application is asked for a PIN if one is needed.
  if (p_pin != nullptr && pin_len >= 1 && pin_len <= PIN_CODE_LEN) {
    btm_cb.pin_code_len = pin_len;
    std::memcpy(btm_cb.pin_code, p_pin, pin_len);
  }
  std::memcpy(btm_cb.pairing_addr, bd_addr, BD_ADDR_LEN);
  // Assigned rather than ORed, so the bonding starts with this flag alone. It later decides who
  // may cancel, whether an incoming connection is turned away and whether the post-bond timer
  // starts.
  btm_cb.pairing_flags = BTM_PAIR_FLAGS_WE_STARTED_DD;
  p->is_originator = TRUE;
  p->security_required = BTM_SEC_OUT_AUTHENTICATE;
  if (trusted_mask != nullptr) std::memcpy(p->trusted_mask, trusted_mask, sizeof(p->trusted_mask));
  p->sec_flags &= 0x89;
  // A legacy keyboard is bonded with PIN type 1, the fixed PIN type in HCI. pin_type_forced makes
  // btm_sec_restore_mode write the configured type back when the pairing ends.
  if (!local_ssp() && is_keyboard(p->dev_class) && btm_cb.cfg.pin_type != 1) {
    btm_cb.pin_type_forced = TRUE;
    btsnd_hcic_write_pin_type(1);
  }
  BTM_LTRACE(TRACE_TYPE_EVENT, "BTM_SecBond: Local device supports SSP=%d", local_ssp());
  BTM_LTRACE(TRACE_TYPE_EVENT, "  remote_features=%02x-%02x-%02x-%02x", p->features[0], p->features[1], p->features[2],
             p->features[3]);
  BTM_LTRACE(TRACE_TYPE_EVENT, "                  %02x-%02x-%02x-%02x", p->features[4], p->features[5], p->features[6],
             p->features[7]);
  BTM_LTRACE(TRACE_TYPE_EVENT, "BTM_SecBond: Remote sm4: 0x%x  HCI Handle: 0x%04x", p->sm4, p->hci_handle);
  if (link_up(p)) {
    // The bonding uses the link that is already there. BTM_PAIR_FLAGS_DISC_WHEN_DONE is left
    // unset, so cancelling does not take down a link that others may be using.
    p->sec_state = BTM_SEC_STATE_AUTHENTICATING;
    if (!btsnd_hcic_auth_request(p->hci_handle)) {
      // The state has not left idle yet and no timer runs, so the fields are put back by hand.
      p->sec_state = BTM_SEC_STATE_IDLE;
      btm_cb.pairing_flags = 0;
      btm_cb.pin_code_len = 0;
      std::memset(btm_cb.pairing_addr, 0xFF, BD_ADDR_LEN);
      return BTM_NO_RESOURCES;
    }
    btm_sec_change_pairing_state(BTM_PAIR_STATE_WAIT_PIN_REQ);
    l2cu_update_lcb_4_bonding(bd_addr, TRUE);
    return BTM_CMD_STARTED;
  }
  if (btm_sec_is_carkit_oui(bd_addr)) p->sm4 = BTM_SM4_UNKNOWN;
  BTM_LTRACE(TRACE_TYPE_DEBUG, "sec mode: %d sm4:x%x", btm_cb.security_mode, p->sm4);
  // A PIN is wanted before connecting when our controller has no Secure Simple Pairing or the peer
  // is known to be legacy. The result is BTM_CMD_STARTED even if the connection fails inside,
  // since that failure is reported by the authentication callback.
  if ((!local_ssp() || p->sm4 == BTM_SM4_KNOWN) && check_prefetch_pin(p)) return BTM_CMD_STARTED;
  // Outside BTM_SEC_MODE_SP, or with a peer known to support Secure Simple Pairing, nothing more
  // has to be learned before paging.
  if (btm_cb.security_mode != BTM_SEC_MODE_SP || (p->sm4 & BTM_SM4_TRUE)) {
    tBTM_STATUS st = btm_sec_dd_create_conn(p);
    if (st != BTM_CMD_STARTED) btm_sec_change_pairing_state(BTM_PAIR_STATE_IDLE);
    return st;
  }
  // The peer's own connection is already coming up, so a second one is not started;
  // btm_sec_connected picks the bonding up from there.
  if (p->sm4 & BTM_SM4_CONN_PEND) {
    btm_sec_change_pairing_state(BTM_PAIR_STATE_WAIT_PIN_REQ);
  } else {
    // With a peer of unknown kind the name is read first. During that exchange the controller can
    // also report the peer's host features, which btm_sec_rmt_host_support_feat_evt stores in sm4.
    // btm_sec_rmt_name_request_complete then continues the bonding.
    btm_sec_change_pairing_state(BTM_PAIR_STATE_GET_REM_NAME);
    BTM_ReadRemoteDeviceName(bd_addr, nullptr);
  }
  BTM_LTRACE(TRACE_TYPE_DEBUG, "State:%s sm4: 0x%x sec_state:%d", btm_pair_state_descr(btm_cb.pairing_state), p->sm4,
             p->sec_state);
  return BTM_CMD_STARTED;
}

// Cancels a bonding that was started here. BTM_SUCCESS means it has ended, BTM_CMD_STARTED that a
// later event ends it, and BTM_NOT_AUTHORIZED that the bonding cannot be stopped at this point.
tBTM_STATUS BTM_SecBondCancel(const BD_ADDR bd_addr) {
  BTM_LTRACE(TRACE_TYPE_API, "BTM_SecBondCancel()  State: %s flags:0x%x", btm_pair_state_descr(btm_cb.pairing_state),
             btm_cb.pairing_flags);
  tBTM_SEC_DEV_REC *p = btm_find_dev(bd_addr);
  if (p == nullptr || !same(btm_cb.pairing_addr, bd_addr)) return BTM_UNKNOWN_ADDR;
  if (!(btm_cb.pairing_flags & BTM_PAIR_FLAGS_WE_STARTED_DD)) return BTM_WRONG_MODE;
  // The bonding is only waiting for the application's PIN, so it can end at once, and the cancel
  // callback runs before this returns.
  if (btm_cb.pairing_state == BTM_PAIR_STATE_WAIT_LOCAL_PIN) {
    p->security_required = 0;
    btm_sec_change_pairing_state(BTM_PAIR_STATE_IDLE);
    bond_cancel_cb(BTM_SUCCESS);
    return BTM_SUCCESS;
  }
  if (link_up(p)) {
    if (p->sec_state == BTM_SEC_STATE_DISCONNECTING) return BTM_CMD_STARTED;
    // The link was raised for the bonding, so dropping it ends the bonding; btm_sec_disconnected
    // then goes idle and reports. A link that existed before is kept and only loses its bonding
    // mark.
    if (btm_cb.pairing_flags & BTM_PAIR_FLAGS_DISC_WHEN_DONE)
      return btm_sec_send_hci_disconnect(p, HCI_ERR_PEER_USER);
    l2cu_update_lcb_4_bonding(bd_addr, FALSE);
    return BTM_NOT_AUTHORIZED;
  }
  // The link is still being set up. btm_create_conn_cancel_complete receives the outcome and tells
  // the application.
  if (btm_cb.pairing_flags & BTM_PAIR_FLAGS_DISC_WHEN_DONE)
    return btsnd_hcic_create_conn_cancel(bd_addr) ? BTM_CMD_STARTED : BTM_NO_RESOURCES;
  return BTM_NOT_AUTHORIZED;
}

// ---- PIN pairing

void btm_sec_pin_code_request(UINT8 *p_bda) {
  // Answers the controller's request for a PIN from the first source that applies: the fixed PIN,
  // the PIN given in advance, or the application. A request that does not fit the current pairing
  // is settled in the first block.
  BTM_LTRACE(TRACE_TYPE_EVENT, "btm_sec_pin_code_request()  State: %s, BDA:%s", btm_pair_state_descr(btm_cb.pairing_state),
             btm_sec_bda_str(p_bda).s);
  if (btm_cb.pairing_state != BTM_PAIR_STATE_IDLE) {
    bool same_dev = same(p_bda, btm_cb.pairing_addr);
    if (same_dev && btm_cb.pairing_state == BTM_PAIR_STATE_WAIT_AUTH_COMPLETE) {
      // A repeated request for the PIN just given.
      if (btm_cb.last_pin_len != 0) send_pin(p_bda, btm_cb.last_pin_len, btm_cb.pin_code);
      else btsnd_hcic_pin_code_neg_reply(p_bda);
      return;
    }
    // Our own bonding waiting for this request falls through to the normal path. Any other device,
    // or the same device in another state, is answered right here so that it cannot disturb the
    // pairing in progress.
    if (!same_dev || btm_cb.pairing_state != BTM_PAIR_STATE_WAIT_PIN_REQ) {
      BTM_LTRACE(TRACE_TYPE_WARNING, "btm_sec_pin_code_request() rejected - state: %s",
                 btm_pair_state_descr(btm_cb.pairing_state));
      BTM_LTRACE(TRACE_TYPE_WARNING, "btm_sec_pin_code_request from remote dev. for local initiated pairing");
      // The saved PIN never goes to a device other than the one being paired.
      if (!same_dev || btm_cb.last_pin_len == 0) {
        btsnd_hcic_pin_code_neg_reply(p_bda);
      } else {
        btm_sec_change_pairing_state(BTM_PAIR_STATE_WAIT_AUTH_COMPLETE);
        send_pin(p_bda, btm_cb.last_pin_len, btm_cb.pin_code);
      }
      return;
    }
  }
  tBTM_SEC_DEV_REC *p = btm_find_or_alloc_dev(p_bda);
  p->sm4 = BTM_SM4_KNOWN;  // a PIN request proves a legacy peer
  // With no pairing running, the peer started this one and takes over the pairing slot. The
  // trusted services of the record are cleared, since they were granted with an earlier bonding
  // and not for this one.
  if (btm_cb.pairing_state == BTM_PAIR_STATE_IDLE) {
    std::memcpy(btm_cb.pairing_addr, p_bda, BD_ADDR_LEN);
    btm_cb.pairing_flags = BTM_PAIR_FLAGS_PEER_STARTED_DD;
    std::memset(p->trusted_mask, 0, sizeof(p->trusted_mask));
  }
  // A fixed PIN is sent without asking anyone, unless pairing is refused altogether; that case is
  // handled further down.
  if (!btm_cb.pairing_refused && btm_cb.cfg.pin_type == 1) {
    BTM_LTRACE(TRACE_TYPE_EVENT, "btm_sec_pin_code_request fixed pin replying");
    btm_sec_change_pairing_state(BTM_PAIR_STATE_WAIT_AUTH_COMPLETE);
    send_pin(p_bda, btm_cb.cfg.pin_code_len, btm_cb.cfg.pin_code);
    return;
  }
  // The connection request carried a class that may be newer than the stored one. It must be
  // copied before the keyboard test below, which reads it from the record. A class of three zero
  // bytes says nothing and is not used.
  if (same(p_bda, btm_cb.connecting_bda) && (btm_cb.connecting_dc[0] | btm_cb.connecting_dc[1] | btm_cb.connecting_dc[2]))
    std::memcpy(p->dev_class, btm_cb.connecting_dc, 3);
  if (btm_cb.pin_code_len != 0) {
    BTM_LTRACE(TRACE_TYPE_EVENT, "btm_sec_pin_code_request bonding sending reply");
    send_pin(p_bda, btm_cb.pin_code_len, btm_cb.pin_code);
    // pin_code_len goes to 0 to mark the PIN as used, while the bytes stay in pin_code.
    // last_pin_len keeps their length, so a repeated request can be answered with the same PIN.
    btm_cb.last_pin_len = btm_cb.pin_code_len;
    btm_cb.pin_code_len = 0;
    btm_sec_change_pairing_state(BTM_PAIR_STATE_WAIT_AUTH_COMPLETE);
    return;
  }
  // There are three reasons to refuse: pairing is turned off, there is no application to ask, or a
  // keyboard started the pairing from its side.
  if (btm_cb.pairing_refused || btm_cb.appl_cbacks.p_pin_callback == nullptr ||
      (!p->is_originator && is_keyboard(p->dev_class))) {
    BTM_LTRACE(TRACE_TYPE_WARNING, "btm_sec_pin_code_request(): Pairing disabled:%d; PIN callback:%x, Dev Rec:%x!",
               btm_cb.pairing_refused, btm_cb.appl_cbacks.p_pin_callback != nullptr, 1);
    btsnd_hcic_pin_code_neg_reply(p_bda);
    return;
  }
  // No PIN has been given in this round. If the controller asks again before the user answers, the
  // zero length makes the block at the top refuse instead of sending an older PIN.
  btm_cb.last_pin_len = 0;
  btm_sec_change_pairing_state(BTM_PAIR_STATE_WAIT_LOCAL_PIN);
  // Tells pairing_timeout that the controller is waiting for an answer, so a refusal must be sent
  // if the user never replies.
  btm_cb.pairing_flags |= BTM_PAIR_FLAGS_PIN_REQ_RCVD;
  std::memcpy(btm_cb.connecting_bda, p_bda, BD_ADDR_LEN);
  std::memcpy(btm_cb.connecting_dc, p->dev_class, 3);
  // The PIN callback shows the device name. If the name is not known it is requested first, and
  // btm_sec_rmt_name_request_complete makes the callback for a pairing the peer started.
  if (p->sec_flags & BTM_SEC_NAME_KNOWN) {
    BTM_LTRACE(TRACE_TYPE_EVENT, "btm_sec_pin_code_request going for callback");
    btm_cb.pairing_flags |= BTM_PAIR_FLAGS_PIN_REQD;
    pin_callback(p);
    return;
  }
  BTM_LTRACE(TRACE_TYPE_EVENT, "btm_sec_pin_code_request going for remote name");
  if (!btsnd_hcic_rmt_name_req(p_bda, 1, 0, 0)) {
    // Without the request no name event would come and the application would never be asked. A
    // placeholder name is stored so that the callback can be made now.
    std::strcpy(reinterpret_cast<char *>(p->sec_bd_name), "f0");
    p->sec_flags |= BTM_SEC_NAME_KNOWN;
    BTM_LTRACE(TRACE_TYPE_ERROR, "can not send rmt_name_req?? fake a name and call callback");
    btm_cb.pairing_flags |= BTM_PAIR_FLAGS_PIN_REQD;
    pin_callback(p);
  }
}

// Takes the PIN from the application or from check_prefetch_pin. A reply in the wrong state or for
// another device is dropped without an error, as the pairing may have ended while the user was
// typing. A good PIN is either sent now or kept until a link exists.
void BTM_PINCodeReply(const BD_ADDR bd_addr, UINT8 res, UINT8 pin_len, const UINT8 *p_pin, const UINT32 trusted_mask[3]) {
  BTM_LTRACE(TRACE_TYPE_API, "BTM_PINCodeReply(): PairState: %s   PairFlags: 0x%02x  PinLen:%d  Result:%d",
             btm_pair_state_descr(btm_cb.pairing_state), btm_cb.pairing_flags, pin_len, res);
  if (btm_cb.pairing_state != BTM_PAIR_STATE_WAIT_LOCAL_PIN) {
    BTM_LTRACE(TRACE_TYPE_WARNING, "BTM_PINCodeReply() - Wrong State: %d", btm_cb.pairing_state);
    return;
  }
  if (!same(bd_addr, btm_cb.pairing_addr)) {
    BTM_LTRACE(TRACE_TYPE_ERROR, "BTM_PINCodeReply() - Wrong BD Addr");
    return;
  }
  tBTM_SEC_DEV_REC *p = btm_find_dev(bd_addr);
  if (p == nullptr) {
    BTM_LTRACE(TRACE_TYPE_ERROR, "BTM_PINCodeReply() - no dev CB");
    return;
  }
  if (res != BTM_SUCCESS || p_pin == nullptr || pin_len == 0 || pin_len > PIN_CODE_LEN) {
    // The peer started the pairing and its controller request is still open, so it must be
    // answered. The saved reason is meant for the disconnection that follows.
    if (btm_cb.pairing_flags & BTM_PAIR_FLAGS_PEER_STARTED_DD) {
      btm_sec_change_pairing_state(BTM_PAIR_STATE_WAIT_AUTH_COMPLETE);
      btm_cb.acl_disc_reason = HCI_ERR_HOST_REJECT_SECURITY;
      btsnd_hcic_pin_code_neg_reply(bd_addr);
    } else {
      p->security_required = 0;
      btm_sec_change_pairing_state(BTM_PAIR_STATE_IDLE);
    }
    return;
  }
  if (trusted_mask != nullptr) std::memcpy(p->trusted_mask, trusted_mask, sizeof(p->trusted_mask));
  // Marks the coming key as one formed with an entered PIN. btm_sec_conn_req requires this flag
  // when connect_only_paired is set.
  p->sec_flags |= BTM_SEC_LINK_KEY_AUTHED;
  if (btm_sec_is_carkit_oui(bd_addr)) {
    BTM_LTRACE(TRACE_TYPE_WARNING, "btm_cb.pairing_flags %x", btm_cb.pairing_flags);
    btm_sec_change_pairing_state(BTM_PAIR_STATE_WAIT_AUTH_COMPLETE);
    btm_cb.acl_disc_reason = HCI_SUCCESS;
    send_pin(bd_addr, pin_len, p_pin);
    return;
  }
  // Our own bonding has a PIN but no link yet. The PIN is stored and authentication is switched
  // on, so that the controller asks for the PIN while the link comes up, and
  // btm_sec_pin_code_request answers from the stored copy. Once auth_enable_forced is set, a reply
  // is sent straight to the controller below.
  if ((btm_cb.pairing_flags & BTM_PAIR_FLAGS_WE_STARTED_DD) && !link_up(p) && !btm_cb.auth_enable_forced) {
    // Copying a buffer onto itself with memcpy is undefined, and check_prefetch_pin passes exactly
    // this buffer.
    if (p_pin != btm_cb.pin_code) std::memcpy(btm_cb.pin_code, p_pin, pin_len);
    btm_cb.pin_code_len = pin_len;
    btm_cb.auth_enable_forced = TRUE;
    btsnd_hcic_write_auth_enable(TRUE);
    btm_cb.acl_disc_reason = 0xFF;
    // The Connection Complete of the rejected incoming link is still due. Connecting now would
    // collide with it, so btm_sec_connected schedules the connection after that event, which it
    // does because the state is no longer WAIT_LOCAL_PIN.
    if (btm_cb.pairing_flags & BTM_PAIR_FLAGS_REJECTED_CONNECT) {
      BTM_LTRACE(TRACE_TYPE_WARNING,
                 "BTM_PINCodeReply(): waiting HCI_Connection_Complete after rejected incoming connection");
      btm_sec_change_pairing_state(BTM_PAIR_STATE_WAIT_PIN_REQ);
    } else if (p->sm4 & BTM_SM4_CONN_PEND) {
      BTM_LTRACE(TRACE_TYPE_WARNING, "BTM_PINCodeReply(): link is connecting so wait pin code request from peer");
      btm_sec_change_pairing_state(BTM_PAIR_STATE_WAIT_PIN_REQ);
    } else if (btm_sec_dd_create_conn(p) != BTM_CMD_STARTED) {
      btm_sec_change_pairing_state(BTM_PAIR_STATE_IDLE);
      // No key will be formed, so the mark set above is taken back before the failure is reported.
      p->sec_flags &= ~BTM_SEC_LINK_KEY_AUTHED;
      auth_complete_cb(p, HCI_ERR_AUTH_FAILURE);
    }
    return;
  }
  btm_sec_change_pairing_state(BTM_PAIR_STATE_WAIT_AUTH_COMPLETE);
  btm_cb.acl_disc_reason = HCI_SUCCESS;
  BTM_LTRACE(TRACE_TYPE_EVENT, "BTM_PINCodeReply(): Saving pin_len: %d btm_cb.pin_code_len: %d", pin_len,
             btm_cb.pin_code_len);
  // Here the controller is waiting for the PIN. A copy and its length are kept because the
  // controller may repeat the request while authentication runs.
  if (btm_cb.pin_code_len == 0 && p_pin != btm_cb.pin_code) std::memcpy(btm_cb.pin_code, p_pin, pin_len);
  btm_cb.last_pin_len = pin_len;
  send_pin(bd_addr, pin_len, p_pin);
}

// ---- Secure Simple Pairing

void btm_io_capabilities_req(UINT8 *p) {
  // Builds our half of the capability exchange in stages. The pairing state decides whether we are
  // the originator, the current service and the peer's wishes decide the authentication
  // requirement, and the application may then change the values. What is finally sent is also
  // stored for the confirmation step.
  const UINT8 *pp = p;
  tBTM_SP_EVT_DATA d{};
  STREAM_TO_BDADDR(d.io_req.bd_addr, pp);
  d.io_req.io_cap = btm_cb.devcb.loc_io_caps;
  d.io_req.oob_data = FALSE;
  d.io_req.auth_req = BTM_AUTH_SP_NO;
  BTM_LTRACE(TRACE_TYPE_EVENT, "btm_io_capabilities_req() State: %s", btm_pair_state_descr(btm_cb.pairing_state));
  tBTM_SEC_DEV_REC *rec = btm_find_or_alloc_dev(d.io_req.bd_addr);
  // Only a peer with Secure Simple Pairing leads to this event, so that knowledge is added while
  // the other bits in sm4 are kept.
  rec->sm4 |= BTM_SM4_TRUE;
  BTM_LTRACE(TRACE_TYPE_EVENT, "btm_io_capabilities_req() State: %s  Flags: 0x%04x  p_cur_service: 0x%08x",
             btm_pair_state_descr(btm_cb.pairing_state), btm_cb.pairing_flags, rec->p_cur_service != nullptr ? 1u : 0u);
  UINT8 err = 0;
  switch (btm_cb.pairing_state) {
    // Idle means no bonding is running and no response from the peer came first, so the
    // authentication was started on our side.
    case BTM_PAIR_STATE_IDLE: d.io_req.is_orig = TRUE; break;
    case BTM_PAIR_STATE_INCOMING_SSP:
      // btm_io_capabilities_rsp entered this state when the peer's response arrived before this
      // request, which makes us the responder. A request for another device is refused, since one
      // pairing runs at a time.
      if (!same(d.io_req.bd_addr, btm_cb.pairing_addr)) {
        err = HCI_ERR_HOST_BUSY_PAIRING;
        break;
      }
      d.io_req.is_orig = FALSE;
      if (btm_cb.pairing_flags & BTM_PAIR_FLAGS_PEER_STARTED_DD) d.io_req.auth_req = BTM_AUTH_AP_YES;
      break;
    case BTM_PAIR_STATE_WAIT_PIN_REQ:
      if (same(d.io_req.bd_addr, btm_cb.pairing_addr)) {
        d.io_req.auth_req = BTM_AUTH_AP_YES;
        d.io_req.is_orig = TRUE;
        break;
      }
      err = HCI_ERR_HOST_BUSY_PAIRING;
      break;
    default: err = HCI_ERR_HOST_BUSY_PAIRING; break;
  }
  // Placed after the switch so that turning pairing off takes priority over a busy answer.
  if (btm_cb.pairing_refused) err = HCI_ERR_PAIRING_NOT_ALLOWED;
  if (err != 0) {
    btsnd_hcic_io_cap_req_neg_reply(d.io_req.bd_addr, err);
    return;
  }
  const tBTM_SEC_SERV_REC *s = rec->p_cur_service;
  bool own_bond = btm_cb.pairing_flags & BTM_PAIR_FLAGS_WE_STARTED_DD;
  if (d.io_req.is_orig) {
    // The peer has asked for this level, so the same is requested in return. Failing that, the
    // service being opened decides, but not for our own bonding, which is not made for a
    // particular service.
    if (rec->rmt_auth_req == BTM_AUTH_SPGB_YES) {
      d.io_req.auth_req = BTM_AUTH_SPGB_YES;
      BTM_LTRACE(TRACE_TYPE_EVENT,
                 "btm_io_capabilities_req() rmt_auth_req is BTM_AUTH_SPGB_YES, so local auth_req is BTM_AUTH_SPGB_YES");
    } else if (!own_bond && s != nullptr) {
      if (s->security_flags & BTM_SEC_OUT_AUTHENTICATE) {
        d.io_req.auth_req = BTM_AUTH_SPGB_YES;
        BTM_LTRACE(TRACE_TYPE_EVENT,
                   "btm_io_capabilities_req() security_flags has BTM_SEC_OUT_AUTHENTICATE, so local auth_req is "
                   "BTM_AUTH_SPGB_YES");
      } else {
        d.io_req.auth_req = BTM_AUTH_SP_NO;
        BTM_LTRACE(TRACE_TYPE_EVENT,
                   "btm_io_capabilities_req() security_flags didn't have BTM_SEC_OUT_AUTHENTICATE, so local auth_req "
                   "is BTM_AUTH_SP_NO");
      }
    } else {
      BTM_LTRACE(TRACE_TYPE_EVENT, "btm_io_capabilities_req() btm_cb.pairing_flags %d", btm_cb.pairing_flags);
    }
  } else if (s != nullptr) {
    if (s->security_flags & (BTM_SEC_IN_AUTHENTICATE | BTM_SEC_OUT_AUTHENTICATE)) d.io_req.auth_req = BTM_AUTH_SPGB_YES;
    BTM_LTRACE(TRACE_TYPE_EVENT, "btm_io_capabilities_req() p_cur_service was defined, so security_flags = 0x%x auth_req=0x%x",
               s->security_flags, d.io_req.auth_req);
  } else if (rec->rmt_auth_req == BTM_AUTH_SPGB_YES) {
    d.io_req.auth_req = BTM_AUTH_SPGB_YES;
    BTM_LTRACE(TRACE_TYPE_EVENT,
               "btm_io_capabilities_req() p_cur_service was not defined, but rmt_auth_req is BTM_AUTH_SPGB_YES");
  } else {
    d.io_req.auth_req = BTM_AUTH_SP_NO;
    BTM_LTRACE(TRACE_TYPE_EVENT, "btm_io_capabilities_req() p_cur_service was not defined, so auth_req is BTM_AUTH_SP_NO");
  }
  l2c_pin_code_request(d.io_req.bd_addr);
  // Set before the state change, since the pairing may have been idle until now and the state
  // change uses this address.
  std::memcpy(btm_cb.pairing_addr, d.io_req.bd_addr, BD_ADDR_LEN);
  if (same(d.io_req.bd_addr, btm_cb.connecting_bda)) std::memcpy(rec->dev_class, btm_cb.connecting_dc, 3);
  btm_sec_change_pairing_state(BTM_PAIR_STATE_WAIT_LOCAL_IOCAPS);
  // The upgrade mark is used once. The stronger requirement is fixed here and the application is
  // not asked, because the aim is to replace a weaker key.
  if (rec->sm4 & BTM_SM4_UPGRADE) {
    rec->sm4 &= ~BTM_SM4_UPGRADE;
    d.io_req.auth_req = BTM_AUTH_SPGB_YES;
  } else if (btm_cb.appl_cbacks.p_sp_callback != nullptr) {
    // The application may change the capability, the OOB flag and the requirement in place. If it
    // returns anything but BTM_SUCCESS, no reply is sent from here and the state stays
    // WAIT_LOCAL_IOCAPS with its timer running.
    if (btm_cb.appl_cbacks.p_sp_callback(BTM_SP_IO_REQ_EVT, &d) != BTM_SUCCESS) return;
  }
  // Our own bonding is always announced as dedicated bonding, keeping only the bit for protection
  // against a man in the middle. With the standard HCI values, 0x05 & 0x01 is 0x01, and 0x01 |
  // 0x02 gives 0x03.
  if (btm_cb.pairing_flags & BTM_PAIR_FLAGS_WE_STARTED_DD)
    d.io_req.auth_req = static_cast<UINT8>((d.io_req.auth_req & BTM_AUTH_YN_BIT) | BTM_AUTH_DD_BOND);
  // btm_proc_sp_req_evt reads both values to decide whether the confirmation is just works. The
  // stored capability is also the starting value for the next request.
  btm_cb.devcb.loc_auth_req = d.io_req.auth_req;
  btm_cb.devcb.loc_io_caps = d.io_req.io_cap;
  BTM_LTRACE(TRACE_TYPE_EVENT, "btm_io_capabilities_req: State: %s  IO_CAP:%d oob_data:%d auth_req:%d",
             btm_pair_state_descr(btm_cb.pairing_state), d.io_req.io_cap, d.io_req.oob_data, d.io_req.auth_req);
  btsnd_hcic_io_cap_req_reply(d.io_req.bd_addr, d.io_req.io_cap, d.io_req.oob_data, d.io_req.auth_req);
}

void btm_io_capabilities_rsp(UINT8 *p) {
  // The event holds six address bytes followed by the peer's capability, OOB flag and
  // authentication requirement, read in that order.
  const UINT8 *pp = p;
  tBTM_SP_EVT_DATA d{};
  STREAM_TO_BDADDR(d.io_rsp.bd_addr, pp);
  d.io_rsp.io_cap = *pp++;
  d.io_rsp.oob_data = *pp++;
  d.io_rsp.auth_req = *pp++;
  tBTM_SEC_DEV_REC *rec = btm_find_or_alloc_dev(d.io_rsp.bd_addr);
  // A response before our own request means that the peer started the pairing. The state must say
  // so before btm_io_capabilities_req runs, which would otherwise see idle and take us for the
  // originator.
  if (btm_cb.pairing_state == BTM_PAIR_STATE_IDLE) {
    std::memcpy(btm_cb.pairing_addr, d.io_rsp.bd_addr, BD_ADDR_LEN);
    btm_sec_change_pairing_state(BTM_PAIR_STATE_INCOMING_SSP);
    std::memset(rec->trusted_mask, 0, sizeof(rec->trusted_mask));
    btm_inq_stop_on_ssp();
  }
  l2c_pin_code_request(d.io_rsp.bd_addr);
  if (same(d.io_rsp.bd_addr, btm_cb.connecting_bda)) std::memcpy(rec->dev_class, btm_cb.connecting_dc, 3);
  // The dedicated bonding bit shows that the peer wants to bond and not just to reach a service.
  // In other states the flag is left alone, so our own bonding is not marked as the peer's.
  if (btm_cb.pairing_state == BTM_PAIR_STATE_INCOMING_SSP && (d.io_rsp.auth_req & BTM_AUTH_DD_BOND))
    btm_cb.pairing_flags |= BTM_PAIR_FLAGS_PEER_STARTED_DD;
  // Kept in the record because later steps need them: the requirement shapes our own answer, and
  // both take part in the just works decision.
  rec->rmt_auth_req = d.io_rsp.auth_req;
  rec->rmt_io_caps = d.io_rsp.io_cap;
  if (btm_cb.appl_cbacks.p_sp_callback != nullptr) btm_cb.appl_cbacks.p_sp_callback(BTM_SP_IO_RSP_EVT, &d);
}

// Handles the number to confirm, the passkey to type and the passkey to show. Each sets the state
// first and then calls the application, because the reply functions drop an answer that does not
// match the state, even one given from inside the callback.
void btm_proc_sp_req_evt(UINT8 event, UINT8 *p) {
  const UINT8 *pp = p;
  BD_ADDR bda;
  STREAM_TO_BDADDR(bda, pp);
  BTM_LTRACE(TRACE_TYPE_EVENT, "btm_proc_sp_req_evt() BDA: %s event: 0x%x, State: %s", btm_sec_bda_str(bda).s, event,
             btm_pair_state_descr(btm_cb.pairing_state));
  tBTM_SEC_DEV_REC *rec = btm_find_dev(bda);
  // The event does not belong to the pairing in progress. The controller still waits for an
  // answer, so the two requests are refused; a passkey to show has no reply, so the link is
  // dropped instead.
  if (rec == nullptr || !pairing_with(bda)) {
    btm_cb.acl_disc_reason = HCI_ERR_HOST_REJECT_SECURITY;
    if (event == BTM_SP_CFM_REQ_EVT) btsnd_hcic_user_conf_reply(bda, FALSE);
    else if (event == BTM_SP_KEY_REQ_EVT) btsnd_hcic_user_passkey_neg_reply(bda);
    else if (rec != nullptr && link_up(rec)) btm_sec_disconnect(rec->hci_handle, HCI_ERR_AUTH_FAILURE);
    return;
  }
  tBTM_SP_EVT_DATA d{};
  if (event == BTM_SP_KEY_NOTIF_EVT) {
    std::memcpy(d.key_notif.bd_addr, bda, BD_ADDR_LEN);
    sp_fill(rec, d.key_notif.dev_class, d.key_notif.bd_name);
    d.key_notif.passkey = STREAM_TO_UINT32(pp);
    // The passkey is typed on the other side, so there is nothing to answer and the next event is
    // the completion. BTM_PasskeyReqReply can still stop the pairing in this state.
    btm_sec_change_pairing_state(BTM_PAIR_STATE_WAIT_AUTH_COMPLETE);
  } else if (event == BTM_SP_KEY_REQ_EVT) {
    std::memcpy(d.key_req.bd_addr, bda, BD_ADDR_LEN);
    sp_fill(rec, d.key_req.dev_class, d.key_req.bd_name);
    btm_sec_change_pairing_state(BTM_PAIR_STATE_KEY_ENTRY);
  } else {
    std::memcpy(d.cfm_req.bd_addr, bda, BD_ADDR_LEN);
    sp_fill(rec, d.cfm_req.dev_class, d.cfm_req.bd_name);
    btm_sec_change_pairing_state(BTM_PAIR_STATE_WAIT_NUMERIC_CONFIRM);
    d.cfm_req.num_val = STREAM_TO_UINT32(pp);
    UINT8 loc = btm_cb.devcb.loc_auth_req, rmt = rec->rmt_auth_req;
    // The numbers are worth comparing only if both sides have BTM_IO_CAP_IO and at least one asks
    // for protection. If both have it but neither sets BTM_AUTH_YN_BIT, loc | rmt lacks the bit
    // and just_works is TRUE; one side setting it makes it FALSE.
    d.cfm_req.just_works =
        !(btm_cb.devcb.loc_io_caps == BTM_IO_CAP_IO && rec->rmt_io_caps == BTM_IO_CAP_IO && ((loc | rmt) & BTM_AUTH_YN_BIT));
    BTM_LTRACE(TRACE_TYPE_DEBUG, "btm_proc_sp_req_evt()  just_works:%d, io loc:%d, rmt:%d, auth loc:%d, rmt:%d",
               d.cfm_req.just_works, btm_cb.devcb.loc_io_caps, rec->rmt_io_caps, loc, rmt);
    BTM_LTRACE(TRACE_TYPE_DEBUG, "btm_proc_sp_req_evt() loc_auth_req 0x%x rmt_auth_req 0x%x ", loc, rmt);
    d.cfm_req.loc_auth_req = loc;
    d.cfm_req.rmt_auth_req = rmt;
  }
  if (btm_cb.appl_cbacks.p_sp_callback != nullptr) {
    // Only BTM_NOT_AUTHORIZED is turned into a refusal here. After any other value the answer is
    // left to the application, which gives it with BTM_ConfirmReqReply or BTM_PasskeyReqReply.
    if (btm_cb.appl_cbacks.p_sp_callback(event, &d) != BTM_NOT_AUTHORIZED) return;
    if (event == BTM_SP_CFM_REQ_EVT) BTM_ConfirmReqReply(BTM_NOT_AUTHORIZED, bda);
    else if (event == BTM_SP_KEY_REQ_EVT) BTM_PasskeyReqReply(BTM_NOT_AUTHORIZED, bda, 0);
    return;
  }
  if (event == BTM_SP_CFM_REQ_EVT) {
    // Without an application nobody consented: accept just works without the consent mark.
    tBTM_STATUS st = d.cfm_req.just_works ? BTM_SUCCESS_NO_SECURITY : BTM_ERR_PROCESSING;
    BTM_LTRACE(TRACE_TYPE_EVENT, "calling BTM_ConfirmReqReply with status: %d", st);
    BTM_ConfirmReqReply(st, bda);
  } else if (event == BTM_SP_KEY_REQ_EVT) {
    // With no application nobody can type the passkey, so it is refused. A passkey to show needs
    // no reply and passes through here untouched.
    BTM_PasskeyReqReply(BTM_ERR_PROCESSING, bda, 0);
  }
}

// Answers the open confirmation. The state is changed right away, so a second answer for the same
// request is dropped.
void BTM_ConfirmReqReply(tBTM_STATUS res, const BD_ADDR bd_addr) {
  BTM_LTRACE(TRACE_TYPE_API, "BTM_ConfirmReqReply() State: %s  Res: %u", btm_pair_state_descr(btm_cb.pairing_state), res);
  if (btm_cb.pairing_state != BTM_PAIR_STATE_WAIT_NUMERIC_CONFIRM || !same(bd_addr, btm_cb.pairing_addr)) return;
  btm_sec_change_pairing_state(BTM_PAIR_STATE_WAIT_AUTH_COMPLETE);
  if (res == BTM_SUCCESS || res == BTM_SUCCESS_NO_SECURITY) {
    btm_cb.acl_disc_reason = HCI_SUCCESS;
    // BTM_SUCCESS_NO_SECURITY accepts the pairing but leaves out BTM_SEC_LINK_KEY_AUTHED. If
    // connect_only_paired is on, btm_sec_conn_req turns away a device without that flag.
    if (res == BTM_SUCCESS)
      if (tBTM_SEC_DEV_REC *p = btm_find_dev(bd_addr)) p->sec_flags |= BTM_SEC_LINK_KEY_AUTHED;
    btsnd_hcic_user_conf_reply(bd_addr, TRUE);
  } else {
    btm_cb.acl_disc_reason = HCI_ERR_HOST_REJECT_SECURITY;
    btsnd_hcic_user_conf_reply(bd_addr, FALSE);
  }
}

void BTM_PasskeyReqReply(tBTM_STATUS res, const BD_ADDR bd_addr, UINT32 passkey) {
  BTM_LTRACE(TRACE_TYPE_API, "BTM_PasskeyReqReply: State: %s  res:%d", btm_pair_state_descr(btm_cb.pairing_state), res);
  if (btm_cb.pairing_state == BTM_PAIR_STATE_IDLE || !same(bd_addr, btm_cb.pairing_addr)) return;
  // The passkey is being shown here and typed on the peer, so there is no request to refuse.
  // Stopping means ending the link or the connection attempt and forgetting the key.
  if (btm_cb.pairing_state == BTM_PAIR_STATE_WAIT_AUTH_COMPLETE && res != BTM_SUCCESS) {
    tBTM_SEC_DEV_REC *p = btm_find_dev(bd_addr);
    if (p == nullptr) return;
    btm_cb.acl_disc_reason = HCI_ERR_HOST_REJECT_SECURITY;
    if (link_up(p)) btm_sec_disconnect(p->hci_handle, HCI_ERR_AUTH_FAILURE);
    else BTM_SecBondCancel(bd_addr);
    p->sec_flags &= ~(BTM_SEC_LINK_KEY_KNOWN | BTM_SEC_LINK_KEY_AUTHED);
    btm_sec_change_pairing_state(BTM_PAIR_STATE_IDLE);
    return;
  }
  if (btm_cb.pairing_state != BTM_PAIR_STATE_KEY_ENTRY) return;
  btm_sec_change_pairing_state(BTM_PAIR_STATE_WAIT_AUTH_COMPLETE);
  // A passkey has at most six digits: 999999 is sent, while 1000000 is answered with a refusal
  // even if the result was BTM_SUCCESS.
  if (res == BTM_SUCCESS && passkey <= 999999) {
    btm_cb.acl_disc_reason = HCI_SUCCESS;
    btsnd_hcic_user_passkey_reply(bd_addr, passkey);
  } else {
    btm_cb.acl_disc_reason = HCI_ERR_HOST_REJECT_SECURITY;
    btsnd_hcic_user_passkey_neg_reply(bd_addr);
  }
}

void btm_keypress_notif_evt(UINT8 *p) {
  const UINT8 *pp = p;
  tBTM_SP_EVT_DATA d{};
  STREAM_TO_BDADDR(d.key_press.bd_addr, pp);
  // Passed on in every pairing state; it only lets the application show the peer's typing and
  // changes nothing here.
  d.key_press.notif_type = *pp;
  if (btm_cb.appl_cbacks.p_sp_callback != nullptr) btm_cb.appl_cbacks.p_sp_callback(BTM_SP_KEYPRESS_EVT, &d);
}

BOOLEAN BTM_SendKeypressNotif(const BD_ADDR bd_addr, UINT8 type) {
  // These notices make sense only while a passkey is being typed on this side, so nothing is sent
  // in other states.
  if (btm_cb.pairing_state != BTM_PAIR_STATE_KEY_ENTRY) return FALSE;
  return btsnd_hcic_send_keypress_notif(bd_addr, type);
}

void btm_simple_pair_complete(UINT8 *p) {
  // Reports the end of the Secure Simple Pairing exchange. Success does not finish the pairing:
  // the state stays until the link key or authentication event closes it.
  const UINT8 *pp = p;
  UINT8 status = *pp++;
  BD_ADDR bda;
  STREAM_TO_BDADDR(bda, pp);
  tBTM_SEC_DEV_REC *rec = btm_find_dev(bda);
  if (rec == nullptr) {
    BTM_LTRACE(TRACE_TYPE_ERROR, "btm_simple_pair_complete() with unknown BDA: %s", btm_sec_bda_str(bda).s);
    return;
  }
  BTM_LTRACE(TRACE_TYPE_EVENT, "btm_simple_pair_complete()  Pair State: %s  Status:%d  sec_state: %u",
             btm_pair_state_descr(btm_cb.pairing_state), status, rec->sec_state);
  tBTM_SP_EVT_DATA d{};
  std::memcpy(d.complt.bd_addr, bda, BD_ADDR_LEN);
  std::memcpy(d.complt.dev_class, rec->dev_class, 3);
  bool disc = false;
  if (status == HCI_SUCCESS) {
    d.complt.status = BTM_SUCCESS;
    rec->sec_flags |= BTM_SEC_AUTHENTICATED;
  } else if (status == HCI_ERR_PAIRING_NOT_ALLOWED) {
    d.complt.status = BTM_ERR_PROCESSING;
    // Pairing was not allowed, and the link is expected to go down on its own. The shorter wait of
    // this state lets pairing_timeout disconnect if it does not.
    btm_sec_change_pairing_state(BTM_PAIR_STATE_WAIT_DISCONNECT);
  } else {
    d.complt.status = BTM_ERR_PROCESSING;
    if (pairing_with(bda)) {
      btu_stop_timer(&btm_cb.pairing_timer);
      // If we asked for the authentication, its own completion event follows and
      // btm_sec_auth_complete deals with the failure. Otherwise no such event is expected and the
      // link is ended here.
      disc = rec->sec_state != BTM_SEC_STATE_AUTHENTICATING;
    } else {
      disc = true;
    }
  }
  if (btm_cb.appl_cbacks.p_sp_callback != nullptr) btm_cb.appl_cbacks.p_sp_callback(BTM_SP_COMPLT_EVT, &d);
  // Done after the callback, so the application learns of the failed pairing before the link
  // starts to go.
  if (disc && link_up(rec)) btm_sec_send_hci_disconnect(rec, HCI_ERR_AUTH_FAILURE);
}

void btm_sec_rmt_host_support_feat_evt(UINT8 *p) {
  const UINT8 *pp = p;
  BD_ADDR bda;
  STREAM_TO_BDADDR(bda, pp);
  tBTM_SEC_DEV_REC *rec = btm_find_or_alloc_dev(bda);
  BTM_LTRACE(TRACE_TYPE_EVENT, "btm_sec_rmt_host_support_feat_evt  sm4: 0x%x  p[0]: 0x%x", rec->sm4, pp[0]);
  // Once support is established, a later report cannot take it back. Otherwise bit 0 decides: 0x01
  // gives BTM_SM4_TRUE, and 0x00 leaves BTM_SM4_KNOWN, which means a legacy peer and lets bonding
  // ask for a PIN in advance.
  if (!(rec->sm4 & BTM_SM4_TRUE)) {
    rec->sm4 = BTM_SM4_KNOWN;
    if (pp[0] & 0x01) rec->sm4 = BTM_SM4_TRUE;
    BTM_LTRACE(TRACE_TYPE_EVENT, "btm_sec_rmt_host_support_feat_evt sm4: 0x%x features[0]: 0x%x", rec->sm4, pp[0]);
  }
}

// ---- Link keys

void btm_sec_link_key_request(UINT8 *p_bda) {
  tBTM_SEC_DEV_REC *p = btm_find_or_alloc_dev(p_bda);
  BTM_LTRACE(TRACE_TYPE_EVENT, "btm_sec_link_key_request()  BDA: %s", btm_sec_bda_str(p_bda).s);
  BTM_LTRACE(TRACE_TYPE_EVENT, "btm_sec_link_key_request() : sec_flags=0x%x", p->sec_flags);
  // A key held in the record is enough, so the application is asked only when there is none.
  if (p->sec_flags & BTM_SEC_LINK_KEY_KNOWN) {
    btsnd_hcic_link_key_req_reply(p_bda, p->link_key);
    return;
  }
  l2c_pin_code_request(p_bda);
  // A device being paired gets a refusal so that a new key is made. The tests run left to right,
  // so the application is not asked in that case. Its callback writes the key into the record, but
  // BTM_SEC_LINK_KEY_KNOWN is not set, so the next request asks it again.
  if (pairing_with(p_bda) || btm_cb.appl_cbacks.p_link_key_req_callback == nullptr ||
      btm_cb.appl_cbacks.p_link_key_req_callback(p_bda, p->link_key) != BTM_SUCCESS) {
    btsnd_hcic_link_key_neg_reply(p_bda);
    return;
  }
  BTM_LTRACE(TRACE_TYPE_EVENT, "btm_sec_link_key_request() : p_link_key_req_callback");
  btsnd_hcic_link_key_req_reply(p_bda, p->link_key);
}

void btm_sec_link_key_notification(UINT8 *p_bda, UINT8 *p_link_key, UINT8 key_type) {
  // Stores the new key and passes it to the application, now or once the name is known. Depending
  // on who started the pairing, this also closes it.
  BTM_LTRACE(TRACE_TYPE_EVENT, "btm_sec_link_key_notification()  BDA:%s, TYPE: %d", btm_sec_bda_str(p_bda).s, key_type);
  tBTM_SEC_DEV_REC *p = btm_find_or_alloc_dev(p_bda);
  btm_sec_restore_mode();
  p->sec_flags |= BTM_SEC_LINK_KEY_KNOWN;
  if (btm_get_hci_version() == 0) p->link_key_type = BTM_LKEY_TYPE_IGNORE;
  // A changed combination key replaces an existing key without saying how strong that one was, so
  // the earlier type is kept.
  if (key_type != BTM_LKEY_TYPE_CHANGED_COMB) p->link_key_type = key_type;
  std::memcpy(p->link_key, p_link_key, LINK_KEY_LEN);
  bool we_bonded = false;
  if (pairing_with(p_bda)) {
    // Our own bonding remains open, since the authentication or connection event still has to
    // finish it. For a pairing the peer started, the key is the last step.
    if (btm_cb.pairing_flags & BTM_PAIR_FLAGS_WE_STARTED_DD) we_bonded = true;
    else btm_sec_change_pairing_state(BTM_PAIR_STATE_IDLE);
  }
  // The key callback carries the device name, so the key waits if the name is missing.
  // Peripherals, major class 5, are not held up. The waiting key is reported by
  // btm_sec_rmt_name_request_complete or btm_sec_connected.
  if (!(p->sec_flags & BTM_SEC_NAME_KNOWN) && (p->dev_class[1] & 0x1F) != 5) {
    BTM_LTRACE(TRACE_TYPE_EVENT, "btm_sec_link_key_notification()  Delayed BDA: %s Type:%d", btm_sec_bda_str(p_bda).s,
               key_type);
    p->link_key_not_sent = TRUE;
    if (we_bonded) send_rmt_name(p_bda);
    BTM_LTRACE(TRACE_TYPE_EVENT, "rmt_io_caps:%d, sec_flags:x%x, dev_class[1]:x%02x", p->rmt_io_caps, p->sec_flags,
               p->dev_class[1]);
    return;
  }
  // When BTM_SEC_OUT_AUTHENTICATE is set, the authentication or connection event still reports the
  // result, and reporting here as well would give it twice.
  if (!(p->security_required & BTM_SEC_OUT_AUTHENTICATE)) auth_complete_cb(p, HCI_SUCCESS);
  report_pending_key(p);
}

// ---- Link events

void btm_sec_conn_req(UINT8 *bda, UINT8 *dc) {
  // Decides whether an incoming connection may go on. The tests that refuse come first and send
  // the rejection themselves, before connecting_bda or the record's class is touched.
  tBTM_SEC_DEV_REC *p = btm_find_dev(bda);
  if (btm_cb.devcb.state != BTM_DEV_STATE_READY) {
    BTM_LTRACE(TRACE_TYPE_EVENT, "Security Manager: connect request when device not ready");
    btsnd_hcic_reject_conn(bda, HCI_ERR_HOST_REJECT_DEVICE);
    return;
  }
  // A device without a record counts as not paired. So does one whose key was made without
  // consent, because the test looks at BTM_SEC_LINK_KEY_AUTHED.
  if (btm_cb.connect_only_paired && (p == nullptr || !(p->sec_flags & BTM_SEC_LINK_KEY_AUTHED))) {
    BTM_LTRACE(TRACE_TYPE_EVENT, "Security Manager: connect request from non-paired device");
    btsnd_hcic_reject_conn(bda, HCI_ERR_HOST_REJECT_DEVICE);
    return;
  }
  if (btm_cb.conn_filter_cback != nullptr && !btm_cb.conn_filter_cback(bda, dc)) {
    BTM_LTRACE(TRACE_TYPE_EVENT, "Security Manager: connect request did not pass filter");
    btsnd_hcic_reject_conn(bda, HCI_ERR_HOST_REJECT_DEVICE);
    return;
  }
  // Both sides are connecting at once. Ours is preferred, so the peer's is rejected and the flag
  // makes btm_sec_connected start or continue our connection when the rejection completes.
  if (pairing_with(bda) && (btm_cb.pairing_flags & BTM_PAIR_FLAGS_WE_STARTED_DD)) {
    BTM_LTRACE(TRACE_TYPE_EVENT, "Security Manager: reject connect request from bonding device");
    btm_cb.pairing_flags |= BTM_PAIR_FLAGS_REJECTED_CONNECT;
    btsnd_hcic_reject_conn(bda, HCI_ERR_HOST_REJECT_DEVICE);
    return;
  }
  // The controller asks only for a peer it has no link to: a link we still hold to it is
  // stale (the peer went without a word) and ends here, as its Disconnection Complete would.
  if (const tL2C_LCB *lcb = l2cu_find_lcb_by_bd_addr(bda); lcb != nullptr && lcb->link_state == LINK_CONNECTED) {
    // Copied first because the link block may be released by the L2CAP call below, while the
    // security manager still needs the handle.
    const UINT16 handle = lcb->handle;
    BTM_LTRACE(TRACE_TYPE_WARNING, "Security Manager: connect request on held link 0x%x: stale link ended", handle);
    l2c_link_hci_disc_comp(handle, HCI_ERR_CONNECTION_TOUT);
    btm_sec_disconnected(handle, HCI_ERR_CONNECTION_TOUT);
  }
  std::memcpy(btm_cb.connecting_bda, bda, BD_ADDR_LEN);
  if (dc != nullptr) std::memcpy(btm_cb.connecting_dc, dc, 3);
  if (l2c_link_hci_conn_req(bda)) {
    // The record is made only after L2CAP has accepted the link. BTM_SM4_CONN_PEND tells
    // BTM_SecBond and BTM_PINCodeReply to wait for this link instead of paging; btm_sec_connected
    // clears it.
    p = btm_find_or_alloc_dev(bda);
    if (dc != nullptr) std::memcpy(p->dev_class, dc, 3);
    p->sm4 |= BTM_SM4_CONN_PEND;
    p->role_master = FALSE;
  }
}

// A new link gets its ACL entry here, before L2CAP sees the Connection Complete; L2CAP makes
// it only where this step did not run. A link L2CAP does not follow gets none: L2CAP decides
// when an entry goes, so an entry without a link block would never be removed.
static void make_acl_entry(tBTM_SEC_DEV_REC *p, UINT16 handle) {
  const tL2C_LCB *lcb = l2cu_find_lcb_by_bd_addr(p->bd_addr);
  if (lcb == nullptr || lcb->link_state != LINK_CONNECTING) return;
  btm_acl_created(p->bd_addr, p->dev_class, p->sec_bd_name, handle, lcb->link_role);
}

// Handles every end of a connection attempt. Collisions during our own bonding come first and may
// return with the pairing still open, then failures, then a bonding completed during link setup,
// and last an ordinary new link.
void btm_sec_connected(UINT8 *bda, UINT16 handle, UINT8 status, UINT8 enc_mode) {
  // Worked out before the two calls below, which deal with paging and may start another page, so
  // that it describes this link.
  bool paged = bda != nullptr && btm_cb.paging && same(bda, btm_cb.connecting_bda);
  btm_acl_page_result(bda, status);
  btm_acl_resubmit_page();
  if (bda == nullptr) return;
  tBTM_SEC_DEV_REC *p = btm_find_dev(bda);
  bool bonding_dev = pairing_with(bda);
  if (p != nullptr) {
    BTM_LTRACE(TRACE_TYPE_EVENT,
               "Security Manager: btm_sec_connected in state: %s  handle:%d status:%d enc_mode:%d  bda:%s RName:%s",
               btm_pair_state_descr(btm_cb.pairing_state), handle, status, enc_mode, btm_sec_bda_str(bda).s, name_of(p));
    p->timestamp = btm_cb.dev_rec_count++;
    // The peer connected while we were bonding with it. If that link fails before a PIN was asked
    // for, the bonding is not lost: we connect ourselves, after reading the name if it is missing.
    if ((p->sm4 & BTM_SM4_CONN_PEND) && bonding_dev && (btm_cb.pairing_flags & BTM_PAIR_FLAGS_WE_STARTED_DD)) {
      if (status != HCI_SUCCESS && btm_cb.pairing_state == BTM_PAIR_STATE_WAIT_PIN_REQ) {
        BTM_LTRACE(TRACE_TYPE_WARNING, "Security Manager: btm_sec_connected: incoming connection failed without asking PIN");
        p->sm4 &= ~BTM_SM4_CONN_PEND;
        if (p->sec_flags & BTM_SEC_NAME_KNOWN) {
          schedule_connect_after_reject(p);
        } else {
          btm_sec_change_pairing_state(BTM_PAIR_STATE_GET_REM_NAME);
          BTM_ReadRemoteDeviceName(bda, nullptr);
        }
        // Returning here skips btm_sec_restore_mode, so an authentication setting forced for this
        // bonding still applies to the next attempt.
        return;
      }
      l2cu_update_lcb_4_bonding(bda, TRUE);
    }
    p->sm4 &= ~BTM_SM4_CONN_PEND;
  } else {
    BTM_LTRACE(TRACE_TYPE_EVENT, "Security Manager: btm_sec_connected in state: %s  handle:%d status:%d enc_mode:%d  bda:%s",
               btm_pair_state_descr(btm_cb.pairing_state), handle, status, enc_mode, btm_sec_bda_str(bda).s);
    // A failed attempt by an unknown device should not take up a device record.
    if (status != HCI_SUCCESS) return;
    p = btm_sec_alloc_dev(bda);
  }
  if (bonding_dev) {
    // This completes the rejection made in btm_sec_conn_req, so our own connection can start.
    // While the user is still choosing a PIN nothing is scheduled: the flag is cleared, and
    // BTM_PINCodeReply then connects by itself.
    if (status == HCI_ERR_HOST_REJECT_DEVICE && (btm_cb.pairing_flags & BTM_PAIR_FLAGS_REJECTED_CONNECT)) {
      BTM_LTRACE(TRACE_TYPE_WARNING, "Security Manager: btm_sec_connected: Rcvd HCI_Connection_Complete");
      btm_cb.pairing_flags &= ~BTM_PAIR_FLAGS_REJECTED_CONNECT;
      if (btm_cb.pairing_state != BTM_PAIR_STATE_WAIT_LOCAL_PIN) schedule_connect_after_reject(p);
      return;
    }
    // The controller already has a link to this device, made by the peer. The bonding stays open
    // and continues on that link.
    if (status == HCI_ERR_CONNECTION_EXISTS) {
      BTM_LTRACE(TRACE_TYPE_WARNING, "Security Manager: btm_sec_connected: Wait for incoming connection");
      return;
    }
  }
  btm_sec_restore_mode();
  if (status != HCI_SUCCESS) {
    if (paged) p->role_master = FALSE;
    if (bonding_dev) {
      // A failed bonding leaves no usable key, so both marks go. The idle state comes before the
      // report, as in the other failure paths.
      p->sec_flags &= ~(BTM_SEC_LINK_KEY_KNOWN | BTM_SEC_LINK_KEY_AUTHED);
      p->security_required &= ~BTM_SEC_OUT_AUTHENTICATE;
      BTM_LTRACE(TRACE_TYPE_DEBUG, "security_required:%x ", p->security_required);
      btm_sec_change_pairing_state(BTM_PAIR_STATE_IDLE);
      auth_complete_cb(p, status);
    } else if (status == HCI_ERR_AUTH_FAILURE || status == HCI_ERR_KEY_MISSING || status == HCI_ERR_HOST_REJECT_SECURITY ||
               status == HCI_ERR_REPEATED_ATTEMPTS || status == HCI_ERR_PAIRING_NOT_ALLOWED ||
               status == HCI_ERR_ENCRY_MODE_NOT_ACCEPTABLE || status == HCI_ERR_UNIT_KEY_USED ||
               status == HCI_ERR_PAIRING_WITH_UNIT_KEY_NOT_SUPPORTED) {
      p->sec_flags &= ~BTM_SEC_LINK_KEY_KNOWN;
      p->security_required &= ~BTM_SEC_OUT_AUTHENTICATE;
      auth_complete_cb(p, status);
    }
    // The waiting security request is told BTM_DEVICE_TIMEOUT when the peer did not respond and
    // BTM_ERR_PROCESSING for the rest, so its owner can tell the two apart.
    bool tout = status == HCI_ERR_PAGE_TIMEOUT || status == HCI_ERR_CONNECTION_TOUT || status == HCI_ERR_UNSPECIFIED ||
                status == HCI_ERR_LMP_RESPONSE_TIMEOUT;
    if (p->p_callback != nullptr) btm_sec_dev_rec_cback_event(p, tout ? BTM_DEVICE_TIMEOUT : BTM_ERR_PROCESSING);
    return;
  }
  if (bonding_dev && (p->sec_flags & BTM_SEC_LINK_KEY_KNOWN)) {
    // The controller authenticated while the link was set up.
    p->hci_handle = handle;
    p->role_master = paged;
    if (p->link_key_not_sent) report_pending_key(p);
    p->security_required &= ~BTM_SEC_OUT_AUTHENTICATE;
    // Read before going idle, which clears the flags. Idle also removes the bonding mark from the
    // link, so for our own bonding the mark is put back afterwards.
    bool own = btm_cb.pairing_flags & BTM_PAIR_FLAGS_WE_STARTED_DD;
    auth_complete_cb(p, HCI_SUCCESS);
    btm_sec_change_pairing_state(BTM_PAIR_STATE_IDLE);
    if (own) l2cu_update_lcb_4_bonding(bda, TRUE);
    return;
  }
  p->hci_handle = handle;
  p->role_master = paged;
  make_acl_entry(p, handle);
  // Flags from an earlier link are dropped first; the ones set below for this link must come after
  // the mask or it could remove them.
  p->sec_flags &= 0xB8;
  if (enc_mode != 0) p->sec_flags |= BTM_SEC_AUTHENTICATED | BTM_SEC_ENCRYPTED;
  p->link_key_changed = FALSE;
  // In this mode the controller authenticates each link during setup, so a link that came up has
  // passed.
  if (btm_cb.security_mode == BTM_SEC_MODE_LINK) p->sec_flags |= BTM_SEC_AUTHENTICATED;
  BTM_LTRACE(TRACE_TYPE_DEBUG, "is_originator:%d ", p->is_originator);
  // An incoming link from a device whose name is known needs nothing until a service asks for
  // security. In the other cases the security procedure runs now.
  if (!paged && (p->sec_flags & BTM_SEC_NAME_KNOWN)) return;
  tBTM_STATUS st = btm_sec_execute_procedure(p);
  if (st != BTM_CMD_STARTED && p->p_callback != nullptr) btm_sec_dev_rec_cback_event(p, st);
}

// Brings the record back to its state without a link. The key flags and the name can outlive the
// link, but anything tied to the handle or to a running check is reset.
void btm_sec_disconnected(UINT16 handle, UINT8 reason) {
  btm_acl_set_disc_reason(reason);
  btm_acl_resubmit_page();
  tBTM_SEC_DEV_REC *p = btm_find_dev_by_handle(handle);
  if (p == nullptr || handle == BTM_INVALID_HANDLE) return;
  // Keeps only the knowledge that the peer supports Secure Simple Pairing; marks for pending or
  // repeated steps belonged to the link that has gone.
  p->sm4 &= BTM_SM4_TRUE;
  BTM_LTRACE(TRACE_TYPE_EVENT, "btm_sec_disconnected() sec_req:x%x  State: %s   reason:%d bda:%s RName:%s",
             p->security_required, btm_pair_state_descr(btm_cb.pairing_state), reason, btm_sec_bda_str(p->bd_addr).s,
             name_of(p));
  // A pairing cannot outlive its link, so the application gets the disconnect reason as its
  // result. This is also how a bonding stopped by BTM_SecBondCancel is reported.
  if (pairing_with(p->bd_addr)) {
    btm_sec_change_pairing_state(BTM_PAIR_STATE_IDLE);
    auth_complete_cb(p, reason);
  }
  p->p_callback = nullptr;
  p->sec_flags &= 0xB8;
  p->hci_handle = BTM_INVALID_HANDLE;
  p->sec_state = BTM_SEC_STATE_IDLE;
  p->security_required = 0;
  // Drops a connection scheduled for this device, so the timer does not page it after its link has
  // ended.
  if (btm_cb.collision_dev == p) {
    btu_stop_timer(&btm_cb.collision_timer);
    btm_cb.collision_dev = nullptr;
  }
}

// Stores the name and wakes whatever waited for it, in this order: a PIN question, a bonding in
// GET_REM_NAME, a link key held back, a finished bonding, and a security check.
void btm_sec_rmt_name_request_complete(UINT8 *p_bd_addr, UINT8 *p_bd_name, UINT8 status) {
  BTM_LTRACE(TRACE_TYPE_EVENT, "btm_sec_rmt_name_request_complete");
  tBTM_SEC_DEV_REC *p = nullptr;
  // Without an address the record is found by its state, on the basis that the device whose name
  // was being read is the one meant.
  if (p_bd_addr == nullptr) {
    p = btm_sec_find_dev_by_sec_state(BTM_SEC_STATE_GETTING_NAME);
    if (btm_bda_to_acl(btm_cb.connecting_bda) == nullptr) btm_acl_resubmit_page();
  } else {
    if (btm_bda_to_acl(p_bd_addr) == nullptr) btm_acl_resubmit_page();
    p = btm_find_dev(p_bd_addr);
  }
  const char *name = p_bd_name != nullptr ? reinterpret_cast<const char *>(p_bd_name) : "";
  if (p == nullptr) {
    BTM_LTRACE(TRACE_TYPE_EVENT, "Security Manager: rmt_name_complete PairState: %s  RemName: %s  status: %d",
               btm_pair_state_descr(btm_cb.pairing_state), name, status);
    static const UINT8 kNoClass[3] = {};
    static UINT8 kNoName[1] = {0};
    // There is no record to take data from, so listeners get the address with a zero class and an
    // empty name. Without an address they are not called.
    for (auto *cb : btm_cb.rmt_name_cbacks)
      if (cb != nullptr && p_bd_addr != nullptr) cb(p_bd_addr, kNoClass, kNoName);
    return;
  }
  BTM_LTRACE(TRACE_TYPE_EVENT,
             "Security Manager: rmt_name_complete PairState: %s  RemName: %s  status: %d State:%d  p_dev_rec: 0x%08x ",
             btm_pair_state_descr(btm_cb.pairing_state), name, status, p->sec_state, 1u);
  // Kept because the state is reset below, while the end of the function must know whether a
  // security check was waiting for this name.
  UINT8 old_state = p->sec_state;
  if (status == HCI_SUCCESS) {
    // The name arrives bounded by the event (the dispatcher NUL-ends it).
    std::memset(p->sec_bd_name, 0, sizeof(p->sec_bd_name));
    // The buffer was zeroed and at most BTM_MAX_REM_NAME_STORED - 1 bytes are copied, so the
    // stored name is always ended.
    std::strncpy(reinterpret_cast<char *>(p->sec_bd_name), name, BTM_MAX_REM_NAME_STORED - 1);
    p->sec_flags |= BTM_SEC_NAME_KNOWN;
    BTM_LTRACE(TRACE_TYPE_EVENT, "setting BTM_SEC_NAME_KNOWN sec_flags:0x%x", p->sec_flags);
  } else {
    p->sec_bd_name[0] = 0;
  }
  if (p->sec_state == BTM_SEC_STATE_GETTING_NAME) p->sec_state = BTM_SEC_STATE_IDLE;
  // Listeners are called on failure too, with an empty name, so that they do not wait for ever.
  for (auto *cb : btm_cb.rmt_name_cbacks)
    if (cb != nullptr) cb(p->bd_addr, p->dev_class, p->sec_bd_name);
  bool for_pairing = pairing_with(p->bd_addr);
  if (btm_cb.pairing_state == BTM_PAIR_STATE_WAIT_LOCAL_PIN && for_pairing) {
    BTM_LTRACE(TRACE_TYPE_EVENT, "btm_sec_rmt_name_request_complete() delayed pin now being requested flags:0x%x, (p_pin_callback=0x%p)",
               btm_cb.pairing_flags, reinterpret_cast<void *>(btm_cb.appl_cbacks.p_pin_callback));
    // Asks for the PIN that was held back for the name. It is skipped if the question was already
    // put or if the bonding is ours.
    if (!(btm_cb.pairing_flags & (BTM_PAIR_FLAGS_WE_STARTED_DD | BTM_PAIR_FLAGS_PIN_REQD))) {
      BTM_LTRACE(TRACE_TYPE_EVENT, "btm_sec_rmt_name_request_complete() calling pin_callback");
      btm_cb.pairing_flags |= BTM_PAIR_FLAGS_PIN_REQD;
      pin_callback(p);
    }
    // The state does not change, but setting it again restarts the timer, so the time spent
    // reading the name is not taken from the user.
    btm_sec_change_pairing_state(BTM_PAIR_STATE_WAIT_LOCAL_PIN);
    return;
  }
  if (btm_cb.pairing_state == BTM_PAIR_STATE_GET_REM_NAME) {
    // The event belongs to another name request, while the bonding still needs its own, so the
    // name of the device being paired is read again.
    if (p_bd_addr == nullptr || !for_pairing) {
      BTM_LTRACE(TRACE_TYPE_WARNING, "btm_sec_rmt_name_request_complete: wrong BDA, retry with pairing BDA");
      BTM_ReadRemoteDeviceName(btm_cb.pairing_addr, nullptr);
      return;
    }
    BTM_LTRACE(TRACE_TYPE_EVENT, "btm_sec_rmt_name_request_complete() continue bonding sm4: 0x%04x, status:0x%x", p->sm4,
               status);
    if (status != HCI_SUCCESS) {
      btm_sec_change_pairing_state(BTM_PAIR_STATE_IDLE);
      auth_complete_cb(p, status);
      return;
    }
    // If the peer supported Secure Simple Pairing, the features report would have set BTM_SM4_TRUE
    // by now. It did not, so the peer is treated as legacy and a PIN may be asked for before
    // connecting.
    if (!(p->sm4 & BTM_SM4_TRUE)) p->sm4 = BTM_SM4_KNOWN;
    if (btm_sec_is_carkit_oui(p->bd_addr)) {
      BTM_LTRACE(TRACE_TYPE_WARNING, "CARKIT: BTM_SM4_UNKNOWN");
      p->sm4 = BTM_SM4_UNKNOWN;
    } else if (p->sm4 == BTM_SM4_KNOWN && check_prefetch_pin(p)) {
      return;
    }
    // The rejected incoming link has not completed yet; btm_sec_connected schedules our connection
    // when it does.
    if (btm_cb.pairing_flags & BTM_PAIR_FLAGS_REJECTED_CONNECT) {
      BTM_LTRACE(TRACE_TYPE_WARNING,
                 "btm_sec_rmt_name_request_complete: waiting HCI_Connection_Complete after rejecting connection");
      return;
    }
    if (btm_sec_dd_create_conn(p) != BTM_CMD_STARTED) {
      BTM_LTRACE(TRACE_TYPE_WARNING, "btm_sec_rmt_name_request_complete: failed to start connection");
      btm_sec_change_pairing_state(BTM_PAIR_STATE_IDLE);
      auth_complete_cb(p, BTM_AUTH_RES_NO_CONN);
    }
    return;
  }
  if (p->link_key_not_sent) {
    // Without a link the key stays pending, and btm_sec_connected reports it when the link
    // completes.
    if (!link_up(p)) return;
    report_pending_key(p);
    if (!(p->security_required & BTM_SEC_OUT_AUTHENTICATE)) auth_complete_cb(p, HCI_SUCCESS);
  }
  // The bonding already succeeded and only the name was outstanding. The timer leaves the link up
  // for a while in case it is used, instead of dropping it at once.
  if (for_pairing && (btm_cb.pairing_flags & BTM_PAIR_FLAGS_WE_STARTED_DD) && (p->sec_flags & BTM_SEC_AUTHENTICATED)) {
    BTM_LTRACE(TRACE_TYPE_WARNING, "btm_sec_rmt_name_request_complete (none/ce)");
    p->security_required &= ~BTM_SEC_OUT_AUTHENTICATE;
    l2cu_start_post_bond_timer(p->hci_handle);
    return;
  }
  // From here on only a security check that was itself waiting for the name is continued; other
  // name events end here.
  if (old_state != BTM_SEC_STATE_GETTING_NAME || p->p_callback == nullptr) return;
  if (status != HCI_SUCCESS) {
    btm_sec_dev_rec_cback_event(p, BTM_ERR_PROCESSING);
    return;
  }
  // The procedure depends on the peer's features, so it must not run before they are known.
  if (p->sm4 & BTM_SM4_REQ_PEND) {
    BTM_LTRACE(TRACE_TYPE_EVENT, "waiting for remote features!!");
    return;
  }
  tBTM_STATUS st = btm_sec_execute_procedure(p);
  if (st != BTM_CMD_STARTED) btm_sec_dev_rec_cback_event(p, st);
}

// Ends an authentication, whether it belonged to a bonding, to a security check or to the peer.
// The pairing is closed first, then the result goes to the bonding or to the waiting check.
void btm_sec_auth_complete(UINT16 handle, UINT8 status) {
  UINT8 old_state = btm_cb.pairing_state;
  tBTM_SEC_DEV_REC *p = btm_find_dev_by_handle(handle);
  if (p != nullptr)
    BTM_LTRACE(TRACE_TYPE_EVENT,
               "Security Manager: auth_complete PairState: %s  handle:%u  status:%d  dev->sec_state: %u  Bda:%s, RName:%s",
               btm_pair_state_descr(old_state), handle, status, p->sec_state, btm_sec_bda_str(p->bd_addr).s, name_of(p));
  else
    BTM_LTRACE(TRACE_TYPE_EVENT, "Security Manager: auth_complete PairState: %s  handle:%u  status:%d",
               btm_pair_state_descr(old_state), handle, status);
  // When both sides start at once the failure may be only a collision. If it is taken over there,
  // the pairing state must stay as it is, so this comes before the cleanup.
  if (btm_sec_collision_taken(handle, status, BTM_SEC_STATE_AUTHENTICATING)) return;
  btm_sec_restore_mode();
  if (p == nullptr) return;
  bool was_pairing = pairing_with(p->bd_addr);
  // Copied because going idle below clears the flags, and the decisions after it still depend on
  // who started the pairing.
  UINT8 flags = btm_cb.pairing_flags;
  // True for our own bonding on a link that existed before it. If BTM_PAIR_FLAGS_DISC_WHEN_DONE is
  // set as well, both bits remain after the mask and the comparison fails.
  if (was_pairing && (flags & (BTM_PAIR_FLAGS_WE_STARTED_DD | BTM_PAIR_FLAGS_DISC_WHEN_DONE)) == BTM_PAIR_FLAGS_WE_STARTED_DD) {
    p->security_required &= ~BTM_SEC_OUT_AUTHENTICATE;
    l2cu_start_post_bond_timer(p->hci_handle);
  }
  // The retry mark is removed here but remembered, so that the code at the end can tell a first
  // failure from a second.
  UINT8 old_sm4 = p->sm4;
  p->sm4 &= ~BTM_SM4_RETRY;
  bool dd_done = was_pairing && (flags & BTM_PAIR_FLAGS_WE_STARTED_DD);
  bool any_pairing = old_state != BTM_PAIR_STATE_IDLE;
  if (any_pairing) btm_sec_change_pairing_state(BTM_PAIR_STATE_IDLE);
  // No check of ours asked for this authentication. A failure during pairing is still reported; a
  // success is not, as the link key event deals with it.
  if (p->sec_state != BTM_SEC_STATE_AUTHENTICATING) {
    if (status != HCI_SUCCESS && any_pairing) auth_complete_cb(p, status);
    return;
  }
  // The controller refused the request, but the link is already authenticated and encrypted, so
  // what was asked for is in place and counts as success.
  if (status == HCI_ERR_COMMAND_DISALLOWED &&
      (p->sec_flags & (BTM_SEC_AUTHENTICATED | BTM_SEC_ENCRYPTED)) == (BTM_SEC_AUTHENTICATED | BTM_SEC_ENCRYPTED))
    status = HCI_SUCCESS;
  if (any_pairing) auth_complete_cb(p, status);
  p->sec_state = BTM_SEC_STATE_IDLE;
  if (dd_done) {
    p->security_required &= ~BTM_SEC_OUT_AUTHENTICATE;
    // A failed bonding ends the link. After a success the link stays for the post-bond time so
    // that a service can still use it.
    if (status != HCI_SUCCESS) btm_sec_send_hci_disconnect(p, HCI_ERR_PEER_USER);
    else l2cu_start_post_bond_timer(p->hci_handle);
    return;
  }
  if (status == HCI_SUCCESS) {
    p->sec_flags |= BTM_SEC_AUTHENTICATED;
    if (p->p_callback == nullptr) return;  // the check was given up
    tBTM_STATUS st = btm_sec_execute_procedure(p);
    if (st != BTM_CMD_STARTED) btm_sec_dev_rec_cback_event(p, st);
    return;
  }
  // The peer has lost its key. Ours is dropped and the procedure runs again, which leads to a new
  // pairing. This happens once: on a second failure old_sm4 holds BTM_SM4_RETRY and the error goes
  // to the waiting check below.
  if (!(old_sm4 & BTM_SM4_RETRY) && status == HCI_ERR_KEY_MISSING && (p->sm4 & BTM_SM4_TRUE) == BTM_SM4_TRUE) {
    p->sm4 |= BTM_SM4_RETRY;
    p->sec_flags &= ~BTM_SEC_LINK_KEY_KNOWN;
    BTM_LTRACE(TRACE_TYPE_DEBUG, "Retry for missing key sm4:x%x sec_flags:0x%x", p->sm4, p->sec_flags);
    tBTM_STATUS st = btm_sec_execute_procedure(p);
    if (st != BTM_CMD_STARTED && p->p_callback != nullptr) btm_sec_dev_rec_cback_event(p, st);
    return;
  }
  if (p->p_callback != nullptr) btm_sec_dev_rec_cback_event(p, BTM_ERR_PROCESSING);
}

// Safe to call repeatedly: while a disconnection is running it reports BTM_CMD_STARTED and sends
// nothing. If the command cannot be sent the former state is put back, so that a later call tries
// again.
tBTM_STATUS btm_sec_send_hci_disconnect(tBTM_SEC_DEV_REC *p, UINT8 reason) {
  BTM_LTRACE(TRACE_TYPE_EVENT, "btm_sec_send_hci_disconnect:  handle:0x%x, reason=0x%x", p->hci_handle, reason);
  if (p->sec_state == BTM_SEC_STATE_DISCONNECTING) return BTM_CMD_STARTED;
  UINT8 old = p->sec_state;
  p->sec_state = BTM_SEC_STATE_DISCONNECTING;
  if (!btsnd_hcic_disconnect(p->hci_handle, reason)) {
    p->sec_state = old;
    return BTM_NO_RESOURCES;
  }
  return BTM_CMD_STARTED;
}

UINT8 btm_sec_disconnect(UINT16 handle, UINT8 reason) {
  tBTM_SEC_DEV_REC *p = btm_find_dev_by_handle(handle);
  // A handle without a record has no security state to keep, so the command is sent directly.
  if (p == nullptr) return btsnd_hcic_disconnect(handle, reason) ? BTM_SUCCESS : BTM_NO_RESOURCES;
  // Our own bonding on this link is not cut short. The flag notes that the link should go when the
  // bonding is done, and BTM_BUSY tells the caller that no disconnection was started.
  if (pairing_with(p->bd_addr) && (btm_cb.pairing_flags & BTM_PAIR_FLAGS_WE_STARTED_DD)) {
    btm_cb.pairing_flags |= BTM_PAIR_FLAGS_DISC_WHEN_DONE;
    return BTM_BUSY;
  }
  return btm_sec_send_hci_disconnect(p, reason);
}

void btm_create_conn_cancel_complete(UINT8 *p) {
  UINT8 status = p[0];
  BTM_LTRACE(TRACE_TYPE_EVENT, "btm_create_conn_cancel_complete(): in State: %s  status:%d",
             btm_pair_state_descr(btm_cb.pairing_state), status);
  // The connection could not be cancelled, so the pairing goes on unchanged and the application
  // learns that its cancel failed.
  if (status != HCI_SUCCESS) {
    bond_cancel_cb(BTM_ERR_PROCESSING);
    return;
  }
  if ((btm_cb.pairing_flags & BTM_PAIR_FLAGS_DISC_WHEN_DONE) ||
      (btm_cb.pairing_state == BTM_PAIR_STATE_WAIT_LOCAL_PIN && (btm_cb.pairing_flags & BTM_PAIR_FLAGS_WE_STARTED_DD))) {
    // The record must be looked up before going idle, which overwrites pairing_addr. The
    // requirement is cleared so that the cancelled bonding does not affect the next link.
    if (tBTM_SEC_DEV_REC *r = btm_find_dev(btm_cb.pairing_addr)) r->security_required = 0;
    btm_sec_change_pairing_state(BTM_PAIR_STATE_IDLE);
    bond_cancel_cb(BTM_SUCCESS);
  }
}
