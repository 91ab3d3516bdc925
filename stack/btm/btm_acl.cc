// ACL links of the device manager: the link table, features and version on link-up, the
// link set-up, packet types, link policy and supervision time-out, role switch and
// link-key change (with the way out of sniff or park and the encryption pause), the link
// queries, the page queue, RFCOMM server channel numbers and the busy level. Runs on the
// BTU task.
#include <cstring>

#include "btm_int.h"
#include "btu.h"
#include "btu_ext.h"
#include "hcicmds.h"

namespace {

// Bits count from the least significant one: feat(f, 0, 5) with f[0] = 0x20 gives 0x20 >> 5 = 1,
// so true. The arguments are not range-checked, so the byte index must lie inside the feature
// array.
bool feat(const UINT8 *f, int byte, int bit) { return (f[byte] >> bit) & 1; }

// The peer's host features are being read: a legacy decision taken before the link (a name
// request without a host-features notification) waits for them, so a security check in the
// meantime is held (and resubmitted) instead of letting a channel out unencrypted.
void host_features_pending(tBTM_SEC_DEV_REC *rec) {
  // The test is against the whole BTM_SM4_TRUE mask, so a peer already settled as TRUE is not put
  // back to undecided. Clearing by mask keeps the other bits, such as a pending-request mark.
  if ((rec->sm4 & BTM_SM4_TRUE) != BTM_SM4_TRUE) rec->sm4 = static_cast<UINT8>(rec->sm4 & ~BTM_SM4_KNOWN);
}
const UINT8 *local_feat() { return btm_cb.devcb.local_features; }
bool same(const UINT8 *a, const UINT8 *b) { return std::memcmp(a, b, BD_ADDR_LEN) == 0; }

// Encrypted link on which not both controllers can pause encryption.
bool needs_encrypt_off(const tACL_CONN *p, const tBTM_SEC_DEV_REC *rec) {
  // With no security record, or a record not marked encrypted, there is nothing to stop and the
  // caller may go straight to the switch or key change.
  if (rec == nullptr || !(rec->sec_flags & BTM_SEC_ENCRYPTED)) return false;
  // Both ends must show the feature bit. If one lacks it, the caller has to turn encryption off,
  // run its procedure and turn it on again.
  return !(feat(p->features, 5, 2) && feat(local_feat(), 5, 2));
}

// Tells the busy-level receiver about a role switch, but only if it asked for this event in its
// mask. The event lives on this stack frame and bda is borrowed, so the receiver must copy what it
// wants to keep. rs_st goes to the trace alone.
void notify_role_change(const UINT8 *bda, UINT8 role, UINT8 hci_status, UINT8 rs_st) {
  if (btm_cb.p_bl_changed_cb != nullptr && (btm_cb.bl_evt_mask & BTM_BL_ROLE_CHG_MASK)) {
    tBTM_BL_EVENT_DATA evt{};
    evt.event = BTM_BL_ROLE_CHG_EVT;
    evt.p_bda = bda;
    evt.new_role = role;
    evt.hci_status = hci_status;
    btm_cb.p_bl_changed_cb(&evt);
  }
  BTM_LTRACE(TRACE_TYPE_EVENT, "Role Switch Event: new_role 0x%02x, HCI Status 0x%02x, rs_st:%d", role,
             hci_status, rs_st);
}

// The slot is emptied before the call, so a callback that starts another key change does not have
// its new callback erased on return. The result passed is the shared record itself, which the next
// BTM_ChangeLinkKey zeroes.
void complete_key_change(void) {
  tBTM_CMPL_CB *cb = btm_cb.p_chg_link_key_cb;
  btm_cb.p_chg_link_key_cb = nullptr;
  if (cb != nullptr) cb(&btm_cb.chg_link_key_ref_data);
}

// Used when a switch had to wait for a mode or encryption change. The wanted role is not kept per
// link; it must be the opposite of the current one, because BTM_SwitchRole returns early when the
// two are equal.
bool send_switch_role_opposite(tACL_CONN *p) {
  UINT8 role = p->link_role == HCI_ROLE_MASTER ? HCI_ROLE_SLAVE : HCI_ROLE_MASTER;
  return btsnd_hcic_switch_role(p->remote_addr, role);
}

// Starts a guarded link query: 2 pending, 7 no link, 1 sent, 3 not built.
tBTM_STATUS start_query(const BD_ADDR bda, tBTM_CMPL_CB *p_cb, tBTM_CMPL_CB **slot, tGKI_TIMER_ENTRY *timer,
                        BOOLEAN (*send)(UINT16)) {
  // The callback slot doubles as the busy flag, so one query of a kind runs at a time across all
  // links, not one per link.
  if (*slot != nullptr) return BTM_BUSY;
  tACL_CONN *p = btm_bda_to_acl(bda);
  if (p == nullptr) return BTM_UNKNOWN_ADDR;
  // Timer and slot are set before the command goes out and both are undone if it cannot be built.
  // A failed start therefore leaves no guard running and no callback behind.
  btu_start_timer(timer, BTU_TMR_BTM_ACL, BTM_ACL_GUARD_SECS);
  *slot = p_cb;
  if (!send(p->hci_handle)) {
    *slot = nullptr;
    btu_stop_timer(timer);
    return BTM_NO_RESOURCES;
  }
  return BTM_CMD_STARTED;
}

// A query completion: stops the guard, takes the callback.
tBTM_CMPL_CB *take_query(tBTM_CMPL_CB **slot, tGKI_TIMER_ENTRY *timer) {
  // Emptying the slot before the caller runs the callback lets that callback start the next query
  // of the same kind. Null comes back if the guard has already expired and taken the callback; the
  // completions then drop the reply.
  btu_stop_timer(timer);
  tBTM_CMPL_CB *cb = *slot;
  *slot = nullptr;
  return cb;
}

// Fills in the peer address for a query result. If the link went away before the reply came, the
// address is all zero rather than left unset.
void addr_of_handle(UINT16 handle, BD_ADDR out) {
  UINT8 i = btm_handle_to_acl_index(handle);
  if (i < MAX_L2CAP_LINKS) std::memcpy(out, btm_cb.acl_db[i].remote_addr, BD_ADDR_LEN);
  else std::memset(out, 0, BD_ADDR_LEN);
}

// A bounded reader over a completion's return parameters.
struct Rd {
  // The cursor moves with each read, so fields must be read in wire order and in separate
  // statements. Callers start it one byte in, after the status they have already checked.
  const UINT8 *p;
  UINT8 u8() { return *p++; }
  UINT16 u16() { return STREAM_TO_UINT16(p); }
};

}  // namespace

// ---- Life cycle ---------------------------------------------------------------------------

namespace {
// The one receiver of page failures, set by BTM_RegisterForPageFailure, called by
// btm_acl_page_result and dropped by btm_acl_init.
tBTM_PAGE_FAIL_CB *p_page_fail_cb = nullptr;

// A role switch and a link-key change both stop encryption while they run. When one of
// them ends (*mine), encryption comes back on unless the other is still switching (it
// turns it on when it ends); true while that is still to come, so the caller waits.
bool resume_encryption(tACL_CONN *p, UINT8 *mine, UINT8 other) {
  // SWITCHING means encryption was turned off for this procedure. IN_PROGRESS, further down, means
  // it ran without touching encryption and only has to go back to idle.
  if (*mine == BTM_ACL_SWKEY_STATE_SWITCHING) {
    // With both procedures under way, the first to end only marks itself ENCRYPTION_ON. The second
    // then sends the single command, and the one encryption event that follows completes both in
    // btm_acl_encrypt_change.
    if (other == BTM_ACL_SWKEY_STATE_SWITCHING) {
      *mine = BTM_ACL_SWKEY_STATE_ENCRYPTION_ON;
      return true;
    }
    // The state advances only once the command is accepted. If it is not, the function returns
    // false and the caller reports its result at once, since no encryption event will come to do
    // it.
    if (btsnd_hcic_set_conn_encrypt(p->hci_handle, TRUE)) {
      *mine = BTM_ACL_SWKEY_STATE_ENCRYPTION_ON;
      p->encrypt_state = BTM_ACL_ENCRYPT_STATE_ENCRYPT_ON;
      return true;
    }
  }
  if (*mine == BTM_ACL_SWKEY_STATE_IN_PROGRESS) {
    *mine = BTM_ACL_SWKEY_STATE_IDLE;
    p->encrypt_state = BTM_ACL_ENCRYPT_STATE_IDLE;
  }
  return false;
}
}  // namespace

