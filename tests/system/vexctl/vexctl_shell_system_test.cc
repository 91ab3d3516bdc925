// vexctl shell against two vexd on btvirt, each in its own network namespace: A's shell on
// a pseudo-terminal (the prompt, completion, help, signals printed while the prompt waits),
// B's shell reading its commands from standard input as a script would; a bonding whose PIN
// requests both users answer at their prompts, and one whose PIN request nobody answers.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kit_process.h"
#include "platform_tree.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

const char kPin[] = "4672";

// A program on a pseudo-terminal: what it writes is searched as it comes.
class Pty {
 public:
  explicit Pty(const std::vector<std::string> &argv) {
    struct winsize ws {};
    ws.ws_col = 200;
    ws.ws_row = 50;
    pid_ = ::forkpty(&fd_, nullptr, nullptr, &ws);
    if (pid_ == 0) {
      ::setenv("TERM", "xterm", 1);
      std::vector<char *> a;
      for (const auto &s : argv) a.push_back(const_cast<char *>(s.c_str()));
      a.push_back(nullptr);
      ::execvp(a[0], a.data());
      ::_exit(127);
    }
  }
  ~Pty() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return pid_ > 0; }
  void type(const std::string &keys) { ASSERT_EQ(::write(fd_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size())); }
  // The text after what was taken up to the needle's end; false when the bound ran out or the
  // terminal closed first.
  bool expect(const std::string &needle, milliseconds bound = kit::kWaitBound) {
    const auto end = std::chrono::steady_clock::now() + bound;
    for (;;) {
      const size_t at = out_.find(needle, taken_);
      if (at != std::string::npos) {
        taken_ = at + needle.size();
        return true;
      }
      const auto left = std::chrono::duration_cast<milliseconds>(end - std::chrono::steady_clock::now()).count();
      if (left <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      char b[4096];
      const ssize_t n = ::read(fd_, b, sizeof(b));
      if (n <= 0) return false;
      out_.append(b, static_cast<size_t>(n));
    }
  }
  // What came after the last needle taken.
  std::string rest() const { return out_.substr(taken_); }
  const std::string &all() const { return out_; }
  int wait() {
    int st = 0;
    for (int i = 0; i < 200; ++i) {  // bounded: 20 s
      pid_t r = ::waitpid(pid_, &st, WNOHANG);
      if (r == pid_) {
        pid_ = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      }
      expect("\x01", milliseconds(100));  // drain the output meanwhile
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  std::string out_;
  size_t taken_ = 0;
};

struct Side {
  explicit Side(std::string n) : name(std::move(n)) {}
  std::string name, root, addr;
  std::unique_ptr<kit::Bridge> bridge;
  std::unique_ptr<kit::Vexd> vexd;
  std::vector<std::string> argv(const std::string &args) const {
    std::vector<std::string> v{"nsenter", "-t", std::to_string(vexd->pid()), "-n", build_path("tools/vexctl/vexctl")};
    std::istringstream in(args);
    for (std::string w; in >> w;) v.push_back(w);
    return v;
  }
  int ctl(const std::string &args, std::string *out) {
    std::string cmd;
    for (const auto &w : argv(args)) cmd += "'" + w + "' ";
    return run_command(cmd + "2>&1", out);
  }
};

class VexctlShell : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(btvirt_.ok()) << "btvirt (bluez-test-tools) is needed";
    for (Side *s : {&a_, &b_}) {
      s->root = tree_.root() + "/" + s->name;
      kit::lay_vexd_tree(s->root);
      std::ofstream(s->root + "/dev/__properties__/service.zelk.bt.activation") << "1";
      s->bridge = std::make_unique<kit::Bridge>(btvirt_.socket_path(), s->root + "/ttyBT");
      ASSERT_TRUE(s->bridge->ok());
    }
    for (Side *s : {&a_, &b_}) {
      kit::Vexd::Options opt;
      opt.root = s->root;
      opt.tty = s->root + "/ttyBT";
      opt.args = {"-hb", "921600"};
      s->vexd = std::make_unique<kit::Vexd>(opt);
    }
    for (Side *s : {&a_, &b_}) {
      ASSERT_TRUE(s->vexd->wait_prop("service.zelk.bt.srv_active", "1", seconds(60))) << s->vexd->log();
      ASSERT_TRUE(s->vexd->wait_log("Starting BTA sub modules", seconds(60))) << s->vexd->log();
      std::string out;
      ASSERT_EQ(s->ctl("-t 20000 local-info wait LOCAL_INFO unregister DTUN", &out), 0) << out;
      std::istringstream in(out);
      for (std::string line; std::getline(in, line);)
        if (line.rfind("SIG LOCAL_INFO", 0) == 0) s->addr = kit::field(line, "addr");
      ASSERT_EQ(s->addr.size(), 17u) << out;
    }
    // B visible, by its name.
    std::string out;
    ASSERT_EQ(b_.ctl("name peer-phone mode 2 unregister DTUN", &out), 0) << out;
  }
  void TearDown() override {
    for (Side *s : {&a_, &b_}) {
      if (s->vexd) {
        EXPECT_EQ(s->vexd->stop(SIGTERM), 0) << s->vexd->log();
      }
    }
  }
  // B's shell reading standard input, as lines.
  void start_b_shell() {
    kit::Process::Spec spec;
    spec.argv = b_.argv("-t 40000 shell");
    spec.lines = true;
    spec.stdin_pipe = true;
    spec.err_file = b_.root + "/shell.err";
    b_shell_.start(spec);
    ASSERT_NE(b_shell_.expect("REGISTER DTUN status 0"), "") << read_file_abs(b_.root + "/shell.err");
  }

  PlatformTree tree_;
  kit::Btvirt btvirt_;
  Side a_{std::string("A")}, b_{std::string("B")};
  kit::Process b_shell_;
};

