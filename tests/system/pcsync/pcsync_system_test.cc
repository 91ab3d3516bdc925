// pcsyncd end to end: pcsyncd-echo (the daemon's libraries with echo stand-ins for the
// m-obex dispatch and the SyncML agent), the Java-side service stand-in on
// 127.0.0.1:1108 and the PC fixture on the PC-sync stream. Runs in a private network
// namespace (see CMakeLists.txt).
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <cstring>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "pcsync_obex_packets.h"
#include "pcsync_pc.h"
#include "pcsync_process.h"
#include "platform_tree.h"

namespace {

using obexpkt::hex;
using obexpkt::Request;

class PcsyncSystem : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("PCSYNCD_READY_PAUSE_MS", "20", 1);
    std::string err;
    ASSERT_TRUE(pc.listen(&err)) << err;
  }
  void TearDown() override {
    ::unsetenv("PCSYNCD_READY_PAUSE_MS");
    // Under strace the daemon is strace's child: end it by its own pid, or it would
    // outlive its tracer.
    if (daemon_pid > 0 && daemon_pid != daemon.pid()) {
      ::kill(daemon_pid, SIGKILL);
      EXPECT_TRUE(wait_pid_gone(daemon_pid)) << "the daemon outlived SIGKILL";
    }
  }

  void start_java() {
    ASSERT_TRUE(java.start(build_path("platform/javaservice/pcsync-javaservice"),
                           {"--db", tree.root() + "/java.db", "--log", tree.root() + "/java.log"},
                           tree.root() + "/java.out"));
    ASSERT_TRUE(kit::wait_file_contains(tree.root() + "/java.log", "listening"));
  }
  void start_daemon(const std::vector<std::string> &wrapper = {}) {
    std::string echo = build_path("tests/rig/pcsync_rig/pcsyncd-echo");
    if (wrapper.empty()) {
      ASSERT_TRUE(daemon.start(echo, {}, tree.root() + "/daemon.out"));
    } else {
      std::vector<std::string> args(wrapper.begin() + 1, wrapper.end());
      args.push_back(echo);
      ASSERT_TRUE(daemon.start(wrapper[0], args, tree.root() + "/daemon.out"));
    }
    ASSERT_TRUE(wait_log(tree, "task Start")) << tree.log();
    daemon_pid = daemon.pid();
  }
  // The daemon's pid (under strace, the traced child's).
  pid_t find_daemon_pid() {
    pid_t found = -1;
    kit::wait_in_dir(tree.root(), [&] {
      std::string log = tree.log();
      size_t at = log.find("): task Start");
      size_t open = log.rfind("I/TQS_MOBEX(", at);
      if (at != std::string::npos && open != std::string::npos)
        found = std::atoi(log.c_str() + open + std::strlen("I/TQS_MOBEX("));
      return found > 0;
    });
    return found;
  }
  void start_all() {
    start_java();
    start_daemon();
    ASSERT_EQ(pc.start_session(daemon_pid), "\r\nOK\r\n") << tree.log();
  }
  static Bytes bytes_of(const std::string &s) { return Bytes(s.begin(), s.end()); }
  Bytes echo_roundtrip(const std::string &type, const Bytes &body, size_t *packets = nullptr) {
    Request put;
    put.type = type;
    put.body = body;
    auto put_rsp = pc.put(put);
    EXPECT_FALSE(put_rsp.empty());
    if (!put_rsp.empty()) {
      EXPECT_EQ(put_rsp.back().empty() ? 0 : put_rsp.back()[0], 0xA0);
    }
    Request get;
    get.type = type;
    Bytes got;
    auto get_rsp = pc.get(get, &got);
    for (const Bytes &p : get_rsp) EXPECT_LE(p.size(), pc.max_packet());
    if (packets) *packets = get_rsp.size();
    return got;
  }

  PlatformTree tree;
  PcsyncPc pc;
  ChildProcess java, daemon;
  pid_t daemon_pid = -1;
};

TEST_F(PcsyncSystem, ReadyLineWithAndWithoutTheJavaService) {
  start_daemon();
  EXPECT_EQ(pc.start_session(daemon_pid), "\r\nERROR\r\n") << "no Java-side service";
  start_java();
  EXPECT_EQ(pc.start_session(daemon_pid), "\r\nOK\r\n");
  EXPECT_TRUE(tree.log_contains("obex runging.."));
}

