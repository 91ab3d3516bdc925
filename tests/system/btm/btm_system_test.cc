// Two stack shells on two virtual controllers of one btvirt: device up, local settings
// and EIR, inquiry, remote name, an ACL link with its queries, a refused sniff request,
// and the disconnection. A missing or late line fails the test.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "hci_rig.h"
#include "platform_tree.h"

namespace {

class Shell {
 public:
  Shell(const std::string &tty, const std::string &root) {
    int in[2], outp[2];
    if (pipe(in) != 0 || pipe(outp) != 0) return;
    std::string prog = build_path("tests/rig/stack_shell/stack_shell");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(outp[1], 1);
      // Diagnostics of the shell (and of a sanitizer) go to a file beside its tree.
      int err = open((root + "/stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (err >= 0) dup2(err, 2);
      close(in[1]);
      close(outp[0]);
      setenv("PLATFORM_ROOT", root.c_str(), 1);
      execl(prog.c_str(), prog.c_str(), tty.c_str(), static_cast<char *>(nullptr));
      _exit(127);
    }
    close(in[0]);
    close(outp[1]);
    to_ = in[1];
    from_ = outp[0];
  }
  ~Shell() {
    if (to_ >= 0) {
      send("quit");
      close(to_);
    }
    if (pid_ > 0) {
      for (int i = 0; i < 50; ++i) {
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
          pid_ = -1;
          break;
        }
        usleep(20000);
      }
      if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
      }
    }
    if (from_ >= 0) close(from_);
  }
  void send(const std::string &line) {
    std::string l = line + "\n";
    ssize_t n = write(to_, l.data(), l.size());
    (void)n;
  }
  // The first line not yet taken that starts with prefix. Only that line is taken: an
  // event the daemon printed before a command's own answer (the link going down before
  // "disconnect status=0" is printed) stays there for the next expect. seen() holds every
  // line read.
  std::string expect(const std::string &prefix, int ms = 10000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      for (size_t i = 0; i < lines_.size(); ++i)
        if (lines_[i].rfind(prefix, 0) == 0) {
          std::string l = lines_[i];
          lines_.erase(lines_.begin() + static_cast<long>(i));
          return l;
        }
      int left = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
      if (left <= 0) return "";
      pollfd p{from_, POLLIN, 0};
      if (poll(&p, 1, left) <= 0) continue;
      char b[4096];
      ssize_t n = read(from_, b, sizeof(b));
      if (n <= 0) return "";
      partial_.append(b, static_cast<size_t>(n));
      size_t pos;
      while ((pos = partial_.find('\n')) != std::string::npos) {
        lines_.push_back(partial_.substr(0, pos));
        seen_.push_back(lines_.back());
        partial_.erase(0, pos + 1);
      }
    }
  }
  std::string cmd(const std::string &line, const std::string &prefix, int ms = 10000) {
    send(line);
    return expect(prefix, ms);
  }
  const std::vector<std::string> &seen() const { return seen_; }

 private:
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  std::vector<std::string> lines_, seen_;
  std::string partial_;
};

std::string field(const std::string &line, const std::string &key) {
  size_t p = line.find(" " + key + "=");
  if (p == std::string::npos) return "";
  p += key.size() + 2;
  size_t e = line.find(' ', p);
  return line.substr(p, e == std::string::npos ? std::string::npos : e - p);
}

}  // namespace

