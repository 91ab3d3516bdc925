// The device manager's service discovery helpers: SDP service searches over the devices
// of the inquiry database (or one device) into the device manager's own discovery
// database, skipping devices whose extended inquiry response rules the services out, and
// two shortcuts for simple RFCOMM records in the local SDP database.
#pragma once
#include "btm_api.h"
#include "sdp_api.h"

constexpr int BTM_MAX_DISC_UUIDS = 3;
constexpr int BTM_MAX_DISC_ATTRS = 12;
constexpr UINT32 BTM_DISC_DB_SIZE = 4000;
constexpr UINT32 BTM_SDP_BAD_HANDLE = 0xFFFFFFFF;
// A controller reset that ends a running discovery reports this status.
constexpr tSDP_STATUS BTM_DISC_RESET_STATUS = SDP_CONN_FAILED;

void BTM_SetDiscoveryParams(UINT16 num_uuid, const tSDP_UUID *p_uuid_list, UINT16 num_attr,
                            const UINT16 *p_attr_list);
// p_cb gets a pointer to the u16 SDP status.
tBTM_STATUS BTM_StartDiscovery(tBTM_CMPL_CB *p_cmpl_cb, const BD_ADDR p_rem_addr);
tSDP_DISC_REC *BTM_FindService(UINT16 service_uuid, tSDP_DISC_REC *p_start_rec);
tSDP_DISC_REC *BTM_FindAttribute(UINT16 attr_id, tSDP_DISC_REC *p_start_rec);
// The device manager's discovery database (for printing its records).
tSDP_DISCOVERY_DB *BTM_GetDiscoveryDb(void);
UINT32 BTM_AddSDPRecord(const UINT8 *p_uuid128, const char *p_service_name, UINT8 scn);
UINT32 BTM_DelSDPRecord(UINT32 handle);

void btm_discovery_db_init(void);
void btm_discovery_db_reset(void);
void btm_discovery_timeout(void);
