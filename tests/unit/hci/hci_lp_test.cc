// Board lines over a fake rfkill tree and the controller low-power mode, with the HCI
// task stepped and its ticks driven by GKI_timer_update.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "btu_int.h"
#include "hci_fakes.h"
#include "hci_rig.h"
#include "hci_test_util.h"
#include "hcilp.h"
#include "properties.h"
#include "upio.h"
#include "userial.h"
#include "zor_hcisu.h"

namespace {

// Guards g_reqs: observe may be called from the thread that does the ioctl while the test reads
// the list.
std::mutex g_mutex;
std::vector<unsigned long> g_reqs;
void observe(unsigned long req, int, int) {
  std::lock_guard<std::mutex> l(g_mutex);
  if (req == 0x8003 || req == 0x8004) g_reqs.push_back(req);
}
std::vector<unsigned long> reqs() {
  std::lock_guard<std::mutex> l(g_mutex);
  return g_reqs;
}

// -1 means not called yet; the call-back gets 0 when the command succeeded and 1 when it was
// refused.
std::atomic<int> g_cb_status{-1};
void lp_cback(UINT8 s) { g_cb_status = s; }

class Upio : public ::testing::Test {
 protected:
  void SetUp() override {
    upio_reset_for_test();
    fakes_reset();
  }
  void rfkill(int n, const std::string &type, const std::string &state = "0") const {
    tree_.write_file("/sys/class/rfkill/rfkill" + std::to_string(n) + "/type", type);
    tree_.write_file("/sys/class/rfkill/rfkill" + std::to_string(n) + "/state", state);
  }
  std::string state(int n) const {
    return tree_.read_file("/sys/class/rfkill/rfkill" + std::to_string(n) + "/state");
  }
  PlatformTree tree_;
};

TEST_F(Upio, PowerSwitchIsTheFirstBluetoothRfkill) {
  rfkill(0, "wlan\n");
  rfkill(1, "gps\n");
  rfkill(2, "bluetooth\n");
  // The switch is found by its type file, not by number: entries 0 and 1 are passed over and their
  // state stays.
  UPIO_Set(UPIO_GENERAL, HCILP_BT_POWER_GPIO, UPIO_ON);
  EXPECT_EQ(state(2), "1");
  EXPECT_EQ(state(0), "0");
  EXPECT_EQ(state(1), "0");
  EXPECT_EQ(UPIO_Read(UPIO_GENERAL, HCILP_BT_POWER_GPIO), 1);
  UPIO_Set(UPIO_GENERAL, HCILP_BT_POWER_GPIO, UPIO_OFF);
  EXPECT_EQ(state(2), "0");
  EXPECT_EQ(UPIO_Read(UPIO_GENERAL, HCILP_BT_POWER_GPIO), 0);
  // Other line types are not acted on.
  UPIO_Set(3, HCILP_BT_POWER_GPIO, UPIO_ON);
  EXPECT_EQ(state(2), "0");
}

TEST_F(Upio, NoSwitchDisabledOrEmulated) {
  EXPECT_EQ(set_bluetooth_power(1), -1);  // no rfkill at all
  ASSERT_EQ(property_set("ro.rfkilldisabled", "1"), 0);
  // With this property set the call reports success without any switch in the tree, and the power
  // check reads on.
  EXPECT_EQ(set_bluetooth_power(1), 0);
  EXPECT_EQ(check_bluetooth_power(), 1);
  ASSERT_EQ(property_set("ro.rfkilldisabled", "0"), 0);
  ASSERT_EQ(property_set("ro.kernel.qemu", "1"), 0);
  EXPECT_EQ(set_bluetooth_power(1), 0);
  // The emulated switch accepts a change but answers -1 when asked for the state it already has.
  EXPECT_EQ(set_bluetooth_power(1), -1);  // unchanged
  EXPECT_TRUE(bt_is_enabled());
}

TEST_F(Upio, WakeLineThroughRfkillOne) {
  rfkill(0, "bluetooth\n");
  rfkill(1, "bt_wake\n", "1");
  UPIO_Init(nullptr);
  EXPECT_EQ(upio_lpm_through_rfkill(), 1);
  EXPECT_EQ(state(0), "1");  // power on at start
  // The level is inverted on its way to rfkill: level 1, awake, writes 0 and level 0, asleep,
  // writes 1. UPIO_Read still gives the level that was set.
  UPIO_Set(UPIO_GENERAL, HCILP_BT_WAKE_GPIO, 1);  // wake level of polarity 1
  EXPECT_EQ(state(1), "0");
  EXPECT_EQ(UPIO_Read(UPIO_GENERAL, HCILP_BT_WAKE_GPIO), 1);
  UPIO_Set(UPIO_GENERAL, HCILP_BT_WAKE_GPIO, 0);
  EXPECT_EQ(state(1), "1");
  EXPECT_EQ(UPIO_Read(UPIO_GENERAL, HCILP_BT_WAKE_GPIO), 0);
  EXPECT_EQ(UPIO_Read(UPIO_GENERAL, HCILP_HOST_WAKE_GPIO), 0);
}

// The low-power cycle with the real HCI task, stepped, on a pty.
class LowPower : public Upio {
 protected:
  void SetUp() override {
    Upio::SetUp();
    rfkill(0, "bluetooth\n");
    if (with_wake_rfkill_) rfkill(1, "bt_wake\n", "1");
    // The rfkill entries must be written before this call, because what it finds there decides how
    // the wake line is driven.
    UPIO_Init(nullptr);
    {
      std::lock_guard<std::mutex> l(g_mutex);
      g_reqs.clear();
    }
    g_cb_status = -1;
    harness_ = std::make_unique<HciHarness>(pty_.slave_path());
    ASSERT_TRUE(harness_->started());
    userial_set_ioctl_observer(observe);
    btu_cb.acl_data_size = 339;
    // Mode 0 to start with: low power stays off until a test calls enable.
    HCILP_Init(0);
  }
  void TearDown() override {
    fakes_restore();
    harness_.reset();
    userial_set_ioctl_observer(nullptr);
    std::snprintf(userial_dev, sizeof(userial_dev), "%s", USERIAL_DEFAULT_DEV);
  }
  tHCILP_SLEEP_PARAMS appl_block(uint8_t p, uint8_t q) {
    tHCILP_SLEEP_PARAMS b{};
    b.sleep_mode = 1;
    b.host_stack_idle_threshold = 2;
    b.host_controller_idle_threshold = 2;
    b.bt_wake_polarity = p;
    b.host_wake_polarity = q;
    b.allow_host_sleep_during_sco = 1;
    b.combine_sleep_mode_and_lpm = 1;
    return b;
  }
  // Sending the command does not switch the mode on; its completion with status 0 does. Exactly
  // one vendor command is expected so far, so this runs once in a test, before any other such
  // command.
  void enable(uint8_t polarity = 1) {
    auto b = appl_block(polarity, 1);
    zor_hcisu_lp_enable(&b, lp_cback);
    hci_task_barrier();
    ASSERT_EQ(fake_vscs().size(), 1u);
    fake_vsc_complete(0);
    ASSERT_TRUE(HCILP_IsEnabled());
    ASSERT_EQ(g_cb_status.load(), 0);
  }
  void send_cmd() {
    zor_hcisu_send(make_msg(0x2000, 8, bytes_of("03 0C 00")), 0x2000);
    hci_task_barrier();
    // Emptying the pty here keeps these bytes out of the next read.
    ASSERT_EQ(hci_read_n(pty_.master(), 4).size(), 4u);
  }
  // One tick per update: a list ages once for each timer event taken.
  void tick(int n = 1) {
    for (int i = 0; i < n; ++i) ASSERT_TRUE(hci_tick(1));
  }
  bool with_wake_rfkill_ = true;
  HciPty pty_;
  std::unique_ptr<HciHarness> harness_;
};

TEST_F(LowPower, SleepModeCommandBytes) {
  auto b = appl_block(0, 1);
  zor_hcisu_lp_enable(&b, lp_cback);
  zor_hcisu_lp_disable(lp_cback);
  hci_task_barrier();
  ASSERT_EQ(fake_vscs().size(), 2u);
  EXPECT_EQ(fake_vscs()[0].opcode, 0xFC27);
  // In order: mode 1, both idle thresholds 2, wake polarity 0, host wake polarity 1, sleep during
  // SCO 1, combined mode 1, then three zero bytes.
  EXPECT_EQ(fake_vscs()[0].params, bytes_of("01 02 02 00 01 01 01 00 00 00"));
  EXPECT_EQ(fake_vscs()[1].params, std::vector<uint8_t>(10, 0));
  // Without a block the stored one (the defaults, mode 0) is sent.
  HCILP_Init(0);
  zor_hcisu_lp_enable(nullptr, nullptr);
  hci_task_barrier();
  ASSERT_EQ(fake_vscs().size(), 3u);
  EXPECT_EQ(fake_vscs()[2].params, bytes_of("00 02 02 01 01 01 01 00 00 00"));
  // A device manager that cannot take the command: FALSE, no callback.
  g_cb_status = -1;
  {
    PoolsEmpty empty;
    EXPECT_FALSE(HCILP_Enable(&b, lp_cback));
  }
  EXPECT_EQ(g_cb_status.load(), -1);
}

TEST_F(LowPower, RefusedCommandKeepsTheState) {
  enable();
  g_cb_status = -1;
  zor_hcisu_lp_disable(lp_cback);
  hci_task_barrier();
  // This nonzero status reaches the application as 1, and the mode stays as it was, on.
  fake_vsc_complete(0x0C);
  EXPECT_EQ(g_cb_status.load(), 1);
  EXPECT_TRUE(HCILP_IsEnabled());
}

TEST_F(LowPower, SleepSixTicksAfterAllowSleepAndAPacketCancels) {
  enable();
  send_cmd();
  EXPECT_EQ(state(1), "0");  // woken for the packet
  zor_hcisu_lp_allow_bt_device_sleep();
  hci_task_barrier();
  tick(5);
  EXPECT_EQ(state(1), "0");
  tick(1);
  EXPECT_EQ(state(1), "1");  // sleep level
  EXPECT_EQ(btu_cb.hcilp_cb.sleep_state, HCILP_SLEEP_ASLEEP);

  // Again, with a packet within the six ticks.
  send_cmd();
  EXPECT_EQ(state(1), "0");
  zor_hcisu_lp_allow_bt_device_sleep();
  hci_task_barrier();
  // Three ticks into the delay the packet cancels it. Six more reach 9, past the 6 at which the
  // device would have gone to sleep, and it is still awake.
  tick(3);
  send_cmd();
  tick(6);
  EXPECT_EQ(state(1), "0");
  EXPECT_EQ(btu_cb.hcilp_cb.sleep_state, HCILP_SLEEP_AWAKE);
}

TEST_F(LowPower, AllowSleepWaitsForTheTransmissionToEnd) {
  enable();
  HCILP_WakeupBTDevice();  // a transmission has started and not ended
  zor_hcisu_lp_allow_bt_device_sleep();
  hci_task_barrier();
  EXPECT_EQ(btu_cb.hcilp_cb.sleep_state, HCILP_SLEEP_ASKED);
  // Longer than the six-tick delay, to show that no sleep timer runs while the transmission is
  // open.
  tick(8);
  EXPECT_EQ(state(1), "0");
  // Its end starts the allow-sleep timer (from another task: through a start message).
  HCILP_IsTxDoneCplted(TRUE);
  EXPECT_EQ(btu_cb.hcilp_cb.sleep_state, HCILP_SLEEP_TIMER);
  // The start message has to be handled before the first tick, or the count of six would begin
  // late.
  hci_task_barrier();
  tick(5);
  EXPECT_EQ(state(1), "0");
  tick(1);
  EXPECT_EQ(state(1), "1");
}

TEST_F(LowPower, ModeZeroLeavesTheLineAlone) {
  // The wake line is written as 0 or 1, so a single write would replace the x and show.
  tree_.write_file("/sys/class/rfkill/rfkill1/state", "x");
  send_cmd();
  zor_hcisu_lp_allow_bt_device_sleep();
  zor_hcisu_lp_app_sleeping();
  hci_task_barrier();
  tick(8);
  EXPECT_EQ(state(1), "x");
}

class LowPowerUart : public LowPower {
 protected:
  void SetUp() override {
    // Set before the base SetUp, which reads it: without an rfkill 1 the wake line goes through
    // UART requests.
    with_wake_rfkill_ = false;
    LowPower::SetUp();
  }
};

TEST_F(LowPowerUart, WakeRequestsOncePerChange) {
  EXPECT_EQ(upio_lpm_through_rfkill(), 0);
  enable();
  send_cmd();
  send_cmd();
  zor_hcisu_lp_allow_bt_device_sleep();
  hci_task_barrier();
  tick(6);
  send_cmd();
  // The second packet finds the device awake and adds no request; the sleep after six ticks gives
  // 0x8003 and the packet after it 0x8004 again.
  EXPECT_EQ(reqs(), (std::vector<unsigned long>{0x8004, 0x8003, 0x8004}));
}

}  // namespace
