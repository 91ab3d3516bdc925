// The application layer's hardware manager: what the process shell tells it when a
// module comes up or goes down.
#pragma once
#include "bt_types.h"

typedef UINT8 tBTA_SYS_HW_MODULE;
void bta_sys_hw_ci_enabled(tBTA_SYS_HW_MODULE module);
void bta_sys_hw_ci_disabled(tBTA_SYS_HW_MODULE module);
