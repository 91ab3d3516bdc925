// Table tests of the ACL, SCO, multi-sink AV, raw-frame and SLIP decoders.
#include <gtest/gtest.h>

#include "hcidisp.h"
#include "trace_test_util.h"

namespace {

using L = std::vector<std::string>;

// One frame and the log lines it must give. The name also becomes the gtest parameter name, so it
// must be unique in the table and made of letters, digits or underscores.
struct DataCase {
  std::string name;
  TraceKind kind;
  uint8_t is_rcvd;
  std::vector<uint8_t> bytes;
  L expect;
};

std::vector<DataCase> data_cases() {
  std::vector<DataCase> t;
  // The handle word is little-endian 0x2001: the low 12 bits give handle 0x001, the next two
  // boundary 2, the top two broadcast 0. The title line shows at most three data bytes; the dump
  // shows them all.
  t.push_back({"ReceivedAcl", TraceKind::Acl, 1, Bytes().h("01 20 0a 00").seq(10),
               {"--",
                "RCVD ACL Data from HCI. Handle: 0x001  Boundary: 2  Brdcst: 0  Len: 10  Data: 0x00 "
                "0x01 0x02 ...",
                "<dump Data> 00 01 02 03 04 05 06 07 08 09", "--"}});
  // 0xd042 splits into handle 0x042 and the top nibble 1101: boundary 01 = 1, broadcast 11 = 3.
  t.push_back({"SentAclBroadcastFlags", TraceKind::Acl, 0, Bytes().h("42 d0 03 00 aa bb cc"),
               {"--",
                "SENT ACL Data to HCI. Handle: 0x042  Boundary: 1  Brdcst: 3  Len: 3  Data: 0xaa 0xbb "
                "0xcc ...",
                "<dump Data> aa bb cc", "--"}});
  t.push_back({"AclShorterThanThreeBytes", TraceKind::Acl, 1, Bytes().h("01 20 02 00 aa bb"),
               {"--",
                "RCVD ACL Data from HCI. Handle: 0x001  Boundary: 2  Brdcst: 0  Len: 2  Data: 0xaa "
                "0xbb ...",
                "<dump Data> aa bb", "--"}});
  // Len repeats the declared 10, while the title and the dump stop at the one byte present; the
  // extra field line marks the gap.
  t.push_back({"AclDeclaresMoreThanPresent", TraceKind::Acl, 1, Bytes().h("01 20 0a 00 aa"),
               {"--",
                "RCVD ACL Data from HCI. Handle: 0x001  Boundary: 2  Brdcst: 0  Len: 10  Data: 0xaa ...",
                "<dump Data> aa", trace_field("Data", "(truncated)"), "--"}});
  // Three of the four header bytes. No handle is decoded from a partial header, only the byte
  // count is given.
  t.push_back({"AclHeaderCut", TraceKind::Acl, 0, Bytes().h("01 20 0a"),
               {"--", "SENT ACL Data to HCI. (truncated, 3 bytes)", "--"}});
  // The handle word 0x0AAA on a received packet is plain ACL data.
  t.push_back({"ReceivedAaaIsPlainAcl", TraceKind::Acl, 1, Bytes().h("aa 0a 01 00 55"),
               {"--",
                "RCVD ACL Data from HCI. Handle: 0xaaa  Boundary: 0  Brdcst: 0  Len: 1  Data: 0x55 ...",
                "<dump Data> 55", "--"}});
  // Length 0x21 = 33 covers the 4-byte AV header, two 12-byte sink blocks, 2 bytes that are not
  // shown and 3 bytes of AV data. Mask 0x81 has bit 0 set and bit 1 clear, so control and fcs
  // appear for sink 0 but not for sink 1.
  t.push_back({"MultiSinkAv", TraceKind::Acl, 0,
               Bytes().h("aa 0a 21 00  02 81 03 00")
                   .h("01 20 0a 00 06 00 40 00 34 12 78 56")
                   .h("02 00 0a 00 06 00 41 00 00 00 00 00")
                   .h("ee ee  11 22 33"),
               {"--",
                "SENT MULTI-AV Data to HCI. Handle: 0x0aaa Len: 33 SNK cnt:2  FCR msk:0x81 AV len:3",
                "[0] HCI Handle: 0x001  Boundary: 2  Brdcst: 0  Len: 10  L2CAP len:6, cid:0x40, "
                "control:0x1234, fcs:0x5678",
                "[1] HCI Handle: 0x002  Boundary: 0  Brdcst: 0  Len: 10  L2CAP len:6, cid:0x41",
                "<dump Data> 11 22 33", "--"}});
  // Five sinks are claimed but one block is present. The decoder marks "[1]" as truncated and
  // stops there, with no lines for the remaining sinks and no dump.
  t.push_back({"MultiSinkAvSinkCountBeyond", TraceKind::Acl, 0,
               Bytes().h("aa 0a 10 00  05 00 03 00").h("01 20 0a 00 06 00 40 00 34 12 78 56"),
               {"--",
                "SENT MULTI-AV Data to HCI. Handle: 0x0aaa Len: 16 SNK cnt:5  FCR msk:0x0 AV len:3",
                "[0] HCI Handle: 0x001  Boundary: 2  Brdcst: 0  Len: 10  L2CAP len:6, cid:0x40",
                trace_field("[1]", "(truncated)"), "--"}});
  // SCO has a one-byte length after the handle word, so the data starts at the fourth byte.
  t.push_back({"SentSco", TraceKind::Sco, 0, Bytes().h("01 01 03 aa bb cc"),
               {"--", "SENT SCO Data to HCI. Handle: 0x101  Len: 3  Data: 0xaa 0xbb 0xcc ...",
                "<dump Data> aa bb cc", "--"}});
  // With no data the title still ends in "..." and the dump line stays, without bytes.
  t.push_back({"ReceivedScoEmpty", TraceKind::Sco, 1, Bytes().h("02 00 00"),
               {"--", "RCVD SCO Data from HCI. Handle: 0x002  Len: 0  Data: ...", "<dump Data>", "--"}});
  return t;
}

// gtest prints the row by its name.
void PrintTo(const DataCase &c, std::ostream *os) { *os << c.name; }

class HciDataDecode : public ::testing::TestWithParam<DataCase> {};

TEST_P(HciDataDecode, Block) {
  const DataCase &c = GetParam();
  // Blocks are compared as joined text, so a failure prints both in full.
  EXPECT_EQ(join_lines(c.expect), join_lines(decode_frame(c.kind, c.is_rcvd, c.bytes)));
}

INSTANTIATE_TEST_SUITE_P(Table, HciDataDecode, ::testing::ValuesIn(data_cases()),
                         [](const auto &info) { return info.param.name; });

// Cuts each frame at every length from 0 to full while its length fields stay unchanged. Even an
// empty frame must give an opening line and the closing "--".
TEST(HciDataDecodePrefixes, EveryPrefixIsBounded) {
  for (const DataCase &c : data_cases())
    for (size_t n = 0; n <= c.bytes.size(); ++n) {
      auto lines = decode_frame(c.kind, c.is_rcvd, c.bytes, n);
      ASSERT_GE(lines.size(), 2u) << c.name << " " << n;
      EXPECT_EQ("--", lines.back()) << c.name << " " << n;
    }
}

TEST(RawFrame, TitleAndDump) {
  const uint8_t p[] = {1, 2, 3};
  TraceCapture cap;
  // The second argument limits the dump and the third selects the direction: 1 is RCVD, 0 is SENT.
  // Both calls land in the same capture, one block after the other.
  RPC_DispRawFrame(p, 3, 1);
  RPC_DispRawFrame(p, 1, 0);
  EXPECT_EQ(join_lines({"--", "RCVD Data", "<dump Data> 01 02 03", "--", "--", "SENT Data",
                        "<dump Data> 01", "--"}),
            cap.text());
}

// ---------------------------------------------------------------------------
// SLIP.

struct SlipCase {
  std::string name;
  std::vector<uint8_t> bytes;
  // Out-of-frame flow control, passed on to the decoder; it decides whether the escape db de is
  // accepted.
  uint8_t oof;
  L expect;
};

// Expected lines for the header bytes 00 2f 00 d1. In 0x2f the low nibble 15 is the packet type
// and the high nibble 2 is the low part of the payload length.
const L kSyncHeader = {"  Seq Number: 0", "  Ack Number: 0", "  Integrity : 0", "  Reliable  : 0",
                       "  PacketType: 15(Link Control)", "  PayloadLen: 2(0x002)",
                       "  Hdr Chksum: 0xD1"};

// An offset/hex/text line at offset 0 of bytes that are all unprintable.
std::string slip_line(const std::string &hex) {
  // The hex column is 48 wide, 3 characters for each of 16 bytes: "0e c0 01 " takes 9 and gets 39
  // spaces. A longer hex string would wrap the unsigned subtraction. The text column is 16 dots
  // even for a short line.
  return "   0000 : " + hex + std::string(48 - hex.size(), ' ') + " : " + std::string(16, '.');
}

// Adds the opening lines only; each body carries its own closing "--".
L slip_block(const L &body) {
  L l = {"--", "RCVD SLIP"};
  l.insert(l.end(), body.begin(), body.end());
  return l;
}
// Takes a by value, so the shared kSyncHeader is left unchanged.
L cat(L a, const L &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<SlipCase> slip_cases() {
  std::vector<SlipCase> t;
  t.push_back({"OnlyDelimiters", Bytes().h("c0 c0"), 0,
               slip_block({"SLIP packet decode fail (length=2)", "<dump Raw SLIP Packet> c0 c0", "--"})});
  t.push_back({"LinkControlSync", Bytes().h("c0 00 2f 00 d1 01 7e c0"), 0,
               slip_block(cat(kSyncHeader, {"  Payload   : 0x7E01(SYNC)", "--"}))});
  // The header decodes before the payload, so its lines appear first. Then db de is refused
  // without flow control and the raw packet is dumped; length 8 includes both delimiters.
  t.push_back({"FlowControlEscapeWithoutFlowControl", Bytes().h("c0 00 2f 00 d1 db de c0"), 0,
               slip_block(cat(kSyncHeader, {"SLIP packet decode fail (length=8)",
                                            "<dump Raw SLIP Packet> c0 00 2f 00 d1 db de c0", "--"}))});
  // With flow control on, db de becomes 0x11. The payload is then 11 7e, read little-endian as
  // 0x7E11, which has no name.
  t.push_back({"FlowControlEscapeWithFlowControl", Bytes().h("c0 00 2f 00 d1 db de 7e c0"), 1,
               slip_block(cat(kSyncHeader, {"  Payload   : 0x7E11(UNKNOWN)", "--"}))});
  t.push_back({"HeaderTooShort", Bytes().h("c0 00 2f c0"), 0,
               slip_block({"SLIP packet(2 bytes) is too short for header(4 bytes)", "--"})});
  // The configuration byte 0x1b is 00011011: the low three bits give window 3, bit 3 flow control,
  // bit 4 integrity and the top bits version 0.
  t.push_back({"ConfigWithByte", Bytes().h("c0 00 3f 00 d1 03 fc 1b c0"), 0,
               slip_block({"  Seq Number: 0", "  Ack Number: 0", "  Integrity : 0",
                           "  Reliable  : 0", "  PacketType: 15(Link Control)",
                           "  PayloadLen: 3(0x003)", "  Hdr Chksum: 0xD1",
                           "  Payload   : 0xFC03(CONFIG)", "            : Window Size  : 3",
                           "            : OOF Flow Ctrl: 1", "            : Integrity    : 1",
                           "            : Version      : 0", "--"})});
  // Reliable HCI event (type 4), seq 1, ack 2, with data integrity check; the
  // payload holds an escaped 0xC0.
  t.push_back({"EventPayloadWithCrc", Bytes().h("c0 d1 34 00 aa 0e db dc 01 12 34 c0"), 0,
               slip_block({"  Seq Number: 1", "  Ack Number: 2", "  Integrity : 1",
                           "  Reliable  : 1", "  PacketType: 4(HCI Event)", "  PayloadLen: 3(0x003)",
                           "  Hdr Chksum: 0xAA", "  Payload   :",
                           slip_line("0e c0 01 "),
                           "  Data CRC  : 0x1234", "--"})});
  // 0x54 declares 5 payload bytes of type 4, but one is there. It is printed before the error
  // lines, so what arrived is not lost.
  t.push_back({"PayloadShorterThanDeclared", Bytes().h("c0 01 54 00 aa 0e c0"), 0,
               slip_block({"  Seq Number: 1", "  Ack Number: 0", "  Integrity : 0",
                           "  Reliable  : 0", "  PacketType: 4(HCI Event)", "  PayloadLen: 5(0x005)",
                           "  Hdr Chksum: 0xAA", "  Payload   :",
                           slip_line("0e "),
                           "Payload is shorter than payload length",
                           "SLIP packet decode fail (length=7)",
                           "<dump Raw SLIP Packet> c0 01 54 00 aa 0e c0", "--"})});
  return t;
}

void PrintTo(const SlipCase &c, std::ostream *os) { *os << c.name; }

class SlipDecode : public ::testing::TestWithParam<SlipCase> {};

TEST_P(SlipDecode, Block) {
  const SlipCase &c = GetParam();
  TraceCapture cap;
  RPC_DispSlipPacket(c.bytes.data(), static_cast<uint16_t>(c.bytes.size()), 1, c.oof);
  EXPECT_EQ(join_lines(c.expect), cap.text());
}

INSTANTIATE_TEST_SUITE_P(Table, SlipDecode, ::testing::ValuesIn(slip_cases()),
                         [](const auto &info) { return info.param.name; });

TEST(SlipDecodePrefixes, EveryPrefixIsBounded) {
  for (const SlipCase &c : slip_cases())
    for (size_t n = 0; n <= c.bytes.size(); ++n) {
      std::vector<uint8_t> exact(c.bytes.begin(), c.bytes.begin() + static_cast<long>(n));
      // An allocation of exactly n bytes lets a sanitizer build catch a read one byte past the
      // packet. For n = 0 one byte is allocated.
      auto heap = std::make_unique<uint8_t[]>(n ? n : 1);
      std::copy(exact.begin(), exact.end(), heap.get());
      TraceCapture cap;
      RPC_DispSlipPacket(heap.get(), static_cast<uint16_t>(n), 0, c.oof);
      auto lines = cap.lines;
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ("--", lines.back()) << c.name << " " << n;
    }
}

TEST(SlipUnescape, CountsEscapesTwice) {
  const uint8_t in[] = {0x01, 0xDB, 0xDD, 0x02};
  const uint8_t *src = in;
  int remaining = 4, decoded = 0;
  uint8_t out[4];
  // src, remaining and decoded are advanced by the call. The requested 4 counts raw bytes, so db
  // dd uses two of them and yields one: 4 in, 3 out.
  EXPECT_EQ(0, decode_slip_bytes(src, remaining, out, decoded, 4, 0));
  EXPECT_EQ(3, decoded);
  EXPECT_EQ(0, remaining);
  EXPECT_EQ(0xDB, out[1]);
  // A raw 0x11 is an error only under out-of-frame flow control.
  const uint8_t x[] = {0x11};
  // The previous call consumed its input, so both the pointer and the count are set again before
  // each call.
  src = x;
  remaining = 1;
  EXPECT_EQ(0, decode_slip_bytes(src, remaining, out, decoded, 1, 0));
  src = x;
  remaining = 1;
  EXPECT_EQ(1, decode_slip_bytes(src, remaining, out, decoded, 1, 1));
  // An escape cut by the end of the packet is an error, not a read past it.
  const uint8_t cut[] = {0xDB};
  src = cut;
  remaining = 1;
  EXPECT_EQ(1, decode_slip_bytes(src, remaining, out, decoded, 1, 0));
}

}  // namespace
