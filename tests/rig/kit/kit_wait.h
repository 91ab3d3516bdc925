// Waiting for something the code under test signals, with a bound. A test never polls
// internals or sleeps in a loop: the code (or a callback the test installs) calls
// notify() when the state changes, and the test waits for its predicate.
#pragma once
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace kit {

// How long a test waits for anything before it calls it a failure. Generous: a loaded
// machine can be slow, and a wait that succeeds returns as soon as the condition holds.
inline constexpr std::chrono::milliseconds kWaitBound{20000};

class Signal {
 public:
  // Runs change under the lock and wakes every waiter. The notify happens under the lock,
  // so a waiter whose stack holds what change touches cannot be gone yet.
  void update(const std::function<void()> &change) {
    std::lock_guard<std::mutex> l(m_);
    if (change) change();
    cv_.notify_all();
  }
  void notify() { update(nullptr); }
  // True once pred holds (checked under the lock), false when the bound runs out first.
  bool wait(const std::function<bool()> &pred, std::chrono::milliseconds bound = kWaitBound) {
    std::unique_lock<std::mutex> l(m_);
    return cv_.wait_for(l, bound, pred);
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
};

}  // namespace kit