void btm_acl_init(void) {
  p_page_fail_cb = nullptr;
  btm_cb.acl_disc_reason = 0xFF;
  btm_cb.btm_def_link_super_tout = BTM_LINK_SUPER_TOUT_DEFAULT;
  // MAX_L2CAP_LINKS is one past the last table index and is the value btm_handle_to_acl_index also
  // uses for no link.
  btm_cb.pm_pend_link = MAX_L2CAP_LINKS;
  GKI_init_q(&btm_cb.page_queue);
  GKI_init_timer_list_entry(&btm_cb.lnk_quality_timer);
  GKI_init_timer_list_entry(&btm_cb.qossu_timer);
  GKI_init_timer_list_entry(&btm_cb.txpwer_timer);
}

// Returns MAX_L2CAP_LINKS when nothing matches, so callers must check the result before indexing
// the table. The in_use test matters because a removed entry keeps its old handle.
UINT8 btm_handle_to_acl_index(UINT16 hci_handle) {
  for (UINT8 i = 0; i < MAX_L2CAP_LINKS; ++i)
    if (btm_cb.acl_db[i].in_use && btm_cb.acl_db[i].hci_handle == hci_handle) return i;
  return MAX_L2CAP_LINKS;
}

// The result points into the link table, not to a copy. The entry can be wiped and given to
// another peer once the link is gone, so look it up again instead of keeping the pointer.
tACL_CONN *btm_bda_to_acl(const UINT8 *bda) {
  if (bda == nullptr) return nullptr;
  for (auto &a : btm_cb.acl_db)
    if (a.in_use && same(a.remote_addr, bda)) return &a;
  return nullptr;
}

// Takes the first free table entry for a new link and starts reading what is known about the peer.
// Set-up ends in btm_establish_continue, either from here when the features are already on record
// or from the feature completions. With no free entry, nothing is recorded.
void btm_acl_created(const BD_ADDR bda, const UINT8 *dc, const UINT8 *bdn, UINT16 hci_handle, UINT8 link_role) {
  // A second report for the same peer refreshes handle and role and sends the policy again. It
  // skips btm_establish_continue, which would count the link twice in num_acl.
  if (tACL_CONN *p = btm_bda_to_acl(bda)) {
    p->hci_handle = hci_handle;
    p->link_role = link_role;
    BTM_LTRACE(TRACE_TYPE_EVENT, "Duplicate btm_acl_created: RemBdAddr: %02x%02x%02x%02x%02x%02x", bda[0], bda[1],
               bda[2], bda[3], bda[4], bda[5]);
    // The policy is passed through a local because BTM_SetLinkPolicy clears unsupported bits in
    // the caller's variable; the stored default must stay as it was set.
    UINT16 pol = btm_cb.btm_def_link_policy;
    BTM_SetLinkPolicy(bda, &pol);
    return;
  }
  for (UINT8 i = 0; i < MAX_L2CAP_LINKS; ++i) {
    tACL_CONN *p = &btm_cb.acl_db[i];
    if (p->in_use) continue;
    // Wipes what the previous link left in this entry, such as features, saved packet types and
    // the role-switch and key-change states. The fields below must be set after it.
    std::memset(p, 0, sizeof(*p));
    p->in_use = TRUE;
    p->hci_handle = hci_handle;
    p->link_role = link_role;
    p->link_super_tout = btm_cb.btm_def_link_super_tout;
    btm_pm_sm_alloc(i);
    std::memcpy(p->remote_addr, bda, BD_ADDR_LEN);
    if (dc != nullptr) std::memcpy(p->remote_dc, dc, 3);
    if (bdn != nullptr) std::memcpy(p->remote_name, bdn, sizeof(p->remote_name));

    tBTM_SEC_DEV_REC *rec = btm_find_dev_by_handle(hci_handle);
    if (rec != nullptr) {
      // Nothing here waits for these two replies. They are stored when they arrive, by
      // btm_process_clk_off_comp_evt and btm_read_remote_version_complete.
      btsnd_hcic_read_rmt_clk_offset(hci_handle);
      btsnd_hcic_rmt_ver_req(hci_handle);
      static const UINT8 zero[8] = {};
      // Features cached in the security record by an earlier link spare the request. All eight
      // bytes zero means none have been stored yet.
      if (std::memcmp(rec->features, zero, 8) != 0) {
        std::memcpy(p->features, rec->features, 8);
        // The host features decide about simple pairing, so set-up pauses here and goes on in
        // btm_read_remote_ext_features_complete. If the command cannot be sent, no reply will come
        // and set-up continues below without them.
        if (btm_cb.security_mode == BTM_SEC_MODE_SIMPLE_PAIRING && feat(p->features, 6, 3) &&
            btsnd_hcic_rmt_ext_features(rec->hci_handle, 1)) {
          host_features_pending(rec);
          return;
        }
        rec->sm4 |= BTM_SM4_KNOWN;
        btm_establish_continue(p);
        return;
      }
    }
    // Reached when there is no security record for the handle or it holds no features; set-up then
    // goes on in btm_read_remote_features_complete.
    btsnd_hcic_rmt_features_req(hci_handle);
    return;
  }
}

// Last step of link-up. The peer's features must already be in the entry, since
// btm_set_packet_types filters by them, and it must run once per link because it adds one to the
// link count.
void btm_establish_continue(tACL_CONN *p) {
  btm_set_packet_types(p, btm_cb.devcb.btm_acl_pkt_types_supported);
  if (btm_cb.btm_def_link_policy != 0) {
    UINT16 pol = btm_cb.btm_def_link_policy;
    BTM_SetLinkPolicy(p->remote_addr, &pol);
  }
  BTM_SetLinkSuperTout(p->remote_addr, btm_cb.btm_def_link_super_tout);
  // This event goes out whatever bl_evt_mask says, unlike the role-change and level events. Its
  // pointers lead into the link table, so a receiver must copy what it needs for later.
  if (btm_cb.p_bl_changed_cb != nullptr) {
    tBTM_BL_EVENT_DATA evt{};
    evt.event = BTM_BL_CONN_EVT;
    evt.p_bda = p->remote_addr;
    evt.p_dc = p->remote_dc;
    evt.p_bdn = p->remote_name;
    evt.p_features = p->features;
    btm_cb.p_bl_changed_cb(&evt);
  }
  // Comes after the connection event, so the receiver knows of the new link before it hears of the
  // level change the link causes.
  btm_acl_update_busy_level(BTM_BLI_ACL_UP_EVT);
}

void btm_acl_removed(const BD_ADDR bda) {
  tACL_CONN *p = btm_bda_to_acl(bda);
  if (p == nullptr) return;
  // Marked free before any callback runs, so a callback that looks up this address already finds
  // no link.
  p->in_use = FALSE;
  // Ends a role switch still waiting on this peer, as no completion can arrive for it now. It does
  // nothing if the pending switch belongs to another address.
  btm_acl_report_role_change(0x02, bda);  // unknown connection
  if (btm_cb.p_bl_changed_cb != nullptr) {
    tBTM_BL_EVENT_DATA evt{};
    evt.event = BTM_BL_DISCN_EVT;
    evt.p_bda = bda;
    btm_cb.p_bl_changed_cb(&evt);
  }
  // The count drops after the disconnect event, mirroring the order used at link-up.
  btm_acl_update_busy_level(BTM_BLI_ACL_DOWN_EVT);
}

// Reports every live link as disconnected to the layer above instead of clearing the table entries
// here.
void btm_acl_device_down(void) {
  for (auto &a : btm_cb.acl_db)
    if (a.in_use) l2c_link_hci_disc_comp(a.hci_handle, 0x03);  // hardware failure
  // The reset drops every queued page as well.
  btm_acl_reset_paging();
}

tBTM_STATUS btm_remove_acl(const BD_ADDR bd_addr) {
  UINT16 handle = BTM_GetHCIConnHandle(bd_addr);
  // BTM_SUCCESS means only that the command was handed over. The table entry stays in use until
  // btm_acl_removed is called.
  return btsnd_hcic_disconnect(handle, 0x13) ? BTM_SUCCESS : BTM_NO_RESOURCES;
}

// ---- Getters ---------------------------------------------------------------------------------

