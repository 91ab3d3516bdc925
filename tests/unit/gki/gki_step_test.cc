// Stepped tasks: a slot with no thread, whose events a test takes and hands to a pass.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "gki.h"
#include "gki_step.h"
#include "kit_step.h"
#include "platform_tree.h"

namespace {

// Drives GKI tasks that own no thread, so a test decides when each one runs. Posted mail, events
// and timer ticks only set pending bits on the slot; the test then takes those bits itself, or
// kit::StepTask hands them to a callback as one pass. A slot must be created after GKI_init,
// directly or through a StepTask, before it can be stepped.
class GkiStep : public ::testing::Test {
 protected:
  void SetUp() override { GKI_init(); }
  void TearDown() override { GKI_shutdown(); }
  PlatformTree tree_;
};

TEST_F(GkiStep, MailAndEventsWaitUntilTakenAndAreTakenOnce) {
  ASSERT_EQ(GKI_step_create_task(GKI_TASK_BTU, "BTU"), 0);
  EXPECT_EQ(GKI_step_take(GKI_TASK_BTU, 0xFFFF), 0);
  GKI_send_msg(GKI_TASK_BTU, TASK_MBOX_1, GKI_getbuf(10));
  GKI_send_event(GKI_TASK_BTU, 0x0400);
  // Only the bits of the flag are taken; the rest stay pending.
  EXPECT_EQ(GKI_step_take(GKI_TASK_BTU, TASK_MBOX_1_EVT_MASK), TASK_MBOX_1_EVT_MASK);
  EXPECT_EQ(GKI_step_take(GKI_TASK_BTU, 0xFFFF), static_cast<UINT16>(0x0400 | TASK_MBOX_1_EVT_MASK))
      << "mail still in the mailbox counts again, as in GKI_wait";
  UINT8 outer = GKI_step_enter(GKI_TASK_BTU);  // a task reads its own mailboxes
  void *p = GKI_read_mbox(TASK_MBOX_1);
  GKI_step_leave(outer);
  ASSERT_NE(p, nullptr);
  GKI_freebuf(p);
  // With the mailbox empty its bit is not raised again, and the earlier take already cleared
  // 0x0400.
  EXPECT_EQ(GKI_step_take(GKI_TASK_BTU, 0xFFFF), 0);
  EXPECT_EQ(GKI_step_create_task(GKI_MAX_TASKS, "X"), 1);
  EXPECT_EQ(GKI_step_take(GKI_MAX_TASKS, 0xFFFF), 0);
}

TEST_F(GkiStep, EnterActsAsTheTaskAndLeaveRestores) {
  ASSERT_EQ(GKI_step_create_task(GKI_TASK_HCI, "HCI"), 0);
  ASSERT_EQ(GKI_step_create_task(GKI_TASK_BTU, "BTU"), 0);
  UINT8 outer = GKI_step_enter(GKI_TASK_HCI);
  EXPECT_EQ(outer, GKI_INVALID_TASK);
  EXPECT_EQ(GKI_get_taskid(), GKI_TASK_HCI);
  UINT8 inner = GKI_step_enter(GKI_TASK_BTU);  // nested: one task's pass runs another's code
  EXPECT_EQ(inner, GKI_TASK_HCI);
  EXPECT_STREQ(GKI_map_taskname(GKI_MAP_OWN_TASK), "BTU");
  // Leave puts back the id its matching enter returned, so nested pairs must unwind innermost
  // first: here to HCI, then to GKI_INVALID_TASK.
  GKI_step_leave(inner);
  EXPECT_EQ(GKI_get_taskid(), GKI_TASK_HCI);
  GKI_step_leave(outer);
  EXPECT_EQ(GKI_get_taskid(), GKI_INVALID_TASK);
}

TEST_F(GkiStep, TimersOfASteppedTaskFireOnTheManualTick) {
  std::vector<UINT16> passes;
  kit::StepTask t(GKI_TASK_BTU, "BTU", [&](UINT16 e) { passes.push_back(e); });
  ASSERT_TRUE(t.ok());
  // GKI_start_timer names no task and acts on the calling one, so it has to run as the stepped
  // task.
  t.as([] { GKI_start_timer(TIMER_0, 3, TRUE); });
  EXPECT_TRUE(GKI_step_timer_running(GKI_TASK_BTU, TIMER_0));
  EXPECT_EQ(GKI_step_timer_reload(GKI_TASK_BTU, TIMER_0), 3);
  for (int tick = 1; tick <= 6; ++tick) ASSERT_TRUE(kit::tick({&t}, 1));
  // Six single ticks at a reload of 3 give 6 / 3 = 2 expiries, hence two passes.
  EXPECT_EQ(passes, (std::vector<UINT16>{TIMER_0_EVT_MASK, TIMER_0_EVT_MASK}));
  t.as([] { GKI_stop_timer(TIMER_0); });
  EXPECT_FALSE(GKI_step_timer_running(GKI_TASK_BTU, TIMER_0));
  EXPECT_FALSE(GKI_step_timer_running(GKI_TASK_BTU, GKI_NUM_TIMERS));
}

TEST_F(GkiStep, SettleRunsTasksThatWakeEachOtherAndBoundsALoop) {
  int hops = 0;
  kit::StepTask a(GKI_TASK_HCI, "HCI", [&](UINT16) {
    // Passes 1 to 4 wake BTU, which wakes HCI again; pass 5 sends nothing, so both go idle and
    // settle returns true.
    if (++hops < 5) GKI_send_event(GKI_TASK_BTU, 0x0100);
  });
  kit::StepTask b(GKI_TASK_BTU, "BTU", [&](UINT16) { GKI_send_event(GKI_TASK_HCI, 0x0100); });
  GKI_send_event(GKI_TASK_HCI, 0x0100);
  EXPECT_TRUE(kit::settle({&a, &b}));
  EXPECT_EQ(hops, 5);
  // Two tasks that never stop waking each other: the bound reports it.
  kit::StepTask c(GKI_TASK_APPL, "APPL", [](UINT16) { GKI_send_event(GKI_TASK_APPL, 0x0100); });
  GKI_send_event(GKI_TASK_APPL, 0x0100);
  EXPECT_FALSE(kit::settle({&c}, 50));
}

TEST_F(GkiStep, WaitWakesOnAnEventFromAnotherThreadAndTimesOut) {
  ASSERT_EQ(GKI_step_create_task(GKI_TASK_HCI, "HCI"), 0);
  EXPECT_EQ(GKI_step_wait(GKI_TASK_HCI, 0xFFFF, 10), 0);
  std::thread reader([] { GKI_send_event(GKI_TASK_HCI, 0x0010); });
  // The event may land before or during this wait; the bit stays pending, so either order gives
  // 0x0010.
  EXPECT_EQ(GKI_step_wait(GKI_TASK_HCI, 0x0010, 60000), 0x0010);
  reader.join();
  EXPECT_EQ(GKI_step_take(GKI_TASK_HCI, 0xFFFF), 0x0010) << "a wait does not take";
}

TEST_F(GkiStep, ShutdownEndsASteppedSlotAndItsPassTakesTheShutdownBit) {
  UINT16 last = 0;
  kit::StepTask t(GKI_TASK_BTU, "BTU", [&](UINT16 e) { last = e; });
  GKI_shutdown();  // nothing to join
  // Ending the slot leaves its shutdown bit to be taken, so one more pass still runs.
  EXPECT_TRUE(t.step());
  EXPECT_EQ(last & GKI_EVT_SHUTDOWN, GKI_EVT_SHUTDOWN);
  void *p = GKI_getbuf(10);
  GKI_send_msg(GKI_TASK_BTU, TASK_MBOX_0, p);  // the slot is dead: freed, not queued
  EXPECT_FALSE(t.step());
}

}  // namespace
