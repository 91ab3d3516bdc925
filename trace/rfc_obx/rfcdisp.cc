// RFCOMM frame trace decoder.
//
// User data of the data channels is never dumped: it carries SIM access APDUs
// (with the SIM PIN), AT commands such as AT+CPIN, PPP logins and OBEX digests,
// and the decoder cannot tell those channels apart. The header line (length and
// credits) is all a data frame shows. The control channel's lines and the TEST
// pattern dump stay.
#include "rfcdisp.h"

#include <array>
#include <cstdio>
#include <string>

#include "trace_disp.h"

namespace {

// Control octets with the P/F bit (0x10) cleared. The frame decoder clears that bit before
// comparing, so 0x3F on the wire is SABME with pf 1.
constexpr uint8_t kSabme = 0x2F, kUa = 0x63, kDm = 0x0F, kDisc = 0x43, kUih = 0xEF;

const char *frame_name(uint8_t type) {
  switch (type) {
    case kSabme: return "SABME";
    case kUa: return "UA";
    case kDm: return "DM";
    case kDisc: return "DISC";
    case kUih: return "UIH";
    default: return "????";
  }
}

constexpr std::array<const char *, 3> rfc_str_pn_i_bits{"Use UIH frames", "Use UI frames",
                                                        "Use I frames"};
constexpr std::array<const char *, 9> rfc_str_baud_rate{
    "2400", "4800", "7200", "9600", "19200", "38400", "57600", "115200", "230400"};
constexpr std::array<const char *, 4> rfc_str_num_bits{"5 bits", "6 bits", "7 bits", "8 bits"};
constexpr std::array<const char *, 2> rfc_str_num_stop_bits{"1 stop bit", "1.5 stop bits"};
constexpr std::array<const char *, 4> rfc_str_parity_type{"odd", "even", "mark", "space"};

constexpr std::array<const char *, 6> kFlowNames{
    "XON/XOFF on input, ", "XON/XOFF on output, ", "RTR on input, ",
    "RTR on output, ",     "RTC on input, ",       "RTC on output"};
constexpr std::array<const char *, 7> kMaskNames1{"bit rate, ",    "data bits, ",
                                                  "stop bits, ",   "Parity, ",
                                                  "parity type, ", "XON char, ",
                                                  "XOFF char, "};
constexpr std::array<const char *, 6> kMaskNames2{
    "XON/XOFF on input, ", "XON/XOFF on output, ", "RTR on input, ",
    "RTR on output, ",     "RTC on input, ",       "RTC on output, "};

// Bit i selects names[i], and bits without a name are dropped. With kFlowNames, 0x05 gives
// "XON/XOFF on input, RTR on input, ".
template <size_t N>
void append_bits(std::string &out, uint8_t v, const std::array<const char *, N> &names) {
  for (size_t i = 0; i < N; ++i)
    if (v & (1u << i)) out += names[i];
}

// Command types with the two low bits (EA and C/R) cleared; mask a type octet with 0xFC before
// comparing.
enum : uint8_t {
  kMxNsc = 0x10,
  kMxTest = 0x20,
  kMxRls = 0x50,
  kMxFcoff = 0x60,
  kMxPn = 0x80,
  kMxRpn = 0x90,
  kMxFcon = 0xA0,
  kMxMsc = 0xE0,
};

// The value of a multiplexer command (m bytes, all present in the frame).
struct MxValue {
  // Points at the value bytes without owning them, so the frame buffer must outlive this object.
  const uint8_t *v;
  int m;
  // True when byte i is present; otherwise "(truncated)" with the label.
  bool has(int i, const char *label) const {
    // Callers test the highest index they are about to read, so has(5) covers both v[4] and v[5].
    // A short value thus prints the fields it holds, then one truncated line.
    if (i < m) return true;
    disp_truncated(label);
    return false;
  }
};

void mx_line_dlci(const char *name, uint8_t dlci, int d, int scn, int cr, int pf, int n) {
  disp_line("       Mx Ctrl - %6s dlci:%2d [d:%d, scn:%2d] cr:%d pf:%d len:%d", name, dlci, d, scn,
            cr, pf, n);
}
void mx_line_short(const char *name, int cr, int pf, int n) {
  disp_line("       Mx Ctrl - %6s         cr:%d pf:%d len:%d", name, cr, pf, n);
}

// The Mx Ctrl line of MSC, RLS and RPN: the DLCI octet has EA and C/R in bits 0-1.
bool mx_line_v24(const MxValue &x, const char *name, int cr, int pf, int n) {
  // An octet of 0x0B gives dlci 2, d 0 and scn 1. On an empty value the false return tells the
  // caller to stop before it reads further octets.
  if (!x.has(0, "DLCI")) return false;
  const uint8_t dlci = x.v[0] >> 2;
  mx_line_dlci(name, dlci, dlci & 1, x.v[0] >> 3, cr, pf, n);
  return true;
}

void mx_pn(const MxValue &x, int cr, int pf, int n) {
  const uint8_t *v = x.v;
  if (!x.has(0, "DLCI Bits (D)")) return;
  // Unlike MSC, RLS and RPN, PN carries the DLCI unshifted, with no EA or C/R bits below it: 0x13
  // is dlci 19, d 1, scn 9.
  mx_line_dlci("PN", v[0], v[0] & 1, (v[0] & 0x3E) >> 1, cr, pf, n);
  disp_line("   DLCI Bits (D) - 0x%02X", v[0]);
  if (!x.has(1, "Frame Type (I)")) return;
  // The low nibble is the frame type and the high nibble the convergence layer. The nibble can
  // exceed the three-name table, hence the size check.
  const uint8_t i_bits = v[1] & 0x0F;
  disp_line("  Frame Type (I) - %s, 0x%X",
            i_bits < rfc_str_pn_i_bits.size() ? rfc_str_pn_i_bits[i_bits] : "Unknown Frame Type",
            i_bits);
  disp_line(" Conv Layer (CL) - %d", v[1] >> 4);
  if (!x.has(2, "Priority (P)")) return;
  disp_line("    Priority (P) - %d", v[2] & 0x3F);
  if (!x.has(3, "Ack Timer (T)")) return;
  disp_line("   Ack Timer (T) - %d", v[3]);
  if (!x.has(5, "Max Frame (N1)")) return;
  // Low octet first: 0xF0, 0x03 is 240 + 3 * 256 = 1008.
  disp_line("  Max Frame (N1) - %d", v[4] + v[5] * 256);
  if (!x.has(6, "Num xmits (N2)")) return;
  disp_line("  Num xmits (N2) - %d", v[6]);
  if (!x.has(7, "Win Size (K)")) return;
  disp_line("    Win Size (K) - %d", v[7] & 7);
}

void mx_msc(const MxValue &x, int cr, int pf, int n) {
  if (!mx_line_v24(x, "MSC", cr, pf, n)) return;
  if (!x.has(1, "Signals")) return;
  const uint8_t s = x.v[1];
  disp_line("       Signals -    EA:%d FC:%d RTC:%d RTR:%d IC:%d DV:%d", s & 1, (s >> 1) & 1,
            (s >> 2) & 1, (s >> 3) & 1, (s >> 6) & 1, (s >> 7) & 1);
}

void mx_rls(const MxValue &x, int cr, int pf, int n) {
  if (!mx_line_v24(x, "RLS", cr, pf, n)) return;
  int from = 0;
  if (x.m > 1) {
    const uint8_t s = x.v[1];
    // Bit 0 says whether an error is reported at all; bits 1 to 3 name it. A status of 0x03 prints
    // Overrun with L1 and L2 set.
    if (!(s & 1)) {
      disp_line("       Line errs - NONE");
    } else {
      std::string errs = "       Line err(s) - ";
      if (s & 0x02) errs += " Overrun, ";
      if (s & 0x04) errs += " Parity, ";
      if (s & 0x08) errs += " Framing, ";
      disp_line("%s", errs.c_str());
    }
    disp_line("                      (L1: %d, L2: %d, L3: %d, L4: %d)", s & 1, (s >> 1) & 1,
              (s >> 2) & 1, (s >> 3) & 1);
    from = 1;
  }
  // When a status octet is present the dump starts at it, as the DLCI is already on the first
  // line; with the DLCI alone, that one octet is dumped.
  disp_dump_hex(x.v + from, "", x.m - from);
}

void mx_rpn(const MxValue &x, int cr, int pf, int n) {
  if (!mx_line_v24(x, "RPN", cr, pf, n)) return;
  if (x.m <= 1) return;  // a query: the DLCI alone
  const uint8_t *v = x.v;
  if (!x.has(2, "B D S P T")) return;
  // The baud octet is used whole and needs a bound check; the fields of v[2] are masked to the
  // size of their tables. A v[2] of 0x1B reads as 8 bits, 1 stop bit, parity, even.
  const char *baud = v[1] < rfc_str_baud_rate.size() ? rfc_str_baud_rate[v[1]] : "Unknown Baud Rate";
  const char *bits = rfc_str_num_bits[v[2] & 3];
  const char *stop = rfc_str_num_stop_bits[(v[2] >> 2) & 1];
  if (!(v[2] & 0x08))
    disp_line("     B D S P T - %s, %s, %s, %s", baud, bits, stop, "no parity");
  else
    disp_line("     B D S P T - %s, %s, %s, %s, %s", baud, bits, stop, "parity",
              rfc_str_parity_type[(v[2] >> 4) & 3]);
  if (!x.has(3, "FLC")) return;
  std::string flc;
  append_bits(flc, v[3], kFlowNames);
  disp_line("           FLC - %s", flc.c_str());
  if (!x.has(5, "XON, XOFF")) return;
  disp_line("     XON, XOFF - 0x%02x, 0x%02x", v[4], v[5]);
  if (!x.has(7, "PM")) return;
  std::string pm;
  append_bits(pm, v[6], kMaskNames1);
  append_bits(pm, v[7], kMaskNames2);
  disp_line("            PM - %s", pm.c_str());
}

// The multiplexer command in the n information octets of a UIH frame on DLCI 0.
void mx_command(DispCursor &c, int n, int pf) {
  uint8_t type, len1, len2 = 0;
  if (!c.u8(&type)) {
    disp_truncated("Mx Type");
    return;
  }
  uint8_t next;
  // A clear EA bit announces a further type octet. Such types are not decoded: the next octet is
  // shown and the command is dropped.
  if (!(type & 1)) {
    if (c.peek_u8(&next))
      disp_line("Unexpected subsequent type field octet:0x%02X", next);
    else
      disp_truncated("Mx Type");
    return;
  }
  if (!c.u8(&len1)) {
    disp_truncated("Mx Length");
    return;
  }
  // n counts the type and length octets too, so the value should fill n - 2, or n - 3 when a
  // second length octet follows.
  int expected = n - 2;
  if (!(len1 & 1)) {
    if (!c.u8(&len2)) {
      disp_truncated("Mx Length");
      return;
    }
    if (!(len2 & 1)) {
      if (c.peek_u8(&next))
        disp_line("Unexpected 2nd subsequent length field octet:0x%02X", next);
      else
        disp_truncated("Mx Length");
      return;
    }
    expected = n - 3;
  }
  // Each length octet carries seven bits above its EA bit: 0x04, 0x03 is 2 + 1 * 128 = 130, which
  // needs n = 133.
  const int m = (len1 >> 1) + (len2 >> 1) * 128;
  if (m != expected) {
    disp_line("Received data length(%d) is not matched 2nd length indicator(%d)", expected, m);
    return;
  }
  const uint8_t *v = nullptr;
  // Matching lengths do not prove that the bytes are in the buffer, so this must succeed before
  // MxValue points at them.
  if (!c.take(static_cast<size_t>(m), &v)) {
    disp_truncated("Mx Value");
    return;
  }
  const MxValue x{v, m};
  // A type of 0xE3 splits into EA 1, C/R 1 and command 0xE0, which is MSC.
  const int cr = (type >> 1) & 1;
  const uint8_t cmd = type & 0xFC;
  switch (cmd) {
    case kMxPn: mx_pn(x, cr, pf, n); break;
    case kMxMsc: mx_msc(x, cr, pf, n); break;
    case kMxRls: mx_rls(x, cr, pf, n); break;
    case kMxRpn: mx_rpn(x, cr, pf, n); break;
    case kMxTest:
      mx_line_short(rfc_get_mx_name(type), cr, pf, n);
      disp_dump_hex(v, "", m);
      break;
    // Flow control, NSC and unknown commands show only their header line; their value is not
    // dumped.
    default: mx_line_short(rfc_get_mx_name(type), cr, pf, n); break;
  }
}

}  // namespace

