// The device manager's control block and its internal functions.
#pragma once
#include "bt_types.h"
#include "btm_api.h"
#include "hcidefs.h"
#include "gki.h"
#include "btm_link_int.h"

// Reset-sequence states besides 0 (HCI Reset outstanding; value 1 is not used).
constexpr UINT8 BTM_DEV_STATE_WAIT_AFTER_RESET = 2;
constexpr UINT8 BTM_DEV_STATE_3 = 3;
constexpr UINT8 BTM_DEV_STATE_4 = 4;
constexpr UINT8 BTM_DEV_STATE_READY = 5;

constexpr UINT8 BTM_DEV_REPLY_TIMEOUT = 3;  // seconds, each step after the reset
constexpr UINT8 BTM_DEV_RESET_TIMEOUT = 4;  // seconds, HCI Reset
constexpr UINT8 BTM_DEV_NAME_REPLY_TIMEOUT = 3;
constexpr UINT8 BTM_DEV_STEP_TRIES = 5;

// Guard parameters that tell the device-control guards apart.
constexpr uintptr_t BTM_DEV_GUARD_RESET = 1;
constexpr uintptr_t BTM_DEV_GUARD_NAME = 2;
constexpr uintptr_t BTM_DEV_GUARD_RLP = 4;

// What the host tells the controller about its own buffers.
constexpr UINT16 BTM_HOST_ACL_DATA_LEN = 1691;
constexpr UINT8 BTM_HOST_SCO_DATA_LEN = 255;
constexpr UINT16 BTM_HOST_ACL_NUM = 20;
constexpr UINT16 BTM_HOST_SCO_NUM = 10;

constexpr UINT8 BTM_DEFAULT_DEV_CLASS[3] = {0x00, 0x1F, 0x00};

// Vendor commands of the features step.
constexpr UINT16 BTM_VSC_READ_ZELK_FEATURES = HCI_VSC_READ_ZELK_FEATURES;
constexpr UINT16 BTM_VSC_READ_SCO_PCM_PARAM = HCI_VSC_READ_SCO_PCM_PARAM;
constexpr UINT16 BTM_VSC_READ_VERBOSE_CFG_VER_INFO = HCI_VSC_READ_VERBOSE_CFG_VER_INFO;

struct tBTM_DEVCB {
  tBTM_DEV_STATUS_CB *p_dev_status_cb;
  tBTM_VS_EVT_CB *p_vend_spec_cb[BTM_MAX_VSE_CALLBACKS];
  tBTM_CMPL_CB *p_stored_link_key_cmpl_cb;
  tGKI_TIMER_ENTRY reset_timer;
  tBTM_CMPL_CB *p_reset_cmpl_cb;
  tGKI_TIMER_ENTRY rln_timer;
  tBTM_CMPL_CB *p_rln_cmpl_cb;
  tGKI_TIMER_ENTRY rlp_timer;
  tBTM_CMPL_CB *p_rlp_cmpl_cb;
  tGKI_TIMER_ENTRY rssi_timer;
  tBTM_CMPL_CB *p_rssi_cmpl_cb;
  BD_ADDR local_addr;
  tBTM_VERSION_INFO local_version;
  UINT8 local_features[8];
  UINT8 dev_class[3];
  UINT8 state;
  UINT8 retry_count;
  UINT8 loc_io_caps;
  UINT8 loc_auth_req;
  UINT8 zelk_features[8];
  UINT16 btm_acl_pkt_types_supported;
  UINT16 btm_sco_pkt_types_supported;
  BOOLEAN esco_supported;
  BOOLEAN vsc_chain_running;  // a vendor command of the features step is outstanding
};

struct tBTM_CFG {
  char bd_name[BTM_MAX_LOC_BD_NAME_LEN + 1];
  UINT8 pin_type;
  UINT8 pin_code_len;
  UINT8 pin_code[16];
};

// Service record of the security manager: one per service, both directions.
struct tBTM_SEC_SERV_REC {
  UINT32 mx_proto_id;
  UINT32 orig_chan_id;
  UINT32 term_chan_id;
  UINT16 psm;
  UINT16 security_flags;  // BTM_SEC_SERV_IN_USE marks a record in use
  UINT8 service_id;
  char orig_name[BTM_SEC_SERVICE_NAME_LEN + 1];
  char term_name[BTM_SEC_SERVICE_NAME_LEN + 1];
};

