// The device manager's control block, events, configuration and the seam to the core stack.
#pragma once
#include <atomic>
#include <functional>

#include "bta_dm_api.h"
#include "bta_sys.h"
#include "btm_api.h"
#include "btm_link_api.h"
#include "sdp_api.h"

// Module 1 events: (BTA_ID_DM << 8) | index into bta_dm_action.
enum : UINT16 {
  BTA_DM_API_ENABLE_EVT = 0x0100,
  BTA_DM_API_DISABLE_EVT,
  BTA_DM_API_SET_NAME_EVT,
  BTA_DM_API_SET_VISIBILITY_EVT,
  BTA_DM_API_SET_AFH_CHANNELS_EVT,
  BTA_DM_API_REG_WIFI_CHAN_NOTIF_EVT,
  BTA_DM_API_SIG_STRENGTH_EVT,
  BTA_DM_API_TX_INQPWR_EVT,
  BTA_DM_ACL_CHANGE_EVT,
  BTA_DM_API_ADD_DEVICE_EVT,
  BTA_DM_API_BOND_EVT,
  BTA_DM_API_BOND_CANCEL_EVT,
  BTA_DM_API_PIN_REPLY_EVT,
  BTA_DM_API_LINK_POLICY_EVT,
  BTA_DM_API_AUTH_REPLY_EVT,
  BTA_DM_PM_BTM_STATUS_EVT,
  BTA_DM_PM_TIMER_EVT,
  BTA_DM_API_CONFIRM_EVT,
  BTA_DM_API_PASKY_CANCEL_EVT,
  BTA_DM_API_ENABLE_TEST_MODE_EVT,
  BTA_DM_API_DISABLE_TEST_MODE_EVT,
  BTA_DM_API_SET_AFH_CHANNEL_ASSESMENT_EVT,
  BTA_DM_MAX_EVT
};
constexpr UINT8 BTA_DM_NUM_ACTIONS = BTA_DM_MAX_EVT & 0x00FF;  // 22: indices 0 .. 0x15

// Message bodies, behind the BT_HDR.
struct tBTA_DM_API_ENABLE {
  tBTA_DM_SEC_CBACK *p_sec_cback;
};
struct tBTA_DM_API_SET_NAME {
  char name[BTA_DM_MAX_NAME + 1];
};
struct tBTA_DM_API_SET_VISIBILITY {
  UINT8 disc_mode;
  UINT8 conn_mode;
};
struct tBTA_DM_API_SET_AFH_CHANNELS {
  UINT8 first;
  UINT8 last;
};
struct tBTA_DM_API_REG_WIFI {
  UINT8 flag;
  void *p_cback;
};
struct tBTA_DM_API_TX_INQPWR {
  INT8 tx_power;
};
struct tBTA_DM_API_SET_AFH_ASSESSMENT {
  UINT8 enable;
};
struct tBTA_DM_ACL_CHANGE {
  UINT8 event;  // BTM_BL_CONN_EVT, _DISCN_EVT, _UPDATE_EVT or _ROLE_CHG_EVT
  UINT8 busy_level;
  BOOLEAN is_new;
  UINT8 new_role;
  BD_ADDR bd_addr;
  UINT8 hci_status;
};

// Security and bonding requests.
struct tBTA_DM_API_ADD_DEVICE {
  BD_ADDR bd_addr;
  UINT8 dc[3];
  UINT8 link_key[BTA_DM_LINK_KEY_LEN];
  tBTA_SERVICE_MASK tm;
  BOOLEAN is_trusted;
  UINT8 key_type;
  UINT8 io_cap;
  BOOLEAN link_key_known;
  BOOLEAN dc_known;
};
struct tBTA_DM_API_PEER {  // bond, bond cancel, passkey cancel
  BD_ADDR bd_addr;
};
struct tBTA_DM_API_PIN_REPLY {
  BD_ADDR bd_addr;
  BOOLEAN accept;
  UINT8 pin_len;
  UINT8 p_pin[PIN_CODE_LEN];
};
struct tBTA_DM_API_AUTH_REPLY {
  BD_ADDR bd_addr;
  tBTA_SERVICE_ID service;
  UINT8 response;
};
struct tBTA_DM_API_CONFIRM {
  BD_ADDR bd_addr;
  BOOLEAN accept;
};

