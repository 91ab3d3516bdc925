// A2DP's control block: the one service-record search that may be running, the trace
// level and the AVDTP version records advertise.
#pragma once
#include <cstdint>

#include "a2d_api.h"
#include "bt_trace.h"

struct tA2D_CB {
  tA2D_FIND_CBACK *find_cback;  // of the search in progress
  tSDP_DISCOVERY_DB *p_db;      // that search's database
  uint16_t uuid_to_find;        // service class of the search in progress, 0 when none
  uint8_t trace_level;
  uint16_t avdt_sdp_ver;
};

// Its lines carry TRACE_LAYER_A2D (0x21) and are written when trace_level is above theirs.
extern tA2D_CB a2d_cb;