// A multiplexer check waiting for the end of a pairing (the data of a pool buffer).
struct tBTM_SEC_QUEUE_ENTRY {
  BD_ADDR bd_addr;
  UINT16 psm;
  BOOLEAN is_orig;
  tBTM_SEC_CALLBACK *p_callback;
  void *p_ref_data;
  UINT32 mx_proto_id;
  UINT32 mx_chan_id;
};

// HCI status codes the security manager acts on.
constexpr UINT8 HCI_SUCCESS = 0x00;
constexpr UINT8 HCI_ERR_PAGE_TIMEOUT = 0x04;
constexpr UINT8 HCI_ERR_KEY_MISSING = 0x06;
constexpr UINT8 HCI_ERR_CONNECTION_TOUT = 0x08;
constexpr UINT8 HCI_ERR_REPEATED_ATTEMPTS = 0x17;
constexpr UINT8 HCI_ERR_PAIRING_NOT_ALLOWED = 0x18;
constexpr UINT8 HCI_ERR_LMP_RESPONSE_TIMEOUT = 0x22;
constexpr UINT8 HCI_ERR_LMP_ERR_TRANS_COLLISION = 0x23;
constexpr UINT8 HCI_ERR_ENCRY_MODE_NOT_ACCEPTABLE = 0x25;
constexpr UINT8 HCI_ERR_UNIT_KEY_USED = 0x26;
constexpr UINT8 HCI_ERR_PAIRING_WITH_UNIT_KEY_NOT_SUPPORTED = 0x29;
constexpr UINT8 HCI_ERR_DIFF_TRANSACTION_COLLISION = 0x2A;
constexpr UINT8 HCI_ERR_HOST_BUSY_PAIRING = 0x38;

// Pairing states.
constexpr UINT8 BTM_PAIR_STATE_IDLE = 0;
constexpr UINT8 BTM_PAIR_STATE_GET_REM_NAME = 1;
constexpr UINT8 BTM_PAIR_STATE_WAIT_PIN_REQ = 2;
constexpr UINT8 BTM_PAIR_STATE_WAIT_LOCAL_PIN = 3;
constexpr UINT8 BTM_PAIR_STATE_WAIT_NUMERIC_CONFIRM = 4;
constexpr UINT8 BTM_PAIR_STATE_KEY_ENTRY = 5;
constexpr UINT8 BTM_PAIR_STATE_WAIT_LOCAL_OOB_RSP = 6;
constexpr UINT8 BTM_PAIR_STATE_WAIT_LOCAL_IOCAPS = 7;
constexpr UINT8 BTM_PAIR_STATE_INCOMING_SSP = 8;
constexpr UINT8 BTM_PAIR_STATE_WAIT_AUTH_COMPLETE = 9;
constexpr UINT8 BTM_PAIR_STATE_WAIT_DISCONNECT = 10;
// Pairing flags.
constexpr UINT8 BTM_PAIR_FLAGS_WE_STARTED_DD = 0x01;
constexpr UINT8 BTM_PAIR_FLAGS_PEER_STARTED_DD = 0x02;
constexpr UINT8 BTM_PAIR_FLAGS_DISC_WHEN_DONE = 0x04;
constexpr UINT8 BTM_PAIR_FLAGS_PIN_REQD = 0x08;
// The controller asked for the PIN (a prefetched PIN has had no request yet).
constexpr UINT8 BTM_PAIR_FLAGS_PIN_REQ_RCVD = 0x10;
constexpr UINT8 BTM_PAIR_FLAGS_REJECTED_CONNECT = 0x20;
// Steps of a device's security procedure (sec_state).
constexpr UINT8 BTM_SEC_STATE_IDLE = 0;
constexpr UINT8 BTM_SEC_STATE_AUTHENTICATING = 1;
constexpr UINT8 BTM_SEC_STATE_ENCRYPTING = 2;
constexpr UINT8 BTM_SEC_STATE_GETTING_NAME = 3;
constexpr UINT8 BTM_SEC_STATE_AUTHORIZING = 4;
constexpr UINT8 BTM_SEC_STATE_SWITCHING_ROLE = 5;
constexpr UINT8 BTM_SEC_STATE_DISCONNECTING = 6;
constexpr UINT8 BTM_SEC_STATE_DELAY_FOR_ENC = 7;
// More of what is known of the peer (sm4, besides the link part's bits).
constexpr UINT8 BTM_SM4_UNKNOWN = 0x00;
constexpr UINT8 BTM_SM4_RETRY = 0x02;
constexpr UINT8 BTM_SM4_UPGRADE = 0x04;
constexpr UINT8 BTM_SM4_CONN_PEND = 0x40;

