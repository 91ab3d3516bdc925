// SDP attribute and 16-bit UUID names.
#include "sdpdisp_names.h"

#include <array>

#include "sdpdisp.h"

namespace {

// Turns SDP attribute ids and 16-bit UUIDs into names through constexpr tables, so the
// static_asserts can test the lookups at compile time. An attribute name may depend on the service
// class: SDPGetAttrDescr takes the class from the shared sdp_disp_cb, sdpdisp_attr_name gets it as
// an argument and leaves that state alone. sdpdisp_class_of yields the class in the form attr_name
// compares against, with the object-exchange classes folded into one value. SDPGetAttrDescr also
// raises flags for fields that follow, so its calls have to keep the order of the attributes. A
// value without a name gives an empty string, not a null pointer.
struct AttrName {
  uint16_t id;
  const char *name;
};

// Ids whose name does not depend on the service class.
constexpr std::array<AttrName, 60> kAttrNames{{
    {0x0000, "ATTR_ID_SERVICE_RECORD_HDL"},
    {0x0001, "ATTR_ID_SERVICE_CLASS_ID_LIST"},
    {0x0002, "ATTR_ID_SERVICE_RECORD_STATE"},
    {0x0003, "ATTR_ID_SERVICE_ID"},
    {0x0004, "ATTR_ID_PROTOCOL_DESC_LIST"},
    {0x0005, "ATTR_ID_BROWSE_GROUP_LIST"},
    {0x0006, "ATTR_ID_LANGUAGE_BASE_ATTR_ID_LIST"},
    {0x0007, "ATTR_ID_SERVICE_INFO_TIME_TO_LIVE"},
    {0x0008, "ATTR_ID_SERVICE_AVAILABILITY"},
    {0x0009, "ATTR_ID_BT_PROFILE_DESC_LIST"},
    {0x000A, "ATTR_ID_DOCUMENTATION_URL"},
    {0x000B, "ATTR_ID_CLIENT_EXE_URL"},
    {0x000C, "ATTR_ID_ICON_URL"},
    {0x000D, "ATTR_ID_ADDITION_PROTO_DESC_LISTS"},
    {0x0100, "ATTR_ID_SERVICE_NAME"},
    {0x0101, "ATTR_ID_SERVICE_DESCRIPTION"},
    {0x0102, "ATTR_ID_PROVIDER_NAME"},
    {0x0206, "ATTR_ID_HID_DESCRIPTOR_LIST"},
    {0x0207, "ATTR_ID_HID_LANGUAGE_ID_BASE"},
    {0x0208, "ATTR_ID_HID_SDP_DISABLE"},
    {0x0209, "ATTR_ID_HID_BATTERY_POWER"},
    {0x020A, "ATTR_ID_HID_REMOTE_WAKE"},
    {0x020B, "ATTR_ID_HID_PROFILE_VERSION"},
    {0x020C, "ATTR_ID_HID_LINK_SUPERVISION_TO"},
    {0x020D, "ATTR_ID_HID_NORMALLY_CONNECTABLE"},
    {0x020E, "ATTR_ID_HID_BOOT_DEVICE"},
    {0x0303, "ATTR_ID_FORMATS_OR_FAX_2_0"},
    {0x0304, "ATTR_ID_FAX_CLASS_2_OR_FRIENDLY_NAME"},
    {0x0305, "ATTR_ID_AUDIO_FEEDBACK_SUPPORT"},
    {0x0306, "ATTR_ID_NETADDRESS_OR_DEVLOCATION"},
    {0x0307, "ATTR_ID_WAP_GATEWAY"},
    {0x0308, "ATTR_ID_HOME_PAGE_URL"},
    {0x0309, "ATTR_ID_WAP_STACK_TYPE"},
    {0x030A, "ATTR_ID_SECURITY_DESCRIPTION"},
    {0x030B, "ATTR_ID_NET_ACCESS_TYPE"},
    {0x030C, "ATTR_ID_MAX_NET_ACCESS_RATE"},
    {0x030D, "ATTR_ID_IPV4_SUBNET"},
    {0x030E, "ATTR_ID_IPV6_SUBNET"},
    {0x0310, "ATTR_ID_SUPPORTED_CAPABILITIES"},
    {0x0311, "ATTR_ID_SUPPORTED_FEATURES"},
    {0x0312, "ATTR_ID_SUPPORTED_FUNCTIONS"},
    {0x0313, "ATTR_ID_TOTAL_IMAGING_DATA_CAPACITY"},
    {0x0350, "ATTR_ID_DOCUMENT_FORMATS_SUPPORTED"},
    {0x0352, "ATTR_ID_CHARACTER_REPERTOIRES_SUPPORTED"},
    {0x0354, "ATTR_ID_XHTML_IMAGE_FORMATS_SUPPORTED"},
    {0x0356, "ATTR_ID_COLOR_SUPPORTED"},
    {0x0358, "ATTR_ID_1284ID"},
    {0x035A, "ATTR_ID_PRINTER_NAME"},
    {0x035C, "ATTR_ID_PRINTER_LOCATION"},
    {0x035E, "ATTR_ID_DUPLEX_SUPPORTED"},
    {0x0360, "ATTR_ID_MEDIA_TYPES_SUPPORTED"},
    {0x0362, "ATTR_ID_MAX_MEDIA_WIDTH"},
    {0x0364, "ATTR_ID_MAX_MEDIA_LENGTH"},
    {0x0366, "ATTR_ID_ENHANCED_LAYOUT_SUPPORTED"},
    {0x0368, "ATTR_ID_RUI_FORMATS_SUPPORTED"},
    {0x0370, "ATTR_ID_RUI_REF_PRINTING_SUPPORTED"},
    {0x0372, "ATTR_ID_RUI_DIRECT_PRINTING_SUPPORTED"},
    {0x0374, "ATTR_ID_REF_PRINTING_TOP_URL"},
    {0x0376, "ATTR_ID_DIRECT_PRINTING_TOP_URL"},
    {0x0378, "ATTR_ID_PRINTER_ADMIN_RUI_TOP_URL"},
}};
// Guards the declared size: with fewer than 60 rows the array would end in zeroed entries, whose
// id 0 and null name would make this comparison fail. Change the count and this id together when a
// row is added at the end.
static_assert(kAttrNames.back().id == 0x0378);

constexpr std::array<AttrName, 2> kAttrNamesTail{{
    {0x037A, "ATTR_ID_BPP_DEVICE_NAME"},
    {0x0400, "ATTR_ID_PAN_SECURITY"},
}};

constexpr uint16_t kClassHid = 0x1124;
constexpr uint16_t kClassPnp = 0x1200;

// These classes lie outside kObexFamily, so sdpdisp_class_of passes them through unfolded and the
// range test can still see them.
constexpr bool is_health_class(uint16_t c) { return c >= 0x1400 && c <= 0x1402; }

// Ids 0x0200-0x0205: one row per id, one column per class kind.
struct ClassAttrRow {
  uint16_t id;
  const char *no_class;
  const char *obex;  // nullptr: as "other"
  // Has no null fallback, unlike obex and pnp: attr_name returns this column as it is, so a new
  // row must fill it. The same holds for no_class and other.
  const char *hid;
  const char *pnp;   // nullptr: as "other"
  const char *other;
};

// Example: id 0x0201 is VENDOR_ID under class 0x1200, HID_PARSER_VERSION under 0x1124, and for the
// object-exchange family the null entry leads to ATTR_ID_SERVICE_DATABASE_STATE.
constexpr std::array<ClassAttrRow, 6> kClassAttrNames{{
    {0x0200, "ATTR_ID_GROUP_ID, IP_SUBNET, VER_NUM_LIST, SPEC_ID, or HID_DEVICE_RELNUM",
     "ATTR_ID_OBX_OVR_L2CAP_PSM", "HID_DEVICE_RELNUM", "SPEC_ID",
     "ATTR_ID_GROUP_ID, IP_SUBNET, or VER_NUM_LIST"},
    {0x0201, "ATTR_ID_SERVICE_DATABASE_STATE, VENDOR_ID, or HID_PARSER_VERSION", nullptr,
     "HID_PARSER_VERSION", "VENDOR_ID", "ATTR_ID_SERVICE_DATABASE_STATE"},
    {0x0202, "DI_PRODUCT_ID or HID_DEVICE_SUBCLASS", nullptr, "HID_DEVICE_SUBCLASS", nullptr,
     "DI_PRODUCT_ID"},
    {0x0203, "DI_PRODUCT_VERSION or HID_COUNTRY_CODE", nullptr, "HID_COUNTRY_CODE", nullptr,
     "DI_PRODUCT_VERSION"},
    {0x0204, "DI_PRIMARY_RECORD or HID_VIRTUAL_CABLE", nullptr, "HID_VIRTUAL_CABLE", nullptr,
     "DI_PRIMARY_RECORD"},
    {0x0205, "DI_VENDOR_ID_SOURCE or HID_RECONN_INIT", nullptr, "ATTR_ID_HID_RECONNECT_INITIATE",
     nullptr, "DI_VENDOR_ID_SOURCE"},
}};

// Health-device records keep their own class, so their attribute names are reachable.
constexpr std::array<AttrName, 3> kHealthAttrNames{{
    {0x0200, "SUPPORTED_FEATURES"},
    {0x0301, "DATA_EXCH_SPEC"},
    {0x0302, "MCAP_SUP_FEAT"},
}};

// Goes from the most specific table to the most general, and the first hit wins. The health names
// must come first because 0x0200, 0x0301 and 0x0302 also have a general meaning further down. A
// health class with another id falls through: 0x0201 under 0x1400 ends in the "other" column.
constexpr const char *attr_name(uint16_t id, uint16_t cls) {
  if (is_health_class(cls)) {
    for (const auto &r : kHealthAttrNames)
      if (r.id == id) return r.name;
  }
  for (const auto &r : kClassAttrNames) {
    if (r.id != id) continue;
    // Class 0 means no service class has been seen, so the name lists the candidates instead of
    // picking one.
    if (cls == 0) return r.no_class;
    if (cls == SDPDISP_CLASS_OBEX_FAMILY && r.obex) return r.obex;
    if (cls == kClassHid) return r.hid;
    if (cls == kClassPnp && r.pnp) return r.pnp;
    return r.other;
  }
  // Ids 0x0300 to 0x0302 are absent from kAttrNames and are settled here; for 0x0300 a known class
  // rules out the 1284ID reading.
  if (id == 0x0300) return cls == 0 ? "ATTR_ID_SERV_VERS_OR_1284ID" : "ATTR_ID_SERVICE_VERSION";
  if (id == 0x0301) return "ATTR_ID_DATA_STORES_OR_NETWORK_OR_EXTERNAL_NETWORK";
  if (id == 0x0302) return "ATTR_ID_FAX_1_OR_AUD_VOL_OR_DEV_NAME";
  for (const auto &r : kAttrNames)
    if (r.id == id) return r.name;
  for (const auto &r : kAttrNamesTail)
    if (r.id == id) return r.name;
  return "";
}

// Compares strings inside constant expressions, where strcmp can't be relied on. The loop stops at
// the first difference or at the end of a, so the final test is true just when both strings end
// together; a mere prefix gives false. Neither argument may be null.
constexpr bool same(const char *a, const char *b) {
  while (*a && *a == *b) ++a, ++b;
  return *a == *b;
}
// Writes the family value as a literal 8, so changing SDPDISP_CLASS_OBEX_FAMILY alone breaks the
// build here.
static_assert(same(attr_name(0x0200, 8), "ATTR_ID_OBX_OVR_L2CAP_PSM"));
static_assert(same(attr_name(0x0205, kClassHid), "ATTR_ID_HID_RECONNECT_INITIATE"));
// 0x030F is a gap between two listed ids and pins down the empty-string result for unknown ids.
static_assert(same(attr_name(0x030F, 0), ""));

struct UuidName {
  uint16_t uuid;
  const char *name;
};

constexpr std::array<UuidName, 24> kProtocolNames{{
    {0x0001, "PROTOCOL_SDP"},       {0x0002, "PROTOCOL_UDP"},
    {0x0003, "PROTOCOL_RFCOMM"},    {0x0004, "PROTOCOL_TCP"},
    {0x0005, "PROTOCOL_TCS_BIN"},   {0x0006, "PROTOCOL_TCS_AT"},
    {0x0008, "PROTOCOL_OBEX"},      {0x0009, "PROTOCOL_IP"},
    {0x000A, "PROTOCOL_FTP"},       {0x000C, "PROTOCOL_HTTP"},
    {0x000E, "PROTOCOL_WSP"},       {0x000F, "PROTOCOL_BNEP"},
    {0x0010, "PROTOCOL_UPNP"},      {0x0011, "PROTOCOL_HIDP"},
    {0x0012, "PROTOCOL_HCRP_CTRL"}, {0x0014, "PROTOCOL_HCRP_DATA"},
    {0x0016, "PROTOCOL_HCRP_NOTIF"}, {0x0017, "PROTOCOL_AVCTP"},
    {0x0019, "PROTOCOL_AVDTP"},     {0x001B, "PROTOCOL_CMTP"},
    {0x001D, "PROTOCOL_UDI"},       {0x001E, "UUID_PROTOCOL_MCAP_CTRL"},
    {0x001F, "UUID_PROTOCOL_MCAP_DATA"}, {0x0100, "PROTOCOL_L2CAP"},
}};

// Consecutive service classes: the first value of a run and its names in order.
constexpr std::array<const char *, 3> kClass1000{
    "SERVCLASS_SERVICE_DISCOVERY_SERVER", "SERVCLASS_BROWSE_GROUP_DESCRIPTOR",
    "SERVCLASS_PUBLIC_BROWSE_GROUP"};

// The position is the UUID: entry i names 0x1101 + i. Inserting or dropping a name in the middle
// shifts the ones behind it, so new names belong at the end, with the size raised to match.
constexpr std::array<const char *, 51> kClass1101{
    "SERVCLASS_SERIAL_PORT",
    "SERVCLASS_LAN_ACCESS_USING_PPP",
    "SERVCLASS_DIALUP_NETWORKING",
    "SERVCLASS_IRMC_SYNC",
    "SERVCLASS_OBEX_OBJECT_PUSH",
    "SERVCLASS_OBEX_FILE_TRANSFER",
    "SERVCLASS_IRMC_SYNC_COMMAND",
    "SERVCLASS_HEADSET",
    "SERVCLASS_CORDLESS_TELEPHONY",
    "SERVCLASS_AUDIO_SOURCE",
    "SERVCLASS_AUDIO_SINK",
    "SERVCLASS_AV_REM_CTRL_TARGET",
    "SERVCLASS_ADV_AUDIO_DISTRIBUTION",
    "SERVCLASS_AV_REMOTE_CONTROL",
    "SERVCLASS_AV_REM_CTRL_CONTROL",
    "SERVCLASS_INTERCOM",
    "SERVCLASS_FAX",
    "SERVCLASS_HEADSET_AUDIO_GATEWAY",
    "SERVCLASS_WAP",
    "SERVCLASS_WAP_CLIENT",
    "SERVCLASS_PANU",
    "SERVCLASS_NAP",
    "SERVCLASS_GN",
    "SERVCLASS_DIRECT_PRINTING",
    "SERVCLASS_REFERENCE_PRINTING",
    "SERVCLASS_IMAGING",
    "SERVCLASS_IMAGING_RESPONDER",
    "SERVCLASS_IMAGING_AUTO_ARCHIVE",
    "SERVCLASS_IMAGING_REF_OBJECTS",
    "SERVCLASS_HF_HANDSFREE",
    "SERVCLASS_AG_HANDSFREE",
    "SERVCLASS_DIR_PRT_REF_OBJ_SERVICE",
    "SERVCLASS_REFLECTED_UI",
    "SERVCLASS_BASIC_PRINTING",
    "SERVCLASS_PRINTING_STATUS",
    "SERVCLASS_HUMAN_INTERFACE",
    "SERVCLASS_CABLE_REPLACEMENT",
    "SERVCLASS_HCRP_PRINT",
    "SERVCLASS_HCRP_SCAN",
    "SERVCLASS_COMMON_ISDN_ACCESS",
    "SERVCLASS_VIDEO_CONFERENCING_GW",
    "SERVCLASS_UDI_MT",
    "SERVCLASS_UDI_TA",
    "SERVCLASS_VCP",
    "SERVCLASS_SAP",
    "SERVCLASS_PHONEBOOK_ACCESS_PCE",
    "SERVCLASS_PHONEBOOK_ACCESS_PSE",
    "SERVCLASS_PHONEBOOK_ACCESS",
    "SERVCLASS_HEADSET_HS",
    "UUID_SERVCLASS_MESSAGE_ACCESS",
    "UUID_SERVCLASS_MESSAGE_NOTIFICATION",
};
// Checks the length of the run, not its order; the test of 0x1131 below catches a shift among the
// names up to that entry.
static_assert(0x1101 + kClass1101.size() - 1 == 0x1133);

constexpr std::array<const char *, 7> kClass1200{
    "SERVCLASS_PNP_INFORMATION",     "SERVCLASS_GENERIC_NETWORKING",
    "SERVCLASS_GENERIC_FILE TRANSFER", "SERVCLASS_GENERIC_AUDIO",
    "SERVCLASS_GENERIC_TELEPHONY",   "SERVCLASS_UPNP_SERVICE",
    "SERVCLASS_UPNP_IP_SERVICE"};

constexpr std::array<const char *, 6> kClass1300{
    "SERVCLASS_ESDP_UPNP_IP_PAN",   "SERVCLASS_ESDP_UPNP_IP_LAP",
    "SERVCLASS_ESDP_UPNP_IP_L2CAP", "SERVCLASS_VIDEO_SOURCE",
    "SERVCLASS_VIDEO_SINK",         "UUID_SERVCLASS_VIDEO_DISTRIBUTION"};

constexpr std::array<const char *, 3> kClass1400{
    "UUID_SERVCLASS_HDP_PROFILE", "UUID_SERVCLASS_HDP_SOURCE", "UUID_SERVCLASS_HDP_SINK"};

// Indexes a run by distance from its first value: 0x1131 in the 0x1101 run is entry 0x30, the 49th
// name. The bound is computed as size_t, so first + N can't wrap at 16 bits. Null means "not in
// this run" and lets uuid_name try the next one.
template <size_t N>
constexpr const char *run_name(const std::array<const char *, N> &run, uint16_t first,
                               uint16_t uuid) {
  return (uuid >= first && uuid < first + N) ? run[uuid - first] : nullptr;
}

// Protocol UUIDs are sparse and are searched row by row, while service classes are looked up by
// offset. The runs don't overlap, so their order doesn't affect the result.
constexpr const char *uuid_name(uint16_t uuid) {
  for (const auto &r : kProtocolNames)
    if (r.uuid == uuid) return r.name;
  if (const char *n = run_name(kClass1000, 0x1000, uuid)) return n;
  if (const char *n = run_name(kClass1101, 0x1101, uuid)) return n;
  if (const char *n = run_name(kClass1200, 0x1200, uuid)) return n;
  if (const char *n = run_name(kClass1300, 0x1300, uuid)) return n;
  if (const char *n = run_name(kClass1400, 0x1400, uuid)) return n;
  return "";
}
static_assert(same(uuid_name(0x1002), "SERVCLASS_PUBLIC_BROWSE_GROUP"));
static_assert(same(uuid_name(0x1131), "SERVCLASS_HEADSET_HS"));
// 0x1134 is the first value past the 0x1101 run. It has no name, although kObexFamily still counts
// it as object exchange.
static_assert(same(uuid_name(0x1134), ""));

// Object-exchange family: these records name their 0x0200 attribute as the
// GOEP L2CAP PSM. The health-device classes are deliberately not part of it.
struct Range {
  uint16_t lo, hi;
};
// Both ends are inclusive. The gaps matter: 0x111E and 0x111F, the hands-free classes, sit between
// two ranges and keep their own value.
constexpr std::array<Range, 5> kObexFamily{{
    {0x1104, 0x1107}, {0x1118, 0x111D}, {0x1120, 0x1123}, {0x112E, 0x1130}, {0x1132, 0x1134}}};

}  // namespace

