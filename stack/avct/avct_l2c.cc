/*
 * Connects L2CAP to the AVCTP state machines, with one set of callbacks for the control channel
 * and one for browsing. Callbacks other than connection requests look up the block by channel id
 * and do nothing for an unknown id, apart from freeing a received buffer. A channel moves from
 * connecting to configuring, and counts as open only when both directions are configured, in
 * whichever order that happens. Opening, closing, data and congestion are then passed on as
 * events. The two sets differ mainly in how they treat crossing connections and the peer's MTU.
 */
#include <cstring>

#include "avct_int.h"

namespace {

// Control channel.
void avct_l2c_connect_ind_cback(BD_ADDR bd_addr, UINT16 lcid, UINT16, UINT8 id) {
  // A peer without a link gets a new one. A peer with a link is already connected or connecting,
  // so its request is accepted only if it crosses ours and a connection allows that.
  UINT16 result = L2CAP_CONN_OK;
  tAVCT_LCB *p_lcb = avct_lcb_by_bd(bd_addr);
  if (p_lcb != nullptr) {
    // Only a connection that lets a crossing channel in decides; with none, refuse.
    result = L2CAP_CONN_NO_RESOURCES;
    for (auto &ccb : avct_cb.ccb) {
      if (!(ccb.allocated & AVCT_ALOC_LCB) || ccb.p_lcb != p_lcb) continue;
      AVCT_TRACE_DEBUG("avct_l2c_is_ct control:x%x", ccb.cc.control);
      if (!(ccb.cc.control & AVCT_PASSIVE)) continue;
      if (p_lcb->ch_state != AVCT_CH_OPEN) {
        // Our own pending channel id is kept here because ch_lcid is about to be replaced by the
        // peer's. If ours is 0x41 and the peer's 0x42, conflict_lcid becomes 0x41 and ch_lcid
        // 0x42.
        p_lcb->conflict_lcid = p_lcb->ch_lcid;
        AVCT_TRACE_DEBUG("avct_l2c_connect_ind_cback conflict_lcid:0x%x", p_lcb->conflict_lcid);
        result = L2CAP_CONN_OK;
      }
      break;
    }
  } else {
    p_lcb = avct_lcb_alloc(bd_addr);
    if (p_lcb == nullptr) result = L2CAP_CONN_NO_RESOURCES;
  }
  AVCT_TRACE_DEBUG("avct_l2c_connect_ind_cback: 0x%x, res: %d, ch_state: %d", lcid, result,
                   p_lcb != nullptr ? p_lcb->ch_state : 0);
  L2CA_ConnectRsp(bd_addr, id, lcid, result, L2CAP_CONN_OK);
  // Past this point p_lcb is not null, since a failed allocation has set a refusal.
  if (result != L2CAP_CONN_OK) return;
  p_lcb->ch_state = AVCT_CH_CFG;
  p_lcb->ch_lcid = lcid;
  avct_l2c_send_cfg_req(lcid);
}

void ll_close(tAVCT_LCB *p_lcb, UINT16 result) {
  tAVCT_LCB_EVT data{};
  data.result = result;
  avct_lcb_event(p_lcb, AVCT_LCB_LL_CLOSE_EVT, &data);
}

// Reached once per channel setup, from whichever of the two configuration callbacks completes the
// pair. The channel state is set first so that it already reads open while the event runs.
void both_configured(tAVCT_LCB *p_lcb) {
  p_lcb->ch_state = AVCT_CH_OPEN;
  avct_lcb_event(p_lcb, AVCT_LCB_LL_OPEN_EVT, nullptr);
}

void avct_l2c_connect_cfm_cback(UINT16 lcid, UINT16 result) {
  tAVCT_LCB *p_lcb = avct_lcb_by_lcid(lcid);
  if (p_lcb == nullptr) return;
  // In this state our request is still the channel in use, so its result decides: success starts
  // configuration, and failure closes the link unless the id is the one set aside as conflicting.
  if (p_lcb->ch_state == AVCT_CH_CONN) {
    if (result == L2CAP_CONN_OK) {
      p_lcb->ch_state = AVCT_CH_CFG;
      avct_l2c_send_cfg_req(lcid);
    } else if (lcid == p_lcb->conflict_lcid) {
      p_lcb->conflict_lcid = 0;
    } else {
      ll_close(p_lcb, result);
    }
  } else if (lcid == p_lcb->conflict_lcid) {
    // Our crossing channel came up after the peer's was taken: drop ours.
    if (result == L2CAP_CONN_OK) L2CA_DisconnectReq(lcid);
    // Whether it came up or failed, the set-aside channel needs no more tracking.
    p_lcb->conflict_lcid = 0;
  }
}

void avct_l2c_config_ind_cback(UINT16 lcid, tL2CAP_CFG_INFO *p_cfg) {
  tAVCT_LCB *p_lcb = avct_lcb_by_lcid(lcid);
  if (p_lcb == nullptr) return;
  // Has to be read before the structure is wiped. A request without an MTU means the L2CAP default
  // applies.
  p_lcb->peer_mtu = p_cfg->mtu_present ? p_cfg->mtu : L2CAP_DEFAULT_MTU;
  // The peer's structure is reused for the answer; with everything zero it accepts the request and
  // carries no options.
  std::memset(p_cfg, 0, sizeof(*p_cfg));
  L2CA_ConfigRsp(lcid, p_cfg);
  // A repeated request still updates the MTU and is answered, but must not report the channel open
  // a second time.
  if (!(p_lcb->ch_flags & AVCT_L2C_CFG_IND_DONE)) {
    p_lcb->ch_flags |= AVCT_L2C_CFG_IND_DONE;
    if (p_lcb->ch_flags & AVCT_L2C_CFG_CFM_DONE) both_configured(p_lcb);
  }
}

void avct_l2c_config_cfm_cback(UINT16 lcid, tL2CAP_CFG_INFO *p_cfg) {
  tAVCT_LCB *p_lcb = avct_lcb_by_lcid(lcid);
  if (p_lcb == nullptr || p_lcb->ch_state != AVCT_CH_CFG) return;
  if (p_cfg->result != L2CAP_CFG_OK) {
    // Kept because the channel is now disconnected and that confirmation brings its own result;
    // avct_l2c_disconnect_cfm_cback reports this one instead.
    p_lcb->ch_result = p_cfg->result;
    L2CA_DisconnectReq(lcid);
    AVCT_TRACE_DEBUG("ERROR avct_l2c_config_cfm_cback L2CA_DisconnectReq %d ", p_lcb->ch_state);
    return;
  }
  p_lcb->ch_flags |= AVCT_L2C_CFG_CFM_DONE;
  if (p_lcb->ch_flags & AVCT_L2C_CFG_IND_DONE) both_configured(p_lcb);
}

void avct_l2c_disconnect_ind_cback(UINT16 lcid, BOOLEAN ack_needed) {
  tAVCT_LCB *p_lcb = avct_lcb_by_lcid(lcid);
  if (p_lcb == nullptr) return;
  if (ack_needed) L2CA_DisconnectRsp(lcid);
  ll_close(p_lcb, AVCT_RESULT_CLOSED);
}

void avct_l2c_disconnect_cfm_cback(UINT16 lcid, UINT16 result) {
  tAVCT_LCB *p_lcb = avct_lcb_by_lcid(lcid);
  if (p_lcb == nullptr) return;
  // A stored configuration failure wins over the plain result: with 2 stored and 0 confirmed, the
  // link is told 2. It is then cleared so a later close does not report it again.
  UINT16 res = p_lcb->ch_result != 0 ? p_lcb->ch_result : result;
  p_lcb->ch_result = 0;
  ll_close(p_lcb, res);
}

// The buffer is handed over with the event; with no link to take it, it has to be freed here.
void avct_l2c_data_ind_cback(UINT16 lcid, BT_HDR *p_buf) {
  tAVCT_LCB *p_lcb = avct_lcb_by_lcid(lcid);
  if (p_lcb == nullptr) {
    AVCT_TRACE_WARNING("ERROR -> avct_l2c_data_ind_cback drop buffer");
    GKI_freebuf(p_buf);
    return;
  }
  tAVCT_LCB_EVT data{};
  data.p_buf = p_buf;
  avct_lcb_event(p_lcb, AVCT_LCB_LL_MSG_EVT, &data);
}

void avct_l2c_congestion_ind_cback(UINT16 lcid, BOOLEAN is_congested) {
  tAVCT_LCB *p_lcb = avct_lcb_by_lcid(lcid);
  if (p_lcb == nullptr) return;
  tAVCT_LCB_EVT data{};
  data.cong = is_congested;
  avct_lcb_event(p_lcb, AVCT_LCB_LL_CONG_EVT, &data);
}

// Browsing channel.
void avct_l2c_br_connect_ind_cback(BD_ADDR bd_addr, UINT16 lcid, UINT16, UINT8 id) {
  // Browsing is accepted only beside an existing control link, and only while the channel's block
  // is free. Unlike the control channel, a crossing request is simply refused.
  tAVCT_LCB *p_lcb = avct_lcb_by_bd(bd_addr);
  tAVCT_BCB *p_bcb = p_lcb != nullptr ? avct_bcb_by_lcb(p_lcb) : nullptr;
  if (p_bcb == nullptr || p_bcb->allocated) {
    L2CA_ErtmConnectRsp(bd_addr, id, lcid, L2CAP_CONN_NO_RESOURCES, L2CAP_CONN_OK, &avct_l2c_br_ertm_info);
    return;
  }
  // Claims the block for this link, which also makes a second request fail the test above.
  p_bcb->allocated = p_lcb->allocated;
  L2CA_ErtmConnectRsp(bd_addr, id, lcid, L2CAP_CONN_OK, L2CAP_CONN_OK, &avct_l2c_br_ertm_info);
  p_bcb->ch_state = AVCT_CH_CFG;
  p_bcb->ch_lcid = lcid;
  avct_l2c_br_send_cfg_req(lcid);
}

void br_ll_close(tAVCT_BCB *p_bcb, UINT16 result) {
  tAVCT_LCB_EVT data{};
  data.result = result;
  avct_bcb_event(p_bcb, AVCT_LCB_LL_CLOSE_EVT, &data);
}

void br_configured(tAVCT_BCB *p_bcb) {
  p_bcb->ch_state = AVCT_CH_OPEN;
  avct_bcb_event(p_bcb, AVCT_LCB_LL_OPEN_EVT, nullptr);
}

void avct_l2c_br_connect_cfm_cback(UINT16 lcid, UINT16 result) {
  tAVCT_BCB *p_bcb = avct_bcb_by_lcid(lcid);
  // A late or repeated confirmation is ignored, so it cannot restart the configuration.
  if (p_bcb == nullptr || p_bcb->ch_state != AVCT_CH_CONN) return;
  if (result != L2CAP_CONN_OK) {
    br_ll_close(p_bcb, result);
    return;
  }
  p_bcb->ch_state = AVCT_CH_CFG;
  avct_l2c_br_send_cfg_req(lcid);
}

void avct_l2c_br_config_ind_cback(UINT16 lcid, tL2CAP_CFG_INFO *p_cfg) {
  tAVCT_BCB *p_bcb = avct_bcb_by_lcid(lcid);
  if (p_bcb == nullptr) return;
  // The answer keeps the retransmission, FCS and extended flow options as the peer gave them.
  p_cfg->qos_present = FALSE;
  p_cfg->flush_to_present = FALSE;
  // Settles the MTU used for sending. A peer offering 1000 is taken as is, and the answer leaves
  // the MTU out; 2000 is cut to 1691 and the answer says so; 200 is below 335 and is rejected
  // further down with 335 as the proposal.
  if (p_cfg->mtu_present) {
    p_bcb->peer_mtu = p_cfg->mtu;
    p_cfg->mtu_present = FALSE;
    if (p_bcb->peer_mtu > AVCT_L2C_MAX_MTU) {
      p_bcb->peer_mtu = AVCT_L2C_MAX_MTU;
      p_cfg->mtu_present = TRUE;
      p_cfg->mtu = AVCT_L2C_MAX_MTU;
    }
  } else {
    p_bcb->peer_mtu = L2CAP_DEFAULT_MTU;
  }
  AVCT_TRACE_DEBUG("avct_l2c_br_config_ind_cback peer_mtu:%d use:%d", p_bcb->peer_mtu, AVCT_L2C_MAX_MTU);
  if (p_bcb->peer_mtu < AVCT_MIN_BROWSE_MTU) {
    p_cfg->result = L2CAP_CFG_UNACCEPTABLE_PARAMS;
    p_cfg->mtu_present = TRUE;
    p_cfg->mtu = AVCT_MIN_BROWSE_MTU;
  } else {
    p_cfg->result = L2CAP_CFG_OK;
  }
  L2CA_ConfigRsp(lcid, p_cfg);
  // After a rejection the peer's direction stays unconfigured, so the channel cannot open until an
  // acceptable request arrives.
  if (p_cfg->result != L2CAP_CFG_OK) return;
  if (!(p_bcb->ch_flags & AVCT_L2C_CFG_IND_DONE)) {
    p_bcb->ch_flags |= AVCT_L2C_CFG_IND_DONE;
    if (p_bcb->ch_flags & AVCT_L2C_CFG_CFM_DONE) br_configured(p_bcb);
  }
}

void avct_l2c_br_config_cfm_cback(UINT16 lcid, tL2CAP_CFG_INFO *p_cfg) {
  tAVCT_BCB *p_bcb = avct_bcb_by_lcid(lcid);
  if (p_bcb == nullptr || p_bcb->ch_state != AVCT_CH_CFG) return;
  if (p_cfg->result != L2CAP_CFG_OK) {
    // Remembered for the disconnect confirmation, as on the control channel.
    p_bcb->ch_result = p_cfg->result;
    L2CA_DisconnectReq(lcid);
    return;
  }
  p_bcb->ch_flags |= AVCT_L2C_CFG_CFM_DONE;
  if (p_bcb->ch_flags & AVCT_L2C_CFG_IND_DONE) br_configured(p_bcb);
}

void avct_l2c_br_disconnect_ind_cback(UINT16 lcid, BOOLEAN ack_needed) {
  tAVCT_BCB *p_bcb = avct_bcb_by_lcid(lcid);
  if (p_bcb == nullptr) return;
  if (ack_needed) L2CA_DisconnectRsp(lcid);
  br_ll_close(p_bcb, AVCT_RESULT_CLOSED);
}

void avct_l2c_br_disconnect_cfm_cback(UINT16 lcid, UINT16 result) {
  tAVCT_BCB *p_bcb = avct_bcb_by_lcid(lcid);
  if (p_bcb == nullptr) return;
  // The reason configuration failed, if there is one, takes the place of the disconnect result.
  UINT16 res = p_bcb->ch_result != 0 ? p_bcb->ch_result : result;
  p_bcb->ch_result = 0;
  br_ll_close(p_bcb, res);
}

void avct_l2c_br_data_ind_cback(UINT16 lcid, BT_HDR *p_buf) {
  tAVCT_BCB *p_bcb = avct_bcb_by_lcid(lcid);
  if (p_bcb == nullptr) {
    GKI_freebuf(p_buf);
    return;
  }
  tAVCT_LCB_EVT data{};
  data.p_buf = p_buf;
  avct_bcb_event(p_bcb, AVCT_LCB_LL_MSG_EVT, &data);
}

void avct_l2c_br_congestion_ind_cback(UINT16 lcid, BOOLEAN is_congested) {
  tAVCT_BCB *p_bcb = avct_bcb_by_lcid(lcid);
  if (p_bcb == nullptr) return;
  tAVCT_LCB_EVT data{};
  data.cong = is_congested;
  avct_bcb_event(p_bcb, AVCT_LCB_LL_CONG_EVT, &data);
}

}  // namespace