// Search and discovery (module 2): events and message bodies.
enum : UINT16 {
  BTA_DM_API_SEARCH_EVT = 0x0200,
  BTA_DM_API_SEARCH_CANCEL_EVT,
  BTA_DM_API_DISCOVER_EVT,
  BTA_DM_INQUIRY_CMPL_EVT,
  BTA_DM_REMT_NAME_EVT,
  BTA_DM_SDP_RESULT_EVT,
  BTA_DM_SEARCH_CMPL_EVT,
  BTA_DM_DISCOVERY_RESULT_EVT,
  BTA_DM_API_DI_DISCOVER_EVT,
  BTA_DM_SEARCH_MAX_EVT
};
constexpr int BTA_DM_SEARCH_NUM_EVENTS = BTA_DM_SEARCH_MAX_EVT & 0x00FF;  // 9
struct tBTA_DM_API_SEARCH {
  tBTM_INQ_PARMS inq_params;
  tBTA_SERVICE_MASK services;
  tBTA_DM_SEARCH_CBACK *p_cback;
  BOOLEAN rs_res;  // the role switch asked before the search is done (0 from the API)
};
struct tBTA_DM_API_DISCOVER {
  BD_ADDR bd_addr;
  tBTA_SERVICE_MASK services;
  tBTA_DM_SEARCH_CBACK *p_cback;
  BOOLEAN sdp_search;  // carried, not used
  tSDP_UUID uuid;      // length 0 unless the caller gave one
};
struct tBTA_DM_API_DI_DISC {
  BD_ADDR bd_addr;
  tSDP_DISCOVERY_DB *p_sdp_db;
  UINT32 len;
  tBTA_DM_SEARCH_CBACK *p_cback;
};
struct tBTA_DM_INQUIRY_CMPL {
  UINT8 num;
};
constexpr int BTA_DM_REM_NAME_LEN = 126;  // a name kept by the search: 125 characters and a NUL
struct tBTA_DM_REM_NAME {
  BD_ADDR bd_addr;
  char bd_name[BTA_DM_REM_NAME_LEN];
};
struct tBTA_DM_SDP_RESULT {
  UINT16 sdp_result;
};
struct tBTA_DM_DISC_RESULT {
  tBTA_DM_SEARCH result;  // its disc_res is what DISC_RES points to
};
// SEARCH_CMPL's layer_specific: the end of a search or discovery, or of a DI discovery (whose
// SDP status travels in the header's offset).
constexpr UINT16 BTA_DM_SEARCH_CMPL_SEARCH = 0x0202;
constexpr UINT16 BTA_DM_SEARCH_CMPL_DI = 0x0208;

// Configuration.
struct tBTA_DM_CFG {
  UINT8 dev_class[3];
  UINT16 policy_settings;
  UINT16 page_timeout;
  UINT16 link_timeout;
  BOOLEAN avoid_scatter;
};
extern const tBTA_DM_CFG *p_bta_dm_cfg;

struct tBTA_DM_EIR_CONF {
  UINT8 bta_dm_eir_min_name_len;
  UINT32 uuid_mask[2];
  UINT8 bta_dm_eir_flag_len;
  const UINT8 *bta_dm_eir_flags;
  UINT8 bta_dm_eir_manufac_spec_len;
  const UINT8 *bta_dm_eir_manufac_spec;
};
extern const tBTA_DM_EIR_CONF *p_bta_dm_eir_cfg;
// The company identifier the vendor field of the EIR carries (0xFFFF: none assigned).
constexpr UINT16 BTA_DM_EIR_COMPANY_ID = 0xFFFF;
constexpr UINT16 BTA_DM_EIR_VENDOR_BLOCK_SIZE = 240;
constexpr UINT8 BTA_DM_EIR_VENDOR_MAX_DATA = 237;

constexpr int BTA_MAX_SERVICE_ID = 28;
extern const UINT16 bta_service_id_to_uuid_lkup_tbl[BTA_MAX_SERVICE_ID];
constexpr int BTA_DM_NUM_SEC_IDS = 27;  // service ids 0 .. 26 have a security id
extern const UINT8 bta_service_id_to_btm_srv_id_lkup_tbl[BTA_DM_NUM_SEC_IDS];
// The socket API's security ids, passed to the application unchanged.
constexpr UINT8 BTA_DM_FIRST_SOCK_SEC_ID = 52;
constexpr UINT8 BTA_DM_LAST_SOCK_SEC_ID = 64;

// The ACL links the device manager knows of.
constexpr int BTA_DM_NUM_PEER_DEVICE = 7;
struct tBTA_DM_PEER_DEVICE {
  BD_ADDR peer_bdaddr;
  UINT16 link_policy;  // HCI link-policy bits
  UINT8 conn_state;    // BTA_DM_CONNECTED
  UINT8 pref_role;     // BTA_DM_PREF_ROLE_*
  UINT8 info;          // BTA_DM_DI_* bits
  UINT8 prev_low;      // the low-power status before the last active one (sniff subrating)
  UINT8 pm_mode_attempt;
  UINT8 pm_mode_failed;
};
struct tBTA_DM_ACTIVE_LINK {
  tBTA_DM_PEER_DEVICE peer_device[BTA_DM_NUM_PEER_DEVICE];
  UINT8 count;
};

