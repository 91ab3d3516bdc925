// interim: the device-management glue: btapp_dm_init and BTAPP_DmHandleEvents record their call; enabling and disabling go through the device manager with a callback that only tells the APPL task.
#include "bta_dm_api.h"
#include "btapp_glue.h"
#include "gki.h"
#include "zor_main.h"

UINT8 btapp_dm_testmode_cb = 0;

namespace {
// ENABLE: the APPL task's Bluetooth-enabled event; DISABLE: the shutdown semaphore.
void btapp_dm_sec_cback(tBTA_DM_SEC_EVT event, tBTA_DM_SEC *p_data) {
  if (event == BTA_DM_ENABLE_EVT) {
    if (p_data != nullptr && p_data->enable.status == BTA_SUCCESS) GKI_send_event(GKI_TASK_APPL, ZOR_APPL_BT_ENABLED_EVT);
  } else if (event == BTA_DM_DISABLE_EVT) {
    bBtaDisabled = TRUE;
    zor_signal_semaphore(&zor_appl_cb.shutdown_semaphore);
  }
}
}  // namespace

void btapp_dm_init(void) { btapp_interim_trace("btapp_dm_init"); }

void btapp_dm_enable_bt(void) {
  btapp_interim_trace("btapp_dm_enable_bt");
  BTA_EnableBluetooth(btapp_dm_sec_cback);
}

void btapp_dm_disable_bt(void) {
  btapp_interim_trace("btapp_dm_disable_bt");
  BTA_DisableBluetooth();
}

UINT8 BTAPP_DmHandleEvents(tBTAPP_APPL_MSG *) {
  btapp_interim_trace("BTAPP_DmHandleEvents");
  return 1;
}
