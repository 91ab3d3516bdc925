// The HCI task: traffic, AMP refusal, control messages, the serial-port operation.
#include <gtest/gtest.h>

#include <atomic>

#include "btu_int.h"
#include "hci_fakes.h"
#include "hci_rig.h"
#include "hci_test_util.h"
#include "kit_wait.h"
#include "upio.h"
#include "userial.h"
#include "zor_hcisu.h"

namespace {

std::atomic<int> g_status{-1};
void cback(UINT8 s) { g_status = s; }

kit::Signal g_read_sig;
int g_read_waits = 0;
void on_read_wait() { g_read_sig.update([] { ++g_read_waits; }); }

class HciTask : public ::testing::Test {
 protected:
  void SetUp() override {
    fakes_reset();
    upio_reset_for_test();
    tree_.write_file("/sys/class/rfkill/rfkill0/type", "bluetooth\n");
    tree_.write_file("/sys/class/rfkill/rfkill0/state", "1");
    g_status = -1;
    g_read_sig.update([] { g_read_waits = 0; });
    userial_set_read_wait_observer(on_read_wait);
    harness_ = std::make_unique<HciHarness>(pty_.slave_path());
    ASSERT_TRUE(harness_->started());
    // The UART read thread holds one receive buffer of pool 3 while it waits for bytes; let it
    // take it before a test counts that pool's free buffers.
    ASSERT_TRUE(g_read_sig.wait([] { return g_read_waits > 0; }));
    ASSERT_EQ(GKI_poolfreecount(GKI_POOL_ID_3) + 1, GKI_poolcount(GKI_POOL_ID_3));
  }
  void TearDown() override {
    userial_set_read_wait_observer(nullptr);
    fakes_restore();
    harness_.reset();
    p_hcisu_if = &hcisu_h4;
    std::snprintf(userial_dev, sizeof(userial_dev), "%s", USERIAL_DEFAULT_DEV);
  }
  PlatformTree tree_;
  HciPty pty_;
  std::unique_ptr<HciHarness> harness_;
};

TEST_F(HciTask, StartsTheTransportAndAnnouncesItself) {
  EXPECT_EQ(HciSink::events().front(), 0x0001);
  EXPECT_TRUE(userial_is_open());
}

TEST_F(HciTask, CommandsGoOutAmpTrafficIsRefused) {
  uint16_t free0 = GKI_poolfreecount(GKI_POOL_ID_3);
  zor_hcisu_send(make_msg(0, 8, bytes_of("03 0C 00")), 0x2001);
  EXPECT_TRUE(tree_.log_contains("HCIS: AMP not included. Discarding AMP message."));
  // Posted directly with a controller id: refused by the task as well.
  GKI_send_msg(GKI_TASK_HCI, TASK_MBOX_2, make_msg(0x2101, 8, bytes_of("01 20 00 00")));
  zor_hcisu_send(make_msg(0, 8, bytes_of("03 0C 00")), 0x2000);
  hci_task_barrier();
  EXPECT_EQ(hci_read_n(pty_.master(), 4), bytes_of("01 03 0C 00"));
  EXPECT_TRUE(hci_read_available(pty_.master(), 50).empty());
  EXPECT_EQ(GKI_poolfreecount(GKI_POOL_ID_3), free0);
}

TEST_F(HciTask, UnknownControlAndTrafficAreFreed) {
  uint16_t free0 = GKI_poolfreecount(GKI_POOL_ID_3);
  GKI_send_msg(GKI_TASK_HCI, TASK_MBOX_2, make_msg(0x5055, 0, {}));
  GKI_send_msg(GKI_TASK_HCI, TASK_MBOX_2, make_msg(0x4200, 0, {}));
  hci_task_barrier();
  EXPECT_EQ(GKI_poolfreecount(GKI_POOL_ID_3), free0);
  EXPECT_TRUE(hci_read_available(pty_.master(), 50).empty());
}

TEST_F(HciTask, SerialPortOperation) {
  zor_hcisu_userial_oper(cback, 0, 2, 0);
  hci_task_barrier();
  EXPECT_EQ(g_status.load(), 1);
  EXPECT_TRUE(tree_.log_contains("hcisu_userial_op(): unknown op: 2"));
  EXPECT_TRUE(userial_is_open());
  EXPECT_EQ(tree_.read_file("/sys/class/rfkill/rfkill0/state"), "1");

  g_status = -1;
  zor_hcisu_userial_oper(cback, 0, HCIS_USERIAL_OP_CLOSE, 1);
  hci_task_barrier();
  EXPECT_EQ(g_status.load(), 1);
  EXPECT_FALSE(userial_is_open());
  EXPECT_EQ(tree_.read_file("/sys/class/rfkill/rfkill0/state"), "0");  // power off first
}

TEST_F(HciTask, ReconfigurationRoutes) {
  // Sleep-mode block with mode 0: a disable.
  uint8_t block[14] = {};
  zor_hcisu_reconfig(HCISU_RECFG_SLEEP_MODE, block, cback);
  hci_task_barrier();
  ASSERT_EQ(fake_vscs().size(), 1u);
  EXPECT_EQ(fake_vscs()[0].params, std::vector<uint8_t>(10, 0));
  // UART speed: the controller's speed command goes out; a controller that refuses it
  // leaves the UART alone and the caller hears "failed".
  uint8_t baud[14] = {10, 0, 0, 0, 0x00, 0x36, 0x6E, 0x01};
  zor_hcisu_reconfig(HCISU_RECFG_BAUD, baud, cback);
  hci_task_barrier();
  ASSERT_EQ(fake_vscs().size(), 2u);
  EXPECT_EQ(fake_vscs()[1].opcode, 0xFC18);
  EXPECT_EQ(fake_vscs()[1].params, std::vector<uint8_t>({0x00, 0x00, 0x00, 0x10, 0x0E, 0x00}));
  fake_vsc_complete(0x01);
  EXPECT_EQ(g_status.load(), 1);
  g_status = -1;
  zor_hcisu_update_baud_rate(10, 24000000, cback);
  hci_task_barrier();
  ASSERT_EQ(fake_vscs().size(), 3u);
  fake_vsc_complete(0x01);
  EXPECT_EQ(g_status.load(), 1);
  // A speed without an index is not sent at all.
  g_status = -1;
  baud[0] = 16;
  zor_hcisu_reconfig(HCISU_RECFG_BAUD, baud, cback);
  hci_task_barrier();
  EXPECT_EQ(fake_vscs().size(), 3u);
  EXPECT_EQ(g_status.load(), 1);
  // Unknown command: done at once.
  g_status = -1;
  zor_hcisu_reconfig(7, nullptr, cback);
  hci_task_barrier();
  EXPECT_EQ(g_status.load(), 0);
  // A transport without a recfg slot: the callback gets 0 at once, nothing is posted.
  static const tHCISU_IF no_recfg = {nullptr, nullptr, nullptr, hcisu_h4.send, hcisu_h4.handle_event,
                                     nullptr};
  p_hcisu_if = &no_recfg;
  g_status = -1;
  uint16_t free0 = GKI_poolfreecount(GKI_POOL_ID_0);
  zor_hcisu_reconfig(HCISU_RECFG_SLEEP_MODE, block, cback);
  EXPECT_EQ(g_status.load(), 0);
  EXPECT_EQ(GKI_poolfreecount(GKI_POOL_ID_0), free0);
  p_hcisu_if = &hcisu_h4;
}

TEST_F(HciTask, ReceivedEventReachesBtu) {
  ASSERT_TRUE(hci_write_all(pty_.master(), bytes_of("04 0E 04 01 03 0C 00")));
  ASSERT_TRUE(HciSink::wait_msgs(1));
  auto m = HciSink::msgs()[0];
  EXPECT_EQ(m.event, 0x1000);
  EXPECT_EQ(m.payload, bytes_of("0E 04 01 03 0C 00"));
}

TEST_F(HciTask, ShutdownPowersOffAndClosesTheUart) {
  harness_->stop();
  EXPECT_FALSE(userial_is_open());
  EXPECT_EQ(tree_.read_file("/sys/class/rfkill/rfkill0/state"), "0");
}

}  // namespace
