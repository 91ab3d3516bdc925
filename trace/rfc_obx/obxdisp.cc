// OBEX packet and header trace decoder.
#include "obxdisp.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>

// Decodes one OBEX packet per RPC_DispObxMsg call: the opcode is classified, its fixed fields are
// printed, and Headers then walks the remaining bytes with the same cursor. All functions share
// obx_disp_cb. Entry 0 of its map collects the connection ID and WHO service of a connect
// response, and the other entries keep completed pairs across packets, so
// obx_disp_find_serv_by_conn_id can tell the service of a later packet from its connection ID.
// That lookup has to run while the packet is being decoded, because PacketReset clears the
// per-packet fields at the end. Truncated input is reported and ends the decoding.
tOBX_DISP_STATE obx_disp_cb{};

// Also drops the learned connection pairs and the learn counter, which PacketReset leaves in place
// between packets.
void obxdisp_reset() { obx_disp_cb = tOBX_DISP_STATE{}; }

namespace {

// Indexed by the message type, so the order is fixed. The caller checks the size and prints "?"
// for types from 20 up.
constexpr std::array<const char *, 20> obx_disp_type_name{
    "null",       "connect_req", "session_req",    "disconnect_req", "put_req",
    "get_req",    "setpath_req", "abort_req",      "action_req",     "connect_rsp",
    "session_rsp", "disconnect_rsp", "rsp",        "get_rsp",        "setpath_rsp",
    "abort_rsp",  "action_rsp",  "close_ind",      "timeout",        "password"};

// Runs parallel to the name array below, and the marker ends the search loop, so it must stay
// last. 0x80 must stay first, because RPC_DispObxMsg handles it separately and starts its search
// at index 1.
constexpr uint16_t obx_operation_code_value[] = {0x80, 0x81, 0x02, 0x82, 0x03, 0x83, 0x85,
                                                 0x06, 0x86, 0x87, 0xFF, kDispNameMarker};
constexpr const char *obx_operation_code_name[] = {
    "OBX_CONNECT", "OBX_DISCONNECT", "OBX_PUT",    "Final OBX_PUT", "OBX_GET",     "Final OBX_GET",
    "OBX_SET_PATH", "OBX_ACTION",    "OBX_ACTION", "OBX_SESSION",   "OBX_ABORT",   "Unknown OBX"};

// Codes are listed without the top bit, which the caller masks off before searching: 0xA0 on the
// wire is looked up as 0x20, OBX_RSP_OK.
constexpr uint16_t obx_response_code_value[] = {
    0x10, 0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x30, 0x31, 0x32, 0x33, 0x34, 0x35,
    0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x4B, 0x4C, 0x4D,
    0x4E, 0x4F, 0x50, 0x51, 0x52, 0x53, 0x54, 0x55, 0x60, 0x61, kDispNameMarker};
constexpr const char *obx_response_code_name[] = {
    "OBX_RSP_CONTINUE",
    "OBX_RSP_OK",
    "OBX_RSP_CREATED",
    "OBX_RSP_ACCEPTED",
    "OBX_RSP_NON_AUTHORITATIVE_INFO",
    "OBX_RSP_NO_CONTENT",
    "OBX_RSP_RESET_CONTENT",
    "OBX_RSP_PARTIAL_CONTENT",
    "OBX_RSP_MULTIPLE_CHOICES",
    "OBX_RSP_MOVED_PERMANENTLY",
    "OBX_RSP_MOVED_TEMPORARILY",
    "OBX_RSP_SEE_OTHER",
    "OBX_RSP_NOT_MODIFIED",
    "OBX_RSP_USE_PROXY",
    "OBX_RSP_BAD_REQUEST",
    "OBX_RSP_UNAUTHORIZED",
    "OBX_RSP_PAYMENT_REQUIRED",
    "OBX_RSP_FORBIDDEN",
    "OBX_RSP_NOT_FOUND",
    "OBX_RSP_METHOD_NOT_ALLOWED",
    "OBX_RSP_NOT_ACCEPTABLE",
    "OBX_RSP_PROXY_AUTHENTICATION_REQUIRED",
    "OBX_RSP_REQUEST_TIME_OUT",
    "OBX_RSP_CONFLICT",
    "OBX_RSP_GONE",
    "OBX_RSP_LENGTH_REQUIRED",
    "OBX_RSP_PRECONDITION_FAILED",
    "OBX_RSP_REQUESTED_ENTITY_TOO_LARGE",
    "OBX_RSP_REQUEST_URL_TOO_LARGE",
    "OBX_RSP_UNSUPPORTED_MEDIA_TYPE",
    "OBX_RSP_INTERNAL_SERVER_ERROR",
    "OBX_RSP_NOT_IMPLEMENTED",
    "OBX_RSP_BAD_GATEWAY",
    "OBX_RSP_SERVICE_UNAVAILABLE",
    "OBX_RSP_GATEWAY_TIMEOUT",
    "OBX_RSP_HTTP_VERSION_NOT_SUPPORTED",
    "OBX_RSP_DATABASE_FULL",
    "OBX_RSP_DATABASE_LOCKED",
    "Unknown OBX"};
// Names are found by position, so a value added to one array alone would shift or overrun the
// other. Equal sizes are checked here; matching order is not.
static_assert(std::size(obx_response_code_value) == std::size(obx_response_code_name));
static_assert(std::size(obx_operation_code_value) == std::size(obx_operation_code_name));

using Uuid128 = std::array<uint8_t, 16>;

// Basic Imaging Profile OBEX targets: ImagePush, ImagePull, AdvancedImagePrinting,
// AutomaticArchive, RemoteCamera, RemoteDisplay, ReferencedObjects, ArchivedObjects.
constexpr std::array<Uuid128, 8> obx_disp_bip_target_servers{{
    {0xE3, 0x3D, 0x95, 0x45, 0x83, 0x74, 0x4A, 0xD7, 0x9E, 0xC5, 0xC1, 0x6B, 0xE3, 0x1E, 0xDE, 0x8E},
    {0x8E, 0xE9, 0xB3, 0xD0, 0x46, 0x08, 0x11, 0xD5, 0x84, 0x1A, 0x00, 0x02, 0xA5, 0x32, 0x5B, 0x4E},
    {0x92, 0x35, 0x33, 0x50, 0x46, 0x08, 0x11, 0xD5, 0x84, 0x1A, 0x00, 0x02, 0xA5, 0x32, 0x5B, 0x4E},
    {0x94, 0x01, 0x26, 0xC0, 0x46, 0x08, 0x11, 0xD5, 0x84, 0x1A, 0x00, 0x02, 0xA5, 0x32, 0x5B, 0x4E},
    {0x94, 0x7E, 0x74, 0x20, 0x46, 0x08, 0x11, 0xD5, 0x84, 0x1A, 0x00, 0x02, 0xA5, 0x32, 0x5B, 0x4E},
    {0x94, 0xC7, 0xCD, 0x20, 0x46, 0x08, 0x11, 0xD5, 0x84, 0x1A, 0x00, 0x02, 0xA5, 0x32, 0x5B, 0x4E},
    {0x8E, 0x61, 0xF9, 0x5D, 0x1A, 0x79, 0x11, 0xD4, 0x8E, 0xA4, 0x00, 0x80, 0x5F, 0x9B, 0x98, 0x34},
    {0x8E, 0x61, 0xF9, 0x5E, 0x1A, 0x79, 0x11, 0xD4, 0x8E, 0xA4, 0x00, 0x80, 0x5F, 0x9B, 0x98, 0x34},
}};

// Basic Printing Profile targets: the service classes 0x1118, 0x1123 and 0x1120 in
// the Bluetooth base UUID.
constexpr Uuid128 base_uuid(uint16_t cls) {
  // The class goes into bytes 2 and 3, high byte first: 0x1118 gives 00 00 11 18 at the start.
  return {0x00, 0x00, static_cast<uint8_t>(cls >> 8), static_cast<uint8_t>(cls), 0x00, 0x00,
          0x10, 0x00, 0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB};
}
constexpr std::array<Uuid128, 3> obx_disp_bpp_target_servers{
    {base_uuid(0x1118), base_uuid(0x1123), base_uuid(0x1120)}};

// Phone Book Access Profile server target.
constexpr Uuid128 obx_disp_pbap_target{0x79, 0x61, 0x35, 0xF0, 0xF0, 0xC5, 0x11, 0xD8,
                                       0x09, 0x66, 0x08, 0x00, 0x20, 0x0C, 0x9A, 0x66};

// Needs four readable bytes. The casts come before the shifts because a byte promoted to int could
// be shifted into the sign bit.
uint32_t be32(const uint8_t *p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

// The Who dump: up to 20 bytes a line, at most 200 bytes.
void who_dump(const uint8_t *p, int n) {
  // The cap limits the trace output only; find_service still gets the full length.
  if (n > 200) n = 200;
  for (int off = 0; off < n; off += 20) {
    const int k = std::min(20, n - off);
    char hex[4 + 20 * 3 + 1];
    char text[21];
    int used = snprintf(hex, sizeof(hex), "%02d: ", off);
    for (int i = 0; i < 20; ++i) {
      if (i < k)
        used += snprintf(hex + used, sizeof(hex) - used, "%02X ", p[off + i]);
      else
        used += snprintf(hex + used, sizeof(hex) - used, "   ");
      // Bytes outside printable ASCII appear as dots, and positions past the end as blanks, which
      // keeps the last row aligned.
      text[i] = i < k ? ((p[off + i] >= 0x20 && p[off + i] <= 0x7E) ? static_cast<char>(p[off + i]) : '.') : ' ';
    }
    text[20] = '\0';
    disp_line("%s  %10s", hex, text);
  }
}

// Maps a WHO value to a service. A 16-byte value is compared with the imaging, printing and phone
// book targets in turn, and other lengths can match the phone book target alone.
uint8_t find_service(const uint8_t *who, int n) {
  if (n == 16) {
    for (size_t i = 0; i < obx_disp_bip_target_servers.size(); ++i) {
      // Each imaging candidate is printed before it is compared, so the trace ends at the matching
      // entry or shows the whole table.
      disp_line("bip%d", static_cast<int>(i));
      who_dump(obx_disp_bip_target_servers[i].data(), 16);
      if (std::memcmp(who, obx_disp_bip_target_servers[i].data(), 16) == 0)
        return OBX_DISP_SERV_IMAGING;
    }
    for (const Uuid128 &t : obx_disp_bpp_target_servers)
      if (std::memcmp(who, t.data(), 16) == 0) return OBX_DISP_SERV_PRINTING;
    if (std::memcmp(who, obx_disp_pbap_target.data(), 16) == 0) return OBX_DISP_SERV_PHONEBOOK;
    return OBX_DISP_SERV_NONE;
  }
  // A value of 1 to 15 bytes counts as phone book when it equals the start of that target. Length
  // 0 must stay excluded, as memcmp over no bytes reports equality.
  if (n >= 1 && n <= 15 && std::memcmp(who, obx_disp_pbap_target.data(), n) == 0)
    return OBX_DISP_SERV_PHONEBOOK;
  return OBX_DISP_SERV_NONE;
}

// Stores the scratch pair: a known id is updated, else the first free entry,
// else the oldest pair gives way.
void store_pair() {
  // Called after either half of the pair arrives, so the two headers may come in any order.
  // Nothing is stored until both halves are nonzero.
  tOBX_DISP_STATE &s = obx_disp_cb;
  const tOBX_DISP_MAP_ENTRY &e0 = s.obx_disp_map[0];
  if (e0.conn_id == 0 || e0.conn_service == 0) return;
  tOBX_DISP_MAP_ENTRY *slot = nullptr;
  // The whole map is searched for the id before a free entry is considered. Taking the first free
  // entry straight away could store one id twice, and the lookup would then return whichever comes
  // first.
  for (int i = 1; i < OBX_DISP_MAP_SIZE && !slot; ++i)
    if (s.obx_disp_map[i].conn_id == e0.conn_id) slot = &s.obx_disp_map[i];
  for (int i = 1; i < OBX_DISP_MAP_SIZE && !slot; ++i)
    if (s.obx_disp_map[i].conn_id == 0) slot = &s.obx_disp_map[i];
  // With learned values 5, 3 and 9 the entry holding 3 is replaced.
  if (!slot) {
    slot = &s.obx_disp_map[1];
    for (int i = 2; i < OBX_DISP_MAP_SIZE; ++i)
      if (s.obx_disp_map[i].learned < slot->learned) slot = &s.obx_disp_map[i];
  }
  slot->conn_id = e0.conn_id;
  slot->conn_service = e0.conn_service;
  // A repeated id gets a new number as well, so age counts from the last store and not from the
  // first.
  slot->learned = ++s.learn_count;
}

// Id 0 marks a free entry and also stands for "no connection ID in this packet", so it's not a
// pair that can be removed.
void forget_conn_id(uint32_t conn_id) {
  if (conn_id == 0) return;
  for (int i = 1; i < OBX_DISP_MAP_SIZE; ++i)
    if (obx_disp_cb.obx_disp_map[i].conn_id == conn_id) obx_disp_cb.obx_disp_map[i] = {};
}

// Header decoding over the packet. Each function returns false when header
// decoding ends.
class Headers {
 public:
  // Holds a reference, so the headers consume the caller's cursor, which must already stand behind
  // the packet's fixed fields.
  explicit Headers(DispCursor &c) : c_(c) {}

  // Stops at the end of the data, at a cut cursor, or when one() returns false. After a malformed
  // header the start of the next one is unknown, so decoding doesn't try to resume.
  void run() {
    disp_line("%20s ---", "--- Headers");
    while (!c_.at_end() && !c_.cut()) {
      if (!one()) break;
    }
  }

 private:
  DispCursor &c_;

  // fmt must contain exactly one integer conversion, for enc. The constant false lets callers
  // report and stop in a single return.
  bool wrong(const char *fmt, int enc) {
    disp_line(fmt, enc);
    return false;
  }

  bool four_byte(const char *label) {
    const uint8_t *p;
    if (!c_.take(4, &p)) {
      obx_disp_truncated(label);
      return false;
    }
    disp_line("%20s : %u (0x%08x)", label, be32(p), be32(p));
    return true;
  }

  // Prints just the failure; the caller shows the value in its own format.
  bool one_byte(uint8_t *v, const char *label) {
    if (!c_.u8(v)) {
      obx_disp_truncated(label);
      return false;
    }
    return true;
  }

  // A byte-sequence header after its id: length, then the value dump.
  // who: run connection tracking (kind 2) after the length line.
  bool sequence(const char *label, bool who = false) {
    uint16_t len;
    if (!c_.u16be(&len)) {
      obx_disp_truncated(label);
      return false;
    }
    // The length on the wire includes the id byte and the two length bytes: 19 means a 16-byte
    // value. Below 3 the result is negative, which is printed and then ends the decoding.
    const int n = static_cast<int>(len) - 3;
    disp_line("%20s : length %d", label, n);
    if (c_.at_end() || n < 0) return false;
    // The dump is limited to the bytes present, so a length larger than the packet can't cause a
    // read past its end.
    const size_t have = std::min(static_cast<size_t>(n), c_.left());
    // An incomplete WHO is passed with length 0. Its first bytes could otherwise match as a phone
    // book prefix in find_service and teach a wrong service.
    if (who) obx_disp_add_conn_id(c_.here(), 2, have == static_cast<size_t>(n) ? n : 0);
    obx_disp_header_dump(c_.here(), static_cast<int>(have));
    if (have < static_cast<size_t>(n)) {
      obx_disp_truncated(label);
      c_.set_cut();
      return false;
    }
    c_.skip(have);
    return true;
  }

  // A triplet header after its id: length line, then the walk over L - 3 bytes.
  bool triplets(const char *label, bool (*walk)(DispCursor &, uint16_t)) {
    uint16_t len;
    if (!c_.u16be(&len)) {
      obx_disp_truncated(label);
      return false;
    }
    // The value's length, as every other header shows it.
    disp_line("%20s : length %d", label, len > 3 ? len - 3 : 0);
    return walk_value(len, walk);
  }

  // A length of 3 or less gives an empty value. The walk reads through its own cursor v, but gets
  // len as sent, with the three bytes of id and length still counted. A cut in v ends header
  // decoding even if the walk returned true.
  bool walk_value(uint16_t len, bool (*walk)(DispCursor &, uint16_t)) {
    const size_t n = len > 3 ? len - 3u : 0;
    DispCursor v = c_.sub(n);
    return walk(v, len) && !v.cut();
  }

  bool permission() {
    const uint8_t *p;
    if (!c_.take(4, &p)) {
      obx_disp_truncated("PERMISSION");
      return false;
    }
    // Byte 0 is reserved; bytes 1 to 3 hold the rights of user, group and other. A byte of 0x83
    // has bits 0, 1 and 7 set and prints "RWM".
    disp_line("%20s : (0x%02x) %s", "PERMISSION", p[0], "Reserved");
    static constexpr const char *kWho[3] = {"User", "Group", "Other"};
    for (int i = 0; i < 3; ++i) {
      const uint8_t b = p[1 + i];
      std::string letters;
      if (b & 0x01) letters += 'R';
      if (b & 0x02) letters += 'W';
      if (b & 0x04) letters += 'D';
      if (b & 0x80) letters += 'M';
      disp_line("%20s : %s (0x%02x): %s", "PERMISSION", kWho[i], b, letters.c_str());
    }
    return true;
  }

  // Values without a name print "Unknown" and decoding goes on, since the header's size is known
  // anyway. For ACTION_ID, 1 gives "Move/Rename" and 3 gives "Unknown".
  bool named_byte(const char *label, const char *const *names, int count) {
    uint8_t v;
    if (!one_byte(&v, label)) return false;
    disp_line("%20s : (0x%02x) %s", label, v, v < count ? names[v] : "Unknown");
    return true;
  }

  bool user_defined(uint8_t id_byte, int enc) {
    static constexpr const char *kEncName[4] = {"UNICODE", "BYTE SEQ", "UINT8", "UINT32"};
    // Numbers the user headers within one packet; PacketReset sets the count back to zero.
    const int count = ++obx_disp_cb.user_hdr_count;
    disp_line("%16s (%d) : %s", "USER", count, kEncName[enc]);
    char label[16];
    snprintf(label, sizeof(label), "id: 0x%X", id_byte);
    // Encodings 0 and 1 both carry a 16-bit length and share the sequence path; 2 is a single byte
    // and 3 is four bytes. enc comes from two bits, so it can't run past kEncName.
    if (enc <= 1) return sequence(label);
    if (enc == 2) {
      uint8_t v;
      if (!one_byte(&v, label)) return false;
      disp_line("%20s : %u (0x%02x)", label, v, v);
      return true;
    }
    return four_byte(label);
  }

  bool one() {
    uint8_t id_byte;
    // The result needs no check because run() has just made sure that a byte is left.
    c_.u8(&id_byte);
    // The low six bits are the id, the top two the encoding: 0xCB splits into id 0x0B and encoding
    // 3, a four-byte CONNECTION ID. Ids from 0x30 up are user-defined and accept all four
    // encodings.
    const int id = id_byte & 0x3F;
    const int enc = id_byte >> 6;
    if (id >= 0x30) return user_defined(id_byte, enc);
    switch (id) {
      case 0x00:
        if (enc != 3) return wrong("COUNT Header is in wrong encoding %d. Should be of type 4 byte", enc);
        return four_byte("COUNT");
      case 0x01:
        if (enc != 0) return wrong("NAME Header is in wrong encoding %d. Should be of type UNI Code", enc);
        return sequence("NAME");
      case 0x02:
        if (enc != 1) return wrong("TYPE Header is in wrong encoding %d. Should be of type Byte Sequence", enc);
        return sequence("TYPE");
      case 0x03:
        if (enc != 3) return wrong("LENGTH Header is in wrong encoding %d. Should be of type 4 byte", enc);
        return four_byte("LENGTH");
      case 0x04:
        // TIME is the one listed header with two valid encodings: 0x44 is a byte sequence, 0xC4 a
        // four-byte value.
        if (enc == 1) return sequence("TIME");
        if (enc == 3) return four_byte("TIME");
        return wrong("TIME Header is in wrong encoding %d. Should be either Byte Sequence or 4 byte", enc);
      case 0x05:
        if (enc != 0) return wrong("DESCRIPTION Header is in wrong encoding %d. Should be of type UNI Code", enc);
        return sequence("DESCRIPTION");
      case 0x06:
        if (enc != 1) return wrong("TARGET Header is in wrong encoding %d. Should be of type Byte Sequence", enc);
        return sequence("TARGET");
      case 0x07:
        if (enc != 1) return wrong("HTTP Header is in wrong encoding %d. Should be of type Byte Sequence", enc);
        return sequence("HTTP");
      case 0x08:
        if (enc != 1) return wrong("BODY Header is in wrong encoding %d. Should be of type Byte Sequence", enc);
        return sequence("BODY");
      case 0x09:
        if (enc != 1) return wrong("END of BODY Header is in wrong encoding %d. Should be of type Byte Sequence", enc);
        return sequence("END BODY");
      case 0x0A:
        if (enc != 1) return wrong("WHO Header is in wrong encoding %d. Should be of type Byte Sequence", enc);
        return sequence("WHO", true);
      case 0x0B: {
        if (enc != 3) return wrong("CONNECTION ID Header is in wrong encoding %d. Should be of type 4 byte", enc);
        // The value is looked at before four_byte consumes it. The check on left() is needed
        // because obx_disp_add_conn_id reads four bytes without testing for them.
        if (c_.left() >= 4) obx_disp_add_conn_id(c_.here(), 1, 4);
        return four_byte("CONNECTION ID");
      }
      case 0x0C: {
        if (enc != 1) {
          disp_line("APP PARAMS Header is in wrong encoding %d. Should be of type Byte Sequence", enc);
          return false;
        }
        uint16_t len;
        if (!c_.u16be(&len)) {
          obx_disp_truncated("APP PARAMS");
          return false;
        }
        // Works like walk_value, but disp_obx_header_app_params also takes the encoding, so its
        // signature doesn't fit the walk pointer. No length line is printed here.
        const size_t n = len > 3 ? len - 3u : 0;
        DispCursor v = c_.sub(n);
        return disp_obx_header_app_params(enc, v, len) && !v.cut();
      }
      case 0x0D:
        if (enc != 1) return wrong("AUTH CHALLENGE Header is in wrong encoding %d. Should be of type Byte Sequence", enc);
        return triplets("AUTH CHALLENGE", obx_disp_auth_req_header_triplets);
      case 0x0E:
        if (enc != 1) return wrong("AUTH RESPONSE Header is in wrong encoding %d. Should be of type Byte Sequence", enc);
        return triplets("AUTH RESPONSE", obx_disp_auth_rsp_header_triplets);
      case 0x0F:
        if (enc != 3) return wrong("CREATOR_ID Header is in wrong encoding %d. Should be of type 4 byte", enc);
        return four_byte("CREATOR_ID");
      case 0x10:
        if (enc != 1) return wrong("WAN_UUID Header is in wrong encoding %d. Should be of type Byte Sequence", enc);
        return sequence("WAN_UUID");
      case 0x11:
        if (enc != 1) return wrong("OBJECT CLASS Header is in wrong encoding %d. Should be of type Byte Sequence", enc);
        return sequence("OBJECT CLASS");
      case 0x12:
        if (enc != 1) return wrong("SESS_PARAM Header is in wrong encoding %d. Should be of type Byte Sequence", enc);
        return triplets("SESS_PARAM", obx_disp_sess_param_triplets);
      case 0x13: {
        if (enc != 2) return wrong("SESS_SN Header is in wrong encoding %d. Should be of type 1 byte", enc);
        uint8_t v;
        if (!one_byte(&v, "SESS_SN")) return false;
        disp_line("%20s : %u (0x%02x)", "SESS_SN", v, v);
        return true;
      }
      case 0x14: {
        if (enc != 2) return wrong("ACTION_ID Header is in wrong encoding %d. Should be of type 1 byte", enc);
        static constexpr const char *kAction[3] = {"Copy", "Move/Rename", "SetPermission"};
        return named_byte("ACTION_ID", kAction, 3);
      }
      case 0x15:
        if (enc != 0) return wrong("DEST_NAME Header is in wrong encoding %d. Should be of type UNI Code", enc);
        return sequence("DEST_NAME");
      case 0x16:
        if (enc != 3) return wrong("PERMISSION Header is in wrong encoding %d. Should be of type 4 byte", enc);
        return permission();
      case 0x17: {
        if (enc != 2) return wrong("SRM Header is in wrong encoding %d. Should be of type 1 byte", enc);
        static constexpr const char *kSrm[3] = {"Disable", "Enable", "Support"};
        return named_byte("SRM", kSrm, 3);
      }
      case 0x18: {
        if (enc != 2) return wrong("SRM_PARAM Header is in wrong encoding %d. Should be of type 1 byte", enc);
        static constexpr const char *kSrmParam[3] = {"More", "Wait", "MoreNWait"};
        return named_byte("SRM_PARAM", kSrmParam, 3);
      }
      default:
        // Reached by ids 0x19 to 0x2F. The raw byte is shown with its encoding bits, and the rest
        // of the packet is left undecoded.
        disp_line("%20s: 0x%x", "BAD HEADER ID", id_byte);
        return false;
    }
  }
};

// The per-packet state is cleared on every way out of a packet.
struct PacketReset {
  ~PacketReset() {
    tOBX_DISP_STATE &s = obx_disp_cb;
    s.obx_disp_map[0] = {};
    s.obx_disp_cur_service = 0;
    s.obx_disp_use_conn_id = 0;
    s.obx_disp_is_conn_rsp = 0;
    s.user_hdr_count = 0;
  }
};

// Requests whose fixed part is just the 16-bit packet length. 0x80 and 0x85 carry further fields
// and have their own branches in RPC_DispObxMsg.
bool is_request_with_length(uint8_t b) {
  switch (b) {
    case 0x02: case 0x03: case 0x81: case 0x82: case 0x83: case 0x86: case 0x87: case 0xFF:
      return true;
    default:
      return false;
  }
}

}  // namespace

void obx_disp_truncated(const char *label) { disp_line("%20s : (truncated)", label); }

void obx_disp_header_dump(const uint8_t *p, int n) {
  // The cap keeps the offset at two digits, at most 90, so a row is 4 + 30 characters and fills
  // hex exactly with its terminator. A higher cap needs a larger buffer.
  if (n > 100) n = 100;
  for (int off = 0; off < n; off += 10) {
    const int k = std::min(10, n - off);
    char hex[4 + 10 * 3 + 1];
    char text[11];
    int used = snprintf(hex, sizeof(hex), "%02d: ", off);
    for (int i = 0; i < 10; ++i) {
      if (i < k)
        used += snprintf(hex + used, sizeof(hex) - used, "%02X ", p[off + i]);
      else
        used += snprintf(hex + used, sizeof(hex) - used, "   ");
      text[i] = i < k ? ((p[off + i] >= 0x20 && p[off + i] <= 0x7E) ? static_cast<char>(p[off + i]) : '.') : ' ';
    }
    text[10] = '\0';
    disp_line("%53s  %10s", hex, text);
  }
}

// kind 1 is a connection ID and needs four readable bytes at value, whatever len says; the other
// kind is a WHO of len bytes. Outside a connect response the ID is just remembered for this packet
// and a WHO is ignored. In a connect response either one fills its half of entry 0 and then tries
// to store the pair.
void obx_disp_add_conn_id(const uint8_t *value, int kind, int len) {
  tOBX_DISP_STATE &s = obx_disp_cb;
  if (!s.obx_disp_is_conn_rsp) {
    if (kind == 1) s.obx_disp_use_conn_id = be32(value);
    return;
  }
  if (kind == 1) {
    s.obx_disp_map[0].conn_id = be32(value);
  } else {
    disp_line("who");
    if (len > 0) who_dump(value, len);
    s.obx_disp_map[0].conn_service = find_service(value, len);
  }
  store_pair();
}

// Leaves the current service unchanged when the packet has no connection ID or the ID was not
// learned. The first match is enough because store_pair keeps ids unique.
void obx_disp_find_serv_by_conn_id() {
  tOBX_DISP_STATE &s = obx_disp_cb;
  if (s.obx_disp_use_conn_id == 0) return;
  for (int i = 1; i < OBX_DISP_MAP_SIZE; ++i) {
    if (s.obx_disp_map[i].conn_id == s.obx_disp_use_conn_id) {
      s.obx_disp_cur_service = s.obx_disp_map[i].conn_service;
      return;
    }
  }
}

void RPC_DispObxMsg(const BT_HDR *p_buf, uint8_t disp_type) {
  if (p_buf == nullptr) return;
  DispBlockLock lock;
  // Declared after the lock and therefore destroyed before it, so the shared state is cleared
  // while the lock is still held, on early returns too.
  PacketReset reset;
  tOBX_DISP_STATE &s = obx_disp_cb;
  const uint8_t type = disp_type & 0x7F;
  disp_line("DispObxMsg with type %d(%s)", type,
            type < obx_disp_type_name.size() ? obx_disp_type_name[type] : "?");
  s.obx_disp_is_conn_rsp = 0;

  DispCursor c = DispCursor::of(p_buf);
  uint8_t b;
  if (!c.u8(&b)) {
    obx_disp_truncated("Opcode");
    return;
  }
  const char *name = nullptr;
  bool response = false;
  if (b == 0x80) {
    name = "OBX_CONNECT";
  } else {
    // Index 0 is skipped because 0x80 was handled just above.
    for (size_t i = 1; obx_operation_code_value[i] != kDispNameMarker; ++i)
      if (obx_operation_code_value[i] == b) name = obx_operation_code_name[i];
    if (!name) {
      // No response code equals an opcode's low seven bits, so trying the opcodes first can't hide
      // a response.
      const char *rsp = disp_marker_name(obx_response_code_value, obx_response_code_name,
                                         static_cast<uint16_t>(b & 0x7F), nullptr);
      if (rsp) {
        name = rsp;
        response = true;
      }
    }
  }
  char label[64];
  if (name && !response)
    snprintf(label, sizeof(label), "%s Request", name);
  else if (name)
    snprintf(label, sizeof(label), "Response code %s ", name);
  else
    snprintf(label, sizeof(label), "Bad or corrupt");
  disp_line("%s %s (0x%02x)", (disp_type & OBX_DISP_RECEIVED) ? "OBX RECV" : "OBX SEND", label, b);

  bool headers = false;
  auto u16_field = [&](const char *field_label) {
    uint16_t v;
    if (!c.u16be(&v)) {
      obx_disp_truncated(field_label);
      return false;
    }
    disp_line("%20s : %u (0x%04x)", field_label, v, v);
    return true;
  };
  // Prints length, version and MTU of a connect packet or its response. The version is split into
  // nibbles, so 0x10 reads 1.0. The flags byte is read just to reach the MTU and isn't shown; if
  // it is missing, the MTU is reported as truncated.
  auto connect_fields = [&](const char *len_label) {
    if (!u16_field(len_label)) return false;
    uint8_t version, flags;
    if (!c.u8(&version)) {
      obx_disp_truncated("OBX Protocol Version");
      return false;
    }
    disp_line("%20s : %d.%d", "OBX Protocol Version", version >> 4, version & 0x0F);
    if (!c.u8(&flags)) {
      obx_disp_truncated("OBX MTU");
      return false;
    }
    return u16_field("OBX MTU");
  };

  if (response) {
    // A response code doesn't tell which request it answers, so the layout is chosen by the
    // message type. The range test below relies on the session to action response types being
    // consecutive.
    if (type == OBX_DISP_CONNECT_RSP) {
      if (!connect_fields("Connect Response pkt length")) return;
      // Must be set before the headers run, since it decides whether obx_disp_add_conn_id learns a
      // pair or just notes the ID.
      s.obx_disp_is_conn_rsp = 1;
      headers = true;
    } else if (type >= OBX_DISP_SESSION_RSP && type <= OBX_DISP_ACTION_RSP) {
      if (!u16_field("Packet length")) return;
      headers = true;
    }
  } else if (name && b == 0x80) {
    if (!connect_fields("Connect pkt length")) return;
    headers = true;
  } else if (name && is_request_with_length(b)) {
    if (!u16_field("Packet length")) return;
    headers = true;
  } else if (name && b == 0x85) {
    if (!u16_field("Packet length")) return;
    uint8_t flags, constants;
    if (!c.u8(&flags)) {
      obx_disp_truncated("Backup");
      return;
    }
    // Bit 0 is backup and bit 1 is "don't create": flags of 0x02 print FALSE, then TRUE. The
    // constants byte that follows is read only so that the headers start at the right place.
    disp_line("%20s : %s", "Backup", (flags & 1) ? "TRUE" : "FALSE");
    disp_line("%20s : %s", "Don't create", (flags & 2) ? "TRUE" : "FALSE");
    if (!c.u8(&constants)) {
      obx_disp_truncated("Constants");
      return;
    }
    headers = true;
  }

  if (headers && !c.at_end()) {
    Headers(c).run();
  } else {
    disp_line("%20s ---", "--- No Headers");
  }
  // A disconnect request ends its connection: the pair is forgotten.
  if (type == OBX_DISP_DISCONNECT_REQ) forget_conn_id(s.obx_disp_use_conn_id);
}
