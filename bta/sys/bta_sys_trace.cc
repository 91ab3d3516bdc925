/*
 * Sets the trace levels of the stack's layers from system properties. One property acts as a gate:
 * if it is unset, no other is read. Otherwise the property of each named table row is looked up
 * and parsed, and the usable values are gathered as pairs of id and level. BTA_SysSetTraceLevel
 * then finds the row for each id and calls its setter.
 */
#include "bta_sys_trace.h"

#include <cstdio>

#include "android_log.h"
#include "vex_cfg.h"

namespace {
constexpr const char kTracePropPrefix[] = "service.zelk.bt.";
constexpr const char kPropTraceBtapp[] = "service.zelk.bt.TRC_BTAPP";

#define CFG_LOG(prio, ...) __android_log_print(prio, VEX_CFG_TAG, __VA_ARGS__)

// A property that is set (non-empty); a name that is too long is logged and reads unset.
bool read_if_set(const char *name, char *buf) {
  return vex_cfg_get_property(name, buf, "") && buf[0] != '\0';
}
}  // namespace

// The id search depends on rising ranges that do not overlap, and both loops over the table stop
// at the empty last row.
const tBTTRC_FUNC_MAP bttrc_set_level_map[BTTRC_MAP_SIZE] = {
    {2, 3, BTU_SetTraceLevel, "TRC_HCI"},
    {4, 4, L2CA_SetTraceLevel, "TRC_L2CAP"},
    {5, 6, PORT_SetTraceLevel, "TRC_RFCOMM"},
    {7, 7, OBX_SetTraceLevel, "TRC_OBEX"},
    {8, 8, nullptr, "TRC_AVCT"},
    {9, 9, AVDT_SetTraceLevel, "TRC_AVDT"},
    {10, 10, AVRC_SetTraceLevel, "TRC_AVRC"},
    {11, 12, nullptr, "TRC_AVDT_SCB"},
    {13, 13, A2D_SetTraceLevel, "TRC_A2D"},
    {14, 14, BIP_SetTraceLevel, "TRC_BIP"},
    {15, 15, BNEP_SetTraceLevel, "TRC_BNEP"},
    {16, 16, BPP_SetTraceLevel, "TRC_BPP"},
    {17, 22, BTM_SetTraceLevel, "TRC_BTM"},
    {23, 23, DUN_SetTraceLevel, "TRC_DUN"},
    {28, 28, GAP_SetTraceLevel, "TRC_GAP"},
    {29, 29, GOEP_SetTraceLevel, "TRC_GOEP"},
    {33, 33, PAN_SetTraceLevel, "TRC_PAN"},
    {34, 34, nullptr, "TRC_SAP"},
    {35, 35, SDP_SetTraceLevel, "TRC_SDP"},
    {40, 61, BTAPP_SetTraceLevel, "TRC_BTAPP"},
    {62, 62, ZOR_SetProtocolTrace, "TRC_PROTOCOL"},
    {0, 0, nullptr, nullptr},
};

void BTA_SysSetTraceLevel(tBTTRC_LEVEL *p_levels) {
  if (p_levels == nullptr) return;
  for (tBTTRC_LEVEL *p = p_levels; p->trace_id != 0; ++p) {
    // Stops at the first range that ends at or after the id: 6 finds the row 5 to 6, while 25
    // stops at row 28 and is then skipped because that row starts above it.
    const tBTTRC_FUNC_MAP *row = bttrc_set_level_map;
    // The table ends with its empty row (last id 0).
    while (row->trc_id_end != 0 && row->trc_id_end < p->trace_id) ++row;
    if (row->trc_id_end == 0 || row->trc_id_start > p->trace_id || row->p_f == nullptr)
      continue;
    LogMsg(TRACE_LAYER_BTM | TRACE_ORG_APPL | TRACE_TYPE_DEBUG,
           "BTA_SysSetTraceLevel( id:%d, level:%d ): setting/reading", p->trace_id, p->level);
    p->level = row->p_f(p->level);
  }
}

void ZOR_InitTraceLevels() {
  if (!vex_cfg_get_trace_prop())
    LogMsg(TRACE_LAYER_NONE | TRACE_ORG_STACK | TRACE_TYPE_DEBUG,
           "[bttrc] using compile default trace settings");
}

BOOLEAN vex_cfg_get_trace_prop() {
  char buf[VEX_CFG_VALUE_MAX];
  // Only presence counts here. The same property is read again for the TRC_BTAPP row, so a value
  // such as "on" opens the gate but sets no level.
  if (!read_if_set(kPropTraceBtapp, buf)) return FALSE;

  // The table's size is enough: its last row has no name and adds no pair, which leaves a slot for
  // the closing pair with id 0.
  tBTTRC_LEVEL pairs[BTTRC_MAP_SIZE];
  int n = 0;
  for (const tBTTRC_FUNC_MAP *row = bttrc_set_level_map; row->trc_name != nullptr; ++row) {
    char name[64];
    std::snprintf(name, sizeof(name), "%s%.31s", kTracePropPrefix, row->trc_name);
    if (!read_if_set(name, buf)) continue;
    uint8_t level = 0;
    if (!vex_cfg_parse_u8_decimal(buf, &level)) {
      CFG_LOG(ANDROID_LOG_ERROR, "%s=[%s] is not a decimal number 0..255, ignored", name, buf);
      continue;
    }
    pairs[n].trace_id = row->trc_id_start;
    pairs[n].level = level;
    ++n;
  }
  pairs[n].trace_id = 0;
  pairs[n].level = 0;
  BTA_SysSetTraceLevel(pairs);
  CFG_LOG(ANDROID_LOG_INFO, "[bttrc] Set Trace Levels for %d modules. map size: %d", n,
          static_cast<int>(BTTRC_MAP_SIZE));
  return TRUE;
}
