// Tasks, events, mailboxes across threads, shutdown and the tick loop.
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gki_int.h"
#include "kit_wait.h"
#include "kit_process.h"
#include "platform_tree.h"

namespace {

// The body each task slot runs; the entry looks it up by its own id.
std::function<void()> g_body[GKI_MAX_TASKS];
void task_entry(UINT32) { g_body[GKI_get_taskid()](); }

// The tasks and the test tell each other of every step through one signal: a change goes
// through changed(), and a wait wakes on it (bounded, so a broken kernel cannot hang ctest).
kit::Signal g_sig;
void changed(const std::function<void()> &change) { g_sig.update(change); }
bool signalled(const std::function<bool()> &pred) { return g_sig.wait(pred); }

// The tick loop of the death test runs forever on a thread of a child process and tells
// nothing but its log lines: the log file is read until the line appears (bounded).
bool log_shows(const PlatformTree &tree, const char *line) {
  return kit::wait_file_contains(tree.log_file(), line, std::chrono::seconds(30));
}

class GkiTask : public ::testing::Test {
 protected:
  void SetUp() override { GKI_init(); }
  void TearDown() override {
    GKI_shutdown();
    for (auto &b : g_body) b = nullptr;
  }
  void start(UINT8 id, const char *name, std::function<void()> body) {
    g_body[id] = std::move(body);
    ASSERT_EQ(GKI_create_task(task_entry, id, name, nullptr, 0), 0);
  }
  PlatformTree tree_;
};

TEST_F(GkiTask, CreateRefusesBadIdAndNonTasksHaveNoId) {
  EXPECT_EQ(GKI_create_task(task_entry, 6, "X", nullptr, 0), 1);
  EXPECT_TRUE(tree_.log_contains("Error! task ID > max task allowed"));
  EXPECT_EQ(GKI_get_taskid(), GKI_INVALID_TASK);
  EXPECT_STREQ(GKI_map_taskname(6), "BAD");
  EXPECT_STREQ(GKI_map_taskname(7), "BAD");
  EXPECT_EQ(GKI_wait(0xFFFF, 10), 0);  // not a task: no wait
  EXPECT_EQ(GKI_send_event(6, 1), 1);
}

TEST_F(GkiTask, WaitReturnsSetBitsAtOnceAndLeavesOthers) {
  std::atomic<UINT16> first{0}, second{0};
  std::atomic<bool> go{false};
  start(GKI_TASK_BTU, "BTU", [&] {
    if (!signalled([&] { return go.load(); })) return;
    first = GKI_wait(0x0001, 0);  // already set: no blocking
    UINT16 e = GKI_wait(0xFFFF, 0);
    changed([&] { second = e; });
    while (!(GKI_wait(0xFFFF, 0) & GKI_EVT_SHUTDOWN)) {
    }
  });
  GKI_send_event(GKI_TASK_BTU, 0x0101);
  changed([&] { go = true; });
  ASSERT_TRUE(signalled([&] { return second != 0; }));
  EXPECT_EQ(first, 0x0001);
  EXPECT_EQ(second, 0x0100);
}

TEST_F(GkiTask, UnreadMailboxIsReportedAgainAfterTheNextWakeUp) {
  std::atomic<int> step{0};
  std::atomic<UINT16> again{0};
  std::atomic<UINT16> timed{0xFFFF};
  std::atomic<int> read_back{0};
  std::atomic<bool> go{false};
  start(GKI_TASK_APPL, "APPL", [&] {
    if (!signalled([&] { return go.load(); })) return;
    EXPECT_EQ(GKI_wait(0xFFFF, 0) & GKI_EVT_MBOX_0, GKI_EVT_MBOX_0);
    void *m = GKI_read_mbox(TASK_MBOX_0);  // one of two
    EXPECT_NE(m, nullptr);
    GKI_freebuf(m);
    // The time-out is a wake-up: the bit of the buffer still unread comes back. (An event
    // sent from the test instead could land before this wait, which then returns it alone.)
    again = GKI_wait(0xFFFF, 50);
    while (void *p = GKI_read_mbox(TASK_MBOX_0)) {
      ++read_back;
      GKI_freebuf(p);
    }
    timed = GKI_wait(0xFFFF, 50);  // nothing pending: a time-out gives 0
    changed([&] { step = 2; });
    while (!(GKI_wait(0xFFFF, 0) & GKI_EVT_SHUTDOWN)) {
    }
  });
  void *a = GKI_getbuf(10), *b = GKI_getbuf(10);
  GKI_send_msg(GKI_TASK_APPL, TASK_MBOX_0, a);  // both posted before the task waits
  GKI_send_msg(GKI_TASK_APPL, TASK_MBOX_0, b);
  changed([&] { go = true; });
  ASSERT_TRUE(signalled([&] { return step == 2; }));
  EXPECT_EQ(again, GKI_EVT_MBOX_0);
  EXPECT_EQ(read_back, 1);
  EXPECT_EQ(timed, 0);
  EXPECT_EQ(GKI_poolfreecount(0), GKI_BUF0_MAX);
}

TEST_F(GkiTask, ShutdownEndsTasksInReverseOrderWithShutdownBit) {
  std::mutex mu;
  std::vector<int> order;
  std::atomic<int> waiting{0};
  const char *names[] = {"HCI", "BTU", "APPL", "SBC", "AVR"};
  for (UINT8 id = 0; id < 5; ++id) {
    start(id, names[id], [&, id] {
      changed([&] { ++waiting; });
      UINT16 mask = id == GKI_TASK_SBC ? 0x9800 : 0x0001;  // a mask without 0x8000 too
      UINT16 r;
      do r = GKI_wait(mask, 0);
      while (!(r & GKI_EVT_SHUTDOWN));
      EXPECT_EQ(r, GKI_EVT_SHUTDOWN);
      EXPECT_EQ(gki_cb.com.OSWaitEvt[id], 0);
      std::lock_guard<std::mutex> l(mu);
      order.push_back(id);
    });
  }
  ASSERT_TRUE(signalled([&] { return waiting == 5; }));
  // Thread names follow the task names.
  for (UINT8 id = 0; id < 5; ++id) {
    char name[16] = {};
    pthread_getname_np(gki_cb.com.thread_id[id], name, sizeof(name));
    EXPECT_STREQ(name, names[id]);
    EXPECT_STREQ(GKI_map_taskname(id), names[id]);
  }
  GKI_send_event(GKI_TASK_BTU, 0x0100);  // pending bits do not hide the shutdown
  GKI_shutdown();
  EXPECT_EQ(order, (std::vector<int>{4, 3, 2, 1, 0}));
  for (UINT8 id = 0; id < GKI_MAX_TASKS; ++id) EXPECT_EQ(gki_cb.com.task_state[id], TASK_DEAD);
  // A dead slot receives no mail; the lock still works after shutdown.
  void *p = GKI_getbuf(10);
  GKI_send_msg(GKI_TASK_BTU, TASK_MBOX_0, p);
  EXPECT_EQ(gki_cb.com.last_exception, GKI_ERROR_SEND_MSG_BAD_DEST);
  EXPECT_EQ(GKI_poolfreecount(0), GKI_BUF0_MAX);
  EXPECT_TRUE(tree_.log_contains("GKI_exit_task 0 done"));
}

TEST_F(GkiTask, LockIsRecursiveAndExcludesOtherThreads) {
  long counter = 0;  // guarded by the GKI lock only
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        GKI_disable();
        GKI_disable();  // taken again by its holder
        long v = counter;
        GKI_enable();
        counter = v + 1;  // still held once
        GKI_enable();
      }
    });
  }
  for (auto &t : threads) t.join();
  EXPECT_EQ(counter, 4 * 20000);
}

