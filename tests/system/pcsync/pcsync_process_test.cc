// pcsyncd as a process: signals under a private platform tree.
#include <gtest/gtest.h>

#include <csignal>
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

}  // namespace
