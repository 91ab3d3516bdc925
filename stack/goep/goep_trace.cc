/*
 * Holds the GOEP trace level, lets callers read or replace it, and writes formatted trace lines
 * for levels below it.
 */
#include <cstdarg>
#include <cstdio>

#include "bt_trace.h"
#include "goep_api.h"
#include "goep_int.h"

tGOEP_CB goep_cb = {BT_TRACE_LEVEL_WARNING};

void GOEP_Init(void) { goep_cb.trace_level = BT_TRACE_LEVEL_WARNING; }

uint8_t GOEP_SetTraceLevel(uint8_t level) {
  if (level != BT_TRACE_LEVEL_READ) goep_cb.trace_level = level;
  return goep_cb.trace_level;
}

void goep_trace(UINT8 level, const char *fmt, ...) {
  if (goep_cb.trace_level <= level) return;
  char line[256];
  va_list ap;
  va_start(ap, fmt);
  // Output past 255 characters is cut off.
  vsnprintf(line, sizeof(line), fmt, ap);
  va_end(ap);
  LogMsg(0x100000u | level, "%s", line);
}
