// The trace-id table over every layer's level setter, and what applies the trace
// properties through it. It names the setters of all layers, so it sits above them.
#pragma once
#include "bt_trace.h"
#include "bt_types.h"

extern const tBTTRC_FUNC_MAP bttrc_set_level_map[BTTRC_MAP_SIZE];

// Applies each pair up to the one with id 0 through the table, writing the setter's
// result back into the pair; a pair whose id has no row or no setter is left alone.
void BTA_SysSetTraceLevel(tBTTRC_LEVEL *p_levels);

// Run on the BTU task after the stack is initialised: applies the trace properties
// when "service.zelk.bt.TRC_BTAPP" is set, else keeps the built-in levels.
void ZOR_InitTraceLevels();

// Applies the per-layer trace properties when "service.zelk.bt.TRC_BTAPP" is set.
BOOLEAN vex_cfg_get_trace_prop();
