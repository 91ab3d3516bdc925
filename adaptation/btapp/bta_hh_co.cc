// interim: bta_hh_co_open/data/close trace the call and drop the reports (a test or the stack shell installs its own through bta_hh_co_set_seam); the HID glue that feeds the platform's input node is not built yet.
#include "bta_hh_co.h"

#include <atomic>

#include "bta_sys.h"

namespace {

std::atomic<const tBTA_HH_CO_SEAM *> seam{nullptr};

}  // namespace

void bta_hh_co_set_seam(const tBTA_HH_CO_SEAM *p_seam) { seam.store(p_seam); }

void bta_hh_co_open(UINT8 dev_handle, UINT8 sub_class, UINT16 attr_mask, UINT8 app_id) {
  if (auto *s = seam.load(); s && s->open) return s->open(dev_handle, sub_class, attr_mask, app_id);
  APPL_TRACE_EVENT("bta_hh_co_open: handle %d subclass 0x%02x app %d", dev_handle, sub_class, app_id);
}

void bta_hh_co_data(UINT8 dev_handle, const UINT8 *p_rpt, UINT16 len, UINT8 mode, UINT8 sub_class, UINT8 ctry_code,
                    UINT8 app_id) {
  if (auto *s = seam.load(); s && s->data) return s->data(dev_handle, p_rpt, len, mode, sub_class, ctry_code, app_id);
  APPL_TRACE_DEBUG("bta_hh_co_data: handle %d, %u bytes dropped", dev_handle, len);  // never the keys
}

void bta_hh_co_close(UINT8 dev_handle, UINT8 app_id) {
  if (auto *s = seam.load(); s && s->close) return s->close(dev_handle, app_id);
  APPL_TRACE_EVENT("bta_hh_co_close: handle %d app %d", dev_handle, app_id);
}