TEST_F(PcsyncSystem, NoListenerThenSessionsAndRestart) {
  start_java();
  start_daemon();
  // No relay listening: "connect error", no session; a later SIGUSR1 works.
  ::unlink((tree.root() + "/data/.pcsync_stream").c_str());
  ASSERT_TRUE(daemon.signal(SIGUSR1));
  ASSERT_TRUE(wait_log(tree, "connect error")) << tree.log();
  EXPECT_FALSE(tree.log_contains("smldsDataServiceThread start"));
  PcsyncPc relay;
  ASSERT_TRUE(relay.listen());
  EXPECT_EQ(relay.start_session(daemon_pid), "\r\nOK\r\n");
  // SIGUSR1 within a session: a new socket and a new ready line; the old stream ends.
  EXPECT_EQ(relay.start_session(daemon_pid), "\r\nOK\r\n");
  EXPECT_EQ(count_of(tree.log(), "echo db start"), 2u) << "DBStart runs only when no session runs";
  auto r = relay.connect(0x1000, "SYNCML-SYNC");
  EXPECT_TRUE(r.valid);
}

TEST_F(PcsyncSystem, ConnectPutGetAndSplitPackets) {
  start_all();
  pc.send_raw(obexpkt::connect(0x1000, "SYNCML-SYNC"));
  Bytes reply = pc.read_packet();
  EXPECT_EQ(hex(reply), "A0 00 1A 10 00 10 00 CB 00 00 00 01 4A 00 0E " +
                            hex(bytes_of("SYNCML-SYNC")));
  // Normally negotiated now; keep the fixture's view in step.
  pc.connect(0x1000, "SYNCML-SYNC");
  ASSERT_EQ(pc.max_packet(), 0x1000);
  Bytes body(25000);
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<uint8_t>(i * 31 + 7);
  size_t packets = 0;
  EXPECT_EQ(echo_roundtrip("x-test/echo", body, &packets), body);
  EXPECT_GE(packets, 7u);

  // A 10-byte packet arriving as 2 + 8 bytes is served once whole (the 100 ms between the
  // pieces makes the phone read them apart; nothing waits on it).
  Bytes small = {0x82, 0x00, 0x0A, 0x42, 0x00, 0x04, 'k', 0x49, 0x00, 0x03};
  ASSERT_TRUE(pc.send_split(small, {2}, 100));
  Bytes rsp = pc.read_packet();
  ASSERT_FALSE(rsp.empty());
  EXPECT_EQ(rsp[0], 0xA0);
  // Two requests in one write are both served, in order.
  Request a, b;
  a.type = "x-one";
  a.body = bytes_of("first");
  b.type = "x-two";
  b.body = bytes_of("second");
  Bytes both = obexpkt::put(a);
  Bytes second = obexpkt::put(b);
  both.insert(both.end(), second.begin(), second.end());
  pc.send_raw(both);
  EXPECT_FALSE(pc.read_packet().empty());
  EXPECT_FALSE(pc.read_packet().empty());
  Bytes got;
  Request g;
  g.type = "x-two";
  pc.get(g, &got);
  EXPECT_EQ(got, bytes_of("second"));
  // Bad lengths are refused cleanly and the session goes on.
  pc.send_raw({0x82, 0x00, 0x01});
  EXPECT_EQ(hex(pc.read_packet()), "C6 00 03");
  EXPECT_EQ(hex(pc.abort()), "A0 00 03");
  EXPECT_EQ(hex(pc.disconnect()), "A0 00 03");
  EXPECT_TRUE(wait_log(tree, "echo disconnect"));
}

TEST_F(PcsyncSystem, LargeResponseGoesOutInChunks) {
  start_java();
  start_daemon({"/usr/bin/strace", "-f", "-e", "trace=sendto", "-o", tree.root() + "/strace.txt"});
  daemon_pid = find_daemon_pid();
  ASSERT_GT(daemon_pid, 0);
  ASSERT_EQ(pc.start_session(daemon_pid), "\r\nOK\r\n");
  pc.connect(0x2800);
  // A GET response of exactly 10000 bytes: 3 + Length 5 + Type (3 + 11 + 1) + 3 + body.
  Bytes body(10000 - 26, 'z');
  EXPECT_EQ(echo_roundtrip("x-test/echo", body), body);
  pc.disconnect();
  ASSERT_TRUE(wait_log(tree, "echo disconnect"));
  std::string trace = read_file_abs(tree.root() + "/strace.txt");
  std::vector<long> results;
  std::istringstream in(trace);
  for (std::string line; std::getline(in, line);) {
    // "PID sendto(FD, "..."..., LEN, MSG_NOSIGNAL, NULL, 0) = RESULT"
    size_t tail = line.rfind("MSG_NOSIGNAL, NULL, 0) = ");
    if (line.find("sendto(") == std::string::npos || tail == std::string::npos) continue;
    results.push_back(std::atol(line.c_str() + tail + std::strlen("MSG_NOSIGNAL, NULL, 0) = ")));
  }
  bool found = false;
  for (size_t i = 0; i + 2 < results.size(); ++i)
    if (results[i] == 4024 && results[i + 1] == 4024 && results[i + 2] == 1952) found = true;
  EXPECT_TRUE(found) << trace.substr(0, 4000);
}

