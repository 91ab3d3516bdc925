// vexctl's HID host, FM and FM transmitter verbs: the bytes each sends, the refused words,
// and the event lines by field (no report byte shown).
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "vexctl_hh.h"
#include "vexif_msg.h"
#include "vexif_proto.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Turns words into the argv that build_glue_verb reads, checks that it accepts or refuses them as
// expected, and returns the messages made. The tests below compare those messages with literal
// bytes, feed event bytes to glue_msg_line, and in one case type an event's printed fields back in
// as a verb. Words are taken by value so that argv can point at writable strings that live through
// the call. The list must not be empty, since words[0] goes into the failure text. The end index,
// if asked for, is the last word the verb used.
std::vector<vexctl::GlueMsg> build(std::vector<std::string> words, bool ok = true, int *end = nullptr) {
  std::vector<char *> argv;
  for (auto &w : words) argv.push_back(w.data());
  int i = 0;
  std::vector<vexctl::GlueMsg> out;
  std::string err;
  EXPECT_EQ(vexctl::build_glue_verb(static_cast<int>(argv.size()), argv.data(), &i, &out, &err), ok)
      << words[0] << " " << (words.size() > 1 ? words[1] : "") << ": " << err;
  if (end != nullptr) *end = i;
  return out;
}

// Multi-byte numbers go out little-endian, while an address keeps the order it is typed in, with
// or without colons. Frequencies are sent in hundredths: 101.1 becomes 10110, 0x277E, bytes 7E 27,
// and 87.55 becomes 8755, 0x2233. A negative number is sign-extended, so -24 fills four bytes as
// E8 FF FF FF. Left-out words have defaults: connect sends 0x2540 and scan sends 90.
TEST(VexctlGlue, VerbsSendTheirBytes) {
  struct Case {
    std::vector<std::string> words;
    int sub;
    uint16_t id;
    // "hid report" sends its hex digits as text with a NUL and keeps their case, whereas "hid
    // info" turns the same digits into binary after a two-byte length: "0a0B" is five bytes in one
    // and 2, 0, 0x0a, 0x0b in the other.
    Bytes params;
  };
  const Case cases[] = {
      {{"hid", "enable"}, SUB_HH, VEXIF_HH_ENABLE, {}},
      {{"hid", "connect", "00:1b:dc:0f:33:44"}, SUB_HH, VEXIF_HH_OPEN, {0, 0x1b, 0xdc, 0x0f, 0x33, 0x44, 0x40, 0x25, 0, 0}},
      {{"hid", "connect", "001bdc0f3344", "0x2580"}, SUB_HH, VEXIF_HH_OPEN,
       {0, 0x1b, 0xdc, 0x0f, 0x33, 0x44, 0x80, 0x25, 0, 0}},
      {{"hid", "disconnect", "00:1b:dc:0f:33:44"}, SUB_HH, VEXIF_HH_CLOSE, {0, 0x1b, 0xdc, 0x0f, 0x33, 0x44}},
      {{"hid", "report", "00:1b:dc:0f:33:44", "2", "0a0B"}, SUB_HH, VEXIF_HH_SET_RPT,
       {0, 0x1b, 0xdc, 0x0f, 0x33, 0x44, 2, 0, 0, 0, '0', 'a', '0', 'B', 0}},
      {{"hid", "info", "00:1b:dc:0f:33:44", "0x8043", "0x40", "2", "0x046d", "0xc52b", "0x0111", "33", "0a0B"},
       SUB_HH,
       VEXIF_HH_HID_INFO,
       {0, 0x1b, 0xdc, 0x0f, 0x33, 0x44, 0x43, 0x80, 0x40, 2, 0x6d, 0x04, 0x2b, 0xc5, 0x11, 0x01, 0x21, 2, 0, 0x0a, 0x0b}},
      {{"hid", "info", "00:1b:dc:0f:33:44", "0", "0", "0", "0", "0", "0", "0", "-"},
       SUB_HH,
       VEXIF_HH_HID_INFO,
       {0, 0x1b, 0xdc, 0x0f, 0x33, 0x44, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {{"fm", "on"}, SUB_FM, VEXIF_FM_ENABLE, {0x10}},
      {{"fm", "tune", "101.1"}, SUB_FM, VEXIF_FM_TUNE, {0x7E, 0x27}},
      {{"fm", "tune", "87.55"}, SUB_FM, VEXIF_FM_TUNE, {0x33, 0x22}},
      {{"fm", "seek", "up"}, SUB_FM, VEXIF_FM_SEARCH, {0x80, 0, 0, 0, 90, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {{"fm", "scan"}, SUB_FM, VEXIF_FM_SEARCH, {0x82, 0, 0, 0, 90, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {{"fm", "scan", "70"}, SUB_FM, VEXIF_FM_SEARCH, {0x82, 0, 0, 0, 70, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {{"fm", "rds", "on", "af"}, SUB_FM, VEXIF_FM_SET_RDS_MODE, {1, 1}},
      {{"fm", "rds", "off"}, SUB_FM, VEXIF_FM_SET_RDS_MODE, {0, 0}},
      {{"fmtx", "on"}, SUB_FMTX, VEXIF_FMTX_ENABLE, {}},
      {{"fmtx", "tune", "88.5"}, SUB_FMTX, VEXIF_FMTX_TXFREQ, {0x92, 0x22}},
      {{"fmtx", "config", "0", "-24"}, SUB_FMTX, VEXIF_FMTX_CONFIG, {0, 0xE8, 0xFF, 0xFF, 0xFF}},
      {{"fmtx", "best", "41"}, SUB_FMTX, VEXIF_FMTX_SEARCH_BEST_CHANS, {41, 0}},
      {{"fmtx", "intf", "2"}, SUB_FMTX, VEXIF_FMTX_INTF_NOTIF, {2}},
  };
  for (const auto &c : cases) {
    const auto out = build(c.words);
    // Must stop the test on failure, because the lines below index out[0].
    ASSERT_EQ(out.size(), 1u) << c.words[1];
    EXPECT_EQ(out[0].sub, c.sub) << c.words[1];
    EXPECT_EQ(out[0].id, c.id) << c.words[1];
    EXPECT_EQ(out[0].params, c.params) << c.words[0] << " " << c.words[1];
  }
  // An optional word stops at the next command.
  int end = -1;
  // "wait" is not part of "fm on", so the index stays on word 1 and the caller can read on from
  // there.
  build({"fm", "on", "wait", "x"}, true, &end);
  EXPECT_EQ(end, 1);
  // "fm" stands where connect's optional number could be; it must be left for the next command,
  // not refused as a bad number.
  build({"hid", "connect", "00:1b:dc:0f:33:44", "fm", "on"}, true, &end);
  EXPECT_EQ(end, 2);
}

// Covers missing words, an address cut to three bytes, numbers one past their field (0x10000 for
// 16 bits, 256 for 8), a third decimal in a frequency, and descriptors with an odd digit count.
// "fm tune 1011" is refused although 101.1 passes. The long descriptor is 4138 digits, 2069 bytes.
TEST(VexctlGlue, BadWordsAreRefused) {
  const std::vector<std::vector<std::string>> bad = {
      {"hid"},
      {"hid", "connect"},
      {"hid", "connect", "00:1b:dc"},
      {"hid", "report", "00:1b:dc:0f:33:44", "4", "00"},
      {"hid", "send", "00:1b:dc:0f:33:44", "0x12"},
      {"fm", "tune", "1011"},
      {"fm", "tune", "101.123"},
      {"fm", "tune", "abc"},
      {"fm", "seek", "left"},
      {"fm", "scan", "128"},
      {"fm", "volume", "300"},
      {"hid", "info", "00:1b:dc:0f:33:44", "0x8043", "0x40", "2", "0x046d", "0xc52b", "0x0111", "33"},
      {"hid", "info", "00:1b:dc:0f:33:44", "0x8043", "0x40", "2", "0x046d", "0xc52b", "0x0111", "33", "abc"},
      {"hid", "info", "00:1b:dc:0f:33:44", "0x10000", "0x40", "2", "0x046d", "0xc52b", "0x0111", "33", "-"},
      {"hid", "info", "00:1b:dc:0f:33:44", "0x8043", "0x40", "2", "0x046d", "0xc52b", "0x0111", "256", "-"},
      {"hid", "info", "00:1b:dc:0f:33:44", "0x8043", "0x40", "2", "0x046d", "0xc52b", "0x0111", "33",
       std::string(2 * 2069, 'a')},
      {"fmtx", "mute", "x"},
      {"fmtx", "intf", "256"},
      {"fmtx", "sing"},
  };
  for (const auto &w : bad) build(w, false);
}

// A device re-added from what its HID_INFO event gave: the event line's fields, typed back
// with the descriptor, make the very bytes of the event, up to the longest descriptor the
// message has room for.
TEST(VexctlGlue, HidInfoRepeatsItsEvent) {
  // 19 is the size of the fixed part: address 6, attr 2, sub_class 1, app_id 1, vendor, product
  // and version 2 each, country 1, length 2. 1021 is 0x03FD, so both length bytes are non-zero and
  // a swapped order would show.
  for (size_t n : {size_t{1}, size_t{1021}, size_t{VEXIF_TX_MAX_PARAMS - 19}}) {
    Bytes info = {0, 0x1b, 0xdc, 0x0f, 0x33, 0x44, 0x43, 0x80, 0x40, 2, 0x6d, 0x04, 0x2b, 0xc5, 0x11, 0x01, 0x21};
    info.push_back(static_cast<uint8_t>(n));
    info.push_back(static_cast<uint8_t>(n >> 8));
    std::string hex;
    for (size_t i = 0; i < n; ++i) {
      // The byte wraps at 256 (i = 37 gives 259, stored as 3), and the hex text needs the same
      // cast: without it "%02x" would make three digits, which b has no room for.
      info.push_back(static_cast<uint8_t>(i * 7));
      char b[3];
      std::snprintf(b, sizeof(b), "%02x", static_cast<unsigned>(static_cast<uint8_t>(i * 7)));
      hex += b;
    }
    std::istringstream line(vexctl::glue_msg_line(VEXIF_HH_HID_INFO_EVT, SUB_HH, info.data(), info.size()));
    std::vector<std::string> words = {"hid", "info"};
    // Keeps the text after "=", in the order printed, so the event line must list its fields in
    // the order the verb takes them. "EVT", "HH" and "HID_INFO" have no "=" and drop out; dscp_len
    // is skipped because the verb works the length out from the hex.
    for (std::string f; line >> f;)
      if (const size_t eq = f.find('='); eq != std::string::npos && f.compare(0, eq, "dscp_len") != 0)
        words.push_back(f.substr(eq + 1));
    // "hid", "info" and eight fields. A field added to the event line fails here first.
    ASSERT_EQ(words.size(), 10u);
    words.push_back(hex);
    const auto out = build(words);
    ASSERT_EQ(out.size(), 1u) << n;
    EXPECT_EQ(out[0].params, info) << n;
  }
}

TEST(VexctlGlue, EventLinesByField) {
  // The status is read from byte 10; bytes 6 to 9 do not appear in the line.
  Bytes open = {0, 0x1b, 0xdc, 0x0f, 0x33, 0x44, 0, 0, 0, 0, 0x22, 0, 0, 0};
  EXPECT_EQ(vexctl::glue_msg_line(VEXIF_HH_OPEN_EVT, SUB_HH, open.data(), open.size()),
            "EVT HH OPEN addr=00:1b:dc:0f:33:44 status=0x0022");
  Bytes info = {0, 0x1b, 0xdc, 0x0f, 0x33, 0x44, 0x15, 0x03, 0x40, 2, 0x6d, 0x04, 0x2b, 0xc5, 0x11, 0x01, 0x21, 2, 0,
                0xAB, 0xCD};
  const std::string l = vexctl::glue_msg_line(VEXIF_HH_HID_INFO_EVT, SUB_HH, info.data(), info.size());
  EXPECT_EQ(l, "EVT HH HID_INFO addr=00:1b:dc:0f:33:44 attr=0x0315 sub_class=0x40 app_id=2 vendor=0x046d "
               "product=0xc52b version=0x0111 country=33 dscp_len=2");
  // The descriptor is AB CD, and no other field of this line contains "ab", so a hit could come
  // only from a printed descriptor.
  EXPECT_EQ(l.find("ab"), std::string::npos) << "no descriptor byte";
  // The frequency starts at byte 8: 7E 27 is 10110, printed with two decimals as 101.10.
  Bytes tune = {0, 0, 0, 0, 45, 0, 0, 0, 0x7E, 0x27, 0, 0};
  EXPECT_EQ(vexctl::glue_msg_line(VEXIF_FM_TUNE, SUB_FM, tune.data(), tune.size()),
            "EVT FM TUNE status=0 rssi=45 freq=101.10");
  EXPECT_EQ(vexctl::glue_msg_line(VEXIF_FM_TUNE, SUB_FM, tune.data(), 7),
            "EVT FM TUNE len=7 short (the layout has 12 bytes)");
  Bytes rds(77, 0);
  rds[4] = 7;
  const char ps[] = "VEX\"FM\n ";
  // Copies the eight characters without the literal's NUL. The quote and the newline must print as
  // \x22 and \x0a to keep the event on one line, and the trailing space is kept.
  std::copy(ps, ps + 8, rds.begin() + 12);
  EXPECT_EQ(vexctl::glue_msg_line(VEXIF_FM_RDS_UPDATE, SUB_FM, rds.data(), rds.size()),
            "EVT FM RDS status=0 type=PS index=0 text=\"VEX\\x22FM\\x0a \"");
  Bytes freq(323, 0);
  // Here the frequency follows a one-byte status, so it is unaligned: 0x2292 is 8850, printed as
  // 88.50.
  freq[1] = 0x92, freq[2] = 0x22;
  EXPECT_EQ(vexctl::glue_msg_line(VEXIF_FMTX_SET_FREQ_EVT, SUB_FMTX, freq.data(), freq.size()),
            "EVT FMTX SET_FREQ status=0 freq=88.50");
  // A subsystem with no printer here yields an empty string, not an error text.
  EXPECT_EQ(vexctl::glue_msg_line(VEXIF_DM_EVT, SUB_DM, freq.data(), freq.size()), "");
}

}  // namespace
