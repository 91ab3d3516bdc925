// Test mode end to end: vexd on the scripted fake controller's pty with its modules on, a
// framework client (vexctl, in vexd's network namespace) attached to TEST. Each request's
// reply is read in order; a request that has no reply is followed by a state query, so
// anything it sent would show before the query's answer.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fake_controller.h"
#include "kit_hex.h"
#include "kit_process.h"
#include "platform_tree.h"

namespace {

using kit::hex;

constexpr char kQuery[] = "send 0x1164 FF FF FF FF wait 0x11EC 1";

// vexctl attached to TEST with these commands (each wait names its count), in the network
// namespace of the daemon pid;
// its printed messages of subsystem TEST, as "ID: bytes".
std::vector<std::string> test_client(pid_t pid, const std::string &cmds, const std::string &prefix = "",
                                     int *rc = nullptr) {
  std::string out;
  std::string cmd = "nsenter -t " + std::to_string(pid) + " -n " + prefix + build_path("tools/vexctl/vexctl") +
                    " -t 20000 attach TEST " + cmds + " 2>&1";
  int r = run_command(cmd, &out);
  if (rc != nullptr) {
    *rc = r;
  } else {
    EXPECT_EQ(r, 0) << out;
  }
  std::vector<std::string> msgs;
  size_t at = 0;
  while ((at = out.find("(0x", at)) != std::string::npos) {
    std::string id = out.substr(at + 3, 4);
    size_t eol = out.find('\n', at);
    std::string line = out.substr(at, eol - at);
    size_t colon = line.find(": ");
    if (id != "0003") msgs.push_back(id + ": " + (colon == std::string::npos ? "" : line.substr(colon + 2)));
    at = eol;
  }
  return msgs;
}

class TestModeSystem : public ::testing::Test {
 protected:
  void SetUp() override {
    kit::lay_vexd_tree(tree_.root());
    tree_.write_file("/dev/__properties__/ril.bt_macaddr", "00:11:22:33:44:55");
    tree_.write_file("/dev/__properties__/service.zelk.bt.activation", "1");
    tree_.write_file("/mnt/sdcard/.keep", "");
    ASSERT_TRUE(fc_.open_capture(tree_.root() + "/fake.btsnoop"));
    ASSERT_TRUE(fc_.open_pty());
    kit::Vexd::Options opt;
    opt.root = tree_.root();
    opt.tty = fc_.tty_path();
    vexd_ = std::make_unique<kit::Vexd>(opt);
    ASSERT_TRUE(vexd_->wait_prop("service.zelk.bt.srv_active", "1")) << vexd_->log();
    ASSERT_TRUE(vexd_->wait_log("Starting BTA sub modules")) << vexd_->log();
  }
  void TearDown() override {
    if (vexd_) {
      EXPECT_EQ(vexd_->stop(SIGTERM), 0) << vexd_->log();
    }
  }
  std::vector<std::string> client(const std::string &cmds, const std::string &prefix = "", int *rc = nullptr) {
    return test_client(vexd_->pid(), cmds, prefix, rc);
  }
  size_t count(uint16_t opcode) const { return fc_.commands(opcode).size(); }

