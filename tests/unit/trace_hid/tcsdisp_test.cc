// TCS decoder: element kinds, warnings and Configuration Data with masked keys.
#include "tcsdisp.h"

#include <gtest/gtest.h>

#include "hid_bnep_hooks.h"
#include "trace3_capture.h"

namespace {

// One TCS message starting at its type byte, its direction and the exact lines expected. Keys in
// the expected text are written with masks(), never as bytes.
struct Case {
  const char *name;
  std::string hex;
  uint8_t rx;
  std::vector<std::string> lines;
};
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

// Places the message 5 bytes into the buffer and calls the decoder without going through the hook.
std::vector<std::string> decode(const std::string &hex, uint8_t rx) {
  DispCapture cap;
  auto b = make_buf(hex_bytes(hex), 5);
  RPC_DispTcsMsg(b.get(), rx);
  return cap.lines;
}

class TcsTable : public ::testing::TestWithParam<Case> {};

TEST_P(TcsTable, Lines) {
  const Case &c = GetParam();
  EXPECT_EQ(decode(c.hex, c.rx), c.lines) << c.name;
}

// Cuts matter most for this format, since an element may lose its length, its value or part of a
// key. The callback checks no text; the rows with truncated elements do that.
TEST_P(TcsTable, PrefixSweep) {
  const Case &c = GetParam();
  prefix_sweep(hex_bytes(c.hex), [&](BT_HDR *b) { RPC_DispTcsMsg(b, c.rx); });
}

// The length counts the type byte, so 05 a1 c0 01 gives 4. An empty message has no type to print,
// so its row spells out the line instead of using this helper.
std::string hdr(uint8_t rx, const char *name, unsigned type, size_t len) {
  char b[160];
  std::snprintf(b, sizeof(b), "TCS %s Msg  Name: %s (0x%02x)  Len: %zu", rx ? "RECV" : "SENT", name,
                type, len);
  return b;
}
// Stands for n hidden key bytes. Each takes three characters, as a dumped byte does, so the text
// shows how many key bytes were present without showing their values.
std::string masks(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "** ";
  return s;
}
// Expected as the last line when an element runs past the end of the message. An entry that is cut
// only by its own element's length does not cause it.
const std::string kBadLen = "TCS - warning - bad len";
// A link key marker that must never reach a line.
const std::string kKey = "a1 b2 c3 d4 e5 f6 07 18 29 3a 4b 5c 6d 7e 8f 90";

// The rows show three element shapes: 0xa1 and 0x85 stand alone, 0xc0, 0xc1 and 0xc7 have one
// value byte, and types such as 0x01 and 0x7f have a length byte first. A configuration entry
// takes 2 + 6 + 16 = 24 bytes (0x18). With length 26 the second entry gets only its number, and
// the a1 behind it must be read as the next element, not as part of an address. Two-byte values
// are big-endian, so 12 34 is 4660.
const Case kCases[] = {
    {"setup with send complete and call class", "05 a1 c0 01", 1,
     {hdr(1, "SETUP", 5, 4), F("IE", "Send Complete (0xa1)"), F("IE", "Call Class (0xc0)"),
      F("Class Value", "1 (0x01)")}},
    {"bearer capability of the expected length", "05 02 02 00 aa", 0,
     {hdr(0, "SETUP", 5, 5), F("IE", "Bearer Capability (0x02) Len: 2"), F("Link Type", "0 (0x00)"),
      F("Contents", "aa ")}},
    {"bearer capability one byte long", "05 02 03 00 aa bb", 0,
     {hdr(0, "SETUP", 5, 6), F("IE", "Bearer Capability (0x02) Len: 3"), F("Link Type", "0 (0x00)"),
      "TCS - warning - bearer cap type: 0 exp len: 1  actual: 2", F("Contents", "aa bb ")}},
    {"configuration data, one entry", "05 01 18 00 01 11 22 33 44 55 66 " + kKey, 1,
     {hdr(1, "SETUP", 5, 27), F("IE", "Configuration Data (0x01) Len: 24"),
      F("Entry 1 Number", "00 01 "), F("Entry 1 Address", "11 22 33 44 55 66 "),
      F("Entry 1 Key", masks(16))}},
    {"configuration data cut inside the key", "05 01 18 00 01 11 22 33 44 55 66 a1 b2", 1,
     {hdr(1, "SETUP", 5, 13), F("IE", "Configuration Data (0x01) Len: 24"),
      F("Entry 1 Number", "00 01 "), F("Entry 1 Address", "11 22 33 44 55 66 "),
      F("Entry 1 Key", masks(2) + "(truncated)"), kBadLen}},
    {"configuration data of 26 bytes", "05 01 1a 00 01 11 22 33 44 55 66 " + kKey + " 00 02 a1", 1,
     {hdr(1, "SETUP", 5, 30), F("IE", "Configuration Data (0x01) Len: 26"),
      F("Entry 1 Number", "00 01 "), F("Entry 1 Address", "11 22 33 44 55 66 "),
      F("Entry 1 Key", masks(16)), F("Entry 2 Number", "00 02 "),
      F("Entry 2 Address", "(truncated)"), F("IE", "Send Complete (0xa1)")}},
    {"element longer than the message", "07 06 05 01 02", 0,
     {hdr(0, "DISCONNECT", 7, 5), F("IE", "Audio Control (0x06)  Len: 5"), F("Control", "01 02 "),
      F("0", "(truncated)"), kBadLen}},
    {"unknown double-octet element", "05 c7 05", 1,
     {hdr(1, "SETUP", 5, 3), F("IE", "???? Unknown ????  (0xc7)  Len: 1"), F("Contents", "05 ")}},
    {"unknown single-octet element", "05 85", 1,
     {hdr(1, "SETUP", 5, 2), F("IE", "???? Unknown ????  (0x85)  Len: 0")}},
    {"unknown variable element", "05 7f 02 01 02", 1,
     {hdr(1, "SETUP", 5, 5), F("IE", "???? Unknown ????  (0x7f)  Len: 2"), F("Contents", "01 02 ")}},
    {"clock offset, then the next element", "05 00 02 12 34 a1", 1,
     {hdr(1, "SETUP", 5, 6), F("IE", "Clock Offset (0x00)"), F("Offset Value", "4660 (0x1234)"),
      F("IE", "Send Complete (0xa1)")}},
    {"destination CID", "05 03 02 00 40", 1,
     {hdr(1, "SETUP", 5, 5), F("IE", "Destination CID (0x03)"), F("CID Value", "64 (0x0040)")}},
    {"connect with a calling number", "02 04 04 01 00 35 35", 0,
     {hdr(0, "CONNECT", 2, 7), F("IE", "Calling Number (0x04)  Len: 4"), F("Type/Plan", "1 (0x01)"),
      F("Presentation", "0 (0x00)"), F("Number", "35 35 ")}},
    {"called number", "05 05 03 81 31 32", 0,
     {hdr(0, "SETUP", 5, 6), F("IE", "Called Number (0x05)  Len: 3"), F("Type/Plan", "129 (0x81)"),
      F("Number", "31 32 ")}},
    {"company specific", "05 07 03 0a 0b 0c", 0,
     {hdr(0, "SETUP", 5, 6), F("IE", "Company Specific (0x07)  Len: 3"), F("ID 1", "10 (0x0a)"),
      F("ID 2", "11 (0x0b)"), F("Contents", "0c ")}},
    {"disconnect with a cause", "07 c1 10", 1,
     {hdr(1, "DISCONNECT", 7, 3), F("IE", "Cause (0xc1)"), F("Cause Value", "16 (0x10)")}},
    {"double-octet element without its value", "05 c0", 1,
     {hdr(1, "SETUP", 5, 2), F("IE", "Call Class (0xc0)"), F("Class Value", "(truncated)"), kBadLen}},
    {"variable element without its length", "05 06", 1,
     {hdr(1, "SETUP", 5, 2), F("IE", "(truncated)"), kBadLen}},
    {"unknown message type", "1f", 0, {hdr(0, "?? Unknown ??", 0x1f, 1)}},
    {"empty message", "", 0, {"TCS SENT Msg  Name: (truncated)  Len: 0"}},
};

INSTANTIATE_TEST_SUITE_P(Frames, TcsTable, ::testing::ValuesIn(kCases));

// Searches the output for the key itself, so it still holds if the layout of the expected lines in
// the table changes.
TEST(TcsKeys, KeyBytesReachNoLine) {
  // A complete entry of 24 bytes. Its number and address are allowed to appear and share none of
  // the searched byte pairs.
  std::vector<std::string> lines = decode("05 01 18 00 01 11 22 33 44 55 66 " + kKey, 1);
  for (const auto &l : lines)
    for (const char *m : {"a1 b2", "c3 d4", "8f 90", "a1b2"}) EXPECT_EQ(l.find(m), std::string::npos) << l;
}

TEST(TcsHook, GatesOnModeAndMask) {
  auto b = make_buf(hex_bytes("05 a1"));
  {
    // Bit 0x020 alone opens the TCS hook in mode 5. The two lines are the message header and the
    // Send Complete element.
    TraceSwitches on(5, 0x020);
    DispCapture cap;
    DispTcsMsg(b.get(), 1);
    EXPECT_EQ(cap.lines.size(), 2u);
  }
  {
    // All other mask bits are set, so silence here shows that the hook looks at its own bit.
    TraceSwitches sw(5, ~0x020u);
    DispCapture cap;
    DispTcsMsg(b.get(), 1);
    EXPECT_TRUE(cap.lines.empty());
  }
}

}  // namespace
