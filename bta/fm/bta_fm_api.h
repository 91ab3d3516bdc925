// The application layer's FM receiver API (the parts built so far).
#pragma once
#include "bt_types.h"

typedef void(tBTA_FM_CBACK)(UINT8 event, void *p_data);
UINT8 BTA_FmEnable(UINT8 features, tBTA_FM_CBACK *p_cback, UINT8 app_id);  // 0 ok, 1 failed
void BTA_FmDisable(void);
