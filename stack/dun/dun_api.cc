// The serial-port profile core: the record of a serial-port class service, the search for
// a peer's record, and its ports over RFCOMM with the service's security requirements.
#include "dun_api.h"

#include <cstring>

#include "bt_trace.h"
#include "btm_api.h"
#include "btu.h"

// The do/while wrapper makes the macro a single statement, usable in an unbraced if. The arguments
// are evaluated only when the level is enabled, so they must have no side effects.
#define DUN_TRACE(level, ...)                                          \
  do {                                                                 \
    if (bt_trace_enabled(dun_cb.trace_level, (level)))                 \
      LogMsg(TRACE_LAYER_DUN | TRACE_ORG_STACK | (level), __VA_ARGS__); \
  } while (0)

namespace {

constexpr UINT16 UUID_SERVCLASS_DIALUP = 0x1103;
constexpr UINT16 UUID_SERVCLASS_FAX_SVC = 0x1111;
constexpr UINT16 ATTR_ID_AUDIO_FEEDBACK_SUPPORT = 0x0305;
constexpr UINT16 ATTR_ID_FAX_CLASS_1_SUPPORT = 0x0302;
constexpr UINT16 ATTR_ID_FAX_CLASS_2_0_SUPPORT = 0x0303;
constexpr UINT16 ATTR_ID_FAX_CLASS_2_SUPPORT = 0x0304;
constexpr UINT16 DUN_PROFILE_VERSION = 0x0100;
constexpr UINT16 kPsmRfcomm = 0x0003;

// Holds the context of one search at a time: a new DUN_FindService replaces the callback, database
// and uuid that dun_sdp_cback will use.
struct tDUN_CB {
  tDUN_FIND_CBACK *p_find_cback;
  tSDP_DISCOVERY_DB *p_db;
  UINT16 find_uuid;
  UINT8 trace_level;
};
tDUN_CB dun_cb = {nullptr, nullptr, 0, BT_TRACE_LEVEL_WARNING};

// Security service ids by service class, from 0x1103 on: dial-up 3, fax 11, others 1.
constexpr UINT8 kSecIds[15] = {3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 11};

// The range check must precede the lookup, since the table has only 15 entries. Fax, 0x1111, gives
// index 14 and id 11; 0x1101 lies below the table and gets 1.
UINT8 sec_id(UINT16 uuid) {
  if (uuid < UUID_SERVCLASS_DIALUP || uuid >= UUID_SERVCLASS_DIALUP + 15) return 1;
  return kSecIds[uuid - UUID_SERVCLASS_DIALUP];
}

BOOLEAN add_bool(UINT32 handle, UINT16 attr, BOOLEAN v) {
  // Any non-zero value becomes exactly 1, in the single byte that the attribute length announces.
  const UINT8 b = v ? 1 : 0;
  return SDP_AddAttribute(handle, attr, BOOLEAN_DESC_TYPE, 1, &b);
}

// A boolean or unsigned attribute is set when its value is non-zero.
bool attr_set(tSDP_DISC_REC *p_rec, UINT16 attr) {
  tSDP_DISC_ATTR *a = SDP_FindAttributeInRec(p_rec, attr);
  // An attribute the peer left out counts as not set.
  if (a == nullptr) return false;
  // The length selects the member of the value union to read; a length other than 1, 2 or 4 bytes
  // counts as not set.
  const UINT16 len = SDP_DISC_ATTR_LEN(a->attr_len_type);
  if (len == 1) return a->attr_value.u8 != 0;
  if (len == 2) return a->attr_value.u16 != 0;
  if (len == 4) return a->attr_value.u32 != 0;
  return false;
}

// Lets dun_sdp_cback pass a valid, empty name when no record or no name was found, so the find
// callback gets no null pointer.
char kEmpty[1] = {0};

}  // namespace

UINT8 DUN_SetTraceLevel(UINT8 level) {
  if (level != BT_TRACE_LEVEL_READ) dun_cb.trace_level = level;
  return dun_cb.trace_level;
}

void DUN_Init(void) {
  // This also drops the context of a search and zeroes the trace level, which is why the level is
  // set again afterwards.
  dun_cb = tDUN_CB{};
  dun_cb.trace_level = BT_TRACE_LEVEL_WARNING;
}

