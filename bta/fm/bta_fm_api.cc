/*
 * Turns the application's FM calls into messages for the BTU task: most functions take a buffer,
 * fill in the request and send it, without waiting for the outcome. When there is no buffer the
 * request is dropped, and only BTA_FmEnable returns a code for that. The poll interval, search
 * criteria and AF margin values bypass the queue and are written directly in the caller's thread,
 * the first as an atomic, the others under the GKI lock.
 */
#include <cstring>

#include "bta_fm_int.h"

INT32 AF_MARGIN_CNT = 10, AF_MARGIN_CNT_1ST_FAIL = 10, AF_MARGIN_CNT_2ND_FAIL = 180;
// Both start at zero; BTA_FMclearMargin loads the first from AF_MARGIN_CNT.
INT32 af_margin_counter, af_fail_counter;
UINT8 af_margin, af_margin_disable_inAFFailure;

namespace {

// A request with its value in layer_specific.
void post_value(UINT16 event, UINT16 value) {
  // No body is requested, because the value travels in the header.
  BT_HDR *p = bta_sys_get_msg(event, 0);
  if (p == nullptr) return;
  p->layer_specific = value;
  bta_sys_sendmsg(p);
}

// Copies the condition by value, so the caller's two bytes need not outlive the call. {2, 1}
// becomes {1, 2, 1}; null leaves set at 0, meaning no condition.
tBTA_FM_RDS_COND cond_of(const UINT8 *p) {
  tBTA_FM_RDS_COND c = {};
  if (p != nullptr) c = {1, p[0], p[1]};
  return c;
}

}  // namespace

UINT8 BTA_FmEnable(UINT8 features, tBTA_FM_CBACK *p_cback, UINT8 app_id) {
  GKI_sched_lock();
  // Registered before the enable message is posted, so the handler is in place when the task takes
  // it.
  bta_sys_register(BTA_ID_FM, &bta_fm_reg);
  GKI_sched_unlock();
  BT_HDR *p = bta_sys_get_msg(BTA_FM_API_ENABLE_EVT, sizeof(tBTA_FM_API_ENABLE));
  if (p == nullptr) return 1;
  auto *b = bta_sys_body<tBTA_FM_API_ENABLE>(p);
  b->app_id = app_id;
  b->p_cback = p_cback;
  b->features = features;
  bta_sys_sendmsg(p);
  return 0;
}

void BTA_FmDisable(void) {
  if (BT_HDR *p = bta_sys_get_msg(BTA_FM_API_DISABLE_EVT, 0)) bta_sys_sendmsg(p);
  // Runs at once in the caller, whether or not the message was posted, and does not wait for the
  // task to handle it.
  BTA_FMclearMargin();
}

void BTA_FmReadRDS(void) { post_value(BTA_FM_API_READ_RDS_EVT, 0); }

void BTA_FmSearchFreq(UINT8 scan_mode, UINT8 rssi_thresh, const UINT8 *p_rds_cond) {
  if (BT_HDR *p = bta_sys_get_msg(BTA_FM_API_SFREQ_EVT, sizeof(tBTA_FM_API_SEARCH))) {
    auto *b = bta_sys_body<tBTA_FM_API_SEARCH>(p);
    b->scan_mode = scan_mode;
    b->rssi_thresh = rssi_thresh;
    b->cond = cond_of(p_rds_cond);
    bta_sys_sendmsg(p);
  }
  BTA_FMclearMargin();
}

void BTA_FmComboSearch(UINT16 start, UINT16 end, UINT8 rssi_thresh, UINT8 direction, UINT8 scan_method,
                       UINT8 multi_chnl, const UINT8 *p_rds_cond) {
  if (BT_HDR *p = bta_sys_get_msg(BTA_FM_API_COMBO_SFREQ_EVT, sizeof(tBTA_FM_API_COMBO_SEARCH))) {
    auto *b = bta_sys_body<tBTA_FM_API_COMBO_SEARCH>(p);
    // Both limits go out in API units, with no range or order check here.
    b->start = start;
    b->end = end;
    b->rssi_thresh = rssi_thresh;
    b->direction = direction;
    b->scan_method = scan_method;
    b->multi_chnl = multi_chnl;
    b->cond = cond_of(p_rds_cond);
    bta_sys_sendmsg(p);
  }
  BTA_FMclearMargin();
}

void BTA_FmSearchAbort(void) { post_value(BTA_FM_API_ABORT_EVT, 0); }

void BTA_FmTuneFreq(UINT16 freq) {
  if (BT_HDR *p = bta_sys_get_msg(BTA_FM_API_TFREQ_EVT, sizeof(tBTA_FM_API_TUNE))) {
    bta_sys_body<tBTA_FM_API_TUNE>(p)->freq = freq;
    bta_sys_sendmsg(p);
  }
  BTA_FMclearMargin();
}

void BTA_FmSetAudioMode(UINT8 mode) { post_value(BTA_FM_API_AUD_MODE_EVT, mode); }

void BTA_FmMute(BOOLEAN mute) {
  BT_HDR *p = bta_sys_get_msg(BTA_FM_API_MUTE_EVT, sizeof(tBTA_FM_API_MUTE));
  if (p == nullptr) return;
  // Any nonzero BOOLEAN is reduced to 1.
  bta_sys_body<tBTA_FM_API_MUTE>(p)->mute = mute ? 1 : 0;
  bta_sys_sendmsg(p);
}

