// The application layer's device management API: switching Bluetooth on and off, the
// local settings and the extended inquiry response. All requests are posted to the BTU task.
#pragma once
#include "bt_types.h"

struct tSDP_DI_RECORD;
struct tSDP_DI_GET_RECORD;
struct tSDP_DISCOVERY_DB;
struct tSDP_UUID;
struct tBTM_INQ_PARMS;

// Events of the security callback.
typedef UINT8 tBTA_DM_SEC_EVT;
constexpr tBTA_DM_SEC_EVT BTA_DM_ENABLE_EVT = 0;
constexpr tBTA_DM_SEC_EVT BTA_DM_DISABLE_EVT = 1;

constexpr tBTA_DM_SEC_EVT BTA_DM_PIN_REQ_EVT = 2;
constexpr tBTA_DM_SEC_EVT BTA_DM_AUTH_CMPL_EVT = 3;
constexpr tBTA_DM_SEC_EVT BTA_DM_AUTHORIZE_EVT = 4;
constexpr tBTA_DM_SEC_EVT BTA_DM_LINK_UP_EVT = 5;
constexpr tBTA_DM_SEC_EVT BTA_DM_LINK_DOWN_EVT = 6;
constexpr tBTA_DM_SEC_EVT BTA_DM_SIG_STRENGTH_EVT = 7;
constexpr tBTA_DM_SEC_EVT BTA_DM_BUSY_LEVEL_EVT = 8;
constexpr tBTA_DM_SEC_EVT BTA_DM_BOND_CANCEL_CMPL_EVT = 9;
constexpr tBTA_DM_SEC_EVT BTA_DM_SP_CFM_REQ_EVT = 10;
constexpr tBTA_DM_SEC_EVT BTA_DM_SP_KEY_NOTIF_EVT = 11;
constexpr tBTA_DM_SEC_EVT BTA_DM_SP_KEYPRESS_EVT = 13;
constexpr tBTA_DM_SEC_EVT BTA_DM_ROLE_CHG_EVT = 14;
constexpr tBTA_DM_SEC_EVT BTA_DM_EXT_KEY_EVT = 15;  // a key of type 0x80 or 0x81

constexpr int BTA_DM_NAME_FIELD = 248;  // bytes of a name field; names hold at most 126 characters
constexpr int BTA_DM_LINK_KEY_LEN = 16;

struct tBTA_DM_ENABLE {
  BD_ADDR bd_addr;  // the local address
  UINT8 status;     // 0 success, 1 refused
};
struct tBTA_DM_PIN_REQ {
  BD_ADDR bd_addr;
  UINT8 bd_name[BTA_DM_NAME_FIELD];
  UINT8 dev_class[3];
};
struct tBTA_DM_AUTH_CMPL {
  BD_ADDR bd_addr;
  UINT8 bd_name[BTA_DM_NAME_FIELD];
  BOOLEAN key_present;
  UINT8 key[BTA_DM_LINK_KEY_LEN];
  UINT8 key_type;
  BOOLEAN success;
  UINT8 fail_reason;
};
struct tBTA_DM_AUTHORIZE {
  BD_ADDR bd_addr;
  UINT8 bd_name[BTA_DM_NAME_FIELD];
  UINT8 service;  // a service id, or the socket security id (52 .. 64) itself
  UINT8 dev_class[3];
};
struct tBTA_DM_LINK_UP {
  BD_ADDR bd_addr;
};
struct tBTA_DM_LINK_DOWN {
  BD_ADDR bd_addr;
  UINT8 status;
};
struct tBTA_DM_SIG_STRENGTH {
  BD_ADDR bd_addr;
  UINT8 mask;
  INT8 rssi_value;
  UINT8 link_quality_value;
};
struct tBTA_DM_BUSY_LEVEL {
  UINT8 level;
};
struct tBTA_DM_BOND_CANCEL_CMPL {
  UINT8 result;  // 0 success, 1 failure
};
struct tBTA_DM_SP_CFM_REQ {
  BD_ADDR bd_addr;
  UINT8 dev_class[3];
  UINT8 bd_name[BTA_DM_NAME_FIELD];
  UINT32 num_val;
  BOOLEAN just_works;
  UINT8 loc_auth_req;
  UINT8 rmt_auth_req;
};
struct tBTA_DM_SP_KEY_NOTIF {
  BD_ADDR bd_addr;
  UINT8 dev_class[3];
  UINT8 bd_name[BTA_DM_NAME_FIELD];
  UINT32 passkey;
};
struct tBTA_DM_SP_KEY_PRESS {
  BD_ADDR bd_addr;
  UINT8 notif_type;
};
struct tBTA_DM_ROLE_CHG {
  BD_ADDR bd_addr;
  UINT8 new_role;
};
struct tBTA_DM_EXT_KEY {
  BD_ADDR bd_addr;
  UINT8 key[2 * BTA_DM_LINK_KEY_LEN];
  UINT8 key_type;
};
union tBTA_DM_SEC {
  tBTA_DM_ENABLE enable;
  tBTA_DM_PIN_REQ pin_req;
  tBTA_DM_AUTH_CMPL auth_cmpl;
  tBTA_DM_AUTHORIZE authorize;
  tBTA_DM_LINK_UP link_up;
  tBTA_DM_LINK_DOWN link_down;
  tBTA_DM_SIG_STRENGTH sig_strength;
  tBTA_DM_BUSY_LEVEL busy_level;
  tBTA_DM_BOND_CANCEL_CMPL bond_cancel_cmpl;
  tBTA_DM_SP_CFM_REQ cfm_req;
  tBTA_DM_SP_KEY_NOTIF key_notif;
  tBTA_DM_SP_KEY_PRESS key_press;
  tBTA_DM_ROLE_CHG role_chg;
  tBTA_DM_EXT_KEY ext_key;
  UINT8 raw[276];
};
typedef void(tBTA_DM_SEC_CBACK)(tBTA_DM_SEC_EVT event, tBTA_DM_SEC *p_data);

