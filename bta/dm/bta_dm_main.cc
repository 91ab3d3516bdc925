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
    bta_dm_add_device,           // 0x09 API_ADD_DEVICE
    bta_dm_bond,                 // 0x0A API_BOND
    bta_dm_bond_cancel,          // 0x0B API_BOND_CANCEL
    bta_dm_pin_reply,            // 0x0C API_PIN_REPLY
    bta_dm_link_policy,          // 0x0D API_LINK_POLICY
    bta_dm_auth_reply,           // 0x0E API_AUTH_REPLY
    bta_dm_pm_btm_status,        // 0x0F PM_BTM_STATUS
    bta_dm_pm_timer,             // 0x10 PM_TIMER
    bta_dm_confirm,              // 0x11 API_CONFIRM
    bta_dm_passkey_cancel,       // 0x12 API_PASKY_CANCEL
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

// Module 2's actions, in the order of their ids.
const tBTA_DM_SEARCH_ACTION bta_dm_search_action[BTA_DM_SEARCH_NUM_ACTIONS] = {
    bta_dm_search_start,          // 0 API_SEARCH
    bta_dm_search_cancel,         // 1 API_SEARCH_CANCEL
    bta_dm_discover,              // 2 API_DISCOVER
    bta_dm_inq_cmpl,              // 3 INQUIRY_CMPL
    bta_dm_rmt_name,              // 4 REMT_NAME
    bta_dm_sdp_result,            // 5 SDP_RESULT
    bta_dm_search_cmpl,           // 6 SEARCH_CMPL
    bta_dm_free_sdp_db,           // 7 FREE_SDP_DB
    bta_dm_disc_result,           // 8 DISC_RESULT
    bta_dm_search_result,         // 9 SEARCH_RESULT
    bta_dm_queue_search,          // 10 QUEUE_SEARCH
    bta_dm_queue_disc,            // 11 QUEUE_DISC
    bta_dm_search_clear_queue,    // 12 SEARCH_CLEAR_QUEUE
    bta_dm_search_cancel_cmpl,    // 13 SEARCH_CANCEL_CMPL
    bta_dm_search_cancel_notify,  // 14 SEARCH_CANCEL_NOTIFY
    bta_dm_search_cancel_transac_cmpl,  // 15 SEARCH_CANCEL_TRANSAC_CMPL
    bta_dm_disc_rmt_name,         // 16 DISC_RMT_NAME
    bta_dm_di_disc,               // 17 DI_DISC
};