BOOLEAN BTM_IsAclConnectionUp(const BD_ADDR remote_bda) { return btm_bda_to_acl(remote_bda) != nullptr; }
// Counts links that have reached btm_establish_continue, so a link still waiting for its features
// is in the table but not in this number.
UINT16 BTM_GetNumAclLinks(void) { return btm_cb.num_acl; }
UINT16 BTM_GetHCIConnHandle(const BD_ADDR remote_bda) {
  tACL_CONN *p = btm_bda_to_acl(remote_bda);
  return p != nullptr ? p->hci_handle : BTM_INVALID_HANDLE;
}
tBTM_STATUS BTM_GetRole(const BD_ADDR remote_bd_addr, UINT8 *p_role) {
  tACL_CONN *p = btm_bda_to_acl(remote_bd_addr);
  if (p == nullptr) {
    *p_role = BTM_ROLE_UNDEFINED;
    return BTM_UNKNOWN_ADDR;
  }
  *p_role = p->link_role;
  return BTM_SUCCESS;
}
// Gives the table's own array, not a copy. It is all zero until the features have been read, so a
// non-null result does not prove they are known.
UINT8 *BTM_ReadRemoteFeatures(const BD_ADDR addr) {
  tACL_CONN *p = btm_bda_to_acl(addr);
  return p != nullptr ? p->features : nullptr;
}
tBTM_STATUS BTM_ReadRemoteVersion(const BD_ADDR addr, UINT8 *lmp_version, UINT16 *manufacturer,
                                  UINT16 *lmp_sub_version) {
  tACL_CONN *p = btm_bda_to_acl(addr);
  if (p == nullptr) return BTM_UNKNOWN_ADDR;
  // Each output may be null if the caller does not want it. Until the version reply arrives the
  // values are zero, although the call already returns BTM_SUCCESS.
  if (lmp_version != nullptr) *lmp_version = p->lmp_version;
  if (manufacturer != nullptr) *manufacturer = p->manufacturer;
  if (lmp_sub_version != nullptr) *lmp_sub_version = p->lmp_subversion;
  return BTM_SUCCESS;
}
// Zero means either no such link or a link whose packet types have not been set yet.
UINT16 BTM_ReadPacketTypes(const BD_ADDR remote_bda) {
  tACL_CONN *p = btm_bda_to_acl(remote_bda);
  return p != nullptr ? p->pkt_types_mask : 0;
}
UINT16 BTM_ReadClockOffset(const BD_ADDR remote_bda) {
  tACL_CONN *p = btm_bda_to_acl(remote_bda);
  return p != nullptr ? p->clock_offset : 0;
}
// One value is shared by all links: the reason last set, whichever link it came from.
UINT8 btm_get_acl_disc_reason_code(void) { return btm_cb.acl_disc_reason; }
void btm_acl_set_disc_reason(UINT8 reason) { btm_cb.acl_disc_reason = reason; }

// ---- Events --------------------------------------------------------------------------------

void btm_read_remote_features_complete(UINT8 *p) {
  // {status, handle, 8 feature bytes}
  if (p[0] != 0) return;
  Rd r{p + 1};
  // A connection handle has 12 bits and the top four are masked off. Bytes 2B 20 read as 0x202B
  // and become handle 0x02B.
  UINT16 handle = r.u16() & 0x0FFF;
  UINT8 i = btm_handle_to_acl_index(handle);
  if (i >= MAX_L2CAP_LINKS) return;
  tACL_CONN *a = &btm_cb.acl_db[i];
  std::memcpy(a->features, r.p, 8);
  tBTM_SEC_DEV_REC *rec = btm_find_dev_by_handle(handle);
  // The record may not carry the handle yet, so it is then found or created by address. From here
  // on rec is taken to be valid.
  if (rec == nullptr) rec = btm_find_or_alloc_dev(a->remote_addr);
  // Kept in the security record so that btm_acl_created can skip this request on the next
  // connection.
  std::memcpy(rec->features, a->features, 8);
  if (btm_cb.security_mode == BTM_SEC_MODE_SIMPLE_PAIRING && feat(a->features, 6, 3) &&
      btsnd_hcic_rmt_ext_features(handle, 1)) {
    host_features_pending(rec);
    return;
  }
  // The assignment below wipes the pending-request bit, so the old value is saved first to know
  // whether a security request is waiting.
  UINT8 before = rec->sm4;
  rec->sm4 = BTM_SM4_KNOWN;
  // Resubmitted only after sm4 is marked KNOWN; earlier, the request would meet the same open
  // question and be held again.
  if (before & BTM_SM4_REQ_PEND) l2cu_resubmit_pending_sec_req(a->remote_addr);
  btm_establish_continue(a);
}

void btm_read_remote_ext_features_complete(UINT8 *p) {
  // {status, handle, page, max page, 8 feature bytes}
  if (p[0] != 0) return;
  Rd r{p + 1};
  UINT16 handle = r.u16() & 0x0FFF;
  UINT8 page = r.u8();
  UINT8 max_page = r.u8();
  // Only the first feature byte matters here, and it is picked up without moving the cursor.
  UINT8 f0 = r.p[0];
  UINT8 i = btm_handle_to_acl_index(handle);
  if (i >= MAX_L2CAP_LINKS) return;
  tACL_CONN *a = &btm_cb.acl_db[i];
  tBTM_SEC_DEV_REC *rec = btm_find_dev_by_handle(handle);
  if (rec == nullptr) rec = btm_find_or_alloc_dev(a->remote_addr);
  UINT8 before = rec->sm4;
  // On page 1, bit 0 of the first byte is the peer host's own support for simple pairing. The
  // controller's bit, checked before this page was asked for, is not enough alone.
  if (page == 1 && max_page != 0 && (f0 & 0x01)) rec->sm4 = BTM_SM4_TRUE;
  BTM_LTRACE(TRACE_TYPE_API, "ext_features_complt page_num:%d max_page:%d f[0]:x%02x, sm4:%x, pend:%d", page,
             max_page, f0, rec->sm4, (before & BTM_SM4_REQ_PEND) ? 1 : 0);
  // Without that host bit the peer is settled as known but legacy. A record already at TRUE is
  // left alone, even if this reply lacks the bit.
  if ((rec->sm4 & BTM_SM4_TRUE) != BTM_SM4_TRUE) rec->sm4 = BTM_SM4_KNOWN;
  // The old value is tested because the assignments above may have cleared the pending bit. The
  // held request runs now that the answer is in the record.
  if (before & BTM_SM4_REQ_PEND) l2cu_resubmit_pending_sec_req(a->remote_addr);
  btm_establish_continue(a);
}

void btm_read_remote_version_complete(UINT8 *p) {
  // {status, handle, LMP version, manufacturer, LMP subversion}
  if (p[0] != 0) return;
  Rd r{p + 1};
  UINT8 i = btm_handle_to_acl_index(r.u16() & 0x0FFF);
  if (i >= MAX_L2CAP_LINKS) return;
  tACL_CONN *a = &btm_cb.acl_db[i];
  // Three separate statements keep the reads in wire order.
  a->lmp_version = r.u8();
  a->manufacturer = r.u16();
  a->lmp_subversion = r.u16();
}

void btm_process_clk_off_comp_evt(UINT16 hci_handle, UINT16 clock_offset) {
  UINT8 i = btm_handle_to_acl_index(hci_handle);
  if (i < MAX_L2CAP_LINKS) btm_cb.acl_db[i].clock_offset = clock_offset;
}

void btm_proc_lsto_evt(UINT16 handle, UINT16 timeout) {
  UINT8 i = btm_handle_to_acl_index(handle);
  // The receiver is given the peer address instead of the handle, so the event is dropped when the
  // handle matches no link.
  if (btm_cb.p_lsto_cback != nullptr && i < MAX_L2CAP_LINKS)
    btm_cb.p_lsto_cback(btm_cb.acl_db[i].remote_addr, timeout);
}

// ---- Per-link configuration ---------------------------------------------------------------------

void BTM_SetDefaultLinkPolicy(UINT16 settings) { btm_cb.btm_def_link_policy = settings; }
// Applies to links created from now on; links already up keep the value stored in their entry.
void BTM_SetDefaultLinkSuperTout(UINT16 timeout) { btm_cb.btm_def_link_super_tout = timeout; }
// There is one receiver. A new callback replaces the old one, and null turns the notification off.
void BTM_RegForLstoEvt(tBTM_LSTO_CBACK *p_cback) { btm_cb.p_lsto_cback = p_cback; }

