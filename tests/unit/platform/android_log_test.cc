// The log's delivery rules, written through and batched: a line is never lost by a
// crash, never torn by another thread, and never held while the process is idle.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "android_log.h"
#include "kit_wait.h"
#include "platform_tree.h"

namespace {

// How a child process leaves right after its last line.
// Quit is _exit: no at-exit flush and no signal, only what the line's own call wrote.
enum class End { Abort, FatalSignal, Exit, Quit };

struct CrashCase {
  const char *name;
  bool batched;
  End end;
  int last_prio;  // priority of the line written just before the end
};

// The child writes a few lines and its last one, then ends without any flush of its own.
void child_writes_and_ends(const CrashCase &c) {
  android_log_set_batched(c.batched);
  for (int i = 0; i < 5; ++i) __android_log_print(ANDROID_LOG_INFO, "T", "before %d", i);
  __android_log_print(c.last_prio, "T", "last line");
  switch (c.end) {
    case End::Abort: abort();
    case End::FatalSignal: raise(SIGSEGV); break;
    case End::Exit: exit(0);
    case End::Quit: _exit(0);
  }
  _exit(3);
}

class LogDelivery : public ::testing::TestWithParam<CrashCase> {};

TEST_P(LogDelivery, EveryLineWrittenBeforeTheEndIsInTheFile) {
  const CrashCase &c = GetParam();
  PlatformTree tree;
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) child_writes_and_ends(c);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  if (c.end == End::Abort) {
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGABRT);
  }
  auto lines = tree.log_lines();
  ASSERT_EQ(lines.size(), 6u) << tree.log();
  std::string pid_text = std::to_string(pid);
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(lines[static_cast<size_t>(i)], "I/T(" + pid_text + "): before " + std::to_string(i));
  EXPECT_EQ(lines[5], std::string(1, android_log_priority_char(c.last_prio)) + "/T(" + pid_text +
                          "): last line");
}

INSTANTIATE_TEST_SUITE_P(
    Ends, LogDelivery,
    ::testing::Values(CrashCase{"FatalThenAbort", false, End::Abort, ANDROID_LOG_FATAL},
                      CrashCase{"BatchedFatalThenAbort", true, End::Abort, ANDROID_LOG_FATAL},
                      CrashCase{"BatchedErrorThenAbort", true, End::Abort, ANDROID_LOG_ERROR},
                      CrashCase{"BatchedInfoThenAbort", true, End::Abort, ANDROID_LOG_INFO},
                      CrashCase{"BatchedInfoThenFatalSignal", true, End::FatalSignal,
                                ANDROID_LOG_INFO},
                      CrashCase{"BatchedInfoThenExit", true, End::Exit, ANDROID_LOG_INFO},
                      CrashCase{"BatchedFatalThenQuit", true, End::Quit, ANDROID_LOG_FATAL},
                      CrashCase{"BatchedErrorThenQuit", true, End::Quit, ANDROID_LOG_ERROR}),
    [](const ::testing::TestParamInfo<CrashCase> &i) { return std::string(i.param.name); });

TEST(LogBatch, LinesFromEightThreadsNeverInterleave) {
  PlatformTree tree;
  android_log_set_batched(true);
  constexpr int kThreads = 8, kLines = 400;
  std::vector<std::thread> ts;
  for (int t = 0; t < kThreads; ++t)
    ts.emplace_back([t] {
      // Lengths that do not divide the batch: lines end up at its edge too.
      std::string body(150 + 37 * t, static_cast<char>('a' + t));
      for (int i = 0; i < kLines; ++i)
        __android_log_print(ANDROID_LOG_DEBUG, "T", "%d %s", i, body.c_str());
    });
  for (auto &t : ts) t.join();
  android_log_set_batched(false);  // writes what is left
  auto lines = tree.log_lines();
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
  std::string prefix = "D/T(" + std::to_string(::getpid()) + "): ";
  std::vector<int> next(kThreads, 0);
  for (const auto &l : lines) {
    ASSERT_EQ(l.rfind(prefix, 0), 0u) << l;
    std::string rest = l.substr(prefix.size());
    size_t sp = rest.find(' ');
    ASSERT_NE(sp, std::string::npos) << l;
    std::string body = rest.substr(sp + 1);
    ASSERT_FALSE(body.empty()) << l;
    int t = body[0] - 'a';
    ASSERT_TRUE(t >= 0 && t < kThreads) << l;
    EXPECT_EQ(body, std::string(150 + 37 * t, body[0])) << l;
    // Each thread's lines keep their order.
    EXPECT_EQ(std::stoi(rest.substr(0, sp)), next[static_cast<size_t>(t)]++) << l;
  }
}

// Batches one line into a pipe and reads it back: only the flusher can write it. Returns
// what arrived ("" when nothing did within the bound).
std::string idle_line_through_pipe() {
  int fds[2];
  if (pipe(fds) != 0) return "";
  setenv("PLATFORM_LOG", ("/proc/self/fd/" + std::to_string(fds[1])).c_str(), 1);
  android_log_reopen();
  android_log_set_batched(true);
  __android_log_print(ANDROID_LOG_INFO, "T", "idle line");
  pollfd p{fds[0], POLLIN, 0};
  std::string got;
  if (poll(&p, 1, static_cast<int>(kit::kWaitBound.count())) == 1) {
    char buf[128] = {};
    ssize_t n = read(fds[0], buf, sizeof(buf) - 1);
    if (n > 0) got.assign(buf, static_cast<size_t>(n));
  }
  android_log_set_batched(false);
  close(fds[0]);
  close(fds[1]);
  return got;
}

TEST(LogBatch, AnIdleProcessLineReachesTheSinkByItself) {
  // The sink is a pipe: the test blocks on it until the flusher writes, nothing else does.
  PlatformTree tree;
  EXPECT_EQ(idle_line_through_pipe(), "I/T(" + std::to_string(::getpid()) + "): idle line\n");
  // A child forked after the parent's flusher ran gets a flusher of its own.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0)
    _exit(idle_line_through_pipe() == "I/T(" + std::to_string(::getpid()) + "): idle line\n" ? 0
                                                                                              : 1);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(LogBatch, CutsAndNewlinesMatchTheDirectPath) {
  // The same texts written through and batched give the same lines.
  const std::string cases[] = {
      "plain", "trailing\n\n", "embedded\nnewline", std::string(5000, 'x'),
      std::string(4090, 'y') + "\n\nzz", "",
  };
  std::string direct, batched;
  for (bool b : {false, true}) {
    PlatformTree tree;
    android_log_set_batched(b);
    for (const std::string &t : cases) {
      __android_log_write(ANDROID_LOG_WARN, "TAG", t.c_str());
      __android_log_print(ANDROID_LOG_WARN, "TAG", "%s", t.c_str());
    }
    android_log_set_batched(false);
    (b ? batched : direct) = tree.log();
  }
  EXPECT_EQ(direct, batched);
  std::string pid = std::to_string(::getpid());
  EXPECT_NE(direct.find("W/TAG(" + pid + "): trailing\n"), std::string::npos);
  EXPECT_NE(direct.find("W/TAG(" + pid + "): embedded newline\n"), std::string::npos);
  // A whole line is at most 4096 bytes with its newline.
  size_t start = 0;
  while (start < direct.size()) {
    size_t end = direct.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    EXPECT_LE(end + 1 - start, 4096u);
    start = end + 1;
  }
}

}  // namespace
