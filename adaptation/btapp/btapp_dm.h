// The device-management glue: start-up, the security and search call-backs of the device
// manager, the APPL task's handlers that turn them into tunnel signals, the tunnel methods
// of the framework and the DM socket subsystem.
#pragma once
#include <vector>

#include "bt_types.h"
#include "bta_dm_api.h"
#include "btm_vsc_api.h"
#include "dtun_api.h"
#include "gki.h"
#include "vex_android.h"

struct tBTM_INQ_PARMS;
struct tSDP_UUID;
struct tSDP_DISCOVERY_DB;
struct tSDP_DI_GET_RECORD;
struct tSDP_DI_RECORD;
struct tBTTRC_LEVEL;
typedef void(tBTM_CMPL_CB)(void *p1);

constexpr int BTAPP_DM_MAX_LINKS = 7;
constexpr int BTAPP_DM_AUTH_COMP_LEN = 25;

// The BTU message class on which the glue runs its core-stack calls on the BTU task.
constexpr UINT16 BTAPP_DM_BTU_CALL_EVT = 0x7D00;

struct tBTAPP_DM_LINK {
  BD_ADDR bd_addr;
  UINT8 link_up;
  UINT8 in_use;
};

// A tunnel signal as the glue builds it.
struct tBTAPP_SIG {
  UINT16 id = 0;
  std::vector<UINT8> params;
};

struct tBTAPP_DM_CB {
  BD_ADDR bond_bd_addr;
  UINT8 bond_in_progress;
  UINT8 held_auth_state;  // 0 nothing held, 1 DM_AUTH_COMP held until link up, 2 link came up first
  UINT8 held_auth_sig[BTAPP_DM_AUTH_COMP_LEN];
  tBTAPP_DM_LINK link_tbl[BTAPP_DM_MAX_LINKS];
  BD_ADDR ssp_bd_addr;
  UINT32 ssp_num_val;
  UINT8 ssp_just_works;
  tGKI_TIMER_ENTRY ssp_timer;
  UINT8 ssp_pending;
  UINT32 ssp_cod;
  UINT8 ssp_loc_auth_req;
  UINT8 ssp_rmt_auth_req;
  BD_ADDR disc_bd_addr;
  BD_ADDR rnr_bd_addr;
  UINT8 pairable;
  UINT8 connect_only_paired;
  // A held DM_AUTH_COMP is also let go when its link never comes up: at that peer's link
  // down, or when this timer expires.
  tGKI_TIMER_ENTRY held_timer;
  // The LINK_DOWN that follows a refused PIN one second later.
  tGKI_TIMER_ENTRY pin_neg_timer;
  BD_ADDR pin_neg_bd_addr;
  UINT8 pin_neg_pending;
};
extern tBTAPP_DM_CB btapp_dm_cb;

// Seconds a held DM_AUTH_COMP waits for its link.
constexpr UINT32 BTAPP_DM_HELD_AUTH_SECS = 2;
// The built-in key that a mouse's bonding reports (a setting, "service.zelk.bt.hid_mouse_key",
// 32 hexadecimal digits; this is its default, the 16 ASCII digits below).
constexpr char BTAPP_DM_MOUSE_KEY_PROPERTY[] = "service.zelk.bt.hid_mouse_key";
constexpr char BTAPP_DM_MOUSE_KEY_DEFAULT[] = "9037614285092736";

// ---- Discovery bookkeeping (under the glue lock)
constexpr int BTAPP_DM_PAYLOAD_LEN = 567;
struct tBTAPP_DM_SAVED {
  UINT32 code;
  UINT16 id;
  UINT16 len;
  UINT8 params[BTAPP_DM_PAYLOAD_LEN];
};
extern UINT8 btapp_dm_discovery_in_progress;
extern tBTAPP_DM_SAVED btapp_dm_pending;
extern tBTAPP_DM_SAVED btapp_possible_cancel;
extern UINT32 btapp_dm_remove_bonding_pending;
extern BD_ADDR btapp_dm_remove_bonding_pending_bda;
extern UINT32 btftp_handle;
extern UINT8 btapp_curr_set_mode;

