// BNEP decoder: packet types, control messages, extension headers, 802.1P, and
// the IPv4, TCP, UDP, ICMP, DHCP and ARP payloads.
#include "bnepdisp.h"

#include <gtest/gtest.h>

#include "hid_bnep_hooks.h"
#include "trace3_capture.h"

namespace {

// A row holds one frame as hex text starting at the BNEP type byte, its direction (1 gives RECV in
// the header line, 0 gives SENT) and the exact lines expected, in order. Both parameterized tests
// read the same rows, so a new row is compared as text and also handed to the prefix sweep.
struct Case {
  const char *name;
  std::string hex;
  uint8_t rx;
  std::vector<std::string> lines;
};
// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of Case. Without it a failing row would be printed as the raw bytes of the struct.
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

// Calls the decoder directly, so no trace mode or mask has to be set up first. The capture must
// exist before the call, since the returned lines are the ones it collected.
std::vector<std::string> decode(const std::string &hex, uint8_t rx) {
  DispCapture cap;
  // The second argument puts the frame 4 bytes into the buffer's data, so a decoder that ignored
  // the offset would start on the wrong byte and the rows would not match.
  auto b = make_buf(hex_bytes(hex), 4);
  RPC_DispBnep(b.get(), rx);
  return cap.lines;
}

class BnepTable : public ::testing::TestWithParam<Case> {};

TEST_P(BnepTable, Lines) {
  const Case &c = GetParam();
  EXPECT_EQ(decode(c.hex, c.rx), c.lines) << c.name;
}

// The callback compares no lines, because a cut frame cannot give the full output of its row. It
// keeps the row's direction and decodes whatever buffer the sweep hands it.
TEST_P(BnepTable, PrefixSweep) {
  const Case &c = GetParam();
  prefix_sweep(hex_bytes(c.hex), [&](BT_HDR *b) { RPC_DispBnep(b, c.rx); });
}

// Builds the expected first line of a frame. The code is the type byte without its top bit, and
// that bit becomes ext, so 0x82 gives code 2 and ext 1. The length counts the whole frame
// including the type byte, so 01 02 00 00 gives 4.
std::string hdr(const char *dir, const char *type, unsigned code, int ext, size_t len) {
  char b[160];
  std::snprintf(b, sizeof(b), "BNEP %s Packet: %s (0x%02x)  Ext: %d  Len: %zu", dir, type, code, ext,
                len);
  return b;
}

// Joins blocks of lines in the order given, so a row can mix shared blocks such as kArpLines with
// lines of its own. A single line has to be wrapped in braces to count as a block.
std::vector<std::string> cat(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> v;
  for (const auto &p : parts) v.insert(v.end(), p.begin(), p.end());
  return v;
}

// Destination address first, then source, as general Ethernet frames carry them. These strings and
// line lists must stay above kCases: they are built at program start in order of definition, and
// the table reads them while it is being built.
const std::string kAddrs = "00 11 22 33 44 55 66 77 88 99 aa bb";
// The space at the end of each value belongs to the expected text, because the byte dump writes a
// space after every byte, the last one included.
const std::vector<std::string> kAddrLines = {F("Dst Addr", "00 11 22 33 44 55 "),
                                             F("Src Addr", "66 77 88 99 aa bb ")};

// IPv4 header lines for the headers built below.
std::vector<std::string> ip_lines(unsigned ver_ihl, unsigned total, unsigned id, unsigned frag,
                                  unsigned proto, const char *pname, const char *src,
                                  const char *dst) {
  char b[64];
  std::vector<std::string> v;
  // Version and header length share one byte and are printed as one number, so 0x45 appears as 69
  // (0x45) and not as version 4 with five words.
  std::snprintf(b, sizeof(b), "%u (0x%02x)", ver_ihl, ver_ihl);
  v.push_back(F("IP Header       Len/Ver", b));
  // Fixed text, because the second byte of every IPv4 header in the table is 00. A row with
  // another value would need a new parameter here, and the same holds for the time to live and the
  // checksum below.
  v.push_back(F("Type of Service", "0 (0x00)"));
  std::snprintf(b, sizeof(b), "%u (0x%04x)", total, total);
  v.push_back(F("Total Length", b));
  std::snprintf(b, sizeof(b), "%u (0x%04x)", id, id);
  v.push_back(F("IP Id", b));
  // The whole 16-bit field is printed with its flag bits left in, so the don't-fragment flag in
  // the TCP rows shows up as 16384 (0x4000).
  std::snprintf(b, sizeof(b), "%u (0x%04x)", frag, frag);
  v.push_back(F("Fragment Offset", b));
  v.push_back(F("Time to Live", "64 (0x40)"));
  std::snprintf(b, sizeof(b), "%u  %s", proto, pname);
  v.push_back(F("Protocol", b));
  // The headers carry a zero checksum, yet the rows expect the payload to be decoded after it, so
  // the decoder must show this field without rejecting the packet.
  v.push_back(F("Checksum", "0 (0x0000)"));
  v.push_back(F("Source IP Addr", src));
  v.push_back(F("Dest IP Addr", dst));
  return v;
}

// Total length 0x0020 is 32, which is the 20-byte header plus the 12 bytes of kUdpDns. Protocol
// 0x11 is UDP. Changing the payload means changing this length and the expected lines too.
const std::string kUdpIp = "45 00 00 20 00 01 00 00 40 11 00 00 c0 a8 01 02 c0 a8 01 01";
// Ports 1024 and 53, then length 0x000c, which is the 8-byte UDP header plus four data bytes, and
// checksum 0x1234.
const std::string kUdpDns = "04 00 00 35 00 0c 12 34 de ad be ef";
// Data for port 53 gets no decoding of its own, so its four bytes appear only as a sample.
const std::vector<std::string> kUdpDnsLines = {
    F("UDP Header    Source Port", "1024 (0x0400)"), F("Dest Port", "53 (0x0035)"),
    F("UDP Length", "12 (0x000c)"), F("Checksum", "4660 (0x1234)"),
    F("Next few bytes", "de ad be ef ")};

// Total length 0x0028 is 40, a 20-byte IPv4 header plus the 20 bytes of kTcp. The row with four
// more data bytes keeps this header, so there the frame runs past the total length and the extra
// bytes are still expected as a sample.
const std::string kTcpIp = "45 00 00 28 00 02 40 00 40 06 00 00 0a 00 00 01 0a 00 00 02";
const std::string kTcp = "04 d2 00 50 00 00 00 01 00 00 00 00 50 02 ff ff 00 00 00 00";
// Offset is the raw byte 0x50, printed as 80, although its high nibble means five 32-bit words.
// Sequence and Ack are 32-bit fields padded to only four hex digits, so 1 reads 0x0001.
const std::vector<std::string> kTcpLines = {
    F("TCP Header    Source Port", "1234 (0x04d2)"), F("Dest Port", "80 (0x0050)"),
    F("Sequence", "1 (0x0001)"), F("Ack", "0 (0x0000)"), F("Offset", "80 (0x50)"),
    F("Flags", "2 (0x02)"), F("Window", "65535 (0xffff)"), F("Checksum", "0 (0x0000)"),
    F("Urgent Ptr", "0 (0x0000)")};

// An Ethernet and IPv4 ARP request of 28 bytes: 8 fixed bytes, then a 6-byte hardware and a 4-byte
// protocol address for the sender, and the same pair for the target.
const std::string kArp =
    "00 01 08 00 06 04 00 01 66 77 88 99 aa bb c0 a8 01 02 00 00 00 00 00 00 c0 a8 01 01";
const std::vector<std::string> kArpLines = {
    F("Hw Type", "1 (0x0001)"), F("Protocol Type", "2048 (0x0800)"),
    F("Hardware Addr Len", "6 (0x06)"), F("Protocol Addr Len", "4 (0x04)"),
    F("Op Code", "1 (ARP Request)"), F("Sender Hw Addr", "66 77 88 99 aa bb "),
    F("Sender IP Addr", "192.168.1.2"), F("Target Hw Addr", "00 00 00 00 00 00 "),
    F("Target IP Addr", "192.168.1.1")};

// Twenty bytes, four more than the 16 that a sample line shows, so the data extension row proves
// that the dump is cut while the length still reads 20.
const std::string kTwenty = "00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10 11 12 13";

// Header lengths can be checked by adding up the parts: the first row has 1 type byte, 12 address
// bytes, 2 protocol bytes, 20 of IPv4 and 12 of UDP, which makes 47. In the chained row 0x81 is
// extension type 1 with the top bit announcing another extension, and 0x05 has that bit clear and
// ends the chain. In the options row 0x46 means six words, so 24 header bytes, of which the last
// four are options. The later fragment has offset 0x00b9, so its payload must not be read as a UDP
// header.
const Case kCases[] = {
    {"general ethernet, IPv4, UDP", "00 " + kAddrs + " 08 00 " + kUdpIp + " " + kUdpDns, 1,
     cat({{hdr("RECV", "General Ethernet", 0, 0, 47)}, kAddrLines, {F("Protocol", "0x0800  IPv4")},
          ip_lines(0x45, 32, 1, 0, 17, "UDP", "192.168.1.2", "192.168.1.1"), kUdpDnsLines})},
    {"setup request, 2-byte UUIDs", "01 01 02 11 16 11 15", 0,
     {hdr("SENT", "Control Msg", 1, 0, 7), F("Command", "Connection request (1)"),
      F("UUID Size", "2 (0x02)"), F("Dest UUID", "4374 (0x1116)"), F("Src UUID", "4373 (0x1115)")}},
    {"setup request, 4-byte UUIDs", "01 01 04 00 00 11 16 00 00 11 15", 0,
     {hdr("SENT", "Control Msg", 1, 0, 11), F("Command", "Connection request (1)"),
      F("UUID Size", "4 (0x04)"), F("Dest UUID", "4374 (0x1116)"), F("Src UUID", "4373 (0x1115)")}},
    {"setup request, 16-byte UUIDs",
     "01 01 10 00 00 11 16 00 00 10 00 80 00 00 80 5f 9b 34 fb 00 00 11 15 00 00 10 00 80 00 00 80 "
     "5f 9b 34 fb",
     0,
     {hdr("SENT", "Control Msg", 1, 0, 35), F("Command", "Connection request (1)"),
      F("UUID Size", "16 (0x10)"), F("Dest UUID", "0x 1116.1000.80000080.5f9b34fb"),
      F("Src UUID", "0x 1115.1000.80000080.5f9b34fb")}},
    {"setup response", "01 02 00 00", 1,
     {hdr("RECV", "Control Msg", 1, 0, 4), F("Command", "Connection response (2)"),
      F("Response Code", "0 (0x0000)")}},
    {"not understood", "01 00 09", 1,
     {hdr("RECV", "Control Msg", 1, 0, 3), F("Command", "Not understood (0)"),
      F("Command Not Understood", "?? Unknown ?? (0x9)")}},
    {"filter net type set with two ranges", "01 03 00 08 08 00 08 00 86 dd 86 dd", 0,
     {hdr("SENT", "Control Msg", 1, 0, 12), F("Command", "Filter set (3)"),
      F("Number of Protocol Ranges", "2"), F("Range 1  Start", "0x0800   End: 0x0800"),
      F("Range 2  Start", "0x86dd   End: 0x86dd")}},
    {"filter net type response", "01 04 00 02", 1,
     {hdr("RECV", "Control Msg", 1, 0, 4), F("Command", "Filter resp (4)"),
      F("Response Code", "Bad Range (2)")}},
    {"multicast set", "01 05 00 0c 01 00 5e 00 00 01 01 00 5e 7f ff ff", 0,
     {hdr("SENT", "Control Msg", 1, 0, 16), F("Command", "Multicast set (5)"),
      F("Number of Addr Ranges", "1"), F("Range 1  Start", "01005E000001   End: 01005E7FFFFF")}},
    {"unknown control type", "01 09", 0,
     {hdr("SENT", "Control Msg", 1, 0, 2), F("Command", "?? Unknown ?? (9)")}},
    {"control extension with a multicast response, then ARP",
     "82 08 06 00 03 06 00 03 " + kArp, 1,
     cat({{hdr("RECV", "Compressed Ethernet", 2, 1, 36), F("Protocol", "0x0806  ARP"), "---",
           "--- Extension header begin ---", R(40, "Control extension header"),
           F("Extension Length", "3 (0x03)"), F("Command", "Multicast resp (6)"),
           F("Response Code", "Max Reached (3)"), "--- Extension header end ---", "---"},
          kArpLines})},
    {"chained data extensions, over and under 16 bytes", "82 08 99 81 14 " + kTwenty + " 05 02 aa bb 01 02",
     0,
     {hdr("SENT", "Compressed Ethernet", 2, 1, 31), F("Protocol", "0x0899  "), "---",
      "--- Extension header begin ---", F("Data extension type", "1 (0x01)"),
      F("Extension Length", "20 (0x14)"),
      F("Next few bytes", "00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f "),
      "--- Extension header end ---", "---", "---", "--- Extension header begin ---",
      F("Data extension type", "5 (0x05)"), F("Extension Length", "2 (0x02)"),
      F("Data bytes", "aa bb "), "--- Extension header end ---", "---"}},
    {"802.1P tag, IPv6 inside", "02 81 00 20 01 86 dd 60 00", 1,
     {hdr("RECV", "Compressed Ethernet", 2, 0, 9), F("Protocol", "0x8100  802.1P"),
      F("802.1P header bytes", "20.01"), F("Protocol", "0x86dd  IPv6")}},
    {"compressed source only", "03 66 77 88 99 aa bb 08 06 " + kArp, 1,
     cat({{hdr("RECV", "Compressed Ethernet Src", 3, 0, 37), F("Src Addr", "66 77 88 99 aa bb "),
           F("Protocol", "0x0806  ARP")},
          kArpLines})},
    {"unknown packet type", "05 01 02", 0, {hdr("SENT", "?? Unknown ??", 5, 0, 3)}},
    {"TCP without data", "02 08 00 " + kTcpIp + " " + kTcp, 0,
     cat({{hdr("SENT", "Compressed Ethernet", 2, 0, 43), F("Protocol", "0x0800  IPv4")},
          ip_lines(0x45, 40, 2, 0x4000, 6, "TCP", "10.0.0.1", "10.0.0.2"), kTcpLines})},
    {"TCP with four data bytes", "02 08 00 " + kTcpIp + " " + kTcp + " 01 02 03 04", 0,
     cat({{hdr("SENT", "Compressed Ethernet", 2, 0, 47), F("Protocol", "0x0800  IPv4")},
          ip_lines(0x45, 40, 2, 0x4000, 6, "TCP", "10.0.0.1", "10.0.0.2"), kTcpLines,
          {F("Next few bytes", "01 02 03 04 ")}})},
    {"IPv4 options before UDP",
     "02 08 00 46 00 00 24 00 01 00 00 40 11 00 00 c0 a8 01 02 c0 a8 01 01 94 04 00 00 " + kUdpDns, 1,
     cat({{hdr("RECV", "Compressed Ethernet", 2, 0, 39), F("Protocol", "0x0800  IPv4")},
          ip_lines(0x46, 36, 1, 0, 17, "UDP", "192.168.1.2", "192.168.1.1"),
          {F("IP Options", "94 04 00 00 ")}, kUdpDnsLines})},
    {"IPv4 header length 4", "02 08 00 44 00 00 20 00 01 00 00 40 11 00 00 c0 a8 01 02 c0 a8 01 01 "
                             "04 00 00 35",
     1,
     cat({{hdr("RECV", "Compressed Ethernet", 2, 0, 27), F("Protocol", "0x0800  IPv4")},
          ip_lines(0x44, 32, 1, 0, 17, "UDP", "192.168.1.2", "192.168.1.1"),
          {"Bad IP header length", F("Next few bytes", "04 00 00 35 ")}})},
    {"later fragment has no transport header",
     "02 08 00 45 00 00 20 00 01 00 b9 40 11 00 00 c0 a8 01 02 c0 a8 01 01 " + kUdpDns, 1,
     cat({{hdr("RECV", "Compressed Ethernet", 2, 0, 35), F("Protocol", "0x0800  IPv4")},
          ip_lines(0x45, 32, 1, 0xb9, 17, "UDP", "192.168.1.2", "192.168.1.1"),
          {F("Next few bytes", "04 00 00 35 00 0c 12 34 de ad be ef ")}})},
    {"ICMP echo", "02 08 00 45 00 00 1e 00 03 00 00 40 01 00 00 0a 00 00 01 0a 00 00 02 08 00 f7 ff 00 "
                  "01 00 01 61 62",
     0,
     cat({{hdr("SENT", "Compressed Ethernet", 2, 0, 33), F("Protocol", "0x0800  IPv4")},
          ip_lines(0x45, 30, 3, 0, 1, "ICMP", "10.0.0.1", "10.0.0.2"),
          {F("ICMP Header    Type", "8 (0x08)"), F("Flags", "0 (0x00)"),
           F("Checksum", "63487 (0xf7ff)"), F("ID", "1 (0x0001)"), F("Sequence", "1 (0x0001)"),
           F("Next few bytes", "61 62 ")}})},
    {"packet ends after the total length", "02 08 00 45 00 00 14", 0,
     {hdr("SENT", "Compressed Ethernet", 2, 0, 7), F("Protocol", "0x0800  IPv4"),
      F("IP Header       Len/Ver", "69 (0x45)"), F("Type of Service", "0 (0x00)"),
      F("Total Length", "20 (0x0014)")}},
    {"packet ends inside the total length", "02 08 00 45 00 00", 0,
     {hdr("SENT", "Compressed Ethernet", 2, 0, 6), F("Protocol", "0x0800  IPv4"),
      F("IP Header       Len/Ver", "69 (0x45)"), F("Type of Service", "0 (0x00)"),
      F("Total Length", "(truncated)")}},
    {"general ethernet cut inside the source address", "00 00 11 22 33 44 55 66 77", 1,
     {hdr("RECV", "General Ethernet", 0, 0, 9), F("Dst Addr", "00 11 22 33 44 55 "),
      F("Src Addr", "(truncated)")}},
};

// Runs every row through both tests. The instances are numbered by row and not named, which is why
// the comparison also prints the row's name.
INSTANTIATE_TEST_SUITE_P(Frames, BnepTable, ::testing::ValuesIn(kCases));

// A DHCP discover inside UDP to port 67.
std::vector<uint8_t> dhcp_discover() {
  std::vector<uint8_t> m(240, 0);
  m[0] = 1;
  m[1] = 1;
  m[2] = 6;
  // Transaction id in network byte order: 39 03 f3 26 is 0x3903f326, or 956560166 in decimal.
  m[4] = 0x39;
  m[5] = 0x03;
  m[6] = 0xf3;
  m[7] = 0x26;
  // High byte of the 16-bit flags field, giving 0x8000, the broadcast flag.
  m[10] = 0x80;
  const uint8_t mac[] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
  // The client hardware address field begins at offset 28 and is 16 bytes wide. Only six are
  // filled, so the expected line ends in ten zero bytes.
  std::copy(mac, mac + 6, m.begin() + 28);
  // The magic cookie, then option 0x35 (message type) with length 1 and value 1 for discover, then
  // the end marker 0xff.
  const uint8_t opts[] = {0x63, 0x82, 0x53, 0x63, 0x35, 0x01, 0x01, 0xff};
  m[236] = opts[0];
  m[237] = opts[1];
  m[238] = opts[2];
  m[239] = opts[3];
  // The cookie already fills bytes 236 to 239, so only the last four option bytes are appended,
  // for a message of 244 bytes.
  m.insert(m.end(), opts + 4, opts + 8);
  return m;
}

TEST(BnepDhcp, DiscoverShowsItsFieldsThenASampleOfItsStart) {
  std::vector<uint8_t> dhcp = dhcp_discover();
  // Client port 68 to server port 67. The length is 8 + 244 = 252, which still fits the low byte;
  // from 248 message bytes on, the high byte would have to be set as well.
  std::vector<uint8_t> udp = {0x00, 0x44, 0x00, 0x43, 0x00, static_cast<uint8_t>(8 + dhcp.size()),
                              0x00, 0x00};
  // Compressed Ethernet with an IPv4 header whose total length 0x0110 is 272, that is 20 + 252. It
  // is written by hand and has to follow any change in the size of the message.
  std::vector<uint8_t> pkt = hex_bytes("02 08 00 45 00 01 10 00 04 00 00 40 11 00 00 00 00 00 00 ff ff ff ff");
  pkt.insert(pkt.end(), udp.begin(), udp.end());
  pkt.insert(pkt.end(), dhcp.begin(), dhcp.end());
  DispCapture cap;
  auto b = make_buf(pkt);
  RPC_DispBnep(b.get(), 0);
  // Begins at the UDP header, as the IPv4 lines are covered by the table. The host name and boot
  // file fields are 64 and 128 bytes wide but show 16 each, and the last line samples the DHCP
  // message again from its first byte.
  std::vector<std::string> want = {
      F("UDP Header    Source Port", "68 (0x0044)"), F("Dest Port", "67 (0x0043)"),
      F("UDP Length", "252 (0x00fc)"), F("Checksum", "0 (0x0000)"),
      F("DHCP       Request", "1 (0x01)"), F("H/w type", "1 (0x01)"),
      F("H/w Addr Length", "6 (0x06)"), F("Hops", "0 (0x00)"),
      F("XID", "956560166 (0x3903f326)"), F("Seconds", "0 (0x0000)"),
      F("Flags", "32768 (0x8000)"), F("Client IP Addr", "0.0.0.0"), F("Your IP Addr", "0.0.0.0"),
      F("Next Server IP Addr", "0.0.0.0"), F("Relay Agent IP Addr", "0.0.0.0"),
      F("Client Hw Addr", "00 11 22 33 44 55 00 00 00 00 00 00 00 00 00 00 "),
      F("Server Host Name", "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "),
      F("Boot File Name", "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "),
      F("Options", "63 82 53 63 35 01 01 ff "),
      F("Next few bytes", "01 01 06 00 39 03 f3 26 00 00 80 00 00 00 00 00 ")};
  // Has to stop the test on failure, since stepping back want.size() lines from the end of a
  // shorter list would be undefined.
  ASSERT_GE(cap.lines.size(), want.size());
  std::vector<std::string> tail(cap.lines.end() - static_cast<long>(want.size()), cap.lines.end());
  EXPECT_EQ(tail, want);
  // Comes after the comparison, so lines written while sweeping cannot disturb the tail checked
  // above.
  prefix_sweep(pkt, [](BT_HDR *bb) { RPC_DispBnep(bb, 0); });
}

// Calls the payload decoders without a BNEP frame around them. Each takes a start and an end
// pointer and returns where it stopped, which must not lie beyond the end.
TEST(BnepPayloads, EntryPointsStopAtTheEnd) {
  DispCapture cap;
  std::vector<uint8_t> arp = hex_bytes(kArp);
  // A heap block of exactly the message size, so a sanitizer build can catch a read of even one
  // byte past the end. A vector might have spare capacity behind its data.
  std::unique_ptr<uint8_t[]> p(new uint8_t[arp.size()]);
  std::copy(arp.begin(), arp.end(), p.get());
  EXPECT_EQ(BNEPDispArp(p.get(), p.get() + arp.size()), p.get() + arp.size());
  EXPECT_EQ(cap.lines, kArpLines);
  cap.clear();
  // An address cut after two bytes.
  EXPECT_EQ(BNEPDispArp(p.get(), p.get() + 16), p.get() + 16);
  // Sixteen bytes are the 8 fixed ones, the 6-byte sender hardware address and two bytes of the
  // sender IP address. The cut field is reported once and no target fields follow.
  EXPECT_EQ(cap.lines.back(), F("Sender IP Addr", "(truncated)"));
  cap.clear();
  // Start equal to end is an empty payload: the pointer comes back unchanged and nothing is
  // written, not even a truncation line.
  EXPECT_EQ(BNEPDispIp(p.get(), p.get()), p.get());
  EXPECT_EQ(BNEPDispDHCP(p.get(), p.get()), p.get());
  EXPECT_TRUE(cap.lines.empty());
}

TEST(BnepHook, GatesOnModeAndMask) {
  auto b = make_buf(hex_bytes("01 02 00 00"));
  {
    // Mode 5 with only bit 0x200 set is enough for the BNEP hook to write.
    TraceSwitches on(5, 0x200);
    DispCapture cap;
    DispBnep(b.get(), 1);
    // The header, the command and the response code of the setup response.
    EXPECT_EQ(cap.lines.size(), 3u);
  }
  // Each pair breaks one condition: mode 1 with every mask bit set, then mode 5 with only bit
  // 0x200 cleared. The first pair spells out its type because the element type of the list is
  // deduced from it.
  for (auto [mode, mask] : {std::pair<uint8_t, uint32_t>{1, 0xFFFFFFFF}, {5, ~0x200u}}) {
    TraceSwitches sw(mode, mask);
    DispCapture cap;
    DispBnep(b.get(), 1);
    EXPECT_TRUE(cap.lines.empty());
  }
}

}  // namespace
