// Dial-up networking and the serial port in vexd A on btvirt, driven only by vexctl in A's
// network namespace, with the modem link on its AF_UNIX stand-in where a fake modem
// (tests/rig/fake_modem) records what it gets, answers a dial with CONNECT and then echoes.
// Stack shell B plays the peer: for DUN it finds A's record, pairs, connects, dials and
// reads the rewritten CONNECT line, and the modem echoes its next line; for SPP it connects
// to the framework's serial port server and lines go both ways through the data channel.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <boost/crc.hpp>
#include <cctype>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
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

// vexd A (DG in its mask, the modem on its stand-in, a fake modem bound) and stack shell B on
// one btvirt, B enabled and A's address read.
struct Rig {
  kit::Btvirt bt;
  PlatformTree tree;
  std::string ra = tree.root() + "/A", rb = tree.root() + "/B";
  std::string modem_rec = tree.root() + "/modem.rec";
  std::unique_ptr<kit::Bridge> bra, brb;
  kit::Process modem;
  std::unique_ptr<kit::Vexd> a;
  std::unique_ptr<kit::StackShell> b;
  std::string addr_a, addr_b;
  std::string modem_link = "unix";
  bool redirect = false;  // the serial port nodes, "BtPort" listed in "/proc/devices"
  bool listed = true;     // with redirect: whether "/proc/devices" lists the driver
  bool capture = false;   // A writes its btsnoop capture under mnt/sdcard

