/*
 * Turns a BNEP packet into trace lines. RPC_DispBnep reads the type byte, the addresses and
 * protocol that the type carries, the chain of extension headers and an optional 802.1P tag, then
 * passes an IPv4 or ARP payload to its decoder. One DispCursor runs through these steps, so their
 * order follows the packet layout. A field that is not wholly there cuts the cursor, and later
 * steps test for this and stop. The BNEPDisp printers also serve the payload decoders.
 */
#include "bnepdisp.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr const char *kPktType[] = {"General Ethernet", "Control Msg", "Compressed Ethernet",
                                    "Compressed Ethernet Src", "Compressed Ethernet Dst"};
constexpr const char *kFilterRsp[] = {"OK", "Unsupported", "Bad Range", "Max Reached",
                                      "Security Error"};
constexpr const char *kCtrlName[] = {"Not understood",   "Connection request", "Connection response",
                                     "Filter set",       "Filter resp",        "Multicast set",
                                     "Multicast resp"};

constexpr uint16_t kProtoIpv4 = 0x0800;
constexpr uint16_t kProtoArp = 0x0806;
constexpr uint16_t kProto8021P = 0x8100;

constexpr char kHexUp[] = "0123456789ABCDEF";

const char *proto_name(uint16_t t) {
  switch (t) {
    case kProtoIpv4: return "IPv4";
    case kProtoArp: return "ARP";
    case kProto8021P: return "802.1P";
    case 0x86DD: return "IPv6";
    default: return "";
  }
}

