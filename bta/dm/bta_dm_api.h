// The application layer's device management API (the parts built so far).
#pragma once
#include "bt_types.h"

typedef void(tBTA_DM_SEC_CBACK)(UINT8 event, void *p_data);
UINT8 BTA_EnableBluetooth(tBTA_DM_SEC_CBACK *p_cback);  // 0 ok, 1 failed
void BTA_DisableBluetooth(void);
void BTA_DmSetVisibility(UINT8 disc_mode, UINT8 conn_mode);
