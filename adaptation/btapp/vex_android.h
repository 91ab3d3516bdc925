// The glue's shared records: the message the device-management call-backs post to the APPL
// task, the in-memory table of bonded devices with the inquiry database beside it, the
// glue's UI record and its one lock, and the remote-name UTF-8 check.
#pragma once
#include <mutex>

#include "bt_types.h"
#include "bta_dm_api.h"

struct tSDP_DISCOVERY_DB;

// Mailbox-0 events of the APPL task that the glue posts.
constexpr UINT16 BTAPP_DM_SEC_EVT = 0x0201;     // a security event of the device manager
constexpr UINT16 BTAPP_DM_SEARCH_EVT = 0x0202;  // a search or discovery event
constexpr UINT16 BTAPP_DM_DISC_BASE = 0x0100;   // layer_specific of a discovery event: base + event

constexpr int BTUI_NUM_REM_DEVICE = 25;
constexpr int BTUI_DEV_NAME_LENGTH = 148;
constexpr INT8 BTUI_RSSI_NONE = 127;       // no signal strength known
constexpr INT8 BTUI_LIMITED_BONUS = 30;    // sort bonus of a device in limited discoverable mode
constexpr char BTUI_DEFAULT_LOCAL_NAME[] = "ZELK Bluetooth";

struct tBTUI_DEV_RECORD {
  UINT8 in_use;
  BD_ADDR bd_addr;
  char name[BTUI_DEV_NAME_LENGTH];
  UINT8 dev_class[3];
  char alias[BTUI_DEV_NAME_LENGTH];
  UINT8 link_key[16];
  UINT8 key_type;
  UINT8 io_cap;
  UINT8 link_key_present;
  UINT8 is_trusted;
  tBTA_SERVICE_MASK trusted_mask;
  UINT8 default_headset;
  tBTA_SERVICE_MASK services;
  INT8 rssi;
  INT8 sort_bonus;
};

struct tBTUI_DEVICE_DB {
  UINT8 bt_enabled;
  char local_name[BTUI_DEV_NAME_LENGTH];
  UINT8 visibility;
  tBTUI_DEV_RECORD device[BTUI_NUM_REM_DEVICE];  // packed: used slots first
};

struct tBTUI_INQ_DB {
  tBTUI_DEV_RECORD remote_device[BTUI_NUM_REM_DEVICE];  // sorted by rssi + sort_bonus
  UINT8 rem_index;                                      // results stored in this inquiry
};

// The glue's UI record.
struct tBTUI_CB {
  BD_ADDR local_bd_addr;
  BD_ADDR dd_bond_bd_addr;
  UINT8 dd_bond_auth_req;
  UINT8 dd_bond_io_cap;
  UINT8 is_dd_bond;
  tSDP_DISCOVERY_DB *di_db;            // the device-ID discovery buffer, kept until a link down
  tBTA_SERVICE_MASK search_services;   // the search's service filter (0: every result)
};
struct tBTUI_CFG {
  UINT8 sp_auth_req;  // Simple Pairing authentication requirement of the IO-capability replies
};

extern tBTUI_DEVICE_DB btui_device_db;
extern tBTUI_INQ_DB btui_inq_db;
extern tBTUI_CB btui_cb;
extern tBTUI_CFG btui_cfg;

// The one lock of the glue's records, the device table and the discovery bookkeeping: the
// BTU task, the APPL task and the socket-server thread all write them. Recursive, so that a
// holder may call the table's functions; never held while waiting on another task or
// sending on a socket.
std::recursive_mutex &btapp_glue_mutex();
using tBTAPP_GLUE_LOCK = std::lock_guard<std::recursive_mutex>;
#define BTAPP_GLUE_LOCK() tBTAPP_GLUE_LOCK btapp_glue_lock_(btapp_glue_mutex())

// ---- Device table (each takes the lock; a record pointer is valid only while the caller
// holds it, since a delete moves the slots: keep a copy or look up by address again)
void btui_init_device_db(void);
tBTUI_DEV_RECORD *btui_get_device_record(const BD_ADDR bd_addr);
tBTUI_DEV_RECORD *btui_get_inquiry_record(const BD_ADDR bd_addr);
const char *btui_get_dev_name(const BD_ADDR bd_addr);
tBTUI_DEV_RECORD *btui_alloc_device_record(const BD_ADDR bd_addr);
BOOLEAN btui_store_device(const tBTUI_DEV_RECORD *p_rec);
void btui_delete_device(const BD_ADDR bd_addr);
void btui_add_devices(void);
void btapp_dm_sec_add_device(const tBTUI_DEV_RECORD *p_rec);
BOOLEAN btapp_dm_chk_inq_db(const tBTA_DM_INQ_RES *p_res);
void btapp_dm_sort_inq_db(int index);
tBTUI_DEV_RECORD *btapp_dm_db_get_device_info(const BD_ADDR bd_addr);
// Copies of the records, for callers that do not hold the lock: TRUE when found.
BOOLEAN btui_copy_device_record(const BD_ADDR bd_addr, tBTUI_DEV_RECORD *p_out);
BOOLEAN btui_copy_inquiry_record(const BD_ADDR bd_addr, tBTUI_DEV_RECORD *p_out);
// Cuts text at the first byte that breaks UTF-8 within length bytes (or its NUL).
void vex_util_rname_simple_check(char *text, int length);

// Persistence hooks: the table lives in memory only; each does nothing.
void btui_nv_init_device_db(void);
void btui_nv_init_fm_db(void);
void btui_nv_store_device_db(void);
void btui_nv_store_fm_db(void);
void btui_store_bt_enable_setting(UINT8 enabled);
void btui_store_local_name(const char *p_name);
void btui_store_visibility_setting(UINT8 visibility);
void btui_platform_startup(void);
