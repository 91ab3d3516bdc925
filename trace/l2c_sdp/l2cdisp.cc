// L2CAP signalling trace decoder.
#include "l2cdisp.h"

#include <array>
#include <cstdio>

#include "trace_disp.h"

namespace {

// Indexed by the signalling command code, so the order must not change. Code 0 and codes from 20
// up show the first row.
constexpr std::array<const char *, 20> l2c_disp_evt_name{
    "??? Unknown event ???",
    "L2C Command Reject",
    "L2C Connection Request",
    "L2C Connection Response",
    "L2C Configuration Request",
    "L2C Configuration Response",
    "L2C Disconnection Request",
    "L2C Disconnection Response",
    "L2C Echo Request",
    "L2C Echo Response",
    "L2C Information Request",
    "L2C Information Response",
    "L2C Create Channel Request",
    "L2C Create Channel Response",
    "L2C Move Channel Request",
    "L2C Move Channel Response",
    "L2C Move Channel Confirm",
    "L2C Move Channel Confirm Response",
    "L2C Connection Parameter Update Request",
    "L2C Connection Parameter Update Response",
};

// Indexed by information type; row 0 also names the types above 3.
constexpr std::array<const char *, 4> strInfoType{"Invalid", "Connectionless MTU", "Ext Features",
                                                  "Fixed Channels"};

// Indexed by the option type without its hint bit. Row 0 also names types above 7, which
// config_options prints as raw bytes.
constexpr std::array<const char *, 8> strConfigParamType{"Invalid", "MTU", "FTO", "QoS",
                                                         "FCR",     "FCS", "EFS", "EWS"};

constexpr std::array<const char *, 5> kFcrModeName{"Basic", "ReTrans", "FlowContrl", "eRTM",
                                                   "Streaming"};

const char *evt_name(uint8_t code) {
  return code < l2c_disp_evt_name.size() ? l2c_disp_evt_name[code] : l2c_disp_evt_name[0];
}
const char *info_type_name(uint16_t t) {
  return t < strInfoType.size() ? strInfoType[t] : strInfoType[0];
}
// Modes above 4 have no row and show "unknown"; unlike the lookups above, row 0 here is a real
// mode and cannot serve as the fallback.
const char *mode_name(uint8_t m) { return m < kFcrModeName.size() ? kFcrModeName[m] : "unknown"; }

// Extended features (information type 2): {byte, bit, width, name}; every name
// starts in the value column.
struct FeatureLine {
  // byte selects one of the four mask bytes and bit a position in it: {1, 0} is mask bit 8. width
  // is 43 plus the length of name, since "%40s : " fills 43 columns; a 17-character name therefore
  // needs 60. A changed name needs a new width.
  uint8_t byte, bit;
  int width;
  const char *name;
};
constexpr std::array<FeatureLine, 10> kFeatureLines{{
    {0, 0, 60, "Flow Control Mode"},
    {0, 1, 62, "Retransmission Mode"},
    {0, 2, 61, "Bi-directional QoS"},
    {0, 3, 71, "Enhanced Retransmission Mode"},
    {0, 4, 57, "Streaming Mode"},
    {0, 5, 70, "No-FCS-Check Flag Supported"},
    {0, 6, 70, "Extended Flow Specification"},
    {0, 7, 57, "Fixed Channels"},
    {1, 0, 63, "Extended Window Size"},
    {1, 1, 56, "UCD Reception"},
}};

// Exactly one of the two texts is printed for each row, so an absent channel is listed as well.
// bit is the position in the first byte of the channel mask.
struct FixedChannelLine {
  uint8_t bit;
  const char *supported, *unsupported;
};
constexpr std::array<FixedChannelLine, 6> kFixedChannelLines{{
    {1, "L2CAP Signaling Channel      (Supported)", "L2CAP Signaling channel      (Unsupported)"},
    {2, "Connectionless reception     (Supported)", "Connectionless reception     (Unsupported)"},
    {3, "AMP Manager Protocol Channel (Supported)", "AMP Manager Protocol Channel (Unsupported)"},
    {4, "ATT Protocol Channel (Supported)", "ATT Protocol Channel (Unsupported)"},
    {5, "ULP Signalling Channel (Supported)", "ULP Signalling Channel (Unsupported)"},
    {6, "SMP Channel (Supported)", "SMP Channel (Unsupported)"},
}};

// A field of n bytes at the cursor; on a cut its label and "(truncated)" once.
bool field(DispCursor &c, const char *label, size_t n, const uint8_t **p) {
  // Once the cursor is cut, later reads fail silently. Callers can therefore just stop on false,
  // with no message of their own, and the truncation is reported under the label of the first
  // field that did not fit.
  if (c.cut()) return false;
  if (c.take(n, p)) return true;
  disp_truncated(label);
  return false;
}

// "%40s : 0x%x" with a u16 or u8 field.
bool hex16(DispCursor &c, const char *label) {
  // Prints the value and drops it; le16 below hands it to the caller instead. The low byte comes
  // first: 0x40 0x00 prints 0x40.
  const uint8_t *p;
  if (!field(c, label, 2, &p)) return false;
  disp_line("%40s : 0x%x", label, p[0] | (p[1] << 8));
  return true;
}
bool hex8(DispCursor &c, const char *label) {
  const uint8_t *p;
  if (!field(c, label, 1, &p)) return false;
  disp_line("%40s : 0x%x", label, p[0]);
  return true;
}
bool le16(DispCursor &c, const char *label, uint16_t *v) {
  const uint8_t *p;
  if (!field(c, label, 2, &p)) return false;
  *v = static_cast<uint16_t>(p[0] | (p[1] << 8));
  return true;
}
// The two upper bytes are widened to uint32_t before the shift, because a byte of 0x80 or more
// shifted by 24 does not fit a signed int.
bool le32(DispCursor &c, const char *label, uint32_t *v) {
  const uint8_t *p;
  if (!field(c, label, 4, &p)) return false;
  *v = p[0] | (p[1] << 8) | (static_cast<uint32_t>(p[2]) << 16) |
       (static_cast<uint32_t>(p[3]) << 24);
  return true;
}
bool byte(DispCursor &c, const char *label, uint8_t *v) {
  const uint8_t *p;
  if (!field(c, label, 1, &p)) return false;
  *v = p[0];
  return true;
}

// A sub-field line of a QoS, FCR or EFS option: fmt holds the value, the whole
// text right-aligned in width columns.
void sub_line(int width, const char *fmt, uint32_t v) {
  // fmt must hold exactly one conversion for a 32-bit integer, and the finished text must stay
  // below 64 characters or it is shortened. A value wider than its conversion moves the start of
  // the line to the left, not its end.
  char text[64];
  snprintf(text, sizeof(text), fmt, v);
  disp_line("%*s", width, text);
}

// Options of a configuration request or response; remaining is the command
// length less the fixed fields.
void config_options(DispCursor &c, int remaining, bool response) {
  char label[40];
  char line[96];
  // Two limits end the loop: remaining, which counts down the command's own option bytes, and the
  // cursor, which is cut when the packet runs out first.
  while (remaining > 0 && !c.cut()) {
    uint8_t type, olen;
    if (!byte(c, "Option", &type) || !byte(c, "Option", &olen)) break;
    // The top bit marks a hint and the other seven select the option: 0x81 is a hinted MTU.
    const bool hint = type & 0x80;
    const uint8_t kind = type & 0x7F;
    snprintf(label, sizeof(label), hint ? "Option (hint) %s" : "Option %s",
             kind < strConfigParamType.size() ? strConfigParamType[kind] : strConfigParamType[0]);
    // Hints and unknown types are dumped as raw bytes and not interpreted. One with length 0
    // prints nothing, since L2CDispArray1 writes no row for an empty count.
    if (hint || kind < 1 || kind > 7) {
      L2CDispArray1(c, label, olen);
    } else if (kind == 1 || kind == 2 || kind == 7) {
      uint16_t v;
      if (!le16(c, label, &v)) break;
      // "%40s : " takes 43 columns and "%5d (0x%04x)" takes 14, so width 57 puts the colon under
      // those of the other fields. Bytes 0x01 0x02 0xa0 0x02 show MTU 672 (0x02a0).
      snprintf(line, sizeof(line), "%s : %5d (0x%04x)", label, v, v);
      disp_line("%57s", line);
    } else if (kind == 3) {
      snprintf(line, sizeof(line), "%s : ", label);
      disp_line("%43s", line);
      uint8_t flags, service;
      if (!byte(c, "Flags", &flags)) break;
      sub_line(52, "Flags           %5d", flags);
      if (!byte(c, "Service Type", &service)) break;
      sub_line(52, "Service Type    %5d", service);
      static constexpr const char *kQos[5] = {"Token Rate      %5d", "Token Bucket    %5d",
                                              "Peak Bandwidth  %5d", "Latency         %5d",
                                              "Delay Variation %5d"};
      for (const char *fmt : kQos) {
        uint32_t v;
        // Leaves only the inner loop; the outer one then ends because the cursor is cut.
        if (!le32(c, "QoS", &v)) break;
        sub_line(52, fmt, v);
      }
    } else if (kind == 4) {
      // The heading ends at column 43 with its value left empty; the sub-fields follow on lines of
      // their own.
      snprintf(line, sizeof(line), "%s : ", label);
      disp_line("%43s", line);
      uint8_t mode, win, max_tx;
      if (!byte(c, "Mode", &mode)) break;
      snprintf(line, sizeof(line), "Mode         %5d(%s)", mode, mode_name(mode));
      disp_line("%52s", line);
      if (!byte(c, "Tx Win Size", &win)) break;
      sub_line(52, "Tx Win Size  %5d", win);
      if (!byte(c, "Max Transmit", &max_tx)) break;
      sub_line(52, "Max Transmit %5d", max_tx);
      static constexpr const char *kFcr[3] = {"Rtrans t-out %5d", "Mon t-out    %5d",
                                              "MPS          %5d"};
      for (const char *fmt : kFcr) {
        uint16_t v;
        if (!le16(c, "FCR", &v)) break;
        sub_line(52, fmt, v);
      }
    } else if (kind == 5) {
      uint8_t v;
      if (!byte(c, label, &v)) break;
      const char *what = v == 0 ? "Bypass FCS" : v == 1 ? "Use FCS" : "Unknown Value";
      snprintf(line, sizeof(line), "%s : %5d (%s)", label, v, what);
      // A request's line width follows its text; a response always uses 61.
      const int width = response ? 61 : (v == 0 ? 61 : v == 1 ? 58 : 64);
      // The texts are 10, 7 and 13 characters long, and 61, 58 and 64 differ by the same amounts,
      // so the request lines all start in one column. In a response "Use FCS" starts three columns
      // further right.
      disp_line("%*s", width, line);
    } else {  // 6 EFS
      snprintf(line, sizeof(line), "%s : ", label);
      disp_line("%43s", line);
      uint8_t ident, service;
      uint16_t sdu;
      if (!byte(c, "Identifier", &ident)) break;
      sub_line(55, "Identifier     %10d", ident);
      if (!byte(c, "Service Type", &service)) break;
      sub_line(55, "Service Type   %10d", service);
      if (!le16(c, "Maximum SDU", &sdu)) break;
      sub_line(55, "Maximum SDU        0x%04x", sdu);
      static constexpr const char *kEfs[3] = {"SDU Inter-Arr  0x%08x", "Access Latency 0x%08x",
                                              "Flush Timeout  0x%08x"};
      for (const char *fmt : kEfs) {
        uint32_t v;
        if (!le32(c, "EFS", &v)) break;
        sub_line(55, fmt, v);
      }
    }
    // The two extra bytes are the option's type and length. A configuration request with command
    // length 8 passes 4 here, and one MTU option with olen 2 brings it to 0.
    remaining -= olen + 2;
  }
}

// The destination CID and the flags take 4 bytes, and the rest of the command is options. Bit 0 of
// the flags tells that more requests follow.
void config_request(DispCursor &c, int n) {
  uint16_t dcid, flags;
  if (!le16(c, "Destination CID", &dcid)) return;
  disp_line("%40s : %d (0x%04x)", "Destination CID", dcid, dcid);
  if (!le16(c, "Flags", &flags)) return;
  disp_line("%40s : 0x%04x", (flags & 1) ? "Flags (not last request)" : "Flags (last request)",
            flags);
  config_options(c, n - 4, false);
}

void config_response(DispCursor &c, int n) {
  uint16_t scid, flags, result;
  if (!le16(c, "Source CID", &scid)) return;
  disp_line("%40s : %d (0x%04x)", "Source CID", scid, scid);
  if (!le16(c, "Flags", &flags)) return;
  disp_line("%40s : 0x%04x", (flags & 1) ? "Flags (not last response)" : "Flags (last response)",
            flags);
  // The result makes the fixed part 6 bytes, 2 more than in a request.
  if (!le16(c, "Result", &result)) return;
  disp_line("%40s : %d (0x%04x)", "Result", result, result);
  config_options(c, n - 6, true);
}

void information_response(DispCursor &c, int n) {
  uint16_t type, result;
  if (!le16(c, "InfoType", &type)) return;
  disp_line("%40s : %s", "InfoType", info_type_name(type));
  if (!le16(c, "Result", &result)) return;
  disp_line("%40s : 0x%x", "Result", result);
  // A non-zero result ends the decoding here, so no information data is read or shown for it.
  if (result != 0) return;
  const uint8_t *p;
  switch (type) {
    case 1:
      hex16(c, "MTU");
      return;
    case 2:
      if (!field(c, "Ext Features", 4, &p)) return;
      // With no feature bit set, the "Supported : " heading is left out as well.
      if ((p[0] | p[1] | p[2] | p[3]) == 0) return;
      disp_line("%43s", "Supported : ");
      for (const auto &f : kFeatureLines)
        if (p[f.byte] & (1u << f.bit)) disp_line("%*s", f.width, f.name);
      return;
    case 3:
      // All 8 mask bytes are consumed, though only the first is examined. A first byte of 0x06
      // shows signalling and connectionless reception as supported and the other four as
      // unsupported.
      if (!field(c, "Fixed Channels", 8, &p)) return;
      for (const auto &f : kFixedChannelLines) {
        // "(Unsupported)" is two characters longer than "(Supported)", and the widths 83 and 85
        // make up for it: a row starts in the same column either way.
        if (p[0] & (1u << f.bit))
          disp_line("%83s", f.supported);
        else
          disp_line("%85s", f.unsupported);
      }
      return;
    default:
      // The type and result take 4 bytes of the command; the rest is dumped. A result of zero or
      // less prints nothing.
      L2CDispArray1(c, "Data", n - 4);
  }
}

// The data of one command, read in field order. Sets *error_mark for the
// commands that report their own fault.
void command(DispCursor &c, uint8_t code, uint16_t clen, uint16_t buf_len, bool *error_mark) {
  // The && chains and nested ifs below read fields in wire order and stop at the first one that is
  // cut. clen matters only where the size varies: for configuration options, echo data and
  // information data, and in the unknown command line.
  uint16_t v;
  switch (code) {
    case 1:
      if (!le16(c, "Reason", &v)) return;
      if (v == 0) {
        disp_line("%40s : %s (0x%04x)", "Reason", "Command Not Understood", 0);
      } else if (v == 1) {
        disp_line("%40s : %s (0x%04x)", "Reason", "Signalling MTU exceeded", 1);
        uint16_t mtu;
        if (le16(c, "Max Signalling MTU", &mtu)) disp_line("%40s : %d", "Max Signalling MTU", mtu);
      } else if (v == 2) {
        disp_line("%40s : %s (0x%04x)", "Reason", "Invalid CID in request", 2);
        if (hex16(c, "Local Channel ID")) hex16(c, "Remote Channel ID");
      } else {
        disp_line("%40s : ?? Unknown ?? (%02x)", "reason", v);
      }
      return;
    case 2:
      if (hex16(c, "PSM")) hex16(c, "Source CID");
      return;
    case 3:
    // Codes 3 and 13 have the same four fields, so they share one branch; 6 with 7 and 8 with 9 do
    // likewise.
    case 13:
      if (hex16(c, "Destination CID") && hex16(c, "Source CID") && hex16(c, "Result"))
        hex16(c, "Status");
      return;
    case 4:
      config_request(c, clen);
      return;
    case 5:
      // A response longer than the whole packet is not decoded at all.
      if (buf_len < clen) {
        *error_mark = true;
        return;
      }
      config_response(c, clen);
      return;
    case 6:
    case 7:
      if (hex16(c, "Destination CID")) hex16(c, "Source CID");
      return;
    case 8:
    case 9:
      L2CDispArray1(c, "Data", clen);
      return;
    case 10:
      if (le16(c, "InfoType", &v)) disp_line("%40s : %s", "InfoType", info_type_name(v));
      return;
    case 11:
      information_response(c, clen);
      return;
    case 12:
      if (hex16(c, "PSM") && hex16(c, "Source CID")) hex8(c, "Controller ID");
      return;
    case 14:
      if (hex16(c, "Destination CID")) hex8(c, "Controller ID");
      return;
    case 15:
      if (hex16(c, "Source CID")) hex16(c, "Result");
      return;
    case 16:
      if (hex16(c, "Initiator CID")) hex16(c, "Result");
      return;
    case 17:
      hex16(c, "Initiator CID");
      return;
    case 18:
      if (hex16(c, "Interval Min") && hex16(c, "Interval Max") && hex16(c, "Latency"))
        hex16(c, "Timeout");
      return;
    case 19:
      hex16(c, "Status");
      return;
    default:
      disp_line("Error - Unknown L2CAP command: %u [0x%02x] Length: %d", code, code, clen);
      *error_mark = true;
      return;
  }
}

}  // namespace

