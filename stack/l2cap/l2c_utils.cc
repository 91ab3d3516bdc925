// L2CAP's blocks (links, channels, registrations, fixed channels), the channel order on a
// link, the signalling builders and the configuration processing. Runs on the BTU task.
#include <algorithm>
#include <cstring>

#include "btm_int.h"
#include "btu.h"
#include "btu_ext.h"
#include "hcicmds.h"
#include "l2c_int.h"

namespace {

bool same_bda(const UINT8 *a, const UINT8 *b) { return std::memcmp(a, b, BD_ADDR_LEN) == 0; }

// Zeroing clears the option-present flags too, so cfg_options_len counts nothing for a fresh block
// and no option is sent until a caller sets its flag. The values below are those assumed while an
// option has not been exchanged.
void init_cfg(tL2CAP_CFG_INFO &c) {
  std::memset(&c, 0, sizeof(c));
  c.mtu = L2CAP_DEFAULT_MTU;
  c.flush_to = L2CAP_DEFAULT_FLUSH_TO;
  c.qos.service_type = 1;  // best effort
  c.qos.latency = 0xFFFFFFFF;
  c.qos.delay_variation = 0xFFFFFFFF;
}

// The lower the priority number, the larger the share: the last priority gets 5 turns, the one
// before it 10, and so on. No valid priority gets 0, so l2cu_get_next_channel_in_rr can take at
// least one packet from a group before moving on.
UINT8 quota_of(UINT8 priority) { return static_cast<UINT8>((L2CAP_NUM_CHNL_PRIORITY - priority) * 5); }

// Hands a signalling buffer to the link's scheduler.
void send_cmd(tL2C_LCB *p_lcb, BT_HDR *p) { l2c_link_check_send_pkts(p_lcb, nullptr, p); }

// False (and the answer not built) while the link already holds the most answers it may.
bool answer_room(tL2C_LCB *p_lcb) {
  // The count is of all buffers waiting on the link, not just answers. A peer that sends requests
  // faster than the link can carry answers would otherwise tie up a buffer for each one.
  if (p_lcb->link_tx_q.count >= L2CAP_MAX_QUEUED_ANSWERS) {
    // The first drop of a run is the one logged; the rest are just counted, so a flood of requests
    // does not become a flood of trace lines.
    if (p_lcb->answers_dropped++ == 0)
      L2CAP_TRACE_WARNING("L2CAP - link 0x%x: %u buffers wait, answers to the peer dropped", p_lcb->handle,
                          p_lcb->link_tx_q.count);
    return false;
  }
  // There is room again, so the run of drops is over: log its total and restart the count, which
  // also lets the next run log its first drop.
  if (p_lcb->answers_dropped != 0) {
    L2CAP_TRACE_WARNING("L2CAP - link 0x%x: %u answers to the peer were dropped", p_lcb->handle,
                        static_cast<unsigned>(p_lcb->answers_dropped));
    p_lcb->answers_dropped = 0;
  }
  return true;
}

}  // namespace

// ---- Links ------------------------------------------------------------------------------------

tL2C_LCB *l2cu_allocate_lcb(const BD_ADDR p_bd_addr, BOOLEAN is_bonding) {
  // Takes the first unused block of the pool, or returns nullptr when every link block is taken.
  // The caller then has no link to work on.
  for (int i = 0; i < MAX_L2CAP_LINKS_L2C; ++i) {
    tL2C_LCB *p = &l2cb.lcb_pool[i];
    if (p->in_use) continue;
    // The block may hold the state of an earlier link. Wiping it empties the channel list, the
    // fixed channel slots and the round-robin groups; what follows sets the fields whose start
    // value is not zero.
    std::memset(p, 0, sizeof(*p));
    std::memcpy(p->remote_bd_addr, p_bd_addr, BD_ADDR_LEN);
    p->in_use = TRUE;
    p->link_state = LINK_DISCONNECTED;
    // Zero is a valid connection handle, so the wiped field would let l2cu_find_lcb_by_handle(0)
    // find a link that has no connection yet.
    p->handle = L2CAP_LINK_INVALID_HANDLE;
    // The highest value there is, so the first smaller flush timeout asked for in
    // l2cu_process_our_cfg_req takes effect.
    p->link_flush_tout = 0xFFFF;
    p->timer_entry.param = reinterpret_cast<uintptr_t>(p);
    p->info_timer_entry.param = reinterpret_cast<uintptr_t>(p);
    p->idle_timeout = l2cb.idle_timeout;
    // l2cu_next_id adds one before it returns, so the first command on a new link goes out with
    // identifier 2.
    p->id = 1;
    p->is_bonding = is_bonding;
    GKI_init_q(&p->link_tx_q);
    ++l2cb.active_links;
    l2c_link_adjust_allocation();
    return p;
  }
  return nullptr;
}

// Order matters here: the link is hidden first, its channels go next, then its queued buffers,
// then the controller's credits are settled, and the ping callback runs when nothing of the link
// is left.
void l2cu_release_lcb(tL2C_LCB *p_lcb) {
  // Cleared first, so that the lookups skip this link while the callbacks below run, and so that
  // l2cu_release_ccb does not share out quotas again or start idle handling for a link that is
  // going away.
  p_lcb->in_use = FALSE;
  p_lcb->is_bonding = FALSE;
  btu_stop_timer(&p_lcb->timer_entry);
  btu_stop_timer(&p_lcb->info_timer_entry);
  // The HCI task frees a partial PDU of this handle once it sees the handle has gone.
  l2c_link_publish_handles();
  btm_remove_sco_links(p_lcb->remote_bd_addr);

  // Fixed channels hang in their own slots and not in the link's channel list, so they need their
  // own pass. The owner is told while the block still exists; the slot is emptied afterwards so
  // that no pointer to a freed block remains.
  for (int xx = 0; xx < L2CAP_NUM_FIXED_CHNLS; ++xx) {
    if (p_lcb->p_fixed_chans[xx] == nullptr) continue;
    if (l2cb.fixed_reg[xx].pL2CA_FixedConn_Cb != nullptr)
      l2cb.fixed_reg[xx].pL2CA_FixedConn_Cb(p_lcb->remote_bd_addr, FALSE, 0);
    l2cu_release_ccb(p_lcb->p_fixed_chans[xx]);
    p_lcb->p_fixed_chans[xx] = nullptr;
  }
  while (p_lcb->p_first_ccb != nullptr) l2cu_release_ccb(p_lcb->p_first_ccb);

  // BTM is told just of links that were up or on their way down; an attempt that never connected
  // has no ACL link to remove.
  if (p_lcb->link_state == LINK_CONNECTED || p_lcb->link_state == LINK_DISCONNECTING)
    btm_acl_removed(p_lcb->remote_bd_addr);

  while (void *p = GKI_dequeue(&p_lcb->link_tx_q)) GKI_freebuf(p);
  // What the link still had at the controller comes back: no Number Of Completed Packets
  // follows a Disconnection Complete.
  l2cb.total_win = static_cast<UINT16>(std::min<UINT32>(l2cb.total_win + p_lcb->sent_not_acked, l2cb.ctrl_acl_bufs));
  // Links without a quota of their own share a count of unacknowledged packets, so this link's
  // part is taken out of it. The counter is unsigned, so it stops at 0: with 2 counted and 3
  // outstanding the result is 0 and not a wrapped 65535.
  if (p_lcb->xmit_quota == 0)
    l2cb.rr_unacked = static_cast<UINT16>(l2cb.rr_unacked > p_lcb->sent_not_acked ? l2cb.rr_unacked - p_lcb->sent_not_acked : 0);
  // Cleared after both sums above have used it; the shares are worked out again below with the
  // credits already returned.
  p_lcb->sent_not_acked = 0;
  p_lcb->handle = L2CAP_LINK_INVALID_HANDLE;
  if (l2cb.active_links > 0) --l2cb.active_links;
  l2c_link_adjust_allocation();

  // The pointer is copied and cleared before the call, so a ping gets one result even if the
  // callback leads back into this link code.
  if (tL2CA_ECHO_RSP_CB *cb = p_lcb->p_ping_cback) {
    p_lcb->p_ping_cback = nullptr;
    cb(L2CAP_PING_RESULT_NO_LINK);
  }
}

tL2C_LCB *l2cu_find_lcb_by_bd_addr(const BD_ADDR p_bd_addr) {
  if (p_bd_addr == nullptr) return nullptr;
  for (auto &l : l2cb.lcb_pool)
    if (l.in_use && same_bda(l.remote_bd_addr, p_bd_addr)) return &l;
  return nullptr;
}

// Links still connecting all hold L2CAP_LINK_INVALID_HANDLE, so looking that value up yields the
// first of them rather than nullptr.
tL2C_LCB *l2cu_find_lcb_by_handle(UINT16 handle) {
  for (auto &l : l2cb.lcb_pool)
    if (l.in_use && l.handle == handle) return &l;
  return nullptr;
}

tL2C_LCB *l2cu_find_lcb_by_state(UINT8 state) {
  for (auto &l : l2cb.lcb_pool)
    if (l.in_use && l.link_state == state) return &l;
  return nullptr;
}

UINT8 l2cu_get_conn_role(void) { return l2cb.desire_role; }

UINT8 l2cu_get_num_hi_priority(void) {
  UINT8 n = 0;
  for (auto &l : l2cb.lcb_pool)
    if (l.in_use && l.acl_priority == L2CAP_PRIORITY_HIGH) ++n;
  return n;
}

