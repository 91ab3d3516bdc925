// Capability maps (supported commands, LMP features) and extended inquiry
// response data.
#include <cstdio>
#include <cstring>

#include "hcidisp.h"
#include "hcidisp_int.h"

namespace {

// Turns raw Bluetooth capability bytes into readable trace lines. The printers for supported
// commands and LMP features take their bytes through map_hex_lines, which writes them as hex, and
// then walk a constexpr table to write one name per set bit in table order. The extended inquiry
// response printer instead loops over length-type-data structures in the cursor and picks a
// decoding by type. The printers share no state but the cursor, whose position and cut mark carry
// from one call to the next, so fields must be printed in packet order. On a cut cursor they
// return without output.
struct BitName {
  // Byte index into the map; it is compared with the map's length before the byte is read.
  uint8_t octet;
  // Bit 0 is the least significant bit. In kLmpFeatures this can also hold kFlowLagRow, which is
  // not a bit number.
  uint8_t bit;
  // Null only in the kFlowLagRow row, so that row must be handled before the name is used.
  const char *name;
};

// In the order they are shown (octet 14 bit 4 comes after octet 16).
constexpr BitName kSuppCommands[] = {
    {0, 0, "Inquiry"},
    {0, 1, "Inquiry Cancel"},
    {0, 2, "Periodic Inquiry Mode"},
    {0, 3, "Exit Periodic Inquiry Mode"},
    {0, 4, "Create Connection"},
    {0, 5, "Disconnect"},
    {0, 6, "Add SCO Connection"},
    {0, 7, "Cancel Create Connection"},
    {1, 0, "Accept Connection Request"},
    {1, 1, "Reject Connection Request"},
    {1, 2, "Link Key Request Reply"},
    {1, 3, "Link Key Request Negative Reply"},
    {1, 4, "PIN Code Request Reply"},
    {1, 5, "PIN Code Request Negative Reply"},
    {1, 6, "Change Connection Packet Type"},
    {1, 7, "Authentication Request"},
    {2, 0, "Set Connection Encryption"},
    {2, 1, "Change Connection Link Key"},
    {2, 2, "Master Link Key"},
    {2, 3, "Remote Name Request"},
    {2, 4, "Cancel Remote Name Request"},
    {2, 5, "Read Remote Supported Features"},
    {2, 6, "Read Remote Extended Features"},
    {2, 7, "Read Remote Version Information"},
    {3, 0, "Read Clock Offset"},
    {3, 1, "Read LMP Handle"},
    {4, 1, "Hold Mode"},
    {4, 2, "Sniff Mode"},
    {4, 3, "Exit Sniff Mode"},
    {4, 4, "Park State"},
    {4, 5, "Exit Park State"},
    {4, 6, "QoS Setup"},
    {4, 7, "Role Discovery"},
    {5, 0, "Switch Role"},
    {5, 1, "Read Link Policy Settings"},
    {5, 2, "Write Link Policy Settings"},
    {5, 3, "Read Default Link Policy Settings"},
    {5, 4, "Write Default Link Policy Settings"},
    {5, 5, "Flow Specification"},
    {5, 6, "Set Event Mask"},
    {5, 7, "Reset"},
    {6, 0, "Set Event Filter"},
    {6, 1, "Flush"},
    {6, 2, "Read PIN Type"},
    {6, 3, "Write PIN Type"},
    {6, 4, "Create New Unit Key"},
    {6, 5, "Read Stored Link Key"},
    {6, 6, "Write Stored Link Key"},
    {6, 7, "Delete Stored Link Key"},
    {7, 0, "Write Local Name"},
    {7, 1, "Read Local Name"},
    {7, 2, "Read Connection Accept Timeout"},
    {7, 3, "Write Connection Accept Timeout"},
    {7, 4, "Read Page Timeout"},
    {7, 5, "Write Page Timeout"},
    {7, 6, "Read Scan Enable"},
    {7, 7, "Write Scan Enable"},
    {8, 0, "Read Page Scan Activity"},
    {8, 1, "Write Page Scan Activity"},
    {8, 2, "Read Inquiry Scan Activity"},
    {8, 3, "Write Inquiry Scan Activity"},
    {8, 4, "Read Authentication Enable"},
    {8, 5, "Write Authentication Enable"},
    {8, 6, "Read Encryption Mode"},
    {8, 7, "Write Encryption Mode"},
    {9, 0, "Read Class of Device"},
    {9, 1, "Write Class of Device"},
    {9, 2, "Read Voice Setting"},
    {9, 3, "Write Voice Setting"},
    {9, 4, "Read Automatic Flush Timeout"},
    {9, 5, "Write Automatic Flush Timeout"},
    {9, 6, "Read Num Broadcast Retransmissions"},
    {9, 7, "Write Num Broadcast Retransmissions"},
    {10, 0, "Read Hold Mode Activity"},
    {10, 1, "Write Hold Mode Activity"},
    {10, 2, "Read Transmit Power Level"},
    {10, 3, "Read Synchronous Flow Control Enable"},
    {10, 4, "Write Synchronous Flow Control Enable"},
    {10, 5, "Set Host Controller To Host Flow Control"},
    {10, 6, "Host Buffer Size"},
    {10, 7, "Host Number Of Completed Packets"},
    {11, 0, "Read Link Supervision Timeout"},
    {11, 1, "Write Link Supervision Timeout"},
    {11, 2, "Read Number of Supported IAC"},
    {11, 3, "Read Current IAC LAP"},
    {11, 4, "Write Current IAC LAP"},
    {11, 5, "Read Page Scan Period Mode"},
    {11, 6, "Write Page Scan Period Mode"},
    {11, 7, "Read Page Scan Mode"},
    {12, 0, "Write Page Scan Mode"},
    {12, 1, "Set AFH Channel Classification"},
    {12, 4, "Read Inquiry Scan Type"},
    {12, 5, "Write Inquiry Scan Type"},
    {12, 6, "Read Inquiry Mode"},
    {12, 7, "Write Inquiry Mode"},
    {13, 0, "Read Page Scan Type"},
    {13, 1, "Write Page Scan Type"},
    {13, 2, "Read AFH Channel Assessment Mode"},
    {13, 3, "Write AFH Channel Assessment Mode"},
    {14, 3, "Read Local Version Information"},
    {14, 5, "Read Local Supported Features"},
    {14, 6, "Read Local Extended Features"},
    {14, 7, "Read Buffer Size"},
    {15, 0, "Read Country Code"},
    {15, 1, "Read BD Addr"},
    {15, 2, "Read Failed Contact Counter"},
    {15, 3, "Reset Failed Contact Counter"},
    {15, 4, "Get Link Quality"},
    {15, 5, "Read RSSI"},
    {15, 6, "Read AFH Channel Map"},
    {15, 7, "Read BD Clock"},
    {16, 0, "Read Loopback Mode"},
    {16, 1, "Write Loopback Mode"},
    {16, 2, "Enable Device Under Test Mode"},
    {16, 3, "Setup Synchronous Connection"},
    {16, 4, "Accept Synchronous Connection"},
    {16, 5, "Reject Synchronous Connection"},
    {14, 4, "Read Local Supported Commands"},
    {17, 0, "Read Extended Inquiry Response"},
    {17, 1, "Write Extended Inquiry Response"},
    {17, 2, "Refresh Encryption Key"},
    {17, 4, "Sniff Subrating"},
    {17, 5, "Read Simple Pairing Mode"},
    {17, 6, "Write Simple Pairing Mode"},
    {17, 7, "Read Local OOB Data"},
    {18, 0, "Read Inquiry Response Transmit Power"},
    {18, 1, "Write Inquiry Transmit Power Level"},
    {18, 2, "Read Default Erroneous Data Reporting"},
    {18, 3, "Write Default Erroneous Data Reporting"},
    {18, 7, "IO Capability Response Event"},
    {19, 0, "User Confirmation Request Reply"},
    {19, 1, "User Confirmation Request Negative Reply"},
    {19, 2, "User Passkey Request Reply"},
    {19, 3, "User Passkey Request Negative Reply"},
    {19, 4, "Remote OOB Data Request Reply"},
    {19, 5, "Write Simple Pairing Debug Mode"},
    {19, 6, "Enhanced Flush"},
    {19, 7, "Remote OOB Data Request Negative Reply"},
    {20, 2, "Send Keypress Notification"},
    {20, 3, "IO Capability Request Negative Reply"},
};
// Adding or losing a row fails the build until this count is changed too. The highest octet in the
// table is 20, so a map needs at least 21 bytes for every row to be tested. Set bits that have no
// row, such as octet 4 bit 0, show only in the hex lines.
static_assert(sizeof(kSuppCommands) / sizeof(kSuppCommands[0]) == 140);

// The row after byte 2 bit 3 writes the flow-control-lag line.
constexpr uint8_t kFlowLagRow = 0xFF;
// Bits 4 to 6 of octet 2 form one number rather than three flags, so a single kFlowLagRow row
// stands for them. A set bit without a row, such as octet 3 bit 0, is visible only in the hex
// lines.
constexpr BitName kLmpFeatures[] = {
    {0, 0, "3 slot packets"},
    {0, 1, "5 slot packets"},
    {0, 2, "Encryption"},
    {0, 3, "Slot offset"},
    {0, 4, "Timing accuracy"},
    {0, 5, "Role switch"},
    {0, 6, "Hold mode"},
    {0, 7, "Sniff mode"},
    {1, 0, "Park State"},
    {1, 1, "Power control requests"},
    {1, 2, "Channel quality driven data rate (CQDDR)"},
    {1, 3, "SCO link"},
    {1, 4, "HV2 packets"},
    {1, 5, "HV3 packets"},
    {1, 6, "u-law log synchronous data"},
    {1, 7, "A-law log synchronous data"},
    {2, 0, "CVSD synchronous data"},
    {2, 1, "Paging parameter negotiation"},
    {2, 2, "Power control"},
    {2, 3, "Transparent synchronous data"},
    {2, kFlowLagRow, nullptr},
    {2, 7, "Broadcast encryption"},
    {3, 1, "Enhanced Data Rate ACL 2 Mbps"},
    {3, 2, "Enhanced Data Rate ACL 3 Mbps"},
    {3, 3, "Enhanced inquiry scan"},
    {3, 4, "Interlaced inquiry scan"},
    {3, 5, "Interlaced page scan"},
    {3, 6, "RSSI with inquiry results"},
    {3, 7, "Extended SCO link (EV3 packets)"},
    {4, 0, "EV4 packets"},
    {4, 1, "EV5 packets"},
    {4, 3, "AFH capable slave"},
    {4, 4, "AFH classification slave"},
    {4, 7, "3-Slot Enhanced Data Rate ACL"},
    {5, 0, "5-Slot Enhanced Data Rate ACL"},
    {5, 1, "Sniff Subrating"},
    {5, 2, "Pause Encryption"},
    {5, 3, "AFH capable master"},
    {5, 4, "AFH classification master"},
    {5, 5, "Enhanced Data Rate eSCO 2 Mbps"},
    {5, 6, "Enhanced Data Rate eSCO 3 Mbps"},
    {5, 7, "3-Slot Enhanced Data Rate eSCO"},
    {6, 0, "Extended Inquiry Response"},
    {6, 3, "Secure Simple Pairing"},
    {6, 4, "Encapsulated PDU"},
    {6, 5, "Erroneous Data Reporting"},
    {7, 0, "Link Supervision Timeout Changed Event"},
    {7, 1, "Inquiry Response TX Power Level"},
    {7, 7, "Extended features"},
};

// Keyed by the type byte that follows each structure's length. HCIDispEIR decodes only 0x02 to
// 0x07 and 0x0A further; a type that has just a name here gets a hex dump of its data.
constexpr DispNameRow eir_type_name[] = {
    {0x01, "Flags"},
    {0x02, "More 16-bit UUIDs available"},
    {0x03, "Complete list of 16-bit UUIDs"},
    {0x04, "More 32-bit UUIDs available"},
    {0x05, "Complete list of 32-bit UUIDs"},
    {0x06, "More 128-bit UUIDs available"},
    {0x07, "Complete list of 128-bit UUIDs"},
    {0x08, "Shortened local name"},
    {0x09, "Complete local name"},
    {0x0A, "TX Power Level"},
    {0xFF, "Manufacturer Specific Data"},
    {0, "Unknown Type"},
};

// Keyed by 16-bit UUID. The 32-bit and 128-bit lists use this table too, once a UUID has been
// shown to reduce to 16 bits.
constexpr DispNameRow uuid_service_name[] = {
    {0x1000, "SERVICE_DISCOVERY_SERVER"},
    {0x1001, "BROWSE_GROUP_DESCRIPTOR"},
    {0x1002, "PUBLIC_BROWSE_GROUP"},
    {0x1101, "SERIAL_PORT"},
    {0x1102, "LAN_ACCESS_USING_PPP"},
    {0x1103, "DIALUP_NETWORKING"},
    {0x1104, "IRMC_SYNC"},
    {0x1105, "OBEX_OBJECT_PUSH"},
    {0x1106, "OBEX_FILE_TRANSFER"},
    {0x1107, "IRMC_SYNC_COMMAND"},
    {0x1108, "HEADSET"},
    {0x1109, "CORDLESS_TELEPHON"},
    {0x110A, "AUDIO_SOURCE"},
    {0x110B, "AUDIO_SINK"},
    {0x110C, "AV_REM_CTRL_TARGET"},
    {0x110D, "ADV_AUDIO_DISTRIBUTION"},
    {0x110E, "AV_REMOTE_CONTROL"},
    {0x110F, "VIDEO_CONFERENCING"},
    {0x1110, "INTERCOM"},
    {0x1111, "FAX"},
    {0x1112, "HEADSET_AUDIO_GATEWAY"},
    {0x1113, "WAP"},
    {0x1114, "WAP_CLIENT"},
    {0x1115, "PANU"},
    {0x1116, "NAP"},
    {0x1117, "GN"},
    {0x1118, "DIRECT_PRINTING"},
    {0x1119, "REFERENCE_PRINTING"},
    {0x111A, "IMAGING"},
    {0x111B, "IMAGING_RESPONDER"},
    {0x111C, "IMAGING_AUTO_ARCHIVE"},
    {0x111D, "IMAGING_REF_OBJECTS"},
    {0x111E, "HF_HANDSFREE"},
    {0x111F, "AG_HANDSFREE"},
    {0x1120, "DIR_PRT_REF_OBJ_SERVICE"},
    {0x1121, "REFLECTED_UI"},
    {0x1122, "BASIC_PRINTING"},
    {0x1123, "PRINTING_STATUS"},
    {0x1124, "HUMAN_INTERFACE"},
    {0x1125, "CABLE_REPLACEMENT"},
    {0x1126, "HCRP_PRINT"},
    {0x1127, "HCRP_SCAN"},
    {0x1128, "COMMON_ISDN_ACCESS"},
    {0x1129, "VIDEO_CONFERENCING_GW"},
    {0x112A, "UDI_MT"},
    {0x112B, "UDI_TA"},
    {0x112C, "VCP"},
    {0x112D, "SAP"},
    {0x112E, "PBAP_PCE"},
    {0x112F, "PBAP_PSE"},
    {0x1130, "TE_PHONE_ACCESS"},
    {0x1131, "HEADSET_HS"},
    {0x1132, "MESSAGE_ACCESS"},
    {0x1133, "MESSAGE_NOTIFICATION"},
    {0x1200, "PNP_INFORMATION"},
    {0x1201, "GENERIC_NETWORKING"},
    {0x1202, "GENERIC_FILETRANSFER"},
    {0x1203, "GENERIC_AUDIO"},
    {0x1204, "GENERIC_TELEPHONY"},
    {0x1205, "UPNP_SERVICE"},
    {0x1206, "UPNP_IP_SERVICE"},
    {0x1300, "ESDP_UPNP_IP_PA"},
    {0x1301, "ESDP_UPNP_IP_LAP"},
    {0x1302, "ESDP_UPNP_IP_L2CAP"},
    {0x1303, "VIDEO_SOURCE"},
    {0x1304, "VIDEO_SINK"},
    {0x1305, "VIDEO_DISTRIBUTION"},
    {0x1401, "HDP_SOURCE"},
    {0x1402, "HDP_SINK"},
    {0, ""},
};
// 69 services plus the closing row with code 0.
static_assert(sizeof(uuid_service_name) / sizeof(uuid_service_name[0]) == 70);

// The Bluetooth Base UUID 00000000-0000-1000-8000-00805F9B34FB, little endian.
constexpr uint8_t base_uuid[16] = {0xFB, 0x34, 0x9B, 0x5F, 0x80, 0x00, 0x00, 0x80,
                                   0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

// Indexed by one nibble. The map hex lines are lower case, while the inquiry response printers use
// upper-case digits of their own.
constexpr char kHex[] = "0123456789abcdef";

// Hex lines of the map printers: up to 16 bytes each; the first line carries the
// label, the others "0". Returns the field, or nullptr when it is not whole.
const uint8_t *map_hex_lines(DispCursor &c, const char *label, int len) {
  // Rejecting len <= 0 here keeps the cast to size_t below from making a huge length, and lets
  // callers read p[0] without a test of their own.
  if (c.cut() || len <= 0) return nullptr;
  const uint8_t *p;
  // The whole field is taken before anything is printed, so a short field gives one truncation
  // line and no partial hex.
  if (!c.take(static_cast<size_t>(len), &p)) {
    disp_truncated(label);
    return nullptr;
  }
  // Each byte needs two digits and a space, so a full line is 48 characters plus the terminator.
  char value[16 * 3 + 1];
  // A length of 20 gives two lines: 16 bytes under the label, then 4 bytes under "0".
  for (int done = 0; done < len; done += 16) {
    int k = len - done < 16 ? len - done : 16;
    for (int i = 0; i < k; ++i) {
      value[3 * i] = kHex[p[done + i] >> 4];
      value[3 * i + 1] = kHex[p[done + i] & 0xF];
      value[3 * i + 2] = ' ';
    }
    // k can be below 16 on the last line, so the terminator goes right after the bytes written and
    // hides what the previous line left in the buffer.
    value[3 * k] = '\0';
    disp_field_text(done == 0 ? label : "0", value);
  }
  return p;
}

// Walks kLmpFeatures over p, which must hold len readable bytes. ext_page0 changes the wording of
// one feature only; the callers set it for page 0 of the extended features.
void lmp_names(const uint8_t *p, int len, bool ext_page0) {
  for (const BitName &b : kLmpFeatures) {
    // Lets a map shorter than the table's 8 octets through: rows beyond its end are skipped, and
    // this also guards the read of p[2] below.
    if (b.octet >= len) continue;
    // Must come before the bit test: shifting a 32-bit value by 255 is undefined, and this row has
    // no name to print.
    if (b.bit == kFlowLagRow) {
      // Bits 4 to 6 count units of 256 bytes. With p[2] = 0x35 the field is 3 and the line says
      // 768 bytes. It is written even when the field is 0.
      disp_cont("Flow control lag = %d bytes", ((p[2] >> 4) & 0x07) * 256);
      continue;
    }
    if (!(p[b.octet] & (1u << b.bit))) continue;
    // In the extended features pairing support is split: this bit speaks for the controller, and
    // page 1 carries the host's, so the name must say which one it is.
    if (ext_page0 && b.octet == 6 && b.bit == 3)
      disp_cont_text("Secure Simple Pairing (Controller Support)");
    else
      disp_cont_text(b.name);
  }
}

// Hex-text lines of one EIR structure's data: 10 bytes a line, at most 240.
void eir_hex_text(const uint8_t *p, size_t n) {
  // The cap limits one structure to 24 lines. With n = 0 the loop does not run and nothing is
  // printed.
  if (n > 240) n = 240;
  for (size_t off = 0; off < n; off += 10) {
    char hex[64];
    char text[11];
    // The offset is decimal and takes 4 characters with its colon and space, or 5 from offset 100
    // on. With 30 more for the bytes, the line stays well inside the 64-byte buffer.
    int used = std::snprintf(hex, sizeof(hex), "%02d: ", static_cast<int>(off));
    for (size_t i = 0; i < 10; ++i) {
      if (off + i < n) {
        uint8_t b = p[off + i];
        hex[used++] = "0123456789ABCDEF"[b >> 4];
        hex[used++] = "0123456789ABCDEF"[b & 0xF];
        hex[used++] = ' ';
        // Only printable ASCII is copied, so control bytes and bytes from 0x7F up cannot disturb
        // the trace line.
        text[i] = (b >= 0x20 && b <= 0x7E) ? static_cast<char>(b) : '.';
      } else {
        // Missing bytes on the last line still fill three columns, so the text column stays
        // aligned with the lines above.
        hex[used++] = ' ';
        hex[used++] = ' ';
        hex[used++] = ' ';
        text[i] = ' ';
      }
    }
    hex[used] = '\0';
    text[10] = '\0';
    // Right-aligning the hex part absorbs the extra digit of offsets from 100 on, so the byte
    // columns do not move.
    disp_line("%73s  %10s", hex, text);
  }
}

}  // namespace

const char *hcidisp_eir_type_name(uint8_t type) { return disp_row_name(eir_type_name, type); }

// Expects the UUID in host order; HCIDispEIR assembles it from little-endian bytes before calling.
const char *hcidisp_uuid_service_name(uint16_t uuid) {
  return disp_row_name(uuid_service_name, uuid);
}

void HCIDispLocalSuppCommands(DispCursor &c, const char *label, int len) {
  const uint8_t *p = map_hex_lines(c, label, len);
  if (p == nullptr) return;
  // The length test comes first, so a map shorter than the table never causes a read past its end;
  // the rows it does not reach print nothing.
  for (const BitName &b : kSuppCommands)
    if (b.octet < len && (p[b.octet] & (1u << b.bit))) disp_cont_text(b.name);
}

void HCIDispLmpFeature(DispCursor &c, const char *label, int len) {
  const uint8_t *p = map_hex_lines(c, label, len);
  if (p == nullptr) return;
  lmp_names(p, len, false);
}

// Hex lines are printed for every page, but names only for pages 0 and 1. Page 1 is checked for
// its first bit alone, so its other bits, and all of any later page, show as hex only.
void HCIDispExtLmpFeature(DispCursor &c, const char *label, int len, int page) {
  const uint8_t *p = map_hex_lines(c, label, len);
  if (p == nullptr) return;
  if (page == 0)
    lmp_names(p, len, true);
  else if (page == 1 && (p[0] & 0x01))
    disp_cont_text("Secure Simple Pairing (Host Support)");
}

// Reads structures made of a length byte, a type byte and data until len is used up, a zero length
// is met, or a structure does not fit.
void HCIDispEIR(DispCursor &c, int len) {
  if (len <= 0 || c.cut()) return;
  disp_line("%40s", "Extended Inquiry Response");
  // The data ends at the given length or at the cursor's end, whichever is nearer.
  const size_t limit = c.pos() + static_cast<size_t>(len);
  // Two ends are watched: the cursor may hold fields after this one, so limit stops the loop at
  // len even when more bytes could be read.
  while (!c.cut() && c.pos() < limit) {
    uint8_t L;
    if (!c.u8(&L)) break;
    // A zero length ends the data early. The cursor then stays just past that byte and is not
    // moved on to limit.
    if (L == 0) break;
    uint8_t T;
    // A length byte in the last position has no type after it. Marking the cursor cut tells later
    // printers that the position can no longer be relied on.
    if (c.pos() >= limit || !c.u8(&T)) {
      c.set_cut();
      disp_truncated("EIR Type");
      break;
    }
    const char *name = hcidisp_eir_type_name(T);
    disp_field(name, "Length = %d, Type = 0x%02X", L, T);
    // L counts the type byte as well as the data, and it is at least 1 here, so n cannot wrap. The
    // bytes 02 01 06 give L = 2, type 0x01 and n = 1.
    size_t n = static_cast<size_t>(L - 1);
    const uint8_t *d;
    // The limit is tested before take, so a structure that claims more than len allows is refused
    // even when the cursor holds enough bytes. Its type and length line is already out by then.
    if (c.pos() + n > limit || !c.take(n, &d)) {
      c.set_cut();
      disp_truncated("");
      break;
    }
    switch (T) {
      case 0x02:
      case 0x03:
        // Runs over whole pairs only: n = 5 prints two UUIDs, and the odd last byte is not shown.
        for (size_t i = 0; i + 2 <= n; i += 2) {
          unsigned u = d[i] | (d[i + 1] << 8);
          disp_field("", " 0x%04X %s", u, hcidisp_uuid_service_name(static_cast<uint16_t>(u)));
        }
        break;
      case 0x04:
      case 0x05:
        for (size_t i = 0; i + 4 <= n; i += 4) {
          // The upper two bytes are cast before shifting because a byte promotes to signed int,
          // where a value of 0x80 or more shifted by 24 would reach the sign bit.
          uint32_t u = d[i] | (d[i + 1] << 8) | (static_cast<uint32_t>(d[i + 2]) << 16) |
                       (static_cast<uint32_t>(d[i + 3]) << 24);
          // A 32-bit UUID that fits in 16 bits names the same service as the short form, so it can
          // use the same table.
          disp_field("", " 0x%08X %s", u,
                     u <= 0xFFFF ? hcidisp_uuid_service_name(static_cast<uint16_t>(u)) : "Unknown");
        }
        break;
      case 0x06:
      case 0x07:
        for (size_t i = 0; i + 16 <= n; i += 16) {
          const uint8_t *u = d + i;
          char digits[33];
          for (int k = 0; k < 16; ++k) {
            // The bytes arrive least significant first, so they are read backwards to print the
            // UUID in its usual reading order, without dashes.
            digits[2 * k] = "0123456789ABCDEF"[u[15 - k] >> 4];
            digits[2 * k + 1] = "0123456789ABCDEF"[u[15 - k] & 0xF];
          }
          digits[32] = '\0';
          const char *uname = "Unknown";
          // When the low 12 bytes match the base and the top two are zero, bytes 12 and 13 are a
          // 16-bit UUID. For example, 0x0B then 0x11 gives 0x110B, AUDIO_SINK.
          if (std::memcmp(u, base_uuid, 12) == 0 && u[14] == 0 && u[15] == 0)
            uname = hcidisp_uuid_service_name(static_cast<uint16_t>(u[12] | (u[13] << 8)));
          disp_field("", " 0x%s %s", digits, uname);
        }
        break;
      case 0x0A:
        // The level is signed: 0xFC prints as -4dBm. A structure with no data prints no power
        // line.
        if (n >= 1) disp_field("", " power = %ddBm", static_cast<int8_t>(d[0]));
        // The same as n > 1. With L = 4 there are three data bytes: one is the power, and the
        // other two are counted and dumped from d + 1.
        if (L > 2) {
          disp_field("", " unknown extra %d bytes", L - 2);
          eir_hex_text(d + 1, n - 1);
        }
        break;
      // Flags, local names, manufacturer data and unknown types all land here; a local name can be
      // read in the text column of the dump.
      default: eir_hex_text(d, n); break;
    }
  }
}
