// The device manager's service discovery helpers: SDP searches over the inquiry database
// (or one device) into a discovery database of its own, skipping devices whose extended
// inquiry response proves the wanted services absent, and the simple RFCOMM record
// shortcuts of the local SDP database. Runs on the BTU task.
#include <cstring>

#include "btm_disc_api.h"
#include "btm_int.h"
#include "btu.h"
#include "btu_ext.h"

namespace {

constexpr UINT8 BTM_DISC_IDLE = 0;
constexpr UINT8 BTM_DISC_ALL = 1;  // every device of the inquiry database
constexpr UINT8 BTM_DISC_ONE = 2;  // one given device

struct tBTM_DISC_CB {
  UINT16 num_uuid;
  tSDP_UUID uuid_list[BTM_MAX_DISC_UUIDS];
  UINT16 num_attr;
  UINT16 attr_list[BTM_MAX_DISC_ATTRS];
  alignas(tSDP_DISCOVERY_DB) UINT8 db_area[BTM_DISC_DB_SIZE];
  tSDP_DISCOVERY_DB *p_db;
  tBTM_INQ_INFO *p_cur;
  tBTM_CMPL_CB *p_cmpl_cb;
  UINT8 state;
  tGKI_TIMER_ENTRY timer;
  UINT16 status;  // the status handed to the callback (it gets a pointer to it)
};
tBTM_DISC_CB btm_disc_cb;

void btm_disc_compl_cb(UINT16 status);

// A UUID outside the EIR service table is never in a peer's mask: its absence proves nothing.
bool in_eir_table(UINT16 uuid16) {
  for (UINT16 u : BTM_EIR_UUID_LKUP_TBL)
    if (u == uuid16) return true;
  return false;
}

// Whether an entry needs a search: false only when every wanted 16-bit UUID is known
// absent from its EIR (no UUIDs: no search).
bool entry_needs_search(const tBTM_INQ_INFO *p) {
  tBTM_DISC_CB &cb = btm_disc_cb;
  if (cb.num_uuid == 0) return false;
  for (UINT16 i = 0; i < cb.num_uuid; i++) {
    if (cb.uuid_list[i].len != 2 || !in_eir_table(cb.uuid_list[i].uu.uuid16)) return true;
    if (BTM_HasInquiryEirService(&p->results, cb.uuid_list[i].uu.uuid16) != BTM_EIR_NOT_FOUND) return true;
  }
  return false;
}

bool btm_lookup_eir(const BD_ADDR p_addr) {
  tBTM_DISC_CB &cb = btm_disc_cb;
  if (p_addr != nullptr) {
    tBTM_INQ_INFO *p = BTM_InqDbRead(p_addr);
    return p == nullptr || entry_needs_search(p);
  }
  while (cb.p_cur != nullptr) {
    if (entry_needs_search(cb.p_cur)) return true;
    cb.p_cur = BTM_InqDbNext(cb.p_cur);
  }
  return false;
}

void finish(UINT16 status) {
  tBTM_DISC_CB &cb = btm_disc_cb;
  tBTM_CMPL_CB *p_cb = cb.p_cmpl_cb;
  cb.p_cmpl_cb = nullptr;
  cb.state = BTM_DISC_IDLE;
  cb.status = status;
  if (p_cb != nullptr) p_cb(&cb.status);
}

void btm_disc_compl_cb(UINT16 status) {
  tBTM_DISC_CB &cb = btm_disc_cb;
  if (cb.state == BTM_DISC_IDLE) return;  // a reset ended this discovery already
  if (status != SDP_DB_FULL && cb.state == BTM_DISC_ALL && cb.p_cur != nullptr) {
    cb.p_cur = BTM_InqDbNext(cb.p_cur);
    // The next device's records join those already stored.
    if (btm_lookup_eir(nullptr) && SDP_ServiceSearchRequest(cb.p_cur->results.remote_bd_addr, cb.p_db, btm_disc_compl_cb))
      return;
  }
  finish(status);
}

}  // namespace

void btm_discovery_db_init(void) {
  tBTM_DISC_CB &cb = btm_disc_cb;
  cb = tBTM_DISC_CB{};
  cb.num_uuid = 1;
  cb.uuid_list[0].len = 2;
  cb.uuid_list[0].uu.uuid16 = UUID_SERVCLASS_PUBLIC_BROWSE_GROUP;
  cb.p_db = reinterpret_cast<tSDP_DISCOVERY_DB *>(cb.db_area);
  SDP_InitDiscoveryDb(cb.p_db, BTM_DISC_DB_SIZE, cb.num_uuid, cb.uuid_list, 0, nullptr);
}

void btm_discovery_timeout(void) {}

void btm_discovery_db_reset(void) {
  tBTM_DISC_CB &cb = btm_disc_cb;
  btu_stop_timer(&cb.timer);
  if (cb.state != BTM_DISC_IDLE) {
    tBTM_CMPL_CB *p_cb = cb.p_cmpl_cb;
    cb.p_cmpl_cb = nullptr;
    cb.state = BTM_DISC_IDLE;
    // The search under way may still complete; its status then has nowhere to go.
    SDP_CancelServiceSearch(cb.p_db);
    cb.status = BTM_DISC_RESET_STATUS;
    if (p_cb != nullptr) p_cb(&cb.status);
  }
  btm_discovery_db_init();
}