  // False (with a failure) when a part did not come up.
  bool up() {
    bra = std::make_unique<kit::Bridge>(bt.socket_path(), tree.root() + "/ttyA");
    brb = std::make_unique<kit::Bridge>(bt.socket_path(), tree.root() + "/ttyB");
    if (!bra->ok() || !brb->ok()) {
      ADD_FAILURE() << "socat is needed";
      return false;
    }
    kit::lay_vexd_tree(ra);
    std::ofstream(ra + "/dev/__properties__/service.zelk.bt.activation") << "1";
    // The glue's event lines: the modem reader's marks.
    std::ofstream(ra + "/dev/__properties__/service.zelk.bt.TRC_BTAPP") << "5";
    if (capture) std::filesystem::create_directories(ra + "/mnt/sdcard");
    std::ofstream(ra + "/dev/__properties__/service.zelk.bt.module_mask") << "0x050401F2 0x00000040";
    if (!modem_link.empty()) std::ofstream(ra + "/dev/__properties__/service.zelk.bt.modem_link") << modem_link;
    run_command("mkdir -p '" + ra + "/dev/socket' '" + ra + "/proc'");
    if (redirect) {
      std::ofstream(ra + "/dev/__properties__/service.zelk.bt.btport_redir_on") << "1";
      std::ofstream(ra + "/proc/devices") << "Character devices:\n  1 mem\n" << (listed ? "250 BtPort\n" : "")
                                          << "\nBlock devices:\n  8 sd\n";
    }
    kit::Process::Spec ms;
    ms.argv = {build_path("tests/rig/fake_modem/fake_modem"), ra + "/dev/socket/btmodem", modem_rec};
    ms.lines = true;
    if (!modem.start(ms) || modem.expect("fake_modem: ready", seconds(10)).empty()) {
      ADD_FAILURE() << "the fake modem did not start";
      return false;
    }
    kit::Vexd::Options o;
    o.root = ra;
    o.tty = bra->link();
    o.args = {"-hb", "921600"};
    a = std::make_unique<kit::Vexd>(o);
    if (!a->started() || !a->wait_prop("service.zelk.bt.srv_active", "1", seconds(60))) {
      ADD_FAILURE() << a->log();
      return false;
    }
    b = std::make_unique<kit::StackShell>(brb->link(), rb);
    if (b->expect("ready", seconds(60)).empty()) return false;
    EXPECT_EQ(b->cmd("dm enable", "dm enable"), "dm enable status=0");
    addr_b = kit::field(b->expect("dm ENABLE", seconds(60)), "addr");
    std::string out;
    EXPECT_EQ(run_command("nsenter -t " + std::to_string(a->pid()) + " -n " + build_path("tools/vexctl/vexctl") +
                              " -t 30000 local-info wait LOCAL_INFO unregister DTUN 2>&1",
                          &out),
              0)
        << out;
    const size_t at = out.find("addr=");
    if (addr_b.empty() || at == std::string::npos) {
      ADD_FAILURE() << out;
      return false;
    }
    addr_a = upper(out.substr(at + 5, 17));
    return true;
  }
  // A second peer shell C on the same btvirt, enabled; false when it did not come up.
  std::unique_ptr<kit::Bridge> brc;
  std::unique_ptr<kit::StackShell> c;
  bool up_c() {
    brc = std::make_unique<kit::Bridge>(bt.socket_path(), tree.root() + "/ttyC");
    if (!brc->ok()) return false;
    c = std::make_unique<kit::StackShell>(brc->link(), tree.root() + "/C");
    if (c->expect("ready", seconds(60)).empty()) return false;
    EXPECT_EQ(c->cmd("dm enable", "dm enable"), "dm enable status=0");
    return !c->expect("dm ENABLE", seconds(60)).empty();
  }
  // B (or another shell) finds A (visible after the framework's mode 2) and the channel of
  // UUID's record.
  std::string find_scn(const std::string &uuid, kit::StackShell *peer = nullptr) {
    kit::StackShell *b = peer != nullptr ? peer : this->b.get();
    EXPECT_EQ(b->cmd("dm search 0 2", "dm search"), "dm search posted");
    EXPECT_FALSE(b->expect("dm DISC_RES addr=" + addr_a, seconds(40)).empty());
    EXPECT_EQ(b->expect("dm DISC_CMPL", seconds(40)), "dm DISC_CMPL");
    EXPECT_EQ(b->cmd("dun find " + uuid + " " + addr_a, "dun find"), "dun find result=0");
    const std::string found = b->expect("dun found", seconds(30));
    EXPECT_EQ(kit::field(found, "found"), "1") << found;
    return kit::field(found, "scn");
  }
  // B connects to the channel of UUID's record, pairing on the way; the port handle, "" when
  // the port did not come up.
  std::string connect(const std::string &uuid, kit::StackShell *peer = nullptr) {
    kit::StackShell *b = peer != nullptr ? peer : this->b.get();
    const std::string scn = find_scn(uuid, b);
    const std::string conn = b->cmd("dun connect " + uuid + " " + addr_a + " " + scn + " 0", "dun connect");
    const std::string h = kit::field(conn, "handle");
    EXPECT_EQ(kit::field(conn, "result"), "0") << conn;
    EXPECT_FALSE(b->expect("dm SP_CFM_REQ addr=" + addr_a, seconds(30)).empty());
    EXPECT_NE(b->cmd("dm confirm " + addr_a + " yes", "dm confirm"), "");
    if (b->expect("port mgmt handle=" + h + " code=0", seconds(40)).empty()) {
      ADD_FAILURE() << a->log();
      return "";
    }
    return h;
  }
  // The framework as a shell (requests sent to it line by line): SSP and authorization
  // answered, visible.
  void framework_shell(kit::Process *ctl) {
    kit::Process::Spec cs;
    cs.argv = vexctl_argv(a->pid(), "-t 90000 shell");
    cs.lines = true;
    cs.stdin_pipe = true;
    cs.err_file = tree.root() + "/shell.err";
    ASSERT_TRUE(ctl->start(cs));
    ASSERT_NE(ctl->expect("REGISTER DTUN status 0", seconds(30)), "");
    ctl->send("framework ssp=accept authorize=accept");
    ctl->send("mode 2");
  }
  // The test subsystem turns A's capture on ("01") or off ("00", which closes the file).
  void set_capture(const char *on) {
    std::string out;
    EXPECT_EQ(run_command("nsenter -t " + std::to_string(a->pid()) + " -n " + build_path("tools/vexctl/vexctl") +
                              " -t 30000 attach TEST send 0x1165 " + on + " 00 00 00 wait 0x11ED 1 unregister TEST 2>&1",
                          &out),
              0)
        << out;
  }
  std::string capture_file() const {
    std::string cap;
    for (auto &e : std::filesystem::directory_iterator(ra + "/mnt/sdcard"))
      if (e.path().extension() == ".cfa") cap = e.path().string();
    return cap;
  }
  // The RFCOMM modem status commands A sent, one line each: "fc rtc rtr ic dv".
  std::string a_msc_commands() const {
    std::string out;
    run_command("tshark -r '" + capture_file() + "' -Y 'btrfcomm.mcc.cmd == 0x38 && btrfcomm.mcc.cr == 1 && "
                "hci_h4.direction == 0' -T fields -E separator=' ' -e btrfcomm.msc.fc "
                "-e btrfcomm.msc.rtc -e btrfcomm.msc.rtr -e btrfcomm.msc.ic -e btrfcomm.msc.dv 2>/dev/null",
                &out);
    return out;
  }
  // The framework client: SSP and authorization answered, visible, then ARGS.
  void framework(kit::Process *ctl, const std::string &args) {
    kit::Process::Spec cs;
    cs.argv = vexctl_argv(a->pid(), "-t 90000 framework ssp=accept authorize=accept mode 2 " + args);
    cs.lines = true;
    ASSERT_TRUE(ctl->start(cs));
  }
};

