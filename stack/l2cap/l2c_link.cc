// L2CAP links: bringing ACL links up and down with the device manager and the HCI
// events, their timers, the transmit scheduler with the controller's buffer credits, and
// the reassembly checks the HCI task calls while it receives ACL fragments.
#include <algorithm>
#include <cstring>

#include "btm_int.h"
#include "btm_vsc_api.h"
#include "btu.h"
#include "btu_ext.h"
#include "btu_int.h"
#include "hcicmds.h"
#include "l2c_hci_rx.h"
#include "l2c_int.h"

namespace {

// Each channel of the link gets the event; the successor is read first, since an event
// may release the channel.
void each_ccb(tL2C_LCB *p_lcb, UINT8 event, void *p_data, tL2C_CCB *skip = nullptr) {
  for (tL2C_CCB *p = p_lcb->p_first_ccb; p != nullptr;) {
    tL2C_CCB *next = p->p_next_ccb;
    // The caller's skip channel gets no event; l2c_link_hci_disc_comp uses it to keep alive the
    // channel that waits to page the same peer again.
    if (p != skip) l2c_csm_execute(p, event, p_data);
    p = next;
  }
}

// Only the address and status are filled in; the value-initialisation leaves the psm, result and
// CID fields zero, so handlers of link events read zeros there and not stale stack data.
tL2C_CONN_INFO conn_info(const UINT8 *bda, UINT8 status) {
  tL2C_CONN_INFO ci{};
  std::memcpy(ci.bd_addr, bda, BD_ADDR_LEN);
  ci.status = status;
  return ci;
}

// Bit 5 of the first LMP feature byte is role switch. Features that cannot be read count as no
// support, so no switch is then requested.
bool local_role_switch(void) {
  const UINT8 *f = BTM_ReadLocalFeatures();
  return f != nullptr && (f[0] & 0x20);
}

void release_fixed_chans(tL2C_LCB *p_lcb) {
  for (int xx = 0; xx < L2CAP_NUM_FIXED_CHNLS; ++xx) {
    if (p_lcb->p_fixed_chans[xx] == nullptr) continue;
    // The owner hears of the loss while the channel block still exists; the block is released and
    // its slot cleared only afterwards, so no pointer to a freed block stays in p_fixed_chans.
    if (l2cb.fixed_reg[xx].pL2CA_FixedConn_Cb != nullptr)
      l2cb.fixed_reg[xx].pL2CA_FixedConn_Cb(p_lcb->remote_bd_addr, FALSE, 0);
    l2cu_release_ccb(p_lcb->p_fixed_chans[xx]);
    p_lcb->p_fixed_chans[xx] = nullptr;
  }
}

}  // namespace

// ---- Incoming and outgoing links --------------------------------------------------------------

BOOLEAN l2c_link_hci_conn_req(const BD_ADDR bd_addr) {
  // Answers a peer that wants to connect. TRUE means the request was accepted and the link now
  // waits in LINK_CONNECTING for l2c_link_hci_conn_comp; in the FALSE cases no new link has been
  // started.
  tL2C_LCB *p_lcb = l2cu_find_lcb_by_bd_addr(bd_addr);
  if (p_lcb != nullptr) {
    // Both sides are trying to connect at once, or our own attempt is parked until another link
    // ends. The peer's request then serves the existing block and its channels. The link timer is
    // not restarted here.
    if (p_lcb->link_state == LINK_CONNECTING || p_lcb->link_state == LINK_WAIT_OTHER_DISC) {
      p_lcb->link_role = btm_dev_support_switch(bd_addr) ? l2cu_get_conn_role() : HCI_ROLE_SLAVE;
      btsnd_hcic_accept_conn(bd_addr, p_lcb->link_role);
      p_lcb->link_state = LINK_CONNECTING;
      return TRUE;
    }
    if (p_lcb->link_state == LINK_DISCONNECTING) {
      btsnd_hcic_reject_conn(bd_addr, 0x15);
      return FALSE;
    }
    L2CAP_TRACE_ERROR("L2CAP got conn_req while connected");
    return FALSE;
  }
  // Read before the allocation, so the role choice depends on the links that were there earlier
  // and cannot be swayed by the new block.
  bool other_links = l2cb.active_links > 0;
  p_lcb = l2cu_allocate_lcb(bd_addr, FALSE);
  if (p_lcb == nullptr) {
    btsnd_hcic_reject_conn(bd_addr, 0x14);
    L2CAP_TRACE_ERROR("L2CAP failed to allocate LCB");
    return FALSE;
  }
  if (other_links) p_lcb->link_role = HCI_ROLE_MASTER;
  else p_lcb->link_role = btm_dev_support_switch(bd_addr) ? l2cu_get_conn_role() : HCI_ROLE_SLAVE;
  // This comes after the general choice so that it overrides it, even for a peer that is not known
  // to support a role switch.
  if (zor_main_slave_exception(bd_addr)) p_lcb->link_role = HCI_ROLE_MASTER;
  btsnd_hcic_accept_conn(bd_addr, p_lcb->link_role);
  p_lcb->link_state = LINK_CONNECTING;
  btu_start_timer(&p_lcb->timer_entry, BTU_TMR_L2CAP_LINK, L2CAP_LINK_CONNECT_TOUT);
  return TRUE;
}

// Ends the set-up phase of a link. On success it starts the channels waiting on the link; on
// failure it parks the link, pages again for channels that survive, or releases the block. TRUE
// means the event belonged to a link that was being set up.
BOOLEAN l2c_link_hci_conn_comp(UINT8 status, UINT16 handle, UINT8 *p_bda) {
  btm_acl_update_busy_level(BTM_BLI_PAGE_DONE_EVT);
  if (p_bda == nullptr) return FALSE;
  tL2C_CONN_INFO ci = conn_info(p_bda, status);
  tL2C_LCB *p_lcb = l2cu_find_lcb_by_bd_addr(p_bda);
  if (p_lcb == nullptr) {
    L2CAP_TRACE_WARNING("L2CAP got conn_comp for unknown BD_ADDR");
    return FALSE;
  }
  if (p_lcb->link_state != LINK_CONNECTING) {
    L2CAP_TRACE_ERROR("L2CAP got conn_comp in bad state: %d  status: 0x%d", p_lcb->link_state, status);
    // A failure for a link outside LINK_CONNECTING is treated as the end of that link, found by
    // the handle its block already has and not by the event's handle.
    if (status != 0) l2c_link_hci_disc_comp(p_lcb->handle, status);
    return FALSE;
  }
  // Set before the handles are published and before the post-bond timer looks the link up by
  // handle; both read it from the block.
  p_lcb->handle = handle;
  if (status == 0) {
    p_lcb->link_state = LINK_CONNECTED;
    // Until the handle is published, the HCI task does no reassembly for it: chk_pkt_start hands
    // fragments back untouched and chk_pkt_end reports them complete.
    l2c_link_publish_handles();
    l2cu_send_peer_info_req(p_lcb, L2CAP_EXTENDED_FEATURES_INFO_TYPE);
    // The security manager's link-up step has made the entry, except for a link the controller
    // authenticated while it was set up during our bonding.
    if (btm_bda_to_acl(p_bda) == nullptr) {
      tBTM_SEC_DEV_REC *rec = btm_find_dev(p_bda);
      btm_acl_created(p_bda, rec != nullptr ? rec->dev_class : nullptr, rec != nullptr ? rec->sec_bd_name : nullptr,
                      handle, p_lcb->link_role);
    }
    // TRUE here means the link has no channel and its timer or disconnect is already arranged, so
    // the steps below must not stop that timer. The call also clears is_bonding.
    if (p_lcb->is_bonding && l2cu_start_post_bond_timer(handle)) return TRUE;
    l2c_process_held_packets(FALSE);
    // The link has one timer for several jobs. The set-up timeout ends here, and it is armed again
    // below only for a ping (30 s) or a link without channels (60 s).
    btu_stop_timer(&p_lcb->timer_entry);
    each_ccb(p_lcb, L2CEVT_LP_CONNECT_CFM, &ci);
    if (p_lcb->p_ping_cback != nullptr) {
      l2cu_send_peer_echo_req(p_lcb, nullptr, 0);
      btu_start_timer(&p_lcb->timer_entry, BTU_TMR_L2CAP_LINK, L2CAP_ECHO_RSP_TOUT);
    } else if (p_lcb->p_first_ccb == nullptr) {
      btu_start_timer(&p_lcb->timer_entry, BTU_TMR_L2CAP_LINK, L2CAP_LINK_CONNECT_TOUT);
    }
    return TRUE;
  }
  // The controller is full, but another link is on its way out. The block is parked without a
  // handle, and l2c_link_hci_disc_comp pages again once a disconnection has completed.
  if (status == HCI_ERR_MAX_NUM_OF_CONNECTIONS && l2cu_lcb_disconnecting()) {
    p_lcb->handle = L2CAP_LINK_INVALID_HANDLE;
    p_lcb->link_state = LINK_WAIT_OTHER_DISC;
    return TRUE;
  }
  p_lcb->link_state = LINK_DISCONNECTING;
  each_ccb(p_lcb, L2CEVT_LP_CONNECT_CFM_NEG, &ci);
  // Channels that are still on the link after the negative confirm want another attempt. If the
  // controller says the connection exists already, the link just goes back to LINK_CONNECTING and
  // waits for that one's completion event.
  if (p_lcb->p_first_ccb != nullptr) {
    if (status == HCI_ERR_CONNECTION_EXISTS) p_lcb->link_state = LINK_CONNECTING;
    else l2cu_create_conn(p_lcb);
  } else {
    l2cu_release_lcb(p_lcb);
  }
  return TRUE;
}