bool L2CDispArray1(DispCursor &c, const char *label, int count) {
  // An empty or negative count writes no row, and the result then only tells whether the cursor is
  // still whole. Callers may pass a length minus its fixed part without checking it first.
  if (count <= 0) return !c.cut();
  const uint8_t *p;
  // The whole block is taken at once, so if any part is missing only the truncation is shown and
  // none of the bytes.
  if (!field(c, label, static_cast<size_t>(count), &p)) return false;
  const char *lab = label;
  // Three characters for each of 16 bytes, plus the terminator.
  char value[16 * 3 + 1];
  // Writes 16 bytes to a row, so 20 bytes give one row of 16 and one of 4. Rows after the first
  // carry the label "0".
  for (int done = 0; done < count; done += 16) {
    const int n = count - done < 16 ? count - done : 16;
    for (int i = 0; i < n; ++i) snprintf(value + 3 * i, 4, "%02x ", p[done + i]);
    value[3 * n] = '\0';
    disp_line("%40s : %s", lab, value);
    lab = "0";
  }
  return true;
}

void RPC_DispL2CCmd(const BT_HDR *p_buf, uint8_t is_received) {
  if (!(ScrProtocolTraceFlag & 0x004) || p_buf == nullptr) return;
  DispCursor acl = DispCursor::of(p_buf);
  const uint8_t *hdr;
  // 4 bytes of ACL header and 4 of L2CAP header (length and channel).
  if (!acl.take(8, &hdr)) return;  // no L2CAP header to tell the channel

  const uint8_t pb = (hdr[1] >> 4) & 0x03;
  // The packet boundary flag is in bits 4 and 5 of the second byte: 0x20 gives 2. Only packets
  // that start an L2CAP frame pass, as a continuation has no L2CAP header at this position. A
  // received start has 2, a sent one 0 or 2.
  if (is_received ? pb != 2 : (pb != 0 && pb != 2)) return;
  const uint16_t l2c_len = static_cast<uint16_t>(hdr[4] | (hdr[5] << 8));
  const uint16_t cid = static_cast<uint16_t>(hdr[6] | (hdr[7] << 8));
  // Channel 1 is the BR/EDR signalling channel and channel 5 the LE one.
  if (cid != 1 && cid != 5) return;

  // Taken only after all the filters, so packets that print nothing never take the lock, and held
  // to the end so the lines of one packet belong together.
  DispBlockLock lock;
  // The commands end at the L2CAP length; reads stop at the bytes present.
  DispCursor c(acl.here(), l2c_len, acl.left());
  bool error_mark = false;
  // One packet may carry several commands back to back. Each pass reads a 4-byte header (code,
  // identifier, little-endian length) and then the command's data from the same cursor.
  while (c.pos() < c.declared() && !c.cut()) {
    // A header that the L2CAP length cannot hold is a length fault, not a cut.
    if (c.declared() - c.pos() < 4) break;
    const uint8_t *h;
    if (!field(c, "Command", 4, &h)) break;
    const uint8_t code = h[0];
    const uint8_t id = h[1];
    const uint16_t clen = static_cast<uint16_t>(h[2] | (h[3] << 8));
    if (is_received)
      disp_line("L2CAP RECV Command.  Name: %s (0x%02x) ID: 0x%02x, Len: %d", evt_name(code),
                code, id, clen);
    else
      disp_line("L2CAP SENT Command.  Name: %s (0x%02x) ID 0x%02x, len %d", evt_name(code), code,
                id, clen);
    disp_line("%40s : %02x", "Channel ID", cid);
    command(c, code, clen, p_buf->len, &error_mark);
  }
  // error_mark covers the whole packet: once a command has set it, this general length message is
  // left out.
  if (!c.length_ok() && !error_mark)
    disp_line("ERROR - parameter length wrong for the command op_code");
  disp_line("--");
}