// True as soon as one link is closing or about to. A link with no dynamic channel counts, which
// includes one that carries nothing but fixed channels, as those are not in this list.
BOOLEAN l2cu_lcb_disconnecting(void) {
  for (auto &l : l2cb.lcb_pool) {
    if (!l.in_use) continue;
    if (l.p_first_ccb == nullptr || l.link_state == LINK_DISCONNECTING) return TRUE;
    const tL2C_CCB *c = l.p_first_ccb;
    // First equal to last means a single channel. If that one waits for a disconnect response, the
    // link is about to be idle; with two or more channels the link is not counted, whatever their
    // states.
    if (c == l.p_last_ccb && c->in_use &&
        (c->chan_state == CST_W4_L2CAP_DISCONNECT_RSP || c->chan_state == CST_W4_L2CA_DISCONNECT_RSP))
      return TRUE;
  }
  return FALSE;
}

void l2cu_update_lcb_4_bonding(const BD_ADDR p_bd_addr, BOOLEAN is_bonding) {
  if (tL2C_LCB *p = l2cu_find_lcb_by_bd_addr(p_bd_addr)) p->is_bonding = is_bonding;
}

// ---- Channels ---------------------------------------------------------------------------------

tL2C_CCB *l2cu_allocate_ccb(tL2C_LCB *p_lcb, UINT16 cid) {
  // A cid of 0 takes the head of the free list; any other value asks for the one block that
  // belongs to that CID. Returns nullptr when no block is free or the wanted one is in use.
  if (l2cb.p_free_ccb_first == nullptr) return nullptr;
  tL2C_CCB *p_ccb;
  if (cid == 0) {
    p_ccb = l2cb.p_free_ccb_first;
    l2cb.p_free_ccb_first = p_ccb->p_next_ccb;
    if (l2cb.p_free_ccb_first == nullptr) l2cb.p_free_ccb_last = nullptr;
  } else {
    tL2C_CCB *prev = nullptr;
    p_ccb = l2cb.p_free_ccb_first;
    // CID and pool index are tied: L2CAP_BASE_APPL_CID + 3 is ccb_pool[3]. The list has single
    // links, so the walk keeps the block before the match in order to unlink it.
    while (p_ccb != nullptr && p_ccb != &l2cb.ccb_pool[cid - L2CAP_BASE_APPL_CID]) {
      prev = p_ccb;
      p_ccb = p_ccb->p_next_ccb;
    }
    if (p_ccb == nullptr) {
      L2CAP_TRACE_ERROR("l2cu_allocate_ccb: could not find CCB for CID 0x%04x in the free list", cid);
      return nullptr;
    }
    if (prev == nullptr) l2cb.p_free_ccb_first = p_ccb->p_next_ccb;
    else prev->p_next_ccb = p_ccb->p_next_ccb;
    // If the last free block was taken, the one before it becomes the tail. If it was also the
    // only one, prev is null and the list is empty at both ends.
    if (l2cb.p_free_ccb_last == p_ccb) l2cb.p_free_ccb_last = prev;
  }
  // The same pointers serve the free list and the link's channel list, so the old neighbours must
  // go before the block joins another list.
  p_ccb->p_next_ccb = p_ccb->p_prev_ccb = nullptr;
  p_ccb->in_use = TRUE;
  p_ccb->p_rcb = nullptr;
  // Derived from the block's place in the pool, which lets l2cu_find_ccb_by_cid index the pool
  // instead of searching. l2cu_initialize_fixed_ccb replaces it with the fixed CID afterwards.
  p_ccb->local_cid = static_cast<UINT16>(L2CAP_BASE_APPL_CID + (p_ccb - l2cb.ccb_pool));
  p_ccb->remote_cid = 0;
  p_ccb->chan_priority = L2CAP_CHNL_PRIORITY_LOW;
  p_ccb->p_lcb = p_lcb;
  // Must come after in_use, chan_priority and p_lcb are set: l2cu_enqueue_ccb refuses a block
  // without the first or last of these and sorts by the priority. With no link, as for fixed
  // channels, the block stays out of the ordered list.
  if (p_lcb != nullptr) l2cu_enqueue_ccb(p_ccb);

  p_ccb->peer_opt_bits = 0;
  init_cfg(p_ccb->local_cfg);
  init_cfg(p_ccb->peer_cfg);
  p_ccb->ertm_info = {L2CAP_FCR_BASIC_MODE, L2CAP_FCR_CHAN_OPT_BASIC, HCI_ACL_POOL_ID, HCI_ACL_POOL_ID,
                      HCI_ACL_POOL_ID, HCI_ACL_POOL_ID};
  p_ccb->mode_counter_sent = FALSE;
  p_ccb->mode_tries_left = 2;
  p_ccb->no_fcs_bits = 0;
  p_ccb->fcr_in_cfg_rsp = FALSE;
  p_ccb->fcrb.ack_timer.param = reinterpret_cast<uintptr_t>(p_ccb);
  p_ccb->fcrb.ertm_timer.param = reinterpret_cast<uintptr_t>(p_ccb);
  btu_stop_quick_timer(&p_ccb->fcrb.ack_timer);
  btu_stop_quick_timer(&p_ccb->fcrb.ertm_timer);
  p_ccb->max_rx_mtu = L2CAP_MTU_SIZE;
  // A start value from the buffer size, with 32 bytes kept back. l2cu_adjust_out_mps replaces it
  // once the peer's configuration has been accepted.
  p_ccb->tx_mps = static_cast<UINT16>(GKI_get_pool_bufsize(HCI_ACL_POOL_ID) - 32);

  GKI_init_q(&p_ccb->xmit_hold_q);
  p_ccb->cong_reported = FALSE;
  p_ccb->buff_quota = 2;
  // A block asked for by CID keeps the config_done it already had; the other fields set here are
  // reset in both cases.
  if (cid == 0) p_ccb->config_done = 0;
  p_ccb->local_id = p_ccb->remote_id = 0;
  p_ccb->rx_data_rate = p_ccb->tx_data_rate = 1;
  p_ccb->timer_entry.param = reinterpret_cast<uintptr_t>(p_ccb);
  p_ccb->chan_state = CST_CLOSED;
  p_ccb->flags = 0;
  p_ccb->is_flushable = FALSE;
  p_ccb->fixed_idle_tout = 0;
  l2c_link_adjust_chnl_allocation();
  return p_ccb;
}

void l2cu_release_ccb(tL2C_CCB *p_ccb) {
  L2CAP_TRACE_DEBUG("l2cu_release_ccb: cid 0x%04x  in_use: %u", p_ccb->local_cid, p_ccb->in_use);
  // A second release does nothing. Without this test the block would be put on the free list twice
  // and could be handed to two channels.
  if (!p_ccb->in_use) return;
  tL2C_LCB *p_lcb = p_ccb->p_lcb;
  tL2C_RCB *p_rcb = p_ccb->p_rcb;
  // The two numbers differ when psm is a local number and real_psm is what goes over the air, as
  // in l2cu_send_peer_connect_req. The security entry made under the local number goes with the
  // channel.
  if (p_rcb != nullptr && p_rcb->psm != p_rcb->real_psm) btm_sec_clr_service_by_psm(p_rcb->psm);

  btu_stop_timer(&p_ccb->timer_entry);
  while (void *p = GKI_dequeue(&p_ccb->xmit_hold_q)) GKI_freebuf(p);
  l2c_fcr_cleanup(p_ccb);

  // Fixed channels have CIDs below the base and were never put in the ordered list. The dequeue
  // needs in_use and p_lcb still set, which is why both are cleared after it.
  if (p_lcb != nullptr && p_ccb->local_cid >= L2CAP_BASE_APPL_CID) {
    l2cu_dequeue_ccb(p_ccb);
    p_ccb->p_lcb = nullptr;
  }
  // The block goes to the tail while allocation takes the head, so a CID just freed is the last of
  // the free ones to be handed out again. A late packet for the old channel is then less likely to
  // meet a new one.
  p_ccb->p_next_ccb = nullptr;
  if (l2cb.p_free_ccb_first == nullptr) {
    l2cb.p_free_ccb_first = l2cb.p_free_ccb_last = p_ccb;
  } else {
    l2cb.p_free_ccb_last->p_next_ccb = p_ccb;
    l2cb.p_free_ccb_last = p_ccb;
  }
  p_ccb->in_use = FALSE;
  p_ccb->chan_state = CST_CLOSED;

  // Uses the link pointer saved at the top, as the one in the block may be cleared by now.
  // Remaining channels share the quota again; if this was the last dynamic one, the link's idle
  // handling takes over.
  if (p_lcb != nullptr && p_lcb->in_use && p_lcb->link_state == LINK_CONNECTED) {
    if (p_lcb->p_first_ccb != nullptr) l2c_link_adjust_chnl_allocation();
    else l2cu_no_dynamic_ccbs(p_lcb);
  }
}

// The range test has to come before the pool is indexed and also turns away fixed CIDs. A null
// p_lcb accepts a channel of any link; otherwise a channel of another link is not found, so one
// peer cannot address another's channels.
tL2C_CCB *l2cu_find_ccb_by_cid(tL2C_LCB *p_lcb, UINT16 local_cid) {
  if (local_cid < L2CAP_BASE_APPL_CID || local_cid >= L2CAP_BASE_APPL_CID + MAX_L2CAP_CHANNELS) return nullptr;
  tL2C_CCB *p = &l2cb.ccb_pool[local_cid - L2CAP_BASE_APPL_CID];
  if (!p->in_use) return nullptr;
  if (p_lcb != nullptr && p->p_lcb != p_lcb) return nullptr;
  return p;
}

// Remote CIDs are chosen by the peer and are unique within one link, not across links, so a link
// is required and its list is walked. Fixed channels are not in that list.
tL2C_CCB *l2cu_find_ccb_by_remote_cid(tL2C_LCB *p_lcb, UINT16 remote_cid) {
  if (p_lcb == nullptr) return nullptr;
  for (tL2C_CCB *p = p_lcb->p_first_ccb; p != nullptr; p = p->p_next_ccb)
    if (p->in_use && p->remote_cid == remote_cid) return p;
  return nullptr;
}

