// Inquiry results (standard, with RSSI, extended) of any length during a one-shot
// inquiry, and Remote Name Request Complete events of any length while a name request
// is pending. The first byte picks the handler; the rest is the event's parameters.
#include <cstdint>
#include <cstring>
#include <vector>

#include "btm_int.h"
#include "btu.h"
#include "btu_ext.h"
#include "btu_int.h"
#include "gki.h"
#include "btu.h"


namespace {
// The HCI boundary drops what is sent.
constexpr tBTU_HCI_TRANSPORT kDropTransport = {[](BT_HDR *p_msg, UINT16) { GKI_freebuf(p_msg); },
                                               [] {}};
void results_cb(tBTM_INQ_RESULTS *r, UINT8 *eir) {
  volatile UINT8 b = r->dev_class[0];
  if (eir != nullptr) b = static_cast<UINT8>(b + eir[BTM_EIR_LEN - 1]);
  (void)b;
}
void name_cb(void *p) {
  auto *n = static_cast<tBTM_REMOTE_DEV_NAME *>(p);
  if (n->length > BTM_MAX_REM_BD_NAME_LEN) __builtin_trap();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool once = [] {
    GKI_init();
    ZOR_Init();
    btu_hcif_set_transport(&kDropTransport);
    return true;
  }();
  (void)once;
  if (size < 1 || size > 300) return 0;
  std::vector<UINT8> params(data + 1, data + size);  // exactly the parameters given
  UINT16 len = static_cast<UINT16>(params.size());
  UINT8 sel = data[0] % 4;
  if (sel < 3) {
    std::memset(&btm_cb.btm_inq_vars, 0, sizeof(btm_cb.btm_inq_vars));
    btm_cb.btm_inq_vars.inq_active = BTM_GENERAL_INQUIRY_ACTIVE;
    btm_cb.btm_inq_vars.state = BTM_INQ_ACTIVE_STATE;
    btm_cb.btm_inq_vars.inqparms.report_dup = data[0] & 0x80 ? 1 : 0;
    btm_cb.btm_inq_vars.p_inq_results_cb = results_cb;
    btm_process_inq_results(params.empty() ? nullptr : params.data(), sel, len);
  } else {
    // {status, address, name}; the dispatcher passes parameter length - 7.
    if (len < 7) return 0;
    BD_ADDR bda;
    for (int i = 0; i < 6; ++i) bda[i] = params[6 - i];
    btm_cb.btm_inq_vars.remname_active = TRUE;
    std::memcpy(btm_cb.btm_inq_vars.remname_bda, bda, 6);
    btm_cb.btm_inq_vars.p_remname_cmpl_cb = name_cb;
    btm_process_remote_name(bda, params.data() + 7, static_cast<UINT16>(len - 7), params[0]);
  }
  return 0;
}
