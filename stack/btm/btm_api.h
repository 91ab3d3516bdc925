// The device manager's public types and calls: result codes, device status, the reset,
// local information and configuration, the controller's stored link keys, vendor
// commands and events, and test mode. Addresses are in stack order (most significant
// byte first).
#pragma once
#include "bt_types.h"
#include "btm_vsc_api.h"

// Result codes of the device manager (0 to 3 with the vendor-command interface).
constexpr tBTM_STATUS BTM_MODE_UNSUPPORTED = 4;
constexpr tBTM_STATUS BTM_ILLEGAL_VALUE = 5;
constexpr tBTM_STATUS BTM_WRONG_MODE = 6;
constexpr tBTM_STATUS BTM_UNKNOWN_ADDR = 7;
constexpr tBTM_STATUS BTM_DEVICE_TIMEOUT = 8;
constexpr tBTM_STATUS BTM_BAD_VALUE_RET = 9;
constexpr tBTM_STATUS BTM_ERR_PROCESSING = 10;
constexpr tBTM_STATUS BTM_NOT_AUTHORIZED = 11;
constexpr tBTM_STATUS BTM_DEV_RESET = 12;
constexpr tBTM_STATUS BTM_CMD_STORED = 13;
constexpr tBTM_STATUS BTM_DELAY_CHECK = 15;
constexpr tBTM_STATUS BTM_SUCCESS_NO_SECURITY = 17;

// Device status given to the device-status call-back.
typedef UINT8 tBTM_DEV_STATUS;
constexpr tBTM_DEV_STATUS BTM_DEV_STATUS_UP = 0;
constexpr tBTM_DEV_STATUS BTM_DEV_STATUS_DOWN = 1;
constexpr tBTM_DEV_STATUS BTM_DEV_STATUS_CMD_TOUT = 2;

typedef void(tBTM_CMPL_CB)(void *p1);
typedef void(tBTM_DEV_STATUS_CB)(tBTM_DEV_STATUS status);
typedef void(tBTM_VS_EVT_CB)(UINT8 len, UINT8 *p);

constexpr int BTM_MAX_LOC_BD_NAME_LEN = 32;
constexpr int BTM_MAX_REM_BD_NAME_LEN = 248;  // the controller's name field
constexpr int BTM_MAX_VSE_CALLBACKS = 3;
constexpr int BTM_MAX_STORED_KEYS = 11;
constexpr UINT8 BTM_AFH_NONE = 0xFF;

struct tBTM_VERSION_INFO {
  UINT8 hci_version;
  UINT16 hci_revision;
  UINT8 lmp_version;
  UINT16 manufacturer;
  UINT16 lmp_subversion;
};

// Stored-link-key results (each starts with its event byte).
constexpr UINT8 BTM_CB_EVT_RETURN_LINK_KEYS = 1;
constexpr UINT8 BTM_CB_EVT_READ_STORED_LINK_KEYS = 2;
constexpr UINT8 BTM_CB_EVT_WRITE_STORED_LINK_KEYS = 3;
constexpr UINT8 BTM_CB_EVT_DELETE_STORED_LINK_KEYS = 4;
struct tBTM_READ_STORED_LINK_KEY_COMPLETE {
  UINT8 event;
  UINT8 status;
  UINT16 max_keys;
  UINT16 read_keys;
};
struct tBTM_WRITE_STORED_LINK_KEY_COMPLETE {
  UINT8 event;
  UINT8 status;
  UINT8 num_keys;
};
struct tBTM_DELETE_STORED_LINK_KEY_COMPLETE {
  UINT8 event;
  UINT8 status;
  UINT16 num_keys;
};

// The default link policy bits that the local features decide.
constexpr UINT16 HCI_ENABLE_MASTER_SLAVE_SWITCH = 0x0001;
constexpr UINT16 HCI_ENABLE_HOLD_MODE = 0x0002;
constexpr UINT16 HCI_ENABLE_SNIFF_MODE = 0x0004;
constexpr UINT16 HCI_ENABLE_PARK_MODE = 0x0008;

// ---- Reset and device status
// 1 (started), or 5 when another reset with a different call-back runs.
tBTM_STATUS BTM_DeviceReset(tBTM_CMPL_CB *p_cb);
void BTM_ContinueReset(void);
BOOLEAN BTM_IsDeviceUp(void);
tBTM_DEV_STATUS_CB *BTM_RegisterForDeviceStatusNotif(tBTM_DEV_STATUS_CB *p_cb);

// ---- Local information
tBTM_STATUS BTM_ReadLocalDeviceAddr(tBTM_CMPL_CB *p_cb);
void BTM_GetLocalDeviceAddr(BD_ADDR bd_addr);
tBTM_STATUS BTM_ReadLocalVersion(tBTM_VERSION_INFO *p_vers);
UINT8 *BTM_ReadLocalFeatures(void);
UINT8 *BTM_ReadZelkFeatures(void);
UINT8 *BTM_ReadDeviceClass(void);
tBTM_STATUS BTM_SetDeviceClass(const UINT8 dev_class[3]);
tBTM_STATUS BTM_ReadLocalDeviceName(char **p_name);
tBTM_STATUS BTM_SetLocalDeviceName(const char *p_name);
tBTM_STATUS BTM_ReadLocalDeviceNameFromController(tBTM_CMPL_CB *p_cb);
tBTM_STATUS BTM_WriteVoiceSettings(UINT16 settings);
tBTM_STATUS BTM_WritePageTimeout(UINT16 timeout);
tBTM_STATUS BTM_SetAfhChannelAssessment(UINT8 mode);
tBTM_STATUS BTM_SetAfhChannels(UINT8 first, UINT8 last);
tBTM_STATUS BTM_RegForWifiChanNotif(void *p_cb, void *p_arg);
UINT8 BTM_SetTraceLevel(UINT8 level);

// ---- Stored link keys
tBTM_STATUS BTM_ReadStoredLinkKey(const UINT8 *bd_addr, tBTM_CMPL_CB *p_cb);
tBTM_STATUS BTM_WriteStoredLinkKey(UINT8 num_keys, const BD_ADDR *bd_addr, const UINT8 (*link_key)[16],
                                   tBTM_CMPL_CB *p_cb);
tBTM_STATUS BTM_DeleteStoredLinkKey(const UINT8 *bd_addr, tBTM_CMPL_CB *p_cb);

// ---- Vendor events and test mode
tBTM_STATUS BTM_RegisterForVSEvents(tBTM_VS_EVT_CB *p_cb, BOOLEAN is_register);
tBTM_STATUS BTM_EnableTestMode(void);

// ---- Inquiry and scan settings (the inquiry manager's)
tBTM_STATUS BTM_SetInquiryMode(UINT8 mode);
tBTM_STATUS BTM_SetPageScanType(UINT16 scan_type);
tBTM_STATUS BTM_SetInquiryScanType(UINT16 scan_type);
tBTM_STATUS BTM_SetConnectability(UINT16 page_mode, UINT16 window, UINT16 interval);
tBTM_STATUS BTM_SetDiscoverability(UINT16 inq_mode, UINT16 window, UINT16 interval);

// ---- Security (the security manager's)
void BTM_SetPinType(UINT8 pin_type, const UINT8 *pin_code, UINT8 pin_code_len);

// ---- Start-up (the BTU task calls these once, before the application layer starts)
void btm_init(void);
void btm_discovery_db_init(void);

// ---- SCO links
UINT8 BTM_GetNumScoLinks(void);  // SCO and eSCO links up
