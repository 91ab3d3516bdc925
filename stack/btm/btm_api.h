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
// Both modes with the default scan settings and one Write Scan Enable of the final value.
tBTM_STATUS BTM_SetVisibility(UINT16 inq_mode, UINT16 page_mode);

// ---- Security (the security manager's, btm_sec.cc and btm_sec_pair.cc)
// Security requirement bits of a service record (both directions) and of a device's check.
typedef UINT16 tBTM_SEC_FLAGS;
constexpr UINT16 BTM_SEC_NONE = 0x0000;
constexpr UINT16 BTM_SEC_IN_AUTHORIZE = 0x0001;
constexpr UINT16 BTM_SEC_IN_AUTHENTICATE = 0x0002;
constexpr UINT16 BTM_SEC_IN_ENCRYPT = 0x0004;
constexpr UINT16 BTM_SEC_OUT_AUTHORIZE = 0x0008;
constexpr UINT16 BTM_SEC_OUT_AUTHENTICATE = 0x0010;
constexpr UINT16 BTM_SEC_OUT_ENCRYPT = 0x0020;
constexpr UINT16 BTM_SEC_SERV_IN_USE = 0x0080;
constexpr UINT16 BTM_SEC_FORCE_MASTER = 0x0100;
constexpr UINT16 BTM_SEC_ATTEMPT_MASTER = 0x0200;
constexpr UINT16 BTM_SEC_FORCE_SLAVE = 0x0400;
constexpr UINT16 BTM_SEC_ATTEMPT_SLAVE = 0x0800;
constexpr UINT16 BTM_SEC_IN_MITM = 0x1000;
constexpr UINT16 BTM_SEC_OUT_MITM = 0x2000;

// Security modes.
constexpr UINT8 BTM_SEC_MODE_UNDEFINED = 0;
constexpr UINT8 BTM_SEC_MODE_NONE = 1;
constexpr UINT8 BTM_SEC_MODE_SERVICE = 2;
constexpr UINT8 BTM_SEC_MODE_LINK = 3;
constexpr UINT8 BTM_SEC_MODE_SP = 4;
constexpr UINT8 BTM_SEC_MODE_SP_DEBUG = 5;

// Multiplexer protocols above L2CAP.
constexpr UINT32 BTM_SEC_PROTO_L2CAP = 0;
constexpr UINT32 BTM_SEC_PROTO_RFCOMM = 3;
constexpr UINT32 BTM_SEC_PROTO_BNEP = 5;
constexpr UINT32 BTM_SEC_PROTO_HID = 6;
constexpr UINT32 BTM_SEC_PROTO_AVDT = 7;

constexpr UINT8 BTM_SEC_SERVICE_SDP_SERVER = 0;
constexpr UINT8 BTM_SEC_SERVICE_RFC_MUX = 42;
constexpr UINT8 BTM_SEC_MAX_SERVICES = 96;      // bits of the trusted mask
constexpr UINT8 BTM_SEC_MAX_AUTHORIZE_ID = 64;  // ids above never ask for authorization
constexpr int BTM_SEC_SERVICE_NAME_LEN = 21;
constexpr int BTM_SEC_MAX_SERVICE_RECORDS = 24;
constexpr int BTM_SEC_SERVICE_ARRAY_SIZE = 3;   // u32 words of a trusted mask
constexpr int PIN_CODE_LEN = 16;
constexpr int LINK_KEY_LEN = 16;

// IO capabilities and authentication requirements of Secure Simple Pairing (HCI values).
constexpr UINT8 BTM_IO_CAP_OUT = 0;     // display only
constexpr UINT8 BTM_IO_CAP_IO = 1;      // display with yes/no
constexpr UINT8 BTM_IO_CAP_IN = 2;      // keyboard only
constexpr UINT8 BTM_IO_CAP_NONE = 3;    // no input, no output
constexpr UINT8 BTM_AUTH_SP_NO = 0;
constexpr UINT8 BTM_AUTH_SP_YES = 1;
constexpr UINT8 BTM_AUTH_AP_NO = 2;     // dedicated bonding
constexpr UINT8 BTM_AUTH_AP_YES = 3;
constexpr UINT8 BTM_AUTH_SPGB_NO = 4;   // general bonding
constexpr UINT8 BTM_AUTH_SPGB_YES = 5;
constexpr UINT8 BTM_AUTH_DD_BOND = 2;   // the dedicated-bonding bit
constexpr UINT8 BTM_AUTH_YN_BIT = 1;    // the MITM bit

