// An RFCOMM session between two stacks with no port layer: B opens it to A, Test, FCoff
// and FCon cross it, PN and SABME for a channel nobody listens on are refused, the
// inactivity timer and a close request end it. Each frame one side receives is printed
// by its shell and compared with the scripted peer's own encoding; tshark and btmon
// decode both captures cleanly, and every FCS tshark reads matches our own CRC-8.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "kit_shell_pair.h"
#include "rfc_peer.h"

using kit::field;
using rfc_peer::Bytes;
using rfc_peer::Peer;

namespace {

std::string hx(const Bytes &b) {
  std::string s;
  char t[4];
  for (size_t i = 0; i < b.size(); ++i) {
    std::snprintf(t, sizeof(t), i ? " %02X" : "%02X", b[i]);
    s += t;
  }
  return s;
}

Bytes pattern(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i);
  return b;
}

// The hex of the next SDU a shell received on PSM 3.
std::string next_rx(kit::StackShell &s) {
  const std::string l = s.expect("rfc rx ");
  const size_t p = l.find("hex=");
  return p == std::string::npos ? "" : l.substr(p + 4);
}

TEST(RfcommSystem, SessionMessagesAndEnds) {
  kit::ShellPair p;
  ASSERT_TRUE(p.ok()) << "btvirt and socat are needed";
  ASSERT_TRUE(p.start(5));
  EXPECT_EQ(p.a->cmd("rfc trace 5", "rfc trace"), "rfc trace level=5");
  EXPECT_EQ(p.b->cmd("rfc trace 5", "rfc trace"), "rfc trace level=5");
  const Peer from_a{false}, from_b{true};  // B opens the session: B is the initiator

  // 1. The session: SABME on DLCI 0, UA; both blocks connected.
  EXPECT_EQ(p.b->cmd("rfc mux " + p.addr_a, "rfc mux"), "rfc mux started");
  EXPECT_EQ(p.a->expect("rfc event StartInd"), "rfc event StartInd");
  EXPECT_EQ(p.b->expect("rfc event StartCnf"), "rfc event StartCnf result=0");
  EXPECT_EQ(next_rx(*p.a), "03 3F 01 1C");
  EXPECT_EQ(next_rx(*p.b), hx(from_a.ua(0)));
  const std::string show_b = p.b->cmd("rfc show", "rfc mcb");
  EXPECT_EQ(field(show_b, "state"), "5");
  EXPECT_EQ(field(show_b, "initiator"), "1");
  EXPECT_EQ(field(show_b, "peer_mtu"), "1685");
  EXPECT_EQ(p.b->expect("rfc show end"), "rfc show end");
  const std::string show_a = p.a->cmd("rfc show", "rfc mcb");
  EXPECT_EQ(field(show_a, "state"), "5");
  EXPECT_EQ(field(show_a, "initiator"), "0");
  EXPECT_EQ(field(show_a, "peer_mtu"), "1685");
  EXPECT_EQ(p.a->expect("rfc show end"), "rfc show end");

  // 2. Test with 10 and 200 octets comes back the same; FCoff and FCon are answered; PN and
  // SABME for DLCI 6, where nothing listens, get DM.
  for (int n : {10, 200}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(p.b->cmd("rfc test " + p.addr_a + " " + std::to_string(n), "rfc test"), "rfc test sent");
    EXPECT_EQ(next_rx(*p.a), hx(from_b.mx(Peer::test(true, pattern(n)))));
    EXPECT_EQ(next_rx(*p.b), hx(from_a.mx(Peer::test(false, pattern(n)))));
  }
  EXPECT_EQ(p.b->cmd("rfc fcoff " + p.addr_a, "rfc fcoff"), "rfc fcoff sent");
  EXPECT_EQ(p.a->expect("rfc event FlowInd"), "rfc event FlowInd dlci=0 enable=0");
  next_rx(*p.a);
  EXPECT_EQ(next_rx(*p.b), hx(from_a.mx(Peer::fcoff(false))));
  EXPECT_EQ(p.b->cmd("rfc fcon " + p.addr_a, "rfc fcon"), "rfc fcon sent");
  next_rx(*p.a);
  EXPECT_EQ(next_rx(*p.b), hx(from_a.mx(Peer::fcon(false))));
  EXPECT_EQ(p.a->expect("rfc event FlowInd"), "rfc event FlowInd dlci=0 enable=1");
  EXPECT_EQ(p.b->cmd("rfc frame " + p.addr_a + " 6 sabme", "rfc frame"), "rfc frame sent");
  EXPECT_EQ(next_rx(*p.a), hx(from_b.sabme(6)));
  EXPECT_EQ(p.a->expect("rfc event FindDlciPort"), "rfc event FindDlciPort dlci=6");
  EXPECT_EQ(next_rx(*p.b), hx(from_a.dm(6, true)));
  // The PN last: A, finding no port, answers DM and tests its session, which has no DLC.
  EXPECT_EQ(p.b->cmd("rfc frame " + p.addr_a + " 6 pn", "rfc frame"), "rfc frame sent");
  EXPECT_EQ(p.a->expect("rfc event ParNegInd"), "rfc event ParNegInd dlci=6 mtu=1685");
  next_rx(*p.a);
  EXPECT_EQ(next_rx(*p.b), hx(from_a.dm(6, false)));

  // 3. With no DLC, A's 2-s timer ends the session: DISC, UA, the channel and both blocks gone.
  EXPECT_EQ(next_rx(*p.b), hx(from_a.disc(0)));
  EXPECT_EQ(next_rx(*p.a), hx(from_b.ua(0)));
  EXPECT_EQ(p.b->expect("rfc event CloseInd"), "rfc event CloseInd");
  EXPECT_EQ(field(p.b->expect("rfc l2cap closed"), "cid").size(), 6u);
  EXPECT_EQ(field(p.a->expect("rfc l2cap closed"), "cid").size(), 6u);
  EXPECT_EQ(p.b->cmd("rfc show", "rfc "), "rfc show end");
  EXPECT_EQ(p.a->cmd("rfc show", "rfc "), "rfc show end");
  // A new session: a close request sends DISC at once.
  EXPECT_EQ(p.b->cmd("rfc mux " + p.addr_a, "rfc mux"), "rfc mux started");
  EXPECT_EQ(p.b->expect("rfc event StartCnf"), "rfc event StartCnf result=0");
  next_rx(*p.a);
  next_rx(*p.b);
  EXPECT_EQ(p.b->cmd("rfc close " + p.addr_a, "rfc close"), "rfc close sent");
  EXPECT_EQ(next_rx(*p.a), hx(from_b.disc(0)));
  EXPECT_EQ(next_rx(*p.b), hx(from_a.ua(0)));
  p.b->expect("rfc l2cap closed");
  p.a->expect("rfc l2cap closed");

  // 5. Both captures decode cleanly; L2CAP configured MTU 1691 both ways; every FCS
  // tshark reads matches the peer encoder's CRC over the frame's covered octets.
  p.expect_clean_captures();
  for (const std::string &cap : p.caps) {
    SCOPED_TRACE(cap);
    // Two sessions, each configured both ways with MTU 1691.
    EXPECT_EQ(kit::ShellPair::fields(cap, "btl2cap.cmd_code == 0x04", "btl2cap.option_mtu"), "1691\n1691\n1691\n1691\n");
    std::string dump;
    // tshark's fields give the address and control octets back: DLCI, C/R, P/F, type.
    run_command("tshark -r " + cap + " -Y btrfcomm -T fields -E separator=' ' -e btrfcomm.dlci -e btrfcomm.cr"
                " -e btrfcomm.pf -e btrfcomm.frame_type -e btrfcomm.len -e btrfcomm.fcs 2>/dev/null", &dump);
    std::istringstream lines(dump);
    std::string line;
    int n = 0;
    while (std::getline(lines, line)) {
      unsigned dlci = 0, cr = 0, pf = 0, type = 0, len = 0, fcs = 0;
      if (std::sscanf(line.c_str(), "%x %x %x %x %u %x", &dlci, &cr, &pf, &type, &len, &fcs) != 6) continue;
      Bytes covered{static_cast<uint8_t>(dlci << 2 | cr << 1 | 1), static_cast<uint8_t>(type | pf << 4)};
      if (type != 0xEF) covered.push_back(static_cast<uint8_t>(len << 1 | 1));
      EXPECT_EQ(rfc_peer::fcs(covered), fcs) << line;
      ++n;
    }
    EXPECT_GE(n, 14) << dump;
  }
}