void BTM_SetDiscoveryParams(UINT16 num_uuid, const tSDP_UUID *p_uuid_list, UINT16 num_attr,
                            const UINT16 *p_attr_list) {
  tBTM_DISC_CB &cb = btm_disc_cb;
  if (num_uuid > BTM_MAX_DISC_UUIDS) num_uuid = BTM_MAX_DISC_UUIDS;
  if (num_attr > BTM_MAX_DISC_ATTRS) num_attr = BTM_MAX_DISC_ATTRS;
  if (p_uuid_list == nullptr) num_uuid = 0;
  if (p_attr_list == nullptr) num_attr = 0;
  cb.num_uuid = num_uuid;
  for (UINT16 i = 0; i < num_uuid; i++) cb.uuid_list[i] = p_uuid_list[i];
  cb.num_attr = num_attr;
  for (UINT16 i = 0; i < num_attr; i++) cb.attr_list[i] = p_attr_list[i];
}

tBTM_STATUS BTM_StartDiscovery(tBTM_CMPL_CB *p_cmpl_cb, const BD_ADDR p_rem_addr) {
  tBTM_DISC_CB &cb = btm_disc_cb;
  if (cb.state != BTM_DISC_IDLE) return BTM_BUSY;
  bool needed;
  if (p_rem_addr == nullptr) {
    cb.p_cur = BTM_InqDbFirst();
    if (cb.p_cur == nullptr) return BTM_UNKNOWN_ADDR;
    needed = btm_lookup_eir(nullptr);
    cb.state = BTM_DISC_ALL;
  } else {
    needed = btm_lookup_eir(p_rem_addr);
    cb.state = BTM_DISC_ONE;
  }
  cb.p_cmpl_cb = p_cmpl_cb;
  if (!needed) {
    finish(SDP_SUCCESS);
    return BTM_CMD_STARTED;
  }
  SDP_InitDiscoveryDb(cb.p_db, BTM_DISC_DB_SIZE, cb.num_uuid, cb.uuid_list, cb.num_attr, cb.attr_list);
  const UINT8 *addr = cb.state == BTM_DISC_ALL ? cb.p_cur->results.remote_bd_addr : p_rem_addr;
  if (!SDP_ServiceSearchRequest(addr, cb.p_db, btm_disc_compl_cb)) {
    cb.state = BTM_DISC_IDLE;
    cb.p_cmpl_cb = nullptr;
    return BTM_ERR_PROCESSING;
  }
  return BTM_CMD_STARTED;
}

tSDP_DISC_REC *BTM_FindService(UINT16 service_uuid, tSDP_DISC_REC *p_start_rec) {
  return SDP_FindServiceInDb(btm_disc_cb.p_db, service_uuid, p_start_rec);
}

tSDP_DISC_REC *BTM_FindAttribute(UINT16 attr_id, tSDP_DISC_REC *p_start_rec) {
  return SDP_FindAttributeInDb(btm_disc_cb.p_db, attr_id, p_start_rec);
}

tSDP_DISCOVERY_DB *BTM_GetDiscoveryDb(void) { return btm_disc_cb.p_db; }

UINT32 BTM_AddSDPRecord(const UINT8 *p_uuid128, const char *p_service_name, UINT8 scn) {
  if (p_uuid128 == nullptr || p_service_name == nullptr) return BTM_SDP_BAD_HANDLE;
  const UINT32 handle = SDP_CreateRecord();
  if (handle == 0) return BTM_SDP_BAD_HANDLE;
  tSDP_PROTOCOL_ELEM proto[2] = {};
  proto[0].protocol_uuid = UUID_PROTOCOL_L2CAP;
  proto[1].protocol_uuid = UUID_PROTOCOL_RFCOMM;
  proto[1].num_params = 1;
  proto[1].params[0] = scn;
  const UINT8 type = UUID_DESC_TYPE;
  const UINT8 len = 16;
  const UINT8 *val = p_uuid128;
  const UINT16 browse = UUID_SERVCLASS_PUBLIC_BROWSE_GROUP;
  const bool ok = SDP_AddProtocolList(handle, 2, proto) &&
                  SDP_AddSequence(handle, ATTR_ID_SERVICE_CLASS_ID_LIST, 1, &type, &len, &val) &&
                  SDP_AddAttribute(handle, ATTR_ID_SERVICE_NAME, TEXT_STR_DESC_TYPE,
                                   static_cast<UINT32>(std::strlen(p_service_name) + 1),
                                   reinterpret_cast<const UINT8 *>(p_service_name)) &&
                  SDP_AddUuidSequence(handle, ATTR_ID_BROWSE_GROUP_LIST, 1, &browse);
  if (!ok) {
    // A half-built record would be advertised to peers: take it out again.
    SDP_DeleteRecord(handle);
    return BTM_SDP_BAD_HANDLE;
  }
  return handle;
}

UINT32 BTM_DelSDPRecord(UINT32 handle) {
  if (handle == BTM_SDP_BAD_HANDLE) return BTM_SDP_BAD_HANDLE;
  return SDP_DeleteRecord(handle);
}
