#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "kit_wait.h"
#include "mxc_timer.h"

namespace {

std::vector<std::pair<uintptr_t, uint32_t>> g_calls;
void record(uintptr_t param, uint32_t id) { g_calls.push_back({param, id}); }
void stop_self(uintptr_t param, uint32_t id) {
  g_calls.push_back({param, id});
  mxcTimerStop(id);
}
uint32_t g_victim = 0;
void stop_other(uintptr_t param, uint32_t id) {
  g_calls.push_back({param, id});
  mxcTimerStop(g_victim);
}

// Ticked by hand: the thread stays off so counts are exact.
class ManualTimers : public ::testing::Test {
 protected:
  void SetUp() override {
    mxcTimerSetThreadEnabled(false);
    mxcTimerStopAll();
    mxcTimerSetNextId(1);
    g_calls.clear();
  }
  void TearDown() override {
    mxcTimerStopAll();
    mxcTimerSetThreadEnabled(true);
  }
  static void ticks(int n) {
    for (int i = 0; i < n; ++i) mxcTimerTick();
  }
};

TEST_F(ManualTimers, PeriodIsFiftyTicksUntilStopped) {
  // The parameter carries a full pointer.
  static int record_object;
  auto param = reinterpret_cast<uintptr_t>(&record_object);
  uint32_t id = mxcTimerStart(50, record, param);
  ticks(49);
  EXPECT_TRUE(g_calls.empty());
  ticks(1);
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g_calls[0].first, param);
  EXPECT_EQ(g_calls[0].second, id);
  ticks(50);
  EXPECT_EQ(g_calls.size(), 2u);
  mxcTimerStop(id);
  EXPECT_EQ(mxcTimerTick(), 0);
  ticks(100);
  EXPECT_EQ(g_calls.size(), 2u);
  mxcTimerStop(id);     // unknown now: no change
  mxcTimerStop(12345);  // never known
  EXPECT_EQ(mxcTimerCount(), 0u);
}

TEST_F(ManualTimers, StopInsideOwnCallbackAndSameTickOrder) {
  uint32_t a = mxcTimerStart(3, stop_self, 1);
  uint32_t b = mxcTimerStart(3, record, 2);
  uint32_t c = mxcTimerStart(3, record, 3);
  ticks(3);
  ASSERT_EQ(g_calls.size(), 3u);
  EXPECT_EQ(g_calls[0].second, a);
  EXPECT_EQ(g_calls[1].second, b);
  EXPECT_EQ(g_calls[2].second, c);
  ticks(3);
  ASSERT_EQ(g_calls.size(), 5u) << "the self-stopped timer is not called again";
  EXPECT_EQ(g_calls[3].second, b);

  // A timer stopped by an earlier callback of the same tick is not called.
  mxcTimerStopAll();
  g_calls.clear();
  mxcTimerStart(2, stop_other, 10);
  g_victim = mxcTimerStart(2, record, 11);
  ticks(2);
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g_calls[0].first, 10u);
}

TEST_F(ManualTimers, IdsWrapAtFfffeAndSkipListedIds) {
  mxcTimerSetNextId(65533);
  uint32_t long_lived = mxcTimerStart(1000, record, 0);
  EXPECT_EQ(long_lived, 65533u);
  EXPECT_EQ(mxcTimerStart(1000, record, 0), 65534u);
  uint32_t wrapped = mxcTimerStart(1000, record, 0);
  EXPECT_EQ(wrapped, 1u);
  mxcTimerStop(wrapped);
  mxcTimerStop(65534);
  // Counter comes round again to 65533, still held by the long-lived timer.
  mxcTimerSetNextId(65533);
  EXPECT_EQ(mxcTimerStart(1000, record, 0), 65534u);
}

// The real timer thread: the test waits on what the thread signals (its callbacks, its end).
kit::Signal g_thread_sig;
int g_thread_calls = 0;   // under g_thread_sig
int g_thread_ends = 0;    // under g_thread_sig
void count_call(uintptr_t, uint32_t id) {
  int calls = 0;
  g_thread_sig.update([&] { calls = ++g_thread_calls; });
  if (calls == 2) mxcTimerStop(id);
}
void thread_ended() { g_thread_sig.update([] { ++g_thread_ends; }); }

TEST(TimerThread, EndsWithTheLastTimerAndRestarts) {
  mxcTimerStopAll();
  mxcTimerSetThreadEndObserver(thread_ended);
  for (int round = 0; round < 2; ++round) {
    g_thread_sig.update([] { g_thread_calls = 0; g_thread_ends = 0; });
    mxcTimerStart(1, count_call, 0);
    EXPECT_TRUE(mxcTimerThreadRunning());
    ASSERT_TRUE(g_thread_sig.wait([] { return g_thread_ends == 1; })) << "round " << round;
    EXPECT_FALSE(mxcTimerThreadRunning());
    g_thread_sig.update([] { EXPECT_EQ(g_thread_calls, 2); });
  }
  mxcTimerSetThreadEndObserver(nullptr);
}

}  // namespace
