// The socket API: raw RFCOMM and L2CAP channels, SDP records from caller-built data, raw SDP
// searches, channel and PSM numbers and security queries, for the platform's socket service.
#pragma once
#include "bt_types.h"
#include "sdp_api.h"

typedef UINT8 tBTA_JV_STATUS;
constexpr tBTA_JV_STATUS BTA_JV_SUCCESS = 0;
constexpr tBTA_JV_STATUS BTA_JV_FAILURE = 1;
constexpr tBTA_JV_STATUS BTA_JV_BUSY = 2;
constexpr tBTA_JV_STATUS BTA_JV_NO_RESOURCE = 4;

typedef UINT8 tBTA_JV_EVT;
enum : tBTA_JV_EVT {
  BTA_JV_ENABLE_EVT,
  BTA_JV_SET_DISCOVER_EVT,
  BTA_JV_LOCAL_ADDR_EVT,
  BTA_JV_LOCAL_NAME_EVT,
  BTA_JV_REMOTE_NAME_EVT,
  BTA_JV_SET_ENCRYPTION_EVT,
  BTA_JV_GET_SCN_EVT,
  BTA_JV_GET_PSM_EVT,
  BTA_JV_DISCOVERY_COMP_EVT,
  BTA_JV_SERVICES_LEN_EVT,
  BTA_JV_SERVICE_SEL_EVT,
  BTA_JV_CREATE_RECORD_EVT,
  BTA_JV_UPDATE_RECORD_EVT,
  BTA_JV_ADD_ATTR_EVT,
  BTA_JV_DELETE_ATTR_EVT,
  BTA_JV_CANCEL_DISCVRY_EVT,
  BTA_JV_L2CAP_OPEN_EVT,
  BTA_JV_L2CAP_CLOSE_EVT,
  BTA_JV_L2CAP_START_EVT,
  BTA_JV_L2CAP_CL_INIT_EVT,
  BTA_JV_L2CAP_DATA_IND_EVT,
  BTA_JV_L2CAP_CONG_EVT,
  BTA_JV_L2CAP_READ_EVT,
  BTA_JV_L2CAP_RECEIVE_EVT,
  BTA_JV_L2CAP_WRITE_EVT,
  BTA_JV_RFCOMM_OPEN_EVT,
  BTA_JV_RFCOMM_CLOSE_EVT,
  BTA_JV_RFCOMM_START_EVT,
  BTA_JV_RFCOMM_CL_INIT_EVT,
  BTA_JV_RFCOMM_DATA_IND_EVT,
  BTA_JV_RFCOMM_CONG_EVT,
  BTA_JV_RFCOMM_READ_EVT,
  BTA_JV_RFCOMM_WRITE_EVT,
  BTA_JV_SET_PM_PROFILE_EVT,
  BTA_JV_NOTIFY_PM_STATE_CHANGE_EVT,
  BTA_JV_API_SET_PM_EVT,
  BTA_JV_MAX_EVT,
};
extern const char *const jv_evt[BTA_JV_MAX_EVT + 1];  // the events' names, as the glue prints them

constexpr UINT8 BTA_JV_MAX_UUIDS = 3;
constexpr UINT8 BTA_JV_MAX_ATTRS = 12;  // what the discovery database filters on
constexpr UINT8 BTA_JV_MAX_SDP_REC = 20;
constexpr UINT8 BTA_JV_MAX_L2C_CONN = 8;
constexpr UINT8 BTA_JV_MAX_RFC_CONN = 30;
constexpr UINT8 BTA_JV_MAX_RFC_SR_SESSION = 2;
constexpr UINT8 BTA_JV_NUM_SERVICE_ID = 13;
constexpr UINT8 BTA_JV_FIRST_SERVICE_ID = 52;
constexpr UINT8 BTA_JV_MAX_SCN = 32;