struct tBTA_DM_CB {
  BOOLEAN is_bta_dm_active;
  tBTA_DM_ACTIVE_LINK device_list;
  tBTA_DM_SEC_CBACK *p_sec_cback;
  // The pairing request that waits for the peer's name; one at a time.
  BD_ADDR pin_bd_addr;
  UINT8 pin_dev_class[3];
  tBTA_DM_SEC_EVT pin_evt;
  UINT32 num_val;
  BOOLEAN just_works;
  UINT8 loc_auth_req;
  UINT8 rmt_auth_req;
  BOOLEAN just_works_override;  // the IO-capability answer asks for no MITM protection
  tGKI_TIMER_ENTRY disable_timer;
  tGKI_TIMER_ENTRY app_ready_timer;
  UINT16 cur_policy;
  UINT32 eir_uuid[2];
  UINT8 *p_zelk_block;  // the vendor block (a GKI buffer), or null
  // An enable that met a running disable: it runs once DISABLE is reported.
  BOOLEAN enable_held;
  tBTA_DM_SEC_CBACK *p_held_cback;
  // A search held until the audio/video link's role switch ends: API_SEARCH while it waits.
  UINT16 rs_event;
  tBTA_DM_API_SEARCH search_msg;
};
extern tBTA_DM_CB bta_dm_cb;
// Set from the disable request until the controller may be released; read by the enable
// API on the caller's task, hence atomic and outside the control block.
extern std::atomic<UINT8> bta_dm_disabling;

struct tBTA_DM_DI_CB {
  tSDP_DISCOVERY_DB *p_di_db;
  UINT8 di_num;
  UINT32 di_handle[BTA_DM_MAX_DI_RECORDS];
};
extern tBTA_DM_DI_CB bta_dm_di_cb;

// Search states and the search control block.
enum : UINT16 {
  BTA_DM_SEARCH_IDLE = 0,
  BTA_DM_SEARCH_ACTIVE,
  BTA_DM_SEARCH_CANCELLING,
  BTA_DM_DISCOVER_ACTIVE,
};
constexpr UINT16 BTA_DM_SDP_DB_SIZE = 1000;
struct tBTA_DM_SEARCH_CB {
  tBTA_DM_SEARCH_CBACK *p_search_cback;
  tBTM_INQ_INFO *p_btm_inq_info;
  tBTA_SERVICE_MASK services;
  tBTA_SERVICE_MASK services_to_search;
  tBTA_SERVICE_MASK services_found;
  tSDP_DISCOVERY_DB *p_sdp_db;  // a GKI buffer while an SDP search runs
  UINT16 state;
  BD_ADDR peer_bdaddr;
  BOOLEAN name_discover_done;
  char peer_name[BTA_DM_REM_NAME_LEN];
  tGKI_TIMER_ENTRY search_timer;
  UINT8 service_index;
  BT_HDR *p_search_queue;  // one request held while a cancel runs
  BOOLEAN wait_disc;       // the search opened the link: the next device waits for it to go
  BOOLEAN sdp_results;     // the search timer runs
  tSDP_UUID uuid;
  UINT8 peer_scn;
  BOOLEAN inq_active;      // an inquiry of ours runs
  // DI discovery
  tSDP_DISCOVERY_DB *p_di_db;
};
extern tBTA_DM_SEARCH_CB bta_dm_search_cb;

