// Stepped tasks: a task slot with no thread of its own, whose loop a test runs one pass at
// a time on its own thread. The slot takes mail, events and timers like any other; the
// test takes its pending events without blocking and hands them to the task's pass.
// Production never calls these: its tasks run on their threads through GKI_wait.
#pragma once
#include "gki.h"

// Opens task_id's slot (mail to it is queued, its timers raise events); 0 on success.
UINT8 GKI_step_create_task(UINT8 task_id, const char *taskname);
// The calling thread acts as task_id (GKI_get_taskid, timers, buffer owner) until
// GKI_step_leave; returns the id it acted as before, to hand to GKI_step_leave.
UINT8 GKI_step_enter(UINT8 task_id);
void GKI_step_leave(UINT8 previous_task_id);
// Takes the task's pending events of flag, mailbox events included, without blocking:
// what GKI_wait would return now, or 0 when nothing is pending.
UINT16 GKI_step_take(UINT8 task_id, UINT16 flag);
// Whether the task's timer tnum runs, and its reload period (0 for a one-shot timer).
BOOLEAN GKI_step_timer_running(UINT8 task_id, UINT8 tnum);
INT32 GKI_step_timer_reload(UINT8 task_id, UINT8 tnum);
// Blocks until the task has events of flag pending (set by another thread: a UART reader,
// a timer tick) or timeout_ms passed; returns them without taking them (0: timed out).
UINT16 GKI_step_wait(UINT8 task_id, UINT16 flag, UINT32 timeout_ms);
