#include "bta_hh_int.h"

namespace {

// Device types (subclass >> 2) the host serves, with their application ids.
constexpr tBTA_HH_SPT_TOD bta_hh_spt_tod[BTA_HH_MAX_DEVT_SPT] = {
    {0x20, BTA_HH_APP_ID_MI}, {0x25, BTA_HH_APP_ID_MI}, {0x10, BTA_HH_APP_ID_KB},
    {0x30, BTA_HH_APP_ID_KB}, {0x03, BTA_HH_APP_ID_RMC}, {0x13, BTA_HH_APP_ID_RMC},
};
constexpr tBTA_HH_CFG bta_hh_cfg = {BTA_HH_MAX_DEVT_SPT, bta_hh_spt_tod, 1712};

}  // namespace

const tBTA_HH_CFG *p_bta_hh_cfg = &bta_hh_cfg;
