/*
 * Holds the module's default configuration, reached through p_bta_fm_cfg; poll_interval starts at
 * 1000 and can change later.
 */
#include "bta_fm_int.h"

namespace {
tBTA_FM_CFG bta_fm_cfg = {
    {{23500, 44000, 0x40, 200},
     {23500, 44000, 0x00, 100},
     {12000, 26000, 0x00, 100},
     {1800, 44000, 0x40, 100},
     {12000, 44000, 0x40, 100}},
    1000,
    10000,
    100,
    8,
    30,
};
}  // namespace

tBTA_FM_CFG *p_bta_fm_cfg = &bta_fm_cfg;