// Link key types.
constexpr UINT8 BTM_LKEY_TYPE_COMBINATION = 0;
constexpr UINT8 BTM_LKEY_TYPE_UNAUTH_COMB = 4;
constexpr UINT8 BTM_LKEY_TYPE_AUTH_COMB = 5;
constexpr UINT8 BTM_LKEY_TYPE_CHANGED_COMB = 6;
constexpr UINT8 BTM_LKEY_TYPE_IGNORE = 0xFF;

typedef UINT8 tBTM_SP_EVT;
constexpr tBTM_SP_EVT BTM_SP_IO_REQ_EVT = 0;
constexpr tBTM_SP_EVT BTM_SP_IO_RSP_EVT = 1;
constexpr tBTM_SP_EVT BTM_SP_CFM_REQ_EVT = 2;
constexpr tBTM_SP_EVT BTM_SP_KEY_NOTIF_EVT = 3;
constexpr tBTM_SP_EVT BTM_SP_KEY_REQ_EVT = 4;
constexpr tBTM_SP_EVT BTM_SP_KEYPRESS_EVT = 5;
constexpr tBTM_SP_EVT BTM_SP_COMPLT_EVT = 8;
constexpr tBTM_SP_EVT BTM_SP_UPGRADE_EVT = 9;

typedef UINT8 tBTM_SP_NAME[127];  // up to 126 characters and a NUL
struct tBTM_SP_IO_REQ {
  BD_ADDR bd_addr;
  UINT8 io_cap;
  BOOLEAN oob_data;
  UINT8 auth_req;
  BOOLEAN is_orig;
};
struct tBTM_SP_IO_RSP {
  BD_ADDR bd_addr;
  UINT8 io_cap;
  BOOLEAN oob_data;
  UINT8 auth_req;
};
struct tBTM_SP_CFM_REQ {
  BD_ADDR bd_addr;
  UINT8 dev_class[3];
  tBTM_SP_NAME bd_name;
  UINT32 num_val;
  BOOLEAN just_works;
  UINT8 loc_auth_req;
  UINT8 rmt_auth_req;
};
struct tBTM_SP_KEY_NOTIF {
  BD_ADDR bd_addr;
  UINT8 dev_class[3];
  tBTM_SP_NAME bd_name;
  UINT32 passkey;
};
struct tBTM_SP_KEY_REQ {
  BD_ADDR bd_addr;
  UINT8 dev_class[3];
  tBTM_SP_NAME bd_name;
};
struct tBTM_SP_KEYPRESS {
  BD_ADDR bd_addr;
  UINT8 notif_type;
};
struct tBTM_SP_COMPLT {
  BD_ADDR bd_addr;
  UINT8 dev_class[3];
  tBTM_SP_NAME bd_name;
  tBTM_STATUS status;
};
struct tBTM_SP_UPGRADE {
  BD_ADDR bd_addr;
  BOOLEAN upgrade;
};
union tBTM_SP_EVT_DATA {
  tBTM_SP_IO_REQ io_req;
  tBTM_SP_IO_RSP io_rsp;
  tBTM_SP_CFM_REQ cfm_req;
  tBTM_SP_KEY_NOTIF key_notif;
  tBTM_SP_KEY_REQ key_req;
  tBTM_SP_KEYPRESS key_press;
  tBTM_SP_COMPLT complt;
  tBTM_SP_UPGRADE upgrade;
};

// The application's eight security callbacks; any slot may be nullptr.
typedef tBTM_STATUS(tBTM_AUTHORIZE_CALLBACK)(BD_ADDR bd_addr, const UINT8 *dev_class, const UINT8 *bd_name,
                                             const UINT8 *service_name, UINT8 service_id, BOOLEAN is_originator);