// ---- Registrations ----------------------------------------------------------------------------

tL2C_RCB *l2cu_allocate_rcb(UINT16 psm) {
  for (auto &r : l2cb.rcb_pool) {
    if (r.in_use) continue;
    // Clears the callbacks of an earlier owner. It also leaves real_psm at 0, and the caller has
    // to fill that in before a connect request is sent, because real_psm is the number the peer
    // sees.
    std::memset(&r, 0, sizeof(r));
    r.in_use = TRUE;
    r.psm = psm;
    return &r;
  }
  return nullptr;
}

void l2cu_release_rcb(tL2C_RCB *p_rcb) {
  p_rcb->in_use = FALSE;
  p_rcb->psm = 0;
}

tL2C_RCB *l2cu_find_rcb_by_psm(UINT16 psm) {
  for (auto &r : l2cb.rcb_pool)
    if (r.in_use && r.psm == psm) return &r;
  return nullptr;
}

// ---- Channel order on a link ------------------------------------------------------------------

void l2cu_enqueue_ccb(tL2C_CCB *p_ccb) {
  tL2C_LCB *p_lcb = p_ccb->p_lcb;
  if (!p_ccb->in_use || p_lcb == nullptr) {
    L2CAP_TRACE_ERROR("l2cu_enqueue_ccb  CID: 0x%04x ERROR in_use: %u  p_lcb: %p", p_ccb->local_cid, p_ccb->in_use,
                      static_cast<void *>(p_lcb));
    return;
  }
  // Priorities ascend along the list; a channel goes behind those of its own priority.
  tL2C_CCB *after = nullptr;
  // With priorities 0, 0, 2 in the list, a new channel of priority 1 stops the walk at the 2 and
  // goes behind the second 0. Channels of one priority therefore stay side by side, which the
  // round robin relies on.
  for (tL2C_CCB *p = p_lcb->p_first_ccb; p != nullptr && p->chan_priority <= p_ccb->chan_priority; p = p->p_next_ccb)
    after = p;
  p_ccb->p_prev_ccb = after;
  p_ccb->p_next_ccb = after != nullptr ? after->p_next_ccb : p_lcb->p_first_ccb;
  if (p_ccb->p_next_ccb != nullptr) p_ccb->p_next_ccb->p_prev_ccb = p_ccb;
  else p_lcb->p_last_ccb = p_ccb;
  if (after != nullptr) after->p_next_ccb = p_ccb;
  else p_lcb->p_first_ccb = p_ccb;

  // The group's first pointer is set when the group was empty and not touched after that, since
  // later channels go behind it. A new group starts with its full quota.
  tL2C_RR_PRIO &r = p_lcb->rr_prio[p_ccb->chan_priority];
  if (r.chan_count == 0) {
    r.p_first_ccb = r.p_serve_ccb = p_ccb;
    r.quota = quota_of(p_ccb->chan_priority);
  }
  ++r.chan_count;
}

void l2cu_dequeue_ccb(tL2C_CCB *p_ccb) {
  tL2C_LCB *p_lcb = p_ccb->p_lcb;
  if (!p_ccb->in_use || p_lcb == nullptr || p_lcb->p_first_ccb == nullptr) {
    L2CAP_TRACE_ERROR("l2cu_dequeue_ccb  CID: 0x%04x ERROR in_use: %u  p_lcb: %p  p_q: %p  p_q->p_first_ccb: %p",
                      p_ccb->local_cid, p_ccb->in_use, static_cast<void *>(p_lcb),
                      p_lcb != nullptr ? static_cast<void *>(&p_lcb->p_first_ccb) : nullptr,
                      p_lcb != nullptr ? static_cast<void *>(p_lcb->p_first_ccb) : nullptr);
    return;
  }
  tL2C_RR_PRIO &r = p_lcb->rr_prio[p_ccb->chan_priority];
  if (r.chan_count > 0) --r.chan_count;
  // If the channel led its group and others remain, the next in the list has the same priority and
  // takes the lead. This reads p_next_ccb, so it must happen before the block is unlinked below.
  if (r.chan_count > 0) {
    if (r.p_first_ccb == p_ccb) r.p_first_ccb = p_ccb->p_next_ccb;
    // If it was this channel's turn, the scan starts again at the group's first channel, which the
    // line above has already corrected.
    if (r.p_serve_ccb == p_ccb) r.p_serve_ccb = r.p_first_ccb;
  } else {
    r.p_first_ccb = r.p_serve_ccb = nullptr;
  }
  if (p_ccb->p_prev_ccb != nullptr) p_ccb->p_prev_ccb->p_next_ccb = p_ccb->p_next_ccb;
  else p_lcb->p_first_ccb = p_ccb->p_next_ccb;
  if (p_ccb->p_next_ccb != nullptr) p_ccb->p_next_ccb->p_prev_ccb = p_ccb->p_prev_ccb;
  else p_lcb->p_last_ccb = p_ccb->p_prev_ccb;
  p_ccb->p_next_ccb = p_ccb->p_prev_ccb = nullptr;
}

// The way to change chan_priority on a listed channel: the field picks its round-robin group, so
// writing it directly would leave the old group's count and pointers wrong. The new priority must
// be below L2CAP_NUM_CHNL_PRIORITY, as it indexes rr_prio.
void l2cu_change_pri_ccb(tL2C_CCB *p_ccb, UINT8 priority) {
  if (p_ccb->chan_priority == priority) return;
  tL2C_LCB *p_lcb = p_ccb->p_lcb;
  // A sole channel has no neighbours, so its list position stays right. Emptying its old group and
  // filling the new one with a count of 1 and a full quota is enough.
  if (p_lcb != nullptr && p_lcb->p_first_ccb == p_ccb && p_lcb->p_last_ccb == p_ccb) {
    tL2C_RR_PRIO &old_r = p_lcb->rr_prio[p_ccb->chan_priority];
    old_r = {nullptr, nullptr, 0, 0};
    p_ccb->chan_priority = priority;
    p_lcb->rr_prio[priority] = {p_ccb, p_ccb, 1, quota_of(priority)};
    return;
  }
  L2CAP_TRACE_DEBUG("Update CCB list in logical link");
  // The dequeue looks up the group by the old priority and the enqueue by the new one, so the
  // field changes between the two. The channel ends up behind those already at the new priority.
  if (p_lcb != nullptr) l2cu_dequeue_ccb(p_ccb);
  p_ccb->chan_priority = priority;
  if (p_lcb != nullptr) l2cu_enqueue_ccb(p_ccb);
}

// ---- Fixed channels ---------------------------------------------------------------------------

BOOLEAN l2cu_initialize_fixed_ccb(tL2C_LCB *p_lcb, UINT16 fixed_cid, const tL2CAP_FCR_OPTS *p_fcr) {
  // The difference is signed, so a CID below the first fixed one gives a negative slot and is
  // turned down rather than wrapping.
  int slot = fixed_cid - L2CAP_FIRST_FIXED_CHNL;
  if (slot < 0 || slot >= L2CAP_NUM_FIXED_CHNLS) return FALSE;
  // Asking again for an existing channel succeeds and changes nothing; the options passed this
  // time are ignored.
  if (p_lcb->p_fixed_chans[slot] != nullptr) return TRUE;
  // Allocated with no link so that it stays out of the ordered list and the round robin.
  // l2cu_get_next_buffer_to_send serves fixed channels from their slots, and p_lcb is filled in
  // further down.
  tL2C_CCB *p_ccb = l2cu_allocate_ccb(nullptr, 0);
  if (p_ccb == nullptr) return FALSE;
  p_ccb->local_cid = p_ccb->remote_cid = fixed_cid;
  GKI_init_q(&p_ccb->xmit_hold_q);
  p_ccb->is_flushable = FALSE;
  if (p_fcr != nullptr) {
    // Fixed channels have no configuration exchange, so the options given by the owner are taken
    // as agreed for both directions.
    p_ccb->peer_cfg.fcr = *p_fcr;
    p_ccb->local_cfg.fcr = *p_fcr;
    p_ccb->ertm_info.user_rx_pool_id = p_ccb->ertm_info.user_tx_pool_id = HCI_ACL_POOL_ID;
    p_ccb->ertm_info.fcr_rx_pool_id = p_ccb->ertm_info.fcr_tx_pool_id = HCI_ACL_POOL_ID;
    // A third of the window, rounded down: a window of 10 gives 3, and windows of 1 or 2 give 0.
    // The configuration functions below use the same rule.
    p_ccb->fcrb.max_held_acks = static_cast<UINT8>(p_fcr->tx_win_sz / 3);
  }
  p_lcb->p_fixed_chans[slot] = p_ccb;
  // On a link that is not yet up the channel stays closed; l2cu_process_fixed_chnl_resp can open
  // it later if the peer supports it.
  if (p_lcb->link_state == LINK_CONNECTED) p_ccb->chan_state = CST_OPEN;
  p_ccb->p_lcb = p_lcb;
  p_ccb->fixed_idle_tout = l2cb.fixed_reg[slot].default_idle_tout;
  return TRUE;
}

