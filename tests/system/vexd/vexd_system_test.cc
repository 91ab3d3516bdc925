// vexd as a real process: start-up, privilege drop, single instance, signals, command line.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kit_process.h"
#include "platform_tree.h"

namespace {

// Starts the daemon through kit::Vexd and judges it from outside, by its exit status, its output,
// its log, its property files and /proc. start() puts each daemon into daemons_, and a test waits
// with started() before it inspects or signals a running one. The daemons of a test share one
// tree, hence one log and one set of properties, so tests that start in a loop clear the log each
// round. This uid is the account the daemon has to run under after its privilege drop.
constexpr uid_t kBtUid = 1002;

class VexdSystem : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(geteuid(), 0u) << "these tests start vexd as root, as the platform does";
    // The Bluetooth user must reach the tree, write properties and append to the log.
    kit::lay_vexd_tree(tree_.root(), {.bt_user = true});
    // Append mode creates the log without emptying it, so that the ownership and mode set next
    // have a file to act on.
    std::ofstream(tree_.log_file(), std::ios::app).close();
    ::chown(tree_.log_file().c_str(), kBtUid, kBtUid);
    ::chmod(tree_.log_file().c_str(), 0666);  // also for a start under another user
  }

  // Starts vexd with args (optionally through a prefix such as setpriv) in its own network
  // namespace; stdout and stderr go to files in the tree.
  kit::Vexd &start(const std::vector<std::string> &args, const std::vector<std::string> &prefix = {}) {
    kit::Vexd::Options opt;
    opt.root = tree_.root();
    opt.log = tree_.log_file();
    opt.args = args;
    opt.prefix = prefix;
    opt.keep_root = false;
    // Held by pointer so that the reference returned stays valid when a later start makes the
    // vector grow; one test holds three at once.
    daemons_.push_back(std::make_unique<kit::Vexd>(opt));
    return *daemons_.back();
  }
  std::string prop(const std::string &name) const { return tree_.read_file("/dev/__properties__/" + name); }
  // Both checks carry this daemon's pid, so neither a property nor a log line left by an earlier
  // daemon in the same tree passes for this one.
  bool started(const kit::Vexd &v) {
    return v.wait_prop("service.zelk.bt.vexd_pid", std::to_string(v.pid())) &&
           v.wait_log("I/GKI_LINUX(" + std::to_string(v.pid()) + "): GKI_run ");
  }
  std::vector<std::string> task_names(pid_t pid) const {
    std::vector<std::string> names;
    std::string dir = "/proc/" + std::to_string(pid) + "/task";
    for (auto &e : std::filesystem::directory_iterator(dir)) {
      std::string c = read_file_abs(e.path().string() + "/comm");
      // The kernel ends comm with a newline, which would break the comparison by name.
      if (!c.empty() && c.back() == '\n') c.pop_back();
      names.push_back(c);
    }
    return names;
  }
  // The value comes back with the tab that follows the colon in the status file, so callers
  // compare it along with the text; an unknown key gives an empty string.
  std::string status_line(pid_t pid, const std::string &key) const {
    std::istringstream in(read_file_abs("/proc/" + std::to_string(pid) + "/status"));
    for (std::string l; std::getline(in, l);)
      if (l.rfind(key + ":", 0) == 0) return l.substr(key.size() + 1);
    return "";
  }

  PlatformTree tree_;
  std::vector<std::unique_ptr<kit::Vexd>> daemons_;
};

