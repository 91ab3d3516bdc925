/*
 * Runs a child program and waits, within a time bound, for its end, for another process's end, or
 * for text in a log or file. start() forks and opens a pidfd; wait_exit() sleeps on that pidfd and
 * then calls running(), which collects the wait status and stores it through reap(). Once reaped_
 * is set the pid is no longer signalled or waited for, since the system may give it to another
 * process. The log and file waits pass a condition to the kit helpers.
 */
#include "pcsync_process.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "kit_process.h"
#include "platform_tree.h"

namespace {

using Clock = std::chrono::steady_clock;

int pidfd_of(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// Waits for a pidfd to turn readable (its process has ended) within bound.
bool wait_pidfd(int fd, std::chrono::milliseconds bound) {
  // Fixed once, so a poll restarted after a signal does not lengthen the wait.
  auto end = Clock::now() + bound;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    struct pollfd p = {fd, POLLIN, 0};
    // A spent bound becomes 0, because a negative timeout would make poll wait forever; this still
    // notices a process that has already ended.
    int n = ::poll(&p, 1, left <= 0 ? 0 : left > INT_MAX ? INT_MAX : static_cast<int>(left));
    if (n > 0) return true;
    if (n == 0 || errno != EINTR) return false;
  }
}

std::string folder_of(const std::string &path) {
  std::string p = std::filesystem::path(path).parent_path().string();
  return p.empty() ? "." : p;
}

}  // namespace

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (pidfd_ >= 0) ::close(pidfd_);
}

bool ChildProcess::start(const std::string &program, const std::vector<std::string> &args,
                         const std::string &out_file) {
  // The pointers borrow from program and args, which outlive the exec or the return.
  std::vector<char *> argv;
  argv.push_back(const_cast<char *>(program.c_str()));
  for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    int fd = ::open(out_file.empty() ? "/dev/null" : out_file.c_str(),
                    O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd >= 0) {
      ::dup2(fd, 1);
      ::dup2(fd, 2);
    }
    // The test runner may have blocked signals; the child starts clean.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execv(program.c_str(), argv.data());
    // Reached only when execv fails. _exit skips the exit handlers and stdio buffers copied from
    // the parent; the parent reads wait status 127 << 8 = 32512.
    _exit(127);
  }
  if (pidfd_ >= 0) ::close(pidfd_);
  pid_ = pid;
  pidfd_ = pidfd_of(pid);
  reaped_ = false;
  status_ = -1;
  return true;
}

void ChildProcess::reap(int status) {
  reaped_ = true;
  status_ = status;
}

bool ChildProcess::running() {
  if (pid_ <= 0 || reaped_) return false;
  int st;
  if (::waitpid(pid_, &st, WNOHANG) == pid_) {
    reap(st);
    return false;
  }
  return true;
}

bool ChildProcess::signal(int sig) { return pid_ > 0 && !reaped_ && ::kill(pid_, sig) == 0; }

int ChildProcess::wait_exit(std::chrono::milliseconds bound) {
  if (pid_ <= 0) return -1;
  if (reaped_) return status_;
  // Without a pidfd (an old kernel) only a child that has already ended is seen.
  if (pidfd_ >= 0 && !wait_pidfd(pidfd_, bound)) return -1;
  // Called to reap the child; reaped_ then tells whether a status was collected.
  running();
  return reaped_ ? status_ : -1;
}

bool wait_log(const PlatformTree &tree, const std::string &needle, std::chrono::milliseconds bound) {
  return kit::wait_file_contains(tree.log_file(), needle, bound);
}

bool wait_log_count(const PlatformTree &tree, const std::string &needle, size_t n,
                    std::chrono::milliseconds bound) {
  return kit::wait_in_dir(
      folder_of(tree.log_file()), [&] { return count_of(tree.log(), needle) >= n; }, bound);
}

bool wait_file_written(const std::string &path, std::chrono::milliseconds bound) {
  return kit::wait_in_dir(folder_of(path), [&] { return !read_file_abs(path).empty(); }, bound);
}

bool wait_pid_gone(pid_t pid, std::chrono::milliseconds bound) {
  int fd = pidfd_of(pid);
  // ESRCH means the process is already gone; after other errors nothing could be watched, so the
  // answer is false.
  if (fd < 0) return errno == ESRCH;
  bool gone = wait_pidfd(fd, bound);
  ::close(fd);
  return gone;
}

size_t count_of(const std::string &text, const std::string &needle) {
  size_t n = 0;
  // Stepping one character on counts overlapping matches: "aa" occurs twice in "aaa".
  for (size_t pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1))
    ++n;
  return n;
}