// Applies the peer's fixed channel mask to each slot with a registered owner: supported ones are
// opened and reported, unsupported ones reported as gone and freed.
void l2cu_process_fixed_chnl_resp(tL2C_LCB *p_lcb) {
  for (int xx = 0; xx < L2CAP_NUM_FIXED_CHNLS; ++xx) {
    tL2CA_FIXED_CHNL_CB *cb = l2cb.fixed_reg[xx].pL2CA_FixedConn_Cb;
    if (cb == nullptr) continue;
    UINT16 cid = static_cast<UINT16>(L2CAP_FIRST_FIXED_CHNL + xx);
    // The bit number is the CID itself, so CID 4 is tested with 0x10. Just the first octet of the
    // mask is read.
    if (p_lcb->peer_fixed_mask[0] & (1u << cid)) {
      // The state is set before the callback, so the owner finds the channel open if it sends from
      // there. The owner is told of the peer's support even if no channel block exists yet.
      if (p_lcb->p_fixed_chans[xx] != nullptr) p_lcb->p_fixed_chans[xx]->chan_state = CST_OPEN;
      cb(p_lcb->remote_bd_addr, TRUE, 0);
    } else if (p_lcb->p_fixed_chans[xx] != nullptr) {
      cb(p_lcb->remote_bd_addr, FALSE, 0);
      l2cu_release_ccb(p_lcb->p_fixed_chans[xx]);
      p_lcb->p_fixed_chans[xx] = nullptr;
    }
  }
}

void l2cu_resubmit_pending_sec_req(const BD_ADDR p_bda) {
  L2CAP_TRACE_DEBUG("l2cu_resubmit_pending_sec_req  p_bda: %p", static_cast<const void *>(p_bda));
  auto resend = [](tL2C_LCB *p_lcb) {
    for (tL2C_CCB *p = p_lcb->p_first_ccb; p != nullptr;) {
      // The event may close the channel, and releasing it changes p_next_ccb, so the next one is
      // read beforehand.
      tL2C_CCB *next = p->p_next_ccb;
      l2c_csm_execute(p, L2CEVT_SEC_RE_SEND_CMD, nullptr);
      p = next;
    }
  };
  // With an address, just that peer's link is handled; a null address means every link in use.
  if (p_bda != nullptr) {
    tL2C_LCB *p_lcb = l2cu_find_lcb_by_bd_addr(p_bda);
    if (p_lcb == nullptr) {
      L2CAP_TRACE_WARNING("l2cu_resubmit_pending_sec_req - unknown BD_ADDR");
      return;
    }
    resend(p_lcb);
    return;
  }
  for (auto &l : l2cb.lcb_pool)
    if (l.in_use) resend(&l);
}

// ---- Signalling builders ----------------------------------------------------------------------

UINT8 l2cu_next_id(tL2C_LCB *p_lcb) {
  // After 255 the sum wraps to 0, which L2CAP does not allow as an identifier, so 1 follows.
  p_lcb->id = static_cast<UINT8>(p_lcb->id + 1);
  if (p_lcb->id == 0) p_lcb->id = 1;
  return p_lcb->id;
}

BT_HDR *l2cu_build_header(tL2C_LCB *p_lcb, UINT16 len, UINT8 cmd, UINT8 id) {
  // The buffer belongs to the caller, who adds the payload and passes it on with send_cmd. On
  // nullptr the callers log and give up on the command.
  auto *p_buf = static_cast<BT_HDR *>(GKI_getpoolbuf(GKI_POOL_ID_2));
  if (p_buf == nullptr) {
    L2CAP_TRACE_ERROR("l2cu_build_header - no buffer");
    return nullptr;
  }
  p_buf->offset = L2CAP_SEND_CMD_OFFSET;
  // 12 is the ACL, L2CAP and command headers of 4 bytes each. A connect request with len 4 gives a
  // buffer length of 16, an ACL length of 12, an L2CAP length of 8 and a command length of 4.
  p_buf->len = static_cast<UINT16>(len + 12);
  p_buf->layer_specific = 0;
  p_buf->event = 0;
  UINT8 *p = p_buf->data + p_buf->offset;
  UINT16_TO_STREAM(p, static_cast<UINT16>(p_lcb->handle | l2cb.non_flushable_pbf));
  // As on the data path: a command longer than one controller packet is cut by the
  // transport, and the first packet's length is what it carries.
  UINT16_TO_STREAM(p, std::min(static_cast<UINT16>(len + 8), l2c_acl_data_size()));
  UINT16_TO_STREAM(p, static_cast<UINT16>(len + 4));
  UINT16_TO_STREAM(p, L2CAP_SIGNALLING_CID);
  *p++ = cmd;
  *p++ = id;
  UINT16_TO_STREAM(p, len);
  return p_buf;
}

namespace {
// Skips the same 12 header bytes that l2cu_build_header wrote; the two must change together.
UINT8 *cmd_data(BT_HDR *p_buf) { return p_buf->data + p_buf->offset + 12; }
}  // namespace

void l2cu_send_peer_cmd_reject(tL2C_LCB *p_lcb, UINT16 reason, UINT8 rem_id, UINT16 p1, UINT16 p2) {
  if (!answer_room(p_lcb)) return;
  // The reason alone is 2 bytes. An exceeded MTU adds p1, and an invalid CID adds p1 and p2, the
  // local and remote CID; for other reasons both are ignored.
  UINT16 len = reason == L2CAP_CMD_REJ_MTU_EXCEEDED ? 4 : reason == L2CAP_CMD_REJ_INVALID_CID ? 6 : 2;
  BT_HDR *p_buf = l2cu_build_header(p_lcb, len, L2CAP_CMD_REJECT, rem_id);
  if (p_buf == nullptr) {
    L2CAP_TRACE_WARNING("L2CAP - no buffer cmd_rej");
    return;
  }
  UINT8 *p = cmd_data(p_buf);
  UINT16_TO_STREAM(p, reason);
  if (len >= 4) UINT16_TO_STREAM(p, p1);
  if (len >= 6) UINT16_TO_STREAM(p, p2);
  send_cmd(p_lcb, p_buf);
}

void l2cu_send_peer_connect_req(tL2C_CCB *p_ccb) {
  tL2C_LCB *p_lcb = p_ccb->p_lcb;
  // Kept in the channel, since the peer's answer carries the same identifier.
  p_ccb->local_id = l2cu_next_id(p_lcb);
  BT_HDR *p_buf = l2cu_build_header(p_lcb, 4, L2CAP_CMD_CONN_REQ, p_ccb->local_id);
  if (p_buf == nullptr) {
    L2CAP_TRACE_WARNING("L2CAP - no buffer for conn_req");
    return;
  }
  UINT8 *p = cmd_data(p_buf);
  // The channel must have a registration by now. The peer gets real_psm, not the psm under which
  // the registration is found locally.
  UINT16_TO_STREAM(p, p_ccb->p_rcb->real_psm);
  UINT16_TO_STREAM(p, p_ccb->local_cid);
  send_cmd(p_lcb, p_buf);
}

void l2cu_send_peer_connect_rsp(tL2C_CCB *p_ccb, UINT16 result, UINT16 status) {
  if (result == L2CAP_CONN_PENDING) {
    // A pending answer goes out once per channel.
    if (p_ccb->flags & CCB_FLAG_SENT_PENDING) return;
    p_ccb->flags |= CCB_FLAG_SENT_PENDING;
  }
  BT_HDR *p_buf = l2cu_build_header(p_ccb->p_lcb, 8, L2CAP_CMD_CONN_RSP, p_ccb->remote_id);
  if (p_buf == nullptr) {
    L2CAP_TRACE_WARNING("L2CAP - no buffer for conn_rsp");
    return;
  }
  UINT8 *p = cmd_data(p_buf);
  // The order is as the peer sees it: the destination, our CID, comes first, then the source CID
  // from its request. The identifier used above is that of the request being answered.
  UINT16_TO_STREAM(p, p_ccb->local_cid);
  UINT16_TO_STREAM(p, p_ccb->remote_cid);
  UINT16_TO_STREAM(p, result);
  UINT16_TO_STREAM(p, status);
  send_cmd(p_ccb->p_lcb, p_buf);
}

// Takes plain values and no channel block, since a connection may be refused before a block exists
// or because none is free.
void l2cu_reject_connection(tL2C_LCB *p_lcb, UINT16 remote_cid, UINT8 rem_id, UINT16 result) {
  if (!answer_room(p_lcb)) return;
  BT_HDR *p_buf = l2cu_build_header(p_lcb, 8, L2CAP_CMD_CONN_RSP, rem_id);
  if (p_buf == nullptr) {
    L2CAP_TRACE_WARNING("L2CAP - no buffer for conn_rsp");
    return;
  }
  UINT8 *p = cmd_data(p_buf);
  // No channel was made, so there is no CID of ours to give.
  UINT16_TO_STREAM(p, 0);
  UINT16_TO_STREAM(p, remote_cid);
  UINT16_TO_STREAM(p, result);
  UINT16_TO_STREAM(p, 0);
  send_cmd(p_lcb, p_buf);
}