TEST_F(VexctlShell, PromptSearchHelpCompletionAndABondingWithPinsTyped) {
  ASSERT_NO_FATAL_FAILURE(start_b_shell());
  // vexctl alone on a terminal is the shell.
  Pty a(a_.argv("-t 40000"));
  ASSERT_TRUE(a.ok());
  ASSERT_TRUE(a.expect("REGISTER DTUN status 0")) << a.all();
  ASSERT_TRUE(a.expect("vexctl> ")) << a.all();

  // The one framework connection is held: another client is told who has it.
  std::string out;
  EXPECT_EQ(a_.ctl("attach DTUN", &out), 3);
  EXPECT_NE(out.find("REGISTER DTUN status 9: another client holds DTUN"), std::string::npos) << out;

  // Completion (the terminal redraws by moving the cursor, so each completed line is run
  // or listed to show what it became): the common part of two verbs, then the rest typed.
  a.type("disc\t");
  a.type("ver\r");
  // The search's signals print while the prompt waits: each one above a prompt drawn again.
  ASSERT_TRUE(a.expect("SIG DEVICE_FOUND addr=" + b_.addr, seconds(40))) << a.all();
  ASSERT_TRUE(a.expect("vexctl> ")) << a.all();
  ASSERT_TRUE(a.expect("SIG DISCOVERY_COMPLETE", seconds(40))) << a.all();
  ASSERT_TRUE(a.expect("vexctl> ")) << a.all();

  a.type("help mo\t\r");
  ASSERT_TRUE(a.expect("  mode MODE")) << a.all();
  a.type("\x1b[A\r");  // the history's last line, again
  ASSERT_TRUE(a.expect("help mode\r\n  mode MODE")) << a.all();
  a.type("attach D\t\t");
  ASSERT_TRUE(a.expect("DBG   DM    DTUN  DUN")) << a.all();
  a.type("\x15");  // the line typed is dropped
  // An address seen in a signal completes after a verb that takes one.
  a.type("bond 00\t");
  a.type("0x5a020c\r");

  // Both users are asked for the PIN and type it at their prompts.
  ASSERT_TRUE(a.expect("SIG PIN_REQ addr=" + b_.addr, seconds(40))) << a.all();
  a.type(std::string("pin ") + b_.addr + " " + kPin + "\r");
  ASSERT_NE(b_shell_.expect("SIG PIN_REQ addr=" + a_.addr, seconds(40)), "");
  b_shell_.send(std::string("pin ") + a_.addr + " " + kPin);
  ASSERT_TRUE(a.expect("SIG AUTH_COMP status=0", seconds(40))) << a.all();
  EXPECT_NE(b_shell_.expect("SIG AUTH_COMP status=0", seconds(40)), "");

  // An attach of what the shell holds keeps that connection (a new one would race the
  // old one's close for the single slot); the end of B's input ends its shell, freeing DTUN.
  b_shell_.send("attach DTUN");
  EXPECT_NE(b_shell_.expect("REGISTER DTUN: attached already"), "");
  b_shell_.send("help pin");
  EXPECT_NE(b_shell_.expect("  pin ADDR PIN"), "");
  b_shell_.close_stdin();
  EXPECT_NE(b_shell_.expect("UNREGISTER DTUN status 0"), "");
  EXPECT_EQ(b_shell_.wait(), 0);
  // The line with the PIN is not in the history: the up arrow brings back the one before.
  a.type("\x1b[A");
  EXPECT_TRUE(a.expect("bond " + b_.addr)) << a.all();
  a.type("\x15\x04");
  EXPECT_TRUE(a.expect("UNREGISTER DTUN status 0")) << a.all();
  EXPECT_EQ(a.wait(), 0);
  // The PIN shows only where it was typed; the shells' own lines never show it.
  const std::string &all = a.all();
  EXPECT_EQ(all.find(kPin), all.find(std::string("pin ") + b_.addr + " " + kPin) + 4 + b_.addr.size() + 1);
  EXPECT_EQ(all.find(kPin), all.rfind(kPin));
  for (const auto &l : b_shell_.seen()) EXPECT_EQ(l.find(kPin), std::string::npos) << l;
}

