// The process shell of pcsyncd: signals, the queue and the loop.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <pthread.h>
#include <unistd.h>

#include "mxc_log.h"
#include "mxc_obex_adapter.h"
#include "mxc_task.h"
#include "pcsyncd_shell.h"

namespace {

// Prepared before any signal can arrive: the fatal-signal handler may use only
// async-signal-safe calls (open, write, close, _exit).
char g_log_path[1024];
char g_crash_prefix[64];
size_t g_crash_prefix_len;

void crash_handler(int sig) {
  char line[96];
  size_t n = g_crash_prefix_len;
  std::memcpy(line, g_crash_prefix, n);
  const char head[] = "signal(";
  std::memcpy(line + n, head, sizeof(head) - 1);
  n += sizeof(head) - 1;
  char digits[12];
  int d = 0;
  unsigned v = static_cast<unsigned>(sig);
  do {
    digits[d++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v && d < 11);
  while (d) line[n++] = digits[--d];
  line[n++] = ')';
  line[n++] = '\n';
  int fd = g_log_path[0] ? ::open(g_log_path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644)
                         : STDERR_FILENO;
  if (fd >= 0) {
    ssize_t w = ::write(fd, line, n);
    (void)w;
    if (fd != STDERR_FILENO) ::close(fd);
  }
  _exit(1);
}

// SIGUSR1 and SIGUSR2 are blocked in every thread and taken here, so no asynchronous
// handler ever touches the queue lock.
void *mxcSignalThread(void *arg) {
  const sigset_t *set = static_cast<const sigset_t *>(arg);
  for (;;) {
    siginfo_t info;
    int sig = sigwaitinfo(set, &info);
    if (sig < 0) continue;  // EINTR
    if (sig == SIGUSR1) {
      MXC_LOG("ok......SIGUSR1");
      mxcObexAdapterRunObexMsg();
    } else if (sig == SIGUSR2) {
      MXC_LOG("ok......SIGUSR2");
    }
  }
  return nullptr;
}

}  // namespace

int pcsyncdMain() {
  const char *log = std::getenv("PLATFORM_LOG");
  if (log && std::strlen(log) < sizeof(g_log_path)) std::strcpy(g_log_path, log);
  int n = std::snprintf(g_crash_prefix, sizeof(g_crash_prefix), "I/%s(%d): ", MXC_LOG_TAG,
                        static_cast<int>(::getpid()));
  g_crash_prefix_len = n > 0 ? static_cast<size_t>(n) : 0;

  static sigset_t user_signals;
  sigemptyset(&user_signals);
  sigaddset(&user_signals, SIGUSR1);
  sigaddset(&user_signals, SIGUSR2);
  pthread_sigmask(SIG_BLOCK, &user_signals, nullptr);  // inherited by every later thread

  // The daemon writes to two sockets whose peers may go away.
  std::signal(SIGPIPE, SIG_IGN);

  struct sigaction sa;
  std::memset(&sa, 0, sizeof(sa));
  sa.sa_handler = crash_handler;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGABRT, SIGFPE, SIGSEGV}) sigaction(sig, &sa, nullptr);

  mxcTaskQueueCreate();
  pthread_t signal_thread;
  if (pthread_create(&signal_thread, nullptr, mxcSignalThread, &user_signals) != 0) {
    MXC_LOG("ERROR : signal thread");
    return 1;
  }
  pthread_detach(signal_thread);

  mxcTaskStart();
  mxcTaskQueueDestroy();
  return 0;
}
