// interim: bta_jv_co_rfc_data stands in for the platform's socket service: it traces the length and drops the data; a test or the stack shell installs its own through bta_jv_co_set_seam. The RFCOMM socket glue is not built yet.
#include "bta_jv_co.h"

#include <atomic>

#include "bta_sys.h"

namespace {
std::atomic<const tBTA_JV_CO_SEAM *> seam{nullptr};
}  // namespace

void bta_jv_co_set_seam(const tBTA_JV_CO_SEAM *p_seam) { seam.store(p_seam); }

int bta_jv_co_rfc_data(UINT32 handle, UINT8 *p_data, UINT16 len) {
  const tBTA_JV_CO_SEAM *s = seam.load();
  if (s != nullptr && s->rfc_data != nullptr) return s->rfc_data(handle, p_data, len);
  APPL_TRACE_EVENT("bta_jv_co_rfc_data: handle %d len %d", handle, len);
  return 0;
}
