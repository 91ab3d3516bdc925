// AVDTP signalling between two stacks with a control MTU of 48: A discovers B's sink and
// reads its capabilities (60 bytes of content protection, so B's answer is fragmented),
// then A's idle time-out drops the channel and both are told. tshark decodes the messages
// and agrees with what the shells printed; neither capture holds anything malformed.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>

#include "kit_shell_pair.h"

using kit::field;

namespace {

// "SENT|RECV label pkt msg" per signalling packet, from the AVDTP decoder's lines in a log.
std::string our_lines(const std::string &log) {
  static const std::regex re(R"(AVDTP (SENT|RECV) CTRL msg - label: 0x([0-9a-f]+),? [^(]*\((\d)\) pkt, [^(]*\((\d)\) msg)");
  std::string out;
  for (auto it = std::sregex_iterator(log.begin(), log.end(), re); it != std::sregex_iterator(); ++it)
    out += (*it)[1].str() + " " + std::to_string(std::stoi((*it)[2].str(), nullptr, 16)) + " " + (*it)[3].str() + " " +
           (*it)[4].str() + "\n";
  return out;
}

// The same from tshark's fields of a capture.
std::string tshark_lines(const std::string &cap) {
  auto col = [&](const char *f) {
    std::istringstream in(kit::ShellPair::fields(cap, "btavdtp", f));
    std::vector<unsigned> v;
    std::string l;
    while (std::getline(in, l))
      if (!l.empty()) v.push_back(static_cast<unsigned>(std::stoul(l, nullptr, 0)));
    return v;
  };
  const auto dir = col("hci_h4.direction"), lbl = col("btavdtp.transaction"), pkt = col("btavdtp.packet_type"),
             msg = col("btavdtp.message_type");
  std::string out;
  for (size_t i = 0; i < dir.size() && i < lbl.size() && i < pkt.size() && i < msg.size(); ++i)
    out += std::string(dir[i] == 0 ? "SENT" : "RECV") + " " + std::to_string(lbl[i]) + " " + std::to_string(pkt[i]) +
           " " + std::to_string(msg[i]) + "\n";
  return out;
}

TEST(AvdtpSystem, DiscoverCapabilitiesAndIdleClose) {
  kit::ShellPair p;
  ASSERT_TRUE(p.ok()) << "btvirt and socat are needed";
  ASSERT_TRUE(p.start());
  for (kit::StackShell *s : {p.a.get(), p.b.get()})
    EXPECT_EQ(s->cmd("avdt reg 48 4 4 2 0", "avdt reg"), "avdt reg status=0");
  EXPECT_EQ(p.b->cmd("avdt sep snk report delay cp 60", "avdt sep"), "avdt sep handle=1 status=0");
  EXPECT_EQ(p.a->cmd("avdt sep src report delay", "avdt sep"), "avdt sep handle=1 status=0");

  EXPECT_EQ(p.a->cmd("avdt discover " + p.addr_b, "avdt discover"), "avdt discover status=0");
  EXPECT_EQ(p.a->expect("avdt cb handle=0 event=CONNECT_IND"), "avdt cb handle=0 event=CONNECT_IND err=0x00 param=0");
  EXPECT_EQ(p.b->expect("avdt cb handle=0 event=CONNECT_IND"), "avdt cb handle=0 event=CONNECT_IND err=0x00 param=1");
  EXPECT_EQ(p.a->expect("avdt cb handle=0 event=DISCOVER_CFM"), "avdt cb handle=0 event=DISCOVER_CFM err=0x00 param=0");
  EXPECT_EQ(p.a->expect("avdt sep "), "avdt sep seid=1 in_use=0 media=0 tsep=1");

  // SBC: all frequencies and channel modes, all block lengths, both subband counts and
  // allocations, bitpool 2 to 53.
  const std::string codec = "060000FFFF0235";
  struct Row {
    const char *cmd;
    const char *psc;
  } rows[] = {{"getcap", "0x0006"}, {"getallcap", "0x0106"}};
  for (const Row &r : rows) {
    SCOPED_TRACE(r.cmd);
    EXPECT_EQ(p.a->cmd(std::string("avdt ") + r.cmd + " " + p.addr_b + " 1", "avdt " + std::string(r.cmd)),
              "avdt " + std::string(r.cmd) + " status=0");
    // (err_param of an accepted answer carries the last category the parser examined.)
    EXPECT_NE(p.a->expect("avdt cb handle=0 event=GETCAP_CFM err=0x00 "), "");
    EXPECT_EQ(p.a->expect("avdt caps"), std::string("avdt caps psc=") + r.psc + " codec=" + codec + " protect=1 len=60");
  }
  // No stream on A's link: after the idle time-out (2 s) A closes it; both users are told.
  EXPECT_EQ(p.a->expect("avdt cb handle=0 event=DISCONNECT_IND"), "avdt cb handle=0 event=DISCONNECT_IND err=0x00 param=0");
  EXPECT_EQ(p.b->expect("avdt cb handle=0 event=DISCONNECT_IND"), "avdt cb handle=0 event=DISCONNECT_IND err=0x00 param=0");

  p.expect_clean_captures();
  const std::string &cap_a = p.caps[0];
  // A's view: its three commands and B's answers, per message {direction, label, packet
  // type, message type, signal}; B's Get Capabilities answers come in start and end packets.
  EXPECT_EQ(kit::ShellPair::fields(cap_a, "btavdtp", "hci_h4.direction"),
            "0x00\n0x01\n0x00\n0x01\n0x01\n0x00\n0x01\n0x01\n");
  const std::string sig = kit::ShellPair::fields(cap_a, "btavdtp", "btavdtp.signal_id");
  const std::string pkt = kit::ShellPair::fields(cap_a, "btavdtp", "btavdtp.packet_type");
  const std::string msg = kit::ShellPair::fields(cap_a, "btavdtp", "btavdtp.message_type");
  const std::string lbl = kit::ShellPair::fields(cap_a, "btavdtp", "btavdtp.transaction");
  EXPECT_EQ(sig, "0x01\n0x01\n0x02\n0x02\n\n0x0c\n0x0c\n\n") << pkt << msg;
  EXPECT_EQ(pkt, "0x00\n0x00\n0x00\n0x01\n0x03\n0x00\n0x01\n0x03\n");
  EXPECT_EQ(msg, "0x00\n0x02\n0x00\n0x02\n0x02\n0x00\n0x02\n0x02\n");
  EXPECT_EQ(lbl, "0x00\n0x00\n0x01\n0x01\n0x01\n0x02\n0x02\n0x02\n");
  EXPECT_EQ(kit::ShellPair::fields(cap_a, "btavdtp.signal_id == 0x01 && btavdtp.message_type == 2",
                                   "btavdtp.sep_seid"),
            "1\n");
  // Our decoder's lines (DispAvdtMsg on the real send and receive paths) agree with tshark
  // on both sides.
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i == 0 ? "A" : "B");
    const std::string ours = our_lines(p.log(i == 0 ? 'A' : 'B'));
    EXPECT_EQ(ours, tshark_lines(p.caps[i]));
    EXPECT_NE(ours, "");
  }
}

}  // namespace
