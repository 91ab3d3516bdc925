// Buffer pools, queues and mailboxes.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "gki_int.h"
#include "platform_tree.h"

namespace {

class GkiBuffer : public ::testing::Test {
 protected:
  void SetUp() override { GKI_init(); }
  void TearDown() override {
    for (void *p : held_) GKI_freebuf(p);
  }
  UINT16 last_exception() const { return gki_cb.com.last_exception; }
  UINT32 exceptions() const { return gki_cb.com.exception_count; }
  UINT8 pool_of(void *p) const { return gki_hdr(p)->q_id; }
  // Takes every free buffer of a pool and keeps it until the end of the test.
  void exhaust(UINT8 pool) {
    while (GKI_poolfreecount(pool) > 0) {
      void *p = GKI_getpoolbuf(pool);
      ASSERT_NE(p, nullptr);
      ASSERT_EQ(pool_of(p), pool);
      held_.push_back(p);
    }
  }
  PlatformTree tree_;
  std::vector<void *> held_;
};

TEST_F(GkiBuffer, GetbufChoosesFirstFittingPublicPool) {
  struct Case {
    UINT16 size;
    int pool;  // -1: none
    UINT16 exception;
  };
  const Case cases[] = {
      {64, 0, 0},     {65, 1, 0},   {288, 1, 0}, {289, 2, 0}, {700, 3, 0}, {1712, 3, 0},
      {2000, -1, 0},  // fits only restricted pools: none, no exception
      {9472, -1, 0},  {9473, -1, GKI_ERROR_BUF_SIZE_TOOBIG}, {0, -1, GKI_ERROR_BUF_SIZE_ZERO},
      {1, 0, 0},      {61, 0, 0},   {268, 1, 0},  // 268 is pool 6's size, but pool 6 is restricted
      {1709, 3, 0},   {65535, -1, GKI_ERROR_BUF_SIZE_TOOBIG},  // the size table's last slot
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.size);
    UINT32 before = exceptions();
    void *p = GKI_getbuf(c.size);
    if (c.pool < 0) {
      EXPECT_EQ(p, nullptr);
    } else {
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(pool_of(p), c.pool);
      EXPECT_GE(GKI_get_buf_size(p), c.size);
      GKI_freebuf(p);
    }
    if (c.exception) {
      EXPECT_EQ(exceptions(), before + 1);
      EXPECT_EQ(last_exception(), c.exception);
    } else {
      EXPECT_EQ(exceptions(), before);
    }
  }
  EXPECT_TRUE(tree_.log_contains("getbuf: Size is too big"));
  EXPECT_TRUE(tree_.log_contains("getbuf: Size is zero"));
}

TEST_F(GkiBuffer, ExhaustedPoolsFallToFollowingPublicPools) {
  exhaust(1);
  void *p = GKI_getbuf(100);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(pool_of(p), 2);
  held_.push_back(p);
  exhaust(2);
  exhaust(3);
  EXPECT_EQ(GKI_getbuf(100), nullptr);
  EXPECT_EQ(exceptions(), 0u);
}

TEST_F(GkiBuffer, GetpoolbufByIdAndFallBack) {
  // A restricted pool is reached by id.
  void *p4 = GKI_getpoolbuf(4);
  ASSERT_NE(p4, nullptr);
  EXPECT_EQ(pool_of(p4), 4);
  held_.push_back(p4);
  exhaust(4);
  EXPECT_EQ(GKI_getpoolbuf(4), nullptr);  // exhausted restricted pool: no fall-back
  exhaust(2);
  void *p = GKI_getpoolbuf(2);  // exhausted public pool: falls to pool 3
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(pool_of(p), 3);
  held_.push_back(p);
  // Slot 8 holds no pool and 9 is out of range: none, at once and silently.
  EXPECT_EQ(GKI_getpoolbuf(8), nullptr);
  EXPECT_EQ(GKI_getpoolbuf(9), nullptr);
  EXPECT_EQ(GKI_igetpoolbuf(8), nullptr);
  EXPECT_EQ(exceptions(), 0u);
}

