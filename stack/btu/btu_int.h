// The BTU control block and the BTU task's internal functions. The HCI transport and the
// low-power code share the quick-timer processing, the controller's ACL size, the trace
// level and the low-power state with the BTU task.
#pragma once
#include <cstddef>
#include <cstdint>

#include "btu.h"
#include "gki.h"

// The 14-byte sleep-mode parameter block; bytes 1..10 are sent in vendor command 0xFC27.
struct tHCILP_SLEEP_PARAMS {
  uint8_t port;
  uint8_t sleep_mode;
  uint8_t host_stack_idle_threshold;
  uint8_t host_controller_idle_threshold;
  uint8_t bt_wake_polarity;
  uint8_t host_wake_polarity;
  uint8_t allow_host_sleep_during_sco;
  uint8_t combine_sleep_mode_and_lpm;
  uint8_t enable_uart_txd_tri_state;
  uint8_t sleep_guard_time;
  uint8_t wakeup_guard_time;
  uint8_t reserved[3];
};
static_assert(sizeof(tHCILP_SLEEP_PARAMS) == 14);
constexpr size_t HCILP_SLEEP_PARAMS_LEN = 14;

// Completion of a low-power or reconfiguration request: 0 done, 1 failed.
typedef void(tHCILP_CMPL_CBACK)(uint8_t status);

// Sleep states.
constexpr uint8_t HCILP_SLEEP_AWAKE = 0;
constexpr uint8_t HCILP_SLEEP_ASKED = 1;     // allow-sleep asked, transmission in progress
constexpr uint8_t HCILP_SLEEP_TIMER = 2;     // allow-sleep timer running
constexpr uint8_t HCILP_SLEEP_ASLEEP = 3;    // BT_WAKE at sleep level

struct tHCILP_CB {
  uint8_t enabled;    // confirmed by the last completed 0xFC27
  uint8_t requested;  // asked for by the command in flight
  uint8_t tx_done;
  uint8_t sleep_state;
  tGKI_TIMER_ENTRY allow_sleep_tle;  // on the HCI task's quick list, type BTU_TMR_HCILP
  tHCILP_CMPL_CBACK *p_cback;
  tHCILP_SLEEP_PARAMS params;
};

// The HCI command block of one controller.
struct tHCI_CMD_CB {
  tGKI_QUEUE cmd_wait_q;            // commands waiting for the window
  tGKI_QUEUE cmd_sent_q;            // copies awaiting completion, oldest first
  UINT16 cmd_credits;               // commands the controller accepts now
  tGKI_TIMER_ENTRY cmd_guard_timer; // guard of the oldest awaited command
};

constexpr int BTU_MAX_REG_TIMER = 2;
constexpr int BTU_MAX_REG_EVENT = 6;
constexpr UINT32 BTU_CMD_CMPL_TIMEOUT = 8;  // seconds

struct tBTU_TIMER_REG {
  tGKI_TIMER_ENTRY *p_tle;
  tBTU_TIMER_CALLBACK *timer_cb;
};

struct tBTU_EVENT_REG {
  UINT16 event_range;
  tBTU_EVENT_CALLBACK *event_cb;
};

struct tBTU_CB {
  tBTU_TIMER_REG timer_reg[BTU_MAX_REG_TIMER];
  tBTU_EVENT_REG event_reg[BTU_MAX_REG_EVENT];
  tGKI_TIMER_LIST quick_timer_queue;  // 100 ms ticks
  tGKI_TIMER_LIST timer_queue;        // seconds
  UINT16 acl_data_size;               // controller's ACL data packet length (0 until read)
  UINT16 acl_pkt_size;                // that length plus the 4-byte ACL header
  UINT8 trace_level;
  tHCI_CMD_CB hci_cmd_cb[BTU_MAX_LOCAL_CTRLS];
  tHCILP_CB hcilp_cb;
};

extern tBTU_CB btu_cb;

// The BTU task's loop in parts, so that a test can run it a pass at a time on its own
// thread: the start-up once the transport is up, then one pass per set of events taken
// (FALSE once the task has ended on shutdown). The first pass reads both mailboxes.
void btu_task_start(void);
BOOLEAN btu_task_pass(UINT16 evt);
constexpr UINT16 BTU_TASK_FIRST_PASS_EVTS = TASK_MBOX_0_EVT_MASK | TASK_MBOX_2_EVT_MASK;

// One pass of the seconds list: ages it by one and acts on the expired entries.
void btu_process_timer_evt(void);
// Acts on one expired seconds-list entry by its type.
void btu_dispatch_timer_entry(tGKI_TIMER_ENTRY *p_tle);
// Routes one message of BTU mailbox 0 by its class.
void btu_route_msg(BT_HDR *p_msg);
// Completion routing (exposed for the tests and the rig).
void btu_hcif_hdl_command_complete(UINT16 opcode, UINT8 *p, UINT16 evt_len,
                                   void *p_cplt_cback);
void btu_hcif_hdl_command_status(UINT16 opcode, UINT8 status, UINT8 *p_cmd, void *p_vsc_status_cback);
void btu_hcif_command_complete_evt(UINT8 controller_id, UINT8 *p, UINT16 evt_len);
void btu_hcif_command_status_evt(UINT8 controller_id, UINT8 *p);
// TRUE when the event's parameters hold every field the dispatcher decodes for its code.
BOOLEAN btu_hcif_event_len_ok(UINT8 code, const UINT8 *p, UINT8 param_len);

// Ages a quick list by one tick and hands each expired entry to its owner by its type:
// 3 and 78 to L2CAP, 74 to the low-power code; other types are dropped. The list is
// changed under the GKI lock; owners are called without it.
void process_quick_timer_evt(tGKI_TIMER_LIST *p_tlq);