TEST(DgSystem, DialUpThroughTheFakeModem) {
  Rig r;
  if (!r.bt.ok()) GTEST_SKIP() << "btvirt is needed";
  r.capture = true;
  ASSERT_TRUE(r.up());
  kit::Vexd &a = *r.a;
  kit::StackShell &b = *r.b;
  const std::string &addr_b = r.addr_b;
  r.set_capture("01");

  // The framework, a shell: confirmations and authorizations answered, visible, the three
  // DUN servers up.
  kit::Process ctl;
  r.framework_shell(&ctl);
  ctl.send("dun-enable");
  for (const char *id : {"5", "6", "7"})
    EXPECT_FALSE(ctl.expect(std::string("DUN LISTEN id=") + id, seconds(30)).empty()) << id << a.log();
  ASSERT_FALSE(ctl.expect("DUN ENABLE", seconds(30)).empty()) << a.log();

  const std::string h = r.connect("1103");
  ASSERT_FALSE(h.empty());
  EXPECT_EQ(ctl.expect("DUN OPEN", seconds(30)), "DUN OPEN addr=" + lower(addr_b) + " id=5 redirected=0") << a.log();
  ctl.send("dun-lines 8 8");
  EXPECT_TRUE(a.wait_log("DTR and RTS raised towards the peer (app 5)", seconds(5)));
  // DTR and RTS raised at the open, and CD when the framework raises it, reach B (RFCOMM may
  // carry them in one line-status change).
  std::string events;
  for (int i = 0; i < 4 && events.find("DCD_ON") == std::string::npos; ++i)
    events += b.expect("port event handle=" + h + " events=", seconds(30)) + "\n";
  EXPECT_NE(events.find("CTS_ON"), std::string::npos) << events;
  EXPECT_NE(events.find("DCD_ON"), std::string::npos) << events << a.log();

  // The dial reaches the modem; its CONNECT comes back rewritten; then the modem echoes.
  EXPECT_EQ(kit::field(b.cmd("port at " + h + " ATD*99#", "port at handle"), "result"), "0");
  const std::string rx = b.expect("port at rx handle=" + h + " line=", seconds(30));
  EXPECT_NE(rx.find("CONNECT 115200"), std::string::npos) << rx << a.log();
  EXPECT_TRUE(kit::wait_file_contains(r.modem_rec, "ATD*99#\r", seconds(10)));
  EXPECT_EQ(kit::field(b.cmd("port at " + h + " ~hello", "port at handle"), "result"), "0");
  EXPECT_NE(b.expect("port at rx handle=" + h + " line=", seconds(30)).find("~hello"), std::string::npos);
  EXPECT_EQ(a.log().find("ATD*99#"), std::string::npos) << "no data byte in A's log";

  // A flood while B holds its receiving side (RFCOMM flow off): B's bytes go to the modem
  // and come back echoed, A's queue towards B stops the modem's reader above 9 buffers; B
  // reading again drains it, the reader goes on at 6, and the echo arrives whole, in order.
  constexpr unsigned kFlood = 64 * 1024;
  EXPECT_EQ(kit::field(b.cmd("port flow " + h + " off", "port flow"), "result"), "0");
  EXPECT_EQ(b.cmd("port send " + h + " " + std::to_string(kFlood) + " 41", "port send handle"),
            "port send handle=" + h + " bytes=" + std::to_string(kFlood));
  const std::string sent = b.expect("port send ", seconds(60));
  EXPECT_EQ(sent.rfind("port send done", 0), 0u) << sent;
  EXPECT_TRUE(a.wait_log("Above the High Water Mark - stop reading, q count = 10", seconds(30))) << a.log();
  EXPECT_EQ(a.log().find("Under the High Water Mark"), std::string::npos) << "resumed while B held the link";
  EXPECT_EQ(b.cmd("port recv " + h + " " + std::to_string(kFlood), "port recv handle"),
            "port recv handle=" + h + " bytes=" + std::to_string(kFlood));
  EXPECT_EQ(kit::field(b.cmd("port flow " + h + " on", "port flow"), "result"), "0");
  EXPECT_EQ(b.expect("port recv ", seconds(60)),
            "port recv done handle=" + h + " bytes=" + std::to_string(kFlood) + " crc=" + kit::field(sent, "crc"))
      << a.log();
  EXPECT_TRUE(a.wait_log("Under the High Water Mark - start reading, q count = 6", seconds(10))) << a.log();

  // One line changed by the framework (CD dropped): one modem status command from A. A DUN
  // port opens with DTR, RTS and CD on (A's first command), so the framework's CD raise at
  // the open changed nothing on the air.
  ctl.send("dun-lines 8 0");
  std::string lines;
  for (std::string l = "-"; !l.empty() && lines.find("DCD_CHANGE") == std::string::npos;)
    lines += (l = b.expect("port event handle=" + h + " events=", seconds(30))) + "\n";
  EXPECT_NE(lines.find("DCD_CHANGE"), std::string::npos) << lines << a.log();
  EXPECT_EQ(lines.find("DCD_ON"), std::string::npos) << lines;
  r.set_capture("00");
  // "fc rtc rtr ic dv", in order (B's link is A's only one): before the drop every command has
  // CD on (the open's lines may go in one command or, under load, in more); the drop is one
  // command, the last.
  const std::string msc = r.a_msc_commands();
  const std::string drop = "0x00 0x01 0x01 0x00 0x00\n";
  ASSERT_GE(msc.size(), drop.size()) << msc;
  EXPECT_EQ(msc.substr(msc.size() - drop.size()), drop) << msc;
  const std::string before = msc.substr(0, msc.size() - drop.size());
  EXPECT_FALSE(before.empty()) << msc;
  for (size_t at = 0; at < before.size();) {
    const size_t nl = before.find('\n', at);
    EXPECT_EQ(before.substr(at, nl - at), "0x00 0x01 0x01 0x00 0x01") << msc;
    at = nl == std::string::npos ? before.size() : nl + 1;
  }

  // A second DUN link, from C while B's is up, opens on the next server without the modem
  // B's link holds: logged, and no DTR/RTS for it.
  ASSERT_TRUE(r.up_c()) << "the second peer did not come up";
  const std::string hc = r.connect("1103", r.c.get());
  ASSERT_FALSE(hc.empty());
  EXPECT_TRUE(a.wait_log("modem held by app 5, app 6 gets none", seconds(30))) << a.log();
  const std::string second = ctl.expect("DUN OPEN", seconds(30));
  EXPECT_NE(second.find(" id=6 redirected=0"), std::string::npos) << second;
  EXPECT_EQ(a.log().find("DTR and RTS raised towards the peer (app 6)"), std::string::npos);

  EXPECT_NE(b.cmd("dun close " + h, "dun close"), "");
  EXPECT_EQ(ctl.expect("DUN CLOSE", seconds(30)), "DUN CLOSE id=5 redirected=0") << a.log();
  EXPECT_NE(r.c->cmd("dun close " + hc, "dun close"), "");
  ctl.close_stdin();
  ctl.wait(seconds(20));
}

