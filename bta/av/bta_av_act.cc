// Signalling links, connection changes and the system hooks; the remote-control channels
// the opening and closing of streams create and release.
#include <cstring>

#include "bta_ar_api.h"
#include "bta_av_int.h"
#include "btm_api.h"

namespace {
constexpr UINT8 kCtrlRoleBit = 0x01;
constexpr UINT8 kRoleSlave = 1;
constexpr UINT8 kAvdtAcp = 1;  // the peer opened the signalling channel
const BD_ADDR bd_addr_any = {0, 0, 0, 0, 0, 0};

// Sends the open request round through the message queue instead of running the state machine on
// the spot. The body is copied, so the caller may pass a local or a field of the stream. Without a
// buffer nothing is posted.
void post_open(const tBTA_AV_SCB *p_scb, const tBTA_AV_API_OPEN &open) {
  BT_HDR *p = bta_sys_get_msg(BTA_AV_API_OPEN_EVT, sizeof(tBTA_AV_API_OPEN));
  if (p == nullptr) return;
  p->layer_specific = p_scb->hndl;
  *bta_sys_body<tBTA_AV_API_OPEN>(p) = open;
  bta_sys_sendmsg(p);
}

void trace_addr(const char *what, const BD_ADDR a) {
  APPL_TRACE_DEBUG("%s: %02x:%02x:%02x:%02x:%02x:%02x", what, a[0], a[1], a[2], a[3], a[4], a[5]);
}
}  // namespace

// Runs as the AVDTP callback and turns three events into one BTA_AV_SIG_CHG_EVT message, which
// bta_av_sig_chg unpacks. The event travels in layer_specific; other events are dropped before a
// buffer is taken.
void bta_av_conn_cback(UINT8, BD_ADDR bd_addr, UINT8 event, tAVDT_CTRL *p_data) {
  if (event != AVDT_CONNECT_IND_EVT && event != AVDT_DISCONNECT_IND_EVT && event != BTA_AR_AVDT_CONN_EVT) return;
  BT_HDR *p = bta_sys_get_msg(BTA_AV_SIG_CHG_EVT, sizeof(tBTA_AV_STR_MSG));
  if (p == nullptr) return;
  p->layer_specific = event;
  // The header's offset is borrowed to carry err_param, which bta_av_sig_chg compares with
  // kAvdtAcp. Absent control data gives 0, which reads as a link that the peer did not open.
  p->offset = p_data != nullptr ? p_data->hdr.err_param : 0;
  auto *b = bta_sys_body<tBTA_AV_STR_MSG>(p);
  if (bd_addr != nullptr) {
    std::memcpy(b->bd_addr, bd_addr, BD_ADDR_LEN);
    APPL_TRACE_DEBUG("conn_cback bd_addr:%02x-%02x-%02x-%02x-%02x-%02x", bd_addr[0], bd_addr[1], bd_addr[2],
                     bd_addr[3], bd_addr[4], bd_addr[5]);
  }
  bta_sys_sendmsg(p);
}

// Searches the signalling links whose bit is set in conn_lcb, so an address left behind in a
// released slot cannot match. BTA_AV_LCB_FREE clears the bit but leaves the entry's contents, and
// the returned pointer can still be read for conn_msk. The rc-only entry at index BTA_AV_NUM_LINKS
// lies outside this search.
tBTA_AV_LCB *bta_av_find_lcb(const BD_ADDR addr, UINT8 op) {
  for (UINT8 i = 0; i < BTA_AV_NUM_LINKS; ++i) {
    const UINT8 mask = static_cast<UINT8>(1 << i);
    if ((bta_av_cb.conn_lcb & mask) && std::memcmp(bta_av_cb.lcb[i].addr, addr, BD_ADDR_LEN) == 0) {
      if (op == BTA_AV_LCB_FREE) bta_av_cb.conn_lcb &= static_cast<UINT8>(~mask);
      return &bta_av_cb.lcb[i];
    }
  }
  return nullptr;
}

// Takes the messages of bta_av_conn_cback. A connection claims the lowest free link slot, a
// disconnection frees the slot and passes the loss on to the streams that used it, and
// BTA_AR_AVDT_CONN_EVT just ends the pending-link timer.
void bta_av_sig_chg(const BT_HDR *p_msg) {
  const auto *p = reinterpret_cast<const tBTA_AV_STR_MSG *>(p_msg->data);
  const UINT16 event = p_msg->layer_specific;
  if (event == AVDT_CONNECT_IND_EVT) {
    // A second connect indication for an address that already holds a slot changes nothing.
    if (bta_av_find_lcb(p->bd_addr, BTA_AV_LCB_FIND) == nullptr) {
      for (UINT8 xx = 0; xx < BTA_AV_NUM_LINKS; ++xx) {
        const UINT8 mask = static_cast<UINT8>(1 << xx);
        if (bta_av_cb.conn_lcb & mask) continue;
        // Slot xx is tied to stream xx. If that stream is not registered the link is dropped
        // again, before any bit, acceptor or timer has been set up for it.
        tBTA_AV_SCB *p_scb = bta_av_cb.p_scb[xx];
        if (p_scb == nullptr) {
          APPL_TRACE_ERROR("av scb not available for avdt connection");
          bta_av_ops().avdt_disconnect_req(p->bd_addr, nullptr);
          return;
        }
        tBTA_AV_LCB &lcb = bta_av_cb.lcb[xx];
        std::memcpy(lcb.addr, p->bd_addr, BD_ADDR_LEN);
        lcb.conn_msk = 0;
        // Link indexes are kept one higher than the array position so that 0 can mean no link:
        // slot 0 gets lidx 1, and lcb[lidx - 1] leads back to it.
        lcb.lidx = static_cast<UINT8>(xx + 1);
        // Each signalling link gets its own acceptor when the target feature is on. It starts with
        // stream index 0; bta_av_conn_chg binds it later by finding the block with this lidx.
        if (bta_av_cb.features & BTA_AV_FEAT_RCTG) bta_av_rc_create(&bta_av_cb, AVCT_ACP, 0, lcb.lidx);
        bta_av_cb.conn_lcb |= mask;
        APPL_TRACE_DEBUG("start sig timer %d", p_msg->offset);
        if (p_msg->offset == kAvdtAcp) {
          APPL_TRACE_DEBUG("Incoming L2CAP acquired, set state as incoming");
          std::memcpy(p_scb->peer_addr, p->bd_addr, BD_ADDR_LEN);
          p_scb->use_rc = TRUE;
          bta_av_ssm_execute(p_scb, BTA_AV_ACP_CONNECT_EVT, p_msg);
          // Called directly so that the application hears of the pending link now, not after the
          // first timeout. This relies on the conn_lcb bit set above and on conn_msk being 0,
          // since bta_av_sig_timer skips links that fail either test.
          bta_av_sig_timer(nullptr);
          // A plain assignment: collision bits from before are dropped, and the stream is marked
          // as being within the wait that bta_av_acp_sig_timer_cback ends.
          p_scb->coll_mask = BTA_AV_COLL_INC_TMR;
          bta_av_cb.acp_sig_tmr.p_cback = bta_av_acp_sig_timer_cback;
          // The timer carries the stream's index, not its pointer, so the callback looks the
          // stream up afresh and copes with one that has gone in the meantime.
          bta_av_cb.acp_sig_tmr.param = xx;
          bta_sys_start_timer(&bta_av_cb.acp_sig_tmr, 0, BTA_AV_ACP_SIG_TIME_VAL);
        }
        break;
      }
    }
  } else if (event == BTA_AR_AVDT_CONN_EVT) {
    bta_sys_stop_timer(&bta_av_cb.sig_tmr);
  } else if (event == AVDT_DISCONNECT_IND_EVT) {
    // The slot is released first, so a new connection can claim it, while p_lcb still gives access
    // to the mask of streams that ran over the link.
    tBTA_AV_LCB *p_lcb = bta_av_find_lcb(p->bd_addr, BTA_AV_LCB_FREE);
    if (p_lcb != nullptr && p_lcb->conn_msk != 0) {
      APPL_TRACE_DEBUG("conn_msk: 0x%x", p_lcb->conn_msk);
      // Works on a copy, so that whatever the first stream does to the link cannot change the test
      // for the second. The bits sit at the 1-based stream index: stream 1 is 0x02 and goes to
      // p_scb[0], stream 2 is 0x04 and goes to p_scb[1].
      const UINT8 msk = p_lcb->conn_msk;
      if (msk & 0x02) bta_av_ssm_execute(bta_av_cb.p_scb[0], BTA_AV_AVDT_DISCONNECT_EVT, nullptr);
      if (msk & 0x04) bta_av_ssm_execute(bta_av_cb.p_scb[1], BTA_AV_AVDT_DISCONNECT_EVT, nullptr);
    }
  }
  APPL_TRACE_DEBUG("conn_lcb: 0x%x", bta_av_cb.conn_lcb);
}

