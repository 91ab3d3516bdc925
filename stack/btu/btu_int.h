// The BTU control block and the BTU task's internal functions.
#pragma once
#include "btu.h"
#include "gki.h"

// The HCI command block of one controller.
struct tHCI_CMD_CB {
  tGKI_QUEUE cmd_wait_q;            // commands waiting for the window
  tGKI_QUEUE cmd_sent_q;            // copies awaiting completion, oldest first
  UINT16 cmd_credits;               // commands the controller accepts now
  tGKI_TIMER_ENTRY cmd_guard_timer; // guard of the oldest awaited command
};

constexpr int BTU_MAX_REG_TIMER = 2;
constexpr int BTU_MAX_REG_EVENT = 6;
constexpr UINT16 BTU_DEFAULT_ACL_PKT_SIZE = 676;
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
};

extern tBTU_CB btu_cb;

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
// Least parameter length of each event the dispatcher decodes; 0 for codes it ignores.
BOOLEAN btu_hcif_event_len_ok(UINT8 code, const UINT8 *p, UINT8 param_len);
