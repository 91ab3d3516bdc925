/*
 * Builds SDP records for OBEX services, registers their RFCOMM security and wraps message posting
 * and buffer release. Both registration functions create a record, add class list, protocols and
 * the shared tail in turn, and delete the record as soon as a mandatory step fails. The caller
 * owns the handle it gets on success and can pass it on to add a further protocol list.
 */
#include <cstring>

#include "btm_api.h"
#include "goep_api.h"
#include "goep_int.h"
#include "gki.h"
#include "sdp_api.h"

namespace {
constexpr UINT16 kBrowseGroupRoot = 0x1002;
constexpr UINT16 kAttrServiceName = 0x0100;
constexpr UINT16 kAttrGoepL2capPsm = 0x0200;
constexpr UINT16 kUuidObex = 0x0008;
constexpr UINT16 kPsmRfcomm = 3;
constexpr size_t kSecNameMax = 21;  // the device manager keeps 21 characters of a name

// Name and profile descriptor (their results do not fail the record), then the browse group.
bool add_tail(UINT32 handle, const char *p_service_name, UINT16 profile_uuid, UINT16 profile_version) {
  // The stored length counts the terminator, so "OBEX" is added as 5 bytes. A null or empty name
  // adds no attribute.
  if (p_service_name != nullptr && p_service_name[0] != '\0')
    SDP_AddAttribute(handle, kAttrServiceName, TEXT_STR_DESC_TYPE, static_cast<UINT32>(strlen(p_service_name) + 1),
                     reinterpret_cast<const UINT8 *>(p_service_name));
  if (profile_version != 0) SDP_AddProfileDescriptorList(handle, profile_uuid, profile_version);
  // This result alone decides whether the tail succeeded.
  return SDP_AddUuidSequence(handle, ATTR_ID_BROWSE_GROUP_LIST, 1, &kBrowseGroupRoot);
}

tGOEP_STATUS failed(UINT32 *p_sdp_handle) {
  // The delete needs the handle, so it must come before the caller's copy is cleared.
  SDP_DeleteRecord(*p_sdp_handle);
  *p_sdp_handle = 0;
  goep_trace(4, "GOEP_Register status: %d", GOEP_ERROR);
  return GOEP_ERROR;
}
}  // namespace

const char *GOEP_ErrorName(tGOEP_STATUS status) {
  switch (status) {
    case GOEP_SUCCESS: return "GOEP_SUCCESS (0x00)";
    case GOEP_ERROR: return "GOEP_ERROR (0x01)";
    case GOEP_RESOURCES: return "GOEP_RESOURCES (0x02)";
    case GOEP_INVALID_PARAM: return "GOEP_INVALID_PARAM (0x03)";
    default: return "UNKNOWN GOEP ERROR";
  }
}

tGOEP_STATUS GOEP_Register(const char *p_service_name, UINT32 *p_sdp_handle, UINT8 scn, UINT8 num_srv_class,
                           const UINT16 *p_service_class_uuids, UINT16 profile_uuid, UINT16 profile_version) {
  if (p_sdp_handle == nullptr || scn == 0) return GOEP_INVALID_PARAM;
  *p_sdp_handle = SDP_CreateRecord();
  goep_trace(2, "GOEP:  Register with SDP:  scn %d, record:0x%08x", scn, static_cast<unsigned>(*p_sdp_handle));
  // Handle 0 means no record was created, so there is nothing to delete and failed() is bypassed.
  if (*p_sdp_handle == 0) return GOEP_RESOURCES;
  if (!SDP_AddServiceClassIdList(*p_sdp_handle, num_srv_class, p_service_class_uuids)) return failed(p_sdp_handle);
  // The stack is listed from the bottom up; RFCOMM alone carries a parameter, the channel number.
  const tSDP_PROTOCOL_ELEM protos[3] = {
      {UUID_PROTOCOL_L2CAP, 0, {0, 0}}, {UUID_PROTOCOL_RFCOMM, 1, {scn, 0}}, {kUuidObex, 0, {0, 0}}};
  if (!SDP_AddProtocolList(*p_sdp_handle, 3, protos)) return failed(p_sdp_handle);
  if (!add_tail(*p_sdp_handle, p_service_name, profile_uuid, profile_version)) return failed(p_sdp_handle);
  goep_trace(3, "GOEP:  Register with SDP returns handle 0x%08x", static_cast<unsigned>(*p_sdp_handle));
  return GOEP_SUCCESS;
}