// Runs on the timer's event and by direct call from bta_av_sig_chg; the message is not used. All
// links share one timer, and it is restarted just when a link without a stream is found, so the
// reminders stop by themselves once each link has a stream or is gone.
void bta_av_sig_timer(const BT_HDR *) {
  APPL_TRACE_DEBUG("bta_av_sig_timer");
  for (UINT8 i = 0; i < BTA_AV_NUM_LINKS; ++i) {
    const tBTA_AV_LCB &lcb = bta_av_cb.lcb[i];
    if (!(bta_av_cb.conn_lcb & (1 << i)) || lcb.conn_msk != 0) continue;
    // A signalling link without a stream: tell the application, and again in 8 s.
    bta_sys_start_timer(&bta_av_cb.sig_tmr, BTA_AV_SIG_TIMER_EVT, BTA_AV_SIG_TIME_VAL);
    tBTA_AV data{};
    std::memcpy(data.pend.bd_addr, lcb.addr, BD_ADDR_LEN);
    bta_av_report(BTA_AV_PENDING_EVT, &data);
  }
}

// Ends the wait begun when the peer opened the signalling link. A stream that is opening goes on
// with its discovery; one still in the incoming state, for which an open was requested meanwhile,
// has that saved request posted again. If the timer bit was already cleared, nothing is done.
void bta_av_acp_sig_timer_cback(tGKI_TIMER_ENTRY *p_tle) {
  const uintptr_t idx = p_tle->param;
  tBTA_AV_SCB *p_scb = idx < BTA_AV_NUM_STRS ? bta_av_cb.p_scb[idx] : nullptr;
  if (p_scb == nullptr) return;
  APPL_TRACE_DEBUG("bta_av_acp_sig_timer_cback, coll_mask = 0x%02X", p_scb->coll_mask);
  if (!(p_scb->coll_mask & BTA_AV_COLL_INC_TMR)) return;
  p_scb->coll_mask &= static_cast<UINT8>(~BTA_AV_COLL_INC_TMR);
  if (bta_av_is_scb_opening(p_scb)) {
    bta_av_discover_req(p_scb, nullptr);
  } else if (bta_av_is_scb_incoming(p_scb) && (p_scb->coll_mask & BTA_AV_COLL_API_CALLED)) {
    // Cleared before posting so that the saved request is replayed once.
    p_scb->coll_mask &= static_cast<UINT8>(~BTA_AV_COLL_API_CALLED);
    post_open(p_scb, p_scb->open_api);
  }
}

// Keeps the books when a stream comes up or goes down: the link's mask, the audio and video masks,
// the count of open audio streams and the binding of remote-control blocks. After a stream goes
// down it also restores the link policy and adjusts flush timeouts for the streams that remain.
void bta_av_conn_chg(const BT_HDR *p_msg) {
  const auto *p = reinterpret_cast<const tBTA_AV_CONN_CHG *>(p_msg->data);
  const UINT8 shdl = static_cast<UINT8>(p_msg->layer_specific & BTA_AV_HNDL_MSK);
  if (shdl == 0 || shdl > BTA_AV_NUM_STRS) return;
  // Two numberings meet here. conn_audio and conn_video use bit shdl - 1, while a link's conn_msk
  // uses bit shdl. For shdl 2 that is 0x02 in the first two and 0x04 in the third.
  const UINT8 mask = static_cast<UINT8>(1 << (shdl - 1));
  tBTA_AV_SCB *p_scb = bta_av_cb.p_scb[shdl - 1];
  tBTA_AV_LCB *p_lcb = bta_av_find_lcb(p->peer_addr, BTA_AV_LCB_FIND);
  bool chk_restore = false;
  if (p->is_up) {
    if (p_scb == nullptr) return;
    if (p_lcb != nullptr) {
      p_lcb->conn_msk |= static_cast<UINT8>(1 << shdl);
      for (UINT8 i = 0; i < BTA_AV_NUM_RCB; ++i) {
        tBTA_AV_RCB &rcb = bta_av_cb.rcb[i];
        // Looks for the acceptor that bta_av_sig_chg made for this link and binds it to the
        // stream. Freed blocks have lidx 0 and a claimed link has at least 1, so they do not
        // match.
        if (rcb.lidx != p_lcb->lidx) continue;
        rcb.shdl = shdl;
        APPL_TRACE_DEBUG("conn_chg up[%d]: %d, status=0x%x, shdl:%d, lidx:%d", i, rcb.handle, rcb.status,
                         rcb.shdl, rcb.lidx);
        break;
      }
    }
    if (p_scb->chnl == BTA_AV_CHNL_AUDIO) {
      // Counted only when the bit was clear, so a repeated up report for the same stream does not
      // raise the count twice.
      if (!(bta_av_cb.conn_audio & mask)) ++bta_av_cb.audio_open_cnt;
      bta_av_cb.conn_audio |= mask;
    } else {
      bta_av_cb.conn_video |= mask;
    }
    APPL_TRACE_DEBUG("rc_acp_handle:%d rc_acp_idx:%d", bta_av_cb.rc_acp_handle, bta_av_cb.rc_acp_idx);
    // The entry after the signalling links stands for the rc-only link. Its conn_msk is non-zero
    // while a remote control without a stream is connected there, as set by bta_av_rc_opened.
    tBTA_AV_LCB &lcb_rc = bta_av_cb.lcb[BTA_AV_NUM_LINKS];
    if (bta_av_cb.rc_acp_handle != BTA_AV_RC_HANDLE_NONE && bta_av_cb.rc_acp_idx != 0 &&
        bta_av_cb.rc_acp_idx <= BTA_AV_NUM_RCB && lcb_rc.conn_msk != 0 &&
        std::memcmp(lcb_rc.addr, p->peer_addr, BD_ADDR_LEN) == 0) {
      // The peer's remote control came first on the rc-only link: it moves to this stream.
      APPL_TRACE_DEBUG("rc_acp is connected && conn_chg on same addr p_lcb_rc->conn_msk:x%x", lcb_rc.conn_msk);
      trace_addr("p_lcb_rc->addr", lcb_rc.addr);
      trace_addr("conn_chg.peer_addr", p->peer_addr);
      // Frees the rc-only link so that bta_av_rc_opened can give it to another peer; the channel
      // itself stays open and now belongs to the stream.
      lcb_rc.conn_msk = 0;
      lcb_rc.lidx = 0;
      p_scb->rc_handle = bta_av_cb.rc_acp_handle;
      // rc_acp_idx is 1-based, with 0 for none, which is why the condition above checks it against
      // both ends before it is used here.
      tBTA_AV_RCB *p_rcb = &bta_av_cb.rcb[bta_av_cb.rc_acp_idx - 1];
      p_rcb->shdl = shdl;
      APPL_TRACE_DEBUG("update rc_acp shdl:%d/%d srch:%d", shdl, p_rcb->shdl, bta_av_cb.rc_acp_handle);
      // The stream's other block (the signalling link's acceptor) waits in its place; the
      // moved block, lower in index order, must not be taken for it.
      tBTA_AV_RCB *p_rcb2 = nullptr;
      for (tBTA_AV_RCB &rcb : bta_av_cb.rcb) {
        if (&rcb != p_rcb && rcb.shdl == shdl && rcb.handle != BTA_AV_RC_HANDLE_NONE) {
          p_rcb2 = &rcb;
          break;
        }
      }
      // The two blocks trade places: the stream's unused acceptor becomes the one recorded in
      // rc_acp_handle and rc_acp_idx and waits on the rc-only link.
      if (p_rcb2 != nullptr) {
        bta_av_cb.rc_acp_handle = p_rcb2->handle;
        bta_av_cb.rc_acp_idx = static_cast<UINT8>((p_rcb2 - bta_av_cb.rcb) + 1);
        APPL_TRACE_DEBUG("new rc_acp_handle:%d, idx:%d", bta_av_cb.rc_acp_handle, bta_av_cb.rc_acp_idx);
        p_rcb2->lidx = BTA_AV_RC_LIDX;
        APPL_TRACE_DEBUG("rc2 handle:%d lidx:%d/%d", p_rcb2->handle, p_rcb2->lidx, bta_av_cb.lcb[p_rcb2->lidx - 1].lidx);
      }
      // The moved block takes the link index of the stream's signalling link. Without such a link
      // it keeps the index it had.
      if (p_lcb != nullptr) p_rcb->lidx = p_lcb->lidx;
      APPL_TRACE_DEBUG("rc handle:%d lidx:%d/%d", p_rcb->handle, p_rcb->lidx,
                       p_rcb->lidx ? bta_av_cb.lcb[p_rcb->lidx - 1].lidx : 0);
      return;
    }
  } else {
    // The count falls only for a stream that was counted, and the test against 0 keeps the
    // unsigned value from wrapping round. This must come before the bit is cleared below.
    if ((bta_av_cb.conn_audio & mask) && bta_av_cb.audio_open_cnt > 0) --bta_av_cb.audio_open_cnt;
    bta_av_cb.conn_audio &= static_cast<UINT8>(~mask);
    bta_av_cb.conn_video &= static_cast<UINT8>(~mask);
    if (p_scb != nullptr) {
      // The link was looked up with the address in the message, so wiping the stream's own copy
      // does not disturb p_lcb. An all-zero address also stops later address comparisons from
      // picking this stream for its former peer.
      std::memset(p_scb->peer_addr, 0, BD_ADDR_LEN);
      if (p_scb->chnl == BTA_AV_CHNL_AUDIO && p_lcb != nullptr)
        p_lcb->conn_msk &= static_cast<UINT8>(~(1 << shdl));
      bta_sys_stop_timer(&p_scb->timer);
      chk_restore = true;
    }
    APPL_TRACE_DEBUG("bta_av_conn_chg shdl:%d", shdl);
    tBTA_AV_RCB *p_rcb = bta_av_get_rcb_by_shdl(shdl);
    if (p_rcb != nullptr) {
      APPL_TRACE_DEBUG("conn_chg dn[%d]: %d, status=0x%x, shdl:%d, lidx:%d", static_cast<int>(p_rcb - bta_av_cb.rcb),
                       p_rcb->handle, p_rcb->status, p_rcb->shdl, p_rcb->lidx);
      bta_av_del_rc(p_rcb);
    }
    // With the last stream gone, blocks still bound to a stream are released too; while disabling,
    // the unbound acceptors go as well. bta_av_del_rc ignores free blocks, so the loop need not
    // test for them.
    if (bta_av_cb.conn_audio == 0 && bta_av_cb.conn_video == 0) {
      for (tBTA_AV_RCB &rcb : bta_av_cb.rcb) {
        if (bta_av_cb.disabling || rcb.shdl != 0) bta_av_del_rc(&rcb);
      }
    }
    // A new waiting acceptor, except while disabling (nothing would release it).
    if (bta_av_cb.rc_acp_handle == BTA_AV_RC_HANDLE_NONE && (bta_av_cb.features & BTA_AV_FEAT_RCTG) &&
        !bta_av_cb.disabling)
      bta_av_rc_create(&bta_av_cb, AVCT_ACP, 0, BTA_AV_RC_LIDX);
  }
  APPL_TRACE_DEBUG("bta_av_conn_chg audio:%x video:%x up:%d conn_msk:0x%x chk_restore:%d audio_open_cnt:%d",
                   bta_av_cb.conn_audio, bta_av_cb.conn_video, p->is_up, p_lcb != nullptr ? p_lcb->conn_msk : 0,
                   chk_restore, bta_av_cb.audio_open_cnt);
  // Only a registered stream going down gets past this point. Coming up leaves the policy and the
  // flush timeouts alone.
  if (!chk_restore) return;
  if (bta_av_cb.audio_open_cnt == 1) {
    bta_sys_set_default_policy(BTA_ID_AV, kCtrlRoleBit);
    bta_av_restore_switch();
  }
  if (bta_av_cb.audio_open_cnt > 0) {
    // The flush timeout depends on how many audio streams are open, held at 5 so that the table
    // index stays within 0 to 4. Two open streams use p_audio_flush_to[1]; seven would use entry
    // 4.
    const UINT8 cnt = bta_av_cb.audio_open_cnt > 5 ? 5 : bta_av_cb.audio_open_cnt;
    for (tBTA_AV_SCB *p_o : bta_av_cb.p_scb) {
      // co_started holds the count the timeout was last set for, and 0 means not started. Streams
      // that already have the current count are skipped, so the timeout is set again only on a
      // change.
      if (p_o == nullptr || p_o->chnl != BTA_AV_CHNL_AUDIO || p_o->co_started == 0 || p_o->co_started == cnt)
        continue;
      p_o->co_started = cnt;
      bta_av_ops().l2ca_set_flush_timeout(p_o->peer_addr, p_bta_av_cfg->p_audio_flush_to[cnt - 1]);
    }
  }
}

