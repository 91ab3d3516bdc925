// AVCTP and AV/C decoder, AVRCP metadata PDUs and AVRCP browsing PDUs.
#include "avctdisp.h"

#include <gtest/gtest.h>

#include "trace3_capture.h"

namespace {

// Exactly-sized heap copies, so a read past the end is caught by the sanitizer.
struct Exact {
  // Allocates at least one byte, so an empty input still gives the decoder a valid pointer, while
  // n keeps the real length of 0. For other sizes the allocation ends right after the last byte.
  explicit Exact(const std::vector<uint8_t> &v) : p(new uint8_t[v.size() ? v.size() : 1]), n(v.size()) {
    // An empty vector may return a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (n) std::memcpy(p.get(), v.data(), n);
  }
  // The array form releases with delete[]. The buffer lives as long as the Exact object, so the
  // object must outlast the decoder call that uses the pointer.
  std::unique_ptr<uint8_t[]> p;
  size_t n;
};

// ---------------------------------------------------------------------------
// Whole AVCTP packets.
struct FrameCase {
  const char *name;
  const char *hex;
  // Copied into layer_specific, which selects the decoder: with 2 the payload goes to the browsing
  // decoder, while the rows with 1 are decoded as AV/C.
  uint16_t ls;
  // 1 makes the trace say RECV and 0 SEND. It does not decide between command and response; that
  // comes from the c/r bit in the packet.
  uint8_t rx;
  // The complete expected output in order, with padding and trailing blanks, because whole strings
  // are compared.
  std::vector<std::string> lines;
};

// Runs one whole packet through RPC_DispAvct and returns the lines it traced. The capture object
// has to exist before the call, since it collects the output. layer_specific must be set before
// the call too, because the decoder picks the channel from it. The buffer stays owned by the local
// variable.
std::vector<std::string> decode_frame(const std::string &hex, uint16_t ls, uint8_t rx) {
  DispCapture cap;
  auto b = make_buf(hex_bytes(hex), 1);
  b->layer_specific = ls;
  RPC_DispAvct(b.get(), rx);
  return cap.lines;
}

// GoogleTest finds this overload by argument type and prints the case name for a parameter;
// without it the raw bytes of the struct would appear in the test output.
void PrintTo(const FrameCase &c, std::ostream *os) { *os << c.name; }

class AvctFrames : public ::testing::TestWithParam<FrameCase> {};

// The vectors are compared as a whole, so a missing, extra or reordered line fails as surely as a
// wrong one.
TEST_P(AvctFrames, Lines) {
  const FrameCase &c = GetParam();
  EXPECT_EQ(decode_frame(c.hex, c.ls, c.rx), c.lines) << c.name;
}

// Looks for reads past the end rather than for wrong text: no output is compared. The callback
// sets layer_specific on every buffer it receives, as decode_frame does, so that browsing rows
// reach the browsing decoder here as well.
TEST_P(AvctFrames, PrefixSweep) {
  const FrameCase &c = GetParam();
  prefix_sweep(hex_bytes(c.hex), [&](BT_HDR *b) {
    b->layer_specific = c.ls;
    RPC_DispAvct(b, c.rx);
  });
}

// Labels are right-aligned to end at column 31, followed by " : ", so the blanks are part of the
// expectation. These strings are also used to initialise the case tables below, and objects of one
// source file are initialised in order of definition; they must therefore stay above the tables.
const std::string kPid = "                            pid : 0x110e";
// RECV and SEND have the same length, so the fixed blanks keep the colon in its column for both
// directions.
std::string op(const char *dir, const char *code) {
  return std::string("AVRCP ") + dir + " -             opcode : " + code;
}
// Subunit type and ID share one byte: 0x48 >> 3 is 9 and 0x48 & 7 is 0. In the same way 0xFF in
// the unit info rows gives type 0x1f and ID 7.
const std::string kPanel = "                   subunit_type : 0x09 (PANEL)";
const std::string kId0 = "                     subunit_id : 0x00";
// Expected whenever the three company bytes are 00 19 58; another company is shown as a hex number
// instead.
const std::string kMeta = "                      CompanyID : METADATA COMPANY_ID";

// The first byte holds the label in its high nibble, the packet type in bits 2-3, c/r in bit 1 and
// ipid in bit 0: 0x2e is label 2, type 3, c/r 1, ipid 0. A start packet has an extra packet count
// before the profile ID, and an end fragment has no profile ID at all. In pass through, the top
// bit of the operation is the key state, so 0xc4 is PLAY released. The mismatch row announces two
// data bytes but carries one. The closing "--" appears only where AV/C decoding was entered.
const FrameCase kFrames[] = {
    {"PLAY pressed", "20 11 0e 00 48 7c 44 00", 1, 1,
     {"AVCTP RECV - COMMAND SINGLE label:2 type:0 c/r:0 ipid:0", kPid,
      op("RECV", "0x7c (PASS THROUGH)"), "                          ctype : 0x00 (CONTROL)", kPanel,
      kId0, "                   operation_id : 0x44 (PLAY)",
      "                 keypress state : 0 (PRESS)", "                         length : 0", "--"}},
    {"PLAY released, accepted", "22 11 0e 09 48 7c c4 00", 1, 0,
     {"AVCTP SEND - RESPONSE SINGLE label:2 type:0 c/r:1 ipid:0", kPid,
      op("SEND", "0x7c (PASS THROUGH)"), "                       response : 0x09 (ACCEPTED)", kPanel,
      kId0, "                   operation_id : 0x44 (PLAY)",
      "                 keypress state : 1 (RELEASE)", "                         length : 0", "--"}},
    {"pass through with a data length that does not match", "20 11 0e 00 48 7c 41 02 01", 1, 1,
     {"AVCTP RECV - COMMAND SINGLE label:2 type:0 c/r:0 ipid:0", kPid,
      op("RECV", "0x7c (PASS THROUGH)"), "                          ctype : 0x00 (CONTROL)", kPanel,
      kId0, "                   operation_id : 0x41 (VOLUME UP)",
      "                 keypress state : 0 (PRESS)", "                         length : 2",
      "           Length mismatch!", "--"}},
    {"vendor unique pass through", "20 11 0e 00 48 7c 7e 05 00 19 58 00 01", 1, 1,
     {"AVCTP RECV - COMMAND SINGLE label:2 type:0 c/r:0 ipid:0", kPid,
      op("RECV", "0x7c (PASS THROUGH)"), "                          ctype : 0x00 (CONTROL)", kPanel,
      kId0, "                   operation_id : 0x7e (VENDOR UNIQUE)",
      "                 keypress state : 0 (PRESS)", "                         length : 5",
      "DUMP  00 19 58 00 01", "                     Company ID : 0x001958",
      "            Navigation direction: [0x1] - Previous Group", "--"}},
    {"two-byte single packet", "20 11", 1, 1,
     {"AVCTP RECV - COMMAND SINGLE label:2 type:0 c/r:0 ipid:0", "AVCTP RECV - Bad length!"}},
    {"empty packet", "", 1, 0, {"AVCTP SEND - Bad length!"}},
    {"end fragment", "2e aa bb cc", 1, 1,
     {"AVCTP RECV - RESPONSE END label:2 type:3 c/r:1 rfa:0", "DUMP Fragment data aa bb cc"}},
    {"unit info without operands", "20 11 0e 01 ff 30", 1, 0,
     {"AVCTP SEND - COMMAND SINGLE label:2 type:0 c/r:0 ipid:0", kPid,
      op("SEND", "0x30 (UNIT INFO)"), "                          ctype : 0x01 (STATUS)",
      "                   subunit_type : 0x1f (UNIT)", "                     subunit_id : 0x07",
      "           Bad length!", "--"}},
    {"unit info response", "22 11 0e 0c ff 30 07 48 00 19 58", 1, 1,
     {"AVCTP RECV - RESPONSE SINGLE label:2 type:0 c/r:1 ipid:0", kPid,
      op("RECV", "0x30 (UNIT INFO)"), "                       response : 0x0c (IMPLEMENTED/STABLE)",
      "                   subunit_type : 0x1f (UNIT)", "                     subunit_id : 0x07",
      "                     operand[0] : 0x07", "                      unit_type : 0x09 (PANEL)",
      "                           unit : 0", "                     company_id : 0x001958", "--"}},
    {"unit info command shows its operands as hex", "20 11 0e 01 ff 30 ff ff ff ff ff", 1, 0,
     {"AVCTP SEND - COMMAND SINGLE label:2 type:0 c/r:0 ipid:0", kPid,
      op("SEND", "0x30 (UNIT INFO)"), "                          ctype : 0x01 (STATUS)",
      "                   subunit_type : 0x1f (UNIT)", "                     subunit_id : 0x07",
      "DUMP  ff ff ff ff ff", "--"}},
    {"subunit info response", "22 11 0e 0c ff 31 07 48 ff ff ff", 1, 1,
     {"AVCTP RECV - RESPONSE SINGLE label:2 type:0 c/r:1 ipid:0", kPid,
      op("RECV", "0x31 (SUBUNIT INFO)"),
      "                       response : 0x0c (IMPLEMENTED/STABLE)",
      "                   subunit_type : 0x1f (UNIT)", "                     subunit_id : 0x07",
      "                           page : 0", "                 extension_code : 7",
      "                   subunit_type : 0x09 (PANEL)", "                 max_subunit_id : 0",
      "DUMP  ff ff ff", "--"}},
    {"unknown opcode", "20 11 0e 00 48 b0 01 02", 1, 1,
     {"AVCTP RECV - COMMAND SINGLE label:2 type:0 c/r:0 ipid:0", kPid,
      "DUMP AVRCP Command/Response Message Info: 00 48 b0 01 02", "--"}},
    {"reject of an unknown profile", "33 11 0f", 1, 0,
     {"AVCTP SEND - RESPONSE SINGLE label:3 type:0 c/r:1 ipid:1",
      "                            pid : 0x110f"}},
    {"start of a fragmented element attributes response",
     "26 02 11 0e 0c 48 00 00 19 58 20 01 01 f4 02", 1, 1,
     {"AVCTP RECV - RESPONSE START label:2 type:1 c/r:1 ipid:0",
      "                            nop : 0x02", kPid, op("RECV", "0x00 (VENDOR DEPENDENT)"),
      "                       response : 0x0c (IMPLEMENTED/STABLE)", kPanel, kId0, kMeta,
      "DUMP Raw Vendor Data 20 01 01 f4 02", "Parsed Vendor Data:",
      "                     PDU ID     : [0x20] GET_ELEMENT_ATTR",
      "                     Pkt Type   : [0x01] Start Fragment",
      "                     PDU Len    : 500   AVCT Fragmented ", "--"}},
    {"browsing channel goes to the browsing decoder", "22 11 0e a0 00 01 00", 2, 1,
     {"AVCTP RECV - RESPONSE SINGLE label:2 type:0 c/r:1 ipid:0", kPid,
      "DUMP Raw Browsing Data a0 00 01 00", "                     PDU ID     : [0xa0] GENERAL_REJECT",
      "                     PDU Len    : 1  ", "                     Error Code : 0  BAD_CMD"}},
};

// Every row runs through both the line comparison and the prefix sweep, so a new row is covered
// twice without further code.
INSTANTIATE_TEST_SUITE_P(Frames, AvctFrames, ::testing::ValuesIn(kFrames));

// ---------------------------------------------------------------------------
// AVRCP metadata PDUs (operands after the AV/C opcode).
struct VendorCase {
  const char *name;
  // A std::string rather than a char pointer, because some rows are joined from shared hex pieces
  // at start-up; a pointer into such a temporary would dangle.
  std::string hex;
  // The AV/C command type or response code, passed separately because the bytes start after the
  // AV/C header. It decides how equal PDUs are read: register notification for event 2 shows a
  // time interval with 3 (notify) but a track ID with 13 (changed). With 10 (rejected) the
  // parameter is an error code, and with 8 (not implemented) nothing is printed after the header.
  uint8_t ctype;
  // The AVCTP packet type, which the metadata bytes do not contain; 0 means the message arrived in
  // a single packet.
  uint8_t avct_type;
  std::vector<std::string> lines;  // after the company line and the raw dump
};

void PrintTo(const VendorCase &c, std::ostream *os) { *os << c.name; }

class AvrcVendor : public ::testing::TestWithParam<VendorCase> {};

// Calls the metadata decoder directly, without the AVCTP and AV/C headers, so the first byte has
// to be the start of the company ID. The bytes are copied into an Exact first, because the vector
// may own spare capacity in which an overrun would go unnoticed.
std::vector<std::string> decode_vendor(const std::vector<uint8_t> &bytes, uint8_t ctype,
                                       uint8_t avct_type) {
  DispCapture cap;
  Exact e(bytes);
  avctdisp_vendor(e.p.get(), static_cast<uint16_t>(e.n), ctype, avct_type);
  return cap.lines;
}

TEST_P(AvrcVendor, Lines) {
  const VendorCase &c = GetParam();
  std::vector<uint8_t> bytes = hex_bytes(c.hex);
  std::vector<std::string> got = decode_vendor(bytes, c.ctype, c.avct_type);
  // A fatal check, since the indexing and the erase below need two lines to exist; a decoder that
  // gave up early then fails cleanly instead of crashing the test program.
  ASSERT_GE(got.size(), 2u) << c.name;
  EXPECT_EQ(got[0], kMeta) << c.name;
  // rfind with position 0 can match only at the start, so this is a prefix test. The dumped hex is
  // left out because it merely repeats the input of the row.
  EXPECT_EQ(got[1].rfind("DUMP Raw Vendor Data", 0), 0u) << c.name;
  got.erase(got.begin(), got.begin() + 2);
  EXPECT_EQ(got, c.lines) << c.name;
}

// Feeds each prefix from zero bytes up to the full PDU. The parameter length inside the header
// keeps its full value, so the decoder meets frames that promise more than they hold and must go
// by the length argument.
TEST_P(AvrcVendor, PrefixSweep) {
  const VendorCase &c = GetParam();
  std::vector<uint8_t> bytes = hex_bytes(c.hex);
  DispCapture cap;
  for (size_t n = 0; n <= bytes.size(); ++n) {
    // A new copy per step moves the end of the allocation along with n; passing a shorter length
    // on the full buffer would let an overrun land in valid memory.
    Exact e(std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(n)));
    avctdisp_vendor(e.p.get(), static_cast<uint16_t>(n), c.ctype, c.avct_type);
  }
}

