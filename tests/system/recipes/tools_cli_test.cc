// The tools as a person runs them: argument cases with their status and output, vexctl's
// hex words as they reach a framework peer, and tracecat's output in one shared file.
// The test runs in a network namespace of its own (the fake peer owns the socket name).
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "fw_client.h"
#include "local_socket.h"
#include "platform_tree.h"
#include "vexif_msg.h"

namespace {

struct Outcome {
  int status;
  std::string out, err;
};

// Runs a built program with a shell-quoted argument text; env is prepended as it stands.
Outcome run(const PlatformTree &tree, const std::string &env, const std::string &program,
        const std::string &args) {
  std::string out = tree.root() + "/cli.out", err = tree.root() + "/cli.err";
  std::string cmd = env + " " + build_path(program) + " " + args + " >" + out + " 2>" + err +
                    " </dev/null";
  int status = run_command(cmd);
  return {status, read_file_abs(out), read_file_abs(err)};
}

TEST(ToolsCli, ArgumentCases) {
  PlatformTree tree;
  tree.write_file("/dev/__properties__/.keep", "");
  struct Case {
    const char *program, *env, *args;
    int status;
    const char *out, *err;  // text that must appear ("" for no check)
  };
  const Case cases[] = {
      // Help is output, on stdout, status 0; a bad command line is usage on stderr, status 2.
      {"tools/vexctl/vexctl", "", "--help", 0, "usage: vexctl", ""},
      {"tools/vexctl/vexctl", "", "", 2, "", "usage: vexctl"},
      {"tools/vexctl/vexctl", "", "frobnicate", 2, "", "vexctl: unknown command frobnicate"},
      // A word that is neither hex nor a command is a typing error, not the end of the hex.
      {"tools/vexctl/vexctl", "", "send VEXIF_CONNECT_REQ 1122 zz", 2, "",
       "vexctl: zz is neither hex nor a command"},
      {"tools/vexctl/vexctl", "", "send NO_SUCH_MSG 11", 2, "", "vexctl: unknown message NO_SUCH_MSG"},
      // A send or call before an attach says so instead of failing silently.
      {"tools/vexctl/vexctl", "", "send VEXIF_CONNECT_REQ 11 22", 2, "",
       "vexctl: send needs an attach before it"},
      {"tools/vexctl/vexctl", "", "call DTUN_METHOD_DM_START_DISCOVERY 0102", 2, "",
       "vexctl: call needs an attach before it"},
      // Nobody serves the socket in this namespace.
      {"tools/vexctl/vexctl", "", "attach AG", 4, "REGISTER AG failed: cannot connect", ""},
      // ... and says where it looked and what to do; the shell says the same before its prompt.
      {"tools/vexctl/vexctl", "", "attach DTUN", 4,
       "cannot connect to zelk.bt.vexif.9000 (Connection refused)\n  vexd must run in this network namespace", ""},
      {"tools/vexctl/vexctl", "", "shell", 4, "vexd must run in this network namespace", ""},
      {"tools/vexctl/vexctl", "", "attach NOPE", 2, "", "unknown subsystem NOPE; the subsystems: CTRL DTUN AG"},
      // The property tools refuse to touch this host's /dev without a platform tree.
      {"tools/setprop/setprop", "env -u PLATFORM_ROOT", "a.b 1", 2, "",
       "setprop: PLATFORM_ROOT is not set"},
      {"tools/getprop/getprop", "env -u PLATFORM_ROOT", "a.b", 2, "",
       "getprop: PLATFORM_ROOT is not set"},
      {"tools/getprop/getprop", "env -u PLATFORM_ROOT", "", 2, "", "getprop: PLATFORM_ROOT is not set"},
      {"tools/setprop/setprop", "", "a.b", 2, "", "usage: setprop NAME VALUE"},
      {"tools/getprop/getprop", "", "a b c", 2, "", "usage: getprop"},
      {"tools/getprop/getprop", "", "--help", 0, "usage: getprop", ""},
      // vexd, like the property tools, works only on a platform tree.
      {"adaptation/main/vexd", "env -u PLATFORM_ROOT", "-hp /dev/null", 2, "", "vexd: PLATFORM_ROOT is not set"},
      // tracecat: help on stdout; a missing file names the file and the reason.
      {"tools/tracecat/tracecat", "", "--help", 0, "usage: tracecat", ""},
      {"tools/tracecat/tracecat", "", "", 1, "", "usage: tracecat"},
      {"tools/tracecat/tracecat", "", "/no/such.cfa", 2, "",
       "tracecat: /no/such.cfa: No such file or directory"},
      // pcsync-pc: no session is started on a bad command line (no signal is sent).
      {"tests/rig/pcsync_rig/pcsync-pc", "", "--help", 0, "usage: pcsync-pc PID COMMAND", ""},
      {"tests/rig/pcsync_rig/pcsync-pc", "", "123 --get", 2, "", "usage: pcsync-pc"},
      {"tests/rig/pcsync_rig/pcsync-pc", "", "abc --get m-obex/contacts/count", 2, "", "usage: pcsync-pc"},
      {"tests/rig/pcsync_rig/pcsync-pc", "", "0 --get m-obex/contacts/count", 2, "", "usage: pcsync-pc"},
      {"tests/rig/pcsync_rig/pcsync-pc", "", "123 --get m-obex/contacts/count 0x", 2, "",
       "usage: pcsync-pc"},
      {"tests/rig/pcsync_rig/pcsync-pc", "", "123 --frob x", 2, "", "usage: pcsync-pc"},
      {"tests/rig/pcsync_rig/pcsync-pc", "", "123 --ls / extra", 2, "", "usage: pcsync-pc"},
      {"tests/rig/pcsync_rig/pcsync-pc", "env -u PLATFORM_ROOT", "123 --get m-obex/contacts/count 01",
       2, "", "pcsync-pc: PLATFORM_ROOT is not set"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.program) + " " + c.args);
    Outcome r = run(tree, c.env, c.program, c.args);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
}

TEST(ToolsCli, PropertyToolsShareTheTreesStore) {
  PlatformTree tree;
  tree.write_file("/dev/__properties__/.keep", "");
  EXPECT_EQ(run(tree, "", "tools/setprop/setprop", "service.zelk.bt.TRC_L2CAP 5").status, 0);
  EXPECT_EQ(tree.read_file("/dev/__properties__/service.zelk.bt.TRC_L2CAP"), "5");
  Outcome r = run(tree, "", "tools/getprop/getprop", "service.zelk.bt.TRC_L2CAP");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "5\n");
}