// Acts only when exactly one audio stream is connected, because the mask is compared with
// single-bit values. A conn_audio of 0x02 selects p_scb[1]; 0x03 equals no single bit and nothing
// is done.
void bta_av_restore_switch(void) {
  APPL_TRACE_DEBUG("reg_audio: 0x%x", bta_av_cb.reg_audio);
  for (UINT8 i = 0; i < BTA_AV_NUM_STRS; ++i) {
    if (bta_av_cb.conn_audio == (1 << i) && bta_av_cb.p_scb[i] != nullptr) {
      bta_sys_set_policy(BTA_ID_AV, kCtrlRoleBit, bta_av_cb.p_scb[i]->peer_addr);
      break;
    }
  }
}

// One callback serves the timers of all streams. It finds the owner by comparing the address of
// the timer entry with each stream's own, then posts the event stored in the timer with that
// stream's handle. An entry that belongs to no stream is ignored.
void bta_av_timer_cback(tGKI_TIMER_ENTRY *p_tle) {
  for (tBTA_AV_SCB *p_scb : bta_av_cb.p_scb) {
    if (p_scb == nullptr || &p_scb->timer != p_tle) continue;
    BT_HDR *p = bta_sys_get_msg(p_tle->event, 0);
    if (p == nullptr) return;
    p->layer_specific = p_scb->hndl;
    bta_sys_sendmsg(p);
    return;
  }
}

// Reports the outcome of a role switch to each stream with this peer, then resumes the open that
// was waiting for the switch, if there is one. That open belongs to the stream named by rs_idx,
// which is 1-based with 0 for none.
void bta_av_sys_rs_cback(tBTA_SYS_CONN_STATUS, UINT8 new_role, UINT8 hci_status, const BD_ADDR peer) {
  APPL_TRACE_DEBUG("bta_av_sys_rs_cback: %d", bta_av_cb.rs_idx);
  for (tBTA_AV_SCB *p_scb : bta_av_cb.p_scb) {
    if (p_scb == nullptr || std::memcmp(p_scb->peer_addr, peer, BD_ADDR_LEN) != 0) continue;
    BT_HDR *p = bta_sys_get_msg(BTA_AV_ROLE_CHANGE_EVT, sizeof(tBTA_AV_ROLE_RES));
    // Goes on instead of returning, so that a lack of buffers does not keep the waiting open below
    // from being resumed.
    if (p == nullptr) continue;
    p->layer_specific = p_scb->hndl;
    bta_sys_body<tBTA_AV_ROLE_RES>(p)->new_role = new_role;
    bta_sys_body<tBTA_AV_ROLE_RES>(p)->hci_status = hci_status;
    APPL_TRACE_DEBUG("new_role:%d, hci_status:x%x hndl: x%x", new_role, hci_status, p_scb->hndl);
    bta_sys_sendmsg(p);
  }
  const UINT8 rs = bta_av_cb.rs_idx;
  tBTA_AV_SCB *p_scb = (rs > 0 && rs <= BTA_AV_NUM_STRS) ? bta_av_cb.p_scb[rs - 1] : nullptr;
  if (p_scb != nullptr && p_scb->q_tag == BTA_AV_Q_TAG_OPEN) {
    APPL_TRACE_ERROR("hndl:x%x q_tag: %d", p_scb->hndl, p_scb->q_tag);
    // The queued request is copied and only the copy gets the switch result; the open then starts
    // over from the message queue with that result in switch_res.
    tBTA_AV_API_OPEN open = p_scb->q_info.open;
    // Status 2 (unknown connection) also releases the open: the link it waited on is gone.
    open.switch_res = (hci_status == 0 || hci_status == 2) ? BTA_AV_RS_OK : BTA_AV_RS_FAIL;
    UINT8 role = 0;
    // Reached with a failed switch only; the role is asked for again because the status alone does
    // not tell which role the device has now.
    if (hci_status != 0 && bta_av_ops().btm_get_role(peer, &role) == BTM_SUCCESS && role == kRoleSlave)
      bta_sys_set_policy(BTA_ID_AV, kCtrlRoleBit, peer);
    post_open(p_scb, open);
  }
  // Cleared whether or not an open was waiting, so the next role change does not resume the same
  // open a second time.
  bta_av_cb.rs_idx = 0;
}

