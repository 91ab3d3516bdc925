// The HID host glue in vexd: with HH added to the module mask, the framework client (vexctl
// in vexd's network namespace) enables the HID host and reads its events field by field; a
// request for a device that is not connected is answered 0x0020 and nothing reaches the
// HID node (the recorder file the tree lays at "/dev/bthid").
#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <string>

#include "fake_controller.h"
#include "kit_process.h"
#include "platform_tree.h"

namespace {

class HidGlueSystem : public ::testing::Test {
 protected:
  void SetUp() override {
    kit::lay_vexd_tree(tree_.root());
    tree_.write_file("/dev/__properties__/ril.bt_macaddr", "00:11:22:33:44:55");
    tree_.write_file("/dev/__properties__/service.zelk.bt.module_mask", "0x058401E2 0x00000040");
    tree_.write_file("/dev/__properties__/service.zelk.bt.activation", "1");
    ASSERT_TRUE(fc_.open_pty());
    kit::Vexd::Options opt;
    opt.root = tree_.root();
    opt.tty = fc_.tty_path();
    vexd_ = std::make_unique<kit::Vexd>(opt);
    ASSERT_TRUE(vexd_->wait_log("btapp_hh_init: result = 0")) << vexd_->log();
  }
  void TearDown() override {
    if (vexd_) {
      EXPECT_EQ(vexd_->stop(SIGTERM), 0) << vexd_->log();
    }
  }
  std::string client(const std::string &words) {
    std::string out;
    const int r = run_command("nsenter -t " + std::to_string(vexd_->pid()) + " -n " +
                                  build_path("tools/vexctl/vexctl") + " -t 20000 " + words + " 2>&1",
                              &out);
    EXPECT_EQ(r, 0) << out << vexd_->log();
    return out;
  }
  PlatformTree tree_;
  fakectl::FakeController fc_;
  std::unique_ptr<kit::Vexd> vexd_;
};

TEST_F(HidGlueSystem, EnableAndAnUnconnectedDeviceThroughVexctl) {
  const std::string out = client("hid enable wait 0x11E3 hid disconnect 00:1b:dc:0f:33:44 wait 0x11E6 "
                                 "hid send 00:1b:dc:0f:33:44 a10004 wait 0x11E6");
  EXPECT_NE(out.find("EVT HH ENABLE addr=00:00:00:00:00:00 status=0x0000"), std::string::npos) << out;
  EXPECT_NE(out.find("EVT HH CLOSE addr=00:1b:dc:0f:33:44 status=0x0020"), std::string::npos) << out;
  EXPECT_EQ(tree_.read_file("/dev/bthid"), "") << "no device, nothing on the node";
  EXPECT_EQ(vexd_->log().find("a10004"), std::string::npos) << "no report byte in the log";
}

}  // namespace
