// BNEP payloads: IPv4 with TCP, UDP, ICMP and DHCP, and ARP. Each function stops
// at the first field that starts at the packet end; a field cut inside prints
// "(truncated)".
#include <cstdio>

#include "bnepdisp.h"

namespace {

// One full row of BNEPDispArray1.
constexpr size_t kSampleMax = 16;

inline uint16_t be16(const uint8_t *p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// True when the next field starts before the end (and nothing was cut).
inline bool more(const DispCursor &c) { return !c.cut() && c.left() > 0; }

// "%40s : %u (0x%04x)" of a 2-byte field (the IPv4 length and ARP types).
bool disp2(DispCursor &c, const char *label) { return BNEPDisp2(c, label); }

void sample(DispCursor &c) {
  if (!more(c)) return;
  // Clamped to the bytes left, so a short payload prints without a truncation line.
  size_t n = c.left() < kSampleMax ? c.left() : kSampleMax;
  BNEPDispArray1(c, "Next few bytes", n);
}

// The fixed header adds up to 20 bytes. Offset is printed but not used to skip TCP options, so any
// options appear at the start of the sample.
void disp_tcp(DispCursor &c) {
  static const char *const k2a[] = {"TCP Header    Source Port", "Dest Port"};
  for (const char *l : k2a)
    if (!more(c) || !BNEPDisp2(c, l)) return;
  if (!more(c) || !BNEPDisp4(c, "Sequence")) return;
  if (!more(c) || !BNEPDisp4(c, "Ack")) return;
  if (!more(c) || !BNEPDisp1(c, "Offset")) return;
  if (!more(c) || !BNEPDisp1(c, "Flags")) return;
  static const char *const k2b[] = {"Window", "Checksum", "Urgent Ptr"};
  for (const char *l : k2b)
    if (!more(c) || !BNEPDisp2(c, l)) return;
  sample(c);
}

void disp_udp(DispCursor &c) {
  if (!more(c) || !BNEPDisp2(c, "UDP Header    Source Port")) return;
  // Read ahead because BNEPDisp2 prints the port without handing it back. With one byte left,
  // dport stays 0 and BNEPDisp2 reports the cut.
  uint16_t dport = 0;
  if (!more(c)) return;
  if (c.left() >= 2) dport = be16(c.here());
  if (!BNEPDisp2(c, "Dest Port")) return;
  if (!more(c) || !BNEPDisp2(c, "UDP Length")) return;
  if (!more(c) || !BNEPDisp2(c, "Checksum")) return;
  // Ports 67 and 68 are the DHCP server and client. BNEPDispDHCP works on its own cursor, so c
  // still stands at the UDP payload afterwards.
  if ((dport == 67 || dport == 68) && more(c)) BNEPDispDHCP(c.here(), c.end());
  // The sample shows the first bytes after the UDP header, DHCP or not.
  sample(c);
}

void disp_icmp(DispCursor &c) {
  if (!more(c) || !BNEPDisp1(c, "ICMP Header    Type")) return;
  if (!more(c) || !BNEPDisp1(c, "Flags")) return;
  static const char *const k2[] = {"Checksum", "ID", "Sequence"};
  for (const char *l : k2)
    if (!more(c) || !BNEPDisp2(c, l)) return;
  sample(c);
}

}  // namespace

const uint8_t *BNEPDispIp(const uint8_t *p, const uint8_t *end) {
  if (p == nullptr || end <= p) return p;
  DispCursor c(p, static_cast<size_t>(end - p));
  // Kept now because the header length is needed after the cursor has passed this byte.
  uint8_t ver_ihl = p[0];
  if (!BNEPDisp1(c, "IP Header       Len/Ver")) return c.here();
  if (!more(c) || !BNEPDisp1(c, "Type of Service")) return c.here();
  if (!more(c) || !disp2(c, "Total Length")) return c.here();
  if (!more(c) || !BNEPDisp2(c, "IP Id")) return c.here();
  uint16_t frag = 0;
  if (!more(c)) return c.here();
  if (c.left() >= 2) frag = be16(c.here());
  if (!BNEPDisp2(c, "Fragment Offset")) return c.here();
  if (!more(c) || !BNEPDisp1(c, "Time to Live")) return c.here();
  if (!more(c)) return c.here();
  // The more() test above guarantees this byte, so it can be read directly and then skipped by
  // hand.
  uint8_t proto = c.here()[0];
  c.skip(1);
  disp_field("Protocol", "%d  %s", proto,
             proto == 6 ? "TCP" : proto == 17 ? "UDP" : proto == 1 ? "ICMP" : "");
  if (!more(c) || !BNEPDisp2(c, "Checksum")) return c.here();
  if (!more(c) || !BNEPDispIpAddr(c, "Source IP Addr")) return c.here();
  if (!more(c) || !BNEPDispIpAddr(c, "Dest IP Addr")) return c.here();

  // The header length counts 32-bit words; options fill what passes 20 bytes.
  unsigned ihl = ver_ihl & 0x0F;
  if (ihl < 5) {
    disp_text("Bad IP header length");
    sample(c);
    return c.here();
  }
  if (ihl > 5 && more(c)) {
    // An ihl of 7 means (7 - 5) * 4 = 8 option bytes. They must be passed so that the transport
    // header is read from its first byte.
    if (!BNEPDispArray1(c, "IP Options", (ihl - 5) * 4u)) return c.here();
  }
  // A fragment other than the first carries no transport header.
  if ((frag & 0x1FFF) != 0) {
    // The mask drops the three flag bits and keeps the 13-bit offset: 0x4000 goes on to the
    // switch, while 0x2001 ends here.
    sample(c);
    return c.here();
  }
  switch (proto) {
    case 6: disp_tcp(c); break;
    case 17: disp_udp(c); break;
    case 1: disp_icmp(c); break;
    default: sample(c); break;
  }
  return c.here();
}

const uint8_t *BNEPDispDHCP(const uint8_t *p, const uint8_t *end) {
  if (p == nullptr || end <= p) return p;
  DispCursor c(p, static_cast<size_t>(end - p));
  // Read before the first printer call because the opcode chooses that call's label.
  uint8_t op = p[0];
  const char *op_label = op == 1   ? "DHCP       Request"
                         : op == 2 ? "DHCP       Reply"
                                   : "DHCP       OpCode ???";
  if (!BNEPDisp1(c, op_label)) return c.here();
  if (!more(c) || !BNEPDisp1(c, "H/w type")) return c.here();
  if (!more(c) || !BNEPDisp1(c, "H/w Addr Length")) return c.here();
  if (!more(c) || !BNEPDisp1(c, "Hops")) return c.here();
  if (!more(c) || !BNEPDisp4(c, "XID")) return c.here();
  if (!more(c) || !BNEPDisp2(c, "Seconds")) return c.here();
  if (!more(c) || !BNEPDisp2(c, "Flags")) return c.here();
  static const char *const kAddr[] = {"Client IP Addr", "Your IP Addr", "Next Server IP Addr",
                                      "Relay Agent IP Addr"};
  for (const char *l : kAddr)
    if (!more(c) || !BNEPDispIpAddr(c, l)) return c.here();
  // Samples at fixed offsets of the message.
  static const struct {
    size_t offset;
    const char *label;
  } kSamples[] = {{28, "Client Hw Addr"}, {44, "Server Host Name"}, {108, "Boot File Name"},
                  {236, "Options"}};
  // The fields above take 28 bytes, so the first sample needs no skip, and its 16 bytes end at 44,
  // the second offset. From 60 the loop skips 48 bytes to 108, and from 124 it skips 112 to 236.
  for (const auto &s : kSamples) {
    if (c.pos() < s.offset && c.skip_upto(s.offset - c.pos()) == 0) return c.here();
    // A message that ends at or before the offset stops without printing the label: one of 200
    // bytes shows no Options.
    if (!more(c) || c.pos() != s.offset) return c.here();
    // A sample shows up to 16 bytes: what the message holds of them.
    if (!BNEPDispArray1(c, s.label, c.left() < kSampleMax ? c.left() : kSampleMax)) return c.here();
  }
  return c.here();
}

const uint8_t *BNEPDispArp(const uint8_t *p, const uint8_t *end) {
  if (p == nullptr || end < p) return p;
  DispCursor c(p, static_cast<size_t>(end - p));
  if (!disp2(c, "Hw Type")) return c.here();
  if (!more(c) || !disp2(c, "Protocol Type")) return c.here();
  if (!more(c) || !BNEPDisp1(c, "Hardware Addr Len")) return c.here();
  if (!more(c) || !BNEPDisp1(c, "Protocol Addr Len")) return c.here();
  if (!more(c)) return c.here();
  // Op Code is decoded here and not by a field printer, so a lone byte needs its own truncation
  // line and cut.
  if (c.left() < 2) {
    disp_truncated("Op Code");
    c.set_cut();
    return c.here();
  }
  uint16_t op = be16(c.here());
  c.skip(2);
  if (op == 1)
    disp_field_text("Op Code", "1 (ARP Request)");
  else if (op == 2)
    disp_field_text("Op Code", "2 (ARP Response)");
  else
    disp_field("Op Code", "%d", op);
  // Addresses are read as 6 and 4 bytes, the Ethernet and IPv4 sizes; the two length bytes above
  // are printed but do not steer this. The whole packet then spans 28 bytes.
  if (!more(c) || !BNEPDispBdAddr(c, "Sender Hw Addr")) return c.here();
  if (!more(c) || !BNEPDispIpAddr(c, "Sender IP Addr")) return c.here();
  if (!more(c) || !BNEPDispBdAddr(c, "Target Hw Addr")) return c.here();
  if (!more(c) || !BNEPDispIpAddr(c, "Target IP Addr")) return c.here();
  return c.here();
}