std::string_view sdpdisp_attr_name(uint16_t attr_id, uint16_t service_class) {
  return attr_name(attr_id, service_class);
}

// Store the result of this function, not the raw UUID, as the current class: 0x1105 becomes 8,
// which is what the obex column is matched against, while 0x1124 stays 0x1124 for the HID
// comparisons.
uint16_t sdpdisp_class_of(uint16_t uuid) {
  for (const auto &r : kObexFamily)
    if (uuid >= r.lo && uuid <= r.hi) return SDPDISP_CLASS_OBEX_FAMILY;
  return uuid;
}

const char *SDPGetAttrDescr(uint16_t attr_id) {
  tSDP_DISP_STATE &s = sdp_disp_cb;
  // The class is read as it stood before this attribute, since a class list named now delivers its
  // UUID later.
  const uint16_t cls = s.SdpDisp_ServiceClassId;
  if (attr_id == 0x0001) s.SdpDisp_ServiceClassIdAttr = 1;
  if (attr_id == 0x0206) s.SdpDisp_HidReportDescAttr = 1;
  // 0x0201 holds a version just for HID records, and 0x0300 just once a class is known, as it may
  // otherwise be a 1284ID. The flags are raised here but not lowered, so the code that uses them
  // has to clear them.
  if ((attr_id == 0x0201 && cls == kClassHid) || attr_id == 0x020B ||
      (attr_id == 0x0300 && cls != 0))
    s.VerNumItem = 1;
  return attr_name(attr_id, cls);
}

const char *SDPGetUUID16Descr(uint16_t uuid) { return uuid_name(uuid); }