namespace {

// Each figure is 2 bytes of type and length plus the value: 2 for MTU and flush timeout, 22 for
// QoS, 9 for FCR, 1 for FCS, 16 for the extended flow specification. With all present that is 64.
// The sum goes into the headers before write_options runs, so both must test the same flags and
// agree on sizes.
UINT16 cfg_options_len(const tL2CAP_CFG_INFO *c, bool with_fcs) {
  UINT16 n = 0;
  if (c->mtu_present) n += 4;
  if (c->flush_to_present) n += 4;
  if (c->qos_present) n += 24;
  if (c->fcr_present) n += 11;
  if (with_fcs && c->fcs_present) n += 3;
  if (c->ext_flow_spec_present) n += 18;
  return n;
}

// Advances the caller's pointer. The FCR values come in separately from c because a response sends
// timeouts other than those in its block.
void write_options(UINT8 *&p, const tL2CAP_CFG_INFO *c, bool with_fcs, const tL2CAP_FCR_OPTS &fcr) {
  if (c->mtu_present) {
    *p++ = L2CAP_CFG_TYPE_MTU;
    *p++ = L2CAP_CFG_MTU_OPTION_LEN;
    UINT16_TO_STREAM(p, c->mtu);
  }
  if (c->flush_to_present) {
    *p++ = L2CAP_CFG_TYPE_FLUSH_TOUT;
    *p++ = L2CAP_CFG_FLUSH_OPTION_LEN;
    UINT16_TO_STREAM(p, c->flush_to);
  }
  if (c->qos_present) {
    *p++ = L2CAP_CFG_TYPE_QOS;
    *p++ = L2CAP_CFG_QOS_OPTION_LEN;
    *p++ = c->qos.qos_flags;
    *p++ = c->qos.service_type;
    UINT32_TO_STREAM(p, c->qos.token_rate);
    UINT32_TO_STREAM(p, c->qos.token_bucket_size);
    UINT32_TO_STREAM(p, c->qos.peak_bandwidth);
    UINT32_TO_STREAM(p, c->qos.latency);
    UINT32_TO_STREAM(p, c->qos.delay_variation);
  }
  if (c->fcr_present) {
    *p++ = L2CAP_CFG_TYPE_FCR;
    *p++ = L2CAP_CFG_FCR_OPTION_LEN;
    *p++ = fcr.mode;
    *p++ = fcr.tx_win_sz;
    *p++ = fcr.max_transmit;
    UINT16_TO_STREAM(p, fcr.rtrans_tout);
    UINT16_TO_STREAM(p, fcr.mon_tout);
    UINT16_TO_STREAM(p, fcr.mps);
  }
  if (with_fcs && c->fcs_present) {
    *p++ = L2CAP_CFG_TYPE_FCS;
    *p++ = L2CAP_CFG_FCS_OPTION_LEN;
    *p++ = c->fcs;
  }
  if (c->ext_flow_spec_present) {
    *p++ = L2CAP_CFG_TYPE_EXT_FLOW;
    *p++ = L2CAP_CFG_EXT_FLOW_OPTION_LEN;
    *p++ = c->ext_flow_spec.id;
    *p++ = c->ext_flow_spec.stype;
    UINT16_TO_STREAM(p, c->ext_flow_spec.max_sdu_size);
    UINT32_TO_STREAM(p, c->ext_flow_spec.sdu_inter_time);
    UINT32_TO_STREAM(p, c->ext_flow_spec.access_latency);
    UINT32_TO_STREAM(p, c->ext_flow_spec.flush_timeout);
  }
}

}  // namespace

void l2cu_send_peer_config_req(tL2C_CCB *p_ccb, tL2CAP_CFG_INFO *p_cfg) {
  tL2C_LCB *p_lcb = p_ccb->p_lcb;
  p_ccb->local_id = l2cu_next_id(p_lcb);
  // 4 is the destination CID and the flags. With just the MTU present the command's length is 8.
  UINT16 len = static_cast<UINT16>(4 + cfg_options_len(p_cfg, true));
  BT_HDR *p_buf = l2cu_build_header(p_lcb, len, L2CAP_CMD_CONFIG_REQ, p_ccb->local_id);
  if (p_buf == nullptr) {
    L2CAP_TRACE_WARNING("L2CAP - no buffer for conn_req");
    return;
  }
  UINT8 *p = cmd_data(p_buf);
  UINT16_TO_STREAM(p, p_ccb->remote_cid);
  UINT16_TO_STREAM(p, p_cfg->flags);
  write_options(p, p_cfg, true, p_cfg->fcr);
  send_cmd(p_lcb, p_buf);
}

void l2cu_send_peer_config_rsp(tL2C_CCB *p_ccb, tL2CAP_CFG_INFO *p_cfg) {
  // 6 is the CID, the flags and the result. FCS is left out of responses, and the false must be
  // the same here and in write_options below, or the length would not match the data.
  UINT16 len = static_cast<UINT16>(6 + cfg_options_len(p_cfg, false));
  BT_HDR *p_buf = l2cu_build_header(p_ccb->p_lcb, len, L2CAP_CMD_CONFIG_RSP, p_ccb->remote_id);
  if (p_buf == nullptr) {
    L2CAP_TRACE_WARNING("L2CAP - no buffer for conn_req");
    return;
  }
  UINT8 *p = cmd_data(p_buf);
  UINT16_TO_STREAM(p, p_ccb->remote_cid);
  UINT16_TO_STREAM(p, p_cfg->flags);
  UINT16_TO_STREAM(p, p_cfg->result);
  // The response tells the peer our own timeouts. They go into a copy, so the caller's block keeps
  // what it held.
  tL2CAP_FCR_OPTS fcr = p_cfg->fcr;
  fcr.rtrans_tout = p_ccb->local_cfg.fcr.rtrans_tout;
  fcr.mon_tout = p_ccb->local_cfg.fcr.mon_tout;
  write_options(p, p_cfg, false, fcr);
  send_cmd(p_ccb->p_lcb, p_buf);
}

void l2cu_send_peer_config_rej(tL2C_CCB *p_ccb, const UINT8 *p_data, UINT16 data_len, UINT16 rej_len) {
  auto *p_buf = static_cast<BT_HDR *>(GKI_getpoolbuf(GKI_POOL_ID_2));
  if (p_buf == nullptr) {
    L2CAP_TRACE_ERROR("L2CAP - no buffer for cfg_rej");
    return;
  }
  // Only whole unknown options that fit the buffer are echoed; the lengths written are
  // those of what was copied, whatever the request claimed.
  constexpr UINT16 kHdr = 4 + 4 + 4 + 6;  // ACL, L2CAP, command header, response fields
  // The answer stays within the signalling MTU every peer takes (the peer's own is never
  // told), so a request with many unknown options gets only those that fit.
  const UINT16 room = static_cast<UINT16>(
      std::min<int>(GKI_get_buf_size(p_buf) - BT_HDR_SIZE - L2CAP_SEND_CMD_OFFSET, 8 + L2CAP_PEER_SIG_MTU) - kHdr);
  p_buf->offset = L2CAP_SEND_CMD_OFFSET;
  p_buf->layer_specific = 0;
  p_buf->event = 0;
  // The options are copied first, past a gap left for the headers, because the header lengths
  // depend on how many bytes get copied.
  UINT8 *opts = p_buf->data + p_buf->offset + kHdr;
  UINT16 copied = 0;
  // Type and length must both lie inside the data before they are read. Since pos never passes
  // data_len, the 16-bit position cannot wrap.
  for (UINT16 pos = 0; pos + 2 <= data_len;) {
    UINT8 type = p_data[pos];
    UINT16 olen = static_cast<UINT16>(2 + p_data[pos + 1]);
    // An option that claims more bytes than are left ends the walk, so nothing behind the request
    // is read.
    if (pos + olen > data_len) break;
    UINT8 t = type & ~L2CAP_CFG_OPTION_HINT;
    bool known = t >= L2CAP_CFG_TYPE_MTU && t <= L2CAP_CFG_TYPE_EXT_FLOW;
    // An unknown option with the hint bit may be skipped by the receiver, so it is no ground for
    // refusal and is not echoed.
    if (!known && !(type & L2CAP_CFG_OPTION_HINT)) {
      // Stops at the first option that does not fit, so the echoed ones are the leading ones, each
      // complete and in the request's order.
      if (copied + olen > room) break;
      std::memcpy(opts + copied, p_data + pos, olen);
      copied = static_cast<UINT16>(copied + olen);
    }
    pos = static_cast<UINT16>(pos + olen);
  }
  if (copied != rej_len)
    L2CAP_TRACE_WARNING("L2CAP - cfg_rej echoes %u of %u rejected option bytes", copied, rej_len);
  UINT8 *p = p_buf->data + p_buf->offset;
  // From here the headers are written with the real size. One unknown option with 3 value bytes
  // makes copied 5: command length 11, L2CAP length 15, ACL length 19 and buffer length 23.
  UINT16_TO_STREAM(p, static_cast<UINT16>(p_ccb->p_lcb->handle | 0x2000));
  UINT16_TO_STREAM(p, std::min(static_cast<UINT16>(copied + 14), l2c_acl_data_size()));
  UINT16_TO_STREAM(p, static_cast<UINT16>(copied + 10));
  UINT16_TO_STREAM(p, L2CAP_SIGNALLING_CID);
  *p++ = L2CAP_CMD_CONFIG_RSP;
  *p++ = p_ccb->remote_id;
  UINT16_TO_STREAM(p, static_cast<UINT16>(copied + 6));
  UINT16_TO_STREAM(p, p_ccb->remote_cid);
  UINT16_TO_STREAM(p, 0);
  UINT16_TO_STREAM(p, L2CAP_CFG_UNKNOWN_OPTIONS);
  p_buf->len = static_cast<UINT16>(kHdr + copied);
  send_cmd(p_ccb->p_lcb, p_buf);
}

namespace {
void send_disc_req(tL2C_LCB *p_lcb, UINT8 id, UINT16 local_cid, UINT16 remote_cid);
}  // namespace

void l2cu_send_peer_disc_req(tL2C_CCB *p_ccb) {
  tL2C_LCB *p_lcb = p_ccb->p_lcb;
  if (p_lcb == nullptr) return;
  // Queued basic-mode data leaves ahead of the request.
  if (p_ccb->peer_cfg.fcr.mode == L2CAP_FCR_BASIC_MODE) {
    // Once the request is out the peer may drop the channel, so waiting data has to go first.
    // Buffers in the hold queue carry no ACL header yet, so each gets one here. Other modes are
    // left alone, as their data needs the FCR code to build it.
    while (auto *p = static_cast<BT_HDR *>(GKI_dequeue(&p_ccb->xmit_hold_q))) {
      l2cu_set_acl_hci_header(p, p_ccb);
      l2c_link_check_send_pkts(p_lcb, p_ccb, p);
    }
  }
  p_ccb->local_id = l2cu_next_id(p_lcb);
  send_disc_req(p_lcb, p_ccb->local_id, p_ccb->local_cid, p_ccb->remote_cid);
}

