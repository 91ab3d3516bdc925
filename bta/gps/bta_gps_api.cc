/*
 * Queues GPS enable and disable requests as messages for bta_gps_sm_execute.
 */
#include "bta_gps_int.h"

UINT8 BTA_GpsEnable(tBTA_GPS_CBACK *p_cback) {
  GKI_sched_lock();
  bta_sys_register(BTA_ID_GPS, &bta_gps_reg);
  GKI_sched_unlock();
  // The handler is registered before this point, and stays registered when no buffer is found.
  BT_HDR *p = bta_sys_get_msg(BTA_GPS_API_ENABLE_EVT, sizeof(tBTA_GPS_API_ENABLE));
  if (p == nullptr) return 1;
  bta_sys_body<tBTA_GPS_API_ENABLE>(p)->p_cback = p_cback;
  bta_sys_sendmsg(p);
  return 0;
}

void BTA_GpsDisable(void) {
  BT_HDR *p = bta_sys_get_msg(BTA_GPS_API_DISABLE_EVT, 0);
  if (p == nullptr) return;
  bta_sys_sendmsg(p);
}
