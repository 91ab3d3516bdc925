// The HCI transport against an independent controller emulator (btvirt), over a pty
// and through the HCI-over-TCP tunnel, and vexd's power line and shutdown.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "btu.h"
#include "gki.h"
#include "hci_rig.h"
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
  return HciSink::wait_msgs(1) && hci_eventually([] {
           for (auto &m : HciSink::msgs())
             if (m.event == BT_MSG_HCI_EVT && m.len == 6 &&
                 m.payload == std::vector<uint8_t>{0x0E, 0x04, 0x01, 0x03, 0x0C, 0x00})
               return true;
           return false;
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
  Btvirt btvirt;
  ASSERT_TRUE(btvirt.ok()) << "btvirt (bluez-test-tools) is needed";
  BtvirtBridge bridge(btvirt.socket_path(), tree_.root() + "/ttyBT0");
  ASSERT_TRUE(bridge.ok()) << "socat is needed";
  HciHarness harness(bridge.link());
  ASSERT_TRUE(harness.started());
  EXPECT_EQ(HciSink::events().front(), 0x0001);
  zor_hcisu_send(cmd_buf(reset_cmd()), BT_MSG_HCI_CMD_OUT);
  EXPECT_TRUE(reset_answered());
  harness.stop();
}

TEST_F(HciSystem, ResetOnBtvirtThroughTheTunnel) {
  Btvirt btvirt;
  ASSERT_TRUE(btvirt.ok());
  std::string out = tree_.root() + "/relay.out";
  pid_t relay = hci_spawn({build_path("tests/rig/hci/hci_relay"), "0", btvirt.socket_path()}, out);
  int port = 0;
  ASSERT_TRUE(hci_eventually([&] { return std::sscanf(read_file_abs(out).c_str(), "port %d", &port) == 1; }));
  ASSERT_EQ(property_set("service.zelk.bt.hwtun_port", std::to_string(port).c_str()), 0);
  std::snprintf(bthwtun_addr, sizeof(bthwtun_addr), "127.0.0.1");
  HciHarness harness(USERIAL_HWTUN_DEV);
  ASSERT_TRUE(harness.started());
  EXPECT_TRUE(hci_eventually([&] { return read_file_abs(out).find("speed 115200") != std::string::npos; }));
  zor_hcisu_send(cmd_buf(reset_cmd()), BT_MSG_HCI_CMD_OUT);
  EXPECT_TRUE(reset_answered());
  harness.stop();
  hci_kill(relay);
}

// vexd as a process, kept as root through its switch (the pty and the rfkill tree are root's).
class VexdHci : public HciSystem {
 protected:
  void SetUp() override {
    tree_.write_file("/sys/power/wake_lock", "");
    tree_.write_file("/sys/power/wake_unlock", "");
    tree_.write_file("/dev/bthid", "");
    tree_.write_file("/sys/class/rfkill/rfkill0/type", "bluetooth\n");
    tree_.write_file("/sys/class/rfkill/rfkill0/state", "0");
    platform_mkdirs_("/dev/__properties__");
  }
  void platform_mkdirs_(const std::string &p) { run_command("mkdir -p '" + tree_.root() + p + "'"); }
  pid_t start(const std::vector<std::string> &args) {
    std::vector<std::string> all = {build_path("adaptation/main/vexd")};
    all.insert(all.end(), args.begin(), args.end());
    ::setenv("VEXD_KEEP_ROOT", "1", 1);
    pid_t pid = hci_spawn(all, tree_.root() + "/vexd.out", tree_.root() + "/vexd.err");
    ::unsetenv("VEXD_KEEP_ROOT");
    return pid;
  }
  bool running(pid_t pid) {
    return hci_eventually([&] {
      return tree_.log_contains("I/GKI_LINUX(" + std::to_string(pid) + "): GKI_run ");
    });
  }
  int stop(pid_t pid) {
    ::kill(pid, SIGTERM);
    int st = 0;
    bool done = hci_eventually([&] { return ::waitpid(pid, &st, WNOHANG) == pid; }, 20000);
    if (!done) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      return -1;
    }
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  std::string power() const { return tree_.read_file("/sys/class/rfkill/rfkill0/state"); }
};

TEST_F(VexdHci, PowerOnAtBootOffAtSigterm) {
  Btvirt btvirt;
  ASSERT_TRUE(btvirt.ok());
  BtvirtBridge bridge(btvirt.socket_path(), tree_.root() + "/ttyBT0");
  ASSERT_TRUE(bridge.ok());
  pid_t pid = start({"-hp", bridge.link()});
  ASSERT_TRUE(running(pid));
  // The transport opens on its own task once the tasks run.
  EXPECT_TRUE(hci_eventually([&] { return tree_.log_contains("Leaving USERIAL_Open"); }));
  EXPECT_TRUE(hci_eventually([&] { return power() == "1"; }));
  EXPECT_TRUE(tree_.log_contains("USERIAL_Open opening " + bridge.link()));
  EXPECT_EQ(stop(pid), 0);
  EXPECT_EQ(power(), "0");
}

TEST_F(VexdHci, TunnelWithoutPeerStillEndsOnSigterm) {
  ASSERT_EQ(property_set("service.zelk.bt.hwtun_port", std::to_string(hci_free_port()).c_str()), 0);
  pid_t pid = start({"-hwtun", "127.0.0.1"});
  ASSERT_TRUE(running(pid));
  ASSERT_TRUE(hci_eventually([&] { return read_file_abs(tree_.root() + "/vexd.out").find("Connecting to [127.0.0.1:") != std::string::npos; }));
  EXPECT_EQ(stop(pid), 0);
}

}  // namespace
