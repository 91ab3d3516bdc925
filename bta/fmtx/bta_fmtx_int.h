// The FM transmitter module's control block, events, states, messages and internal
// functions, and its register access over vendor command 0xFC82.
#pragma once
#include "bta_fmtx_api.h"
#include "bta_sys.h"
#include "btm_api.h"
#include "btm_vsc_api.h"

// Events of the module (id 32).
enum : UINT16 {
  BTA_FMTX_API_ENABLE_EVT = 0x2000,
  BTA_FMTX_API_DISABLE_EVT,
  BTA_FMTX_API_PWR_EVT,
  BTA_FMTX_API_SET_FREQ_EVT,
  BTA_FMTX_API_CFG_EVT,
  BTA_FMTX_API_MUTE_EVT,
  BTA_FMTX_API_INTF_EVT,
  BTA_FMTX_API_BCHNL_EVT,
  BTA_FMTX_API_RDS_INIT_EVT,
  BTA_FMTX_API_RDS_UPD_EVT,
  BTA_FMTX_API_RDS_RAW_EVT,
  BTA_FMTX_API_ABORT_EVT,
  BTA_FMTX_API_CHIRP_EVT,
  BTA_FMTX_INT_ENABLE_EVT,
  BTA_FMTX_VSC_CMPL_EVT,
  BTA_FMTX_INT_CMPL_EVT,
  BTA_FMTX_INT_DISABLE,
  BTA_FMTX_FLAG_TOUT_EVT,
  BTA_FMTX_INTP_EVT,
  BTA_FMTX_NOTF_TOUT_EVT,
  BTA_FMTX_ENABLE_TOUT_EVT,
  BTA_FMTX_SCAN_INTP_EVT,
  BTA_FMTX_INT_SCAN_EVT,
  BTA_FMTX_AUD_INTP_EVT,
};
constexpr UINT8 BTA_FMTX_NUM_EVT = 24;

enum : UINT8 { BTA_FMTX_IDLE_ST, BTA_FMTX_ACTIVE_ST, BTA_FMTX_TXPG_ST, BTA_FMTX_QUEUE_ST };
constexpr UINT8 BTA_FMTX_NUM_ST = 4;

// Message bodies behind the BT_HDR. Every datum travels inside its own message, so a
// request kept while the module is busy keeps its data with it.
struct tBTA_FMTX_API_ENABLE {
  tBTA_FMTX_CBACK *p_cback;
};
struct tBTA_FMTX_API_U8 {
  UINT8 value;
};
struct tBTA_FMTX_API_FREQ {
  UINT16 freq;
};
struct tBTA_FMTX_API_CFG {
  UINT8 type;
  UINT8 value;
};
struct tBTA_FMTX_API_BCHNL {
  UINT8 count;
  UINT8 short_seg;
};
struct tBTA_FMTX_API_RDS_INIT {
  UINT8 mode;
  UINT8 has_rec;
  tBTA_FMTX_RDS_REC rec;
};
struct tBTA_FMTX_API_RDS_UPD {
  UINT8 type;
  UINT8 gap;
  tBTA_FMTX_RDS_UPD data;
};
struct tBTA_FMTX_API_RAW {
  UINT16 len;
  UINT8 data[1];  // len bytes follow in the same buffer
};
struct tBTA_FMTX_API_CHIRP {
  UINT8 mode;
  UINT8 has_values;
  UINT16 values[8];
};

struct tBTA_FMTX_CFG {
  UINT32 settle_ms;  // after power-up
  UINT32 notif_ms;   // period of the signal-strength notification
  UINT32 scan_pause_ms;
  UINT8 region;
  const UINT8 *p_opt;  // five optional register values, or null
  UINT16 pi;
  UINT8 pty;
};
extern const tBTA_FMTX_CFG *p_bta_fmtx_cfg;

constexpr UINT8 BTA_FMTX_OP_ISSUED = 0x80;
constexpr UINT8 BTA_FMTX_OP_NONE = 0xFF;
constexpr UINT8 BTA_FMTX_SCH_REFUSED = 0x10;  // sub-type of a second search's answer

struct tBTA_FMTX_CB {
  tGKI_TIMER_ENTRY intr_timer;
  tGKI_TIMER_ENTRY notif_timer;
  tGKI_TIMER_ENTRY scan_timer;
  BT_HDR *p_q_msg;  // the request kept while busy, the whole buffer
  tBTA_FMTX_CBACK *p_cback;
  tBTA_FMTX_CHNL *p_chnl_list;
  UINT16 freq;
  UINT16 deferred_evt;
  UINT16 chnl_setting;
  UINT16 scan_start;
  UINT16 scan_end;
  UINT8 sch_active;
  UINT16 seg_chnls;
  UINT8 state;
  UINT8 bw;
  UINT8 rds_mode;
  UINT8 enabled;
  UINT8 status;
  UINT8 cmd_cnt;  // register commands sent and not yet completed
  UINT8 op;
  UINT8 region;
  UINT8 preemph_bits;
  UINT8 aud_mode_bits;
  UINT8 ctrl_reg;
  UINT8 pa_reg;
  UINT8 rssi;
  UINT8 intr_flags;  // bit 0: the next read of 0xBF only clears the chip's flags
  UINT8 chnls_wanted;
  UINT8 rds_type_reg;
  UINT8 notif_flags;
  UINT8 aud_detect;
  UINT8 rpt_sub;      // the sub-type a CFG, RDS_INIT or RDS_UPD report names
  UINT8 cmpl_posted;  // INT_CMPL posted for the operation in progress
  UINT8 msg_kept;     // the handler keeps the message it was given
};
extern tBTA_FMTX_CB bta_fmtx_cb;
extern tBTA_FMTX_CB *bta_fmtx_init_fm_cb;
extern const tBTA_SYS_REG bta_fmtx_reg;
// The callback of the last enable that gave one: an enable without one (the hardware
// manager's restart) uses it.
extern tBTA_FMTX_CBACK *bta_fmtx_last_cback;
// An enable without callback that met a disable under way, to run once it has finished.
extern UINT8 bta_fmtx_enable_waiting;

