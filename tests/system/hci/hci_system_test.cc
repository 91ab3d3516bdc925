// The HCI transport against an independent controller emulator (btvirt), over a pty
// and through the HCI-over-TCP tunnel, and vexd's power line and shutdown.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <fstream>
#include <sstream>
#include <string>

#include "btu.h"
#include "gki.h"
#include "hci_rig.h"
#include "kit_process.h"
#include "platform_tree.h"
#include "properties.h"
#include "userial.h"
#include "zor_hcisu.h"

namespace {

std::vector<uint8_t> reset_cmd() { return {0x03, 0x0C, 0x00}; }

BT_HDR *cmd_buf(const std::vector<uint8_t> &cmd) {
  auto *p = static_cast<BT_HDR *>(GKI_getbuf(64));
  p->offset = 8;
  p->len = static_cast<uint16_t>(cmd.size());
  p->layer_specific = 0;
  std::copy(cmd.begin(), cmd.end(), p->data + p->offset);
  return p;
}

// The Command Complete of the Reset among what reached BTU mailbox 0.
bool reset_answered() {
  return HciSink::wait_msg([](const HciSinkMsg &m) {
    return m.event == BT_MSG_HCI_EVT && m.len == 6 &&
           m.payload == std::vector<uint8_t>{0x0E, 0x04, 0x01, 0x03, 0x0C, 0x00};
  });
}

class HciSystem : public ::testing::Test {
 protected:
  void TearDown() override {
    std::snprintf(userial_dev, sizeof(userial_dev), "%s", USERIAL_DEFAULT_DEV);
    std::snprintf(bthwtun_addr, sizeof(bthwtun_addr), "10.0.2.2");
  }
  PlatformTree tree_;
};

TEST_F(HciSystem, ResetOnBtvirtThroughThePty) {
  kit::Btvirt btvirt;
  ASSERT_TRUE(btvirt.ok()) << "btvirt (bluez-test-tools) is needed";
  kit::Bridge bridge(btvirt.socket_path(), tree_.root() + "/ttyBT0");
  ASSERT_TRUE(bridge.ok()) << "socat is needed";
  HciHarness harness(bridge.link());
  ASSERT_TRUE(harness.started());
  EXPECT_EQ(HciSink::events().front(), 0x0001);
  zor_hcisu_send(cmd_buf(reset_cmd()), BT_MSG_HCI_CMD_OUT);
  EXPECT_TRUE(reset_answered());
  harness.stop();
}

// The relay's pty side in place of socat, for a stack shell: A behind it with the trace
// filter on ACL packets, B on a socat bridge. B's echo request reaches A through the relay's
// framing and A's answer goes back through it.
TEST_F(HciSystem, ShellBehindThePtyRelay) {
  kit::Btvirt btvirt;
  ASSERT_TRUE(btvirt.ok()) << "btvirt (bluez-test-tools) is needed";
  kit::RelayBridge relay(btvirt.socket_path(), tree_.root() + "/ttyA", {"--filter", "trace:02"});
  ASSERT_TRUE(relay.ok());
  kit::Bridge bridge_b(btvirt.socket_path(), tree_.root() + "/ttyB");
  ASSERT_TRUE(bridge_b.ok()) << "socat is needed";
  kit::StackShell a(relay.link(), tree_.root() + "/A");
  kit::StackShell b(bridge_b.link(), tree_.root() + "/B");
  ASSERT_NE(a.expect("ready"), "");
  ASSERT_NE(b.expect("ready"), "");
  a.send("reset");
  b.send("reset");
  std::string up_a = a.expect("device up");
  ASSERT_NE(up_a, "");
  ASSERT_NE(b.expect("device up"), "");
  ASSERT_NE(a.expect("reset done"), "");
  ASSERT_NE(b.expect("reset done"), "");
  EXPECT_EQ(a.cmd("connectable 1", "connectable"), "connectable status=0");
  // Page scan is on at A's controller before B pages.
  EXPECT_EQ(a.cmd("sync", "sync started"), "sync started status=1");
  ASSERT_NE(a.expect("sync done"), "");
  EXPECT_EQ(b.cmd("l2ping " + kit::field(up_a, "addr"), "l2ping"), "l2ping started=1");
  EXPECT_EQ(b.expect("l2 ping"), "l2 ping result=0");
  EXPECT_NE(relay.expect("trace to_host type=02"), "");
  EXPECT_NE(relay.expect("trace to_controller type=02"), "");
}

TEST_F(HciSystem, RelayRefusesAnUnknownFilter) {
  kit::Process p;
  kit::Process::Spec s;
  s.argv = {build_path("tests/rig/hci/hci_relay"), "--pty", tree_.root() + "/ttyX", "/nonexistent",
            "--filter", "no-such-filter"};
  ASSERT_TRUE(p.start(s));
  EXPECT_EQ(p.wait(), 2);
}

TEST_F(HciSystem, ResetOnBtvirtThroughTheTunnel) {
  kit::Btvirt btvirt;
  ASSERT_TRUE(btvirt.ok());
  kit::Process relay;
  kit::Process::Spec spec;
  spec.argv = {build_path("tests/rig/hci/hci_relay"), "0", btvirt.socket_path()};
  spec.lines = true;
  ASSERT_TRUE(relay.start(spec));
  int port = 0;
  ASSERT_EQ(std::sscanf(relay.expect("port ").c_str(), "port %d", &port), 1);
  ASSERT_EQ(property_set("service.zelk.bt.hwtun_port", std::to_string(port).c_str()), 0);
  std::snprintf(bthwtun_addr, sizeof(bthwtun_addr), "127.0.0.1");
  HciHarness harness(USERIAL_HWTUN_DEV);
  ASSERT_TRUE(harness.started());
  EXPECT_NE(relay.expect("speed 115200"), "");
  zor_hcisu_send(cmd_buf(reset_cmd()), BT_MSG_HCI_CMD_OUT);
  EXPECT_TRUE(reset_answered());
  harness.stop();
}

// vexd as a process in its own network namespace, kept as root through its switch (the
// pty and the rfkill tree are root's).
class VexdHci : public HciSystem {
 protected:
  void SetUp() override { kit::lay_vexd_tree(tree_.root(), {.rfkill = true}); }
  std::unique_ptr<kit::Vexd> start(const std::vector<std::string> &args) {
    kit::Vexd::Options opt;
    opt.root = tree_.root();
    opt.log = tree_.log_file();
    opt.args = args;
    auto v = std::make_unique<kit::Vexd>(opt);
    EXPECT_TRUE(v->wait_log("I/GKI_LINUX(" + std::to_string(v->pid()) + "): GKI_run ")) << v->log();
    return v;
  }
  std::string power() const { return tree_.read_file("/sys/class/rfkill/rfkill0/state"); }
  bool wait_power(const std::string &want) {
    return kit::wait_in_dir(tree_.root() + "/sys/class/rfkill/rfkill0", [&] { return power() == want; });
  }
};

TEST_F(VexdHci, PowerOnAtBootOffAtSigterm) {
  kit::Btvirt btvirt;
  ASSERT_TRUE(btvirt.ok());
  kit::Bridge bridge(btvirt.socket_path(), tree_.root() + "/ttyBT0");
  ASSERT_TRUE(bridge.ok());
  auto vexd = start({"-hp", bridge.link()});
  // The transport opens on its own task once the tasks run.
  EXPECT_TRUE(vexd->wait_log("Leaving USERIAL_Open"));
  EXPECT_TRUE(wait_power("1"));
  EXPECT_TRUE(tree_.log_contains("USERIAL_Open opening " + bridge.link()));
  EXPECT_EQ(vexd->stop(), 0);
  EXPECT_EQ(power(), "0");
}

TEST_F(VexdHci, TunnelWithoutPeerStillEndsOnSigterm) {
  ASSERT_EQ(property_set("service.zelk.bt.hwtun_port", std::to_string(hci_free_port()).c_str()), 0);
  auto vexd = start({"-hwtun", "127.0.0.1"});
  EXPECT_TRUE(kit::wait_file_contains(vexd->out_path(), "Connecting to [127.0.0.1:"));
  EXPECT_EQ(vexd->stop(), 0);
}

}  // namespace
