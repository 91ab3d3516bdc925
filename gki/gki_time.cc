// GKI task timers on one countdown, the system-tick stop, and timer lists.
#include <climits>

#include "bt_trace.h"
#include "gki_int.h"

namespace {

// Runs the task timers and keeps delta-coded timer lists. Task timers share one countdown:
// OSNumOrigTicks is its length, OSTicksTilExp what is left of it, and each timer's count is
// measured from its start. GKI_timer_update moves the countdown on, sends events for expired
// timers and begins the next one. When no timer is left, the system tick is stopped after a delay,
// unless a new timer starts in the meantime. Timer lists are separate: their callers advance them
// and remove the expired entries.
constexpr uint32_t kGkiDebug = TRACE_LAYER_GKI | TRACE_ORG_STACK | TRACE_TYPE_DEBUG;
bool gki_debug() { return appl_trace_level > BT_TRACE_LEVEL_EVENT; }

constexpr UINT16 kTimerEvt[GKI_NUM_TIMERS] = {GKI_EVT_TIMER_0, GKI_EVT_TIMER_1, GKI_EVT_TIMER_2};

// Called for every entry added, so a list already present is looked for first and takes no second
// slot.
void register_timer_list(tGKI_TIMER_LIST *p_list) {
  tGKI_COM_CB &c = gki_cb.com;
  for (auto *q : c.timer_queues)
    if (q == p_list) return;
  for (auto &q : c.timer_queues)
    if (q == nullptr) {
      q = p_list;
      return;
    }
}

void unregister_timer_list(tGKI_TIMER_LIST *p_list) {
  for (auto &q : gki_cb.com.timer_queues)
    if (q == p_list) q = nullptr;
}

}  // namespace

void gki_timers_init(void) {
  tGKI_COM_CB &c = gki_cb.com;
  GKI_disable();
  for (UINT8 t = 0; t < GKI_MAX_TASKS; ++t)
    for (UINT8 k = 0; k < GKI_NUM_TIMERS; ++k) c.OSTaskTmr[t][k] = c.OSTaskTmrR[t][k] = 0;
  c.OSTicksTilExp = 0;
  c.OSNumOrigTicks = 0;
  c.OSTicksTilStop = 0;
  c.system_tick_running = false;
  c.p_tick_cb = nullptr;
  c.timer_nesting = false;
  for (auto &q : c.timer_queues) q = nullptr;
  GKI_enable();
}

BOOLEAN gki_timers_is_timer_running(void) {
  tGKI_COM_CB &c = gki_cb.com;
  for (UINT8 t = 0; t < GKI_MAX_TASKS; ++t)
    for (UINT8 k = 0; k < GKI_NUM_TIMERS; ++k)
      if (c.OSTaskTmr[t][k] != 0) return TRUE;
  return FALSE;
}

UINT32 GKI_get_tick_count(void) { return gki_cb.com.OSTicks; }

// Ticks left in the current countdown, which is the time until the next task timer is due.
INT32 GKI_ready_to_sleep(void) {
  GKI_disable();
  INT32 t = gki_cb.com.OSTicksTilExp;
  GKI_enable();
  return t;
}

void GKI_timer_queue_register_callback(SYSTEM_TICK_CBACK p_callback) {
  GKI_disable();
  gki_cb.com.p_tick_cb = p_callback;
  GKI_enable();
}