// Without a modem (the default Phonet link, which this host lacks) the connection stays up
// with no modem and no DTR/RTS.
TEST(DgSystem, DialUpWithoutModemKeepsTheLink) {
  Rig r;
  if (!r.bt.ok()) GTEST_SKIP() << "btvirt is needed";
  r.modem_link = "";
  ASSERT_TRUE(r.up());
  kit::StackShell &b = *r.b;
  kit::Process ctl;
  r.framework(&ctl, "dun-enable wait VEXIF_DG_ENABLE_EVT wait VEXIF_DG_OPEN_EVT wait VEXIF_DG_CLOSE_EVT");
  ASSERT_FALSE(ctl.expect("DUN ENABLE", seconds(30)).empty()) << r.a->log();
  const std::string h = r.connect("1103");
  ASSERT_FALSE(h.empty());
  EXPECT_FALSE(ctl.expect("DUN OPEN", seconds(30)).empty());
  EXPECT_TRUE(r.a->wait_log("Phonet socket open failed", seconds(10))) << r.a->log();
  EXPECT_EQ(kit::field(b.cmd("port at " + h + " ATD*99#", "port at handle"), "result"), "0") << "the link stays";
  EXPECT_EQ(r.a->log().find("DTR and RTS raised"), std::string::npos) << "no DTR/RTS";
  EXPECT_NE(b.cmd("dun close " + h, "dun close"), "");
  EXPECT_EQ(ctl.expect("DUN CLOSE", seconds(30)), "DUN CLOSE id=5 redirected=0");
}

