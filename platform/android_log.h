// Stand-in for the platform log. One line per message, "P/TAG(PID): text", written
// with one write(2) to stderr or appended to the file named by PLATFORM_LOG.
#pragma once
#include <cstdarg>
#include <cstddef>

enum android_LogPriority : int {
  ANDROID_LOG_UNKNOWN = 0,
  ANDROID_LOG_DEFAULT = 1,
  ANDROID_LOG_VERBOSE = 2,
  ANDROID_LOG_DEBUG = 3,
  ANDROID_LOG_INFO = 4,
  ANDROID_LOG_WARN = 5,
  ANDROID_LOG_ERROR = 6,
  ANDROID_LOG_FATAL = 7,
  ANDROID_LOG_SILENT = 8,
};

int __android_log_write(int prio, const char *tag, const char *text);
int __android_log_print(int prio, const char *tag, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
int __android_log_vprint(int prio, const char *tag, const char *fmt, va_list ap)
    __attribute__((format(printf, 3, 0)));

// The priority letter of a log line (V D I W E F; '?' for others).
char android_log_priority_char(int prio);

// The line writer behind the calls above, for callers that keep their own, shorter cut
// and put a lead (a time stamp) before the text: the line is "P/TAG(PID): " + lead + text,
// lead and text together cut to cap characters, built once straight into the buffer
// that is written. android_log_text_line takes the text as it is.
int android_log_vline(int prio, const char *tag, const char *lead, size_t lead_len, size_t cap,
                      const char *fmt, va_list ap) __attribute__((format(printf, 6, 0)));
int android_log_text_line(int prio, const char *tag, const char *lead, size_t lead_len,
                          size_t cap, const char *text);

// PLATFORM_LOG is read at the first line of a process (and of a forked child). A test that
// points it elsewhere calls this to make the next line read it again.
void android_log_reopen();

// Batching, for programs that write many lines and nobody reads them as they come
// (tracecat): lines gather in a 64 KiB buffer and are written together. An ERROR or
// FATAL line is written, with all before it, before its call returns; the rest within
// 50 ms by a flusher thread, at exit, and from the fatal-signal handlers this installs.
// Without it (the default) each line is one write(2) as it is logged.
void android_log_set_batched(bool on);
// Writes what is batched now.
void android_log_flush();