struct tBTA_JV_STATUS_EVT { tBTA_JV_STATUS status; };
struct tBTA_JV_SERVICES_LEN { INT32 num; UINT16 *p_services_len; };
struct tBTA_JV_SERVICE_SEL { BD_ADDR bd_addr; UINT16 service_len; };
struct tBTA_JV_CREATE_RECORD { tBTA_JV_STATUS status; UINT32 handle; };
struct tBTA_JV_L2CAP_OPEN { tBTA_JV_STATUS status; UINT32 handle; BD_ADDR rem_bda; INT32 tx_mtu; };
struct tBTA_JV_L2CAP_CLOSE { tBTA_JV_STATUS status; UINT32 handle; BOOLEAN async; };
struct tBTA_JV_L2CAP_START { tBTA_JV_STATUS status; UINT32 handle; UINT8 sec_id; };
struct tBTA_JV_L2CAP_DATA_IND { UINT32 handle; };
struct tBTA_JV_L2CAP_CONG { tBTA_JV_STATUS status; UINT32 handle; BOOLEAN cong; };
struct tBTA_JV_L2CAP_READ { tBTA_JV_STATUS status; UINT32 handle; UINT32 req_id; UINT8 *p_data; UINT16 len; };
struct tBTA_JV_L2CAP_WRITE { tBTA_JV_STATUS status; UINT32 handle; UINT32 req_id; UINT16 len; BOOLEAN cong; };
struct tBTA_JV_RFCOMM_OPEN { tBTA_JV_STATUS status; UINT32 handle; BD_ADDR rem_bda; };
struct tBTA_JV_RFCOMM_CLOSE { tBTA_JV_STATUS status; UINT32 port_status; UINT32 handle; BOOLEAN async; };
struct tBTA_JV_RFCOMM_START { tBTA_JV_STATUS status; UINT32 handle; UINT8 sec_id; BOOLEAN use_co; };
struct tBTA_JV_DATA_IND { UINT32 handle; };
struct tBTA_JV_RFCOMM_CONG { tBTA_JV_STATUS status; UINT32 handle; BOOLEAN cong; };

union tBTA_JV {
  tBTA_JV_STATUS status;
  UINT8 scn;
  tBTA_JV_STATUS_EVT disc_comp;
  tBTA_JV_SERVICES_LEN services_len;
  tBTA_JV_SERVICE_SEL service_sel;
  tBTA_JV_CREATE_RECORD create_rec;  // create, update, add and delete attribute
  tBTA_JV_L2CAP_OPEN l2c_open;
  tBTA_JV_L2CAP_CLOSE l2c_close;
  tBTA_JV_L2CAP_START l2c_start;   // start and client init
  tBTA_JV_L2CAP_DATA_IND data_ind;  // both channel kinds
  tBTA_JV_L2CAP_CONG l2c_cong;
  tBTA_JV_L2CAP_READ l2c_read;      // read and receive
  tBTA_JV_L2CAP_WRITE l2c_write;
  tBTA_JV_RFCOMM_OPEN rfc_open;
  tBTA_JV_RFCOMM_CLOSE rfc_close;
  tBTA_JV_RFCOMM_START rfc_start;  // start and client init
  tBTA_JV_RFCOMM_CONG rfc_cong;
  tBTA_JV_L2CAP_READ rfc_read;
  tBTA_JV_L2CAP_WRITE rfc_write;
};

typedef void(tBTA_JV_DM_CBACK)(tBTA_JV_EVT event, tBTA_JV *p_data);
typedef void(tBTA_JV_RFCOMM_CBACK)(tBTA_JV_EVT event, tBTA_JV *p_data);
typedef void(tBTA_JV_L2CAP_CBACK)(tBTA_JV_EVT event, tBTA_JV *p_data);

// ---- Posting API: 0 posted, 1 refused (a check failed) or no buffer
tBTA_JV_STATUS BTA_JvEnable(tBTA_JV_DM_CBACK *p_cback);
void BTA_JvDisable(void);
tBTA_JV_STATUS BTA_JvGetSCN(void);
tBTA_JV_STATUS BTA_JvFreeSCN(UINT8 scn);
// At most 3 UUIDs and 12 attribute ids; more is refused.
tBTA_JV_STATUS BTA_JvStartDiscovery(const BD_ADDR bd_addr, UINT16 num_uuid, const tSDP_UUID *p_uuid_list,
                                    UINT16 num_attr, const UINT16 *p_attr_list);