// Puts the common header lines in front of the lines specific to a PDU. len is text rather than a
// number because the decoder appends two blanks, or a mismatch note, after the value: "4  " is a
// good length, "9   !! LEN MISMATCH !!" a short frame.
std::vector<std::string> with_hdr(const char *id, const char *len, std::vector<std::string> rest,
                                  const char *type = "[0x00] Non-fragmented") {
  std::vector<std::string> v = {"Parsed Vendor Data:",
                                std::string("                     PDU ID     : ") + id,
                                std::string("                     Pkt Type   : ") + type,
                                std::string("                     PDU Len    : ") + len};
  v.insert(v.end(), rest.begin(), rest.end());
  return v;
}

// Five characters but seven bytes. The attribute's length field and the printed string length both
// count bytes, hence 7.
const std::string kTitleUtf8 = "47 72 c3 bc c3 9f 65";  // "Grüße"

// Each row is company ID (3 bytes), PDU ID, packet type, a big-endian parameter length, then
// parameters. For the two texts 0x1c is 28: one count byte, 8 + 7 for the title and 8 + 4 for the
// artist. Counts and lengths inside the parameters are printed as received but bounded by the
// frame: a count of 5 with two events lists two, and a 9-byte text with three bytes left shows
// "abc". An unsupported setting still uses up its value byte, so the pair after it is read
// correctly.
const VendorCase kVendor[] = {
    {"get capabilities command", "00 19 58 10 00 00 01 03", 1, 0,
     with_hdr("[0x10] GET_CAPABILITIES", "1  ",
              {"                  Capability ID : [0x03] EVENTS_SUPPORTED"})},
    {"supported events", "00 19 58 10 00 00 04 03 02 01 02", 12, 0,
     with_hdr("[0x10] GET_CAPABILITIES", "4  ",
              {"                  Capability ID : [0x03] EVENTS_SUPPORTED",
               "                     Num Values : 2",
               "                           [0] : 0x01 - PLAY_STATUS_CHANGE",
               "                           [1] : 0x02 - TRACK_CHANGE"})},
    {"supported companies", "00 19 58 10 00 00 05 02 01 00 19 58", 12, 0,
     with_hdr("[0x10] GET_CAPABILITIES", "5  ",
              {"                  Capability ID : [0x02] COMPANY_ID",
               "                     Num Values : 1", "                           [0] : 0x001958"})},
    {"count beyond the frame stops at its end", "00 19 58 10 00 00 04 03 05 01 02", 12, 0,
     with_hdr("[0x10] GET_CAPABILITIES", "4  ",
              {"                  Capability ID : [0x03] EVENTS_SUPPORTED",
               "                     Num Values : 5",
               "                           [0] : 0x01 - PLAY_STATUS_CHANGE",
               "                           [1] : 0x02 - TRACK_CHANGE"})},
    {"volume change interim", "00 19 58 31 00 00 02 0d 40", 15, 0,
     with_hdr("[0x31] REGISTER_NOTIFICATION", "2  ",
              {"                       Event ID : 0x0d - VOLUME_CHANGE",
               "                         Volume : 64"})},
    {"register for track change", "00 19 58 31 00 00 05 02 00 00 00 00", 3, 0,
     with_hdr("[0x31] REGISTER_NOTIFICATION", "5  ",
              {"                       Event ID : 0x02 - TRACK_CHANGE",
               "                  Time Interval : 0x00000000 hex - 0 dec"})},
    {"track changed", "00 19 58 31 00 00 09 02 00 00 00 00 00 00 00 01", 13, 0,
     with_hdr("[0x31] REGISTER_NOTIFICATION", "9  ",
              {"                       Event ID : 0x02 - TRACK_CHANGE",
               "                       Track ID : 00000000-00000001"})},
    {"play status changed", "00 19 58 31 00 00 02 01 02", 13, 0,
     with_hdr("[0x31] REGISTER_NOTIFICATION", "2  ",
              {"                       Event ID : 0x01 - PLAY_STATUS_CHANGE",
               "                    Play Status : 0x02 - PLAYSTATE_PAUSED"})},
    {"settings changed", "00 19 58 31 00 00 04 08 01 03 02", 13, 0,
     with_hdr("[0x31] REGISTER_NOTIFICATION", "4  ",
              {"                       Event ID : 0x08 - APP_SETTING_CHANGE",
               "                     Num Values : 1",
               "                    Attr ID[ 0] : 0x03 - PLAYER_SETTING_SHUFFLE",
               "                 Attr Value[ 0] : 0x02 - Shuffle - All track shuffle"})},
    {"rejected", "00 19 58 20 00 00 01 01", 10, 0,
     with_hdr("[0x20] GET_ELEMENT_ATTR", "1  ",
              {"                     Error Code : [0x01] BAD_PARAM"})},
    {"not implemented", "00 19 58 20 00 00 01 01", 8, 0, with_hdr("[0x20] GET_ELEMENT_ATTR", "1  ", {})},
    {"unsupported setting then repeat", "00 19 58 13 00 00 05 02 05 01 02 03", 12, 0,
     with_hdr("[0x13] GET_CUR_PLAYER_APP_VALUE", "5  ",
              {"                       Num Attr : 2",
               "                    Attr ID[ 0] : 0x05 - Unsupported Attribute ID!",
               "                    Attr ID[ 1] : 0x02 - PLAYER_SETTING_REPEAT",
               "                 Attr Value[ 1] : 0x03 - Repeat Mode - All track repeat"})},
    {"element attributes, UTF-8 and UTF-16 texts",
     "00 19 58 20 00 00 1c 02 00 00 00 01 00 6a 00 07 " + kTitleUtf8 +
         " 00 00 00 02 03 f7 00 04 d8 3c df b5",
     12, 0,
     with_hdr("[0x20] GET_ELEMENT_ATTR", "28  ",
              {"                     Num Values : 2",
               "               Element Attr[ 0] : 0x00000001 - ATTR_ID_TITLE",
               "              Character Set[ 0] : UTF-8", "              String Length[ 0] : 7",
               "                 Text Value[ 0] : Gr\xC3\xBC\xC3\x9F" "e",
               "               Element Attr[ 1] : 0x00000002 - ATTR_ID_ARTIST",
               "              Character Set[ 1] : UTF-16", "              String Length[ 1] : 4",
               "                 Text Value[ 1] : \xF0\x9F\x8E\xB5"})},
    {"element attributes command", "00 19 58 20 00 00 11 00 00 00 00 00 00 00 00 02 00 00 00 01 00 00 00 07",
     1, 0,
     with_hdr("[0x20] GET_ELEMENT_ATTR", "17  ",
              {"                        ID High : 0x00000000 hex - 0 dec",
               "                        ID Low  : 0x00000000 hex - 0 dec",
               "                     Num Values : 2",
               "                   Element Attr : 0x00000001 - ATTR_ID_TITLE",
               "                   Element Attr : 0x00000007 - ATTR_ID_PLAYING_TIME"})},
    {"text past the end of the frame", "00 19 58 15 00 00 08 01 02 00 6a 09 61 62 63", 12, 0,
     with_hdr("[0x15] GET_PLAYER_APP_ATTR_TEXT", "8  ",
              {"                       Num Attr : 1",
               "                    Attr ID[ 0] : 0x02 - PLAYER_SETTING_REPEAT",
               "              Character Set[ 0] : UTF-8", "              String Length[ 0] : 9",
               "                 Text Value[ 0] : abc"})},
    {"play status", "00 19 58 30 00 00 09 00 00 ea 60 00 00 03 e8 01", 12, 0,
     with_hdr("[0x30] GET_PLAY_STATUS", "9  ",
              {"                    Song Length : 0x0000ea60 hex - 60000 dec",
               "                  Song Position : 0x000003e8 hex - 1000 dec",
               "                    Play Status : 0x01 - PLAYSTATE_PLAYING"})},
    {"play status cut short", "00 19 58 30 00 00 09 00 00", 12, 0,
     with_hdr("[0x30] GET_PLAY_STATUS", "9   !! LEN MISMATCH !!",
              {"                    Song Length : (truncated)"})},
    {"absolute volume", "00 19 58 50 00 00 01 7f", 0, 0,
     with_hdr("[0x50] SET_ABSOLUTE_VOLUME", "1  ", {"                         Volume : 127"})},
    {"display character sets", "00 19 58 17 00 00 05 02 00 6a 03 f7", 0, 0,
     with_hdr("[0x17] INFORM_DISPLAY_CHARSET", "5  ",
              {"                     Num Values : 2", "             Character Set [0] : UTF-8",
               "             Character Set [1] : UTF-16"})},
    {"play item", "00 19 58 74 00 00 0b 01 00 00 00 00 00 00 00 05 00 03", 0, 0,
     with_hdr("[0x74] PLAY_ITEM", "11  ",
              {"                          Scope : 1  FILE_SYSTEM",
               "                            UID : 00000000-00000005",
               "                    UID Counter : 3"})},
    {"continuation request", "00 19 58 40 00 00 01 20", 0, 0,
     with_hdr("[0x40] REQUEST_CONTINUATION_RSP", "1  ",
              {"                  Target PDU ID : [0x20] GET_ELEMENT_ATTR"})},
};