// Pauses started streams while a SCO link exists and starts them again when the last one is gone.
// sco_suspend records which streams were paused here, so a stream that was not playing is not
// started afterwards.
void bta_av_sco_chg_cback(tBTA_SYS_CONN_STATUS status, UINT8 num_sco_links, UINT8, const BD_ADDR) {
  APPL_TRACE_DEBUG("bta_av_sco_chg_cback:%d status:%d", num_sco_links, status);
  if (num_sco_links > 0) {
    bta_av_cb.sco_occupied = TRUE;
    for (UINT8 i = 0; i < BTA_AV_NUM_STRS; ++i) {
      tBTA_AV_SCB *p_scb = bta_av_cb.p_scb[i];
      // Streams already paused are passed over, so a second SCO link does not send them another
      // stop.
      if (p_scb == nullptr || p_scb->co_started == 0 || p_scb->sco_suspend) continue;
      APPL_TRACE_DEBUG("suspending scb:%d", i);
      p_scb->sco_suspend = TRUE;
      // The stop event is built on the stack as a header followed directly by its body, the same
      // layout as a queued message. It exists for this pass of the loop only, so the state machine
      // must be done with it when the call returns. The alignment lets the bytes be used as these
      // structures.
      alignas(8) UINT8 buf[sizeof(BT_HDR) + sizeof(tBTA_AV_API_STOP)] = {};
      auto *h = reinterpret_cast<BT_HDR *>(buf);
      h->event = BTA_AV_AP_STOP_EVT;
      h->layer_specific = p_scb->hndl;
      reinterpret_cast<tBTA_AV_API_STOP *>(h->data)->suspend = TRUE;
      bta_av_ssm_execute(p_scb, BTA_AV_AP_STOP_EVT, h);
    }
  } else {
    bta_av_cb.sco_occupied = FALSE;
    for (UINT8 i = 0; i < BTA_AV_NUM_STRS; ++i) {
      tBTA_AV_SCB *p_scb = bta_av_cb.p_scb[i];
      // The mark is still set while the start event is handled; this loop does not clear it.
      if (p_scb == nullptr || !p_scb->sco_suspend) continue;
      APPL_TRACE_DEBUG("starting scb:%d", i);
      bta_av_ssm_execute(p_scb, BTA_AV_AP_START_EVT, nullptr);
    }
  }
}

// ---- Remote-control channels

tBTA_AV_RCB *bta_av_get_rcb_by_shdl(UINT8 shdl) {
  // Returns the lowest live block bound to the stream. Index 0 would match the first unbound
  // acceptor, so callers that want a stream's block must not pass 0.
  for (tBTA_AV_RCB &rcb : bta_av_cb.rcb) {
    if (rcb.shdl == shdl && rcb.handle != BTA_AV_RC_HANDLE_NONE) return &rcb;
  }
  return nullptr;
}

// Opens an AVRCP channel and records it in a block. An acceptor listens for any address; an
// initiator needs a registered stream to take the peer's address from. Returns the handle, or
// BTA_AV_RC_HANDLE_NONE when the stream is absent, the open fails or the handle has no block.
UINT8 bta_av_rc_create(tBTA_AV_CB *p_cb, UINT8 role, UINT8 shdl, UINT8 lidx) {
  BD_ADDR addr;
  UINT8 status = 0;
  if (role == AVCT_ACP) {
    // Stream index 0 binds nothing: the unbound blocks it would match are other links'
    // acceptors, and a signalling link must still get its own.
    tBTA_AV_RCB *p_rcb = shdl != 0 ? bta_av_get_rcb_by_shdl(shdl) : nullptr;
    // A stream that already has a live block gets that handle back, and no second channel is
    // opened.
    if (p_rcb != nullptr) {
      APPL_TRACE_ERROR("bta_av_rc_create ACP handle exist for shdl:%d", shdl);
      return p_rcb->handle;
    }
    std::memcpy(addr, bd_addr_any, BD_ADDR_LEN);
    status = BTA_AV_RC_ROLE_ACP;
  } else {
    const tBTA_AV_SCB *p_scb = (shdl > 0 && shdl <= BTA_AV_NUM_STRS) ? p_cb->p_scb[shdl - 1] : nullptr;
    if (p_scb == nullptr) return BTA_AV_RC_HANDLE_NONE;
    std::memcpy(addr, p_scb->peer_addr, BD_ADDR_LEN);
  }
  const tAVRC_CONN_CB ccb = {bta_av_rc_ctrl_cback, bta_av_rc_msg_cback, p_bta_av_cfg->company_id, role,
                             static_cast<UINT8>(p_cb->features & 0x07), nullptr};
  UINT8 handle = BTA_AV_RC_HANDLE_NONE;
  if (bta_av_ops().avrc_open(&handle, &ccb, addr) != AVRC_SUCCESS) return BTA_AV_RC_HANDLE_NONE;
  if (handle >= BTA_AV_NUM_RCB) {
    // A handle beyond the four blocks cannot be tracked: give the channel back.
    bta_av_ops().avrc_close(handle);
    return BTA_AV_RC_HANDLE_NONE;
  }
  // The AVRCP handle is itself the index of the block, which is what lets rcb_of and the message
  // handlers go from a handle to its block without a search.
  tBTA_AV_RCB &rcb = p_cb->rcb[handle];
  if (rcb.handle != BTA_AV_RC_HANDLE_NONE) APPL_TRACE_ERROR("bta_av_rc_create found duplicated handle:%d", handle);
  rcb = tBTA_AV_RCB{status, handle, shdl, lidx, 0};
  // The rc-only acceptor is also noted in the control block, as handle and 1-based index: handle 2
  // gives rc_acp_idx 3. bta_av_conn_chg uses both to move the channel to a stream.
  if (lidx == BTA_AV_RC_LIDX) {
    p_cb->rc_acp_handle = handle;
    p_cb->rc_acp_idx = static_cast<UINT8>(handle + 1);
    APPL_TRACE_DEBUG("rc_acp_handle:%d idx:%d", p_cb->rc_acp_handle, p_cb->rc_acp_idx);
  }
  APPL_TRACE_DEBUG("create %d, role: %d, shdl:%d, rc_handle:%d, lidx:%d, status:0x%x", handle, role, shdl, handle,
                   lidx, status);
  return handle;
}

// Closes a channel and unhooks it from its stream. Free blocks and null are ignored, so it can be
// called on any block and repeatedly.
void bta_av_del_rc(tBTA_AV_RCB *p_rcb) {
  if (p_rcb == nullptr || p_rcb->handle == BTA_AV_RC_HANDLE_NONE) return;
  if (p_rcb->shdl > 0 && p_rcb->shdl <= BTA_AV_NUM_STRS) {
    tBTA_AV_SCB *p_scb = bta_av_cb.p_scb[p_rcb->shdl - 1];
    if (p_scb != nullptr) {
      APPL_TRACE_DEBUG("bta_av_del_rc shdl:%d, srch:%d rc_handle:%d", p_rcb->shdl, p_scb->rc_handle, p_rcb->handle);
      if (p_scb->rc_handle == p_rcb->handle) p_scb->rc_handle = BTA_AV_RC_HANDLE_NONE;
      bta_sys_stop_timer(&p_scb->timer);
    }
  }
  APPL_TRACE_EVENT("bta_av_del_rc  handle: %d status=0x%x, rc_acp_handle:%d, idx:%d", p_rcb->handle,
                   p_rcb->status, bta_av_cb.rc_acp_handle, bta_av_cb.rc_acp_idx);
  // Saved first, because the block's own handle may be wiped before the close call needs it.
  const UINT8 rc_handle = p_rcb->handle;
  // An acceptor that is connected keeps its block until the close is confirmed: bta_av_rc_closed
  // must still find the handle, and it then clears the connected bit and calls here again to free
  // the block. In all other cases the block is emptied at once.
  if ((p_rcb->status & (BTA_AV_RC_ROLE_ACP | BTA_AV_RC_CONN_MASK)) != (BTA_AV_RC_ROLE_ACP | BTA_AV_RC_CONN_MASK)) {
    p_rcb->handle = BTA_AV_RC_HANDLE_NONE;
    p_rcb->lidx = 0;
    p_rcb->status = 0;
    p_rcb->shdl = 0;
  }
  bta_av_ops().avrc_close(rc_handle);
  if (rc_handle == bta_av_cb.rc_acp_handle) bta_av_cb.rc_acp_handle = BTA_AV_RC_HANDLE_NONE;
  APPL_TRACE_EVENT("end del_rc handle: %d status=0x%x, rc_acp_handle:%d, lidx:%d", p_rcb->handle, p_rcb->status,
                   bta_av_cb.rc_acp_handle, p_rcb->lidx);
}

// Forwards the opening and closing of a channel as messages, handled by bta_av_rc_opened and
// bta_av_rc_closed. Other AVRCP control events are dropped.
void bta_av_rc_ctrl_cback(UINT8 handle, UINT8 event, UINT16, BD_ADDR *peer_addr) {
  UINT16 msg_event;
  if (event == AVRC_OPEN_IND_EVT) msg_event = BTA_AV_AVRC_OPEN_EVT;
  else if (event == AVRC_CLOSE_IND_EVT) msg_event = BTA_AV_AVRC_CLOSE_EVT;
  else return;
  BT_HDR *p = bta_sys_get_msg(msg_event, sizeof(tBTA_AV_RC_CONN_CHG));
  if (p == nullptr) return;
  auto *b = bta_sys_body<tBTA_AV_RC_CONN_CHG>(p);
  if (peer_addr != nullptr) std::memcpy(b->peer_addr, *peer_addr, BD_ADDR_LEN);
  b->handle = handle;
  bta_sys_sendmsg(p);
}

