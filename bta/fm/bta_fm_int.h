// The FM receiver module's control block, events, states and internal functions.
#pragma once
#include <atomic>

#include "bta_fm_api.h"
#include "bta_fm_rds_api.h"
#include "bta_sys.h"
#include "btm_api.h"
#include "btm_vsc_api.h"

// Events of the module (id 31).
enum : UINT16 {
  BTA_FM_API_ENABLE_EVT = 0x1F00,
  BTA_FM_API_DISABLE_EVT,
  BTA_FM_API_READ_RDS_EVT,
  BTA_FM_API_SFREQ_EVT,
  BTA_FM_API_TFREQ_EVT,
  BTA_FM_API_AUD_MODE_EVT,
  BTA_FM_API_MUTE_EVT,
  BTA_FM_API_SCANSTEP_EVT,
  BTA_FM_API_RDS_MODE_EVT,
  BTA_FM_API_AUD_PATH_EVT,
  BTA_FM_API_AUD_DATA_EVT,
  BTA_FM_API_DEEMPHA_EVT,
  BTA_FM_API_SET_REG_EVT,
  BTA_FM_API_NFE_EVT,
  BTA_FM_API_RDS_TYPE_EVT,
  BTA_FM_API_BLEND_MUTE_EVT,
  BTA_FM_API_VOLUME_EVT,
  BTA_FM_API_COMBO_SFREQ_EVT,
  BTA_FM_INT_ENABLE_EVT,
  BTA_FM_VSC_CMPL_EVT,
  BTA_FM_INT_DISABLE_EVT,
  BTA_FM_INT_CMPL_EVT,
  BTA_FM_RDS_FLAG_TOUT_EVT,
  BTA_FM_UPD_TOUT_EVT,
  BTA_FM_RDS_READ_TOUT_EVT,
  BTA_FM_INTRP_EVT,
  BTA_FM_RDS_CHK_TOUT_EVT,
  BTA_FM_RDS_SCAN_EVT,
  BTA_FM_SCAN_CMPL,
  BTA_FM_API_ABORT_EVT,
  BTA_FM_INT_AF_JUMP_EVT,
  BTA_FM_AUD_PAUSE_EVT,
  BTA_FM_AF_NEXT_ATMP_EVT,
  BTA_FM_AF_JUMP_CMPL_EVT,
  BTA_FM_ENABLE_TOUT_EVT,
  BTA_FM_VSE_EVT,
  BTA_FM_VSC_EVT,
};
constexpr UINT8 BTA_FM_NUM_EVT = 37;

enum : UINT8 {
  BTA_FM_IDLE_ST,
  BTA_FM_ACTIVE_ST,
  BTA_FM_BUSY_ST,
  BTA_FM_MAINT_ST,
  BTA_FM_QUEUE_ST,
  BTA_FM_JUMP_ST,
  BTA_FM_SEARCH_ST,
};
constexpr UINT8 BTA_FM_NUM_ST = 7;

// Message bodies behind the BT_HDR.
struct tBTA_FM_API_ENABLE {
  UINT8 app_id;
  tBTA_FM_CBACK *p_cback;
  UINT8 features;
};
struct tBTA_FM_API_MUTE {
  UINT8 mute;
};
struct tBTA_FM_API_TUNE {
  UINT16 freq;  // API units
};
// A search's RDS condition travels by value with a flag, so a deferred copy keeps it.
struct tBTA_FM_RDS_COND {
  UINT8 set;
  UINT8 type;
  UINT8 value;
};
struct tBTA_FM_API_SEARCH {
  UINT8 scan_mode;
  UINT8 rssi_thresh;
  tBTA_FM_RDS_COND cond;
};
struct tBTA_FM_API_COMBO_SEARCH {
  UINT16 start, end;  // API units
  UINT8 rssi_thresh;
  UINT8 direction;
  UINT8 scan_method;
  UINT8 multi_chnl;
  UINT16 sch_steps;  // continuations of the running search
  tBTA_FM_RDS_COND cond;
};
struct tBTA_FM_API_RDS_MODE {
  UINT8 rds_on;
  UINT8 af_on;
  UINT8 af_param[84];  // kept for alternative-frequency jumping
};
struct tBTA_FM_API_BLEND_MUTE {
  UINT8 param[8];
};
// A register access's completion: opcode, length and the return parameters, bounded.
constexpr UINT16 BTA_FM_VSC_MAX = 255;
struct tBTA_FM_VSC_MSG {
  UINT16 opcode;
  UINT16 param_len;
  UINT8 param[BTA_FM_VSC_MAX];
};
// Room for the largest message, for the deferred request.
constexpr UINT16 BTA_FM_MSG_MAX = BT_HDR_SIZE + sizeof(tBTA_FM_VSC_MSG);
static_assert(sizeof(tBTA_FM_API_RDS_MODE) <= sizeof(tBTA_FM_VSC_MSG) &&
              sizeof(tBTA_FM_API_COMBO_SEARCH) <= sizeof(tBTA_FM_VSC_MSG));