typedef tBTM_STATUS(tBTM_PIN_CALLBACK)(BD_ADDR bd_addr, const UINT8 *dev_class, const UINT8 *bd_name);
typedef tBTM_STATUS(tBTM_LINK_KEY_CALLBACK)(BD_ADDR bd_addr, const UINT8 *dev_class, const UINT8 *bd_name,
                                            const UINT8 *key, UINT8 key_type);
typedef tBTM_STATUS(tBTM_LINK_KEY_REQ_CALLBACK)(BD_ADDR bd_addr, UINT8 *key);
typedef tBTM_STATUS(tBTM_AUTH_COMPLETE_CALLBACK)(BD_ADDR bd_addr, const UINT8 *dev_class, const UINT8 *bd_name,
                                                 int result);
typedef void(tBTM_ABORT_CALLBACK)(BD_ADDR bd_addr, const UINT8 *dev_class, const UINT8 *bd_name);
typedef void(tBTM_BOND_CANCEL_CMPL_CALLBACK)(tBTM_STATUS result);
typedef tBTM_STATUS(tBTM_SP_CALLBACK)(tBTM_SP_EVT event, tBTM_SP_EVT_DATA *p_data);
struct tBTM_APPL_INFO {
  tBTM_AUTHORIZE_CALLBACK *p_authorize_callback;
  tBTM_PIN_CALLBACK *p_pin_callback;
  tBTM_LINK_KEY_CALLBACK *p_link_key_callback;
  tBTM_LINK_KEY_REQ_CALLBACK *p_link_key_req_callback;
  tBTM_AUTH_COMPLETE_CALLBACK *p_auth_complete_callback;
  tBTM_ABORT_CALLBACK *p_abort_callback;
  tBTM_BOND_CANCEL_CMPL_CALLBACK *p_bond_cancel_cmpl_callback;
  tBTM_SP_CALLBACK *p_sp_callback;
};
typedef void(tBTM_SEC_RESULT_CBACK)(BD_ADDR bd_addr, void *p_ref_data, UINT8 result);
typedef void(tBTM_RMT_NAME_CALLBACK)(BD_ADDR bd_addr, const UINT8 *dev_class, const UINT8 *bd_name);
typedef BOOLEAN(tBTM_FILTER_CB)(BD_ADDR bd_addr, const UINT8 *dev_class);
typedef void(tBTM_MKEY_CALLBACK)(BD_ADDR bd_addr, UINT8 status, UINT8 key_flag);
constexpr int BTM_SEC_MAX_RMT_NAME_CALLBACKS = 2;

// Registration and modes.
BOOLEAN BTM_SecRegister(const tBTM_APPL_INFO *p_cb_info);
BOOLEAN BTM_SecRegisterLinkKeyNotificationCallback(tBTM_LINK_KEY_CALLBACK *p_callback);
BOOLEAN BTM_SecAddRmtNameNotifyCallback(tBTM_RMT_NAME_CALLBACK *p_callback);
BOOLEAN BTM_SecDeleteRmtNameNotifyCallback(tBTM_RMT_NAME_CALLBACK *p_callback);
void BTM_SecSetConnectFilterCallback(tBTM_FILTER_CB *p_callback);
BOOLEAN BTM_SetSecurityLevel(BOOLEAN is_originator, const char *p_name, UINT8 service_id, UINT16 sec_level,
                             UINT16 psm, UINT32 mx_proto_id, UINT32 mx_chan_id);
UINT8 BTM_SecClrService(UINT8 service_id);
void BTM_SetOutService(const BD_ADDR bd_addr, UINT8 service_id, UINT32 mx_chan_id);
void BTM_SetSecurityMode(UINT8 security_mode);
UINT8 BTM_GetSecurityMode(void);
void BTM_SetPairableMode(BOOLEAN allow_pairing, BOOLEAN connect_only_paired);
void BTM_SetPinType(UINT8 pin_type, const UINT8 *pin_code, UINT8 pin_code_len);
BOOLEAN BTM_SetUCDSecurityLevel(void);
BOOLEAN BTM_SecClrUCDService(void);