// Packs a received frame into one message for bta_av_rc_msg. The variable-length data go right
// behind the fixed body, so header, body and data share one buffer and one lifetime.
void bta_av_rc_msg_cback(UINT8 handle, UINT8 label, UINT8 opcode, tAVRC_MSG *p_msg) {
  APPL_TRACE_EVENT("bta_av_rc_msg_cback handle: %d opcode=0x%x", handle, opcode);
  if (p_msg == nullptr) return;
  // The record's data live only for this call: copy them by the record's own length.
  const UINT8 *p_src = nullptr;
  UINT16 len = 0;
  if (opcode == AVRC_OP_VENDOR && p_msg->vendor.p_vendor_data != nullptr) {
    p_src = p_msg->vendor.p_vendor_data;
    len = p_msg->vendor.vendor_len;
  } else if (opcode == AVRC_OP_PASS_THRU && p_msg->pass.p_pass_data != nullptr) {
    p_src = p_msg->pass.p_pass_data;
    len = p_msg->pass.pass_len;
  }
  // The message length is a 16-bit value. Without this test a large frame would wrap to a small
  // allocation and the copy below would run past it.
  if (BT_HDR_SIZE + sizeof(tBTA_AV_RC_MSG) + len > 0xFFFF) {
    APPL_TRACE_WARNING("bta_av_rc_msg_cback: %u bytes of data dropped", len);
    return;
  }
  BT_HDR *p = bta_sys_get_msg(BTA_AV_AVRC_MSG_EVT, static_cast<UINT16>(sizeof(tBTA_AV_RC_MSG) + len));
  if (p == nullptr) {
    APPL_TRACE_WARNING("bta_av_rc_msg_cback: no buffer, frame of handle %d dropped", handle);
    return;
  }
  auto *b = bta_sys_body<tBTA_AV_RC_MSG>(p);
  // This copies the caller's data pointer along with the rest; the assignments further down
  // replace it with the pointer into the message, or with null and length 0 when there are no
  // data.
  b->msg = *p_msg;
  b->handle = handle;
  b->label = label;
  b->opcode = opcode;
  UINT8 *p_copy = len != 0 ? p->data + sizeof(tBTA_AV_RC_MSG) : nullptr;
  if (p_copy != nullptr) std::memcpy(p_copy, p_src, len);
  if (opcode == AVRC_OP_VENDOR) {
    b->msg.vendor.p_vendor_data = p_copy;
    b->msg.vendor.vendor_len = len;
  } else if (opcode == AVRC_OP_PASS_THRU) {
    b->msg.pass.p_pass_data = p_copy;
    b->msg.pass.pass_len = static_cast<UINT8>(len);
  }
  bta_sys_sendmsg(p);
}

// The result code is not passed on. bta_av_rc_disc_done judges the outcome by the records found in
// the database.
void bta_av_avrc_sdp_cback(UINT16) {
  BT_HDR *p = bta_sys_get_msg(BTA_AV_SDP_AVRC_DISC_EVT, 0);
  if (p != nullptr) bta_sys_sendmsg(p);
}

namespace {
constexpr UINT16 kAttrServiceClassList = 0x0001;
constexpr UINT16 kAttrProfileDescList = 0x0009;
constexpr UINT16 kAttrSuppFeatures = 0x0311;
constexpr UINT16 kAvrcRev13 = 0x0103;
constexpr UINT16 kPeerSupBrowse = 0x0040;  // supported-features bit of a 1.4 record
constexpr UINT8 kSdpUint = 1;

// Null for a handle beyond the blocks. A block that is returned may still be free, so a caller
// that needs a live channel has to check its handle or status.
tBTA_AV_RCB *rcb_of(UINT8 handle) { return handle < BTA_AV_NUM_RCB ? &bta_av_cb.rcb[handle] : nullptr; }

tBTA_AV_SCB *scb_of_shdl(UINT8 shdl) {
  return (shdl > 0 && shdl <= BTA_AV_NUM_STRS) ? bta_av_cb.p_scb[shdl - 1] : nullptr;
}

// Pass-through operation ids 0x00-0x7F in a table of eight 16-bit words.
bool rc_id_set(const UINT16 *p_tbl, UINT8 op_id) {
  if (p_tbl == nullptr || op_id >= 16 * BTA_AV_RC_ID_WORDS) return false;
  // Word first, then bit: id 0x44 is 68, so word 4, bit 4. Ids from 0x80 up fall outside the table
  // and were refused above.
  return (p_tbl[op_id / 16] & (1u << (op_id % 16))) != 0;
}

// The 16-bit unsigned value of an attribute, when it holds one.
bool attr_u16(const tSDP_DISC_ATTR *p_attr, UINT16 *p_val) {
  if (p_attr == nullptr) return false;
  // Type and length are both checked before the 16-bit member is read. On failure *p_val is left
  // alone, so the caller's starting value stands.
  if ((p_attr->attr_len_type >> SDP_DISC_ATTR_TYPE_SHIFT) != kSdpUint || SDP_DISC_ATTR_LEN(p_attr->attr_len_type) != 2)
    return false;
  *p_val = p_attr->attr_value.u16;
  return true;
}
}  // namespace

// Starts a search for the peer's remote-control records. The argument is either a stream handle or
// BTA_AV_RC_ONLY_DISC combined with a block's handle. One search runs at a time: a non-zero
// bta_av_cb.disc means busy, and further requests are dropped.
void bta_av_rc_disc(UINT8 disc) {
  APPL_TRACE_DEBUG("bta_av_rc_disc 0x%x, %d", disc, bta_av_cb.disc);
  if (bta_av_cb.disc != 0 || disc == 0) return;
  const UINT8 *p_addr = nullptr;
  if ((disc & BTA_AV_CHNL_MSK) == BTA_AV_RC_ONLY_DISC) {
    const tBTA_AV_RCB *p_rcb = rcb_of(disc & BTA_AV_HNDL_MSK);
    // A channel without a stream has its address in the link entry. The limit is BTA_AV_NUM_LCB,
    // not BTA_AV_NUM_LINKS, so that the rc-only entry is reachable.
    if (p_rcb != nullptr && p_rcb->lidx > 0 && p_rcb->lidx <= BTA_AV_NUM_LCB)
      p_addr = bta_av_cb.lcb[p_rcb->lidx - 1].addr;
  } else {
    const tBTA_AV_SCB *p_scb = bta_av_hndl_to_scb(disc);
    if (p_scb != nullptr) {
      APPL_TRACE_DEBUG("rc_handle %d", p_scb->rc_handle);
      p_addr = p_scb->peer_addr;
    }
  }
  if (p_addr == nullptr) return;
  // A buffer left from a search that could not start is used again; bta_av_rc_disc_done frees it
  // after a completed one.
  if (bta_av_cb.p_disc_db == nullptr) {
    bta_av_cb.p_disc_db = static_cast<tSDP_DISCOVERY_DB *>(GKI_getbuf(BTA_AV_DISC_BUF_SIZE));
    if (bta_av_cb.p_disc_db == nullptr) return;
  }
  static constexpr UINT16 kAttrs[] = {kAttrServiceClassList, kAttrProfileDescList, kAttrSuppFeatures};
  tAVRC_SDP_DB_PARAMS db = {BTA_AV_DISC_BUF_SIZE, bta_av_cb.p_disc_db, 3, kAttrs};
  // disc is set only once the search is under way. Setting it after a refusal would block later
  // searches, since no completion would come to clear it.
  if (bta_av_rc_ops().find_service(AVRC_UUID_CONTROLLER, p_addr, &db, bta_av_avrc_sdp_cback) == AVRC_SUCCESS) {
    bta_av_cb.disc = disc;
    APPL_TRACE_DEBUG("disc %d", bta_av_cb.disc);
  }
}

