// Test mode and raw HCI access: the framework's TEST subsystem (14) puts the controller
// into Device Under Test, transmitter, receiver and carrier tests, opens btsnoop captures,
// passes two HCI settings through the stack, relays receiver-test vendor events and sets
// trace levels. Requests are reposted to the APPL task and handled there.
#pragma once
#include <cstdint>

#include "bt_types.h"
#include "btm_api.h"
#include "bt_trace.h"
#include "zor_hcisu.h"

// Test states and the results of a state change.
enum : UINT8 {
  VEX_TST_OFF = 0,
  VEX_TST_IDLE = 1,
  VEX_TST_DUT = 2,
  VEX_TST_TX_CARRIER = 3,
  VEX_TST_TX_TEST = 4,
  VEX_TST_RX_TEST = 5,
};
enum : UINT8 {
  VEX_TST_RES_DONE = 0,
  VEX_TST_RES_PENDING = 1,
  VEX_TST_RES_ALREADY = 3,
  VEX_TST_RES_OTHER_ACTIVE = 4,
  VEX_TST_RES_FAILED = 5,
};

// APPL mailbox-0 events of test mode and the layer_specific values of 0x0801.
constexpr UINT16 VEX_TST_REQ_EVT = 0x0800;
constexpr UINT16 VEX_TST_HCI_EVT = 0x0801;
constexpr UINT16 VEX_TST_HCI_VSC_CMPL = 0;
constexpr UINT16 VEX_TST_HCI_DEV_STATUS = 1;
constexpr UINT16 VEX_TST_HCI_VS_EVT = 2;

// Request and reply ids that have no name in the message catalogue.
constexpr UINT16 VEXIF_TST_AUDIO_LOOPBACK = 0x1169;
constexpr UINT16 VEXIF_TST_TX_RX_RESULT = 0x11EF;
constexpr UINT16 VEXIF_TST_API_RESULT = 0x11F0;

// Vendor commands of the tests and the loopback switch.
constexpr UINT16 VEX_TST_VSC_TX_TEST = 0xFC51;
constexpr UINT16 VEX_TST_VSC_RX_TEST = 0xFC52;
constexpr UINT16 VEX_TST_VSC_TX_CARRIER = 0xFC14;
constexpr UINT16 VEX_TST_VSC_LOOPBACK = 0xFC24;

// Bytes of the parameters: the tx/rx request, the longest command pass-through, the raw
// vendor event's bytes in a reply.
constexpr int VEX_TST_TXRX_REQ_LEN = 23;
constexpr UINT16 VEX_TST_CMD_MAX = 1138;
constexpr UINT16 VEX_TST_RAW_EVT_MAX = 1145;

// Result record of a reset back to idle.
struct tVEX_TST_RESULT {
  UINT8 test_state;
  UINT8 status;
};
typedef void(tVEX_TST_CBACK)(tVEX_TST_RESULT *p_result);

// The test-mode interface's calls out. Production installs the real ones; a test
// installs its own doubles, and nullptr restores them.
struct tVEX_TST_OPS {
  int (*server_init)(void);
  int (*register_sub)(int *handle, int sub, void (*ctrl_cb)(int, uint16_t, uint8_t *, int));
  int (*ctrl_send)(int handle, int sub, uint16_t msg_id, const uint8_t *params, int len);
  tBTM_STATUS (*enable_test_mode)(void);
  tBTM_STATUS (*device_reset)(void);
  tBTM_DEV_STATUS_CB *(*reg_dev_status)(tBTM_DEV_STATUS_CB *p_cb);
  tBTM_STATUS (*reg_vs_events)(tBTM_VS_EVT_CB *p_cb, BOOLEAN is_register);
  tBTM_STATUS (*vendor_cmd)(uint16_t opcode, uint8_t len, uint8_t *p, tBTM_VSC_CMPL_CB *p_cb);
  tBTM_STATUS (*set_afh)(UINT8 first, UINT8 last);
  void (*set_sec_mode)(UINT8 mode);
  void (*set_trace_level)(tBTTRC_LEVEL *p_levels);
  UINT8 (*modules_on)(const UINT32 mask[2], BOOLEAN fm);
  UINT8 (*modules_off)(const UINT32 mask[2], BOOLEAN fm);
  UINT8 (*hcilp_enable)(UINT8 mode, tHCISU_RECFG_CBACK *p_cb);
  int (*snoop_open)(void);
  int (*snoop_close)(void);
  int (*snoop_is_open)(void);
  UINT8 (*ag_setloopback)(BOOLEAN on, int *p_previous);
};
void vex_testmode_set_ops(const tVEX_TST_OPS *p_ops);
// Puts the test record back to its start (handle -1, state 0); for tests.
void vex_testmode_reset_for_test(void);

int VEX_TestmodeInit(void);
void vex_testmode_rx_ctrl(int handle, uint16_t msg_id, uint8_t *params, int len);
UINT8 VEX_TstHandleTestModeEvent(BT_HDR *p_msg, UINT8 *p_testmode_cb);
UINT8 ZOR_TstHandleHciCbackEvent(BT_HDR *p_msg);
UINT8 VEX_GetTestmodeState(void);
UINT8 VEX_SetTestmodeState(UINT8 state, tVEX_TST_CBACK *p_cb);
UINT8 VEX_EnableDisableTestMode(UINT8 mode);
int VEX_SendVexdCmd(uint16_t req_id, int ret_chan, const uint8_t *params, int len);
int VEX_SendApiRawHCIEvent(UINT8 evt_code, UINT16 len, const UINT8 *p);
const char *btm_device_status_str(tBTM_DEV_STATUS status);

// The controller's callbacks (BTU task): each posts a 0x0801 message to the APPL task.
void zor_vs_tst_cmd_cback(tBTM_VSC_CMPL *p);
void zor_dev_notify_cback(tBTM_DEV_STATUS status);
void zor_vs_rx_test_cback(UINT8 len, UINT8 *p);