// Masks the low bits itself, so callers can pass the raw type octet: 0xE1 and 0xE3 both give MSC.
const char *rfc_get_mx_name(uint8_t type) {
  switch (type & 0xFC) {
    case kMxNsc: return "NSC";
    case kMxTest: return "TEST";
    case kMxRls: return "RLS";
    case kMxFcoff: return "FCOFF";
    case kMxPn: return "PN";
    case kMxRpn: return "RPN";
    case kMxFcon: return "FCON";
    case kMxMsc: return "MSC";
    default: return "????";
  }
}

void RPC_DispRFCOMMFrame(const BT_HDR *p_buf, uint8_t is_received) {
  if (!(ScrProtocolTraceFlag & 0x008) || p_buf == nullptr) return;
  // Stays in scope until the function returns, so the lines mx_command prints are covered as well.
  DispBlockLock lock;
  DispCursor c = DispCursor::of(p_buf);
  uint8_t addr, ctrl, li1, li2 = 0;
  if (!c.u8(&addr)) {
    disp_truncated("Address");
    return;
  }
  if (!(addr & 1)) {
    disp_line("EA in Address must be set to 1");
    return;
  }
  // The short-circuit order matters: li2 is read only when the EA bit of li1 is clear, and
  // otherwise stays 0 without moving the cursor.
  if (!c.u8(&ctrl) || !c.u8(&li1) || (!(li1 & 1) && !c.u8(&li2))) {
    disp_truncated("RFCOMM header");
    return;
  }
  // The second octet has no EA bit here, unlike the multiplexer length, so all eight bits count:
  // 0x04, 0x02 is 2 + 2 * 128 = 258.
  const int length = (li1 & 1) ? (li1 >> 1) : (li1 >> 1) + li2 * 128;
  const int header = (li1 & 1) ? 3 : 4;
  const uint8_t dlci = addr >> 2;
  const int cr = (addr >> 1) & 1;
  const int pf = (ctrl >> 4) & 1;
  const uint8_t type = ctrl & ~0x10;
  // Starts from the buffer's stated length and sheds each non-data part in turn. A 14-octet frame
  // with a 3-octet header, a credit octet and the FCS leaves 9. Too short a frame goes negative
  // and fails the comparison with length.
  int data_len = static_cast<int>(p_buf->len) - header;

  char credit[16] = "";
  // With P/F set, a UIH frame on a data channel has a credit octet before its data. The length
  // field does not count it, so it must come off data_len; on DLCI 0 the bit adds no octet.
  if (type == kUih && dlci != 0 && pf) {
    uint8_t credits;
    if (!c.u8(&credits)) {
      disp_truncated("Credits");
      return;
    }
    snprintf(credit, sizeof(credit), "credit:%d", credits);
    --data_len;
  }
  --data_len;  // the FCS
  if (length != data_len) {
    disp_line("Received data length(%d) is not matched length indicator(%d)", data_len, length);
    return;
  }
  disp_line("%s    - %6s dlci:%2d [d:%d, scn:%2d] cr:%d pf:%d len:%d %s",
            is_received ? "RFCOMM RECV" : "RFCOMM SENT", frame_name(type), dlci, dlci & 1,
            dlci >> 1, cr, pf, length, credit);
  if (type == kUih && dlci == 0) {
    // Limits the multiplexer decoder to the information octets, so the trailing FCS cannot be read
    // as part of a command.
    DispCursor info = c.sub(static_cast<size_t>(length));
    mx_command(info, length, pf);
  }
}
