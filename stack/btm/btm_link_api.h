// The device manager's link and discovery calls: device records, ACL links and their
// queries, power modes, inquiry and scan modes, the inquiry database, remote names,
// extended inquiry response and the inquiry TX power. Addresses are in stack order (most
// significant byte first); classes of device are 3 bytes, most significant first.
#pragma once
#include "bt_types.h"
#include "btm_vsc_api.h"

// The payload is untyped, so a receiver must know which call it answers and cast to that call's
// result struct. The control block keeps one callback slot per kind of query rather than one per
// link, so the address inside the result tells which link it concerns.
typedef void(tBTM_CMPL_CB)(void *p1);
typedef UINT8 tBTM_DEV_CLASS[3];

// ---- Device records
constexpr int BTM_SEC_MAX_DEVICE_RECORDS = 100;
constexpr int BTM_MAX_REM_NAME_STORED = 127;  // 126 characters and a NUL
// These eight flags occupy every bit of a byte, so another flag needs a wider type. They combine
// by OR: authorized, authenticated and encrypted together are 0x01 + 0x02 + 0x04 = 0x07.
constexpr UINT8 BTM_SEC_AUTHORIZED = 0x01;
constexpr UINT8 BTM_SEC_AUTHENTICATED = 0x02;
constexpr UINT8 BTM_SEC_ENCRYPTED = 0x04;
constexpr UINT8 BTM_SEC_NAME_KNOWN = 0x08;
constexpr UINT8 BTM_SEC_LINK_KEY_KNOWN = 0x10;
constexpr UINT8 BTM_SEC_LINK_KEY_AUTHED = 0x20;
constexpr UINT8 BTM_SEC_ROLE_SWITCHED = 0x40;
constexpr UINT8 BTM_SEC_IN_USE = 0x80;

// The [3] on trusted_mask is not enforced, since an array parameter is only a pointer; the caller
// must supply three full words. The link key likewise comes without a length.
BOOLEAN BTM_SecAddDevice(const BD_ADDR bd_addr, const UINT8 *dev_class, const char *bd_name,
                         const UINT8 *features, const UINT32 trusted_mask[3], const UINT8 *link_key,
                         UINT8 key_type, UINT8 io_cap);
BOOLEAN BTM_SecDeleteDevice(const BD_ADDR bd_addr);
char *BTM_SecReadDevName(const BD_ADDR bd_addr);
UINT8 BTM_SecAddAmpKey(void);
BOOLEAN TVB_ExtCreateRecord(void);
BOOLEAN TVB_ExtAddPinCode(void);
UINT32 tvb_sdp_show_ext(UINT8 unused, const char *description);

// ---- ACL links
constexpr UINT8 HCI_ROLE_MASTER = 0;
constexpr UINT8 HCI_ROLE_SLAVE = 1;
// Lies outside the two real role values, so it cannot be mistaken for master (0) or slave (1).
constexpr UINT8 BTM_ROLE_UNDEFINED = 0xFF;

struct tBTM_ROLE_SWITCH_CMPL {
  UINT8 hci_status;
  UINT8 new_role;
  BD_ADDR remote_bd_addr;
};
struct tBTM_CHANGE_KEY_CMPL {
  UINT8 hci_status;
  BD_ADDR remote_bd_addr;
};
struct tBTM_RSSI_RESULTS {
  tBTM_STATUS status;
  UINT8 hci_status;
  // Signed: a reading of -60 is the byte 0xC4 and would turn into 196 if it were copied through an
  // unsigned type.
  INT8 rssi;
  BD_ADDR rem_bda;
};
struct tBTM_LINK_QUALITY_RESULTS {
  tBTM_STATUS status;
  UINT8 hci_status;
  UINT8 link_quality;
  BD_ADDR rem_bda;
};
struct tBTM_LNK_POLICY_RESULTS {
  tBTM_STATUS status;
  UINT8 hci_status;
  BD_ADDR rem_bda;
  UINT16 settings;
};
struct tBTM_FLOW_SPEC {
  UINT8 qos_flags;
  UINT8 service_type;
  UINT32 token_rate;
  UINT32 token_bucket_size;
  UINT32 peak_bandwidth;
  UINT32 latency;
  UINT32 delay_variation;
};
// Names its link by connection handle, unlike the neighbouring results, which carry the peer's
// address.
struct tBTM_QOS_SETUP_CMPL {
  tBTM_FLOW_SPEC flow;
  UINT16 handle;
  UINT8 status;
};

