// The GKI kernel's control block and internal functions.
#pragma once
#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "gki.h"

constexpr UINT32 GKI_BUF_MAGIC = 0xDDBADDBA;  // guard word after every user area
constexpr UINT8 GKI_FREE_OWNER = 0xF0;        // owner byte of a buffer in its pool
constexpr size_t GKI_TASK_NAME_LEN = 16;      // a thread name holds 15 characters
constexpr UINT8 GKI_NO_POOL_POS = 0xFF;       // no position in the pool list
constexpr size_t GKI_SIZE_SLOTS = (0xFFFFu + 3u) / 4u + 1u;  // every u16 size, in 4-byte steps

// Hidden header before every user area.
struct tGKI_BUF_HDR {
  tGKI_BUF_HDR *p_next;
  UINT8 q_id;     // pool id
  UINT8 task_id;  // owner
  UINT8 status;
  UINT8 Type;
};

// One pool descriptor.
struct tGKI_POOL {
  tGKI_BUF_HDR *p_first;
  tGKI_BUF_HDR *p_last;
  UINT16 size;
  UINT16 total;
  UINT16 cur_cnt;
  UINT16 max_cnt;
};

struct tGKI_COM_CB {
  // Buffers.
  tGKI_POOL freeq[GKI_NUM_TOTAL_BUF_POOLS];
  UINT8 *pool_start[GKI_NUM_TOTAL_BUF_POOLS];
  UINT8 *pool_end[GKI_NUM_TOTAL_BUF_POOLS];
  size_t pool_stride[GKI_NUM_TOTAL_BUF_POOLS];
  bool pool_own_mem[GKI_NUM_TOTAL_BUF_POOLS];  // memory obtained by the kernel
  bool pool_configured[GKI_NUM_TOTAL_BUF_POOLS];
  UINT8 pool_list[GKI_NUM_TOTAL_BUF_POOLS];
  UINT8 curr_total_no_of_pools;
  UINT16 pool_access_mask;
  // GKI_getbuf's choice by size, indexed by (size + 3) / 4 (pool sizes are multiples of 4):
  // the first position of the pool list whose pool is large enough (the "too big" test)
  // and the first such position whose pool is public (where the search starts);
  // GKI_NO_POOL_POS for none. Rebuilt whenever the list or an access bit changes.
  struct tGKI_SIZE_SLOT {
    UINT8 fit_pos;
    UINT8 start_pos;
  } size_slot[GKI_SIZE_SLOTS];
  void *p_user_mempool;

  // Tasks. State and mailbox heads are read by GKI_wait under the task's event lock
  // without the GKI lock, so they are atomics.
  std::atomic<UINT8> task_state[GKI_MAX_TASKS];
  char task_name[GKI_MAX_TASKS][GKI_TASK_NAME_LEN];
  pthread_t thread_id[GKI_MAX_TASKS];
  bool thread_valid[GKI_MAX_TASKS];
  UINT16 OSWaitEvt[GKI_MAX_TASKS];  // guarded by the task's event lock
  std::atomic<tGKI_BUF_HDR *> OSTaskQFirst[GKI_MAX_TASKS][NUM_TASK_MBOX];
  tGKI_BUF_HDR *OSTaskQLast[GKI_MAX_TASKS][NUM_TASK_MBOX];

  // Timers (guarded by the GKI lock).
  INT32 OSTaskTmr[GKI_MAX_TASKS][GKI_NUM_TIMERS];
  INT32 OSTaskTmrR[GKI_MAX_TASKS][GKI_NUM_TIMERS];
  std::atomic<UINT32> OSTicks;
  INT32 OSTicksTilExp;   // ticks_to_expiry
  INT32 OSNumOrigTicks;  // countdown_length
  INT32 OSTicksTilStop;
  bool system_tick_running;
  SYSTEM_TICK_CBACK p_tick_cb;
  bool timer_nesting;
  tGKI_TIMER_LIST *timer_queues[GKI_MAX_TIMER_QUEUES];

  // Exceptions seen since GKI_init (for diagnosis and tests).
  std::atomic<UINT32> exception_count;
  std::atomic<UINT16> last_exception;
};

struct tGKI_OS {
  // The tick-running flag and wake-lock state, under the tick lock.
  int no_timer_suspend;
  bool wakelock_held;
  int wake_lock_count;
};

struct tGKI_CB {
  tGKI_COM_CB com;
  tGKI_OS os;
};

extern tGKI_CB gki_cb;