// Adds up the features of all records with the given service id in the discovery database. It must
// run before bta_av_rc_disc_done frees that database; without one the result is 0.
tBTA_AV_FEAT bta_av_check_peer_features(UINT16 service_uuid) {
  APPL_TRACE_DEBUG("bta_av_check_peer_features service_uuid:x%x", service_uuid);
  tBTA_AV_FEAT peer_features = 0;
  tSDP_DISCOVERY_DB *p_db = bta_av_cb.p_disc_db;
  if (p_db == nullptr) return 0;
  for (tSDP_DISC_REC *p_rec = SDP_FindServiceInDb(p_db, service_uuid, nullptr); p_rec != nullptr;
       p_rec = SDP_FindServiceInDb(p_db, service_uuid, p_rec)) {
    if (SDP_FindAttributeInRec(p_rec, kAttrServiceClassList) != nullptr) {
      // Both lookups search the whole database from the start, so a record of either kind can
      // contribute both role bits.
      if (SDP_FindServiceInDb(p_db, AVRC_UUID_CONTROLLER, nullptr) != nullptr) peer_features |= BTA_AV_FEAT_RCCT;
      if (SDP_FindServiceInDb(p_db, AVRC_UUID_TARGET, nullptr) != nullptr) peer_features |= BTA_AV_FEAT_RCTG;
    }
    if (SDP_FindAttributeInRec(p_rec, kAttrProfileDescList) != nullptr) {
      // Stays 0 when the record names no such profile, and then adds nothing. Version 0x0100 adds
      // nothing either, 0x0103 gives vendor and metadata, and 0x0104 adds advanced control, plus
      // browsing if bit 0x0040 is set in the supported features.
      UINT16 peer_rc_version = 0;
      SDP_FindProfileVersionInRec(p_rec, AVRC_UUID_CONTROLLER, &peer_rc_version);
      APPL_TRACE_DEBUG("peer_rc_version 0x%x", peer_rc_version);
      if (peer_rc_version == kAvrcRev13) {
        peer_features |= BTA_AV_FEAT_VENDOR | BTA_AV_FEAT_METADATA;
      } else if (peer_rc_version > kAvrcRev13) {
        peer_features |= BTA_AV_FEAT_VENDOR | BTA_AV_FEAT_METADATA | BTA_AV_FEAT_ADV_CTRL;
        UINT16 sup = 0;
        if (attr_u16(SDP_FindAttributeInRec(p_rec, kAttrSuppFeatures), &sup) && (sup & kPeerSupBrowse))
          peer_features |= BTA_AV_FEAT_BROWSE;
      }
    }
  }
  APPL_TRACE_DEBUG("peer_features:x%x", peer_features);
  return peer_features;
}

// Uses the search result in one of three ways. If the channel exists, its features are stored and
// reported; if it does not and the roles fit, a channel is opened to the peer; if they do not fit,
// a stream that wanted a channel gets a failed open report.
void bta_av_rc_disc_done(const BT_HDR *) {
  tBTA_AV_CB *p_cb = &bta_av_cb;
  const UINT8 disc = p_cb->disc;
  APPL_TRACE_DEBUG("bta_av_rc_disc_done disc:x%x", disc);
  if (disc == 0) return;
  tBTA_AV_SCB *p_scb = nullptr;
  UINT8 rc_handle;
  if ((disc & BTA_AV_CHNL_MSK) == BTA_AV_RC_ONLY_DISC) {
    rc_handle = disc & BTA_AV_HNDL_MSK;
  } else {
    p_scb = bta_av_hndl_to_scb(disc);
    if (p_scb == nullptr) {
      // The stream went away during the search. The busy mark and the database still have to be
      // released, or the next search could not start.
      p_cb->disc = 0;
      if (p_cb->p_disc_db != nullptr) GKI_freebuf(p_cb->p_disc_db);
      p_cb->p_disc_db = nullptr;
      return;
    }
    rc_handle = p_scb->rc_handle;
  }
  APPL_TRACE_DEBUG("rc_handle %d", rc_handle);
  tBTA_AV_FEAT peer_features = bta_av_check_peer_features(AVRC_UUID_CONTROLLER);
  // The target records are consulted only when the module itself has advanced control and the
  // controller records did not show it.
  if ((p_cb->features & BTA_AV_FEAT_ADV_CTRL) && !(peer_features & BTA_AV_FEAT_ADV_CTRL))
    peer_features |= bta_av_check_peer_features(AVRC_UUID_TARGET);
  // Done after the last look at the database and before any report, so that a new search can begin
  // from here on.
  p_cb->disc = 0;
  if (p_cb->p_disc_db != nullptr) GKI_freebuf(p_cb->p_disc_db);
  p_cb->p_disc_db = nullptr;
  APPL_TRACE_DEBUG("peer_features 0x%x, features 0x%x", peer_features, p_cb->features);

  if (tBTA_AV_RCB *p_rcb = rcb_of(rc_handle)) {
    p_rcb->peer_features = peer_features;
    tBTA_AV data{};
    data.rc_feat.rc_handle = rc_handle;
    data.rc_feat.peer_features = peer_features;
    bta_av_report(BTA_AV_RC_FEAT_EVT, &data);
    return;
  }
  if (p_scb == nullptr) return;
  // The roles must complement each other: a local controller needs a peer target, and a local
  // target needs a peer controller. Equal roles alone do not match.
  const bool match = ((p_cb->features & BTA_AV_FEAT_RCCT) && (peer_features & BTA_AV_FEAT_RCTG)) ||
                     ((p_cb->features & BTA_AV_FEAT_RCTG) && (peer_features & BTA_AV_FEAT_RCCT));
  if (match) {
    const tBTA_AV_LCB *p_lcb = bta_av_find_lcb(p_scb->peer_addr, BTA_AV_LCB_FIND);
    if (p_lcb != nullptr) {
      const UINT8 h = bta_av_rc_create(p_cb, AVCT_INT, static_cast<UINT8>(p_scb->hdi + 1), p_lcb->lidx);
      // Stored now so that bta_av_rc_opened finds known features and does not start another
      // search.
      if (tBTA_AV_RCB *p_rcb = rcb_of(h)) p_rcb->peer_features = peer_features;
    } else {
      APPL_TRACE_ERROR("can not find LCB!!");
    }
  } else if (p_scb->use_rc) {
    // The peer has no matching record: the channel the stream wanted cannot come.
    p_scb->use_rc = FALSE;
    tBTA_AV data{};
    data.rc_open.rc_handle = BTA_AV_RC_HANDLE_NONE;
    data.rc_open.peer_features = 0;
    std::memcpy(data.rc_open.peer_addr, p_scb->peer_addr, BD_ADDR_LEN);
    data.rc_open.status = BTA_AV_FAIL_SDP;
    bta_av_report(BTA_AV_RC_OPEN_EVT, &data);
  }
}

// Handles a closed channel in one pass over the blocks that also notes whether another channel is
// still connected. The closed block is released, the rc-only acceptor is replaced if needed, and
// the application is told.
void bta_av_rc_closed(const BT_HDR *p_msg) {
  const auto *p = reinterpret_cast<const tBTA_AV_RC_CONN_CHG *>(p_msg->data);
  tBTA_AV_CB *p_cb = &bta_av_cb;
  tBTA_AV data{};
  bool found = false;
  bool conn = false;
  APPL_TRACE_DEBUG("bta_av_rc_closed rc_handle:%d", p->handle);
  for (UINT8 i = 0; i < BTA_AV_NUM_RCB; ++i) {
    tBTA_AV_RCB *p_rcb = &p_cb->rcb[i];
    APPL_TRACE_DEBUG("bta_av_rc_closed rcb[%d] rc_handle:%d, status=0x%x", i, p_rcb->handle, p_rcb->status);
    if (p_rcb->handle != BTA_AV_RC_HANDLE_NONE && p_rcb->handle == p->handle) {
      found = true;
      data.rc_close.rc_handle = i;
      p_rcb->peer_features = 0;
      // Must be cleared before bta_av_del_rc below, which otherwise takes the channel for a
      // connected acceptor and keeps its block.
      p_rcb->status &= static_cast<UINT8>(~BTA_AV_RC_CONN_MASK);
      APPL_TRACE_DEBUG("       shdl:%d, lidx:%d", p_rcb->shdl, p_rcb->lidx);
      if (tBTA_AV_SCB *p_scb = scb_of_shdl(p_rcb->shdl)) {
        std::memcpy(data.rc_close.peer_addr, p_scb->peer_addr, BD_ADDR_LEN);
        if (p_scb->rc_handle == p_rcb->handle) p_scb->rc_handle = BTA_AV_RC_HANDLE_NONE;
        APPL_TRACE_DEBUG("shdl:%d, srch:%d", p_rcb->shdl, p_scb->rc_handle);
      } else if (p_rcb->lidx == BTA_AV_RC_LIDX) {
        // No stream to take the address from, so the one in the message is reported, and the
        // rc-only link becomes free for another peer.
        tBTA_AV_LCB &lcb = p_cb->lcb[BTA_AV_NUM_LINKS];
        std::memcpy(data.rc_close.peer_addr, p->peer_addr, BD_ADDR_LEN);
        APPL_TRACE_DEBUG("rc_only closed bd_addr:%02x-%02x-%02x-%02x-%02x-%02x", p->peer_addr[0], p->peer_addr[1],
                         p->peer_addr[2], p->peer_addr[3], p->peer_addr[4], p->peer_addr[5]);
        lcb.lidx = 0;
        lcb.conn_msk = 0;
      }
      // With the stream index gone, bta_av_del_rc leaves the stream and its timer alone; the
      // stream's rc_handle was already cleared above.
      p_rcb->shdl = 0;
      p_rcb->lidx = 0;
      if (p_rcb->status & BTA_AV_RC_ROLE_ACP) {
        // An acceptor's handle is still open after the peer leaves and has to be closed. If it was
        // the rc-only one, this also clears rc_acp_handle, which is what lets the next lines put a
        // new acceptor in its place.
        bta_av_del_rc(p_rcb);
        if (p_cb->rc_acp_handle == BTA_AV_RC_HANDLE_NONE && (p_cb->features & BTA_AV_FEAT_RCTG))
          bta_av_rc_create(p_cb, AVCT_ACP, 0, BTA_AV_RC_LIDX);
      } else {
        p_rcb->handle = BTA_AV_RC_HANDLE_NONE;
        p_rcb->status = 0;
      }
    } else if (p_rcb->handle != BTA_AV_RC_HANDLE_NONE && (p_rcb->status & BTA_AV_RC_CONN_MASK)) {
      conn = true;
    }
  }
  if (!conn) bta_av_sm_execute(p_cb, BTA_AV_AVRC_NONE_EVT, nullptr);
  if (!found) {
    // No block has this handle any more, as when bta_av_del_rc emptied it before the close
    // arrived. The report is then made from the message alone.
    data.rc_close.rc_handle = p->handle;
    std::memcpy(data.rc_close.peer_addr, p->peer_addr, BD_ADDR_LEN);
  }
  bta_av_report(BTA_AV_RC_CLOSE_EVT, &data);
}