// Busy-level notifications.
constexpr UINT8 BTM_BL_CONN_EVT = 0;
constexpr UINT8 BTM_BL_DISCN_EVT = 1;
constexpr UINT8 BTM_BL_UPDATE_EVT = 2;
constexpr UINT8 BTM_BL_ROLE_CHG_EVT = 3;
// Each mask is 1 shifted left by its event number: event 2 gives 0x0004 and event 3 gives 0x0008.
// A new event must keep this relation between number and bit.
constexpr UINT16 BTM_BL_UPDATE_MASK = 0x0004;
constexpr UINT16 BTM_BL_ROLE_CHG_MASK = 0x0008;
// The fields are not a union, so all of them exist for every event; test event first and read only
// those listed for it. Address, class, name and features are pointers, so a receiver that wants
// the data later must copy the bytes, not the struct.
struct tBTM_BL_EVENT_DATA {
  UINT8 event;
  // event 0: bd_addr, dev_class, bd_name, features; 1: bd_addr; 2: busy_level;
  // 3: bd_addr, new_role, hci_status
  const UINT8 *p_bda;
  const UINT8 *p_dc;
  const UINT8 *p_bdn;
  const UINT8 *p_features;
  UINT8 busy_level;
  UINT8 new_role;
  UINT8 hci_status;
};
typedef void(tBTM_BL_CHANGE_CB)(tBTM_BL_EVENT_DATA *p_data);
typedef void(tBTM_LSTO_CBACK)(const BD_ADDR bd_addr, UINT16 timeout);

// Busy-level updates.
constexpr UINT8 BTM_BLI_ACL_UP_EVT = 0;
constexpr UINT8 BTM_BLI_ACL_DOWN_EVT = 1;
constexpr UINT8 BTM_BLI_PAGE_EVT = 2;
constexpr UINT8 BTM_BLI_PAGE_DONE_EVT = 3;
constexpr UINT8 BTM_BLI_INQ_EVT = 4;
constexpr UINT8 BTM_BLI_INQ_DONE_EVT = 5;

BOOLEAN BTM_IsAclConnectionUp(const BD_ADDR remote_bda);
UINT16 BTM_GetNumAclLinks(void);
UINT16 BTM_GetHCIConnHandle(const BD_ADDR remote_bda);
tBTM_STATUS BTM_GetRole(const BD_ADDR remote_bd_addr, UINT8 *p_role);
UINT8 *BTM_ReadRemoteFeatures(const BD_ADDR addr);
tBTM_STATUS BTM_ReadRemoteVersion(const BD_ADDR addr, UINT8 *lmp_version, UINT16 *manufacturer,
                                  UINT16 *lmp_sub_version);
