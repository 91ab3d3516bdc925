// The APPL task's state machine and mailboxes, one wake-up at a time, against fakes of
// the glue that record each call.
#include <gtest/gtest.h>

#include <algorithm>

#include "appl_fakes.h"
#include "hcisu_h4.h"
#include "platform_tree.h"
#include "vex_cfg.h"
#include "zor_appl.h"
#include "zor_main.h"

namespace {

using Calls = std::vector<std::string>;

class Appl : public ::testing::Test {
 protected:
  void SetUp() override {
    afk = ApplFakes{};
    zor_appl_reset_for_test();
    zor_appl_cfg.module_mask[0] = 0x050401E2;
    zor_appl_cfg.module_mask[1] = 0x00000040;
  }
  Calls take() {
    Calls c;
    std::swap(c, afk.calls);
    return c;
  }
  void to_enabled() {
    zor_appl_handle_events(ZOR_APPL_STARTUP_EVT_);
    zor_appl_handle_events(0x1000);
    take();
  }
  PlatformTree tree_;
};

const Calls kEnable = {"btapp_ag_enable", "btapp_opc_init", "btapp_ops_init", "btapp_fts_init",
                       "btapp_av_enable(1)", "btapp_bts_init", "trace: Vorpo Init", "btapp_vorpo_init",
                       "trace: VEX_TestModeInit() failed: -1"};
const Calls kDisable = {"btapp_ag_disable", "BTA_OpcDisable", "BTA_OpsDisable", "btapp_fts_disable",
                        "btapp_av_enable(0)", "trace: BTAPP_disable_bta(): unsupported id: 38"};

Calls cat(Calls a, const Calls &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(Appl, StartsWithoutModulesAndFollowsTheActivationProperty) {
  zor_appl_handle_events(ZOR_APPL_STARTUP_EVT_);
  EXPECT_EQ(take(), Calls({"btapp_startup", "btapp_dm_init", "btapp_dm_enable_bt"}));
  zor_appl_handle_events(0x1000);
  EXPECT_EQ(take(), Calls({"btapp_fm_init", "trace: VEX_TestModeInit() failed: -1", "btapp_hciutils_init"}));
  EXPECT_EQ(zor_appl_cb.state, ZOR_APPL_STATE_BT_ENABLED);
  EXPECT_EQ(tree_.read_file("/dev/__properties__/service.zelk.bt.srv_active"), "1");
  zor_appl_handle_events(0x1000);  // a second enabled event (a later reset) changes nothing
  EXPECT_TRUE(take().empty());

  afk.activation = TRUE;
  zor_appl_handle_events(TASK_MBOX_1_EVT_MASK);  // any wake-up
  EXPECT_EQ(take(), cat(cat({"trace: Starting BTA sub modules"}, kEnable), {"BTA_DmSetVisibility(0, 0)"}));
  EXPECT_EQ(zor_appl_cb.state, ZOR_APPL_STATE_MODULES_STARTED);

  afk.activation = FALSE;
  zor_appl_handle_events(TASK_MBOX_1_EVT_MASK);
  EXPECT_EQ(take(), cat({"trace: Stop BTA sub modules:: curent_state: 1", "BTA_DmSetVisibility(0, 0)"}, kDisable));
  EXPECT_EQ(zor_appl_cb.state, ZOR_APPL_STATE_BT_ENABLED);
}

TEST_F(Appl, ShutdownTakesEverythingDownAndStopsTheWalk) {
  to_enabled();
  afk.activation = TRUE;
  zor_appl_handle_events(TASK_MBOX_1_EVT_MASK);
  take();
  zor_appl_handle_events(ZOR_APPL_SHUTDOWN_EVT);
  EXPECT_EQ(take(), cat(cat({"BTA_DmSetVisibility(0, 0)", "btapp_fm_disable"}, kDisable), {"btapp_dm_disable_bt"}));
  EXPECT_EQ(zor_appl_cb.state, ZOR_APPL_STATE_IDLE);
  afk.activation = FALSE;
  zor_appl_handle_events(TASK_MBOX_1_EVT_MASK);
  afk.activation = TRUE;
  zor_appl_handle_events(TASK_MBOX_1_EVT_MASK);
  EXPECT_TRUE(take().empty()) << "after shutdown no activation change acts";
}

TEST_F(Appl, SoftOnOffLeavesTheFmModulesAndTheGlueAlone) {
  afk.soft = 1;
  zor_appl_handle_events(ZOR_APPL_STARTUP_EVT_);
  EXPECT_EQ(take(), Calls({"btapp_dm_enable_bt"}));
  zor_appl_handle_events(0x1000);
  EXPECT_EQ(take(), Calls({"btapp_hciutils_init"}));
  zor_appl_handle_events(ZOR_APPL_SHUTDOWN_EVT);
  Calls c = take();
  EXPECT_EQ(std::count(c.begin(), c.end(), "btapp_fm_disable"), 0);
  zor_appl_handle_events(0x1000);
  afk.activation = TRUE;
  zor_appl_handle_events(TASK_MBOX_1_EVT_MASK);
  EXPECT_EQ(zor_appl_cb.state, ZOR_APPL_STATE_MODULES_STARTED) << "the walk follows the property again";
}

TEST_F(Appl, MailboxMessagesAreDispatchedFreedOrKept) {
  struct Case {
    UINT16 event;
    bool keep_ag;
    Calls want;
    bool freed;
  } cases[] = {
      {0x0201, false, {"BTAPP_DmHandleEvents"}, true},
      {0x0205, true, {"BTAPP_AgHandleEvents"}, false},
      {0x0212, false, {"BTAPP_AvHandleEvents"}, true},
      {0x0800, false, {"VEX_TstHandleTestModeEvent"}, true},
      {0x0203, false, {"trace: [btapp] Unknown BTAPP_APPL_MAIL_EVT event: x203 with layer: x7"}, true},
      {0x0850, false, {}, true},
      {0x3000, false, {"trace: [btapp] Unknown MBOX0 event: x3000 with layer: x7"}, true},
  };
  for (const Case &c : cases) {
    afk = ApplFakes{};
    afk.keep_ag = c.keep_ag;
    alignas(BT_HDR) UINT8 raw[64] = {};
    auto *p = reinterpret_cast<BT_HDR *>(raw);
    p->event = c.event;
    p->layer_specific = 7;
    zor_appl_handle_msg(0, p);
    EXPECT_EQ(afk.calls, c.want) << std::hex << c.event;
    EXPECT_EQ(afk.freed.size(), c.freed ? 1u : 0u) << std::hex << c.event;
  }
  // Mailbox 1: HCI copies go to the HCI utilities, the length kept to what arrived.
  afk = ApplFakes{};
  alignas(BT_HDR) UINT8 raw[64] = {};
  auto *p = reinterpret_cast<BT_HDR *>(raw);
  p->event = 0x1000;
  p->len = 4;
  p->data[0] = 0x0E;
  p->data[1] = 200;  // claims more than the buffer holds
  zor_appl_handle_msg(1, p);
  p->event = 0x2000;
  p->len = 3;
  p->data[0] = 0x03;
  p->data[1] = 0x0C;
  zor_appl_handle_msg(1, p);
  p->event = 0x3000;
  zor_appl_handle_msg(1, p);
  EXPECT_EQ(afk.calls, Calls({"hcievent 14 2", "hcicommand 3075", "trace: ZOR_appl_task():TASK_MBOX_1: unhandled event: x3000"}));
  EXPECT_EQ(afk.freed.size(), 3u);
}

TEST_F(Appl, LowPowerBlock) {
  hcisu_h4_cb.port = 3;
  zor_appl_cfg.bt_wake_polarity = 0;
  zor_appl_cfg.host_wake_polarity = 1;
  EXPECT_EQ(btapp_HCILP_Enable(1, nullptr), 1);
  EXPECT_EQ(afk.lp_block, std::vector<UINT8>({3, 1, 2, 2, 0, 1, 1, 1, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(btapp_HCILP_Enable(2, nullptr), 1);
  EXPECT_EQ(afk.lp_block[1], 0);
  EXPECT_EQ(btapp_HCILP_Enable(0, nullptr), 1);
  EXPECT_EQ(afk.calls.back(), "lp_disable");
}

}  // namespace