// Ties a newly connected channel to the stream with the same peer address, or to the rc-only link
// when there is none, then reports it and starts a feature search if the peer's features are
// unknown.
void bta_av_rc_opened(tBTA_AV_CB *p_cb, const BT_HDR *p_msg) {
  const auto *p = reinterpret_cast<const tBTA_AV_RC_CONN_CHG *>(p_msg->data);
  UINT8 shdl = 0;
  UINT8 disc = 0;
  tBTA_AV_SCB *p_scb = nullptr;
  for (UINT8 i = 0; i < BTA_AV_NUM_STRS; ++i) {
    tBTA_AV_SCB *p_s = p_cb->p_scb[i];
    if (p_s == nullptr || std::memcmp(p_s->peer_addr, p->peer_addr, BD_ADDR_LEN) != 0) continue;
    p_scb = p_s;
    p_scb->rc_handle = p->handle;
    shdl = static_cast<UINT8>(i + 1);
    APPL_TRACE_DEBUG("bta_av_rc_opened shdl:%d, srch %d", shdl, p_scb->rc_handle);
    APPL_TRACE_ERROR("use_rc:%d", p_scb->use_rc);
    bta_sys_stop_timer(&p_scb->timer);
    disc = p_scb->hndl;
    break;
  }
  tBTA_AV_RCB *p_rcb = rcb_of(p->handle);
  // The block may have been released while the open message was queued; there is nothing to report
  // then.
  if (p_rcb == nullptr || p_rcb->handle == BTA_AV_RC_HANDLE_NONE) {
    APPL_TRACE_ERROR("not a valid handle:%d any more", p->handle);
    return;
  }
  if (p_rcb->lidx == BTA_AV_RC_LIDX && shdl != 0) {
    // The peer came in on the rc-only acceptor, but its stream already has a block: the
    // two swap, and the other one waits on the rc-only link.
    tBTA_AV_RCB *p_rcb2 = bta_av_get_rcb_by_shdl(shdl);
    if (p_rcb2 != nullptr && p_rcb2 != p_rcb) {
      // Example: block 0 has lidx 1 and shdl 1, and the peer arrives on block 1, the rc-only
      // acceptor with shdl 0. Afterwards block 1 has lidx 1 and shdl 1, block 0 waits on the
      // rc-only link with shdl 0, and rc_acp_handle is 0 with index 1. The old lidx is saved
      // because the next line overwrites it.
      const UINT8 lidx = p_rcb2->lidx;
      p_rcb2->lidx = BTA_AV_RC_LIDX;
      p_rcb2->shdl = p_rcb->shdl;
      p_cb->rc_acp_handle = p_rcb2->handle;
      p_cb->rc_acp_idx = static_cast<UINT8>((p_rcb2 - p_cb->rcb) + 1);
      APPL_TRACE_DEBUG("switching RCB rc_acp_handle:%d idx:%d", p_cb->rc_acp_handle, p_cb->rc_acp_idx);
      p_rcb->lidx = lidx;
    }
  }
  p_rcb->shdl = shdl;
  APPL_TRACE_ERROR("bta_av_rc_opened rcb[%d] shdl:%d lidx:%d/%d", p->handle, shdl, p_rcb->lidx,
                   p_rcb->lidx ? p_cb->lcb[p_rcb->lidx - 1].lidx : 0);
  // Set before the use_rc test, so that bta_av_del_rc sees a connected acceptor and keeps the
  // block until the close arrives.
  p_rcb->status |= BTA_AV_RC_CONN_MASK;
  if (p_scb != nullptr && !p_scb->use_rc) {
    APPL_TRACE_ERROR("closing rc channel");
    bta_av_del_rc(p_rcb);
  } else if (p_scb == nullptr && p_cb->lcb[BTA_AV_NUM_LINKS].conn_msk == 0) {
    // The rc-only link holds one peer, hence the test that it is unused. Its address is kept so
    // that bta_av_conn_chg can recognise the peer when a stream follows; conn_msk 1 just marks the
    // entry as taken.
    tBTA_AV_LCB &lcb = p_cb->lcb[BTA_AV_NUM_LINKS];
    std::memcpy(lcb.addr, p->peer_addr, BD_ADDR_LEN);
    APPL_TRACE_DEBUG("rc_only bd_addr:%02x-%02x-%02x-%02x-%02x-%02x", lcb.addr[0], lcb.addr[1], lcb.addr[2],
                     lcb.addr[3], lcb.addr[4], lcb.addr[5]);
    lcb.lidx = BTA_AV_RC_LIDX;
    lcb.conn_msk = 1;
    p_rcb->lidx = BTA_AV_RC_LIDX;
    APPL_TRACE_ERROR("rcb[%d].lidx=%d, lcb.conn_msk=x%x", p->handle, p_rcb->lidx, lcb.conn_msk);
    // bta_av_rc_disc splits this value again into the marker and the block's handle. When neither
    // a stream nor the rc-only link applied, disc is still 0 and no search starts.
    disc = static_cast<UINT8>(BTA_AV_RC_ONLY_DISC | p->handle);
  }
  tBTA_AV data{};
  data.rc_open.rc_handle = p->handle;
  data.rc_open.peer_features = p_rcb->peer_features;
  std::memcpy(data.rc_open.peer_addr, p->peer_addr, BD_ADDR_LEN);
  data.rc_open.status = BTA_AV_SUCCESS;
  APPL_TRACE_DEBUG("local features:x%x peer_features:x%x", p_cb->features, data.rc_open.peer_features);
  if (data.rc_open.peer_features == 0) {
    // Not known yet: report a controller and find out.
    data.rc_open.peer_features = BTA_AV_FEAT_RCCT;
    bta_av_rc_disc(disc);
  }
  bta_av_report(BTA_AV_RC_OPEN_EVT, &data);
}

// Sends a pass-through command to the peer, provided the module acts as controller and the channel
// is connected; otherwise the request is dropped. The body is copied because the message is const
// and pass_cmd gets a pointer to the frame.
void bta_av_rc_remote_cmd(tBTA_AV_CB *p_cb, const BT_HDR *p_msg) {
  const UINT8 handle = static_cast<UINT8>(p_msg->layer_specific);
  const tBTA_AV_RCB *p_rcb = rcb_of(handle);
  if (!(p_cb->features & BTA_AV_FEAT_RCCT) || p_rcb == nullptr || !(p_rcb->status & BTA_AV_RC_CONN_MASK)) return;
  tBTA_AV_API_REMOTE_CMD cmd = *reinterpret_cast<const tBTA_AV_API_REMOTE_CMD *>(p_msg->data);
  bta_av_rc_ops().pass_cmd(handle, cmd.label, &cmd.msg);
}

namespace {
// A vendor-dependent request sent when the module has both feature bits and the handle
// names a block.
void send_vendor(const tBTA_AV_CB *p_cb, const BT_HDR *p_msg, tBTA_AV_FEAT needed,
                 UINT16 (*send)(UINT8, UINT8, tAVRC_MSG_VENDOR *)) {
  const UINT8 handle = static_cast<UINT8>(p_msg->layer_specific);
  if ((p_cb->features & needed) != needed || handle >= BTA_AV_NUM_RCB) return;
  tBTA_AV_API_VENDOR v = *reinterpret_cast<const tBTA_AV_API_VENDOR *>(p_msg->data);
  send(handle, v.label, &v.msg);
}
}  // namespace