// Queries.
BOOLEAN BTM_GetSecurityFlags(const BD_ADDR bd_addr, UINT8 *p_sec_flags);
UINT32 *BTM_ReadTrustedMask(const BD_ADDR bd_addr);
tBTM_STATUS BTM_SecGetDeviceLinkKey(const BD_ADDR bd_addr, UINT8 *link_key);
tBTM_STATUS BTM_SecUseMasterLinkKey(BOOLEAN use_master_key);
void BTM_SetMasterKeyCompCback(tBTM_MKEY_CALLBACK *mkey_cback);

// Bonding and the application's answers.
tBTM_STATUS BTM_SecBond(const BD_ADDR bd_addr, UINT8 pin_len, const UINT8 *p_pin, const UINT32 trusted_mask[3]);
tBTM_STATUS BTM_SecBondCancel(const BD_ADDR bd_addr);
void BTM_PINCodeReply(const BD_ADDR bd_addr, UINT8 res, UINT8 pin_len, const UINT8 *p_pin, const UINT32 trusted_mask[3]);
void BTM_DeviceAuthorized(const BD_ADDR bd_addr, UINT8 res, const UINT32 trusted_mask[3]);
void BTM_ConfirmReqReply(tBTM_STATUS res, const BD_ADDR bd_addr);
void BTM_PasskeyReqReply(tBTM_STATUS res, const BD_ADDR bd_addr, UINT32 passkey);
BOOLEAN BTM_SendKeypressNotif(const BD_ADDR bd_addr, UINT8 type);
tBTM_STATUS BTM_SetEncryption(const BD_ADDR bd_addr, tBTM_SEC_RESULT_CBACK *p_callback, void *p_ref_data);
BOOLEAN BTM_snd_conn_encrypt(UINT16 handle, BOOLEAN enable);

// ---- Start-up (the BTU task calls these once, before the application layer starts)
void btm_init(void);
void btm_discovery_db_init(void);

// ---- SCO and eSCO links (one link, index 0)
constexpr UINT16 BTM_MAX_SCO_LINKS = 1;
constexpr UINT16 BTM_INVALID_SCO_INDEX = 0xFFFF;
constexpr UINT16 BTM_INVALID_SCO_DISC_REASON = 0xFFFF;
// Synchronous packet types; the four EDR bits mark a type as not to be used.
constexpr UINT16 BTM_SCO_PKT_TYPES_MASK_HV1 = 0x0001;
constexpr UINT16 BTM_SCO_PKT_TYPES_MASK_HV2 = 0x0002;
constexpr UINT16 BTM_SCO_PKT_TYPES_MASK_HV3 = 0x0004;
constexpr UINT16 BTM_SCO_PKT_TYPES_MASK_EV3 = 0x0008;
constexpr UINT16 BTM_SCO_PKT_TYPES_MASK_EV4 = 0x0010;
constexpr UINT16 BTM_SCO_PKT_TYPES_MASK_EV5 = 0x0020;
constexpr UINT16 BTM_SCO_PKT_TYPES_MASK_NO_2_EV3 = 0x0040;
constexpr UINT16 BTM_SCO_PKT_TYPES_MASK_NO_3_EV3 = 0x0080;
constexpr UINT16 BTM_SCO_PKT_TYPES_MASK_NO_2_EV5 = 0x0100;
constexpr UINT16 BTM_SCO_PKT_TYPES_MASK_NO_3_EV5 = 0x0200;
constexpr UINT16 BTM_SCO_LINK_ONLY_MASK = 0x0007;
constexpr UINT16 BTM_ESCO_LINK_ONLY_MASK = 0x0038;
constexpr UINT16 BTM_SCO_LINK_ALL_PKT_MASK = 0x003F;
constexpr UINT16 BTM_SCO_EXCEPTION_PKTS_MASK = 0x03C0;
constexpr UINT8 BTM_LINK_TYPE_SCO = 0;
constexpr UINT8 BTM_LINK_TYPE_ESCO = 2;
// Events to the eSCO callback.
constexpr UINT8 BTM_ESCO_CHG_EVT = 1;
constexpr UINT8 BTM_ESCO_CONN_REQ_EVT = 2;

