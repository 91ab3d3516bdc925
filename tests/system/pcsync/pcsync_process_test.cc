// pcsyncd as a process: signals under a private platform tree.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <sys/wait.h>

#include "pcsync_process.h"
#include "platform_tree.h"

namespace {

TEST(PcsyncdProcess, SignalsReachTheLoop) {
  PlatformTree tree;
  ChildProcess daemon;
  ASSERT_TRUE(daemon.start(build_path("pcsync/main/pcsyncd"), {}));
  ASSERT_TRUE(wait_log(tree, "mxcMessageGet msgid:4097")) << tree.log();

  // Each SIGUSR1, sent once the previous one is logged, gives exactly one 0x1004.
  for (size_t i = 1; i <= 3; ++i) {
    ASSERT_TRUE(daemon.signal(SIGUSR1));
    ASSERT_TRUE(wait_log_count(tree, "mxcMessageGet msgid:4100", i)) << tree.log();
  }
  // SIGUSR2 only logs; once it is logged, no extra 0x1004 has appeared.
  ASSERT_TRUE(daemon.signal(SIGUSR2));
  ASSERT_TRUE(wait_log(tree, "ok......SIGUSR2"));
  EXPECT_EQ(count_of(tree.log(), "mxcMessageGet msgid:4100"), 3u);
  EXPECT_EQ(count_of(tree.log(), "ok......SIGUSR1"), 3u);

  // SIGPIPE is ignored.
  ASSERT_TRUE(daemon.signal(SIGPIPE));
  ASSERT_TRUE(daemon.signal(SIGUSR2));
  ASSERT_TRUE(wait_log_count(tree, "ok......SIGUSR2", 2));
  EXPECT_EQ(count_of(tree.log(), "ok......SIGUSR2"), 2u);
  EXPECT_TRUE(daemon.running());

  // SIGSEGV ends it with status 1 after one line.
  ASSERT_TRUE(daemon.signal(SIGSEGV));
  int st = daemon.wait_exit();
  ASSERT_TRUE(WIFEXITED(st)) << st;
  EXPECT_EQ(WEXITSTATUS(st), 1);
  EXPECT_TRUE(tree.log_contains("signal(11)"));
}

// The rig's waits: an end wakes them at once with its status; a bound that runs out is a
// plain false (or -1), and the process is left as it was.
TEST(PcsyncRigWaits, EndsWakeAndBoundsRunOut) {
  // Bounds meant to run out: nothing here ends by itself within them.
  constexpr std::chrono::milliseconds kShort{50};
  PlatformTree tree;
  struct Case {
    std::string script;
    int sig;  // sent after the first, short wait; 0: none
    bool exited;
    int code;
    bool ready = false;  // the script writes the ready file once its trap is set
  };
  const std::string ready = tree.root() + "/trap.ready";
  const Case cases[] = {
      {"exit 3", 0, true, 3},
      {"exec sleep 60", SIGKILL, false, SIGKILL},
      {"trap 'exit 7' TERM; echo 1 > " + ready + "; while :; do sleep 1 & wait $!; done", SIGTERM, true, 7, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.script);
    ChildProcess child;
    ASSERT_TRUE(child.start("/bin/sh", {"-c", c.script}));
    if (c.sig != 0) {
      EXPECT_EQ(child.wait_exit(kShort), -1);
      EXPECT_TRUE(child.running());
      // A loaded machine may not have run the trap yet: a TERM before it ends the shell.
      if (c.ready) {
        ASSERT_TRUE(wait_file_written(ready));
      }
      ASSERT_TRUE(child.signal(c.sig));
    }
    int st = child.wait_exit();
    EXPECT_EQ(WIFEXITED(st), c.exited) << st;
    EXPECT_EQ(c.exited ? WEXITSTATUS(st) : WTERMSIG(st), c.code) << st;
    EXPECT_EQ(child.wait_exit(kShort), st) << "an ended child keeps its status";
    EXPECT_FALSE(child.running());
  }

  // A process that is not our child: the shell leaves it running and ends.
  std::string pid_file = tree.root() + "/orphan.pid";
  ChildProcess shell;
  ASSERT_TRUE(shell.start("/bin/sh", {"-c", "sleep 60 & echo $! > " + pid_file + ".tmp && mv " +
                                                pid_file + ".tmp " + pid_file}));
  ASSERT_TRUE(wait_file_written(pid_file));
  pid_t orphan = static_cast<pid_t>(std::atoi(read_file_abs(pid_file).c_str()));
  ASSERT_GT(orphan, 0);
  EXPECT_FALSE(wait_pid_gone(orphan, kShort));
  ASSERT_EQ(::kill(orphan, SIGKILL), 0);
  EXPECT_TRUE(wait_pid_gone(orphan));
  EXPECT_TRUE(WIFEXITED(shell.wait_exit()));

  // A log line appended by another process wakes the log waits.
  ChildProcess writer;
  ASSERT_TRUE(writer.start("/bin/sh", {"-c", "echo one >> " + tree.log_file() + "; echo one >> " +
                                                 tree.log_file()}));
  EXPECT_TRUE(wait_log_count(tree, "one", 2)) << tree.log();
  EXPECT_FALSE(wait_log(tree, "two", kShort));
}

}  // namespace
