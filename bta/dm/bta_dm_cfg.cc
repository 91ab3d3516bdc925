// The device manager's constant configuration.
#include <iterator>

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

// ---- Power management and roles
namespace {
constexpr UINT8 ANY = BTA_ALL_APP_ID;
// Services to power-management specs; the first matching row wins.
constexpr tBTA_DM_PM_CFG bta_dm_pm_cfg[] = {
    {0, 10, 0},  // the number of rows below
    {BTA_ID_AG, ANY, 0},     {BTA_ID_DG, ANY, 2},     {BTA_ID_AV, ANY, 4},  {BTA_ID_FTC, ANY, 6},
    {BTA_ID_FTS, ANY, 7},    {BTA_ID_HH, ANY, 5},     {BTA_ID_OPC, ANY, 6}, {BTA_ID_OPS, ANY, 7},
    {BTA_ID_JV_PM1, ANY, 8}, {BTA_ID_JV_PM2, ANY, 8},
};

constexpr tBTA_DM_PM_ACTN NA = {BTA_DM_PM_NO_ACTION, 0};
constexpr tBTA_DM_PM_ACTN NP = {BTA_DM_PM_NO_PREF, 0};
constexpr tBTA_DM_PM_ACTN AC = {BTA_DM_PM_ACTIVE, 0};
constexpr tBTA_DM_PM_ACTN S0 = {BTA_DM_PM_SNIFF, 5000};
constexpr tBTA_DM_PM_ACTN S2 = {BTA_DM_PM_SNIFF2, 7000};
constexpr UINT8 SP = BTA_DM_PM_SNIFF | BTA_DM_PM_PARK;
// Per connection status, the first action and the one taken when its mode failed.
constexpr tBTA_DM_PM_SPEC bta_dm_pm_spec[BTA_DM_NUM_PM_SPEC] = {
    //                     CONN_OPEN  CONN_CLOSE APP_OPEN   APP_CLOSE  SCO_OPEN   SCO_CLOSE  CONN_IDLE  CONN_BUSY
    /* 0 AG    */ {SP, 2, {{S0, NA}, {NP, NA}, {NA, NA}, {NA, NA}, {AC, NA}, {S0, NA}, {NA, NA}, {AC, NA}}},
    /* 1 -     */ {0, 0, {{NA, NA}, {NA, NA}, {NA, NA}, {NA, NA}, {NA, NA}, {NA, NA}, {NA, NA}, {NA, NA}}},
    /* 2 DG    */ {BTA_DM_PM_ACTIVE, 2, {{AC, NA}, {NP, NA}, {AC, NA}, {NA, NA}, {NA, NA}, {NA, NA}, {NA, NA}, {NA, NA}}},
    /* 3 -     */ {0, 0, {{NA, NA}, {NA, NA}, {NA, NA}, {NA, NA}, {NA, NA}, {NA, NA}, {NA, NA}, {NA, NA}}},
    /* 4 AV    */ {BTA_DM_PM_SNIFF, 2, {{S0, NA}, {NP, NA}, {NA, NA}, {NA, NA}, {NA, NA}, {NA, NA}, {S0, NA}, {AC, NA}}},
    /* 5 HH    */ {SP, 1, {{S2, NA}, {NP, NA}, {NA, NA}, {NA, NA}, {NA, NA}, {NA, NA}, {S2, NA}, {S2, NA}}},
    /* 6 FTC, OPC */ {BTA_DM_PM_SNIFF, 2, {{AC, NA}, {NP, NA}, {AC, NA}, {NA, NA}, {NA, NA}, {NA, NA}, {S0, NA}, {AC, NA}}},
    /* 7 FTS, OPS */ {BTA_DM_PM_SNIFF, 2, {{AC, NA}, {NP, NA}, {AC, NA}, {NA, NA}, {NA, NA}, {NA, NA}, {AC, NA}, {AC, NA}}},
    /* 8 JV    */ {BTA_DM_PM_SNIFF, 2, {{NA, NA}, {NA, NA}, {AC, NA}, {NA, NA}, {NA, NA}, {NA, NA}, {S0, NA}, {NA, NA}}},
};

// Sniff sets 0 to 4 and the park set; intervals in 0.625 ms slots.
constexpr tBTM_PM_PWR_MD bta_dm_pm_md[BTA_DM_NUM_PM_MD] = {
    {800, 400, 4, 1, BTM_PM_MD_SNIFF}, {400, 200, 4, 1, BTM_PM_MD_SNIFF}, {180, 150, 4, 1, BTM_PM_MD_SNIFF},
    {150, 50, 4, 1, BTM_PM_MD_SNIFF},  {54, 30, 4, 1, BTM_PM_MD_SNIFF},   {800, 400, 0, 0, BTM_PM_MD_PARK},
};

// Sniff subrating: maximum latency, minimum remote and local time-outs; set 0 is none.
constexpr tBTA_DM_SSR_SPEC bta_dm_ssr_spec[BTA_DM_NUM_SSR_SPEC] = {
    {0, 0, 0}, {1600, 2, 2}, {1200, 2, 2}, {360, 160, 2}};

// Role setting 1: ask for master on new links only for peers with a preferred role.
constexpr tBTA_DM_RM bta_dm_rm_cfg[] = {
    {0, 3, 1},
    {BTA_ID_PAN, 1, BTA_DM_PREF_ROLE_MASTER},
    {BTA_ID_PAN, 2, BTA_DM_PREF_ROLE_MASTER},
    {BTA_ID_AV, ANY, BTA_DM_PREF_ROLE_MASTER_NEW},
};

// The tables index each other: every index must stay inside its table.
constexpr bool pm_tables_consistent() {
  if (bta_dm_pm_cfg[0].app_id != std::size(bta_dm_pm_cfg) - 1) return false;
  if (bta_dm_rm_cfg[0].app_id != std::size(bta_dm_rm_cfg) - 1) return false;
  for (size_t i = 1; i < std::size(bta_dm_pm_cfg); ++i)
    if (bta_dm_pm_cfg[i].spec_idx >= BTA_DM_NUM_PM_SPEC) return false;
  for (const tBTA_DM_PM_SPEC &s : bta_dm_pm_spec) {
    if (s.ssr >= BTA_DM_NUM_SSR_SPEC) return false;
    for (const auto &pair : s.actn_tbl)
      for (const tBTA_DM_PM_ACTN &a : pair)
        if ((a.power_mode & BTA_DM_PM_SNIFF) && (a.power_mode & 0x0F) >= BTA_DM_PM_PARK_IDX) return false;
  }
  return true;
}
static_assert(pm_tables_consistent());
}  // namespace

