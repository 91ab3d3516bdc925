// The hardware manager's call-ins: the platform's answers to the power call-outs.
#pragma once
#include "bt_types.h"

typedef UINT16 tBTA_SYS_HW_MODULE;  // 1 Bluetooth, 2 FM receiver, 3 FM transmitter, 4 GPS
void bta_sys_hw_ci_enabled(tBTA_SYS_HW_MODULE module);
void bta_sys_hw_ci_disabled(tBTA_SYS_HW_MODULE module);
