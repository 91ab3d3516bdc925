// Dial-up networking in vexd A on btvirt, driven only by vexctl in A's network namespace,
// with the modem link on its AF_UNIX stand-in where a fake modem (tests/rig/fake_modem)
// records what it gets, answers a dial with CONNECT and then echoes. Stack shell B plays
// the dial-up client: it finds A's DUN record, pairs, connects, dials and reads the
// rewritten CONNECT line; the modem echoes B's next line back to it.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kit_process.h"
#include "kit_shell_pair.h"
#include "kit_wait.h"
#include "platform_tree.h"

namespace {

using std::chrono::seconds;

std::vector<std::string> vexctl_argv(pid_t vexd, const std::string &args) {
  std::vector<std::string> v{"nsenter", "-t", std::to_string(vexd), "-n", build_path("tools/vexctl/vexctl")};
  std::istringstream in(args);
  for (std::string w; in >> w;) v.push_back(w);
  return v;
}

std::string upper(std::string s) {
  for (char &c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}
std::string lower(std::string s) {
  for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

TEST(DgSystem, DialUpThroughTheFakeModem) {
  kit::Btvirt bt;
  if (!bt.ok()) GTEST_SKIP() << "btvirt is needed";
  PlatformTree tree;
  const std::string ra = tree.root() + "/A", rb = tree.root() + "/B";
  kit::Bridge bra(bt.socket_path(), tree.root() + "/ttyA"), brb(bt.socket_path(), tree.root() + "/ttyB");
  ASSERT_TRUE(bra.ok() && brb.ok()) << "socat is needed";
  kit::lay_vexd_tree(ra);
  {
    std::ofstream(ra + "/dev/__properties__/service.zelk.bt.activation") << "1";
    std::ofstream(ra + "/dev/__properties__/service.zelk.bt.module_mask") << "0x050401F2 0x00000040";
    std::ofstream(ra + "/dev/__properties__/service.zelk.bt.modem_link") << "unix";
  }
  run_command("mkdir -p '" + ra + "/dev/socket'");
  const std::string modem_rec = tree.root() + "/modem.rec";
  kit::Process modem;
  kit::Process::Spec ms;
  ms.argv = {build_path("tests/rig/fake_modem/fake_modem"), ra + "/dev/socket/btmodem", modem_rec};
  ms.lines = true;
  ASSERT_TRUE(modem.start(ms));
  ASSERT_FALSE(modem.expect("fake_modem: ready", seconds(10)).empty());

  kit::Vexd::Options o;
  o.root = ra;
  o.tty = bra.link();
  o.args = {"-hb", "921600"};
  kit::Vexd a(o);
  ASSERT_TRUE(a.started());
  ASSERT_TRUE(a.wait_prop("service.zelk.bt.srv_active", "1", seconds(60))) << a.log();

  kit::StackShell b(brb.link(), rb);
  ASSERT_FALSE(b.expect("ready", seconds(60)).empty());
  EXPECT_EQ(b.cmd("dm enable", "dm enable"), "dm enable status=0");
  const std::string en = b.expect("dm ENABLE", seconds(60));
  const std::string addr_b = kit::field(en, "addr");
  ASSERT_FALSE(addr_b.empty()) << en;

  std::string out;
  ASSERT_EQ(run_command("nsenter -t " + std::to_string(a.pid()) + " -n " + build_path("tools/vexctl/vexctl") +
                            " -t 30000 local-info wait LOCAL_INFO unregister DTUN 2>&1",
                        &out),
            0)
      << out;
  const size_t at = out.find("addr=");
  ASSERT_NE(at, std::string::npos) << out;
  const std::string addr_a = upper(out.substr(at + 5, 17));

  // The framework: confirmations answered, visible, the three DUN servers up; then it waits
  // for the connection and its end.
  kit::Process ctl;
  kit::Process::Spec cs;
  cs.argv = vexctl_argv(a.pid(), "-t 90000 framework ssp=accept authorize=accept mode 2 dun-enable wait VEXIF_DG_ENABLE_EVT "
                                 "wait VEXIF_DG_OPEN_EVT wait VEXIF_DG_CLOSE_EVT");
  cs.lines = true;
  ASSERT_TRUE(ctl.start(cs));
  EXPECT_FALSE(ctl.expect("DUN LISTEN id=5", seconds(30)).empty()) << a.log();
  EXPECT_FALSE(ctl.expect("DUN LISTEN id=7", seconds(30)).empty());
  ASSERT_FALSE(ctl.expect("DUN ENABLE", seconds(30)).empty()) << a.log();

  EXPECT_EQ(b.cmd("dm search 0 2", "dm search"), "dm search posted");
  EXPECT_FALSE(b.expect("dm DISC_RES addr=" + addr_a, seconds(40)).empty());
  EXPECT_EQ(b.expect("dm DISC_CMPL", seconds(40)), "dm DISC_CMPL");
  EXPECT_EQ(b.cmd("dun find 1103 " + addr_a, "dun find"), "dun find result=0");
  const std::string found = b.expect("dun found", seconds(30));
  ASSERT_EQ(kit::field(found, "found"), "1") << found;
  const std::string scn = kit::field(found, "scn");
  const std::string conn = b.cmd("dun connect 1103 " + addr_a + " " + scn + " 0", "dun connect");
  const std::string h = kit::field(conn, "handle");
  ASSERT_EQ(kit::field(conn, "result"), "0") << conn;
  ASSERT_FALSE(b.expect("dm SP_CFM_REQ addr=" + addr_a, seconds(30)).empty());
  EXPECT_NE(b.cmd("dm confirm " + addr_a + " yes", "dm confirm"), "");
  ASSERT_FALSE(b.expect("port mgmt handle=" + h + " code=0", seconds(40)).empty()) << a.log();
  EXPECT_EQ(ctl.expect("DUN OPEN", seconds(30)), "DUN OPEN addr=" + lower(addr_b) + " id=5 redirected=0") << a.log();

  // The dial reaches the modem; its CONNECT comes back rewritten; then the modem echoes.
  EXPECT_EQ(kit::field(b.cmd("port at " + h + " ATD*99#", "port at handle"), "result"), "0");
  const std::string rx = b.expect("port at rx handle=" + h + " line=", seconds(30));
  EXPECT_NE(rx.find("CONNECT 115200"), std::string::npos) << rx << a.log();
  EXPECT_TRUE(kit::wait_file_contains(modem_rec, "ATD*99#\r", seconds(10)));
  EXPECT_EQ(kit::field(b.cmd("port at " + h + " ~hello", "port at handle"), "result"), "0");
  EXPECT_NE(b.expect("port at rx handle=" + h + " line=", seconds(30)).find("~hello"), std::string::npos);
  EXPECT_EQ(a.log().find("ATD*99#"), std::string::npos) << "no data byte in A's log";

  EXPECT_NE(b.cmd("dun close " + h, "dun close"), "");
  EXPECT_EQ(ctl.expect("DUN CLOSE", seconds(30)), "DUN CLOSE id=5 redirected=0") << a.log();
}

}  // namespace
