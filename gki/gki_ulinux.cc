// GKI tasks on POSIX threads: task slots, events, the GKI lock, the tick loop, shutdown.
#include <pthread.h>
#include <linux/futex.h>
#include <linux/membarrier.h>
#include <sched.h>
#include <sys/syscall.h>
#include <sys/times.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "android_log.h"
#include "bt_trace.h"
#include "gki_int.h"
#include "wakelock.h"

// Runs GKI tasks as POSIX threads, one per slot in gki_cb.com, and gives them events, a global
// lock and a periodic tick. GKI_init comes first, since it creates the mutexes and empties the
// slots; GKI_create_task then starts a thread, which finds its slot through the thread-local
// gki_my_task_id and collects its events in GKI_wait. Senders set bits in OSWaitEvt under the
// slot's event mutex and signal its condition. GKI_run loops on its caller's thread and parks on
// g_tick_cond while the timer callback has no_timer_suspend at 0. GKI_shutdown marks each ready
// slot dead, wakes its thread with an event and joins it.
tGKI_CB gki_cb;
constinit thread_local UINT8 gki_my_task_id = GKI_INVALID_TASK;

namespace {

constexpr const char *kTag = "GKI_LINUX";
constexpr const char *kWakeLockName = "zelk_vexd";
constexpr size_t kTraceLen = 256;

pthread_once_t g_locks_once = PTHREAD_ONCE_INIT;

// A holder keeps the GKI lock for a few dozen instructions: spin this often before sleeping.
constexpr int kLockSpins = 128;
// A waiter looks again after this long even unwoken (a guard; every release that finds a
// sleeper counted wakes one).
constexpr long kLockNapNs = 1000000;

long futex(std::atomic<int> *addr, int op, int val, const timespec *timeout) {
  // The kernel compares and sleeps on a plain 32-bit int, so the atomic must have exactly that
  // size for the cast below to hold.
  static_assert(sizeof(std::atomic<int>) == sizeof(int));
  return syscall(SYS_futex, reinterpret_cast<int *>(addr), op, val, timeout, nullptr, 0);
}

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

pthread_mutex_t g_evt_mutex[GKI_MAX_TASKS];
pthread_cond_t g_evt_cond[GKI_MAX_TASKS];
pthread_mutex_t g_tick_mutex = PTHREAD_MUTEX_INITIALIZER;
// Has no static initializer, unlike g_tick_mutex, because make_locks gives it the monotonic clock.
// GKI_run and the tick callback use it without ensure_locks, so GKI_init has to run before them.
pthread_cond_t g_tick_cond;


void make_locks() {
  pthread_condattr_t ca;
  pthread_condattr_init(&ca);
  // GKI_wait computes its deadline from CLOCK_MONOTONIC. The condition must use the same clock, or
  // timeouts would be measured against wall time and shift when that is set.
  pthread_condattr_setclock(&ca, CLOCK_MONOTONIC);
  for (UINT8 i = 0; i < GKI_MAX_TASKS; ++i) {
    pthread_mutex_init(&g_evt_mutex[i], nullptr);
    pthread_cond_init(&g_evt_cond[i], &ca);
  }
  pthread_cond_init(&g_tick_cond, &ca);
  pthread_condattr_destroy(&ca);
}

void ensure_locks() { pthread_once(&g_locks_once, make_locks); }

// The tick's start and stop lines are written whatever the trace levels.
constexpr uint32_t kTickTraceType = TRACE_LAYER_HCI | TRACE_ORG_STACK | TRACE_TYPE_DEBUG;

// Heap-allocated by GKI_create_task and owned by the new thread once pthread_create succeeds; if
// that fails, the creator deletes it.
struct gki_task_start {
  TASKPTR entry;
  UINT8 task_id;
};

void *gki_task_entry(void *arg) {
  gki_task_start start = *static_cast<gki_task_start *>(arg);
  delete static_cast<gki_task_start *>(arg);
  // Set before the entry function runs, because GKI_wait picks its mutex, condition and event word
  // by this id.
  gki_my_task_id = start.task_id;
  __android_log_print(ANDROID_LOG_INFO, kTag, "gki_task_entry task_id=%i\n", start.task_id);
  start.entry(0);
  __android_log_print(ANDROID_LOG_INFO, kTag, "gki_task task_id=%i terminating\n", start.task_id);
  return nullptr;
}

// Sleeps ms milliseconds, resuming after a signal for the rest of the time.
void sleep_ms(UINT32 ms) {
  // Splits the time into seconds and nanoseconds: 1500 ms gives 1 s and 500000000 ns, which keeps
  // tv_nsec below the one second that nanosleep accepts.
  timespec req{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  timespec rem{};
  while (nanosleep(&req, &rem) != 0 && errno == EINTR) req = rem;
}

}  // namespace

// Creates the locks on first use, so it can be called before GKI_init. The id is not
// range-checked: it must be below GKI_MAX_TASKS.
pthread_mutex_t *gki_evt_mutex(UINT8 task_id) {
  ensure_locks();
  return &g_evt_mutex[task_id];
}
pthread_cond_t *gki_evt_cond(UINT8 task_id) {
  ensure_locks();
  return &g_evt_cond[task_id];
}
pthread_mutex_t *gki_tick_mutex() {
  ensure_locks();
  return &g_tick_mutex;
}
pthread_cond_t *gki_tick_cond() {
  ensure_locks();
  return &g_tick_cond;
}

void GKI_TRACE(const char *fmt, ...) {
  char buf[kTraceLen];
  va_list ap;
  va_start(ap, fmt);
  // Longer text is cut to 255 characters plus the terminator. The result is then printed through
  // "%s", so a percent sign in it is not read as a format again.
  std::vsnprintf(buf, sizeof(buf), fmt, ap);
  va_end(ap);
  __android_log_print(ANDROID_LOG_INFO, kTag, "%s", buf);
}

void GKI_init(void) {
  ensure_locks();
  tGKI_COM_CB &c = gki_cb.com;
  gki_buffer_init();
  for (UINT8 i = 0; i < GKI_MAX_TASKS; ++i) {
    c.task_state[i] = TASK_DEAD;
    c.task_name[i][0] = '\0';
    c.thread_valid[i] = false;
    // Senders and GKI_wait change OSWaitEvt under this mutex, so the reset takes it too.
    pthread_mutex_lock(&g_evt_mutex[i]);
    c.OSWaitEvt[i] = 0;
    pthread_mutex_unlock(&g_evt_mutex[i]);
    for (UINT8 m = 0; m < NUM_TASK_MBOX; ++m) {
      c.OSTaskQFirst[i][m] = nullptr;
      c.OSTaskQLast[i][m] = nullptr;
    }
  }
  c.exception_count = 0;
  c.last_exception = 0;
  gki_timers_init();
  tms t;
  c.OSTicks = static_cast<UINT32>(times(&t));
  pthread_mutex_lock(&g_tick_mutex);
  // Starts at 1 so that GKI_run keeps ticking until the timer callback first reports a stop.
  gki_cb.os.no_timer_suspend = 1;
  gki_cb.os.wakelock_held = false;
  gki_cb.os.wake_lock_count = 0;
  pthread_mutex_unlock(&g_tick_mutex);
}

// Returns the stored counter without reading the clock, so the value is as old as its last update.
UINT32 GKI_get_os_tick_count(void) { return gki_cb.com.OSTicks; }

UINT8 GKI_create_task(TASKPTR task_entry, UINT8 task_id, const char *taskname, UINT16 *stack,
                      UINT16 stacksize) {
  tGKI_COM_CB &c = gki_cb.com;
  if (task_id >= GKI_MAX_TASKS) {
    GKI_TRACE("Error! task ID > max task allowed");
    return 1;
  }
  GKI_disable();
  // Must be set before the thread exists: GKI_wait takes TASK_DEAD after a wait as a shutdown, so
  // a thread that started early would be told to end.
  c.task_state[task_id] = TASK_READY;
  // The event mutex nests inside the GKI lock here. Code that took the GKI lock while holding an
  // event mutex would reverse the order and could deadlock.
  pthread_mutex_lock(&g_evt_mutex[task_id]);
  c.OSWaitEvt[task_id] = 0;
  pthread_mutex_unlock(&g_evt_mutex[task_id]);
  std::snprintf(c.task_name[task_id], GKI_TASK_NAME_LEN, "%s", taskname ? taskname : "");
  GKI_enable();

  __android_log_print(ANDROID_LOG_INFO, kTag, "GKI creating JOINABLE task %i\n", task_id);
  auto *start = new gki_task_start{task_entry, task_id};
  pthread_t th;
  int ret = pthread_create(&th, nullptr, gki_task_entry, start);
  if (ret != 0) {
    delete start;
    std::printf("pthread_create failed(%d), %s!\n\r", ret, taskname ? taskname : "");
    // No thread exists for this slot: it must not receive mail or be waited for.
    c.task_state[task_id] = TASK_DEAD;
    return 1;
  }
  // Linux accepts at most 15 characters here and refuses a longer name. The result is ignored, so
  // the thread then keeps its inherited name.
  pthread_setname_np(th, c.task_name[task_id]);
  GKI_disable();
  c.thread_id[task_id] = th;
  c.thread_valid[task_id] = true;
  GKI_enable();

  int policy;
  sched_param param{};
  if (pthread_getschedparam(th, &policy, &param) == 0) {
    int err;
    if (task_id == GKI_MAX_TASKS - 1) {
      GKI_TRACE("PBS SQL lowest priority task");
      param.sched_priority = 0;
      err = pthread_setschedparam(th, SCHED_OTHER, &param);
    } else {
      // A higher task id gets a lower real-time priority: task 2 runs at 26, task 5 at 23. A
      // refusal, as for a process without the privilege, is only logged, and the task keeps
      // running under its present policy.
      param.sched_priority = 28 - task_id;
      err = pthread_setschedparam(th, SCHED_RR, &param);
    }
    if (err != 0)
      __android_log_print(ANDROID_LOG_WARN, kTag, "task %d: scheduling policy refused: %s",
                          task_id, std::strerror(err));
  }
  __android_log_print(ANDROID_LOG_INFO, kTag, "Leaving GKI_create_task %p %d %lx %s %p %d\n",
                      reinterpret_cast<void *>(task_entry), task_id,
                      static_cast<unsigned long>(th), c.task_name[task_id],
                      static_cast<void *>(stack), stacksize);
  return 0;
}

// Changes the slot's bookkeeping only; it neither stops nor joins the thread. GKI_shutdown passes
// over slots that are no longer TASK_READY, so it will not join a thread whose slot was marked
// here first.
void GKI_exit_task(UINT8 task_id) {
  if (task_id >= GKI_MAX_TASKS) return;
  GKI_disable();
  gki_cb.com.task_state[task_id] = TASK_DEAD;
  gki_cb.com.thread_valid[task_id] = false;
  GKI_enable();
  // The event lock and condition are kept: other threads may still send events.
  GKI_TRACE("GKI_exit_task %d done", task_id);
}

void GKI_stop(void) {
  for (UINT8 i = 0; i < GKI_MAX_TASKS; ++i)
    if (gki_cb.com.task_state[i] == TASK_READY) GKI_exit_task(i);
}

// Ends the ready tasks from the highest id down, waiting for each thread before going on to the
// next. A task that never returns from its entry function therefore blocks the caller here.
void GKI_shutdown(void) {
  tGKI_COM_CB &c = gki_cb.com;
  for (int i = GKI_MAX_TASKS - 1; i >= 0; --i) {
    UINT8 id = static_cast<UINT8>(i);
    if (c.task_state[id] != TASK_READY) continue;
    GKI_disable();
    // Dead before the event is sent, so that a task woken from GKI_wait finds the state and
    // returns GKI_EVT_SHUTDOWN.
    c.task_state[id] = TASK_DEAD;
    bool joinable = c.thread_valid[id];
    // Handle and flag are copied under the GKI lock, which is released before the join: the ending
    // task may need that lock itself.
    pthread_t th = c.thread_id[id];
    GKI_enable();
    pthread_mutex_lock(&g_evt_mutex[id]);
    // Drops the low four event bits and keeps the rest: 0x0105 becomes 0x0100.
    c.OSWaitEvt[id] = static_cast<UINT16>(c.OSWaitEvt[id] & ~0x000Fu);
    pthread_mutex_unlock(&g_evt_mutex[id]);
    GKI_send_event(id, GKI_EVT_SHUTDOWN);
    if (joinable) {
      int r = pthread_equal(th, pthread_self()) ? EDEADLK : pthread_join(th, nullptr);
      if (r != 0)
        __android_log_print(ANDROID_LOG_ERROR, kTag, "pthread_join() FAILED: result: %d", r);
    }
    GKI_exit_task(id);
  }
  // The GKI lock is not destroyed: plain threads may still take and free buffers.
  pthread_mutex_lock(&g_tick_mutex);
  // The flag is taken and cleared in one step under the mutex, and the release happens outside it,
  // so a second shutdown finds nothing to release.
  bool held = gki_cb.os.wakelock_held;
  gki_cb.os.wakelock_held = false;
  pthread_mutex_unlock(&g_tick_mutex);
  if (held) {
    GKI_TRACE("GKI_shutdown :  release_wake_lock(%s)", kWakeLockName);
    release_wake_lock(kWakeLockName);
  }
}

UINT8 GKI_get_taskid(void) { return gki_my_task_id; }

void gki_set_taskid(UINT8 task_id) { gki_my_task_id = task_id; }

// The result points into the control block and is not a copy, so creating a task in that slot
// again changes the text.
const char *GKI_map_taskname(UINT8 task_id) {
  if (task_id < GKI_MAX_TASKS) return gki_cb.com.task_name[task_id];
  if (task_id == GKI_MAP_OWN_TASK) {
    UINT8 me = GKI_get_taskid();
    return me < GKI_MAX_TASKS ? gki_cb.com.task_name[me] : "BAD";
  }
  return "BAD";
}

// Returns the pending events selected by flag and clears just those: with 0x0105 pending and flag
// 0x0001 it returns 0x0001 and leaves 0x0104. A timeout of 0 waits without limit. The wait is not
// repeated, so a timeout, a spurious wake-up or an event outside flag can give 0, and callers must
// accept that. A thread without a valid task id gets 0 at once.
UINT16 GKI_wait(UINT16 flag, UINT32 timeout) {
  tGKI_COM_CB &c = gki_cb.com;
  UINT8 rtask = GKI_get_taskid();
  if (rtask >= GKI_MAX_TASKS) return 0;
  pthread_mutex_t *m = &g_evt_mutex[rtask];
  pthread_mutex_lock(m);
  if ((c.OSWaitEvt[rtask] & flag) == 0) {
    if (timeout == 0) {
      pthread_cond_wait(&g_evt_cond[rtask], m);
    } else {
      timespec abstime;
      clock_gettime(CLOCK_MONOTONIC, &abstime);
      abstime.tv_sec += timeout / 1000;
      abstime.tv_nsec += static_cast<long>(timeout % 1000) * 1000000L;
      // Carries whole seconds, since a tv_nsec of 1000000000 or more is rejected. With a timeout
      // of 1500 ms at 700000000 ns, the sum 1200000000 becomes one more second and 200000000 ns.
      if (abstime.tv_nsec >= 1000000000L) {
        abstime.tv_sec += abstime.tv_nsec / 1000000000L;
        abstime.tv_nsec %= 1000000000L;
      }
      pthread_cond_timedwait(&g_evt_cond[rtask], m, &abstime);
    }
    // Every non-empty mailbox sets its bit again after the wait, so queued mail is reported even
    // if its event bit was cleared earlier or the wait timed out.
    for (UINT8 mb = 0; mb < NUM_TASK_MBOX; ++mb)
      if (c.OSTaskQFirst[rtask][mb].load(std::memory_order_acquire) != nullptr)
        c.OSWaitEvt[rtask] = static_cast<UINT16>(c.OSWaitEvt[rtask] | EVENT_MASK(mb));
    // Shutdown overrides whatever else is pending: the event word is emptied and GKI_EVT_SHUTDOWN
    // is returned even if flag did not ask for it.
    if (c.task_state[rtask] == TASK_DEAD) {
      c.OSWaitEvt[rtask] = 0;
      pthread_mutex_unlock(m);
      return GKI_EVT_SHUTDOWN;
    }
  }
  UINT16 evt = static_cast<UINT16>(c.OSWaitEvt[rtask] & flag);
  c.OSWaitEvt[rtask] = static_cast<UINT16>(c.OSWaitEvt[rtask] & ~evt);
  pthread_mutex_unlock(m);
  return evt;
}

// Returns 1 for an id out of range, else 0. The bit stays set until a wait takes it, so an event
// sent while the task is busy is kept. With 0x0001 pending, sending 0x0003 signals because of
// 0x0002; sending 0x0001 again does not.
UINT8 GKI_send_event(UINT8 task_id, UINT16 event) {
  if (task_id >= GKI_MAX_TASKS) return 1;
  ensure_locks();
  pthread_mutex_lock(&g_evt_mutex[task_id]);
  UINT16 before = gki_cb.com.OSWaitEvt[task_id];
  gki_cb.com.OSWaitEvt[task_id] = static_cast<UINT16>(before | event);
  // A bit that was pending already has woken the task or will be seen at its next wait:
  // only a bit that goes from clear to set needs a wake-up.
  if ((event & ~before) != 0) pthread_cond_signal(&g_evt_cond[task_id]);
  pthread_mutex_unlock(&g_evt_mutex[task_id]);
  return 0;
}

void GKI_isend_event(UINT8 task_id, UINT16 event) {
  GKI_TRACE("GKI_isend_event %d %x", task_id, event);
  GKI_send_event(task_id, event);
  GKI_TRACE("GKI_isend_event %d %x done", task_id, event);
}

UINT8 GKI_suspend_task(UINT8 task_id) {
  GKI_TRACE("GKI_suspend_task %d - NOT implemented", task_id);
  GKI_TRACE("GKI_suspend_task %d done", task_id);
  return 0;
}

UINT8 GKI_resume_task(UINT8 task_id) {
  GKI_TRACE("GKI_resume_task %d - NOT implemented", task_id);
  GKI_TRACE("GKI_resume_task %d done", task_id);
  return 0;
}

void GKI_delay(UINT32 timeout_ms) { sleep_ms(timeout_ms); }

namespace {

long membarrier(int cmd) { return syscall(SYS_membarrier, cmd, 0, 0); }

// A kernel without the expedited barrier leaves the releases fencing.
bool register_lock_barrier() {
  return membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) == 0;
}

}  // namespace

