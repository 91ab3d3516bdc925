// The GPS power module: lets a GPS user hold the combined controller powered.
#pragma once
#include "bt_types.h"

constexpr UINT8 BTA_GPS_ENABLED_EVT = 0;   // data: u8 status 0
constexpr UINT8 BTA_GPS_DISABLED_EVT = 1;  // no data
typedef void(tBTA_GPS_CBACK)(UINT8 event, void *p_data);

UINT8 BTA_GpsEnable(tBTA_GPS_CBACK *p_cback);  // 0, or 1 when no buffer
void BTA_GpsDisable(void);
