// AVDTP adaptation layer: the transport-channel table that maps L2CAP channels onto the
// signalling link and the streams' media and reporting channels.
#include "avdt_int.h"
#include "av_hooks.h"
#include "btm_api.h"
#include "l2c_api.h"

namespace {

// Reverses avdt_ad_type_to_tcid without needing the stream: tcid 3 is the media channel of stream
// 2 and tcid 4 its reporting channel.
UINT8 tc_type(UINT8 tcid) {
  if (tcid == 0) return AVDT_CHAN_SIG;
  return (tcid & 1) ? AVDT_CHAN_MEDIA : AVDT_CHAN_REPORT;
}

}  // namespace

void avdt_ad_init() {
  avdt_cb.ad = tAVDT_AD{};
  for (auto &t : avdt_cb.ad.tc_tbl) t.peer_mtu = AVDT_DEFAULT_MTU;
}

UINT8 avdt_ad_type_to_tcid(UINT8 type, tAVDT_SCB *p_scb) {
  // A missing stream also gives 0, the signalling channel's tcid.
  if (type == AVDT_CHAN_SIG || p_scb == nullptr) return 0;
  // Stream h has tcid 2h - 1 for media and 2h for reporting.
  const UINT8 hdl = static_cast<UINT8>(p_scb - avdt_cb.scb + 1);
  // Relies on the reporting type being one above the media type: handle 2 gives 4 - 1 + 0 = 3 for
  // media and 4 for reporting.
  return static_cast<UINT8>(2 * hdl - 1 + (type - AVDT_CHAN_MEDIA));
}

tAVDT_TC_TBL *avdt_ad_tc_tbl_by_type(UINT8 type, tAVDT_CCB *p_ccb, tAVDT_SCB *p_scb) {
  const UINT8 tcid = avdt_ad_type_to_tcid(type, p_scb);
  const UINT8 ccb_idx = avdt_ccb_to_idx(p_ccb);
  // The link and the tcid together name a channel. Unused entries are skipped because they keep
  // the tcid and link of their last use.
  for (auto &t : avdt_cb.ad.tc_tbl)
    if (t.state != AVDT_AD_ST_UNUSED && t.tcid == tcid && t.ccb_idx == ccb_idx) return &t;
  return nullptr;
}

// Finds the first entry in a given state; a null p_ccb accepts any link.
tAVDT_TC_TBL *avdt_ad_tc_tbl_by_st(UINT8 type, tAVDT_CCB *p_ccb, UINT8 state) {
  for (auto &t : avdt_cb.ad.tc_tbl) {
    if (t.state != state) continue;
    // Separates signalling from stream channels only, so asking for media can also return a
    // reporting channel.
    if ((type == AVDT_CHAN_SIG) != (t.tcid == 0)) continue;
    if (p_ccb == nullptr || t.ccb_idx == avdt_ccb_to_idx(p_ccb)) return &t;
  }
  return nullptr;
}

tAVDT_TC_TBL *avdt_ad_tc_tbl_by_lcid(UINT16 lcid) {
  // L2CAP gives channel ids from 0x40; only the ten this table indexes can be ours.
  if (lcid < AVDT_LCID_FIRST || lcid >= AVDT_LCID_FIRST + AVDT_NUM_LCID) return nullptr;
  const UINT8 idx = avdt_cb.ad.lcid_tbl[lcid - AVDT_LCID_FIRST];
  if (idx >= AVDT_NUM_TC_TBL) return nullptr;
  tAVDT_TC_TBL *t = &avdt_cb.ad.tc_tbl[idx];
  // A slot in lcid_tbl is not cleared when its channel closes, so it can lead to an unused or
  // reused entry. Comparing the state and the id catches both.
  return (t->state != AVDT_AD_ST_UNUSED && t->lcid == lcid) ? t : nullptr;
}

UINT8 avdt_ad_tc_tbl_to_idx(const tAVDT_TC_TBL *p_tbl) { return static_cast<UINT8>(p_tbl - avdt_cb.ad.tc_tbl); }

tAVDT_TC_TBL *avdt_ad_tc_tbl_alloc(tAVDT_CCB *p_ccb) {
  for (auto &t : avdt_cb.ad.tc_tbl)
    if (t.state == AVDT_AD_ST_UNUSED) {
      // Closing resets only some fields, so the entry is cleared here before its next use.
      t = tAVDT_TC_TBL{};
      t.peer_mtu = AVDT_DEFAULT_MTU;
      t.ccb_idx = avdt_ccb_to_idx(p_ccb);
      // Leaving the unused state reserves the entry. Its tcid is still 0, and the caller must set
      // the real one.
      t.state = AVDT_AD_ST_IDLE;
      return &t;
    }
  return nullptr;
}