// Services: bit n of a mask is service id n; bit 28 the caller's own UUID.
typedef UINT8 tBTA_SERVICE_ID;
typedef UINT32 tBTA_SERVICE_MASK;
constexpr tBTA_SERVICE_ID BTA_RES_SERVICE_ID = 0;  // Device Identification (0x1200)
constexpr tBTA_SERVICE_ID BTA_SPP_SERVICE_ID = 1;
constexpr tBTA_SERVICE_ID BTA_USER_SERVICE_ID = 28;
constexpr tBTA_SERVICE_MASK BTA_USER_SERVICE_MASK = 0x10000000;
constexpr tBTA_SERVICE_MASK BTA_ALL_SERVICE_MASK = 0x1FFFFFFF;

// Answers to an authorization request.
constexpr UINT8 BTA_DM_AUTH_PERM = 0;  // granted, and the service trusted from now on
constexpr UINT8 BTA_DM_AUTH_TEMP = 1;  // granted this once
constexpr UINT8 BTA_DM_AUTH_FAIL = 2;  // refused

// Events of the search callback.
typedef UINT8 tBTA_DM_SEARCH_EVT;
constexpr tBTA_DM_SEARCH_EVT BTA_DM_INQ_RES_EVT = 0;
constexpr tBTA_DM_SEARCH_EVT BTA_DM_INQ_CMPL_EVT = 1;
constexpr tBTA_DM_SEARCH_EVT BTA_DM_DISC_RES_EVT = 2;
constexpr tBTA_DM_SEARCH_EVT BTA_DM_DISC_CMPL_EVT = 3;
constexpr tBTA_DM_SEARCH_EVT BTA_DM_DI_DISC_CMPL_EVT = 4;
constexpr tBTA_DM_SEARCH_EVT BTA_DM_SEARCH_CANCEL_CMPL_EVT = 5;

struct tBTA_DM_INQ_RES {
  BD_ADDR bd_addr;
  UINT8 dev_class[3];
  BOOLEAN remt_name_not_required;  // the callback may set it
  BOOLEAN is_limited;
  INT8 rssi;
  UINT8 *p_eir;
};
struct tBTA_DM_INQ_CMPL {
  UINT8 num_resps;
};
struct tBTA_DM_DISC_RES {
  BD_ADDR bd_addr;
  UINT8 bd_name[BTA_DM_NAME_FIELD];
  tBTA_SERVICE_MASK services;
  UINT8 result;  // 0 success, 1 failure, 3 + n: success, RFCOMM channel n of the caller's UUID
};
struct tBTA_DM_DI_DISC_CMPL {
  BD_ADDR bd_addr;
  UINT8 num_record;
  UINT8 result;
};
union tBTA_DM_SEARCH {
  tBTA_DM_INQ_RES inq_res;
  tBTA_DM_INQ_CMPL inq_cmpl;
  tBTA_DM_DISC_RES disc_res;
  tBTA_DM_DI_DISC_CMPL di_disc;
};
typedef void(tBTA_DM_SEARCH_CBACK)(tBTA_DM_SEARCH_EVT event, tBTA_DM_SEARCH *p_data);
constexpr UINT8 BTA_DM_SCN_BASE = 3;  // DISC_RES result 3 + n carries RFCOMM channel n

constexpr UINT8 BTA_SUCCESS = 0;
constexpr UINT8 BTA_FAILURE = 1;
constexpr int BTA_DM_MAX_NAME = 125;  // characters of a local name, without the NUL
constexpr UINT8 BTA_DM_MAX_DI_RECORDS = 3;

// Discoverable and connectable modes.
constexpr UINT8 BTA_DM_NON_DISC = 0;
constexpr UINT8 BTA_DM_GENERAL_DISC = 2;
constexpr UINT8 BTA_DM_NON_CONN = 0;
constexpr UINT8 BTA_DM_CONN = 1;

