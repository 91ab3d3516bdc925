/*
 * Keeps periodic timers in one list and counts them down from a detached thread that sleeps one
 * tick at a time. mxcTimerStart lists an entry and creates the thread if none is running; the
 * thread ends itself once a tick leaves the list empty. The list, the id counter and the thread
 * flags share one lock, which is released around callbacks. mxcTimerTick can also be driven by
 * hand when the thread is disabled.
 */
#include "mxc_timer.h"

#include <cstdlib>
#include <ctime>
#include <pthread.h>
#include <vector>

#include "mxc_list.h"
#include "mxc_log.h"

namespace {

pthread_mutex_t g_timer_lock = PTHREAD_MUTEX_INITIALIZER;
ListInfo g_timers{};
uint16_t g_next_id = 1;
bool g_thread_running = false;
bool g_thread_enabled = true;
void (*g_thread_end_observer)() = nullptr;

// The caller must hold g_timer_lock, and the entry found may be freed as soon as that lock is
// released.
TimerEntry *find_locked(uint32_t id) {
  for (ListNode *n = g_timers.first; n; n = n->next) {
    auto *t = static_cast<TimerEntry *>(n->element);
    if (t->id == id) return t;
  }
  return nullptr;
}

// Ids run 1..65534 and wrap; an id still held by a listed timer is skipped.
uint32_t next_id_locked() {
  // One try for each possible id, so the search ends even when all are taken; 0 then reports
  // failure. After 65534 the counter reaches 0xFFFF and goes back to 1.
  for (uint32_t tries = 0; tries < 0xFFFE; ++tries) {
    uint32_t id = g_next_id++;
    if (g_next_id == 0xFFFF) g_next_id = 1;
    if (find_locked(id) == nullptr) return id;
  }
  return 0;
}

void *timer_thread(void *) {
  MXC_LOG("mxcTimerThread Start");
  for (;;) {
    timespec ts{0, static_cast<long>(kMxcTimerTickMs) * 1000000L};
    // An interrupted sleep writes the time left into ts, so the repeat only sleeps the remainder.
    while (nanosleep(&ts, &ts) != 0) {
    }
    mxcTimerTick();
    // The decision to end is taken under the lock, so a timer started meanwhile
    // either sees this thread still running or starts a new one.
    pthread_mutex_lock(&g_timer_lock);
    bool empty = g_timers.count == 0;
    if (empty) g_thread_running = false;
    // Copied under the lock but called after it is released, so the observer may use the timer
    // functions.
    void (*observer)() = g_thread_end_observer;
    pthread_mutex_unlock(&g_timer_lock);
    if (empty) {
      if (observer != nullptr) observer();
      break;
    }
  }
  MXC_LOG("mxcTimerThread End");
  return nullptr;
}

}  // namespace

uint32_t mxcTimerStart(uint32_t ticks, MxcTimerCallback callback, uintptr_t parameter) {
  MXC_LOG("mxcTimerStart");
  auto *t = static_cast<TimerEntry *>(std::calloc(1, sizeof(TimerEntry)));
  if (t == nullptr) return 0;
  t->callback = callback;
  t->parameter = parameter;
  // Zero ticks are raised to 1, so the shortest period is one tick.
  t->reload = t->remaining = ticks ? ticks : 1;
  pthread_mutex_lock(&g_timer_lock);
  t->id = next_id_locked();
  if (t->id == 0 || mxcListAppend(&g_timers, t) != MXC_OK) {
    pthread_mutex_unlock(&g_timer_lock);
    std::free(t);
    return 0;
  }
  uint32_t id = t->id;
  if (!g_thread_running && g_thread_enabled) {
    pthread_t th;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    // The lock is still held here, so the new thread cannot clear g_thread_running before it is
    // set.
    if (pthread_create(&th, &attr, timer_thread, nullptr) == 0) g_thread_running = true;
    pthread_attr_destroy(&attr);
  }
  pthread_mutex_unlock(&g_timer_lock);
  return id;
}

void mxcTimerStop(uint32_t timer_id) {
  MXC_LOG("mxcTimerStop");
  pthread_mutex_lock(&g_timer_lock);
  // An unknown or already stopped id is ignored. The call returns without waiting for the timer
  // thread, which ends by itself when the list is empty.
  if (TimerEntry *t = find_locked(timer_id)) {
    mxcListDelete(&g_timers, t, MXC_LIST_FREE);
  }
  pthread_mutex_unlock(&g_timer_lock);
}

int mxcTimerTick() {
  struct Expired {
    MxcTimerCallback callback;
    uintptr_t parameter;
    uint32_t id;
  };
  // Expired timers are copied out because a callback may stop a timer and so free its entry. The
  // mutex is not recursive, so calling back while holding it would block a callback that starts or
  // stops timers.
  std::vector<Expired> expired;
  pthread_mutex_lock(&g_timer_lock);
  for (ListNode *n = g_timers.first; n; n = n->next) {
    auto *t = static_cast<TimerEntry *>(n->element);
    if (t->remaining > 0) --t->remaining;
    // A timer of 3 ticks counts 3, 2, 1, 0, expires on the third tick and is reloaded with 3.
    if (t->remaining == 0) {
      t->remaining = t->reload;
      expired.push_back({t->callback, t->parameter, t->id});
    }
  }
  pthread_mutex_unlock(&g_timer_lock);
  for (const Expired &e : expired) {
    // A timer stopped by an earlier callback of this tick or by the main thread is
    // not called.
    pthread_mutex_lock(&g_timer_lock);
    bool listed = find_locked(e.id) != nullptr;
    pthread_mutex_unlock(&g_timer_lock);
    if (listed && e.callback) e.callback(e.parameter, e.id);
  }
  pthread_mutex_lock(&g_timer_lock);
  // Counted after the callbacks, since they may have started or stopped timers.
  int remain = g_timers.count != 0;
  pthread_mutex_unlock(&g_timer_lock);
  return remain;
}

bool mxcTimerIsRunning(uint32_t timer_id) {
  pthread_mutex_lock(&g_timer_lock);
  bool listed = find_locked(timer_id) != nullptr;
  pthread_mutex_unlock(&g_timer_lock);
  return listed;
}

uint32_t mxcTimerCount() {
  pthread_mutex_lock(&g_timer_lock);
  uint32_t n = g_timers.count;
  pthread_mutex_unlock(&g_timer_lock);
  return n;
}

bool mxcTimerThreadRunning() {
  pthread_mutex_lock(&g_timer_lock);
  bool running = g_thread_running;
  pthread_mutex_unlock(&g_timer_lock);
  return running;
}

void mxcTimerSetNextId(uint32_t id) {
  pthread_mutex_lock(&g_timer_lock);
  g_next_id = static_cast<uint16_t>(id >= 1 && id < 0xFFFF ? id : 1);
  pthread_mutex_unlock(&g_timer_lock);
}

void mxcTimerSetThreadEnabled(bool enabled) {
  pthread_mutex_lock(&g_timer_lock);
  // Read only by mxcTimerStart: switching it off does not end a running thread, and switching it
  // on starts none until the next timer is started.
  g_thread_enabled = enabled;
  pthread_mutex_unlock(&g_timer_lock);
}

void mxcTimerSetThreadEndObserver(void (*observer)()) {
  pthread_mutex_lock(&g_timer_lock);
  g_thread_end_observer = observer;
  pthread_mutex_unlock(&g_timer_lock);
}

void mxcTimerStopAll() {
  pthread_mutex_lock(&g_timer_lock);
  mxcListClear(&g_timers, MXC_LIST_FREE);
  pthread_mutex_unlock(&g_timer_lock);
}
