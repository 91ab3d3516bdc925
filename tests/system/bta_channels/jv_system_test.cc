// The socket API's raw channels between two stacks on btvirt, driven by the shells' test
// application: an RFCOMM server on a channel number the module hands out and an L2CAP
// server on a PSM it hands out; B connects to each, a megabyte goes each way at once with
// equal CRCs, and the closes are reported on both sides. A connect to RFCOMM's own PSM is
// refused. A third stack takes a server's second session; a connect crossing the peer's
// close of the session opens on a new one.
#include <gtest/gtest.h>

#include <string>

#include "kit_shell_pair.h"

using kit::field;
using kit::StackShell;

namespace {

const std::chrono::milliseconds kBound{60000};
constexpr unsigned kBytes = 1u << 20;

void enable(StackShell &s) {
  EXPECT_EQ(s.cmd("jv enable", "jv enable"), "jv enable result=0");
  EXPECT_EQ(s.expect("jv event ENABLE", kBound), "jv event ENABLE status=0");
}

// kBytes each way at once on an open channel, A's handle ha and B's hb; each side's CRC of
// what it sent equals the other's of what it got.
void both_ways(StackShell &a, StackShell &b, const std::string &kind, const std::string &ha, const std::string &hb) {
  const std::string n = std::to_string(kBytes);
  a.cmd("jv recv " + kind + " " + ha + " " + n, "jv recv armed");
  b.cmd("jv recv " + kind + " " + hb + " " + n, "jv recv armed");
  a.cmd("jv send " + kind + " " + ha + " " + n + " 7", "jv send started");
  b.cmd("jv send " + kind + " " + hb + " " + n + " 9", "jv send started");
  const std::string sa = a.expect("jv sent", kBound), sb = b.expect("jv sent", kBound);
  const std::string ga = a.expect("jv got", kBound), gb = b.expect("jv got", kBound);
  EXPECT_EQ(field(sa, "bytes"), n);
  EXPECT_EQ(field(gb, "bytes"), n);
  EXPECT_EQ(field(sa, "crc"), field(gb, "crc"));
  EXPECT_EQ(field(sb, "crc"), field(ga, "crc"));
  EXPECT_NE(field(sa, "crc"), field(sb, "crc"));  // two seeds: the directions did not cross
}

TEST(JvSystem, RfcommServerOnAHandedOutChannel) {
  kit::ShellPair p;
  ASSERT_TRUE(p.ok()) << "btvirt and socat are needed";
  ASSERT_TRUE(p.start(3));
  StackShell &a = *p.a, &b = *p.b;
  enable(a);
  enable(b);
  a.cmd("jv scn", "jv scn");
  const std::string scn = field(a.expect("jv event GET_SCN", kBound), "scn");
  ASSERT_NE(scn, "0");
  EXPECT_EQ(a.cmd("jv rfc listen " + scn + " 0 2", "jv rfc listen"), "jv rfc listen result=0");
  EXPECT_EQ(field(a.expect("jv event START kind=rfc", kBound), "status"), "0");

  EXPECT_EQ(b.cmd("jv rfc connect " + p.addr_a + " " + scn + " 0", "jv rfc connect"), "jv rfc connect result=0");
  EXPECT_EQ(field(b.expect("jv event CL_INIT kind=rfc", kBound), "status"), "0");
  const std::string ob = b.expect("jv event OPEN kind=rfc", kBound);
  const std::string oa = a.expect("jv event OPEN kind=rfc", kBound);
  ASSERT_EQ(field(ob, "status"), "0");
  ASSERT_EQ(field(oa, "status"), "0");
  EXPECT_EQ(field(ob, "addr"), p.addr_a);
  EXPECT_EQ(field(oa, "addr"), p.addr_b);
  both_ways(a, b, "rfc", field(oa, "handle"), field(ob, "handle"));

  // B closes: both report it; A's server still listens for the next session.
  b.cmd("jv rfc close " + field(ob, "handle"), "jv rfc close");
  EXPECT_EQ(field(b.expect("jv event CLOSE kind=rfc", kBound), "handle"), field(ob, "handle"));
  EXPECT_EQ(field(a.expect("jv event CLOSE kind=rfc", kBound), "handle"), field(oa, "handle"));
  p.expect_clean_captures();
}

TEST(JvSystem, L2capServerOnAHandedOutPsm) {
  kit::ShellPair p;
  ASSERT_TRUE(p.ok()) << "btvirt and socat are needed";
  ASSERT_TRUE(p.start(3));
  StackShell &a = *p.a, &b = *p.b;
  enable(a);
  enable(b);
  const std::string psm = field(a.cmd("jv psm", "jv psm"), "psm");
  ASSERT_NE(psm, "0x0000");
  EXPECT_EQ(a.cmd("jv l2c listen " + psm + " 0 672", "jv l2c listen"), "jv l2c listen result=0");
  EXPECT_EQ(field(a.expect("jv event START kind=l2c", kBound), "status"), "0");

  b.cmd("jv l2c connect " + p.addr_a + " " + psm + " 0 672", "jv l2c connect");
  EXPECT_EQ(field(b.expect("jv event CL_INIT kind=l2c", kBound), "status"), "0");
  const std::string ob = b.expect("jv event OPEN kind=l2c", kBound);
  const std::string oa = a.expect("jv event OPEN kind=l2c", kBound);
  ASSERT_EQ(field(ob, "status"), "0");
  ASSERT_EQ(field(oa, "status"), "0");
  EXPECT_EQ(field(ob, "tx_mtu"), "672");
  both_ways(a, b, "l2c", field(oa, "handle"), field(ob, "handle"));

  b.cmd("jv l2c close " + field(ob, "handle"), "jv l2c close");
  b.expect("jv event CLOSE kind=l2c", kBound);
  EXPECT_EQ(field(a.expect("jv event CLOSE kind=l2c", kBound), "handle"), field(oa, "handle"));

  // A protocol's own PSM (RFCOMM's) is not the socket API's to open: refused at once.
  b.cmd("jv l2c connect " + p.addr_a + " 3 0 672", "jv l2c connect");
  EXPECT_EQ(field(b.expect("jv event CL_INIT kind=l2c", kBound), "status"), "1");
  p.expect_clean_captures();
  // The one connection request A got is for the handed-out PSM.
  EXPECT_EQ(kit::ShellPair::fields(p.caps[0], "hci_h4.direction == 1 && btl2cap.cmd_code == 0x02", "btl2cap.psm"),
            psm + "\n");
}

// A closes the only DLC of the session B started; B's incoming ACL data is held from then
// on, so A's DISC of the idle session (DLCI 0) waits in B's bridge while B connects again on
// the session it still believes up. Released, the DISC crosses B's new connection: B's port,
// still waiting for its DLC, opens on a new session instead of failing with "session lost".
TEST(JvSystem, ConnectCrossingThePeersSessionCloseOpensOnANewSession) {
  kit::ShellPair p({}, {"--filter", "hold:to_host"});
  ASSERT_TRUE(p.ok()) << "btvirt and hci_relay are needed";
  ASSERT_TRUE(p.start(5));
  StackShell &a = *p.a, &b = *p.b;
  kit::RelayBridge &relay = *p.relay('B');
  for (StackShell *s : {&a, &b}) EXPECT_EQ(s->cmd("l2idle 600", "l2idle"), "l2idle secs=600");  // the link stays
  enable(a);
  enable(b);
  a.cmd("jv scn", "jv scn");
  const std::string scn = field(a.expect("jv event GET_SCN", kBound), "scn");
  EXPECT_EQ(a.cmd("jv rfc listen " + scn + " 0 2", "jv rfc listen"), "jv rfc listen result=0");
  EXPECT_EQ(field(a.expect("jv event START kind=rfc", kBound), "status"), "0");
  auto connect = [&] {
    EXPECT_EQ(b.cmd("jv rfc connect " + p.addr_a + " " + scn + " 0", "jv rfc connect"), "jv rfc connect result=0");
    EXPECT_EQ(field(b.expect("jv event CL_INIT kind=rfc", kBound), "status"), "0");
    return b.expect("jv event OPEN kind=rfc", kBound);
  };
  ASSERT_EQ(field(connect(), "status"), "0");
  const std::string oa = a.expect("jv event OPEN kind=rfc", kBound);
  ASSERT_EQ(field(oa, "status"), "0");

  a.cmd("jv rfc close " + field(oa, "handle"), "jv rfc close");
  EXPECT_NE(a.expect("jv event CLOSE kind=rfc", kBound), "");
  EXPECT_NE(b.expect("jv event CLOSE kind=rfc", kBound), "");
  ASSERT_TRUE(relay.send("hold 300 crossed"));
  EXPECT_EQ(relay.expect("hold armed"), "hold armed ms=300 clock=crossed");
  EXPECT_NE(relay.expect("hold held", kBound), "") << "A's DISC of its idle session";
  const size_t from = b.seen().size();
  const std::string again = connect();
  EXPECT_EQ(relay.expect("hold crossed"), "hold crossed");
  EXPECT_NE(relay.expect("hold released"), "");
  EXPECT_EQ(field(again, "status"), "0") << again;
  EXPECT_EQ(field(a.expect("jv event OPEN kind=rfc", kBound), "status"), "0");
  for (size_t i = from; i < b.seen().size(); ++i) EXPECT_EQ(b.seen()[i].find("jv event CLOSE"), std::string::npos);
  // B started the second session itself: its L2CAP channel and SABME on DLCI 0 come after
  // A's DISC of the first.
  const std::string cap = p.caps[1];
  const std::string frames = kit::ShellPair::fields(
      cap, "btrfcomm.dlci == 0 && (btrfcomm.frame_type == 0x2f || btrfcomm.frame_type == 0x43)", "btrfcomm.frame_type");
  EXPECT_NE(frames.find("0x43\n0x2f"), std::string::npos) << frames;
  p.expect_clean_captures();
}

// One server of two sessions on a handed-out channel, announced by a raw record A builds
// (serial-port class, the channel, a name) that B's raw search and selection read back: B and
// C each take a session. A megabyte each way at once with B, the senders held by congestion
// and let go again on the way, while C's session stays; then A closes B's session and C's:
// each close names its session, each client hears of it as the peer's doing (async), with the
// failure status; the session closed while the other listens loses its port.
TEST(JvSystem, TwoSessionsOfOneServerForTwoClients) {
  kit::ShellTrio p;
  ASSERT_TRUE(p.ok()) << "btvirt and socat are needed";
  ASSERT_TRUE(p.start(3));
  StackShell &a = *p.a, &b = *p.b, &c = *p.c;
  for (StackShell *s : {&a, &b, &c}) enable(*s);
  a.cmd("jv scn", "jv scn");
  const std::string scn = field(a.expect("jv event GET_SCN", kBound), "scn");
  EXPECT_EQ(a.cmd("jv rfc listen " + scn + " 0 2", "jv rfc listen"), "jv rfc listen result=0");
  EXPECT_EQ(field(a.expect("jv event START kind=rfc", kBound), "status"), "0");

  EXPECT_EQ(a.cmd("jv record " + scn + " JvRawSerial", "jv record"), "jv record result=0");
  const std::string rec = a.expect("jv event CREATE_RECORD", kBound);
  EXPECT_EQ(field(rec, "status"), "0") << rec;
  EXPECT_EQ(b.cmd("jv search " + p.addr_a + " 1101", "jv search"), "jv search result=0");
  EXPECT_EQ(field(b.expect("jv event DISCOVERY_COMP", kBound), "status"), "0");
  b.cmd("jv select 1101", "jv select");
  const std::string sel = b.expect("jv event SERVICE_SEL", kBound);
  EXPECT_EQ(field(sel, "addr"), p.addr_a) << sel;
  EXPECT_NE(field(sel, "len"), "0") << sel;
  const std::string got = b.cmd("jv result", "jv result");
  EXPECT_EQ(field(got, "len"), field(sel, "len")) << got;
  EXPECT_EQ(field(got, "class"), "0x1101") << got;
  EXPECT_EQ(field(got, "channel"), scn) << got;
  EXPECT_EQ(field(got, "name"), "JvRawSerial") << got;
  struct Client {
    StackShell *s;
    const std::string &addr;
    std::string handle, served;  // its own handle, A's of its session
  } clients[] = {{&b, p.addr_b, "", ""}, {&c, p.addr_c, "", ""}};
  for (Client &k : clients) {
    SCOPED_TRACE(k.addr);
    EXPECT_EQ(k.s->cmd("jv rfc connect " + p.addr_a + " " + scn + " 0", "jv rfc connect"), "jv rfc connect result=0");
    const std::string ok = k.s->expect("jv event OPEN kind=rfc", kBound);
    const std::string oa = a.expect("jv event OPEN kind=rfc", kBound);
    ASSERT_EQ(field(ok, "status"), "0") << ok;
    ASSERT_EQ(field(oa, "status"), "0") << oa;
    EXPECT_EQ(field(oa, "addr"), k.addr);
    k.handle = field(ok, "handle");
    k.served = field(oa, "handle");
  }
  // The sessions' handles: the server's own, then its second session's (index 1 above it).
  EXPECT_EQ(clients[0].served, "1");
  EXPECT_EQ(clients[1].served, "257");

  both_ways(a, b, "rfc", clients[0].served, clients[0].handle);
  // Congestion came and went on the way (one write outstanding, held while congested).
  std::string cong;
  for (StackShell *s : {&a, &b})
    for (const std::string &l : s->seen())
      if (l.rfind("jv event CONG kind=rfc", 0) == 0) cong += field(l, "cong");
  EXPECT_NE(cong.find('1'), std::string::npos) << "no congestion in a megabyte each way";
  EXPECT_EQ(cong.empty() ? '?' : cong.back(), '0') << "congestion not lifted: " << cong;

  for (Client &k : clients) {
    SCOPED_TRACE(k.addr);
    a.cmd("jv rfc close " + k.served, "jv rfc close");
    const std::string mine = a.expect("jv event CLOSE kind=rfc", kBound);
    EXPECT_EQ(field(mine, "handle"), k.served) << mine;
    EXPECT_EQ(field(mine, "status"), "0") << mine;
    EXPECT_EQ(field(mine, "async"), "0") << mine;
    const std::string theirs = k.s->expect("jv event CLOSE kind=rfc", kBound);
    EXPECT_EQ(field(theirs, "handle"), k.handle) << theirs;
    EXPECT_EQ(field(theirs, "async"), "1") << theirs;
    EXPECT_EQ(field(theirs, "status"), "1") << theirs;
  }
  // B's session, closed while C's was open, listens again; C's, closed while B's listened,
  // lost its port.
  EXPECT_NE(field(a.cmd("jv port 1", "jv port"), "port"), "65535");
  EXPECT_EQ(a.cmd("jv port 257", "jv port"), "jv port handle=257 port=65535");
  p.expect_clean_captures();
  // B's capture as tshark reads it: A's answer to the raw search names the channel and the
  // name of the raw record.
  const char kAnswer[] = "hci_h4.direction == 1 && btsdp.service_name";
  EXPECT_EQ(kit::ShellPair::fields(p.caps[1], kAnswer, "btsdp.protocol.channel"), scn + "\n");
  EXPECT_EQ(kit::ShellPair::fields(p.caps[1], kAnswer, "btsdp.service_name"), "JvRawSerial\n");
  // A's capture as tshark reads it: B's and C's DLCs opened on the handed-out channel.
  EXPECT_EQ(kit::ShellPair::fields(p.caps[0], "hci_h4.direction == 1 && btrfcomm.frame_type == 0x2f && btrfcomm.dlci != 0",
                                   "btrfcomm.channel"),
            scn + "\n" + scn + "\n");
}

}  // namespace
