// Internal state of the device manager's link and discovery part: device records, the
// ACL table, power-mode blocks, the inquiry state and database, remote-name and
// TX-power requests. The fields live in btm_cb (btm_int.h); the functions run on the
// BTU task.
#pragma once
#include "bt_trace.h"
#include "bt_types.h"
#include "btm_link_api.h"
#include "gki.h"

#define BTM_LTRACE(level, ...)                                                           \
  do {                                                                                   \
    if (bt_trace_enabled(btm_cb.trace_level, (level)))                                   \
      LogMsg(TRACE_LAYER_BTM | TRACE_ORG_STACK | (level), __VA_ARGS__);                  \
  } while (0)

constexpr int MAX_L2CAP_LINKS = 4;
constexpr UINT8 BTM_MAX_SCN = 31;
constexpr UINT16 BTM_LINK_SUPER_TOUT_DEFAULT = 0x7D00;
constexpr UINT8 BTM_ACL_GUARD_SECS = 3;

// Device record (one per remote device).
struct tBTM_SEC_SERV_REC;
struct tBTM_SEC_DEV_REC {
  tBTM_SEC_SERV_REC *p_cur_service;
  void (*p_callback)(BD_ADDR bd_addr, void *p_ref_data, tBTM_STATUS result);
  void *p_ref_data;
  UINT32 timestamp;  // age
  UINT32 trusted_mask[3];
  UINT16 hci_handle;
  UINT16 clock_offset;
  BD_ADDR bd_addr;
  UINT8 dev_class[3];
  UINT8 link_key[16];
  UINT8 sec_bd_name[BTM_MAX_REM_NAME_STORED];
  UINT8 sec_flags;
  UINT8 features[8];
  UINT8 sec_state;
  BOOLEAN is_originator;
  BOOLEAN role_master;
  UINT16 security_required;
  BOOLEAN link_key_not_sent;
  UINT8 link_key_type;
  BOOLEAN link_key_changed;
  UINT8 sm4;
  UINT8 rmt_io_caps;
  UINT8 rmt_auth_req;
};
constexpr UINT8 BTM_SM4_KNOWN = 0x10;
constexpr UINT8 BTM_SM4_TRUE = 0x11;
constexpr UINT8 BTM_SM4_REQ_PEND = 0x08;

// ACL link entry.
struct tACL_CONN {
  UINT16 hci_handle;
  UINT16 pkt_types_mask;
  UINT16 restore_pkt_types;
  UINT16 clock_offset;
  BD_ADDR remote_addr;
  UINT8 remote_dc[3];
  UINT8 remote_name[248];
  UINT16 manufacturer;
  UINT16 lmp_subversion;
  UINT16 link_super_tout;
  UINT8 features[8];
  UINT8 lmp_version;
  BOOLEAN in_use;
  UINT8 link_role;
  UINT8 switch_role_state;
  UINT8 change_key_state;
  UINT8 encrypt_state;
};
// switch_role_state / change_key_state
constexpr UINT8 BTM_ACL_SWKEY_STATE_IDLE = 0;
constexpr UINT8 BTM_ACL_SWKEY_STATE_MODE_CHANGE = 1;
constexpr UINT8 BTM_ACL_SWKEY_STATE_ENCRYPTION_OFF = 2;
constexpr UINT8 BTM_ACL_SWKEY_STATE_SWITCHING = 3;
constexpr UINT8 BTM_ACL_SWKEY_STATE_ENCRYPTION_ON = 4;
constexpr UINT8 BTM_ACL_SWKEY_STATE_IN_PROGRESS = 5;
// encrypt_state
constexpr UINT8 BTM_ACL_ENCRYPT_STATE_IDLE = 0;
constexpr UINT8 BTM_ACL_ENCRYPT_STATE_ENCRYPT_OFF = 1;
constexpr UINT8 BTM_ACL_ENCRYPT_STATE_TEMP_FUNC = 2;
constexpr UINT8 BTM_ACL_ENCRYPT_STATE_ENCRYPT_ON = 3;