// Adding a row is enough to get both tests, but its expected lines must leave out the company line
// and the raw dump, which the comparison strips off.
INSTANTIATE_TEST_SUITE_P(Pdus, AvrcVendor, ::testing::ValuesIn(kVendor));

// Walks up the header limits. Two bytes cannot hold a company ID, so only the error appears.
// Exactly three give the company line with nothing left to dump. Five leave two bytes, which are
// dumped but are too few for the four-byte PDU header, so no parsed section follows.
TEST(AvrcVendorHeader, ShortFramesAndOtherCompanies) {
  EXPECT_EQ(decode_vendor(hex_bytes("00 19"), 1, 0),
            std::vector<std::string>{"           !!! Bad length !!!"});
  EXPECT_EQ(decode_vendor(hex_bytes("00 19 58"), 1, 0), std::vector<std::string>{kMeta});
  EXPECT_EQ(decode_vendor(hex_bytes("00 19 58 10 00"), 1, 0),
            (std::vector<std::string>{kMeta, "DUMP Raw Vendor Data 10 00"}));
  // Another company ID changes only the first line; the PDU is still parsed, and 0x10 is shown as
  // volume 16.
  std::vector<std::string> other = decode_vendor(hex_bytes("00 11 22 50 00 00 01 10"), 0, 0);
  // Guards the access to the first and last element, which is undefined on an empty vector.
  ASSERT_GE(other.size(), 1u);
  EXPECT_EQ(other[0], "                      CompanyID : 0x001122");
  EXPECT_EQ(other.back(), "                         Volume : 16");
}

