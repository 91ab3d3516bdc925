// RFCOMM decoder: frame header, credits, length checks, multiplexer commands,
// and no dump of user data.
#include "rfcdisp.h"

#include <gtest/gtest.h>

#include "trace_disp_capture.h"
#include "rfc_obx_hooks.h"
#include "trace_deps.h"

namespace {

// Runs one frame through RPC_DispRFCOMMFrame and returns the lines it logged. The capture has to
// exist before the decoder is called, since it gathers the output. A new one is made per call, so
// lines from an earlier frame cannot mix into the result.
std::vector<std::string> decode(const std::string &hex, uint8_t rx) {
  DispCapture cap;
  auto b = make_buf(hex_bytes(hex), 4);
  RPC_DispRFCOMMFrame(b.get(), rx);
  return cap.lines;
}

struct Case {
  const char *name;
  // The frame as hex octets: address, control, length, a credit octet when a UIH frame on a data
  // channel has its P/F bit set, the data, and the check octet last. In "0b ff 07 21 41 54 0d 5c"
  // the address gives DLCI 0x0b >> 2 = 2 and scn 2 >> 1 = 1, the length is 0x07 >> 1 = 3, and 0x21
  // is credit:33.
  const char *hex;
  // 1 expects RECV in the frame line and 0 expects SENT. Lines that report a bad frame carry no
  // direction.
  uint8_t rx;
  // The complete output, compared line for line with its padding and trailing spaces. A UIH row
  // with just the frame line therefore also proves that no dump of its data followed, and a length
  // mismatch expects the error alone, without a frame line.
  std::vector<std::string> lines;
};

class RfcTable : public ::testing::TestWithParam<Case> {};

TEST_P(RfcTable, Lines) {
  const Case &c = GetParam();
  EXPECT_EQ(decode(c.hex, c.rx), c.lines) << c.name;
}

// Multiplexer commands travel on DLCI 0. In "03 ef 09 e3 05 0b 8d 70", e3 is MSC with C/R set, 05
// >> 1 = 2 is the value's length, 0b names DLCI 2, and 8d = 1000 1101 sets EA, RTC, RTR and DV.
// The len:4 of the Mx Ctrl line counts the command's type and length octets as well as the value.
// When a value ends early, the lines decoded so far stay and a "(truncated)" line closes the
// output.
const Case kCases[] = {
    {"SABME on DLCI 0", "03 3f 01 1c", 0,
     {"RFCOMM SENT    -  SABME dlci: 0 [d:0, scn: 0] cr:1 pf:1 len:0 "}},
    {"UA, DM, DISC", "0b 73 01 92", 1,
     {"RFCOMM RECV    -     UA dlci: 2 [d:0, scn: 1] cr:1 pf:1 len:0 "}},
    {"DM", "0f 1f 01 00", 1, {"RFCOMM RECV    -     DM dlci: 3 [d:1, scn: 1] cr:1 pf:1 len:0 "}},
    {"DISC", "0b 53 01 00", 0, {"RFCOMM SENT    -   DISC dlci: 2 [d:0, scn: 1] cr:1 pf:1 len:0 "}},
    {"unknown frame type", "0b 01 01 00", 0,
     {"RFCOMM SENT    -   ???? dlci: 2 [d:0, scn: 1] cr:1 pf:0 len:0 "}},
    {"UIH with credits, data not dumped", "0b ff 07 21 41 54 0d 5c", 1,
     {"RFCOMM RECV    -    UIH dlci: 2 [d:0, scn: 1] cr:1 pf:1 len:3 credit:33"}},
    {"UIH without credits", "09 ef 05 41 54 5c", 0,
     {"RFCOMM SENT    -    UIH dlci: 2 [d:0, scn: 1] cr:0 pf:0 len:2 "}},
    {"length indicator mismatch", "0b ef 05 41 54 00 5c", 1,
     {"Received data length(3) is not matched length indicator(2)"}},
    {"EA of the address clear", "02 3f 01 1c", 1, {"EA in Address must be set to 1"}},
    {"MSC", "03 ef 09 e3 05 0b 8d 70", 1,
     {"RFCOMM RECV    -    UIH dlci: 0 [d:0, scn: 0] cr:1 pf:0 len:4 ",
      "       Mx Ctrl -    MSC dlci: 2 [d:0, scn: 1] cr:1 pf:0 len:4",
      "       Signals -    EA:1 FC:0 RTC:1 RTR:1 IC:0 DV:1"}},
    {"RPN query", "03 ef 07 93 03 0b 70", 0,
     {"RFCOMM SENT    -    UIH dlci: 0 [d:0, scn: 0] cr:1 pf:0 len:3 ",
      "       Mx Ctrl -    RPN dlci: 2 [d:0, scn: 1] cr:1 pf:0 len:3"}},
    {"RPN set", "03 ef 15 93 11 0b 03 0b 03 11 13 7f 3f 70", 0,
     {"RFCOMM SENT    -    UIH dlci: 0 [d:0, scn: 0] cr:1 pf:0 len:10 ",
      "       Mx Ctrl -    RPN dlci: 2 [d:0, scn: 1] cr:1 pf:0 len:10",
      "     B D S P T - 9600, 8 bits, 1 stop bit, parity, odd",
      "           FLC - XON/XOFF on input, XON/XOFF on output, ",
      "     XON, XOFF - 0x11, 0x13",
      "            PM - bit rate, data bits, stop bits, Parity, parity type, XON char, XOFF char, "
      "XON/XOFF on input, XON/XOFF on output, RTR on input, RTR on output, RTC on input, RTC "
      "on output, "}},
    {"RPN without parity, unknown baud", "03 ef 15 91 11 0b 09 07 20 11 13 00 00 70", 1,
     {"RFCOMM RECV    -    UIH dlci: 0 [d:0, scn: 0] cr:1 pf:0 len:10 ",
      "       Mx Ctrl -    RPN dlci: 2 [d:0, scn: 1] cr:0 pf:0 len:10",
      "     B D S P T - Unknown Baud Rate, 8 bits, 1.5 stop bits, no parity",
      "           FLC - RTC on output", "     XON, XOFF - 0x11, 0x13", "            PM - "}},
    {"RLS with parity error", "03 ef 09 53 05 0b 05 70", 1,
     {"RFCOMM RECV    -    UIH dlci: 0 [d:0, scn: 0] cr:1 pf:0 len:4 ",
      "       Mx Ctrl -    RLS dlci: 2 [d:0, scn: 1] cr:1 pf:0 len:4",
      "       Line err(s) -  Parity, ", "                      (L1: 1, L2: 0, L3: 1, L4: 0)",
      "DUMP  05"}},
    {"RLS without errors", "03 ef 09 53 05 0b 00 70", 1,
     {"RFCOMM RECV    -    UIH dlci: 0 [d:0, scn: 0] cr:1 pf:0 len:4 ",
      "       Mx Ctrl -    RLS dlci: 2 [d:0, scn: 1] cr:1 pf:0 len:4", "       Line errs - NONE",
      "                      (L1: 0, L2: 0, L3: 0, L4: 0)", "DUMP  00"}},
    {"TEST dumps its pattern", "03 ef 0d 23 09 de ad be ef 70", 0,
     {"RFCOMM SENT    -    UIH dlci: 0 [d:0, scn: 0] cr:1 pf:0 len:6 ",
      "       Mx Ctrl -   TEST         cr:1 pf:0 len:6", "DUMP  de ad be ef"}},
    {"FCON, FCOFF, NSC", "03 ef 05 a3 01 70", 0,
     {"RFCOMM SENT    -    UIH dlci: 0 [d:0, scn: 0] cr:1 pf:0 len:2 ",
      "       Mx Ctrl -   FCON         cr:1 pf:0 len:2"}},
    {"NSC", "03 ef 07 11 03 93 70", 1,
     {"RFCOMM RECV    -    UIH dlci: 0 [d:0, scn: 0] cr:1 pf:0 len:3 ",
      "       Mx Ctrl -    NSC         cr:0 pf:0 len:3"}},
    {"PN", "03 ef 15 83 11 04 f0 07 00 f4 03 00 07 70", 0,
     {"RFCOMM SENT    -    UIH dlci: 0 [d:0, scn: 0] cr:1 pf:0 len:10 ",
      "       Mx Ctrl -     PN dlci: 4 [d:0, scn: 2] cr:1 pf:0 len:10",
      "   DLCI Bits (D) - 0x04", "  Frame Type (I) - Use UIH frames, 0x0",
      " Conv Layer (CL) - 15", "    Priority (P) - 7", "   Ack Timer (T) - 0",
      "  Max Frame (N1) - 1012", "  Num xmits (N2) - 0", "    Win Size (K) - 7"}},
    {"PN value shorter than its lines", "03 ef 0b 83 07 04 f3 07 70", 0,
     {"RFCOMM SENT    -    UIH dlci: 0 [d:0, scn: 0] cr:1 pf:0 len:5 ",
      "       Mx Ctrl -     PN dlci: 4 [d:0, scn: 2] cr:1 pf:0 len:5",
      "   DLCI Bits (D) - 0x04", "  Frame Type (I) - Unknown Frame Type, 0x3",
      " Conv Layer (CL) - 15", "    Priority (P) - 7", F("Ack Timer (T)", "(truncated)")}},
    {"MSC with only its DLCI", "03 ef 07 e3 03 0b 70", 0,
     {"RFCOMM SENT    -    UIH dlci: 0 [d:0, scn: 0] cr:1 pf:0 len:3 ",
      "       Mx Ctrl -    MSC dlci: 2 [d:0, scn: 1] cr:1 pf:0 len:3",
      F("Signals", "(truncated)")}},
    {"Mx type octet EA clear", "03 ef 07 e2 05 0b 70", 0,
     {"RFCOMM SENT    -    UIH dlci: 0 [d:0, scn: 0] cr:1 pf:0 len:3 ",
      "Unexpected subsequent type field octet:0x05"}},
    {"Mx two length octets with EA clear", "03 ef 09 e3 04 02 0b 70", 0,
     {"RFCOMM SENT    -    UIH dlci: 0 [d:0, scn: 0] cr:1 pf:0 len:4 ",
      "Unexpected 2nd subsequent length field octet:0x0B"}},
    {"Mx two-octet length", "03 ef 0b e3 04 01 0b 8d 70", 0,
     {"RFCOMM SENT    -    UIH dlci: 0 [d:0, scn: 0] cr:1 pf:0 len:5 ",
      "       Mx Ctrl -    MSC dlci: 2 [d:0, scn: 1] cr:1 pf:0 len:5",
      "       Signals -    EA:1 FC:0 RTC:1 RTR:1 IC:0 DV:1"}},
    {"Mx length mismatch", "03 ef 09 e3 07 0b 8d 70", 0,
     {"RFCOMM SENT    -    UIH dlci: 0 [d:0, scn: 0] cr:1 pf:0 len:4 ",
      "Received data length(2) is not matched 2nd length indicator(3)"}},
    {"short frame", "0b ef", 0, {F("RFCOMM header", "(truncated)")}},
    {"empty frame", "", 0, {F("Address", "(truncated)")}},
};

// Without this the table has no instances and the TEST_P body does not run. The instances are
// numbered, not named, which is why the test adds c.name to its failure message.
INSTANTIATE_TEST_SUITE_P(Frames, RfcTable, ::testing::ValuesIn(kCases));

TEST(RfcDisp, TwoOctetLengthOnADataChannel) {
  // 0x90 has its EA bit clear, so a second length octet follows: 0x90 >> 1 = 72 for the low seven
  // bits plus 1 << 7 = 128 makes 200. The loop must append exactly that many data octets, or the
  // decoder reports a length mismatch instead of the frame line.
  std::string hex = "0b ef 90 01";
  for (int i = 0; i < 200; ++i) hex += " 55";
  hex += " 00";
  EXPECT_EQ(decode(hex, 1), (std::vector<std::string>{
                                "RFCOMM RECV    -    UIH dlci: 2 [d:0, scn: 1] cr:1 pf:0 len:200 "}));
}

// Both frames have correct lengths, so they take the normal path for user data instead of stopping
// at the length check: 0x1b >> 1 = 13 octets of APDU after the credit octet 05, and 0x1f >> 1 = 15
// octets of AT command. If either payload is edited, its length octet must change too.
TEST(RfcDisp, SimPinAndAtCommandsNeverReachTheLog) {
  // SIM access VERIFY APDU with PIN "1234" and an AT+CPIN command on data channels.
  const std::string verify = "a0 20 00 01 08 31 32 33 34 ff ff ff ff";
  const std::string cpin = "41 54 2b 43 50 49 4e 3d 22 31 32 33 34 22 0d";
  auto lines = decode("1b ff 1b 05 " + verify + " 00", 1);
  auto more = decode("13 ef 1f " + cpin + " 00", 0);
  lines.insert(lines.end(), more.begin(), more.end());
  // One frame line per frame. The assertion also keeps the loop below from passing on empty
  // output.
  ASSERT_EQ(lines.size(), 2u);
  for (const auto &l : lines) {
    // The PIN is looked for both as dumped hex and as plain text. The search for DUMP also catches
    // a dump that formats its octets in some other way.
    EXPECT_EQ(l.find("31 32 33 34"), std::string::npos) << l;
    EXPECT_EQ(l.find("1234"), std::string::npos) << l;
    EXPECT_EQ(l.find("DUMP"), std::string::npos) << l;
  }
}

TEST(RfcDisp, MxNames) {
  EXPECT_STREQ(rfc_get_mx_name(0x83), "PN");
  EXPECT_STREQ(rfc_get_mx_name(0x61), "FCOFF");
  EXPECT_STREQ(rfc_get_mx_name(0x40), "????");
}

}  // namespace

