// Stand-in for the platform's legacy wake-lock interface: the lock's name is written
// to $PLATFORM_ROOT/sys/power/wake_lock or wake_unlock, as the kernel interface takes it.
#pragma once

constexpr int PARTIAL_WAKE_LOCK = 1;
constexpr int FULL_WAKE_LOCK = 2;

// 0 (or the bytes written) on success, a negative value on failure.
int acquire_wake_lock(int lock, const char *id);
int release_wake_lock(const char *id);