TEST(DgSystem, SerialPortLinesBothWaysThroughTheDataChannel) {
  Rig r;
  if (!r.bt.ok()) GTEST_SKIP() << "btvirt is needed";
  ASSERT_TRUE(r.up());
  kit::Vexd &a = *r.a;
  kit::StackShell &b = *r.b;

  kit::Process ctl;
  r.framework(&ctl, "spp-listen 0 SerialA wait VEXIF_DG_LISTEN_EVT wait VEXIF_DG_OPEN_EVT "
                    "wait VEXIF_DG_CLOSE_EVT");
  ASSERT_FALSE(ctl.expect("SPP LISTEN id=0", seconds(30)).empty()) << a.log();

  const std::string h = r.connect("1101");
  ASSERT_FALSE(h.empty());
  EXPECT_EQ(ctl.expect("SPP OPEN", seconds(30)), "SPP OPEN addr=" + lower(r.addr_b) + " id=0 redirected=0")
      << a.log();

  // The framework's data channel of id 0: B's line arrives on it, its line reaches B.
  kit::Process data;
  kit::Process::Spec ds;
  ds.argv = vexctl_argv(a.pid(), "-t 60000 data-connect SPP:0");
  ds.out_file = r.tree.root() + "/spp.out";
  ds.err_file = r.tree.root() + "/spp.err";
  ds.stdin_pipe = true;
  ASSERT_TRUE(data.start(ds));
  ASSERT_TRUE(kit::wait_file_contains(ds.err_file, "DATA connected", seconds(20))) << a.log();
  EXPECT_EQ(kit::field(b.cmd("port at " + h + " hello-from-B", "port at handle"), "result"), "0");
  EXPECT_TRUE(kit::wait_file_contains(ds.out_file, "hello-from-B\r", seconds(30))) << a.log();
  data.send("\r\nhello-from-A\r\n");
  EXPECT_NE(b.expect("port at rx handle=" + h + " line=", seconds(30)).find("hello-from-A"), std::string::npos);
  EXPECT_EQ(a.log().find("hello-from"), std::string::npos) << "no data byte in A's log";

  // 1 MB from B into the data channel: the RFCOMM flow of the port holds B while the data
  // channel is behind, and every byte arrives in order.
  const size_t head = std::filesystem::file_size(ds.out_file);
  constexpr size_t kBulk = 1 << 20;
  EXPECT_EQ(b.cmd("port send " + h + " " + std::to_string(kBulk) + " 77", "port send handle"),
            "port send handle=" + h + " bytes=" + std::to_string(kBulk));
  const std::string sent = b.expect("port send ", seconds(60));
  EXPECT_EQ(sent.rfind("port send done", 0), 0u) << sent;
  EXPECT_TRUE(kit::wait_in_dir(r.tree.root(), [&] { return std::filesystem::file_size(ds.out_file) >= head + kBulk; },
                               seconds(60)))
      << std::filesystem::file_size(ds.out_file) - head << " bytes arrived\n" << a.log();
  {
    std::string got;
    std::ifstream f(ds.out_file, std::ios::binary);
    f.seekg(static_cast<std::streamoff>(head));
    got.assign(std::istreambuf_iterator<char>(f), {});
    boost::crc_32_type crc;
    crc.process_bytes(got.data(), got.size());
    char want[16];
    std::snprintf(want, sizeof(want), "%08X", crc.checksum());
    EXPECT_EQ(got.size(), kBulk);
    EXPECT_EQ(kit::field(sent, "crc"), want) << "the bytes in order";
  }
  // And 1 MB from the framework to B. The writer is a thread of its own so that a stalled
  // path ends in a failed wait: the data client is stopped before the thread is joined.
  {
    std::string bulk(kBulk - 1, '\0');
    uint32_t x = 0x2545F491;
    for (char &c : bulk) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      c = static_cast<char>(x);
    }
    boost::crc_32_type crc;
    crc.process_bytes(bulk.data(), bulk.size());
    crc.process_byte('\n');  // send() ends it with a line feed
    char want[16];
    std::snprintf(want, sizeof(want), "%08X", crc.checksum());
    EXPECT_EQ(b.cmd("port recv " + h + " " + std::to_string(kBulk), "port recv handle"),
              "port recv handle=" + h + " bytes=" + std::to_string(kBulk));
    std::thread writer([&] { data.send(bulk); });
    const std::string got = b.expect("port recv ", seconds(60));
    if (got.rfind("port recv done", 0) != 0) data.stop(SIGTERM, seconds(5));
    writer.join();
    EXPECT_EQ(got, "port recv done handle=" + h + " bytes=" + std::to_string(kBulk) + " crc=" + want) << a.log();
  }

  EXPECT_NE(b.cmd("dun close " + h, "dun close"), "");
  EXPECT_EQ(ctl.expect("SPP CLOSE", seconds(30)), "SPP CLOSE id=0 redirected=0") << a.log();
}