namespace {

// Feeds the decoder the proper prefixes of each table frame, from no octets up to one short of the
// whole. The text is not compared, because a cut can end in a truncation line or in a length error
// depending on where it falls.
TEST(RfcDisp, PrefixSweep) {
  for (const Case &c : kCases) {
    const std::vector<uint8_t> whole = hex_bytes(c.hex);
    for (size_t n = 0; n < whole.size(); ++n) {
      DispCapture cap;
      auto b = make_buf(std::vector<uint8_t>(whole.begin(), whole.begin() + n));
      RPC_DispRFCOMMFrame(b.get(), c.rx);
      // A cut frame may add one line, the one reporting the cut, to what the whole frame prints.
      // More than that would mean decoding went on after the data ran out.
      EXPECT_LE(cap.lines.size(), c.lines.size() + 1) << c.name << " cut at " << n;
    }
  }
}

// The hooks depend on two globals, so the test saves them first and puts them back at the end for
// whatever runs later in the process. The checks are EXPECT, not ASSERT, so a failure still
// reaches the restoring lines.
TEST(RfcObxHooks, GateOnModeAndMask) {
  const uint8_t old_mode = zor_target_mode;
  const uint32_t old_mask = zor_proto_trace_mask;
  auto frame = make_buf(hex_bytes("03 3f 01 1c"));
  auto obx = make_buf(hex_bytes("81 00 03"));
  // Sets both globals, passes the same two messages to the hooks and returns how many lines came
  // out. The capture is local to the call, so counts do not add up across calls.
  auto count = [&](uint8_t mode, uint32_t mask) {
    zor_target_mode = mode;
    zor_proto_trace_mask = mask;
    DispCapture cap;
    DispRFCOMMFrame(frame.get(), 0);
    DispObxMsg(obx.get(), 3);
    return cap.lines.size();
  };
  EXPECT_EQ(count(1, 0xFFFFFFFF), 0u);
  // The mask is 0xFFFFFFB7: every bit but the two these hooks look at, so no other bit may open
  // them.
  EXPECT_EQ(count(5, ~(0x008u | 0x040u)), 0u);
  // The SABME frame prints a single line, as in the table, so a count of 1 means that the second
  // message stayed silent. With 0x040 alone the count is above 1, more than that frame could give
  // by itself.
  EXPECT_EQ(count(5, 0x008), 1u);
  EXPECT_GT(count(5, 0x040), 1u);
  zor_target_mode = old_mode;
  zor_proto_trace_mask = old_mask;
}

}  // namespace