// The GKI lock (GKI_disable / GKI_enable), recursive and taken on every buffer get and
// free, so it is kept cheap and inline for the buffer paths. The owner's re-entry is a
// plain compare of the owner word, an uncontended take one compare-and-swap and the
// release a plain store followed by a plain look at the sleeper word. state: 0 free,
// 1 held. A thread about to sleep counts itself in the sleeper word and then makes every
// running thread of the process pass a full barrier (gki_lock_contended), so a release
// either shows it the free lock or sees its count and wakes it.
struct tGKI_LOCK {
  std::atomic<int> state{0};
  // Sleepers times 2, plus GKI_LOCK_FENCED on a kernel without that barrier, where every
  // release takes the slow path and fences before it looks again.
  std::atomic<int> sleepers{0};
  std::atomic<uintptr_t> owner{0};
  int count = 0;  // touched only by the holder
};
constexpr int GKI_LOCK_FENCED = 1;
constexpr int GKI_LOCK_SLEEPER = 2;
extern tGKI_LOCK gki_lock_cb;
extern constinit thread_local char gki_lock_token;  // its address tells threads apart
void gki_lock_contended(tGKI_LOCK &l);
void gki_unlock_wake(tGKI_LOCK &l);

inline void gki_lock() {
  tGKI_LOCK &l = gki_lock_cb;
  uintptr_t me = reinterpret_cast<uintptr_t>(&gki_lock_token);
  if (l.owner.load(std::memory_order_relaxed) == me) {  // only this thread stores me
    ++l.count;
    return;
  }
  int c = 0;
  if (!l.state.compare_exchange_strong(c, 1, std::memory_order_acquire,
                                       std::memory_order_relaxed)) [[unlikely]]
    gki_lock_contended(l);
  l.owner.store(me, std::memory_order_relaxed);
  l.count = 1;
}

inline void gki_unlock() {
  tGKI_LOCK &l = gki_lock_cb;
  if (--l.count > 0) return;
  l.owner.store(0, std::memory_order_relaxed);
  l.state.store(0, std::memory_order_release);
  // The look stays after the store in the code; the processor may still take it early,
  // which the sleeper's process-wide barrier makes harmless.
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (l.sleepers.load(std::memory_order_relaxed) != 0) [[unlikely]]
    gki_unlock_wake(l);
}

// Locks that live for the whole process (made once, never destroyed, since plain
// threads may still take buffers while the kernel shuts down). The GKI lock itself is
// GKI_disable / GKI_enable.
pthread_mutex_t *gki_evt_mutex(UINT8 task_id);
pthread_cond_t *gki_evt_cond(UINT8 task_id);
pthread_mutex_t *gki_tick_mutex();
pthread_cond_t *gki_tick_cond();

void gki_buffer_init(void);
void gki_timers_init(void);
BOOLEAN gki_timers_is_timer_running(void);
void gki_system_tick_start_stop_cback(BOOLEAN start);

// Sets the calling thread's task slot (stepped tasks, gki_step.cc).
void gki_set_taskid(UINT8 task_id);

// Task timers of a given slot (GKI_start_timer / GKI_stop_timer act on the caller's).
void gki_start_timer_for(UINT8 task_id, UINT8 tnum, INT32 ticks, BOOLEAN is_continuous);
void gki_stop_timer_for(UINT8 task_id, UINT8 tnum);

// Header of a user area, and back.
inline tGKI_BUF_HDR *gki_hdr(void *p_buf) { return static_cast<tGKI_BUF_HDR *>(p_buf) - 1; }
inline void *gki_user(tGKI_BUF_HDR *p_hdr) { return p_hdr + 1; }
// The header's pool id names an existing pool (a pool has memory only while configured).
inline bool gki_valid_pool_hdr(const tGKI_BUF_HDR *p_hdr) {
  UINT8 id = p_hdr->q_id;
  return id < GKI_NUM_TOTAL_BUF_POOLS && gki_cb.com.pool_start[id] != nullptr;
}
// Damaged: the guard word after the user area is at an odd address or overwritten. Called
// only for a header whose pool id is valid.
inline bool gki_chk_buf_damage(void *p_buf) {
  UINT8 *guard = static_cast<UINT8 *>(p_buf) + gki_cb.com.freeq[gki_hdr(p_buf)->q_id].size;
  if (reinterpret_cast<uintptr_t>(guard) & 1u) return true;
  UINT32 word;
  __builtin_memcpy(&word, guard, sizeof(word));
  return word != GKI_BUF_MAGIC;
}

// The calling thread's task slot, GKI_INVALID_TASK for other threads (GKI_get_taskid).
extern constinit thread_local UINT8 gki_my_task_id;
