#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "mxc_task.h"

namespace {

struct Seen {
  uint16_t id;
  uint32_t p1, p2;
};
std::mutex g_mu;
std::vector<Seen> g_seen;

void on_obex(uint32_t p1, uint32_t p2) { g_seen.push_back({0x1004, p1, p2}); }
void on_transport(uint32_t p1, uint32_t p2) { g_seen.push_back({0x1002, p1, p2}); }
void on_agent(uint32_t p1, uint32_t p2) { g_seen.push_back({0x2001, p1, p2}); }
constexpr MxcTaskHandlers kRecord = {on_obex, on_transport, on_agent};

class TaskQueue : public ::testing::Test {
 protected:
  void SetUp() override {
    g_seen.clear();
    mxcTaskSetHandlers(&kRecord);
  }
  void TearDown() override {
    while (MessageInfo *m = mxcMessagePoll()) mxcTaskRunMessage(m);
    mxcTaskSetHandlers(nullptr);
  }
};

// Three threads post in turn; the loop delivers in posting order, each message once,
// and messages without a handler are taken and freed (LSan checks the freeing).
TEST_F(TaskQueue, OrderAcrossThreadsAndUnhandledIds) {
  std::mutex turn;
  std::thread a([] { mxcMessagePost(0x1004, 1, 11); });
  a.join();
  std::thread b([] { mxcMessagePost(0x1002, 2, 22); });
  b.join();
  std::thread c([] {
    mxcMessagePost(0x2001, 3, 33);
    mxcMessagePost(0x1001, 0, 0);
    mxcMessagePost(0x2004, 0, 0);
    mxcMessagePost(0x2005, 0, 0);
    mxcMessagePost(0x7777, 0, 0);
    mxcMessagePost(0x1004, 4, 44);
  });
  c.join();
  for (int i = 0; i < 8; ++i) EXPECT_EQ(mxcTaskDispatch(), 0);
  ASSERT_EQ(g_seen.size(), 4u);
  EXPECT_EQ(g_seen[0].id, 0x1004);
  EXPECT_EQ(g_seen[0].p2, 11u);
  EXPECT_EQ(g_seen[1].id, 0x1002);
  EXPECT_EQ(g_seen[2].id, 0x2001);
  EXPECT_EQ(g_seen[3].p1, 4u);
  EXPECT_EQ(mxcMessageQueueLength(), 0u);
}

// Many posts from three threads at once: each message arrives once, and the messages of
// one thread keep their order.
TEST_F(TaskQueue, ConcurrentPostersKeepTheirOwnOrder) {
  constexpr uint32_t kEach = 500;
  std::vector<std::thread> threads;
  for (uint16_t id : {0x1004, 0x1002, 0x2001})
    threads.emplace_back([id] {
      for (uint32_t i = 0; i < kEach; ++i) mxcMessagePost(id, i, 0);
    });
  std::thread loop([] {
    while (g_seen.size() < 3 * kEach) mxcTaskDispatch();
  });
  for (auto &t : threads) t.join();
  loop.join();
  uint32_t next[3] = {};
  for (const Seen &s : g_seen) {
    int k = s.id == 0x1004 ? 0 : s.id == 0x1002 ? 1 : 2;
    EXPECT_EQ(s.p1, next[k]++);
  }
  EXPECT_EQ(next[0] + next[1] + next[2], 3 * kEach);
}

TEST_F(TaskQueue, EndMessageStopsTheLoop) {
  mxcMessagePost(0x1004, 10, 0);
  mxcMessagePost(0x2008, 0, 0);
  mxcMessagePost(0x1004, 99, 0);  // after the end: never handled by this loop
  EXPECT_EQ(mxcTaskStart(), 0);
  ASSERT_EQ(g_seen.size(), 1u);
  EXPECT_EQ(g_seen[0].p1, 10u);
}

}  // namespace
