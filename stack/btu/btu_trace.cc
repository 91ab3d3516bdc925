// The BTU (and HCI) trace level lives in the BTU control block.
#include "bt_trace.h"
#include "btu_int.h"

uint8_t BTU_SetTraceLevel(uint8_t level) {
  if (level != BT_TRACE_LEVEL_READ) btu_cb.trace_level = level;
  return btu_cb.trace_level;
}
