// The FM receiver module's actions: enable and disable, the request-and-report cycle,
// busy answers and deferral, and the settings built so far.
#include <cstring>

#include "bta_fm_int.h"

namespace {

const tBTA_FM_OPS *ops_or_default(const tBTA_FM_OPS *p) { return p != nullptr ? p : &bta_fm_default_ops; }

tBTM_STATUS vendor_cmd(UINT16 opcode, UINT8 len, UINT8 *p, tBTM_VSC_CMPL_CB *p_cb) {
  return BTM_VendorSpecificCommand(opcode, len, p, p_cb);
}

void report(tBTA_FM_EVT evt, tBTA_FM &data) {
  if (bta_fm_cb.p_cback != nullptr) bta_fm_cb.p_cback(evt, &data);
  else APPL_TRACE_WARNING("bta_fm: report %d dropped, no callback", evt);
}

// Work of a later stage: a request gets the failed status, anything else is dropped.
void unbuilt(const char *name, BT_HDR *p_msg) {
  APPL_TRACE_WARNING("bta_fm: %s is not built yet", name);
  if (p_msg != nullptr && p_msg->event <= BTA_FM_API_COMBO_SFREQ_EVT) {
    bta_fm_cb.pending_evt = static_cast<UINT8>(p_msg->event & 0x7F);
    bta_fm_report_now(BTA_FM_STATUS_FAILED);
  }
}

}  // namespace

const tBTA_FM_OPS bta_fm_default_ops = {vendor_cmd, BTM_RegisterForVSEvents, BTM_ReadLocalVersion};
const tBTA_FM_OPS *p_bta_fm_ops = &bta_fm_default_ops;
void bta_fm_set_ops(const tBTA_FM_OPS *p_ops) { p_bta_fm_ops = ops_or_default(p_ops); }

void bta_fm_report_now(tBTA_FM_STATUS status) {
  bta_fm_cb.status = status;
  bta_fm_cb.pending_evt |= 0x80;
  bta_fm_post_msg(BTA_FM_INT_CMPL_EVT, nullptr);
}

void bta_fm_api_enable(BT_HDR *p_msg) {
  if (bta_fm_cb.enabled) return;
  const auto *b = bta_sys_body<tBTA_FM_API_ENABLE>(p_msg);
  std::memset(&bta_fm_cb, 0, sizeof(bta_fm_cb));
  bta_fm_cb.state = BTA_FM_ACTIVE_ST;
  bta_fm_cb.enabled = 1;
  bta_fm_cb.p_cback = b->p_cback;
  bta_fm_cb.features = b->features;
  bta_fm_cb.app_id = b->app_id;
  bta_fm_sm_execute(BTA_FM_INT_ENABLE_EVT, p_msg);
}

void bta_fm_enable(BT_HDR *) {
  tBTA_FM_CB &cb = bta_fm_cb;
  const UINT8 rds = cb.features & (BTA_FM_RDS_BIT | BTA_FM_RBDS_BIT);
  APPL_TRACE_DEBUG("bta_fm_enable. RDS_MODE =%s",
                   (cb.features & BTA_FM_RBDS_BIT) ? "RBDS" : (cb.features & BTA_FM_RDS_BIT) ? "RDS" : "None");
  cb.rssi_thresh = 85;
  cb.region = cb.features & BTA_FM_REGION_MASK;
  if (cb.region > 4) {
    // The band table has five regions; another would index past it.
    APPL_TRACE_WARNING("bta_fm_enable: region %d unknown, region 0 used", cb.region);
    cb.region = 0;
  }
  cb.snr_crit = 32;
  cb.sch_mode = 0xFF;
  cb.pending_evt = BTA_FM_ENABLE_EVT;
  cb.cur_freq = p_bta_fm_cfg->band[cb.region].low;
  cb.nfloor = 93;
  cb.volume = 0;
  tBTM_VERSION_INFO v = {};
  cb.chip_version = p_bta_fm_ops->read_version(&v) == BTM_SUCCESS ? v.lmp_subversion : 0;
  bta_fm_vnd_cmd_write_1b(0x00, rds ? 3 : 1, 0);
  if (p_bta_fm_cfg->enable_delay > 0)
    bta_sys_start_timer(&cb.timer, BTA_FM_ENABLE_TOUT_EVT, p_bta_fm_cfg->enable_delay);
  else
    bta_fm_init_delay(nullptr);
}

