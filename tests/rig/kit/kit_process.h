// The process rig: real vexd, stack-shell, btvirt and socat processes for system tests
// and scripts. Waits are bounded and wake on what the processes do (a line on their
// standard output, a file written in a watched folder, the process ending), never on a
// sleep loop.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kit_wait.h"

namespace kit {

// True once pred holds. pred is checked at once and again on every change inside dir (a
// file created, written, renamed or removed); false when the bound runs out first.
bool wait_in_dir(const std::string &dir, const std::function<bool()> &pred,
                 std::chrono::milliseconds bound = kWaitBound);
// The file's text contains needle (waiting on changes in its folder).
bool wait_file_contains(const std::string &path, const std::string &needle,
                        std::chrono::milliseconds bound = kWaitBound);

// Lays what vexd opens under a platform tree root: the property folder, the wake-lock files,
// the HID node, system/bin and system/etc/firmware for patch files, data/misc/bluetooth. bt_user: owned by the
// Bluetooth user (1002), for a daemon that drops root. rfkill: one Bluetooth rfkill switch,
// off.
struct VexdTreeOptions {
  bool bt_user = false;
  bool rfkill = false;
  // contacts: the contacts database at its default path, laid from the provider's schema
  // (empty; owned by the Bluetooth user with bt_user).
  bool contacts = false;
};
void lay_vexd_tree(const std::string &root, VexdTreeOptions opt = {});

// A child process. With lines, its standard output is read by a thread as lines; expect()
// takes them. Else stdout and stderr go to the given files (or /dev/null).
class Process {
 public:
  struct Spec {
    std::vector<std::string> argv;
    std::vector<std::pair<std::string, std::string>> env;  // set in the child
    std::string out_file, err_file;
    bool lines = false;       // stdout as lines through expect()
    bool stdin_pipe = false;  // send() writes lines to its standard input
    bool own_netns = false;   // run under unshare -n
  };
  Process() = default;
  explicit Process(const Spec &spec) { start(spec); }
  ~Process();
  Process(const Process &) = delete;
  Process &operator=(const Process &) = delete;

  bool start(const Spec &spec);
  bool running() const { return pid_ > 0; }
  // Not ended yet (checked now, without waiting).
  bool alive() const;
  pid_t pid() const { return pid_; }
  bool send(const std::string &line);
  void close_stdin();
  // The first line not taken yet that starts with prefix; that line is taken (a line printed
  // before the one a test waits for stays for a later expect). "" when the bound runs out
  // or the output ends first.
  std::string expect(const std::string &prefix, std::chrono::milliseconds bound = kWaitBound);
  // Every line read so far.
  std::vector<std::string> seen() const;
  bool signal(int sig) const;
  // Waits for the end: the exit status, 128 + signal for a signal, -1 when the bound ran out.
  int wait(std::chrono::milliseconds bound = kWaitBound);
  // Signals sig and waits; a process still there after the bound is killed (-1).
  int stop(int sig, std::chrono::milliseconds bound = kWaitBound);
  // Lets the process run on after this object (a script's helper hands it over); its pid.
  pid_t release();

 private:
  void reader();
  pid_t pid_ = -1;
  int pidfd_ = -1, to_ = -1, from_ = -1;
  std::thread thread_;
  mutable Signal sig_;
  std::vector<std::string> lines_, seen_;
  bool eof_ = false;
};

// btvirt -s in a private mount namespace with its own /tmp; its BR/EDR server socket is
// reached through /proc/PID/root.
class Btvirt {
 public:
  Btvirt();
  ~Btvirt();
  bool ok() const { return !socket_.empty(); }
  // False once btvirt has ended, as it does when it crashes.
  bool alive() const { return proc_.alive(); }
  const std::string &socket_path() const { return socket_; }
  pid_t pid() const { return proc_.pid(); }
  pid_t release() { return proc_.release(); }

 private:
  Process proc_;
  std::string socket_;
};

// socat PTY,link=LINK,raw,echo=0 UNIX-CONNECT:SOCKET: one virtual controller on a tty.
class Bridge {
 public:
  Bridge(const std::string &socket, const std::string &link);
  ~Bridge();
  bool ok() const { return ok_; }
  const std::string &link() const { return link_; }
  pid_t pid() const { return proc_.pid(); }
  // socat runs on after this object, and its link stays.
  pid_t release() {
    released_ = true;
    return proc_.release();
  }