UINT16 BTM_ReadPacketTypes(const BD_ADDR remote_bda);
UINT16 BTM_ReadClockOffset(const BD_ADDR remote_bda);
void BTM_SetDefaultLinkPolicy(UINT16 settings);
void BTM_SetDefaultLinkSuperTout(UINT16 timeout);
// Settings go in by pointer, unlike in BTM_SetDefaultLinkPolicy, so the call is able to change the
// caller's variable. Pass a copy if the original value is still needed.
tBTM_STATUS BTM_SetLinkPolicy(const BD_ADDR remote_bda, UINT16 *settings);
tBTM_STATUS BTM_ReadLinkPolicy(const BD_ADDR remote_bda, tBTM_CMPL_CB *p_cb);
tBTM_STATUS BTM_SetLinkSuperTout(const BD_ADDR remote_bda, UINT16 timeout);
// The control block has a single pointer for this callback, so two users cannot be registered side
// by side.
void BTM_RegForLstoEvt(tBTM_LSTO_CBACK *p_cback);
tBTM_STATUS BTM_SetPacketTypes(const BD_ADDR remote_bda, UINT16 pkt_types);
tBTM_STATUS BTM_SetQoS(const BD_ADDR bd, const tBTM_FLOW_SPEC *p_flow, tBTM_CMPL_CB *p_cb);
tBTM_STATUS BTM_ReadRSSI(const BD_ADDR remote_bda, tBTM_CMPL_CB *p_cb);
tBTM_STATUS BTM_ReadLinkQuality(const BD_ADDR remote_bda, tBTM_CMPL_CB *p_cb);
tBTM_STATUS BTM_SwitchRole(const BD_ADDR remote_bd_addr, UINT8 new_role, tBTM_CMPL_CB *p_cb);
tBTM_STATUS BTM_ChangeLinkKey(const BD_ADDR remote_bd_addr, tBTM_CMPL_CB *p_cb);
UINT8 BTM_AllocateSCN(void);
BOOLEAN BTM_TryAllocateSCN(UINT8 scn);
BOOLEAN BTM_FreeSCN(UINT8 scn);
// The mask and the callback each have one slot in btm_cb. To ask for level updates and role
// changes together, pass 0x0004 | 0x0008 = 0x000C.
tBTM_STATUS BTM_RegBusyLevelNotif(tBTM_BL_CHANGE_CB *p_cb, UINT8 *p_level, UINT16 evt_mask);
// A page this side started (Create Connection) that ended without a link: the peer's
// address and the controller's status (of the Connection Complete, or of a refused Create
// Connection). One call-back; nullptr removes it; the previous one is returned.
typedef void(tBTM_PAGE_FAIL_CB)(const BD_ADDR bda, UINT8 hci_status);
// A temporary user can keep the returned pointer and register it again when done, which restores
// the earlier callback.
tBTM_PAGE_FAIL_CB *BTM_RegisterForPageFailure(tBTM_PAGE_FAIL_CB *p_cb);

// ---- Power modes
constexpr UINT8 BTM_PM_MD_ACTIVE = 0;
constexpr UINT8 BTM_PM_MD_HOLD = 1;
constexpr UINT8 BTM_PM_MD_SNIFF = 2;
constexpr UINT8 BTM_PM_MD_PARK = 3;
// A flag added to a mode number, not a mode of its own: forced sniff is 0x10 | 2 = 0x12. Strip
// this bit and BTM_PM_STORED_MASK before comparing with the mode values, or the comparison fails.
constexpr UINT8 BTM_PM_MD_FORCE = 0x10;
constexpr UINT8 BTM_PM_STS_PENDING = 5;  // a mode command is pending (mode_state)
constexpr UINT8 BTM_PM_STORED_MASK = 0x80;

// Values 0 to 3 equal the matching BTM_PM_MD_ numbers, so the two sets must change together.
// Values 4 to 6 have no mode behind them.
constexpr UINT8 BTM_PM_STS_ACTIVE = 0;
constexpr UINT8 BTM_PM_STS_HOLD = 1;
constexpr UINT8 BTM_PM_STS_SNIFF = 2;
constexpr UINT8 BTM_PM_STS_PARK = 3;
constexpr UINT8 BTM_PM_STS_SSR = 4;
constexpr UINT8 BTM_PM_STS_PENDING_EVT = 5;
constexpr UINT8 BTM_PM_STS_ERROR = 6;

constexpr UINT8 BTM_PM_REG_SET = 0x01;
constexpr UINT8 BTM_PM_REG_NOTIF = 0x02;
constexpr UINT8 BTM_PM_DEREG = 0x04;
constexpr UINT8 BTM_PM_SET_ONLY_ID = 0x80;  // the internal user's id (any id above 1)

