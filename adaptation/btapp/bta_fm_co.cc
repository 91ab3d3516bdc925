// interim: bta_fm_co_init/close/rds_data record what they are given; the RDS decoder that will take the data is not built yet.
#include "bta_fm_co.h"

#include <cstring>

tBTA_FM_CO_REC bta_fm_co_rec;
std::atomic<tBTA_FM_CO_HOOK *> bta_fm_co_hook{nullptr};

void bta_fm_co_init(UINT8 rbds) {
  ++bta_fm_co_rec.inits;
  bta_fm_co_rec.last_rbds = rbds;
  if (auto *h = bta_fm_co_hook.load()) h(0, &rbds, 1);
}

void bta_fm_co_close(void) {
  ++bta_fm_co_rec.closes;
  if (auto *h = bta_fm_co_hook.load()) h(1, nullptr, 0);
}

void bta_fm_co_rds_data(UINT8 *p_data, UINT16 len) {
  ++bta_fm_co_rec.rds_calls;
  bta_fm_co_rec.rds_len = len < sizeof(bta_fm_co_rec.rds) ? len : sizeof(bta_fm_co_rec.rds);
  if (p_data != nullptr) std::memcpy(bta_fm_co_rec.rds, p_data, bta_fm_co_rec.rds_len);
  if (auto *h = bta_fm_co_hook.load()) h(2, p_data, len);
}
