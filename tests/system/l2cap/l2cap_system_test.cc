// Two stack shells on two virtual controllers of one btvirt, as the device-manager system
// test sets them up: L2CAP channels opened both ways over one link, ping, a refused
// connection, a megabyte each way and both at once (counts and CRC-32 agree), congestion,
// disconnection from each side and the idle time-out dropping the link. A missing or late
// line fails the test.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "kit_process.h"
#include "platform_tree.h"

using kit::field;
using kit::StackShell;

namespace {

struct LogsOnFailure {
  std::vector<std::string> logs;
  ~LogsOnFailure() {
    if (!::testing::Test::HasFailure()) return;
    for (const auto &l : logs) {
      std::string text = read_file_abs(l);
      if (text.size() > 20000) text = text.substr(text.size() - 20000);
      std::printf("---- %s (end)\n%s\n", l.c_str(), text.c_str());
    }
  }
};

constexpr auto kBulk = std::chrono::seconds(120);  // a megabyte through the emulator

}  // namespace

TEST(L2capSystem, TwoShellsOnBtvirt) {
  PlatformTree tree;
  kit::Btvirt btvirt;
  LogsOnFailure dump{{tree.root() + "/A/log", tree.root() + "/B/log", tree.root() + "/A/stderr",
                      tree.root() + "/B/stderr"}};
  ASSERT_TRUE(btvirt.ok()) << "btvirt (bluez-test-tools) is needed";
  kit::Bridge bridge_a(btvirt.socket_path(), tree.root() + "/ttyA");
  kit::Bridge bridge_b(btvirt.socket_path(), tree.root() + "/ttyB");
  ASSERT_TRUE(bridge_a.ok() && bridge_b.ok()) << "socat is needed";
  StackShell a(bridge_a.link(), tree.root() + "/A");
  StackShell b(bridge_b.link(), tree.root() + "/B");
  ASSERT_NE(a.expect("ready"), "");
  ASSERT_NE(b.expect("ready"), "");
  a.send("reset");
  b.send("reset");
  std::string up_a = a.expect("device up"), up_b = b.expect("device up");
  ASSERT_NE(up_a, "");
  ASSERT_NE(up_b, "");
  ASSERT_NE(a.expect("reset done"), "");
  ASSERT_NE(b.expect("reset done"), "");
  const std::string addr_a = field(up_a, "addr"), addr_b = field(up_b, "addr");
  for (StackShell *s : {&a, &b}) {
    EXPECT_EQ(s->cmd("connectable 1", "connectable"), "connectable status=0");
    EXPECT_EQ(s->cmd("l2reg 1001 accept", "l2reg"), "l2reg psm=0x1001 result=0x1001");
  }
  EXPECT_EQ(b.cmd("l2reg 1003 accept", "l2reg"), "l2reg psm=0x1003 result=0x1003");

  // 1. A connects to B's PSM, B to A's, over the one link.
  EXPECT_EQ(a.cmd("l2conn " + addr_b + " 1001", "l2conn"), "l2conn cid=0x0040");
  EXPECT_EQ(a.expect("link up"), "link up addr=" + addr_b + " role=master");
  EXPECT_EQ(b.expect("link up"), "link up addr=" + addr_a + " role=slave");
  std::string ind_b = b.expect("l2 connect_ind");
  EXPECT_EQ(field(ind_b, "psm"), "0x1001");
  const std::string b_cid_of_a = field(ind_b, "cid");
  EXPECT_EQ(a.expect("l2 connect_cfm"), "l2 connect_cfm cid=0x0040 result=0");
  EXPECT_EQ(field(a.expect("l2 config_ind"), "mtu"), "672");
  EXPECT_EQ(field(b.expect("l2 config_ind"), "mtu"), "672");
  EXPECT_EQ(a.expect("l2 open"), "l2 open cid=0x0040 peer_mtu=672");
  EXPECT_EQ(b.expect("l2 open"), "l2 open cid=" + b_cid_of_a + " peer_mtu=672");
  EXPECT_EQ(b.cmd("l2conn " + addr_a + " 1001", "l2conn"), "l2conn cid=0x0041");
  std::string ind_a = a.expect("l2 connect_ind");
  const std::string a_cid_of_b = field(ind_a, "cid");
  EXPECT_EQ(b.expect("l2 connect_cfm"), "l2 connect_cfm cid=0x0041 result=0");
  EXPECT_EQ(b.expect("l2 open"), "l2 open cid=0x0041 peer_mtu=672");
  EXPECT_EQ(a.expect("l2 open"), "l2 open cid=" + a_cid_of_b + " peer_mtu=672");
  // The information exchange: extended features 0xB8, fixed channels: signalling only.
  a.send("l2links");
  std::string la = a.expect("l2link");
  EXPECT_EQ(field(la, "ext_features"), "0x000000B8");
  EXPECT_EQ(field(la, "fixed_mask"), "0x02");
  ASSERT_NE(a.expect("l2links done"), "");

  // 2. B pings A; B connects to a PSM only B registered: A refuses it.
  EXPECT_EQ(b.cmd("l2ping " + addr_a, "l2ping"), "l2ping started=1");
  EXPECT_EQ(b.expect("l2 ping"), "l2 ping result=0");
  EXPECT_EQ(b.cmd("l2conn " + addr_a + " 1003", "l2conn"), "l2conn cid=0x0042");
  EXPECT_EQ(b.expect("l2 connect_cfm"), "l2 connect_cfm cid=0x0042 result=2");

  // 3. A megabyte each way, then both at once: the receiver counts what the sender sent
  // and reports once it has it all.
  auto start = [&](StackShell &tx, const std::string &tx_cid, StackShell &rx, const std::string &rx_cid,
                   unsigned seed) {
    EXPECT_NE(rx.cmd("l2rx " + rx_cid + " 1048576", "l2rx cid"), "");
    EXPECT_NE(tx.cmd("l2send " + tx_cid + " 1048576 " + std::to_string(seed), "l2send started"), "");
  };
  auto check = [&](StackShell &tx, StackShell &rx) {
    std::string done = tx.expect("l2send done", kBulk);
    std::string got = rx.expect("l2rx done", kBulk);
    EXPECT_EQ(field(done, "bytes"), "1048576");
    EXPECT_EQ(field(got, "bytes"), "1048576");
    EXPECT_EQ(field(got, "crc"), field(done, "crc"));
    EXPECT_NE(field(done, "crc"), "");
  };
  const std::string a_tx = "0040", b_tx = "0041", b_rx = b_cid_of_a.substr(2), a_rx = a_cid_of_b.substr(2);
  start(a, a_tx, b, b_rx, 7);
  check(a, b);
  EXPECT_NE(a.expect("l2 congestion cid=0x0040 on=1"), "");
  EXPECT_NE(a.expect("l2 congestion cid=0x0040 on=0"), "");
  start(b, b_tx, a, a_rx, 11);
  check(b, a);
  start(a, a_tx, b, b_rx, 13);
  start(b, b_tx, a, a_rx, 17);
  check(a, b);
  check(b, a);

  // 4. Each side disconnects the channel it opened; then the idle time-out drops the link.
  EXPECT_EQ(a.cmd("l2disc 0040", "l2disc"), "l2disc started=1");
  EXPECT_EQ(b.expect("l2 disconnect_ind"), "l2 disconnect_ind cid=" + b_cid_of_a + " ack=1");
  EXPECT_EQ(a.expect("l2 disconnect_cfm"), "l2 disconnect_cfm cid=0x0040 result=0");
  EXPECT_EQ(b.cmd("l2disc 0041", "l2disc"), "l2disc started=1");
  EXPECT_EQ(a.expect("l2 disconnect_ind"), "l2 disconnect_ind cid=" + a_cid_of_b + " ack=1");
  EXPECT_EQ(b.expect("l2 disconnect_cfm"), "l2 disconnect_cfm cid=0x0041 result=0");
  std::string down_a = a.expect("l2 link_down", std::chrono::seconds(15));
  std::string down_b = b.expect("l2 link_down", std::chrono::seconds(15));
  EXPECT_EQ(field(down_a, "addr"), addr_b);
  EXPECT_EQ(field(down_b, "addr"), addr_a);
  // The side whose idle timer ran first sent Disconnect with 0x13; the other hears 0x13.
  EXPECT_TRUE(field(down_a, "reason") == "0x13" || field(down_b, "reason") == "0x13") << down_a << " / " << down_b;
  EXPECT_NE(a.expect("link down"), "");
  EXPECT_NE(b.expect("link down"), "");
}
