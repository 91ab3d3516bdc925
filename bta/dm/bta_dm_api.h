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

struct tBTA_DM_ENABLE {
  BD_ADDR bd_addr;  // the local address
  UINT8 status;     // 0 success, 1 refused
};
union tBTA_DM_SEC {
  tBTA_DM_ENABLE enable;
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
