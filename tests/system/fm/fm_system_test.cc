// The FM receiver end to end: the stack shell drives BTA_Fm* over the real BTU task and
// device manager on a pty; the chip is the FM chip model behind the fake controller, or
// btvirt, which answers every vendor command with "Unknown HCI Command".
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "fake_controller.h"
#include "fm_chip.h"
#include "kit_hex.h"
#include "kit_process.h"
#include "platform_tree.h"

using kit::StackShell;

namespace {

std::string run(const std::string &cmd) {
  std::string out;
  FILE *p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

}  // namespace

TEST(FmSystem, ShellOnTheChipModel) {
  PlatformTree tree;
  fakectl::FakeController fc;
  fakectl::FmChip chip;
  std::string err;
  auto band = fakectl::parse_fm_band("88.10 70 25 0 1 C201\n98.00 60 12 3 0 D301\n107.90 50 30 -2 1 E401\n", &err);
  ASSERT_TRUE(band) << err;
  chip.set_band(*band);
  chip.set_lmp_subversion(0x410B);
  chip.attach(fc);
  const std::string cap = tree.root() + "/fm.btsnoop";
  ASSERT_TRUE(fc.open_capture(cap));
  ASSERT_TRUE(fc.open_pty());
  StackShell sh(fc.tty_path(), tree.root() + "/shell");
  ASSERT_NE(sh.expect("ready"), "");
  sh.send("reset");
  ASSERT_NE(sh.expect("reset done"), "");
  EXPECT_EQ(sh.cmd("fm enable 10", "fm enable"), "fm enable posted=1");
  EXPECT_EQ(sh.expect("fm event"), "fm event=0 status=0");
  sh.send("fm tune 9800");
  EXPECT_EQ(sh.expect("fm event"), "fm event=4 status=0 rssi=68 freq=9800");
  sh.send("fm tune 6399");
  EXPECT_EQ(sh.expect("fm event"), "fm event=4 status=8 rssi=68 freq=9800");
  sh.send("fm volume 256");
  EXPECT_EQ(sh.expect("fm event"), "fm event=16 status=0 volume=256");
  sh.send("fm volume 257");
  EXPECT_EQ(sh.expect("fm event"), "fm event=16 status=5 volume=256");
  sh.send("fm search 80");
  EXPECT_EQ(sh.expect("fm event"), "fm event=17 rssi=78 freq=10790 cos=0");
  EXPECT_EQ(sh.expect("fm event"), "fm event=3 status=0 rssi=78 freq=10790");
  sh.send("fm search 82");
  EXPECT_EQ(sh.expect("fm event"), "fm event=17 rssi=58 freq=8810 cos=0");
  EXPECT_EQ(sh.expect("fm event"), "fm event=17 rssi=68 freq=9800 cos=0");
  EXPECT_EQ(sh.expect("fm event"), "fm event=17 rssi=78 freq=10790 cos=0");
  EXPECT_EQ(sh.expect("fm event"), "fm event=3 status=0 rssi=108 freq=10800");
  sh.send("fm rds 1");
  EXPECT_EQ(sh.expect("fm event"), "fm event=8 status=0 rds=1 af=0");
  sh.send("fm mute 1");
  EXPECT_EQ(sh.expect("fm event"), "fm event=6 status=0 muted=1");
  sh.send("fm disable");
  EXPECT_EQ(sh.expect("fm event"), "fm event=1 status=0");
  EXPECT_EQ(chip.reg(0x00), 0u) << "powered down";
  EXPECT_EQ(chip.freq(), 44000);
  EXPECT_EQ(chip.reg(0xF8), 256u);

  // btmon reads every register access back with the same opcode and parameter bytes.
  fc.close_capture();
  auto cmds = fc.commands(0xFC15);
  ASSERT_EQ(cmds.size(), 71u) << "enable 5, tune 8, volume 2, seek and scan 50, RDS on 3, mute 1, disable 2";
  std::string mon = run("btmon -r " + cap + " 2>&1");
  ASSERT_NE(mon.find("Vendor (0x3f|0x0015)"), std::string::npos) << "btmon (bluez) is needed";
  size_t pos = 0, seen = 0;
  for (const auto &c : cmds) {
    std::string want = kit::hex(c.params, " ", false);
    size_t at = mon.find("Vendor (0x3f|0x0015) plen " + std::to_string(c.params.size()), pos);
    ASSERT_NE(at, std::string::npos) << want;
    size_t bytes = mon.find(want, at);
    ASSERT_NE(bytes, std::string::npos) << want;
    pos = bytes;
    ++seen;
  }
  EXPECT_EQ(seen, cmds.size());
  EXPECT_NE(mon.find("Vendor (0xff) plen 1"), std::string::npos) << "the interrupt event";
}

// btvirt refuses vendor commands: enable reports 9, disable still completes, nothing hangs.
TEST(FmSystem, ShellOnBtvirt) {
  PlatformTree tree;
  kit::Btvirt btvirt;
  ASSERT_TRUE(btvirt.ok()) << "btvirt (bluez-test-tools) is needed";
  kit::Bridge bridge(btvirt.socket_path(), tree.root() + "/tty");
  ASSERT_TRUE(bridge.ok()) << "socat is needed";
  StackShell sh(bridge.link(), tree.root() + "/shell");
  ASSERT_NE(sh.expect("ready"), "");
  sh.send("reset");
  ASSERT_NE(sh.expect("reset done"), "");
  EXPECT_EQ(sh.cmd("fm enable 0", "fm enable"), "fm enable posted=1");
  EXPECT_EQ(sh.expect("fm event"), "fm event=0 status=9");
  sh.send("fm disable");
  EXPECT_EQ(sh.expect("fm event"), "fm event=1 status=9");
}