void bta_fm_init_delay(BT_HDR *) {
  tBTA_FM_CB &cb = bta_fm_cb;
  bta_sys_stop_timer(&cb.timer);
  bta_fm_vnd_cmd_write_1b(0x02, (cb.features & BTA_FM_RBDS_BIT) ? 3 : 2, 0);
  cb.aud_mode = 0;
  const tBTA_FM_BAND &band = p_bta_fm_cfg->band[cb.region];
  UINT8 fm_ctl = static_cast<UINT8>(2 | (cb.region == 2 ? 1 : 0));
  if (cb.chip_version == 0x410B || cb.chip_version == 0x2222) {
    bta_fm_vnd_cmd_write_1b(0x01, fm_ctl, 0);
  } else if (cb.region >= 3) {
    bta_fm_write_search_boundary(band.high, band.low, 0);
  } else {
    bta_fm_write_search_boundary(0, 0, BTA_FM_REG_CHECKED);
    bta_fm_vnd_cmd_write_1b(0x01, fm_ctl, 0);
  }
  bta_fm_vnd_cmd_read(0x4D, 0, 1);
  cb.aud_path = 0;
  cb.aud_ctl = static_cast<UINT16>(band.aud_bits | 0x1D);
  bta_fm_vnd_cmd_write_2b(0x05, cb.aud_ctl, BTA_FM_CHECKED_REPORT);
  p_bta_fm_ops->register_vse(bta_fm_rcv_intrp_cback, TRUE);
}

void bta_fm_disable(BT_HDR *) {
  tBTA_FM_CB &cb = bta_fm_cb;
  cb.pending_evt = BTA_FM_DISABLE_EVT;
  if (cb.pcm_reg & 0x80) bta_fm_vnd_cmd_write_1b(0x4D, static_cast<UINT8>(cb.pcm_reg & 0x7F), 0);
  cb.aud_ctl = 0x0002;
  bta_fm_vnd_cmd_write_2b(0x05, cb.aud_ctl, BTA_FM_REG_CHECKED);
  bta_fm_vnd_cmd_write_1b(0x00, 0, BTA_FM_CHECKED_REPORT);
  cb.aud_path = 0;
}

void bta_fm_disable_cmpl(BT_HDR *) {
  tBTA_FM_CB &cb = bta_fm_cb;
  bta_sys_stop_timer(&cb.timer);
  bta_sys_stop_timer(&cb.maint_timer);
  bta_sys_stop_timer(&cb.rds_timer);
  bta_sys_stop_timer(&cb.ber_timer);
  tBTA_FM data = {};
  data.status = cb.status;
  report(BTA_FM_DISABLE_EVT, data);
  p_bta_fm_ops->register_vse(bta_fm_rcv_intrp_cback, FALSE);
  std::memset(&bta_fm_cb, 0, sizeof(bta_fm_cb));
}

void bta_fm_int_cmpl(BT_HDR *) {
  tBTA_FM_CB &cb = bta_fm_cb;
  if (!(cb.pending_evt & 0x80)) return;
  cb.pending_evt &= 0x7F;
  tBTA_FM_EVT evt = cb.pending_evt;
  if (evt == BTA_FM_DISABLE_EVT) {
    bta_fm_post_msg(BTA_FM_INT_DISABLE_EVT, nullptr);
    return;
  }
  tBTA_FM data = {};
  data.status = cb.status;
  switch (evt) {
    case BTA_FM_TUNE_EVT: {
      // The channel report: the RSSI and the frequency reached.
      UINT16 f = bta_fm_to_api(cb.cur_freq);
      data.bytes[1] = cb.rssi;
      data.bytes[2] = static_cast<UINT8>(f);
      data.bytes[3] = static_cast<UINT8>(f >> 8);
      break;
    }
    case BTA_FM_MUTE_AUD_EVT: data.bytes[1] = (cb.aud_ctl & 0x0002) ? 1 : 0; break;
    case BTA_FM_VOLUME_EVT:
      data.bytes[2] = static_cast<UINT8>(cb.volume);
      data.bytes[3] = static_cast<UINT8>(cb.volume >> 8);
      break;
    default: break;
  }
  cb.status = BTA_FM_STATUS_OK;
  cb.pending_evt = 0xFF;
  report(evt, data);
}

