/*
 * Starts real child processes by fork and exec and turns what they do into bounded waits: a line
 * on a pipe, a change in a folder, or an exit seen through a pidfd. For a child read by lines, a
 * thread moves its output into lines_ and seen_ through sig_; expect() removes what it matches
 * from lines_, while seen_ keeps the full record. The wrappers for btvirt, socat, the relay, the
 * daemon and the shell each own one Process, whose destructor ends a child still running. A folder
 * has to exist before it is watched, so a platform tree is laid before its daemon starts.
 */
#include "kit_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "contacts_standin.h"
#include "platform_tree.h"

// POSIX leaves this declaration to the program; start() copies the child's environment from it.
extern char **environ;

namespace kit {

namespace {

using Clock = std::chrono::steady_clock;

// Clamped because poll() takes an int and reads a negative timeout as "wait forever".
int ms_left(Clock::time_point end) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
  return left <= 0 ? 0 : left > INT_MAX ? INT_MAX : int(left);
}

// A bare name such as "log" has an empty parent path; "." gives inotify a folder it can watch.
std::string parent_of(const std::string &path) {
  auto p = std::filesystem::path(path).parent_path().string();
  return p.empty() ? "." : p;
}

// stat() follows links, so a link whose target is gone counts as missing. Bridge relies on that:
// its link must lead to a live pty.
bool exists(const std::string &path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

constexpr uid_t kBtUid = 1002;
// Appended to root as a plain string. With its leading slash, a filesystem::path join would drop
// the root.
constexpr char kContactsDb[] = "/data/data/com.android.providers.contacts/databases/contacts2.db";

}  // namespace

// pred runs in the calling thread. The watch covers the direct entries of dir, not its subfolders,
// and dir must exist at the call. Without an inotify descriptor, pred is checked just once.
bool wait_in_dir(const std::string &dir, const std::function<bool()> &pred,
                 std::chrono::milliseconds bound) {
  auto end = Clock::now() + bound;
  int fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (fd < 0) return pred();
  // Watch first, then check: a change between the two still wakes the loop.
  ::inotify_add_watch(fd, dir.c_str(),
                      IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO | IN_DELETE | IN_ATTRIB);
  bool ok = pred();
  while (!ok) {
    int left = ms_left(end);
    if (left == 0) break;
    struct pollfd p = {fd, POLLIN, 0};
    int n = ::poll(&p, 1, left);
    if (n < 0 && errno != EINTR) break;
    char buf[4096];
    // What the events say does not matter, so a burst of them costs one check. They must still be
    // drained, or poll() would return at once on every round; the non-blocking descriptor ends the
    // loop when it is empty.
    while (::read(fd, buf, sizeof(buf)) > 0) {
    }
    // Also reached when poll() timed out, which gives pred a last look at the end of the bound.
    ok = pred();
  }
  ::close(fd);
  return ok;
}

// Watching the folder rather than the file lets the file be created or replaced during the wait.
// The whole text is read again at each wake, so a needle written in two pieces is still found.
bool wait_file_contains(const std::string &path, const std::string &needle,
                        std::chrono::milliseconds bound) {
  return wait_in_dir(
      parent_of(path), [&] { return read_file_abs(path).find(needle) != std::string::npos; }, bound);
}

// Can run again over an existing root: the plain files are opened for append and keep their text,
// while the rfkill state and the contacts database are laid anew.
void lay_vexd_tree(const std::string &root, VexdTreeOptions opt) {
  namespace fs = std::filesystem;
  for (const char *d : {"/dev/__properties__", "/sys/power", "/system/bin", "/system/etc/firmware",
                        "/data/misc/bluetooth"})
    fs::create_directories(root + d);
  // /dev/ttyHS0: the built-in controller tty. A plain file is enough for the shell's paths
  // (the start refuses a tty it cannot open); no controller answers on it.
  for (const char *f : {"/sys/power/wake_lock", "/sys/power/wake_unlock", "/dev/bthid", "/dev/ttyHS0"})
    std::ofstream(root + f, std::ios::app).close();
  if (opt.rfkill) {
    fs::create_directories(root + "/sys/class/rfkill/rfkill0");
    std::ofstream(root + "/sys/class/rfkill/rfkill0/type") << "bluetooth\n";
    std::ofstream(root + "/sys/class/rfkill/rfkill0/state") << "0";
  }
  if (opt.contacts) {
    const std::string db = root + kContactsDb;
    fs::create_directories(fs::path(db).parent_path());
    fs::remove(db);
    // The daemon writes the file and its journal beside it.
    if (contacts_standin_create(db.c_str()) == 0 && opt.bt_user)
      for (const std::string &p : {db, fs::path(db).parent_path().string()})
        if (::chown(p.c_str(), kBtUid, kBtUid) != 0) {
        }
  }
  if (opt.bt_user) {
    // The Bluetooth user must reach the tree, write properties and wake locks.
    ::chmod(root.c_str(), 0755);
    // Owning a folder, not just its files, lets that user create and rename entries in it. chown
    // to another user needs privilege; a refusal is passed over and the entry keeps its owner.
    for (const char *p : {"/dev/__properties__", "/sys/power", "/sys/power/wake_lock",
                          "/sys/power/wake_unlock", "/dev/ttyHS0"})
      if (::chown((root + p).c_str(), kBtUid, kBtUid) != 0) {
      }
  }
}

// Each search starts where the last match ended, so matches cannot overlap. For "a b a" and the
// needles a, b, b, the matches end at 1 and 3, the second b is not found from there, and the
// result is 2.
size_t find_in_order(const std::string &text, const std::vector<std::string> &needles) {
  size_t at = 0;
  for (size_t i = 0; i < needles.size(); ++i) {
    at = text.find(needles[i], at);
    if (at == std::string::npos) return i;
    at += needles[i].size();
  }
  return needles.size();
}

// ---- Process ----------------------------------------------------------------------------

bool Process::start(const Spec &spec) {
  // True means that the fork worked, not that the program could be executed. Use an object for one
  // start: assigning thread_ while an earlier reader is still joinable would terminate the caller.
  std::vector<std::string> args;
  if (spec.own_netns) args = {"unshare", "-n"};
  args.insert(args.end(), spec.argv.begin(), spec.argv.end());
  if (args.empty()) return false;
  // Everything the child needs is built before fork: the child only dups and execs.
  std::vector<char *> argv;
  // These pointers lead into the strings of args, so args must stay unchanged until the fork. For
  // the same reason envs is filled completely before envp is built.
  for (auto &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envs;
  for (char **e = environ; *e; ++e) {
    std::string s = *e;
    bool replaced = false;
    // A prefix test that includes the "=": the key PATH replaces "PATH=/bin" but leaves "PATH_X=1"
    // alone.
    for (auto &[k, v] : spec.env) replaced |= s.rfind(k + "=", 0) == 0;
    if (!replaced) envs.push_back(s);
  }
  for (auto &[k, v] : spec.env) envs.push_back(k + "=" + v);
  std::vector<char *> envp;
  for (auto &e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);

  // Everything is opened close-on-exec, so just the dup2 copies on 0, 1 and 2 pass into the
  // program. A pipe end leaking into another child would hide the end of output from the reader.
  int in[2] = {-1, -1}, out[2] = {-1, -1};
  if (spec.stdin_pipe && ::pipe2(in, O_CLOEXEC) != 0) return false;
  if (spec.lines && ::pipe2(out, O_CLOEXEC) != 0) return false;
  int out_fd = spec.lines ? -1
                          : ::open(spec.out_file.empty() ? "/dev/null" : spec.out_file.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  int err_fd = ::open(spec.err_file.empty() ? "/dev/null" : spec.err_file.c_str(),
                      O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  int null_in = spec.stdin_pipe ? -1 : ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(spec.stdin_pipe ? in[0] : null_in, 0);
    ::dup2(spec.lines ? out[1] : out_fd, 1);
    ::dup2(err_fd, 2);
    ::execvpe(argv[0], argv.data(), envp.data());
    // _exit, not exit: the forked copy must not run the caller's exit handlers or flush its stdio
    // buffers a second time.
    _exit(127);
  }
  // The parent drops the child's ends. If it kept out[1], the reader would never see the end of
  // output and joining it would hang.
  for (int fd : {in[0], out[1], out_fd, err_fd, null_in})
    if (fd >= 0) ::close(fd);
  if (pid < 0) {
    for (int fd : {in[1], out[0]})
      if (fd >= 0) ::close(fd);
    return false;
  }
  pid_ = pid;
  // Becomes readable when the child ends, which lets wait() poll with a bound. It is -1 where the
  // call is refused; alive() and wait() then fall back to the pid.
  pidfd_ = int(::syscall(SYS_pidfd_open, pid, 0));
  to_ = in[1];
  from_ = out[0];
  // Last, because the reader uses from_ as soon as it runs.
  if (from_ >= 0) thread_ = std::thread([this] { reader(); });
  return true;
}

Process::~Process() {
  // The order matters: the reader returns only at the end of the output, so the child is ended
  // before the join, and from_ is closed after it. A released or reaped child has pid_ -1 and gets
  // no signal.
  if (pid_ > 0) stop(SIGTERM, std::chrono::milliseconds(5000));
  close_stdin();
  if (thread_.joinable()) thread_.join();
  if (from_ >= 0) ::close(from_);
  if (pidfd_ >= 0) ::close(pidfd_);
}

// partial carries an unfinished line over to the next read: "ab\ncd" and then "e\n" give "ab" and
// "cde". Text without a final newline when the output ends never becomes a line.
void Process::reader() {
  std::string partial;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(from_, buf, sizeof(buf));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    partial.append(buf, size_t(n));
    sig_.update([&] {
      size_t pos;
      while ((pos = partial.find('\n')) != std::string::npos) {
        lines_.push_back(partial.substr(0, pos));
        seen_.push_back(lines_.back());
        partial.erase(0, pos + 1);
      }
    });
  }
  // Set after the last lines are stored, so expect() still finds them before it gives up.
  sig_.update([&] { eof_ = true; });
}

// True only when the line and its newline went out in a single write; a short write is reported as
// false and not continued.
bool Process::send(const std::string &line) {
  if (to_ < 0) return false;
  std::string l = line + "\n";
  // A process that ended must not take the caller down with SIGPIPE: that would skip the
  // destructors that stop btvirt and the bridges. The write fails with EPIPE instead; a
  // SIGPIPE it raised is taken back while blocked, one already pending is left alone.
  sigset_t pipe_set, old_set;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  sigset_t pending;
  sigpending(&pending);
  const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);
  const ssize_t n = ::write(to_, l.data(), l.size());
  if (n < 0 && errno == EPIPE && !was_pending) {
    const timespec zero{0, 0};
    while (sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  // Restored only after the SIGPIPE was taken back; unblocking it while still pending would
  // deliver it.
  pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
  return n == ssize_t(l.size());
}

// The child reads end of file once its buffered input is used up. Setting to_ to -1 makes a second
// call harmless and later sends return false.
void Process::close_stdin() {
  if (to_ >= 0) ::close(to_);
  to_ = -1;
}

// An empty prefix takes the next line, whatever it says.
std::string Process::expect(const std::string &prefix, std::chrono::milliseconds bound) {
  std::string got;
  if (from_ < 0) return got;  // never started (or no lines): nothing will come
  sig_.wait(
      [&] {
        for (size_t i = 0; i < lines_.size(); ++i)
          if (lines_[i].rfind(prefix, 0) == 0) {
            got = lines_[i];
            lines_.erase(lines_.begin() + long(i));
            return true;
          }
        // Tested after the stored lines, so output that has ended stops the wait only when nothing
        // in it matches.
        return eof_;
      },
      bound);
  // A long wait that ran out is a hang somewhere: say what the process said last on the
  // unbuffered stream, so a test killed by ctest's time-out still leaves a trace.
  if (got.empty() && bound >= std::chrono::seconds(10)) {
    std::string tail;
    sig_.update([&] {
      if (eof_) tail = "(the process ended)\n";
      // Taken from seen_, so lines already consumed show up too. With 20 lines it starts at index
      // 12; the size test keeps the unsigned subtraction from wrapping when there are fewer than
      // 8.
      for (size_t i = seen_.size() > 8 ? seen_.size() - 8 : 0; i < seen_.size(); ++i) tail += "  " + seen_[i] + "\n";
    });
    std::fprintf(stderr, "expect: no \"%s\" within %lld ms; last lines:\n%s", prefix.c_str(),
                 static_cast<long long>(bound.count()), tail.c_str());
  }
  return got;
}

std::vector<std::string> Process::seen() const {
  std::vector<std::string> v;
  sig_.update([&] { v = seen_; });
  return v;
}

// Does not reap, so wait() can still fetch the status. The pidfd reports an ended child even
// before it is reaped, whereas kill(pid, 0) still succeeds then.
bool Process::alive() const {
  if (pid_ <= 0) return false;
  if (pidfd_ < 0) return ::kill(pid_, 0) == 0;
  struct pollfd p = {pidfd_, POLLIN, 0};
  return ::poll(&p, 1, 0) == 0;
}

// The guard is essential: kill() with pid -1 would signal every process the caller may signal.
bool Process::signal(int sig) const { return pid_ > 0 && ::kill(pid_, sig) == 0; }

// When the bound runs out pid_ stays set, so the caller can wait again or call stop().
int Process::wait(std::chrono::milliseconds bound) {
  if (pid_ <= 0) return -1;
  if (pidfd_ >= 0) {
    struct pollfd p = {pidfd_, POLLIN, 0};
    auto end = Clock::now() + bound;
    int n;
    do n = ::poll(&p, 1, ms_left(end));
    while (n < 0 && errno == EINTR);
    if (n <= 0) return -1;
  }
  int st = 0;
  if (::waitpid(pid_, &st, pidfd_ >= 0 ? 0 : WNOHANG) != pid_) return -1;
  // A reaped pid may be given to another process, so it must not be signalled again.
  pid_ = -1;
  // Exit status 3 gives 3; an end by SIGKILL (9) gives 137.
  return WIFEXITED(st) ? WEXITSTATUS(st) : WIFSIGNALED(st) ? 128 + WTERMSIG(st) : -1;
}

int Process::stop(int sig, std::chrono::milliseconds bound) {
  if (pid_ <= 0) return -1;
  signal(sig);
  int rc = wait(bound);
  // wait() clears pid_ when it reaps, so a pid still set means the child outlived the bound.
  // SIGKILL cannot be ignored, hence the wait without a bound that follows.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    return -1;
  }
  return rc;
}

// Clearing pid_ keeps the destructor from ending the process; from here on the caller has to end
// it by the returned pid.
pid_t Process::release() {
  pid_t p = pid_;
  pid_ = -1;
  close_stdin();
  if (thread_.joinable()) thread_.join();  // its output was closed or ends with it
  return p;
}

// ---- btvirt and socat -------------------------------------------------------------------

Btvirt::Btvirt() {
  // The line after the mount says the private /tmp is in place; only then is watching it
  // through /proc/PID/root watching btvirt's own folder.
  // btvirt runs with the kit's one-event-per-wait shim when it is built (see its source),
  // copied into the private /tmp through a descriptor opened before the mount hides a
  // build tree under /tmp.
  Process::Spec s;
  std::string shim = std::filesystem::absolute(build_path("tests/rig/kit/btvirt_one_event.so")).string();
  // unshare, sh and btvirt replace one another by exec, so the pid of proc_ becomes btvirt's own.
  // Sending btvirt's output to /dev/null closes the line pipe, which lets the reader finish and
  // release() return.
  std::string script = "mount -t tmpfs tmpfs /tmp && echo mounted && exec btvirt -s -l0 >/dev/null";
  // The preload is set only for the final exec, so mount and cat run without the shim.
  if (exists(shim))
    script = "exec 3<'" + shim + "' && mount -t tmpfs tmpfs /tmp && cat <&3 >/tmp/.one_event.so && "
             "exec 3<&- && echo mounted && exec env LD_PRELOAD=/tmp/.one_event.so btvirt -s -l0 >/dev/null";
  s.argv = {"unshare", "-m", "--propagation", "private", "sh", "-c", script};
  s.lines = true;
  if (!proc_.start(s) || proc_.expect("mounted").empty()) return;
  std::string tmp = "/proc/" + std::to_string(proc_.pid()) + "/root/tmp";
  std::string sock = tmp + "/bt-server-bredr";
  // socket_ is set only once a real socket is there, so ok() stays false after a time-out. The
  // path leads through /proc and holds only while btvirt lives.
  if (wait_in_dir(tmp, [&] {
        struct stat st {};
        return ::stat(sock.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
      }))
    socket_ = sock;
}

// The destructor of proc_ does the work: SIGTERM, then SIGKILL if btvirt is still there after 5
// seconds.
Btvirt::~Btvirt() = default;

// An old link is removed before socat starts, or one left by an earlier run could satisfy the wait
// below too soon.
Bridge::Bridge(const std::string &socket, const std::string &link) : link_(link) {
  ::unlink(link.c_str());
  Process::Spec s;
  s.argv = {"socat", "PTY,link=" + link + ",raw,echo=0", "UNIX-CONNECT:" + socket};
  ok_ = proc_.start(s) && wait_in_dir(parent_of(link), [&] { return exists(link); });
}

Bridge::~Bridge() {
  if (released_) return;
  proc_.stop(SIGTERM);
  ::unlink(link_.c_str());
}

// Readiness comes from the relay's own "pty " line, not from the folder; that line is consumed
// here. Without control the relay's input is /dev/null and send() returns false.
RelayBridge::RelayBridge(const std::string &socket, const std::string &link,
                         const std::vector<std::string> &args, bool control)
    : link_(link) {
  Process::Spec s;
  s.argv = {build_path("tests/rig/hci/hci_relay"), "--pty", link, socket};
  if (control) s.argv.push_back("--control");
  s.argv.insert(s.argv.end(), args.begin(), args.end());
  s.lines = true;
  s.stdin_pipe = control;
  ok_ = proc_.start(s) && !proc_.expect("pty ").empty();
}

RelayBridge::~RelayBridge() {
  proc_.stop(SIGTERM);
  ::unlink(link_.c_str());
}

// ---- vexd ---------------------------------------------------------------------------------

Vexd::Vexd(const Options &opt)
    : root_(opt.root),
      log_(opt.log.empty() ? opt.root + "/log" : opt.log),
      out_(opt.root + "/vexd.out"),
      err_(opt.root + "/vexd.err") {
  // Does not wait for the daemon to be ready; callers follow up with wait_log() or wait_prop().
  // The root must exist already, since both output files are opened in it.
  Process::Spec s;
  command_line(opt, &s.argv, &s.env);
  s.out_file = out_;
  s.err_file = err_;
  proc_.start(s);
}

// Replaces the contents of argv and env. The unshare is put in here and not through
// Spec::own_netns, so other users of the command line get it too; setting both would nest it.
void Vexd::command_line(const Options &opt, std::vector<std::string> *argv,
                        std::vector<std::pair<std::string, std::string>> *env) {
  argv->clear();
  if (opt.own_netns) *argv = {"unshare", "-n"};
  argv->insert(argv->end(), opt.prefix.begin(), opt.prefix.end());
  argv->push_back(build_path("adaptation/main/vexd"));
  if (!opt.tty.empty()) {
    argv->push_back("-hp");
    argv->push_back(opt.tty);
  }
  argv->insert(argv->end(), opt.args.begin(), opt.args.end());
  *env = {{"PLATFORM_ROOT", opt.root}, {"PLATFORM_LOG", opt.log.empty() ? opt.root + "/log" : opt.log}};
  if (opt.keep_root) env->push_back({"VEXD_KEEP_ROOT", "1"});
}

Vexd::~Vexd() = default;

std::string Vexd::log() const { return read_file_abs(log_); }

std::string Vexd::prop(const std::string &name) const {
  return read_file_abs(root_ + "/dev/__properties__/" + name);
}

void Vexd::set_prop(const std::string &name, const std::string &value) const {
  // Written as the platform's own setter does: a whole file renamed into place.
  std::string path = root_ + "/dev/__properties__/" + name, tmp = path + ".tmp";
  // The temporary stream is flushed and closed at the end of this statement, before the rename.
  // The temporary file sits in the same folder so that the rename is atomic and a reader sees the
  // old or the new value whole.
  std::ofstream(tmp, std::ios::trunc) << value;
  std::filesystem::rename(tmp, path);
}

bool Vexd::wait_prop(const std::string &name, const std::string &value,
                     std::chrono::milliseconds bound) const {
  return wait_in_dir(root_ + "/dev/__properties__", [&] { return prop(name) == value; }, bound);
}

bool Vexd::wait_log(const std::string &needle, std::chrono::milliseconds bound) const {
  return wait_file_contains(log_, needle, bound);
}

// Counts matches that do not overlap: "aa" occurs twice in "aaaa", at 0 and 2. The needle must not
// be empty, as the search would then never advance.
size_t Vexd::log_count(const std::string &needle) const {
  const std::string l = log();
  size_t n = 0;
  for (size_t at = l.find(needle); at != std::string::npos; at = l.find(needle, at + needle.size())) ++n;
  return n;
}

// Counts from the start of the log. To wait for a new occurrence, take log_count() before the
// action and pass that plus one.
bool Vexd::wait_log_count(const std::string &needle, size_t n, std::chrono::milliseconds bound) const {
  return wait_in_dir(parent_of(log_), [&] { return log_count(needle) >= n; }, bound);
}

bool Vexd::wait_log_all(const std::vector<std::string> &needles, std::chrono::milliseconds bound) const {
  return wait_in_dir(
      parent_of(log_),
      [&] {
        std::string l = log();
        for (auto &n : needles)
          if (l.find(n) == std::string::npos) return false;
        return true;
      },
      bound);
}

// ---- stack shell --------------------------------------------------------------------------

StackShell::StackShell(const std::string &tty, const std::string &root) {
  std::filesystem::create_directories(root);
  Process::Spec s;
  s.argv = {build_path("tests/rig/stack_shell/stack_shell"), tty};
  // Checked here because start() reports success even when the exec fails. After this return
  // nothing is running, and expect() gives "" at once.
  if (::access(s.argv[0].c_str(), X_OK) != 0) {
    std::fprintf(stderr, "stack shell: no program %s (VEX_BUILD_DIR names the build tree; run from there "
                 "or set it)\n", s.argv[0].c_str());
    return;
  }
  s.env = {{"PLATFORM_ROOT", root}, {"PLATFORM_LOG", root + "/log"}};
  s.err_file = root + "/stderr";  // diagnostics of the shell and of a sanitizer
  s.lines = true;
  s.stdin_pipe = true;
  proc_.start(s);
}

StackShell::~StackShell() {
  // A shell that does not end on "quit" within 5 seconds is left to the destructor of proc_, which
  // signals it.
  if (proc_.send("quit")) proc_.wait(std::chrono::milliseconds(5000));
}

std::string StackShell::expect(const std::string &prefix, std::chrono::milliseconds bound) {
  std::string l = proc_.expect("= " + prefix, bound);
  return l.empty() ? l : l.substr(2);
}

std::vector<std::string> StackShell::seen() const {
  std::vector<std::string> v;
  for (auto &l : proc_.seen())
    if (l.rfind("= ", 0) == 0) v.push_back(l.substr(2));
  return v;
}

// The space before the key keeps "psm" from matching inside "rawpsm=". In "rawpsm on psm=0x0011
// ok=1" the match is at 9, the value starts at 9 + 3 + 2 = 14 and runs to the next space:
// "0x0011". A value holding a space is cut there.
std::string field(const std::string &line, const std::string &key) {
  size_t p = line.find(" " + key + "=");
  if (p == std::string::npos) return "";
  p += key.size() + 2;
  size_t e = line.find(' ', p);
  return line.substr(p, e == std::string::npos ? std::string::npos : e - p);
}

}  // namespace kit
