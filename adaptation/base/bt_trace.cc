/*
 * Turns trace calls into platform log lines and holds the global switches that decide which traces
 * are wanted. LogMsg takes its priority from the trace type, while ScrLog and ScrLogText put a
 * time stamp in front and use INFO. None of the three tests a level, so filtering is up to the
 * caller. The two setters write plain globals without a lock.
 */
#include "bt_trace.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "android_log.h"

uint8_t appl_trace_level = BT_TRACE_LEVEL_WARNING;
uint8_t zor_target_mode = ZOR_TARGET_MODE_OFF;
uint32_t zor_proto_trace_mask = ZOR_PROTO_MASK_ALL;

namespace {

constexpr size_t kScrStampLen = 13;

// Layer and origin bits are masked off first: 0x00000501, an application warning, gives level 1
// and so WARN.
int log_priority(uint32_t trace_type) {
  switch (TRACE_GET_TYPE(trace_type)) {
    case TRACE_TYPE_ERROR: return ANDROID_LOG_ERROR;
    case TRACE_TYPE_WARNING: return ANDROID_LOG_WARN;
    case TRACE_TYPE_API:
    case TRACE_TYPE_EVENT: return ANDROID_LOG_INFO;
    case TRACE_TYPE_DEBUG: return ANDROID_LOG_DEBUG;
    default: return ANDROID_LOG_ERROR;
  }
}

// "HH:MM:SS.mmm " of the local time. The local-time conversion runs only when the
// second changes; each thread keeps its own copy, so no lock is needed.
size_t scr_stamp(char *out) {
  struct Stamp {
    // No clock reading equals -1 in normal use, so a thread's first call fills hms, which has no
    // initial value.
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
      t_stamp.hms[3 * i] = static_cast<char>('0' + f[i] / 10 % 10);
      t_stamp.hms[3 * i + 1] = static_cast<char>('0' + f[i] % 10);
      t_stamp.hms[3 * i + 2] = i < 2 ? ':' : '.';
    }
    t_stamp.sec = ts.tv_sec;
  }
  std::memcpy(out, t_stamp.hms, sizeof(t_stamp.hms));
  // tv_nsec stays below 1000000000, so ms is 0..999 and fits three digits; 7 ms is written as
  // "007".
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
  if (fmt == nullptr) {
    // A null format still produces a line, an empty one, and the variable arguments are not
    // touched.
    android_log_text_line(log_priority(trace_type), nullptr, nullptr, 0, LOGMSG_MAX_LINE - 1, "");
    return;
  }
  va_list ap;
  va_start(ap, fmt);
  android_log_vline(log_priority(trace_type), nullptr, nullptr, 0, LOGMSG_MAX_LINE - 1, fmt, ap);
  va_end(ap);
}

void ScrLog(uint32_t /*trace_type*/, const char *fmt, ...) {
  char stamp[kScrStampLen];
  scr_stamp(stamp);
  if (fmt == nullptr) {
    android_log_text_line(ANDROID_LOG_INFO, nullptr, stamp, sizeof(stamp), SCRLOG_MAX_LINE - 1, "");
    return;
  }
  va_list ap;
  va_start(ap, fmt);
  android_log_vline(ANDROID_LOG_INFO, nullptr, stamp, sizeof(stamp), SCRLOG_MAX_LINE - 1, fmt, ap);
  va_end(ap);
}

void ScrLogText(const char *text) {
  char stamp[kScrStampLen];
  scr_stamp(stamp);
  android_log_text_line(ANDROID_LOG_INFO, nullptr, stamp, sizeof(stamp), SCRLOG_MAX_LINE - 1,
                        text ? text : "");
}

uint8_t BTAPP_SetTraceLevel(uint8_t level) {
  // Other values are stored without a range check; one above 5 lets debug lines through just as 5
  // does.
  if (level != BT_TRACE_LEVEL_READ) appl_trace_level = level;
  return appl_trace_level;
}

uint8_t ZOR_SetProtocolTrace(uint8_t level) {
  // Unlike BTAPP_SetTraceLevel, a read returns 255 itself and not a stored level.
  if (level == BT_TRACE_LEVEL_READ) return level;
  if (level == 0) {
    // Only the mode changes here; the mask keeps its last value until a level from 1 to 254 sets
    // it again.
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
