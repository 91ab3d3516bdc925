// The FM transmitter end to end: the stack shell drives BTA_Fmtx* over the real BTU task,
// device manager and hardware-module manager on a pty; the chip is the transmitter model
// behind the fake controller. btmon and tracecat read the capture back: the same register
// accesses as the model's log, in order, each named, none over 255 parameter bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "fake_controller.h"
#include "fmtx_chip.h"
#include "fmtx_regs.h"
#include "kit_btsnoop.h"
#include "kit_hex.h"
#include "kit_process.h"
#include "platform_tree.h"

using kit::StackShell;

namespace {

// What a command prints (the kit's runner; the exit status is read by the output's checks).
std::string run(const std::string &cmd) {
  std::string out;
  run_command(cmd, &out);
  return out;
}

}  // namespace

TEST(FmtxSystem, ShellOnTheTransmitterModel) {
  PlatformTree tree;
  fakectl::FakeController fc;
  fakectl::FmtxChip chip;
  chip.set_air({-60, {{8750, -80}, {8800, -100}, {9300, -110}, {10000, -95}}});
  chip.attach(fc);
  const std::string cap = tree.root() + "/fmtx.btsnoop";
  ASSERT_TRUE(fc.open_capture(cap));
  ASSERT_TRUE(fc.open_pty());
  {
    StackShell sh(fc.tty_path(), tree.root() + "/shell");
    ASSERT_NE(sh.expect("ready"), "");
    sh.send("reset");
    ASSERT_NE(sh.expect("reset done"), "");
    EXPECT_EQ(sh.cmd("fmtx enable", "fmtx enable"), "fmtx enable posted=1");
    const std::vector<std::pair<std::string, std::vector<std::string>>> steps = {
        {"", {"fmtx co enable 1", "fmtx event=0 status=0"}},
        {"fmtx freq 8750", {"fmtx event=3 status=0 freq=8750"}},
        {"fmtx freq 10800", {"fmtx event=3 status=0 freq=10800"}},
        {"fmtx freq 8765", {"fmtx event=3 status=3 freq=10800"}},
        {"fmtx config 2 9", {"fmtx event=4 status=0 type=2"}},
        {"fmtx config 4 3", {"fmtx event=4 status=1 type=4"}},
        {"fmtx rdsinit 1", {"fmtx co rds_init 1", "fmtx event=8 status=0 type=1"}},
        {"fmtx ps VEX FM", {"fmtx event=9 status=0 type=1"}},
        {"fmtx rt 0 HELLO", {"fmtx event=9 status=0 type=0"}},
        {"fmtx af 8760", {"fmtx event=9 status=0 type=2"}},
        {"fmtx raw 300", {"fmtx event=10 status=1"}},
        {"fmtx rdsinit 2", {"fmtx co rds_init 2", "fmtx event=8 status=0 type=2"}},
        {"fmtx raw 300", {"fmtx event=10 status=0"}},
        {"fmtx best 3 0", {"fmtx event=7 status=0 count=3 9300:110 8800:100 10000:95"}},
        {"fmtx freq 8750", {"fmtx event=3 status=0 freq=8750"}},
        {"fmtx intf 1", {"fmtx event=6 status=0 rssi=0 audio=255", "fmtx event=6 status=0 rssi=80 audio=255"}},
        {"fmtx intf 0", {"fmtx event=6 status=0 rssi=0 audio=255"}},
        {"fmtx mute 1", {"fmtx event=5 status=0"}},
        {"fmtx disable", {"fmtx co disable", "fmtx event=1 status=0"}},
    };
    for (const auto &[cmd, lines] : steps) {
      SCOPED_TRACE(cmd);
      if (!cmd.empty()) sh.send(cmd);
      for (const auto &l : lines) EXPECT_EQ(sh.expect(l.substr(0, l.find(' ', 5))), l);
    }
  }
  fc.stop();
  fc.close_capture();
  EXPECT_EQ(chip.reg(0x72), 0u) << "the amplifier off";
  EXPECT_EQ(chip.reg(0x63), 1u) << "muted";

  // The capture's 0xFC82 commands are the model's log, in order; none over 255 bytes.
  std::string err;
  auto recs = kit::read_btsnoop_file(cap, &err);
  ASSERT_TRUE(recs) << err;
  std::vector<std::vector<uint8_t>> cmds;
  for (const auto &r : *recs)
    if (r.h4.size() >= 4 && r.h4[0] == 0x01 && r.h4[1] == 0x82 && r.h4[2] == 0xFC)
      cmds.emplace_back(r.h4.begin() + 4, r.h4.end());
  auto log = chip.accesses();
  ASSERT_EQ(cmds.size(), log.size());
  size_t longest = 0;
  for (size_t i = 0; i < log.size(); ++i) {
    std::vector<uint8_t> want = {log[i].reg, uint8_t(log[i].read)};
    want.insert(want.end(), log[i].data.begin(), log[i].data.end());
    EXPECT_EQ(kit::hex(cmds[i]), kit::hex(want)) << i;
    longest = std::max(longest, cmds[i].size());
  }
  EXPECT_EQ(longest, 255u) << "the 253-byte piece of the raw data";

  // btmon: each command with its length and its first bytes, in capture order.
  std::string mon = run("btmon -r " + cap + " 2>&1");
  ASSERT_NE(mon.find("Vendor (0x3f|0x0082)"), std::string::npos) << "btmon (bluez) is needed";
  size_t pos = 0;
  for (const auto &c : cmds) {
    size_t at = mon.find("Vendor (0x3f|0x0082) plen " + std::to_string(c.size()), pos);
    ASSERT_NE(at, std::string::npos) << kit::hex(c);
    std::vector<uint8_t> head(c.begin(), c.begin() + long(std::min<size_t>(c.size(), 16)));
    size_t b = mon.find(kit::hex(head, " ", false), at);
    ASSERT_NE(b, std::string::npos) << kit::hex(head);
    pos = b;
  }

  // btmon: each completion (its bytes after the status, the first line of a long read) and
  // each interrupt event, record by record.
  pos = 0;
  size_t cmpls = 0, intrs = 0;
  for (const auto &r : *recs) {
    const auto &h = r.h4;
    std::string head;
    std::vector<uint8_t> bytes;
    if (h.size() >= 7 && h[0] == 0x04 && h[1] == 0x0E && h[4] == 0x82 && h[5] == 0xFC) {
      head = "Vendor (0x3f|0x0082) ncmd";
      bytes.assign(h.begin() + 7, h.begin() + long(std::min<size_t>(h.size(), 7 + 16)));
      ++cmpls;
    } else if (h.size() == 4 && h[0] == 0x04 && h[1] == 0xFF && h[3] == 0x08) {
      head = "Vendor (0xff) plen 1";
      ++intrs;
    } else {
      continue;
    }
    size_t at = mon.find(head, pos);
    ASSERT_NE(at, std::string::npos) << head << " after offset " << pos;
    if (!bytes.empty()) {
      at = mon.find(kit::hex(bytes, " ", false), at);
      ASSERT_NE(at, std::string::npos) << head << ": " << kit::hex(bytes, " ", false);
    }
    pos = at;
  }
  EXPECT_EQ(cmpls, cmds.size());
  // Tunes, scans and RDS commits give ten; the interference measurement may add one more,
  // depending on when the model's measurement falls.
  EXPECT_GE(intrs, 10u) << "tunes, scans, RDS commits";

  // tracecat: every command and its completion name the register.
  std::string tc = run("env -u PLATFORM_LOG " + build_path("tools/tracecat/tracecat") + " " + cap + " 2>&1");
  pos = 0;
  for (const auto &a : log) {
    const char *name = fmtx_reg_name(a.reg);
    char want[96];
    if (name == nullptr) std::snprintf(want, sizeof(want), "FMTX Register : ??? Unknown register ??? (0x%02x)", a.reg);
    else if (a.reg == 0xFF) std::snprintf(want, sizeof(want), "FMTX Register : %s (0xff)", name);
    else std::snprintf(want, sizeof(want), "FMTX Register : %s", name);
    size_t at = tc.find(want, pos);
    ASSERT_NE(at, std::string::npos) << want;
    pos = at + 1;
  }
  size_t named = 0;
  for (size_t p = 0; (p = tc.find("FMTX Access : ", p)) != std::string::npos; ++p) ++named;
  EXPECT_EQ(named, 2 * log.size()) << "every command and its completion";
}