// Ends a link after the controller reports it gone. A channel still on the block afterwards makes
// the same block page the peer again; otherwise the block is released. An unknown handle returns
// FALSE but still lets a parked link have its turn.
BOOLEAN l2c_link_hci_disc_comp(UINT16 handle, UINT8 reason) {
  BOOLEAN status = TRUE;
  tL2C_LCB *p_lcb = l2cu_find_lcb_by_handle(handle);
  if (p_lcb == nullptr) {
    status = FALSE;
  } else {
    // A reason already recorded as 0x0E, the value of HCI_ERR_HOST_REJECT_SECURITY, is kept: it
    // tells more than the reason in the disconnect event.
    if (btm_get_acl_disc_reason_code() != 0x0E) btm_acl_set_disc_reason(reason);
    p_lcb->link_state = LINK_DISCONNECTING;
    // The pending channel is passed over because it was waiting for this link to go. The others
    // get a pointer to the local reason, valid only during the call.
    each_ccb(p_lcb, L2CEVT_LP_DISCONNECT_IND, &reason, p_lcb->p_pending_ccb);
    btm_sco_acl_removed(p_lcb->remote_bd_addr);
    bool restarted = false;
    if (p_lcb->p_first_ccb != nullptr) {
      release_fixed_chans(p_lcb);
      L2CAP_TRACE_DEBUG("l2c_link_hci_disc_comp: Restarting pending ACL request");
      // The old handle is gone: give the controller's credits back before the new attempt.
      l2cb.total_win = static_cast<UINT16>(std::min<UINT32>(l2cb.total_win + p_lcb->sent_not_acked, l2cb.ctrl_acl_bufs));
      // Only links with quota 0 are counted in rr_unacked, so only they give their share back. The
      // floor of zero keeps the unsigned counter from wrapping.
      if (p_lcb->xmit_quota == 0)
        l2cb.rr_unacked = static_cast<UINT16>(l2cb.rr_unacked > p_lcb->sent_not_acked ? l2cb.rr_unacked - p_lcb->sent_not_acked : 0);
      p_lcb->sent_not_acked = 0;
      // Left set, this flag would keep the scheduler from sending on the new link, since the rest
      // of the old buffer will not come back to clear it.
      p_lcb->segment_in_progress = FALSE;
      while (void *p = GKI_dequeue(&p_lcb->link_tx_q)) GKI_freebuf(p);
      btm_acl_removed(p_lcb->remote_bd_addr);
      p_lcb->handle = L2CAP_LINK_INVALID_HANDLE;
      // Publishing after the handle is invalidated lets the HCI task drop a partial PDU of the old
      // link on its next fragment.
      l2c_link_publish_handles();
      if (l2cu_create_conn(p_lcb)) {
        p_lcb->p_pending_ccb = nullptr;
        restarted = true;
      }
    }
    if (!restarted) {
      p_lcb->p_pending_ccb = nullptr;
      // When l2cu_create_conn returns FALSE it has released the block already, so in_use is tested
      // to avoid releasing it twice.
      if (p_lcb->in_use) l2cu_release_lcb(p_lcb);
    }
  }
  // One link parked by a full controller gets its chance with each disconnection; if that fails as
  // well, the next disconnection tries again.
  if (tL2C_LCB *w = l2cu_find_lcb_by_state(LINK_WAIT_OTHER_DISC)) l2cu_create_conn(w);
  return status;
}

// Ends a link as if its disconnect event had come in. With only_disconnecting set, a link is
// touched only if it is already in LINK_DISCONNECTING.
BOOLEAN l2c_link_hci_stale(UINT16 handle, UINT8 reason, BOOLEAN only_disconnecting) {
  tL2C_LCB *p_lcb = l2cu_find_lcb_by_handle(handle);
  if (p_lcb == nullptr || (only_disconnecting && p_lcb->link_state != LINK_DISCONNECTING)) return FALSE;
  L2CAP_TRACE_WARNING("L2CAP - link 0x%x to the controller is gone: ended here, reason 0x%02x", handle, reason);
  return l2c_link_hci_disc_comp(handle, reason);
}

void l2c_link_role_changed(UINT8 *bd_addr, UINT8 new_role, UINT8 hci_status) {
  if (bd_addr != nullptr) {
    if (tL2C_LCB *p = l2cu_find_lcb_by_bd_addr(bd_addr)) {
      p->link_role = new_role;
      // The priority is unchanged, so the TRUE argument is what makes l2cu_set_acl_priority send
      // the command for a high-priority link again after the switch.
      if (hci_status == 0) l2cu_set_acl_priority(bd_addr, p->acl_priority, TRUE);
    }
  }
  // Every link that waits for a switch goes on to page, whichever peer the event names and whether
  // or not the switch succeeded. A refused switch therefore costs the new connection its wait but
  // does not stop it.
  for (auto &l : l2cb.lcb_pool)
    if (l.in_use && l.link_state == LINK_WAIT_SWITCH) l2cu_create_conn_after_switch(&l);
}

void l2c_link_hci_qos_violation(UINT16 handle) {
  tL2C_LCB *p_lcb = l2cu_find_lcb_by_handle(handle);
  if (p_lcb == nullptr) return;
  for (tL2C_CCB *p = p_lcb->p_first_ccb; p != nullptr;) {
    tL2C_CCB *next = p->p_next_ccb;
    // The event goes only to channels whose registration has a QoS violation callback; p_rcb may
    // be null and is tested first.
    if (p->p_rcb != nullptr && p->p_rcb->api.pL2CA_QoSViolationInd_Cb != nullptr)
      l2c_csm_execute(p, L2CEVT_LP_QOS_VIOLATION_IND, nullptr);
    p = next;
  }
}

void l2c_pin_code_request(UINT8 *bd_addr) {
  tL2C_LCB *p_lcb = l2cu_find_lcb_by_bd_addr(bd_addr);
  // Entering a PIN can outlast the normal 60 s limit, after which l2c_link_timeout would end a
  // link without channels. Such a link gets 120 s; one with channels keeps its timer as it is.
  if (p_lcb != nullptr && p_lcb->p_first_ccb == nullptr)
    btu_start_timer(&p_lcb->timer_entry, BTU_TMR_L2CAP_LINK, L2CAP_LINK_CONNECT_TOUT_EXT);
}