TEST_F(GkiBuffer, PoolsAreObtainedLazilyAndWhole) {
  EXPECT_EQ(gki_cb.com.pool_start[5], nullptr);
  EXPECT_EQ(GKI_poolfreecount(5), GKI_BUF5_MAX);
  EXPECT_EQ(GKI_igetpoolbuf(5), nullptr);  // no memory yet: igetpoolbuf does not obtain it
  void *p = GKI_getpoolbuf(5);
  ASSERT_NE(p, nullptr);
  ASSERT_NE(gki_cb.com.pool_start[5], nullptr);
  EXPECT_EQ(gki_cb.com.pool_end[5] - gki_cb.com.pool_start[5],
            static_cast<ptrdiff_t>(GKI_BUF5_MAX * GKI_pool_stride(GKI_BUF5_SIZE)));
  EXPECT_EQ(GKI_poolfreecount(5), GKI_BUF5_MAX - 1);
  GKI_freebuf(p);
  EXPECT_EQ(GKI_poolfreecount(5), GKI_BUF5_MAX);
}

TEST_F(GkiBuffer, HeaderBeforeAndGuardAfterUserArea) {
  for (UINT8 pool = 0; pool < GKI_NUM_FIXED_BUF_POOLS; ++pool) {
    SCOPED_TRACE(pool);
    auto *p = static_cast<UINT8 *>(GKI_getpoolbuf(pool));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignof(std::max_align_t), 0u);
    tGKI_BUF_HDR *h = gki_hdr(p);
    EXPECT_EQ(h->q_id, pool);
    EXPECT_EQ(h->status, BUF_STATUS_UNLINKED);
    EXPECT_EQ(h->task_id, GKI_INVALID_TASK);  // taken by a thread that is no task
    UINT32 guard;
    std::memcpy(&guard, p + GKI_get_buf_size(p), sizeof(guard));
    EXPECT_EQ(guard, GKI_BUF_MAGIC);
    std::memset(p, 0xA5, GKI_get_buf_size(p));  // the whole user area is ours
    GKI_freebuf(p);
    EXPECT_EQ(exceptions(), 0u);
  }
}

TEST_F(GkiBuffer, OverrunIsRefusedByFreeEnqueueAndSend) {
  auto *p = static_cast<UINT8 *>(GKI_getbuf(64));
  ASSERT_NE(p, nullptr);
  p[64] ^= 0xFF;  // one byte past the user area
  gki_cb.com.task_state[GKI_TASK_BTU] = TASK_READY;
  tGKI_QUEUE q;
  GKI_init_q(&q);
  UINT16 free_before = GKI_poolfreecount(0);
  GKI_freebuf(p);
  EXPECT_EQ(last_exception(), GKI_ERROR_BUF_CORRUPTED);
  EXPECT_TRUE(tree_.log_contains("Free - Buf Corrupted"));
  GKI_enqueue(&q, p);
  EXPECT_TRUE(tree_.log_contains("Enqueue - Buffer corrupted"));
  GKI_enqueue_head(&q, p);
  GKI_send_msg(GKI_TASK_BTU, TASK_MBOX_0, p);
  EXPECT_TRUE(tree_.log_contains("Send - Buffer corrupted"));
  EXPECT_EQ(exceptions(), 4u);
  EXPECT_EQ(q.count, 0);
  EXPECT_EQ(gki_cb.com.OSTaskQFirst[GKI_TASK_BTU][0].load(), nullptr);
  EXPECT_EQ(GKI_poolfreecount(0), free_before);
  EXPECT_EQ(gki_hdr(p)->status, BUF_STATUS_UNLINKED);  // left as it is
  gki_cb.com.task_state[GKI_TASK_BTU] = TASK_DEAD;
}

