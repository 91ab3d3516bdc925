// interim: the device-management glue: btapp_dm_init, btapp_dm_enable_bt and btapp_dm_disable_bt record their call; enabling has the BTU task reset the controller and reports Bluetooth enabled when the device is up; disabling reports itself disabled at once.
#include "btapp_glue.h"
#include "btm_api.h"
#include "btu.h"
#include "gki.h"
#include "zor_main.h"

UINT8 btapp_dm_testmode_cb = 0;

namespace {
void btapp_dm_dev_status_cb(tBTM_DEV_STATUS status) {
  if (status == BTM_DEV_STATUS_UP) GKI_send_event(GKI_TASK_APPL, ZOR_APPL_BT_ENABLED_EVT);
}
void btapp_dm_reset_cb(void *) {}

// On the BTU task: the device manager runs only there.
void btapp_dm_btu_evt(BT_HDR *p_msg) {
  GKI_freebuf(p_msg);
  BTM_RegisterForDeviceStatusNotif(btapp_dm_dev_status_cb);
  BTM_DeviceReset(btapp_dm_reset_cb);
}
}  // namespace

void btapp_dm_init(void) {
  btapp_interim_trace("btapp_dm_init");
  btu_register_event_range(BTAPP_DM_BTU_RESET_EVT, btapp_dm_btu_evt);
}

void btapp_dm_enable_bt(void) {
  btapp_interim_trace("btapp_dm_enable_bt");
  // The registration may not have happened when soft on/off skipped btapp_dm_init.
  btu_register_event_range(BTAPP_DM_BTU_RESET_EVT, btapp_dm_btu_evt);
  auto *p = static_cast<BT_HDR *>(GKI_getbuf(BT_HDR_SIZE));
  if (p == nullptr) return;
  p->event = BTAPP_DM_BTU_RESET_EVT;
  p->len = 0;
  p->offset = 0;
  p->layer_specific = 0;
  GKI_send_msg(GKI_TASK_BTU, TASK_MBOX_0, p);
}

void btapp_dm_disable_bt(void) {
  btapp_interim_trace("btapp_dm_disable_bt");
  bBtaDisabled = TRUE;
  zor_signal_semaphore(&zor_appl_cb.shutdown_semaphore);
}

UINT8 BTAPP_DmHandleEvents(tBTAPP_APPL_MSG *) {
  btapp_interim_trace("BTAPP_DmHandleEvents");
  return 1;
}
