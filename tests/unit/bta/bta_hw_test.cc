// The hardware-module manager's state table, its users and the GPS module on the BTA rig.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bta_gps_api.h"
#include "bt_trace.h"
#include "bta_rig.h"
#include "bta_sys_int.h"
#include "platform_tree.h"

namespace {

using bta_rig::Rig;
using V = std::vector<std::string>;

// Checks how the hardware manager moves between off, starting, on and stopping, first as a table
// of single messages and then as whole chains in which the power call-outs answer. The slot
// callbacks, the module's disable hook and the rig's fakes append to one list, rig calls, so a
// single comparison covers both what was called and in what order. The GPS callbacks write to
// gps_events instead. Most chains start from bluetooth_on and then follow the mask of active
// modules, in which module n holds bit 1 << n: 0x02 for Bluetooth, 0x10 for GPS, 0x12 for both.
void slot1(tBTA_SYS_HW_EVT e) { bta_rig::rig->calls.push_back("slot1 " + std::to_string(e)); }
void slot4(tBTA_SYS_HW_EVT e) { bta_rig::rig->calls.push_back("slot4 " + std::to_string(e)); }
void disable1() { bta_rig::rig->calls.push_back("disable 1"); }
BOOLEAN any(BT_HDR *) { return TRUE; }
const tBTA_SYS_REG kBtModule = {any, disable1};

std::vector<std::string> gps_events;
void gps_cb(UINT8 event, void *p_data) {
  std::string s = event == BTA_GPS_ENABLED_EVT ? "enabled" : "disabled";
  // The enabled event brings a status byte and reads "enabled 0"; the disabled event brings a null
  // pointer, so its line has no number.
  if (p_data != nullptr) s += " " + std::to_string(*static_cast<UINT8 *>(p_data));
  gps_events.push_back(s);
}
void gps_cb2(UINT8 event, void *) { gps_events.push_back("second " + std::to_string(event)); }

class BtaHw : public ::testing::Test {
 protected:
  void SetUp() override { gps_events.clear(); }
  void TearDown() override {
    // Messages still under way hold buffers, so they have to run out before the pools are
    // compared.
    ASSERT_TRUE(rig_.settle());
    EXPECT_TRUE(rig_.pools_as_found());
  }
  // Bluetooth (module 1, slot 1) powered up and told "on", as the glue does it.
  void bluetooth_on() {
    rig_.on_btu([] { bta_sys_hw_register(BTA_SYS_HW_BLUETOOTH, slot1); });
    bta_sys_hw_send(BTA_SYS_API_ENABLE_EVT, BTA_SYS_HW_BLUETOOTH);
    ASSERT_TRUE(rig_.settle());
    ASSERT_EQ(rig_.take(), (V{"co_enable 1", "BTM_DeviceReset"}));
    // The power-up waits here: the reset has been asked for, but the slot hears "on" and the state
    // becomes ON after this status report.
    rig_.status(0);
    ASSERT_EQ(rig_.take(), V{"slot1 1"});
    ASSERT_EQ(bta_sys_cb.state, BTA_SYS_HW_ON);
    // The glue lets go of its slot on "on" and takes it again to stop.
    rig_.on_btu([] { bta_sys_hw_unregister(BTA_SYS_HW_BLUETOOTH); });
  }
  // Members are built in this order and destroyed in reverse, so the rig lives entirely within the
  // lifetime of the tree.
  PlatformTree tree_;
  Rig rig_;
};

// One step of the state machine: the state and active mask before it, the message with its module,
// then the expected calls, queued follow-up events, next state and new mask. For example,
// disabling module 4 in ON with mask 0x12 clears 0x10, and the 0x02 left over keeps the power on;
// disabling module 1 with mask 0x02 leaves 0, so the module is stopped, power-down is asked for
// and the state becomes STOPPING.
struct Row {
  UINT8 state;
  UINT16 event;
  UINT16 module;
  UINT32 mask;
  V calls;  // fakes and slot notices, in order
  std::vector<UINT16> posted;
  UINT8 next;
  UINT32 mask_after;
};
constexpr UINT8 OFF = BTA_SYS_HW_OFF, STARTING = BTA_SYS_HW_STARTING, ON = BTA_SYS_HW_ON,
                STOPPING = BTA_SYS_HW_STOPPING;
constexpr UINT16 EN = BTA_SYS_API_ENABLE_EVT, ENABLED = BTA_SYS_EVT_ENABLED_EVT,
                 STACK = BTA_SYS_EVT_STACK_ENABLED_EVT, DIS = BTA_SYS_API_DISABLE_EVT,
                 DISABLED = BTA_SYS_EVT_DISABLED_EVT, ERR = BTA_SYS_ERROR_EVT;
// Both slots are registered for the table, so a notice to all users gives two lines, in slot
// order.
const V kOn = {"slot1 1", "slot4 1"}, kOff = {"slot1 0", "slot4 0"};
const V kRestartBt = {"BTA_DisableBluetooth", "BTA_EnableBluetooth"};

// Every row, one message each; the call-outs do not answer, so follow-ups stay in the mailbox.
// Bluetooth (bit 0x02) is the active module where one is; module 0 is what the core stack's
// reports carry.
const Row kRows[] = {
    {OFF, EN, 1, 0, {"co_enable 1"}, {}, STARTING, 0x02},
    {OFF, ENABLED, 1, 0, {}, {}, STARTING, 0},
    {OFF, STACK, 0, 0, {}, {}, ON, 0},  // no slot told
    {OFF, DIS, 1, 0, kOff, {}, OFF, 0},
    {OFF, DISABLED, 1, 0, {}, {}, OFF, 0},
    {OFF, ERR, 0, 0, {}, {}, OFF, 0},

    {STARTING, EN, 4, 0x02, {}, {}, STARTING, 0x12},  // GPS joins: its bit is kept
    {STARTING, ENABLED, 1, 0x02, {"BTM_DeviceReset"}, {}, STARTING, 0x02},
    {STARTING, STACK, 0, 0x02, kOn, {}, ON, 0x02},
    {STARTING, DIS, 1, 0x02, {"disable 1", "co_disable 1"}, {}, STOPPING, 0},  // carried out, not lost
    {STARTING, DISABLED, 1, 0x02, kOff, {ENABLED}, STARTING, 0x02},
    {STARTING, ERR, 0, 0x02, kRestartBt, {}, ON, 0x02},

    {ON, EN, 4, 0x02, kOn, {}, ON, 0x12},  // "on" repeated, and the bit kept
    {ON, ENABLED, 1, 0x02, {}, {}, ON, 0x02},
    {ON, STACK, 0, 0x02, {}, {}, ON, 0x02},
    {ON, DIS, 1, 0x02, {"disable 1", "co_disable 1"}, {}, STOPPING, 0},
    {ON, DIS, 4, 0x12, {"slot4 0"}, {}, ON, 0x02},  // one of two: only its slot, power stays
    {ON, DIS, 4, 0x02, {"slot4 0"}, {}, ON, 0x02},  // a module never enabled is still told "off"
    {ON, DISABLED, 1, 0x02, kRestartBt, {}, ON, 0x02},
    {ON, ERR, 0, 0x02, kRestartBt, {}, ON, 0x02},

    {STOPPING, EN, 4, 0, {}, {}, STARTING, 0},  // queued until powered down
    {STOPPING, ENABLED, 1, 0, {"BTM_DeviceReset"}, {}, STOPPING, 0},
    {STOPPING, STACK, 0, 0, {"slot1 1", "slot4 1", "co_disable 0"}, {}, STOPPING, 0},
    {STOPPING, DIS, 1, 0, {}, {}, STOPPING, 0},
    {STOPPING, DISABLED, 1, 0, kOff, {}, OFF, 0},
    {STOPPING, ERR, 0, 0, {"co_disable 0"}, {}, STOPPING, 0},
};

TEST_F(BtaHw, EveryRowOfTheStateTable) {
  rig_.power_answers = false;
  // Without this registration the rows that disable the last active module would lack their
  // "disable 1" line.
  bta_sys_register(BTA_ID_DM, &kBtModule);
  for (const Row &r : kRows) {
    const std::string what = "state " + std::to_string(r.state) + " event " + std::to_string(r.event) + " module " +
                             std::to_string(r.module);
    std::vector<UINT16> posted;
    // The step runs in the BTU task's place because GKI_read_mbox reads the mailbox of the calling
    // task.
    rig_.btu().as([&] {
      bta_sys_cb.state = r.state;
      bta_sys_cb.sys_hw_module_active = r.mask;
      // The row that enables GPS while STOPPING leaves its module queued; cleared here, it cannot
      // leak into the rows that follow.
      bta_sys_cb.sys_hw_module_queued = 0;
      bta_sys_hw_register(1, slot1);
      bta_sys_hw_register(4, slot4);
      BT_HDR *p = bta_sys_get_msg(r.event, sizeof(tBTA_SYS_HW_MSG));
      bta_sys_body<tBTA_SYS_HW_MSG>(p)->hw_module = r.module;
      // Cleared after the setup, so that the comparison sees just what the message itself causes.
      rig_.calls.clear();
      EXPECT_TRUE(bta_sys_sm_execute(p));
      // The state machine returns TRUE and leaves the message with its caller, which has to free
      // it.
      GKI_freebuf(p);
      // Emptying the mailbox records the follow-ups and also keeps them from being run later
      // against another row's state.
      while (auto *q = static_cast<BT_HDR *>(GKI_read_mbox(TASK_MBOX_2))) {
        posted.push_back(q->event);
        GKI_freebuf(q);
      }
    });
    EXPECT_EQ(rig_.take(), r.calls) << what;
    EXPECT_EQ(posted, r.posted) << what;
    EXPECT_EQ(bta_sys_cb.state, r.next) << what;
    EXPECT_EQ(bta_sys_cb.sys_hw_module_active, r.mask_after) << what;
  }
}

TEST_F(BtaHw, DeviceStatusReportsAndTheirBuffers) {
  struct Case {
    UINT8 status;
    std::vector<UINT16> posted;
  };
  // Status 0 is posted as the stack-enabled event and 1 as the error event; the other two values
  // post nothing, so the mailbox is empty at the first read.
  const Case cases[] = {{0, {STACK}}, {1, {ERR}}, {2, {}}, {7, {}}};
  for (const Case &c : cases) {
    std::vector<UINT16> posted;
    rig_.btu().as([&] {
      rig_.dev_status_cb(c.status);
      while (auto *q = static_cast<BT_HDR *>(GKI_read_mbox(TASK_MBOX_2))) {
        posted.push_back(q->event);
        GKI_freebuf(q);
      }
    });
    EXPECT_EQ(posted, c.posted) << int(c.status);
  }
  EXPECT_EQ(rig_.dev_status_cb, bta_sys_hw_btm_cback) << "bta_sys_init's registration";
}

TEST_F(BtaHw, PowerUpChainAndTheLastUsersPowerDown) {
  // Set before bluetooth_on, since several of the log lines looked for at the end are written
  // during the power-up.
  appl_trace_level = BT_TRACE_LEVEL_DEBUG;
  bluetooth_on();
  bta_sys_register(BTA_ID_DM, &kBtModule);
  rig_.on_btu([] { bta_sys_hw_register(BTA_SYS_HW_BLUETOOTH, slot1); });
  bta_sys_hw_send(DIS, BTA_SYS_HW_BLUETOOTH);
  ASSERT_TRUE(rig_.settle());
  // The order matters: the module is stopped while the controller still has power, and the slot
  // hears "off" after the power-down.
  EXPECT_EQ(rig_.take(), (V{"disable 1", "co_disable 1", "slot1 0"}));
  EXPECT_EQ(bta_sys_cb.state, OFF);
  for (const char *line : {"bta_sys_hw_api_enable for 1", "bta_sys_hw_api_enable: active modules 2",
                           "bta_sys_hw_evt_enabled for 1", " bta_sys_hw_evt_stack_enabled!notify the callers",
                           "bta_sys_hw_api_disable 0x1, active modules: 0x2", "bta_sys_hw_evt_disabled - module 0x1",
                           "bta_sys_sm_execute state:2, event:0x3", "BTA got event 0x3"})
    EXPECT_TRUE(tree_.log_contains(line)) << line;
}

TEST_F(BtaHw, GpsIsEnabledAtOnceWhileBluetoothHoldsTheControllerAndKeepsItAfter) {
  bluetooth_on();
  EXPECT_EQ(BTA_GpsEnable(gps_cb), 0);
  ASSERT_TRUE(rig_.settle());
  EXPECT_EQ(gps_events, V{"enabled 0"});
  // The repeated "on" goes to the registered slots. Bluetooth gave its slot up in bluetooth_on, so
  // GPS alone hears it and the rig's list stays empty.
  EXPECT_EQ(rig_.take(), V{}) << "no power call, no reset";
  EXPECT_EQ(bta_sys_cb.sys_hw_module_active, 0x12u);

  // Bluetooth lets go: only its slot hears "off", the controller stays powered for GPS.
  rig_.on_btu([] { bta_sys_hw_register(BTA_SYS_HW_BLUETOOTH, slot1); });
  bta_sys_hw_send(DIS, BTA_SYS_HW_BLUETOOTH);
  ASSERT_TRUE(rig_.settle());
  EXPECT_EQ(rig_.take(), V{"slot1 0"});
  EXPECT_EQ(bta_sys_cb.state, ON);
  EXPECT_EQ(gps_events, V{"enabled 0"});

  BTA_GpsDisable();
  ASSERT_TRUE(rig_.settle());
  // GPS was the last user, so the power-down is made in the name of module 4. Slot 1 is still
  // registered from the step above and hears "off" a second time.
  EXPECT_EQ(rig_.take(), (V{"co_disable 4", "slot1 0"}));
  EXPECT_EQ(gps_events, (V{"enabled 0", "disabled"}));
  EXPECT_EQ(bta_sys_cb.state, OFF);
}

TEST_F(BtaHw, GpsWithoutCallbackKeepsThePreviousOne) {
  bluetooth_on();
  BTA_GpsEnable(gps_cb);
  ASSERT_TRUE(rig_.settle());
  BTA_GpsDisable();
  ASSERT_TRUE(rig_.settle());
  BTA_GpsEnable(nullptr);
  ASSERT_TRUE(rig_.settle());
  EXPECT_EQ(gps_events, (V{"enabled 0", "disabled", "enabled 0"}));
  BTA_GpsEnable(gps_cb2);
  ASSERT_TRUE(rig_.settle());
  // The number printed by gps_cb2 is the event code, not the status byte that gps_cb prints.
  EXPECT_EQ(gps_events.back(), "second 0");
  // An unknown event of the module is dropped and freed (pools checked at the end).
  bta_sys_sendmsg(bta_sys_get_msg(BTA_SYS_EVT_START(BTA_ID_GPS) | 5, 0));
}

// Follows a queued enable through the table: the disable clears 0x02 and moves to STOPPING, the
// enable queues GPS and moves to STARTING, and the power-down report then starts a new power-up
// for module 4 instead of ending in OFF.
TEST_F(BtaHw, AnEnableWhilePoweringDownPowersUpAgainForItsModule) {
  bluetooth_on();
  rig_.on_btu([] {
    bta_sys_hw_register(BTA_SYS_HW_BLUETOOTH, slot1);
    bta_sys_hw_register(BTA_SYS_HW_GPS, slot4);
  });
  // The disable powers down at once; the enable lands while the power-down is reported.
  bta_sys_hw_send(DIS, BTA_SYS_HW_BLUETOOTH);
  bta_sys_hw_send(EN, BTA_SYS_HW_GPS);
  ASSERT_TRUE(rig_.settle());
  EXPECT_EQ(rig_.take(), (V{"co_disable 1", "slot1 0", "co_enable 4", "BTM_DeviceReset"}))
      << "GPS is not told off, and the power-up is made for GPS";
  EXPECT_EQ(bta_sys_cb.sys_hw_module_active, 0x10u);
  rig_.status(0);
  // Notices go by registration and not by the active mask: slot 1 hears "on" although the mask is
  // 0x10.
  EXPECT_EQ(rig_.take(), (V{"slot1 1", "slot4 1"}));
  EXPECT_EQ(bta_sys_cb.state, ON);
}

TEST_F(BtaHw, DeviceDownRestartsEveryActiveModuleDisablesFirst) {
  bluetooth_on();
  bta_sys_cb.sys_hw_module_active = 0x1E;  // Bluetooth, FM receiver, FM transmitter, GPS
  rig_.status(1);
  const V calls = rig_.take();
  // Has to stop the test on a short list, because begin() + 8 would run past its end. Calls after
  // the first eight are not compared.
  ASSERT_GE(calls.size(), 8u);
  EXPECT_EQ(V(calls.begin(), calls.begin() + 8),
            (V{"BTA_DisableBluetooth", "BTA_FmDisable", "BTA_FmtxDisable", "BTA_GpsDisable", "BTA_EnableBluetooth",
               "BTA_FmEnable", "BTA_FmtxEnable", "BTA_GpsEnable"}));
}

}  // namespace