// For closing a channel that has no block here, with just the two CIDs known. The identifier is
// not kept anywhere.
void l2cu_send_peer_disc_req_cids(tL2C_LCB *p_lcb, UINT16 local_cid, UINT16 remote_cid) {
  send_disc_req(p_lcb, l2cu_next_id(p_lcb), local_cid, remote_cid);
}

namespace {
void send_disc_req(tL2C_LCB *p_lcb, UINT8 id, UINT16 local_cid, UINT16 remote_cid) {
  BT_HDR *p_buf = l2cu_build_header(p_lcb, 4, L2CAP_CMD_DISC_REQ, id);
  if (p_buf == nullptr) {
    L2CAP_TRACE_WARNING("L2CAP - no buffer for disc_req");
    return;
  }
  UINT8 *p = cmd_data(p_buf);
  // A request names the receiver's CID first and then the sender's. l2cu_send_peer_disc_rsp writes
  // our CID first, because the answer repeats the fields in the order of the request.
  UINT16_TO_STREAM(p, remote_cid);
  UINT16_TO_STREAM(p, local_cid);
  send_cmd(p_lcb, p_buf);
}
}  // namespace

void l2cu_send_peer_disc_rsp(tL2C_LCB *p_lcb, UINT8 remote_id, UINT16 local_cid, UINT16 remote_cid) {
  BT_HDR *p_buf = l2cu_build_header(p_lcb, 4, L2CAP_CMD_DISC_RSP, remote_id);
  if (p_buf == nullptr) {
    L2CAP_TRACE_WARNING("L2CAP - no buffer for disc_rsp");
    return;
  }
  UINT8 *p = cmd_data(p_buf);
  UINT16_TO_STREAM(p, local_cid);
  UINT16_TO_STREAM(p, remote_cid);
  send_cmd(p_lcb, p_buf);
}

void l2cu_send_peer_echo_req(tL2C_LCB *p_lcb, const UINT8 *p_data, UINT16 data_len) {
  BT_HDR *p_buf = l2cu_build_header(p_lcb, data_len, L2CAP_CMD_ECHO_REQ, l2cu_next_id(p_lcb));
  if (p_buf == nullptr) {
    L2CAP_TRACE_WARNING("L2CAP - no buffer for echo_req");
    return;
  }
  if (data_len > 0) std::memcpy(cmd_data(p_buf), p_data, data_len);
  send_cmd(p_lcb, p_buf);
}

void l2cu_send_peer_echo_rsp(tL2C_LCB *p_lcb, UINT8 id, const UINT8 *p_data, UINT16 data_len) {
  if (!answer_room(p_lcb)) return;
  UINT16 d = l2c_acl_data_size();
  // The smaller, roughly, of one controller packet and one buffer, so the echo fits both. 20 bytes
  // are then kept back, 12 of them for the headers.
  UINT16 limit = static_cast<UINT16>(d + 4) < GKI_get_pool_bufsize(GKI_POOL_ID_2) ? d : GKI_get_pool_bufsize(GKI_POOL_ID_2);
  // Data that is too long is dropped as a whole, not cut: with a limit of 339, an echo of 319
  // bytes is returned in full and one of 320 gets an empty answer. The peer still gets its
  // response.
  if (data_len > limit - 20 || p_data == nullptr) data_len = 0;
  BT_HDR *p_buf = l2cu_build_header(p_lcb, data_len, L2CAP_CMD_ECHO_RSP, id);
  if (p_buf == nullptr) {
    L2CAP_TRACE_WARNING("L2CAP - no buffer for echo_rsp");
    return;
  }
  if (data_len > 0) std::memcpy(cmd_data(p_buf), p_data, data_len);
  send_cmd(p_lcb, p_buf);
}

void l2cu_send_peer_info_req(tL2C_LCB *p_lcb, UINT16 info_type) {
  BT_HDR *p_buf = l2cu_build_header(p_lcb, 2, L2CAP_CMD_INFO_REQ, l2cu_next_id(p_lcb));
  if (p_buf == nullptr) {
    L2CAP_TRACE_WARNING("L2CAP - no buffer for info_req");
    return;
  }
  L2CAP_TRACE_EVENT("l2cu_send_peer_info_req: type 0x%04x", info_type);
  UINT8 *p = cmd_data(p_buf);
  UINT16_TO_STREAM(p, info_type);
  // Set after the buffer is secured, so a failed send leaves neither the flag nor the timer
  // behind. The timer covers a peer that never answers.
  p_lcb->info_req_pending = TRUE;
  btu_start_timer(&p_lcb->info_timer_entry, BTU_TMR_L2CAP_INFO, L2CAP_WAIT_INFO_RSP_TOUT);
  send_cmd(p_lcb, p_buf);
}

void l2cu_send_peer_info_rsp(tL2C_LCB *p_lcb, UINT8 remote_id, UINT16 info_type) {
  // Type and result take 4 bytes, which is all an unsupported type gets. The feature mask adds 4,
  // the fixed channel map 8 and the connectionless MTU 2.
  UINT16 len = info_type == L2CAP_EXTENDED_FEATURES_INFO_TYPE ? 8
               : info_type == L2CAP_FIXED_CHANNELS_INFO_TYPE  ? 12
               : info_type == L2CAP_CONNLESS_MTU_INFO_TYPE    ? 6
                                                              : 4;
  BT_HDR *p_buf = l2cu_build_header(p_lcb, len, L2CAP_CMD_INFO_RSP, remote_id);
  if (p_buf == nullptr) {
    L2CAP_TRACE_WARNING("L2CAP - no buffer for info_rsp");
    return;
  }
  UINT8 *p = cmd_data(p_buf);
  UINT16_TO_STREAM(p, info_type);
  if (info_type == L2CAP_EXTENDED_FEATURES_INFO_TYPE) {
    UINT16_TO_STREAM(p, 0);
    UINT32_TO_STREAM(p, L2CAP_EXTFEA_SUPPORTED_MASK);
  } else if (info_type == L2CAP_FIXED_CHANNELS_INFO_TYPE) {
    UINT16_TO_STREAM(p, 0);
    // The bit number is the CID, as in l2cu_process_fixed_chnl_resp. Signalling is always offered,
    // other channels if they have a registered callback. The remaining 7 octets of the map are
    // sent as zero.
    UINT8 mask = 1u << L2CAP_SIGNALLING_CID;
    for (int xx = 0; xx < L2CAP_NUM_FIXED_CHNLS; ++xx)
      if (l2cb.fixed_reg[xx].pL2CA_FixedConn_Cb != nullptr) mask |= static_cast<UINT8>(1u << (xx + L2CAP_FIRST_FIXED_CHNL));
    *p++ = mask;
    std::memset(p, 0, 7);
  } else if (info_type == L2CAP_CONNLESS_MTU_INFO_TYPE) {
    UINT16_TO_STREAM(p, 0);
    UINT16_TO_STREAM(p, L2CAP_MTU_SIZE);
  } else {
    UINT16_TO_STREAM(p, 1);  // not supported
  }
  send_cmd(p_lcb, p_buf);
}

void l2cu_disconnect_chnl(tL2C_CCB *p_ccb) {
  // Copied now, like the callback below, because the block goes back to the free list before the
  // callback needs them.
  UINT16 local_cid = p_ccb->local_cid;
  if (local_cid < L2CAP_BASE_APPL_CID) {
    L2CAP_TRACE_EVENT("L2CAP - disconnect_chnl CID: 0x%04x Ignored", local_cid);
    return;
  }
  tL2CA_DISCONNECT_IND_CB *cb = p_ccb->p_rcb != nullptr ? p_ccb->p_rcb->api.pL2CA_DisconnectInd_Cb : nullptr;
  L2CAP_TRACE_WARNING("L2CAP - disconnect_chnl CID: 0x%04x", local_cid);
  // The request needs the channel's link and CIDs, so it goes before the release. The owner is
  // told last, when the channel no longer exists.
  l2cu_send_peer_disc_req(p_ccb);
  l2cu_release_ccb(p_ccb);
  if (cb != nullptr) cb(local_cid, FALSE);
}

// ---- Configuration ----------------------------------------------------------------------------

