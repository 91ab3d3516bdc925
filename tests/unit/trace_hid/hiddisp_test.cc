// HID decoder: transaction types, last-row rule, details, and reports that never
// show their bytes.
#include "hiddisp.h"

#include <gtest/gtest.h>

#include "hid_bnep_hooks.h"
#include "trace3_capture.h"

namespace {

// One HID frame with its direction and channel. A ctrl of 1 gives "HID Control" in the text and 0
// gives "HID Data". An empty list of lines is a real expectation: the frame must write nothing.
struct Case {
  const char *name;
  std::string hex;
  uint8_t rx;
  uint8_t ctrl;
  std::vector<std::string> lines;
};
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

// Decodes with the frame 3 bytes into the buffer and returns the captured lines. The hook test
// also uses it to get its reference output.
std::vector<std::string> decode(const std::string &hex, uint8_t rx, uint8_t ctrl) {
  DispCapture cap;
  auto b = make_buf(hex_bytes(hex), 3);
  RPC_DispHidFrame(b.get(), rx, ctrl);
  return cap.lines;
}

class HidTable : public ::testing::TestWithParam<Case> {};

TEST_P(HidTable, Lines) {
  const Case &c = GetParam();
  EXPECT_EQ(decode(c.hex, c.rx, c.ctrl), c.lines) << c.name;
}

TEST_P(HidTable, PrefixSweep) {
  const Case &c = GetParam();
  prefix_sweep(hex_bytes(c.hex), [&](BT_HDR *b) { RPC_DispHidFrame(b, c.rx, c.ctrl); });
}

// A keystroke marker: report bytes that must never reach a line.
const std::string kMarker = "de ad be ef 13 37 c0 de";
// Twenty bytes behind a one-byte header, so the DATC row must report len:20.
const std::string kTwenty = "01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10 11 12 13 14";

// The high nibble of the first byte is the transaction type and the low nibble its parameter. 0x49
// is type 4 with parameter 9, where 8 announces a buffer size and 1 means input; then 02 is the
// report id and 00 01 is little-endian 256. Lengths leave out the header byte.
const Case kCases[] = {
    {"handshake success", "00", 1, 1, {"HID Control RECV - Handshake   Result:Success"}},
    {"handshake 14", "0e", 1, 1, {"HID Control RECV - Handshake   Result:Error Unknown"}},
    {"handshake 7", "07", 1, 1, {"HID Control RECV - Handshake   Result:????"}},
    {"virtual cable unplug", "15", 0, 1, {"HID Control SENT - Control     code:Virtual Cable Unplug"}},
    {"control 9 takes the last row", "19", 0, 1, {"HID Control SENT - Control     code:??Unknown??"}},
    {"get report with buffer size", "49 02 00 01", 0, 1,
     {"HID Control SENT - GetReport   buf size follows report ID type:Input     Report ID:2 "
      "BuffSize:256"}},
    {"get report, host buffer, no id", "43", 0, 1,
     {"HID Control SENT - GetReport   host allocated buffer type:Feature   "}},
    {"get report with an id only", "41 05", 0, 1,
     {"HID Control SENT - GetReport   host allocated buffer type:Input     Report ID:5 "}},
    {"set report shows its size, not its bytes", "52 " + kMarker, 0, 1,
     {"HID Control SENT - SetReport   type:Output    len:8"}},
    {"set report type 6 takes the last row", "56 00", 0, 1,
     {"HID Control SENT - SetReport   type:??Unknown len:1"}},
    {"DATC of 20 bytes", "b1 " + kTwenty, 1, 0, {"HID Data    RECV - DataC       type:Input     len:20"}},
    {"DATA with the marker writes nothing", "a1 " + kMarker, 1, 0, {}},
    {"DATA writes nothing", "a1 00 00 04 00 00 00 00 00", 1, 0, {}},
    {"get protocol", "60", 0, 1, {"HID Control SENT - GetProtocol "}},
    {"set protocol report", "71", 0, 1, {"HID Control SENT - SetProtocol type:Report"}},
    {"set protocol 3", "73", 0, 1, {"HID Control SENT - SetProtocol type:??Unknown??"}},
    {"get idle without data", "80", 0, 1, {"HID Control SENT - GetIdle     "}},
    {"set idle rate 0", "90 00", 0, 1, {"HID Control SENT - SetIdle     Rate:0"}},
    {"type 2", "20", 1, 1, {"HID Control RECV - ????        "}},
    {"type 13", "d0", 1, 0, {"HID Data    RECV - Unknown     "}},
    {"zero length", "", 0, 0, {"SENT Zero length Data    HID packet"}},
};

INSTANTIATE_TEST_SUITE_P(Frames, HidTable, ::testing::ValuesIn(kCases));

// Looks for byte pairs of the marker, both spaced and joined. A spaced dump of any three
// neighbouring marker bytes contains at least one of the pairs, so a partial leak is found too.
bool has_marker(const std::vector<std::string> &lines) {
  for (const auto &l : lines)
    for (const char *m : {"de ad", "dead", "de-ad", "be ef", "beef", "13 37", "c0 de"})
      if (l.find(m) != std::string::npos) return true;
  return false;
}

TEST(HidReports, MarkerReachesNoLineDirectlyOrThroughTheHook) {
  // Covers SET_REPORT, DATC, DATA, GET_REPORT and SET_IDLE. The last two may print decimal numbers
  // taken from the marker, which the hex search does not match.
  for (const char *hdr : {"52 ", "b1 ", "a2 ", "4b ", "91 "}) {
    std::vector<uint8_t> f = hex_bytes(hdr + kMarker);
    DispCapture cap;
    auto b = make_buf(f, 2);
    // Sent on the control channel here, and received on the data channel through the hook below.
    // Both calls write into the same capture, so one check covers them.
    RPC_DispHidFrame(b.get(), 0, 1);
    {
      TraceSwitches on(5, 0);  // HID tests no mask bit
      DispHidFrame(b.get(), 1, 0);
    }
    EXPECT_FALSE(has_marker(cap.lines)) << hdr << "\n" << cap.all();
    // The hook never changes the caller's buffer.
    EXPECT_EQ(std::vector<uint8_t>(b->data + 2, b->data + 2 + f.size()), f);
  }
}

TEST(HidHook, DecodesWhenTracingIsOnWhateverTheMask) {
  std::vector<uint8_t> f = hex_bytes("49 02 00 01");
  auto b = make_buf(f);
  {
    TraceSwitches on(5, 0);
    DispCapture cap;
    // The expected lines come from decoding the same bytes directly, so the hook has to give the
    // same text as the decoder.
    DispHidFrame(b.get(), 0, 1);
    // The copy keeps the report id and buffer size of GET_REPORT.
    EXPECT_EQ(cap.lines, decode("49 02 00 01", 0, 1));
  }
  {
    // The opposite case: every mask bit is set, but mode 1 alone keeps the hook silent.
    TraceSwitches off(1, 0xFFFFFFFF);
    DispCapture cap;
    DispHidFrame(b.get(), 0, 1);
    EXPECT_TRUE(cap.lines.empty());
  }
  {
    // A frame larger than the hook's stack copy.
    TraceSwitches on(5, 0);
    std::vector<uint8_t> big(600, 0x5A);
    big[0] = 0xB2;  // DATC, output report
    auto bb = make_buf(big);
    DispCapture cap;
    // The length must be that of the real frame, 600 bytes less the header byte, and not the size
    // of what was copied.
    DispHidFrame(bb.get(), 0, 0);
    EXPECT_EQ(cap.lines, std::vector<std::string>{"HID Data    SENT - DataC       type:Output    len:599"});
  }
}

}  // namespace