TEST_F(VexdSystem, StartsAsBluetoothUserAndEndsOnTerm) {
  kit::Vexd &v = start({"-hb", "3000000", "onrestart"});
  pid_t pid = v.pid();
  ASSERT_TRUE(started(v)) << tree_.log();
  EXPECT_EQ(prop("service.zelk.bt.vexd"), "1");
  std::string uid = status_line(pid, "Uid");
  std::istringstream u(uid);
  // The line lists the real, effective, saved and file system uid. All four have to change: a
  // saved uid of 0 would let the process become root again.
  for (int i = 0; i < 4; ++i) {
    unsigned v = 0;
    u >> v;
    EXPECT_EQ(v, kBtUid) << uid;
  }
  for (const char *k : {"CapInh", "CapPrm", "CapEff"})
    EXPECT_EQ(status_line(pid, k), "\t0000000000823440") << k;
  std::istringstream g(status_line(pid, "Groups"));
  // A set makes the order irrelevant, while a group too many fails just as a missing one does.
  std::set<unsigned> groups;
  for (unsigned v; g >> v;) groups.insert(v);
  EXPECT_EQ(groups, (std::set<unsigned>{1000, 1015, 3001, 3002, 3003, 9998}));
  // The UART's reader is named by the time its opener logs that it is done.
  ASSERT_TRUE(v.wait_log("Leaving USERIAL_Open")) << tree_.log();
  std::vector<std::string> names = task_names(pid);
  std::string all;
  for (auto &n : names) all += n + " ";
  for (const char *t : {"HCI", "BTU", "APPL", "SBC", "AVR"})
    EXPECT_EQ(std::count(names.begin(), names.end(), t), 1) << t << " among " << all;

  // 0 means the daemon caught the signal and exited by itself; a death by signal is reported as
  // 128 plus its number.
  EXPECT_EQ(v.stop(SIGTERM), 0);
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
  // The result is the number of steps found in sequence, so steps[ok] below is the first one
  // missing; comparing it with the size keeps the index in range when all are found.
  size_t ok = kit::find_in_order(tree_.log(), steps);
  EXPECT_EQ(ok, steps.size()) << (ok < steps.size() ? steps[ok] : "") << "\n" << tree_.log();
  // The APPL task acknowledges the shutdown: no wait runs out.
  EXPECT_FALSE(tree_.log_contains("bBtaDisabled is FALSE")) << tree_.log();
}

TEST_F(VexdSystem, SegvSentByKillEndsLikeTerm) {
  kit::Vexd &v = start({});
  ASSERT_TRUE(started(v)) << tree_.log();
  // A SIGSEGV sent by kill has no faulting instruction behind it, so the daemon can take its
  // normal way out and exit with 0 instead of dying with 128 + 11.
  EXPECT_EQ(v.stop(SIGSEGV), 0);
  EXPECT_TRUE(tree_.log_contains("@@ Got signal 11 @@"));
  EXPECT_TRUE(tree_.log_contains("Fake SIGTERM"));
  EXPECT_EQ(prop("service.zelk.bt.vexd"), "0");
}

TEST_F(VexdSystem, Usr2SwitchesBluetoothWithoutStopping) {
  kit::Vexd &v = start({});
  ASSERT_TRUE(started(v)) << tree_.log();
  // The property holds the wanted state and has to be set first: the same SIGUSR2 turns Bluetooth
  // on with 1 and off with 0.
  v.set_prop("service.zelk.bt.activation", "1");
  ASSERT_TRUE(v.signal(SIGUSR2));
  EXPECT_TRUE(v.wait_log("Starting BTA sub modules"));
  EXPECT_TRUE(tree_.log_contains("Sending the bt_enable signal"));
  v.set_prop("service.zelk.bt.activation", "0");
  ASSERT_TRUE(v.signal(SIGUSR2));
  EXPECT_TRUE(v.wait_log("zor_main_soft_onoff_handler:BTA Disabled now"));
  EXPECT_TRUE(v.signal(0));  // still running
  EXPECT_EQ(prop("service.zelk.bt.vexd"), "1");
  EXPECT_EQ(v.stop(SIGTERM), 0);
}

TEST_F(VexdSystem, SecondInstanceExitsAndStaleFlagDoesNotBlock) {
  kit::Vexd &first = start({});
  ASSERT_TRUE(started(first)) << tree_.log();
  std::string pid_before = prop("service.zelk.bt.vexd_pid");
  kit::Vexd &second = start({});
  EXPECT_EQ(second.wait(), 1);
  EXPECT_TRUE(tree_.log_contains("VEXD active already, exit"));
  EXPECT_NE(read_file_abs(second.err_path()).find("##### ERROR : main:  main :: VEXD active already, exit"),
            std::string::npos);
  // The instance that gave up must leave the properties of the running one as they were.
  EXPECT_EQ(prop("service.zelk.bt.vexd_pid"), pid_before);
  EXPECT_EQ(prop("service.zelk.bt.vexd"), "1");

  // SIGKILL cannot be caught, so no clean-up runs and the status is 128 + 9 = 137. The flag left
  // at 1 is what the third start has to recognise as stale.
  EXPECT_EQ(first.stop(SIGKILL), 128 + SIGKILL);
  EXPECT_EQ(prop("service.zelk.bt.vexd"), "1");  // left behind by the kill
  kit::Vexd &third = start({});
  ASSERT_TRUE(started(third)) << tree_.log();
  EXPECT_TRUE(tree_.log_contains("VEXD flag was stale"));
  EXPECT_EQ(third.stop(SIGTERM), 0);
}