TEST_F(PcsyncSystem, SyncmlZeroPackageAndTransport) {
  start_all();
  pc.connect(0x1000, "SYNCML-SYNC");
  Request zero;
  zero.type = "application/vnd.syncml+wbxml";
  zero.service = "SYNCML-DS";
  zero.body = bytes_of("zero package");
  auto rsp = pc.put(zero);
  ASSERT_EQ(rsp.size(), 1u);
  EXPECT_EQ(hex(rsp[0]), "A0 00 03") << "Success with no headers";
  // The agent's first message comes on GET.
  Bytes msg;
  Request get;
  pc.get(get, &msg);
  EXPECT_EQ(msg, bytes_of("ECHO-AGENT-MESSAGE"));
  // The PC's PUT reaches the agent (notify 7).
  Request put;
  put.body = bytes_of("PC-MESSAGE");
  rsp = pc.put(put);
  ASSERT_FALSE(rsp.empty());
  EXPECT_EQ(hex(rsp.back()), "A0 00 03");
  ASSERT_TRUE(wait_log(tree, "echo agent received PC-MESSAGE"));
  EXPECT_TRUE(tree.log_contains("echo agent notify 7"));
  Bytes answer;
  pc.get(get, &answer);
  EXPECT_EQ(answer, bytes_of("ECHO-AGENT-REPLY:PC-MESSAGE"));
  // Then the PC stays silent: the transport times out (600 ticks).
  EXPECT_TRUE(wait_log(tree, "echo agent notify 2")) << tree.log();
}

TEST_F(PcsyncSystem, NeverConnectingZeroPackageTimesOut) {
  start_all();
  pc.connect(0x1000);
  Request zero;
  zero.service = "SYNCML-DS";
  zero.body = bytes_of("NEVER-CONNECT");
  EXPECT_EQ(hex(pc.put(zero).at(0)), "A0 00 03");
  ASSERT_TRUE(wait_log(tree, "mxcObexAdapterNetworkClose"));
  // Back in m-obex mode: a PUT is echoed again.
  EXPECT_EQ(echo_roundtrip("x-after", bytes_of("again")), bytes_of("again"));
  // The second service name goes to the m-obex handlers like any PUT.
  Request kesto;
  kesto.type = "x-kesto";
  kesto.service = "KESTO-PLAN";
  kesto.body = bytes_of("plan");
  EXPECT_EQ(pc.put(kesto).back()[0], 0xA0);
  Bytes got;
  Request get;
  get.type = "x-kesto";
  pc.get(get, &got);
  EXPECT_EQ(got, bytes_of("plan"));
}

TEST_F(PcsyncSystem, RelayClosingTheStreamEndsTheSession) {
  start_all();
  pc.connect(0x1000);
  pc.close_stream();
  ASSERT_TRUE(wait_log(tree, "echo disconnect")) << tree.log();
  EXPECT_TRUE(tree.log_contains("smldsDataServiceThread End"));
  EXPECT_EQ(pc.start_session(daemon_pid), "\r\nOK\r\n");
  pc.connect(0x1000);
  EXPECT_EQ(echo_roundtrip("x-new", bytes_of("new session")), bytes_of("new session"));
}

TEST_F(PcsyncSystem, ObexftpThroughTheBridge) {
  start_all();
  std::string dir = tree.root() + "/pc";
  ASSERT_EQ(run_command("mkdir -p " + dir + "/out"), 0);
  std::string data;
  for (int i = 0; i < 3000; ++i) data += "line " + std::to_string(i) + "\n";
  { std::ofstream(dir + "/sample.txt") << data; }
  uint16_t port = 0;
  ASSERT_TRUE(pc.bridge_listen(0, &port));
  auto run_obexftp = [&](const std::string &args, const std::string &cwd) {
    std::thread relay([&] { pc.bridge_run(20000); });
    std::string out;
    int rc = run_command("cd " + cwd + " && timeout 30 obexftp -n 127.0.0.1:" + std::to_string(port) +
                             " -U none -S " + args + " 2>&1",
                         &out);
    relay.join();
    return std::make_pair(rc, out);
  };
  // obexftp 0.24 exits with 255 whatever the outcome; its report says what happened.
  auto put = run_obexftp("-p sample.txt", dir);
  EXPECT_NE(put.second.find("Sending \"sample.txt\""), std::string::npos) << put.second;
  EXPECT_EQ(put.second.find("failed"), std::string::npos) << put.second;
  // Each obexftp run ends its OBEX session with DISCONNECT: a new session for the get.
  ASSERT_TRUE(wait_log(tree, "echo disconnect"));
  ASSERT_EQ(pc.start_session(daemon_pid), "\r\nOK\r\n");
  auto get = run_obexftp("-g sample.txt", dir + "/out");
  EXPECT_EQ(get.second.find("failed"), std::string::npos) << get.second;
  EXPECT_EQ(read_file_abs(dir + "/out/sample.txt"), data) << tree.log().substr(0, 3000);
}

}  // namespace
