// A2DP's service record: written into the local SDP database, and searched for in a peer's.
#include <cstring>

#include "a2d_int.h"
#include "sdp_api.h"

namespace {

constexpr UINT16 kUuidAudioSource = 0x110A;
constexpr UINT16 kUuidAudioSink = 0x110B;
constexpr UINT16 kUuidAdvAudioDistribution = 0x110D;
constexpr UINT16 kUuidProtocolAvdtp = 0x0019;
// Equal to the protocol UUID above but from another number space: this one is the parameter of the
// L2CAP entry.
constexpr UINT16 kPsmAvdtp = 0x0019;
constexpr UINT16 kA2dpVersion = 0x0102;
constexpr UINT16 kAttrSupportedFeatures = 0x0311;

// Asked for when the caller gives no attribute list.
constexpr UINT16 kDefaultAttrs[] = {ATTR_ID_SERVICE_CLASS_ID_LIST, ATTR_ID_BT_PROFILE_DESC_LIST, kAttrSupportedFeatures,
                                    ATTR_ID_SERVICE_NAME,          ATTR_ID_PROTOCOL_DESC_LIST,   ATTR_ID_PROVIDER_NAME};

// The do/while makes the macro one statement, so it fits an unbraced if. The arguments are
// evaluated only when the level lets the line through.
#define A2D_TRACE(type, ...)                                               \
  do {                                                                     \
    if (bt_trace_enabled(a2d_cb.trace_level, (type)))                      \
      LogMsg(TRACE_LAYER_A2D | TRACE_ORG_STACK | (type), __VA_ARGS__);     \
  } while (0)

bool valid_uuid(UINT16 uuid) { return uuid == kUuidAudioSource || uuid == kUuidAudioSink; }

// A text attribute as it is stored: a pointer into the database and its length (the value
// carries no terminator of its own).
void read_text(tSDP_DISC_REC *rec, UINT16 id, char **p, UINT16 *len) {
  tSDP_DISC_ATTR *a = SDP_FindAttributeInRec(rec, id);
  // A missing attribute or one of another type leaves both outputs as they were, which is zero for
  // the caller below.
  if (a == nullptr || SDP_DISC_ATTR_TYPE(a->attr_len_type) != TEXT_STR_DESC_TYPE) return;
  *p = reinterpret_cast<char *>(a->attr_value.array);
  *len = SDP_DISC_ATTR_LEN(a->attr_len_type);
}

// Completes the search begun by A2D_FindService. It gathers what the record offers into a zeroed
// svc, so absent attributes stay zero, and it reports to the caller's callback on failure too,
// with found set to FALSE.
void a2d_sdp_cback(UINT16 status) {
  A2D_TRACE(TRACE_TYPE_API, "a2d_sdp_cback status: %d", status);
  tA2D_SERVICE svc{};
  BOOLEAN found = FALSE;
  if (status == SDP_SUCCESS && a2d_cb.p_db != nullptr) {
    tSDP_DISC_REC *rec = SDP_FindServiceInDb(a2d_cb.p_db, a2d_cb.uuid_to_find, nullptr);
    if (rec != nullptr) {
      found = TRUE;
      read_text(rec, ATTR_ID_SERVICE_NAME, &svc.p_service_name, &svc.service_len);
      read_text(rec, ATTR_ID_PROVIDER_NAME, &svc.p_provider_name, &svc.provider_len);
      tSDP_DISC_ATTR *f = SDP_FindAttributeInRec(rec, kAttrSupportedFeatures);
      // Type and length are checked before u16 is read, because the value's form depends on them.
      if (f != nullptr && SDP_DISC_ATTR_TYPE(f->attr_len_type) == UINT_DESC_TYPE &&
          SDP_DISC_ATTR_LEN(f->attr_len_type) == 2)
        svc.features = f->attr_value.u16;
      tSDP_PROTOCOL_ELEM elem{};
      // The first parameter of the AVDTP entry is its version, the same place A2D_AddRecord writes
      // it. An entry without parameters leaves the version at 0.
      if (SDP_FindProtocolListElemInRec(rec, kUuidProtocolAvdtp, &elem) && elem.num_params >= 1) {
        svc.avdt_version = elem.params[0];
        A2D_TRACE(TRACE_TYPE_DEBUG, "avdt_version: 0x%x", svc.avdt_version);
      }
    }
  }
  // The search state is cleared before the call, so the callback can start another search without
  // getting A2D_BUSY.
  tA2D_FIND_CBACK *cb = a2d_cb.find_cback;
  a2d_cb.find_cback = nullptr;
  a2d_cb.p_db = nullptr;
  a2d_cb.uuid_to_find = 0;
  // svc lives on this stack frame, so a callback that needs the result later must copy it, and the
  // name texts as well.
  if (cb != nullptr) cb(found, &svc);
}

}  // namespace