// Entries are matched to callbacks by position, so the null ones must stay in place for events not
// handled here.
const tL2CAP_APPL_INFO avct_l2c_appl = {
    avct_l2c_connect_ind_cback,    avct_l2c_connect_cfm_cback,    nullptr,
    avct_l2c_config_ind_cback,     avct_l2c_config_cfm_cback,     avct_l2c_disconnect_ind_cback,
    avct_l2c_disconnect_cfm_cback, nullptr,                       avct_l2c_data_ind_cback,
    avct_l2c_congestion_ind_cback, nullptr};

const tL2CAP_APPL_INFO avct_l2c_br_appl = {
    avct_l2c_br_connect_ind_cback,    avct_l2c_br_connect_cfm_cback,    nullptr,
    avct_l2c_br_config_ind_cback,     avct_l2c_br_config_cfm_cback,     avct_l2c_br_disconnect_ind_cback,
    avct_l2c_br_disconnect_cfm_cback, nullptr,                          avct_l2c_br_data_ind_cback,
    avct_l2c_br_congestion_ind_cback, nullptr};

// Offered in the configuration request, and its mode is also used in the ERTM settings below, so
// the two cannot disagree.
const tL2CAP_FCR_OPTS avct_l2c_br_fcr_opts_def = {L2CAP_FCR_ERTM_MODE, 10, 20, 2000, 12000, 0};

const tL2CAP_ERTM_INFO avct_l2c_br_ertm_info = {avct_l2c_br_fcr_opts_def.mode, L2CAP_FCR_CHAN_OPT_ERTM,
                                                GKI_POOL_ID_3, GKI_POOL_ID_3, GKI_POOL_ID_3, GKI_POOL_ID_3};

// Offers the MTU stored by AVCT_Register, which is at least 48.
void avct_l2c_send_cfg_req(UINT16 lcid) {
  tL2CAP_CFG_INFO cfg{};
  cfg.mtu_present = TRUE;
  cfg.mtu = avct_cb.mtu;
  L2CA_ConfigReq(lcid, &cfg);
  AVCT_TRACE_DEBUG("avct_l2c snd Cfg Req");
}

// Besides the MTU, at least 335, this asks for the retransmission mode that browsing runs on.
void avct_l2c_br_send_cfg_req(UINT16 lcid) {
  tL2CAP_CFG_INFO cfg{};
  cfg.mtu_present = TRUE;
  cfg.mtu = avct_cb.mtu_br;
  cfg.fcr_present = TRUE;
  cfg.fcr = avct_l2c_br_fcr_opts_def;
  L2CA_ConfigReq(lcid, &cfg);
}