UINT16 bta_fm_body_len(UINT16 event);

// Register command queue entry type bits.
constexpr UINT8 BTA_FM_REG_READ = 0x01;
constexpr UINT8 BTA_FM_REG_CHECKED = 0x08;
constexpr UINT8 BTA_FM_REG_LEN_MASK = 0x70;
constexpr UINT8 BTA_FM_REG_REPORT = 0x80;
constexpr UINT8 BTA_FM_CHECKED_REPORT = BTA_FM_REG_CHECKED | BTA_FM_REG_REPORT;
// Longer than the longest sequence one action queues (15), with room to spare.
constexpr UINT8 BTA_FM_VCMD_Q_SIZE = 32;
struct tBTA_FM_VCMD {
  UINT8 data[4];
  UINT8 reg;
  UINT8 type;
};

struct tBTA_FM_BAND {
  UINT16 low, high;  // chip units
  UINT8 aud_bits, spare;
};
struct tBTA_FM_CFG {
  tBTA_FM_BAND band[5];
  std::atomic<INT32> poll_interval;  // written by the platform's thread
  INT32 rds_read_interval;
  INT32 enable_delay;
  UINT8 rds_wline;
  UINT8 preset_max;
};
extern tBTA_FM_CFG *p_bta_fm_cfg;

// Operation flags.
constexpr UINT8 BTA_FM_OP_MASK_WRITE = 0x01;
constexpr UINT8 BTA_FM_OP_RUNNING = 0x02;
constexpr UINT8 BTA_FM_OP_AWAIT_INTR = 0x04;

// The AF parameters of the RDS-mode request: u16 PI, the 78-byte AF list, the RSSI and
// SNR thresholds and the weak-sample limit, one pad byte.
constexpr UINT16 BTA_FM_AF_PARAM_LEN = 84;

struct tBTA_FM_AF_CB {
  UINT8 fail_code;  // register 0x90 >> 4 (0xFF for 0), 16 after an abort, 0 after a success
  UINT16 pi_code;
  UINT16 num_af;
  UINT8 af_type[BTA_FM_AF_MAX];
  UINT16 af_list[BTA_FM_AF_MAX];  // API units; only VHF entries are kept
  UINT16 not_tried;
  UINT16 last_oshi_idx, last_rssi_idx;
  UINT32 filtered_rssi, filtered_snr;  // hundredths; 0 not started
  UINT8 snr_valid;
  UINT8 rssi_thresh, snr_thresh;
  UINT8 weak_cnt;
  UINT8 progress;  // 0x01 cycle ended, 0x20 failure-read delay, 0x40 jump issued, 0x80 done
  UINT8 weak_limit;
  UINT32 filtered_ber;  // 8192000 is 100 %
};

