// FM receiver glue: subsystem FM (single client), requests to the FM module, its events and
// the RDS decoder's results back as FM messages, the AF list kept for AF jumps.
#pragma once
#include <cstdint>

#include "bta_fm_api.h"
#include "bta_fm_rds_api.h"
#include "gki.h"
#include "vexif_api.h"

constexpr UINT32 BTAPP_FM_PI_TIMEOUT_ADDR = 0x20169C;
constexpr UINT8 BTAPP_FM_STEP_BLEND = 240;
constexpr UINT8 BTAPP_FM_STEP_SCAN = 241;
constexpr int BTAPP_FM_RDS_UPDATE_LEN = 77;
constexpr int BTAPP_FM_AF_PARAM_LEN = 84;
constexpr int BTAPP_FM_RT_EVERY = 10;
constexpr INT32 FM_AF_MARGIN_CNT = 10;
// Tune: mute, pause, tune; at the tune event: pause, unmute, pause, then the message.
constexpr INT32 BTAPP_FM_TUNE_MUTE_MS = 400;
constexpr INT32 BTAPP_FM_TUNE_UNMUTE_MS = 200;

struct tBTUI_FM_CB {
  UINT8 enabled;
  UINT8 rds_on;
  UINT8 mute;
  UINT8 audio_mode;
  UINT8 scan_step;
  UINT16 cur_freq;
  UINT8 af_list_valid;
  UINT8 af_on;
  UINT16 pi_code;
  UINT8 enable_step;
};
// The glue's state, copied under its lock.
struct tBTAPP_FM_STATE {
  tBTUI_FM_CB cb;
  UINT16 af_num;
  UINT16 af_freq[BTA_FM_AF_MAX];
  UINT8 af_type[BTA_FM_AF_MAX];
  UINT8 tuning;
  UINT8 searching;
  UINT8 scroll_cnt;
  UINT8 af_margin_flag;
  UINT16 volume;
  INT32 audio_path;
};
tBTAPP_FM_STATE btapp_fm_snapshot(void);

// The glue's calls outward; production has the real ones, a test installs a recorder.
struct tBTAPP_FM_OPS {
  int (*server_init)(void);
  int (*register_sub)(int *handle, int sub, tVEXIF_DATA_CBACK data_cb, tVEXIF_CTRL_CBACK ctrl_cb);
  int (*ctrl_send)(int handle, int sub, uint16_t msg_id, const uint8_t *params, int len);
  UINT8 (*enable)(UINT8 features, tBTA_FM_CBACK *p_cback, UINT8 app_id);
  void (*disable)(void);
  void (*tune)(UINT16 freq);
  void (*mute)(BOOLEAN mute);
  void (*search)(UINT8 scan_mode, UINT8 rssi, const UINT8 *p_cond);
  void (*search_abort)(void);
  void (*set_rds_mode)(BOOLEAN rds_on, BOOLEAN af_on, const UINT8 *p_af_param);
  void (*set_rds_rbds)(UINT8 type);
  void (*audio_mode)(UINT8 mode);
  void (*audio_path)(UINT8 path);
  void (*scan_step)(UINT8 step);
  void (*region)(UINT8 region);
  void (*deemphasis)(UINT8 tc);
  void (*noise_floor)(UINT8 level);
  void (*audio_quality)(BOOLEAN on);
  UINT8 (*signal_notif)(INT32 ms);
  void (*volume)(UINT16 volume);
  UINT8 (*blend_mute)(const UINT8 *p_param);
  UINT8 (*sch_criteria)(UINT8 type, const UINT8 *p_value);
  void (*set_margin)(INT32 a, INT32 b, INT32 c);
  UINT8 (*rds_reset)(UINT8 app_id);
  UINT32 (*poke_armmem)(UINT32 addr, UINT32 value);  // the completion only logs
  // A BTU-task timer: fn runs once after ms.
  void (*start_timer)(tGKI_TIMER_ENTRY *p_tle, INT32 ms, tGKI_TIMER_CBACK fn);
};
extern const tBTAPP_FM_OPS btapp_fm_real_ops;
// nullptr restores the real calls (and clears the glue's state).
void btapp_fm_set_ops(const tBTAPP_FM_OPS *p_ops);

void btapp_fm_on_rx_ctrl(int handle, uint16_t msg_id, uint8_t *params, int len);
void btui_fm_cback(UINT8 event, tBTA_FM *p_data);
void btapp_fm_rdsp_cback(UINT8 event, tBTA_FM_RDS *p_data, UINT8 app_id);