  PlatformTree tree_;
  fakectl::FakeController fc_;
  std::unique_ptr<kit::Vexd> vexd_;
};

std::string lower(std::string s) {
  for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}
std::vector<std::string> lower(std::vector<std::string> v) {
  for (auto &s : v) s = lower(s);
  return v;
}
using Msgs = std::vector<std::string>;

TEST_F(TestModeSystem, EnableDeviceUnderTestAndBackToIdle) {
  const size_t resets = count(0x0C03);
  EXPECT_EQ(lower(client(std::string(kQuery) + " send 0x1163 01 00 00 00 wait 0x11EB 1 " + kQuery +
                         " send 0x1163 11 00 00 00 wait 0x11EB 1")),
            lower(Msgs{"11ec: 00 00 00 00", "11eb: 01 00 00 00", "11ec: 01 00 00 00", "11eb: 11 00 00 00"}));
  ASSERT_TRUE(fc_.wait_command(0x1803)) << vexd_->log();
  // Event filter, scan settings, no events, then Enable Device Under Test Mode.
  std::vector<uint16_t> ops;
  for (auto &c : fc_.commands()) ops.push_back(c.opcode);
  auto dut = std::find(ops.begin(), ops.end(), 0x1803);
  auto filt = std::find(ops.begin(), dut, 0x0C05);
  auto scan = std::find(filt, dut, 0x0C1A);
  auto mask = std::find(scan, dut, 0x0C01);
  EXPECT_TRUE(filt < scan && scan < mask && mask < dut);
  EXPECT_EQ(hex(fc_.commands(0x0C01).back().params), "00 00 00 00 00 00 00 00");
  EXPECT_TRUE(vexd_->wait_log("Device Under Test enabled"));
  // Back to idle: a controller reset (no reply) that ends with the device up.
  EXPECT_EQ(lower(client(std::string("send 0x1163 01 00 00 00 ") + kQuery)), lower(Msgs{"11ec: 01 00 00 00"}));
  EXPECT_TRUE(fc_.wait_command(0x0C03, resets + 1));
  EXPECT_TRUE(vexd_->wait_log("BTM Device Status: BTM_DEV_STATUS_UP")) << vexd_->log();
}

TEST_F(TestModeSystem, TransmitterTestThenDisableDuringIt) {
  const size_t resets = count(0x0C03);
  // mode 0x31, carrier 0, address 01..06, R, P0..P7 with P2 1 and P5 9, L; then off.
  EXPECT_EQ(lower(client("send 0x1163 01 00 00 00 wait 0x11EB 1 "
                         "send 0x1167 31 00 00 00 00 01 02 03 04 05 06 00 00 A0 A1 01 A3 A4 09 A6 A7 39 03 "
                         "wait 0x11EF 1 send 0x1163 00 00 00 00")),
            lower(Msgs{"11eb: 01 00 00 00", "11ef: 31 00 00 00 00 00 00 00"}));
  ASSERT_EQ(count(0xFC51), 1u);
  EXPECT_EQ(hex(fc_.commands(0xFC51)[0].params), "01 02 03 04 05 06 01 A0 A3 A4 A7 39 03 09 A6");
  EXPECT_TRUE(fc_.wait_command(0x0C03, resets + 1));
  EXPECT_TRUE(vexd_->wait_log("BTM Device Status: BTM_DEV_STATUS_UP")) << vexd_->log();
  EXPECT_EQ(lower(client(kQuery)), lower(Msgs{"11ec: 00 00 00 00"}));
}

// The receiver test's reports (vendor events led by 7) reach the client raw once the
// completion registered for them; events led by another byte do not.
TEST_F(TestModeSystem, ReceiverTestReportsReachTheClient) {
  std::vector<std::string> msgs;
  std::thread reader([&] {
    msgs = client("send 0x1163 01 00 00 00 wait 0x11EB 1 "
                  "send 0x1167 41 00 00 00 00 01 02 03 04 05 06 02 01 A0 A1 A2 A3 A4 A5 A6 A7 39 03 "
                  "wait 0x11EF 1 wait 0x11F0 1");
  });
  EXPECT_TRUE(vexd_->wait_log("receiver test reports are relayed")) << vexd_->log();
  fc_.send_event(0xFF, {6, 9, 9});
  fc_.send_event(0xFF, {7, 1, 2});
  reader.join();
  EXPECT_EQ(lower(msgs), lower(Msgs{"11eb: 01 00 00 00", "11ef: 41 00 00 00 00 00 00 00",
                                    "11f0: ff ff 01 02 04 00 ff 07 01 02"}));
  ASSERT_EQ(count(0xFC52), 1u);
  EXPECT_EQ(hex(fc_.commands(0xFC52)[0].params), "01 02 03 04 05 06 02 01 A0 A3 A4 A7 39 03");
}

TEST_F(TestModeSystem, PassThroughTraceLevelAndUnsupported) {
  EXPECT_EQ(lower(client("send 0x1168 3F 0C 00 01 02 00 00 4E wait 0x11F0 1 "
                         "send 0x1168 3F 0C 00 02 02 00 00 4E "
                         "send 0x1168 04 18 00 01 01 00 05 wait 0x11F0 1 "
                         "send 0x1163 05 04 FF FF wait 0x11EB 1 "
                         "send 0x1163 05 00 00 00 " +
                         std::string(kQuery))),
            lower(Msgs{"11f0: 3f 0c 00 01 01 00 00", "11f0: 04 18 00 01 01 00 00", "11eb: 05 04 ff ff",
                       "11ec: 00 00 00 00"}))
      << vexd_->log();
  ASSERT_TRUE(fc_.wait_command(0x0C3F));
  EXPECT_EQ(fc_.commands(0x0C3F).size(), 1u) << "channel 2 reaches nothing";
  EXPECT_TRUE(vexd_->wait_log("SSP debug mode on"));
  ASSERT_TRUE(fc_.wait_command(0x1804)) << "Write Simple Pairing Debug Mode";
  EXPECT_EQ(hex(fc_.commands(0x1804).back().params), "01");
}

TEST_F(TestModeSystem, CaptureOfATransmitterTest) {
  EXPECT_EQ(lower(client("send 0x1165 01 00 00 00 wait 0x11ED 1 send 0x1166 00 00 00 00 wait 0x11EE 1 "
                         "send 0x1163 01 00 00 00 wait 0x11EB 1 "
                         "send 0x1167 31 00 00 00 00 01 02 03 04 05 06 00 00 A0 A1 00 A3 A4 03 A6 A7 39 03 "
                         "wait 0x11EF 1 send 0x1165 00 00 00 00 wait 0x11ED 1")),
            lower(Msgs{"11ed: 01 00 00 00", "11ee: 01 00 00 00", "11eb: 01 00 00 00", "11ef: 31 00 00 00 00 00 00 00",
                       "11ed: 00 00 00 00"}));
  EXPECT_TRUE(vexd_->wait_log("btsnoop capture started"));
  std::string file;
  for (auto &e : std::filesystem::recursive_directory_iterator(tree_.root()))
    if (e.path().extension() == ".cfa") file = e.path();
  ASSERT_FALSE(file.empty());
  std::string out;
  ASSERT_EQ(run_command("btmon -r " + file + " 2>&1", &out), 0) << out;
  EXPECT_NE(out.find("0x3f|0x0051"), std::string::npos) << out;
  ASSERT_EQ(run_command("tshark -r " + file + " -Y 'bthci_cmd.opcode == 0xfc51 || bthci_evt.opcode == 0xfc51' -T fields "
                                              "-e frame.number 2>&1",
                        &out),
            0)
      << out;
  EXPECT_GE(std::count(out.begin(), out.end(), '\n'), 2) << "the command and its completion: " << out;
  ASSERT_EQ(run_command("tshark -r " + file + " -Y _ws.malformed 2>/dev/null", &out), 0);
  EXPECT_EQ(out, "");
}

TEST_F(TestModeSystem, ForeignClientsAndShortRequestsReachNothing) {
  int rc = 0;
  client("", "setpriv --reuid=65534 --regid=65534 --clear-groups ", &rc);
  EXPECT_EQ(rc, 3);
  // A one-byte mode, a 22-byte test request, a pass-through that brings less than it says.
  EXPECT_EQ(lower(client("send 0x1163 01 send 0x1167 41 00 00 00 00 01 02 03 04 05 06 00 00 00 00 00 00 00 00 00 00 "
                         "send 0x1168 3F 0C 00 01 0A 00 00 4E " +
                         std::string(kQuery))),
            lower(Msgs{"11ec: 00 00 00 00"}));
  EXPECT_TRUE(vexd_->wait_log("short request dropped"));
  EXPECT_EQ(count(0xFC52) + count(0x0C3F) + count(0xFC51), 0u);
}

}  // namespace

