// A timer list in milliseconds driven by one GKI timer of the owning task.
#pragma once
#include "gki.h"

struct tPTIM_CB {
  tGKI_TIMER_LIST timer_queue;
  INT32 period;          // ms between two updates
  UINT32 last_gki_ticks;  // GKI tick count at the previous update
  UINT8 timer_id;
};

void ptim_init(tPTIM_CB *p_cb, INT32 period_ms, UINT8 timer_id);
void ptim_timer_update(tPTIM_CB *p_cb);
void ptim_start_timer(tPTIM_CB *p_cb, tGKI_TIMER_ENTRY *p_tle, UINT16 type, INT32 timeout_ms);
void ptim_stop_timer(tPTIM_CB *p_cb, tGKI_TIMER_ENTRY *p_tle);
