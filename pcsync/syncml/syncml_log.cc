/*
 * Keeps the process-wide atomic switch, initially on, behind the trace macros.
 */
#include "syncml_log.h"

#include <atomic>

namespace {
std::atomic<bool> g_trace{true};
}

bool syncmlTraceOn() { return g_trace.load(std::memory_order_relaxed); }
void syncmlTraceSet(bool on) { g_trace.store(on, std::memory_order_relaxed); }