TEST(AvrcVendorHeader, LongTextIsCutAt500Bytes) {
  std::vector<uint8_t> f = hex_bytes("00 19 58 20 00 00 00 01 00 00 00 01 00 6a 02 58");
  // Patches the parameter length left at zero in the hex: one count byte, eight bytes of attribute
  // ID, character set and text length, and 600 bytes of text make 609, stored as 02 61. The text
  // length 02 58 in the hex is the same 600, so all these numbers have to change together.
  f[5] = static_cast<uint8_t>((1 + 8 + 600) >> 8);
  f[6] = static_cast<uint8_t>((1 + 8 + 600) & 0xFF);
  f.insert(f.end(), 600, 'a');
  std::vector<std::string> got = decode_vendor(f, 12, 0);
  ASSERT_FALSE(got.empty());
  // Only the shown text is cut. The line before it still reports the 600 bytes that the peer
  // announced, which the next check looks for.
  EXPECT_EQ(got.back(), "                 Text Value[ 0] : " + std::string(500, 'a'));
  EXPECT_NE(std::find(got.begin(), got.end(), "              String Length[ 0] : 600"), got.end());
}

// ---------------------------------------------------------------------------
// AVRCP browsing PDUs (bytes after the AVCTP header).
struct BrowseCase {
  const char *name;
  // Starts with the PDU ID and a two-byte length. Browsing PDUs carry neither a company ID nor a
  // packet type, unlike the metadata rows.
  std::string hex;
  // 0 for a command and 1 for a response. The PDU ID alone is ambiguous: 0x80 as a command holds a
  // character set and the search text, as a response a status, a UID counter and the number of
  // items.
  uint8_t cr;
  std::vector<std::string> lines;  // after the raw dump
};

