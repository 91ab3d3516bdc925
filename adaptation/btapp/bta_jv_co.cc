// The socket API's data call-out: data of a port whose path was handed to the platform goes
// to the socket service's data channel of that handle (a test or the stack shell may install
// its own platform through bta_jv_co_set_seam).
#include "bta_jv_co.h"

#include <atomic>

#include "bta_sys.h"
#include "btapp_bts.h"

namespace {
std::atomic<const tBTA_JV_CO_SEAM *> seam{nullptr};
}  // namespace

void bta_jv_co_set_seam(const tBTA_JV_CO_SEAM *p_seam) { seam.store(p_seam); }

int bta_jv_co_rfc_data(UINT32 handle, UINT8 *p_data, UINT16 len) {
  const tBTA_JV_CO_SEAM *s = seam.load();
  if (s != nullptr && s->rfc_data != nullptr) return s->rfc_data(handle, p_data, len);
  if (btapp_bts_co_data(handle, p_data, len) != 0)
    APPL_TRACE_WARNING("bta_jv_co_rfc_data: no channel of handle %d, %d bytes dropped", handle, len);
  return 0;
}