TEST_F(GkiBuffer, FreeMisuse) {
  void *p = GKI_getbuf(10);
  GKI_freebuf(p);
  GKI_freebuf(p);
  EXPECT_EQ(last_exception(), GKI_ERROR_FREEBUF_BUF_LINKED);
  EXPECT_TRUE(tree_.log_contains("Freeing Linked Buf"));
  GKI_freebuf(nullptr);
  EXPECT_EQ(last_exception(), GKI_ERROR_BUF_CORRUPTED);
  EXPECT_EQ(GKI_poolfreecount(0), GKI_BUF0_MAX);

  // A bad pool id in the header is caught before any guard word is read through it.
  struct alignas(16) Fake {
    tGKI_BUF_HDR hdr;
    UINT8 data[16];
  } fake{};
  for (UINT8 id : {UINT8{8}, UINT8{9}, UINT8{200}, UINT8{6}}) {  // 6: configured, no memory yet
    SCOPED_TRACE(id);
    fake.hdr.q_id = id;
    fake.hdr.status = BUF_STATUS_UNLINKED;
    GKI_freebuf(fake.data);
    EXPECT_EQ(last_exception(), GKI_ERROR_FREEBUF_BAD_QID);
    GKI_enqueue(nullptr, fake.data);
    EXPECT_EQ(last_exception(), GKI_ERROR_BUF_CORRUPTED);
  }
  EXPECT_TRUE(tree_.log_contains("Bad Buf QId"));
  fake.hdr.q_id = 9;
  EXPECT_EQ(GKI_get_buf_size(fake.data), 0);
  EXPECT_EQ(GKI_get_buf_size(reinterpret_cast<UINT8 *>(p) + 1), 0);  // odd pointer
}

TEST_F(GkiBuffer, FreeListsAreFifo) {
  // Pool 0 hands out its blocks in address order; free A then B: A comes back first
  // once the untouched blocks are used up.
  std::vector<void *> all;
  while (GKI_poolfreecount(0) > 0) all.push_back(GKI_getpoolbuf(0));
  void *a = all[5], *b = all[2];
  GKI_freebuf(a);
  GKI_freebuf(b);
  EXPECT_EQ(GKI_getpoolbuf(0), a);
  EXPECT_EQ(GKI_getpoolbuf(0), b);
  for (void *p : all) GKI_freebuf(p);
  EXPECT_EQ(GKI_poolfreecount(0), GKI_BUF0_MAX);
  EXPECT_EQ(gki_cb.com.freeq[0].max_cnt, GKI_BUF0_MAX);
}

TEST_F(GkiBuffer, PoolStatistics) {
  for (int i = 0; i < 9; ++i) held_.push_back(GKI_getpoolbuf(2));
  EXPECT_EQ(GKI_poolutilization(2), 20);  // 9 of 45
  EXPECT_EQ(GKI_poolcount(2), GKI_BUF2_MAX);
  EXPECT_EQ(GKI_poolfreecount(2), GKI_BUF2_MAX - 9);
  EXPECT_EQ(GKI_get_pool_bufsize(2), GKI_BUF2_SIZE);
  EXPECT_EQ(GKI_poolutilization(8), 100);  // a slot of 0 buffers
  EXPECT_EQ(GKI_poolutilization(9), 100);
  EXPECT_EQ(GKI_poolcount(9), 0);
  EXPECT_EQ(GKI_poolfreecount(9), 0);
  EXPECT_EQ(GKI_get_pool_bufsize(9), 0);
  EXPECT_EQ(GKI_set_pool_permission(9, GKI_PUBLIC_POOL), GKI_INVALID_POOL);
}

TEST_F(GkiBuffer, PoolPermission) {
  // A request above 1712 bytes reaches pool 4 once it is public.
  EXPECT_EQ(GKI_getbuf(2000), nullptr);
  EXPECT_EQ(GKI_set_pool_permission(4, GKI_PUBLIC_POOL), 0);
  void *p = GKI_getbuf(2000);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(pool_of(p), 4);
  GKI_freebuf(p);
  GKI_set_pool_permission(1, GKI_RESTRICTED_POOL);
  p = GKI_getbuf(65);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(pool_of(p), 2);
  GKI_freebuf(p);
}

