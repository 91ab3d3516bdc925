// vexd as a real process: start-up, privilege drop, single instance, signals, command line.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform_tree.h"

namespace {

constexpr uid_t kBtUid = 1002;

bool eventually(const std::function<bool()> &pred, int tenths = 300) {
  for (int i = 0; i < tenths; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return pred();
}

std::string read_abs(const std::string &path) { return read_file_abs(path); }

class VexdSystem : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(geteuid(), 0u) << "these tests start vexd as root, as the platform does";
    // The Bluetooth user must reach the tree, write properties and append to the log.
    ::chmod(tree_.root().c_str(), 0755);
    tree_.write_file("/sys/power/wake_lock", "");
    tree_.write_file("/sys/power/wake_unlock", "");
    tree_.write_file("/dev/bthid", "");
    // The built-in controller tty: a plain file is enough for the shell's paths (the start
    // refuses a tty it cannot open); no controller answers on it.
    tree_.write_file("/dev/ttyHS0", "");
    std::filesystem::create_directories(tree_.root() + "/dev/__properties__");
    std::ofstream(tree_.log_file(), std::ios::app).close();
    for (const char *p : {"/dev/__properties__", "/sys/power", "/sys/power/wake_lock",
                          "/sys/power/wake_unlock", "/dev/ttyHS0"})
      ::chown((tree_.root() + p).c_str(), kBtUid, kBtUid);
    ::chown(tree_.log_file().c_str(), kBtUid, kBtUid);
    ::chmod(tree_.log_file().c_str(), 0666);  // also for a start under another user
  }
  void TearDown() override {
    for (pid_t p : children_) {
      ::kill(p, SIGKILL);
      ::waitpid(p, nullptr, 0);
    }
  }