// 4. With the link up, the bridge holds B's ACL data while both open a session: each finds
// the other's L2CAP connection crossing its own, and after the collision wait one session
// on one channel is up on both sides, one the initiator and the other the responder.
TEST(RfcommSystem, CrossedSessionsEndInOne) {
  kit::ShellPair p({}, {"--filter", "hold:to_controller"});
  ASSERT_TRUE(p.ok()) << "btvirt and hci_relay are needed";
  ASSERT_TRUE(p.start(5));
  kit::RelayBridge &relay = *p.relay('B');
  for (kit::StackShell *s : {p.a.get(), p.b.get()}) {
    EXPECT_EQ(s->cmd("rfc trace 5", "rfc trace"), "rfc trace level=5");
    EXPECT_EQ(s->cmd("l2idle 600", "l2idle"), "l2idle secs=600");  // the link outlives its channels
  }
  EXPECT_EQ(p.b->cmd("connect " + p.addr_a, "connect"), "connect sent=1");
  EXPECT_EQ(field(p.b->expect("link up"), "addr"), p.addr_a);
  EXPECT_EQ(field(p.a->expect("link up"), "addr"), p.addr_b);
  // A first session pairs the link and ends; the link stays.
  EXPECT_EQ(p.b->cmd("rfc mux " + p.addr_a, "rfc mux"), "rfc mux started");
  EXPECT_EQ(p.b->expect("rfc event StartCnf"), "rfc event StartCnf result=0");
  EXPECT_EQ(p.a->expect("rfc event StartInd"), "rfc event StartInd");
  EXPECT_EQ(p.b->cmd("rfc close " + p.addr_a, "rfc close"), "rfc close sent");
  EXPECT_NE(p.b->expect("rfc l2cap closed"), "");
  EXPECT_NE(p.a->expect("rfc l2cap closed"), "");

  // B's connection request waits in the bridge until 200 ms after A's has passed it.
  ASSERT_TRUE(relay.send("hold 200 crossed"));
  EXPECT_EQ(relay.expect("hold armed"), "hold armed ms=200 clock=crossed");
  EXPECT_EQ(p.b->cmd("rfc mux " + p.addr_a, "rfc mux"), "rfc mux started");
  EXPECT_NE(relay.expect("hold held"), "");
  EXPECT_EQ(p.a->cmd("rfc mux " + p.addr_b, "rfc mux"), "rfc mux started");
  EXPECT_EQ(relay.expect("hold crossed"), "hold crossed");
  EXPECT_NE(relay.expect("hold released"), "");
  const std::string collision = "RFCOMM_ConnectInd start timer for collision";
  for (char side : {'A', 'B'}) {
    SCOPED_TRACE(side);
    EXPECT_TRUE(kit::wait_file_contains(p.tree.root() + (side == 'A' ? "/A/log" : "/B/log"), collision));
  }
  // Whichever side gives way answers the other's SABME and starts at once: both confirm.
  EXPECT_EQ(p.a->expect("rfc event StartCnf"), "rfc event StartCnf result=0");
  EXPECT_EQ(p.b->expect("rfc event StartCnf"), "rfc event StartCnf result=0");
  unsigned initiators = 0;
  for (kit::StackShell *s : {p.a.get(), p.b.get()}) {
    SCOPED_TRACE(s == p.a.get() ? "A" : "B");
    const std::string mcb = s->cmd("rfc show", "rfc mcb");
    EXPECT_EQ(field(mcb, "state"), "5");
    EXPECT_EQ(field(mcb, "peer_mtu"), "1685");
    initiators += field(mcb, "initiator") == "1";
    EXPECT_EQ(s->expect("rfc show end"), "rfc show end");
    unsigned blocks = 0;
    for (const std::string &l : s->seen()) blocks += l.rfind("rfc mcb", 0) == 0;
    EXPECT_EQ(blocks, 1u);
    unsigned psm3 = 0;
    s->send("l2chans");
    for (std::string l; (l = s->expect("l2chan")).rfind("l2chans done", 0) != 0 && !l.empty();)
      psm3 += field(l, "psm") == "0x0003" && field(l, "cid") == field(mcb, "cid");
    EXPECT_EQ(psm3, 1u);  // on its one channel
  }
  EXPECT_EQ(initiators, 1u);
  p.expect_clean_captures();
}

}  // namespace