void bta_fm_notify(BT_HDR *p_msg) {
  if (p_msg == nullptr || p_msg->event > BTA_FM_API_COMBO_SFREQ_EVT || bta_fm_cb.p_cback == nullptr) return;
  tBTA_FM_EVT evt = p_msg->event == BTA_FM_API_COMBO_SFREQ_EVT ? BTA_FM_SEARCH_CMPL_EVT
                                                               : static_cast<tBTA_FM_EVT>(p_msg->event & 0xFF);
  tBTA_FM data = {};
  data.status = BTA_FM_STATUS_BUSY;
  UINT16 f = p_msg->event == BTA_FM_API_TFREQ_EVT ? bta_sys_body<tBTA_FM_API_TUNE>(p_msg)->freq
                                                  : bta_fm_to_api(bta_fm_cb.cur_freq);
  data.bytes[2] = static_cast<UINT8>(f);
  data.bytes[3] = static_cast<UINT8>(f >> 8);
  bta_fm_cb.p_cback(evt, &data);
}

// One deferred request: a later one replaces it. Copied by the message's own length.
void bta_fm_q_evt(BT_HDR *p_msg) {
  if (p_msg == nullptr) return;
  UINT16 n = static_cast<UINT16>(BT_HDR_SIZE + bta_fm_body_len(p_msg->event));
  std::memcpy(bta_fm_cb.q_msg, p_msg, n);
  bta_fm_cb.q_flag = 1;
}

void bta_fm_next_inq(BT_HDR *) {
  tBTA_FM_CB &cb = bta_fm_cb;
  if (cb.q_flag) {
    if ((cb.pending_evt & 0x7F) != BTA_FM_AF_JMP_EVT) bta_fm_int_cmpl(nullptr);
    if (cb.enabled) {
      const auto *q = reinterpret_cast<const BT_HDR *>(cb.q_msg);
      bta_fm_post_msg(q->event, q);
    }
    cb.q_flag = 0;
  }
  cb.state = BTA_FM_ACTIVE_ST;
}

void bta_fm_mute_aud(BT_HDR *p_msg) {
  tBTA_FM_CB &cb = bta_fm_cb;
  cb.pending_evt = BTA_FM_MUTE_AUD_EVT;
  UINT16 v = bta_sys_body<tBTA_FM_API_MUTE>(p_msg)->mute ? (cb.aud_ctl | 0x0002) : (cb.aud_ctl & ~0x0002);
  if (v == cb.aud_ctl) {
    bta_fm_report_now(BTA_FM_STATUS_OK);
    return;
  }
  cb.aud_ctl = v;
  bta_fm_vnd_cmd_write_2b(0x05, v, BTA_FM_CHECKED_REPORT);
}

void bta_volume_ctrl(BT_HDR *p_msg) {
  bta_fm_cb.pending_evt = BTA_FM_VOLUME_EVT;
  UINT16 v = p_msg->layer_specific;
  if (v > 256) {
    bta_fm_report_now(BTA_FM_STATUS_FAILED);
    return;
  }
  bta_fm_vnd_cmd_write_2b(0xF8, v, BTA_FM_REG_CHECKED);
  bta_fm_vnd_cmd_read(0xF8, BTA_FM_REG_REPORT, 2);
}

void bta_fm_tune_freq(BT_HDR *p_msg) {
  tBTA_FM_CB &cb = bta_fm_cb;
  cb.pending_evt = BTA_FM_TUNE_EVT;
  UINT16 api = bta_sys_body<tBTA_FM_API_TUNE>(p_msg)->freq;
  UINT16 chip = bta_fm_to_chip(api);
  const tBTA_FM_BAND &band = p_bta_fm_cfg->band[cb.region];
  if (api < 6400 || chip < band.low || chip > band.high) {
    APPL_TRACE_WARNING("Frequency(%d) Converted: %u  out of range", api, chip);
    APPL_TRACE_WARNING("low = %d high = %d", band.low, band.high);
    bta_fm_report_now(BTA_FM_STATUS_BAD_FREQ);
    return;
  }
  cb.cur_freq = chip;
  cb.flags &= static_cast<UINT8>(~0x10);
  cb.op_flags |= BTA_FM_OP_RUNNING;
  bta_fm_sch_tune_op(1, chip);
}

