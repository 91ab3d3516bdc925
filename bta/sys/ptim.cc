/*
 * Runs a list of millisecond timeouts from one GKI timer that is needed only while the list holds
 * entries. Starting the first entry starts it, each update charges the elapsed time to the list
 * and expires what is due, and emptying the list stops it. Expiry is noticed only at an update.
 */
#include "ptim.h"

#include "bta_sys.h"

void ptim_init(tPTIM_CB *p_cb, INT32 period_ms, UINT8 timer_id) {
  GKI_init_timer_list(&p_cb->timer_queue);
  p_cb->period = period_ms;
  p_cb->last_gki_ticks = 0;
  p_cb->timer_id = timer_id;
}

void ptim_timer_update(tPTIM_CB *p_cb) {
  const UINT32 now = GKI_get_tick_count();
  // The unsigned subtraction survives a wrap of the counter: from 0xFFFFFFFE to 3 is 5 ticks, or
  // 500 ms.
  const INT32 elapsed_ms = static_cast<INT32>((now - p_cb->last_gki_ticks) * GKI_TICK_MS);
  GKI_update_timer_list(&p_cb->timer_queue, elapsed_ms);
  p_cb->last_gki_ticks = now;
  for (;;) {
    tGKI_TIMER_ENTRY *p_tle = p_cb->timer_queue.p_first;
    if (p_tle == nullptr) {
      GKI_stop_timer(p_cb->timer_id);
      return;
    }
    // Entries count from their predecessor, so while the head has time left nothing behind it is
    // due.
    if (p_tle->ticks > 0) return;
    // Unlinked before the call-back runs, so the call-back can start the same entry again.
    GKI_remove_from_timer_list(&p_cb->timer_queue, p_tle);
    if (p_tle->p_cback != nullptr) {
      p_tle->p_cback(p_tle);
    } else if (p_tle->event != 0) {
      BT_HDR *p_msg = bta_sys_get_msg(p_tle->event, 0);
      if (p_msg != nullptr) bta_sys_sendmsg(p_msg);  // no buffer: the expiry is lost
    }
  }
}

void ptim_start_timer(tPTIM_CB *p_cb, tGKI_TIMER_ENTRY *p_tle, UINT16 type, INT32 timeout_ms) {
  if (p_cb->timer_queue.p_first == nullptr) {
    // A fresh base: time spent with no timer listed is never charged to a new one.
    p_cb->last_gki_ticks = GKI_get_tick_count();
    GKI_start_timer(p_cb->timer_id, GKI_MS_TO_TICKS(p_cb->period), TRUE);
  }
  GKI_remove_from_timer_list(&p_cb->timer_queue, p_tle);
  p_tle->event = type;
  p_tle->ticks = timeout_ms < 0 ? 0 : timeout_ms;
  GKI_add_to_timer_list(&p_cb->timer_queue, p_tle);
}

void ptim_stop_timer(tPTIM_CB *p_cb, tGKI_TIMER_ENTRY *p_tle) {
  GKI_remove_from_timer_list(&p_cb->timer_queue, p_tle);
  if (p_cb->timer_queue.p_first == nullptr) GKI_stop_timer(p_cb->timer_id);
}