void l2cu_process_our_cfg_req(tL2C_CCB *p_ccb, tL2CAP_CFG_INFO *p_cfg) {
  // Edits p_cfg in place, so it has to run before l2cu_send_peer_config_req, and stores in
  // local_cfg what the rest of the stack needs to know.
  tL2C_LCB *p_lcb = p_ccb->p_lcb;
  if (p_cfg->qos_present) {
    p_ccb->local_cfg.qos = p_cfg->qos;
    p_ccb->local_cfg.qos_present = TRUE;
  }
  if (p_cfg->fcr_present) {
    if (p_cfg->fcr.mode == L2CAP_FCR_BASIC_MODE) {
      p_cfg->fcr = {L2CAP_FCR_BASIC_MODE, 0, 0, 0, 0, 0};
      p_ccb->fcrb.max_held_acks = 0;
    } else {
      // A request carries zero timeouts; the real ones travel in the response, where
      // l2cu_process_peer_cfg_rsp picks them up.
      p_cfg->fcr.rtrans_tout = p_cfg->fcr.mon_tout = 0;
      if (p_cfg->fcr.mode == L2CAP_FCR_STREAM_MODE) {
        // Streaming mode has no acknowledgements or retransmissions, so a window and a retry count
        // mean nothing and go out as 0.
        p_cfg->fcr.tx_win_sz = p_cfg->fcr.max_transmit = 0;
        p_ccb->fcrb.max_held_acks = 0;
      } else {
        p_ccb->fcrb.max_held_acks = static_cast<UINT8>(p_cfg->fcr.tx_win_sz / 3);
      }
    }
    // A peer that does not announce the no-CRC feature must not be sent the FCS option. Otherwise
    // our wish to go without FCS is noted as bit 0x01.
    if (p_lcb != nullptr && !(p_lcb->peer_ext_features & L2CAP_EXTFEA_NO_CRC)) p_cfg->fcs_present = FALSE;
    else if (p_cfg->fcs_present && p_cfg->fcs == 0) p_ccb->no_fcs_bits |= 0x01;
  } else {
    p_cfg->fcr.mode = L2CAP_FCR_BASIC_MODE;
  }
  p_ccb->local_cfg.fcr_present = p_cfg->fcr_present;
  p_ccb->local_cfg.fcr.mode = p_cfg->fcr.mode;

  if (p_cfg->flush_to_present) {
    // 0 is no valid timeout and 0xFFFF, no flushing, is what a peer assumes anyway, so neither is
    // sent.
    if (p_cfg->flush_to == 0 || p_cfg->flush_to == 0xFFFF) {
      p_cfg->flush_to_present = FALSE;
    } else {
      p_ccb->local_cfg.flush_to = p_cfg->flush_to;
      // The flush timeout belongs to the link and not the channel, so the shortest one asked for
      // wins; a longer one does not raise it here.
      if (p_lcb != nullptr && p_cfg->flush_to < p_lcb->link_flush_tout) {
        p_lcb->link_flush_tout = p_cfg->flush_to;
        // Turns milliseconds into the controller's 0.625 ms units: 100 becomes 160. The limit of
        // 1280 keeps the result in the command's range, as 1279 gives 2047, the highest it takes.
        if (p_cfg->flush_to < 1280)
          btsnd_hcic_write_auto_flush_tout(p_lcb->handle, static_cast<UINT16>((p_cfg->flush_to * 8 + 3) / 5));
      }
    }
  }
}

// p_cfg is the peer's request on entry and the content of the answer on return. Each option is
// accepted and stored in peer_cfg, or replaced by a value we would take, and the verdict is given
// at the end.
UINT8 l2cu_process_peer_cfg_req(tL2C_CCB *p_ccb, tL2CAP_CFG_INFO *p_cfg) {
  bool mtu_ok = true, flush_ok = true, qos_ok = true;
  if (!p_cfg->fcr_present) p_cfg->fcr.mode = L2CAP_FCR_BASIC_MODE;

  if (p_cfg->mtu_present) {
    if (p_cfg->mtu < L2CAP_MIN_MTU) {
      p_cfg->mtu = L2CAP_MIN_MTU;
      mtu_ok = false;
    } else {
      if (!p_cfg->fcr_present && p_cfg->mtu > L2CAP_MTU_SIZE) p_cfg->mtu = L2CAP_MTU_SIZE;
      p_ccb->peer_cfg.mtu = p_cfg->mtu;
      p_ccb->peer_cfg.mtu_present = TRUE;
      p_ccb->peer_opt_bits |= L2CAP_CH_CFG_MASK_MTU;
    }
  } else if (p_ccb->peer_cfg.mtu_present) {
    // An option accepted in an earlier request need not be repeated, so the stored value is filled
    // in. The flush timeout and QoS below work the same way.
    p_cfg->mtu_present = TRUE;
    p_cfg->mtu = p_ccb->peer_cfg.mtu;
  }

  if (p_cfg->flush_to_present) {
    // A timeout of 0 is not allowed; 0xFFFF, no flushing, is proposed instead.
    if (p_cfg->flush_to == 0) {
      p_cfg->flush_to = 0xFFFF;
      flush_ok = false;
    } else {
      p_ccb->peer_cfg.flush_to = p_cfg->flush_to;
      p_ccb->peer_cfg.flush_to_present = TRUE;
      p_ccb->peer_opt_bits |= L2CAP_CH_CFG_MASK_FLUSH_TO;
    }
  } else if (p_ccb->peer_cfg.flush_to_present) {
    p_cfg->flush_to_present = TRUE;
    p_cfg->flush_to = p_ccb->peer_cfg.flush_to;
  }

  if (p_cfg->qos_present) {
    // Service types run from 0 to 2, that is no traffic, best effort and guaranteed. Anything
    // above is answered with best effort.
    if (p_cfg->qos.service_type > 2) {
      p_cfg->qos.service_type = 1;
      qos_ok = false;
    } else {
      p_ccb->peer_cfg.qos = p_cfg->qos;
      p_ccb->peer_cfg.qos_present = TRUE;
      p_ccb->peer_opt_bits |= L2CAP_CH_CFG_MASK_QOS;
    }
  } else if (p_ccb->peer_cfg.qos_present) {
    p_cfg->qos_present = TRUE;
    p_cfg->qos = p_ccb->peer_cfg.qos;
  }

  // When this asks for a disconnect, there is nothing left to negotiate, so the other options are
  // taken out of the answer.
  UINT8 fcr = l2c_fcr_process_peer_cfg_req(p_ccb, p_cfg);
  if (fcr == L2CAP_PEER_CFG_DISCONNECT) {
    p_cfg->mtu_present = p_cfg->flush_to_present = p_cfg->qos_present = FALSE;
    p_cfg->result = L2CAP_CFG_FAILED_NO_REASON;
    return L2CAP_PEER_CFG_DISCONNECT;
  }
  bool fcr_ok = fcr == L2CAP_PEER_CFG_OK;
  if (mtu_ok && flush_ok && qos_ok && fcr_ok) {
    // Done once all options are accepted, as the packet size depends on the peer's MPS.
    l2cu_adjust_out_mps(p_ccb);
    return L2CAP_PEER_CFG_OK;
  }
  p_cfg->result = L2CAP_CFG_UNACCEPTABLE_PARAMS;
  // A refusal lists just the options at fault, with the values we would accept. If the MTU was too
  // small and the flush timeout fine, the answer holds the MTU alone. The timeout stays in
  // peer_cfg, so the next request may leave it out.
  if (mtu_ok) p_cfg->mtu_present = FALSE;
  if (flush_ok) p_cfg->flush_to_present = FALSE;
  if (qos_ok) p_cfg->qos_present = FALSE;
  if (fcr_ok) p_cfg->fcr_present = FALSE;
  return L2CAP_PEER_CFG_UNACCEPTABLE;
}

void l2cu_process_our_cfg_rsp(tL2C_CCB *p_ccb, tL2CAP_CFG_INFO *p_cfg) {
  if (p_cfg->qos_present) {
    // QoS is answered just to a peer that sent it; otherwise the option is dropped from the
    // response.
    if (p_ccb->peer_cfg.qos_present) p_ccb->peer_cfg.qos = p_cfg->qos;
    else p_cfg->qos_present = FALSE;
  }
  l2c_fcr_adj_our_rsp_options(p_ccb, p_cfg);
}

void l2cu_process_peer_cfg_rsp(tL2C_CCB *p_ccb, tL2CAP_CFG_INFO *p_cfg) {
  if (p_cfg->qos_present && p_ccb->local_cfg.qos_present) p_ccb->local_cfg.qos = p_cfg->qos;
  if (p_cfg->fcr_present) {
    if (p_cfg->fcr.mode == L2CAP_FCR_ERTM_MODE) {
      p_ccb->peer_cfg.fcr.rtrans_tout = p_cfg->fcr.rtrans_tout;
      p_ccb->peer_cfg.fcr.mon_tout = p_cfg->fcr.mon_tout;
    }
    // The smaller of both windows counts: with 10 from the peer and 6 of ours, 6 / 3 gives 2.
    p_ccb->fcrb.max_held_acks = static_cast<UINT8>(std::min(p_cfg->fcr.tx_win_sz, p_ccb->local_cfg.fcr.tx_win_sz) / 3);
    L2CAP_TRACE_DEBUG("l2cu_process_peer_cfg_rsp(): peer tx_win_sz: %d, our tx_win_sz: %d, max_held_acks: %d",
                      p_cfg->fcr.tx_win_sz, p_ccb->local_cfg.fcr.tx_win_sz, p_ccb->fcrb.max_held_acks);
  }
}

void l2cu_adjust_out_mps(tL2C_CCB *p_ccb) {
  UINT16 packet_size =
      p_ccb->p_lcb != nullptr ? btm_get_max_packet_size(p_ccb->p_lcb->remote_bd_addr) : 0;
  // Without a link the size is 0. Sizes up to 10 must leave here, because the subtraction below
  // would give 0 or wrap, and the result is used as a divisor.
  if (packet_size <= 10) {
    L2CAP_TRACE_ERROR("l2cu_adjust_out_mps bad packet size: %u  will use MPS: %u", packet_size,
                      p_ccb->peer_cfg.fcr.mps);
    p_ccb->tx_mps = p_ccb->peer_cfg.fcr.mps;
    return;
  }
  // 10 bytes are the largest overhead of a segment: 4 for the L2CAP header and 2 each for control
  // field, SDU length and FCS.
  UINT16 u = static_cast<UINT16>(packet_size - 10);
  // Segments are sized to fill whole packets. With a packet size of 1021, u is 1011: an MPS of
  // 1000 is used as it is, while 3000 is cut to 2 * 1011 = 2022, so no short last packet is sent.
  if (p_ccb->peer_cfg.fcr.mps < u) p_ccb->tx_mps = p_ccb->peer_cfg.fcr.mps;
  else p_ccb->tx_mps = static_cast<UINT16>((p_ccb->peer_cfg.fcr.mps / u) * u);
  L2CAP_TRACE_DEBUG("l2cu_adjust_out_mps use %d   Based on peer_cfg.fcr.mps: %u  packet_size: %u", p_ccb->tx_mps,
                    p_ccb->peer_cfg.fcr.mps, packet_size);
}