UINT8 DUN_AddRecord(UINT16 service_uuid, char *p_service_name, UINT8 scn, UINT16 options, UINT32 sdp_handle) {
  DUN_TRACE(TRACE_TYPE_API, "DUN_AddRecord uuid: %x", service_uuid);
  // Results are gathered with &=, which does not short-circuit: later attributes are still added
  // after one fails. DUN_FAIL can therefore leave a partly filled record under the caller's
  // handle.
  BOOLEAN ok = TRUE;
  tSDP_PROTOCOL_ELEM proto[2] = {};
  proto[0].protocol_uuid = UUID_PROTOCOL_L2CAP;
  proto[0].num_params = 0;
  proto[1].protocol_uuid = UUID_PROTOCOL_RFCOMM;
  proto[1].num_params = 1;
  // The server channel number is the parameter of the RFCOMM element; a peer reads it back in
  // dun_sdp_cback to know where to connect.
  proto[1].params[0] = scn;
  ok &= SDP_AddProtocolList(sdp_handle, 2, proto);
  ok &= SDP_AddServiceClassIdList(sdp_handle, 1, &service_uuid);
  // The name is optional. Its stored length includes the terminating null, so "Fax" takes 4 bytes.
  if (p_service_name != nullptr)
    ok &= SDP_AddAttribute(sdp_handle, ATTR_ID_SERVICE_NAME, TEXT_STR_DESC_TYPE,
                           static_cast<UINT32>(strlen(p_service_name) + 1),
                           reinterpret_cast<const UINT8 *>(p_service_name));
  if (service_uuid == UUID_SERVCLASS_DIALUP || service_uuid == UUID_SERVCLASS_FAX_SVC)
    ok &= add_bool(sdp_handle, ATTR_ID_AUDIO_FEEDBACK_SUPPORT, (options & DUN_OPT_AUDIO) != 0);
  if (service_uuid == UUID_SERVCLASS_FAX_SVC) {
    ok &= add_bool(sdp_handle, ATTR_ID_FAX_CLASS_1_SUPPORT, (options & DUN_OPT_CLASS1) != 0);
    ok &= add_bool(sdp_handle, ATTR_ID_FAX_CLASS_2_0_SUPPORT, (options & DUN_OPT_CLASS20) != 0);
    ok &= add_bool(sdp_handle, ATTR_ID_FAX_CLASS_2_SUPPORT, (options & DUN_OPT_CLASS2) != 0);
  }
  const UINT16 browse = UUID_SERVCLASS_PUBLIC_BROWSE_GROUP;
  ok &= SDP_AddUuidSequence(sdp_handle, ATTR_ID_BROWSE_GROUP_LIST, 1, &browse);
  // The plain serial port gets no profile descriptor; other classes use their own uuid as the
  // profile, at version 1.0 (0x0100).
  if (service_uuid != UUID_SERVCLASS_SERIAL_PORT)
    ok &= SDP_AddProfileDescriptorList(sdp_handle, service_uuid, DUN_PROFILE_VERSION);
  return ok ? DUN_SUCCESS : DUN_FAIL;
}

// DUN_SUCCESS means only that the search has started; the result comes through p_cback. The
// database is used in place, so the caller must keep p_db alive until then.
UINT8 DUN_FindService(UINT16 service_uuid, const BD_ADDR bd_addr, tSDP_DISCOVERY_DB *p_db, UINT32 db_len,
                      tDUN_FIND_CBACK *p_cback) {
  DUN_TRACE(TRACE_TYPE_API, "DUN_FindService uuid: %x", service_uuid);
  tSDP_UUID uuid{};
  uuid.len = 2;
  uuid.uu.uuid16 = service_uuid;
  const UINT16 attrs[] = {ATTR_ID_SERVICE_CLASS_ID_LIST, ATTR_ID_PROTOCOL_DESC_LIST, ATTR_ID_SERVICE_NAME,
                          ATTR_ID_AUDIO_FEEDBACK_SUPPORT, ATTR_ID_FAX_CLASS_1_SUPPORT,
                          ATTR_ID_FAX_CLASS_2_0_SUPPORT, ATTR_ID_FAX_CLASS_2_SUPPORT};
  // The fax class attributes stand last in the list, so a count of 4 cuts them off for other
  // services. Keep that order when adding attributes.
  const UINT16 n = service_uuid == UUID_SERVCLASS_FAX_SVC ? 7 : 4;
  if (!SDP_InitDiscoveryDb(p_db, db_len, 1, &uuid, n, attrs)) return DUN_FAIL;
  // Stored before the request goes out, so dun_sdp_cback finds its context however soon the search
  // ends.
  dun_cb.p_find_cback = p_cback;
  dun_cb.find_uuid = service_uuid;
  dun_cb.p_db = p_db;
  return SDP_ServiceSearchAttributeRequest(bd_addr, p_db, dun_sdp_cback) ? DUN_SUCCESS : DUN_FAIL;
}