struct tBTA_FM_CB {
  tBTA_FM_AF_CB af_cb;
  UINT8 af_muted;  // the audio is muted for a jump
  UINT8 blend_mute[8];
  UINT16 cur_freq;
  UINT8 features;
  tBTA_FM_CBACK *p_cback;
  UINT8 state;
  UINT8 status;
  UINT8 app_id;
  UINT8 pending_evt;
  UINT8 rssi;
  UINT8 pcm_reg;
  UINT16 aud_ctl;
  UINT8 flags;
  UINT8 enabled;
  UINT16 chip_version;
  UINT8 op_flags;
  UINT8 region;
  UINT16 intr_mask;
  UINT8 rds_mode;
  // Search fields.
  tBTA_FM_RDS_COND rds_cond;  // set: the condition is active
  UINT8 sch_mode;
  UINT8 abort;
  UINT8 scan_step, sw_step;  // sw_step: 0x10 first, 0x11 second pass of the 50 kHz scan
  UINT16 saved_freq, grid_a, grid_b;
  UINT8 sw_grid;  // the grid the last step ran on: 0 A, 1 B
  UINT16 sch_freq;
  UINT8 sch_status, sch_rssi;
  UINT16 offset_freq;
  UINT8 combo_sch;  // 0x01 active, 0x10 wrapped at a band edge, 0x20 round the band twice
  UINT16 combo_start, combo_end;
  UINT8 multi_chnl;
  UINT16 sch_steps;  // continuations of the running search
  UINT8 rssi_thresh;
  UINT8 snr_crit, cos_crit, cos_crit_set, nfloor, snr;
  UINT8 sch_method;
  tBTA_FM_VCMD vcmd[BTA_FM_VCMD_Q_SIZE];
  UINT8 vcmd_tail, vcmd_head, vcmd_next;
  alignas(BT_HDR) UINT8 q_msg[BTA_FM_MSG_MAX];  // read back as a message
  UINT8 q_flag;
  UINT8 aud_mode, rpt_aud_mode, aud_path;
  UINT16 volume;
  tGKI_TIMER_ENTRY timer, maint_timer, rds_timer, ber_timer;
};
extern tBTA_FM_CB bta_fm_cb;
extern const tBTA_SYS_REG bta_fm_reg;

// The core stack's calls, swapped by tests at run time.
struct tBTA_FM_OPS {
  tBTM_STATUS (*vendor_cmd)(UINT16 opcode, UINT8 len, UINT8 *p, tBTM_VSC_CMPL_CB *p_cb);
  tBTM_STATUS (*register_vse)(tBTM_VS_EVT_CB *p_cb, BOOLEAN is_register);
  tBTM_STATUS (*read_version)(tBTM_VERSION_INFO *p);
};
extern const tBTA_FM_OPS bta_fm_default_ops;
void bta_fm_set_ops(const tBTA_FM_OPS *p_ops);  // null: the defaults
extern const tBTA_FM_OPS *p_bta_fm_ops;

// Chip unit conversions.
inline UINT16 bta_fm_to_chip(UINT16 api) { return static_cast<UINT16>(api * 10 + 1536); }
inline UINT16 bta_fm_to_api(UINT16 chip) { return static_cast<UINT16>((chip + 64000u) / 10); }

BOOLEAN bta_fm_hdl_event(BT_HDR *p_msg);
void bta_fm_sm_execute(UINT16 event, BT_HDR *p_msg);
const char *bta_fm_evt_code(UINT16 event);
const char *bta_fm_state_code(UINT8 state);
const char *bta_fm_dbg_reg_code(UINT8 reg);  // the register's name, or "??? Uknown register ???"
void bta_fm_post_msg(UINT16 event, const BT_HDR *p_msg);

