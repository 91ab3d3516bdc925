// interim: the A2DP layer keeps its trace level in its control block once it is built;
// until then this byte stands in, so the trace-id table and the trace properties work.
#include "bt_trace.h"

namespace {
uint8_t a2d_trace_level = BT_TRACE_LEVEL_WARNING;
}  // namespace

uint8_t A2D_SetTraceLevel(uint8_t level) {
  if (level != BT_TRACE_LEVEL_READ) a2d_trace_level = level;
  return a2d_trace_level;
}
