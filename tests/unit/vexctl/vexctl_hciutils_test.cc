// vexctl's HCI pass-through verbs: the bytes each sends, the refused words, and the
// notification line by field.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vexctl_hciutils.h"
#include "vexif_msg.h"
#include "vexif_proto.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Each case hands build_hci_verb an argv and an index, and gets back one message and the index of
// the last word used; the second test feeds hci_msg_line raw notifications. The caller goes on
// from that index, so "hci enable hci disable" must stop at 1 and leave the second verb alone.
// Numbers are little-endian and range-checked: filter-add sends a four-byte type and a two-byte
// code, so 0x10000 is refused.
TEST(VexctlHci, VerbsSendTheirBytesAndRefuseBadWords) {
  struct Case {
    std::vector<std::string> words;
    bool ok;
    uint16_t id;
    Bytes params;
    int end;  // the index of the verb's last word
  } cases[] = {
      {{"hci", "enable", "hci", "disable"}, true, 0x11A1, {}, 1},
      {{"hci", "disable"}, true, 0x11A2, {}, 1},
      {{"hci", "filter-add", "3", "0xFFFF"}, true, 0x11A5, {3, 0, 0, 0, 0xFF, 0xFF}, 3},
      {{"hci", "filter-remove", "2", "0x2F", "wait"}, true, 0x11A6, {2, 0, 0, 0, 0x2F, 0}, 3},
      {{"hci", "afh", "10", "60"}, true, 0x11A3, {10, 60}, 3},
      {{"hci", "assess", "1"}, true, 0x11A4, {1}, 2},
      {{"hci", "filter-add", "3", "0x10000"}, false, 0, {}, 0},
      {{"hci", "filter-add", "3"}, false, 0, {}, 0},
      {{"hci", "afh", "10", "-1"}, false, 0, {}, 0},
      {{"hci", "afh", "256", "1"}, false, 0, {}, 0},
      {{"hci", "sniff"}, false, 0, {}, 0},
      {{"hci"}, false, 0, {}, 0},
  };
  for (auto &c : cases) {
    std::vector<char *> argv;
    // The pointers lead into the case's own strings, which is why the loop takes c by non-const
    // reference: argv needs writable char pointers that outlive the call.
    for (auto &w : c.words) argv.push_back(w.data());
    int i = 0;
    std::vector<vexctl::GlueMsg> out;
    std::string err;
    // The modulo keeps the label in range for the lone "hci": 1 % 1 is 0, so words[0] is printed.
    ASSERT_EQ(vexctl::build_hci_verb(static_cast<int>(argv.size()), argv.data(), &i, &out, &err), c.ok) << c.words[1 % c.words.size()];
    if (!c.ok) {
      EXPECT_TRUE(out.empty());
      EXPECT_FALSE(err.empty());
      continue;
    }
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].sub, SUB_HCIUTILS);
    EXPECT_EQ(out[0].id, c.id);
    EXPECT_EQ(out[0].params, c.params);
    EXPECT_EQ(i, c.end);
  }
  EXPECT_NE(vexctl::hci_help().find("hci filter-add TYPE CODE"), std::string::npos);
}

TEST(VexctlHci, NotificationLine) {
  // Type from byte 0, code at 4 and 5, length at 6, parameters from 7: 7 + 256 = 263 bytes. The
  // length of 3 limits the dump to 01ab00.
  Bytes evt(263, 0);
  evt[0] = 2;
  evt[4] = 0x2F;
  evt[6] = 3;
  evt[7] = 0x01;
  evt[8] = 0xAB;
  evt[9] = 0x00;
  EXPECT_EQ(vexctl::hci_msg_line(VEXIF_HCIUTILS_NOTIFY_EVT, SUB_HCIUTILS, evt.data(), evt.size()),
            "EVT HCI NOTIFY type=event code=0x2f len=3 params=01ab00");
  Bytes cmd(263, 0);
  cmd[0] = 1;
  // 0x01, 0x04 reads as 0x0401; a command code prints four digits, an event code two.
  cmd[4] = 0x01;
  cmd[5] = 0x04;
  EXPECT_EQ(vexctl::hci_msg_line(VEXIF_HCIUTILS_NOTIFY_EVT, SUB_HCIUTILS, cmd.data(), cmd.size()),
            "EVT HCI NOTIFY type=command code=0x0401 len=0 params=");
  EXPECT_EQ(vexctl::hci_msg_line(VEXIF_HCIUTILS_NOTIFY_EVT, SUB_HCIUTILS, cmd.data(), 262),
            "EVT HCI NOTIFY len=262 short (the layout has 263 bytes)");
  // The same id under another subsystem gives an empty line, so the id alone does not select the
  // printer.
  EXPECT_EQ(vexctl::hci_msg_line(VEXIF_HCIUTILS_NOTIFY_EVT, SUB_FM, cmd.data(), cmd.size()), "");
}

}  // namespace
