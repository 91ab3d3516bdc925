// The APPL task's interface: its events and states, the module walk and the low-power
// switch.
#pragma once
#include "bt_types.h"
#include "zor_hcisu.h"

constexpr UINT16 ZOR_APPL_STARTUP_EVT_ = 0x0100;
// Messages of mailbox 0.
constexpr UINT16 ZOR_APPL_DM_EVT_1 = 0x0201;
constexpr UINT16 ZOR_APPL_DM_EVT_2 = 0x0202;
constexpr UINT16 ZOR_APPL_AG_EVT = 0x0205;
constexpr UINT16 ZOR_APPL_AV_EVT = 0x0212;
constexpr UINT16 ZOR_APPL_TEST_EVT = 0x0800;
constexpr UINT16 ZOR_APPL_TEST_HCI_EVT = 0x0801;

constexpr UINT8 ZOR_APPL_STATE_IDLE = 0;
constexpr UINT8 ZOR_APPL_STATE_BT_ENABLED = 1;
constexpr UINT8 ZOR_APPL_STATE_MODULES_STARTED = 2;

constexpr char ZOR_PROP_SRV_ACTIVE[] = "service.zelk.bt.srv_active";

// The glue's handlers that the APPL task hands its mailbox messages to. The message
// handlers return non-zero when the task is to free the message. Production keeps the
// glue (BTAPP_DmHandleEvents ... btapp_hciutils_sendhcicommand); a test installs its own,
// and nullptr restores the glue.
struct tZOR_APPL_MSG_OPS {
  UINT8 (*dm)(BT_HDR *p_msg);
  UINT8 (*ag)(BT_HDR *p_msg);
  UINT8 (*av)(BT_HDR *p_msg);
  UINT8 (*test)(BT_HDR *p_msg, UINT8 *p_testmode_cb);
  UINT8 (*test_hci)(BT_HDR *p_msg);
  void (*hci_event)(UINT8 code, UINT8 *p_params, UINT8 len);
  void (*hci_command)(UINT16 opcode, UINT8 *p_params, UINT8 len);
};
void zor_appl_set_msg_ops(const tZOR_APPL_MSG_OPS *p_ops);

UINT8 BTAPP_enable_bta(const UINT32 mask[2], BOOLEAN fm);
UINT8 BTAPP_disable_bta(const UINT32 mask[2], BOOLEAN fm);
UINT8 btapp_HCILP_Enable(UINT8 mode, tHCISU_RECFG_CBACK *p_cb);

// One wake-up of the task with the events it got (mailboxes read on this task).
void zor_appl_handle_events(UINT16 evt);
void zor_appl_handle_msg(UINT8 mbox, BT_HDR *p_msg);
void zor_appl_reset_for_test(void);

// The APPL task's entry (GKI task 0).
void ZOR_appl_task(UINT32 param);
