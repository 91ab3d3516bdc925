// A2DP's start-up, trace level and the AVDTP version of its service records.
#include <cstring>

#include "a2d_int.h"

// The trace-id table may read the level before A2D_Init runs.
tA2D_CB a2d_cb = {nullptr, nullptr, 0, BT_TRACE_LEVEL_WARNING, A2D_AVDT_SDP_VERSION};

void A2D_Init(void) {
  std::memset(&a2d_cb, 0, sizeof(a2d_cb));
  a2d_cb.avdt_sdp_ver = A2D_AVDT_SDP_VERSION;
  a2d_cb.trace_level = BT_TRACE_LEVEL_WARNING;
}

uint8_t A2D_SetTraceLevel(uint8_t level) {
  if (level != BT_TRACE_LEVEL_READ) a2d_cb.trace_level = level;
  return a2d_cb.trace_level;
}

void a2d_set_avdt_sdp_ver(uint16_t avdt_sdp_ver) { a2d_cb.avdt_sdp_ver = avdt_sdp_ver; }