void l2c_link_sec_comp(BD_ADDR p_bda, void *p_ref_data, UINT8 status) {
  L2CAP_TRACE_DEBUG("l2c_link_sec_comp: %d, 0x%x", status, static_cast<unsigned>(reinterpret_cast<uintptr_t>(p_ref_data)));
  // Done before conn_info copies the status, so the channel sees plain BTM_SUCCESS in both cases.
  if (status == BTM_SUCCESS_NO_SECURITY) status = BTM_SUCCESS;
  tL2C_CONN_INFO ci = conn_info(p_bda, status);
  tL2C_LCB *p_lcb = l2cu_find_lcb_by_bd_addr(p_bda);
  if (p_lcb == nullptr) {
    L2CAP_TRACE_WARNING("L2CAP got sec_comp for unknown BD_ADDR");
    return;
  }
  // The reference is the channel that asked for security. It may have been released in the
  // meantime, so it is only compared with the link's channels and is not dereferenced until a
  // match is found.
  auto *p_ccb = static_cast<tL2C_CCB *>(p_ref_data);
  for (tL2C_CCB *p = p_lcb->p_first_ccb; p != nullptr; p = p->p_next_ccb) {
    if (p != p_ccb) continue;
    if (status == BTM_SUCCESS) {
      L2CAP_TRACE_DEBUG("ccb timer ticks: %u", p->timer_entry.ticks);
      l2c_csm_execute(p, L2CEVT_SEC_COMP, &ci);
    } else if (status == BTM_DELAY_CHECK) {
      // No verdict yet: the channel keeps its state and its timer is set to 2 seconds.
      btu_start_timer(&p->timer_entry, BTU_TMR_L2CAP_CHNL, 2);
    } else {
      l2c_csm_execute(p, L2CEVT_SEC_COMP_NEG, &ci);
    }
    // The walk must stop here: the event may have released the channel, and its next pointer could
    // no longer be read.
    return;
  }
}

// Decides what happens to a link once bonding is over. TRUE means the caller has nothing left to
// do, which includes an unknown handle; FALSE means the link has channels or is in a state this
// does not handle.
BOOLEAN l2cu_start_post_bond_timer(UINT16 handle) {
  tL2C_LCB *p_lcb = l2cu_find_lcb_by_handle(handle);
  if (p_lcb == nullptr) return TRUE;
  p_lcb->is_bonding = FALSE;
  if (p_lcb->p_first_ccb != nullptr) return FALSE;
  if (p_lcb->link_state != LINK_CONNECTING && p_lcb->link_state != LINK_CONNECTED &&
      p_lcb->link_state != LINK_DISCONNECTING)
    return FALSE;
  // A link that may idle gets 3 s for a channel to appear. With an idle timeout of 0 it is
  // disconnected at once, and if the command could not be sent the 2 s timer makes
  // l2c_link_timeout try again.
  if (p_lcb->idle_timeout != 0) {
    btu_start_timer(&p_lcb->timer_entry, BTU_TMR_L2CAP_LINK, L2CAP_BONDING_TIMEOUT);
  } else if (btsnd_hcic_disconnect(p_lcb->handle, HCI_ERR_PEER_USER)) {
    p_lcb->link_state = LINK_DISCONNECTING;
    btu_start_timer(&p_lcb->timer_entry, BTU_TMR_L2CAP_LINK, L2CAP_LINK_DISCONNECT_TOUT);
  } else {
    btu_start_timer(&p_lcb->timer_entry, BTU_TMR_L2CAP_LINK, L2CAP_LINK_FLOW_CONTROL_TOUT);
  }
  return TRUE;
}

// Starts paging, but first tries to become master on a link where this side is slave, since being
// slave there while paging a new peer is harder on the controller's schedule. TRUE covers both a
// started page and a wait for the switch; after FALSE the block has been released and must not be
// used.
BOOLEAN l2cu_create_conn(tL2C_LCB *p_lcb) {
  for (auto &other : l2cb.lcb_pool) {
    if (!other.in_use || &other == p_lcb || other.link_role != HCI_ROLE_SLAVE) continue;
    BOOLEAN sco = btm_is_sco_active_by_bdaddr(other.remote_bd_addr);
    L2CAP_TRACE_DEBUG("l2cu_create_conn - btm_is_sco_active_by_bdaddr() is_sco_active = %s", sco ? "TRUE" : "FALSE");
    // A link that carries SCO audio is left in its role, and without local support no switch is
    // tried at all.
    if (sco || !local_role_switch()) continue;
    p_lcb->link_role = HCI_ROLE_MASTER;
    // The state is set before the request because l2c_link_role_changed finds waiting links by it.
    // If the switch does not start, the loop goes on and line of control ends with LINK_CONNECTING
    // below.
    p_lcb->link_state = LINK_WAIT_SWITCH;
    if (BTM_SwitchRole(other.remote_bd_addr, HCI_ROLE_MASTER, nullptr) == BTM_CMD_STARTED) {
      btu_start_timer(&p_lcb->timer_entry, BTU_TMR_L2CAP_LINK, L2CAP_LINK_ROLE_SWITCH_TOUT);
      return TRUE;
    }
  }
  p_lcb->link_state = LINK_CONNECTING;
  return l2cu_create_conn_after_switch(p_lcb);
}

BOOLEAN l2cu_create_conn_after_switch(tL2C_LCB *p_lcb) {
  UINT16 num_acl = BTM_GetNumAclLinks();
  tBTM_SEC_DEV_REC *rec = btm_find_dev(p_lcb->remote_bd_addr);
  UINT8 no_hi = l2cu_get_num_hi_priority();
  L2CAP_TRACE_DEBUG("l2cu_create_conn_after_switch :%d num_acl:%d no_hi: %d is_bonding:%d", l2cb.disallow_switch,
                    num_acl, no_hi, p_lcb->is_bonding);
  // The peer may ask for a role switch during set-up if there are at most two ACL links and
  // switching is not disallowed, or if this is bonding with no high-priority link. With three
  // links, for instance, an ordinary connection gets 0 and a bonding one with no_hi 0 gets 1.
  UINT8 allow_switch =
      (local_role_switch() && ((num_acl <= 2 && !l2cb.disallow_switch) || (p_lcb->is_bonding && no_hi == 0))) ? 1 : 0;
  p_lcb->link_state = LINK_CONNECTING;
  UINT8 psr = 1, psm = 0;
  UINT16 off = rec != nullptr ? rec->clock_offset : 0;
  // Values from an inquiry replace the defaults and the clock offset stored in the device record;
  // they help the controller to reach the peer faster.
  if (tBTM_INQ_INFO *inq = BTM_InqDbRead(p_lcb->remote_bd_addr)) {
    psr = inq->results.page_scan_rep_mode;
    psm = inq->results.page_scan_mode;
    off = inq->results.clock_offset;
  }
  if (!btsnd_hcic_create_conn(p_lcb->remote_bd_addr, 0x0018, psr, psm, off, allow_switch)) {
    L2CAP_TRACE_ERROR("L2CAP - no buffer for l2cu_create_conn");
    // The block is released here, with its channels, so callers test the result before they touch
    // p_lcb again.
    l2cu_release_lcb(p_lcb);
    return FALSE;
  }
  btm_acl_update_busy_level(BTM_BLI_PAGE_EVT);
  // Replaces the role-switch timeout if the link came here from LINK_WAIT_SWITCH.
  btu_start_timer(&p_lcb->timer_entry, BTU_TMR_L2CAP_LINK, L2CAP_LINK_CONNECT_TOUT);
  return TRUE;
}

// ---- Timers -----------------------------------------------------------------------------------