// ---- Transmit side helpers --------------------------------------------------------------------

void l2cu_set_acl_hci_header(BT_HDR *p_buf, tL2C_CCB *p_ccb) {
  // Moves the start back into space the buffer must already have in front of its L2CAP header.
  // Call it once per buffer, as each call adds another header.
  p_buf->offset = static_cast<UINT16>(p_buf->offset - HCI_DATA_PREAMBLE_SIZE);
  p_buf->len = static_cast<UINT16>(p_buf->len + HCI_DATA_PREAMBLE_SIZE);
  UINT8 *p = p_buf->data + p_buf->offset;
  UINT16 ls = p_buf->layer_specific & 0x0003;
  // The sender's choice is in the low two bits of layer_specific: flushable, as the channel says,
  // or neither. In the last case the non-flushable flag goes in.
  UINT16 pbf = (ls == L2CAP_FLUSHABLE_PKT || (ls == L2CAP_FLUSHABLE_CH_BASED && p_ccb->is_flushable))
                   ? 0x2000
                   : l2cb.non_flushable_pbf;
  UINT16_TO_STREAM(p, static_cast<UINT16>(p_ccb->p_lcb->handle | pbf));
  UINT16 d = l2c_acl_data_size();
  // The header tells the size of the first controller packet. A payload of 2000 bytes with a data
  // size of 1021 is announced as 1021, and the transport cuts the rest.
  UINT16 payload = static_cast<UINT16>(p_buf->len - HCI_DATA_PREAMBLE_SIZE);
  UINT16_TO_STREAM(p, std::min(payload, d));
}

void l2cu_check_channel_congestion(tL2C_CCB *p_ccb) {
  // Fixed channels have no registration and are skipped here. A quota of 0 turns congestion
  // reports off.
  if (p_ccb->p_rcb == nullptr || p_ccb->buff_quota == 0) return;
  UINT16 q = p_ccb->xmit_hold_q.count;
  tL2CA_CONGESTION_STATUS_CB *cb = p_ccb->p_rcb->api.pL2CA_CongestionStatus_Cb;
  if (p_ccb->cong_reported) {
    // The gap between the two limits keeps the state from flipping on each packet: with a quota of
    // 10, congestion is reported at 11 waiting buffers and lifted at 5.
    if (q <= p_ccb->buff_quota / 2) {
      // Changed before the callback runs, since the owner may write more data from it and come
      // back into this check.
      p_ccb->cong_reported = FALSE;
      if (cb != nullptr) {
        L2CAP_TRACE_EVENT("L2CAP - Calling CongestionStatus_Cb (FALSE), CID: 0x%04x  xmit_hold_q.count: %u  buff_quota: %u",
                          p_ccb->local_cid, q, p_ccb->buff_quota);
        l2cb.in_cong_cback = TRUE;
        cb(p_ccb->local_cid, FALSE);
        l2cb.in_cong_cback = FALSE;
      }
    }
  } else if (q > p_ccb->buff_quota) {
    p_ccb->cong_reported = TRUE;
    if (cb != nullptr) {
      L2CAP_TRACE_EVENT("L2CAP - Calling CongestionStatus_Cb (TRUE),CID:0x%04x,XmitQ:%u,Quota:%u", p_ccb->local_cid, q,
                        p_ccb->buff_quota);
      cb(p_ccb->local_cid, TRUE);
    }
  }
}

// New data of a retransmission-mode channel waits while its FCR transmit pool is the ACL
// pool and that is nearly used up, and while an ERTM peer's window is full.
static bool fcr_may_send_new(tL2C_CCB *p) {
  // Covers new data only. Both callers look at resend_q first, so retransmissions go out even when
  // this says no.
  if (p->xmit_hold_q.count == 0) return false;
  if (p->ertm_info.fcr_tx_pool_id == HCI_ACL_POOL_ID && GKI_poolutilization(HCI_ACL_POOL_ID) > 90) return false;
  return p->peer_cfg.fcr.mode != L2CAP_FCR_ERTM_MODE || !l2c_fcr_is_flow_controlled(p);
}

tL2C_CCB *l2cu_get_next_channel_in_rr(tL2C_LCB *p_lcb) {
  // Looks at each priority at most once per call, starting where the last call left off, and
  // returns nullptr if no channel can send.
  for (int attempt = 0; attempt < L2CAP_NUM_CHNL_PRIORITY; ++attempt) {
    UINT8 pri = p_lcb->rr_pri;
    tL2C_RR_PRIO &r = p_lcb->rr_prio[pri];
    tL2C_CCB *found = nullptr;
    if (r.chan_count > 0) {
      if (r.p_serve_ccb == nullptr) {
        L2CAP_TRACE_ERROR("p_serve_ccb is NULL, rr_pri=%d", pri);
        return nullptr;
      }
      for (int i = 0; i < r.chan_count; ++i) {
        tL2C_CCB *p = r.p_serve_ccb;
        L2CAP_TRACE_DEBUG("RR scan pri=%d, lcid=0x%04x, q_cout=%d", pri, p->local_cid, p->xmit_hold_q.count);
        // The turn moves on before the tests, so the next call starts behind this channel whether
        // or not it was picked. The end of the list or a channel of another priority marks the end
        // of the group, and the turn goes back to its first.
        r.p_serve_ccb = (p->p_next_ccb != nullptr && p->p_next_ccb->chan_priority == pri) ? p->p_next_ccb : r.p_first_ccb;
        if (p->chan_state != CST_OPEN) continue;
        if (p->peer_cfg.fcr.mode == L2CAP_FCR_BASIC_MODE) {
          if (p->xmit_hold_q.count == 0) continue;
        } else {
          // While an answer to a poll is due or the peer is busy, neither new nor repeated data
          // may go out.
          if (p->fcrb.wait_ack || p->fcrb.remote_busy) continue;
          if (p->fcrb.resend_q.count == 0 && !fcr_may_send_new(p)) continue;
        }
        found = p;
        if (r.quota > 0) --r.quota;
        break;
      }
    }
    // The turn passes to the next priority when this one has nothing to send or has used its
    // quota, and that one gets a fresh quota. With three priorities all busy, 15, 10 and 5 packets
    // are taken in turn, so low priority channels are slowed but not starved.
    if (found == nullptr || r.quota == 0) {
      p_lcb->rr_pri = static_cast<UINT8>((pri + 1) % L2CAP_NUM_CHNL_PRIORITY);
      p_lcb->rr_prio[p_lcb->rr_pri].quota = quota_of(p_lcb->rr_pri);
    }
    if (found != nullptr) {
      L2CAP_TRACE_DEBUG("RR service pri=%d, quota=%d, lcid=0x%04x", pri, r.quota, found->local_cid);
      return found;
    }
  }
  return nullptr;
}

// Fixed channels go first, in slot order and with no quota; dynamic channels get their turn when
// none of these has anything to send. The buffer returned has its ACL header and belongs to the
// caller.
BT_HDR *l2cu_get_next_buffer_to_send(tL2C_LCB *p_lcb) {
  for (int xx = 0; xx < L2CAP_NUM_FIXED_CHNLS; ++xx) {
    tL2C_CCB *p_ccb = p_lcb->p_fixed_chans[xx];
    if (p_ccb == nullptr) continue;
    if (p_ccb->peer_cfg.fcr.mode == L2CAP_FCR_BASIC_MODE) {
      if (auto *p = static_cast<BT_HDR *>(GKI_dequeue(&p_ccb->xmit_hold_q))) {
        l2cu_set_acl_hci_header(p, p_ccb);
        return p;
      }
      continue;
    }
    if (p_ccb->fcrb.wait_ack || p_ccb->fcrb.remote_busy) continue;
    if (p_ccb->fcrb.resend_q.count == 0 && !fcr_may_send_new(p_ccb)) continue;
    if (BT_HDR *p = l2c_fcr_get_next_xmit_sdu_seg(p_ccb, 0)) {
      l2cu_set_acl_hci_header(p, p_ccb);
      return p;
    }
  }
  tL2C_CCB *p_ccb = l2cu_get_next_channel_in_rr(p_lcb);
  if (p_ccb == nullptr) return nullptr;
  BT_HDR *p_buf;
  if (p_ccb->peer_cfg.fcr.mode == L2CAP_FCR_BASIC_MODE) {
    p_buf = static_cast<BT_HDR *>(GKI_dequeue(&p_ccb->xmit_hold_q));
  } else {
    p_buf = l2c_fcr_get_next_xmit_sdu_seg(p_ccb, 0);
  }
  if (p_buf == nullptr) return nullptr;
  // In ERTM a packet that leaves may have to be sent again, so its completion is not reported
  // here.
  if (p_ccb->p_rcb != nullptr && p_ccb->p_rcb->api.pL2CA_TxComplete_Cb != nullptr &&
      p_ccb->peer_cfg.fcr.mode != L2CAP_FCR_ERTM_MODE)
    p_ccb->p_rcb->api.pL2CA_TxComplete_Cb(p_ccb->local_cid, 1);
  // Runs after the buffer has left the hold queue, so the lower count can lift a reported
  // congestion.
  l2cu_check_channel_congestion(p_ccb);
  l2cu_set_acl_hci_header(p_buf, p_ccb);
  return p_buf;
}