void PrintTo(const BrowseCase &c, std::ostream *os) { *os << c.name; }

class AvrcBrowse : public ::testing::TestWithParam<BrowseCase> {};

// The browsing counterpart of decode_vendor, with the same exact-size copy; it needs only the c/r
// value, as there is no AV/C command type on this channel.
std::vector<std::string> decode_browse(const std::vector<uint8_t> &bytes, uint8_t cr) {
  DispCapture cap;
  Exact e(bytes);
  avctdisp_browse(e.p.get(), static_cast<uint16_t>(e.n), cr);
  return cap.lines;
}

// Checks and removes the raw dump, which is the one line in front of the parsed output, so rows
// list only what the parser made of the bytes.
TEST_P(AvrcBrowse, Lines) {
  const BrowseCase &c = GetParam();
  std::vector<std::string> got = decode_browse(hex_bytes(c.hex), c.cr);
  ASSERT_GE(got.size(), 1u) << c.name;
  EXPECT_EQ(got[0].rfind("DUMP Raw Browsing Data", 0), 0u) << c.name;
  got.erase(got.begin());
  EXPECT_EQ(got, c.lines) << c.name;
}

// Cuts each PDU at every length, including inside nested items and texts, where the item length
// and the PDU length both point past the end. As in the metadata sweep, the lines are collected
// but not compared.
TEST_P(AvrcBrowse, PrefixSweep) {
  const BrowseCase &c = GetParam();
  std::vector<uint8_t> bytes = hex_bytes(c.hex);
  DispCapture cap;
  for (size_t n = 0; n <= bytes.size(); ++n) {
    Exact e(std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(n)));
    avctdisp_browse(e.p.get(), static_cast<uint16_t>(n), c.cr);
  }
}