// Must stay above g_lock_fenced, whose initializer stores into it: within one source file, dynamic
// initialization follows the order of definition.
tGKI_LOCK gki_lock_cb;
constinit thread_local char gki_lock_token = 0;

namespace {

// Before main and its threads.
const bool g_lock_fenced = [] {
  if (register_lock_barrier()) return false;
  // Marks the lock before it sees contention, in the same word that counts sleepers, so the count
  // is later changed by adding and subtracting rather than by storing.
  gki_lock_cb.sleepers.store(GKI_LOCK_FENCED);
  return true;
}();

}  // namespace

// Slow path for a lock found taken; it returns with state changed from 0 to 1 by this thread. It
// spins first, then counts itself as a sleeper and alternates between trying the lock and sleeping
// on the futex.
void gki_lock_contended(tGKI_LOCK &l) {
  for (int i = 0; i < kLockSpins; ++i) {
    cpu_relax();
    // A plain read comes first, so that waiting CPUs share the cache line and attempt a write only
    // when the lock looks free.
    int c = l.state.load(std::memory_order_relaxed);
    if (c == 0 && l.state.compare_exchange_weak(c, 1, std::memory_order_acquire,
                                                std::memory_order_relaxed))
      return;
  }
  // Counted first, then every running thread passes a barrier: a holder that has not
  // stored its release yet will see the count afterwards, and one that has stored it
  // shows the free lock to the futex's own look below. Should the barrier ever fail, the
  // nap bounds what a missed wake-up costs.
  l.sleepers.fetch_add(GKI_LOCK_SLEEPER, std::memory_order_seq_cst);
  // A forked child may start unregistered: it registers on its first refusal.
  if (!g_lock_fenced && membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED) != 0 && register_lock_barrier())
    membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED);
  const timespec nap{0, kLockNapNs};
  for (;;) {
    // Reset on every pass, because a failed exchange overwrites c with the value it found and the
    // next try would then expect 1.
    int c = 0;
    if (l.state.compare_exchange_strong(c, 1, std::memory_order_acquire, std::memory_order_relaxed)) break;
    // Sleeps only if state is still 1 when the kernel looks, so a release just before the call is
    // not slept through. The result is ignored: wake-up, timeout, signal and changed value all
    // lead back to the exchange.
    futex(&l.state, FUTEX_WAIT_PRIVATE, 1, &nap);
  }
  // Taken back only once the lock is held, so releases by other threads keep seeing this sleeper
  // while it waits.
  l.sleepers.fetch_sub(GKI_LOCK_SLEEPER, std::memory_order_relaxed);
}

