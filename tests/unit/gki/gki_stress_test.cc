// Buffers passed between plain threads and tasks by mailbox, queue and free, with a
// timer running and the tick advanced from another thread. Run under ThreadSanitizer
// by scripts/test.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "gki_int.h"
#include "kit_wait.h"
#include "platform_tree.h"

namespace {

// Moves tagged buffers from plain threads through three tasks and checks that they come back
// undamaged and that the pools end full. Senders post to BTU, which relays odd mailboxes to APPL
// by mail and even ones to HCI through g_q and an event; both receivers check the tag and free.
// The test waits for the free count to reach the total before shutdown, because a task returns on
// the shutdown bit without draining what is left.
constexpr int kPerThread = 4000;
constexpr int kThreads = 2;
// No size may be under 16, the number of tagged bytes that are written and checked.
constexpr UINT16 kSizes[] = {20, 64, 200, 288, 600, 1000, 1712};
constexpr UINT16 kQueueEvt = 0x0100;

tGKI_QUEUE g_q;
std::atomic<int> g_freed{0};
kit::Signal g_freed_sig;  // every free is told, so the test waits for the last one
std::atomic<int> g_timer_events{0};

bool check_and_free(void *p) {
  auto *b = static_cast<UINT8 *>(p);
  UINT8 tag = b[0];
  bool ok = true;
  for (int i = 1; i < 16; ++i) ok = ok && b[i] == tag;
  // The tag is compared before the free, since a sender may get and refill the block right after
  // it.
  GKI_freebuf(p);
  g_freed_sig.update([] { g_freed.fetch_add(1); });
  return ok;
}

void btu_entry(UINT32) {
  for (;;) {
    UINT16 e = GKI_wait(0xFFFF, 0);
    if (e & GKI_EVT_SHUTDOWN) return;
    for (UINT8 mb = 0; mb < NUM_TASK_MBOX; ++mb) {
      while (void *p = GKI_read_mbox(mb)) {
        if (mb & 1) {
          GKI_send_msg(GKI_TASK_APPL, TASK_MBOX_0, p);
        } else {
          GKI_enqueue(&g_q, p);
          // Sent after the enqueue, so the woken HCI finds the buffer. Several sends can merge
          // into one bit, which is why HCI empties the whole queue.
          GKI_send_event(GKI_TASK_HCI, kQueueEvt);
        }
      }
    }
  }
}

void hci_entry(UINT32) {
  GKI_start_timer(TIMER_0, 1, TRUE);
  for (;;) {
    UINT16 e = GKI_wait(0xFFFF, 0);
    if (e & GKI_EVT_SHUTDOWN) return;
    if (e & GKI_EVT_TIMER_0) g_timer_events.fetch_add(1);
    if (e & kQueueEvt) {
      while (void *p = GKI_dequeue(&g_q)) EXPECT_TRUE(check_and_free(p));
    }
  }
}

void appl_entry(UINT32) {
  for (;;) {
    UINT16 e = GKI_wait(0xFFFF, 0);
    if (e & GKI_EVT_SHUTDOWN) return;
    while (void *p = GKI_read_mbox(TASK_MBOX_0)) {
      EXPECT_TRUE(check_and_free(p));
    }
  }
}

TEST(GkiStress, BuffersComeHomeWithoutExceptions) {
  PlatformTree tree;
  GKI_init();
  GKI_init_q(&g_q);
  ASSERT_EQ(GKI_create_task(appl_entry, GKI_TASK_APPL, "APPL", nullptr, 0), 0);
  ASSERT_EQ(GKI_create_task(btu_entry, GKI_TASK_BTU, "BTU", nullptr, 0), 0);
  ASSERT_EQ(GKI_create_task(hci_entry, GKI_TASK_HCI, "HCI", nullptr, 0), 0);

  std::atomic<bool> stop_tick{false};
  std::thread tick([&] {
    while (!stop_tick) {
      GKI_timer_update(1);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t) {
    senders.emplace_back([t] {
      for (int i = 0; i < kPerThread; ++i) {
        UINT16 size = kSizes[i % (sizeof(kSizes) / sizeof(kSizes[0]))];
        void *p;
        while ((p = GKI_getbuf(size)) == nullptr) std::this_thread::yield();
        // Neighbouring buffers of one sender differ in tag: t = 1, i = 230 gives 261 & 0xFF = 5,
        // the next 6.
        std::memset(p, static_cast<int>((t * 31 + i) & 0xFF), 16);
        GKI_send_msg(GKI_TASK_BTU, static_cast<UINT8>(i % NUM_TASK_MBOX), p);
      }
    });
  }
  for (auto &s : senders) s.join();
  EXPECT_TRUE(g_freed_sig.wait([] { return g_freed == kThreads * kPerThread; }, std::chrono::seconds(60)));
  stop_tick = true;
  tick.join();
  GKI_shutdown();

  EXPECT_EQ(g_freed, kThreads * kPerThread);
  // Ticks can merge into one pending bit, so only a lower bound holds.
  EXPECT_GT(g_timer_events, 0);
  EXPECT_EQ(gki_cb.com.exception_count, 0u);
  EXPECT_FALSE(tree.log_contains("GKI_exception"));
  for (UINT8 pool = 0; pool < GKI_NUM_TOTAL_BUF_POOLS; ++pool)
    EXPECT_EQ(GKI_poolfreecount(pool), GKI_poolcount(pool)) << "pool " << int(pool);
}

}  // namespace
