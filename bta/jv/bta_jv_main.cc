// The socket API's action table, its handler, the configuration and the default calls below.
#include "bta_jv_int.h"

#include "btm_api.h"
#include "btm_link_api.h"
#include "l2c_api.h"

// Holds the module's state and routes its messages. A posted message reaches bta_jv_sm_execute
// through the bta_jv_reg registration; its event's low byte selects the action, which receives the
// message body. The same registration carries the disable entry, which goes through BTA_JvDisable.
// Actions find their buffers through p_bta_jv_cfg and the layers below through p_bta_jv_ops, which
// starts at the real stack functions and can be replaced at run time.
tBTA_JV_CB bta_jv_cb;

namespace {

UINT8 bta_jv_sdp_raw_data[BTA_JV_SDP_RAW_SIZE];
// The byte array is used as a tSDP_DISCOVERY_DB through the cast below, so it needs alignment that
// a plain UINT8 array does not promise.
alignas(8) UINT8 bta_jv_sdp_db_data[BTA_JV_SDP_DB_SIZE];

const tBTA_JV_CFG bta_jv_cfg = {BTA_JV_SDP_RAW_SIZE, BTA_JV_SDP_DB_SIZE, bta_jv_sdp_raw_data,
                                reinterpret_cast<tSDP_DISCOVERY_DB *>(bta_jv_sdp_db_data)};

void disable_entry(void) { BTA_JvDisable(); }

// The device, power-management and read slots are not posted by anything built here.
constexpr tBTA_JV_ACTION bta_jv_action[BTA_JV_NUM_ACTIONS] = {
    bta_jv_enable,          bta_jv_disable,           nullptr,                    nullptr,
    nullptr,                nullptr,                  nullptr,                    nullptr,
    bta_jv_get_scn,         bta_jv_free_scn,          bta_jv_start_discovery,     bta_jv_cancel_discovery,
    bta_jv_get_services_length, bta_jv_service_select, bta_jv_create_record,     bta_jv_update_record,
    bta_jv_add_attribute,   bta_jv_delete_attribute,  bta_jv_delete_record,       bta_jv_l2cap_connect,
    bta_jv_l2cap_close,     bta_jv_l2cap_start_server, bta_jv_l2cap_stop_server,  bta_jv_l2cap_read,
    bta_jv_l2cap_write,     bta_jv_rfcomm_connect,    bta_jv_rfcomm_close,        bta_jv_rfcomm_start_server,
    bta_jv_rfcomm_stop_server, bta_jv_rfcomm_read,    bta_jv_rfcomm_write,        nullptr,
    nullptr,
};

}  // namespace

const tBTA_JV_CFG *p_bta_jv_cfg = &bta_jv_cfg;
const tBTA_SYS_REG bta_jv_reg = {bta_jv_sm_execute, disable_entry};

// Indexed by event value, so the order must follow the enum. A forgotten string would still
// compile, shifting the later names and leaving the last entry null.
const char *const jv_evt[BTA_JV_MAX_EVT + 1] = {
    "BTA_JV_ENABLE_EVT",         "BTA_JV_SET_DISCOVER_EVT",   "BTA_JV_LOCAL_ADDR_EVT",
    "BTA_JV_LOCAL_NAME_EVT",     "BTA_JV_REMOTE_NAME_EVT",    "BTA_JV_SET_ENCRYPTION_EVT",
    "BTA_JV_GET_SCN_EVT",        "BTA_JV_GET_PSM_EVT",        "BTA_JV_DISCOVERY_COMP_EVT",
    "BTA_JV_SERVICES_LEN_EVT",   "BTA_JV_SERVICE_SEL_EVT",    "BTA_JV_CREATE_RECORD_EVT",
    "BTA_JV_UPDATE_RECORD_EVT",  "BTA_JV_ADD_ATTR_EVT",       "BTA_JV_DELETE_ATTR_EVT",
    "BTA_JV_CANCEL_DISCVRY_EVT", "BTA_JV_L2CAP_OPEN_EVT",     "BTA_JV_L2CAP_CLOSE_EVT",
    "BTA_JV_L2CAP_START_EVT",    "BTA_JV_L2CAP_CL_INIT_EVT",  "BTA_JV_L2CAP_DATA_IND_EVT",
    "BTA_JV_L2CAP_CONG_EVT",     "BTA_JV_L2CAP_READ_EVT",     "BTA_JV_L2CAP_RECEIVE_EVT",
    "BTA_JV_L2CAP_WRITE_EVT",    "BTA_JV_RFCOMM_OPEN_EVT",    "BTA_JV_RFCOMM_CLOSE_EVT",
    "BTA_JV_RFCOMM_START_EVT",   "BTA_JV_RFCOMM_CL_INIT_EVT", "BTA_JV_RFCOMM_DATA_IND_EVT",
    "BTA_JV_RFCOMM_CONG_EVT",    "BTA_JV_RFCOMM_READ_EVT",    "BTA_JV_RFCOMM_WRITE_EVT",
    "BTA_JV_SET_PM_PROFILE_EVT", "BTA_JV_NOTIFY_PM_STATE_CHANGE_EVT", "BTA_JV_API_SET_PM_EVT",
    "BTA_JV_MAX_EVT",
};

const tBTA_JV_OPS bta_jv_default_ops = {
    BTM_AllocateSCN,     BTM_FreeSCN,          BTM_SetSecurityLevel,    BTM_SecClrService,
    SDP_CreateRecord,    SDP_DeleteRecord,     SDP_AddAttribute,        SDP_DeleteAttribute,
    SDP_ReadRecord,      SDP_InitDiscoveryDb,  SDP_ServiceSearchRequest, SDP_CancelServiceSearch,
    SDP_FindServiceInDb, GAP_ConnOpen,         GAP_ConnClose,           GAP_ConnReadData,
    GAP_ConnWriteData,   GAP_GetRxQueueCnt,    GAP_ConnGetRemoteAddr,   GAP_ConnGetRemMtuSize,
    L2CA_AllocatePSM,
};
const tBTA_JV_OPS *p_bta_jv_ops = &bta_jv_default_ops;
// Keeps the pointer, not a copy, so the table must outlive its use. There is no fallback for
// single entries: a replacement has to fill each one that will be called.
void bta_jv_set_ops(const tBTA_JV_OPS *p_ops) { p_bta_jv_ops = p_ops != nullptr ? p_ops : &bta_jv_default_ops; }

BOOLEAN bta_jv_sm_execute(BT_HDR *p_msg) {
  // Drops the module id: 0x1A0E becomes 14, the slot of bta_jv_create_record.
  UINT8 n = static_cast<UINT8>(p_msg->event & 0x00FF);
  // The range test must come first, since it guards the table read after it. Unused slots such as
  // 2 are refused the same way as numbers from 33 up.
  if (n >= BTA_JV_NUM_ACTIONS || bta_jv_action[n] == nullptr) return FALSE;
  bta_jv_action[n](bta_sys_body<tBTA_JV_API>(p_msg));
  return TRUE;
}
