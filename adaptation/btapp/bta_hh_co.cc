// The HID host module's call-outs: each connected device's node of the HID host glue. A
// platform installed with bta_hh_co_set_seam (the rig and the stack shell) takes them instead.
#include "bta_hh_co.h"

#include <atomic>

#include "btapp_hh.h"

namespace {

std::atomic<const tBTA_HH_CO_SEAM *> seam{nullptr};

}  // namespace

void bta_hh_co_set_seam(const tBTA_HH_CO_SEAM *p_seam) { seam.store(p_seam); }

void bta_hh_co_open(UINT8 dev_handle, UINT8 sub_class, UINT16 attr_mask, UINT8 app_id) {
  if (auto *s = seam.load(); s && s->open) return s->open(dev_handle, sub_class, attr_mask, app_id);
  btapp_hh_co_open(dev_handle, sub_class, attr_mask, app_id);
}

void bta_hh_co_data(UINT8 dev_handle, const UINT8 *p_rpt, UINT16 len, UINT8 mode, UINT8 sub_class, UINT8 ctry_code,
                    UINT8 app_id) {
  if (auto *s = seam.load(); s && s->data) return s->data(dev_handle, p_rpt, len, mode, sub_class, ctry_code, app_id);
  btapp_hh_co_data(dev_handle, p_rpt, len);
}

void bta_hh_co_close(UINT8 dev_handle, UINT8 app_id) {
  if (auto *s = seam.load(); s && s->close) return s->close(dev_handle, app_id);
  btapp_hh_co_close(dev_handle, app_id);
}