TEST_F(GkiBuffer, FallBackNeverHandsOutASmallerBuffer) {
  // Pool 5 (748 bytes) made public stands after pool 3 (1712) in the pool list: an
  // exhausted pool 3 must not send a 1000-byte request there.
  ASSERT_EQ(GKI_set_pool_permission(5, GKI_PUBLIC_POOL), 0);
  exhaust(3);
  EXPECT_EQ(GKI_getbuf(1000), nullptr);
  void *p = GKI_getbuf(700);  // fits pool 5: served there
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(pool_of(p), 5);
  held_.push_back(p);
  EXPECT_EQ(exceptions(), 0u);
}

TEST_F(GkiBuffer, CreateAndDeletePool) {
  UINT8 id = GKI_create_pool(100, 4, GKI_PUBLIC_POOL, nullptr);
  ASSERT_EQ(id, 8);
  EXPECT_EQ(GKI_get_pool_bufsize(8), 100);
  // Inserted before pool 1 (288) in the pool list: a 90-byte request now lands there.
  void *p = GKI_getbuf(90);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(pool_of(p), 8);
  EXPECT_EQ(GKI_find_buf_start(static_cast<UINT8 *>(p) + 50), p);
  EXPECT_EQ(GKI_create_pool(10, 1, GKI_PUBLIC_POOL, nullptr), GKI_INVALID_POOL);  // no slot
  GKI_delete_pool(8);
  EXPECT_EQ(last_exception(), GKI_ERROR_DELETE_POOL_BAD_QID);  // a buffer is handed out
  GKI_freebuf(p);
  GKI_delete_pool(8);
  EXPECT_EQ(GKI_getpoolbuf(8), nullptr);
  p = GKI_getbuf(90);
  EXPECT_EQ(pool_of(p), 1);
  GKI_freebuf(p);
  EXPECT_EQ(GKI_create_pool(65521, 1, GKI_PUBLIC_POOL, nullptr), GKI_INVALID_POOL);

  // Caller memory, sized with the stride.
  alignas(std::max_align_t) static UINT8 mem[3 * 256];
  ASSERT_LE(3 * GKI_pool_stride(20), sizeof(mem));
  id = GKI_create_pool(20, 3, GKI_RESTRICTED_POOL, mem);
  ASSERT_EQ(id, 8);
  p = GKI_getpoolbuf(8);
  EXPECT_GE(static_cast<UINT8 *>(p), mem);
  void *by_size = GKI_getbuf(20);  // restricted: never chosen by size
  ASSERT_NE(by_size, nullptr);
  EXPECT_EQ(pool_of(by_size), 0);
  GKI_freebuf(by_size);
  GKI_freebuf(p);
  GKI_delete_pool(8);

  EXPECT_EQ(GKI_find_buf_start(&id), nullptr);
  EXPECT_EQ(last_exception(), GKI_ERROR_BUF_SIZE_ZERO);
}

TEST_F(GkiBuffer, Queues) {
  tGKI_QUEUE q;
  GKI_init_q(&q);
  EXPECT_TRUE(GKI_queue_is_empty(&q));
  EXPECT_EQ(GKI_dequeue(&q), nullptr);
  EXPECT_EQ(GKI_dequeue(nullptr), nullptr);
  GKI_enqueue(&q, nullptr);
  EXPECT_EQ(last_exception(), GKI_ERROR_BUF_CORRUPTED);
  EXPECT_EQ(q.count, 0);
  void *a = GKI_getbuf(10), *b = GKI_getbuf(10), *c = GKI_getbuf(10), *d = GKI_getbuf(10);
  EXPECT_EQ(GKI_remove_from_queue(&q, a), nullptr);  // empty queue
  GKI_enqueue(&q, b);
  GKI_enqueue(&q, c);
  GKI_enqueue_head(&q, a);
  EXPECT_EQ(q.count, 3);
  EXPECT_EQ(GKI_getfirst(&q), a);
  EXPECT_EQ(GKI_getnext(a), b);
  EXPECT_EQ(GKI_getnext(c), nullptr);
  // Linked buffers are refused.
  GKI_enqueue(&q, b);
  EXPECT_EQ(last_exception(), GKI_ERROR_ENQUEUE_BUF_LINKED);
  EXPECT_TRUE(tree_.log_contains("Eneueue - buf already linked"));
  GKI_enqueue_head(&q, b);
  EXPECT_TRUE(tree_.log_contains("Eneueue head - buf already linked"));
  GKI_freebuf(b);
  EXPECT_EQ(last_exception(), GKI_ERROR_FREEBUF_BUF_LINKED);
  EXPECT_EQ(q.count, 3);
  // Not in the queue: none, unchanged.
  EXPECT_EQ(GKI_remove_from_queue(&q, d), nullptr);
  EXPECT_EQ(q.count, 3);
  // Removing the last makes its predecessor the last.
  EXPECT_EQ(GKI_remove_from_queue(&q, c), c);
  EXPECT_EQ(q.p_last, b);
  GKI_enqueue(&q, d);
  EXPECT_EQ(GKI_getnext(b), d);
  EXPECT_EQ(GKI_remove_from_queue(&q, b), b);  // the middle
  EXPECT_EQ(GKI_getnext(a), d);
  EXPECT_EQ(GKI_dequeue(&q), a);
  EXPECT_EQ(GKI_dequeue(&q), d);
  EXPECT_EQ(q.p_last, nullptr);
  EXPECT_TRUE(GKI_queue_is_empty(&q));
  for (void *p : {a, b, c, d}) GKI_freebuf(p);
  EXPECT_EQ(GKI_poolfreecount(0), GKI_BUF0_MAX);
}

