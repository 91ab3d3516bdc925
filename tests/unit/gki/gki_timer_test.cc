// Task timers on the shared countdown, the system-tick stop, and timer lists.
#include <gtest/gtest.h>

#include <vector>

#include "gki_int.h"
#include "gki_step.h"
#include "platform_tree.h"

namespace {

class GkiTimer : public ::testing::Test {
 protected:
  void SetUp() override {
    GKI_init();
    // Both files start empty, so a test can read back exactly what the tick call-back wrote, and
    // an empty read means that no write took place.
    tree_.write_file("/sys/power/wake_lock", "");
    tree_.write_file("/sys/power/wake_unlock", "");
  }
  // Takes (and clears) the event bits posted to a task slot.
  UINT16 take(UINT8 task) { return GKI_step_take(task, 0xFFFF); }
  // Advances one tick at a time and records the ticks at which bits of task fired.
  std::vector<int> run(int ticks, UINT8 task, UINT16 bit, int *now) {
    // The caller owns the clock: now carries on over successive runs, so the recorded ticks are
    // counted from the start of the test and not from this call.
    std::vector<int> fired;
    for (int i = 0; i < ticks; ++i) {
      GKI_timer_update(1);
      ++*now;
      if (take(task) & bit) fired.push_back(*now);
    }
    return fired;
  }
  PlatformTree tree_;
};

TEST_F(GkiTimer, ZeroTicksIsOneTick) {
  gki_start_timer_for(GKI_TASK_BTU, TIMER_0, 0, FALSE);
  GKI_timer_update(1);
  EXPECT_EQ(take(GKI_TASK_BTU), GKI_EVT_TIMER_0);
  GKI_timer_update(5);
  EXPECT_EQ(take(GKI_TASK_BTU), 0);  // one-shot
  EXPECT_FALSE(gki_timers_is_timer_running());
}

TEST_F(GkiTimer, ContinuousTimerReloads) {
  int now = 0;
  gki_start_timer_for(GKI_TASK_HCI, TIMER_1, 10, TRUE);
  EXPECT_EQ(run(35, GKI_TASK_HCI, GKI_EVT_TIMER_1, &now), (std::vector<int>{10, 20, 30}));
  gki_stop_timer_for(GKI_TASK_HCI, TIMER_1);
  // Without the stop the timer would fire at 40 and 50, both within this run over ticks 36 to 55.
  EXPECT_TRUE(run(20, GKI_TASK_HCI, GKI_EVT_TIMER_1, &now).empty());
}

TEST_F(GkiTimer, LaterShorterTimerShortensTheCountdown) {
  int now = 0;
  gki_start_timer_for(GKI_TASK_BTU, TIMER_0, 10, FALSE);
  run(3, GKI_TASK_BTU, GKI_EVT_TIMER_0, &now);
  // Three ticks have gone, so this one is due at 3 + 5 = 8 and overtakes the first, which has 7
  // left and must still fire at 10. The running countdown has to drop from 7 to 5 without losing
  // the ticks already passed.
  gki_start_timer_for(GKI_TASK_APPL, TIMER_2, 5, FALSE);
  std::vector<int> a, b;
  for (int i = 0; i < 12; ++i) {
    GKI_timer_update(1);
    ++now;
    if (take(GKI_TASK_BTU) & GKI_EVT_TIMER_0) a.push_back(now);
    if (take(GKI_TASK_APPL) & GKI_EVT_TIMER_2) b.push_back(now);
  }
  EXPECT_EQ(a, std::vector<int>{10});
  EXPECT_EQ(b, std::vector<int>{8});
  EXPECT_EQ(GKI_get_tick_count() - gki_cb.com.OSTicks.load(), 0u);
}

TEST_F(GkiTimer, BadTimerNumbersAreIgnored) {
  gki_start_timer_for(GKI_TASK_BTU, 3, 1, FALSE);
  EXPECT_FALSE(gki_timers_is_timer_running());
  GKI_start_timer(TIMER_0, 1, FALSE);  // not a task: ignored
  EXPECT_FALSE(gki_timers_is_timer_running());
}

TEST_F(GkiTimer, TickStopsTenTicksAfterLastTimerAndWakeLockFollows) {
  GKI_timer_queue_register_callback(gki_system_tick_start_stop_cback);
  gki_start_timer_for(GKI_TASK_BTU, TIMER_0, 3, TRUE);
  EXPECT_EQ(tree_.read_file("/sys/power/wake_lock"), "zelk_vexd\n");
  EXPECT_TRUE(tree_.log_contains(">>> START GKI_timer_update(), wake_lock_count:1"));
  GKI_timer_update(1);
  gki_stop_timer_for(GKI_TASK_BTU, TIMER_0);
  EXPECT_EQ(gki_cb.com.OSTicksTilStop, GKI_DELAY_STOP_SYS_TICK);
  // The delay is counted in ticks: after nine the lock is still held, and the tenth runs the
  // call-back that releases it.
  for (int i = 0; i < 9; ++i) GKI_timer_update(1);
  EXPECT_EQ(tree_.read_file("/sys/power/wake_unlock"), "");
  GKI_timer_update(1);
  EXPECT_EQ(tree_.read_file("/sys/power/wake_unlock"), "zelk_vexd\n");
  EXPECT_TRUE(tree_.log_contains(">>> STOP GKI_timer_update(), wake_lock_count:0"));
  EXPECT_FALSE(gki_cb.com.system_tick_running);
  pthread_mutex_lock(gki_tick_mutex());
  EXPECT_EQ(gki_cb.os.no_timer_suspend, 0);
  EXPECT_FALSE(gki_cb.os.wakelock_held);
  pthread_mutex_unlock(gki_tick_mutex());

  // The next start takes the wake lock again.
  gki_start_timer_for(GKI_TASK_HCI, TIMER_2, 2, FALSE);
  EXPECT_EQ(tree_.read_file("/sys/power/wake_lock"), "zelk_vexd\nzelk_vexd\n");
  pthread_mutex_lock(gki_tick_mutex());
  EXPECT_EQ(gki_cb.os.no_timer_suspend, 1);
  pthread_mutex_unlock(gki_tick_mutex());

  // A start during the 10 ticks cancels the pending stop without a call-back.
  gki_stop_timer_for(GKI_TASK_HCI, TIMER_2);
  for (int i = 0; i < 5; ++i) GKI_timer_update(1);
  // Five of the ten ticks are gone. The period of 50 outlasts the 20 updates below, so the timer
  // stays running and nothing but the old stop, had it survived, could release the lock.
  gki_start_timer_for(GKI_TASK_HCI, TIMER_2, 50, FALSE);
  EXPECT_EQ(gki_cb.com.OSTicksTilStop, 0);
  for (int i = 0; i < 20; ++i) GKI_timer_update(1);
  EXPECT_EQ(tree_.read_file("/sys/power/wake_lock"), "zelk_vexd\nzelk_vexd\n");
  EXPECT_EQ(tree_.read_file("/sys/power/wake_unlock"), "zelk_vexd\n");
}

TEST_F(GkiTimer, ExpiredOneShotDoesNotStopTheTick) {
  GKI_timer_queue_register_callback(gki_system_tick_start_stop_cback);
  gki_start_timer_for(GKI_TASK_BTU, TIMER_0, 1, FALSE);
  // One tick expires the timer and the other 29 go well past the ten-tick delay. Expiry does not
  // begin that delay; in these tests it takes a stop call.
  for (int i = 0; i < 30; ++i) GKI_timer_update(1);
  EXPECT_TRUE(gki_cb.com.system_tick_running);
  EXPECT_EQ(tree_.read_file("/sys/power/wake_unlock"), "");
}

// ---- Timer lists ----------------------------------------------------------------------

struct GkiTimerList : public ::testing::Test {
  GkiTimerList() {
    GKI_init();
    GKI_init_timer_list(&list);
    for (auto &e : entries) GKI_init_timer_list_entry(&e);
  }
  void add(int i, INT32 ticks) {
    // The time is given from now; the insert turns it into the distance from the entry before, so
    // afterwards ticks holds this value only at the head.
    entries[i].ticks = ticks;
    GKI_add_to_timer_list(&list, &entries[i]);
  }
  std::vector<INT32> deltas() const {
    std::vector<INT32> d;
    for (auto *p = list.p_first; p; p = p->p_next) d.push_back(p->ticks);
    return d;
  }
  std::vector<int> order() const {
    std::vector<int> o;
    for (auto *p = list.p_first; p; p = p->p_next) o.push_back(static_cast<int>(p - entries));
    return o;
  }
  PlatformTree tree;
  tGKI_TIMER_LIST list;
  tGKI_TIMER_ENTRY entries[5];
};

TEST_F(GkiTimerList, InsertKeepsDeltas) {
  struct Case {
    INT32 ticks;
    std::vector<INT32> deltas;
    std::vector<int> order;
  };
  // Each case adds 5, then 12, then ticks. For 8 the list 5, 7 is split: the new entry gets 8 - 5
  // = 3 and its successor drops from 7 to 12 - 8 = 4, giving 5, 3, 4.
  const Case cases[] = {
      {8, {5, 3, 4}, {0, 2, 1}},   // in the middle
      {12, {5, 7, 0}, {0, 1, 2}},  // with the last: after it
      {5, {5, 0, 7}, {2, 0, 1}},   // with the first: before it
      {20, {5, 7, 8}, {0, 1, 2}},
      {1, {1, 4, 7}, {2, 0, 1}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.ticks);
    GKI_init_timer_list(&list);
    for (auto &e : entries) GKI_init_timer_list_entry(&e);
    add(0, 5);
    add(1, 12);
    add(2, c.ticks);
    EXPECT_EQ(deltas(), c.deltas);
    EXPECT_EQ(order(), c.order);
    // last_ticks is the sum of the deltas, the time at which the tail expires: 5 + 7 + 8 = 20 for
    // the case of 20, and 12 for the others.
    EXPECT_EQ(list.last_ticks, std::max(12, c.ticks));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(GKI_get_remaining_ticks(&list, &entries[i]), i == 0 ? 5 : i == 1 ? 12 : c.ticks);
  }
  entries[3].ticks = -1;  // not set: not inserted
  GKI_add_to_timer_list(&list, &entries[3]);
  EXPECT_EQ(entries[3].in_use, 0);
  EXPECT_EQ(GKI_get_remaining_ticks(&list, &entries[3]), 0);
  EXPECT_TRUE(tree.log_contains("GKI_get_remaining_ticks: timer entry is not active"));
}

TEST_F(GkiTimerList, UpdateCountsExpiredHeadEntries) {
  add(0, 5);
  add(1, 12);
  add(2, 8);
  // The deltas are 5, 3, 4. The 6 ticks use up the head's 5 and the 1 left over comes off the
  // next, 3 - 1 = 2; the third is untouched.
  EXPECT_EQ(GKI_update_timer_list(&list, 6), 1);
  EXPECT_EQ(deltas(), (std::vector<INT32>{0, 2, 4}));
  // Expired entries stay linked at zero until removed, and a later update counts them again: the
  // result is the total of expired entries, 2 here, not those new in this call.
  EXPECT_EQ(GKI_update_timer_list(&list, 2), 2);
  EXPECT_EQ(deltas(), (std::vector<INT32>{0, 0, 4}));
  EXPECT_EQ(list.last_ticks, 4);
  EXPECT_EQ(GKI_update_timer_list(&list, 100), 3);
  EXPECT_EQ(list.last_ticks, 0);
  // A new entry is counted from now, passing the expired ones.
  add(3, 3);
  EXPECT_EQ(deltas(), (std::vector<INT32>{0, 0, 0, 3}));
}

// Entries that expire at the same time hold a zero delta behind the first: one update
// expires them all, not one per update.
TEST_F(GkiTimerList, UpdateCountsEntriesExpiringTogether) {
  add(0, 2);
  add(1, 2);
  add(2, 2);
  add(3, 5);
  EXPECT_EQ(deltas(), (std::vector<INT32>{2, 0, 0, 3}));
  EXPECT_EQ(GKI_update_timer_list(&list, 1), 0);
  EXPECT_EQ(GKI_update_timer_list(&list, 1), 3);
  EXPECT_EQ(deltas(), (std::vector<INT32>{0, 0, 0, 3}));
  GKI_remove_from_timer_list(&list, &entries[0]);
  GKI_remove_from_timer_list(&list, &entries[1]);
  GKI_remove_from_timer_list(&list, &entries[2]);
  // Each removed entry hands on a delta of 0, so the fourth still has its full 3 ticks: 2 leave 1,
  // and the next update expires it.
  EXPECT_EQ(GKI_update_timer_list(&list, 2), 0);
  EXPECT_EQ(GKI_update_timer_list(&list, 1), 1);
}

TEST_F(GkiTimerList, RemoveGivesDeltaToSuccessor) {
  add(0, 5);
  add(1, 12);
  add(2, 8);
  GKI_remove_from_timer_list(&list, &entries[2]);  // the middle
  // The removed 3 is added to the 4 behind it, so entry 1 still expires at 5 + 7 = 12.
  EXPECT_EQ(deltas(), (std::vector<INT32>{5, 7}));
  EXPECT_EQ(entries[2].in_use, 0);
  EXPECT_EQ(entries[2].ticks, GKI_TIMER_ENTRY_IDLE_TICKS);
  EXPECT_EQ(entries[2].p_next, nullptr);
  GKI_remove_from_timer_list(&list, &entries[2]);  // not listed: left alone
  EXPECT_EQ(deltas(), (std::vector<INT32>{5, 7}));
  GKI_remove_from_timer_list(&list, &entries[1]);  // the last
  EXPECT_EQ(list.last_ticks, 5);
  EXPECT_EQ(list.p_last, &entries[0]);
  EXPECT_FALSE(GKI_timer_queue_empty());
  GKI_remove_from_timer_list(&list, &entries[0]);
  EXPECT_EQ(list.p_first, nullptr);
  EXPECT_EQ(list.p_last, nullptr);
  EXPECT_TRUE(GKI_timer_queue_empty());
  // An entry in use but not in this list.
  tGKI_TIMER_LIST other;
  GKI_init_timer_list(&other);
  add(0, 4);
  entries[1].ticks = 9;
  GKI_add_to_timer_list(&other, &entries[1]);
  EXPECT_EQ(GKI_get_remaining_ticks(&list, &entries[1]), 0);
  EXPECT_TRUE(tree.log_contains("GKI_get_remaining_ticks: No timer entry in the list"));
}

TEST_F(GkiTimerList, ParamHoldsAPointer) {
  static int owner;
  entries[0].param = reinterpret_cast<uintptr_t>(&owner);
  add(0, 1);
  GKI_update_timer_list(&list, 1);
  // The update leaves the expired entry at the head, so its param can be read there; the field
  // must be wide enough to give the whole pointer back.
  EXPECT_EQ(reinterpret_cast<int *>(list.p_first->param), &owner);
}

}  // namespace