// Stores the id in the entry, in the table that leads from id to entry, and in the routing table.
// The entry's ccb_idx and tcid must be set beforehand, since they choose the routing slot.
void avdt_ad_set_lcid(tAVDT_TC_TBL *p_tbl, UINT16 lcid) {
  p_tbl->lcid = lcid;
  if (lcid >= AVDT_LCID_FIRST && lcid < AVDT_LCID_FIRST + AVDT_NUM_LCID) {
    avdt_cb.ad.lcid_tbl[lcid - AVDT_LCID_FIRST] = avdt_ad_tc_tbl_to_idx(p_tbl);
    AVDT_TRACE_DEBUG("avdt_cb.ad.lcid_tbl[%d] = %d", lcid - AVDT_LCID_FIRST, avdt_ad_tc_tbl_to_idx(p_tbl));
  }
  if (p_tbl->ccb_idx < AVDT_NUM_LINKS && p_tbl->tcid < AVDT_NUM_RT_TBL) {
    avdt_cb.ad.rt_tbl[p_tbl->ccb_idx][p_tbl->tcid].lcid = lcid;
    AVDT_TRACE_DEBUG("avdt_cb.ad.rt_tbl[%d][%d].lcid = 0x%x", p_tbl->ccb_idx, p_tbl->tcid, lcid);
  }
}

void avdt_ad_tc_close_ind(tAVDT_TC_TBL *p_tbl) {
  // These values are copied because the entry is released before the owner is told, and the
  // owner's handler may open a new channel in the same entry.
  const UINT8 old = p_tbl->state;
  const UINT8 tcid = p_tbl->tcid;
  const UINT8 ccb_idx = p_tbl->ccb_idx;
  AVDT_TRACE_DEBUG("avdt_ad_tc_close_ind tcid: %d, old: %d", tcid, old);
  p_tbl->peer_mtu = AVDT_DEFAULT_MTU;
  p_tbl->cfg_flags = 0;
  p_tbl->state = AVDT_AD_ST_UNUSED;
  if (tcid == 0) {
    if (tAVDT_CCB *p_ccb = avdt_ccb_by_idx(ccb_idx); p_ccb != nullptr && p_ccb->allocated)
      avdt_ccb_event(p_ccb, AVDT_CCB_LL_CLOSE_EVT, nullptr);
    return;
  }
  if (ccb_idx >= AVDT_NUM_LINKS || tcid >= AVDT_NUM_RT_TBL) return;
  // The routing table leads back to the stream through the handle that avdt_ad_open_req stored. A
  // stream that has since been freed gets no event.
  if (tAVDT_SCB *p_scb = avdt_scb_by_hdl(avdt_cb.ad.rt_tbl[ccb_idx][tcid].scb_hdl);
      p_scb != nullptr && p_scb->allocated) {
    // Carries the state from before the close, which the entry itself no longer holds.
    tAVDT_SCB_TC_CLOSE close{old, tcid, tc_type(tcid)};
    avdt_scb_event(p_scb, AVDT_SCB_TC_CLOSE_EVT, &close);
  }
}

void avdt_ad_tc_open_ind(tAVDT_TC_TBL *p_tbl) {
  p_tbl->state = AVDT_AD_ST_OPEN;
  if (p_tbl->tcid == 0) {
    L2CA_SetTxPriority(p_tbl->lcid, 0);
    tAVDT_CCB *p_ccb = avdt_ccb_by_idx(p_tbl->ccb_idx);
    if (p_ccb == nullptr) return;
    // 1 when the peer opened the channel and 0 when this side did; the role travels to the link in
    // the event's err_param field.
    p_ccb->ll_role = (p_tbl->cfg_flags & AVDT_L2C_CFG_CONN_ACP) ? 1 : 0;
    tAVDT_CCB_EVT e{};
    e.msg.hdr.err_param = p_ccb->ll_role;
    avdt_ccb_event(p_ccb, AVDT_CCB_LL_OPEN_EVT, &e);
    return;
  }
  if (p_tbl->ccb_idx >= AVDT_NUM_LINKS || p_tbl->tcid >= AVDT_NUM_RT_TBL) return;
  tAVDT_SCB *p_scb = avdt_scb_by_hdl(avdt_cb.ad.rt_tbl[p_tbl->ccb_idx][p_tbl->tcid].scb_hdl);
  if (p_scb == nullptr || !p_scb->allocated) return;
  AVDT_TRACE_DEBUG("tcid: %d, type: %d", p_tbl->tcid, tc_type(p_tbl->tcid));
  tAVDT_SCB_TC_OPEN open{};
  // The header's err_code field carries the channel type here, not an error.
  open.hdr.err_code = tc_type(p_tbl->tcid);
  open.peer_mtu = p_tbl->peer_mtu;
  open.lcid = p_tbl->lcid;
  avdt_scb_event(p_scb, AVDT_SCB_TC_OPEN_EVT, &open);
}

