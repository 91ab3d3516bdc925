/*
 * Supplies the module's constant default settings through a pointer that can be redirected.
 */
#include "bta_fmtx_int.h"

namespace {
constexpr tBTA_FMTX_CFG bta_fmtx_cfg = {2000, 5000, 1000, 0, nullptr, 0x0001, 0};
}  // namespace

const tBTA_FMTX_CFG *p_bta_fmtx_cfg = &bta_fmtx_cfg;
