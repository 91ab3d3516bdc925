// Two stack shells on two virtual controllers of one btvirt: device up, local settings
// and EIR, inquiry, remote name, an ACL link with its queries, a refused sniff request,
// and the disconnection. A missing or late line fails the test.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "fake_controller.h"
#include "kit_hex.h"
#include "kit_process.h"
#include "platform_tree.h"

using kit::field;

// On a failure the shells' logs go into the test's output, so that a failure seen once
// under load can be read afterwards.
struct LogsOnFailure {
  std::vector<std::string> logs;
  const kit::Btvirt *btvirt = nullptr;
  ~LogsOnFailure() {
    if (!::testing::Test::HasFailure()) return;
    if (btvirt && !btvirt->alive())
      std::printf("---- btvirt (pid %d) has ended during the test: the emulator crashed (see the kernel log)\n",
                  int(btvirt->pid()));
    for (const auto &l : logs) {
      std::string text = read_file_abs(l);
      if (text.size() > 20000) text = text.substr(text.size() - 20000);
      std::printf("---- %s (end)\n%s\n", l.c_str(), text.c_str());
    }
  }
};
using kit::StackShell;


TEST(BtmSystem, TwoShellsOnBtvirt) {
  PlatformTree tree;
  kit::Btvirt btvirt;
  LogsOnFailure dump{{tree.root() + "/A/log", tree.root() + "/B/log", tree.root() + "/A/stderr",
                      tree.root() + "/B/stderr"},
                     &btvirt};
  ASSERT_TRUE(btvirt.ok()) << "btvirt (bluez-test-tools) is needed";
  kit::Bridge bridge_a(btvirt.socket_path(), tree.root() + "/ttyA");
  kit::Bridge bridge_b(btvirt.socket_path(), tree.root() + "/ttyB");
  ASSERT_TRUE(bridge_a.ok() && bridge_b.ok()) << "socat is needed";
  StackShell a(bridge_a.link(), tree.root() + "/A");
  StackShell b(bridge_b.link(), tree.root() + "/B");
  ASSERT_NE(a.expect("ready"), "");
  ASSERT_NE(b.expect("ready"), "");

  // 1. Device up on both.
  a.send("reset");
  b.send("reset");
  std::string up_a = a.expect("device up");
  std::string up_b = b.expect("device up");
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

  // 3. B's inquiry finds A once. It asks for one response, so the stack ends it with
  // Inquiry Cancel right after A's result: btvirt can crash at an inquiry's full length
  // (docs/btm.md).
  EXPECT_EQ(b.cmd("inquiry 3 1", "inquiry"), "inquiry status=1");
  std::string res = b.expect("inq result addr=" + addr_a);
  ASSERT_NE(res, "");
  EXPECT_EQ(field(res, "class"), "5A020C");
  EXPECT_EQ(field(res, "eir_uuid"), "0000000000000C00");  // bits 10 and 11
  EXPECT_EQ(field(res, "complete"), "1");
  EXPECT_EQ(field(res, "eir_name"), "Alpha");
  EXPECT_EQ(b.expect("inq complete"), "inq complete status=0 num=1");
  int reports = 0;
  for (const auto &l : b.seen()) reports += l.rfind("inq result addr=" + addr_a, 0) == 0 ? 1 : 0;
  EXPECT_EQ(reports, 1);

  // 4. Remote name.
  EXPECT_EQ(b.cmd("rname " + addr_a, "rname started"), "rname started status=1");
  EXPECT_EQ(b.expect("rname status"), "rname status=0 name=Alpha");
  // The name A's inquiry result carried.
  EXPECT_EQ(b.cmd("eirname " + addr_a, "eirname"), "eirname addr=" + addr_a + " found=1 name=Alpha");
  EXPECT_EQ(b.cmd("eirname 00:00:00:00:00:01", "eirname"), "eirname addr=00:00:00:00:00:01 found=0 name=");

  // 5. B connects.
  EXPECT_EQ(b.cmd("connect " + addr_a, "connect"), "connect sent=1");
  EXPECT_EQ(b.expect("link up"), "link up addr=" + addr_a + " role=master");
  EXPECT_EQ(a.expect("link up"), "link up addr=" + addr_b + " role=slave");
  std::string lb = b.cmd("link " + addr_a, "link status");
  EXPECT_EQ(field(lb, "pkt_types"), "0x331E");
  EXPECT_EQ(field(lb, "max_payload"), "27");
  EXPECT_EQ(field(lb, "role"), "0");
  EXPECT_EQ(field(lb, "features"), field(up_a, "features"));
  EXPECT_EQ(field(lb, "lmp_version"), field(up_a, "lmp_version"));
  EXPECT_EQ(field(lb, "manufacturer"), field(up_a, "manufacturer"));
  EXPECT_EQ(field(a.cmd("link " + addr_b, "link status"), "role"), "1");
  EXPECT_EQ(b.cmd("rssi " + addr_a, "rssi started"), "rssi started status=1");
  EXPECT_EQ(field(b.expect("rssi status"), "status"), "0");
  EXPECT_EQ(b.cmd("lq " + addr_a, "lq started"), "lq started status=1");
  EXPECT_EQ(field(b.expect("lq status"), "status"), "10");

  // 6. Sniff: refused by btvirt, the mode stays active, the next request is accepted.
  EXPECT_EQ(b.cmd("sniff " + addr_a + " 800 400 4 1", "sniff"), "sniff status=1");
  std::string pm = b.expect("pm event");
  EXPECT_EQ(field(pm, "event"), "6");
  EXPECT_EQ(field(pm, "hci_status"), "0x01");
  EXPECT_EQ(b.cmd("pmode " + addr_a, "pmode"), "pmode status=0 mode=0");
  EXPECT_EQ(b.cmd("sniff " + addr_a + " 800 400 4 1", "sniff"), "sniff status=1");
  EXPECT_NE(b.expect("pm event"), "");

  // 7. Disconnect.
  EXPECT_EQ(b.cmd("disconnect " + addr_a, "disconnect"), "disconnect status=0");
  EXPECT_EQ(b.expect("link down"), "link down addr=" + addr_a);
  EXPECT_EQ(a.expect("link down"), "link down addr=" + addr_b);
  EXPECT_EQ(field(b.cmd("link " + addr_a, "link status"), "busy"), "0");
  EXPECT_EQ(field(a.cmd("link " + addr_b, "link status"), "busy"), "0");
}