// ---- Seam: the core-stack calls the device manager makes. Production runs the defaults;
// a test installs its own table at run time (null restores them).
struct tBTA_DM_OPS {
  tBTM_STATUS (*set_dev_class)(const UINT8 dev_class[3]);
  void (*set_link_super_tout)(UINT16 timeout);
  tBTM_STATUS (*write_page_timeout)(UINT16 timeout);
  void (*set_default_link_policy)(UINT16 settings);
  tBTM_STATUS (*reg_busy_level)(tBTM_BL_CHANGE_CB *p_cb, UINT8 *p_level, UINT16 evt_mask);
  void (*get_local_addr)(BD_ADDR bd_addr);
  BOOLEAN (*ext_create_record)(void);
  BOOLEAN (*set_idle_timeout)(const BD_ADDR bd_addr, UINT16 timeout);
  tBTM_STATUS (*set_discoverability)(UINT16 mode, UINT16 window, UINT16 interval);
  tBTM_STATUS (*set_connectability)(UINT16 mode, UINT16 window, UINT16 interval);
  UINT16 (*num_acl_links)(void);
  tBTM_STATUS (*remove_acl)(const BD_ADDR bd_addr);
  tBTM_STATUS (*set_local_name)(const char *p_name);
  tBTM_STATUS (*read_local_name)(char **p_name);
  tBTM_STATUS (*write_inq_tx_power)(INT8 power);
  tBTM_STATUS (*set_afh_channels)(UINT8 first, UINT8 last);
  tBTM_STATUS (*reg_wifi_chan_notif)(void *p_cb, void *p_arg);
  tBTM_STATUS (*enable_test_mode)(void);
  tBTM_STATUS (*device_reset)(void);
  tBTM_STATUS (*set_afh_assessment)(UINT8 mode);
  BOOLEAN (*is_device_up)(void);
  tBTM_STATUS (*write_eir)(BT_HDR *p_buf);  // takes the buffer
  tSDP_STATUS (*set_local_di)(const tSDP_DI_RECORD *p_rec, UINT32 *p_handle);
  tSDP_STATUS (*get_local_di)(tSDP_DI_GET_RECORD *p_rec, UINT32 *p_handle);
  tSDP_STATUS (*get_di)(UINT8 index, tSDP_DI_GET_RECORD *p_rec, tSDP_DISCOVERY_DB *p_db);
  tBTM_STATUS (*set_visibility)(UINT16 disc_mode, UINT16 conn_mode);
};
extern const tBTA_DM_OPS bta_dm_default_ops;
void bta_dm_set_ops(const tBTA_DM_OPS *p_ops);
const tBTA_DM_OPS &bta_dm_ops(void);

// Security and device records (own table, so the enable table stays as it is).
struct tBTA_DM_SEC_OPS {
  BOOLEAN (*sec_register)(const tBTM_APPL_INFO *p_info);
  tBTM_STATUS (*read_remote_name)(const BD_ADDR bd_addr, tBTM_CMPL_CB *p_cb);
  tBTM_STATUS (*cancel_remote_name)(void);
  BOOLEAN (*add_rmt_name_notify)(tBTM_RMT_NAME_CALLBACK *p_cb);
  BOOLEAN (*delete_rmt_name_notify)(tBTM_RMT_NAME_CALLBACK *p_cb);
  UINT32 *(*read_trusted_mask)(const BD_ADDR bd_addr);
  void (*pin_code_reply)(const BD_ADDR bd_addr, UINT8 res, UINT8 pin_len, const UINT8 *p_pin, const UINT32 mask[3]);
  void (*device_authorized)(const BD_ADDR bd_addr, UINT8 res, const UINT32 mask[3]);
  void (*confirm_reply)(tBTM_STATUS res, const BD_ADDR bd_addr);
  void (*passkey_reply)(tBTM_STATUS res, const BD_ADDR bd_addr, UINT32 passkey);
  tBTM_STATUS (*sec_bond)(const BD_ADDR bd_addr, UINT8 pin_len, const UINT8 *p_pin, const UINT32 mask[3]);
  tBTM_STATUS (*sec_bond_cancel)(const BD_ADDR bd_addr);
  char *(*read_dev_name)(const BD_ADDR bd_addr);
  BOOLEAN (*add_device)(const BD_ADDR bd_addr, const UINT8 *dev_class, const char *bd_name, const UINT8 *features,
                        const UINT32 trusted_mask[3], const UINT8 *link_key, UINT8 key_type, UINT8 io_cap);
  BOOLEAN (*delete_device)(const BD_ADDR bd_addr);
  BOOLEAN (*is_acl_up)(const BD_ADDR bd_addr);
  // The stored name when the device record has one (known-name flag), else null.
  const UINT8 *(*cached_name)(const BD_ADDR bd_addr);
};
extern const tBTA_DM_SEC_OPS bta_dm_default_sec_ops;
void bta_dm_set_sec_ops(const tBTA_DM_SEC_OPS *p_ops);
const tBTA_DM_SEC_OPS &bta_dm_sec_ops(void);