// The glue's calls outward: the application layer, the core stack, the tunnel and socket
// server, and the BTU timers. Production has the real calls; a test installs fakes.
struct tBTAPP_DM_OPS {
  // Tunnel and socket server
  int (*send_signal)(const tDTUN_MSG *msg);
  int (*ctrl_send)(int handle, int sub, uint16_t msg_id, const uint8_t *params, int len);
  int (*register_sub)(int *handle, int sub, void (*ctrl_cb)(int, uint16_t, uint8_t *, int));
  int (*server_init)(void);
  void (*dtun_register)(int iface, const tDTUN_METHOD_TBL *tbl);
  void (*dtun_start)(void);
  void (*dtun_stop)(void);
  // Application layer
  UINT8 (*enable_bluetooth)(tBTA_DM_SEC_CBACK *p_cback);
  void (*disable_bluetooth)(void);
  void (*set_device_name)(const char *p_name);
  void (*set_visibility)(UINT8 disc_mode, UINT8 conn_mode);
  void (*search)(const tBTM_INQ_PARMS *p_inq, tBTA_SERVICE_MASK services, tBTA_DM_SEARCH_CBACK *p_cback);
  void (*search_cancel)(void);
  void (*discover)(const BD_ADDR bd_addr, tBTA_SERVICE_MASK services, tBTA_DM_SEARCH_CBACK *p_cback, BOOLEAN sdp);
  void (*discover_uuid)(const BD_ADDR bd_addr, const tSDP_UUID *p_uuid, tBTA_DM_SEARCH_CBACK *p_cback, BOOLEAN sdp);
  UINT8 (*di_discover)(const BD_ADDR bd_addr, tSDP_DISCOVERY_DB *p_db, UINT32 len, tBTA_DM_SEARCH_CBACK *p_cback);
  UINT8 (*get_di_record)(UINT8 index, tSDP_DI_GET_RECORD *p_rec, tSDP_DISCOVERY_DB *p_db);
  void (*bond)(const BD_ADDR bd_addr);
  void (*pin_reply)(const BD_ADDR bd_addr, BOOLEAN accept, UINT8 pin_len, const UINT8 *p_pin);
  void (*confirm)(const BD_ADDR bd_addr, BOOLEAN accept);
  void (*authorize_reply)(const BD_ADDR bd_addr, tBTA_SERVICE_ID service, UINT8 response);
  void (*add_device)(const BD_ADDR bd_addr, const UINT8 *dev_class, const UINT8 *link_key,
                     tBTA_SERVICE_MASK trusted_mask, BOOLEAN is_trusted, UINT8 key_type, UINT8 io_cap);
  UINT8 (*remove_device)(const BD_ADDR bd_addr);
  void (*link_policy)(const BD_ADDR bd_addr, UINT16 policy_mask, BOOLEAN set);
  // Core stack (run on the BTU task)
  tBTM_STATUS (*read_local_addr)(tBTM_CMPL_CB *p_cb);
  tBTM_STATUS (*read_remote_name)(const BD_ADDR bd_addr, tBTM_CMPL_CB *p_cb);
  BOOLEAN (*acl_up)(const BD_ADDR bd_addr);
  tBTM_STATUS (*remove_acl)(const BD_ADDR bd_addr);
  void (*set_pairable)(BOOLEAN allow, BOOLEAN connect_only_paired);
  void (*set_security_mode)(UINT8 mode);
  tBTM_STATUS (*vendor_cmd)(uint16_t opcode, uint8_t len, uint8_t *p_params, tBTM_VSC_CMPL_CB *p_cb);
  UINT32 (*add_sdp_record)(const UINT8 *p_uuid128, const char *p_name, UINT8 scn);
  UINT32 (*del_sdp_record)(UINT32 handle);
  BOOLEAN (*set_idle_timeout)(const BD_ADDR bd_addr, UINT16 timeout);
  void (*set_trace_level)(tBTTRC_LEVEL *p_levels);
  BOOLEAN (*slave_exception)(const BD_ADDR bd_addr);
  BOOLEAN (*bda_filter)(BD_ADDR out);
  void (*lpm_enable)(void);  // the controller's sleep mode on (the LPM option)
  // BTU timers (each entry's param names its expiry function, BTU_TMR_USER_FUNC) and task
  void (*start_timer)(tGKI_TIMER_ENTRY *p_tle, UINT16 type, UINT32 secs);
  void (*stop_timer)(tGKI_TIMER_ENTRY *p_tle);
  // Runs fn(arg) on the BTU task later (production: a message of BTAPP_DM_BTU_CALL_EVT).
  void (*post_btu)(void (*fn)(const UINT8 *arg, UINT16 len), const UINT8 *arg, UINT16 len);
  void (*bt_enabled)(void);  // tells the APPL task Bluetooth is up (event 0x1000)
  void (*bt_disabled)(void); // the application layer is down: the shutdown semaphore
  void (*bond_cancel)(const BD_ADDR bd_addr);
  void (*passkey_cancel)(const BD_ADDR bd_addr);
  UINT8 (*get_local_di_record)(tSDP_DI_GET_RECORD *p_rec, UINT32 *p_handle);
  UINT8 (*set_local_di_record)(const tSDP_DI_RECORD *p_rec, UINT32 *p_handle);
};
const tBTAPP_DM_OPS &btapp_dm_ops(void);
// nullptr restores the real calls.
void btapp_dm_set_ops(const tBTAPP_DM_OPS *p_ops);
extern const tBTAPP_DM_OPS btapp_dm_real_ops;