// The core stack's calls, swapped by tests at run time.
struct tBTA_FMTX_OPS {
  tBTM_STATUS (*vendor_cmd)(UINT16 opcode, UINT8 len, UINT8 *p, tBTM_VSC_CMPL_CB *p_cb);
  tBTM_STATUS (*register_vse)(tBTM_VS_EVT_CB *p_cb, BOOLEAN is_register);
};
extern const tBTA_FMTX_OPS bta_fmtx_default_ops;
void bta_fmtx_set_ops(const tBTA_FMTX_OPS *p_ops);  // null: the defaults
extern const tBTA_FMTX_OPS *p_bta_fmtx_ops;

constexpr UINT16 BTA_FMTX_REG_OPCODE = 0xFC82;
// Raw RDS data go in pieces of at most this many bytes: with the register and direction
// bytes a command stays within HCI's one-byte parameter length.
constexpr UINT16 BTA_FMTX_RAW_PIECE = 253;

UINT16 bta_fmtx_low_bound(UINT8 region);
UINT16 bta_fmtx_high_bound(UINT8 region);
UINT16 bta_fmtx_spacing(UINT8 bw);

BOOLEAN bta_fmtx_hdl_event(BT_HDR *p_msg);
void bta_fmtx_sm_execute(BT_HDR *p_msg);
const char *bta_fmtx_evt_code(UINT16 event);
const char *bta_fmtx_state_code(UINT8 state);
const char *bta_fmtx_dbg_reg_code(UINT8 reg);
void bta_fmtx_post_msg(UINT16 event);
void bta_fmtx_report(tBTA_FMTX_EVT event, tBTA_FMTX &data);

// Register access.
void bta_fmtx_snd_vendor_cmd(UINT8 reg, const UINT8 *p_data, UINT8 dir, UINT8 len);
void bta_fmtx_vnd_cmd_read(UINT8 reg, UINT8 count);
void bta_fmtx_vnd_cmd_write_1b(UINT8 reg, UINT8 value);
void bta_fmtx_vnd_cmd_write_2b(UINT8 reg, UINT16 value);
void bta_fmtx_vnd_cmd_write_mb(UINT8 reg, UINT8 len, const UINT8 *p_data);
void bta_fmtx_set_mask(UINT16 mask, BOOLEAN no_timer, UINT16 event, UINT32 ms);
void bta_fmtx_i2c_cback(tBTM_VSC_CMPL *p);
void bta_fmtx_rcv_intrp_cback(UINT8 len, UINT8 *p);
void bta_fmtx_merge_scan(const UINT8 *p, UINT16 n);
UINT32 bta_fmtx_cmds_sent(void);  // register commands sent since start, for "did this step send any"
void bta_fmtx_sys_hw_cback(tBTA_SYS_HW_EVT status);

// Actions (one argument: the message).
typedef void (*tBTA_FMTX_ACTION)(BT_HDR *p_msg);
void bta_fmtx_api_enable(BT_HDR *);
void bta_fmtx_disable(BT_HDR *);
void bta_fmtx_power(BT_HDR *);
void bta_fmtx_set_freq(BT_HDR *);
void bta_fmtx_do_cfg(BT_HDR *);
void bta_fmtx_mute_act(BT_HDR *);
void bta_fmtx_get_intf(BT_HDR *);
void bta_fmtx_sch_chnl(BT_HDR *);
void bta_fmtx_rds_init(BT_HDR *);
void bta_fmtx_rds_upd(BT_HDR *);
void bta_fmtx_raw_data(BT_HDR *);
void bta_fmtx_abort(BT_HDR *);
void bta_fmtx_chirp(BT_HDR *);
void bta_fmtx_enable(BT_HDR *);
void bta_fmtx_vsc_cmpl(BT_HDR *);
void bta_fmtx_int_cmpl(BT_HDR *);
void bta_fmtx_next_inq(BT_HDR *);
void bta_fmtx_disable_cmpl(BT_HDR *);
void bta_fmtx_flag_tout(BT_HDR *);
void bta_fmtx_proc_intp(BT_HDR *);
void bta_fmtx_intf_notif(BT_HDR *);
void bta_fmtx_enable_cont(BT_HDR *);
void bta_fmtx_read_rssi(BT_HDR *);
void bta_fmtx_q_evt(BT_HDR *);
void bta_fmtx_scan_timer(BT_HDR *);
void bta_fmtx_aud_detect(BT_HDR *);
void bta_fmtx_api_ignored(BT_HDR *);
void bta_fmtx_notif_timer(BT_HDR *);
void bta_fmtx_enable_wait(BT_HDR *);
