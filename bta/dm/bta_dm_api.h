// The application layer's device management API: switching Bluetooth on and off, the
// local settings and the extended inquiry response. All requests are posted to the BTU task.
#pragma once
#include "bt_types.h"

struct tSDP_DI_RECORD;
struct tSDP_DI_GET_RECORD;
struct tSDP_DISCOVERY_DB;

// Events of the security callback.
typedef UINT8 tBTA_DM_SEC_EVT;
constexpr tBTA_DM_SEC_EVT BTA_DM_ENABLE_EVT = 0;
constexpr tBTA_DM_SEC_EVT BTA_DM_DISABLE_EVT = 1;
constexpr tBTA_DM_SEC_EVT BTA_DM_LINK_UP_EVT = 5;
constexpr tBTA_DM_SEC_EVT BTA_DM_LINK_DOWN_EVT = 6;
constexpr tBTA_DM_SEC_EVT BTA_DM_SIG_STRENGTH_EVT = 7;
constexpr tBTA_DM_SEC_EVT BTA_DM_BUSY_LEVEL_EVT = 8;
constexpr tBTA_DM_SEC_EVT BTA_DM_ROLE_CHG_EVT = 14;

struct tBTA_DM_ENABLE {
  BD_ADDR bd_addr;  // the local address
  UINT8 status;     // 0 success, 1 refused
};
struct tBTA_DM_LINK_UP {
  BD_ADDR bd_addr;
};
struct tBTA_DM_LINK_DOWN {
  BD_ADDR bd_addr;
  UINT8 status;  // the HCI reason of the disconnection
};
struct tBTA_DM_SIG_STRENGTH {
  BD_ADDR bd_addr;
  UINT8 mask;  // BTA_SIG_STRENGTH_RSSI_MASK or _LINK_QUALITY_MASK: which value is set
  INT8 rssi_value;
  UINT8 link_quality_value;
};
struct tBTA_DM_BUSY_LEVEL {
  UINT8 level;
};
struct tBTA_DM_ROLE_CHG {
  BD_ADDR bd_addr;
  UINT8 new_role;  // 0 master, 1 slave
};
union tBTA_DM_SEC {
  tBTA_DM_ENABLE enable;
  tBTA_DM_LINK_UP link_up;
  tBTA_DM_LINK_DOWN link_down;
  tBTA_DM_SIG_STRENGTH sig_strength;
  tBTA_DM_BUSY_LEVEL busy_level;
  tBTA_DM_ROLE_CHG role_chg;
  UINT8 raw[276];  // room for the records the later events carry
};
typedef void(tBTA_DM_SEC_CBACK)(tBTA_DM_SEC_EVT event, tBTA_DM_SEC *p_data);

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