TEST(BtmSystem, TwoShellsOnBtvirt) {
  PlatformTree tree;
  Btvirt btvirt;
  ASSERT_TRUE(btvirt.ok()) << "btvirt (bluez-test-tools) is needed";
  BtvirtBridge bridge_a(btvirt.socket_path(), tree.root() + "/ttyA");
  BtvirtBridge bridge_b(btvirt.socket_path(), tree.root() + "/ttyB");
  ASSERT_TRUE(bridge_a.ok() && bridge_b.ok()) << "socat is needed";
  mkdir((tree.root() + "/A").c_str(), 0755);
  mkdir((tree.root() + "/B").c_str(), 0755);
  Shell a(bridge_a.link(), tree.root() + "/A");
  Shell b(bridge_b.link(), tree.root() + "/B");
  ASSERT_NE(a.expect("ready"), "");
  ASSERT_NE(b.expect("ready"), "");

  // 1. Device up on both.
  a.send("reset");
  b.send("reset");
  std::string up_a = a.expect("device up", 15000);
  std::string up_b = b.expect("device up", 15000);
  ASSERT_NE(up_a, "");
  ASSERT_NE(up_b, "");
  ASSERT_NE(a.expect("reset done"), "");
  ASSERT_NE(b.expect("reset done"), "");
  std::string addr_a = field(up_a, "addr");
  std::string addr_b = field(up_b, "addr");
  EXPECT_EQ(field(up_a, "ctrl_acl_types"), "0x331E");
  EXPECT_NE(field(up_a, "hci_version"), "");

  // 2. A's name, class, EIR, scan modes.
  EXPECT_EQ(a.cmd("name Alpha", "name"), "name status=1");
  EXPECT_EQ(a.cmd("class 5A020C", "class"), "class status=0");
  EXPECT_EQ(a.cmd("eir Alpha 110A 110B", "eir"), "eir status=0");
  EXPECT_EQ(a.cmd("discoverable 2", "discoverable"), "discoverable status=0");
  EXPECT_EQ(a.cmd("connectable 1", "connectable"), "connectable status=0");

  // 3. B's inquiry finds A once.
  EXPECT_EQ(b.cmd("inquiry 3 0", "inquiry"), "inquiry status=1");
  std::string res = b.expect("inq result addr=" + addr_a, 15000);
  ASSERT_NE(res, "");
  EXPECT_EQ(field(res, "class"), "5A020C");
  EXPECT_EQ(field(res, "eir_uuid"), "0000000000000C00");  // bits 10 and 11
  EXPECT_EQ(field(res, "complete"), "1");
  EXPECT_EQ(field(res, "eir_name"), "Alpha");
  EXPECT_EQ(b.expect("inq complete", 15000), "inq complete status=0 num=1");
  int reports = 0;
  for (const auto &l : b.seen()) reports += l.rfind("inq result addr=" + addr_a, 0) == 0 ? 1 : 0;
  EXPECT_EQ(reports, 1);

  // 4. Remote name.
  EXPECT_EQ(b.cmd("rname " + addr_a, "rname started"), "rname started status=1");
  EXPECT_EQ(b.expect("rname status", 15000), "rname status=0 name=Alpha");

  // 5. B connects.
  EXPECT_EQ(b.cmd("connect " + addr_a, "connect"), "connect sent=1");
  EXPECT_EQ(b.expect("link up", 15000), "link up addr=" + addr_a + " role=master");
  EXPECT_EQ(a.expect("link up", 15000), "link up addr=" + addr_b + " role=slave");
  std::string lb = b.cmd("link " + addr_a, "link status");
  EXPECT_EQ(field(lb, "pkt_types"), "0x331E");
  EXPECT_EQ(field(lb, "max_payload"), "27");
  EXPECT_EQ(field(lb, "role"), "0");
  EXPECT_EQ(field(lb, "features"), field(up_a, "features"));
  EXPECT_EQ(field(lb, "lmp_version"), field(up_a, "lmp_version"));
  EXPECT_EQ(field(lb, "manufacturer"), field(up_a, "manufacturer"));
  EXPECT_EQ(field(a.cmd("link " + addr_b, "link status"), "role"), "1");
  EXPECT_EQ(b.cmd("rssi " + addr_a, "rssi started"), "rssi started status=1");
  EXPECT_EQ(field(b.expect("rssi status", 10000), "status"), "0");
  EXPECT_EQ(b.cmd("lq " + addr_a, "lq started"), "lq started status=1");
  EXPECT_EQ(field(b.expect("lq status", 10000), "status"), "10");

  // 6. Sniff: refused by btvirt, the mode stays active, the next request is accepted.
  EXPECT_EQ(b.cmd("sniff " + addr_a + " 800 400 4 1", "sniff"), "sniff status=1");
  std::string pm = b.expect("pm event", 10000);
  EXPECT_EQ(field(pm, "event"), "6");
  EXPECT_EQ(field(pm, "hci_status"), "0x01");
  EXPECT_EQ(b.cmd("pmode " + addr_a, "pmode"), "pmode status=0 mode=0");
  EXPECT_EQ(b.cmd("sniff " + addr_a + " 800 400 4 1", "sniff"), "sniff status=1");
  EXPECT_NE(b.expect("pm event", 10000), "");

  // 7. Disconnect.
  EXPECT_EQ(b.cmd("disconnect " + addr_a, "disconnect"), "disconnect status=0");
  EXPECT_EQ(b.expect("link down", 10000), "link down addr=" + addr_a);
  EXPECT_EQ(a.expect("link down", 10000), "link down addr=" + addr_b);
  EXPECT_EQ(field(b.cmd("link " + addr_a, "link status"), "busy"), "0");
  EXPECT_EQ(field(a.cmd("link " + addr_b, "link status"), "busy"), "0");
}