void l2c_link_timeout(tL2C_LCB *p_lcb) {
  // The one link timer means different things by state: set-up or teardown took too long, a ping
  // went unanswered, sending should be retried, or a link without channels has idled long enough
  // to be disconnected.
  L2CAP_TRACE_EVENT("L2CAP - l2c_link_timeout() link state %d first CCB %p is_bonding:%d", p_lcb->link_state,
                    static_cast<void *>(p_lcb->p_first_ccb), p_lcb->is_bonding);
  if (p_lcb->link_state == LINK_WAIT_OTHER_DISC || p_lcb->link_state == LINK_WAIT_SWITCH ||
      p_lcb->link_state == LINK_CONNECTING || p_lcb->link_state == LINK_DISCONNECTING) {
    p_lcb->p_pending_ccb = nullptr;
    // The event carries no reason here, unlike in l2c_link_hci_disc_comp, so a handler of
    // L2CEVT_LP_DISCONNECT_IND must accept null data.
    each_ccb(p_lcb, L2CEVT_LP_DISCONNECT_IND, nullptr);
    l2cu_release_lcb(p_lcb);
    return;
  }
  if (p_lcb->link_state != LINK_CONNECTED) return;
  if (tL2CA_ECHO_RSP_CB *cb = p_lcb->p_ping_cback) {
    // Cleared before the call, so the callback can start a new ping without having it wiped out,
    // and the same ping is not reported twice.
    p_lcb->p_ping_cback = nullptr;
    cb(L2CAP_PING_RESULT_NO_RESP);
    L2CAP_TRACE_WARNING("L2CAP - ping timeout");
    each_ccb(p_lcb, L2CEVT_LP_DISCONNECT_IND, nullptr);
  }
  // The callback or the channel events may have led to the release of the block.
  if (!p_lcb->in_use) return;
  // With channels present the timer serves as a retry for sending, as armed by the scheduler and
  // the power-mode check.
  if (p_lcb->p_first_ccb != nullptr) {
    l2c_link_check_send_pkts(p_lcb, nullptr, nullptr);
    return;
  }
  // No channel is left, so the link is closed through the device manager. Only a started command
  // needs the 30 s guard; the last branch below retries after 2 s.
  UINT8 rc = btm_sec_disconnect(p_lcb->handle, HCI_ERR_PEER_USER);
  if (rc == BTM_SUCCESS) {
    p_lcb->link_state = LINK_DISCONNECTING;
  } else if (rc == BTM_CMD_STARTED) {
    p_lcb->link_state = LINK_DISCONNECTING;
    btu_start_timer(&p_lcb->timer_entry, BTU_TMR_L2CAP_LINK, L2CAP_LINK_DISCONNECT_TOUT);
  } else if (rc == BTM_BUSY || rc == 13) {
    // the device manager disconnects later
  } else if (p_lcb->is_bonding && btsnd_hcic_disconnect(p_lcb->handle, HCI_ERR_PEER_USER)) {
    p_lcb->link_state = LINK_DISCONNECTING;
    btu_start_timer(&p_lcb->timer_entry, BTU_TMR_L2CAP_LINK, L2CAP_LINK_DISCONNECT_TOUT);
  } else {
    btu_start_timer(&p_lcb->timer_entry, BTU_TMR_L2CAP_LINK, L2CAP_LINK_FLOW_CONTROL_TOUT);
  }
}

void l2c_info_timeout(tL2C_LCB *p_lcb) {
  if (!p_lcb->info_req_pending) return;
  // While a channel still waits for security, the answer is given another 3 s, and
  // info_req_pending stays set.
  for (tL2C_CCB *p = p_lcb->p_first_ccb; p != nullptr; p = p->p_next_ccb) {
    if (p->chan_state == CST_ORIG_W4_SEC_COMP || p->chan_state == CST_TERM_W4_SEC_COMP) {
      btu_start_timer(&p_lcb->info_timer_entry, BTU_TMR_L2CAP_INFO, L2CAP_WAIT_INFO_RSP_TOUT);
      return;
    }
  }
  // From here the peer is taken as not answering: the channels get the same event as for a real
  // response, so that set-up goes on with what is known of the peer.
  p_lcb->info_req_pending = FALSE;
  if (p_lcb->link_state == LINK_DISCONNECTED || p_lcb->link_state == LINK_DISCONNECTING) return;
  tL2C_CONN_INFO ci = conn_info(p_lcb->remote_bd_addr, 0);
  each_ccb(p_lcb, L2CEVT_L2CAP_INFO_RSP, &ci);
}

void l2cu_no_dynamic_ccbs(tL2C_LCB *p_lcb) {
  if (p_lcb->is_bonding) return;
  // The longest wish wins: an idle timeout of 4 with a fixed channel that asks for 10 gives 10. A
  // result of 0 disconnects now, and 0xFFFF lets the link stay up with no timer.
  UINT32 t = p_lcb->idle_timeout;
  for (int xx = 0; xx < L2CAP_NUM_FIXED_CHNLS; ++xx)
    if (p_lcb->p_fixed_chans[xx] != nullptr && p_lcb->p_fixed_chans[xx]->fixed_idle_tout > t)
      t = p_lcb->p_fixed_chans[xx]->fixed_idle_tout;
  if (t == 0) {
    L2CAP_TRACE_DEBUG("l2cu_no_dynamic_ccbs() IDLE timer 0, disconnecting link");
    UINT8 rc = btm_sec_disconnect(p_lcb->handle, HCI_ERR_PEER_USER);
    if (rc == BTM_CMD_STARTED) {
      p_lcb->link_state = LINK_DISCONNECTING;
      t = L2CAP_LINK_DISCONNECT_TOUT;
    } else if (rc == BTM_SUCCESS) {
      p_lcb->link_state = LINK_DISCONNECTING;
      btu_stop_timer(&p_lcb->timer_entry);
      return;
    } else if (p_lcb->is_bonding && btsnd_hcic_disconnect(p_lcb->handle, HCI_ERR_PEER_USER)) {
      p_lcb->link_state = LINK_DISCONNECTING;
      t = L2CAP_LINK_DISCONNECT_TOUT;
    } else {
      // The disconnect could not be started, so the timer brings the link back to l2c_link_timeout
      // in 2 s.
      t = L2CAP_LINK_FLOW_CONTROL_TOUT;
    }
  }
  if (t == 0xFFFF) {
    btu_stop_timer(&p_lcb->timer_entry);
    return;
  }
  L2CAP_TRACE_DEBUG("l2cu_no_dynamic_ccbs() starting IDLE timeout: %u", static_cast<unsigned>(t));
  btu_start_timer(&p_lcb->timer_entry, BTU_TMR_L2CAP_LINK, t);
}

// Sets a link's priority, telling the controller where it understands the command, and shares out
// the buffers again. TRUE means the link exists, not that a command was sent.
BOOLEAN l2cu_set_acl_priority(const BD_ADDR bd_addr, UINT8 priority, BOOLEAN reset_after_rs) {
  const tBTM_VERSION_INFO &v = btm_cb.devcb.local_version;
  bool maker = v.manufacturer == L2CAP_ACL_PRIORITY_MANUFACTURER;
  tL2C_LCB *p_lcb = l2cu_find_lcb_by_bd_addr(bd_addr);
  UINT8 cmd[3];
  if (p_lcb == nullptr) {
    L2CAP_TRACE_WARNING("L2CAP - no LCB for L2CA_SetAclPriority");
    if (maker && v.hci_version == 3) {
      UINT8 *p = cmd;
      UINT16_TO_STREAM(p, 0xFFFF);
      BTM_VendorSpecificCommand(HCI_VSC_SET_ACL_PRIORITY, 2, cmd, nullptr);
    }
    return FALSE;
  }
  // After a role switch only a high priority is sent again, even though it has not changed;
  // otherwise a command goes out only for a change.
  bool send = reset_after_rs ? priority == L2CAP_PRIORITY_HIGH : priority != p_lcb->acl_priority;
  if (maker && send) {
    UINT8 *p = cmd;
    // With HCI version 3 the command is just a handle, and 0xFFFF takes the priority away. Other
    // versions get the handle followed by a level byte, 0xFF for high and 0x00 for normal.
    if (v.hci_version == 3) {
      UINT16_TO_STREAM(p, priority == L2CAP_PRIORITY_HIGH ? p_lcb->handle : 0xFFFF);
      BTM_VendorSpecificCommand(HCI_VSC_SET_ACL_PRIORITY, 2, cmd, nullptr);
    } else {
      UINT16_TO_STREAM(p, p_lcb->handle);
      *p++ = priority == L2CAP_PRIORITY_HIGH ? 0xFF : 0x00;
      BTM_VendorSpecificCommand(HCI_VSC_SET_ACL_PRIORITY, 3, cmd, nullptr);
    }
  }
  // The shares follow the priority on any controller, including those that do not take the vendor
  // command.
  if (priority != p_lcb->acl_priority) {
    p_lcb->acl_priority = priority;
    l2c_link_adjust_allocation();
  }
  return TRUE;
}

