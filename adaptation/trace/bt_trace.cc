/*
 * Writes trace messages as Android log lines and holds the application trace level and the
 * protocol-trace mode and mask. LogMsg derives its log priority from the type bits of the trace
 * word, while the ScrLog pair uses info priority and puts a local time stamp in front. Level
 * changes arrive as a list of id and level pairs; each id is looked up in a table of id ranges,
 * and the setter found there takes the new level and returns the value written back into the list.
 */
#include "bt_trace.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "android_log.h"
#include "vex_cfg.h"

uint8_t appl_trace_level = BT_TRACE_LEVEL_WARNING;
uint8_t zor_target_mode = ZOR_TARGET_MODE_OFF;
uint32_t zor_proto_trace_mask = ZOR_PROTO_MASK_ALL;

namespace {

// Nine bytes of "HH:MM:SS.", three millisecond digits and a space. There is no terminating zero,
// so the stamp must be passed on with its length.
constexpr size_t kScrStampLen = 13;

int log_priority(uint32_t trace_type) {
  switch (TRACE_GET_TYPE(trace_type)) {
    case TRACE_TYPE_ERROR: return ANDROID_LOG_ERROR;
    case TRACE_TYPE_WARNING: return ANDROID_LOG_WARN;
    case TRACE_TYPE_API:
    case TRACE_TYPE_EVENT: return ANDROID_LOG_INFO;
    case TRACE_TYPE_DEBUG: return ANDROID_LOG_DEBUG;
    // A type outside the known ones is logged as an error rather than dropped.
    default: return ANDROID_LOG_ERROR;
  }
}

// "HH:MM:SS.mmm " of the local time. The local-time conversion runs only when the
// second changes; each thread keeps its own copy, so no lock is needed.
size_t scr_stamp(char *out) {
  struct Stamp {
    // No current time equals -1, so a thread's first call does the conversion and fills hms before
    // it is copied.
    time_t sec = -1;
    char hms[9];  // "HH:MM:SS."
  };
  thread_local Stamp t_stamp;
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  if (ts.tv_sec != t_stamp.sec) {
    struct tm tm {};
    time_t secs = ts.tv_sec;
    localtime_r(&secs, &tm);
    const int f[3] = {tm.tm_hour, tm.tm_min, tm.tm_sec};
    for (int i = 0; i < 3; ++i) {
      // Field i fills bytes 3i to 3i+2: minute 7 (i = 1) puts '0', '7' and ':' at bytes 3 to 5.
      t_stamp.hms[3 * i] = static_cast<char>('0' + f[i] / 10 % 10);
      t_stamp.hms[3 * i + 1] = static_cast<char>('0' + f[i] % 10);
      t_stamp.hms[3 * i + 2] = i < 2 ? ':' : '.';
    }
    t_stamp.sec = ts.tv_sec;
  }
  std::memcpy(out, t_stamp.hms, sizeof(t_stamp.hms));
  // Whole milliseconds, rounded down: 45,678,901 ns gives 45, written as "045".
  int ms = static_cast<int>(ts.tv_nsec / 1000000);
  out[9] = static_cast<char>('0' + ms / 100);
  out[10] = static_cast<char>('0' + ms / 10 % 10);
  out[11] = static_cast<char>('0' + ms % 10);
  out[12] = ' ';
  return kScrStampLen;
}

}  // namespace

void LogMsg(uint32_t trace_type, const char *fmt, ...) {
  // Formatted once, straight into the line the log writes; concurrent lines never mix.
  va_list ap;
  va_start(ap, fmt);
  android_log_vline(log_priority(trace_type), nullptr, nullptr, 0, LOGMSG_MAX_LINE - 1,
                    fmt ? fmt : "", ap);
  va_end(ap);
}

void ScrLog(uint32_t /*trace_type*/, const char *fmt, ...) {
  char stamp[kScrStampLen];
  scr_stamp(stamp);
  va_list ap;
  va_start(ap, fmt);
  android_log_vline(ANDROID_LOG_INFO, nullptr, stamp, sizeof(stamp), SCRLOG_MAX_LINE - 1,
                    fmt ? fmt : "", ap);
  va_end(ap);
}

void ScrLogText(const char *text) {
  char stamp[kScrStampLen];
  scr_stamp(stamp);
  android_log_text_line(ANDROID_LOG_INFO, nullptr, stamp, sizeof(stamp), SCRLOG_MAX_LINE - 1,
                        text ? text : "");
}

uint8_t BTAPP_SetTraceLevel(uint8_t level) {
  // The read marker leaves the level alone; other values are stored without a range check.
  if (level != BT_TRACE_LEVEL_READ) appl_trace_level = level;
  return appl_trace_level;
}

uint8_t ZOR_SetProtocolTrace(uint8_t level) {
  // The level itself is not stored here, so a read request gets its own marker back and changes
  // nothing.
  if (level == BT_TRACE_LEVEL_READ) return level;
  if (level == 0) {
    // Switching off leaves the mask as it was. Levels 1 and 2 trace HCI only, and higher ones
    // trace everything.
    zor_target_mode = ZOR_TARGET_MODE_OFF;
  } else if (level <= 2) {
    zor_target_mode = ZOR_TARGET_MODE_TRACE;
    zor_proto_trace_mask = ZOR_PROTO_MASK_HCI;
  } else {
    zor_target_mode = ZOR_TARGET_MODE_TRACE;
    zor_proto_trace_mask = ZOR_PROTO_MASK_ALL;
  }
  return level;
}

// Rows must stay in ascending id order with the empty row last, because the lookup stops at the
// first row whose end is not below the id. A null setter marks ids that are known but cannot be
// set here.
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
    const tBTTRC_FUNC_MAP *row = bttrc_set_level_map;
    // The table ends with its empty row (last id 0).
    while (row->trc_id_end != 0 && row->trc_id_end < p->trace_id) ++row;
    // Ids in a gap are caught by the start check: 25 stops at the row for 28, which starts above
    // it. Skipped entries keep their level as passed in.
    if (row->trc_id_end == 0 || row->trc_id_start > p->trace_id || row->p_f == nullptr)
      continue;
    LogMsg(TRACE_LAYER_BTM | TRACE_ORG_APPL | TRACE_TYPE_DEBUG,
           "BTA_SysSetTraceLevel( id:%d, level:%d ): setting/reading", p->trace_id, p->level);
    // Overwrites the caller's entry, which is how a read request for the BTAPP range returns the
    // current level.
    p->level = row->p_f(p->level);
  }
}

void ZOR_InitTraceLevels() {
  if (!vex_cfg_get_trace_prop())
    LogMsg(TRACE_LAYER_NONE | TRACE_ORG_STACK | TRACE_TYPE_DEBUG,
           "[bttrc] using compile default trace settings");
}