TEST_F(GkiTask, DelayResumesAfterSignal) {
  struct sigaction sa {};
  sa.sa_handler = [](int) {};
  sigaction(SIGUSR1, &sa, nullptr);
  pthread_t self = pthread_self();
  std::thread poker([self] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    pthread_kill(self, SIGUSR1);
  });
  auto t0 = std::chrono::steady_clock::now();
  GKI_delay(200);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - t0)
                .count();
  poker.join();
  EXPECT_GE(ms, 200);  // a lower bound only: the sleep is not cut short
}

// The tick loop runs forever, so it is driven in a child process.
TEST(GkiTickDeathTest, SuspendsWhenIdleAndRestartsOnTimerStart) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        PlatformTree tree;
        tree.write_file("/sys/power/wake_lock", "");
        tree.write_file("/sys/power/wake_unlock", "");
        GKI_init();
        std::thread([] { GKI_run(nullptr); }).detach();
        bool ok = log_shows(tree, "GKI_run ");
        gki_start_timer_for(GKI_TASK_BTU, TIMER_0, 1, TRUE);
        ok = ok && log_shows(tree, ">>> START GKI_timer_update(), wake_lock_count:1");
        gki_stop_timer_for(GKI_TASK_BTU, TIMER_0);
        ok = ok && log_shows(tree, ">>> SUSPENDED GKI_timer_update()");
        ok = ok && tree.read_file("/sys/power/wake_unlock") == "zelk_vexd\n";
        gki_start_timer_for(GKI_TASK_BTU, TIMER_1, 5, FALSE);
        ok = ok && log_shows(tree, ">>> RESTARTED GKI_timer_update()");
        ok = ok && tree.read_file("/sys/power/wake_lock") == "zelk_vexd\nzelk_vexd\n";
        _exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
