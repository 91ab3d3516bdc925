// What a task has yet to take of its events. A task's loop takes all of its pending
// events at once and then handles them in its own order (mailboxes before timers, say),
// so a test that wants a timer handled waits for the bit to be taken, not for a message.
#pragma once
#include <chrono>
#include <thread>

#include "gki.h"
#include "gki_int.h"

namespace gki_events {

// Waits until task has taken every bit of mask from its pending events, that is until the
// pass of its loop that handles them has begun.
inline bool taken(UINT8 task, UINT16 mask, std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    pthread_mutex_t *m = gki_evt_mutex(task);
    pthread_mutex_lock(m);
    const bool pending = (gki_cb.com.OSWaitEvt[task] & mask) != 0;
    pthread_mutex_unlock(m);
    if (!pending) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
}

constexpr UINT16 kTimers = TIMER_0_EVT_MASK | TIMER_1_EVT_MASK | TIMER_2_EVT_MASK;

}  // namespace gki_events