// A framework peer on the control socket: answers one registration with status 0 and
// keeps the parameters of the next message.
class FakePeer {
 public:
  FakePeer() {
    listener_ = socket_local_server("zelk.bt.vexif.9000", ANDROID_SOCKET_NAMESPACE_ABSTRACT,
                                    SOCK_STREAM);
  }
  ~FakePeer() {
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) ::close(listener_);
  }
  bool ok() const { return listener_ >= 0; }
  void serve_one() {
    thread_ = std::thread([this] {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 10000) != 1) return;  // vexctl never came: the test fails, not hangs
      int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      fw_msg m;
      if (fw_read_msg(fd, &m, 10000) == 1 && m.id == VEXIF_REGISTER_SUBSYS_REQ) {
        const uint8_t ok_status[2] = {0, 0};
        fw_send(fd, VEXIF_REGISTER_SUBSYS_RSP, m.sub, ok_status, sizeof(ok_status));
        if (fw_read_msg(fd, &m, 10000) == 1) {
          id_ = m.id;
          params_.assign(m.params, m.params + m.plen);
        }
      }
      ::close(fd);
    });
  }
  void join() { thread_.join(); }
  uint16_t id_ = 0;
  std::vector<uint8_t> params_;

 private:
  int listener_ = -1;
  std::thread thread_;
};

