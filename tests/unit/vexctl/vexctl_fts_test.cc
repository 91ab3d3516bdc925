// vexctl's FTP server verbs and event lines: requests built byte for byte from the words a
// person types, events read field by field, short ones shown as short.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vexctl_fts.h"
#include "vexif_msg.h"

namespace {

using vexctl::build_fts_params;
using vexctl::find_fts_verb;
using vexctl::fts_event_line;

// Runs typed words through find_fts_verb and build_fts_params and compares the bytes, then runs
// raw event bytes through fts_event_line and compares the text. An access answer holds the
// operation in byte 0, the yes or no in byte 1 and a NUL-ended name from byte 44. Numbers may be
// decimal or hex but must fit a byte, so 300 is refused, and "-" stands for an empty name.
TEST(VexctlFts, AccessAnswerBuiltFromItsWords) {
  struct Case {
    std::vector<std::string> args;
    bool ok;
    std::vector<uint8_t> head;  // bytes 0, 1
    std::string name;
  } cases[] = {
      {{"1", "yes", "/sdcard/a.txt"}, true, {1, 1}, "/sdcard/a.txt"},
      {{"0", "no", "-"}, true, {0, 0}, ""},
      {{"0x3", "yes", "x"}, true, {3, 1}, "x"},
      {{"one", "yes", "x"}, false, {}, ""},
      {{"1", "maybe", "x"}, false, {}, ""},
      {{"300", "yes", "x"}, false, {}, ""},
  };
  const vexctl::FtsVerb *v = find_fts_verb("ftps-access");
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->msg, VEXIF_FTPS_ACCESS_RSP);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    std::vector<uint8_t> p;
    std::string err;
    ASSERT_EQ(build_fts_params(*v, c.args, &p, &err), c.ok) << err;
    if (!c.ok) {
      EXPECT_FALSE(err.empty());
      continue;
    }
    // "/sdcard/a.txt" has 13 characters, so 44 + 13 + 1 = 58 bytes; the empty name still sends its
    // NUL, 45 bytes. Bytes 2 to 43 are not compared.
    ASSERT_EQ(p.size(), 44 + c.name.size() + 1);
    EXPECT_EQ(p[0], c.head[0]);
    EXPECT_EQ(p[1], c.head[1]);
    EXPECT_EQ(std::string(p.begin() + 44, p.end() - 1), c.name);
    EXPECT_EQ(p.back(), 0);
  }
  // Starts non-empty so that the check below proves a verb without parameters clears what the
  // caller's vector held.
  std::vector<uint8_t> p{9};
  std::string err;
  EXPECT_TRUE(build_fts_params(*find_fts_verb("ftps-enable"), {}, &p, &err));
  EXPECT_TRUE(p.empty());
  EXPECT_EQ(find_fts_verb("ftps-enable")->msg, VEXIF_FTPS_ENABLE);
  EXPECT_EQ(find_fts_verb("ftps-nothing"), nullptr);
}

TEST(VexctlFts, EventsReadFieldByField) {
  std::vector<uint8_t> access(44, 0);
  access[0] = 2;
  // The size is little-endian from byte 2: 0x10, 0x27 reads as 0x2710, 10000.
  access[2] = 0x10;
  access[3] = 0x27;
  const uint8_t addr[6] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
  std::copy(addr, addr + 6, access.begin() + 6);
  // The quote must come out as \x22, or it would end the quoted field early in the printed line.
  const std::string peer = "phone\"x";
  std::copy(peer.begin(), peer.end(), access.begin() + 12);
  const std::string name = "/sdcard/f";
  access.insert(access.end(), name.begin(), name.end());
  access.push_back(0);
  // The name starts at byte 0 and the status sits at byte 550; 552 bytes are whole, 551 are short.
  std::vector<uint8_t> cmpl(552, 0);
  cmpl[0] = 'f';
  cmpl[550] = 1;
  const std::vector<uint8_t> prog = {0x88, 0x13, 0, 0, 0x58, 0x02, 0, 0};
  struct Case {
    uint16_t id;
    std::vector<uint8_t> p;
    std::string want;
  } cases[] = {
      {VEXIF_FTPS_ENABLE_EVT, {}, "FTPS ENABLE"},
      {VEXIF_FTPS_OPEN_EVT, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66}, "FTPS OPEN addr=11:22:33:44:55:66"},
      {VEXIF_FTPS_OPEN_EVT, {1, 2}, "FTPS OPEN len=2 (short)"},
      {VEXIF_FTPS_ACCESS_EVT, access,
       "FTPS ACCESS oper=2 size=10000 addr=11:22:33:44:55:66 peer=\"phone\\x22x\" name=\"/sdcard/f\""},
      {VEXIF_FTPS_ACCESS_EVT, std::vector<uint8_t>(44, 0), "FTPS ACCESS len=44 (short)"},
      {VEXIF_FTPS_FILE_TRANSFER_IN_PRGS_CMPL_EVT, prog, "FTPS PROGRESS size=5000 bytes=600"},
      {VEXIF_FTPS_OPER_DEL_CMPL_EVT, cmpl, "FTPS DEL_CMPL name=\"f\" status=1"},
      {VEXIF_FTPS_OPER_PUT_CMPL_EVT, std::vector<uint8_t>(551, 0), "FTPS PUT_CMPL len=551 (short)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_TRUE(vexctl::is_fts_event(c.id));
    EXPECT_EQ(fts_event_line(c.id, c.p.data(), c.p.size()), c.want);
  }
  // The answer vexctl sends is no event, and neither is the id just past DEL_CMPL.
  EXPECT_FALSE(vexctl::is_fts_event(VEXIF_FTPS_ACCESS_RSP));
  EXPECT_FALSE(vexctl::is_fts_event(VEXIF_FTPS_OPER_DEL_CMPL_EVT + 1));
}

}  // namespace
