/*
 * Switches the controller's power for GPS: bta_gps_sm_execute registers a hardware callback and
 * requests the change, and the callback unregisters itself and passes the outcome to the user's
 * function held in bta_gps_cb.
 */
#include "bta_gps_int.h"

tBTA_GPS_CB bta_gps_cb;
const tBTA_SYS_REG bta_gps_reg = {bta_gps_sm_execute, nullptr};

void bta_gps_sys_hw_cback(tBTA_SYS_HW_EVT status) {
  APPL_TRACE_DEBUG(" bta_gps_sys_hw_cback event: %i", status);
  if (status == BTA_SYS_HW_ON_EVT) {
    bta_sys_hw_unregister(BTA_SYS_HW_GPS);
    // Lives on the stack, so the user may read the status only during the call.
    UINT8 ok = 0;
    if (bta_gps_cb.p_cback != nullptr) bta_gps_cb.p_cback(BTA_GPS_ENABLED_EVT, &ok);
  } else {
    // Every status other than BTA_SYS_HW_ON_EVT is reported as disabled.
    if (bta_gps_cb.p_cback != nullptr) bta_gps_cb.p_cback(BTA_GPS_DISABLED_EVT, nullptr);
    bta_sys_hw_unregister(BTA_SYS_HW_GPS);
  }
}

BOOLEAN bta_gps_sm_execute(BT_HDR *p_msg) {
  APPL_TRACE_EVENT("bta_gps_sm_execute event:0x%x", p_msg->event);
  switch (p_msg->event) {
    case BTA_GPS_API_ENABLE_EVT: {
      auto *p = bta_sys_body<tBTA_GPS_API_ENABLE>(p_msg);
      // A null callback keeps the one from an earlier enable.
      if (p->p_cback != nullptr) bta_gps_cb.p_cback = p->p_cback;
      // Registered again for each request, since every answer unregisters it.
      bta_sys_hw_register(BTA_SYS_HW_GPS, bta_gps_sys_hw_cback);
      bta_sys_hw_send(BTA_SYS_API_ENABLE_EVT, BTA_SYS_HW_GPS);
      break;
    }
    case BTA_GPS_API_DISABLE_EVT:
      bta_sys_hw_register(BTA_SYS_HW_GPS, bta_gps_sys_hw_cback);
      bta_sys_hw_send(BTA_SYS_API_DISABLE_EVT, BTA_SYS_HW_GPS);
      break;
    default:
      APPL_TRACE_WARNING("bta_gps_sm_execute: unknown event 0x%x", p_msg->event);
      break;
  }
  return TRUE;
}