const tBTA_DM_PM_CFG *p_bta_dm_pm_cfg = bta_dm_pm_cfg;
const tBTA_DM_PM_SPEC *p_bta_dm_pm_spec = bta_dm_pm_spec;
const tBTM_PM_PWR_MD *p_bta_dm_pm_md = bta_dm_pm_md;
const tBTA_DM_SSR_SPEC *p_bta_dm_ssr_spec = bta_dm_ssr_spec;
const tBTA_DM_RM *p_bta_dm_rm_cfg = bta_dm_rm_cfg;

// Interoperability values: locally administered OUIs, which no vendor holds (docs/dm.md).
const UINT8 bta_dm_hs_oui[BTA_DM_NUM_HS_OUI][3] = {{0x02, 0x00, 0x5A}};
const UINT8 bta_dm_master_oui[BTA_DM_NUM_MASTER_OUI][3] = {
    {0x02, 0x00, 0x01}, {0x02, 0x00, 0x02}, {0x02, 0x00, 0x03}, {0x02, 0x00, 0x04},  // always
    {0x02, 0x00, 0x05}, {0x02, 0x00, 0x06},  // only with the model name below
};
const char bta_dm_master_model_name[] = "carkit-master";
// The security service id of each service id 0 .. 26 (27, the phonebook client, has none).
const UINT8 bta_service_id_to_btm_srv_id_lkup_tbl[BTA_DM_NUM_SEC_IDS] = {
    0,  1,  3,  11, 2,  12, 29, 6,  7,  9,  10, 4,  22, 35,
    25, 27, 26, 40, 37, 39, 32, 37, 41, 8,  28, 44, 48,
};
