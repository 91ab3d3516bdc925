// pcsyncd's log writers. Every function names itself on entry with MXC_LOG; the numbered
// console writers mxcLogPrint/mxcLogPrintf also write "%4d:" lines to standard output.
#pragma once
#include <cstdint>

#include "android_log.h"

#define MXC_LOG_TAG "TQS_MOBEX"
#define MXC_LOG(...) __android_log_print(ANDROID_LOG_INFO, MXC_LOG_TAG, __VA_ARGS__)

// Android log (info, "TQS_MOBEX") and "%4d:<text>\r\n" on standard output.
void mxcLogPrint(const char *text);
// Standard output only: "%4d:<formatted>\r\n". A missing format writes nothing.
void mxcLogPrintf(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Up to 256 bytes, 16 a line, upper-case hex then the printable characters.
void mxcLogHexDump(const char *label, const void *bytes, uint32_t count);
// Line counter of the console lines (for tests).
uint32_t mxcLogLineCount();