// The maximum comes before the minimum and the mode comes last, so a positional initializer
// written as min, max compiles but swaps the limits.
struct tBTM_PM_PWR_MD {
  UINT16 max;
  UINT16 min;
  UINT16 attempt;
  UINT16 timeout;
  UINT8 mode;
};
typedef void(tBTM_PM_STATUS_CBACK)(const BD_ADDR p_bda, UINT8 status, UINT16 value, UINT8 hci_status);

tBTM_STATUS BTM_PmRegister(UINT8 mask, UINT8 *p_pm_id, tBTM_PM_STATUS_CBACK *p_cb);
// btm_cb.pm_pend_link can name only one link, so a single mode command is outstanding at a time
// across all links, not one per link.
tBTM_STATUS BTM_SetPowerMode(UINT8 pm_id, const BD_ADDR remote_bda, const tBTM_PM_PWR_MD *p_mode);
tBTM_STATUS BTM_ReadPowerMode(const BD_ADDR remote_bda, UINT8 *p_mode);
tBTM_STATUS BTM_SetSsrParams(const BD_ADDR remote_bda, UINT16 max_lat, UINT16 min_rmt_to, UINT16 min_loc_to);
BOOLEAN BTM_IsPowerManagerOn(void);

// ---- Inquiry
constexpr int BTM_INQ_DB_SIZE = 40;
constexpr UINT8 BTM_GENERAL_INQUIRY = 0;
constexpr UINT8 BTM_LIMITED_INQUIRY = 1;
// The active flags are 1 shifted left by the inquiry mode, not the mode itself.
// BTM_LIMITED_INQUIRY is 1, the same number as the general active flag, so mixing the two sets
// compiles and gives the wrong answer. A periodic general inquiry reads 0x08 | 0x01 = 0x09.
constexpr UINT8 BTM_GENERAL_INQUIRY_ACTIVE = 0x01;
constexpr UINT8 BTM_LIMITED_INQUIRY_ACTIVE = 0x02;
constexpr UINT8 BTM_SSP_INQUIRY_ACTIVE = 0x04;
constexpr UINT8 BTM_PERIODIC_INQUIRY_ACTIVE = 0x08;
constexpr UINT8 BTM_CLR_INQUIRY_FILTER = 0;
constexpr UINT8 BTM_FILTER_COND_DEVICE_CLASS = 1;
constexpr UINT8 BTM_FILTER_COND_BD_ADDR = 2;
constexpr UINT8 BTM_INQ_RESULT_STANDARD = 0;
constexpr UINT8 BTM_INQ_RESULT_WITH_RSSI = 1;
constexpr UINT8 BTM_INQ_RESULT_EXTENDED = 2;
// This is the largest INT8, so a plain comparison would rank it as the strongest signal. Test for
// it before comparing strengths.
constexpr INT8 BTM_INQ_RES_IGNORE_RSSI = 127;
// Bit 15 marks the offset as known, which keeps a real offset of zero (0x8000) apart from no
// offset (0). An offset of 0x1234 is held as 0x9234, so mask the bit off to get the number.
constexpr UINT16 BTM_CLOCK_OFFSET_VALID = 0x8000;
// Two 32-bit words give 64 bits, enough for one per entry of the 46-entry UUID table; more than 64
// services would need a third word.
constexpr int BTM_EIR_UUID_WORDS = 2;
constexpr int BTM_EIR_LEN = 240;

#pragma pack(push, 1)
struct tBTM_INQ_PARMS {
  UINT8 mode;
  UINT8 duration;
  UINT8 max_resps;
  UINT8 report_dup;
  UINT8 filter_cond_type;
  // Both readings fill the six bytes exactly: a 3-byte class with its 3-byte mask, or one 6-byte
  // address. filter_cond_type decides which applies.
  UINT8 filter_cond[6];  // class and class mask, or an address
};
#pragma pack(pop)
// Five single bytes plus the six condition bytes make 11, so adding or widening a field stops the
// build here.
static_assert(sizeof(tBTM_INQ_PARMS) == 11);