// Inquiry, the inquiry database and SDP for the search.
struct tBTA_DM_SEARCH_OPS {
  tBTM_STATUS (*clear_inq_db)(const BD_ADDR bd_addr);
  tBTM_STATUS (*start_inquiry)(tBTM_INQ_PARMS *p_parms, tBTM_INQ_RESULTS_CB *p_results_cb, tBTM_CMPL_CB *p_cmpl_cb);
  tBTM_STATUS (*cancel_inquiry)(void);
  tBTM_INQ_INFO *(*inq_db_read)(const BD_ADDR bd_addr);
  tBTM_INQ_INFO *(*inq_db_first)(void);
  tBTM_INQ_INFO *(*inq_db_next)(tBTM_INQ_INFO *p_cur);
  BOOLEAN (*service_search_attr)(const BD_ADDR bd_addr, tSDP_DISCOVERY_DB *p_db, tSDP_DISC_CMPL_CB *p_cb);
  tSDP_DISC_REC *(*find_service_in_db)(tSDP_DISCOVERY_DB *p_db, UINT16 uuid, tSDP_DISC_REC *p_start);
  tSDP_DISC_REC *(*find_service_uuid_in_db)(tSDP_DISCOVERY_DB *p_db, const tSDP_UUID *p_uuid, tSDP_DISC_REC *p_start);
  tSDP_DISC_ATTR *(*find_attribute_in_rec)(tSDP_DISC_REC *p_rec, UINT16 attr_id);
  BOOLEAN (*find_protocol_elem)(tSDP_DISC_REC *p_rec, UINT16 layer_uuid, tSDP_PROTOCOL_ELEM *p_elem);
  tSDP_STATUS (*di_discover)(const BD_ADDR bd_addr, tSDP_DISCOVERY_DB *p_db, UINT32 len, tSDP_DISC_CMPL_CB *p_cb);
  UINT8 (*num_di_records)(tSDP_DISCOVERY_DB *p_db);
};
extern const tBTA_DM_SEARCH_OPS bta_dm_default_search_ops;
void bta_dm_set_search_ops(const tBTA_DM_SEARCH_OPS *p_ops);
const tBTA_DM_SEARCH_OPS &bta_dm_search_ops(void);

// Runs fn on the BTU task, the caller waiting: at once when called there. Synchronous
// queries of the core stack go through it; FALSE when no buffer was had (fn not run).
BOOLEAN bta_dm_run_on_btu(const std::function<void()> &fn);
constexpr UINT16 BTA_DM_SYNC_CALL_EVT = 0x01FF;  // outside the action table

// Module 1 and its actions.
BOOLEAN bta_dm_sm_execute(BT_HDR *p_msg);
typedef void (*tBTA_DM_ACTION)(BT_HDR *p_msg);
extern const tBTA_DM_ACTION bta_dm_action[BTA_DM_NUM_ACTIONS];
void bta_dm_enable(BT_HDR *p_msg);
void bta_dm_disable(BT_HDR *p_msg);
void bta_dm_set_dev_name(BT_HDR *p_msg);
void bta_dm_set_visibility(BT_HDR *p_msg);
void bta_dm_set_afhchannels(BT_HDR *p_msg);
void bta_dm_reg_wifi_chan_notif(BT_HDR *p_msg);
void bta_dm_tx_inqpower(BT_HDR *p_msg);
void bta_dm_acl_change(BT_HDR *p_msg);
void bta_dm_enable_test_mode(BT_HDR *p_msg);
void bta_dm_disable_test_mode(BT_HDR *p_msg);
void bta_dm_set_afh_channel_assesment(BT_HDR *p_msg);
void bta_dm_add_device(BT_HDR *p_msg);
void bta_dm_bond(BT_HDR *p_msg);
void bta_dm_bond_cancel(BT_HDR *p_msg);
void bta_dm_pin_reply(BT_HDR *p_msg);
void bta_dm_auth_reply(BT_HDR *p_msg);
void bta_dm_confirm(BT_HDR *p_msg);
void bta_dm_passkey_cancel(BT_HDR *p_msg);

// The security callbacks registered with the core stack.
extern const tBTM_APPL_INFO bta_security;
void bta_dm_set_just_works(void);
void bta_dm_reset_just_works(void);

void bta_dm_sys_hw_cback(tBTA_SYS_HW_EVT status);
void bta_dm_bl_change_cback(tBTM_BL_EVENT_DATA *p_data);
void bta_dm_disable_timer_cback(tGKI_TIMER_ENTRY *p_tle);
void bta_dm_disable_conn_down_timer_cback(tGKI_TIMER_ENTRY *p_tle);
void bta_dm_app_ready_timer_cback(tGKI_TIMER_ENTRY *p_tle);