// Builds the two header lines of a PDU whose length matches; the two blanks after the number
// belong to the decoder's output. A mismatch prints different text, so that case is written out by
// hand in its own test.
std::vector<std::string> bhdr(const char *id, unsigned len, std::vector<std::string> rest) {
  std::vector<std::string> v = {std::string("                     PDU ID     : ") + id,
                                "                     PDU Len    : " + std::to_string(len) + "  "};
  v.insert(v.end(), rest.begin(), rest.end());
  return v;
}
// Width 24 plus the seven characters of " Length" makes 31, the width used for the value line, so
// both colons fall into the same column.
std::string str_len(const char *label, int n) { return R(24, label) + " Length : " + std::to_string(n); }
std::string str_val(const char *label, const std::string &text) { return R(31, label) + " : " + text; }

// Item type, then a two-byte length that covers only what follows it: 0x21 is 33, made of player
// ID 2, major type 1, subtype 4, play state 1, feature mask 16, character set 2, name length 2 and
// name 5. Changing the name means changing both lengths here and the PDU length in the rows that
// use it.
const std::string kPlayerItem =
    "01 00 21 00 01 01 00 00 00 02 01 00 00 00 00 00 1f 00 00 00 00 00 00 00 00 00 00 00 6a 00 05 "
    "4d 75 73 69 63";
