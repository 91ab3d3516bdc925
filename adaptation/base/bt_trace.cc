#include "bt_trace.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <sys/time.h>

#include "android_log.h"

uint8_t appl_trace_level = BT_TRACE_LEVEL_WARNING;
uint8_t zor_target_mode = ZOR_TARGET_MODE_OFF;
uint32_t zor_proto_trace_mask = ZOR_PROTO_MASK_ALL;

namespace {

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

}  // namespace

void LogMsg(uint32_t trace_type, const char *fmt, ...) {
  // Each call formats into its own stack buffer: lines of concurrent callers never mix.
  char line[LOGMSG_MAX_LINE];
  va_list ap;
  va_start(ap, fmt);
  if (fmt != nullptr)
    std::vsnprintf(line, sizeof(line), fmt, ap);
  else
    line[0] = '\0';
  va_end(ap);
  __android_log_write(log_priority(trace_type), nullptr, line);
}

void ScrLog(uint32_t /*trace_type*/, const char *fmt, ...) {
  char line[SCRLOG_MAX_LINE];
  struct timeval tv {};
  gettimeofday(&tv, nullptr);
  struct tm tm {};
  time_t secs = tv.tv_sec;
  localtime_r(&secs, &tm);
  int n = std::snprintf(line, sizeof(line), "%02d:%02d:%02d.%03d ", tm.tm_hour, tm.tm_min,
                        tm.tm_sec, static_cast<int>(tv.tv_usec / 1000));
  if (n < 0) n = 0;
  if (static_cast<size_t>(n) >= sizeof(line)) n = sizeof(line) - 1;
  va_list ap;
  va_start(ap, fmt);
  if (fmt != nullptr)
    std::vsnprintf(line + n, sizeof(line) - static_cast<size_t>(n), fmt, ap);
  va_end(ap);
  __android_log_write(ANDROID_LOG_INFO, nullptr, line);
}

uint8_t BTAPP_SetTraceLevel(uint8_t level) {
  if (level != BT_TRACE_LEVEL_READ) appl_trace_level = level;
  return appl_trace_level;
}

uint8_t ZOR_SetProtocolTrace(uint8_t level) {
  if (level == BT_TRACE_LEVEL_READ) return level;
  if (level == 0) {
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
