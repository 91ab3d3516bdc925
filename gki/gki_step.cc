// Stepped tasks (see gki_step.h).
#include "gki_step.h"

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "gki_int.h"

// Lets a thread play the part of a task that has no thread of its own. Creating the task clears
// its old events before marking the slot ready, because GKI_send_msg refuses a slot that is not
// ready. Entering and leaving switch the caller's task id, while taking and waiting read the
// slot's event word under its event lock.
UINT8 GKI_step_create_task(UINT8 task_id, const char *taskname) {
  if (task_id >= GKI_MAX_TASKS) return 1;
  tGKI_COM_CB &c = gki_cb.com;
  GKI_disable();
  std::snprintf(c.task_name[task_id], GKI_TASK_NAME_LEN, "%s", taskname ? taskname : "");
  c.thread_valid[task_id] = false;  // nothing to join at shutdown
  pthread_mutex_t *m = gki_evt_mutex(task_id);
  pthread_mutex_lock(m);
  c.OSWaitEvt[task_id] = 0;
  pthread_mutex_unlock(m);
  c.task_state[task_id] = TASK_READY;
  GKI_enable();
  return 0;
}

// Calls can be nested as long as each returned id goes back to GKI_step_leave in reverse order.
UINT8 GKI_step_enter(UINT8 task_id) {
  UINT8 previous = GKI_get_taskid();
  gki_set_taskid(task_id);
  return previous;
}

void GKI_step_leave(UINT8 previous_task_id) { gki_set_taskid(previous_task_id); }

namespace {
// As GKI_wait: a mailbox that holds mail counts as its event. Under the task's event lock.
UINT16 pending_locked(UINT8 task_id) {
  tGKI_COM_CB &c = gki_cb.com;
  // The bit is set again on each call while the mailbox holds mail, so taking the event without
  // reading the mail does not lose it.
  for (UINT8 mb = 0; mb < NUM_TASK_MBOX; ++mb)
    if (c.OSTaskQFirst[task_id][mb].load(std::memory_order_acquire) != nullptr)
      c.OSWaitEvt[task_id] = static_cast<UINT16>(c.OSWaitEvt[task_id] | EVENT_MASK(mb));
  return c.OSWaitEvt[task_id];
}
}  // namespace

UINT16 GKI_step_take(UINT8 task_id, UINT16 flag) {
  if (task_id >= GKI_MAX_TASKS) return 0;
  tGKI_COM_CB &c = gki_cb.com;
  pthread_mutex_t *m = gki_evt_mutex(task_id);
  pthread_mutex_lock(m);
  pending_locked(task_id);
  UINT16 evt = static_cast<UINT16>(c.OSWaitEvt[task_id] & flag);
  // Clears only the events being returned; pending ones outside flag stay for a later call.
  c.OSWaitEvt[task_id] = static_cast<UINT16>(c.OSWaitEvt[task_id] & ~evt);
  pthread_mutex_unlock(m);
  return evt;
}

BOOLEAN GKI_step_timer_running(UINT8 task_id, UINT8 tnum) {
  if (task_id >= GKI_MAX_TASKS || tnum >= GKI_NUM_TIMERS) return FALSE;
  GKI_disable();
  bool running = gki_cb.com.OSTaskTmr[task_id][tnum] != 0;
  GKI_enable();
  return running ? TRUE : FALSE;
}

INT32 GKI_step_timer_reload(UINT8 task_id, UINT8 tnum) {
  if (task_id >= GKI_MAX_TASKS || tnum >= GKI_NUM_TIMERS) return 0;
  GKI_disable();
  INT32 reload = gki_cb.com.OSTaskTmrR[task_id][tnum];
  GKI_enable();
  return reload;
}

UINT16 GKI_step_wait(UINT8 task_id, UINT16 flag, UINT32 timeout_ms) {
  if (task_id >= GKI_MAX_TASKS) return 0;
  timespec until;
  clock_gettime(CLOCK_MONOTONIC, &until);
  until.tv_sec += timeout_ms / 1000;
  // The wait needs an absolute deadline. A timeout of 1500 ms adds 1 s and 500000000 ns; both
  // nanosecond parts are below one second, so a single carry is enough.
  until.tv_nsec += static_cast<long>(timeout_ms % 1000) * 1000000L;
  if (until.tv_nsec >= 1000000000L) {
    until.tv_sec += 1;
    until.tv_nsec -= 1000000000L;
  }
  pthread_mutex_t *m = gki_evt_mutex(task_id);
  pthread_mutex_lock(m);
  // GKI_send_event signals the task's condition; a stepped task has no thread waiting on it.
  UINT16 evt;
  // Checks again after every wake-up, since it may be spurious or for an event outside flag. The
  // deadline is absolute, so repeated waits do not extend it.
  while ((evt = static_cast<UINT16>(pending_locked(task_id) & flag)) == 0) {
    if (pthread_cond_timedwait(gki_evt_cond(task_id), m, &until) == ETIMEDOUT) {
      // An event may have arrived just as the wait ran out, so it is looked for once more.
      evt = static_cast<UINT16>(pending_locked(task_id) & flag);
      break;
    }
  }
  pthread_mutex_unlock(m);
  return evt;
}