// The security manager's own results to the authentication-complete callback besides
// HCI codes: no dedicated-bonding connection could be started (the PIN time-out is 8).
constexpr UINT8 BTM_AUTH_RES_NO_CONN = 7;

constexpr UINT32 BTM_SEC_TIMEOUT_VALUE = 35;   // seconds: the pairing timer
constexpr UINT32 BTM_SEC_DISC_WAIT = 2;        // seconds before a refused pairing's link goes
constexpr UINT32 BTM_SEC_COLLISION_RETRY = 2;  // seconds between collision retries
constexpr UINT32 BTM_SEC_COLLISION_WINDOW = 50;  // ticks (5 s) of collision retries

// SCO and eSCO: the one voice link and the defaults for the next one.
constexpr UINT16 SCO_ST_UNUSED = 0;
constexpr UINT16 SCO_ST_LISTENING = 1;
constexpr UINT16 SCO_ST_W4_CONN_RSP = 2;
constexpr UINT16 SCO_ST_CONNECTING = 3;
constexpr UINT16 SCO_ST_CONNECTED = 4;
constexpr UINT16 SCO_ST_DISCONNECTING = 5;
constexpr UINT16 SCO_ST_PEND_UNPARK = 6;
constexpr UINT16 SCO_ST_PEND_ROLECHANGE = 7;
typedef void(tBTM_SCO_IND_CBACK)(UINT16 sco_inx);
struct tSCO_CONN {
  tBTM_ESCO_CBACK *esco_evt_cback;
  tBTM_ESCO_PARAMS link_parms;
  tBTM_ESCO_DATA link_info;
  tBTM_SCO_CB *p_conn_cb;
  tBTM_SCO_CB *p_disc_cb;
  UINT16 state;
  UINT16 hci_handle;
  BOOLEAN is_orig;
  BOOLEAN rem_bd_known;
};
struct tSCO_CB {
  tBTM_SCO_IND_CBACK *app_sco_ind_cb;
  tSCO_CONN sco_db[BTM_MAX_SCO_LINKS];
  tBTM_ESCO_PARAMS def_esco_parms;
  UINT16 sco_disc_reason;
  UINT8 desired_sco_mode;
  UINT16 codec_in_use;  // the I2S/PCM codec last configured
};
// Internal SCO calls (btm_sco.cc); the controller's eSCO support is devcb.esco_supported.
void btm_set_sco_ind_cback(tBTM_SCO_IND_CBACK *sco_ind_cb);
void btm_accept_sco_link(UINT16 sco_inx, const tBTM_ESCO_PARAMS *p_setup, tBTM_SCO_CB *p_conn_cb,
                         tBTM_SCO_CB *p_disc_cb);
void btm_reject_sco_link(UINT16 sco_inx);
UINT16 btm_find_scb_by_handle(UINT16 hci_handle);
UINT8 btm_read_def_esco_mode(tBTM_ESCO_PARAMS *p_parms);
void btm_sco_flush_sco_data(UINT16 sco_inx);

struct tBTM_CB {
  tBTM_CFG cfg;
  UINT16 btm_def_link_policy;  // the ACL part's default link policy
  tBTM_DEVCB devcb;
  BOOLEAN no_inc_ssp;          // the inquiry part's: no incoming SSP
  UINT8 first_disabled_channel;
  UINT8 last_disabled_channel;
  UINT8 trace_level;