tGOEP_STATUS GOEP_Register2(const char *p_service_name, UINT32 *p_sdp_handle, UINT16 psm, UINT8 num_srv_class,
                            const UINT16 *p_service_class_uuids, UINT16 profile_uuid, UINT16 profile_version) {
  // A valid PSM is odd with bit 8 clear: 0x1005 & 0x0101 gives 0x0001 and passes, 0x1105 gives
  // 0x0101 and 0x1004 gives 0, and both are refused.
  if (p_sdp_handle == nullptr || (psm & 0x0101) != 0x0001) return GOEP_INVALID_PARAM;
  *p_sdp_handle = SDP_CreateRecord();
  goep_trace(2, "GOEP:  Register with SDP(2):  psm 0x%x, record:0x%08x", psm, static_cast<unsigned>(*p_sdp_handle));
  if (*p_sdp_handle == 0) return GOEP_RESOURCES;
  if (!SDP_AddServiceClassIdList(*p_sdp_handle, num_srv_class, p_service_class_uuids)) return failed(p_sdp_handle);
  const tSDP_PROTOCOL_ELEM protos[2] = {{UUID_PROTOCOL_L2CAP, 0, {0, 0}}, {kUuidObex, 0, {0, 0}}};
  if (!SDP_AddProtocolList(*p_sdp_handle, 2, protos)) return failed(p_sdp_handle);
  // SDP integers are big endian, so 0x1005 is stored as 10 05. The PSM goes into its own
  // attribute, while the L2CAP element above carries no parameter.
  const UINT8 be_psm[2] = {static_cast<UINT8>(psm >> 8), static_cast<UINT8>(psm)};
  if (!SDP_AddAttribute(*p_sdp_handle, kAttrGoepL2capPsm, UINT_DESC_TYPE, 2, be_psm)) return failed(p_sdp_handle);
  if (!add_tail(*p_sdp_handle, p_service_name, profile_uuid, profile_version)) return failed(p_sdp_handle);
  goep_trace(3, "GOEP:  Register with SDP returns handle 0x%08x", static_cast<unsigned>(*p_sdp_handle));
  return GOEP_SUCCESS;
}

tGOEP_STATUS GOEP_AddProtoLists(UINT32 sdp_handle, UINT8 scn) {
  if (sdp_handle == 0 || scn == 0) return GOEP_INVALID_PARAM;
  tSDP_PROTO_LIST_ELEM list{};
  list.num_elems = 3;
  list.list_elem[0] = {UUID_PROTOCOL_L2CAP, 0, {0, 0}};
  list.list_elem[1] = {UUID_PROTOCOL_RFCOMM, 1, {scn, 0}};
  list.list_elem[2] = {kUuidObex, 0, {0, 0}};
  // Adds one list of three elements to an existing record. On failure the record stays, unlike in
  // the registration functions.
  const tGOEP_STATUS status = SDP_AddAdditionProtoLists(sdp_handle, 1, &list) ? GOEP_SUCCESS : GOEP_ERROR;
  goep_trace(4, "GOEP_AddProtoLists status: %s", GOEP_ErrorName(status));
  return status;
}

BOOLEAN GOEP_SetSecurityLevel(BOOLEAN is_originator, const char *p_name, UINT8 service_id, UINT8 sec_level,
                              UINT8 scn) {
  char name[kSecNameMax + 1] = "";
  if (p_name != nullptr) {
    // strncpy writes no terminator when the source has 21 or more characters, so the next line
    // sets it. A 25-character name keeps its first 21; a null name stays empty.
    strncpy(name, p_name, kSecNameMax);
    name[kSecNameMax] = '\0';
  }
  goep_trace(3, "GOEP:  Set Security Mode;  name '%s'; service %d; level 0x%02x;  scn %d", name, service_id,
             sec_level, scn);
  if (!BTM_SetSecurityLevel(is_originator, name, service_id, sec_level, kPsmRfcomm, BTM_SEC_PROTO_RFCOMM, scn)) {
    goep_trace(1, "GOEP:  Security Registration failed for %s", name);
    return FALSE;
  }
  return TRUE;
}

void GOEP_SendMsg(void *p_msg) {
  // The message now belongs to the BTU task; the sender must not touch or free it.
  if (p_msg != nullptr) GKI_send_msg(GKI_TASK_BTU, TASK_MBOX_0, p_msg);
}

void GOEP_FreeBuf(void **pp_buf) {
  // Clearing the pointer after the free makes a second call with the same variable harmless.
  if (pp_buf == nullptr || *pp_buf == nullptr) return;
  GKI_freebuf(*pp_buf);
  *pp_buf = nullptr;
}