 private:
  Process proc_;
  std::string link_;
  bool released_ = false;
  bool ok_ = false;
};

// hci_relay --pty LINK SOCKET [ARGS...]: like Bridge, with the relay's H4 filters in the way
// (ARGS: "--filter", "NAME[:ARGS]", ...). What the filters do comes as lines through expect().
class RelayBridge {
 public:
  // control: the relay takes control lines on its standard input (hci_relay --control),
  // which send() writes.
  RelayBridge(const std::string &socket, const std::string &link,
              const std::vector<std::string> &args = {}, bool control = false);
  ~RelayBridge();
  bool ok() const { return ok_; }
  bool send(const std::string &line) { return proc_.send(line); }
  const std::string &link() const { return link_; }
  pid_t pid() const { return proc_.pid(); }
  std::string expect(const std::string &prefix, std::chrono::milliseconds bound = kWaitBound) {
    return proc_.expect(prefix, bound);
  }
  std::vector<std::string> seen() const { return proc_.seen(); }

 private:
  Process proc_;
  std::string link_;
  bool ok_ = false;
};

// vexd on a tty with a platform tree of its own, in its own network namespace, keeping root
// (VEXD_KEEP_ROOT) unless told otherwise. Its log is PLATFORM_LOG = ROOT/log.
class Vexd {
 public:
  struct Options {
    std::string root;       // the platform tree (laid by lay_vexd_tree)
    std::string tty;        // -hp; empty: the built-in default
    std::string log;        // PLATFORM_LOG; empty: ROOT/log
    std::vector<std::string> args;
    bool keep_root = true;
    bool own_netns = true;
    std::vector<std::string> prefix;  // a program the daemon runs under (setpriv ...)
  };
  explicit Vexd(const Options &opt);
  ~Vexd();
  bool started() const { return proc_.running(); }
  pid_t pid() const { return proc_.pid(); }
  const std::string &log_path() const { return log_; }
  std::string log() const;
  std::string prop(const std::string &name) const;
  void set_prop(const std::string &name, const std::string &value) const;
  bool wait_prop(const std::string &name, const std::string &value,
                 std::chrono::milliseconds bound = kWaitBound) const;
  bool wait_log(const std::string &needle, std::chrono::milliseconds bound = kWaitBound) const;
  // The log holds the needle at least n times (each one a separate occurrence).
  bool wait_log_count(const std::string &needle, size_t n, std::chrono::milliseconds bound = kWaitBound) const;
  // How often the log holds the needle now.
  size_t log_count(const std::string &needle) const;
  // Each needle in the log, in this order.
  bool wait_log_all(const std::vector<std::string> &needles,
                    std::chrono::milliseconds bound = kWaitBound) const;
  bool signal(int sig) const { return proc_.signal(sig); }
  int wait(std::chrono::milliseconds bound = kWaitBound) { return proc_.wait(bound); }
  int stop(int sig = 15, std::chrono::milliseconds bound = kWaitBound) { return proc_.stop(sig, bound); }
  const std::string &out_path() const { return out_; }
  const std::string &err_path() const { return err_; }
  // The program line and environment the rig starts vexd with.
  static void command_line(const Options &opt, std::vector<std::string> *argv,
                           std::vector<std::pair<std::string, std::string>> *env);

 private:
  std::string root_, log_, out_, err_;
  Process proc_;
};

// Index of the first needle missing from text or out of order; needles.size() when all
// appear in this order.
size_t find_in_order(const std::string &text, const std::vector<std::string> &needles);

// The stack shell on a tty, with its own platform tree folder. Its result lines carry the
// prefix "= "; expect() matches and returns them without it, so a stray line of the pool
// allocator on the same output is never taken for a result.
class StackShell {
 public:
  StackShell(const std::string &tty, const std::string &root);
  ~StackShell();
  void send(const std::string &line) { proc_.send(line); }
  std::string expect(const std::string &prefix, std::chrono::milliseconds bound = kWaitBound);
  std::string cmd(const std::string &line, const std::string &prefix,
                  std::chrono::milliseconds bound = kWaitBound) {
    send(line);
    return expect(prefix, bound);
  }
  // Every result line so far (without the prefix).
  std::vector<std::string> seen() const;

 private:
  Process proc_;
};

// The value of key=... in a result line ("" when absent).
std::string field(const std::string &line, const std::string &key);

}  // namespace kit