// ---- Start-up (APPL task)
void btapp_startup(void);
void btapp_dm_dtun_start(void);
void btapp_dm_dtun_stop(void);
void btapp_dm_init(void);
void btapp_dm_enable_bt(void);
void btapp_dm_disable_bt(void);
UINT8 BTAPP_DmHandleEvents(BT_HDR *p_msg);
void btapp_dm_ssp_cfm_req(tGKI_TIMER_ENTRY *p_tle);

// ---- Call-backs of the application layer (BTU task)
void btui_security_cback(tBTA_DM_SEC_EVT event, tBTA_DM_SEC *p_data);
void btui_search_cb(tBTA_DM_SEARCH_EVT event, tBTA_DM_SEARCH *p_data);
void btui_discover_cb(tBTA_DM_SEARCH_EVT event, tBTA_DM_SEARCH *p_data);
void btapp_dm_btu_call(BT_HDR *p_msg);

// ---- Tunnel methods and discovery (btapp_dm_cmd)
extern const tDTUN_METHOD_TBL dtun_method_tbl;
void btapp_dm_cmd_init(void);
void btapp_dm_cmd_reset(void);  // the bookkeeping btapp_startup clears
void btapp_dm_on_rx_ctrl(int handle, uint16_t msg_id, uint8_t *params, int len);
void btapp_dm_search_handle_events(const BT_HDR *p_msg);
void btapp_dm_discover_handle_events(const BT_HDR *p_msg);
void btapp_dm_check_remove_bonding_pending(const BD_ADDR bd_addr);
void btapp_dm_RecoverScanMode(void);
void btapp_dm_DisableScanMode(void);

// ---- Signals
// Builds the record and sends it (never under the glue lock).
void btapp_dm_send(const tBTAPP_SIG &sig);
void btapp_dm_send_all(const std::vector<tBTAPP_SIG> &sigs);
tBTAPP_SIG btapp_dm_sig(UINT16 id, UINT16 len);
// A class of device as the signals carry it: byte 0 << 16 | byte 1 << 8 | byte 2.
UINT32 btapp_dm_cod(const UINT8 dev_class[3]);
void btapp_put_u16(UINT8 *p, UINT16 v);
void btapp_put_u32(UINT8 *p, UINT32 v);
UINT16 btapp_get_u16(const UINT8 *p);
UINT32 btapp_get_u32(const UINT8 *p);
// DM_RMT_NAME for a peer: the name cut by the UTF-8 rule within its first `cut` bytes.
tBTAPP_SIG btapp_dm_rmt_name_sig(const BD_ADDR bd_addr, const UINT8 *name, int name_len, int cut);
// An address as text for the log.
void btapp_bd_str(const BD_ADDR a, char out[18]);

