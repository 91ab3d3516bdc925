// AVRCP's target and controller service records and the search for a peer's.
#include <cstring>

#include "avrc_int.h"

namespace {

constexpr UINT16 kUuidProtocolAvctp = 0x0017;
constexpr UINT16 kAvctpVersion = 0x0100;
constexpr UINT16 kAvrcpVersion = 0x0100;
constexpr UINT16 kAttrSupportedFeatures = 0x0311;

// Asked for when the caller gives no attribute list.
constexpr UINT16 kDefaultAttrs[] = {ATTR_ID_SERVICE_CLASS_ID_LIST, ATTR_ID_PROTOCOL_DESC_LIST,
                                    ATTR_ID_BT_PROFILE_DESC_LIST,  ATTR_ID_SERVICE_NAME,
                                    kAttrSupportedFeatures,        ATTR_ID_PROVIDER_NAME};

// Also serves as the busy test of AVRC_FindService: zero in avrc_cb.service_uuid is not valid and
// means that no search is running.
bool valid_uuid(UINT16 uuid) { return uuid == AVRC_UUID_TARGET || uuid == AVRC_UUID_CONTROLLER; }

void avrc_sdp_cback(UINT16 status) {
  AVRC_TRACE_API("avrc_sdp_cback status: %d", status);
  // Cleared before the user is called, so that the callback can start the next search at once.
  avrc_cb.service_uuid = 0;
  tAVRC_FIND_CBACK *cb = avrc_cb.find_cback;
  if (cb != nullptr) cb(status);
}

// The zero counts in the length, so "AV" goes out as 3 bytes. The text must not be null;
// AVRC_AddRecord skips absent names.
BOOLEAN add_text(UINT32 handle, UINT16 id, const char *text) {
  // Names go out with their terminating zero.
  return SDP_AddAttribute(handle, id, TEXT_STR_DESC_TYPE, static_cast<UINT32>(std::strlen(text) + 1),
                          reinterpret_cast<const UINT8 *>(text));
}

}  // namespace

UINT16 AVRC_AddRecord(UINT16 service_uuid, const char *p_service_name, const char *p_provider_name, UINT16 categories,
                      UINT32 sdp_handle) {
  AVRC_TRACE_API("AVRC_AddRecord uuid: %x", service_uuid);
  if (!valid_uuid(service_uuid)) return AVRC_BAD_PARAM;
  // Each step runs even if an earlier one failed, because &= does not stop early. On AVRC_FAIL the
  // attributes already added stay in the record, which belongs to the caller.
  bool ok = SDP_AddServiceClassIdList(sdp_handle, 1, &service_uuid) != FALSE;
  tSDP_PROTOCOL_ELEM avrc_proto_list[2] = {};
  avrc_proto_list[0].protocol_uuid = UUID_PROTOCOL_L2CAP;
  avrc_proto_list[0].num_params = 1;
  avrc_proto_list[0].params[0] = AVCT_PSM;
  avrc_proto_list[1].protocol_uuid = kUuidProtocolAvctp;
  avrc_proto_list[1].num_params = 1;
  avrc_proto_list[1].params[0] = kAvctpVersion;
  ok &= SDP_AddProtocolList(sdp_handle, 2, avrc_proto_list) != FALSE;
  // Target and controller records carry the same profile entry; the service class list above is
  // what tells them apart.
  ok &= SDP_AddProfileDescriptorList(sdp_handle, AVRC_UUID_CONTROLLER, kAvrcpVersion) != FALSE;
  // SDP integers are big endian: categories 0x0102 become 01 02.
  const UINT8 be[2] = {static_cast<UINT8>(categories >> 8), static_cast<UINT8>(categories)};
  ok &= SDP_AddAttribute(sdp_handle, kAttrSupportedFeatures, UINT_DESC_TYPE, 2, be) != FALSE;
  if (p_provider_name != nullptr) ok &= add_text(sdp_handle, ATTR_ID_PROVIDER_NAME, p_provider_name) != FALSE;
  if (p_service_name != nullptr) ok &= add_text(sdp_handle, ATTR_ID_SERVICE_NAME, p_service_name) != FALSE;
  const UINT16 browse = UUID_SERVCLASS_PUBLIC_BROWSE_GROUP;
  ok &= SDP_AddUuidSequence(sdp_handle, ATTR_ID_BROWSE_GROUP_LIST, 1, &browse) != FALSE;
  return ok ? AVRC_SUCCESS : AVRC_FAIL;
}

UINT16 AVRC_FindService(UINT16 service_uuid, const BD_ADDR bd_addr, tAVRC_SDP_DB_PARAMS *p_db,
                        tAVRC_FIND_CBACK *p_cback) {
  AVRC_TRACE_API("AVRC_FindService uuid: %x", service_uuid);
  if (!valid_uuid(service_uuid) || p_db == nullptr || p_db->p_db == nullptr || p_cback == nullptr)
    return AVRC_BAD_PARAM;
  // One search at a time, for both UUIDs together.
  if (valid_uuid(avrc_cb.service_uuid)) return AVRC_NO_RESOURCES;
  const UINT16 *attrs = p_db->p_attrs;
  UINT16 num_attr = p_db->num_attr;
  // A list without a count, or a count without a list, also falls back to the defaults.
  if (attrs == nullptr || num_attr == 0) {
    attrs = kDefaultAttrs;
    num_attr = sizeof(kDefaultAttrs) / sizeof(kDefaultAttrs[0]);
  }
  tSDP_UUID uuid{};
  uuid.len = 2;
  uuid.uu.uuid16 = service_uuid;
  if (!SDP_InitDiscoveryDb(p_db->p_db, p_db->db_len, 1, &uuid, num_attr, attrs)) return AVRC_FAIL;
  // Stored before the request, so avrc_sdp_cback finds its user however soon it runs. Only the
  // pointer to the database is kept, so the caller must leave the database alive until the
  // callback.
  avrc_cb.find_cback = p_cback;
  avrc_cb.service_uuid = service_uuid;
  avrc_cb.p_db = p_db->p_db;
  if (!SDP_ServiceSearchAttributeRequest(bd_addr, p_db->p_db, avrc_sdp_cback)) {
    // Without this, a request that failed to start would block later searches with
    // AVRC_NO_RESOURCES.
    avrc_cb.service_uuid = 0;
    return AVRC_FAIL;
  }
  // Means only that the search has started; its outcome comes through p_cback.
  return AVRC_SUCCESS;
}