void gki_start_timer_for(UINT8 task_id, UINT8 tnum, INT32 ticks, BOOLEAN is_continuous) {
  tGKI_COM_CB &c = gki_cb.com;
  if (task_id >= GKI_MAX_TASKS || tnum >= GKI_NUM_TIMERS) return;
  constexpr uint32_t kDebug = kGkiDebug;
  bool debug = gki_debug();
  if (debug)
    LogMsg(kDebug, "%s: tnum=%d, ticks=%d, is_continuous=%d", "GKI_start_timer", tnum, ticks,
           is_continuous);
  GKI_disable();
  if (debug)
    LogMsg(kDebug,
           "%s: gki_timers_is_timer_running()=%d, gki_cb.com.OSTicksTilStop=%d, "
           "gki_cb.com.p_tick_cb=x%lx",
           "GKI_start_timer", gki_timers_is_timer_running(), c.OSTicksTilStop,
           static_cast<unsigned long>(reinterpret_cast<uintptr_t>(c.p_tick_cb)));
  // Must be tested before this timer's count is stored, because afterwards a timer would always be
  // found running.
  if (!gki_timers_is_timer_running()) {
    if (c.OSTicksTilStop != 0) {
      c.OSTicksTilStop = 0;  // the tick never stopped
    } else if (c.p_tick_cb != nullptr) {
      if (debug)
        LogMsg(kDebug, "%s: set gki_cb.com.system_tick_running = TRUE", "GKI_start_timer");
      c.system_tick_running = true;
      c.p_tick_cb(TRUE);
    }
  }
  // A count of 0 means a stopped timer, so the shortest time is one tick.
  if (ticks <= 0) ticks = 1;
  // The part of the countdown already gone is added to the count, because the whole countdown is
  // subtracted when it ends. With 100 ticks of which 60 are left, a timer of 10 is stored as 50.
  INT32 elapsed = c.OSNumOrigTicks - c.OSTicksTilExp;
  int64_t count = static_cast<int64_t>(ticks) + elapsed;
  c.OSTaskTmr[task_id][tnum] = count > INT_MAX ? INT_MAX : static_cast<INT32>(count);
  c.OSTaskTmrR[task_id][tnum] = is_continuous ? ticks : 0;
  // Shortens the countdown if the new timer is due first: in that example its length becomes 50
  // with 10 left. If the countdown has already run out it is left alone, since the next update
  // goes through all timers anyway.
  if (c.OSNumOrigTicks == 0 || (c.OSTicksTilExp > 0 && ticks < c.OSTicksTilExp)) {
    c.OSNumOrigTicks = elapsed + ticks;
    c.OSTicksTilExp = ticks;
  }
  GKI_enable();
}

// Clears the timer but leaves the countdown as it is. If it was set for this timer, it simply ends
// with nothing to send, and the update then finds the next one.
void gki_stop_timer_for(UINT8 task_id, UINT8 tnum) {
  tGKI_COM_CB &c = gki_cb.com;
  if (task_id >= GKI_MAX_TASKS || tnum >= GKI_NUM_TIMERS) return;
  GKI_disable();
  c.OSTaskTmr[task_id][tnum] = 0;
  c.OSTaskTmrR[task_id][tnum] = 0;
  // With the last timer gone, the tick is not stopped at once but after GKI_DELAY_STOP_SYS_TICK
  // ticks. A stop already pending is not prolonged.
  if (!gki_timers_is_timer_running() && c.p_tick_cb != nullptr && c.system_tick_running &&
      c.OSTicksTilStop == 0) {
    if (gki_debug())
      LogMsg(kGkiDebug, "%s set gki_cb.com.OSTicksTilStop = GKI_DELAY_STOP_SYS_TICK",
             "GKI_stop_timer");
    c.OSTicksTilStop = GKI_DELAY_STOP_SYS_TICK;
  }
  GKI_enable();
}

void GKI_start_timer(UINT8 tnum, INT32 ticks, BOOLEAN is_continuous) {
  gki_start_timer_for(GKI_get_taskid(), tnum, ticks, is_continuous);
}

void GKI_stop_timer(UINT8 tnum) {
  if (gki_debug())
    LogMsg(kGkiDebug, "%s: task_id=%d, tnum=%d", "GKI_stop_timer", GKI_get_taskid(), tnum);
  gki_stop_timer_for(GKI_get_taskid(), tnum);
}

void GKI_timer_update(INT32 ticks_since_last_update) {
  tGKI_COM_CB &c = gki_cb.com;
  // All of the countdown state is kept under the GKI lock, so the tick thread and
  // tasks starting timers never race; the stop call-back runs without it.
  GKI_disable();
  c.OSTicks.fetch_add(static_cast<UINT32>(ticks_since_last_update));
  // Done before the nesting test, so a nested call still counts its ticks even though it returns
  // early.
  c.OSTicksTilExp -= ticks_since_last_update;
  if (c.timer_nesting) {
    GKI_enable();
    return;
  }
  c.timer_nesting = true;

  if (c.OSTicksTilStop != 0) {
    if (ticks_since_last_update < c.OSTicksTilStop) {
      c.OSTicksTilStop -= ticks_since_last_update;
    } else {
      c.OSTicksTilStop = 0;
      // A timer may be running by now, so this is checked once more before the tick is stopped.
      if (!gki_timers_is_timer_running()) {
        if (gki_debug())
          LogMsg(kGkiDebug, "%s: gki_cb.com.system_tick_running = FALSE", "GKI_timer_update");
        c.system_tick_running = false;
        // Copied while the lock is held, since another callback may be registered once it is
        // released.
        SYSTEM_TICK_CBACK cb = c.p_tick_cb;
        c.timer_nesting = false;
        GKI_enable();
        if (cb) cb(FALSE);
        return;
      }
      if (gki_debug()) LogMsg(kGkiDebug, "%s: skipping stop of system tick", "GKI_timer_update");
    }
  }

  if (c.OSTicksTilExp > 0) {
    c.timer_nesting = false;
    GKI_enable();
    return;
  }

  // OSTicksTilExp is now zero or negative, so this adds the ticks by which the update is late. A
  // countdown of 30 that is 5 late becomes 35, and a timer stored as 50 has 15 left.
  c.OSNumOrigTicks += -c.OSTicksTilExp;
  INT32 next = INT_MAX;
  for (UINT8 t = 0; t < GKI_MAX_TASKS; ++t) {
    for (UINT8 k = 0; k < GKI_NUM_TIMERS; ++k) {
      INT32 &count = c.OSTaskTmr[t][k];
      if (count <= 0) continue;
      count -= c.OSNumOrigTicks;
      if (count <= 0) {
        // A periodic timer starts again with its full period and a one-shot timer gets 0, which
        // stops it. One event is sent even if several periods have passed.
        count = c.OSTaskTmrR[t][k];
        GKI_send_event(t, kTimerEvt[k]);
      }
      if (count > 0 && count < next) next = count;
    }
  }
  // No timer is left; a length of 0 tells gki_start_timer_for to begin a new countdown.
  if (next == INT_MAX) next = 0;
  c.OSTicksTilExp = next;
  c.OSNumOrigTicks = next;
  c.timer_nesting = false;
  GKI_enable();
}