  // Starts vexd with args (optionally through a prefix such as setpriv); stdout and
  // stderr go to files in the tree.
  pid_t start(const std::vector<std::string> &args, const std::vector<std::string> &prefix = {}) {
    std::vector<std::string> all = prefix;
    all.push_back(build_path("adaptation/main/vexd"));
    all.insert(all.end(), args.begin(), args.end());
    std::string out = tree_.root() + "/stdout." + std::to_string(children_.size());
    std::string err = tree_.root() + "/stderr." + std::to_string(children_.size());
    pid_t pid = ::fork();
    if (pid == 0) {
      std::freopen(out.c_str(), "w", stdout);
      std::freopen(err.c_str(), "w", stderr);
      std::vector<char *> argv;
      for (auto &a : all) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execvp(argv[0], argv.data());
      _exit(127);
    }
    children_.push_back(pid);
    last_out_ = out;
    last_err_ = err;
    return pid;
  }
  // Waits for the child to end; its exit status, or -1 for a signal or time-out.
  int finish(pid_t pid, int tenths = 200) {
    int st = 0;
    bool done = eventually([&] { return ::waitpid(pid, &st, WNOHANG) == pid; }, tenths);
    if (!done) return -1;
    std::erase(children_, pid);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  std::string prop(const std::string &name) const {
    std::string v = tree_.read_file("/dev/__properties__/" + name);
    return v;
  }
  bool started(pid_t pid) {
    return eventually([&] {
      return prop("service.zelk.bt.vexd_pid") == std::to_string(pid) &&
             tree_.log_contains("I/GKI_LINUX(" + std::to_string(pid) + "): GKI_run ");
    });
  }
  std::vector<std::string> task_names(pid_t pid) const {
    std::vector<std::string> names;
    std::string dir = "/proc/" + std::to_string(pid) + "/task";
    for (auto &e : std::filesystem::directory_iterator(dir)) {
      std::string c = read_abs(e.path().string() + "/comm");
      if (!c.empty() && c.back() == '\n') c.pop_back();
      names.push_back(c);
    }
    return names;
  }
  std::string status_line(pid_t pid, const std::string &key) const {
    std::istringstream in(read_abs("/proc/" + std::to_string(pid) + "/status"));
    for (std::string l; std::getline(in, l);)
      if (l.rfind(key + ":", 0) == 0) return l.substr(key.size() + 1);
    return "";
  }
  // Index of the first needle that is missing from the log or out of order; the
  // needle count when all appear in this order.
  size_t in_order(const std::vector<std::string> &needles) const {
    std::string log = tree_.log();
    size_t at = 0;
    for (size_t i = 0; i < needles.size(); ++i) {
      at = log.find(needles[i], at);
      if (at == std::string::npos) return i;
      at += needles[i].size();
    }
    return needles.size();
  }

  PlatformTree tree_;
  std::vector<pid_t> children_;
  std::string last_out_, last_err_;
};

TEST_F(VexdSystem, StartsAsBluetoothUserAndEndsOnTerm) {
  pid_t pid = start({"-hb", "3000000", "onrestart"});
  ASSERT_TRUE(started(pid)) << tree_.log();
  EXPECT_EQ(prop("service.zelk.bt.vexd"), "1");
  std::string uid = status_line(pid, "Uid");
  std::istringstream u(uid);
  for (int i = 0; i < 4; ++i) {
    unsigned v = 0;
    u >> v;
    EXPECT_EQ(v, kBtUid) << uid;
  }
  for (const char *k : {"CapInh", "CapPrm", "CapEff"})
    EXPECT_EQ(status_line(pid, k), "\t0000000000823440") << k;
  std::istringstream g(status_line(pid, "Groups"));
  std::set<unsigned> groups;
  for (unsigned v; g >> v;) groups.insert(v);
  EXPECT_EQ(groups, (std::set<unsigned>{1000, 1015, 3001, 3002, 3003, 9998}));
  std::vector<std::string> names = task_names(pid);
  for (const char *t : {"HCI", "BTU", "APPL", "SBC", "AVR"})
    EXPECT_EQ(std::count(names.begin(), names.end(), t), 1) << t;

  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  EXPECT_EQ(finish(pid), 0);
  EXPECT_EQ(prop("service.zelk.bt.vexd"), "0");
  EXPECT_EQ(prop("service.zelk.bt.vexd_pid"), "0");
  EXPECT_EQ(prop("service.zelk.bt.srv_active"), "0");
  // The terminate steps, then the tasks ending from the last slot down.
  const std::vector<std::string> steps = {
      "## Got signal 15 ##", "ZOR_APPL_SHUTDOWN_EVT",
      "zor_appl_cb.shutdown_semaphore received for BTAPP termination",
      "VEX_IF_ServerShutdown", "I/VEX-SERVER", "vex_cfg_set_vexd_pid",
      "vex_shutdown", "gki_task task_id=4 terminating", "gki_task task_id=3 terminating",
      "gki_task task_id=2 terminating", "gki_task task_id=1 terminating",
      "gki_task task_id=0 terminating", "### shutdown done ###"};
  size_t ok = in_order(steps);
  EXPECT_EQ(ok, steps.size()) << (ok < steps.size() ? steps[ok] : "") << "\n" << tree_.log();
  // The APPL task acknowledges the shutdown: no wait runs out.
  EXPECT_FALSE(tree_.log_contains("bBtaDisabled is FALSE")) << tree_.log();
}

TEST_F(VexdSystem, SegvSentByKillEndsLikeTerm) {
  pid_t pid = start({});
  ASSERT_TRUE(started(pid)) << tree_.log();
  ASSERT_EQ(::kill(pid, SIGSEGV), 0);
  EXPECT_EQ(finish(pid), 0);
  EXPECT_TRUE(tree_.log_contains("@@ Got signal 11 @@"));
  EXPECT_TRUE(tree_.log_contains("Fake SIGTERM"));
  EXPECT_EQ(prop("service.zelk.bt.vexd"), "0");
}

TEST_F(VexdSystem, Usr2SwitchesBluetoothWithoutStopping) {
  pid_t pid = start({});
  ASSERT_TRUE(started(pid)) << tree_.log();
  tree_.write_file("/dev/__properties__/service.zelk.bt.activation", "1");
  ASSERT_EQ(::kill(pid, SIGUSR2), 0);
  EXPECT_TRUE(eventually([&] { return tree_.log_contains("Starting BTA sub modules"); }));
  EXPECT_TRUE(tree_.log_contains("Sending the bt_enable signal"));
  tree_.write_file("/dev/__properties__/service.zelk.bt.activation", "0");
  ASSERT_EQ(::kill(pid, SIGUSR2), 0);
  EXPECT_TRUE(eventually([&] { return tree_.log_contains("btapp interim: btapp_dm_disable_bt"); }));
  EXPECT_TRUE(eventually([&] { return tree_.log_contains("zor_main_soft_onoff_handler:BTA Disabled now"); }));
  EXPECT_EQ(::kill(pid, 0), 0);  // still running
  EXPECT_EQ(prop("service.zelk.bt.vexd"), "1");
  ::kill(pid, SIGTERM);
  EXPECT_EQ(finish(pid), 0);
}

TEST_F(VexdSystem, SecondInstanceExitsAndStaleFlagDoesNotBlock) {
  pid_t first = start({});
  ASSERT_TRUE(started(first)) << tree_.log();
  std::string pid_before = prop("service.zelk.bt.vexd_pid");
  pid_t second = start({});
  EXPECT_EQ(finish(second), 1);
  EXPECT_TRUE(tree_.log_contains("VEXD active already, exit"));
  EXPECT_NE(read_abs(last_err_).find("##### ERROR : main:  main :: VEXD active already, exit"),
            std::string::npos);
  EXPECT_EQ(prop("service.zelk.bt.vexd_pid"), pid_before);
  EXPECT_EQ(prop("service.zelk.bt.vexd"), "1");

  ::kill(first, SIGKILL);
  EXPECT_EQ(finish(first), -1);
  EXPECT_EQ(prop("service.zelk.bt.vexd"), "1");  // left behind by the kill
  pid_t third = start({});
  ASSERT_TRUE(started(third)) << tree_.log();
  EXPECT_TRUE(tree_.log_contains("VEXD flag was stale"));
  ::kill(third, SIGTERM);
  EXPECT_EQ(finish(third), 0);
}

TEST_F(VexdSystem, FailedPrivilegeDropStopsBeforeAnyProperty) {
  pid_t pid = start({}, {"setpriv", "--reuid=1003", "--regid=1003", "--clear-groups"});
  int rc = finish(pid);
  EXPECT_NE(rc, 0);
  EXPECT_NE(rc, 1);
  EXPECT_NE(rc, 127) << "setpriv is missing";
  EXPECT_TRUE(tree_.log_contains("set_aid_and_cap: setuid failed")) << tree_.log();
  EXPECT_EQ(prop("service.zelk.bt.vexd"), "");
  EXPECT_EQ(prop("service.zelk.bt.vexd_pid"), "");
}

TEST_F(VexdSystem, KeepRootSwitchSkipsTheDropAndSaysSo) {
  ::setenv("VEXD_KEEP_ROOT", "1", 1);
  pid_t pid = start({});
  ::unsetenv("VEXD_KEEP_ROOT");
  ASSERT_TRUE(started(pid)) << tree_.log();
  EXPECT_TRUE(tree_.log_contains("VEXD_KEEP_ROOT=1: privilege drop skipped"));
  EXPECT_EQ(status_line(pid, "Uid").substr(0, 2), "\t0");
  ::kill(pid, SIGTERM);
  EXPECT_EQ(finish(pid), 0);
}

TEST_F(VexdSystem, CommandLineErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string line;
  };
  const Case cases[] = {
      {{"-hb"}, "vexd: error parsing command line option -hb 1"},
      {{"-xyz", "-hb", "115200"}, "vexd: error parsing command line option -xyz 1"},
      {{"-pa", "x"}, "vexd: error parsing command line option -pa 1"},
      {{"-snk", "00112233445"}, "vexd: error parsing command line option -snk 1"},
      {{"-snk", "00:11:22:33:44:55"}, "vexd: error parsing command line option -snk 1"},
      {{"-hb", "fast"}, "vexd: error parsing command line option -hb 1"},
      {{"-hb", "115200", "restart"}, "vexd: error parsing command line option restart 3"},
      {{"-hwtun", "not.an.address"}, "vexd: error parsing command line option -hwtun 1"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    tree_.clear_log();
    pid_t pid = start(c.args);
    // A start that cannot mean what it says fails visibly: status 2 and the usage text.
    EXPECT_EQ(finish(pid), 2);
    EXPECT_NE(read_abs(last_out_).find(c.line + "\n"), std::string::npos) << read_abs(last_out_);
    EXPECT_NE(read_abs(last_err_).find("usage: vexd"), std::string::npos) << read_abs(last_err_);
    EXPECT_EQ(prop("service.zelk.bt.vexd"), "0");
    EXPECT_EQ(prop("service.zelk.bt.vexd_pid"), "0");
    EXPECT_FALSE(tree_.log_contains("GKI creating JOINABLE task"));
  }
}

TEST_F(VexdSystem, HelpPrintsUsageBeforeAnything) {
  for (const char *arg : {"--help", "-h"}) {
    SCOPED_TRACE(arg);
    tree_.clear_log();
    pid_t pid = start({arg});
    EXPECT_EQ(finish(pid), 0);
    EXPECT_EQ(read_abs(last_out_).rfind("usage: vexd [OPTION VALUE]... [onrestart]\n", 0), 0u)
        << read_abs(last_out_);
    EXPECT_NE(read_abs(last_out_).find("-hp PATH"), std::string::npos);
    // Help is no start: no privilege drop, no property, no log line.
    EXPECT_EQ(prop("service.zelk.bt.vexd_pid"), "");
    EXPECT_EQ(tree_.log(), "");
  }
}

TEST_F(VexdSystem, UartThatCannotBeOpenedEndsTheStartWithItsReason) {
  // A root-owned pty is what the Bluetooth user cannot open after the drop; a missing path
  // the other common case. Both end at once with the path and errno, status 3.
  std::string pty = tree_.root() + "/rootonly";
  tree_.write_file("/rootonly", "");
  ::chmod(pty.c_str(), 0600);
  struct Case {
    std::string path, reason;
  };
  const Case cases[] = {
      {tree_.root() + "/no/such/tty", "No such file or directory (errno 2)"},
      {pty, "Permission denied (errno 13)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    tree_.clear_log();
    pid_t pid = start({"-hp", c.path});
    EXPECT_EQ(finish(pid), 3);
    std::string line = "cannot open the UART " + c.path + ": " + c.reason;
    EXPECT_NE(read_abs(last_err_).find("vexd: " + line + "\n"), std::string::npos)
        << read_abs(last_err_);
    EXPECT_TRUE(tree_.log_contains("E/VEX-SERVER(" + std::to_string(pid) + "): " + line))
        << tree_.log();
    EXPECT_FALSE(tree_.log_contains("GKI creating JOINABLE task"));
    EXPECT_EQ(prop("service.zelk.bt.vexd"), "0");
    EXPECT_EQ(prop("service.zelk.bt.vexd_pid"), "0");
  }
}

}  // namespace