// settings is both input and output: bits the local controller does not support are cleared in the
// caller's variable, even when the address turns out to have no link.
tBTM_STATUS BTM_SetLinkPolicy(const BD_ADDR remote_bda, UINT16 *settings) {
  BTM_LTRACE(TRACE_TYPE_API, "BTM_SetLinkPolicy: requested settings: 0x%04x", *settings);
  // Pairs each policy bit with the local feature that allows it, as byte and bit number. Sniff,
  // for example, needs bit 7 of feature byte 0. Bits not in this table pass through unchecked.
  struct {
    UINT16 bit;
    int byte, bitno;
    const char *name;
  } const modes[] = {{HCI_ENABLE_MASTER_SLAVE_SWITCH, 0, 5, "switch"},
                     {HCI_ENABLE_HOLD_MODE, 0, 6, "hold"},
                     {HCI_ENABLE_SNIFF_MODE, 0, 7, "sniff"},
                     {HCI_ENABLE_PARK_MODE, 1, 0, "park"}};
  for (const auto &m : modes)
    if ((*settings & m.bit) && !feat(local_feat(), m.byte, m.bitno)) {
      *settings &= static_cast<UINT16>(~m.bit);
      BTM_LTRACE(TRACE_TYPE_API, "BTM_SetLinkPolicy %s not supported (settings: 0x%04x)", m.name, *settings);
    }
  tACL_CONN *p = btm_bda_to_acl(remote_bda);
  if (p == nullptr) return BTM_UNKNOWN_ADDR;
  return btsnd_hcic_write_policy_set(p->hci_handle, *settings) ? BTM_CMD_STARTED : BTM_NO_RESOURCES;
}

tBTM_STATUS BTM_ReadLinkPolicy(const BD_ADDR remote_bda, tBTM_CMPL_CB *p_cb) {
  BTM_LTRACE(TRACE_TYPE_API, "BTM_ReadLinkPolicy: RemBdAddr: %02x%02x%02x%02x%02x%02x", remote_bda[0],
             remote_bda[1], remote_bda[2], remote_bda[3], remote_bda[4], remote_bda[5]);
  // The reply reaches btm_read_link_policy_complete; if it does not come in time, btm_acl_timeout
  // ends the query instead.
  return start_query(remote_bda, p_cb, &btm_cb.devcb.p_rlp_cmpl_cb, &btm_cb.devcb.rlp_timer,
                     btsnd_hcic_read_policy_set);
}

void btm_read_link_policy_complete(UINT8 *p) {
  tBTM_CMPL_CB *cb = take_query(&btm_cb.devcb.p_rlp_cmpl_cb, &btm_cb.devcb.rlp_timer);
  if (cb == nullptr) return;
  // Zeroed first, so on an error the address and settings read as zero.
  tBTM_LNK_POLICY_RESULTS res{};
  res.hci_status = p[0];
  if (res.hci_status != 0) {
    res.status = BTM_ERR_PROCESSING;
  } else {
    Rd r{p + 1};
    addr_of_handle(r.u16() & 0x0FFF, res.rem_bda);
    res.settings = r.u16();
  }
  cb(&res);
}

tBTM_STATUS BTM_SetLinkSuperTout(const BD_ADDR remote_bda, UINT16 timeout) {
  tACL_CONN *p = btm_bda_to_acl(remote_bda);
  if (p == nullptr) return BTM_UNKNOWN_ADDR;
  // Stored even on a link where we are slave, so that btm_acl_role_changed can send it if we
  // become master later.
  p->link_super_tout = timeout;
  // Only the master may set the supervision time-out, so for a slave the stored value is all there
  // is to do and no command is under way.
  if (p->link_role != HCI_ROLE_MASTER) return BTM_SUCCESS;
  return btsnd_hcic_write_link_super_tout(p->hci_handle, timeout) ? BTM_CMD_STARTED : BTM_NO_RESOURCES;
}

tBTM_STATUS BTM_SetPacketTypes(const BD_ADDR remote_bda, UINT16 pkt_types) {
  tACL_CONN *p = btm_bda_to_acl(remote_bda);
  if (p == nullptr) return BTM_UNKNOWN_ADDR;
  return btm_set_packet_types(p, pkt_types);
}

// Builds the packet mask from the request, the local controller and the peer's features. The mask
// mixes two senses: basic-rate bits (0xCC18) permit a type when set, while EDR bits (0x3306)
// forbid one when set.
tBTM_STATUS btm_set_packet_types(tACL_CONN *p, UINT16 pkt_types) {
  const UINT16 ctrl = btm_cb.devcb.btm_acl_pkt_types_supported;
  const bool edr_host = btm_get_hci_version() > 2;
  // Permitting bits are combined with AND, so a type needs both request and controller. The
  // forbidding bits below use OR, so a ban from either side holds.
  UINT16 v = pkt_types & ctrl & 0xCC18;
  if (edr_host) v |= (pkt_types | ctrl) & 0x3306;
  const UINT8 *f = p->features;
  // Without 3-slot support the DM3 and DH3 bits go; the next line does the same for the 5-slot
  // types DM5 and DH5.
  if (!feat(f, 0, 0)) v &= static_cast<UINT16>(~0x0C00);
  if (!feat(f, 0, 1)) v &= static_cast<UINT16>(~0xC000);
  if (edr_host) {
    bool e2 = feat(f, 3, 1), e3 = feat(f, 3, 2);
    // Here a missing feature sets bits. With a 0xCC18 request and controller mask, and a peer with
    // 3-slot but neither 5-slot nor EDR support, 0xCC18 drops to 0x0C18, then 0x1102 and 0x2204
    // make it 0x3F1E.
    if (!e2) v |= 0x1102;
    if (!e3) v |= 0x2204;
    if (e2 || e3) {
      // The multi-slot EDR bits count only if some EDR rate is there; with neither rate, all EDR
      // types are already forbidden above.
      if (!feat(f, 4, 7)) v |= 0x0300;
      if (!feat(f, 5, 0)) v |= 0x3000;
    }
  }
  BTM_LTRACE(TRACE_TYPE_EVENT, "SetPacketType Mask -> 0x%04x", v);
  if (!btsnd_hcic_change_conn_type(p->hci_handle, v)) return BTM_NO_RESOURCES;
  // Recorded when the command is accepted, without waiting for its completion. After a failed send
  // the old mask stays, still matching what was last asked for.
  p->pkt_types_mask = v;
  return BTM_CMD_STARTED;
}

// Voice links need regular slots, so while one is up data is held to one-slot packets. Each link's
// earlier mask is parked in restore_pkt_types, where zero means nothing is saved.
void btm_chg_all_acl_pkt_types(BOOLEAN entering_sco) {
  for (auto &a : btm_cb.acl_db) {
    if (!a.in_use) continue;
    if (entering_sco) {
      BTM_LTRACE(TRACE_TYPE_DEBUG, "btm BEFORE SCO setting to 1 slot; hci hdl 0x%x", a.hci_handle);
      // Saved only the first time. A second voice link would otherwise save the one-slot mask and
      // the original types could not be restored.
      if (a.restore_pkt_types == 0) a.restore_pkt_types = a.pkt_types_mask;
      // 0x0018 permits DM1 and DH1. For EDR hosts 0x3318 also sets the bits that forbid the 3- and
      // 5-slot EDR types, since leaving those clear would allow them.
      btm_set_packet_types(&a, btm_get_hci_version() < 3 ? 0x0018 : 0x3318);
    } else if (a.restore_pkt_types != 0) {
      UINT8 mode;
      // If the power mode cannot be read, the link is skipped with its saved mask intact, so a
      // later call can still restore it.
      if (BTM_ReadPowerMode(a.remote_addr, &mode) != BTM_SUCCESS) continue;
      // A sniffing link is only woken here. Its saved mask stays non-zero, so the types come back
      // on a later call that finds the link out of sniff.
      if (mode == BTM_PM_MD_SNIFF) {
        BTM_LTRACE(TRACE_TYPE_DEBUG, "btm last SCO removed; unsniffing hci hdl 0x%x", a.hci_handle);
        tBTM_PM_PWR_MD active{};
        BTM_SetPowerMode(BTM_PM_SET_ONLY_ID, a.remote_addr, &active);
      } else {
        BTM_LTRACE(TRACE_TYPE_DEBUG, "btm last SCO removed; hci hdl 0x%x, types 0x%02x", a.hci_handle,
                   a.restore_pkt_types);
        btm_set_packet_types(&a, a.restore_pkt_types);
        // Cleared so that the next voice link saves a fresh mask.
        a.restore_pkt_types = 0;
      }
    }
  }
}