TEST_F(VexdSystem, FailedPrivilegeDropStopsBeforeAnyProperty) {
  // Started as uid 1003, the daemon has no right to change to the Bluetooth user. It can still log
  // the failure because SetUp made the log writable by everyone.
  int rc = start({}, {"setpriv", "--reuid=1003", "--regid=1003", "--clear-groups"}).wait();
  EXPECT_NE(rc, 0);
  // 1 is the status of a second instance, so it would point to a different cause.
  EXPECT_NE(rc, 1);
  EXPECT_NE(rc, 127) << "setpriv is missing";
  EXPECT_TRUE(tree_.log_contains("set_aid_and_cap: setuid failed")) << tree_.log();
  // Empty, not 0: the daemon stopped before it wrote the property at all.
  EXPECT_EQ(prop("service.zelk.bt.vexd"), "");
  EXPECT_EQ(prop("service.zelk.bt.vexd_pid"), "");
}

TEST_F(VexdSystem, KeepRootSwitchSkipsTheDropAndSaysSo) {
  ::setenv("VEXD_KEEP_ROOT", "1", 1);
  // The child inherits the variable at its start; it is removed straight after so that later tests
  // do not keep root.
  kit::Vexd &v = start({});
  ::unsetenv("VEXD_KEEP_ROOT");
  ASSERT_TRUE(started(v)) << tree_.log();
  EXPECT_TRUE(tree_.log_contains("VEXD_KEEP_ROOT=1: privilege drop skipped"));
  EXPECT_EQ(status_line(v.pid(), "Uid").substr(0, 2), "\t0");
  EXPECT_EQ(v.stop(SIGTERM), 0);
}

TEST_F(VexdSystem, CommandLineErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string line;
  };
  // The number at the end of each message is the position of the offending word, counted from 1:
  // restart comes after -hb and its value, so it is 3.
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
    kit::Vexd &v = start(c.args);
    // A start that cannot mean what it says fails visibly: status 2 and the usage text.
    EXPECT_EQ(v.wait(), 2);
    EXPECT_NE(read_file_abs(v.out_path()).find(c.line + "\n"), std::string::npos) << read_file_abs(v.out_path());
    EXPECT_NE(read_file_abs(v.err_path()).find("usage: vexd"), std::string::npos) << read_file_abs(v.err_path());
    EXPECT_EQ(prop("service.zelk.bt.vexd"), "0");
    EXPECT_EQ(prop("service.zelk.bt.vexd_pid"), "0");
    EXPECT_FALSE(tree_.log_contains("GKI creating JOINABLE task"));
  }
}

TEST_F(VexdSystem, HelpPrintsUsageBeforeAnything) {
  for (const char *arg : {"--help", "-h"}) {
    SCOPED_TRACE(arg);
    tree_.clear_log();
    kit::Vexd &v = start({arg});
    EXPECT_EQ(v.wait(), 0);
    const std::string out = read_file_abs(v.out_path());
    // rfind from position 0 matches only at the start, so nothing may be printed ahead of the
    // usage line.
    EXPECT_EQ(out.rfind("usage: vexd [OPTION VALUE]... [onrestart]\n", 0), 0u) << out;
    EXPECT_NE(out.find("-hp PATH"), std::string::npos);
    // Help is no start: no privilege drop, no property, no log line.
    EXPECT_EQ(prop("service.zelk.bt.vexd_pid"), "");
    EXPECT_EQ(tree_.log(), "");
  }
}

TEST_F(VexdSystem, UartThatCannotBeOpenedEndsTheStartWithItsReason) {
  // A root-owned pty is what the Bluetooth user cannot open after the drop; a missing path
  // the other common case. Both end at once with the path and errno, status 3.
  std::string pty = tree_.root() + "/rootonly";
  // An empty plain file serves here, since the open is refused on its permissions before its kind
  // matters.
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
    kit::Vexd &v = start({"-hp", c.path});
    // Taken before wait(), as the log line checked below is tagged with the pid of a process that
    // will have ended by then.
    const pid_t pid = v.pid();
    EXPECT_EQ(v.wait(), 3);
    std::string line = "cannot open the UART " + c.path + ": " + c.reason;
    const std::string err = read_file_abs(v.err_path());
    EXPECT_NE(err.find("vexd: " + line + "\n"), std::string::npos) << err;
    EXPECT_TRUE(tree_.log_contains("E/VEX-SERVER(" + std::to_string(pid) + "): " + line))
        << tree_.log();
    EXPECT_FALSE(tree_.log_contains("GKI creating JOINABLE task"));
    EXPECT_EQ(prop("service.zelk.bt.vexd"), "0");
    EXPECT_EQ(prop("service.zelk.bt.vexd_pid"), "0");
  }
}

}  // namespace