tA2D_STATUS A2D_AddRecord(UINT16 service_uuid, const char *p_service_name, const char *p_provider_name,
                          UINT16 features, UINT32 sdp_handle) {
  A2D_TRACE(TRACE_TYPE_API, "A2D_AddRecord uuid: %x", service_uuid);
  if (!valid_uuid(service_uuid) || sdp_handle == 0) return A2D_INVALID_PARAMS;
  // ok collects the results with &=, which does not short-circuit: after one failure the remaining
  // attributes are still added, and the failure shows only in the final status.
  bool ok = SDP_AddServiceClassIdList(sdp_handle, 1, &service_uuid);
  tSDP_PROTOCOL_ELEM proto[2] = {};
  proto[0].protocol_uuid = UUID_PROTOCOL_L2CAP;
  proto[0].num_params = 1;
  proto[0].params[0] = kPsmAvdtp;
  proto[1].protocol_uuid = kUuidProtocolAvdtp;
  proto[1].num_params = 1;
  // Read at this moment, so a2d_set_avdt_sdp_ver must come before this call to affect the record.
  proto[1].params[0] = a2d_cb.avdt_sdp_ver;
  ok &= SDP_AddProtocolList(sdp_handle, 2, proto) != FALSE;
  ok &= SDP_AddProfileDescriptorList(sdp_handle, kUuidAdvAudioDistribution, kA2dpVersion) != FALSE;
  if (features != 0) {
    // SDP carries integers high byte first: features 0x0102 becomes 01 02 on any host.
    const UINT8 be[2] = {static_cast<UINT8>(features >> 8), static_cast<UINT8>(features)};
    ok &= SDP_AddAttribute(sdp_handle, kAttrSupportedFeatures, UINT_DESC_TYPE, 2, be) != FALSE;
  }
  // Names go out with their terminating zero.
  if (p_provider_name != nullptr)
    ok &= SDP_AddAttribute(sdp_handle, ATTR_ID_PROVIDER_NAME, TEXT_STR_DESC_TYPE,
                           static_cast<UINT32>(std::strlen(p_provider_name) + 1),
                           reinterpret_cast<const UINT8 *>(p_provider_name)) != FALSE;
  if (p_service_name != nullptr)
    ok &= SDP_AddAttribute(sdp_handle, ATTR_ID_SERVICE_NAME, TEXT_STR_DESC_TYPE,
                           static_cast<UINT32>(std::strlen(p_service_name) + 1),
                           reinterpret_cast<const UINT8 *>(p_service_name)) != FALSE;
  const UINT16 browse = UUID_SERVCLASS_PUBLIC_BROWSE_GROUP;
  ok &= SDP_AddUuidSequence(sdp_handle, ATTR_ID_BROWSE_GROUP_LIST, 1, &browse) != FALSE;
  return ok ? A2D_SUCCESS : A2D_FAIL;
}

tA2D_STATUS A2D_FindService(UINT16 service_uuid, const BD_ADDR bd_addr, tA2D_SDP_DB_PARAMS *p_db,
                            tA2D_FIND_CBACK *p_cback) {
  A2D_TRACE(TRACE_TYPE_API, "A2D_FindService uuid: %x", service_uuid);
  if (!valid_uuid(service_uuid) || p_db == nullptr || p_db->p_db == nullptr || p_cback == nullptr)
    return A2D_INVALID_PARAMS;
  // uuid_to_find doubles as the busy flag, which works because both accepted UUIDs are nonzero.
  // Testing it before SDP_InitDiscoveryDb keeps a second call from resetting a database that a
  // running search is filling.
  if (a2d_cb.uuid_to_find != 0) return A2D_BUSY;
  const UINT16 *attrs = p_db->p_attrs;
  UINT16 num_attr = p_db->num_attr;
  // A null list or a zero count replaces both, so pointer and count always match.
  if (attrs == nullptr || num_attr == 0) {
    attrs = kDefaultAttrs;
    num_attr = sizeof(kDefaultAttrs) / sizeof(kDefaultAttrs[0]);
  }
  tSDP_UUID uuid{};
  uuid.len = 2;
  uuid.uu.uuid16 = service_uuid;
  if (!SDP_InitDiscoveryDb(p_db->p_db, p_db->db_len, 1, &uuid, num_attr, attrs)) return A2D_FAIL;
  // Set before the request goes out because a2d_sdp_cback depends on them. Only pointers are kept,
  // so the database must stay valid until the callback has run.
  a2d_cb.find_cback = p_cback;
  a2d_cb.p_db = p_db->p_db;
  a2d_cb.uuid_to_find = service_uuid;
  if (!SDP_ServiceSearchAttributeRequest(bd_addr, p_db->p_db, a2d_sdp_cback)) {
    // Without this reset a refused request would leave uuid_to_find set, and later searches would
    // get A2D_BUSY.
    a2d_cb.find_cback = nullptr;
    a2d_cb.p_db = nullptr;
    a2d_cb.uuid_to_find = 0;
    return A2D_FAIL;
  }
  return A2D_SUCCESS;
}