  // ---- Links and discovery: device records, ACL links, power modes, inquiry, remote
  // names and the inquiry TX power (btm_dev.cc, btm_acl.cc, btm_pm.cc, btm_inq.cc,
  // btm_eir.cc).
  tACL_CONN acl_db[MAX_L2CAP_LINKS];
  UINT8 btm_scn[BTM_MAX_SCN];
  UINT16 btm_def_link_super_tout;
  UINT16 bl_evt_mask;
  tBTM_BL_CHANGE_CB *p_bl_changed_cb;
  tBTM_LSTO_CBACK *p_lsto_cback;
  tBTM_PM_MCB pm_mode_db[MAX_L2CAP_LINKS];
  tBTM_PM_RCB pm_reg_db[BTM_MAX_PM_RECORDS + 1];
  UINT8 pm_pend_link;  // link with a mode command outstanding; MAX_L2CAP_LINKS = none
  UINT8 pm_pend_id;    // user of the last mode command
  tBTM_INQUIRY_VAR_ST btm_inq_vars;
  tBTM_SEC_DEV_REC sec_dev_rec[BTM_SEC_MAX_DEVICE_RECORDS];
  UINT32 dev_rec_count;  // age counter of the device records
  UINT8 security_mode;
  BD_ADDR connecting_bda;
  UINT8 connecting_dc[3];
  UINT8 acl_disc_reason;
  UINT8 num_acl;
  UINT8 busy_level;
  BOOLEAN is_paging;   // busy level: a page runs
  BOOLEAN is_inquiry;  // busy level: an inquiry runs
  BOOLEAN paging;
  tGKI_QUEUE page_queue;
  tBTM_CMPL_CB *p_switch_role_cb;
  tBTM_ROLE_SWITCH_CMPL switch_role_ref_data;
  tBTM_CMPL_CB *p_chg_link_key_cb;
  tBTM_CHANGE_KEY_CMPL chg_link_key_ref_data;
  tGKI_TIMER_ENTRY lnk_quality_timer;
  tBTM_CMPL_CB *p_lnk_qual_cmpl_cb;
  tGKI_TIMER_ENTRY qossu_timer;
  tBTM_CMPL_CB *p_qossu_cmpl_cb;
  tGKI_TIMER_ENTRY txpwer_timer;
  tBTM_CMPL_CB *p_txpwer_cmpl_cb;

  // ---- Security manager (btm_sec.cc, btm_sec_pair.cc). The device records above carry
  // the per-device state; security_mode, connecting_bda/dc and acl_disc_reason are shared.
  tBTM_APPL_INFO appl_cbacks;
  tBTM_RMT_NAME_CALLBACK *rmt_name_cbacks[BTM_SEC_MAX_RMT_NAME_CALLBACKS];
  tBTM_FILTER_CB *conn_filter_cback;
  tBTM_SEC_DEV_REC *collision_dev;
  tGKI_TIMER_ENTRY collision_timer;
  UINT32 collision_start_ticks;
  UINT32 collision_window;
  BOOLEAN pairing_refused;
  BOOLEAN connect_only_paired;
  BOOLEAN auth_enable_forced;  // authentication enable switched on for one bonding
  BOOLEAN pin_type_forced;     // PIN type set to fixed for one bonding
  BOOLEAN l2c_checks_postponed;  // an L2CAP check waits for the end of the pairing
  UINT8 last_pin_len;  // length of the PIN last given to the controller
  UINT8 pin_code_len;
  UINT8 pin_code[PIN_CODE_LEN];
  UINT8 pairing_state;
  UINT8 pairing_flags;
  BD_ADDR pairing_addr;
  tGKI_TIMER_ENTRY pairing_timer;
  tBTM_SEC_SERV_REC serv_recs[BTM_SEC_MAX_SERVICE_RECORDS];
  tBTM_SEC_SERV_REC *p_out_serv;
  tBTM_MKEY_CALLBACK *master_key_cback;
  tGKI_QUEUE mx_pending_q;

  // ---- SCO and eSCO (btm_sco.cc)
  tSCO_CB sco_cb;
};

extern tBTM_CB btm_cb;

void btm_dev_init(void);
void btm_dev_absent(void);
UINT8 btm_get_hci_version(void);
UINT8 btm_get_voice_coding_support(void);