namespace {
// {first action, second action, next state}; one row per event, in event order.
struct tSearchRow {
  UINT8 action1, action2, next;
};
using tSearchTable = tSearchRow[BTA_DM_SEARCH_NUM_EVENTS];
constexpr UINT8 X = BTA_DM_SEARCH_IGNORE;
constexpr UINT8 IDLE = BTA_DM_SEARCH_IDLE, ACTIVE = BTA_DM_SEARCH_ACTIVE, CANCELLING = BTA_DM_SEARCH_CANCELLING,
                DISC = BTA_DM_DISCOVER_ACTIVE;

constexpr tSearchTable bta_dm_search_idle_st_table = {
    /* API_SEARCH        */ {BTA_DM_API_SEARCH, X, ACTIVE},
    /* API_SEARCH_CANCEL */ {BTA_DM_SEARCH_CANCEL_NOTIFY, X, IDLE},
    /* API_DISCOVER      */ {BTA_DM_API_DISCOVER, X, DISC},
    /* INQUIRY_CMPL      */ {X, X, IDLE},
    /* REMT_NAME         */ {X, X, IDLE},
    /* SDP_RESULT        */ {BTA_DM_FREE_SDP_DB, X, IDLE},
    /* SEARCH_CMPL       */ {X, X, IDLE},
    /* DISCOVERY_RESULT  */ {X, X, IDLE},
    /* API_DI_DISCOVER   */ {BTA_DM_DI_DISC, X, ACTIVE},
};
constexpr tSearchTable bta_dm_search_search_active_st_table = {
    /* API_SEARCH        */ {X, X, ACTIVE},
    /* API_SEARCH_CANCEL */ {BTA_DM_API_SEARCH_CANCEL, X, CANCELLING},
    /* API_DISCOVER      */ {X, X, ACTIVE},
    /* INQUIRY_CMPL      */ {BTA_DM_INQUIRY_CMPL, X, ACTIVE},
    /* REMT_NAME         */ {BTA_DM_REMT_NAME, X, ACTIVE},
    /* SDP_RESULT        */ {BTA_DM_SDP_RESULT, X, ACTIVE},
    /* SEARCH_CMPL       */ {BTA_DM_SEARCH_CMPL, X, IDLE},
    /* DISCOVERY_RESULT  */ {BTA_DM_SEARCH_RESULT, X, ACTIVE},
    /* API_DI_DISCOVER   */ {X, X, ACTIVE},
};
constexpr tSearchTable bta_dm_search_search_cancelling_st_table = {
    /* API_SEARCH        */ {BTA_DM_QUEUE_SEARCH, X, CANCELLING},
    /* API_SEARCH_CANCEL */ {BTA_DM_SEARCH_CLEAR_QUEUE, BTA_DM_SEARCH_CANCEL_NOTIFY, CANCELLING},
    /* API_DISCOVER      */ {BTA_DM_QUEUE_DISC, X, CANCELLING},
    /* INQUIRY_CMPL      */ {BTA_DM_SEARCH_CANCEL_CMPL, X, IDLE},
    /* REMT_NAME         */ {BTA_DM_SEARCH_CANCEL_TRANSAC_CMPL, BTA_DM_SEARCH_CANCEL_CMPL, IDLE},
    /* SDP_RESULT        */ {BTA_DM_SEARCH_CANCEL_TRANSAC_CMPL, BTA_DM_SEARCH_CANCEL_CMPL, IDLE},
    /* SEARCH_CMPL       */ {BTA_DM_SEARCH_CANCEL_CMPL, X, IDLE},
    /* DISCOVERY_RESULT  */ {BTA_DM_SEARCH_CANCEL_CMPL, X, IDLE},
    /* API_DI_DISCOVER   */ {X, X, CANCELLING},
};
constexpr tSearchTable bta_dm_search_disc_active_st_table = {
    /* API_SEARCH        */ {X, X, DISC},
    /* API_SEARCH_CANCEL */ {BTA_DM_SEARCH_CANCEL_NOTIFY, X, DISC},
    /* API_DISCOVER      */ {X, X, DISC},
    /* INQUIRY_CMPL      */ {X, X, DISC},
    /* REMT_NAME         */ {BTA_DM_DISC_RMT_NAME, X, DISC},
    /* SDP_RESULT        */ {BTA_DM_SDP_RESULT, X, DISC},
    /* SEARCH_CMPL       */ {BTA_DM_SEARCH_CMPL, X, IDLE},
    /* DISCOVERY_RESULT  */ {BTA_DM_DISC_RESULT, X, DISC},
    /* API_DI_DISCOVER   */ {X, X, DISC},
};
constexpr const tSearchTable *bta_dm_search_st_tbl[] = {
    &bta_dm_search_idle_st_table,
    &bta_dm_search_search_active_st_table,
    &bta_dm_search_search_cancelling_st_table,
    &bta_dm_search_disc_active_st_table,
};
}  // namespace

BOOLEAN bta_dm_search_sm_execute(BT_HDR *p_msg) {
  APPL_TRACE_EVENT("bta_dm_search_sm_execute state:%d, event:0x%x", bta_dm_search_cb.state, p_msg->event);
  const UINT8 index = p_msg->event & 0x00FF;
  if ((p_msg->event >> 8) != BTA_ID_DM_SEARCH || index >= BTA_DM_SEARCH_NUM_EVENTS ||
      bta_dm_search_cb.state > BTA_DM_DISCOVER_ACTIVE)
    return TRUE;
  const tSearchRow &row = (*bta_dm_search_st_tbl[bta_dm_search_cb.state])[index];
  bta_dm_search_cb.state = row.next;
  if (row.action1 != X) {
    bta_dm_search_action[row.action1](p_msg);
    if (row.action2 != X) bta_dm_search_action[row.action2](p_msg);
  }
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
