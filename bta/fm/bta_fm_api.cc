#include "bta_fm_int.h"

UINT8 BTA_FmEnable(UINT8 features, tBTA_FM_CBACK *p_cback, UINT8 app_id) {
  GKI_sched_lock();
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
  BTA_FMclearMargin();
}

void BTA_FmMute(BOOLEAN mute) {
  BT_HDR *p = bta_sys_get_msg(BTA_FM_API_MUTE_EVT, sizeof(tBTA_FM_API_MUTE));
  if (p == nullptr) return;
  bta_sys_body<tBTA_FM_API_MUTE>(p)->mute = mute ? 1 : 0;
  bta_sys_sendmsg(p);
}

void BTA_FmTuneFreq(UINT16 freq) {
  if (BT_HDR *p = bta_sys_get_msg(BTA_FM_API_TFREQ_EVT, sizeof(tBTA_FM_API_TUNE))) {
    bta_sys_body<tBTA_FM_API_TUNE>(p)->freq = freq;
    bta_sys_sendmsg(p);
  }
  BTA_FMclearMargin();
}

void BTA_FmVolumeControl(UINT16 volume) {
  BT_HDR *p = bta_sys_get_msg(BTA_FM_API_VOLUME_EVT, 0);
  if (p == nullptr) return;
  p->layer_specific = volume;
  bta_sys_sendmsg(p);
}

UINT8 BTA_FmSetSignalNotifSetting(INT32 poll_interval_ms) {
  if (poll_interval_ms <= 0) return BTA_FM_STATUS_FAILED;
  p_bta_fm_cfg->poll_interval.store(poll_interval_ms);
  return BTA_FM_STATUS_OK;
}

// interim: the margin counters of alternative-frequency jumping are not built yet; nothing to clear.
void BTA_FMclearMargin(void) {}