// Tests the types from the largest payload down and returns the first one allowed. EDR types count
// as allowed when their bit is clear, basic types when it is set. Mask 0x3F1E forbids all EDR and
// lacks DH5 and DM5, so the DH3 bit 0x0800 gives 183.
UINT16 btm_get_max_packet_size(const BD_ADDR addr) {
  UINT16 t;
  if (tACL_CONN *p = btm_bda_to_acl(addr)) t = p->pkt_types_mask;
  else if (same(addr, btm_cb.devcb.local_addr)) t = btm_cb.devcb.btm_acl_pkt_types_supported;
  else return 0;
  // This must come before the EDR tests. There a clear bit means allowed, so an unset mask of 0
  // would pass as 3-DH5 and return 1021.
  if (t == 0) return 0;
  // A 3-DH5 packet carries 1021 bytes, but the answer is 1017 when that is all our ACL buffer
  // holds after the HCI preamble.
  if (!(t & 0x2000)) return BTU_AclPktSize() - HCI_DATA_PREAMBLE_SIZE == 1017 ? 1017 : 1021;
  if (!(t & 0x1000)) return 679;
  if (!(t & 0x0200)) return 552;
  if (t & 0x8000) return 339;
  if (!(t & 0x0100)) return 367;
  if (t & 0x4000) return 224;
  if (t & 0x0800) return 183;
  if (t & 0x0400) return 121;
  if (!(t & 0x0004)) return 83;
  if (!(t & 0x0002)) return 54;
  if (t & 0x0010) return 27;
  if (t & 0x0008) return 17;
  return 0;
}

tBTM_STATUS BTM_SetQoS(const BD_ADDR bd, const tBTM_FLOW_SPEC *p_flow, tBTM_CMPL_CB *p_cb) {
  BTM_LTRACE(TRACE_TYPE_API, "BTM_SetQoS: BdAddr: %02x%02x%02x%02x%02x%02x", bd[0], bd[1], bd[2], bd[3], bd[4],
             bd[5]);
  // The same guard pattern as start_query, written out here because the command needs the flow
  // values as well as the handle.
  if (btm_cb.p_qossu_cmpl_cb != nullptr) return BTM_BUSY;
  tACL_CONN *p = btm_bda_to_acl(bd);
  if (p == nullptr) return BTM_UNKNOWN_ADDR;
  btu_start_timer(&btm_cb.qossu_timer, BTU_TMR_BTM_ACL, BTM_ACL_GUARD_SECS);
  btm_cb.p_qossu_cmpl_cb = p_cb;
  if (!btsnd_hcic_qos_setup(p->hci_handle, p_flow->qos_flags, p_flow->service_type, p_flow->token_rate,
                            p_flow->peak_bandwidth, p_flow->latency, p_flow->delay_variation)) {
    btm_cb.p_qossu_cmpl_cb = nullptr;
    btu_stop_timer(&btm_cb.qossu_timer);
    return BTM_NO_RESOURCES;
  }
  return BTM_CMD_STARTED;
}

// Reports a finished QoS set-up through the callback taken from the slot. The HCI status is passed
// on as it is, in contrast to the link queries, which turn a failure into BTM_ERR_PROCESSING.
void btm_qos_setup_complete(UINT8 status, UINT16 handle, FLOW_SPEC *p_flow) {
  tBTM_CMPL_CB *cb = take_query(&btm_cb.p_qossu_cmpl_cb, &btm_cb.qossu_timer);
  if (cb == nullptr) return;
  tBTM_QOS_SETUP_CMPL res{};
  res.status = status;
  res.handle = handle;
  // p_flow may be null; the flow values in the result then stay zero.
  if (p_flow != nullptr) {
    res.flow.qos_flags = p_flow->qos_flags;
    res.flow.service_type = p_flow->service_type;
    res.flow.token_rate = p_flow->token_rate;
    res.flow.peak_bandwidth = p_flow->peak_bandwidth;
    res.flow.latency = p_flow->latency;
    res.flow.delay_variation = p_flow->delay_variation;
  }
  BTM_LTRACE(TRACE_TYPE_DEBUG, "BTM: p_flow->delay_variation: 0x%02x", res.flow.delay_variation);
  cb(&res);
}

tBTM_STATUS BTM_ReadRSSI(const BD_ADDR remote_bda, tBTM_CMPL_CB *p_cb) {
  BTM_LTRACE(TRACE_TYPE_API, "BTM_ReadRSSI: RemBdAddr: %02x%02x%02x%02x%02x%02x", remote_bda[0], remote_bda[1],
             remote_bda[2], remote_bda[3], remote_bda[4], remote_bda[5]);
  // RSSI and link quality have separate slots and timers, so one of each can run at the same time.
  return start_query(remote_bda, p_cb, &btm_cb.devcb.p_rssi_cmpl_cb, &btm_cb.devcb.rssi_timer,
                     btsnd_hcic_read_rssi);
}

tBTM_STATUS BTM_ReadLinkQuality(const BD_ADDR remote_bda, tBTM_CMPL_CB *p_cb) {
  BTM_LTRACE(TRACE_TYPE_API, "BTM_ReadLinkQuality: RemBdAddr: %02x%02x%02x%02x%02x%02x", remote_bda[0],
             remote_bda[1], remote_bda[2], remote_bda[3], remote_bda[4], remote_bda[5]);
  return start_query(remote_bda, p_cb, &btm_cb.p_lnk_qual_cmpl_cb, &btm_cb.lnk_quality_timer,
                     btsnd_hcic_get_link_quality);
}

void btm_read_rssi_complete(UINT8 *p) {
  tBTM_CMPL_CB *cb = take_query(&btm_cb.devcb.p_rssi_cmpl_cb, &btm_cb.devcb.rssi_timer);
  if (cb == nullptr) return;
  tBTM_RSSI_RESULTS res{};
  res.hci_status = p[0];
  if (res.hci_status != 0) {
    res.status = BTM_ERR_PROCESSING;
  } else {
    Rd r{p + 1};
    addr_of_handle(r.u16() & 0x0FFF, res.rem_bda);
    // RSSI is a signed byte, so 0xF6 must come out as -10, not 246.
    res.rssi = static_cast<INT8>(r.u8());
    BTM_LTRACE(TRACE_TYPE_EVENT, "BTM RSSI Complete: rssi %d, hci status 0x%02x", res.rssi, res.hci_status);
  }
  cb(&res);
}

void btm_read_link_quality_complete(UINT8 *p) {
  tBTM_CMPL_CB *cb = take_query(&btm_cb.p_lnk_qual_cmpl_cb, &btm_cb.lnk_quality_timer);
  if (cb == nullptr) return;
  tBTM_LINK_QUALITY_RESULTS res{};
  res.hci_status = p[0];
  if (res.hci_status != 0) {
    res.status = BTM_ERR_PROCESSING;
  } else {
    Rd r{p + 1};
    addr_of_handle(r.u16() & 0x0FFF, res.rem_bda);
    res.link_quality = r.u8();
    BTM_LTRACE(TRACE_TYPE_EVENT, "BTM Link Quality Complete: Link Quality %d, hci status 0x%02x",
               res.link_quality, res.hci_status);
  }
  cb(&res);
}

// Guard expiry of a link query: the request ends with status 10 (the link-policy read
// gets its settings 0), so a lost or refused reply never leaves the query busy.
void btm_acl_timeout(tGKI_TIMER_ENTRY *p_tle) {
  // Stands in for the result type of each query below: status first, the rest zero. This holds
  // only while those types begin with the status and fit in 16 bytes; a new query that differs
  // needs its own result, as QoS has.
  UINT8 res[16] = {BTM_ERR_PROCESSING};
  tBTM_CMPL_CB *cb = nullptr;
  if (p_tle == &btm_cb.devcb.rlp_timer) {
    cb = btm_cb.devcb.p_rlp_cmpl_cb;
    btm_cb.devcb.p_rlp_cmpl_cb = nullptr;
  } else if (p_tle == &btm_cb.devcb.rssi_timer) {
    cb = btm_cb.devcb.p_rssi_cmpl_cb;
    btm_cb.devcb.p_rssi_cmpl_cb = nullptr;
  } else if (p_tle == &btm_cb.lnk_quality_timer) {
    cb = btm_cb.p_lnk_qual_cmpl_cb;
    btm_cb.p_lnk_qual_cmpl_cb = nullptr;
  } else if (p_tle == &btm_cb.qossu_timer) {
    // QoS builds its real result type and returns from here, so the generic buffer is not used for
    // it.
    cb = btm_cb.p_qossu_cmpl_cb;
    btm_cb.p_qossu_cmpl_cb = nullptr;
    tBTM_QOS_SETUP_CMPL q{};
    q.status = BTM_ERR_PROCESSING;
    if (cb != nullptr) cb(&q);
    return;
  } else if (p_tle == &btm_cb.txpwer_timer) {
    cb = btm_cb.p_txpwer_cmpl_cb;
    btm_cb.p_txpwer_cmpl_cb = nullptr;
  }
  // cb is null when the timer is none of those above or when the reply had already taken the
  // callback.
  if (cb != nullptr) cb(res);
}