void bta_fm_sch_tune_op(UINT8 how, UINT16 freq) {
  bta_fm_cb.op_flags |= BTA_FM_OP_AWAIT_INTR;
  bta_fm_vnd_cmd_write_2b(0x0A, freq, 0);
  bta_fm_set_mask(0x0003, 0, BTA_FM_RDS_FLAG_TOUT_EVT, 15000);
  bta_fm_vnd_cmd_write_1b(0x09, how, BTA_FM_REG_CHECKED);
}

void bta_fm_update_maint(UINT16 mask) {
  tBTA_FM_CB &cb = bta_fm_cb;
  if (!(cb.flags & 0x10)) return;
  if (mask != 0) bta_fm_vnd_cmd_write_2b(0x10, cb.intr_mask, 0);
  bta_sys_stop_timer(&cb.maint_timer);
  INT32 every = p_bta_fm_cfg->poll_interval.load();
  if ((cb.flags & 0x03) && every > 0) bta_sys_start_timer(&cb.maint_timer, BTA_FM_UPD_TOUT_EVT, every);
}

// After a tune interrupt (or its time-out): the RSSI and the frequency reached, reported.
void bta_fm_cur_freq(BT_HDR *) {
  tBTA_FM_CB &cb = bta_fm_cb;
  if (cb.status == BTA_FM_STATUS_OK && (cb.pending_evt & 0x7F) != BTA_FM_SEARCH_EVT) {
    cb.flags |= 0x10;
    bta_fm_update_maint(1);
  }
  bta_fm_vnd_cmd_read(0x0F, 0, 1);
  bta_fm_vnd_cmd_read(0x0A, BTA_FM_REG_REPORT, 2);
}

void bta_fm_flag_tout(BT_HDR *p_msg) {
  bta_sys_stop_timer(&bta_fm_cb.timer);
  bta_fm_cb.status = BTA_FM_STATUS_NO_INTERRUPT;
  bta_fm_cur_freq(p_msg);
}

// interim: the search, RDS, settings and jump actions below are later stages.
void bta_fm_scan_freq(BT_HDR *p) { unbuilt("bta_fm_scan_freq", p); }
void bta_fm_abort(BT_HDR *p) { unbuilt("bta_fm_abort", p); }
void bta_fm_read_rds(BT_HDR *p) { unbuilt("bta_fm_read_rds", p); }
void bta_fm_set_rds_mode(BT_HDR *p) { unbuilt("bta_fm_set_rds_mode", p); }
void bta_fm_set_aud_mode(BT_HDR *p) { unbuilt("bta_fm_set_aud_mode", p); }
void bta_fm_set_audio_path(BT_HDR *p) { unbuilt("bta_fm_set_audio_path", p); }
void bta_fm_update_aud_data(BT_HDR *p) { unbuilt("bta_fm_update_aud_data", p); }
void bta_fm_live_update(BT_HDR *p) { unbuilt("bta_fm_live_update", p); }
void bta_fm_set_deemphasis(BT_HDR *p) { unbuilt("bta_fm_set_deemphasis", p); }
void bta_fm_check_rds(BT_HDR *p) { unbuilt("bta_fm_check_rds", p); }
void bta_fm_find_af(BT_HDR *p) { unbuilt("bta_fm_find_af", p); }
void bta_fm_af_jump(BT_HDR *p) { unbuilt("bta_fm_af_jump", p); }
void bta_fm_jump_cmpl(BT_HDR *p) { unbuilt("bta_fm_jump_cmpl", p); }
void bta_fm_af_abort(BT_HDR *p) { unbuilt("bta_fm_af_abort", p); }
void bta_fm_set_step(BT_HDR *p) { unbuilt("bta_fm_set_step", p); }
void bta_fm_set_region(BT_HDR *p) { unbuilt("bta_fm_set_region", p); }
void bta_fm_do_nfe(BT_HDR *p) { unbuilt("bta_fm_do_nfe", p); }
void bta_fm_chg_rds_type(BT_HDR *p) { unbuilt("bta_fm_chg_rds_type", p); }
void bta_fm_cfg_blend_mute(BT_HDR *p) { unbuilt("bta_fm_cfg_blend_mute", p); }
void bta_fm_restart_rds_read_timer(BT_HDR *p) { unbuilt("bta_fm_restart_rds_read_timer", p); }
