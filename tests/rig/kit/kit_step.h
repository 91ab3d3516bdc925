// Stepped GKI tasks: a test runs a task's loop one pass at a time on its own thread, with
// the kernel clock advanced by hand (GKI_timer_update), so nothing depends on how fast
// a thread is scheduled. Production keeps its threads; the passes are the same code.
#pragma once
#include <functional>
#include <initializer_list>
#include <string>

#include "gki.h"
#include "gki_step.h"

namespace kit {

class StepTask {
 public:
  // pass: one pass of the task's loop over the events taken.
  StepTask(UINT8 task_id, const char *name, std::function<void(UINT16)> pass)
      : id_(task_id), pass_(std::move(pass)) {
    ok_ = GKI_step_create_task(task_id, name) == 0;
  }
  bool ok() const { return ok_; }
  UINT8 id() const { return id_; }

  // Runs fn as this task: GKI_get_taskid() is its id, timers started are its own.
  void as(const std::function<void()> &fn) const {
    UINT8 previous = GKI_step_enter(id_);
    fn();
    GKI_step_leave(previous);
  }
  // One pass over these events, taken or not (a task's first pass after its start-up).
  void pass(UINT16 evt) const {
    as([&] { pass_(evt); });
  }
  // One pass over the pending events; false when nothing was pending.
  bool step() const {
    UINT16 evt = GKI_step_take(id_, 0xFFFF);
    if (evt == 0) return false;
    pass(evt);
    return true;
  }

 private:
  UINT8 id_;
  std::function<void(UINT16)> pass_;
  bool ok_ = false;
};

// A bound on the passes of one settle: tasks that keep waking each other forever are a
// fault of the code under test, reported instead of hanging the test.
inline constexpr int kMaxPasses = 100000;

// Steps the tasks in turn until none has anything pending; false when the bound ran out.
inline bool settle(std::initializer_list<const StepTask *> tasks, int max_passes = kMaxPasses) {
  for (int passes = 0; passes < max_passes;) {
    bool any = false;
    for (const StepTask *t : tasks) {
      if (t->step()) {
        any = true;
        ++passes;
      }
    }
    if (!any) return true;
  }
  return false;
}

// Advances the kernel timers by ticks in one update and settles the tasks. Ticks never
// meet in one pass: a list ages once for each timer event taken, however many ticks set it.
inline bool tick(std::initializer_list<const StepTask *> tasks, INT32 ticks = 1) {
  GKI_timer_update(ticks);
  return settle(tasks);
}

}  // namespace kit