struct tBTM_ESCO_PARAMS {
  UINT32 tx_bw;
  UINT32 rx_bw;
  UINT16 max_latency;
  UINT16 voice_contfmt;
  UINT16 packet_types;
  UINT8 retrans_effort;
};
struct tBTM_CHG_ESCO_PARAMS {
  UINT16 max_latency;
  UINT16 packet_types;
  UINT8 retrans_effort;
};
// The synchronous-link parameters of a connection event, and the link's record of them.
struct tBTM_ESCO_DATA {
  UINT16 rx_pkt_len;
  UINT16 tx_pkt_len;
  BD_ADDR bd_addr;
  UINT8 link_type;
  UINT8 tx_interval;
  UINT8 retrans_window;
  UINT8 air_mode;
};
static_assert(sizeof(tBTM_ESCO_DATA) == 14, "the link record is 14 bytes");
struct tBTM_CHG_ESCO_EVT_DATA {
  UINT16 sco_inx;
  UINT16 rx_pkt_len;
  UINT16 tx_pkt_len;
  BD_ADDR bd_addr;
  UINT8 hci_status;
  UINT8 tx_interval;
  UINT8 retrans_window;
};
struct tBTM_ESCO_CONN_REQ_EVT_DATA {
  UINT16 sco_inx;
  BD_ADDR bd_addr;
  UINT8 dev_class[3];
  UINT8 link_type;
};
union tBTM_ESCO_EVT_DATA {
  tBTM_CHG_ESCO_EVT_DATA chg_evt;
  tBTM_ESCO_CONN_REQ_EVT_DATA conn_evt;
};
typedef void(tBTM_ESCO_CBACK)(UINT8 event, tBTM_ESCO_EVT_DATA *p_data);
typedef void(tBTM_SCO_CB)(UINT16 sco_inx);

tBTM_STATUS BTM_CreateSco(const BD_ADDR remote_bda, BOOLEAN is_orig, UINT16 pkt_types, UINT16 *p_sco_inx,
                          tBTM_SCO_CB *p_conn_cb, tBTM_SCO_CB *p_disc_cb);
tBTM_STATUS BTM_RemoveSco(UINT16 sco_inx);
tBTM_STATUS BTM_SetEScoMode(UINT8 sco_mode, const tBTM_ESCO_PARAMS *p_parms);
tBTM_STATUS BTM_RegForEScoEvts(UINT16 sco_inx, tBTM_ESCO_CBACK *p_esco_cback);
void BTM_EScoConnRsp(UINT16 sco_inx, UINT8 hci_status, const tBTM_ESCO_PARAMS *p_parms);
tBTM_STATUS BTM_ChangeEScoLinkParms(UINT16 sco_inx, const tBTM_CHG_ESCO_PARAMS *p_parms);
tBTM_STATUS BTM_SetScoPacketTypes(UINT16 sco_inx, UINT16 pkt_types);
tBTM_STATUS BTM_ReadEScoLinkParms(UINT16 sco_inx, tBTM_ESCO_DATA *p_parms);
UINT8 *BTM_ReadScoBdAddr(UINT16 sco_inx);
UINT16 BTM_ReadScoHandle(UINT16 sco_inx);
UINT16 BTM_ReadScoPacketTypes(UINT16 sco_inx);
UINT16 BTM_ReadScoDiscReason(void);  // the last reason, then 0xFFFF until the next
UINT16 BTM_ReadDeviceScoPacketTypes(void);
UINT8 BTM_GetNumScoLinks(void);  // 1 while a link is requested, being set up or up
// Voice travels over the controller's PCM interface, never over HCI: both give 3.
tBTM_STATUS BTM_ConfigScoPath(UINT8 path, void *p_sco_data_cb, void *p_pcm_parms, BOOLEAN err_data_rpt);
tBTM_STATUS BTM_WriteScoData(UINT16 sco_inx, BT_HDR *p_buf);
tBTM_STATUS BTM_SetWBSCodec(UINT8 codec_type);
tBTM_STATUS BTM_ConfigI2SPCM(UINT8 codec_type);