inline uint16_t be16(const uint8_t *p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t be32(const uint8_t *p) {
  // The casts come before the shifts because a byte promotes to int, and 0x80 shifted left by 24
  // does not fit a signed 32-bit int.
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

// Takes an n-byte field or prints its "(truncated)" line (once: nothing after a cut).
bool field(DispCursor &c, const char *label, size_t n, const uint8_t **p) {
  if (c.cut()) return false;
  if (!c.take(n, p)) {
    disp_truncated(label);
    return false;
  }
  return true;
}

// Leaves *proto untouched when the field is cut; the caller uses the value to choose the payload
// decoder.
bool disp_protocol(DispCursor &c, uint16_t *proto) {
  const uint8_t *p;
  if (!field(c, "Protocol", 2, &p)) return false;
  *proto = be16(p);
  DispLine("Protocol").chars("0x", 2).hex(*proto, 4).chars("  ", 2).str(proto_name(*proto)).emit();
  return true;
}

// 12 upper-case hex digits of a 6-byte address.
void addr_text(const uint8_t *p, char *out) {
  // High nibble first, so 0x3C becomes "3C". out needs 13 bytes: 12 digits and the terminator.
  for (int i = 0; i < 6; ++i) {
    out[2 * i] = kHexUp[p[i] >> 4];
    out[2 * i + 1] = kHexUp[p[i] & 0xF];
  }
  out[12] = '\0';
}

void disp_filter_rsp(DispCursor &c) {
  const uint8_t *p;
  if (!field(c, "Response Code", 2, &p)) return;
  uint16_t code = be16(p);
  disp_field("Response Code", "%s (%d)", disp_name_at(kFilterRsp, code, "?? Unknown ??"), code);
}

// A control message of the given type; its data from the cursor.
void disp_control(DispCursor &c, uint8_t type) {
  disp_field("Command", "%s (%d)", disp_name_at(kCtrlName, type, "?? Unknown ??"), type);
  const uint8_t *p;
  switch (type) {
    case 0:
      if (!field(c, "Command Not Understood", 1, &p)) return;
      disp_field("Command Not Understood", "?? Unknown ?? (0x%x)", p[0]);
      return;
    case 1: {
      uint8_t s;
      // The size is peeked so that BNEPDisp1 below can still read and print the same byte. On
      // failure no field printer runs, hence the truncation line and the cut made by hand.
      if (!c.peek_u8(&s)) {
        disp_truncated("UUID Size");
        c.set_cut();
        return;
      }
      BNEPDisp1(c, "UUID Size");
      // The size picks the printer for both UUIDs; values other than 4 and 16 take the two-byte
      // form. The source is tried only if the destination was complete.
      if (s == 4) {
        if (BNEPDisp4(c, "Dest UUID")) BNEPDisp4(c, "Src UUID");
      } else if (s == 16) {
        if (BNEPDisp16(c, "Dest UUID")) BNEPDisp16(c, "Src UUID");
      } else {
        if (BNEPDisp2(c, "Dest UUID")) BNEPDisp2(c, "Src UUID");
      }
      return;
    }
    case 2:
      BNEPDisp2(c, "Response Code");
      return;
    case 3: {
      if (!field(c, "List Length", 2, &p)) return;
      // List Length counts bytes and a range is two 16-bit values, so a length of 8 gives 2
      // ranges. If the data holds fewer than the length claims, field ends the loop.
      unsigned n = be16(p) / 4;
      disp_field("Number of Protocol Ranges", "%d", n);
      for (unsigned i = 1; i <= n; ++i) {
        char label[32];
        std::snprintf(label, sizeof(label), "Range %u  Start", i);
        const uint8_t *r;
        if (!field(c, label, 4, &r)) return;
        disp_field(label, "0x%04x   End: 0x%04x", be16(r), be16(r + 2));
      }
      return;
    }
    case 4:
    case 6:
      disp_filter_rsp(c);
      return;
    case 5: {
      if (!field(c, "List Length", 2, &p)) return;
      // Here a range is two 6-byte addresses, so a length of 24 gives 2.
      unsigned n = be16(p) / 12;
      disp_field("Number of Addr Ranges", "%d", n);
      for (unsigned i = 1; i <= n; ++i) {
        char label[32];
        std::snprintf(label, sizeof(label), "Range %u  Start", i);
        const uint8_t *r;
        if (!field(c, label, 12, &r)) return;
        char start[13], end[13];
        addr_text(r, start);
        addr_text(r + 6, end);
        disp_field(label, "%s   End: %s", start, end);
      }
      return;
    }
    default:
      return;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
bool BNEPDisp1(DispCursor &c, const char *label) { return disp_u8(c, label); }
bool BNEPDisp2(DispCursor &c, const char *label) { return disp_u16be(c, label); }

bool BNEPDisp4(DispCursor &c, const char *label) {
  const uint8_t *p;
  if (!field(c, label, 4, &p)) return false;
  uint32_t v = be32(p);
  DispLine(label).dec_hex(v, 4).emit();
  return true;
}

bool BNEPDisp16(DispCursor &c, const char *label) {
  const uint8_t *p;
  if (!field(c, label, 16, &p)) return false;
  disp_field(label, "0x %04x.%04x.%04x.%04x", be32(p), be32(p + 4), be32(p + 8), be32(p + 12));
  return true;
}

bool BNEPDispIpAddr(DispCursor &c, const char *label) {
  const uint8_t *p;
  if (!field(c, label, 4, &p)) return false;
  DispLine(label).dec(p[0]).chr('.').dec(p[1]).chr('.').dec(p[2]).chr('.').dec(p[3]).emit();
  return true;
}

bool BNEPDispBdAddr(DispCursor &c, const char *label) {
  const uint8_t *p;
  if (!field(c, label, 6, &p)) return false;
  DispLine line(label);
  for (int i = 0; i < 6; ++i) line.hex(p[i], 2).chr(' ');
  line.emit();
  return true;
}

bool BNEPDispArray1(DispCursor &c, const char *label, size_t count) {
  // An empty list prints nothing and succeeds, while a cut cursor fails whatever the count.
  if (c.cut() || count == 0) return !c.cut();
  size_t have = count < c.left() ? count : c.left();
  const uint8_t *p = c.here();
  // Rows are read through p while the cursor stays put. With count 20 and 18 bytes left, a row of
  // 16 and a row of 2 print, then a truncation line labelled "0", and the result is false.
  for (size_t done = 0; done < have; done += 16) {
    size_t k = have - done < 16 ? have - done : 16;
    DispLine line(done == 0 ? DispLabel(label) : DispLabel("0"));
    for (size_t i = 0; i < k; ++i) line.hex(p[done + i], 2).chr(' ');
    line.emit();
  }
  if (have < count) {
    disp_truncated(have == 0 ? label : "0");
    c.set_cut();
    return false;
  }
  c.skip(count);
  return true;
}

// A plain control message has no length byte and reads straight from c; an extension header starts
// with its length and is confined to that many bytes.
void DispBnepCtrl(DispCursor &c, uint8_t type, bool is_ext) {
  if (!is_ext) {
    disp_control(c, type);
    return;
  }
  disp_text("---");
  disp_text("--- Extension header begin ---");
  uint8_t m;
  if (!c.u8(&m)) {
    disp_truncated("Extension Length");
  } else {
    // The extension's own bytes; the next header starts after all of them.
    DispCursor ext = c.sub(m);
    if (type == 0) {
      disp_line("%40s", "Control extension header");
      disp_field("Extension Length", "%u (0x%02x)", m, m);
      // The control type is the first of the m bytes, so it is read from ext; an m of 0 has no
      // room for it and shows Command as truncated.
      uint8_t ctl;
      if (!ext.u8(&ctl))
        disp_truncated("Command");
      else
        disp_control(ext, ctl);
    } else {
      disp_field("Data extension type", "%u (0x%02x)", type, type);
      disp_field("Extension Length", "%u (0x%02x)", m, m);
      // An extension of 40 bytes shows its first 16 under the other label. The remaining 24 need
      // no skipping here, since ext is separate from c.
      if (m <= 16)
        BNEPDispArray1(ext, "Data bytes", m);
      else
        BNEPDispArray1(ext, "Next few bytes", 16);
    }
  }
  disp_text("--- Extension header end ---");
  disp_text("---");
}

void RPC_DispBnep(const BT_HDR *p_msg, uint8_t is_rcvd) {
  if (p_msg == nullptr) return;
  DispBlockLock lock;
  const char *dir = is_rcvd ? "RECV" : "SENT";
  DispCursor c = DispCursor::of(p_msg);
  uint8_t b0;
  if (!c.u8(&b0)) {
    disp_line("BNEP %s Packet: (truncated)  Len: %d", dir, p_msg->len);
    return;
  }
  // The low seven bits are the packet type and the top bit says that an extension header follows:
  // 0x82 is type 2 with an extension.
  uint8_t type = b0 & 0x7F;
  bool ext = (b0 & 0x80) != 0;
  disp_line("BNEP %s Packet: %s (0x%02x)  Ext: %d  Len: %d", dir,
            disp_name_at(kPktType, type, "?? Unknown ??"), type, ext ? 1 : 0, p_msg->len);
  uint16_t proto = 0;
  // Stays false for control and unknown types, which keeps them out of the payload step at the
  // end.
  bool has_proto = false;
  switch (type) {
    case 0:
      if (!BNEPDispBdAddr(c, "Dst Addr") || !BNEPDispBdAddr(c, "Src Addr")) return;
      has_proto = disp_protocol(c, &proto);
      break;
    case 1: {
      uint8_t ctl;
      if (!c.u8(&ctl)) {
        disp_truncated("Command");
        return;
      }
      DispBnepCtrl(c, ctl, false);
      break;
    }
    case 2:
      has_proto = disp_protocol(c, &proto);
      break;
    case 3:
      if (!BNEPDispBdAddr(c, "Src Addr")) return;
      has_proto = disp_protocol(c, &proto);
      break;
    case 4:
      if (!BNEPDispBdAddr(c, "Dst Addr")) return;
      has_proto = disp_protocol(c, &proto);
      break;
    default:
      break;
  }
  if (c.cut()) return;
  // The top bit of an extension's type byte announces one more header, so a type byte of 0x80 and
  // then one of 0x00 make two. The test of left() ends a chain that promises more than the packet
  // holds.
  while (ext && c.left() > 0) {
    uint8_t x = 0;
    if (!c.u8(&x)) break;
    DispBnepCtrl(c, x & 0x7F, true);
    ext = (x & 0x80) != 0;
  }
  if (c.cut() || !has_proto) return;
  // The tag sits between protocol 0x8100 and the real one. The second disp_protocol overwrites
  // proto, so the choice below is made on the inner type.
  if (proto == kProto8021P && c.left() > 0) {
    const uint8_t *tag;
    if (!field(c, "802.1P header bytes", 2, &tag)) return;
    disp_field("802.1P header bytes", "%02X.%02X", tag[0], tag[1]);
    if (!disp_protocol(c, &proto)) return;
  }
  // The payload decoders build their own cursors over the remaining bytes. Other protocols, IPv6
  // among them, get no payload lines.
  if (proto == kProtoIpv4 && c.left() > 0)
    BNEPDispIp(c.here(), c.end());
  else if (proto == kProtoArp && c.left() > 0)
    BNEPDispArp(c.here(), c.end());
}