// A command is sent in the controller role and a response in the target role, so the two wrappers
// differ in the role bit they demand; both also need the vendor feature.
void bta_av_rc_vendor_cmd(tBTA_AV_CB *p_cb, const BT_HDR *p_msg) {
  send_vendor(p_cb, p_msg, BTA_AV_FEAT_RCCT | BTA_AV_FEAT_VENDOR, bta_av_rc_ops().vendor_cmd);
}

void bta_av_rc_vendor_rsp(tBTA_AV_CB *p_cb, const BT_HDR *p_msg) {
  send_vendor(p_cb, p_msg, BTA_AV_FEAT_RCTG | BTA_AV_FEAT_VENDOR, bta_av_rc_ops().vendor_rsp);
}

void bta_av_rc_meta_rsp(tBTA_AV_CB *p_cb, const BT_HDR *p_msg) {
  const UINT8 handle = static_cast<UINT8>(p_msg->layer_specific);
  const auto *p = reinterpret_cast<const tBTA_AV_API_META_RSP *>(p_msg->data);
  // A response needs the target feature and a command the controller feature, in addition to
  // metadata support and a handle within the blocks.
  const bool allowed = (p_cb->features & BTA_AV_FEAT_METADATA) && handle < BTA_AV_NUM_RCB &&
                       ((p->is_rsp && (p_cb->features & BTA_AV_FEAT_RCTG)) ||
                        (!p->is_rsp && (p_cb->features & BTA_AV_FEAT_RCCT)));
  if (p->p_pkt == nullptr) return;
  // AVRCP takes the packet over; otherwise it is ours to free.
  if (allowed) bta_av_rc_ops().msg_req(handle, p->label, p->rsp_code, p->p_pkt);
  else GKI_freebuf(p->p_pkt);
}

// For a response that is not to be sent: the packet is a separate buffer that the message only
// points to, so it must be freed on its own.
void bta_av_rc_free_rsp(tBTA_AV_CB *, const BT_HDR *p_msg) {
  const auto *p = reinterpret_cast<const tBTA_AV_API_META_RSP *>(p_msg->data);
  if (p->p_pkt != nullptr) GKI_freebuf(p->p_pkt);
}

void bta_av_rc_free_msg(tBTA_AV_CB *, const BT_HDR *) {
  // The frame's copy lives in the message, which the system manager frees.
}

// Sorts a received frame. Pass-through commands are answered here and reported if accepted,
// responses are passed up, and vendor frames go to the application or are refused, depending on
// the vendor feature.
void bta_av_rc_msg(tBTA_AV_CB *p_cb, const BT_HDR *p_msg) {
  auto *p = reinterpret_cast<tBTA_AV_RC_MSG *>(const_cast<UINT8 *>(p_msg->data));
  tBTA_AV data{};
  tBTA_AV_EVT evt = 0;
  bool report = false;
  if (p->opcode == AVRC_OP_PASS_THRU) {
    tAVRC_MSG_PASS &pass = p->msg.pass;
    if (pass.hdr.ctype == AVRC_CMD_CTRL) {
      UINT8 rsp;
      // The vendor id and a missing table both mean not implemented. Otherwise the first table
      // gives accepted, and the second gives interim, but only if the configuration's rc_pass_rsp
      // asks for interim.
      if (pass.op_id == AVRC_ID_VENDOR || p_bta_av_rc_id == nullptr) rsp = AVRC_RSP_NOT_IMPL;
      else if (rc_id_set(p_bta_av_rc_id, pass.op_id)) rsp = AVRC_RSP_ACCEPT;
      else if (p_bta_av_cfg->rc_pass_rsp == AVRC_RSP_INTERIM && rc_id_set(p_bta_av_rc_id_ac, pass.op_id))
        rsp = AVRC_RSP_INTERIM;
      else rsp = AVRC_RSP_NOT_IMPL;
      APPL_TRACE_DEBUG("bta_av_rc_msg pass op 0x%x state %d rsp %d", pass.op_id, pass.state, rsp);
      // An interim result sends nothing from here. The event below carries it in hdr.ctype
      // together with the label, so the application can tell it from an accepted command.
      if (rsp != AVRC_RSP_INTERIM) {
        tAVRC_MSG_PASS ans = pass;
        ans.hdr.ctype = rsp;
        bta_av_rc_ops().pass_rsp(p->handle, p->label, &ans);
      }
      if (rsp == AVRC_RSP_ACCEPT || rsp == AVRC_RSP_INTERIM) {
        evt = BTA_AV_REMOTE_CMD_EVT;
        data.remote_cmd.rc_handle = p->handle;
        data.remote_cmd.rc_id = pass.op_id;
        data.remote_cmd.key_state = pass.state;
        data.remote_cmd.len = pass.pass_len;
        // Points into the message that bta_av_rc_msg_cback filled, so the data last no longer than
        // that message.
        data.remote_cmd.p_data = pass.p_pass_data;
        data.remote_cmd.hdr = pass.hdr;
        data.remote_cmd.hdr.ctype = rsp;
        data.remote_cmd.label = p->label;
        report = true;
      }
    } else if (pass.hdr.ctype <= AVRC_RSP_NOT_IMPL) {
      // Neither a control command nor a response from accepted upwards: the frame goes back as
      // rejected and the application is not told.
      tAVRC_MSG_PASS ans = pass;
      ans.hdr.ctype = AVRC_RSP_REJ;
      bta_av_rc_ops().pass_rsp(p->handle, p->label, &ans);
    } else {
      evt = BTA_AV_REMOTE_RSP_EVT;
      data.remote_rsp.rc_handle = p->handle;
      data.remote_rsp.rc_id = pass.op_id;
      data.remote_rsp.key_state = pass.state;
      data.remote_rsp.rsp_code = pass.hdr.ctype;
      data.remote_rsp.label = p->label;
      report = true;
    }
  } else if (p->opcode == AVRC_OP_VENDOR) {
    tAVRC_MSG_VENDOR &v = p->msg.vendor;
    const UINT8 ctype = v.hdr.ctype;
    if (p_cb->features & BTA_AV_FEAT_VENDOR) {
      // Types up to general inquiry are commands, those from accepted upwards are responses.
      // Anything between leaves evt at 0 and the frame is ignored.
      if (ctype <= AVRC_CMD_GEN_INQ) evt = BTA_AV_VENDOR_CMD_EVT;
      else if (ctype >= AVRC_RSP_ACCEPT) evt = BTA_AV_VENDOR_RSP_EVT;
      if (evt != 0) {
        data.vendor_cmd.rc_handle = p->handle;
        data.vendor_cmd.len = v.vendor_len;
        data.vendor_cmd.label = p->label;
        data.vendor_cmd.code = ctype;
        data.vendor_cmd.company_id = v.company_id;
        data.vendor_cmd.p_data = v.p_vendor_data;
        report = true;
      }
    } else if (ctype <= AVRC_CMD_GEN_INQ) {
      // Vendor-dependent commands are not for this application: echoed NOT IMPLEMENTED.
      tAVRC_MSG_VENDOR ans = v;
      ans.hdr.ctype = AVRC_RSP_NOT_IMPL;
      bta_av_rc_ops().vendor_rsp(p->handle, p->label, &ans);
    }
  }
  if (report) bta_av_report(evt, &data);
}

// Asks AVRCP to close the channel but leaves the block as it is; bta_av_rc_closed tidies up when
// the close is reported. The stream's timer is stopped first.
void bta_av_rc_close(tBTA_AV_CB *, const BT_HDR *p_msg) {
  const UINT16 handle = p_msg->layer_specific;
  if (handle >= BTA_AV_NUM_RCB) return;
  const tBTA_AV_RCB *p_rcb = &bta_av_cb.rcb[handle];
  APPL_TRACE_DEBUG("bta_av_rc_close handle: %d, status=0x%x", p_rcb->handle, p_rcb->status);
  if (p_rcb->handle == BTA_AV_RC_HANDLE_NONE) return;
  if (tBTA_AV_SCB *p_scb = scb_of_shdl(p_rcb->shdl)) bta_sys_stop_timer(&p_scb->timer);
  bta_av_ops().avrc_close(p_rcb->handle);
}

namespace {
const tBTA_AV_RC_OPS *g_rc_ops = &bta_av_default_rc_ops;
}  // namespace
const tBTA_AV_RC_OPS bta_av_default_rc_ops = {AVRC_PassCmd,   AVRC_PassRsp, AVRC_VendorCmd,
                                              AVRC_VendorRsp, AVRC_MsgReq,  AVRC_FindService};
// Swaps the table of AVRCP calls used in this module; null brings back the default. Only the
// pointer is kept, so the table passed in must outlive its use.
void bta_av_set_rc_ops(const tBTA_AV_RC_OPS *p_ops) { g_rc_ops = p_ops != nullptr ? p_ops : &bta_av_default_rc_ops; }
const tBTA_AV_RC_OPS &bta_av_rc_ops(void) { return *g_rc_ops; }
