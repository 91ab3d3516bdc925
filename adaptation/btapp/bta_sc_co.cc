// The SIM call-outs: each SIM operation the SAP server needs goes to the framework's radio
// side as a SAPS event; the reply comes back through btapp_sc_on_rx_ctrl. A SIM installed
// with bta_sc_co_set_seam (a rig, the stack shell) answers instead.
#include "bta_sc_co.h"

#include <atomic>
#include <vector>

#include "android_log.h"
#include "btapp_sc.h"
#include "vexif_api.h"

namespace {

std::atomic<const tBTA_SC_CO_SEAM *> seam{nullptr};
constexpr char kTag[] = "BTA_SC_CO:";

void plain(const char *name, uint16_t id) {
  __android_log_print(ANDROID_LOG_INFO, kTag, "%s:", name);
  btapp_sc_send_evt(id, nullptr, 0);
}

}  // namespace

void bta_sc_co_set_seam(const tBTA_SC_CO_SEAM *p_seam) { seam.store(p_seam); }

void bta_sc_co_sim_open(void) {
  if (auto *s = seam.load(); s && s->sim_open) return s->sim_open();
  plain("bta_sc_co_sim_open", VEXIF_SAPS_RIL_SIM_OPEN_EVT);
}
void bta_sc_co_sim_close(void) {
  if (auto *s = seam.load(); s && s->sim_close) return s->sim_close();
  plain("bta_sc_co_sim_close", VEXIF_SAPS_RIL_SIM_CLOSE_EVT);
}
void bta_sc_co_sim_reset(void) {
  if (auto *s = seam.load(); s && s->sim_reset) return s->sim_reset();
  plain("bta_sc_co_sim_reset", VEXIF_SAPS_RIL_SIM_RESET_EVT);
}
void bta_sc_co_sim_on(void) {
  if (auto *s = seam.load(); s && s->sim_on) return s->sim_on();
  plain("bta_sc_co_sim_on", VEXIF_SAPS_RIL_SIM_ON_EVT);
}
void bta_sc_co_sim_off(void) {
  if (auto *s = seam.load(); s && s->sim_off) return s->sim_off();
  plain("bta_sc_co_sim_off", VEXIF_SAPS_RIL_SIM_OFF_EVT);
}
void bta_sc_co_atr(void) {
  if (auto *s = seam.load(); s && s->atr) return s->atr();
  plain("bta_sc_co_atr", VEXIF_SAPS_RIL_SIM_ATR_EVT);
}
// The third argument is what the SAP server passes (sent as the event's u16 type). The
// APDU can carry a PIN: only its length is logged.
void bta_sc_co_apdu(const UINT8 *p_apdu, UINT16 len, UINT16 type) {
  if (auto *s = seam.load(); s && s->apdu) return s->apdu(p_apdu, len, type);
  __android_log_print(ANDROID_LOG_INFO, kTag, "%s: req_len = %d", "bta_sc_co_apdu", len);
  std::vector<uint8_t> b;
  b.reserve(static_cast<size_t>(len) + 4);
  b.push_back(static_cast<uint8_t>(len));
  b.push_back(static_cast<uint8_t>(len >> 8));
  b.push_back(static_cast<uint8_t>(type));
  b.push_back(static_cast<uint8_t>(type >> 8));
  if (p_apdu != nullptr) b.insert(b.end(), p_apdu, p_apdu + len);
  else b.resize(static_cast<size_t>(len) + 4, 0);
  btapp_sc_send_evt(VEXIF_SAPS_RIL_SIM_APDU_EVT, b.data(), static_cast<int>(b.size()));
}