// Wakes at most one sleeper. The lock is not handed over: the woken thread has to win the
// exchange, and goes back to sleep if another thread was faster.
void gki_unlock_wake(tGKI_LOCK &l) {
  // Without the barrier the release looks again with a read-modify-write: ordered after
  // its store, and against the sleeper's own increment of the same word.
  if (l.sleepers.fetch_add(0, std::memory_order_seq_cst) >= GKI_LOCK_SLEEPER)
    futex(&l.state, FUTEX_WAKE_PRIVATE, 1, nullptr);
}

void GKI_disable(void) { gki_lock(); }

void GKI_enable(void) { gki_unlock(); }

void GKI_sched_lock(void) { GKI_TRACE("GKI_sched_lock"); }

void GKI_sched_unlock(void) { GKI_TRACE("GKI_sched_unlock"); }

// Writes "HH:MM:SS:hh:" to tbuf, which must hold 13 bytes including the terminator, and refreshes
// OSTicks on the way. At 100 ticks a second, 366150 ticks are 3661 s and 50 hundredths, giving
// "01:01:01:50:". Hours wrap at 100, which keeps the text at its fixed width.
char *GKI_get_time_stamp(char *tbuf) {
  tms t;
  clock_t now = times(&t);
  gki_cb.com.OSTicks = static_cast<UINT32>(now);
  long hz = sysconf(_SC_CLK_TCK);
  if (hz <= 0) hz = 100;
  unsigned long ticks = static_cast<unsigned long>(now);
  unsigned long hundredths = (ticks % hz) * 100 / hz;
  unsigned long secs = ticks / hz;
  std::snprintf(tbuf, 13, "%02lu:%02lu:%02lu:%02lu:", (secs / 3600) % 100, (secs / 60) % 60,
                secs % 60, hundredths);
  return tbuf;
}

