// interim: vex_av_sco_status keeps the flag and logs; the media path that holds A2DP back is not built yet.
#include <atomic>

#include "bt_trace.h"
#include "vex_av_sco.h"

namespace {
std::atomic<UINT8> sco_up{0};
}

void vex_av_sco_status(UINT8 up) {
  sco_up.store(up);
  LogMsg(TRACE_LAYER_NONE | TRACE_ORG_APPL | TRACE_TYPE_WARNING, "vex_av_sco_status: %d", up);
}
