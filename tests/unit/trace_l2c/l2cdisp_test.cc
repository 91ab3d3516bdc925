// L2CAP signalling decoder: commands, options, information responses, filters
// and the length and cut rules.
#include "l2cdisp.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "trace_disp_capture.h"
#include "l2c_sdp_hooks.h"
#include "trace_deps.h"

namespace {

// ACL header (handle 0x0001 with the boundary flag) and L2CAP header on CID 1,
// lengths computed from the commands.
std::vector<uint8_t> acl(const std::string &cmds, uint8_t pb = 2, uint16_t cid = 1,
                         int l2c_len = -1) {
  // The text holds only signalling commands, with or without spaces between the bytes. Both length
  // fields below are derived from its size, so rows need not carry them.
  std::vector<uint8_t> c = hex_bytes(cmds);
  // A negative l2c_len means the true size. Any other value goes into the L2CAP header as given,
  // which lets a test announce more bytes than the packet holds.
  uint16_t l = l2c_len < 0 ? c.size() : l2c_len;
  // Eight little-endian header bytes. The boundary flag sits in bits 4 and 5 of the second byte,
  // so 2 becomes 0x20. The ACL length includes the 4-byte L2CAP header: an 8-byte command gives 0c
  // 00 for ACL and 08 00 for L2CAP.
  std::vector<uint8_t> out = {0x01, static_cast<uint8_t>(pb << 4),
                              static_cast<uint8_t>((c.size() + 4) & 0xFF),
                              static_cast<uint8_t>((c.size() + 4) >> 8),
                              static_cast<uint8_t>(l & 0xFF), static_cast<uint8_t>(l >> 8),
                              static_cast<uint8_t>(cid & 0xFF), static_cast<uint8_t>(cid >> 8)};
  // Makes room behind the header first, because std::copy does not grow the vector.
  out.resize(8 + c.size());
  std::copy(c.begin(), c.end(), out.begin() + 8);
  return out;
}

// Takes a finished packet and not command text, so callers can also pass broken headers or cut
// prefixes.
std::vector<std::string> decode(const std::vector<uint8_t> &pkt, uint8_t rx) {
  DispCapture cap;
  // The packet starts 3 bytes into the buffer, so the decoder has to apply the offset before it
  // reads the ACL header.
  auto b = make_buf(pkt, 3);
  RPC_DispL2CCmd(b.get(), rx);
  return cap.lines;
}

// Signalling channel 1, printed as two hex digits without a prefix. It follows the title line of
// each command in the table.
const std::string kChan1 = F("Channel ID", "01");
// Expected when a command's parameters do not match its length, or when the packet ends inside a
// command. It comes just before the closing line.
const std::string kLenErr = "ERROR - parameter length wrong for the command op_code";

// Only the commands are stored. The test wraps them with acl(), which supplies matching lengths, a
// start flag and CID 1.
struct Case {
  const char *name;
  std::string cmds;
  uint8_t rx;
  std::vector<std::string> lines;
};

class L2cTable : public ::testing::TestWithParam<Case> {};

// Compares the whole block, so an extra, missing or reordered line fails the row.
TEST_P(L2cTable, Lines) {
  const Case &c = GetParam();
  EXPECT_EQ(decode(acl(c.cmds), c.rx), c.lines) << c.name;
}

// A command is a code, an id, a little-endian length and its parameters. In the MTU row 01 02 a0
// 02 is option 1 with two value bytes, 0x02a0 or 672; type 0x81 is the same option with the hint
// bit set and is shown as bytes. The feature mask b9 02 is 0x02b9, with bits 0, 3, 4, 5, 7 and 9
// set, hence six supported lines. Echo data of 40 bytes wraps into 16, 16 and 8. One packet may
// hold several commands, but "--" closes the block only once.
const Case kCases[] = {
    {"connection request sent",
     "02 01 04 00 01 00 40 00",
     0,
     {"L2CAP SENT Command.  Name: L2C Connection Request (0x02) ID 0x01, len 4", kChan1,
      F("PSM", "0x1"), F("Source CID", "0x40"), "--"}},
    {"connection response pending",
     "03 01 08 00 41 00 40 00 01 00 02 00",
     1,
     {"L2CAP RECV Command.  Name: L2C Connection Response (0x03) ID: 0x01, Len: 8", kChan1,
      F("Destination CID", "0x41"), F("Source CID", "0x40"), F("Result", "0x1"),
      F("Status", "0x2"), "--"}},
    {"configuration request, MTU 672",
     "04 02 08 00 41 00 00 00 01 02 a0 02",
     0,
     {"L2CAP SENT Command.  Name: L2C Configuration Request (0x04) ID 0x02, len 8", kChan1,
      F("Destination CID", "65 (0x0041)"), F("Flags (last request)", "0x0000"),
      "                              Option MTU :   672 (0x02a0)", "--"}},
    {"hint option shown as bytes",
     "04 02 08 00 41 00 01 00 81 02 a0 02",
     0,
     {"L2CAP SENT Command.  Name: L2C Configuration Request (0x04) ID 0x02, len 8", kChan1,
      F("Destination CID", "65 (0x0041)"), F("Flags (not last request)", "0x0001"),
      F("Option (hint) MTU", "a0 02 "), "--"}},
    {"configuration request, FTO QoS FCR",
     "04 03 2b 00 41 00 00 00 02 02 ff ff"
     " 03 16 00 01 01000000 02000000 03000000 04000000 05000000"
     " 04 09 03 0a 05 d0 07 e0 2e 00 04",
     0,
     {"L2CAP SENT Command.  Name: L2C Configuration Request (0x04) ID 0x03, len 43", kChan1,
      F("Destination CID", "65 (0x0041)"), F("Flags (last request)", "0x0000"),
      R(57, "Option FTO : 65535 (0xffff)"), R(43, "Option QoS : "),
      R(52, "Flags               0"), R(52, "Service Type        1"),
      R(52, "Token Rate          1"), R(52, "Token Bucket        2"),
      R(52, "Peak Bandwidth      3"), R(52, "Latency             4"),
      R(52, "Delay Variation     5"), R(43, "Option FCR : "),
      R(52, "Mode             3(eRTM)"), R(52, "Tx Win Size     10"),
      R(52, "Max Transmit     5"), R(52, "Rtrans t-out  2000"), R(52, "Mon t-out    12000"),
      R(52, "MPS           1024"), "--"}},
    {"configuration request, FCS EFS EWS",
     "04 04 23 00 41 00 00 00 05 01 00 05 01 01 05 01 07"
     " 06 10 01 02 a0 02 10000000 20000000 30000000 07 02 40 00",
     0,
     {"L2CAP SENT Command.  Name: L2C Configuration Request (0x04) ID 0x04, len 35", kChan1,
      F("Destination CID", "65 (0x0041)"), F("Flags (last request)", "0x0000"),
      R(61, "Option FCS :     0 (Bypass FCS)"), R(58, "Option FCS :     1 (Use FCS)"),
      R(64, "Option FCS :     7 (Unknown Value)"), R(43, "Option EFS : "),
      R(55, "Identifier              1"), R(55, "Service Type            2"),
      R(55, "Maximum SDU        0x02a0"), R(55, "SDU Inter-Arr  0x00000010"),
      R(55, "Access Latency 0x00000020"), R(55, "Flush Timeout  0x00000030"),
      R(57, "Option EWS :    64 (0x0040)"), "--"}},
    {"configuration response: FCS width fixed, unknown option type as bytes",
     "05 04 0e 00 40 00 01 00 00 00 05 01 01 09 03 aa bb cc",
     1,
     {"L2CAP RECV Command.  Name: L2C Configuration Response (0x05) ID: 0x04, Len: 14", kChan1,
      F("Source CID", "64 (0x0040)"), F("Flags (not last response)", "0x0001"),
      F("Result", "0 (0x0000)"), R(61, "Option FCS :     1 (Use FCS)"),
      F("Option Invalid", "aa bb cc "), "--"}},
    {"command reject reasons",
     "01 05 02 00 00 00 01 06 04 00 01 00 30 00 01 07 06 00 02 00 40 00 41 00 01 08 02 00 09 00",
     1,
     {"L2CAP RECV Command.  Name: L2C Command Reject (0x01) ID: 0x05, Len: 2", kChan1,
      F("Reason", "Command Not Understood (0x0000)"),
      "L2CAP RECV Command.  Name: L2C Command Reject (0x01) ID: 0x06, Len: 4", kChan1,
      F("Reason", "Signalling MTU exceeded (0x0001)"), F("Max Signalling MTU", "48"),
      "L2CAP RECV Command.  Name: L2C Command Reject (0x01) ID: 0x07, Len: 6", kChan1,
      F("Reason", "Invalid CID in request (0x0002)"), F("Local Channel ID", "0x40"),
      F("Remote Channel ID", "0x41"),
      "L2CAP RECV Command.  Name: L2C Command Reject (0x01) ID: 0x08, Len: 2", kChan1,
      F("reason", "?? Unknown ?? (09)"), "--"}},
    {"information request then disconnection request",
     "0a 09 02 00 02 00 06 0a 04 00 41 00 40 00",
     0,
     {"L2CAP SENT Command.  Name: L2C Information Request (0x0a) ID 0x09, len 2", kChan1,
      F("InfoType", "Ext Features"),
      "L2CAP SENT Command.  Name: L2C Disconnection Request (0x06) ID 0x0a, len 4", kChan1,
      F("Destination CID", "0x41"), F("Source CID", "0x40"), "--"}},
    {"information responses",
     "0b 01 06 00 01 00 00 00 a0 02"
     " 0b 02 08 00 02 00 00 00 00 00 00 00"
     " 0b 03 08 00 02 00 00 00 b9 02 00 00"
     " 0b 04 0c 00 03 00 00 00 02 00 00 00 00 00 00 00"
     " 0b 05 04 00 02 00 01 00",
     1,
     {"L2CAP RECV Command.  Name: L2C Information Response (0x0b) ID: 0x01, Len: 6", kChan1,
      F("InfoType", "Connectionless MTU"), F("Result", "0x0"), F("MTU", "0x2a0"),
      "L2CAP RECV Command.  Name: L2C Information Response (0x0b) ID: 0x02, Len: 8", kChan1,
      F("InfoType", "Ext Features"), F("Result", "0x0"),
      "L2CAP RECV Command.  Name: L2C Information Response (0x0b) ID: 0x03, Len: 8", kChan1,
      F("InfoType", "Ext Features"), F("Result", "0x0"), R(43, "Supported : "),
      R(60, "Flow Control Mode"), R(71, "Enhanced Retransmission Mode"),
      R(57, "Streaming Mode"), R(70, "No-FCS-Check Flag Supported"), R(57, "Fixed Channels"), R(56, "UCD Reception"),
      "L2CAP RECV Command.  Name: L2C Information Response (0x0b) ID: 0x04, Len: 12", kChan1,
      F("InfoType", "Fixed Channels"), F("Result", "0x0"),
      R(83, "L2CAP Signaling Channel      (Supported)"),
      R(85, "Connectionless reception     (Unsupported)"),
      R(85, "AMP Manager Protocol Channel (Unsupported)"),
      R(85, "ATT Protocol Channel (Unsupported)"), R(85, "ULP Signalling Channel (Unsupported)"),
      R(85, "SMP Channel (Unsupported)"),
      "L2CAP RECV Command.  Name: L2C Information Response (0x0b) ID: 0x05, Len: 4", kChan1,
      F("InfoType", "Ext Features"), F("Result", "0x1"), "--"}},
    {"information response of an unknown type",
     "0b 06 07 00 07 00 00 00 01 02 03",
     1,
     {"L2CAP RECV Command.  Name: L2C Information Response (0x0b) ID: 0x06, Len: 7", kChan1,
      F("InfoType", "Invalid"), F("Result", "0x0"), F("Data", "01 02 03 "), "--"}},
    {"echo request of 40 bytes",
     "08 0b 28 00 000102030405060708090a0b0c0d0e0f 101112131415161718191a1b1c1d1e1f"
     " 2021222324252627",
     0,
     {"L2CAP SENT Command.  Name: L2C Echo Request (0x08) ID 0x0b, len 40", kChan1,
      F("Data", "00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f "),
      F("0", "10 11 12 13 14 15 16 17 18 19 1a 1b 1c 1d 1e 1f "),
      F("0", "20 21 22 23 24 25 26 27 "), "--"}},
    {"create and move channel",
     "0c 01 05 00 03 00 40 00 01 0e 02 03 00 41 00 02 0f 03 04 00 40 00 00 00"
     " 10 04 04 00 40 00 01 00 11 05 02 00 40 00",
     0,
     {"L2CAP SENT Command.  Name: L2C Create Channel Request (0x0c) ID 0x01, len 5", kChan1,
      F("PSM", "0x3"), F("Source CID", "0x40"), F("Controller ID", "0x1"),
      "L2CAP SENT Command.  Name: L2C Move Channel Request (0x0e) ID 0x02, len 3", kChan1,
      F("Destination CID", "0x41"), F("Controller ID", "0x2"),
      "L2CAP SENT Command.  Name: L2C Move Channel Response (0x0f) ID 0x03, len 4", kChan1,
      F("Source CID", "0x40"), F("Result", "0x0"),
      "L2CAP SENT Command.  Name: L2C Move Channel Confirm (0x10) ID 0x04, len 4", kChan1,
      F("Initiator CID", "0x40"), F("Result", "0x1"),
      "L2CAP SENT Command.  Name: L2C Move Channel Confirm Response (0x11) ID 0x05, len 2",
      kChan1, F("Initiator CID", "0x40"), "--"}},
    {"create channel response, connection parameter update request",
     "0d 06 08 00 41 00 40 00 00 00 00 00 12 07 08 00 06 00 0c 00 00 00 80 0c",
     1,
     {"L2CAP RECV Command.  Name: L2C Create Channel Response (0x0d) ID: 0x06, Len: 8", kChan1,
      F("Destination CID", "0x41"), F("Source CID", "0x40"), F("Result", "0x0"),
      F("Status", "0x0"),
      "L2CAP RECV Command.  Name: L2C Connection Parameter Update Request (0x12) ID: 0x07, "
      "Len: 8",
      kChan1, F("Interval Min", "0x6"), F("Interval Max", "0xc"), F("Latency", "0x0"),
      F("Timeout", "0xc80"), "--"}},
    {"unknown code: the walk goes on after its header, no length error",
     "20 01 02 00 06 0a 04 00 41 00 40 00",
     1,
     {"L2CAP RECV Command.  Name: ??? Unknown event ??? (0x20) ID: 0x01, Len: 2", kChan1,
      "Error - Unknown L2CAP command: 32 [0x20] Length: 2",
      "L2CAP RECV Command.  Name: L2C Disconnection Request (0x06) ID: 0x0a, Len: 4", kChan1,
      F("Destination CID", "0x41"), F("Source CID", "0x40"), "--"}},
    {"disconnection request of length 6",
     "06 01 06 00 41 00 40 00 00 00",
     0,
     {"L2CAP SENT Command.  Name: L2C Disconnection Request (0x06) ID 0x01, len 6", kChan1,
      F("Destination CID", "0x41"), F("Source CID", "0x40"), kLenErr, "--"}},
};

// Only the line comparison is run through this instantiation. The sweep further down walks the
// same array in a loop of its own.
INSTANTIATE_TEST_SUITE_P(Commands, L2cTable, ::testing::ValuesIn(kCases));

// Packets that are not the start of a signalling PDU must leave no trace at all, not even the
// closing "--".
TEST(L2cDisp, FiltersWriteNothing) {
  // A connection request that decodes normally, so an empty result can only come from the header
  // around it.
  const std::string cmd = "02 01 04 00 01 00 40 00";
  EXPECT_TRUE(decode(acl(cmd, 1), 1).empty()) << "received continuation fragment";
  EXPECT_TRUE(decode(acl(cmd, 0), 1).empty()) << "received non-flushable start";
  EXPECT_TRUE(decode(acl(cmd, 1), 0).empty()) << "sent continuation fragment";
  EXPECT_TRUE(decode(acl(cmd, 2, 0x0040), 1).empty()) << "data channel";
  // Flag 0 is accepted here but refused above for a received packet, so the filter has to look at
  // the direction together with the flag.
  EXPECT_FALSE(decode(acl(cmd, 0), 0).empty()) << "sent first non-flushable";
  // Seven bytes, one fewer than the ACL and L2CAP headers need together.
  EXPECT_TRUE(decode(hex_bytes("01 20 04 00 00 00 01"), 1).empty()) << "short header";
}

TEST(L2cDisp, ZeroLengthAndLeChannel) {
  // Complete headers with no command behind them pass the filter, so the block is opened and
  // closed with nothing in between.
  EXPECT_EQ(decode(acl(""), 1), std::vector<std::string>{"--"});
  // CID 5 is the LE signalling channel. It passes the filter like CID 1, and its own number shows
  // in the channel line. The command is code 0x13, id 2, length 2 and result 0.
  EXPECT_EQ(decode(acl("13 02 02 00 00 00", 2, 5), 1),
            (std::vector<std::string>{
                "L2CAP RECV Command.  Name: L2C Connection Parameter Update Response (0x13) ID: "
                "0x02, Len: 2",
                F("Channel ID", "05"), F("Status", "0x0"), "--"}));
}

// The packet ends right after the 4-byte command header, so even the fixed fields of the response
// are absent.
TEST(L2cDisp, ConfigResponseLongerThanPacketIsNotDecoded) {
  // Command length 0x40 is more than the whole packet: nothing but the header lines.
  auto lines = decode(acl("05 01 40 00", 2, 1, 4), 1);
  // No truncation or length error line is expected here, unlike the cut commands in the next test.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "L2CAP RECV Command.  Name: L2C Configuration Response (0x05) ID: 0x01, "
                       "Len: 64",
                       kChan1, "--"}));
}