// Redirection: start-up makes the two nodes; with no driver behind them B's DUN connection
// fails to open and is closed; a fake driver then serves "/dev/BtPort0"; B's next DUN
// connection is redirected to it: the driver's bytes reach B; its local-lines event (5)
// is a modem status command in A's capture, reaches B as a line change and is answered
// {1, 0}; its peer-status event (6), sent only once 5 is answered, is answered with B's
// lines, and again after B raised RI.
TEST(DgSystem, RedirectedDialUpThroughTheSerialPortNode) {
  Rig r;
  if (!r.bt.ok()) GTEST_SKIP() << "btvirt is needed";
  r.redirect = true;
  r.capture = true;
  ASSERT_TRUE(r.up());
  kit::StackShell &b = *r.b;
  r.set_capture("01");
  for (const char *n : {"/dev/BtPort0", "/dev/BtPort1"}) {
    struct stat st {};
    ASSERT_EQ(::stat((r.ra + n).c_str(), &st), 0) << n << r.a->log();
    EXPECT_TRUE(S_ISCHR(st.st_mode)) << n;
    EXPECT_EQ(st.st_rdev, makedev(250, n[11] - '0')) << n;
  }
  kit::Process ctl;
  r.framework(&ctl, "dun-enable wait VEXIF_DG_ENABLE_EVT wait VEXIF_DG_CLOSE_EVT wait VEXIF_DG_OPEN_EVT "
                    "wait VEXIF_DG_CLOSE_EVT");
  ASSERT_FALSE(ctl.expect("DUN ENABLE", seconds(30)).empty()) << r.a->log();
  // No driver behind the node yet: the redirected open fails, and the connection is closed
  // (CLOSE_EVT) rather than reported open without a data path.
  const std::string failed = r.connect("1103");
  ASSERT_FALSE(failed.empty());
  EXPECT_EQ(ctl.expect("DUN ", seconds(30)), "DUN CLOSE id=5 redirected=1") << r.a->log();
  EXPECT_FALSE(b.expect("port mgmt handle=" + failed + " code=", seconds(30)).empty()) << "B's port closed";

  const std::string rec = r.tree.root() + "/driver.rec";
  kit::Process drv;
  kit::Process::Spec dsp;
  dsp.argv = {build_path("tests/rig/fake_btport/fake_btport"), r.ra + "/dev/BtPort0", rec};
  dsp.lines = true;
  dsp.stdin_pipe = true;
  ASSERT_TRUE(drv.start(dsp));
  ASSERT_FALSE(drv.expect("fake_btport: ready", seconds(10)).empty());
  const std::string conn = b.cmd("dun connect 1103 " + r.addr_a + " " + r.find_scn("1103") + " 0", "dun connect");
  const std::string h = kit::field(conn, "handle");
  ASSERT_EQ(kit::field(conn, "result"), "0") << conn;
  ASSERT_FALSE(b.expect("port mgmt handle=" + h + " code=0", seconds(40)).empty()) << r.a->log();
  EXPECT_EQ(ctl.expect("DUN OPEN", seconds(30)), "DUN OPEN addr=" + lower(r.addr_b) + " id=5 redirected=1");
  b.send("port at " + h);  // B reads lines
  EXPECT_NE(b.expect("port at rx handle=" + h + " line=", seconds(30)).find("from-driver"), std::string::npos)
      << r.a->log();
  // Both raised at once: the driver holds 6 until 5 is answered, so each is read.
  ASSERT_TRUE(drv.send("event 5 0x0B") && drv.send("event 6 0"));
  EXPECT_EQ(drv.expect("fake_btport: answer ", seconds(30)), "fake_btport: answer 5 0100000000000000") << r.a->log();
  std::string events;
  for (int i = 0; i < 4 && events.find("DCD_ON") == std::string::npos; ++i)
    events += b.expect("port event handle=" + h + " events=", seconds(30)) + "\n";
  EXPECT_NE(events.find("DCD_ON"), std::string::npos) << events;
  // B's DTR and RTS as A's port holds them: DSR|CTS.
  EXPECT_EQ(drv.expect("fake_btport: answer ", seconds(30)), "fake_btport: answer 6 0100000003000000") << r.a->log();
  EXPECT_EQ(b.cmd("port control " + h + " 5", "port control"), "port control handle=" + h + " result=0");
  EXPECT_TRUE(r.a->wait_log("bta_dg_co_control: RI ON", seconds(30))) << r.a->log();
  ASSERT_TRUE(drv.send("event 6 0"));
  EXPECT_EQ(drv.expect("fake_btport: answer ", seconds(30)), "fake_btport: answer 6 0100000007000000") << r.a->log();
  r.set_capture("00");
  // On A's air: event 5's lines (DTR, RTS and CD) are A's last modem status command, and its
  // only one with CD (the open's DTR and RTS may go before it); event 6 sends none.
  const std::string msc = r.a_msc_commands();
  const std::string kEvent5 = "0x00 0x01 0x01 0x00 0x01\n";
  ASSERT_GE(msc.size(), kEvent5.size()) << msc;
  EXPECT_EQ(msc.substr(msc.size() - kEvent5.size()), kEvent5) << msc;
  EXPECT_EQ(msc.find(" 0x01\n") + 5, msc.size() - 1) << msc;  // the first CD is on the last line
  EXPECT_NE(b.cmd("dun close " + h, "dun close"), "");
  EXPECT_EQ(ctl.expect("DUN CLOSE", seconds(30)), "DUN CLOSE id=5 redirected=1");
}

