/*
 * Turns the platform's power answers into messages for the hardware manager's state machine.
 */
#include "bta_sys_ci.h"

#include "bta_sys.h"

void bta_sys_hw_ci_enabled(tBTA_SYS_HW_MODULE module) { bta_sys_hw_send(BTA_SYS_EVT_ENABLED_EVT, module); }

void bta_sys_hw_ci_disabled(tBTA_SYS_HW_MODULE module) { bta_sys_hw_send(BTA_SYS_EVT_DISABLED_EVT, module); }
