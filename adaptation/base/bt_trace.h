// The daemon's one trace function, the per-layer trace levels and the table that maps
// trace ids to the layers' level setters.
#pragma once
#include <cstddef>
#include <cstdint>

#include "bt_types.h"

// Layer trace levels: a line whose type level byte is L is written only when the
// layer's level is above L, so debug lines need BT_TRACE_LEVEL_DEBUG.
constexpr uint8_t BT_TRACE_LEVEL_NONE = 0;
constexpr uint8_t BT_TRACE_LEVEL_ERROR = 1;
constexpr uint8_t BT_TRACE_LEVEL_WARNING = 2;
constexpr uint8_t BT_TRACE_LEVEL_API = 3;
constexpr uint8_t BT_TRACE_LEVEL_EVENT = 4;
constexpr uint8_t BT_TRACE_LEVEL_DEBUG = 5;
// Passed to a level setter: read the level without changing it.
constexpr uint8_t BT_TRACE_LEVEL_READ = 255;

// Trace type: layer in bits 16..23, origin in bits 8..15, level in bits 0..7.
constexpr uint32_t TRACE_LAYER_NONE = 0x00000000;  // kernel timer lines, application glue
constexpr uint32_t TRACE_LAYER_HCI = 0x00070000;   // HCI and BTU
constexpr uint32_t TRACE_LAYER_BTU = 0x00070000;
constexpr uint32_t TRACE_LAYER_L2CAP = 0x00080000;
constexpr uint32_t TRACE_LAYER_RFCOMM = 0x00090000;
constexpr uint32_t TRACE_LAYER_SDP = 0x000A0000;
constexpr uint32_t TRACE_LAYER_OBEX = 0x000C0000;
constexpr uint32_t TRACE_LAYER_BTM = 0x000D0000;
constexpr uint32_t TRACE_LAYER_GAP = 0x000E0000;
constexpr uint32_t TRACE_LAYER_DUN = 0x000F0000;
constexpr uint32_t TRACE_LAYER_GOEP = 0x00100000;
constexpr uint32_t TRACE_LAYER_XML = 0x00100000;
constexpr uint32_t TRACE_LAYER_BPP = 0x00150000;
constexpr uint32_t TRACE_LAYER_GKI = 0x001A0000;
constexpr uint32_t TRACE_LAYER_BNEP = 0x001B0000;
constexpr uint32_t TRACE_LAYER_PAN = 0x001C0000;
constexpr uint32_t TRACE_LAYER_HID = 0x001E0000;
constexpr uint32_t TRACE_LAYER_BIP = 0x001F0000;
constexpr uint32_t TRACE_LAYER_AVP = 0x00200000;  // AVCTP, AVDTP and AVRCP
constexpr uint32_t TRACE_LAYER_A2D = 0x00210000;
constexpr uint32_t TRACE_LAYER_SAP = 0x00220000;

constexpr uint32_t TRACE_ORG_STACK = 0x00000000;
constexpr uint32_t TRACE_ORG_APPL = 0x00000500;  // application layer and its glue

constexpr uint32_t TRACE_TYPE_ERROR = 0;
constexpr uint32_t TRACE_TYPE_WARNING = 1;
constexpr uint32_t TRACE_TYPE_API = 2;
constexpr uint32_t TRACE_TYPE_EVENT = 3;
constexpr uint32_t TRACE_TYPE_DEBUG = 4;

constexpr uint32_t TRACE_GET_LAYER(uint32_t t) { return (t >> 16) & 0xFF; }
constexpr uint32_t TRACE_GET_ORIGIN(uint32_t t) { return (t >> 8) & 0xFF; }
constexpr uint32_t TRACE_GET_TYPE(uint32_t t) { return t & 0xFF; }

// True when a layer at level `layer_level` writes a line of trace type `trace_type`.
constexpr bool bt_trace_enabled(uint8_t layer_level, uint32_t trace_type) {
  return layer_level > TRACE_GET_TYPE(trace_type);
}

// Longest text of one LogMsg line, terminator included; longer text is cut.
constexpr size_t LOGMSG_MAX_LINE = 1012;
// Longest ScrLog line (time stamp, text and terminator).
constexpr size_t SCRLOG_MAX_LINE = 1024;

