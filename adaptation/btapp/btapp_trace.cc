// The trace line of a glue call that is not built yet.
#include "bt_trace.h"
#include "btapp_glue.h"

void btapp_interim_trace(const char *fn) {
  LogMsg(TRACE_LAYER_NONE | TRACE_ORG_APPL | TRACE_TYPE_WARNING, "btapp interim: %s", fn);
}
