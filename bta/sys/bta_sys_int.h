// The system manager's control block and the hardware manager's state machine.
#pragma once
#include <atomic>

#include "bta_sys.h"
#include "ptim.h"

constexpr UINT8 BTA_SYS_HW_OFF = 0;
constexpr UINT8 BTA_SYS_HW_STARTING = 1;
constexpr UINT8 BTA_SYS_HW_ON = 2;
constexpr UINT8 BTA_SYS_HW_STOPPING = 3;
constexpr UINT8 BTA_SYS_NUM_STATES = 4;

// Action codes of the state tables.
constexpr UINT8 BTA_SYS_HW_API_ENABLE = 0;
constexpr UINT8 BTA_SYS_HW_EVT_ENABLED = 1;
constexpr UINT8 BTA_SYS_HW_EVT_STACK_ENABLED = 2;
constexpr UINT8 BTA_SYS_HW_API_DISABLE = 3;
constexpr UINT8 BTA_SYS_HW_EVT_DISABLED = 4;
constexpr UINT8 BTA_SYS_HW_ERROR = 5;
constexpr UINT8 BTA_SYS_IGNORE = 6;
// An enable while the controller is already (being) powered: the bit is added, no power call.
constexpr UINT8 BTA_SYS_HW_ADD_MODULE = 7;
// An enable while the controller is powering down: remembered, powered up again after.
constexpr UINT8 BTA_SYS_HW_QUEUE_ENABLE = 8;
constexpr UINT8 BTA_SYS_NUM_ACTIONS = 9;

struct tBTA_SYS_ST_ROW {
  UINT8 action1;
  UINT8 action2;
  UINT8 next_state;
};
typedef tBTA_SYS_ST_ROW tBTA_SYS_ST_TBL[BTA_SYS_MAX_EVT];
extern const tBTA_SYS_ST_TBL *const bta_sys_st_tbl[BTA_SYS_NUM_STATES];

struct tBTA_SYS_CB {
  // Stored by callers' tasks while the BTU task routes: atomic slots.
  std::atomic<const tBTA_SYS_REG *> reg[BTA_ID_COUNT];
  std::atomic<UINT8> is_reg[BTA_ID_COUNT];
  tPTIM_CB ptim_cb;
  UINT8 timers_disabled;
  UINT8 task_id;
  UINT8 state;
  tBTA_SYS_HW_CBACK *sys_hw_cback[BTA_SYS_MAX_HW_MODULES];
  UINT32 sys_hw_module_active;
  UINT32 sys_hw_module_queued;  // modules that asked for the controller while it powered down
  tBTA_SYS_CONN_CBACK *prm_cb;  // role manager
  tBTA_SYS_CONN_CBACK *ppm_cb;  // power manager
  tBTA_SYS_PLCY_CBACK *p_policy_cb;
  tBTA_SYS_CONN_SCO_CBACK *p_sco_cb;
  tBTA_SYS_ROLE_SWITCH_CBACK *p_role_cb;
  tBTA_SYS_EIR_CBACK *eir_cb;
};
extern tBTA_SYS_CB bta_sys_cb;

// Clears the registry and the timer service and takes the calling task as the layer's
// task (the part of bta_sys_init that needs nothing below the layer).
void bta_sys_start(void);
void bta_sys_hw_reset_cb(void);
void bta_sys_conn_reset_cb(void);

