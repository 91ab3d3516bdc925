// The BTU task: start-up, mailbox routing by class, the seconds and quick lists, registered
// timers and the event-range registry. Time is driven with GKI_timer_update.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstddef>
#include <cstring>
#include <thread>

#include "bt_trace.h"
#include "btu.h"
#include "btu_fixture.h"
#include "btu_int.h"
#include "gki_step.h"
#include "kit_wait.h"
#include "platform_tree.h"

namespace btu_test {
namespace {

std::string pstr(const void *p) {
  char b[32];
  std::snprintf(b, sizeof(b), "%p", p);
  return b;
}

bool timer_running(UINT8 tnum) { return GKI_step_timer_running(GKI_TASK_BTU, tnum); }

// The layers find the control block a timer belongs to in the entry's parameter. The
// entries the tests start carry an idle (all-zero) block, as a layer's timer finds a block
// no longer in use, so the real handlers have nothing to act on.
alignas(std::max_align_t) unsigned char g_idle_cb[8192];
uintptr_t idle_cb() { return reinterpret_cast<uintptr_t>(g_idle_cb); }

TEST(BtuStartUp, InitCoreCallsTheLayersInOrder) {
  btu_rec::clear();
  btu_rec::observe();
  btu_init_core();
  btu_rec::observe(false);
  EXPECT_EQ(btu_rec::take(), (std::vector<std::string>{"btm_init()", "l2c_init()", "sdp_init()",
                                                       "btm_discovery_db_init()"}));
}

TEST(BtuStartUp, ZorInitSetsTheDefaults) {
  ZOR_Init();
  EXPECT_EQ(btu_cb.trace_level, 2);
  EXPECT_EQ(btu_cb.hci_cmd_cb[0].cmd_credits, 1);
  EXPECT_EQ(BTU_AclPktSize(), 676);
  EXPECT_EQ(BTU_SetTraceLevel(255), 2);
  EXPECT_EQ(BTU_SetTraceLevel(5), 5);
  EXPECT_EQ(btu_cb.trace_level, 5);
}

kit::Signal g_early_sig;
int g_early = 0;
void early_cb(BT_HDR *p) {
  g_early_sig.update([] { ++g_early; });
  GKI_freebuf(p);
}

BT_HDR *msg(UINT16 event, UINT8 b0 = 0);

// The task's own thread entry, as production runs it: the start-up wait and the first pass.
TEST(BtuStartUp, MailPostedBeforeTheTransportIsUpIsRead) {
  PlatformTree tree;
  GKI_init();
  ZOR_Init();
  btu_rec::clear();
  g_early_sig.update([] { g_early = 0; });
  btu_rec::observe();
  btu_register_event_range(0x4600, early_cb);
  ASSERT_EQ(GKI_create_task(btu_task, GKI_TASK_BTU, "BTU", nullptr, 0), 0);
  // Both set the same bit before the task's first wait returns.
  GKI_send_msg(GKI_TASK_BTU, TASK_MBOX_0, msg(0x4600));
  GKI_send_event(GKI_TASK_BTU, 0x0001);
  EXPECT_TRUE(g_early_sig.wait([] { return g_early == 1; }));
  GKI_shutdown();
  EXPECT_EQ(g_early, 1);
  btu_rec::observe(false);
  std::vector<std::string> start = btu_rec::take();
  EXPECT_NE(std::find(start.begin(), start.end(), "bta_sys_init()"), start.end());
}

BT_HDR *msg(UINT16 event, UINT8 b0) {
  auto *p = static_cast<BT_HDR *>(GKI_getbuf(32));
  p->event = event;
  p->len = 1;
  p->offset = 0;
  p->layer_specific = 0;
  p->data[0] = b0;
  return p;
}

TEST_F(BtuTask, MailboxZeroRoutesByClass) {
  struct Case {
    UINT16 event;
    std::string line;
  } cases[] = {
      {0x1100, "l2c_rcv_acl_data(len=1)"},   {0x1200, "btm_route_sco_data(len=1)"},
      {0x1900, "l2c_link_segments_xmitted(len=1)"}, {0x3100, "obx_cl_proc_evt()"},
      {0x3200, "obx_sr_proc_evt()"},         {0x3A00, "sap_proc_btu_event()"},
      {0x6100, "bpp_pr_proc_event()"},       {0x6200, "bpp_snd_proc_event()"},
      {0x6300, "bip_proc_btu_event()"},
  };
  UINT16 free0 = GKI_poolfreecount(0);
  for (const Case &c : cases) {
    GKI_send_msg(GKI_TASK_BTU, TASK_MBOX_0, msg(c.event));
    EXPECT_EQ(rec(), std::vector<std::string>{c.line}) << std::hex << c.event;
  }
  // An unknown class is freed and nothing else happens.
  GKI_send_msg(GKI_TASK_BTU, TASK_MBOX_0, msg(0x4200));
  EXPECT_TRUE(rec().empty());
  EXPECT_EQ(GKI_poolfreecount(0), free0);
}

std::atomic<int> g_range_hits{0};
void range_cb(BT_HDR *p) {
  ++g_range_hits;
  GKI_freebuf(p);
}
void range_cb2(BT_HDR *p) {
  g_range_hits += 100;
  GKI_freebuf(p);
}

TEST_F(BtuTask, EventRangeRegistry) {
  g_range_hits = 0;
  on_btu([] { btu_register_event_range(0x4200, range_cb); });
  GKI_send_msg(GKI_TASK_BTU, TASK_MBOX_0, msg(0x4201));
  settle();
  EXPECT_EQ(g_range_hits, 1);
  // The same class gets the new call-back in its slot.
  on_btu([] { btu_register_event_range(0x4200, range_cb2); });
  GKI_send_msg(GKI_TASK_BTU, TASK_MBOX_0, msg(0x4200));
  settle();
  EXPECT_EQ(g_range_hits, 101);
  on_btu([] { btu_deregister_event_range(0x4200); });
  GKI_send_msg(GKI_TASK_BTU, TASK_MBOX_0, msg(0x4200));
  settle();
  EXPECT_EQ(g_range_hits, 101);
  // Six slots; a seventh class is not taken.
  on_btu([] {
    for (UINT16 c = 0x7000; c < 0x7700; c += 0x100) btu_register_event_range(c, range_cb);
  });
  int taken = 0;
  for (const tBTU_EVENT_REG &r : btu_cb.event_reg) taken += r.event_cb == range_cb;
  EXPECT_EQ(taken, 6);
  EXPECT_EQ(btu_cb.event_reg[5].event_range, 0x7500);
}

TEST_F(BtuTask, MailboxTwoAndTimerOneGoToTheApplicationLayer) {
  GKI_send_msg(GKI_TASK_BTU, TASK_MBOX_2, msg(0x1234));
  EXPECT_EQ(rec(), std::vector<std::string>{"bta_sys_event(0x1234)"});
  GKI_send_event(GKI_TASK_BTU, TIMER_1_EVT_MASK);
  EXPECT_EQ(rec(), std::vector<std::string>{"bta_sys_timer_update()"});
}

TEST_F(BtuTask, SecondsTimerOnTheBtuTaskRunsTimerZeroWhileListed) {
  tGKI_TIMER_ENTRY tle{};
  on_btu([&] { btu_start_timer(&tle, BTU_TMR_BTM_ACL, 5); });
  EXPECT_TRUE(timer_running(TIMER_0));
  EXPECT_EQ(GKI_step_timer_reload(GKI_TASK_BTU, TIMER_0), 10);
  seconds(4);
  EXPECT_TRUE(rec().empty());
  seconds(1);
  EXPECT_EQ(rec(), std::vector<std::string>{"btm_acl_timeout(" + pstr(&tle) + ")"});
  EXPECT_FALSE(timer_running(TIMER_0));
  EXPECT_FALSE(tle.in_use);
}

TEST_F(BtuTask, StartFromAnotherTaskPostsOneStartMessage) {
  tGKI_TIMER_ENTRY a{}, b{};
  // Off the BTU task, and the BTU task not stepped: the posted messages wait in its mailbox.
  UINT16 before = GKI_poolfreecount(0);
  btu_start_timer(&a, BTU_TMR_BTM_ACL, 2);  // list empty: one 0x3E00 message
  btu_start_timer(&b, BTU_TMR_BTM_ACL, 3);  // list not empty: nothing posted
  UINT16 after = GKI_poolfreecount(0);
  EXPECT_EQ(before - after, 1);
  EXPECT_FALSE(timer_running(TIMER_0));
  settle();
  EXPECT_TRUE(timer_running(TIMER_0));
  seconds(3);
  EXPECT_EQ(rec(), (std::vector<std::string>{"btm_acl_timeout(" + pstr(&a) + ")",
                                             "btm_acl_timeout(" + pstr(&b) + ")"}));
  EXPECT_FALSE(timer_running(TIMER_0));
}

TEST_F(BtuTask, RestartMovesTheEntryAndItExpiresOnce) {
  tGKI_TIMER_ENTRY tle{};
  on_btu([&] { btu_start_timer(&tle, BTU_TMR_BTM_ACL, 2); });
  seconds(1);
  on_btu([&] { btu_start_timer(&tle, BTU_TMR_BTM_ACL, 3); });
  seconds(2);
  EXPECT_TRUE(rec().empty());
  seconds(1);
  EXPECT_EQ(rec().size(), 1u);
  seconds(3);
  EXPECT_TRUE(rec().empty());
}

TEST_F(BtuTask, StopOnTheBtuTaskStopsTimerZeroWhenTheListEmpties) {
  tGKI_TIMER_ENTRY tle{};
  on_btu([&] { btu_start_timer(&tle, BTU_TMR_BTM_ACL, 2); });
  on_btu([&] { btu_stop_timer(&tle); });
  EXPECT_FALSE(timer_running(TIMER_0));
  // From another thread the timer keeps running until its next expiry finds the list empty.
  on_btu([&] { btu_start_timer(&tle, BTU_TMR_BTM_ACL, 2); });
  btu_stop_timer(&tle);
  EXPECT_TRUE(timer_running(TIMER_0));
  seconds(1);
  EXPECT_FALSE(timer_running(TIMER_0));
  EXPECT_TRUE(rec().empty());
}

void user_func(tGKI_TIMER_ENTRY *p) { btu_rec::record("user_func(" + pstr(p) + ")"); }
std::atomic<int> g_reg_hits{0};
void reg_cb(tGKI_TIMER_ENTRY *) { ++g_reg_hits; }

TEST_F(BtuTask, ExpiredEntriesReachTheirLayerByType) {
  static tGKI_TIMER_ENTRY tle[24];
  struct Case {
    UINT16 type;
    std::string prefix;
  } cases[] = {
      {1, "btm_dev_timeout("},          {2, "l2c_process_timeout(type=2,"},
      {3, "l2c_process_timeout(type=3,"}, {4, "l2c_process_timeout(type=4,"},
      {5, "sdp_conn_timeout("},         {8, "btm_discovery_timeout()"},
      {9, "btm_acl_timeout("},          {10, "btm_inq_rmt_name_failed()"},
      {11, "rfcomm_process_timeout(type=11,"}, {12, "rfcomm_process_timeout(type=12,"},
      {22, "user_func("},               {50, "bnep_process_timeout("},
      {51, "obx_cl_timeout("},          {52, "obx_sr_timeout("},
      {61, "avdt_process_timeout(type=61,"}, {64, "avdt_process_timeout(type=64,"},
      {66, "hidh_proc_repage_timeout("}, {68, "sap_process_timeout()"},
      {78, "l2c_process_timeout(type=78,"}, {79, "l2c_process_timeout(type=79,"},
  };
  int i = 0;
  for (const Case &c : cases) {
    tGKI_TIMER_ENTRY *p = &tle[i++];
    *p = {};
    p->param = c.type == BTU_TMR_USER_FUNC ? reinterpret_cast<uintptr_t>(&user_func) : idle_cb();
    on_btu([&] { btu_start_timer(p, c.type, 1); });
    seconds(1);
    std::vector<std::string> got = rec();
    ASSERT_EQ(got.size(), 1u) << c.type;
    EXPECT_EQ(got[0].rfind(c.prefix, 0), 0u) << got[0];
  }
  // Unknown types: a registered entry's call-back runs, any other is dropped.
  g_reg_hits = 0;
  static tGKI_TIMER_ENTRY reg, other;
  reg = other = tGKI_TIMER_ENTRY{};
  on_btu([&] {
    btu_register_timer(&reg, 30, 1, reg_cb);
    btu_start_timer(&other, 30, 1);
  });
  seconds(1);
  EXPECT_EQ(g_reg_hits, 1);
  EXPECT_TRUE(rec().empty());
}

TEST_F(BtuTask, ThirdRegisteredTimerIsNeitherRegisteredNorStarted) {
  static tGKI_TIMER_ENTRY a, b, c;  // still listed when the task shuts down
  a = b = c = tGKI_TIMER_ENTRY{};
  on_btu([&] {
    btu_register_timer(&a, 30, 5, reg_cb);
    btu_register_timer(&b, 31, 5, reg_cb);
    btu_register_timer(&c, 32, 5, reg_cb);
  });
  EXPECT_TRUE(a.in_use);
  EXPECT_TRUE(b.in_use);
  EXPECT_FALSE(c.in_use);
  on_btu([&] { btu_deregister_timer(&a); });
  EXPECT_FALSE(a.in_use);
  EXPECT_EQ(btu_cb.timer_reg[0].p_tle, nullptr);
}

TEST_F(BtuTask, QuickListActsOnItsTypesAndStopsTimerTwo) {
  tGKI_TIMER_ENTRY chnl{}, fcr{}, lp{}, other{};
  chnl.param = fcr.param = idle_cb();
  // The low-power code (linked for real) puts the device to sleep when its entry expires.
  tHCILP_CB &lpcb = btu_cb.hcilp_cb;
  lpcb.enabled = 1;
  lpcb.tx_done = 1;
  lpcb.sleep_state = HCILP_SLEEP_TIMER;
  on_btu([&] {
    btu_start_quick_timer(&chnl, BTU_TMR_L2CAP_CHNL, 1);
    btu_start_quick_timer(&fcr, BTU_TMR_L2CAP_FCR, 2);
    btu_start_quick_timer(&lp, BTU_TMR_HCILP, 2);
    btu_start_quick_timer(&other, BTU_TMR_BTM_ACL, 3);
  });
  EXPECT_TRUE(timer_running(TIMER_2));
  tick(1);
  EXPECT_EQ(rec(), std::vector<std::string>{"l2c_process_timeout(type=3," + pstr(&chnl) + ")"});
  EXPECT_EQ(lpcb.sleep_state, HCILP_SLEEP_TIMER);
  tick(1);
  EXPECT_EQ(rec(), std::vector<std::string>{"l2c_process_timeout(type=78," + pstr(&fcr) + ")"});
  EXPECT_EQ(lpcb.sleep_state, HCILP_SLEEP_ASLEEP);
  tick(1);
  EXPECT_TRUE(rec().empty());  // dropped
  EXPECT_FALSE(other.in_use);
  EXPECT_FALSE(timer_running(TIMER_2));
}

TEST_F(BtuTask, ThreadsStartingTimersWhileTheListAges) {
  constexpr int kThreads = 4, kEntries = 8, kRounds = 300;
  static tGKI_TIMER_ENTRY tle[kThreads][kEntries];
  std::memset(tle, 0, sizeof(tle));
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r) {
        tGKI_TIMER_ENTRY *p = &tle[t][r % kEntries];
        if (r % 5 == 4) btu_stop_timer(p);
        else btu_start_timer(p, BTU_TMR_BTM_ACL, 1 + r % 3);
      }
    });
  }
  // The test thread is the clock and the BTU task: it ages the list while the threads
  // start and stop their entries.
  std::thread joiner([&] {
    for (auto &th : threads) th.join();
    stop = true;
  });
  while (!stop) tick(10);
  joiner.join();
  idle();
  seconds(4);
  // Every entry has expired or been stopped; the list is empty and consistent.
  GKI_disable();
  EXPECT_EQ(btu_cb.timer_queue.p_first, nullptr);
  GKI_enable();
  for (auto &row : tle)
    for (auto &e : row) EXPECT_FALSE(e.in_use);
  btu_rec::take();
}

TEST_F(BtuTask, ShutdownEmptiesTheSecondsList) {
  tGKI_TIMER_ENTRY tle{};
  on_btu([&] { btu_start_timer(&tle, BTU_TMR_BTM_ACL, 30); });
  GKI_shutdown();
  EXPECT_TRUE(btu_->step());  // the pass that takes the shutdown event
  EXPECT_FALSE(tle.in_use);
  EXPECT_FALSE(btu_->step());
  SetUp();  // TearDown shuts down again
}

}  // namespace
}  // namespace btu_test