// 0x11 is 17: UID 8, folder type 1, playable flag 1, character set 2, name length 2 and the three
// bytes of "Pop".
const std::string kFolderItem = "02 00 11 00 00 00 00 00 00 00 08 02 01 00 6a 00 03 50 6f 70";
// Type 4 is one the decoder does not know. It has to step over the two bytes by the item length to
// find the next item.
const std::string kOddItem = "04 00 02 aa bb";
// 0x19 is 25. The name ends after 15 bytes; the attribute count and one attribute with a one-byte
// value take the other ten.
const std::string kMediaItem =
    "03 00 19 00 00 00 00 00 00 00 09 00 00 03 00 02 48 69 01 00 00 00 01 00 6a 00 01 58";

// The response length is five bytes of status, UID counter and item count plus the items with
// their three-byte headers: 5 + 36 = 41 for the player, 5 + 20 + 5 + 28 = 58 for the mixed list.
// The unknown item sits in the middle on purpose of the check: the media item after it decodes
// correctly only if the skip was exact. String lengths count received bytes, so the UTF-16 search
// reports 4 for the two letters "Hi".
const BrowseCase kBrowse[] = {
    {"folder items command", "71 00 0a 01 00 00 00 00 00 00 00 09 00", 0,
     bhdr("[0x71] GET_FOLDER_ITEMS", 10,
          {"                          Scope : 1  FILE_SYSTEM",
           "            Range (Start - End) : 0 - 9", "                Attribute Count : 0"})},
    {"change path down", "72 00 0b 00 05 01 00 00 00 00 00 00 00 07", 0,
     bhdr("[0x72] CHANGE_PATH", 11,
          {"                    UID Counter : 5", "                      Direction : 1  Down",
           "                            UID : 00000000-00000007"})},
    {"change path up", "72 00 0b 00 05 00 00 00 00 00 00 00 00 07", 0,
     bhdr("[0x72] CHANGE_PATH", 11,
          {"                    UID Counter : 5", "                      Direction : 0  Up",
           "                            UID : 00000000-00000007"})},
    {"media player item", "71 00 29 04 00 01 00 01 " + kPlayerItem, 1,
     bhdr("[0x71] GET_FOLDER_ITEMS", 41,
          {"                     Status     : 4  NO_ERROR", "                    UID Counter : 1",
           "                Number of Items : 1",
           "             Item Type/Len [   0] : 1  PLAYER / 33",
           "                 Player ID [   0] : 1",
           "            Type Major/Sub [   0] : 1  AUDIO / 2  PODCAST ",
           "                Play State [   0] : 1  PLAYSTATE_PLAYING",
           " Player Features Mask : 00000000-001f0000-00000000-00000000",
           "                      : Play Stop Pause Record Rewind ",
           "             Character Set [   0] : 106 UTF-8", str_len("Displayable Name", 5),
           str_val("Displayable Name", "Music")})},
    {"folder, unknown and media element items",
     "71 00 3a 04 00 02 00 03 " + kFolderItem + " " + kOddItem + " " + kMediaItem, 1,
     bhdr("[0x71] GET_FOLDER_ITEMS", 58,
          {"                     Status     : 4  NO_ERROR", "                    UID Counter : 2",
           "                Number of Items : 3",
           "             Item Type/Len [   0] : 2  FOLDER / 17",
           "                            UID : 00000000-00000008",
           "               Folder Type [   0] : 2  ALNUMS",
           "               Is Playable [   0] : 1  yes",
           "             Character Set [   0] : 106 UTF-8", str_len("Displayable Name", 3),
           str_val("Displayable Name", "Pop"), "             Item Type/Len [   1] : 4  ????? / 2",
           "             Item Type/Len [   2] : 3  MEDIA / 25",
           "                            UID : 00000000-00000009",
           "                Media Type [   2] : 0  Audio",
           "             Character Set [   2] : 3 ASCII", str_len("Displayable Name", 2),
           str_val("Displayable Name", "Hi"),
           "              Attribute ID [   2] : 0x00000001 - ATTR_ID_TITLE",
           "             Character Set [   2] : 106 UTF-8", str_len("Attribute Value", 1),
           str_val("Attribute Value", "X")})},
    {"status only", "70 00 01 11", 1,
     bhdr("[0x70] SET_BROWSED_PLAYER", 1, {"                     Status     : 17  BAD_PLAYER_ID"})},
    {"general reject", "a0 00 01 00", 1,
     bhdr("[0xa0] GENERAL_REJECT", 1, {"                     Error Code : 0  BAD_CMD"})},
    {"UTF-16 search", "80 00 08 03 f7 00 04 00 48 00 69", 0,
     bhdr("[0x80] SEARCH", 8,
          {"                  Character Set : 1015 UTF-16", str_len("Search String", 4),
           str_val("Search String", "Hi")})},
    {"search response", "80 00 07 04 00 02 00 00 00 05", 1,
     bhdr("[0x80] SEARCH", 7,
          {"                     Status     : 4  NO_ERROR", "                    UID Counter : 2",
           "                Number of Items : 5"})},
    {"browsed player with its folder path",
     "70 00 17 04 00 03 00 00 00 0a 00 6a 02 00 04 72 6f 6f 74 00 05 6d 75 73 69 63", 1,
     bhdr("[0x70] SET_BROWSED_PLAYER", 23,
          {"                     Status     : 4  NO_ERROR", "                    UID Counter : 3",
           "                Number of Items : 10", "                  Character Set : 106 UTF-8",
           "                   Folder Depth : 2", str_len("Folder [0] Name", 4),
           str_val("Folder [0] Name", "root"), str_len("Folder [1] Name", 5),
           str_val("Folder [1] Name", "music")})},
    {"item attributes", "73 00 0d 04 01 00 00 00 01 00 6a 00 03 61 62 63", 1,
     bhdr("[0x73] GET_ITEM_ATTRIBUTES", 13,
          {"                     Status     : 4  NO_ERROR", "                Number of Attrs : 1",
           "              Attribute ID [ 0] : 0x00000001 - ATTR_ID_TITLE",
           "             Character Set [ 0] : 106 UTF-8", str_len("Attribute Value", 3),
           str_val("Attribute Value", "abc")})},
    {"item attributes command", "73 00 10 01 00 00 00 00 00 00 00 05 00 02 01 00 00 00 01", 0,
     bhdr("[0x73] GET_ITEM_ATTRIBUTES", 16,
          {"                          Scope : 1  FILE_SYSTEM",
           "                            UID : 00000000-00000005",
           "                    UID Counter : 2", "                Number of Attrs : 1",
           "                   Attribute ID : 0x00000001 - ATTR_ID_TITLE"})},
};