// Each packet announces more than it carries. The rule throughout is that a field is shown whole
// or reported as truncated, and that nothing after the cut is decoded.
TEST(L2cDisp, CutCommandsAndOptionsEndTheWalk) {
  // First fragment of a longer signalling PDU: the L2CAP length says 20, 12 present.
  auto lines = decode(acl("04 02 10 00 41 00 00 00 01 02 a0", 2, 1, 20), 0);
  // The MTU option promises two value bytes but only a0 is there, so no number is made from half a
  // value. The two fields before it were complete and are still shown.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "L2CAP SENT Command.  Name: L2C Configuration Request (0x04) ID 0x02, len 16",
                       kChan1, F("Destination CID", "65 (0x0041)"),
                       F("Flags (last request)", "0x0000"), F("Option MTU", "(truncated)"),
                       kLenErr, "--"}));
  // A QoS option cut in its token rate shows the sub-fields present.
  lines = decode(acl("04 02 1c 00 41 00 00 00 03 16 00 01 01 00", 2, 1, 32), 0);
  // Guards the index below: with fewer than three lines the unsigned subtraction would wrap
  // around.
  ASSERT_GE(lines.size(), 4u);
  // Counted from the end, so the test does not depend on how many sub-fields come first. The
  // option declares 0x16 = 22 value bytes, two single bytes and five 32-bit numbers, and the cut
  // falls after two bytes of the first number.
  EXPECT_EQ(lines[lines.size() - 3], F("QoS", "(truncated)"));
  // A command header cut by the packet end.
  lines = decode(acl("06 01", 2, 1, 8), 0);
  // Two of the four header bytes are present. Without the length the command cannot be announced,
  // so the truncation line takes the place of the title and channel lines.
  EXPECT_EQ(lines, (std::vector<std::string>{F("Command", "(truncated)"), kLenErr, "--"}));
  // Echo data longer than the bytes present.
  lines = decode(acl("08 01 10 00 01 02 03", 2, 1, 20), 0);
  // Follows the title and the channel line. The three echo bytes present are not shown, since the
  // command declares 16.
  EXPECT_EQ(lines[2], F("Data", "(truncated)"));
}

}  // namespace