// A PIN request nobody answers holds the pairing until the 35 s pairing timer ends it (a
// bonding asked meanwhile is refused, with the word why); then the next bonding starts.
TEST_F(VexctlShell, UnansweredPinTimesOutAndTheNextBondingStarts) {
  ASSERT_NO_FATAL_FAILURE(start_b_shell());
  kit::Process::Spec spec;
  spec.argv = a_.argv("-t 50000 shell");
  spec.lines = true;
  spec.stdin_pipe = true;
  spec.err_file = a_.root + "/shell.err";
  kit::Process a(spec);
  ASSERT_NE(a.expect("REGISTER DTUN status 0"), "");
  a.send("bond " + b_.addr + " 0x5a020c");
  ASSERT_NE(a.expect("SIG PIN_REQ addr=" + b_.addr, seconds(40)), "");
  a.send("bond " + b_.addr + " 0x5a020c");
  EXPECT_NE(a.expect("SIG AUTH_COMP status=1", seconds(20)), "");
  EXPECT_NE(a.expect("  status=1: the bonding did not start"), "");
  // Nobody answers: the pairing timer's end is reported as status 8.
  a.send("wait AUTH_COMP status=8");
  EXPECT_NE(a.expect("SIG AUTH_COMP status=8", seconds(50)), "");

  // B answers from its script this time, A at its prompt.
  b_shell_.send(std::string("framework pin=") + kPin);
  // The shell takes its lines in order: once it shows the help asked after, it answers PINs.
  b_shell_.send("help framework");
  ASSERT_NE(b_shell_.expect("  framework [pin="), "");
  a.send("bond " + b_.addr + " 0x5a020c");
  ASSERT_NE(a.expect("SIG PIN_REQ addr=" + b_.addr, seconds(40)), "") << read_file_abs(a_.vexd->log_path());
  a.send(std::string("pin ") + b_.addr + " " + kPin);
  EXPECT_NE(a.expect("SIG AUTH_COMP status=0", seconds(40)), "");
  EXPECT_NE(b_shell_.expect("ANSWER PIN_REQ addr=" + a_.addr + " pin len=4", seconds(40)), "");
  a.close_stdin();
  EXPECT_EQ(a.wait(seconds(20)), 0);
}

}  // namespace
