// The audio gateway glue in vexd A on btvirt, driven only by vexctl in A's network namespace;
// stack shell B plays the hands-free peer (vexd has no hands-free role). The framework
// listens on channel 30; B finds A's hands-free gateway record, pairs (A's framework client
// confirms), connects its channel and writes its first AT line at once. A's client gets
// CONNECT_IND with B's address and channel 30, accepts it on its data listener, and the line
// arrives (queued when it came before the data channel); the client's answer reaches B. Then
// SCO: up, up again at once, down.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kit_process.h"
#include "kit_shell_pair.h"
#include "kit_wait.h"
#include "platform_tree.h"
#include "vexd_peer_rig.h"

namespace {

using btapp_ag_rig::lower;
using btapp_ag_rig::upper;

using std::chrono::seconds;

std::vector<std::string> vexctl_argv(pid_t vexd, const std::string &args) {
  std::vector<std::string> v{"nsenter", "-t", std::to_string(vexd), "-n", build_path("tools/vexctl/vexctl")};
  std::istringstream in(args);
  for (std::string w; in >> w;) v.push_back(w);
  return v;
}

// vexctl run to its end; its output in *out.
int run_vexctl(pid_t vexd, const std::string &args, std::string *out) {
  std::string cmd;
  for (const auto &w : vexctl_argv(vexd, args)) cmd += "'" + w + "' ";
  return run_command(cmd + "2>&1", out);
}


std::string slurp(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

TEST(BtappAgSystem, HandsFreePeerReachesTheFrameworkThroughTheGateway) {
  btapp_ag_rig::VexdPeer r;
  if (!r.bt.ok()) GTEST_SKIP() << "btvirt is needed";
  // The media path's SCO line is a debug line of the application layer.
  ASSERT_NO_FATAL_FAILURE(r.start({{"service.zelk.bt.activation", "1"}, {"service.zelk.bt.TRC_BTAPP", "5"}}));
  kit::Vexd &a = *r.a;
  kit::StackShell &b = *r.b;
  PlatformTree &tree = r.tree;
  const std::string addr_b = r.addr_b;
  ASSERT_TRUE(a.wait_log("btapp_ag_enable: features=", seconds(30))) << a.log();

  std::string out;
  ASSERT_EQ(run_vexctl(a.pid(), "-t 30000 local-info wait LOCAL_INFO unregister DTUN", &out), 0) << out;
  const size_t at = out.find("addr=");
  ASSERT_NE(at, std::string::npos) << out;
  // vexctl prints addresses in lower case, the shell in upper case.
  const std::string addr_a = upper(out.substr(at + 5, 17));

  // The framework's data listener first, then its control client: visible, the listener on
  // channel 30, confirmations answered, the incoming connection accepted.
  kit::Process data;
  kit::Process::Spec ds;
  ds.argv = vexctl_argv(a.pid(), "-t 60000 data-listen AG:30");
  ds.out_file = tree.root() + "/data.out";
  ds.err_file = tree.root() + "/data.err";
  ds.stdin_pipe = true;
  ASSERT_TRUE(data.start(ds));
  ASSERT_TRUE(kit::wait_file_contains(ds.err_file, "LISTENING", seconds(20)));
  kit::Process ctl;
  kit::Process::Spec cs;
  cs.argv = vexctl_argv(a.pid(), "-t 60000 framework ssp=accept ag-listen 30 mode 2 wait VEXIF_CONNECT_IND ag-accept " +
                                     addr_b + " 30 ag-slc " + addr_b + " wait VEXIF_DISCONNECT_IND");
  cs.lines = true;
  ASSERT_TRUE(ctl.start(cs));
  ASSERT_FALSE(ctl.expect("REGISTER AG status 0", seconds(20)).empty());
  ASSERT_TRUE(a.wait_log("VEXIF_LISTEN_REQ: rfcomm channel 30", seconds(20))) << a.log();

  // The listen request leaves A connectable only; mode 2 after it makes A discoverable, and
  // B's search finds it before B pages it.
  std::string h;
  ASSERT_NO_FATAL_FAILURE(r.find_and_connect("111F", "111E", addr_a, &h));
  ASSERT_FALSE(b.expect("port mgmt handle=" + h + " code=0", seconds(40)).empty()) << a.log();
  EXPECT_EQ(kit::field(b.cmd("port at " + h + " AT+BRSF=127", "port at handle"), "result"), "0");

  const std::string ind = ctl.expect("EVT AG CONNECT_IND", seconds(30));
  EXPECT_EQ(ind, "EVT AG CONNECT_IND addr=" + lower(addr_b) + " channel=30");
  ASSERT_TRUE(kit::wait_file_contains(ds.out_file, "AT+BRSF=127\r", seconds(30))) << a.log();
  data.send("\r\n+BRSF: 495\r\n\r\nOK\r");
  const std::string rx = b.expect("port at rx handle=" + h + " line=", seconds(30));
  EXPECT_NE(rx.find("+BRSF: 495"), std::string::npos) << rx;
  EXPECT_EQ(slurp(ds.out_file), "AT+BRSF=127\r") << "B's line, whole and alone, on the framework's data channel";
  EXPECT_TRUE(a.wait_log("BTAPP_AgHandleEvents: AT text, 12 bytes to the framework", seconds(5)) ||
              a.wait_log("Data channel not up yet. Enqueuing...", seconds(5)))
      << "A's log gives the line's length, never its text";
  EXPECT_EQ(a.log().find("AT+BRSF=127"), std::string::npos);

  // SCO on its own subsystem: A opens the audio (btvirt completes it for the initiator),
  // asks again (up at once) and closes it.
  ASSERT_EQ(run_vexctl(a.pid(), "-t 30000 ag-audio-on " + addr_b + " wait VEXIF_CONNECT_RSP ag-audio-on " + addr_b +
                                    " wait VEXIF_CONNECT_RSP ag-audio-off wait VEXIF_DISCONNECT_IND",
                       &out),
            0)
      << out;
  size_t n_up = 0;
  for (size_t p = out.find("EVT SCO UP"); p != std::string::npos; p = out.find("EVT SCO UP", p + 1)) ++n_up;
  EXPECT_EQ(n_up, 2u) << out;
  EXPECT_NE(out.find("EVT SCO DOWN"), std::string::npos) << out;
  EXPECT_TRUE(a.wait_log("SCO LINK IS UP", seconds(5))) << "the media path is told";
}

}  // namespace