// Reports once per completed search, whatever the outcome: after an error or without a match,
// found is FALSE, the channel, name length and options are 0 and the name is empty.
void dun_sdp_cback(UINT16 status) {
  DUN_TRACE(TRACE_TYPE_API, "dun_sdp_cback status: %d", status);
  BOOLEAN found = FALSE;
  UINT8 scn = 0;
  char *p_name = kEmpty;
  UINT16 name_len = 0;
  UINT16 options = 0;
  if (status == 0 && dun_cb.p_db != nullptr) {
    for (tSDP_DISC_REC *p_rec = SDP_FindServiceInDb(dun_cb.p_db, dun_cb.find_uuid, nullptr); p_rec != nullptr;
         p_rec = SDP_FindServiceInDb(dun_cb.p_db, dun_cb.find_uuid, p_rec)) {
      tSDP_PROTOCOL_ELEM pe{};
      // A record without RFCOMM offers no channel to connect to, so the loop moves on; the first
      // record that has one is used and ends the search.
      if (!SDP_FindProtocolListElemInRec(p_rec, UUID_PROTOCOL_RFCOMM, &pe)) continue;
      found = TRUE;
      scn = static_cast<UINT8>(pe.params[0]);
      tSDP_DISC_ATTR *a = SDP_FindAttributeInRec(p_rec, ATTR_ID_SERVICE_NAME);
      if (a != nullptr && SDP_DISC_ATTR_TYPE(a->attr_len_type) == TEXT_STR_DESC_TYPE) {
        // The name is not copied: it points into the discovery database and lives only as long as
        // that does. Its extent is name_len, as a peer need not send a terminating null.
        p_name = reinterpret_cast<char *>(a->attr_value.array);
        name_len = SDP_DISC_ATTR_LEN(a->attr_len_type);
      }
      if (attr_set(p_rec, ATTR_ID_AUDIO_FEEDBACK_SUPPORT)) options |= DUN_OPT_AUDIO;
      if (dun_cb.find_uuid == UUID_SERVCLASS_FAX_SVC) {
        if (attr_set(p_rec, ATTR_ID_FAX_CLASS_1_SUPPORT)) options |= DUN_OPT_CLASS1;
        if (attr_set(p_rec, ATTR_ID_FAX_CLASS_2_0_SUPPORT)) options |= DUN_OPT_CLASS20;
        if (attr_set(p_rec, ATTR_ID_FAX_CLASS_2_SUPPORT)) options |= DUN_OPT_CLASS2;
      }
      break;
    }
  }
  if (dun_cb.p_find_cback != nullptr) dun_cb.p_find_cback(found, scn, p_name, name_len, options);
}

UINT8 DUN_Connect(UINT16 service_uuid, const BD_ADDR bd_addr, UINT8 scn, UINT16 mtu, UINT8 security_mask,
                  UINT16 *p_handle, tPORT_MGMT_CALLBACK *p_mgmt_cback) {
  DUN_TRACE(TRACE_TYPE_API, "DUN_Connect uuid: %x", service_uuid);
  // Security is set before the port is opened, so the requirements are in place when the
  // connection is made. They are tied to the RFCOMM PSM and, within it, to this channel number.
  if (!BTM_SetSecurityLevel(TRUE, "", sec_id(service_uuid), security_mask, kPsmRfcomm,
                            BTM_SEC_PROTO_RFCOMM, scn))
    return DUN_FAIL;
  if (RFCOMM_CreateConnection(service_uuid, scn, FALSE, mtu, bd_addr, p_handle, p_mgmt_cback) != PORT_SUCCESS)
    return DUN_FAIL;
  return DUN_SUCCESS;
}

UINT8 DUN_Listen(UINT16 service_uuid, char *p_service_name, UINT8 scn, UINT16 mtu, UINT8 security_mask,
                 UINT16 *p_handle, tPORT_MGMT_CALLBACK *p_mgmt_cback) {
  DUN_TRACE(TRACE_TYPE_API, "DUN_Listen uuid: %x", service_uuid);
  if (!BTM_SetSecurityLevel(FALSE, p_service_name ? p_service_name : "", sec_id(service_uuid), security_mask,
                            kPsmRfcomm, BTM_SEC_PROTO_RFCOMM, scn))
    return DUN_FAIL;
  // TRUE opens the port as a server, and PORT_BD_ANY lets it accept a peer of any address, where
  // DUN_Connect names one.
  if (RFCOMM_CreateConnection(service_uuid, scn, TRUE, mtu, PORT_BD_ANY, p_handle, p_mgmt_cback) != PORT_SUCCESS)
    return DUN_FAIL;
  return DUN_SUCCESS;
}

// Ends the connection on a port; a server port opened by DUN_Listen is given up with DUN_Shutdown
// instead.
UINT8 DUN_Close(UINT16 handle) {
  DUN_TRACE(TRACE_TYPE_API, "DUN_close");
  return RFCOMM_RemoveConnection(handle) == PORT_SUCCESS ? DUN_SUCCESS : DUN_FAIL;
}

UINT8 DUN_Shutdown(UINT16 handle) {
  DUN_TRACE(TRACE_TYPE_API, "DUN_Shutdown");
  return RFCOMM_RemoveServer(handle) == PORT_SUCCESS ? DUN_SUCCESS : DUN_FAIL;
}