// Module 2: search and discovery, a state machine over bta_dm_search_cb.
BOOLEAN bta_dm_search_sm_execute(BT_HDR *p_msg);
typedef void (*tBTA_DM_SEARCH_ACTION)(BT_HDR *p_msg);
enum : UINT8 {
  BTA_DM_API_SEARCH = 0,
  BTA_DM_API_SEARCH_CANCEL,
  BTA_DM_API_DISCOVER,
  BTA_DM_INQUIRY_CMPL,
  BTA_DM_REMT_NAME,
  BTA_DM_SDP_RESULT,
  BTA_DM_SEARCH_CMPL,
  BTA_DM_FREE_SDP_DB,
  BTA_DM_DISC_RESULT,
  BTA_DM_SEARCH_RESULT,
  BTA_DM_QUEUE_SEARCH,
  BTA_DM_QUEUE_DISC,
  BTA_DM_SEARCH_CLEAR_QUEUE,
  BTA_DM_SEARCH_CANCEL_CMPL,
  BTA_DM_SEARCH_CANCEL_NOTIFY,
  BTA_DM_SEARCH_CANCEL_TRANSAC_CMPL,
  BTA_DM_DISC_RMT_NAME,
  BTA_DM_DI_DISC,
  BTA_DM_SEARCH_NUM_ACTIONS
};
constexpr UINT8 BTA_DM_SEARCH_IGNORE = BTA_DM_SEARCH_NUM_ACTIONS;  // 18: no action
extern const tBTA_DM_SEARCH_ACTION bta_dm_search_action[BTA_DM_SEARCH_NUM_ACTIONS];
void bta_dm_search_start(BT_HDR *p_msg);
void bta_dm_search_cancel(BT_HDR *p_msg);
void bta_dm_discover(BT_HDR *p_msg);
void bta_dm_inq_cmpl(BT_HDR *p_msg);
void bta_dm_rmt_name(BT_HDR *p_msg);
void bta_dm_sdp_result(BT_HDR *p_msg);
void bta_dm_search_cmpl(BT_HDR *p_msg);
void bta_dm_free_sdp_db(BT_HDR *p_msg);
void bta_dm_disc_result(BT_HDR *p_msg);
void bta_dm_search_result(BT_HDR *p_msg);
void bta_dm_queue_search(BT_HDR *p_msg);
void bta_dm_queue_disc(BT_HDR *p_msg);
void bta_dm_search_clear_queue(BT_HDR *p_msg);
void bta_dm_search_cancel_cmpl(BT_HDR *p_msg);
void bta_dm_search_cancel_notify(BT_HDR *p_msg);
void bta_dm_search_cancel_transac_cmpl(BT_HDR *p_msg);
void bta_dm_disc_rmt_name(BT_HDR *p_msg);
void bta_dm_di_disc(BT_HDR *p_msg);
// Core-stack callbacks of the search.
void bta_dm_inq_results_cb(tBTM_INQ_RESULTS *p_inq, UINT8 *p_eir);
void bta_dm_inq_cmpl_cb(void *p_result);
void bta_dm_remname_cback(void *p_name);
void bta_dm_service_search_remname_cback(BD_ADDR bd_addr, const UINT8 *dev_class, const UINT8 *bd_name);
void bta_dm_sdp_callback(UINT16 sdp_status);
void bta_dm_di_disc_callback(UINT16 result);
void bta_dm_search_timer_cback(tGKI_TIMER_ENTRY *p_tle);
// A link went down: a search waiting for it goes on with the next device.
void bta_dm_search_link_down(const BD_ADDR bd_addr);
// Frees what the search holds (database, queued request) and clears its control block.
void bta_dm_search_reset_cb(void);

// Extended inquiry response.
void bta_dm_set_eir(const char *local_name);
void bta_dm_eir_update_uuid(UINT16 uuid16, BOOLEAN adding);
BOOLEAN bta_dm_eir_add_zelk_spec(UINT8 tag, UINT8 length, const UINT8 *p_data);
BOOLEAN bta_dm_eir_remove_zelk_spec(UINT8 tag, UINT8 length, const UINT8 *p_data);
// Frees what the device manager holds (the vendor block) and clears it; for restarts and tests.
void bta_dm_reset_cb(void);

// ---- Power management, ACL links, roles and link policy
// Module ids the power and role tables name that the system manager's list leaves out.
constexpr UINT8 BTA_ID_AV_SNK = 19;  // no such module here; the role manager treats it as audio/video

constexpr UINT8 BTA_DM_CONNECTED = 1;
// Preferred roles of a peer record.
constexpr UINT8 BTA_DM_PREF_ROLE_NONE = 0;
constexpr UINT8 BTA_DM_PREF_ROLE_MASTER_NEW = 1;  // ask for master on new links
constexpr UINT8 BTA_DM_PREF_ROLE_MASTER = 2;      // master on this link too
// Info bits of a peer record.
constexpr UINT8 BTA_DM_DI_SET_SNIFF = 0x01;  // sniff requested by us
constexpr UINT8 BTA_DM_DI_INT_SNIFF = 0x02;  // sniff entered at our request
constexpr UINT8 BTA_DM_DI_ACP_SNIFF = 0x04;  // sniff entered at the peer's request
constexpr UINT8 BTA_DM_DI_USE_SSR = 0x10;    // sniff subrating usable
constexpr UINT8 BTA_DM_DI_AV_ACTIVE = 0x20;  // audio/video on this link

