// The m-obex system tests' fixture: a private platform tree, the Java-side stand-in in
// stateful mode with a seeded SQLite database, the real pcsyncd (optionally under a
// wrapper such as strace) and the PC fixture on the PC-sync stream.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "pcsync_mobex_pc.h"
#include "pcsync_pc.h"
#include "pcsync_process.h"
#include "platform_tree.h"

// Runs one daemon against a seeded database and lets a test compare what the PC side did with what
// reached the items table and the request log. A test calls seed() first, then start_java(),
// start_daemon() and session() in that order, or start_all() for those three. The helpers
// synchronise by waiting for log text, and daemon_pid, set by start_daemon(), is used by both
// session() and TearDown().
class MObexSystem : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("PCSYNCD_READY_PAUSE_MS", "20", 1);
    std::filesystem::create_directories(tree.root() + "/data");
    ASSERT_TRUE(pc.listen());
  }
  void TearDown() override {
    ::unsetenv("PCSYNCD_READY_PAUSE_MS");
    // Under a wrapper the daemon is not the direct child, so it is killed by its own pid. The
    // check for a positive value matters because kill(-1) would signal every process the user may
    // signal.
    if (daemon_pid > 0 && daemon_pid != daemon.pid()) {
      ::kill(daemon_pid, SIGKILL);
      EXPECT_TRUE(wait_pid_gone(daemon_pid)) << "the daemon outlived SIGKILL";
    }
  }

  std::string db() const { return tree.root() + "/java.db"; }
  std::string requests() const { return read_file_abs(tree.root() + "/java.log"); }
  size_t requests_of(const std::string &code) const { return count_of(requests(), "request " + code); }

  // Takes effect only if called before start_java(), which writes the collected text out once; the
  // newline keeps statements apart.
  void seed(const std::string &sql) { seed_sql += sql + "\n"; }
  void start_java(std::vector<std::string> extra = {}) {
    std::string seed_file = tree.root() + "/seed.sql";
    // The temporary stream closes at the end of this statement, so the seed is fully written
    // before the process starts.
    std::ofstream(seed_file) << seed_sql;
    std::vector<std::string> args = {"--db", db(), "--log", tree.root() + "/java.log", "--seed",
                                     seed_file};
    args.insert(args.end(), extra.begin(), extra.end());
    ASSERT_TRUE(java.start(build_path("platform/javaservice/pcsync-javaservice"), args,
                           tree.root() + "/java.out"));
    ASSERT_TRUE(kit::wait_file_contains(tree.root() + "/java.log", "listening"))
        << read_file_abs(tree.root() + "/java.out");
  }
  void start_daemon(const std::vector<std::string> &wrapper = {}) {
    std::string program = build_path("pcsync/main/pcsyncd");
    if (wrapper.empty()) {
      ASSERT_TRUE(daemon.start(program, {}, tree.root() + "/daemon.out"));
      daemon_pid = daemon.pid();
    } else {
      // wrapper[0] is the program to run; its own arguments come first and the daemon's path goes
      // last.
      std::vector<std::string> args(wrapper.begin() + 1, wrapper.end());
      args.push_back(program);
      ASSERT_TRUE(daemon.start(wrapper[0], args, tree.root() + "/daemon.out"));
      ASSERT_TRUE(wait_log(tree, "): task Start"));
      std::string log = tree.log();
      size_t at = log.find("): task Start");
      // Here daemon.pid() would be the wrapper's, so the pid comes from the log. In "I/TQS_MOBEX(
      // 812): task Start", the backward search finds the tag nearest before the match, and atoi
      // skips the blank and stops at the bracket, giving 812.
      size_t open = log.rfind("I/TQS_MOBEX(", at);
      daemon_pid = std::atoi(log.c_str() + open + std::strlen("I/TQS_MOBEX("));
    }
    ASSERT_TRUE(wait_log(tree, "task Start")) << tree.log();
  }
  void session() {
    ASSERT_EQ(pc.start_session(daemon_pid), "\r\nOK\r\n") << tree.log();
    ASSERT_TRUE(pc.connect(0x2000).valid);
  }
  void start_all(std::vector<std::string> java_extra = {}) {
    start_java(java_extra);
    start_daemon();
    session();
  }
  // A new OBEX session after DISCONNECT.
  void reconnect() {
    disconnect();
    session();
  }
  // DISCONNECT, and wait until the daemon has ended the session.
  void disconnect() {
    // Counted before the disconnect because the log keeps earlier sessions: with one end already
    // logged, the wait is for two.
    size_t ended = count_of(tree.log(), "mxcDataServiceEnd");
    pc.disconnect();
    ASSERT_TRUE(wait_log_count(tree, "mxcDataServiceEnd", ended + 1));
  }
  std::string sql(const std::string &query) {
    std::string out;
    // The query sits inside double quotes in a shell command, so SQL strings need single quotes.
    run_command("sqlite3 " + db() + " \"" + query + "\"", &out);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
  }
  int rows(const std::string &kind) { return std::atoi(sql("SELECT COUNT(*) FROM items WHERE kind='" + kind + "'").c_str()); }
  std::string data_of(const std::string &kind, uint32_t idx) {
    // hex() keeps the \r\n of the stored text intact through the shell.
    std::string h = sql("SELECT hex(data) FROM items WHERE kind='" + kind + "' AND idx=" + std::to_string(idx));
    std::string out;
    // Each pair of hex digits becomes one byte, so "0D0A" gives \r\n; a missing row gives an empty
    // string.
    for (size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16)));
    return out;
  }
  std::vector<std::string> texts_of(const std::string &kind) {
    std::vector<std::string> v;
    std::string ids = sql("SELECT idx FROM items WHERE kind='" + kind + "' ORDER BY idx");
    std::istringstream in(ids);
    for (std::string id; std::getline(in, id);) v.push_back(data_of(kind, static_cast<uint32_t>(std::atoi(id.c_str()))));
    // Sorted by content, so the result does not depend on which idx each text received.
    std::sort(v.begin(), v.end());
    return v;
  }

  PlatformTree tree;
  PcsyncPc pc;
  ChildProcess java, daemon;
  pid_t daemon_pid = -1;
  std::string seed_sql;
};