// ---- Buffer shares ----------------------------------------------------------------------------

void l2c_link_adjust_allocation(void) {
  // Splits the controller's ACL buffers among the links. High-priority links get up to 4 each, the
  // rest share what is left, and if that is less than one each they get quota 0 and take turns
  // under round_robin_quota.
  if (l2cb.active_links == 0) {
    l2cb.round_robin_quota = l2cb.rr_unacked = 0;
    return;
  }
  UINT16 b = l2cb.ctrl_acl_bufs;
  UINT16 hi = 0, lo = 0;
  for (auto &l : l2cb.lcb_pool) {
    if (!l.in_use) continue;
    if (l.acl_priority == L2CAP_PRIORITY_HIGH) ++hi;
    else ++lo;
  }
  UINT16 qq = 4;
  while (qq > 0 && hi * qq + (lo > 0 ? 1 : 0) > b) --qq;
  // With 8 buffers, two high links and one low, a qq of 4 would need 9, so it drops to 3 and s is
  // 8 - 6 = 2. With 4 buffers, one high link and three low, qq is 3 and s is 1, too few for three
  // links, so they go round robin with quota 1.
  int s_raw = static_cast<int>(b) - hi * qq;
  UINT16 s = s_raw > 0 ? static_cast<UINT16>(s_raw) : 1;
  UINT16 share = 0, extra = 0;
  // Fewer controller buffers than high-priority links: no link can have a quota of its own
  // (a high link at quota 0 outside the round robin would never send), so all take turns.
  const bool all_rr = hi > 0 && qq == 0;
  if (all_rr) {
    l2cb.round_robin_quota = b > 0 ? b : 1;
  } else if (s < lo) {
    l2cb.round_robin_quota = s;
  } else if (lo > 0) {
    l2cb.round_robin_quota = l2cb.rr_unacked = 0;
    // The remainder goes one each to the first normal links in the pool: 7 buffers for two links
    // give 4 and 3.
    share = static_cast<UINT16>(s / lo);
    extra = static_cast<UINT16>(s % lo);
  } else {
    l2cb.round_robin_quota = l2cb.rr_unacked = 0;
  }
  L2CAP_TRACE_EVENT("l2c_link_adjust_allocation  num_hipri: %u  num_lowpri: %u  low_quota: %u  round_robin_quota: %u  qq: %u",
                    hi, lo, s, l2cb.round_robin_quota, qq);
  for (int i = 0; i < MAX_L2CAP_LINKS_L2C; ++i) {
    tL2C_LCB &l = l2cb.lcb_pool[i];
    if (!l.in_use) continue;
    UINT16 old = l.xmit_quota;
    if (all_rr) {
      l.xmit_quota = 0;
    } else if (l.acl_priority == L2CAP_PRIORITY_HIGH) {
      l.xmit_quota = qq;
    } else if (s < lo) {
      l.xmit_quota = 0;
    } else {
      l.xmit_quota = static_cast<UINT16>(share + (extra > 0 ? 1 : 0));
      if (extra > 0) --extra;
    }
    // The link now joins the round robin, and its later credits will be taken off rr_unacked. Its
    // outstanding packets must therefore be added here, or the count would fall too low.
    if (old != 0 && l.xmit_quota == 0) l2cb.rr_unacked = static_cast<UINT16>(l2cb.rr_unacked + l.sent_not_acked);
    L2CAP_TRACE_EVENT("l2c_link_adjust_allocation LCB %d   Priority: %d  XmitQuota: %d", i, l.acl_priority,
                      l.xmit_quota);
    L2CAP_TRACE_EVENT("        SentNotAcked: %d  RRUnacked: %d", l.sent_not_acked, l2cb.rr_unacked);
    if (l.link_state == LINK_CONNECTED && l.link_tx_q.count > 0 && l.sent_not_acked < l.xmit_quota)
      btu_start_timer(&l.timer_entry, BTU_TMR_L2CAP_LINK, L2CAP_LINK_FLOW_CONTROL_TOUT);
  }
}

void l2c_link_adjust_chnl_allocation(void) {
  // Works out how many buffers each channel may queue before it counts as congested. The first
  // pass sums the data rates per buffer pool as weights, the second turns each pool into a quota
  // per unit of weight, and the third multiplies that by the channel's transmit rate.
  L2CAP_TRACE_DEBUG("l2c_link_adjust_chnl_allocation");
  UINT32 weight[GKI_NUM_TOTAL_BUF_POOLS] = {}, reserved[GKI_NUM_TOTAL_BUF_POOLS] = {}, per[GKI_NUM_TOTAL_BUF_POOLS] = {};
  // A pool number out of range falls back to the ACL pool, which keeps the array indexes within
  // bounds.
  auto pool = [](UINT8 id) { return id < GKI_NUM_TOTAL_BUF_POOLS ? id : HCI_ACL_POOL_ID; };
  for (auto &c : l2cb.ccb_pool) {
    if (!c.in_use) continue;
    if (c.peer_cfg.fcr.mode == L2CAP_FCR_BASIC_MODE) {
      weight[HCI_ACL_POOL_ID] += c.tx_data_rate + c.rx_data_rate;
    } else {
      weight[pool(c.ertm_info.user_tx_pool_id)] += c.tx_data_rate;
      weight[pool(c.ertm_info.user_rx_pool_id)] += c.rx_data_rate;
      // Retransmission and reassembly buffers taken from the ACL pool are set aside, a window's
      // worth for each direction, before the rest is shared.
      if (c.ertm_info.fcr_tx_pool_id == HCI_ACL_POOL_ID) reserved[HCI_ACL_POOL_ID] += c.peer_cfg.fcr.tx_win_sz;
      if (c.ertm_info.fcr_rx_pool_id == HCI_ACL_POOL_ID) reserved[HCI_ACL_POOL_ID] += c.peer_cfg.fcr.tx_win_sz;
    }
  }
  for (UINT8 p = 0; p < GKI_NUM_TOTAL_BUF_POOLS; ++p) {
    if (weight[p] == 0) continue;
    UINT32 total = GKI_poolcount(p);
    // Adding 1 keeps the quota above zero even when the weights exceed the free buffers. A pool of
    // 100 with 10 reserved and a weight of 6 gives 90 / 6 + 1 = 16, so a channel with transmit
    // rate 2 may queue 32.
    per[p] = total > reserved[p] ? (total - reserved[p]) / weight[p] + 1 : 1;
    L2CAP_TRACE_DEBUG("POOL ID:%d, GKI_poolcount = %u, reserved_buff = %u, weighted_chnls = %u, quota_per_weighted_chnls = %u",
                      p, static_cast<unsigned>(total), static_cast<unsigned>(reserved[p]), static_cast<unsigned>(weight[p]),
                      static_cast<unsigned>(per[p]));
  }
  for (auto &c : l2cb.ccb_pool) {
    if (!c.in_use) continue;
    if (c.peer_cfg.fcr.mode == L2CAP_FCR_BASIC_MODE) {
      c.buff_quota = static_cast<UINT16>(c.tx_data_rate * per[HCI_ACL_POOL_ID]);
      L2CAP_TRACE_EVENT("CID:0x%04x Priority:%u TxDataRate:%u Quota:%u", c.local_cid, c.chan_priority, c.tx_data_rate,
                        c.buff_quota);
    } else {
      c.buff_quota = static_cast<UINT16>(c.tx_data_rate * per[pool(c.ertm_info.user_tx_pool_id)]);
      L2CAP_TRACE_EVENT("CID:0x%04x FCR Mode:%u UserTxPool:%u Priority:%u TxDataRate:%u Quota:%u", c.local_cid,
                        c.peer_cfg.fcr.mode, c.ertm_info.user_tx_pool_id, c.chan_priority, c.tx_data_rate, c.buff_quota);
    }
    // A new quota can push a channel over its limit or bring it back under it, so congestion is
    // judged again at once.
    l2cu_check_channel_congestion(&c);
  }
}