// Calls into the other parts of the device manager, L2CAP and the bring-up.
void btm_inq_db_init(void);
void btm_inq_db_reset(void);
void btm_discovery_db_reset(void);
void btm_acl_init(void);
void btm_acl_device_down(void);
void btm_sec_init(UINT8 sec_mode);
void btm_sec_dev_reset(void);
void btm_sco_init(void);
void btm_pm_reset(void);
void btm_inq_scan_defaults(void);
void btm_sec_reset_states(void);
void l2cu_device_reset(void);
void l2c_link_processs_num_bufs(UINT16 num_lm_acl_bufs);
void l2cu_set_non_flushable_pbf(BOOLEAN is_supported);
void zor_main_post_reset_init(void);
// The step after Reset Complete, which ends in BTM_ContinueReset: the platform's bring-up
// chain by default. nullptr restores the default; a test installs its own to play that step.
typedef void(tBTM_POST_RESET_CBACK)(void);
void btm_set_post_reset_cback(tBTM_POST_RESET_CBACK *p_cb);

// ---- Security manager internals (btm_sec.cc, btm_sec_pair.cc)
const char *btm_pair_state_descr(UINT8 state);
void btm_sec_change_pairing_state(UINT8 new_state);
tBTM_STATUS btm_sec_execute_procedure(tBTM_SEC_DEV_REC *p_dev_rec);
void btm_sec_dev_rec_cback_event(tBTM_SEC_DEV_REC *p_dev_rec, UINT8 res);
void btm_sec_check_pending_reqs(void);
void btm_sec_check_upgrade(tBTM_SEC_DEV_REC *p_dev_rec, BOOLEAN is_originator);
BOOLEAN btm_sec_are_all_trusted(const UINT32 p_mask[]);
tBTM_SEC_DEV_REC *btm_sec_find_dev_by_sec_state(UINT8 state);
tBTM_STATUS btm_sec_mx_access_request(const BD_ADDR bd_addr, UINT16 psm, BOOLEAN is_originator, UINT32 mx_proto_id,
                                      UINT32 mx_chan_id, tBTM_SEC_CALLBACK *p_callback, void *p_ref_data);
// The multiplexers' (RFCOMM, AVDTP) access check and its abort as a table: production runs
// the security manager's own; a multiplexer's component test installs a scripted one at
// runtime (nullptr restores ours). Both link the same library.
struct tBTM_SEC_MX_OPS {
  tBTM_STATUS (*AccessRequest)(const BD_ADDR bd_addr, UINT16 psm, BOOLEAN is_originator, UINT32 mx_proto_id,
                               UINT32 mx_chan_id, tBTM_SEC_CALLBACK *p_callback, void *p_ref_data);
  void (*AbortAccessReq)(const BD_ADDR bd_addr);
};
void btm_sec_set_mx_ops(const tBTM_SEC_MX_OPS *p_ops);
void btm_sec_role_changed(tBTM_SEC_DEV_REC *p_dev_rec);
tBTM_STATUS btm_sec_send_hci_disconnect(tBTM_SEC_DEV_REC *p_dev_rec, UINT8 reason);
void btm_sec_device_down(void);
void btm_sec_restore_mode(void);
BOOLEAN btm_sec_is_carkit_oui(const BD_ADDR bda);
// Pages a device for the security manager (its record's class, role master, no check running).
BOOLEAN btm_sec_create_conn(const BD_ADDR bda, UINT16 packet_types, UINT8 page_scan_rep_mode, UINT8 page_scan_mode,
                            UINT16 clock_offset, UINT8 allow_switch);
bool btm_sec_collision_taken(UINT16 handle, UINT8 status, UINT8 step);
void btm_sec_auth_complete(UINT16 handle, UINT8 status);
void btm_sec_encrypt_change(UINT16 handle, UINT8 status, UINT8 encr_enable);
void btm_sec_report_key(tBTM_SEC_DEV_REC *p_dev_rec, BOOLEAN with_auth_complete);
tBTM_STATUS btm_sec_dd_create_conn(tBTM_SEC_DEV_REC *p_dev_rec);
void btm_sec_auth_done_cb(tBTM_SEC_DEV_REC *p_dev_rec, int result);
// Bounded trace text of an address (never a key or PIN).
struct tBTM_BDA_STR {
  char s[18];
};
tBTM_BDA_STR btm_sec_bda_str(const BD_ADDR a);