TEST(ToolsCli, VexctlHexWordsJoinedOrSplitSendTheSameBytes) {
  PlatformTree tree;
  const std::vector<uint8_t> want = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x01, 0x00};
  for (const char *hex : {"112233445566 0100", "1122334455660100", "'11 22 33 44 55 66' 01 00",
                          "11:22:33:44:55:66 0100"}) {
    SCOPED_TRACE(hex);
    FakePeer peer;
    ASSERT_TRUE(peer.ok());
    peer.serve_one();
    Outcome r = run(tree, "", "tools/vexctl/vexctl",
                std::string("-t 10000 attach AG send VEXIF_CONNECT_REQ ") + hex);
    peer.join();
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(peer.id_, VEXIF_CONNECT_REQ);
    EXPECT_EQ(peer.params_, want);
  }
}

// A wait without a count waits for one message: the next verb is not read as its count.
TEST(ToolsCli, VexctlWaitWithoutCountBlocksTheVerbAfterIt) {
  PlatformTree tree;
  FakePeer peer;
  ASSERT_TRUE(peer.ok());
  peer.serve_one();
  // The peer never sends: the wait can only end by its time-out, and the send never goes.
  Outcome r = run(tree, "", "tools/vexctl/vexctl", "-t 300 attach AG wait VEXIF_CONNECT_RSP send VEXIF_CONNECT_REQ 11");
  peer.join();
  EXPECT_EQ(r.status, 5) << r.out << r.err;
  EXPECT_EQ(peer.id_, 0);
}

TEST(ToolsCli, TracecatKeepsDecodedTextAndSummaryWholeInOneFile) {
  PlatformTree tree;
  tree.write_file("/mnt/sdcard/.keep", "");  // where the capture writer puts its file
  std::string frames = std::string(VEX_TRACE_FRAMES);
  std::string cfa;
  ASSERT_EQ(run_command(build_path("tests/rig/trace_rig/frame_play") + " " + frames + " | tail -n 1", &cfa), 0);
  while (!cfa.empty() && cfa.back() == '\n') cfa.pop_back();
  ASSERT_FALSE(cfa.empty());
  std::string tracecat = "env -u PLATFORM_LOG " + build_path("tools/tracecat/tracecat") + " " + cfa;
  std::string alone, shared = tree.root() + "/shared.txt";
  ASSERT_EQ(run_command(tracecat + " 2>/dev/null", &alone), 0);
  ASSERT_EQ(run_command(tracecat + " >" + shared + " 2>&1"), 0);
  ASSERT_GT(alone.size(), 1000u);
  // The decoded text first and whole, the summary after it (pids and clock times differ
  // between the two runs).
  // "(1234):" and an optional " HH:MM:SS.mmm" after it become "(PID):".
  auto plain = [](const std::string &text) {
    auto digits = [&](size_t at, size_t n) {
      for (size_t k = at; k < at + n; ++k)
        if (k >= text.size() || !std::isdigit(static_cast<unsigned char>(text[k]))) return false;
      return true;
    };
    auto clock = [&](size_t at) {
      static const char kShape[] = " dd:dd:dd.ddd";
      for (size_t k = 0; kShape[k]; ++k) {
        if (at + k >= text.size()) return false;
        if (kShape[k] == 'd' ? !digits(at + k, 1) : text[at + k] != kShape[k]) return false;
      }
      return true;
    };
    std::string out;
    for (size_t i = 0; i < text.size();) {
      size_t j = i + 1;
      while (text[i] == '(' && j < text.size() && digits(j, 1)) ++j;
      if (text[i] == '(' && j > i + 1 && j + 1 < text.size() && text[j] == ')' && text[j + 1] == ':') {
        out += "(PID):";
        i = j + 2;
        if (clock(i)) i += sizeof(" dd:dd:dd.ddd") - 1;
      } else {
        out += text[i++];
      }
    }
    return out;
  };
  alone = plain(alone);
  std::string both = plain(read_file_abs(shared));
  ASSERT_GE(both.size(), alone.size());
  EXPECT_EQ(both.substr(0, alone.size()), alone);
  EXPECT_EQ(both.substr(alone.size()), "tracecat: 2 L2CAP frames, 0 on unknown channels\n");
}

}  // namespace