// ---- Transmit scheduler -----------------------------------------------------------------------

UINT16 l2c_acl_data_size(void) {
  UINT16 d = btu_cb.acl_data_size;
  // While the recorded size is 0, the default packet size without the HCI preamble is used, so
  // callers can divide by the result.
  return d != 0 ? d : static_cast<UINT16>(BTU_DEFAULT_ACL_PKT_SIZE - HCI_DATA_PREAMBLE_SIZE);
}

namespace {

// Charges the credits for one buffer and hands it to the transport, which may cut it into several
// ACL packets. The caller must have checked that the link may send and, for a link with its own
// quota, that sent_not_acked is below it; the subtraction for room relies on that. The buffer must
// not be touched afterwards.
void send_to_lower(tL2C_LCB *p_lcb, BT_HDR *p_buf) {
  UINT16 d = l2c_acl_data_size();
  if (p_buf->len <= d + HCI_DATA_PREAMBLE_SIZE) {
    p_buf->layer_specific = 0;
    if (p_lcb->xmit_quota == 0) ++l2cb.rr_unacked;
    ++p_lcb->sent_not_acked;
    if (l2cb.total_win > 0) --l2cb.total_win;
  } else {
    // Rounds the payload, len less the 4-byte preamble, up to whole packets. With d = 500 a len of
    // 1004 gives 1499 / 500 = 2, and a len of 1005 gives 3.
    UINT16 n = static_cast<UINT16>((p_buf->len + d - 5) / d);
    if (p_lcb->xmit_quota > 0) {
      if (n > l2cb.total_win) {
        n = l2cb.total_win;
        // Not all packets may go now. The flag holds back the link's other buffers until
        // l2c_link_segments_xmitted brings this one back with the rest.
        p_lcb->segment_in_progress = TRUE;
      }
      UINT16 room = static_cast<UINT16>(p_lcb->xmit_quota - p_lcb->sent_not_acked);
      if (n > room) {
        n = room;
        p_lcb->segment_in_progress = TRUE;
      }
    } else {
      // A round-robin link sends one packet per turn, so a large buffer cannot use up the shared
      // quota. Since n is at least 2 in this branch, there is a remainder each time.
      n = 1;
      p_lcb->segment_in_progress = TRUE;
    }
    // Tells the transport how many packets to take from this buffer now; 0 above means that it
    // goes out whole.
    p_buf->layer_specific = n;
    l2cb.total_win = static_cast<UINT16>(l2cb.total_win - std::min(n, l2cb.total_win));
    if (p_lcb->xmit_quota == 0) l2cb.rr_unacked = static_cast<UINT16>(l2cb.rr_unacked + n);
    p_lcb->sent_not_acked = static_cast<UINT16>(p_lcb->sent_not_acked + n);
  }
  L2CAP_TRACE_DEBUG("TotalWin=%d,Hndl=0x%x,Quota=%d,Unack=%d,RRQuota=%d,RRUnack=%d", l2cb.total_win, p_lcb->handle,
                    p_lcb->xmit_quota, p_lcb->sent_not_acked, l2cb.round_robin_quota, l2cb.rr_unacked);
  btu_hcif_transport().send(p_buf, BT_MSG_ACL_OUT | LOCAL_BR_EDR_CONTROLLER_ID);
}

bool takes_part(tL2C_LCB &l) {
  // The power-mode check stands last because it has effects: it can ask a parked link to become
  // active and restart the link timer.
  return l.in_use && !l.segment_in_progress && l.link_state == LINK_CONNECTED && l.xmit_quota == 0 &&
         !l2c_link_check_power_mode(&l);
}

}  // namespace

// Queues an optional buffer and sends what the credits allow. It takes ownership of p_buf, which
// is freed if there is no link. With a link and no buffer it also pulls data from the channels;
// with no link it just runs the round robin.
void l2c_link_check_send_pkts(tL2C_LCB *p_lcb, tL2C_CCB *p_ccb, BT_HDR *p_buf) {
  bool single_write = false;
  if (p_buf != nullptr) {
    p_buf->event = p_ccb != nullptr ? p_ccb->local_cid : 0;
    p_buf->layer_specific = 0;
    if (p_lcb == nullptr) {
      GKI_freebuf(p_buf);
      return;
    }
    GKI_enqueue(&p_lcb->link_tx_q, p_buf);
    if (p_lcb->xmit_quota == 0) l2cb.rr_check = TRUE;
    // For a buffer that belongs to a channel, only link queues are served and the channels' hold
    // queues are left alone.
    single_write = p_ccb != nullptr;
  }
  // Inside a congestion callback the buffer is only queued; sending from here would re-enter the
  // scheduler.
  if (l2cb.in_cong_cback) return;

  if (p_lcb != nullptr && p_lcb->xmit_quota > 0) {
    // A remainder on its way back has to go first, so nothing else may be sent on the link while
    // segment_in_progress is set.
    if (p_lcb->segment_in_progress || p_lcb->link_state != LINK_CONNECTED || l2c_link_check_power_mode(p_lcb)) return;
    while (l2cb.total_win > 0 && p_lcb->sent_not_acked < p_lcb->xmit_quota) {
      auto *p = static_cast<BT_HDR *>(GKI_dequeue(&p_lcb->link_tx_q));
      if (p == nullptr) break;
      send_to_lower(p_lcb, p);
      if (p_lcb->segment_in_progress) return;
    }
    if (!single_write) {
      while (l2cb.total_win > 0 && p_lcb->sent_not_acked < p_lcb->xmit_quota && !p_lcb->segment_in_progress) {
        BT_HDR *p = l2cu_get_next_buffer_to_send(p_lcb);
        if (p == nullptr) break;
        send_to_lower(p_lcb, p);
      }
    }
    // The shared window ran out although the link has quota left. Without packets of its own in
    // flight, no completion might wake it, so the timer does.
    if (p_lcb->link_tx_q.count > 0 && p_lcb->sent_not_acked < p_lcb->xmit_quota)
      btu_start_timer(&p_lcb->timer_entry, BTU_TMR_L2CAP_LINK, L2CAP_LINK_FLOW_CONTROL_TOUT);
    return;
  }

  // Round robin over the links without a quota of their own: one buffer per visit.
  int start = 0;
  if (p_lcb != nullptr) {
    int idx = static_cast<int>(p_lcb - l2cb.lcb_pool);
    // A fresh write is tried on its own link first. Otherwise the turn passes to the next one, so
    // the link that just got credits comes last: from index 3 the order is 0, 1, 2, 3.
    start = single_write ? idx : (idx + 1) % MAX_L2CAP_LINKS_L2C;
  }
  for (int visit = 0; visit < MAX_L2CAP_LINKS_L2C; ++visit) {
    if (l2cb.total_win == 0 || l2cb.rr_unacked >= l2cb.round_robin_quota) break;
    tL2C_LCB &l = l2cb.lcb_pool[(start + visit) % MAX_L2CAP_LINKS_L2C];
    if (!takes_part(l)) continue;
    auto *p = static_cast<BT_HDR *>(GKI_dequeue(&l.link_tx_q));
    if (p == nullptr) {
      // The channels' own queues are not to be drained for a single write, so the first empty link
      // queue ends the pass.
      if (single_write) break;
      p = l2cu_get_next_buffer_to_send(&l);
    }
    if (p == nullptr) continue;
    send_to_lower(&l, p);
  }
  // Capacity left over means the pass was not cut short by credits. If it was, rr_check stays
  // TRUE, and a completion on a high-priority link can start the round robin again.
  if (l2cb.total_win > 0 && l2cb.rr_unacked < l2cb.round_robin_quota) l2cb.rr_check = FALSE;
}