tBTA_JV_STATUS BTA_JvCancelDiscovery(void);
// Writes at most capacity lengths into p_services_len (the caller's, alive until the event).
tBTA_JV_STATUS BTA_JvGetServicesLength(BOOLEAN inc_hdr, UINT16 *p_services_len, UINT16 capacity);
tBTA_JV_STATUS BTA_JvServiceSelect(UINT16 uuid);
// Each value is a run of SDP data elements; the caller keeps the arrays until the event.
tBTA_JV_STATUS BTA_JvCreateRecord(const UINT16 *attr_ids, const UINT8 *const *values, const UINT32 *lengths,
                                  UINT32 count);
tBTA_JV_STATUS BTA_JvUpdateRecord(UINT32 handle, const UINT16 *attr_ids, const UINT8 *const *values,
                                  const UINT32 *lengths, UINT32 count);
tBTA_JV_STATUS BTA_JvAddAttribute(UINT32 handle, UINT16 attr_id, const UINT8 *value, UINT32 size);
tBTA_JV_STATUS BTA_JvDeleteAttribute(UINT32 handle, UINT16 attr_id);
tBTA_JV_STATUS BTA_JvDeleteRecord(UINT32 handle);

tBTA_JV_STATUS BTA_JvRfcommConnect(UINT8 sec_mask, UINT32 role, UINT8 remote_scn, const BD_ADDR bd_addr,
                                   tBTA_JV_RFCOMM_CBACK *p_cback);
tBTA_JV_STATUS BTA_JvRfcommStartServer(UINT8 sec_mask, UINT32 role, UINT8 local_scn, UINT8 max_session,
                                       tBTA_JV_RFCOMM_CBACK *p_cback);
tBTA_JV_STATUS BTA_JvRfcommStopServer(UINT8 local_scn);
tBTA_JV_STATUS BTA_JvRfcommClose(UINT32 handle);
tBTA_JV_STATUS BTA_JvRfcommRead(UINT32 handle, UINT32 req_id, UINT8 *p_data, UINT16 len);
tBTA_JV_STATUS BTA_JvRfcommWrite(UINT32 handle, UINT32 req_id, UINT8 *p_data, UINT16 len);
tBTA_JV_STATUS BTA_JvL2capConnect(UINT8 sec_mask, UINT32 role, UINT16 remote_psm, UINT16 rx_mtu,
                                  const BD_ADDR bd_addr, tBTA_JV_L2CAP_CBACK *p_cback);
tBTA_JV_STATUS BTA_JvL2capStartServer(UINT8 sec_mask, UINT32 role, UINT16 local_psm, UINT16 rx_mtu,
                                      tBTA_JV_L2CAP_CBACK *p_cback);
tBTA_JV_STATUS BTA_JvL2capStopServer(UINT16 local_psm);
tBTA_JV_STATUS BTA_JvL2capClose(UINT32 handle);
tBTA_JV_STATUS BTA_JvL2capWrite(UINT32 handle, UINT32 req_id, UINT8 *p_data, UINT16 len);

// ---- Synchronous API (the caller's task; the module's blocks are read under the GKI lock)
BOOLEAN BTA_JvIsEnable(void);
UINT16 BTA_JvGetPSM(void);
INT32 BTA_JvReadRecord(UINT32 handle, UINT8 *p_data, INT32 *p_data_len);
// The selected record's attribute list content into out (room bytes): its length, or -1
// without a selection or when it does not fit.
INT32 BTA_JvServiceResult(UINT8 *p_out, UINT16 room);
// Each result element into p_out[i] (room p_sizes[i]) for i < capacity: the number copied
// (stopping at the first that does not fit), -1 when the search found no record.
INT32 BTA_JvGetServicesResult(BOOLEAN inc_hdr, UINT8 **p_out, const UINT16 *p_sizes, UINT16 capacity);
UINT16 BTA_JvRfcommGetPortHdl(UINT32 handle);
tBTA_JV_STATUS BTA_JvRfcommReady(UINT32 handle, UINT32 *p_data_size);
tBTA_JV_STATUS BTA_JvL2capReady(UINT32 handle, UINT32 *p_data_size);
tBTA_JV_STATUS BTA_JvL2capRead(UINT32 handle, UINT32 req_id, UINT8 *p_data, UINT16 len);
tBTA_JV_STATUS BTA_JvL2capReceive(UINT32 handle, UINT32 req_id, UINT8 *p_data, UINT16 len);
