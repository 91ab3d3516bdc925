// The device manager's trace level, kept in its control block.
#include "bt_trace.h"
#include "btm_int.h"

UINT8 BTM_SetTraceLevel(UINT8 level) {
  if (level != BT_TRACE_LEVEL_READ) btm_cb.trace_level = level;
  return btm_cb.trace_level;
}
