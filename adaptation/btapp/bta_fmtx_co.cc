// The FM transmitter's call-outs: no audio routing is done for the transmitter; each call is
// only recorded (and handed to a hook a tool sets) so its order can be seen.
#include "bta_fmtx_co.h"

#include <cstdio>

tBTA_FMTX_CO_REC bta_fmtx_co_rec;
std::atomic<tBTA_FMTX_CO_HOOK *> bta_fmtx_co_hook{nullptr};

namespace {
void record(const char *what, int value) {
  ++bta_fmtx_co_rec.calls;
  if (value < 0) std::snprintf(bta_fmtx_co_rec.last, sizeof(bta_fmtx_co_rec.last), "%s", what);
  else std::snprintf(bta_fmtx_co_rec.last, sizeof(bta_fmtx_co_rec.last), "%s %d", what, value);
  if (auto *h = bta_fmtx_co_hook.load()) h(bta_fmtx_co_rec.last);
}
}  // namespace

void bta_fmtx_co_enable(UINT8 aud_path) { record("enable", aud_path); }
void bta_fmtx_co_disable(void) { record("disable", -1); }
void bta_fmtx_co_aud_path(UINT8 aud_path) { record("aud_path", aud_path); }
void bta_fmtx_co_rds_init(UINT8 rds_mode) { record("rds_init", rds_mode); }