// ---- Simple Pairing call-outs (bta_dm_co, BTU task)
// The authentication requirement of the local IO-capability reply, by the configured
// requirement, the one the core stack proposes, whether the peer has a device record and
// whether a dedicated bonding runs.
UINT8 btapp_dm_auth_req_rule(UINT8 cfg, UINT8 proposed, bool has_record, bool dd_bond);
void btapp_dm_proc_io_req(const BD_ADDR bd_addr, UINT8 *p_io_cap, BOOLEAN *p_oob_data, UINT8 *p_auth_req);
void btapp_dm_proc_io_rsp(const BD_ADDR bd_addr, UINT8 io_cap, UINT8 auth_req);
void btapp_dm_proc_lk_upgrade(const BD_ADDR bd_addr, BOOLEAN *p_upgrade);
BOOLEAN bta_dm_co_get_compress_memory(UINT8 app_id, UINT8 **pp_buf, UINT32 *p_size);
void btapp_dm_loc_oob(void);
void btapp_dm_rmt_oob_reply(void);
// Out-of-band data of the local controller: not supported, the flag is handed back.
BOOLEAN btui_dm_proc_loc_oob(BOOLEAN valid, const UINT8 *p_c, const UINT8 *p_r);

// ---- Further device operations (btapp_dm_dev): for the profiles' glue, no tunnel method.
// Those naming a peer's record answer FALSE when it has none and change nothing then.
BOOLEAN btapp_dm_rename_device(const BD_ADDR bd_addr, const char *p_alias);
BOOLEAN btapp_dm_add_device(const tBTUI_DEV_RECORD *p_rec);
BOOLEAN btapp_dm_set_trusted(const BD_ADDR bd_addr, tBTA_SERVICE_MASK services);
BOOLEAN btapp_dm_set_not_trusted(const BD_ADDR bd_addr);
// FALSE (nothing asked) while a dedicated bonding runs.
BOOLEAN btapp_dm_bond(const BD_ADDR bd_addr);
void btapp_dm_bond_cancel(const BD_ADDR bd_addr);
// Forgets the key and keeps the device; delete_device drops its slot too.
BOOLEAN btapp_dm_stored_device_unbond(const BD_ADDR bd_addr);
BOOLEAN btapp_dm_delete_device(const BD_ADDR bd_addr);
// BTA_DM_AUTH_PERM also trusts the service for the peer, creating its record.
void btapp_dm_authorize_resp(const BD_ADDR bd_addr, tBTA_SERVICE_ID service, UINT8 response);
void btapp_dm_confirm_reply(const BD_ADDR bd_addr, BOOLEAN accept);
// An accepting reply needs a PIN of 1 to 16 bytes (FALSE, nothing sent, otherwise).
BOOLEAN btapp_dm_pin_code_reply(const BD_ADDR bd_addr, BOOLEAN accept, UINT8 pin_len, const UINT8 *p_pin);
void btapp_dm_passkey_cancel(const BD_ADDR bd_addr);
void btapp_dm_set_local_name(const char *p_name);
void btapp_dm_set_visibility(BOOLEAN visible);
void btapp_dm_search(tBTA_SERVICE_MASK services);
void btapp_dm_cancel_search(void);
void btapp_dm_discover_device(const BD_ADDR bd_addr, tBTA_SERVICE_MASK services);
// Copies stored devices, then inquiry results not stored, offering one of the services (0:
// any), at most `capacity`; *p_count gets how many.
constexpr UINT8 BTAPP_DM_LIST_EMPTY = 8;
constexpr UINT8 BTAPP_DM_LIST_FOUND = 9;
UINT8 btapp_dm_db_get_device_list(tBTA_SERVICE_MASK services, tBTUI_DEV_RECORD *p_out, int capacity, int *p_count);
UINT8 btapp_dm_get_di_local_record(tSDP_DI_GET_RECORD *p_rec, UINT32 *p_handle);
UINT8 btapp_dm_add_di_record(const tSDP_DI_RECORD *p_rec, UINT32 *p_handle);