// Records the code, counts the exception and logs all task slots, then returns to the caller; it
// does not end the task or the process.
void GKI_exception(UINT16 code, const char *msg) {
  static const char kBanner[] =
      "\n********************************************************************\n";
  gki_cb.com.exception_count.fetch_add(1);
  gki_cb.com.last_exception = code;
  GKI_TRACE("GKI_exception(): Task State Table\n");
  for (UINT8 i = 0; i < GKI_MAX_TASKS; ++i)
    GKI_TRACE("TASK ID [%d] task name [%s] state [%d]\n", i, gki_cb.com.task_name[i],
              gki_cb.com.task_state[i].load());
  GKI_TRACE("GKI_exception %d %s", code, msg);
  GKI_TRACE("%s", kBanner);
  GKI_TRACE("* GKI_exception(): %d %s\n", code, msg);
  GKI_TRACE("%s", kBanner);
  GKI_TRACE("GKI_exception %d %s done", code, msg);
}

// ---- The tick -------------------------------------------------------------------------------

void gki_system_tick_start_stop_cback(BOOLEAN start) {
  if (start) {
    // Taken before the tick is released, so that GKI_run does not resume while the device may
    // still suspend.
    acquire_wake_lock(PARTIAL_WAKE_LOCK, kWakeLockName);
    pthread_mutex_lock(&g_tick_mutex);
    gki_cb.os.wakelock_held = true;
    gki_cb.os.no_timer_suspend = 1;
    pthread_cond_signal(&g_tick_cond);
    // Copied under the mutex so that the log call can run after the unlock and still print the
    // value this call produced.
    int count = ++gki_cb.os.wake_lock_count;
    pthread_mutex_unlock(&g_tick_mutex);
    LogMsg(kTickTraceType, ">>> START GKI_timer_update(), wake_lock_count:%d", count);
  } else {
    pthread_mutex_lock(&g_tick_mutex);
    gki_cb.os.no_timer_suspend = 0;
    int count = --gki_cb.os.wake_lock_count;
    pthread_mutex_unlock(&g_tick_mutex);
    LogMsg(kTickTraceType, ">>> STOP GKI_timer_update(), wake_lock_count:%d", count);
    // Released after the tick has been told to pause. wakelock_held is cleared last, since
    // GKI_shutdown uses it to decide whether a release is still due.
    release_wake_lock(kWakeLockName);
    pthread_mutex_lock(&g_tick_mutex);
    gki_cb.os.wakelock_held = false;
    pthread_mutex_unlock(&g_tick_mutex);
  }
}

