// Running a piece of work on a BTU task that runs on its own thread (a process rig such as
// the stack shell) and waiting for it: the work travels in a message of its own event
// class, whose handler runs it and wakes the waiter. Unit tests step the task instead
// (kit_step.h).
#pragma once
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "btu.h"
#include "gki.h"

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

}  // namespace btu_run
