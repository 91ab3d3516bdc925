#include "android_log.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <atomic>
#include <mutex>
#include <pthread.h>
#include <string>
#include <unistd.h>

namespace {

// A log line longer than this is cut; the daemons' own lines are at most ~1 KiB.
constexpr size_t kMaxLine = 4096;

// The sink stays open between lines; it is reopened when PLATFORM_LOG names another
// file (tests change it) and after a fork, so a child never shares a stale descriptor.
std::mutex sink_mutex;
std::string sink_path;
int sink_fd = -1;
pid_t sink_pid = 0;

// The process id, read once and again in a forked child: a system call per line is
// what makes logging slow under a sandboxed kernel.
std::atomic<pid_t> cached_pid{0};
void forget_pid() { cached_pid.store(0, std::memory_order_relaxed); }

pid_t current_pid() {
  pid_t p = cached_pid.load(std::memory_order_relaxed);
  if (p == 0) {
    static std::once_flag once;
    std::call_once(once, [] { ::pthread_atfork(nullptr, nullptr, forget_pid); });
    p = ::getpid();
    cached_pid.store(p, std::memory_order_relaxed);
  }
  return p;
}

// Called with sink_mutex held. The descriptor to write to.
int sink_locked() {
  const char *file = std::getenv("PLATFORM_LOG");
  pid_t pid = current_pid();
  if (file == nullptr || file[0] == '\0') {
    if (sink_fd >= 0) ::close(sink_fd);
    sink_fd = -1;
    sink_path.clear();
    return STDERR_FILENO;
  }
  if (sink_fd < 0 || sink_pid != pid || sink_path != file) {
    if (sink_fd >= 0) ::close(sink_fd);
    sink_fd = ::open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    sink_path = file;
    sink_pid = pid;
  }
  return sink_fd >= 0 ? sink_fd : STDERR_FILENO;
}

}  // namespace

char android_log_priority_char(int prio) {
  switch (prio) {
    case ANDROID_LOG_VERBOSE: return 'V';
    case ANDROID_LOG_DEBUG: return 'D';
    case ANDROID_LOG_INFO: return 'I';
    case ANDROID_LOG_WARN: return 'W';
    case ANDROID_LOG_ERROR: return 'E';
    case ANDROID_LOG_FATAL: return 'F';
    default: return '?';
  }
}

int __android_log_write(int prio, const char *tag, const char *text) {
  if (text == nullptr) text = "(null)";
  char line[kMaxLine];
  int n = std::snprintf(line, sizeof(line), "%c/%s(%d): ", android_log_priority_char(prio),
                        tag ? tag : "", static_cast<int>(current_pid()));
  if (n < 0) return -1;
  size_t used = static_cast<size_t>(n) < sizeof(line) ? static_cast<size_t>(n) : sizeof(line) - 1;
  size_t tlen = std::strlen(text);
  // Trailing newlines of the text are dropped: the line ends with exactly one.
  while (tlen > 0 && text[tlen - 1] == '\n') --tlen;
  size_t room = sizeof(line) - 1 - used;
  if (tlen > room) tlen = room;
  std::memcpy(line + used, text, tlen);
  used += tlen;
  // Embedded newlines would split the record; keep one record per write.
  for (size_t i = 0; i < used; ++i)
    if (line[i] == '\n') line[i] = ' ';
  line[used++] = '\n';

  std::lock_guard<std::mutex> lock(sink_mutex);
  int out = sink_locked();
  ssize_t w;
  do {
    w = ::write(out, line, used);
  } while (w < 0 && errno == EINTR);
  return w < 0 ? -1 : static_cast<int>(w);
}

int __android_log_vprint(int prio, const char *tag, const char *fmt, va_list ap) {
  char text[kMaxLine];
  if (fmt == nullptr) fmt = "";
  std::vsnprintf(text, sizeof(text), fmt, ap);
  return __android_log_write(prio, tag, text);
}

int __android_log_print(int prio, const char *tag, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int r = __android_log_vprint(prio, tag, fmt, ap);
  va_end(ap);
  return r;
}