// Register access.
void bta_fm_vnd_cmd_read(UINT8 reg, UINT8 flags, UINT8 count);
void bta_fm_vnd_cmd_write_1b(UINT8 reg, UINT8 value, UINT8 flags);
void bta_fm_vnd_cmd_write_2b(UINT8 reg, UINT16 value, UINT8 flags);
void bta_fm_write_search_boundary(UINT16 upper, UINT16 lower, UINT8 flags);
void bta_fm_set_mask(UINT16 mask, UINT8 flags, UINT16 timer_evt, UINT32 timeout_ms);
BOOLEAN bta_fm_vcmd_empty(void);
BOOLEAN bta_fm_vcmd_no_pending(void);
void bta_fm_i2c_cback(tBTM_VSC_CMPL *p);
void bta_fm_rcv_intrp_cback(UINT8 len, UINT8 *p);
void bta_fm_flush_queue(void);
void bta_fm_update_maint(UINT16 mask);
void bta_fm_sch_tune_op(UINT8 how, UINT16 freq);
UINT8 bta_fm_cal_thresh(UINT8 requested, UINT8 nfloor, UINT8 aud_mode);
BOOLEAN bta_fm_chnl_cback(tBTA_FM &data);
void bta_fm_proc_sch_evt(void);
void bta_fm_sch_cmpl_act(void);
void bta_fm_sch_cmpl_report(void);
void bta_fm_decode_station(const UINT8 *p, UINT16 len);
void bta_fm_rds_on(BOOLEAN on);
void bta_fm_report(tBTA_FM_EVT evt, tBTA_FM &data);
void bta_fm_af_switch(BOOLEAN on, const UINT8 *p_param);  // p_param: BTA_FM_AF_PARAM_LEN bytes
BOOLEAN bta_fm_af_jump_decision(UINT8 rssi, UINT8 snr);
BOOLEAN bta_fm_af_ber_jump(const UINT8 *p, UINT16 len);
void bta_fm_af_ber_check(const UINT8 *p, UINT16 len);  // starts or stops the error-rate timer
void bta_fm_af_reset_filters(void);
void bta_fm_af_fail_code(UINT8 byte);
void bta_fm_af_cur_freq(void);
UINT8 bta_fm_start_nfe(const UINT8 *samples, UINT16 n);  // the noise floor of the samples
void bta_fm_nfe_samples(const UINT8 *p, UINT16 len);

// Actions (one argument: the message, possibly null).
typedef void (*tBTA_FM_ACTION)(BT_HDR *p_msg);
void bta_fm_enable(BT_HDR *);
void bta_fm_disable(BT_HDR *);
void bta_fm_scan_freq(BT_HDR *);
void bta_fm_tune_freq(BT_HDR *);
void bta_fm_abort(BT_HDR *);
void bta_fm_read_rds(BT_HDR *);
void bta_fm_vsc_cmpl(BT_HDR *);
void bta_fm_disable_cmpl(BT_HDR *);
void bta_fm_set_rds_mode(BT_HDR *);
void bta_fm_set_aud_mode(BT_HDR *);
void bta_fm_set_audio_path(BT_HDR *);
void bta_fm_update_aud_data(BT_HDR *);
void bta_fm_flag_tout(BT_HDR *);
void bta_fm_live_update(BT_HDR *);
void bta_fm_int_cmpl(BT_HDR *);
void bta_fm_set_deemphasis(BT_HDR *);
void bta_fm_q_evt(BT_HDR *);
void bta_fm_next_inq(BT_HDR *);
void bta_fm_cur_freq(BT_HDR *);
void bta_fm_check_rds(BT_HDR *);
void bta_fm_mute_aud(BT_HDR *);
void bta_fm_find_af(BT_HDR *);
void bta_fm_af_jump(BT_HDR *);
void bta_fm_jump_cmpl(BT_HDR *);
void bta_fm_af_abort(BT_HDR *);
void bta_fm_set_step(BT_HDR *);
void bta_fm_api_enable(BT_HDR *);
void bta_fm_init_delay(BT_HDR *);
void bta_fm_set_region(BT_HDR *);
void bta_fm_do_nfe(BT_HDR *);
void bta_fm_chg_rds_type(BT_HDR *);
void bta_fm_proc_vse(BT_HDR *);
void bta_fm_proc_vsc(BT_HDR *);
void bta_fm_cfg_blend_mute(BT_HDR *);
void bta_volume_ctrl(BT_HDR *);
void bta_fm_notify(BT_HDR *);
void bta_fm_restart_rds_read_timer(BT_HDR *);
// Reports the request at once with this status (no register access).
void bta_fm_report_now(tBTA_FM_STATUS status);