void BTA_FmSetScanStep(UINT8 step) { post_value(BTA_FM_API_SCANSTEP_EVT, step); }

void BTA_FmSetRDSMode(BOOLEAN rds_on, BOOLEAN af_on, const UINT8 *p_af_param) {
  BT_HDR *p = bta_sys_get_msg(BTA_FM_API_RDS_MODE_EVT, sizeof(tBTA_FM_API_RDS_MODE));
  if (p == nullptr) return;
  auto *b = bta_sys_body<tBTA_FM_API_RDS_MODE>(p);
  b->rds_on = rds_on ? 1 : 0;
  b->af_on = af_on ? 1 : 0;
  // Always reads the full 84 bytes, so a shorter array would be overrun. Null sends zeros rather
  // than whatever the buffer held.
  if (p_af_param != nullptr) std::memcpy(b->af_param, p_af_param, sizeof(b->af_param));
  else std::memset(b->af_param, 0, sizeof(b->af_param));
  bta_sys_sendmsg(p);
}

void BTA_FmConfigAudioPath(UINT8 path) { post_value(BTA_FM_API_AUD_PATH_EVT, path); }
void BTA_FmReadAudioQuality(BOOLEAN on) { post_value(BTA_FM_API_AUD_DATA_EVT, on ? 1 : 0); }
void BTA_FmConfigDeemphasis(UINT8 time_const) { post_value(BTA_FM_API_DEEMPHA_EVT, time_const); }
void BTA_FmSetRegion(UINT8 region) { post_value(BTA_FM_API_SET_REG_EVT, region); }
void BTA_FmEstNoiseFloor(UINT8 level) { post_value(BTA_FM_API_NFE_EVT, level); }
void BTA_FmSetRdsRbds(UINT8 type) { post_value(BTA_FM_API_RDS_TYPE_EVT, type); }

UINT8 BTA_FmConfigBlendSoftMuteParams(const UINT8 *p_param) {
  // Must precede the traces, which already read all eight bytes.
  if (p_param == nullptr) return 0;
  APPL_TRACE_API("%d,%d,%d,%d", p_param[0], p_param[1], p_param[2], p_param[3]);
  APPL_TRACE_API("%d,%d,%d,%d", p_param[4], p_param[5], p_param[6], p_param[7]);
  BT_HDR *p = bta_sys_get_msg(BTA_FM_API_BLEND_MUTE_EVT, sizeof(tBTA_FM_API_BLEND_MUTE));
  if (p == nullptr) return 0;
  std::memcpy(bta_sys_body<tBTA_FM_API_BLEND_MUTE>(p)->param, p_param, 8);
  bta_sys_sendmsg(p);
  return 0;
}

void BTA_FmVolumeControl(UINT16 volume) { post_value(BTA_FM_API_VOLUME_EVT, volume); }

UINT8 BTA_FmSetSignalNotifSetting(INT32 poll_interval_ms) {
  // A refused value leaves the previous interval in force.
  if (poll_interval_ms <= 0) return BTA_FM_STATUS_FAILED;
  p_bta_fm_cfg->poll_interval.store(poll_interval_ms);
  return BTA_FM_STATUS_OK;
}

// The setters below run on the platform's thread while the BTU task reads what they
// write: they hold the GKI lock, and the task's readers take it too.
UINT8 BTA_FmSetSchCriteria(UINT8 type, const UINT8 *p_value) {
  // 255 gives the trace below something to print without dereferencing null.
  UINT8 v = p_value != nullptr ? *p_value : 255;
  // For type 1, 31 passes and 32 is refused; type 2 accepts any byte.
  if (p_value == nullptr || (type != 1 && type != 2) || (type == 1 && v >= 32)) {
    APPL_TRACE_ERROR("Illegal Search Criteria type : 0x%02x snr = %d", type, v);
    return BTA_FM_STATUS_FAILED;
  }
  GKI_disable();
  if (type == 1) {
    bta_fm_cb.snr_crit = v;
  } else {
    bta_fm_cb.cos_crit = v;
    // The flag lets a stored 0 be told from a criterion never set.
    bta_fm_cb.cos_crit_set = 1;
  }
  GKI_enable();
  return BTA_FM_STATUS_OK;
}

void BTA_FmsetMargin(INT32 success_cnt, INT32 fail1_cnt, INT32 fail2_cnt) {
  GKI_disable();
  AF_MARGIN_CNT = success_cnt;
  AF_MARGIN_CNT_1ST_FAIL = fail1_cnt;
  AF_MARGIN_CNT_2ND_FAIL = fail2_cnt;
  // Restarts the running count at the new value; af_margin and af_fail_counter keep theirs.
  af_margin_counter = success_cnt;
  // Both failure counts must be zero to set this: (10, 0, 0) gives 1, (10, 0, 180) gives 0.
  af_margin_disable_inAFFailure = (fail1_cnt == 0 && fail2_cnt == 0) ? 1 : 0;
  GKI_enable();
  if (af_margin_disable_inAFFailure) APPL_TRACE_API("bta fm disable AF margin in case of AF failure");
  else APPL_TRACE_API("bta fm enable AF margin in case of AF failure");
}

void BTA_FMclearMargin(void) {
  GKI_disable();
  af_margin = 0;
  // Uses the current setting, so after BTA_FmsetMargin(20, 10, 180) the count restarts at 20.
  af_margin_counter = AF_MARGIN_CNT;
  af_fail_counter = 0;
  GKI_enable();
}
