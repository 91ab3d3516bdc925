// The decoder conventions: the bounded cursor, the field printers and their
// truncation rule, name-table defaults, and the gates of the HCI hooks.
#include <gtest/gtest.h>

#include <functional>

#include "bt_trace.h"
#include "btsnoopdisp.h"
#include "hcidisp.h"
#include "trace_test_util.h"
#include "zor_disp.h"

namespace {

using L = std::vector<std::string>;

TEST(DispCursor, EndsAtNearerOfDeclaredAndPresent) {
  const uint8_t b[] = {1, 2, 3, 4, 5, 6};
  DispCursor shorter_declared(b, 2, 6);
  EXPECT_EQ(2u, shorter_declared.left());
  // The declared length is 10 but only 3 bytes are present, so the smaller number sets the end.
  DispCursor shorter_present(b, 10, 3);
  EXPECT_EQ(3u, shorter_present.left());
  uint16_t v;
  EXPECT_TRUE(shorter_present.u16(&v));
  EXPECT_EQ(0x0201, v);
  EXPECT_FALSE(shorter_present.u16(&v));  // one byte left: cut
  EXPECT_TRUE(shorter_present.cut());
  uint8_t x;
  // One byte is still unread, yet even a one-byte read fails: the failed u16 latched the cut
  // state, so later reads cannot resume in the middle of a field.
  EXPECT_FALSE(shorter_present.u8(&x));  // stays cut
  EXPECT_FALSE(shorter_present.length_ok());
}

TEST(DispCursor, BigEndianAndSub) {
  const uint8_t b[] = {0x12, 0x34, 0x56, 0x78, 0x9a};
  DispCursor c(b, sizeof(b));
  uint32_t v;
  EXPECT_TRUE(c.u32be(&v));
  EXPECT_EQ(0x12345678u, v);
  // Four of the five bytes are consumed, so asking for 4 more marks the parent as cut. The child
  // still keeps both numbers: 1 byte to read, 4 declared.
  DispCursor s = c.sub(4);  // only one byte left
  EXPECT_TRUE(c.cut());
  EXPECT_EQ(1u, s.left());
  EXPECT_EQ(4u, s.declared());
}

TEST(DispCursor, LengthCheck) {
  const uint8_t b[] = {1, 2, 3};
  DispCursor c(b, 3);
  c.skip(3);
  EXPECT_TRUE(c.length_ok());
  // The skip stays within the 3 present bytes, but the fourth declared byte is never reached, so
  // the length check fails.
  DispCursor d(b, 4, 3);  // declares more than present
  d.skip(3);
  EXPECT_FALSE(d.length_ok());
}

// One table row: print runs on a cursor over bytes and must write exactly the expect lines. The
// name becomes the gtest suffix, so it must be unique and made of letters, digits or underscores.
struct PrinterCase {
  std::string name;
  std::vector<uint8_t> bytes;
  std::function<void(DispCursor &)> print;
  L expect;
};

// Builds an expected line with the shared layout helper, so rows give only label and value.
std::string F(const std::string &l, const std::string &v) { return trace_field(l, v); }

std::vector<PrinterCase> printer_cases() {
  using C = DispCursor;
  std::vector<PrinterCase> t;
  t.push_back({"U8", Bytes().h("fe"), [](C &c) { HCIDisp1(c, "A"); }, {F("A", "254 (0xfe)")}});
  // The same byte read as signed: 254 - 256 = -2, while the hex part keeps the raw byte.
  t.push_back({"S8", Bytes().h("fe"), [](C &c) { HCIDispI1(c, "A"); }, {F("A", "-2 (0xfe)")}});
  t.push_back({"U16", Bytes().h("34 12"), [](C &c) { HCIDisp2(c, "A"); }, {F("A", "4660 (0x1234)")}});
  t.push_back({"U32", Bytes().h("78 56 34 12"), [](C &c) { HCIDisp4(c, "A"); },
               {F("A", "305419896 (0x12345678)")}});
  // Bytes 01 to 08 print from the last to the first, so the most significant comes first.
  t.push_back({"Array8LittleEndianNumber", Bytes().seq(8, 1), [](C &c) { HCIDispArray8(c, "M"); },
               {F("M", "08 07 06 05 04 03 02 01 ")}});
  // A count of zero drops the label too, although a byte is available.
  t.push_back({"Array1ZeroPrintsNothing", Bytes().h("01"), [](C &c) { HCIDispArray1(c, "B", 0); }, {}});
  // 33 bytes at 16 per line give lines of 16, 16 and 1. Continuation lines carry the hex offset of
  // their first byte (10, 20) in place of the label.
  t.push_back({"Array1ContinuationLabels", Bytes().seq(33), [](C &c) { HCIDispArray1(c, "B", 33); },
               {F("B", "00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f "),
                F("10", "10 11 12 13 14 15 16 17 18 19 1a 1b 1c 1d 1e 1f "), F("20", "20 ")}});
  t.push_back({"Array2", Bytes().h("01 00 ff ff"), [](C &c) { HCIDispArray2(c, "W", 2); },
               {F("W", "0001 ffff ")}});
  // The length counts the terminator, 3 + 1 = 4, and the ff after it is not printed.
  t.push_back({"String", Bytes().s("abc").h("00 ff"), [](C &c) { HCIDispString(c, "S"); },
               {F("S", "abc  (len: 4)")}});
  t.push_back({"StringWithoutNulIsCut", Bytes().s("abc"), [](C &c) { HCIDispString(c, "S"); },
               {F("S", "(truncated)")}});
  // Unlike a plain string, a full 248-byte name may lack its NUL; the length shown is still 248 +
  // 1. The expected line is clipped to 299 characters.
  t.push_back({"NameFull248NoNul", Bytes().fill(248, 'x'), [](C &c) { HCIDispName(c, "N"); },
               {std::string(F("N", std::string(248, 'x') + "  (len: 249)"), 0, 299)}});
  t.push_back({"LongLabelPrintedWhole", Bytes().h("01"),
               [](C &c) { HCIDisp1(c, "A label that is longer than forty characters"); },
               {"A label that is longer than forty characters : 1 (0x01)"}});
  t.push_back({"ModeAboveTable", Bytes().h("04"), [](C &c) { HCIDispMode(c, "Mode"); },
               {F("Mode", "4")}});
  // Both calls share one cursor, so each takes one byte. Value 4 has a name; 5 has none and prints
  // as a bare number.
  t.push_back({"Keypress", Bytes().h("04 05"), [](C &c) { HCIDispKeypress(c, "K"); HCIDispKeypress(c, "K"); },
               {F("K", "4 (0x04)(entry completed)"), F("K", "5 (0x05)")}});
  t.push_back({"EarlyLossAndAmpType", Bytes().h("01 01"),
               [](C &c) { HCIDispEarlyLossReason(c, "R"); HCIDispAMPCtrlType(c); },
               {F("R", "1 (0x01)(Range Related)"), F("AMP Type", "1 (802.11)")}});
  // 0x00a0 is 0x80 + 0x20, the bits for HV3 and HV1.
  t.push_back({"ScoPacketTypes", Bytes().h("a0 00"), [](C &c) { HCIDispPktType(c, "P"); },
               {F("P", "0x00a0 ( HV1 HV3 )")}});
  // 0x03c8 sets bit 3 for EV3 and bits 6 to 9, which have inverted meaning: a set bit forbids the
  // packet type and prints as No_.
  t.push_back({"EscoPacketTypes", Bytes().h("c8 03"), [](C &c) { HCIDispEscoPktType(c, "P"); },
               {F("P", "0x03c8 ( EV3 No_2-EV3 No_3-EV3 No_2-EV5 No_3-EV5 )")}});
  // With the inverted bits clear, the four EDR types are listed as allowed.
  t.push_back({"EscoZero", Bytes().h("00 00"), [](C &c) { HCIDispEscoPktType(c, "P"); },
               {F("P", "0x0000 ( 2-EV3 3-EV3 2-EV5 3-EV5 ")}});
  // The requested 40 is limited to 16 groups, and asterisks replace the PIN bytes.
  t.push_back({"PinLengthAboveSixteen", Bytes().fill(16), [](C &c) { HCIDispPinCode(c, "PIN", 40); },
               {F("PIN", "** ** ** ** ** ** ** ** ** ** ** ** ** ** ** ** ")}});
  // After a cut field, later printers write nothing: the block ends.
  t.push_back({"TruncatedOnceThenSilent", Bytes().h("01 02 03"),
               [](C &c) { HCIDisp2(c, "A"); HCIDisp2(c, "B"); HCIDisp1(c, "C"); HCIDispBdAddr(c, "D"); },
               {F("A", "513 (0x0201)"), F("B", "(truncated)")}});
  t.push_back({"MaskedCutShowsNoBytes", Bytes().h("a1 b2 c3"), [](C &c) { HCIDispMasked(c, "Key", 16); },
               {F("Key", "(truncated)")}});
  return t;
}

// gtest prints the row by its name.
void PrintTo(const PrinterCase &c, std::ostream *os) { *os << c.name; }

class Printer : public ::testing::TestWithParam<PrinterCase> {};

TEST_P(Printer, Lines) {
  const PrinterCase &p = GetParam();
  // make_unique zeroes the array, so a NUL sits just past the data, outside the cursor. A string
  // printer that overran its end would find it and fail the StringWithoutNulIsCut row.
  auto heap = std::make_unique<uint8_t[]>(p.bytes.size() + 1);
  std::copy(p.bytes.begin(), p.bytes.end(), heap.get());
  DispCursor c(heap.get(), p.bytes.size());
  TraceCapture cap;
  p.print(c);
  // Comparing the whole text also catches extra, missing or reordered lines; an empty expect
  // requires no output.
  EXPECT_EQ(join_lines(p.expect), cap.text());
}

INSTANTIATE_TEST_SUITE_P(Table, Printer, ::testing::ValuesIn(printer_cases()),
                         [](const auto &info) { return info.param.name; });

TEST(NameTables, Defaults) {
  EXPECT_STREQ("?? Unknown ??", HCIGetCmdDescr(0x0C6C));
  EXPECT_STREQ("?? Unknown ??", HCIGetCmdDescr(0xFC00));
  EXPECT_STREQ("HCI_Park_Mode\\HCI_Park_State", HCIGetCmdDescr(0x0805));
  EXPECT_STREQ("HCI_Amp_Status_Change", hcidisp_evt_name_of(0x4D));
  // An unnamed event gives a null pointer, where the other lookups here give default text, so
  // callers must test for it.
  EXPECT_EQ(nullptr, hcidisp_evt_name_of(0x4E));
  EXPECT_STREQ("Connection Rejected - No Suitable Channel Found", hcidisp_status_name_of(0x39));
  EXPECT_STREQ("?? Unknown ??", hcidisp_status_name_of(0x3A));
  EXPECT_STREQ("Unknown Type", hcidisp_eir_type_name(0x0B));
  EXPECT_STREQ("Manufacturer Specific Data", hcidisp_eir_type_name(0xFF));
  EXPECT_STREQ("", hcidisp_uuid_service_name(0x1234));
  EXPECT_STREQ("HDP_SINK", hcidisp_uuid_service_name(0x1402));
  EXPECT_STREQ("SERVICE_DISCOVERY_SERVER", hcidisp_uuid_service_name(0x1000));
  // The row search must not match the default row's value.
  EXPECT_STREQ("", hcidisp_uuid_service_name(0x0000));
}

TEST(NameTables, MarkerStyle) {
  // The two arrays are matched by index. The marker at index 2 ends the search, so "c" at index 3
  // is unreachable.
  static constexpr uint16_t values[] = {0x10, 0x20, kDispNameMarker, 0x30};
  static constexpr const char *names[] = {"a", "b", "x", "c"};
  EXPECT_STREQ("b", disp_marker_name(values, names, 0x20, "?"));
  EXPECT_STREQ("?", disp_marker_name(values, names, 0x30, "?"));  // past the marker
}

// ---------------------------------------------------------------------------
// Gates of the HCI hooks.

class HookGate : public ::testing::Test {
 protected:
  // The gates are globals shared by all tests, so they are saved here and put back in TearDown,
  // which also runs after a failed expectation.
  void SetUp() override {
    mode_ = zor_target_mode;
    mask_ = zor_proto_trace_mask;
  }
  void TearDown() override {
    zor_target_mode = mode_;
    zor_proto_trace_mask = mask_;
  }
  // Sends one frame of each kind through the hooks under the current gates and returns what was
  // written. Direction 0 is sent, 1 is received.
  static L play_all() {
    TraceCapture cap;
    // Opcode 0x0c03 in little-endian order, then a parameter length of 0. The event below
    // completes this same opcode with status 0.
    TraceMsg cmd = trace_make_msg(TraceKind::Cmd, 0, Bytes().h("03 0c 00").v.data(), 3);
    TraceMsg evt = trace_make_msg(TraceKind::Evt, 1, Bytes().h("0e 04 01 03 0c 00").v.data(), 6);
    // The first two bytes form 0x2001: the low 12 bits are handle 0x001, the upper bits are flags.
    // One payload byte follows.
    std::vector<uint8_t> acl = Bytes().h("01 20 01 00 aa");
    std::vector<uint8_t> sco = Bytes().h("01 00 01 bb");
    TraceMsg a = trace_make_msg(TraceKind::Acl, 1, acl.data(), acl.size());
    TraceMsg s = trace_make_msg(TraceKind::Sco, 0, sco.data(), sco.size());
    DispHciCmd(cmd.get());
    DispHciEvt(evt.get());
    DispHciAclData(a.get(), 1);
    DispHciScoData(s.get(), 0);
    const uint8_t raw[] = {0xc0, 0xc0};
    DispRawFrame(raw, 2, 1);
    DispSlipPacket(raw, 2, 1, 0);
    return cap.lines;
  }
  static int count(const L &lines, const std::string &prefix) {
    int n = 0;
    // Searching backwards from position 0 can match only at the start of the line, so this is a
    // prefix test that adds 0 or 1.
    for (const auto &l : lines) n += l.rfind(prefix, 0) == 0;
    return n;
  }
  uint8_t mode_;
  uint32_t mask_;
};

TEST_F(HookGate, ModeOffWritesNothing) {
  zor_target_mode = ZOR_TARGET_MODE_OFF;
  // Every mask bit is set, so silence here can come only from the mode.
  zor_proto_trace_mask = 0xFFFFFFFF;
  EXPECT_TRUE(play_all().empty());
}

TEST_F(HookGate, MaskSelectsCommandsEventsAndData) {
  zor_target_mode = ZOR_TARGET_MODE_TRACE;
  zor_proto_trace_mask = ZOR_PROTO_MASK_ALL;  // no HCI data
  L l = play_all();
  EXPECT_EQ(1, count(l, "SENT Command"));
  EXPECT_EQ(1, count(l, "RCVD Event"));
  EXPECT_EQ(0, count(l, "RCVD ACL"));
  EXPECT_EQ(0, count(l, "SENT SCO"));
  EXPECT_EQ(0, count(l, "RCVD SLIP"));  // the raw and SLIP hooks are empty

  // This replaces the whole mask, so data lines appear and command lines stop.
  zor_proto_trace_mask = 0x002;
  l = play_all();
  EXPECT_EQ(0, count(l, "SENT Command"));
  EXPECT_EQ(1, count(l, "RCVD ACL Data from HCI. Handle: 0x001"));
  EXPECT_EQ(1, count(l, "SENT SCO Data to HCI. Handle: 0x001"));
}

TEST_F(HookGate, SetProtocolTraceLevels) {
  // Neither gate is set by hand here: level 1 must open both commands and data, and level 0 must
  // close them again.
  ZOR_SetProtocolTrace(1);
  L l = play_all();
  EXPECT_EQ(1, count(l, "SENT Command"));
  EXPECT_EQ(1, count(l, "RCVD ACL"));
  ZOR_SetProtocolTrace(0);
  EXPECT_TRUE(play_all().empty());
}

}  // namespace
