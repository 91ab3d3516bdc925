// interim: enhanced retransmission and streaming modes are not built: channels allow and prefer basic mode only; a peer asking another mode gets one counter-proposal of basic mode and then a disconnection, an owner asking another mode is refused, and a frame of another mode is freed.
#include <cstring>

#include "btu.h"
#include "l2c_int.h"

UINT8 l2c_fcr_chk_chan_modes(tL2C_CCB *p_ccb) {
  tL2C_LCB *p_lcb = p_ccb->p_lcb;
  UINT32 ext = p_lcb != nullptr ? p_lcb->peer_ext_features : 0;
  if (!(ext & L2CAP_EXTFEA_ENH_RETRANS)) p_ccb->ertm_info.allowed_modes &= static_cast<UINT8>(~L2CAP_FCR_CHAN_OPT_ERTM);
  if (!(ext & L2CAP_EXTFEA_STREAM_MODE)) p_ccb->ertm_info.allowed_modes &= static_cast<UINT8>(~L2CAP_FCR_CHAN_OPT_STREAM);
  if (p_ccb->ertm_info.allowed_modes == 0) L2CAP_TRACE_WARNING("L2CAP - Peer does not support our desired channel types");
  return p_ccb->ertm_info.allowed_modes;
}

BOOLEAN l2c_fcr_adj_our_req_options(tL2C_CCB *p_ccb, tL2CAP_CFG_INFO *p_cfg) {
  if (p_cfg->fcr_present && p_cfg->fcr.mode != p_ccb->ertm_info.preferred_mode) {
    L2CAP_TRACE_WARNING("l2c_fcr_adj_our_req_options - preferred_mode (%d), does not match mode (%d)",
                        p_ccb->ertm_info.preferred_mode, p_cfg->fcr.mode);
    // Only basic mode is built: an owner asking another mode is refused.
    if (p_cfg->fcr.mode != L2CAP_FCR_BASIC_MODE) return FALSE;
  }
  if (p_cfg->fcr_present && (p_ccb->config_done & RECONFIG_FLAG) == 0) {
    if (l2c_fcr_chk_chan_modes(p_ccb) == 0) {
      l2cu_disconnect_chnl(p_ccb);
      return FALSE;
    }
    p_cfg->fcr_present = FALSE;
    p_cfg->fcs_present = FALSE;
    p_cfg->ext_flow_spec_present = FALSE;
  }
  p_cfg->fcr.mode = L2CAP_FCR_BASIC_MODE;
  p_ccb->local_cfg.fcr_present = FALSE;
  p_ccb->local_cfg.fcr.mode = L2CAP_FCR_BASIC_MODE;
  return TRUE;
}

UINT8 l2c_fcr_process_peer_cfg_req(tL2C_CCB *p_ccb, tL2CAP_CFG_INFO *p_cfg) {
  if (p_ccb->p_lcb != nullptr) p_ccb->p_lcb->info_req_pending = FALSE;
  UINT8 peer_mode = p_cfg->fcr_present ? p_cfg->fcr.mode : L2CAP_FCR_BASIC_MODE;
  L2CAP_TRACE_EVENT("l2c_fcr_process_peer_cfg_req() CFG fcr_present:%d fcr.mode:%d CCB FCR mode:%d preferred: %u allowed:%u",
                    p_cfg->fcr_present, p_cfg->fcr.mode, p_ccb->local_cfg.fcr.mode, p_ccb->ertm_info.preferred_mode,
                    p_ccb->ertm_info.allowed_modes);
  if (peer_mode == L2CAP_FCR_BASIC_MODE) {
    p_ccb->fcr_in_cfg_rsp = FALSE;
    p_ccb->peer_cfg.fcr_present = p_cfg->fcr_present;
    p_ccb->peer_cfg.fcr.mode = L2CAP_FCR_BASIC_MODE;
    if (p_cfg->fcr_present) p_ccb->peer_opt_bits |= L2CAP_CH_CFG_MASK_FCR;
    return L2CAP_PEER_CFG_OK;
  }
  // We prefer basic: counter-propose it once, then give up.
  p_cfg->fcr = {L2CAP_FCR_BASIC_MODE, 0, 0, 0, 0, 0};
  p_ccb->local_cfg.fcr.rtrans_tout = p_ccb->local_cfg.fcr.mon_tout = p_ccb->local_cfg.fcr.mps = 0;
  if (p_ccb->mode_counter_sent) return L2CAP_PEER_CFG_DISCONNECT;
  p_ccb->mode_counter_sent = TRUE;
  return L2CAP_PEER_CFG_UNACCEPTABLE;
}

void l2c_fcr_adj_our_rsp_options(tL2C_CCB *p_ccb, tL2CAP_CFG_INFO *p_cfg) {
  p_cfg->fcr_present = p_ccb->fcr_in_cfg_rsp;
  if (p_cfg->fcr_present) {
    p_ccb->local_cfg.fcr.rtrans_tout = p_ccb->local_cfg.fcr.mon_tout = 0;
    p_cfg->fcr = p_ccb->peer_cfg.fcr;
  }
}

BOOLEAN l2c_fcr_renegotiate_chan(tL2C_CCB *p_ccb, tL2CAP_CFG_INFO *p_cfg) {
  // Basic is the only mode: a peer refusing it leaves nothing to fall back to.
  if (!p_cfg->fcr_present || (p_ccb->config_done & RECONFIG_FLAG) || p_cfg->result != L2CAP_CFG_UNACCEPTABLE_PARAMS ||
      p_cfg->fcr.mode == p_ccb->local_cfg.fcr.mode)
    return FALSE;
  L2CAP_TRACE_WARNING("L2C CFG:  Channels incompatible (local %d, peer %d)", p_ccb->local_cfg.fcr.mode, p_cfg->fcr.mode);
  l2cu_disconnect_chnl(p_ccb);
  return FALSE;
}

void l2c_fcr_cleanup(tL2C_CCB *p_ccb) {
  btu_stop_quick_timer(&p_ccb->fcrb.ack_timer);
  btu_stop_quick_timer(&p_ccb->fcrb.mon_retrans_timer);
  while (void *p = GKI_dequeue(&p_ccb->fcrb.retrans_q)) GKI_freebuf(p);
  tGKI_TIMER_ENTRY ack = p_ccb->fcrb.ack_timer, mon = p_ccb->fcrb.mon_retrans_timer;
  std::memset(&p_ccb->fcrb, 0, sizeof(p_ccb->fcrb));
  p_ccb->fcrb.ack_timer = ack;
  p_ccb->fcrb.mon_retrans_timer = mon;
}

void l2c_fcr_proc_pdu(tL2C_CCB *, BT_HDR *p_buf) { GKI_freebuf(p_buf); }
void l2c_fcr_proc_tout(tL2C_CCB *) {}
void l2c_fcr_proc_ack_tout(tL2C_CCB *) {}
void l2c_fcr_start_timer(tL2C_CCB *) {}
BT_HDR *l2c_fcr_get_next_xmit_sdu_seg(tL2C_CCB *, UINT16) { return nullptr; }
BOOLEAN l2c_fcr_is_flow_controlled(tL2C_CCB *) { return FALSE; }
