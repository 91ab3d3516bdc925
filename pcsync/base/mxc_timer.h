// Periodic timers of pcsyncd with a 10 ms tick. The timer thread runs only while timers
// exist; callbacks run on it, outside the timer lock, in start order.
#pragma once
#include <cstdint>

// The parameter is pointer-wide: a user may pass a record address through it.
using MxcTimerCallback = void (*)(uintptr_t parameter, uint32_t timer_id);

struct TimerEntry {
  uint32_t id;  // 1..65534
  MxcTimerCallback callback;
  uintptr_t parameter;
  uint32_t reload;     // period in ticks
  uint32_t remaining;  // ticks to the next expiry
};

inline constexpr uint32_t kMxcTimerTickMs = 10;

// Starts a periodic timer; its id, or 0 when none could be started.
uint32_t mxcTimerStart(uint32_t ticks, MxcTimerCallback callback, uintptr_t parameter);
void mxcTimerStop(uint32_t timer_id);
// One tick: count down, then call the expired callbacks. Non-zero while timers remain.
int mxcTimerTick();
// Whether a timer with this id is listed.
bool mxcTimerIsRunning(uint32_t timer_id);
uint32_t mxcTimerCount();
// Whether a timer thread is running (or about to run).
bool mxcTimerThreadRunning();

// Test seams: the next id the counter gives out, and whether mxcTimerStart starts the
// thread (off: the test ticks by hand with mxcTimerTick).
void mxcTimerSetNextId(uint32_t id);
void mxcTimerSetThreadEnabled(bool enabled);
// Called on the timer thread as it ends, after it has marked itself not running (tests wait
// on it instead of polling mxcTimerThreadRunning). Null: none.
void mxcTimerSetThreadEndObserver(void (*observer)());
// Stops every timer (tests).
void mxcTimerStopAll();
