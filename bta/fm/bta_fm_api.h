// The application layer's FM receiver: requests posted to the BTU task, reports through
// the user's callback. Frequencies are in 10 kHz units (8750 = 87.50 MHz).
#pragma once
#include "bt_types.h"

typedef UINT8 tBTA_FM_STATUS;
constexpr tBTA_FM_STATUS BTA_FM_STATUS_OK = 0;
constexpr tBTA_FM_STATUS BTA_FM_STATUS_SCAN_FAIL = 2;
constexpr tBTA_FM_STATUS BTA_FM_STATUS_ABORTED = 3;
constexpr tBTA_FM_STATUS BTA_FM_STATUS_FAILED = 5;
constexpr tBTA_FM_STATUS BTA_FM_STATUS_NO_RDS = 6;
constexpr tBTA_FM_STATUS BTA_FM_STATUS_NO_INTERRUPT = 7;
constexpr tBTA_FM_STATUS BTA_FM_STATUS_BAD_FREQ = 8;
constexpr tBTA_FM_STATUS BTA_FM_STATUS_CMD_FAILED = 9;
constexpr tBTA_FM_STATUS BTA_FM_STATUS_BUSY = 10;

typedef UINT8 tBTA_FM_EVT;
constexpr tBTA_FM_EVT BTA_FM_ENABLE_EVT = 0;
constexpr tBTA_FM_EVT BTA_FM_DISABLE_EVT = 1;
constexpr tBTA_FM_EVT BTA_FM_RDS_UPD_EVT = 2;
constexpr tBTA_FM_EVT BTA_FM_SEARCH_CMPL_EVT = 3;
constexpr tBTA_FM_EVT BTA_FM_TUNE_EVT = 4;
constexpr tBTA_FM_EVT BTA_FM_AUD_MODE_EVT = 5;
constexpr tBTA_FM_EVT BTA_FM_MUTE_AUD_EVT = 6;
constexpr tBTA_FM_EVT BTA_FM_SCAN_STEP_EVT = 7;
constexpr tBTA_FM_EVT BTA_FM_RDS_MODE_EVT = 8;
constexpr tBTA_FM_EVT BTA_FM_AUD_PATH_EVT = 9;
constexpr tBTA_FM_EVT BTA_FM_AUD_DATA_EVT = 10;
constexpr tBTA_FM_EVT BTA_FM_SET_DEEMPH_EVT = 11;
constexpr tBTA_FM_EVT BTA_FM_SET_REGION_EVT = 12;
constexpr tBTA_FM_EVT BTA_FM_NFL_EVT = 13;
constexpr tBTA_FM_EVT BTA_FM_RDS_TYPE_EVT = 14;
constexpr tBTA_FM_EVT BTA_FM_BLEND_MUTE_EVT = 15;
constexpr tBTA_FM_EVT BTA_FM_VOLUME_EVT = 16;
constexpr tBTA_FM_EVT BTA_FM_SEARCH_EVT = 17;
constexpr tBTA_FM_EVT BTA_FM_AF_JMP_EVT = 18;

// Features of BTA_FmEnable: bits 0-2 region, RDS, RBDS.
constexpr UINT8 BTA_FM_REGION_MASK = 0x07;
constexpr UINT8 BTA_FM_RDS_BIT = 0x10;
constexpr UINT8 BTA_FM_RBDS_BIT = 0x20;

// The report record: 68 bytes, zeroed before each report, byte 0 the status (but for
// BTA_FM_SEARCH_EVT); the bytes after it as the event's table gives them.
constexpr size_t BTA_FM_REPORT_LEN = 68;
union tBTA_FM {
  UINT8 bytes[BTA_FM_REPORT_LEN];
  tBTA_FM_STATUS status;
};
static_assert(sizeof(tBTA_FM) == BTA_FM_REPORT_LEN);

typedef void(tBTA_FM_CBACK)(UINT8 event, tBTA_FM *p_data);

// Search modes.
constexpr UINT8 BTA_FM_SCAN_DOWN = 0x00;
constexpr UINT8 BTA_FM_SCAN_UP = 0x80;
constexpr UINT8 BTA_FM_PRESET_SCAN = 0x81;
constexpr UINT8 BTA_FM_SCAN_FULL = 0x82;

UINT8 BTA_FmEnable(UINT8 features, tBTA_FM_CBACK *p_cback, UINT8 app_id);  // 0 posted, 1 no buffer
void BTA_FmDisable(void);
void BTA_FmReadRDS(void);
// RDS condition {type, value}: 0 any RDS, 1 programme type, 2 traffic programme; may be null.
void BTA_FmSearchFreq(UINT8 scan_mode, UINT8 rssi_thresh, const UINT8 *p_rds_cond);
void BTA_FmComboSearch(UINT16 start, UINT16 end, UINT8 rssi_thresh, UINT8 direction, UINT8 scan_method,
                       UINT8 multi_chnl, const UINT8 *p_rds_cond);
void BTA_FmSearchAbort(void);
void BTA_FmTuneFreq(UINT16 freq);
void BTA_FmSetAudioMode(UINT8 mode);
void BTA_FmMute(BOOLEAN mute);
void BTA_FmSetScanStep(UINT8 step);
void BTA_FmSetRDSMode(BOOLEAN rds_on, BOOLEAN af_on, const UINT8 *p_af_param);  // 84 bytes or null
void BTA_FmConfigAudioPath(UINT8 path);
void BTA_FmReadAudioQuality(BOOLEAN on);
void BTA_FmConfigDeemphasis(UINT8 time_const);
void BTA_FmSetRegion(UINT8 region);
void BTA_FmEstNoiseFloor(UINT8 level);
void BTA_FmSetRdsRbds(UINT8 type);
UINT8 BTA_FmConfigBlendSoftMuteParams(const UINT8 *p_param);  // 8 bytes; null: 0, nothing posted
void BTA_FmVolumeControl(UINT16 volume);
// Synchronous: 0 ok, 5 refused.
UINT8 BTA_FmSetSignalNotifSetting(INT32 poll_interval_ms);
UINT8 BTA_FmSetSchCriteria(UINT8 type, const UINT8 *p_value);  // 1 SNR (below 32), 2 COS
void BTA_FmsetMargin(INT32 success_cnt, INT32 fail1_cnt, INT32 fail2_cnt);
void BTA_FMclearMargin(void);

// Margin settings of alternative-frequency jumping.
extern INT32 AF_MARGIN_CNT, AF_MARGIN_CNT_1ST_FAIL, AF_MARGIN_CNT_2ND_FAIL;
extern INT32 af_margin_counter, af_fail_counter;
extern UINT8 af_margin, af_margin_disable_inAFFailure;