// Power-mode block of one link and the registrations.
constexpr int BTM_MAX_PM_RECORDS = 2;
constexpr int BTM_PM_NUM_SET_MODES = 3;
struct tBTM_PM_MCB {
  tBTM_PM_PWR_MD req_mode[BTM_MAX_PM_RECORDS + 1];
  UINT16 interval;
  UINT16 max_lat;
  UINT16 min_rmt_to;
  UINT16 min_loc_to;
  UINT8 state;
  BOOLEAN chg_ind;
};
struct tBTM_PM_RCB {
  tBTM_PM_STATUS_CBACK *cback;
  UINT8 mask;
};

// Inquiry database entry.
struct tINQ_DB_ENT {
  UINT32 time_of_resp;
  UINT32 inq_count;
  tBTM_INQ_INFO inq_info;
  BOOLEAN in_use;
};
struct tINQ_BDADDR {
  UINT32 inq_count;
  BD_ADDR bd_addr;
};
constexpr UINT16 BTM_INQ_DUP_BUF_SIZE = 1712;
constexpr UINT16 BTM_INQ_DUP_MAX = 142;

// Inquiry start states.
constexpr UINT8 BTM_INQ_INACTIVE_STATE = 0;
constexpr UINT8 BTM_INQ_CLR_FILT_STATE = 1;
constexpr UINT8 BTM_INQ_SET_FILT_STATE = 2;
constexpr UINT8 BTM_INQ_ACTIVE_STATE = 3;

struct tBTM_INQUIRY_VAR_ST {
  tBTM_CMPL_CB *p_remname_cmpl_cb;
  tGKI_TIMER_ENTRY rmt_name_timer_ent;
  UINT16 discoverable_mode;
  UINT16 connectable_mode;
  UINT16 page_scan_window;
  UINT16 page_scan_period;
  UINT16 inq_scan_window;
  UINT16 inq_scan_period;
  UINT16 inq_scan_type;
  UINT16 page_scan_type;
  BD_ADDR remname_bda;
  BOOLEAN remname_active;
  tBTM_CMPL_CB *p_inq_cmpl_cb;
  tBTM_INQ_RESULTS_CB *p_inq_results_cb;
  tBTM_INQ_DB_CHANGE_CB *p_inq_change_cb;
  tBTM_INQ_FILTER_CB *p_inq_filter_cb;
  UINT32 inq_counter;
  tBTM_INQ_PARMS inqparms;
  tBTM_INQUIRY_CMPL inq_cmpl_info;
  UINT16 per_min_delay;
  UINT16 per_max_delay;
  BOOLEAN inqfilt_active;
  UINT8 pending_filt_complete_event;
  UINT8 inq_active;
  UINT8 state;
  tINQ_BDADDR *p_bd_db;
  UINT16 num_bd_entries;
  UINT16 max_bd_entries;
  tINQ_DB_ENT inq_db[BTM_INQ_DB_SIZE];
};

// ---- Device records
tBTM_SEC_DEV_REC *btm_find_dev(const UINT8 *bd_addr);
tBTM_SEC_DEV_REC *btm_find_dev_by_handle(UINT16 handle);
tBTM_SEC_DEV_REC *btm_sec_alloc_dev(const BD_ADDR bd_addr);
tBTM_SEC_DEV_REC *btm_find_or_alloc_dev(const BD_ADDR bd_addr);
void btm_sec_free_dev(tBTM_SEC_DEV_REC *p_dev_rec);
BOOLEAN btm_dev_support_switch(const BD_ADDR bd_addr);

