// The application layer's FM transmitter API (the parts built so far).
#pragma once
#include "bt_types.h"

typedef void(tBTA_FMTX_CBACK)(UINT8 event, void *p_data);
UINT8 BTA_FmtxEnable(tBTA_FMTX_CBACK *p_cback);  // 0 ok, 1 failed
void BTA_FmtxDisable(void);