// Writes one line to the platform log, with no tag, at the priority the level byte of
// trace_type selects: 0 ERROR, 1 WARN, 2 and 3 INFO, 4 DEBUG, anything else ERROR.
// Callers test their layer's level first (bt_trace_enabled). Thread-safe.
void LogMsg(uint32_t trace_type, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// The same function; the digit names how many format arguments follow.
#define LogMsg_0 LogMsg
#define LogMsg_1 LogMsg
#define LogMsg_2 LogMsg
#define LogMsg_3 LogMsg
#define LogMsg_4 LogMsg
#define LogMsg_5 LogMsg
#define LogMsg_6 LogMsg

// A decoder line: "HH:MM:SS.mmm " (local time) and the text, at INFO with no tag.
// The trace type is not used.
void ScrLog(uint32_t trace_type, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// ScrLog of a ready text, without formatting it again.
void ScrLogText(const char *text);

// Level of the application layer and its glue (also gates the shell's and the
// kernel's debug lines). Initially BT_TRACE_LEVEL_WARNING.
extern uint8_t appl_trace_level;

// Protocol tracing, read by the frame trace hooks: mode 1 off (initially), 5 on; the
// mask selects the frame kinds (initially 0xFFFFFFFD, everything but HCI data).
constexpr uint8_t ZOR_TARGET_MODE_OFF = 1;
constexpr uint8_t ZOR_TARGET_MODE_TRACE = 5;
constexpr uint32_t ZOR_PROTO_MASK_HCI = 0x00000003;   // HCI commands, events and data
constexpr uint32_t ZOR_PROTO_MASK_ALL = 0xFFFFFFFD;   // every frame kind but HCI data
extern uint8_t zor_target_mode;
extern uint32_t zor_proto_trace_mask;

// Level setters (u8 level) -> u8: 255 reads the level, anything else sets and returns it.
typedef uint8_t(tBTTRC_SET_TRACE_LEVEL)(uint8_t level);

uint8_t BTAPP_SetTraceLevel(uint8_t level);
// 255: no change; 0: protocol tracing off; 1-2: on for HCI frames; 3 and above: on for
// every frame kind but HCI data. Returns level.
uint8_t ZOR_SetProtocolTrace(uint8_t level);

// Setters of the protocol layers, reached through bttrc_set_level_map.
uint8_t BTU_SetTraceLevel(uint8_t level);
uint8_t L2CA_SetTraceLevel(uint8_t level);
uint8_t PORT_SetTraceLevel(uint8_t level);
uint8_t OBX_SetTraceLevel(uint8_t level);
uint8_t AVDT_SetTraceLevel(uint8_t level);
uint8_t AVRC_SetTraceLevel(uint8_t level);
uint8_t A2D_SetTraceLevel(uint8_t level);
uint8_t BIP_SetTraceLevel(uint8_t level);
uint8_t BNEP_SetTraceLevel(uint8_t level);
uint8_t BPP_SetTraceLevel(uint8_t level);
uint8_t BTM_SetTraceLevel(uint8_t level);
uint8_t DUN_SetTraceLevel(uint8_t level);
uint8_t GAP_SetTraceLevel(uint8_t level);
uint8_t GOEP_SetTraceLevel(uint8_t level);
uint8_t PAN_SetTraceLevel(uint8_t level);
uint8_t SDP_SetTraceLevel(uint8_t level);

// Trace ids (the first id of each row of bttrc_set_level_map).
constexpr uint8_t BTTRC_ID_STK_BTU = 2;
constexpr uint8_t BTTRC_ID_STK_HCI = 3;
constexpr uint8_t BTTRC_ID_STK_L2CAP = 4;
constexpr uint8_t BTTRC_ID_STK_RFCOMM = 5;
constexpr uint8_t BTTRC_ID_STK_OBEX = 7;
constexpr uint8_t BTTRC_ID_STK_AVCT = 8;
constexpr uint8_t BTTRC_ID_STK_AVDT = 9;
constexpr uint8_t BTTRC_ID_STK_AVRC = 10;
constexpr uint8_t BTTRC_ID_STK_AVDT_SCB = 11;
constexpr uint8_t BTTRC_ID_STK_A2D = 13;
constexpr uint8_t BTTRC_ID_STK_BIP = 14;
constexpr uint8_t BTTRC_ID_STK_BNEP = 15;
constexpr uint8_t BTTRC_ID_STK_BPP = 16;
constexpr uint8_t BTTRC_ID_STK_BTM = 17;
constexpr uint8_t BTTRC_ID_STK_DUN = 23;
constexpr uint8_t BTTRC_ID_STK_GAP = 28;
constexpr uint8_t BTTRC_ID_STK_GOEP = 29;
constexpr uint8_t BTTRC_ID_STK_PAN = 33;
constexpr uint8_t BTTRC_ID_STK_SAP = 34;
constexpr uint8_t BTTRC_ID_STK_SDP = 35;
constexpr uint8_t BTTRC_ID_BTAPP = 40;
constexpr uint8_t BTTRC_ID_BTAPP_LAST = 61;
constexpr uint8_t BTTRC_ID_PROTOCOL = 62;

// One row of the trace-id table: ids first..last reach `p_f` (null: no setter), and
// "service.zelk.bt." + trc_name is the row's level property.
struct tBTTRC_FUNC_MAP {
  uint8_t trc_id_start;
  uint8_t trc_id_end;
  tBTTRC_SET_TRACE_LEVEL *p_f;
  const char *trc_name;
};
// 21 rows and the empty row that ends the table.
constexpr size_t BTTRC_MAP_SIZE = 22;

// One {trace id, level} pair of a list given to BTA_SysSetTraceLevel.
struct tBTTRC_LEVEL {
  uint8_t trace_id;
  uint8_t level;
};