// ---- ACL
void btm_acl_created(const BD_ADDR bda, const UINT8 *dc, const UINT8 *bdn, UINT16 hci_handle, UINT8 link_role);
void btm_acl_removed(const BD_ADDR bda);
tBTM_STATUS btm_remove_acl(const BD_ADDR bd_addr);
UINT8 btm_handle_to_acl_index(UINT16 hci_handle);
tACL_CONN *btm_bda_to_acl(const UINT8 *bda);
UINT8 btm_get_acl_disc_reason_code(void);
void btm_acl_set_disc_reason(UINT8 reason);
UINT16 btm_get_max_packet_size(const BD_ADDR addr);
void btm_cont_rswitch_or_chglinkkey(tACL_CONN *p, tBTM_SEC_DEV_REC *p_dev_rec, UINT8 hci_status);
void btm_acl_report_role_change(UINT8 hci_status, const UINT8 *bda);
void btm_acl_resubmit_page(void);
// A Connection Complete (or failed Create Connection) for bda: reports a failed page of
// this side to the registered call-back. Called before the next page is resubmitted.
void btm_acl_page_result(const UINT8 *bda, UINT8 hci_status);
void btm_acl_reset_paging(void);
void btm_acl_update_busy_level(UINT8 event);
void btm_chg_all_acl_pkt_types(BOOLEAN entering_sco);
tBTM_STATUS btm_set_packet_types(tACL_CONN *p, UINT16 pkt_types);
void btm_establish_continue(tACL_CONN *p_acl_cb);

// ---- Power modes
void btm_pm_sm_alloc(UINT8 ind);
tBTM_STATUS btm_pm_snd_md_req(UINT8 pm_id, int link_ind, const tBTM_PM_PWR_MD *p_mode);
// The merge of two requests (exposed for its table test): the result, or mode active.
tBTM_PM_PWR_MD btm_pm_compare_modes(const tBTM_PM_PWR_MD &earlier, const tBTM_PM_PWR_MD &later);

// ---- Inquiry
void btm_process_inq_results(UINT8 *p, UINT8 inq_res_mode, UINT16 param_len);
tBTM_STATUS btm_set_inq_event_filter(UINT8 filter_cond_type, const UINT8 *p_filt_cond);
void btm_initiate_inquiry(void);
tINQ_DB_ENT *btm_inq_db_new(const BD_ADDR p_bda);
tINQ_DB_ENT *btm_inq_db_find(const BD_ADDR p_bda);
void btm_clr_inq_db(const UINT8 *p_bda);
void btm_sort_inq_result(void);
void btm_inq_stop_on_ssp(void);
void btm_inq_clear_ssp(void);
void btm_inq_check_ageing(void);

// ---- Remote name and EIR
constexpr UINT8 BTM_RMT_NAME_EXT = 1;
constexpr UINT8 BTM_RMT_NAME_SEC = 2;
constexpr UINT8 BTM_EXT_RMT_NAME_TIMEOUT = 40;
constexpr UINT8 BTM_INQ_REPLY_TIMEOUT = 3;
tBTM_STATUS btm_initiate_rem_name(const BD_ADDR remote_bda, tBTM_INQ_INFO *p_cur, UINT8 origin,
                                  UINT32 timeout, tBTM_CMPL_CB *p_cb);
void btm_set_eir_uuid(UINT8 *p_eir, tBTM_INQ_RESULTS *p_results);
void btm_inq_rmt_name_reset(void);
BOOLEAN btm_psr_mode2_oui(const BD_ADDR bda);  // addresses whose page scan is asked in R2
void btm_eir_reset(void);


constexpr UINT16 BTM_INVALID_HANDLE = 0xFFFF;
constexpr UINT8 BTM_SEC_MODE_SIMPLE_PAIRING = 4;

// ---- What the link part asks of the SCO part
BOOLEAN btm_is_sco_active_by_bdaddr(const BD_ADDR remote_bda);
BOOLEAN btm_sco_any_active(void);
void btm_sco_chk_pend_rolechange(UINT16 hci_handle);
// ---- and of L2CAP
void l2cu_resubmit_pending_sec_req(const BD_ADDR p_bda);