struct tBTM_INQ_RESULTS {
  UINT16 clock_offset;
  BD_ADDR remote_bd_addr;
  UINT8 dev_class[3];
  UINT8 page_scan_rep_mode;
  UINT8 page_scan_per_mode;
  UINT8 page_scan_mode;
  INT8 rssi;
  UINT32 eir_uuid[BTM_EIR_UUID_WORDS];
  BOOLEAN eir_complete_list;
};
struct tBTM_INQ_INFO {
  tBTM_INQ_RESULTS results;
  BOOLEAN appl_knows_rem_name;
};
struct tBTM_INQUIRY_CMPL {
  tBTM_STATUS status;
  UINT8 num_resp;
};
// p_eir arrives without a length, so the receiver has to rely on the fixed block size and the
// length bytes inside the data.
typedef void(tBTM_INQ_RESULTS_CB)(tBTM_INQ_RESULTS *p_inq_results, UINT8 *p_eir);
typedef void(tBTM_INQ_DB_CHANGE_CB)(tBTM_INQ_INFO *p_info, BOOLEAN is_new);
typedef BOOLEAN(tBTM_INQ_FILTER_CB)(const BD_ADDR bd_addr, const UINT8 *dev_class);

tBTM_STATUS BTM_StartInquiry(tBTM_INQ_PARMS *p_inqparms, tBTM_INQ_RESULTS_CB *p_results_cb,
                             tBTM_CMPL_CB *p_cmpl_cb);
// max_delay precedes min_delay and both are UINT16, so swapped arguments are not caught by the
// compiler.
tBTM_STATUS BTM_SetPeriodicInquiryMode(tBTM_INQ_PARMS *p_inqparms, UINT16 max_delay, UINT16 min_delay,
                                       tBTM_INQ_RESULTS_CB *p_results_cb);
tBTM_STATUS BTM_CancelInquiry(void);
tBTM_STATUS BTM_CancelPeriodicInquiry(void);
UINT16 BTM_IsInquiryActive(void);
tBTM_INQ_INFO *BTM_InqDbRead(const BD_ADDR p_bda);
tBTM_INQ_INFO *BTM_InqDbFirst(void);
// The entry pointer is the whole cursor: start with BTM_InqDbFirst and hand each returned entry
// back here.
tBTM_INQ_INFO *BTM_InqDbNext(tBTM_INQ_INFO *p_cur);
tBTM_INQ_INFO *BTM_InqFirstResult(void);
tBTM_INQ_INFO *BTM_InqNextResult(tBTM_INQ_INFO *p_cur);
UINT8 BTM_ReadNumInqDbEntries(void);
tBTM_STATUS BTM_ClearInqDb(const BD_ADDR p_bda);
tBTM_STATUS BTM_InquiryRegisterForChanges(tBTM_INQ_DB_CHANGE_CB *p_cb);
void BTM_SetInquiryFilterCallback(tBTM_INQ_FILTER_CB *p_cb);
tBTM_STATUS BTM_SetDiscoverability(UINT16 inq_mode, UINT16 window, UINT16 interval);
UINT16 BTM_ReadDiscoverability(UINT16 *p_window, UINT16 *p_interval);
tBTM_STATUS BTM_SetConnectability(UINT16 page_mode, UINT16 window, UINT16 interval);
UINT16 BTM_ReadConnectability(UINT16 *p_window, UINT16 *p_interval);
tBTM_STATUS BTM_SetInquiryMode(UINT8 mode);
tBTM_STATUS BTM_SetInquiryScanType(UINT16 scan_type);
tBTM_STATUS BTM_SetPageScanType(UINT16 scan_type);

