// Call-outs of the FM receiver to the platform (they live in the glue).
#pragma once
#include <atomic>

#include "bt_types.h"
#include "bta_fm_rds_api.h"

void bta_fm_co_init(UINT8 rbds);  // RDS reading switched on: 1 RBDS, 0 RDS
void bta_fm_co_close(void);       // RDS reading switched off
void bta_fm_co_rds_data(UINT8 *p_data, UINT16 len);

// What the call-outs were given.
struct tBTA_FM_CO_REC {
  UINT32 inits, closes, rds_calls;
  UINT8 last_rbds;
  UINT16 rds_len;
  UINT8 rds[256];
};
extern tBTA_FM_CO_REC bta_fm_co_rec;
// Told of each call as it is recorded (a test tool prints them): 0 init (p[0] the RBDS
// flag), 1 close, 2 RDS data.
typedef void(tBTA_FM_CO_HOOK)(UINT8 what, const UINT8 *p, UINT16 len);
extern std::atomic<tBTA_FM_CO_HOOK *> bta_fm_co_hook;  // set from another thread

// The RDS decoder's events go to this callback (a test's or a tool's) when set; the
// decoder is registered as application 1 with the event mask below (PI, AF, PS and RT),
// or the one "service.zelk.fm.rds_mask" gives when it is set.
constexpr UINT8 BTA_FM_CO_RDS_APP = 1;
constexpr UINT32 BTA_FM_CO_RDS_MASK = 0x161;
extern std::atomic<tBTA_FM_RDS_CBACK *> bta_fm_co_rds_cback;
extern std::atomic<UINT32> bta_fm_co_rds_mask;