// The framework's object push and phone book records (add-sdp with their UUIDs) as the peer
// reads them: B's full-range search of each, and A's answers in tshark: the push record's
// formats 01-06 and FF, the phone book's 0x0311 = 3 and repositories (0x0314) = 1, each on
// the channel of its server. (A has redirection on but "/proc/devices" does not list the
// driver: no node is made.)
TEST(DgSystem, ObexRecordsAsThePeerReadsThem) {
  Rig r;
  if (!r.bt.ok()) GTEST_SKIP() << "btvirt is needed";
  r.capture = true;
  r.redirect = true;
  r.listed = false;
  ASSERT_TRUE(r.up());
  EXPECT_TRUE(r.a->wait_log("create_dev_nodes: no BtPort in /proc/devices", seconds(5))) << r.a->log();
  for (const char *n : {"/dev/BtPort0", "/dev/BtPort1"}) EXPECT_FALSE(std::filesystem::exists(r.ra + n)) << n;
  kit::StackShell &b = *r.b;
  r.set_capture("01");
  // The framework: a shell holding DTUN and BTS, a server per record, each record on the
  // channel its server got.
  kit::Process ctl;
  kit::Process::Spec cs;
  cs.argv = vexctl_argv(r.a->pid(), "-t 60000 shell");
  cs.lines = true;
  cs.stdin_pipe = true;
  cs.err_file = r.tree.root() + "/shell.err";
  ASSERT_TRUE(ctl.start(cs));
  ASSERT_NE(ctl.expect("REGISTER DTUN status 0", seconds(30)), "");
  ctl.send("framework ssp=accept authorize=accept");
  ctl.send("mode 2");
  const struct {
    const char *rc, *sock, *fw, *uuid, *name;
  } recs[] = {{"12", "70", "0x00010002", "00001105-0000-1000-8000-00805f9b34fb", "PushA"},
              {"13", "71", "0x00010003", "00001130-0000-1000-8000-00805f9b34fb", "BookA"}};
  std::string scn[2];
  for (int i = 0; i < 2; ++i) {
    ctl.send(std::string("bts-bind ") + recs[i].rc + " " + recs[i].sock);
    const std::string port = kit::field(ctl.expect("BTS BIND_RSP", seconds(30)), "port");
    ctl.send(std::string("bts-listen ") + recs[i].rc + " 0 0 0 " + recs[i].sock + " " + port);
    scn[i] = kit::field(ctl.expect("BTS LISTEN_RSP", seconds(30)), "scn");
    ASSERT_NE(scn[i], "");
    ctl.send(std::string("add-sdp ") + recs[i].rc + " " + recs[i].fw + " " + recs[i].uuid + " " + recs[i].name);
    const std::string rec = ctl.expect("SIG SDP_REC_HANDLE handle=" + std::string(recs[i].fw), seconds(30));
    ASSERT_NE(rec, "") << r.a->log();
    EXPECT_NE(kit::field(rec, "record"), "0x00000000") << rec;
  }
  EXPECT_EQ(b.cmd("dm search 0 2", "dm search"), "dm search posted");
  EXPECT_FALSE(b.expect("dm DISC_RES addr=" + r.addr_a, seconds(40)).empty());
  EXPECT_EQ(b.expect("dm DISC_CMPL", seconds(40)), "dm DISC_CMPL");
  for (const char *cls : {"1105", "112F"}) {
    EXPECT_EQ(b.cmd("sdpssa " + r.addr_a + " " + cls, "sdpssa"), "sdpssa started=1");
    EXPECT_EQ(b.expect("sdp done", seconds(40)), "sdp done status=0x0000") << cls;
  }
  ctl.close_stdin();
  ctl.wait(seconds(20));
  r.set_capture("00");

  const std::string cap = r.capture_file();
  ASSERT_NE(cap, "");
  std::string out;
  ASSERT_EQ(run_command("tshark -r '" + cap + "' -V -Y 'btsdp && hci_h4.direction == 0' 2>/dev/null", &out), 0);
  // tshark's one-line summary of each attribute, by record: a record is the lines after its
  // "Attribute List [" up to the next.
  std::vector<std::string> records;
  {
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);) {
      if (l.find("Attribute List [") != std::string::npos) records.emplace_back();
      const size_t at = l.find("Service Attribute: ");
      if (at != std::string::npos && !records.empty()) records.back() += l.substr(at + 19) + "\n";
    }
  }
  auto record_on = [&](const std::string &chan) {
    for (const std::string &r : records)
      if (r.find("-> RFCOMM:" + chan + " -> OBEX") != std::string::npos) return r;
    return std::string();
  };
  const std::string push = record_on(scn[0]), book = record_on(scn[1]);
  EXPECT_NE(push.find("Service Class ID List (0x1), value = OBEX Object Push\n"), std::string::npos) << push;
  EXPECT_NE(push.find("Service Name (0x100), value = PushA\n"), std::string::npos) << push;
  EXPECT_NE(push.find("(OPP) Supported Formats List (0x303), value = vCard 2.1 vCard 3.0 vCal 1.0 iCal 2.0 vNote "
                      "vMessage AllFormats \n"),
            std::string::npos)
      << push;
  // 0x0311 has no name in tshark for this class; repositories 1 is the local phone book.
  for (const char *want : {"Service Class ID List (0x1), value = Phonebook Access - PSE\n",
                           "Bluetooth Profile Descriptor List (0x9), value = Phonebook Access 1.0\n",
                           "Service Name (0x100), value = BookA\n", "Unknown (0x311), value = 3 \n",
                           "(PBAP) Supported Repositories (0x314), value = LocalPhonebook \n"})
    EXPECT_NE(book.find(want), std::string::npos) << want << "\n" << book;
  std::string mal;
  run_command("tshark -r '" + cap + "' -Y _ws.malformed -T fields -e frame.number 2>/dev/null", &mal);
  EXPECT_EQ(mal, "");
}

}  // namespace
