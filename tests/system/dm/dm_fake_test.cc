// The device manager in the stack shell over the scripted fake controller: a Hardware Error
// makes the hardware manager restart Bluetooth (a disable, then an enable without callback);
// the restart ends in DISABLE and then ENABLE to the application's callback.
#include <gtest/gtest.h>

#include <string>

#include "fake_controller.h"
#include "kit_process.h"
#include "platform_tree.h"

using kit::field;

TEST(DmFakeController, HardwareErrorRestartsToTheSameCallback) {
  PlatformTree tree;
  fakectl::FakeController fc;
  ASSERT_TRUE(fc.open_pty());
  kit::StackShell sh(fc.tty_path(), tree.root() + "/shell");
  ASSERT_NE(sh.expect("ready"), "");
  EXPECT_EQ(sh.cmd("dm enable", "dm enable"), "dm enable status=0");
  const std::string first = sh.expect("dm ENABLE");
  ASSERT_EQ(field(first, "status"), "0") << first;
  fc.send_event(0x10, {0x00});  // Hardware Error
  EXPECT_EQ(sh.expect("dm DISABLE"), "dm DISABLE");
  const std::string again = sh.expect("dm ENABLE");
  EXPECT_EQ(again, first) << "the restarted device manager reports to the same callback";
  EXPECT_EQ(sh.cmd("dm up", "dm up"), "dm up=1");
  // No second DISABLE or ENABLE behind them.
  size_t enables = 0, disables = 0;
  for (const std::string &l : sh.seen()) {
    if (l.rfind("dm ENABLE", 0) == 0) ++enables;
    if (l == "dm DISABLE") ++disables;
  }
  EXPECT_EQ(enables, 2u);
  EXPECT_EQ(disables, 1u);
}
