// The APPL task's state machine and mailboxes, one stepped wake-up at a time, over the real
// glue: each glue call shows as its trace line in the log ("btapp interim: NAME"), the
// activation and soft on/off switches are properties of the platform tree, and the
// low-power requests reach the HCI task's control mailbox.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "bta_dm_int.h"
#include "bta_sys.h"
#include "btapp_glue.h"
#include "gki.h"
#include "hcisu_h4.h"
#include "kit_step.h"
#include "platform_tree.h"
#include "properties.h"
#include "vex_cfg.h"
#include "vexif_api.h"
#include "zor_appl.h"
#include "zor_hcisu.h"
#include "zor_main.h"

namespace {

using Calls = std::vector<std::string>;

void drain(UINT16) {
  for (UINT8 mb = 0; mb < NUM_TASK_MBOX; ++mb)
    while (void *p = GKI_read_mbox(mb)) GKI_freebuf(p);
}

// The BTU task's mailboxes as the glue and the device manager's API post to them:
// "event/layer_specific" of each message.
std::vector<std::string> g_btu_mail;
void btu_pass(UINT16) {
  for (UINT8 mb = 0; mb < NUM_TASK_MBOX; ++mb)
    while (auto *p = static_cast<BT_HDR *>(GKI_read_mbox(mb))) {
      g_btu_mail.push_back(std::to_string(p->event) + "/" + std::to_string(p->layer_specific));
      GKI_freebuf(p);
    }
}
// The device manager registers its modules under the scheduler lock, which GKI logs.
const char *const kSchedLock = "trace: GKI_sched_lock";
const char *const kSchedUnlock = "trace: GKI_sched_unlock";
const std::string kDmEnable = std::to_string(BTA_DM_API_ENABLE_EVT) + "/0";
const std::string kDmDisable = std::to_string(BTA_DM_API_DISABLE_EVT) + "/0";
const std::string kDmInvisible = std::to_string(BTA_DM_API_SET_VISIBILITY_EVT) + "/0";
const std::string kFmDisable = std::to_string(0x1F01) + "/0";   // the FM receiver's disable
const std::string kOpcDisable = std::to_string(0x0601) + "/0";  // the object push client's disable
const std::string kOpsDisable = std::to_string(0x0700) + "/0";  // the object push server's disable
const std::string kFtsDisable = std::to_string(0x0800) + "/0";  // the file-transfer server's disable
const std::string kOpsEnable = std::to_string(0x070D) + "/0";   // the object push server's enable
// The audio gateway's enable, register and disable.
const std::string kAgEnable = std::to_string(0x0518) + "/0";
const std::string kAgRegister = std::to_string(0x0500) + "/0";
const std::string kAgDisable = std::to_string(0x0519) + "/0";
const std::string kAvEnable = std::to_string(0x122B) + "/0";   // the AV module's enable and disable
const std::string kAvDisable = std::to_string(0x1200) + "/0";

class Appl : public ::testing::Test {
 protected:
  void SetUp() override {
    GKI_init();
    appl_ = std::make_unique<kit::StepTask>(GKI_TASK_APPL, "APPL", zor_appl_handle_events);
    g_btu_mail.clear();
    btu_ = std::make_unique<kit::StepTask>(GKI_TASK_BTU, "BTU", btu_pass);
    hci_ = std::make_unique<kit::StepTask>(GKI_TASK_HCI, "HCI", [](UINT16) {});
    ASSERT_TRUE(appl_->ok() && btu_->ok() && hci_->ok());
    btu_->as(bta_sys_init);  // the application layer's messages go to the BTU task
    zor_appl_reset_for_test();
    zor_appl_set_msg_ops(nullptr);
    zor_appl_cfg.module_mask[0] = 0x050401E2;
    zor_appl_cfg.module_mask[1] = 0x00000040;
    activation(false);
  }
  void TearDown() override {
    zor_appl_set_msg_ops(nullptr);
    // The test-mode subsystem starts the framework socket server's thread: it must not
    // outlive the test into the process's exit.
    if (VEX_IF_ServerState() != VEXIF_STATE_STOPPED) VEX_IF_ServerShutdown();
    hci_->as([] { drain(0); });
    GKI_shutdown();
    kit::settle({btu_.get()});
  }
  // One wake-up of the APPL task with these events.
  void wake(UINT16 evt) {
    appl_->as([evt] { zor_appl_handle_events(evt); });
    kit::settle({btu_.get()});
  }
  void activation(bool on) { ASSERT_EQ(property_set("service.zelk.bt.activation", on ? "1" : "0"), 0); }
  // The glue calls and the task's own trace lines logged since the last take (not the
  // configuration's lines of each property read).
  Calls take() {
    std::vector<std::string> lines = tree_.log_lines();
    Calls c;
    const std::string cfg_tag = std::string("/") + VEX_CFG_TAG + "(";
    for (size_t i = seen_; i < lines.size(); ++i) {
      size_t at = lines[i].find("): ");
      if (at == std::string::npos || lines[i].find(cfg_tag) < at) continue;
      std::string text = lines[i].substr(at + 3);
      const std::string interim = "btapp interim: ";
      c.push_back(text.rfind(interim, 0) == 0 ? text.substr(interim.size()) : "trace: " + text);
    }
    seen_ = lines.size();
    return c;
  }
  void to_enabled() {
    wake(ZOR_APPL_STARTUP_EVT_);
    wake(ZOR_APPL_BT_ENABLED_EVT);
    take();
  }
  PlatformTree tree_;
  size_t seen_ = 0;
  std::unique_ptr<kit::StepTask> appl_, btu_, hci_;
};

// The audio gateway registers with the application layer under the scheduler lock; the
// object push glue starts with its own lines and the server's enable registers the module
// under the scheduler lock too; the AV glue starts its remote control and enables the module.
const Calls kEnable = {kSchedLock, kSchedUnlock, "trace: btapp_ag_enable: features=0x101e7",
                       "trace: **** Starting DTUN [OPC] Interface ****",
                       "trace: OPS Supported Formats = 0x7f", kSchedLock, kSchedUnlock,
                       "trace: btapp_fts_init: server init 6, register FTPS 0, vex_if_handle = 10",
                       "trace: AV : btui_av_init() ", "trace: Starting DTUN [AV] Interface", "trace: btapp_rc_init",
                       "trace: ERROR: uinput device is not in the system", "trace: GKI_sched_lock",
                       "trace: GKI_sched_unlock", "trace: Advanced Audio enabled",
                       "trace: btapp_bts_init: BTS registered (result 0)", kSchedLock,
                       kSchedUnlock /* the socket service enables JV */,
                       "trace: Vorpo Init", "trace: btapp_vorpo_init: result = 0, vex_if_handle = 21"};
const Calls kDisable = {"trace: btapp_ag_disable: handle 0", "trace: btapp_fts_disable", "trace: AV disabled",
                        "trace: BTAPP_disable_bta(): unsupported id: 38"};
const char *const kJvEnable = "6656/0";  // the socket service's JV enable on the BTU task

Calls cat(Calls a, const Calls &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(Appl, StartsWithoutModulesAndFollowsTheActivationProperty) {
  wake(ZOR_APPL_STARTUP_EVT_);
  EXPECT_EQ(take(), Calls({"trace: Starting DTUN [DM] Interface", "trace: btapp_dm_cmd_init: result = 0, vex_if_handle = 19",
                           kSchedLock, kSchedUnlock}));
  // The glue hands the enable to the device manager on the BTU task.
  EXPECT_EQ(g_btu_mail, std::vector<std::string>{kDmEnable});
  g_btu_mail.clear();
  wake(ZOR_APPL_BT_ENABLED_EVT);
  EXPECT_EQ(take(), Calls({"trace: btapp_fm_init: result = 0, handle = 5", "trace: btapp_hciutils_init: result = 0, handle = 17"}));
  EXPECT_EQ(zor_appl_cb.state, ZOR_APPL_STATE_BT_ENABLED);
  EXPECT_EQ(tree_.read_file("/dev/__properties__/service.zelk.bt.srv_active"), "1");
  wake(ZOR_APPL_BT_ENABLED_EVT);  // a second enabled event (a later reset) changes nothing
  EXPECT_TRUE(take().empty());

  activation(true);
  wake(TASK_MBOX_1_EVT_MASK);  // any wake-up
  EXPECT_EQ(take(), cat({"trace: Starting BTA sub modules"}, kEnable));
  EXPECT_EQ(g_btu_mail, (std::vector<std::string>{kAgEnable, kAgRegister, kOpsEnable, kAvEnable, kJvEnable, kDmInvisible}));
  g_btu_mail.clear();
  EXPECT_EQ(zor_appl_cb.state, ZOR_APPL_STATE_MODULES_STARTED);

  activation(false);
  wake(TASK_MBOX_1_EVT_MASK);
  EXPECT_EQ(take(), cat({"trace: Stop BTA sub modules:: curent_state: 1"}, kDisable));
  EXPECT_EQ(g_btu_mail, (std::vector<std::string>{kDmInvisible, kAgDisable, kOpcDisable, kOpsDisable, kFtsDisable, kAvDisable}));
  EXPECT_EQ(zor_appl_cb.state, ZOR_APPL_STATE_BT_ENABLED);
}

TEST_F(Appl, ShutdownTakesEverythingDownAndStopsTheWalk) {
  to_enabled();
  activation(true);
  wake(TASK_MBOX_1_EVT_MASK);
  take();
  g_btu_mail.clear();
  wake(ZOR_APPL_SHUTDOWN_EVT);
  EXPECT_EQ(take(), kDisable);
  EXPECT_EQ(zor_appl_cb.state, ZOR_APPL_STATE_IDLE);
  // The glue made the device invisible and handed the disable to the device manager.
  EXPECT_EQ(g_btu_mail, (std::vector<std::string>{kDmInvisible, kFmDisable, kAgDisable, kOpcDisable, kOpsDisable, kFtsDisable, kAvDisable, kDmDisable}));
  activation(false);
  wake(TASK_MBOX_1_EVT_MASK);
  activation(true);
  wake(TASK_MBOX_1_EVT_MASK);
  EXPECT_TRUE(take().empty()) << "after shutdown no activation change acts";
}

// A terminate before the start-up event: the device manager was never enabled, so the glue
// reports the disable itself instead of leaving the shutdown to wait for a DISABLE.
TEST_F(Appl, ShutdownBeforeStartupIsReportedDisabledAtOnce) {
  bBtaDisabled = FALSE;
  wake(ZOR_APPL_SHUTDOWN_EVT);
  EXPECT_EQ(bBtaDisabled.load(), TRUE);
  EXPECT_EQ(g_btu_mail, (std::vector<std::string>{kDmInvisible, kFmDisable, kAgDisable, kOpcDisable, kOpsDisable, kFtsDisable, kAvDisable})) << "no disable for the device manager";
  // Once enabled, the disable goes to the device manager, which reports it.
  bBtaDisabled = FALSE;
  to_enabled();
  g_btu_mail.clear();
  wake(ZOR_APPL_SHUTDOWN_EVT);
  EXPECT_EQ(bBtaDisabled.load(), FALSE);
  EXPECT_EQ(g_btu_mail, (std::vector<std::string>{kDmInvisible, kFmDisable, kAgDisable, kOpcDisable, kOpsDisable, kFtsDisable, kAvDisable, kDmDisable}));
}

TEST_F(Appl, SoftOnOffLeavesTheFmModulesAndTheGlueAlone) {
  ASSERT_EQ(property_set("service.zelk.bt.soft_onoff", "1"), 0);
  wake(ZOR_APPL_STARTUP_EVT_);
  EXPECT_EQ(take(), Calls({kSchedLock, kSchedUnlock}));
  wake(ZOR_APPL_BT_ENABLED_EVT);
  EXPECT_EQ(take(), Calls({"trace: btapp_hciutils_init: result = 0, handle = 17"}));
  wake(ZOR_APPL_SHUTDOWN_EVT);
  take();
  EXPECT_EQ(std::count(g_btu_mail.begin(), g_btu_mail.end(), kFmDisable), 0);
  EXPECT_EQ(g_btu_mail.back(), kDmDisable);
  // The switch-on enables the device manager again (which reads its files afresh); the
  // task moves on at the device manager's own enabled report, not at the signal's.
  g_btu_mail.clear();
  wake(ZOR_APPL_BT_ENABLED_EVT);
  EXPECT_EQ(g_btu_mail, std::vector<std::string>{kDmEnable});
  EXPECT_EQ(zor_appl_cb.state, ZOR_APPL_STATE_IDLE);
  g_btu_mail.clear();
  wake(ZOR_APPL_BT_ENABLED_EVT);
  EXPECT_TRUE(g_btu_mail.empty()) << "one enable per switch-on";
  EXPECT_EQ(zor_appl_cb.state, ZOR_APPL_STATE_BT_ENABLED);
  activation(true);
  wake(TASK_MBOX_1_EVT_MASK);
  EXPECT_EQ(zor_appl_cb.state, ZOR_APPL_STATE_MODULES_STARTED) << "the walk follows the property again";
}

// A message posted to the APPL task's mailbox; pool 0's free count tells whether the task
// freed it.
BT_HDR *mail(UINT16 event, std::initializer_list<UINT8> bytes = {}, UINT16 len = 0) {
  auto *p = static_cast<BT_HDR *>(GKI_getpoolbuf(GKI_POOL_ID_0));
  p->event = event;
  p->offset = 0;
  p->layer_specific = 7;
  p->len = len;
  std::copy(bytes.begin(), bytes.end(), p->data);
  return p;
}

TEST_F(Appl, MailboxMessagesAreDispatchedToTheGlueAndFreed) {
  struct Case {
    UINT16 event;
    Calls want;
  } cases[] = {
      {0x0201, {"trace: btui_security_cback(event: 7) unhandled event!"}},
      {0x0205, {"trace: BTAPP_AgHandleEvents: event 7 with 0 bytes, dropped"}},
      {0x0212, {"trace: BTAPP_AvHandleEvt( 7 )"}},
      {0x0800, {"trace: VEX_TstHandleTestModeEvent(layer: x7 NOT HANDLED)"}},  // test mode
      {0x0203, {"trace: [btapp] Unknown BTAPP_APPL_MAIL_EVT event: x203 with layer: x7"}},
      {0x0850, {}},
      {0x3000, {"trace: [btapp] Unknown MBOX0 event: x3000 with layer: x7"}},
  };
  const UINT16 free0 = GKI_poolfreecount(GKI_POOL_ID_0);
  for (const Case &c : cases) {
    GKI_send_msg(GKI_TASK_APPL, TASK_MBOX_0, mail(c.event));
    wake(TASK_MBOX_0_EVT_MASK);
    EXPECT_EQ(take(), c.want) << std::hex << c.event;
    EXPECT_EQ(GKI_poolfreecount(GKI_POOL_ID_0), free0) << std::hex << c.event;
  }
}

// Handlers installed in place of the glue: what the glue does not show today (a handler
// that keeps its message, the HCI utilities' arguments).
Calls g_calls;
UINT8 g_keep_free = 1;
UINT8 rec_msg(BT_HDR *p) {
  g_calls.push_back("msg " + std::to_string(p->event));
  return g_keep_free;
}
UINT8 rec_test(BT_HDR *p, UINT8 *) { return rec_msg(p); }
void rec_event(UINT8 code, UINT8 *, UINT8 len) { g_calls.push_back("hcievent " + std::to_string(code) + " " + std::to_string(len)); }
void rec_command(UINT16 op, UINT8 *, UINT8 len) {
  g_calls.push_back("hcicommand " + std::to_string(op) + " " + std::to_string(len));
}
constexpr tZOR_APPL_MSG_OPS kRecOps = {rec_msg, rec_msg, rec_msg, rec_test, rec_msg, rec_event, rec_command};

TEST_F(Appl, HandlersDecideWhetherTheTaskFreesAndHciCopiesKeepTheirLength) {
  zor_appl_set_msg_ops(&kRecOps);
  g_calls.clear();
  const UINT16 free0 = GKI_poolfreecount(GKI_POOL_ID_0);
  g_keep_free = 0;  // the handler keeps the message
  BT_HDR *kept = mail(0x0205);
  GKI_send_msg(GKI_TASK_APPL, TASK_MBOX_0, kept);
  wake(TASK_MBOX_0_EVT_MASK);
  EXPECT_EQ(g_calls, Calls({"msg 517"}));
  EXPECT_EQ(GKI_poolfreecount(GKI_POOL_ID_0), free0 - 1);
  GKI_freebuf(kept);
  g_keep_free = 1;
  GKI_send_msg(GKI_TASK_APPL, TASK_MBOX_0, mail(0x0801));
  wake(TASK_MBOX_0_EVT_MASK);
  EXPECT_EQ(GKI_poolfreecount(GKI_POOL_ID_0), free0);

  // Mailbox 1: HCI copies go to the HCI utilities, the length kept to what arrived.
  g_calls.clear();
  GKI_send_msg(GKI_TASK_APPL, TASK_MBOX_1, mail(0x1000, {0x0E, 200, 1, 2}, 4));  // claims more than it holds
  GKI_send_msg(GKI_TASK_APPL, TASK_MBOX_1, mail(0x1000, {0x0E}, 1));              // no length byte
  GKI_send_msg(GKI_TASK_APPL, TASK_MBOX_1, mail(0x2000, {0x03, 0x0C, 0x00}, 3));
  GKI_send_msg(GKI_TASK_APPL, TASK_MBOX_1, mail(0x2000, {0x1A, 0x0C, 9, 3}, 4));  // claims more than it holds
  GKI_send_msg(GKI_TASK_APPL, TASK_MBOX_1, mail(0x2000, {0x03, 0x0C}, 2));        // shorter than a command
  GKI_send_msg(GKI_TASK_APPL, TASK_MBOX_1, mail(0x3000));
  wake(TASK_MBOX_1_EVT_MASK);
  EXPECT_EQ(g_calls, Calls({"hcievent 14 2", "hcicommand 3075 0", "hcicommand 3098 1"}));
  EXPECT_EQ(take(), Calls({"trace: ZOR_appl_task():TASK_MBOX_1: unhandled event: x3000"}));
  EXPECT_EQ(GKI_poolfreecount(GKI_POOL_ID_0), free0);
}

TEST_F(Appl, LowPowerBlockReachesTheHciTask) {
  hcisu_h4_cb.port = 3;
  zor_appl_cfg.bt_wake_polarity = 0;
  zor_appl_cfg.host_wake_polarity = 1;
  // The HCI task's control mailbox: the request and its block.
  auto next = [this](UINT16 *event) {
    std::vector<UINT8> block;
    hci_->as([&] {
      auto *p = static_cast<BT_HDR *>(GKI_read_mbox(TASK_MBOX_2));
      if (p == nullptr) return;
      *event = p->event;
      auto *b = reinterpret_cast<tHCIS_LP_BODY *>(p->data);
      if (b->has_params == 1) block.assign(b->params, b->params + HCISU_RECFG_PARAM_LEN);
      GKI_freebuf(p);
    });
    return block;
  };
  UINT16 event = 0;
  EXPECT_EQ(btapp_HCILP_Enable(1, nullptr), 1);
  EXPECT_EQ(next(&event), std::vector<UINT8>({3, 1, 2, 2, 0, 1, 1, 1, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(event, HCIS_MSG_LP_ENABLE);
  EXPECT_EQ(btapp_HCILP_Enable(2, nullptr), 1);
  std::vector<UINT8> b = next(&event);
  ASSERT_EQ(b.size(), static_cast<size_t>(HCISU_RECFG_PARAM_LEN));
  EXPECT_EQ(b[1], 0);
  EXPECT_EQ(btapp_HCILP_Enable(0, nullptr), 1);
  EXPECT_TRUE(next(&event).empty());
  EXPECT_EQ(event, HCIS_MSG_LP_DISABLE);
}

}  // namespace
