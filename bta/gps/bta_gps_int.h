/*
 * Shares the GPS module's two request events, the enable message body and the control block
 * between the API calls and the message handler.
 */
#pragma once
#include "bta_gps_api.h"
#include "bta_sys.h"

constexpr UINT16 BTA_GPS_API_ENABLE_EVT = BTA_SYS_EVT_START(BTA_ID_GPS);
constexpr UINT16 BTA_GPS_API_DISABLE_EVT = BTA_SYS_EVT_START(BTA_ID_GPS) + 1;

struct tBTA_GPS_API_ENABLE {  // behind the BT_HDR
  tBTA_GPS_CBACK *p_cback;
};

struct tBTA_GPS_CB {
  tBTA_GPS_CBACK *p_cback;  // kept across enable cycles
};
extern tBTA_GPS_CB bta_gps_cb;
extern const tBTA_SYS_REG bta_gps_reg;

BOOLEAN bta_gps_sm_execute(BT_HDR *p_msg);
void bta_gps_sys_hw_cback(tBTA_SYS_HW_EVT status);