// TRUE means the link must not send now and a 2 s timer will bring it back. With nothing to send
// the mode is not looked at, so an idle parked link is not woken.
BOOLEAN l2c_link_check_power_mode(tL2C_LCB *p_lcb) {
  bool need = p_lcb->link_tx_q.count > 0;
  for (tL2C_CCB *p = p_lcb->p_first_ccb; p != nullptr && !need; p = p->p_next_ccb)
    if (p->xmit_hold_q.count > 0) need = true;
  if (!need) return FALSE;
  UINT8 mode = 0;
  // If the mode cannot be read, sending is not held up.
  if (BTM_ReadPowerMode(p_lcb->remote_bd_addr, &mode) != BTM_SUCCESS) return FALSE;
  if (mode == BTM_PM_MD_PARK) {
    L2CAP_TRACE_DEBUG("LCB(0x%x) is in park mode", p_lcb->handle);
    tBTM_PM_PWR_MD pm{};
    pm.mode = BTM_PM_MD_ACTIVE;
    BTM_SetPowerMode(BTM_PM_SET_ONLY_ID, p_lcb->remote_bd_addr, &pm);
    btu_start_timer(&p_lcb->timer_entry, BTU_TMR_L2CAP_LINK, L2CAP_LINK_FLOW_CONTROL_TOUT);
    return TRUE;
  }
  if (mode == BTM_PM_STS_PENDING) {
    L2CAP_TRACE_DEBUG("LCB(0x%x) is in PM pending state", p_lcb->handle);
    btu_start_timer(&p_lcb->timer_entry, BTU_TMR_L2CAP_LINK, L2CAP_LINK_FLOW_CONTROL_TOUT);
    return TRUE;
  }
  return FALSE;
}

// Takes back the controller's credits and uses them. The event is a count byte followed by that
// many pairs of little-endian handle and packet count, so the caller must supply 1 + 4 * n bytes.
void l2c_link_process_num_completed_pkts(UINT8 *p) {
  const UINT8 *pp = p;
  UINT8 n = *pp++;
  for (UINT8 i = 0; i < n; ++i) {
    UINT16 handle = static_cast<UINT16>(STREAM_TO_UINT16(pp) & 0x0FFF);
    UINT16 count = STREAM_TO_UINT16(pp);
    // The window never grows past what the controller has.
    l2cb.total_win = static_cast<UINT16>(std::min<UINT32>(l2cb.total_win + count, l2cb.ctrl_acl_bufs));
    tL2C_LCB *p_lcb = l2cu_find_lcb_by_handle(handle);
    if (p_lcb == nullptr) {
      L2CAP_TRACE_DEBUG("TotalWin=%d,Handle=0x%x,RRCheck=%d,RRUnack=%d", l2cb.total_win, handle, l2cb.rr_check,
                        l2cb.rr_unacked);
      // The packets belonged to a link that has been released; the shared window has been credited
      // all the same, and there is no link count to lower.
      continue;
    }
    if (p_lcb->xmit_quota == 0)
      l2cb.rr_unacked = static_cast<UINT16>(l2cb.rr_unacked > count ? l2cb.rr_unacked - count : 0);
    p_lcb->sent_not_acked = static_cast<UINT16>(p_lcb->sent_not_acked > count ? p_lcb->sent_not_acked - count : 0);
    l2c_link_check_send_pkts(p_lcb, nullptr, nullptr);
    // A link with its own quota returns from the scheduler before the round robin, so the links
    // that take turns need this second call to use the freed window.
    if (p_lcb->acl_priority == L2CAP_PRIORITY_HIGH && l2cb.rr_check && l2cb.rr_unacked < l2cb.round_robin_quota)
      l2c_link_check_send_pkts(nullptr, nullptr, nullptr);
    L2CAP_TRACE_DEBUG("TotalWin=%d,LinkUnack(0x%x)=%d,RRCheck=%d,RRUnack=%d", l2cb.total_win, handle,
                      p_lcb->sent_not_acked, l2cb.rr_check, l2cb.rr_unacked);
  }
}

// Takes back a buffer of which the transport has sent only the permitted packets. Ownership
// returns with it: it is queued again, or freed if the link is unknown or no longer connected.
void l2c_link_segments_xmitted(BT_HDR *p_msg) {
  const UINT8 *p = p_msg->data + p_msg->offset;
  UINT16 handle = static_cast<UINT16>(STREAM_TO_UINT16(p) & 0x0FFF);
  tL2C_LCB *p_lcb = l2cu_find_lcb_by_handle(handle);
  if (p_lcb == nullptr) {
    L2CAP_TRACE_WARNING("L2CAP - rcvd segment complete, unknown handle: %d", handle);
    GKI_freebuf(p_msg);
    return;
  }
  if (p_lcb->link_state != LINK_CONNECTED) {
    GKI_freebuf(p_msg);
    return;
  }
  // The rest goes to the head of the queue, since the peer needs the fragments of one PDU without
  // another PDU in between. The flag is cleared before the scheduler runs, or it would refuse to
  // send.
  GKI_enqueue_head(&p_lcb->link_tx_q, p_msg);
  p_lcb->segment_in_progress = FALSE;
  l2c_link_check_send_pkts(p_lcb, nullptr, nullptr);
}

UINT8 l2c_link_pkts_rcvd(UINT16 *, UINT16 *, UINT8) { return 0; }

// True when no credit is out on any link, because the window is then back at the controller's full
// buffer count.
BOOLEAN l2c_link_all_acked(void) { return l2cb.total_win == l2cb.ctrl_acl_bufs; }

// ---- Reassembly on the HCI task ---------------------------------------------------------------
//
// The HCI task owns the partial PDUs: one slot per link handle. The BTU task only
// publishes, under the GKI lock, which handles are links; a partial PDU whose handle is
// no longer published is freed by the HCI task on its next fragment.