BOOLEAN GKI_timer_queue_empty(void) {
  for (auto *q : gki_cb.com.timer_queues)
    if (q != nullptr) return FALSE;
  return TRUE;
}

// ---- Timer lists ------------------------------------------------------------------------------

void GKI_init_timer_list(tGKI_TIMER_LIST *p_timer_listq) {
  p_timer_listq->p_first = nullptr;
  p_timer_listq->p_last = nullptr;
  p_timer_listq->last_ticks = 0;
}

void GKI_init_timer_list_entry(tGKI_TIMER_ENTRY *p_tle) {
  p_tle->p_next = nullptr;
  p_tle->p_prev = nullptr;
  p_tle->ticks = GKI_TIMER_ENTRY_IDLE_TICKS;
  p_tle->in_use = 0;
}

// Each entry keeps only the ticks after the one before it, and last_ticks the total up to the last
// entry. The caller puts the full time in ticks, which is turned into that difference here; a
// negative time is ignored.
void GKI_add_to_timer_list(tGKI_TIMER_LIST *p_timer_listq, tGKI_TIMER_ENTRY *p_tle) {
  if (p_tle->ticks < 0) return;
  if (p_tle->ticks >= p_timer_listq->last_ticks || p_timer_listq->p_first == nullptr) {
    // At the end; an entry that expires with the last one goes after it.
    if (p_timer_listq->p_first == nullptr) {
      p_timer_listq->p_first = p_tle;
      p_tle->p_prev = nullptr;
    } else {
      p_timer_listq->p_last->p_next = p_tle;
      p_tle->p_prev = p_timer_listq->p_last;
    }
    p_tle->p_next = nullptr;
    p_timer_listq->p_last = p_tle;
    INT32 total = p_tle->ticks;
    // For a list that ends at 25, a new entry of 30 keeps 5 and last_ticks becomes 30.
    p_tle->ticks -= p_timer_listq->last_ticks;
    if (p_tle->ticks < 0) p_tle->ticks = 0;
    p_timer_listq->last_ticks = total;
  } else {
    tGKI_TIMER_ENTRY *p_temp = p_timer_listq->p_first;
    // Walks to the first entry that is not due earlier, using up the deltas passed. With deltas 10
    // and 15, a new entry of 18 gets 8 and stops at the second. An entry due at the same time as
    // one found here goes in front of it.
    while (p_temp != nullptr && p_tle->ticks > p_temp->ticks) {
      if (p_temp->ticks > 0) p_tle->ticks -= p_temp->ticks;
      p_temp = p_temp->p_next;
    }
    if (p_temp == nullptr) {  // deltas and last_ticks disagree: append
      p_timer_listq->p_last->p_next = p_tle;
      p_tle->p_prev = p_timer_listq->p_last;
      p_tle->p_next = nullptr;
      p_timer_listq->p_last = p_tle;
    } else {
      if (p_temp == p_timer_listq->p_first) {
        p_tle->p_prev = nullptr;
        p_timer_listq->p_first = p_tle;
      } else {
        p_temp->p_prev->p_next = p_tle;
        p_tle->p_prev = p_temp->p_prev;
      }
      p_tle->p_next = p_temp;
      p_temp->p_prev = p_tle;
      // The follower now counts from the new entry, so its own expiry stays the same: 15 - 8
      // leaves 7, and 10 + 8 + 7 is still 25.
      p_temp->ticks -= p_tle->ticks;
    }
  }
  p_tle->in_use = 1;
  register_timer_list(p_timer_listq);
}

