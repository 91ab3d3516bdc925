// AVDTP's control block and the layer's trace level.
#include "avdt_int.h"

tAVDT_CB avdt_cb = [] {
  tAVDT_CB cb{};
  cb.trace_level = BT_TRACE_LEVEL_WARNING;
  return cb;
}();

uint8_t AVDT_SetTraceLevel(uint8_t level) {
  if (level != BT_TRACE_LEVEL_READ) avdt_cb.trace_level = level;
  return avdt_cb.trace_level;
}
