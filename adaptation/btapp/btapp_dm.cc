// interim: the device-management glue: btapp_dm_init and BTAPP_DmHandleEvents record their call; enabling and disabling go through the application layer's hardware manager for module 1 until the device manager module does.
#include "bta_sys.h"
#include "btapp_glue.h"
#include "btu.h"
#include "gki.h"
#include "zor_main.h"

UINT8 btapp_dm_testmode_cb = 0;

namespace {
void btapp_dm_hw_cback(tBTA_SYS_HW_EVT status) {
  if (status == BTA_SYS_HW_ON_EVT) {
    bta_sys_hw_unregister(BTA_SYS_HW_BLUETOOTH);
    GKI_send_event(GKI_TASK_APPL, ZOR_APPL_BT_ENABLED_EVT);
  } else {
    bta_sys_hw_unregister(BTA_SYS_HW_BLUETOOTH);
    bBtaDisabled = TRUE;
    zor_signal_semaphore(&zor_appl_cb.shutdown_semaphore);
  }
}

// On the BTU task: the hardware manager's slots are written only there.
void btapp_dm_btu_evt(BT_HDR *p_msg) {
  const UINT16 event = p_msg->layer_specific == 0 ? BTA_SYS_API_ENABLE_EVT : BTA_SYS_API_DISABLE_EVT;
  GKI_freebuf(p_msg);
  bta_sys_hw_register(BTA_SYS_HW_BLUETOOTH, btapp_dm_hw_cback);
  bta_sys_hw_send(event, BTA_SYS_HW_BLUETOOTH);
}

void post_to_btu(UINT16 disable) {
  // The registration may not have happened when soft on/off skipped btapp_dm_init.
  btu_register_event_range(BTAPP_DM_BTU_RESET_EVT, btapp_dm_btu_evt);
  auto *p = static_cast<BT_HDR *>(GKI_getbuf(BT_HDR_SIZE));
  if (p == nullptr) return;
  p->event = BTAPP_DM_BTU_RESET_EVT;
  p->len = 0;
  p->offset = 0;
  p->layer_specific = disable;
  GKI_send_msg(GKI_TASK_BTU, TASK_MBOX_0, p);
}
}  // namespace

void btapp_dm_init(void) {
  btapp_interim_trace("btapp_dm_init");
  btu_register_event_range(BTAPP_DM_BTU_RESET_EVT, btapp_dm_btu_evt);
}

void btapp_dm_enable_bt(void) {
  btapp_interim_trace("btapp_dm_enable_bt");
  post_to_btu(0);
}

void btapp_dm_disable_bt(void) {
  btapp_interim_trace("btapp_dm_disable_bt");
  post_to_btu(1);
}

UINT8 BTAPP_DmHandleEvents(tBTAPP_APPL_MSG *) {
  btapp_interim_trace("BTAPP_DmHandleEvents");
  return 1;
}