// Does not return: the calling thread becomes the tick thread. Each pass sleeps one tick and then
// advances the timers by 1, so the time spent in the update adds to the period.
void GKI_run(void *) {
  GKI_timer_queue_register_callback(gki_system_tick_start_stop_cback);
  if (appl_trace_level > BT_TRACE_LEVEL_EVENT)
    LogMsg(TRACE_LAYER_GKI | TRACE_ORG_STACK | TRACE_TYPE_DEBUG,
           "GKI_run(): Start/Stop GKI_timer_update_registered!");
  GKI_TRACE("GKI_run ");
  for (;;) {
    sleep_ms(GKI_TICK_MS);
    GKI_timer_update(1);
    // Locked only after GKI_timer_update has returned: the registered callback takes this same
    // non-recursive mutex and would block if it ran on this thread with the mutex held.
    pthread_mutex_lock(&g_tick_mutex);
    if (!gki_cb.os.no_timer_suspend) {
      GKI_TRACE(">>> SUSPENDED GKI_timer_update()");
      while (!gki_cb.os.no_timer_suspend) pthread_cond_wait(&g_tick_cond, &g_tick_mutex);
      GKI_TRACE(">>> RESTARTED GKI_timer_update(): run_cond: %d", gki_cb.os.no_timer_suspend);
    }
    pthread_mutex_unlock(&g_tick_mutex);
  }
}
