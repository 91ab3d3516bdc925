// The GKI lock under contention: many plain threads taking and freeing buffers of one
// pool, re-entering the lock, and counting under it. Run under ThreadSanitizer by
// scripts/test, which reports any access the lock fails to order.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "gki_int.h"
#include "platform_tree.h"

namespace {

constexpr int kThreads = 8;
constexpr int kRounds = 3000;
constexpr int kHold = 8;  // 8 threads x 8 buffers can outrun pool 0's 48

unsigned long g_under_lock = 0;  // plain: only the GKI lock orders it

TEST(GkiLock, ManyThreadsOnOnePool) {
  PlatformTree tree;
  GKI_init();
  g_under_lock = 0;
  std::atomic<int> damaged{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      auto tag = static_cast<UINT8>(0x10 + t);
      void *held[kHold];
      for (int r = 0; r < kRounds; ++r) {
        int n = 1 + (r + t) % kHold;
        for (int i = 0; i < n; ++i) {
          held[i] = GKI_getbuf(GKI_BUF0_SIZE);
          ASSERT_NE(held[i], nullptr);  // pools 1..3 take over when pool 0 runs out
          std::memset(held[i], tag, GKI_BUF0_SIZE);
        }
        GKI_disable();
        GKI_disable();  // re-entry by the owner
        ++g_under_lock;
        GKI_enable();
        ++g_under_lock;
        GKI_enable();
        for (int i = 0; i < n; ++i) {
          auto *b = static_cast<UINT8 *>(held[i]);
          for (int k = 0; k < GKI_BUF0_SIZE; ++k)
            if (b[k] != tag) {  // a buffer handed to two threads at once
              damaged.fetch_add(1);
              break;
            }
          GKI_freebuf(held[i]);
        }
      }
    });
  }
  for (auto &th : threads) th.join();
  EXPECT_EQ(damaged.load(), 0);
  GKI_disable();
  EXPECT_EQ(g_under_lock, 2ul * kThreads * kRounds);
  GKI_enable();
  for (UINT8 pool = 0; pool < GKI_NUM_FIXED_BUF_POOLS; ++pool) {
    SCOPED_TRACE(pool);
    EXPECT_EQ(GKI_poolfreecount(pool), GKI_poolcount(pool));
    EXPECT_LE(gki_cb.com.freeq[pool].max_cnt, GKI_poolcount(pool));
  }
  EXPECT_EQ(gki_cb.com.exception_count.load(), 0u);
}

// A thread that finds the lock held long enough goes to sleep counted in the sleeper word;
// the holder's release hands it the lock with what was written under it, and the count
// goes back, so later releases take the plain path again.
TEST(GkiLock, SleeperGetsTheLockAndLeavesNoCount) {
  PlatformTree tree;
  GKI_init();
  const int base = gki_lock_cb.sleepers.load();  // GKI_LOCK_FENCED on a kernel without the barrier
  g_under_lock = 0;
  unsigned long seen = 0;
  GKI_disable();
  std::thread t([&] {
    GKI_disable();
    seen = g_under_lock;
    GKI_enable();
  });
  // Bounded: the waiter spins a little, then counts itself before it sleeps.
  bool counted = false;
  for (int i = 0; i < 2000000 && !counted; ++i) {
    counted = gki_lock_cb.sleepers.load() >= base + GKI_LOCK_SLEEPER;
    if (!counted) std::this_thread::yield();
  }
  g_under_lock = 42;
  GKI_enable();
  t.join();
  EXPECT_TRUE(counted);
  EXPECT_EQ(seen, 42ul);
  EXPECT_EQ(gki_lock_cb.sleepers.load(), base);
}

}  // namespace
