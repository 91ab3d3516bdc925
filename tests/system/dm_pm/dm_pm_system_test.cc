// The power manager end to end: the stack shell in application-layer mode on the fake
// controller with its power-mode model. A profile module's reports go through the shell's
// "dm hook" lines; the controller sees the Sniff Mode, Exit Sniff Mode and Write Link Policy
// Settings the device manager asks for.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "fake_controller.h"
#include "kit_hex.h"
#include "kit_process.h"
#include "link_power.h"
#include "platform_tree.h"

using kit::field;
using kit::StackShell;

namespace {

const std::string kPeer = "00:1B:DC:0F:10:20";
constexpr uint16_t kSniffMode = 0x0803, kExitSniff = 0x0804, kWritePolicy = 0x080D;
// Handle 1, sniff set 0: maximum 800 and minimum 400 slots, attempt 4, time-out 1.
const std::string kSniff0 = "01 00 20 03 90 01 04 00 01 00";

struct PmRig {
  PlatformTree tree;
  fakectl::FakeController fc;
  fakectl::LinkPower power;
  std::unique_ptr<StackShell> sh;

  bool start() {
    power.attach(fc);
    if (!fc.open_capture(tree.root() + "/fake.btsnoop") || !fc.open_pty()) return fail("no capture or pty");
    sh = std::make_unique<StackShell>(fc.tty_path(), tree.root() + "/shell");
    if (sh->expect("ready").empty()) return fail("the shell did not start");
    if (sh->cmd("dm enable", "dm enable") != "dm enable status=0") return fail("no enable");
    return field(sh->expect("dm ENABLE"), "status") == "0" || fail("ENABLE failed");
  }
  bool link() {
    if (sh->cmd("connect " + kPeer, "connect") != "connect sent=1") return fail("no page");
    return sh->expect("dm LINK_UP") == "dm LINK_UP addr=" + kPeer || fail("no LINK_UP");
  }
  bool fail(const std::string &why) {
    ADD_FAILURE() << why << "\n" << read_file_abs(tree.root() + "/shell/stderr");
    return false;
  }
  std::string cmd(const std::string &line, const std::string &prefix) { return sh->cmd(line, prefix); }
  // The fake answers a command before it reads the next: once a Read RSSI sent now is
  // answered, the shell has taken every event the fake sent before it.
  void settle() { cmd("rssi " + kPeer, "rssi status"); }
  std::vector<std::string> params(uint16_t opcode) const {
    std::vector<std::string> v;
    for (const auto &c : fc.commands(opcode)) v.push_back(kit::hex(c.params));
    return v;
  }
  // Position of the first command with this opcode and parameters at or after `from`.
  size_t find(uint16_t opcode, const std::string &hex, size_t from = 0) const {
    const auto all = fc.commands();
    for (size_t i = from; i < all.size(); ++i)
      if (all[i].opcode == opcode && kit::hex(all[i].params) == hex) return i;
    return all.size();
  }
  std::string hook(const std::string &what) { return cmd("dm hook " + what + " 5 0 " + kPeer, "dm hook"); }
};

// An audio gateway's connection: sniff set 0 after 5 s; its SCO: the link leaves sniff and
// its policy allows hold only; after the SCO the policy comes back and the link sniffs again.
TEST(DmPmFake, AudioGatewaySniffsAroundItsSco) {
  PmRig r;
  ASSERT_TRUE(r.start());
  ASSERT_TRUE(r.link());
  EXPECT_EQ(r.hook("conn_open"), "dm hook conn_open id=5 app=0");
  r.settle();
  EXPECT_TRUE(r.params(kSniffMode).empty()) << "sniff waits 5 s";
  ASSERT_TRUE(r.fc.wait_command(kSniffMode, 1));
  EXPECT_EQ(r.params(kSniffMode), std::vector<std::string>{kSniff0});
  r.settle();
  EXPECT_EQ(field(r.cmd("dm peer " + kPeer, "dm peer"), "info"), "0x12")
      << "sniff entered at our request; both sides can subrate";

  const size_t before = r.fc.commands().size();
  EXPECT_EQ(r.hook("sco_open"), "dm hook sco_open id=5 app=0");
  ASSERT_TRUE(r.fc.wait_command(kExitSniff, 1));
  const size_t hold = r.find(kWritePolicy, "01 00 02 00", before);
  const size_t exit = r.find(kExitSniff, "01 00", before);
  EXPECT_LT(hold, exit) << "the policy is held to hold, then the link leaves sniff";
  r.settle();
  EXPECT_FALSE(r.power.in_sniff());

  const size_t mark = r.fc.commands().size();
  EXPECT_EQ(r.hook("sco_close"), "dm hook sco_close id=5 app=0");
  ASSERT_TRUE(r.fc.wait_command(kSniffMode, 2));
  EXPECT_LT(r.find(kWritePolicy, "01 00 0F 00", mark), r.find(kSniffMode, kSniff0, mark))
      << "the default policy comes back before the link sniffs again";
  EXPECT_EQ(r.params(kExitSniff).size(), 1u);
}

// A peer that refuses sniff is not asked again on that link.
TEST(DmPmFake, ARefusedSniffIsMarkedFailed) {
  PmRig r;
  r.power.refuse_sniff(0x20);  // Unsupported LMP Parameter Value
  ASSERT_TRUE(r.start());
  ASSERT_TRUE(r.link());
  r.hook("conn_open");
  ASSERT_TRUE(r.fc.wait_command(kSniffMode, 1));
  r.settle();
  EXPECT_EQ(field(r.cmd("dm peer " + kPeer, "dm peer"), "failed"), "0x20");
}

// After a Hardware Error the hardware manager restarts Bluetooth; the restarted device
// manager has its power manager registered again with the reset core stack.
TEST(DmPmFake, PowerManagementWorksAfterAHardwareErrorRestart) {
  PmRig r;
  ASSERT_TRUE(r.start());
  r.fc.send_event(0x10, {0x00});  // Hardware Error
  EXPECT_EQ(r.sh->expect("dm DISABLE"), "dm DISABLE");
  EXPECT_EQ(field(r.sh->expect("dm ENABLE"), "status"), "0");
  ASSERT_TRUE(r.link());
  r.hook("conn_open");
  ASSERT_TRUE(r.fc.wait_command(kSniffMode, 1));
  EXPECT_EQ(r.params(kSniffMode), std::vector<std::string>{kSniff0});
  // The restart kept the application's security callback: a PIN request still reaches it.
  // The peer's name is read first; the fake leaves the answer to the test.
  const std::vector<uint8_t> peer = {0x20, 0x10, 0x0F, 0xDC, 0x1B, 0x00};
  r.fc.send_event(0x16, peer);  // PIN Code Request
  ASSERT_TRUE(r.fc.wait_command(0x0419, 1));  // Remote Name Request
  std::vector<uint8_t> name(1 + 6 + 248, 0);  // Remote Name Request Complete: status, address, name
  std::copy(peer.begin(), peer.end(), name.begin() + 1);
  const std::string carkit = "carkit";
  std::copy(carkit.begin(), carkit.end(), name.begin() + 7);
  r.fc.send_event(0x07, name);
  EXPECT_EQ(r.sh->expect("dm PIN_REQ").rfind("dm PIN_REQ addr=" + kPeer, 0), 0u);
}

}  // namespace