// Reserves an entry for a channel. With role 1 it waits for the peer to connect, otherwise it
// connects at once. A failure reaches the owner as a close event, possibly before this function
// returns.
void avdt_ad_open_req(UINT8 type, tAVDT_CCB *p_ccb, tAVDT_SCB *p_scb, UINT8 role) {
  tAVDT_TC_TBL *p_tbl = avdt_ad_tc_tbl_alloc(p_ccb);
  if (p_tbl == nullptr) {
    // Every entry is in use: the channel is refused, and its owner hears of it at once.
    AVDT_TRACE_WARNING("avdt_ad_open_req: no free channel entry, type: %d", type);
    if (type == AVDT_CHAN_SIG) {
      avdt_ccb_event(p_ccb, AVDT_CCB_LL_CLOSE_EVT, nullptr);
    } else if (p_scb != nullptr) {
      const UINT8 tcid = avdt_ad_type_to_tcid(type, p_scb);
      tAVDT_SCB_TC_CLOSE close{AVDT_AD_ST_UNUSED, tcid, type};
      avdt_scb_event(p_scb, AVDT_SCB_TC_CLOSE_EVT, &close);
    }
    return;
  }
  p_tbl->tcid = avdt_ad_type_to_tcid(type, p_scb);
  AVDT_TRACE_DEBUG("avdt_ad_open_req: type: %d, role: %d, tcid:%d", type, role, p_tbl->tcid);
  if (type == AVDT_CHAN_SIG) {
    p_tbl->my_mtu = avdt_cb.rcb.ctrl_mtu;
    // 0xFFFF tells L2CAP never to flush signalling packets; streams bring their own timeout.
    p_tbl->my_flush_to = 0xFFFF;
  } else {
    p_tbl->my_mtu = p_scb->cs.mtu;
    p_tbl->my_flush_to = p_scb->cs.flush_to;
    const UINT8 hdl = static_cast<UINT8>(p_scb - avdt_cb.scb + 1);
    // Must be in place before the connect request, since the open and close reports find the
    // stream through it.
    avdt_cb.ad.rt_tbl[p_tbl->ccb_idx][p_tbl->tcid].scb_hdl = hdl;
    AVDT_TRACE_DEBUG("avdt_cb.ad.rt_tbl[%d][%d].scb_hdl = %d", p_tbl->ccb_idx, p_tbl->tcid, hdl);
  }
  if (role == 1) {
    p_tbl->state = AVDT_AD_ST_ACP;
    return;
  }
  p_tbl->state = AVDT_AD_ST_CONN;
  const UINT16 lcid = L2CA_ConnectReq(AVDT_PSM, p_ccb->peer_addr);
  if (lcid == 0) {
    // The request failed at once: this frees the entry and tells the owner through the usual close
    // path.
    avdt_ad_tc_close_ind(p_tbl);
    return;
  }
  avdt_ad_set_lcid(p_tbl, lcid);
}

void avdt_ad_close_req(UINT8 type, tAVDT_CCB *p_ccb, tAVDT_SCB *p_scb) {
  tAVDT_TC_TBL *p_tbl = avdt_ad_tc_tbl_by_type(type, p_ccb, p_scb);
  if (p_tbl == nullptr) return;
  AVDT_TRACE_DEBUG("avdt_ad_close_req state: %d", p_tbl->state);
  // The peer has not connected yet, so L2CAP has no channel to disconnect and the entry is closed
  // directly. In other states it stays in use after the disconnect request.
  if (p_tbl->state == AVDT_AD_ST_ACP) {
    avdt_ad_tc_close_ind(p_tbl);
    return;
  }
  L2CA_DisconnectReq(p_tbl->lcid);
}

// Takes over p_buf in both outcomes: it is freed when there is no channel and handed to L2CAP
// otherwise. Callers must not touch it again, even after L2CAP_DW_FAILED.
UINT8 avdt_ad_write_req(UINT8 type, tAVDT_CCB *p_ccb, tAVDT_SCB *p_scb, BT_HDR *p_buf) {
  p_buf->layer_specific = type;
  const tAVDT_TC_TBL *p_tbl = avdt_ad_tc_tbl_by_type(type, p_ccb, p_scb);
  if (p_tbl == nullptr) {
    AVDT_TRACE_WARNING("avdt_ad_write_req no channel type=%d", type);
    GKI_freebuf(p_buf);
    return L2CAP_DW_FAILED;
  }
  DispAvdtMsg(p_buf, 0);
  return L2CA_DataWrite(p_tbl->lcid, p_buf);
}