// ---- Remote name, EIR, inquiry TX power
struct tBTM_REMOTE_DEV_NAME {
  UINT16 status;
  UINT16 length;
  // Room for the longest Bluetooth name, 248 bytes, and a NUL. A device record stores only 126
  // characters, so a 200-byte name fits here but not there.
  UINT8 remote_bd_name[249];
};
struct tBTM_INQ_TXPWR_RESULTS {
  tBTM_STATUS status;
  UINT8 hci_status;
  INT8 tx_power;
};
// In each pair the complete type is the partial type plus one. A peer may send either, so a search
// for a UUID list or a name has to try both.
constexpr UINT8 BTM_EIR_MORE_16BITS_UUID_TYPE = 0x02;
constexpr UINT8 BTM_EIR_COMPLETE_16BITS_UUID_TYPE = 0x03;
constexpr UINT8 BTM_EIR_MORE_32BITS_UUID_TYPE = 0x04;
constexpr UINT8 BTM_EIR_COMPLETE_32BITS_UUID_TYPE = 0x05;
constexpr UINT8 BTM_EIR_MORE_128BITS_UUID_TYPE = 0x06;
constexpr UINT8 BTM_EIR_COMPLETE_128BITS_UUID_TYPE = 0x07;
constexpr UINT8 BTM_EIR_SHORTENED_LOCAL_NAME_TYPE = 0x08;
constexpr UINT8 BTM_EIR_COMPLETE_LOCAL_NAME_TYPE = 0x09;
// Found is zero, so the result must be compared with these constants; used as a truth value it
// reads backwards.
constexpr UINT8 BTM_EIR_FOUND = 0;
constexpr UINT8 BTM_EIR_NOT_FOUND = 1;
constexpr UINT8 BTM_EIR_UNKNOWN = 2;
constexpr int BTM_EIR_MAX_SERVICES = 46;
extern const UINT16 BTM_EIR_UUID_LKUP_TBL[BTM_EIR_MAX_SERVICES];

tBTM_STATUS BTM_ReadRemoteDeviceName(const BD_ADDR remote_bda, tBTM_CMPL_CB *p_cb);
tBTM_STATUS BTM_CancelRemoteDeviceName(void);
UINT8 BTM_HasEirService(const UINT32 *p_eir_uuid, UINT16 uuid16);
// Takes the whole inquiry result, so it also has eir_complete_list at hand, which tells a service
// that is absent from one that was merely not listed.
UINT8 BTM_HasInquiryEirService(const tBTM_INQ_RESULTS *p_results, UINT16 uuid16);
void BTM_AddEirService(UINT32 *p_eir_uuid, UINT16 uuid16);
void BTM_RemoveEirService(UINT32 *p_eir_uuid, UINT16 uuid16);
// p is a pointer to the caller's write position, so the call can move it. max_num_uuid16 counts
// UUIDs of two bytes each: a limit of 10 needs 20 bytes of room.
UINT8 BTM_GetEirSupportedServices(const UINT32 *p_eir_uuid, UINT8 **p, UINT8 max_num_uuid16,
                                  UINT8 *p_num_uuid16);
// The data found is not NUL-terminated, so a name must be read with the length from p_length.
UINT8 *BTM_CheckEirData(UINT8 *p_eir, UINT8 type, UINT8 *p_length);
// max_num_uuid limits the number of UUIDs, not bytes: four 128-bit UUIDs need a 64-byte
// p_uuid_list.
UINT8 BTM_GetEirUuidList(UINT8 *p_eir, UINT8 uuid_size, UINT8 *p_num_uuid, UINT8 *p_uuid_list,
                         UINT8 max_num_uuid);
tBTM_STATUS BTM_WriteEIR(BT_HDR *p_buff);
tBTM_STATUS BTM_ReadInquiryRspTxPower(tBTM_CMPL_CB *p_cb);
tBTM_STATUS BTM_WriteInquiryTxPower(INT8 tx_power);
