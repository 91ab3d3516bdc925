// Two stack shells on two virtual controllers of one btvirt, as the device-manager system
// test sets them up: L2CAP channels opened both ways over one link, ping, a refused
// connection, a megabyte each way and both at once (counts and CRC-32 agree), congestion,
// disconnection from each side and the idle time-out dropping the link. A missing or late
// line fails the test.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <sstream>
#include <cstdio>
#include <string>
#include <vector>

#include "kit_process.h"
#include "kit_shell_pair.h"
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

// The values of one field over a capture's L2CAP signalling frames (tshark -T fields),
// comma-separated occurrences split.
std::set<std::string> fields(const std::string &cap, const std::string &name) {
  std::string out;
  run_command("tshark -r " + cap + " -Y btl2cap.cmd_code -T fields -e " + name + " 2>/dev/null", &out);
  std::set<std::string> v;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream parts(line);
    std::string one;
    while (std::getline(parts, one, ','))
      if (!one.empty()) v.insert(one);
  }
  return v;
}

uint32_t crc32_add(uint32_t crc, const uint8_t *p, size_t n) {
  crc = ~crc;
  for (size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// The CRC-32 of each megabyte of channel data a capture shows in one direction (tshark
// joins the ACL fragments into the L2CAP frames).
std::vector<std::string> payload_crcs(const std::string &cap, bool sent, const std::string &cid) {
  std::string out;
  run_command("tshark -r " + cap + " -Y 'hci_h4.direction == " + (sent ? "0" : "1") + " && btl2cap.cid == " + cid +
                  "' -T fields -e btl2cap.payload 2>/dev/null",
              &out);
  std::vector<std::string> crcs;
  uint32_t crc = 0;
  size_t in_chunk = 0;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    for (size_t i = 0; i + 1 < line.size(); i += 2) {
      if (line[i] == ':') ++i;
      uint8_t b = static_cast<uint8_t>(std::stoul(line.substr(i, 2), nullptr, 16));
      crc = crc32_add(crc, &b, 1);
      if (++in_chunk == 1048576) {
        char h[16];
        std::snprintf(h, sizeof(h), "%08X", crc);
        crcs.push_back(h);
        crc = 0;
        in_chunk = 0;
      }
    }
  }
  return crcs;
}

// An independent reading of a capture: no malformed frame for tshark or btmon, no expert
// error, and the signalling the steps exchanged.
void check_capture(const std::string &cap) {
  SCOPED_TRACE(cap);
  ASSERT_TRUE(std::filesystem::exists(cap));
  std::string out;
  // tshark's L2CAP dissector raises an exception on an echo request or response without
  // data, which the standard allows (and which a ping sends): those two are left out.
  const std::string not_echo = "!(btl2cap.cmd_code == 0x08 || btl2cap.cmd_code == 0x09)";
  ASSERT_EQ(run_command("tshark -r " + cap + " -V -Y '_ws.malformed && " + not_echo + "' 2>/dev/null", &out), 0);
  EXPECT_EQ(out, "");
  ASSERT_EQ(run_command("tshark -r " + cap + " -q -z 'expert,error," + not_echo + "' 2>/dev/null", &out), 0);
  EXPECT_EQ(out.find("Errors ("), std::string::npos) << out;
  // The echo exchange is there, and tshark found nothing else wrong in it.
  ASSERT_EQ(run_command("tshark -r " + cap + " -Y 'btl2cap.cmd_code == 0x08' 2>/dev/null", &out), 0);
  EXPECT_NE(out, "");
  ASSERT_EQ(run_command("btmon -r " + cap + " 2>&1", &out), 0);
  EXPECT_EQ(out.find("malformed"), std::string::npos);
  EXPECT_EQ(out.find("Malformed"), std::string::npos);
  std::set<std::string> codes = fields(cap, "btl2cap.cmd_code");
  for (const char *c : {"0x02", "0x03", "0x04", "0x05", "0x06", "0x07", "0x08", "0x09", "0x0a", "0x0b"})
    EXPECT_TRUE(codes.count(c)) << "command code " << c;
  std::set<std::string> psms = fields(cap, "btl2cap.psm");
  EXPECT_TRUE(psms.count("0x1001"));
  EXPECT_TRUE(fields(cap, "btl2cap.option_mtu").count("672"));
  EXPECT_TRUE(fields(cap, "btl2cap.result").count("0x0002"));
  EXPECT_FALSE(fields(cap, "btl2cap.info_extfeatures").empty());
  EXPECT_FALSE(fields(cap, "btl2cap.cmd_ident").empty());
  EXPECT_FALSE(fields(cap, "btl2cap.scid").empty());
  EXPECT_FALSE(fields(cap, "btl2cap.dcid").empty());
}

// The L2CAP signalling blocks of a log (each from its "L2CAP SENT|RECV Command" line to its
// "--" line, the log's line prefix cut off), those of one direction only.
std::vector<std::string> l2c_blocks(const std::string &log, const std::string &dir) {
  std::vector<std::string> blocks;
  std::istringstream in(log);
  std::string line, block;
  bool inside = false;
  while (std::getline(in, line)) {
    size_t at = line.find("): ");
    std::string text = at == std::string::npos ? line : line.substr(at + 3);
    // The trace lines carry a time stamp (HH:MM:SS.mmm) that differs between run and replay.
    if (text.size() > 13 && text[2] == ':' && text[5] == ':' && text[8] == '.' && text[12] == ' ')
      text = text.substr(13);
    if (text.rfind("L2CAP SENT Command", 0) == 0 || text.rfind("L2CAP RECV Command", 0) == 0) {
      if (!inside) block.clear();
      inside = true;
    }
    if (!inside) continue;
    // Lines of other tasks may come between the blocks, never inside one.
    block += text + "\n";
    if (text == "--") {
      inside = false;
      if (block.find("L2CAP " + dir + " Command") != std::string::npos) blocks.push_back(block);
    }
  }
  return blocks;
}

// The command names of blocks, one per command, in order.
std::vector<std::string> l2c_names(const std::vector<std::string> &blocks) {
  std::vector<std::string> names;
  for (const std::string &b : blocks) {
    for (size_t at = b.find("Name: "); at != std::string::npos; at = b.find("Name: ", at + 1))
      names.push_back(b.substr(at + 6, b.find(" (0x", at) - at - 6));
  }
  return names;
}

// Passes when want appears in have in order (other entries may come between).
::testing::AssertionResult in_order(const std::vector<std::string> &have, const std::vector<std::string> &want) {
  size_t i = 0;
  for (const std::string &h : have)
    if (i < want.size() && h == want[i]) ++i;
  if (i == want.size()) return ::testing::AssertionSuccess();
  std::string all;
  for (const std::string &h : have) all += h + "; ";
  return ::testing::AssertionFailure() << "no " << want[i] << " in order in: " << all;
}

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
  for (const char *side : {"/A", "/B"}) std::filesystem::create_directories(tree.root() + side + "/mnt/sdcard");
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
  const std::string cap_a = field(a.cmd("capture on", "capture"), "path");
  const std::string cap_b = field(b.cmd("capture on", "capture"), "path");
  ASSERT_NE(cap_a, "");
  ASSERT_NE(cap_b, "");
  // The live trace of the signalling in each shell's log, read back against the capture.
  for (StackShell *s : {&a, &b}) EXPECT_EQ(s->cmd("ptrace 4", "ptrace"), "ptrace mask=0x4");
  for (StackShell *s : {&a, &b}) {
    EXPECT_EQ(s->cmd("connectable 1", "connectable"), "connectable status=0");
    EXPECT_EQ(s->cmd("l2reg 1001 accept", "l2reg"), "l2reg psm=0x1001 result=0x1001");
  }
  EXPECT_EQ(b.cmd("l2reg 1003 accept", "l2reg"), "l2reg psm=0x1003 result=0x1003");
  // Page scan is on at B's controller before A pages.
  EXPECT_EQ(b.cmd("sync", "sync started"), "sync started status=1");
  ASSERT_NE(b.expect("sync done"), "");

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
  std::vector<std::string> crc_a_to_b, crc_b_to_a;
  auto check = [&](StackShell &tx, StackShell &rx) {
    std::string done = tx.expect("l2send done", kBulk);
    (&tx == &a ? crc_a_to_b : crc_b_to_a).push_back(field(done, "crc"));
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

  // 5. Each side's capture read by tshark and btmon.
  EXPECT_EQ(a.cmd("capture off", "capture"), "capture closed=1");
  EXPECT_EQ(b.cmd("capture off", "capture"), "capture closed=1");
  check_capture(cap_a);
  check_capture(cap_b);
  // A paged B asking for DM1 and DH1, the packet types btvirt's controllers offer.
  std::string types;
  ASSERT_EQ(run_command("tshark -r " + cap_a + " -Y 'bthci_cmd.opcode == 0x0405' -T fields -e bthci_cmd.packet_type 2>/dev/null", &types), 0);
  EXPECT_EQ(types, "0x0018\n");
  // tracecat's L2CAP router prints from each capture the blocks the shell traced live, one
  // direction at a time (a sent and a received command may cross between trace and wire).
  for (const auto &[log, cap] : {std::pair{tree.root() + "/A/log", cap_a}, std::pair{tree.root() + "/B/log", cap_b}}) {
    SCOPED_TRACE(cap);
    std::string replay;
    ASSERT_EQ(run_command("PLATFORM_LOG= " + build_path("tools/tracecat/tracecat") + " -m 4 " + cap, &replay), 0);
    const std::string live = read_file_abs(log);
    for (const char *dir : {"SENT", "RECV"}) {
      std::vector<std::string> want = l2c_blocks(live, dir);
      EXPECT_FALSE(want.empty()) << dir;
      EXPECT_EQ(l2c_blocks(replay, dir), want) << dir;
    }
  }
  // The steps, in the order they ran, in A's live trace (answers to the peer's requests
  // may come before or after A's own requests of the same step).
  const std::string live_a = read_file_abs(tree.root() + "/A/log");
  EXPECT_TRUE(in_order(l2c_names(l2c_blocks(live_a, "SENT")),
                       {"L2C Information Request", "L2C Connection Request", "L2C Configuration Request",
                        "L2C Connection Response", "L2C Configuration Request", "L2C Echo Response",
                        "L2C Connection Response", "L2C Disconnection Request", "L2C Disconnection Response"}));
  EXPECT_TRUE(in_order(l2c_names(l2c_blocks(live_a, "RECV")),
                       {"L2C Information Response", "L2C Connection Response", "L2C Configuration Request",
                        "L2C Connection Request", "L2C Configuration Request", "L2C Echo Request",
                        "L2C Connection Request", "L2C Disconnection Response", "L2C Disconnection Request"}));
  // The data each capture shows, per direction, is what the shells counted.
  EXPECT_EQ(payload_crcs(cap_a, true, "0x" + b_rx), crc_a_to_b);
  EXPECT_EQ(payload_crcs(cap_b, false, "0x" + b_rx), crc_a_to_b);
  EXPECT_EQ(payload_crcs(cap_b, true, "0x" + a_rx), crc_b_to_a);
  EXPECT_EQ(payload_crcs(cap_a, false, "0x" + a_rx), crc_b_to_a);
}

namespace {

// A Configure Request with 150 unknown options, sent by B's raw ACL sender on a channel B
// opened to A: A's answer (result 3, unknown options) keeps within btvirt's 192-byte
// buffers and the signalling MTU, and the controller stays in step: C's search and channel
// to A still work. The answer once was one 614-byte packet that stopped every link of A.
TEST(L2capSystem, ManyUnknownOptionsLeaveTheOtherLinksWorking) {
  kit::ShellTrio p({}, {"--filter", "acl"});
  ASSERT_TRUE(p.ok()) << "btvirt and hci_relay are needed";
  ASSERT_TRUE(p.start());
  StackShell &a = *p.a, &b = *p.b, &c = *p.c;
  for (StackShell *s : {&a, &b, &c}) EXPECT_EQ(s->cmd("l2reg 1001 accept", "l2reg"), "l2reg psm=0x1001 result=0x1001");
  EXPECT_EQ(b.cmd("l2conn " + p.addr_a + " 1001", "l2conn"), "l2conn cid=0x0040");
  const std::string a_cid = field(a.expect("l2 connect_ind"), "cid");
  ASSERT_NE(b.expect("l2 open"), "");
  ASSERT_NE(a.expect("l2 open"), "");
  // L2CAP length, CID 1; Configure Request: code 4, id 0x77, length, A's CID, flags 0;
  // then 150 options of type 0x30 (unknown, not a hint) with two value bytes.
  const unsigned cmd_len = 4 + 150 * 4;
  char head[64];
  std::snprintf(head, sizeof(head), "%02X%02X0100" "0477" "%02X%02X", (cmd_len + 4) & 0xFF, (cmd_len + 4) >> 8,
                cmd_len & 0xFF, cmd_len >> 8);
  std::string pdu = head;
  const unsigned cid = std::stoul(a_cid, nullptr, 16) & 0xFFFF;
  char cid_hex[16];
  std::snprintf(cid_hex, sizeof(cid_hex), "%02X%02X", cid & 0xFF, cid >> 8);
  pdu += std::string(cid_hex) + "0000";
  for (int i = 0; i < 150; ++i) {
    char o[16];
    std::snprintf(o, sizeof(o), "3002%02X00", i);
    pdu += o;
  }
  kit::RelayBridge &relay = *p.relay('B');
  ASSERT_TRUE(relay.send("acl " + pdu));
  EXPECT_EQ(field(relay.expect("acl sent"), "len"), std::to_string(cmd_len + 8));
  // C, on another link of A's controller: an SDP search and a channel.
  EXPECT_EQ(c.cmd("sdpsearch " + p.addr_a + " 1002", "sdpsearch"), "sdpsearch started=1");
  const std::string done = c.expect("sdp done");
  EXPECT_NE(done, "");
  EXPECT_NE(done, "sdp done status=0xFFF1");
  EXPECT_EQ(field(c.cmd("l2conn " + p.addr_a + " 1001", "l2conn"), "cid").empty(), false);
  EXPECT_EQ(field(c.expect("l2 connect_cfm"), "result"), "0");
  EXPECT_NE(c.expect("l2 open"), "");
}

}  // namespace