UINT8 BTA_EnableBluetooth(tBTA_DM_SEC_CBACK *p_cback);  // 0 ok, 1 failed
void BTA_DisableBluetooth(void);
void BTA_DmSetDeviceName(const char *p_name);
void BTA_DmSetVisibility(UINT8 disc_mode, UINT8 conn_mode);
void BTA_DmSetAfhChannels(UINT8 first, UINT8 last);
void BTA_DmRegWifiChanNotif(UINT8 flag, void *p_cback);
void BTA_DmWriteInqTxPower(INT8 tx_power);
void BTA_SetAfhChannelAssessment(UINT8 enable);
UINT8 BTA_EnableTestMode(void);
void BTA_DisableTestMode(void);
BOOLEAN BTA_DmIsDeviceUp(void);
UINT8 BTA_DmSetLocalDiRecord(const tSDP_DI_RECORD *p_device_info, UINT32 *p_handle);
UINT8 BTA_DmGetLocalDiRecord(tSDP_DI_GET_RECORD *p_device_info, UINT32 *p_handle);
UINT8 BTA_DmGetDiRecord(UINT8 get_record_index, tSDP_DI_GET_RECORD *p_device_info, tSDP_DISCOVERY_DB *p_db);
void BTA_DmAddAmpKey(void);
void BTA_DmSwitchStack(void);
void BTA_DmSetASWeight(void);
BOOLEAN BTA_DmNeedAmp(void);

// Security and bonding: the application's answers to the security callback's requests.
void BTA_DmPinReply(const BD_ADDR bd_addr, BOOLEAN accept, UINT8 pin_len, const UINT8 *p_pin);
void BTA_DmAuthorizeReply(const BD_ADDR bd_addr, tBTA_SERVICE_ID service, UINT8 response);
void BTA_DmConfirm(const BD_ADDR bd_addr, BOOLEAN accept);
void BTA_DmPasskeyCancel(const BD_ADDR bd_addr);
void BTA_DmBond(const BD_ADDR bd_addr);
void BTA_DmBondCancel(const BD_ADDR bd_addr);
// dev_class and link_key may be null (not known).
void BTA_DmAddDevice(const BD_ADDR bd_addr, const UINT8 *dev_class, const UINT8 *link_key,
                     tBTA_SERVICE_MASK trusted_mask, BOOLEAN is_trusted, UINT8 key_type, UINT8 io_cap);
// Synchronous: 1 while an ACL link to the peer is up (nothing removed), else 0.
UINT8 BTA_DmRemoveDevice(const BD_ADDR bd_addr);
// Synchronous: 0 and *pp_name at a copy of the stored name (the caller thread's own, valid
// until its next call), else 1 and null.
UINT8 BTA_DmGetCachedRemoteName(const BD_ADDR bd_addr, UINT8 **pp_name);

// Search and service discovery; results go to the callback given with each request.
void BTA_DmSearch(const tBTM_INQ_PARMS *p_inq, tBTA_SERVICE_MASK services, tBTA_DM_SEARCH_CBACK *p_cback);
void BTA_DmSearchCancel(void);
void BTA_DmDiscover(const BD_ADDR bd_addr, tBTA_SERVICE_MASK services, tBTA_DM_SEARCH_CBACK *p_cback,
                    BOOLEAN sdp_search);
void BTA_DmDiscoverUUID(const BD_ADDR bd_addr, const tSDP_UUID *p_uuid, tBTA_DM_SEARCH_CBACK *p_cback,
                        BOOLEAN sdp_search);
UINT8 BTA_DmDiDiscover(const BD_ADDR bd_addr, tSDP_DISCOVERY_DB *p_db, UINT32 len, tBTA_DM_SEARCH_CBACK *p_cback);

// Reading a peer's extended inquiry response (240 bytes).
void BTA_GetEirService(UINT8 *p_eir, UINT32 *p_services);
UINT8 *BTA_CheckEirData(UINT8 *p_eir, UINT8 type, UINT8 *p_length);

// ACL links, roles and signal strength.
constexpr UINT8 BTA_SIG_STRENGTH_RSSI_MASK = 1;
constexpr UINT8 BTA_SIG_STRENGTH_LINK_QUALITY_MASK = 2;
// Sets (set TRUE) or clears the HCI link-policy bits of the link to a listed peer.
void BTA_DmLinkPolicy(const BD_ADDR bd_addr, UINT16 policy_mask, BOOLEAN set);
// Reads RSSI (mask 1) and link quality (mask 2) of every link, every period seconds (0: once);
// start FALSE stops the periodic reads. The values come as SIG_STRENGTH events.
void BTA_DmSignalStrength(UINT8 mask, UINT16 period, BOOLEAN start);
BOOLEAN BTA_DmIsMaster(const BD_ADDR bd_addr);
BOOLEAN BTA_DmUseSsr(const BD_ADDR bd_addr);