TEST_F(GkiBuffer, SendToUnknownDestFreesTheBuffer) {
  gki_cb.com.task_state[GKI_TASK_APPL] = TASK_READY;
  struct Case {
    UINT8 task, mbox;
  };
  for (Case c : {Case{6, 0}, Case{GKI_TASK_APPL, 4}, Case{GKI_TASK_SBC, 0}}) {
    SCOPED_TRACE(c.task * 10 + c.mbox);
    void *p = GKI_getbuf(10);
    GKI_send_msg(c.task, c.mbox, p);
    EXPECT_EQ(last_exception(), GKI_ERROR_SEND_MSG_BAD_DEST);
    EXPECT_EQ(GKI_poolfreecount(0), GKI_BUF0_MAX);
    EXPECT_EQ(gki_cb.com.OSWaitEvt[GKI_TASK_APPL], 0);
    EXPECT_EQ(gki_cb.com.OSWaitEvt[GKI_TASK_SBC], 0);
  }
  EXPECT_TRUE(tree_.log_contains("Sending to unknown dest"));
  // A good post links the buffer, hands it to the task and sets the mailbox bit.
  void *p = GKI_getbuf(10);
  GKI_send_msg(GKI_TASK_APPL, TASK_MBOX_2, p);
  EXPECT_EQ(gki_cb.com.OSWaitEvt[GKI_TASK_APPL], TASK_MBOX_2_EVT_MASK);
  EXPECT_EQ(gki_hdr(p)->status, BUF_STATUS_QUEUED);
  EXPECT_EQ(gki_hdr(p)->task_id, GKI_TASK_APPL);
  GKI_send_msg(GKI_TASK_APPL, TASK_MBOX_2, p);
  EXPECT_EQ(last_exception(), GKI_ERROR_SEND_MSG_BUF_LINKED);
  EXPECT_TRUE(tree_.log_contains("Send - buffer linked"));
  EXPECT_EQ(GKI_read_mbox(TASK_MBOX_2), nullptr);  // this thread is no task
  gki_cb.com.task_state[GKI_TASK_APPL] = TASK_DEAD;
}

TEST_F(GkiBuffer, ExceptionLogLines) {
  GKI_freebuf(nullptr);
  EXPECT_TRUE(tree_.log_contains("GKI_exception(): Task State Table"));
  EXPECT_TRUE(tree_.log_contains("TASK ID [5] task name [] state [0]"));
  EXPECT_TRUE(tree_.log_contains("I/GKI_LINUX("));
  EXPECT_TRUE(tree_.log_contains("* GKI_exception(): 65535 Free - Buf Corrupted"));
  EXPECT_TRUE(tree_.log_contains("GKI_exception 65535 Free - Buf Corrupted done"));
  EXPECT_TRUE(tree_.log_contains(std::string(68, '*')));
}

}  // namespace
