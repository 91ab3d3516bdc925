// AMP manager decoder: commands, controller lists and the length check.
#include "ampdisp.h"

#include <gtest/gtest.h>

#include "hid_bnep_hooks.h"
#include "trace3_capture.h"

namespace {

// Checks the AMP manager decoder against a table of frames, each with its direction and the exact
// lines expected, and replays every row cut at each length. Helpers build the repeated header
// line, while the rows list the field lines and the closing "--". A separate test calls the
// DispAMPFrame hook, which shows a frame only when the trace mask allows it.
struct Case {
  const char *name;
  std::string hex;
  uint8_t rx;
  std::vector<std::string> lines;
};
// Has to stay in the namespace of Case, where GoogleTest looks it up to print a row by name.
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

// The decoder prints these bytes in array order, so every expected header ends in
// 11-22-33-44-55-66.
const uint8_t kPeer[6] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
// Expected after the field lines and before "--", both when a field is cut short and when bytes
// are left over that do not fill a list entry.
const std::string kLenErr = "ERROR - parameter length wrong for the command op_code";

std::vector<std::string> decode(const std::string &hex, uint8_t rx) {
  DispCapture cap;
  auto b = make_buf(hex_bytes(hex), 8);
  RPC_DispAMPFrame(b.get(), rx, kPeer);
  return cap.lines;
}

std::string hdr(uint8_t rx, const char *name, int id, int len) {
  char b[200];
  std::snprintf(b, sizeof(b), "%s    - %30s ID:%d len:%d %s BDA 11-22-33-44-55-66",
                rx ? "AMP RECV" : "AMP SENT", name, id, len, rx ? "from" : "to");
  return b;
}

class AmpTable : public ::testing::TestWithParam<Case> {};

TEST_P(AmpTable, Lines) {
  const Case &c = GetParam();
  EXPECT_EQ(decode(c.hex, c.rx), c.lines) << c.name;
}

TEST_P(AmpTable, PrefixSweep) {
  const Case &c = GetParam();
  // The length field inside the frame keeps its full value while the buffer shrinks, so the
  // decoder has to stop at the buffer's end and not trust the claimed length.
  prefix_sweep(hex_bytes(c.hex), [&](BT_HDR *b) { RPC_DispAMPFrame(b, c.rx, kPeer); });
}

// The 18 data bytes of a Get Info response, little-endian: 40 42 0f 00 is 0x000f4240, or 1000000,
// 10 27 00 00 is 10000 and 2c 01 is 300. It must stay above kCases, whose initialiser reads it.
const std::string kInfo = "01 00 40 42 0f 00 00 00 00 00 10 27 00 00 01 00 2c 01";

// A frame is a code, an identifier, a two-byte little-endian length and the data. In the partial
// entry row the length is 9: four fixed bytes leave five, which make one three-byte controller
// entry and two stray bytes, hence the length error. Cutting three characters from kInfo drops one
// byte, so the last two-byte field shows as truncated. The last row has three data bytes but
// claims two, and its status is truncated as well: the length field limits the decoder even where
// the buffer holds more.
const Case kCases[] = {
    {"discover request", "02 01 04 00 9e 02 00 00", 1,
     {hdr(1, "AMP Discover request", 1, 4), F("MTU/MPS", "670"), F("Extended features mask", "0"),
      "--"}},
    {"discover response with two controllers", "03 01 0a 00 9e 02 00 00 00 00 01 01 ff 06", 0,
     {hdr(0, "AMP Discover response", 1, 10), F("MTU/MPS", "670"), F("Extended features mask", "0"),
      F("Controller 0", "ID:0 Type:BR/EDR (0) Status:1"),
      F("Controller 1", "ID:1 Type:fake AMP PAL (255) Status:6"), "--"}},
    {"discover response with a partial entry", "03 01 09 00 9e 02 00 00 00 00 01 01 ff", 0,
     {hdr(0, "AMP Discover response", 1, 9), F("MTU/MPS", "670"), F("Extended features mask", "0"),
      F("Controller 0", "ID:0 Type:BR/EDR (0) Status:1"), kLenErr, "--"}},
    {"command reject with reason data", "01 02 04 00 00 00 aa bb", 1,
     {hdr(1, "AMP Command Reject", 2, 4), F("Reason", "Command Not Recognized (0x0000)"),
      F("Reason Data", "aa bb "), "--"}},
    {"command reject, other reason", "01 02 02 00 05 00", 1,
     {hdr(1, "AMP Command Reject", 2, 2), F("reason", "?? Unknown ?? (05)"), "--"}},
    {"change notify", "04 08 03 00 02 01 05", 1,
     {hdr(1, "AMP Change notify", 8, 3), F("Controller 0", "ID:2 Type:802.11 (1) Status:5"), "--"}},
    {"change response", "05 08 00 00", 0, {hdr(0, "AMP Change response", 8, 0), "--"}},
    {"get info request", "06 03 01 00 01", 0,
     {hdr(0, "AMP Get Info request", 3, 1), F("Controller ID", "1"), "--"}},
    {"get info response", "07 03 12 00 " + kInfo, 1,
     {hdr(1, "AMP Get Info response", 3, 18), F("Controller ID", "1"), F("Status", "Success (0)"),
      F("Total Bandwidth", "1000000"), F("Max Guaranteed Bandwidth", "0"),
      F("Min Latency", "10000"), F("PAL Capabilities", "0x0001"), F("AMP Assoc Size", "300"), "--"}},
    {"get info response with 17 bytes", "07 03 11 00 " + kInfo.substr(0, kInfo.size() - 3), 1,
     {hdr(1, "AMP Get Info response", 3, 17), F("Controller ID", "1"), F("Status", "Success (0)"),
      F("Total Bandwidth", "1000000"), F("Max Guaranteed Bandwidth", "0"),
      F("Min Latency", "10000"), F("PAL Capabilities", "0x0001"),
      F("AMP Assoc Size", "(truncated)"), kLenErr, "--"}},
    {"get assoc request", "08 04 01 00 01", 0,
     {hdr(0, "AMP Get AMP Assoc request", 4, 1), F("Controller ID", "1"), "--"}},
    {"get assoc response", "09 04 05 00 01 00 aa bb cc", 1,
     {hdr(1, "AMP Get AMP Assoc response", 4, 5), F("Controller ID", "1"),
      F("Status", "Success (0)"), F("AMP ASSOC", "aa bb cc "), "--"}},
    {"create physical link request", "0a 05 04 00 00 01 de ad", 0,
     {hdr(0, "AMP Create Physical Link request", 5, 4), F("Local Controller ID", "0"),
      F("Remote Controller ID", "1"), F("AMP ASSOC", "de ad "), "--"}},
    {"create physical link response", "0b 05 03 00 00 01 03", 1,
     {hdr(1, "AMP Create Physical Link response", 5, 3), F("Local Controller ID", "0"),
      F("Remote Controller ID", "1"), F("Status", "Create Collision (3)"), "--"}},
    {"disconnect request", "0c 06 02 00 00 01", 0,
     {hdr(0, "AMP Disconnect Physical Link request", 6, 2), F("Local Controller ID", "0"),
      F("Remote Controller ID", "1"), "--"}},
    {"disconnect response", "0d 06 03 00 00 01 02", 1,
     {hdr(1, "AMP Disconnect Physical Link response", 6, 3), F("Local Controller ID", "0"),
      F("Remote Controller ID", "1"), F("Status", "Create not in progress (2)"), "--"}},
    {"code 0", "00 07 00 00", 1,
     {hdr(1, "????", 7, 0), "Error - Unknown AMP protocol command: 0 [0x00] Length: 0", "--"}},
    {"code 14", "0e 07 02 00 01 02", 1,
     {hdr(1, "????", 7, 2), "Error - Unknown AMP protocol command: 14 [0x0e] Length: 2", "--"}},
    {"length field beyond the buffer", "06 01 01 00", 1,
     {hdr(1, "AMP Get Info request", 1, 1), F("Controller ID", "(truncated)"), kLenErr, "--"}},
    {"length field shorter than the fields", "0d 06 02 00 00 01 02", 1,
     {hdr(1, "AMP Disconnect Physical Link response", 6, 2), F("Local Controller ID", "0"),
      F("Remote Controller ID", "1"), F("Status", "(truncated)"), kLenErr, "--"}},
};

// Runs both parameterised tests over the table, so a new row is also swept without further code.
INSTANTIATE_TEST_SUITE_P(Frames, AmpTable, ::testing::ValuesIn(kCases));

TEST(AmpHook, GatesOnModeAndMask) {
  // Both blocks use this same buffer, so only the switches differ between them. The frame has no
  // data and gives just two lines, the header and "--".
  auto b = make_buf(hex_bytes("05 08 00 00"));
  {
    TraceSwitches on(5, 0x100);
    DispCapture cap;
    DispAMPFrame(b.get(), 1, kPeer);
    EXPECT_EQ(cap.lines.size(), 2u);
  }
  {
    // Mode stays at 5 and only bit 0x100 is cleared, so the silence must come from the mask.
    TraceSwitches sw(5, ~0x100u);
    DispCapture cap;
    DispAMPFrame(b.get(), 1, kPeer);
    EXPECT_TRUE(cap.lines.empty());
  }
}

}  // namespace
