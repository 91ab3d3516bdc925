// AVDTP's L2CAP callbacks: incoming and outgoing channels on PSM 0x19, the security check
// of the signalling channel, configuration in either order, data and congestion.
#include <cstring>

#include "av_hooks.h"
#include "avdt_int.h"
#include "btm_api.h"
#include "btm_int.h"

namespace {

// PENDING is only an interim answer, sent while the security check runs. NO_RESOURCES covers both
// a failed allocation and a clash with our own outgoing connection. NO_PSM goes to a known peer
// when no media entry is waiting for its channel.
constexpr UINT16 L2CAP_CONN_OK = 0;
constexpr UINT16 L2CAP_CONN_PENDING = 1;
constexpr UINT16 L2CAP_CONN_NO_PSM = 2;
constexpr UINT16 L2CAP_CONN_SECURITY_BLOCK = 3;
constexpr UINT16 L2CAP_CONN_NO_RESOURCES = 4;

// The caller must have set my_mtu and my_flush_to already. The lcid is stored before
// avdt_l2c_send_cfg, which reads it from the entry, and the state becomes AVDT_AD_ST_CFG first
// because avdt_l2c_config_cfm_cback ignores a confirmation in any other state.
void accept_and_configure(tAVDT_TC_TBL *p_tbl, const BD_ADDR bd_addr, UINT8 id, UINT16 lcid) {
  L2CA_ConnectRsp(bd_addr, id, lcid, L2CAP_CONN_OK, 0);
  avdt_ad_set_lcid(p_tbl, lcid);
  p_tbl->state = AVDT_AD_ST_CFG;
  avdt_l2c_send_cfg(p_tbl);
}

// Completes an incoming signalling connection. The entry is looked up by its state, so a result
// that arrives after the entry has left AVDT_AD_ST_SEC_ACP is ignored. The id and lcid for the
// answer come from the entry, where avdt_l2c_connect_ind_cback stored them.
void avdt_sec_check_complete_term(BD_ADDR bd_addr, void *, UINT8 res) {
  AVDT_TRACE_DEBUG("avdt_sec_check_complete_term res: %d", res);
  tAVDT_CCB *p_ccb = avdt_ccb_by_bd(bd_addr);
  if (p_ccb == nullptr) return;
  tAVDT_TC_TBL *p_tbl = avdt_ad_tc_tbl_by_st(AVDT_CHAN_SIG, p_ccb, AVDT_AD_ST_SEC_ACP);
  if (p_tbl == nullptr) return;
  if (res == BTM_SUCCESS) {
    accept_and_configure(p_tbl, bd_addr, p_tbl->id, p_tbl->lcid);
  } else {
    L2CA_ConnectRsp(bd_addr, p_tbl->id, p_tbl->lcid, L2CAP_CONN_SECURITY_BLOCK, 0);
    avdt_ad_tc_close_ind(p_tbl);
  }
}

// Completes an outgoing signalling connection. The peer has already accepted the channel here, so
// success goes straight to configuration and failure needs a disconnect request instead of a
// connect response.
void avdt_sec_check_complete_orig(BD_ADDR bd_addr, void *, UINT8 res) {
  AVDT_TRACE_DEBUG("avdt_sec_check_complete_orig res: %d", res);
  tAVDT_CCB *p_ccb = avdt_ccb_by_bd(bd_addr);
  if (p_ccb == nullptr) return;
  tAVDT_TC_TBL *p_tbl = avdt_ad_tc_tbl_by_st(AVDT_CHAN_SIG, p_ccb, AVDT_AD_ST_SEC_INT);
  if (p_tbl == nullptr) return;
  if (res == BTM_SUCCESS) {
    // cfg_flags stays untouched: the peer's configuration request may have arrived during the
    // check, and its AVDT_L2C_CFG_IND_DONE bit must survive.
    p_tbl->state = AVDT_AD_ST_CFG;
    avdt_l2c_send_cfg(p_tbl);
  } else {
    L2CA_DisconnectReq(p_tbl->lcid);
    avdt_ad_tc_close_ind(p_tbl);
  }
}

// A peer without a link control block is opening the signalling channel, which goes through the
// security check. A peer that has one can only be adding a media channel, which is accepted
// without a further check.
void avdt_l2c_connect_ind_cback(BD_ADDR bd_addr, UINT16 lcid, UINT16, UINT8 id) {
  tAVDT_CCB *p_ccb = avdt_ccb_by_bd(bd_addr);
  if (p_ccb == nullptr) {
    p_ccb = avdt_ccb_alloc(bd_addr);
    tAVDT_TC_TBL *p_tbl = p_ccb != nullptr ? avdt_ad_tc_tbl_alloc(p_ccb) : nullptr;
    if (p_tbl == nullptr) {
      AVDT_TRACE_WARNING("avdt_l2c_connect_ind_cback: no resources lcid: 0x%x", lcid);
      // A link block allocated just above must not outlive the failure to get a channel entry.
      if (p_ccb != nullptr) avdt_ccb_dealloc(p_ccb, nullptr);
      L2CA_ConnectRsp(bd_addr, id, lcid, L2CAP_CONN_NO_RESOURCES, 0);
      return;
    }
    p_tbl->tcid = 0;
    p_tbl->cfg_flags = AVDT_L2C_CFG_CONN_ACP;
    p_tbl->state = AVDT_AD_ST_SEC_ACP;
    p_tbl->my_mtu = avdt_cb.rcb.ctrl_mtu;
    p_tbl->my_flush_to = 0xFFFF;
    // The security callback receives no L2CAP id, so the entry keeps it for the final connect
    // response.
    p_tbl->id = id;
    avdt_ad_set_lcid(p_tbl, lcid);
    // The entry must be complete before this call, since the check can finish and run the callback
    // before the call returns.
    const tBTM_STATUS r = btm_sec_mx_access_request(bd_addr, AVDT_PSM, FALSE, BTM_SEC_PROTO_AVDT, 0,
                                                    avdt_sec_check_complete_term, nullptr);
    // The state is looked up again because the callback may already have sent the final answer,
    // and a "pending" after it would contradict it.
    if (r == BTM_CMD_STARTED) {
      // Still waiting for the check: the peer hears "pending" until it completes.
      if (avdt_ad_tc_tbl_by_st(AVDT_CHAN_SIG, p_ccb, AVDT_AD_ST_SEC_ACP) == p_tbl)
        L2CA_ConnectRsp(bd_addr, id, lcid, L2CAP_CONN_PENDING, 0);
    }
    return;
  }
  // Our own signalling connection to this peer is under way: it wins.
  if (avdt_ad_tc_tbl_by_st(AVDT_CHAN_SIG, p_ccb, AVDT_AD_ST_CONN) != nullptr) {
    L2CA_ConnectRsp(bd_addr, id, lcid, L2CAP_CONN_NO_RESOURCES, 0);
    return;
  }
  tAVDT_TC_TBL *p_tbl = avdt_ad_tc_tbl_by_st(AVDT_CHAN_MEDIA, p_ccb, AVDT_AD_ST_ACP);
  if (p_tbl == nullptr) {
    L2CA_ConnectRsp(bd_addr, id, lcid, L2CAP_CONN_NO_PSM, 0);
    return;
  }
  // Plain assignment drops both DONE bits along with the old role, so this channel's configuration
  // starts afresh.
  p_tbl->cfg_flags = AVDT_L2C_CFG_CONN_ACP;
  accept_and_configure(p_tbl, bd_addr, id, lcid);
}

// A nonzero tcid marks a stream's channel, which skips the security check and is configured at
// once. The signalling channel, tcid 0, must pass the check first.
void avdt_l2c_connect_cfm_cback(UINT16 lcid, UINT16 result) {
  AVDT_TRACE_DEBUG("avdt_l2c_connect_cfm_cback lcid: %d, result: %d", lcid, result);
  tAVDT_TC_TBL *p_tbl = avdt_ad_tc_tbl_by_lcid(lcid);
  if (p_tbl == nullptr || p_tbl->state != AVDT_AD_ST_CONN) return;
  if (result != L2CAP_CONN_OK) {
    avdt_ad_tc_close_ind(p_tbl);
    return;
  }
  if (p_tbl->tcid != 0) {
    p_tbl->state = AVDT_AD_ST_CFG;
    avdt_l2c_send_cfg(p_tbl);
    return;
  }
  tAVDT_CCB *p_ccb = avdt_ccb_by_idx(p_tbl->ccb_idx);
  if (p_ccb == nullptr) return;
  p_tbl->cfg_flags = AVDT_L2C_CFG_CONN_INT;
  // Set before the request, because avdt_sec_check_complete_orig finds the entry by this state.
  p_tbl->state = AVDT_AD_ST_SEC_INT;
  btm_sec_mx_access_request(p_ccb->peer_addr, AVDT_PSM, TRUE, BTM_SEC_PROTO_AVDT, 0,
                            avdt_sec_check_complete_orig, nullptr);
}

// The channel opens on whichever comes second, this request or the confirmation of ours. A
// repeated request is answered and updates peer_mtu, but does not open the channel again.
void avdt_l2c_config_ind_cback(UINT16 lcid, tL2CAP_CFG_INFO *p_cfg) {
  tAVDT_TC_TBL *p_tbl = avdt_ad_tc_tbl_by_lcid(lcid);
  if (p_tbl == nullptr) return;
  p_tbl->peer_mtu = p_cfg->mtu_present ? p_cfg->mtu : AVDT_DEFAULT_MTU;
  AVDT_TRACE_DEBUG("peer_mtu: %d, lcid: x%x", p_tbl->peer_mtu, lcid);
  // Value initialisation leaves the result at zero, which is success, and no options present.
  tL2CAP_CFG_INFO rsp{};
  L2CA_ConfigRsp(lcid, &rsp);
  if (p_tbl->cfg_flags & AVDT_L2C_CFG_IND_DONE) return;
  p_tbl->cfg_flags |= AVDT_L2C_CFG_IND_DONE;
  if (p_tbl->cfg_flags & AVDT_L2C_CFG_CFM_DONE) avdt_ad_tc_open_ind(p_tbl);
}

void avdt_l2c_config_cfm_cback(UINT16 lcid, tL2CAP_CFG_INFO *p_cfg) {
  tAVDT_TC_TBL *p_tbl = avdt_ad_tc_tbl_by_lcid(lcid);
  if (p_tbl == nullptr || p_tbl->state != AVDT_AD_ST_CFG) return;
  if (p_cfg->result != 0) {
    // The entry is not closed here; avdt_l2c_disconnect_cfm_cback does that when the disconnect
    // completes.
    L2CA_DisconnectReq(lcid);
    return;
  }
  p_tbl->cfg_flags |= AVDT_L2C_CFG_CFM_DONE;
  if (p_tbl->cfg_flags & AVDT_L2C_CFG_IND_DONE) avdt_ad_tc_open_ind(p_tbl);
}

void avdt_l2c_disconnect_ind_cback(UINT16 lcid, BOOLEAN ack_needed) {
  AVDT_TRACE_DEBUG("avdt_l2c_disconnect_ind_cback lcid: %d, ack_needed: %d", lcid, ack_needed);
  tAVDT_TC_TBL *p_tbl = avdt_ad_tc_tbl_by_lcid(lcid);
  if (p_tbl == nullptr) return;
  if (ack_needed) L2CA_DisconnectRsp(lcid);
  avdt_ad_tc_close_ind(p_tbl);
}

void avdt_l2c_disconnect_cfm_cback(UINT16 lcid, UINT16 result) {
  AVDT_TRACE_DEBUG("avdt_l2c_disconnect_cfm_cback lcid: %d, result: %d", lcid, result);
  if (tAVDT_TC_TBL *p_tbl = avdt_ad_tc_tbl_by_lcid(lcid)) avdt_ad_tc_close_ind(p_tbl);
}

// The buffer is owned here: each path either hands it on or frees it.
void avdt_l2c_data_ind_cback(UINT16 lcid, BT_HDR *p_buf) {
  tAVDT_TC_TBL *p_tbl = avdt_ad_tc_tbl_by_lcid(lcid);
  if (p_tbl == nullptr) {
    GKI_freebuf(p_buf);
    return;
  }
  // Zero is signalling, odd is media and even is reporting: tcid 3 gives media, tcid 4 gives
  // reporting.
  const UINT8 type = p_tbl->tcid == 0 ? AVDT_CHAN_SIG : (p_tbl->tcid & 1) ? AVDT_CHAN_MEDIA : AVDT_CHAN_REPORT;
  p_buf->layer_specific = type;
  DispAvdtMsg(p_buf, 1);
  if (type == AVDT_CHAN_SIG) {
    tAVDT_CCB *p_ccb = avdt_ccb_by_idx(p_tbl->ccb_idx);
    if (p_ccb != nullptr && p_ccb->allocated)
      avdt_msg_ind(p_ccb, p_buf);
    else
      GKI_freebuf(p_buf);
    return;
  }
  // Both indexes are checked before rt_tbl is read; the table leads from link and channel to the
  // stream's handle.
  tAVDT_SCB *p_scb = p_tbl->ccb_idx < AVDT_NUM_LINKS && p_tbl->tcid < AVDT_NUM_RT_TBL
                         ? avdt_scb_by_hdl(avdt_cb.ad.rt_tbl[p_tbl->ccb_idx][p_tbl->tcid].scb_hdl)
                         : nullptr;
  if (p_scb != nullptr && p_scb->allocated)
    avdt_scb_event(p_scb, AVDT_SCB_TC_DATA_EVT, p_buf);
  else
    GKI_freebuf(p_buf);
}

void avdt_l2c_congestion_ind_cback(UINT16 lcid, BOOLEAN congested) {
  tAVDT_TC_TBL *p_tbl = avdt_ad_tc_tbl_by_lcid(lcid);
  if (p_tbl == nullptr) return;
  if (p_tbl->tcid == 0) {
    if (tAVDT_CCB *p_ccb = avdt_ccb_by_idx(p_tbl->ccb_idx); p_ccb != nullptr && p_ccb->allocated) {
      tAVDT_CCB_EVT e{};
      e.llcong = congested;
      avdt_ccb_event(p_ccb, AVDT_CCB_LL_CONG_EVT, &e);
    }
    return;
  }
  if (p_tbl->ccb_idx >= AVDT_NUM_LINKS || p_tbl->tcid >= AVDT_NUM_RT_TBL) return;
  if (tAVDT_SCB *p_scb = avdt_scb_by_hdl(avdt_cb.ad.rt_tbl[p_tbl->ccb_idx][p_tbl->tcid].scb_hdl);
      p_scb != nullptr && p_scb->allocated) {
    // The event takes a pointer, and this local is valid only until the call returns.
    BOOLEAN c = congested;
    avdt_scb_event(p_scb, AVDT_SCB_TC_CONG_EVT, &c);
  }
}

}  // namespace

// The entries are positional, so their order must follow the fields of tL2CAP_APPL_INFO.
const tL2CAP_APPL_INFO avdt_l2c_appl = {
    avdt_l2c_connect_ind_cback,    avdt_l2c_connect_cfm_cback,    nullptr, avdt_l2c_config_ind_cback,
    avdt_l2c_config_cfm_cback,     avdt_l2c_disconnect_ind_cback, avdt_l2c_disconnect_cfm_cback, nullptr,
    avdt_l2c_data_ind_cback,       avdt_l2c_congestion_ind_cback, nullptr};

// Offers only the MTU and the flush timeout. lcid, my_mtu and my_flush_to must be set in the entry
// beforehand.
void avdt_l2c_send_cfg(tAVDT_TC_TBL *p_tbl) {
  tL2CAP_CFG_INFO cfg{};
  cfg.mtu_present = TRUE;
  cfg.mtu = p_tbl->my_mtu;
  cfg.flush_to_present = TRUE;
  cfg.flush_to = p_tbl->my_flush_to;
  L2CA_ConfigReq(p_tbl->lcid, &cfg);
}
