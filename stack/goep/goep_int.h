// GOEP's one byte of state and its trace writer (layer 0x10, shared with the XML code).
#pragma once
#include "bt_types.h"

struct tGOEP_CB {
  UINT8 trace_level;
};
extern tGOEP_CB goep_cb;

// Writes a line of level n (1 to 4) with trace type 0x100000 | n when the level is above n.
void goep_trace(UINT8 level, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
