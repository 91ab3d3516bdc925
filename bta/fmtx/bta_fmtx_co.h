// Call-outs of the FM transmitter to the platform (they live in the glue).
#pragma once
#include <atomic>

#include "bt_types.h"

void bta_fmtx_co_enable(UINT8 aud_path);   // after the power-up defaults are written
void bta_fmtx_co_disable(void);            // when switched off
void bta_fmtx_co_aud_path(UINT8 aud_path);  // when the audio path is configured
void bta_fmtx_co_rds_init(UINT8 rds_mode);  // RDS mode 0 to 3, when RDS is initialised

// What the call-outs were given, in order: "enable 1", "disable", "aud_path 2", "rds_init 1".
struct tBTA_FMTX_CO_REC {
  UINT32 calls;
  char last[24];
};
extern tBTA_FMTX_CO_REC bta_fmtx_co_rec;
// Told of each call as it is recorded, with its text (a test tool prints them).
typedef void(tBTA_FMTX_CO_HOOK)(const char *call);
extern std::atomic<tBTA_FMTX_CO_HOOK *> bta_fmtx_co_hook;  // set from another thread