// ---- Role switch and link-key change ---------------------------------------------------------------

void btm_acl_report_role_change(UINT8 hci_status, const UINT8 *bda) {
  // May be called for any link: without a registered callback, or for another address, it does
  // nothing and leaves the pending request in place.
  if (btm_cb.p_switch_role_cb == nullptr || bda == nullptr ||
      !same(bda, btm_cb.switch_role_ref_data.remote_bd_addr))
    return;
  // The result is copied out and the shared state cleared before the callback runs, so the
  // callback can start a new role switch without its data being wiped afterwards.
  tBTM_ROLE_SWITCH_CMPL res = btm_cb.switch_role_ref_data;
  res.hci_status = hci_status;
  std::memset(&btm_cb.switch_role_ref_data, 0, sizeof(btm_cb.switch_role_ref_data));
  tBTM_CMPL_CB *cb = btm_cb.p_switch_role_cb;
  btm_cb.p_switch_role_cb = nullptr;
  cb(&res);
}

// Starts a switch by one of three ways: wake the link first, stop encryption first, or send the
// command now. switch_role_state records which, and the matching event handler carries on from
// there.
tBTM_STATUS BTM_SwitchRole(const BD_ADDR bda, UINT8 new_role, tBTM_CMPL_CB *p_cb) {
  BTM_LTRACE(TRACE_TYPE_API, "BTM_SwitchRole BDA: %02x-%02x-%02x-%02x-%02x-%02x", bda[0], bda[1], bda[2], bda[3],
             bda[4], bda[5]);
  if (!feat(local_feat(), 0, 5)) return BTM_MODE_UNSUPPORTED;
  // The shared result record serves one caller with a callback at a time. A request without a
  // callback does not use the record, so it may pass while another is pending.
  if (btm_cb.p_switch_role_cb != nullptr && p_cb != nullptr) {
    const UINT8 *o = btm_cb.switch_role_ref_data.remote_bd_addr;
    BTM_LTRACE(TRACE_TYPE_DEBUG, "Role switch on other device is in progress 0x%02x%02x%02x%02x%02x%02x", o[0], o[1],
               o[2], o[3], o[4], o[5]);
    return BTM_BUSY;
  }
  tACL_CONN *p = btm_bda_to_acl(bda);
  if (p == nullptr) return BTM_UNKNOWN_ADDR;
  // Already in the wanted role, so the callback is not kept and will not be called; the return
  // value is the whole answer.
  if (p->link_role == new_role) return BTM_SUCCESS;
  if (btm_is_sco_active_by_bdaddr(bda)) return BTM_NO_RESOURCES;
  if (p->switch_role_state != BTM_ACL_SWKEY_STATE_IDLE) {
    BTM_LTRACE(TRACE_TYPE_DEBUG, "BTM_SwitchRole busy: %d", p->switch_role_state);
    return BTM_BUSY;
  }
  UINT8 mode;
  tBTM_STATUS st = BTM_ReadPowerMode(bda, &mode);
  if (st != BTM_SUCCESS) return st;
  tBTM_SEC_DEV_REC *rec = btm_find_dev(bda);
  if (mode == BTM_PM_MD_SNIFF || mode == BTM_PM_MD_PARK) {
    tBTM_PM_PWR_MD active{};
    if (BTM_SetPowerMode(BTM_PM_SET_ONLY_ID, bda, &active) != BTM_CMD_STARTED) return BTM_WRONG_MODE;
    // Goes on in btm_cont_rswitch_or_chglinkkey once the link has changed mode.
    p->switch_role_state = BTM_ACL_SWKEY_STATE_MODE_CHANGE;
  } else if (needs_encrypt_off(p, rec)) {
    // A link-key change on this link may already have asked for encryption off; that one event
    // then serves both, so no second command is sent.
    if (p->encrypt_state != BTM_ACL_ENCRYPT_STATE_ENCRYPT_OFF) {
      if (!btsnd_hcic_set_conn_encrypt(p->hci_handle, FALSE)) return BTM_NO_RESOURCES;
      p->encrypt_state = BTM_ACL_ENCRYPT_STATE_ENCRYPT_OFF;
    }
    // The switch command itself is sent from btm_acl_encrypt_change when the encryption event
    // arrives.
    p->switch_role_state = BTM_ACL_SWKEY_STATE_ENCRYPTION_OFF;
  } else {
    if (!btsnd_hcic_switch_role(bda, new_role)) return BTM_NO_RESOURCES;
    p->switch_role_state = BTM_ACL_SWKEY_STATE_IN_PROGRESS;
  }
  // Registered only after the first step was accepted, so a call that fails never leads to a
  // callback as well.
  if (p_cb != nullptr) {
    std::memcpy(btm_cb.switch_role_ref_data.remote_bd_addr, bda, BD_ADDR_LEN);
    btm_cb.switch_role_ref_data.new_role = new_role;
    btm_cb.switch_role_ref_data.hci_status = 0x11;  // unsupported feature until it completes
    btm_cb.p_switch_role_cb = p_cb;
  }
  return BTM_CMD_STARTED;
}

// Resumes procedures that were waiting for the link to leave sniff or park. A role switch and a
// key change may both be waiting, and each step here deals with the two of them.
void btm_cont_rswitch_or_chglinkkey(tACL_CONN *p, tBTM_SEC_DEV_REC *rec, UINT8 hci_status) {
  if (p->switch_role_state != BTM_ACL_SWKEY_STATE_MODE_CHANGE &&
      p->change_key_state != BTM_ACL_SWKEY_STATE_MODE_CHANGE)
    return;
  if (needs_encrypt_off(p, rec)) {
    // One command covers both waiting procedures, and btm_acl_encrypt_change sends what comes
    // next.
    if (btsnd_hcic_set_conn_encrypt(p->hci_handle, FALSE)) {
      if (p->switch_role_state == BTM_ACL_SWKEY_STATE_MODE_CHANGE)
        p->switch_role_state = BTM_ACL_SWKEY_STATE_ENCRYPTION_OFF;
      p->encrypt_state = BTM_ACL_ENCRYPT_STATE_ENCRYPT_OFF;
      if (p->change_key_state == BTM_ACL_SWKEY_STATE_MODE_CHANGE)
        p->change_key_state = BTM_ACL_SWKEY_STATE_ENCRYPTION_OFF;
      return;
    }
    // Encryption could not be stopped, so each waiting procedure goes back to idle and its caller
    // is told; otherwise later requests would stay busy.
    if (p->switch_role_state == BTM_ACL_SWKEY_STATE_MODE_CHANGE) {
      p->switch_role_state = BTM_ACL_SWKEY_STATE_IDLE;
      btm_acl_report_role_change(hci_status, p->remote_addr);
    }
    if (p->change_key_state == BTM_ACL_SWKEY_STATE_MODE_CHANGE) {
      p->change_key_state = BTM_ACL_SWKEY_STATE_IDLE;
      btm_cb.chg_link_key_ref_data.hci_status = hci_status;
      complete_key_change();
    }
    return;
  }
  // Encryption need not be touched, so the switch and the key change are sent directly. Each is
  // started or ended on its own, so one failing does not stop the other.
  if (p->switch_role_state == BTM_ACL_SWKEY_STATE_MODE_CHANGE) {
    if (send_switch_role_opposite(p)) {
      p->switch_role_state = BTM_ACL_SWKEY_STATE_IN_PROGRESS;
    } else {
      p->switch_role_state = BTM_ACL_SWKEY_STATE_IDLE;
      btm_acl_report_role_change(hci_status, p->remote_addr);
    }
  }
  if (p->change_key_state == BTM_ACL_SWKEY_STATE_MODE_CHANGE) {
    if (btsnd_hcic_change_link_key(p->hci_handle)) {
      p->change_key_state = BTM_ACL_SWKEY_STATE_IN_PROGRESS;
    } else {
      p->change_key_state = BTM_ACL_SWKEY_STATE_IDLE;
      btm_cb.chg_link_key_ref_data.hci_status = hci_status;
      complete_key_change();
    }
  }
}

