// interim: power modes are not built yet; their events are dropped.
#include "btm_int.h"
#include "btu_ext.h"

void btm_pm_proc_cmd_status(UINT8) {}
void btm_pm_proc_mode_change(UINT8, UINT16, UINT8, UINT16) {}
void btm_pm_proc_ssr_evt(UINT8 *, UINT16) {}
void btm_pm_reset(void) {}