namespace {

// On btvirt every vendor command is refused: each test replies its mode with status 1 (Unknown
// HCI Command). Each test starts from idle: disabling resets the controller, and the next
// enable waits until that reset brought the device up.
TEST(TestModeBtvirt, VendorTestsAreRefused) {
  PlatformTree tree;
  kit::lay_vexd_tree(tree.root());
  tree.write_file("/dev/__properties__/ril.bt_macaddr", "00:11:22:33:44:55");
  tree.write_file("/dev/__properties__/service.zelk.bt.activation", "1");
  kit::Btvirt btvirt;
  ASSERT_TRUE(btvirt.ok());
  kit::Bridge bridge(btvirt.socket_path(), tree.root() + "/ttyBT");
  ASSERT_TRUE(bridge.ok());
  kit::Vexd::Options opt;
  opt.root = tree.root();
  opt.tty = bridge.link();
  opt.args = {"-hb", "921600"};
  kit::Vexd vexd(opt);
  ASSERT_TRUE(vexd.wait_prop("service.zelk.bt.srv_active", "1")) << vexd.log();
  ASSERT_TRUE(vexd.wait_log("Starting BTA sub modules")) << vexd.log();
  struct Row {
    const char *req;
    const char *reply;
  } rows[] = {
      {"31 00 00 00 00 01 02 03 04 05 06 00 00 00 00 01 00 00 09 00 00 39 03", "11ef: 31 00 00 00 01 00 00 00"},
      {"41 00 00 00 00 01 02 03 04 05 06 00 00 00 00 00 00 00 00 00 00 39 03", "11ef: 41 00 00 00 01 00 00 00"},
      {"21 00 00 00 03 01 02 03 04 05 06 00 00 00 00 00 00 00 00 00 00 00 00", "11ef: 21 00 00 00 01 00 00 00"},
  };
  // Each test ends with a reset; the next starts once the device is up again (test mode is
  // idle from then on; a test asked for before then finds it busy).
  const std::string kUp = "BTM Device Status: BTM_DEV_STATUS_UP";
  const size_t ups = vexd.log_count(kUp);
  size_t done = 0;
  for (const Row &r : rows) {
    SCOPED_TRACE(r.req);
    ASSERT_TRUE(vexd.wait_log_count(kUp, ups + done)) << vexd.log();
    EXPECT_EQ(lower(test_client(vexd.pid(), std::string("send 0x1163 01 00 00 00 wait 0x11EB 1 send 0x1167 ") + r.req +
                                                " wait 0x11EF 1 send 0x1163 00 00 00 00")),
              lower(Msgs{"11eb: 01 00 00 00", r.reply}));
    ++done;
  }
  ASSERT_TRUE(vexd.wait_log_count(kUp, ups + done)) << vexd.log();
  EXPECT_EQ(vexd.stop(SIGTERM), 0);
}

}  // namespace
