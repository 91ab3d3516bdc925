// The HCI transport task: owns the transport to the controller, writes what the stack
// sends, runs the receiver on serial events, executes the HCIS control messages and
// keeps a quick-timer list for the low-power code.
#pragma once
#include "bt_types.h"
#include "gki.h"

struct tHCISU_CFG {
  UINT8 port;
  UINT8 baud;    // tUSERIAL_BAUD index
  UINT16 fmt;    // data-format flags
  UINT32 flags;  // bit 0 hardware flow control, bit 1 pass-through
};
constexpr UINT32 HCISU_CFG_FLAG_FLOW_CTRL = 0x00000001;
constexpr UINT32 HCISU_CFG_FLAG_PASS_THRU = 0x00000002;

// Completion of a reconfiguration: 0 done, 1 failed.
typedef void(tHCISU_RECFG_CBACK)(UINT8 status);

// Reconfiguration commands.
constexpr UINT32 HCISU_RECFG_SLEEP_MODE = 0;  // 14-byte sleep-mode block
constexpr UINT32 HCISU_RECFG_BAUD = 256;      // u8 baud index at 0, u32 UART clock at 4..7
constexpr size_t HCISU_RECFG_PARAM_LEN = 14;

// The transport's six slots; an empty slot is skipped.
struct tHCISU_IF {
  void (*init)(UINT8 btu_task, UINT8 hci_task, UINT16 serial_evt);
  BOOLEAN (*open)(const tHCISU_CFG *p_cfg);
  void (*close)(void);
  BOOLEAN (*send)(BT_HDR *p_msg);
  UINT32 (*handle_event)(UINT16 event);
  void (*recfg)(UINT32 cmd, const void *p_params, tHCISU_RECFG_CBACK *p_cback);
};

extern const tHCISU_IF hcisu_h4;
extern const tHCISU_CFG zor_hcisu_h4_cfg;
// Bound by BootEntry before the tasks start.
extern const tHCISU_IF *p_hcisu_if;
extern const tHCISU_CFG *p_hcisu_cfg;

// HCIS control messages (class 0x5000) in the HCI task's mailbox 2. Each body follows
// the BT_HDR (at its data) and is laid out for this machine: callbacks are pointers.
constexpr UINT16 HCIS_MSG_RECONFIG = 0x5001;
constexpr UINT16 HCIS_MSG_UPDATE_BAUD = 0x5002;
constexpr UINT16 HCIS_MSG_LP_ENABLE = 0x5003;
constexpr UINT16 HCIS_MSG_LP_DISABLE = 0x5004;
constexpr UINT16 HCIS_MSG_LP_APP_SLEEPING = 0x5005;
constexpr UINT16 HCIS_MSG_LP_ALLOW_SLEEP = 0x5006;
constexpr UINT16 HCIS_MSG_LP_WAKEUP_HOST = 0x5007;
constexpr UINT16 HCIS_MSG_START_QUICK_TIMER = 0x500A;
constexpr UINT16 HCIS_MSG_USERIAL_OP = 0x5080;

struct tHCIS_RECONFIG_BODY {
  UINT32 cmd;
  UINT8 params[HCISU_RECFG_PARAM_LEN];
  BOOLEAN has_params;
  tHCISU_RECFG_CBACK *p_cback;
};
struct tHCIS_UPDATE_BAUD_BODY {
  UINT8 baud;
  UINT32 clock;
  tHCISU_RECFG_CBACK *p_cback;
};
struct tHCIS_LP_BODY {
  UINT8 has_params;  // 1 when params holds a block
  UINT8 params[HCISU_RECFG_PARAM_LEN];
  tHCISU_RECFG_CBACK *p_cback;
};
struct tHCIS_USERIAL_OP_BODY {
  tHCISU_RECFG_CBACK *p_cback;
  UINT8 port;
  UINT8 op;
  UINT8 option;
};
// Serial-port operations.
constexpr UINT8 HCIS_USERIAL_OP_CLOSE = 1;

// The task's quick timers run on its TIMER_2, one tick per expiry.
extern tGKI_TIMER_LIST hcisu_quick_timer_queue;

void zor_hcisu_task(UINT32 param);
// The task's loop in parts, so that a test can run it a pass at a time on its own thread:
// the start-up, then one pass per set of events taken (0: the wait of *p_timeout ms ran
// out); a pass updates *p_timeout and returns FALSE once the task has ended on shutdown.
void zor_hcisu_task_start(void);
BOOLEAN zor_hcisu_task_pass(UINT16 evt, UINT32 *p_timeout);
void zor_hcisu_send(BT_HDR *p_msg, UINT16 event);
void zor_hcisu_reconfig(UINT32 cmd, const void *p_params, tHCISU_RECFG_CBACK *p_cback);
void zor_hcisu_lp_enable(const void *p_params, tHCISU_RECFG_CBACK *p_cback);
void zor_hcisu_lp_disable(tHCISU_RECFG_CBACK *p_cback);
void zor_hcisu_lp_allow_bt_device_sleep(void);
void zor_hcisu_lp_app_sleeping(void);
void zor_hcisu_lp_wakeup_host(void);
void zor_hcisu_update_baud_rate(UINT8 baud, UINT32 clock, tHCISU_RECFG_CBACK *p_cback);
void zor_hcisu_userial_oper(tHCISU_RECFG_CBACK *p_cback, UINT8 port, UINT8 op, UINT8 option);
void zor_hcisu_start_quick_timer(tGKI_TIMER_ENTRY *p_tle, UINT16 type, INT32 ticks);
void zor_hcisu_stop_quick_timer(tGKI_TIMER_ENTRY *p_tle);
void zor_hcisu_reset_slip(void);
void zor_hcisu_lp_h4ibss_evt(UINT8 *p, UINT8 len);

// The task's steps, for tests that drive them without a task thread.
void zor_hcisu_init(void);
void hcisu_handle_mbox(void);
void hcisu_handle_quick_timer(void);
void hcisu_userial_op(const tHCIS_USERIAL_OP_BODY *p_op);