// Moves on whichever procedure was waiting for encryption to go off or come back on. After off it
// sends the real command; after on it delivers the result held back by resume_encryption.
void btm_acl_encrypt_change(UINT16 handle, UINT8 /*status*/, UINT8 encr_enable) {
  UINT8 i = btm_handle_to_acl_index(handle);
  if (i >= MAX_L2CAP_LINKS) return;
  tACL_CONN *p = &btm_cb.acl_db[i];
  if (p->switch_role_state == BTM_ACL_SWKEY_STATE_ENCRYPTION_OFF) {
    if (encr_enable) {
      p->switch_role_state = BTM_ACL_SWKEY_STATE_IDLE;
      p->encrypt_state = BTM_ACL_ENCRYPT_STATE_IDLE;
    } else {
      // SWITCHING records that encryption is off on our account, which makes resume_encryption
      // turn it back on when the switch ends.
      p->switch_role_state = BTM_ACL_SWKEY_STATE_SWITCHING;
      p->encrypt_state = BTM_ACL_ENCRYPT_STATE_TEMP_FUNC;
    }
    if (!send_switch_role_opposite(p)) {
      p->switch_role_state = BTM_ACL_SWKEY_STATE_IDLE;
      p->encrypt_state = BTM_ACL_ENCRYPT_STATE_IDLE;
      // No role-change event will follow a command that was not sent, so the caller is answered
      // here with the status stored at the start.
      btm_acl_report_role_change(btm_cb.switch_role_ref_data.hci_status, p->remote_addr);
    }
  } else if (p->switch_role_state == BTM_ACL_SWKEY_STATE_ENCRYPTION_ON) {
    p->switch_role_state = BTM_ACL_SWKEY_STATE_IDLE;
    p->encrypt_state = BTM_ACL_ENCRYPT_STATE_IDLE;
    // btm_acl_report_role_change zeroes the shared record once it reports, so the copy keeps
    // address, role and status for the notification after it.
    tBTM_ROLE_SWITCH_CMPL ref = btm_cb.switch_role_ref_data;
    btm_acl_report_role_change(ref.hci_status, p->remote_addr);
    notify_role_change(ref.remote_bd_addr, ref.new_role, ref.hci_status, p->switch_role_state);
  }
  // Tested on its own, not as an else of the role switch, because a single encryption event can
  // move both procedures.
  if (p->change_key_state == BTM_ACL_SWKEY_STATE_ENCRYPTION_OFF) {
    if (encr_enable) {
      p->change_key_state = BTM_ACL_SWKEY_STATE_IDLE;
      p->encrypt_state = BTM_ACL_ENCRYPT_STATE_IDLE;
    } else {
      p->change_key_state = BTM_ACL_SWKEY_STATE_SWITCHING;
      p->encrypt_state = BTM_ACL_ENCRYPT_STATE_TEMP_FUNC;
    }
    if (!btsnd_hcic_change_link_key(p->hci_handle)) {
      p->change_key_state = BTM_ACL_SWKEY_STATE_IDLE;
      p->encrypt_state = BTM_ACL_ENCRYPT_STATE_IDLE;
      complete_key_change();
    }
  } else if (p->change_key_state == BTM_ACL_SWKEY_STATE_ENCRYPTION_ON) {
    p->change_key_state = BTM_ACL_SWKEY_STATE_IDLE;
    p->encrypt_state = BTM_ACL_ENCRYPT_STATE_IDLE;
    // The status passed on is the one btm_acl_link_key_change stored before it asked for
    // encryption again.
    complete_key_change();
  }
}

void btm_acl_role_changed(UINT8 hci_status, UINT8 *bd_addr, UINT8 new_role) {
  // Without an address in the event, the one from the pending request is used.
  const UINT8 *bda = bd_addr != nullptr ? bd_addr : btm_cb.switch_role_ref_data.remote_bd_addr;
  BD_ADDR addr;
  // Copied because bda may point into switch_role_ref_data, which the report below clears while
  // the address is still needed.
  std::memcpy(addr, bda, BD_ADDR_LEN);
  tACL_CONN *p = btm_bda_to_acl(addr);
  if (p == nullptr) {
    // The link is already gone, so there is no state to update; a failure still has to reach a
    // waiting caller.
    if (hci_status != 0) btm_acl_report_role_change(hci_status, addr);
    return;
  }
  // Stored now because the report may be put off until encryption is back on, when
  // btm_acl_encrypt_change reads it from here.
  btm_cb.switch_role_ref_data.hci_status = hci_status;
  if (hci_status == 0) {
    btm_cb.switch_role_ref_data.new_role = new_role;
    std::memcpy(btm_cb.switch_role_ref_data.remote_bd_addr, addr, BD_ADDR_LEN);
    p->link_role = new_role;
    // As the new master we now set the supervision time-out, using the value BTM_SetLinkSuperTout
    // stored, perhaps while we were still slave.
    if (new_role == HCI_ROLE_MASTER) btsnd_hcic_write_link_super_tout(p->hci_handle, p->link_super_tout);
  } else {
    // A failed switch leaves the role as it was, so the event carries the role actually held, not
    // the one asked for.
    new_role = p->link_role;
  }
  btm_sco_chk_pend_rolechange(p->hci_handle);
  // When this returns true the result is held back until encryption is on again, so the caller
  // does not act on a link that is still unencrypted.
  if (resume_encryption(p, &p->switch_role_state, p->change_key_state)) return;
  btm_acl_report_role_change(hci_status, addr);
  notify_role_change(addr, new_role, hci_status, p->switch_role_state);
}

tBTM_STATUS BTM_ChangeLinkKey(const BD_ADDR bda, tBTM_CMPL_CB *p_cb) {
  tACL_CONN *p = btm_bda_to_acl(bda);
  if (p == nullptr) return BTM_UNKNOWN_ADDR;
  if (p->change_key_state != BTM_ACL_SWKEY_STATE_IDLE) {
    BTM_LTRACE(TRACE_TYPE_DEBUG,
               "Link key change request declined since the previous request for this device has not completed ");
    return BTM_BUSY;
  }
  std::memset(&btm_cb.chg_link_key_ref_data, 0, sizeof(btm_cb.chg_link_key_ref_data));
  UINT8 mode;
  tBTM_STATUS st = BTM_ReadPowerMode(bda, &mode);
  if (st != BTM_SUCCESS) return st;
  tBTM_SEC_DEV_REC *rec = btm_find_dev(bda);
  // Only park is left before a key change; a sniffing link goes on as it is, unlike in
  // BTM_SwitchRole.
  if (mode == BTM_PM_MD_PARK) {
    tBTM_PM_PWR_MD active{};
    if (BTM_SetPowerMode(BTM_PM_SET_ONLY_ID, bda, &active) != BTM_CMD_STARTED) return BTM_WRONG_MODE;
    p->change_key_state = BTM_ACL_SWKEY_STATE_MODE_CHANGE;
  } else if (needs_encrypt_off(p, rec)) {
    // As in BTM_SwitchRole, an encryption-off command already sent for the other procedure is
    // shared rather than repeated.
    if (p->encrypt_state != BTM_ACL_ENCRYPT_STATE_ENCRYPT_OFF) {
      if (!btsnd_hcic_set_conn_encrypt(p->hci_handle, FALSE)) return BTM_NO_RESOURCES;
      p->encrypt_state = BTM_ACL_ENCRYPT_STATE_ENCRYPT_OFF;
    }
    p->change_key_state = BTM_ACL_SWKEY_STATE_ENCRYPTION_OFF;
  } else {
    if (!btsnd_hcic_change_link_key(p->hci_handle)) return BTM_NO_RESOURCES;
    p->change_key_state = BTM_ACL_SWKEY_STATE_IN_PROGRESS;
  }
  std::memcpy(btm_cb.chg_link_key_ref_data.remote_bd_addr, bda, BD_ADDR_LEN);
  // Set only after the first step was accepted, so an error return is never followed by a
  // callback.
  btm_cb.p_chg_link_key_cb = p_cb;
  return BTM_CMD_STARTED;
}

