// Running a piece of work on the BTU task and waiting for it: the work travels in a
// message of its own event class, whose handler runs it and wakes the waiter. Also the
// clock: a tick of the kernel timers, waited for until the BTU task has handled it.
#pragma once
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "btu.h"
#include "gki.h"
#include "gki_events.h"

namespace btu_run {

constexpr UINT16 kEventClass = 0x4500;

struct Work {
  const std::function<void()> *fn;
  std::mutex *m;
  std::condition_variable *cv;
  bool *done;
};

// The handler to register for kEventClass on the BTU task.
inline void handler(BT_HDR *p) {
  Work *w = reinterpret_cast<Work *>(p->data);
  (*w->fn)();
  // Notify under the lock: the waiter's mutex and condition live on its stack and are
  // gone as soon as it has seen done.
  {
    std::lock_guard<std::mutex> l(*w->m);
    *w->done = true;
    w->cv->notify_all();
  }
  GKI_freebuf(p);
}

// Runs fn on the BTU task; false if no buffer was free or it did not finish in time.
inline bool on_btu(const std::function<void()> &fn, std::chrono::milliseconds timeout) {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  auto *hdr = static_cast<BT_HDR *>(GKI_getbuf(BT_HDR_SIZE + sizeof(Work)));
  if (hdr == nullptr) return false;
  hdr->event = kEventClass;
  hdr->len = 0;
  hdr->offset = 0;
  hdr->layer_specific = 0;
  *reinterpret_cast<Work *>(hdr->data) = Work{&fn, &m, &cv, &done};
  GKI_send_msg(GKI_TASK_BTU, TASK_MBOX_0, hdr);
  std::unique_lock<std::mutex> l(m);
  return cv.wait_for(l, timeout, [&] { return done; });
}

// Waits until the BTU task has handled every timer event raised so far. Once it has taken
// them, a message alone does not tell: the pass reads its mailbox before its timers and
// keeps reading while mail comes in, so work posted now may run before them. The message's
// mailbox bit, though, is set after that pass began and is taken only when a later one
// begins.
inline bool idle(std::chrono::milliseconds timeout) {
  if (!gki_events::taken(GKI_TASK_BTU, gki_events::kTimers, timeout)) return false;
  if (!on_btu([] {}, timeout)) return false;
  return gki_events::taken(GKI_TASK_BTU, TASK_MBOX_0_EVT_MASK, timeout);
}

// Advances the kernel timers and waits until the BTU task has handled what they raised.
// Ticks must not meet in one pass: the lists age once for each timer event taken, however
// many ticks set it.
inline bool tick(INT32 ticks, std::chrono::milliseconds timeout) {
  GKI_timer_update(ticks);
  return idle(timeout);
}

}  // namespace btu_run
