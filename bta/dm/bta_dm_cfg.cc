// The device manager's constant configuration.
#include "bta_dm_int.h"

namespace {
// Telephony service; major class phone; minor class smartphone.
constexpr tBTA_DM_CFG bta_dm_cfg = {
    {0x40, 0x02, 0x0C},
    HCI_ENABLE_MASTER_SLAVE_SWITCH | HCI_ENABLE_HOLD_MODE | HCI_ENABLE_SNIFF_MODE | HCI_ENABLE_PARK_MODE,
    8192,  // page time-out, slots
    8000,  // link supervision time-out, slots
    TRUE,  // avoid scatternet
};
// Every known UUID may appear; no flags, no manufacturer data of our own.
constexpr tBTA_DM_EIR_CONF bta_dm_eir_cfg = {50, {0xFFFFFFFF, 0xFFFFFFFF}, 0, nullptr, 0, nullptr};
}  // namespace

const tBTA_DM_CFG *p_bta_dm_cfg = &bta_dm_cfg;
const tBTA_DM_EIR_CONF *p_bta_dm_eir_cfg = &bta_dm_eir_cfg;

const UINT16 bta_service_id_to_uuid_lkup_tbl[BTA_MAX_SERVICE_ID] = {
    0x1200, 0x1101, 0x1103, 0x1111, 0x1102, 0x1108, 0x111E, 0x1105, 0x1106, 0x1109,
    0x1110, 0x1104, 0x1118, 0x111B, 0x1115, 0x1116, 0x1117, 0x112D, 0x110B, 0x110E,
    0x1124, 0x1304, 0x112F, 0x1112, 0x111F, 0x1132, 0x1400, 0x112E,
};

// The security service id of each service id 0 .. 26 (27, the phonebook client, has none).
const UINT8 bta_service_id_to_btm_srv_id_lkup_tbl[BTA_DM_NUM_SEC_IDS] = {
    0,  1,  3,  11, 2,  12, 29, 6,  7,  9,  10, 4,  22, 35,
    25, 27, 26, 40, 37, 39, 32, 37, 41, 8,  28, 44, 48,
};