// The shell against the fake controller: a link comes up, enters sniff (Sniff Mode with the
// requested intervals, Mode Change, user event 2 with the interval) and leaves it (Exit
// Sniff Mode, Mode Change, user event 0), and BTM_ReadPowerMode follows.
TEST(BtmFakeController, SniffEnteredAndLeft) {
  const std::string peer = "11:22:33:44:55:66";
  PlatformTree tree;
  fakectl::FakeController fc;
  ASSERT_TRUE(fc.open_capture(tree.root() + "/fake.btsnoop"));
  ASSERT_TRUE(fc.open_pty());
  StackShell sh(fc.tty_path(), tree.root() + "/shell");
  ASSERT_NE(sh.expect("ready"), "");
  sh.send("reset");
  std::string up = sh.expect("device up");
  ASSERT_NE(up, "");
  EXPECT_NE(field(up, "ctrl_acl_types"), "0x0000") << up;
  ASSERT_NE(sh.expect("reset done"), "");
  sh.send("connect " + peer);
  EXPECT_EQ(sh.expect("link up"), "link up addr=" + peer + " role=master");

  EXPECT_EQ(sh.cmd("sniff " + peer + " 800 400 4 1", "sniff status"), "sniff status=1");
  ASSERT_TRUE(fc.wait_command(0x0803));
  auto sniff = fc.commands(0x0803);
  ASSERT_EQ(sniff.size(), 1u);
  EXPECT_EQ(kit::hex(sniff[0].params), "01 00 20 03 90 01 04 00 01 00") << "handle 1, 800, 400, 4, 1";
  EXPECT_EQ(sh.expect("pm event"), "pm event addr=" + peer + " event=5 value=0 hci_status=0x00") << "pending";
  EXPECT_EQ(sh.expect("pm event"), "pm event addr=" + peer + " event=2 value=800 hci_status=0x00");
  EXPECT_EQ(sh.cmd("pmode " + peer, "pmode"), "pmode status=0 mode=2");

  EXPECT_EQ(sh.cmd("active " + peer, "active status"), "active status=1");
  ASSERT_TRUE(fc.wait_command(0x0804));
  auto exit_sniff = fc.commands(0x0804);
  ASSERT_EQ(exit_sniff.size(), 1u);
  EXPECT_EQ(kit::hex(exit_sniff[0].params), "01 00");
  EXPECT_EQ(sh.expect("pm event"), "pm event addr=" + peer + " event=5 value=0 hci_status=0x00") << "pending";
  EXPECT_EQ(sh.expect("pm event"), "pm event addr=" + peer + " event=0 value=0 hci_status=0x00");
  EXPECT_EQ(sh.cmd("pmode " + peer, "pmode"), "pmode status=0 mode=0");
}

// A page that fails: the controller takes Create Connection and ends it with Connection
// Complete status 0x04 (page timeout); the shell reports the failed page, no link comes
// up, and the next page goes out.
TEST(BtmFakeController, FailedPageIsReported) {
  const std::string absent = "11:22:33:44:55:66", peer = "11:22:33:44:55:77";
  PlatformTree tree;
  fakectl::FakeController fc;
  std::string err;
  auto rules = fakectl::parse_script("expect 0405\nanswer bare\nthen 03 04 00 00 66 55 44 33 22 11 01 00\n", &err);
  ASSERT_TRUE(rules) << err;
  fc.add_rules(std::move(*rules));
  ASSERT_TRUE(fc.open_pty());
  StackShell sh(fc.tty_path(), tree.root() + "/shell");
  ASSERT_NE(sh.expect("ready"), "");
  sh.send("reset");
  ASSERT_NE(sh.expect("reset done"), "");
  EXPECT_EQ(sh.cmd("connect " + absent, "connect"), "connect sent=1");
  EXPECT_EQ(sh.expect("page failed"), "page failed addr=" + absent + " hci_status=0x04");
  EXPECT_NE(field(sh.cmd("link " + absent, "link status"), "status"), "0") << "no link to the absent peer";
  // The page is over: a page to another peer goes out and, answered as usual, brings a link.
  sh.send("connect " + peer);
  EXPECT_EQ(sh.expect("link up"), "link up addr=" + peer + " role=master");
  for (const std::string &l : sh.seen()) EXPECT_EQ(l.find("page failed addr=" + peer), std::string::npos) << l;
}
