// Module 1's executor: one action per event, chosen by the event's low byte; the
// control block decides, there is no state.
#include <semaphore>

#include "bta_dm_int.h"

tBTA_DM_CB bta_dm_cb;
std::atomic<UINT8> bta_dm_disabling{0};
tBTA_DM_DI_CB bta_dm_di_cb;

namespace {
void bta_dm_run_sync(BT_HDR *p_msg);
}  // namespace

// Laid out like the event table: index = event & 0xFF.
const tBTA_DM_ACTION bta_dm_action[BTA_DM_NUM_ACTIONS] = {
    bta_dm_enable,               // 0x00 API_ENABLE
    bta_dm_disable,              // 0x01 API_DISABLE
    bta_dm_set_dev_name,         // 0x02 API_SET_NAME
    bta_dm_set_visibility,       // 0x03 API_SET_VISIBILITY
    bta_dm_set_afhchannels,      // 0x04 API_SET_AFH_CHANNELS
    bta_dm_reg_wifi_chan_notif,  // 0x05 API_REG_WIFI_CHAN_NOTIF
    bta_dm_signal_strength,      // 0x06 API_SIG_STRENGTH
    bta_dm_tx_inqpower,          // 0x07 API_TX_INQPWR
    bta_dm_acl_change,           // 0x08 ACL_CHANGE
    bta_dm_not_built,            // 0x09 API_ADD_DEVICE
    bta_dm_not_built,            // 0x0A API_BOND
    bta_dm_not_built,            // 0x0B API_BOND_CANCEL
    bta_dm_not_built,            // 0x0C API_PIN_REPLY
    bta_dm_link_policy,          // 0x0D API_LINK_POLICY
    bta_dm_not_built,            // 0x0E API_AUTH_REPLY
    bta_dm_pm_btm_status,        // 0x0F PM_BTM_STATUS
    bta_dm_pm_timer,             // 0x10 PM_TIMER
    bta_dm_not_built,            // 0x11 API_CONFIRM
    bta_dm_not_built,            // 0x12 API_PASKY_CANCEL
    bta_dm_enable_test_mode,     // 0x13 API_ENABLE_TEST_MODE
    bta_dm_disable_test_mode,    // 0x14 API_DISABLE_TEST_MODE
    bta_dm_set_afh_channel_assesment,  // 0x15 API_SET_AFH_CHANNEL_ASSESSMENT
};

BOOLEAN bta_dm_sm_execute(BT_HDR *p_msg) {
  if (p_msg->event == BTA_DM_SYNC_CALL_EVT) {
    bta_dm_run_sync(p_msg);
    return TRUE;
  }
  const UINT8 index = p_msg->event & 0x00FF;
  APPL_TRACE_EVENT("bta_dm_sm_execute event:0x%x", index);
  if (index < BTA_DM_NUM_ACTIONS) bta_dm_action[index](p_msg);
  return TRUE;
}

// interim: bta_dm_search_sm_execute: search and discovery are not built yet; requests are dropped.
BOOLEAN bta_dm_search_sm_execute(BT_HDR *p_msg) {
  APPL_TRACE_WARNING("bta_dm_search_sm_execute event:0x%x not served", p_msg->event);
  return TRUE;
}

namespace {
struct tBTA_DM_SYNC_CALL {
  const std::function<void()> *p_fn;
  std::binary_semaphore *p_done;
};
void bta_dm_run_sync(BT_HDR *p_msg) {
  auto *p = bta_sys_body<tBTA_DM_SYNC_CALL>(p_msg);
  (*p->p_fn)();
  p->p_done->release();
}
}  // namespace

BOOLEAN bta_dm_run_on_btu(const std::function<void()> &fn) {
  if (GKI_get_taskid() == GKI_TASK_BTU) {
    fn();
    return TRUE;
  }
  // Without the module registered the message would be dropped and the caller never woken.
  if (!bta_sys_is_register(BTA_ID_DM)) return FALSE;
  std::binary_semaphore done{0};
  BT_HDR *p = bta_sys_get_msg(BTA_DM_SYNC_CALL_EVT, sizeof(tBTA_DM_SYNC_CALL));
  if (p == nullptr) return FALSE;
  *bta_sys_body<tBTA_DM_SYNC_CALL>(p) = tBTA_DM_SYNC_CALL{&fn, &done};
  bta_sys_sendmsg(p);
  done.acquire();
  return TRUE;
}
