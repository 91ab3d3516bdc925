// interim: bta_sc_co_* answer every SIM request through its call-in with result 1 (a test or the stack shell installs a SIM through bta_sc_co_set_seam); the SIM glue is not built yet.
#include "bta_sc_co.h"

#include <atomic>

#include "bta_sc_api.h"
#include "bta_sys.h"

namespace {

std::atomic<const tBTA_SC_CO_SEAM *> seam{nullptr};

}  // namespace

void bta_sc_co_set_seam(const tBTA_SC_CO_SEAM *p_seam) { seam.store(p_seam); }

void bta_sc_co_sim_open(void) {
  if (auto *s = seam.load(); s && s->sim_open) return s->sim_open();
  APPL_TRACE_EVENT("bta_sc_co_sim_open");
}
void bta_sc_co_sim_close(void) {
  if (auto *s = seam.load(); s && s->sim_close) return s->sim_close();
  APPL_TRACE_EVENT("bta_sc_co_sim_close");
}
void bta_sc_co_sim_reset(void) {
  if (auto *s = seam.load(); s && s->sim_reset) return s->sim_reset();
  bta_sc_ci_sim_reset(BTA_SC_RESULT_ERROR);
}
void bta_sc_co_sim_on(void) {
  if (auto *s = seam.load(); s && s->sim_on) return s->sim_on();
  bta_sc_ci_sim_on(BTA_SC_RESULT_ERROR);
}
void bta_sc_co_sim_off(void) {
  if (auto *s = seam.load(); s && s->sim_off) return s->sim_off();
  bta_sc_ci_sim_off(BTA_SC_RESULT_ERROR);
}
void bta_sc_co_atr(void) {
  if (auto *s = seam.load(); s && s->atr) return s->atr();
  bta_sc_ci_atr(BTA_SC_RESULT_ERROR, nullptr, 0);
}
void bta_sc_co_apdu(const UINT8 *p_apdu, UINT16 len, UINT16 max_msg_size) {
  if (auto *s = seam.load(); s && s->apdu) return s->apdu(p_apdu, len, max_msg_size);
  APPL_TRACE_EVENT("bta_sc_co_apdu: %u bytes", len);
  bta_sc_ci_apdu(BTA_SC_RESULT_ERROR, nullptr, 0);
}
