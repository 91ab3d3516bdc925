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