// Power modes of the power tables: 0x20 + n is sniff with parameter set n.
constexpr UINT8 BTA_DM_PM_NO_ACTION = 0x00;
constexpr UINT8 BTA_DM_PM_NO_PREF = 0x01;  // the service is dropped from the list
constexpr UINT8 BTA_DM_PM_PARK = 0x10;
constexpr UINT8 BTA_DM_PM_SNIFF = 0x20;
constexpr UINT8 BTA_DM_PM_SNIFF1 = 0x21;
constexpr UINT8 BTA_DM_PM_SNIFF2 = 0x22;
constexpr UINT8 BTA_DM_PM_SNIFF3 = 0x23;
constexpr UINT8 BTA_DM_PM_SNIFF4 = 0x24;
constexpr UINT8 BTA_DM_PM_ACTIVE = 0x40;
constexpr UINT8 BTA_DM_PM_PARK_IDX = 5;  // the park set of bta_dm_pm_md

constexpr int BTA_DM_PM_NUM_EVTS = 8;  // connection statuses 0 .. 7
struct tBTA_DM_PM_ACTN {
  UINT8 power_mode;
  UINT16 timeout;  // ms
};
struct tBTA_DM_PM_SPEC {
  UINT8 allow_mask;  // BTA_DM_PM_PARK | _SNIFF | _ACTIVE
  UINT8 ssr;         // index into bta_dm_ssr_spec
  tBTA_DM_PM_ACTN actn_tbl[BTA_DM_PM_NUM_EVTS][2];  // first action, and the one when it failed
};
struct tBTA_DM_PM_CFG {
  UINT8 id;
  UINT8 app_id;  // BTA_ALL_APP_ID: any
  UINT8 spec_idx;  // row 0: the number of rows after it
};
struct tBTA_DM_SSR_SPEC {
  UINT16 max_lat;
  UINT16 min_rmt_to;
  UINT16 min_loc_to;
};
struct tBTA_DM_RM {
  UINT8 id;
  UINT8 app_id;  // BTA_ALL_APP_ID: any
  UINT8 cfg;     // preferred role; row 0: app_id the number of rows, cfg the role setting
};
constexpr UINT8 BTA_ALL_APP_ID = 0xFF;
constexpr int BTA_DM_NUM_PM_SPEC = 9;
constexpr int BTA_DM_NUM_PM_MD = 6;
constexpr int BTA_DM_NUM_SSR_SPEC = 4;
extern const tBTA_DM_PM_CFG *p_bta_dm_pm_cfg;
extern const tBTA_DM_PM_SPEC *p_bta_dm_pm_spec;
extern const tBTM_PM_PWR_MD *p_bta_dm_pm_md;
extern const tBTA_DM_SSR_SPEC *p_bta_dm_ssr_spec;
extern const tBTA_DM_RM *p_bta_dm_rm_cfg;

// Interoperability: peers whose link policy is held to hold at connection, peers that want
// the phone as master (the last two only with the model name below).
constexpr int BTA_DM_NUM_HS_OUI = 1;
constexpr int BTA_DM_NUM_MASTER_OUI = 6;
constexpr int BTA_DM_NUM_MASTER_OUI_ALWAYS = 4;
extern const UINT8 bta_dm_hs_oui[BTA_DM_NUM_HS_OUI][3];
extern const UINT8 bta_dm_master_oui[BTA_DM_NUM_MASTER_OUI][3];
extern const char bta_dm_master_model_name[];

// The services with a link, per peer.
constexpr int BTA_DM_NUM_CONN_SRVS = 5;
struct tBTA_DM_SRVCS {
  BD_ADDR peer_bdaddr;
  UINT8 id;
  UINT8 app_id;
  UINT8 state;  // the last connection status reported
};
struct tBTA_DM_CONNECTED_SRVCS {
  UINT8 count;
  tBTA_DM_SRVCS conn_srvc[BTA_DM_NUM_CONN_SRVS];
};
extern tBTA_DM_CONNECTED_SRVCS bta_dm_conn_srvcs;

constexpr int BTA_DM_NUM_PM_TIMER = 3;
struct tBTA_PM_TIMER {
  tGKI_TIMER_ENTRY timer;
  BD_ADDR peer_bdaddr;
  BOOLEAN in_use;
};
// The power and role managers' part of the device manager's state, cleared with bta_dm_cb.
struct tBTA_DM_PM_CB {
  UINT8 pm_id;  // the core stack's power-manager id
  tBTA_PM_TIMER pm_timer[BTA_DM_NUM_PM_TIMER];
  UINT64 role_policy_mask;  // bit n: module id n wants role switches off
  UINT8 cur_av_count;       // active audio/video streams
  tGKI_TIMER_ENTRY signal_strength_timer;
  UINT8 signal_strength_mask;  // BTA_SIG_STRENGTH_RSSI_MASK | _LINK_QUALITY_MASK
  UINT16 signal_strength_period;  // s
};
extern tBTA_DM_PM_CB bta_dm_pm_cb;