void btm_acl_link_key_change(UINT16 handle, UINT8 hci_status) {
  UINT8 i = btm_handle_to_acl_index(handle);
  if (i >= MAX_L2CAP_LINKS) return;
  tACL_CONN *p = &btm_cb.acl_db[i];
  // Stored before the possible early return, since the result may be delivered later from
  // btm_acl_encrypt_change.
  btm_cb.chg_link_key_ref_data.hci_status = hci_status;
  if (resume_encryption(p, &p->change_key_state, p->switch_role_state)) return;
  complete_key_change();
  BTM_LTRACE(TRACE_TYPE_ERROR, "Change Link Key Complete Event: Handle 0x%02x, HCI Status 0x%02x", handle,
             hci_status);
}

// ---- Paging ------------------------------------------------------------------------------------

namespace {
// Notes which peer the page in flight is for, along with its device class from the security
// record, creating a record if there is none. btm_acl_page_result matches failures against this
// address.
void set_connecting(const BD_ADDR bda) {
  tBTM_SEC_DEV_REC *rec = btm_find_or_alloc_dev(bda);
  std::memcpy(btm_cb.connecting_bda, rec->bd_addr, BD_ADDR_LEN);
  std::memcpy(btm_cb.connecting_dc, rec->dev_class, 3);
}
}  // namespace

// Lets one page run at a time. Command p goes to the controller now or waits in page_queue until
// btm_acl_resubmit_page; either way the caller has given the buffer up.
void btm_acl_paging(BT_HDR *p, UINT8 *bda) {
  // A peer that is already linked needs no page, so the command goes straight out and the paging
  // state is not touched.
  if (btm_bda_to_acl(bda) != nullptr) {
    btu_hcif_send_cmd(LOCAL_BR_EDR_CONTROLLER_ID, p);
    return;
  }
  BTM_LTRACE(TRACE_TYPE_DEBUG, "connecting_bda: %06x%06x",
             (btm_cb.connecting_bda[0] << 16) | (btm_cb.connecting_bda[1] << 8) | btm_cb.connecting_bda[2],
             (btm_cb.connecting_bda[3] << 16) | (btm_cb.connecting_bda[4] << 8) | btm_cb.connecting_bda[5]);
  // Only a page to a different peer has to wait; another command for the address being paged may
  // follow at once.
  if (btm_cb.paging && !same(bda, btm_cb.connecting_bda)) {
    GKI_enqueue(&btm_cb.page_queue, p);
  } else {
    set_connecting(bda);
    btu_hcif_send_cmd(LOCAL_BR_EDR_CONTROLLER_ID, p);
  }
  btm_cb.paging = TRUE;
}

tBTM_PAGE_FAIL_CB *BTM_RegisterForPageFailure(tBTM_PAGE_FAIL_CB *p_cb) {
  // The previous callback is returned so the caller can put it back or pass failures on to it.
  tBTM_PAGE_FAIL_CB *prev = p_page_fail_cb;
  p_page_fail_cb = p_cb;
  return prev;
}

void btm_acl_page_result(const UINT8 *bda, UINT8 hci_status) {
  // Only a failure of the page in flight is passed on. The paging flag stays set, as
  // btm_acl_resubmit_page decides whether another page follows.
  if (hci_status == 0 || bda == nullptr || !btm_cb.paging || !same(bda, btm_cb.connecting_bda)) return;
  BTM_LTRACE(TRACE_TYPE_EVENT, "page failed, hci status 0x%02x", hci_status);
  if (p_page_fail_cb != nullptr) p_page_fail_cb(bda, hci_status);
}

// Sends the oldest waiting page after the current one has ended. The paging flag stays TRUE as
// long as a page is sent from here and drops only when the queue is empty.
void btm_acl_resubmit_page(void) {
  auto *p = static_cast<BT_HDR *>(GKI_dequeue(&btm_cb.page_queue));
  if (p == nullptr) {
    btm_cb.paging = FALSE;
    return;
  }
  // The address follows the opcode and the parameter length, in wire order.
  const UINT8 *pp = p->data + p->offset + 3;
  BD_ADDR bda;
  STREAM_TO_BDADDR(bda, pp);
  // Done before sending, so connecting_bda already names this peer when its result comes in.
  set_connecting(bda);
  btu_hcif_send_cmd(LOCAL_BR_EDR_CONTROLLER_ID, p);
}

void btm_acl_reset_paging(void) {
  while (void *p = GKI_dequeue(&btm_cb.page_queue)) GKI_freebuf(p);
  // With the queue emptied and its buffers freed, the next btm_acl_paging call sends at once
  // instead of queueing.
  btm_cb.paging = FALSE;
}

// ---- Server channels and busy level ---------------------------------------------------------

UINT8 BTM_AllocateSCN(void) {
  // Channel n is kept at index n - 1, and the search starts at 2, so channel 1 is never handed out
  // here. Zero means no channel is free.
  for (UINT8 n = 2; n <= BTM_MAX_SCN; ++n)
    if (!btm_cb.btm_scn[n - 1]) {
      btm_cb.btm_scn[n - 1] = TRUE;
      return n;
    }
  return 0;
}

BOOLEAN BTM_TryAllocateSCN(UINT8 scn) {
  if (scn < 2 || scn > BTM_MAX_SCN - 1 || btm_cb.btm_scn[scn - 1]) return FALSE;
  // Marked in the same table BTM_AllocateSCN searches, so a channel claimed by number is not
  // handed out there as well.
  btm_cb.btm_scn[scn - 1] = TRUE;
  return TRUE;
}

BOOLEAN BTM_FreeSCN(UINT8 scn) {
  // The range check keeps scn - 1 inside the table. Freeing a channel that was not taken also
  // returns TRUE.
  if (scn == 0 || scn > BTM_MAX_SCN) return FALSE;
  btm_cb.btm_scn[scn - 1] = FALSE;
  return TRUE;
}

tBTM_STATUS BTM_RegBusyLevelNotif(tBTM_BL_CHANGE_CB *p_cb, UINT8 *p_level, UINT16 evt_mask) {
  // The current level is handed out on every path, so a new receiver has a starting value before
  // the first change event.
  if (p_level != nullptr) *p_level = btm_cb.busy_level;
  btm_cb.bl_evt_mask = evt_mask;
  if (p_cb == nullptr) {
    btm_cb.p_bl_changed_cb = nullptr;
    return BTM_SUCCESS;
  }
  // There is room for one receiver; the present one must be removed with a null callback before
  // another can register.
  if (btm_cb.p_bl_changed_cb != nullptr) return BTM_BUSY;
  btm_cb.p_bl_changed_cb = p_cb;
  return BTM_SUCCESS;
}

void btm_acl_update_busy_level(UINT8 event) {
  switch (event) {
    case BTM_BLI_ACL_UP_EVT: ++btm_cb.num_acl; break;
    case BTM_BLI_ACL_DOWN_EVT:
      // The check keeps the unsigned count from wrapping round below zero.
      if (btm_cb.num_acl > 0) --btm_cb.num_acl;
      break;
    case BTM_BLI_PAGE_EVT: btm_cb.is_paging = TRUE; break;
    case BTM_BLI_PAGE_DONE_EVT: btm_cb.is_paging = FALSE; break;
    case BTM_BLI_INQ_EVT: btm_cb.is_inquiry = TRUE; break;
    case BTM_BLI_INQ_DONE_EVT: btm_cb.is_inquiry = FALSE; break;
    default: return;
  }
  // Paging or an inquiry outranks the link count. With two links the level is 2, an inquiry raises
  // it to 10, and its end brings it back to 2.
  UINT8 level = (btm_cb.is_paging || btm_cb.is_inquiry) ? 10 : btm_cb.num_acl;
  // Only a real change is reported: a link coming up during an inquiry changes num_acl, but the
  // level stays 10 and no event is sent.
  if (level == btm_cb.busy_level) return;
  // Stored before the callback, so BTM_RegBusyLevelNotif called from inside it returns the new
  // level.
  btm_cb.busy_level = level;
  if (btm_cb.p_bl_changed_cb != nullptr && (btm_cb.bl_evt_mask & BTM_BL_UPDATE_MASK)) {
    tBTM_BL_EVENT_DATA evt{};
    evt.event = BTM_BL_UPDATE_EVT;
    evt.busy_level = level;
    btm_cb.p_bl_changed_cb(&evt);
  }
}
