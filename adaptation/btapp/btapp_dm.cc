// interim: the device-management glue: btapp_dm_init and BTAPP_DmHandleEvents record their call; enabling and disabling go through the device manager with a callback that tells the APPL task and refuses every pairing and authorization request (no framework asks the user yet).
#include "bta_dm_api.h"
#include "bta_sys.h"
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
  } else if (p_data == nullptr) {
    return;
  } else if (event == BTA_DM_PIN_REQ_EVT) {
    // Nobody to ask: refused at once rather than left waiting.
    BTA_DmPinReply(p_data->pin_req.bd_addr, FALSE, 0, nullptr);
  } else if (event == BTA_DM_SP_CFM_REQ_EVT) {
    BTA_DmConfirm(p_data->cfm_req.bd_addr, FALSE);
  } else if (event == BTA_DM_AUTHORIZE_EVT) {
    BTA_DmAuthorizeReply(p_data->authorize.bd_addr, p_data->authorize.service, BTA_DM_AUTH_FAIL);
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
  // A terminate before the start-up event: the device manager never enabled, so no DISABLE
  // would come and the shutdown would wait out its time-out.
  if (!bta_sys_is_register(BTA_ID_DM)) {
    bBtaDisabled = TRUE;
    zor_signal_semaphore(&zor_appl_cb.shutdown_semaphore);
    return;
  }
  BTA_DisableBluetooth();
}

UINT8 BTAPP_DmHandleEvents(tBTAPP_APPL_MSG *) {
  btapp_interim_trace("BTAPP_DmHandleEvents");
  return 1;
}
