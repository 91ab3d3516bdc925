#include "android_log.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <atomic>
#include <pthread.h>
#include <unistd.h>

namespace {

// A log line longer than this is cut; the daemons' own lines are at most ~1 KiB.
constexpr size_t kMaxLine = 4096;
// Room before a line's text: "P/" + tag + "(" + pid + "): ".
constexpr size_t kMaxTag = 64;
constexpr size_t kBatchBytes = 64 * 1024;
// A batched line reaches the sink at most this long after it was written.
constexpr long kFlushNs = 50 * 1000000L;

// Sink state. The plain pthread objects are never destroyed, so lines written while
// the process exits (other threads, at-exit handlers) still find them.
pthread_mutex_t g_mu = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t g_flusher_cond = PTHREAD_COND_INITIALIZER;
bool g_configured = false;  // PLATFORM_LOG read (once per process, again after a fork)
int g_fd = STDERR_FILENO;
bool g_own_fd = false;
char g_pid_text[16];  // the process id, decimal
size_t g_pid_len = 0;
bool g_batched = false;
bool g_flusher_running = false;
bool g_flusher_idle = false;  // waiting for a first line (not gathering)
bool g_handlers_set = false;
char g_batch[kBatchBytes];
// Bytes of whole lines in g_batch; read without the lock by the fatal-signal flush.
std::atomic<size_t> g_used{0};

size_t put_uint(char *out, unsigned long v) {
  char tmp[24];
  size_t n = 0;
  do {
    tmp[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  for (size_t i = 0; i < n; ++i) out[i] = tmp[n - 1 - i];
  return n;
}

void write_all(int fd, const char *p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;  // a failed sink drops the bytes; logging never stops the caller
    p += w;
    n -= static_cast<size_t>(w);
  }
}

// With g_mu held.
void flush_locked() {
  size_t n = g_used.load(std::memory_order_relaxed);
  if (n == 0) return;
  write_all(g_fd, g_batch, n);
  g_used.store(0, std::memory_order_relaxed);
}

void close_locked() {
  flush_locked();
  if (g_own_fd) ::close(g_fd);
  g_fd = STDERR_FILENO;
  g_own_fd = false;
  g_configured = false;
}

void at_exit_flush() {
  pthread_mutex_lock(&g_mu);
  flush_locked();
  pthread_mutex_unlock(&g_mu);
}

// With g_mu held: reads PLATFORM_LOG and the pid once.
void configure_locked() {
  if (g_configured) return;
  static bool exit_hook = false;
  if (!exit_hook) {
    exit_hook = true;
    std::atexit(at_exit_flush);
  }
  const char *file = std::getenv("PLATFORM_LOG");
  if (file != nullptr && file[0] != '\0') {
    int fd = ::open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
      g_fd = fd;
      g_own_fd = true;
    }
  }
  g_pid_len = put_uint(g_pid_text, static_cast<unsigned long>(::getpid()));
  g_configured = true;
}

// Fork: the parent's batch is written before, so the child never writes it twice; the
// child reads its sink and pid afresh and writes its lines straight through.
void before_fork() {
  pthread_mutex_lock(&g_mu);
  flush_locked();
}
void after_fork_parent() { pthread_mutex_unlock(&g_mu); }
void after_fork_child() {
  if (g_own_fd) ::close(g_fd);
  g_fd = STDERR_FILENO;
  g_own_fd = false;
  g_configured = false;
  g_batched = false;
  g_flusher_running = false;
  g_flusher_idle = false;
  g_used.store(0, std::memory_order_relaxed);
  // The parent's flusher may have been waiting on it: the child starts with a fresh one.
  pthread_cond_init(&g_flusher_cond, nullptr);
  pthread_mutex_unlock(&g_mu);
}

pthread_once_t g_fork_once = PTHREAD_ONCE_INIT;
void install_fork_hooks() { ::pthread_atfork(before_fork, after_fork_parent, after_fork_child); }

void *flusher_main(void *) {
  pthread_mutex_lock(&g_mu);
  for (;;) {
    g_flusher_idle = true;
    while (g_used.load(std::memory_order_relaxed) == 0) pthread_cond_wait(&g_flusher_cond, &g_mu);
    g_flusher_idle = false;
    // Let lines gather, then write whatever came; a busy writer flushes full batches itself.
    timespec until;
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_nsec += kFlushNs;
    if (until.tv_nsec >= 1000000000L) {
      until.tv_sec += 1;
      until.tv_nsec -= 1000000000L;
    }
    int r = 0;
    while (r != ETIMEDOUT)
      r = pthread_cond_clockwait(&g_flusher_cond, &g_mu, CLOCK_MONOTONIC, &until);
    flush_locked();
  }
  return nullptr;
}

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
struct sigaction g_old_actions[sizeof(kFatalSignals) / sizeof(kFatalSignals[0])];

// Async-signal-safe: the batch holds only whole lines up to g_used.
void fatal_signal_flush(int sig) {
  size_t n = g_used.exchange(0);
  if (n > 0) write_all(g_fd, g_batch, n);
  for (size_t i = 0; i < sizeof(kFatalSignals) / sizeof(kFatalSignals[0]); ++i)
    if (kFatalSignals[i] == sig) sigaction(sig, &g_old_actions[i], nullptr);
  raise(sig);
}

// The length of a line's text of len characters: cut to cap, then trailing newlines
// dropped (the line ends with exactly one).
size_t text_length(const char *text, size_t len, size_t cap) {
  if (len > cap) len = cap;
  while (len > 0 && text[len - 1] == '\n') --len;
  return len;
}

// The prefix "P/TAG(PID): " into out; returns its length (g_mu held: the pid text).
size_t put_prefix(char *out, int prio, const char *tag) {
  size_t n = 0;
  out[n++] = android_log_priority_char(prio);
  out[n++] = '/';
  if (tag != nullptr) {
    size_t t = std::strlen(tag);
    if (t > kMaxTag) t = kMaxTag;
    std::memcpy(out + n, tag, t);
    n += t;
  }
  out[n++] = '(';
  std::memcpy(out + n, g_pid_text, g_pid_len);
  n += g_pid_len;
  out[n++] = ')';
  out[n++] = ':';
  out[n++] = ' ';
  return n;
}

// Ends the line in out: the prefix (used bytes) and text_len bytes of text are there.
// The whole line is cut to kMaxLine including its newline; embedded newlines become
// blanks, so one record is one line. Returns the line's length.
size_t finish_line(char *out, size_t used, size_t text_len) {
  size_t room = kMaxLine - 1 - used;
  if (text_len > room) text_len = room;
  used += text_len;
  for (char *p = out, *end = out + used;
       (p = static_cast<char *>(std::memchr(p, '\n', static_cast<size_t>(end - p)))) != nullptr;)
    *p++ = ' ';
  out[used++] = '\n';
  return used;
}

// Where the next line is built, g_mu held: the batch when batching (written first when
// a whole line might not fit), else the caller's buffer.
char *line_space(char *own) {
  if (!g_batched) return own;
  if (kBatchBytes - g_used.load(std::memory_order_relaxed) < kMaxLine + kMaxTag + 32)
    flush_locked();
  return g_batch + g_used.load(std::memory_order_relaxed);
}

// Ends a line built at out, g_mu held: written now, or kept in the batch and written
// before an ERROR or FATAL line returns.
int commit_line(int prio, char *out, size_t len) {
  if (!g_batched) {
    write_all(g_fd, out, len);
    return static_cast<int>(len);
  }
  bool was_empty = g_used.load(std::memory_order_relaxed) == 0;
  g_used.store(g_used.load(std::memory_order_relaxed) + len, std::memory_order_relaxed);
  if (prio >= ANDROID_LOG_ERROR)
    flush_locked();
  else if (was_empty && g_flusher_idle)
    pthread_cond_signal(&g_flusher_cond);
  return static_cast<int>(len);
}

// Builds one line straight where it is written: prefix, then lead and the text (fmt
// with ap, or text as given), cut to cap characters. vsnprintf's terminator stays inside
// the line's room. A plain text (no lead) loses its trailing newlines before it is cut,
// a formatted one after, as the callers of each always had it.
int emit(int prio, const char *tag, const char *lead, size_t lead_len, size_t cap,
         const char *fmt, const char *text, va_list *ap) {
  pthread_once(&g_fork_once, install_fork_hooks);
  char own[kMaxLine + kMaxTag + 32];
  pthread_mutex_lock(&g_mu);
  configure_locked();
  char *out = line_space(own);
  size_t used = put_prefix(out, prio, tag);
  if (lead_len > cap) lead_len = cap;
  std::memcpy(out + used, lead, lead_len);
  char *body = out + used + lead_len;
  size_t len;
  if (fmt != nullptr) {
    int n = std::vsnprintf(body, cap - lead_len + 1, fmt, *ap);
    len = text_length(out + used, lead_len + (n < 0 ? 0 : static_cast<size_t>(n)), cap);
  } else {
    size_t t = std::strlen(text);
    if (lead_len == 0) t = text_length(text, t, t);
    size_t copy = t < cap - lead_len ? t : cap - lead_len;
    std::memcpy(body, text, copy);
    len = lead_len + copy;
    if (lead_len != 0) len = text_length(out + used, len, cap);
  }
  int r = commit_line(prio, out, finish_line(out, used, len));
  pthread_mutex_unlock(&g_mu);
  return r;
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
  return emit(prio, tag, "", 0, kMaxLine - 1, nullptr, text, nullptr);
}

int __android_log_vprint(int prio, const char *tag, const char *fmt, va_list ap) {
  if (fmt == nullptr) fmt = "";
  va_list copy;
  va_copy(copy, ap);
  int r = emit(prio, tag, "", 0, kMaxLine - 1, fmt, nullptr, &copy);
  va_end(copy);
  return r;
}

int __android_log_print(int prio, const char *tag, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int r = __android_log_vprint(prio, tag, fmt, ap);
  va_end(ap);
  return r;
}

int android_log_vline(int prio, const char *tag, const char *lead, size_t lead_len, size_t cap,
                      const char *fmt, va_list ap) {
  if (cap > kMaxLine - 1) cap = kMaxLine - 1;
  va_list copy;
  va_copy(copy, ap);
  int r = emit(prio, tag, lead ? lead : "", lead ? lead_len : 0, cap, fmt ? fmt : "", nullptr,
               &copy);
  va_end(copy);
  return r;
}

int android_log_text_line(int prio, const char *tag, const char *lead, size_t lead_len,
                          size_t cap, const char *text) {
  if (cap > kMaxLine - 1) cap = kMaxLine - 1;
  return emit(prio, tag, lead ? lead : "", lead ? lead_len : 0, cap, nullptr,
              text ? text : "(null)", nullptr);
}

void android_log_reopen() {
  pthread_mutex_lock(&g_mu);
  close_locked();
  pthread_mutex_unlock(&g_mu);
}

void android_log_flush() { at_exit_flush(); }

void android_log_set_batched(bool on) {
  pthread_once(&g_fork_once, install_fork_hooks);
  pthread_mutex_lock(&g_mu);
  if (!on) flush_locked();
  g_batched = on;
  if (on && !g_flusher_running) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t th;
    // Without the flusher thread, batching would hold lines of an idle process.
    if (pthread_create(&th, &attr, flusher_main, nullptr) == 0)
      g_flusher_running = true;
    else
      g_batched = false;
    pthread_attr_destroy(&attr);
  }
  if (on && !g_handlers_set) {
    g_handlers_set = true;
    struct sigaction sa {};
    sa.sa_handler = fatal_signal_flush;
    sigemptyset(&sa.sa_mask);
    for (size_t i = 0; i < sizeof(kFatalSignals) / sizeof(kFatalSignals[0]); ++i)
      sigaction(kFatalSignals[i], &sa, &g_old_actions[i]);
  }
  pthread_mutex_unlock(&g_mu);
}