namespace {

// A slot keeps its handle between PDUs, with p_pdu null; it becomes free only when the handle is
// no longer published.
struct tL2C_RX_SLOT {
  UINT16 handle;  // L2CAP_LINK_INVALID_HANDLE: free
  BT_HDR *p_pdu;
};

// The GKI lock covers links alone. The slots and p_cur are used without it and so must stay with
// the HCI task while fragments arrive.
struct tL2C_RX {
  UINT16 links[MAX_L2CAP_LINKS_L2C];  // published by the BTU task (GKI lock)
  tL2C_RX_SLOT slot[MAX_L2CAP_LINKS_L2C];
  tL2C_RX_SLOT *p_cur;  // slot whose PDU the fragment just read belongs to
};

// The handles are set explicitly because a zeroed table would read as entries for handle 0.
tL2C_RX l2c_rx = [] {
  tL2C_RX r{};
  for (auto &h : r.links) h = L2CAP_LINK_INVALID_HANDLE;
  for (auto &s : r.slot) s = {L2CAP_LINK_INVALID_HANDLE, nullptr};
  return r;
}();

// Finds the buffer for a fragment's payload from its ACL header. A first fragment's own buffer
// becomes the PDU; a later one is freed and the PDU returned instead, so the caller must go on
// with the returned pointer and not with p_msg.
BT_HDR *chk_pkt_start(BT_HDR *p_msg) {
  if (p_msg == nullptr) return nullptr;
  p_msg->layer_specific = 0;
  l2c_rx.p_cur = nullptr;
  const UINT8 *p = p_msg->data + p_msg->offset;
  UINT16 hf = STREAM_TO_UINT16(p);
  UINT16 hci_len = STREAM_TO_UINT16(p);
  UINT16 handle = hf & 0x0FFF;
  // The two bits above the 12-bit handle tell a start from a continuation: 0x2041 is a start on
  // handle 0x041, and 0x1041 continues it. Values other than 2 are treated as a continuation.
  UINT16 pbf = (hf >> 12) & 0x3;

  UINT16 links[MAX_L2CAP_LINKS_L2C];
  // The table is copied in one go, so that the checks below work on a consistent set and the lock
  // is held only briefly.
  GKI_disable();
  std::memcpy(links, l2c_rx.links, sizeof(links));
  GKI_enable();
  bool is_link = false;
  for (UINT16 h : links) is_link = is_link || h == handle;
  // Partial PDUs of handles that went are dropped here, on the task that owns them.
  for (auto &s : l2c_rx.slot) {
    if (s.handle == L2CAP_LINK_INVALID_HANDLE) continue;
    bool alive = false;
    for (UINT16 h : links) alive = alive || h == s.handle;
    if (!alive) {
      if (s.p_pdu != nullptr) GKI_freebuf(s.p_pdu);
      s = {L2CAP_LINK_INVALID_HANDLE, nullptr};
    }
  }
  // The fragment is not for a published link: it keeps its own buffer, and with p_cur null
  // chk_pkt_end reports it complete at once.
  if (!is_link) return p_msg;

  tL2C_RX_SLOT *slot = nullptr;
  for (auto &s : l2c_rx.slot)
    if (s.handle == handle) slot = &s;

  if (pbf == L2CAP_PKT_START) {
    // A new start while a PDU is unfinished means the rest of the old one will not come, so the
    // old one is dropped.
    if (slot != nullptr && slot->p_pdu != nullptr) {
      L2CAP_TRACE_WARNING("L2CAP - dropping incomplete pkt");
      GKI_freebuf(slot->p_pdu);
      slot->p_pdu = nullptr;
    }
    if (slot == nullptr)
      for (auto &s : l2c_rx.slot)
        if (slot == nullptr && s.handle == L2CAP_LINK_INVALID_HANDLE) slot = &s;
    if (slot == nullptr) return p_msg;  // cannot happen: as many slots as links
    slot->handle = handle;
    slot->p_pdu = p_msg;
    l2c_rx.p_cur = slot;
    return p_msg;
  }
  // A continuation with nothing to continue, for instance after its PDU was dropped, is skipped
  // through the nullptr result.
  if (slot == nullptr || slot->p_pdu == nullptr) {
    GKI_freebuf(p_msg);
    return nullptr;
  }
  BT_HDR *pdu = slot->p_pdu;
  const UINT8 *q = pdu->data + pdu->offset + 2;
  UINT16 total = STREAM_TO_UINT16(q);
  // The sum is made in 32 bits so that two large lengths cannot wrap round below the limit. The
  // limit is 0x6A0 = 1696: 1021 bytes so far plus 674 pass, plus 675 are dropped.
  if (static_cast<UINT32>(total) + hci_len >= L2CAP_MAX_RX_ACL_LEN) {
    L2CAP_TRACE_WARNING("L2CAP - dropping too long pkt BufLen: %d  total_len: %d  hci_len: %d", GKI_get_buf_size(pdu),
                        total, hci_len);
    GKI_freebuf(p_msg);
    GKI_freebuf(pdu);
    // The slot keeps the handle but has no PDU, so the remaining continuations are skipped until
    // the next start.
    slot->p_pdu = nullptr;
    return nullptr;
  }
  l2c_rx.p_cur = slot;
  // Payload bytes that were read along with the header are moved to the end of the PDU before
  // their buffer is freed.
  UINT16 already = p_msg->len > HCI_DATA_PREAMBLE_SIZE ? static_cast<UINT16>(p_msg->len - HCI_DATA_PREAMBLE_SIZE) : 0;
  if (already > 0) {
    std::memcpy(pdu->data + pdu->offset + pdu->len, p_msg->data + p_msg->offset + HCI_DATA_PREAMBLE_SIZE, already);
    pdu->len = static_cast<UINT16>(pdu->len + already);
  }
  GKI_freebuf(p_msg);
  // The PDU's own HCI length grows with each fragment, so the finished buffer looks like one large
  // ACL packet, and the next fragment finds the running total here.
  UINT8 *w = pdu->data + pdu->offset + 2;
  UINT16_TO_STREAM(w, static_cast<UINT16>(total + hci_len));
  return pdu;
}

// Must follow chk_pkt_start once the payload is in and the buffer's len includes it. FALSE means
// the slot still owns the buffer and the caller must leave it alone.
BOOLEAN chk_pkt_end(void) {
  tL2C_RX_SLOT *slot = l2c_rx.p_cur;
  if (slot == nullptr || slot->p_pdu == nullptr) return TRUE;
  BT_HDR *pdu = slot->p_pdu;
  // Complete once the basic header is there and all the payload it announces.
  if (pdu->len < HCI_DATA_PREAMBLE_SIZE + L2CAP_PKT_OVERHEAD) return FALSE;
  const UINT8 *p = pdu->data + pdu->offset + HCI_DATA_PREAMBLE_SIZE;
  UINT16 l2_len = STREAM_TO_UINT16(p);
  // The same as len >= l2_len + 8, for the two 4-byte headers. With an l2_len of 10, a len of 17
  // gives 10 > 10 and waits, and 18 gives 11 > 10 and is complete.
  if (pdu->len - 7 > l2_len) {
    // The slot lets go of the PDU, which now belongs to the caller, so a later start on this
    // handle cannot free it.
    slot->p_pdu = nullptr;
    l2c_rx.p_cur = nullptr;
    return TRUE;
  }
  return FALSE;
}

constexpr tL2C_HCI_RX_OPS kLinkRxOps = {chk_pkt_start, chk_pkt_end};
const tL2C_HCI_RX_OPS *p_rx_ops = &kLinkRxOps;

}  // namespace

void l2c_link_publish_handles(void) {
  // The list is built from the link blocks before the lock is taken, so the lock covers only the
  // copy.
  UINT16 links[MAX_L2CAP_LINKS_L2C];
  for (int i = 0; i < MAX_L2CAP_LINKS_L2C; ++i) {
    const tL2C_LCB &l = l2cb.lcb_pool[i];
    links[i] = l.in_use ? l.handle : L2CAP_LINK_INVALID_HANDLE;
  }
  GKI_disable();
  std::memcpy(l2c_rx.links, links, sizeof(links));
  GKI_enable();
}

void l2c_link_rx_reset(void) {
  // The old pointers are forgotten and not freed. The slots are changed without the lock, so the
  // HCI task must not be receiving at this point.
  for (auto &s : l2c_rx.slot) s = {L2CAP_LINK_INVALID_HANDLE, nullptr};
  l2c_rx.p_cur = nullptr;
  GKI_disable();
  for (auto &h : l2c_rx.links) h = L2CAP_LINK_INVALID_HANDLE;
  GKI_enable();
}

BT_HDR *l2cap_link_chk_pkt_start(BT_HDR *p_msg) { return p_rx_ops->chk_pkt_start(p_msg); }

BOOLEAN l2cap_link_chk_pkt_end(void) { return p_rx_ops->chk_pkt_end(); }

void l2c_set_hci_rx_ops(const tL2C_HCI_RX_OPS *p_ops) { p_rx_ops = p_ops != nullptr ? p_ops : &kLinkRxOps; }