void GKI_remove_from_timer_list(tGKI_TIMER_LIST *p_timer_listq, tGKI_TIMER_ENTRY *p_tle) {
  if (p_tle == nullptr || !p_tle->in_use || p_timer_listq->p_first == nullptr) return;
  bool is_first = p_timer_listq->p_first == p_tle;
  bool is_last = p_timer_listq->p_last == p_tle;
  if (!is_first && !is_last) {
    // A middle entry whose neighbours do not point back at it is not in this list.
    if (p_tle->p_next == nullptr || p_tle->p_prev == nullptr ||
        p_tle->p_next->p_prev != p_tle || p_tle->p_prev->p_next != p_tle)
      return;
  }
  // The removed delta passes to the follower, so later entries keep their time: taking 8 out of
  // 10, 8, 7 leaves 10, 15. For the last entry the total shrinks instead.
  if (p_tle->p_next != nullptr) p_tle->p_next->ticks += p_tle->ticks;
  else p_timer_listq->last_ticks -= p_tle->ticks;

  if (is_first) {
    p_timer_listq->p_first = p_tle->p_next;
    if (p_timer_listq->p_first) p_timer_listq->p_first->p_prev = nullptr;
    if (is_last) p_timer_listq->p_last = nullptr;
  } else if (is_last) {
    p_timer_listq->p_last = p_tle->p_prev;
    if (p_timer_listq->p_last) p_timer_listq->p_last->p_next = nullptr;
  } else {
    p_tle->p_next->p_prev = p_tle->p_prev;
    p_tle->p_prev->p_next = p_tle->p_next;
  }
  p_tle->p_next = p_tle->p_prev = nullptr;
  p_tle->ticks = GKI_TIMER_ENTRY_IDLE_TICKS;
  p_tle->in_use = 0;
  if (p_timer_listq->p_first == nullptr) {
    // An empty list starts from zero again and no longer counts in GKI_timer_queue_empty.
    p_timer_listq->last_ticks = 0;
    unregister_timer_list(p_timer_listq);
  }
}

// Moves the list on and returns how many entries at its front have expired. It does not unlink
// them, so the caller has to remove them; those left in place are counted again next time.
UINT16 GKI_update_timer_list(tGKI_TIMER_LIST *p_timer_listq, INT32 num_units_since_last_update) {
  UINT16 num_time_out = 0;
  tGKI_TIMER_ENTRY *p = p_timer_listq->p_first;
  while (p != nullptr && p->ticks <= 0) {
    ++num_time_out;
    p = p->p_next;
  }
  INT32 rem = num_units_since_last_update;
  while (p != nullptr && rem > 0) {
    INT32 prev = p->ticks;
    // Only the front delta shrinks, and the rest carries over. For deltas 10, 8, 7 and 12 ticks,
    // the first entry expires, 2 ticks are left over and the second goes down to 6.
    p->ticks -= rem;
    if (p->ticks > 0) break;
    p->ticks = 0;
    ++num_time_out;
    rem -= prev;
    p = p->p_next;
  }
  // Entries right behind an expired one with no delta expire with it.
  while (p != nullptr && p->ticks <= 0 && num_time_out > 0) {
    ++num_time_out;
    p = p->p_next;
  }
  if (p_timer_listq->last_ticks > 0) {
    p_timer_listq->last_ticks -= num_units_since_last_update;
    if (p_timer_listq->last_ticks < 0) p_timer_listq->last_ticks = 0;
  }
  return num_time_out;
}

// Adds up the deltas to the target: for 10, 8, 7 the third entry has 25 ticks left. An entry that
// is inactive or not in the list also gives 0, the same as one that has expired.
INT32 GKI_get_remaining_ticks(tGKI_TIMER_LIST *p_timer_listq, tGKI_TIMER_ENTRY *p_target_tle) {
  if (!p_target_tle->in_use) {
    LogMsg(TRACE_LAYER_GKI | TRACE_ORG_STACK | TRACE_TYPE_ERROR,
           "GKI_get_remaining_ticks: timer entry is not active");
    return 0;
  }
  INT32 sum = 0;
  for (tGKI_TIMER_ENTRY *p = p_timer_listq->p_first; p != nullptr; p = p->p_next) {
    sum += p->ticks;
    if (p == p_target_tle) return sum;
  }
  LogMsg(TRACE_LAYER_GKI | TRACE_ORG_STACK | TRACE_TYPE_ERROR,
         "GKI_get_remaining_ticks: No timer entry in the list");
  return 0;
}