INSTANTIATE_TEST_SUITE_P(Pdus, AvrcBrowse, ::testing::ValuesIn(kBrowse));

// Three bytes are a bare header with no parameter, which is refused before any dump. In the second
// input the header announces 5 bytes but 2 follow, so the extra line shows both numbers. Decoding
// still goes on: the scope takes one byte, and the four-byte range start is reported as truncated
// because a single byte remains.
TEST(AvrcBrowseHeader, BadLengthAndMismatch) {
  EXPECT_EQ(decode_browse(hex_bytes("70 00 00"), 0),
            std::vector<std::string>{"           !!! Bad length !!!"});
  std::vector<std::string> got = decode_browse(hex_bytes("71 00 05 01 00"), 0);
  std::vector<std::string> want = {
      "DUMP Raw Browsing Data 71 00 05 01 00",
      "                     PDU ID     : [0x71] GET_FOLDER_ITEMS",
      "                     PDU Len    : 5   !! LEN MISMATCH !!",
      "                                : 5  2", "                          Scope : 1  FILE_SYSTEM",
      "                    Range Start : (truncated)"};
  EXPECT_EQ(got, want);
}

TEST(AvrcNames, TablesAndDefaults) {
  EXPECT_STREQ(GetStatusCode(6), "?????");
  EXPECT_STREQ(GetStatusCode(22), "ADDR_PLAYER_CHG");
  EXPECT_STREQ(GetStatusCode(23), "?????");
  EXPECT_STREQ(avctdisp_avrc_subunit_type(8), "?UNKNOWN?");
  EXPECT_STREQ(avctdisp_passthrough_op(0x25), "5");
  EXPECT_STREQ(avctdisp_passthrough_op(0x75), "F5");
  EXPECT_STREQ(avctdisp_passthrough_op(0x7F), "?UNKNOWN?");
  EXPECT_STREQ(avctdisp_charset_name(1017), "UTF-32");
  EXPECT_STREQ(avctdisp_attr_name(8), "?????");
  EXPECT_STREQ(avctdisp_scope_name(3), "NOW_PLAYING");
  EXPECT_STREQ(avctdisp_pdu_name(0x19), "?????");
}

}  // namespace