namespace {

// Every table frame cut at every length (the length fields unchanged): nothing is
// read past the bytes present (the sanitizer build checks), and a written block
// always closes.
TEST(L2cDisp, PrefixSweep) {
  // A plain loop and not a parameterized test, so the failure message has to name both the row and
  // the cut.
  for (const Case &c : kCases) {
    const std::vector<uint8_t> whole = acl(c.cmds);
    // Runs from the empty packet up to one byte short of the full one; the uncut frame is covered
    // by the table test.
    for (size_t n = 0; n < whole.size(); ++n) {
      std::vector<uint8_t> prefix(whole.begin(), whole.begin() + n);
      auto lines = decode(prefix, c.rx);
      // Cuts inside the eight header bytes are filtered and write nothing, which is allowed. Once
      // anything has been written, the closing line has to be there.
      if (!lines.empty()) {
        EXPECT_EQ(lines.back(), "--") << c.name << " cut at " << n;
      }
    }
  }
}

// Tests the L2CAP and SDP hooks together. The switches are plain globals, so their old values are
// saved here and put back at the end. Between the two only EXPECT checks are used: an ASSERT would
// return early and leave the changed values to later tests.
TEST(L2cSdpHooks, GateOnModeAndMask) {
  const uint8_t old_mode = zor_target_mode;
  const uint32_t old_mask = zor_proto_trace_mask;
  auto pkt = make_buf(acl("02 01 04 00 01 00 40 00"));
  // A small SDP element: 0x35 opens a sequence with a one-byte length of 3, which holds 0x09, a
  // 16-bit unsigned integer, with value 1.
  std::vector<uint8_t> list = {0x35, 0x03, 0x09, 0x00, 0x01};
  // Sets the switches, calls both hooks and returns how many lines each wrote, L2CAP first. The
  // capture is new on each call, so counts do not add up between combinations.
  auto lines_of = [&](uint8_t mode, uint32_t mask) {
    zor_target_mode = mode;
    zor_proto_trace_mask = mask;
    DispCapture cap;
    DispL2CCmd(pkt.get(), 0);
    // Taken between the two calls, so that the SDP count is what was added afterwards.
    const size_t l2c = cap.lines.size();
    DispSdpFullList(list.data(), static_cast<uint16_t>(list.size()), 1);
    return std::make_pair(l2c, cap.lines.size() - l2c);
  };
  // Mode 1 silences both hooks even with every mask bit set.
  EXPECT_EQ(lines_of(1, 0xFFFFFFFF), std::make_pair(size_t{0}, size_t{0}));
  // Mode 5 with just the bits 0x004 and 0x010 cleared: the remaining bits must not open either
  // hook.
  EXPECT_EQ(lines_of(5, 0xFFFFFFFF & ~0x004u & ~0x010u), std::make_pair(size_t{0}, size_t{0}));
  // Only these two bits are set. The checks ask for more than zero lines, since the exact text
  // belongs to the decoder tests.
  auto on = lines_of(5, 0x004 | 0x010);
  EXPECT_GT(on.first, 0u);
  EXPECT_GT(on.second, 0u);
  // The full list follows the SDP bit, not the HCI one.
  EXPECT_EQ(lines_of(5, 0x001).second, 0u);
  zor_target_mode = old_mode;
  zor_proto_trace_mask = old_mask;
}

}  // namespace