// Message bodies.
struct tBTA_DM_API_LINK_POLICY {
  BD_ADDR bd_addr;
  UINT16 policy_mask;
  BOOLEAN set;
};
struct tBTA_DM_API_SIG_STRENGTH {
  UINT8 mask;
  UINT16 period;
  BOOLEAN start;
};
struct tBTA_DM_PM_BTM_STATUS {
  BD_ADDR bd_addr;
  UINT8 status;
  UINT16 value;
  UINT8 hci_status;
};
struct tBTA_DM_PM_TIMER {
  BD_ADDR bd_addr;
};

// Seam: the core-stack calls of the power and role managers (null restores the defaults).
struct tBTA_DM_PM_OPS {
  tBTM_STATUS (*pm_register)(UINT8 mask, UINT8 *p_pm_id, tBTM_PM_STATUS_CBACK *p_cb);
  tBTM_STATUS (*set_power_mode)(UINT8 pm_id, const BD_ADDR bd_addr, const tBTM_PM_PWR_MD *p_mode);
  tBTM_STATUS (*read_power_mode)(const BD_ADDR bd_addr, UINT8 *p_mode);
  tBTM_STATUS (*set_ssr_params)(const BD_ADDR bd_addr, UINT16 max_lat, UINT16 min_rmt_to, UINT16 min_loc_to);
  tBTM_STATUS (*set_link_policy)(const BD_ADDR bd_addr, UINT16 *p_settings);
  tBTM_STATUS (*switch_role)(const BD_ADDR bd_addr, UINT8 new_role, tBTM_CMPL_CB *p_cb);
  tBTM_STATUS (*get_role)(const BD_ADDR bd_addr, UINT8 *p_role);
  tBTM_STATUS (*read_rssi)(const BD_ADDR bd_addr, tBTM_CMPL_CB *p_cb);
  tBTM_STATUS (*read_link_quality)(const BD_ADDR bd_addr, tBTM_CMPL_CB *p_cb);
  UINT8 *(*read_local_features)(void);
  UINT8 *(*read_remote_features)(const BD_ADDR bd_addr);
  UINT8 (*set_desire_role)(UINT8 new_role);
  UINT8 (*disc_reason)(void);
  char *(*read_dev_name)(const BD_ADDR bd_addr);
};
extern const tBTA_DM_PM_OPS bta_dm_pm_default_ops;
void bta_dm_pm_set_ops(const tBTA_DM_PM_OPS *p_ops);
const tBTA_DM_PM_OPS &bta_dm_pm_ops(void);

// Power manager.
void bta_dm_init_pm(void);
void bta_dm_disable_pm(void);
void bta_dm_pm_clear_cb(void);  // stops the managers' timers, then clears their state
void bta_dm_pm_cback(tBTA_SYS_CONN_STATUS status, UINT8 id, UINT8 app_id, const BD_ADDR peer);
void bta_dm_pm_btm_cback(const BD_ADDR bd_addr, UINT8 status, UINT16 value, UINT8 hci_status);
void bta_dm_pm_timer_cback(tGKI_TIMER_ENTRY *p_tle);
void bta_dm_pm_active(const BD_ADDR peer);
void bta_dm_pm_btm_status(BT_HDR *p_msg);
void bta_dm_pm_timer(BT_HDR *p_msg);
tBTA_DM_PEER_DEVICE *bta_dm_find_peer_device(const BD_ADDR peer);

// ACL links, roles and link policy.
void bta_dm_rm_cback(tBTA_SYS_CONN_STATUS status, UINT8 id, UINT8 app_id, const BD_ADDR peer);
void bta_dm_policy_cback(tBTA_SYS_CONN_STATUS status, UINT8 id, UINT16 policy, const UINT8 *peer);
void bta_dm_link_policy(BT_HDR *p_msg);
void bta_dm_signal_strength(BT_HDR *p_msg);
void bta_dm_signal_strength_timer_cback(tGKI_TIMER_ENTRY *p_tle);
void bta_dm_adjust_roles(void);
BOOLEAN bta_dm_prefer_being_master(const BD_ADDR peer);
// Asks the first audio/video link to become master while streams run; TRUE when a switch
// started. Role switch is cleared from that link's policy either way.
BOOLEAN bta_dm_check_av(tBTM_CMPL_CB *p_rs_cback);
// The end of the role switch a held search waits for (a tBTM_ROLE_SWITCH_CMPL): runs it.
void bta_dm_rs_cback(void *p1);
