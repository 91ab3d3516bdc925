/*
 * Drains a quick list: one tick of ageing, then repeated handoffs from the head, made without the
 * lock, until the head still has ticks left.
 */
#include "btu_int.h"
#include "btu_route.h"
#include "hcilp.h"
#include "l2c_hci_rx.h"

void process_quick_timer_evt(tGKI_TIMER_LIST *p_tlq) {
  if (p_tlq == nullptr) return;
  GKI_disable();
  GKI_update_timer_list(p_tlq, 1);
  GKI_enable();
  for (;;) {
    GKI_disable();
    // Reread from the head each round, since the list may change while the lock is released.
    tGKI_TIMER_ENTRY *p_tle = p_tlq->p_first;
    if (p_tle == nullptr || p_tle->ticks != 0) {
      GKI_enable();
      return;
    }
    GKI_remove_from_timer_list(p_tlq, p_tle);
    GKI_enable();
    switch (p_tle->event) {
      case BTU_TMR_L2CAP_CHNL:
      case BTU_TMR_L2CAP_FCR:
        btu_rt::l2c_process_timeout(p_tle);
        break;
      case BTU_TMR_HCILP:
        hcilp_do_allow_dev_sleep();
        break;
      default:
        break;  // no owner on a quick list
    }
  }
}
