/*
 * Exercises the platform layer through its public calls: paths under a root, properties, log
 * lines, abstract sockets and wake locks. A PlatformTree built on the stack gives a test a root
 * directory of its own, so it has to exist before the first property, log or wake lock call.
 * Results are judged by return values and by the files read back through the tree. The forked
 * writers and the command-line tools must reach the same property files as the test process, which
 * is how sharing between processes is checked.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "android_log.h"
#include "local_socket.h"
#include "platform_path.h"
#include "platform_tree.h"
#include "properties.h"
#include "wakelock.h"

TEST(PlatformPath, PrefixesRootOnlyWhenSet) {
  {
    PlatformTree tree;
    EXPECT_EQ(platform_path("/system/bin/x.hcd"), tree.root() + "/system/bin/x.hcd");
  }
  ::unsetenv("PLATFORM_ROOT");
  // The tree's scope has ended and the variable is removed explicitly, so the path must come back
  // unchanged.
  EXPECT_EQ(platform_path("/system/bin/x.hcd"), "/system/bin/x.hcd");
  char small[8];
  // The path has 15 characters and needs 16 bytes with its terminator, so an 8-byte buffer yields
  // nullptr, not a shortened path.
  EXPECT_EQ(platform_path_buf("/data/long/path", small, sizeof(small)), nullptr);
}

TEST(Properties, SetGetAndDefaults) {
  PlatformTree tree;
  char v[PROPERTY_VALUE_MAX];
  // The return value is the length of the text placed in v, whether it was stored or came from the
  // default. A null default counts as an empty one.
  EXPECT_EQ(property_get("service.zelk.bt.unset", v, "dflt"), 4);
  EXPECT_STREQ(v, "dflt");
  EXPECT_EQ(property_get("service.zelk.bt.unset", v, nullptr), 0);
  EXPECT_STREQ(v, "");
  ASSERT_EQ(property_set("service.zelk.bt.activation", "1"), 0);
  EXPECT_EQ(property_get("service.zelk.bt.activation", v, "0"), 1);
  EXPECT_STREQ(v, "1");
  // Read afresh on every get: a change made behind our back is seen.
  tree.write_file("/dev/__properties__/service.zelk.bt.activation", "0");
  property_get("service.zelk.bt.activation", v, "");
  EXPECT_STREQ(v, "0");
}

TEST(Properties, LimitsRefuseAndWriteNothing) {
  PlatformTree tree;
  // The longest accepted name is 31 characters and the longest value 91; one more of either is
  // refused with -1. A property is stored as a file of the same name under /dev/__properties__, so
  // "../escape" would name a place outside that directory.
  const std::string name31(31, 'a'), name32(32, 'a');
  const std::string value91(91, 'v'), value92(92, 'v');
  struct Case {
    std::string name, value;
    int expect;
  } cases[] = {
      {name31, "x", 0},  {name32, "x", -1},  {"p.ok", value91, 0},
      {"p.big", value92, -1}, {"", "x", -1}, {"../escape", "x", -1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name + "=" + std::to_string(c.value.size()));
    EXPECT_EQ(property_set(c.name.c_str(), c.value.c_str()), c.expect);
    char v[PROPERTY_VALUE_MAX];
    // With an empty default, 0 means that the refused set stored nothing, while an accepted value
    // gives back its own length, 91 for the longest.
    int n = property_get(c.name.c_str(), v, "");
    EXPECT_EQ(n, c.expect == 0 ? static_cast<int>(c.value.size()) : 0);
  }
}

TEST(Properties, SharedBetweenProcessesThroughTools) {
  PlatformTree tree;
  std::string out;
  // The tools run as processes of their own, so the value can only arrive through the shared
  // property files, not through memory of this process.
  ASSERT_EQ(run_command(build_path("tools/setprop/setprop") + " service.zelk.bt.activation 1"), 0);
  char v[PROPERTY_VALUE_MAX];
  property_get("service.zelk.bt.activation", v, "");
  EXPECT_STREQ(v, "1");
  ASSERT_EQ(run_command(build_path("tools/getprop/getprop") + " service.zelk.bt.activation", &out), 0);
  EXPECT_EQ(out, "1\n");
  std::string err;
  // Standard error is folded into standard output so that the captured text contains the tool's
  // message.
  EXPECT_NE(run_command(build_path("tools/setprop/setprop") + " " + std::string(32, 'n') + " 1 2>&1",
                        &err), 0);
  EXPECT_NE(err.find("too long"), std::string::npos);
  EXPECT_NE(run_command(build_path("tools/setprop/setprop") + " p.v " + std::string(92, 'x') + " 2>&1",
                        &err), 0);
  EXPECT_NE(err.find("too long"), std::string::npos);
}

TEST(Properties, ReaderNeverSeesTornValueWhileTwoProcessesWrite) {
  PlatformTree tree;
  const std::string a(91, 'a'), b(91, 'b');
  // Set before the writers start: a reader that outruns them still reads whole values.
  ASSERT_EQ(property_set("test.torn", a.c_str()), 0);
  std::vector<pid_t> kids;
  // One child writes only a's and the other only b's, both 91 long, so a mixed or shortened value
  // equals neither string.
  for (const std::string *val : {&a, &b}) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (int i = 0; i < 400; ++i) property_set("test.torn", val->c_str());
      ::_exit(0);
    }
    kids.push_back(pid);
  }
  int bad = 0, seen = 0;
  for (int i = 0; i < 2000; ++i) {
    char v[PROPERTY_VALUE_MAX];
    int n = property_get("test.torn", v, "");
    // An empty read is skipped, not counted as torn; the final check on seen keeps the test from
    // passing without having read a value.
    if (n == 0) continue;
    ++seen;
    if (v != a && v != b) ++bad;
  }
  // The writers are reaped before the tree goes out of scope, since they write into it.
  for (pid_t k : kids) ::waitpid(k, nullptr, 0);
  EXPECT_EQ(bad, 0);
  EXPECT_GT(seen, 0);
}

TEST(Log, FormatAndPriorities) {
  PlatformTree tree;
  __android_log_print(ANDROID_LOG_INFO, "VEX_CFG", "value %d", 7);
  // A null tag prints as an empty one, and the newline at the end of the text does not produce a
  // second line.
  __android_log_write(ANDROID_LOG_ERROR, nullptr, "untagged\n");
  auto lines = tree.log_lines();
  ASSERT_EQ(lines.size(), 2u);
  std::string pid = std::to_string(::getpid());
  EXPECT_EQ(lines[0], "I/VEX_CFG(" + pid + "): value 7");
  EXPECT_EQ(lines[1], "E/(" + pid + "): untagged");
}

TEST(Log, LinesFromManyThreadsNeverInterleave) {
  PlatformTree tree;
  constexpr int kThreads = 8, kLines = 300;
  std::vector<std::thread> ts;
  for (int t = 0; t < kThreads; ++t)
    ts.emplace_back([t] {
      std::string body(200, static_cast<char>('a' + t));
      for (int i = 0; i < kLines; ++i) __android_log_print(ANDROID_LOG_DEBUG, "T", "%s", body.c_str());
    });
  for (auto &t : ts) t.join();
  auto lines = tree.log_lines();
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
  std::string prefix = "D/T(" + std::to_string(::getpid()) + "): ";
  for (const auto &l : lines) {
    ASSERT_EQ(l.rfind(prefix, 0), 0u) << l;
    std::string body = l.substr(prefix.size());
    ASSERT_EQ(body.size(), 200u);
    // A body is 200 copies of one letter, so a piece of another thread's line shows up as a
    // foreign letter even when the length is right.
    ASSERT_EQ(body.find_first_not_of(body[0]), std::string::npos) << l;
  }
}

TEST(LocalSocket, ClientConnectsByNameToAbstractServer) {
  // Abstract names are visible to other processes, so the pid keeps two runs at the same time from
  // claiming the same name.
  std::string name = "zelk.bt.vexif.test." + std::to_string(::getpid());
  int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(s, 0);
  ASSERT_EQ(socket_local_server_bind(s, name.c_str(), ANDROID_SOCKET_NAMESPACE_ABSTRACT), 0);
  ASSERT_EQ(::listen(s, 1), 0);
  // The connection completes in the listen queue before accept is called, which lets one thread
  // play both client and server.
  int c = socket_local_client(name.c_str(), ANDROID_SOCKET_NAMESPACE_ABSTRACT, SOCK_STREAM);
  ASSERT_GE(c, 0);
  int a = ::accept(s, nullptr, nullptr);
  ASSERT_GE(a, 0);
  ASSERT_EQ(::write(c, "hi", 2), 2);
  char buf[2];
  ASSERT_EQ(::read(a, buf, 2), 2);
  EXPECT_EQ(std::memcmp(buf, "hi", 2), 0);
  ::close(a);
  ::close(c);
  ::close(s);
  EXPECT_LT(socket_local_client("zelk.bt.vexif.nobody.here", ANDROID_SOCKET_NAMESPACE_ABSTRACT,
                                SOCK_STREAM), 0);
}

TEST(WakeLock, WritesNamesToKernelFiles) {
  PlatformTree tree;
  ::mkdir((tree.root() + "/sys").c_str(), 0755);
  ::mkdir((tree.root() + "/sys/power").c_str(), 0755);
  // Success is a positive result, and the name lands in the file with a newline added.
  EXPECT_GT(acquire_wake_lock(PARTIAL_WAKE_LOCK, "zelk_vexd"), 0);
  EXPECT_GT(release_wake_lock("zelk_vexd"), 0);
  EXPECT_EQ(tree.read_file("/sys/power/wake_lock"), "zelk_vexd\n");
  EXPECT_EQ(tree.read_file("/sys/power/wake_unlock"), "zelk_vexd\n");
  EXPECT_LT(acquire_wake_lock(99, "x"), 0);
}
