// interim: bta_sys_hw_ci_enabled/_disabled: no application layer to tell yet; nothing is posted.
#include "bta_sys_ci.h"

void bta_sys_hw_ci_enabled(tBTA_SYS_HW_MODULE) {}

void bta_sys_hw_ci_disabled(tBTA_SYS_HW_MODULE) {}
