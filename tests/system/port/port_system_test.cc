// Serial ports between two stacks on btvirt: A publishes a serial-port record and listens
// with incoming authentication, B finds it and connects (pairing, PN with credits, SABME,
// MSC both ways); a dial-up port the other way on the same session (RPN request and the RTR
// proposal); signals, a break, a line error and new port settings; a megabyte each way at
// once under credit flow with a slow reader; a DLC closed with data unread; the last DLC
// closed, a server re-armed and removed. The captures are read by tshark and btmon. Then,
// on fresh shells, two ports opened at once both ways that end in one session.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "kit_shell_pair.h"

using kit::field;
using kit::StackShell;

namespace {

// The next line with this prefix that holds `needle`; the lines in between are taken.
std::string until(StackShell &s, const std::string &prefix, const std::string &needle,
                  std::chrono::milliseconds bound = kit::kWaitBound) {
  for (int i = 0; i < 200; ++i) {
    const std::string l = s.expect(prefix, bound);
    if (l.empty() || l.find(needle) != std::string::npos) return l;
  }
  return "";
}

std::string run(const std::string &cmd) {
  std::string out;
  run_command(cmd + " 2>/dev/null", &out);
  return out;
}

std::vector<std::string> lines_of(const std::string &s) {
  std::vector<std::string> v;
  std::istringstream in(s);
  std::string l;
  while (std::getline(in, l))
    if (!l.empty()) v.push_back(l);
  return v;
}

// Per direction on one DLCI: data frames sent never outrun the credits granted (PN k plus
// credit octets), in the order the capture holds them.
void expect_within_credits(const std::string &cap, unsigned dlci) {
  // Columns: direction (0 sent, 1 received), dlci, len, credits, PN dlci, PN cl, PN k.
  const std::string dump =
      run("tshark -r " + cap + " -Y btrfcomm -T fields -E separator=, -E occurrence=f -e hci_h4.direction" +
          " -e btrfcomm.dlci -e btrfcomm.len -e btrfcomm.credits -e btrfcomm.mcc.dlci -e btrfcomm.pn.cl" +
          " -e btrfcomm.error_recovery_mode");
  long granted[2] = {0, 0}, used[2] = {0, 0};  // [sender side] credits granted to it, frames it sent
  int frames = 0;
  for (const std::string &l : lines_of(dump)) {
    std::vector<std::string> c;
    std::istringstream in(l);
    std::string t;
    while (std::getline(in, t, ',')) c.push_back(t);
    c.resize(7);
    const int dir = c[0] == "0x01" || c[0] == "1" ? 1 : 0;  // 1: sent by the peer of this capture
    const unsigned d = c[1].empty() ? 99 : std::stoul(c[1], nullptr, 0);
    if (d == 0 && !c[4].empty() && std::stoul(c[4], nullptr, 0) == dlci && !c[6].empty()) {
      // A PN for the DLCI grants its k to the other side.
      granted[1 - dir] = std::stol(c[6], nullptr, 0);
      continue;
    }
    if (d != dlci) continue;
    if (!c[3].empty()) granted[1 - dir] += std::stol(c[3], nullptr, 0);
    if (!c[2].empty() && std::stoul(c[2], nullptr, 0) > 0) {
      ++used[dir];
      ++frames;
      EXPECT_LE(used[dir], granted[dir]) << cap << " frame " << l;
    }
  }
  EXPECT_GT(frames, 100) << cap;
}

TEST(PortSystem, SerialPortsBetweenTwoStacks) {
  kit::ShellPair p;
  ASSERT_TRUE(p.ok()) << "btvirt and socat are needed";
  ASSERT_TRUE(p.start(3));
  StackShell &a = *p.a, &b = *p.b;

  // 1. A listens on channel 3 with incoming authentication and publishes its record; B
  // finds it and connects: pairing, then the DLC on DLCI 6; both hear 0 and CONNECTED twice.
  EXPECT_EQ(a.cmd("dun listen 1101 3 2 0 SerialA", "dun listen"), "dun listen handle=2 result=0");
  EXPECT_EQ(field(a.cmd("dun record 1101 3 SerialA", "dun record"), "result"), "0");
  EXPECT_EQ(b.cmd("dun find 1101 " + p.addr_a, "dun find"), "dun find result=0");
  EXPECT_EQ(b.expect("dun found"), "dun found found=1 scn=3 name=SerialA len=8 options=0x0000");
  EXPECT_EQ(b.cmd("dun connect 1101 " + p.addr_a + " 3 0", "dun connect"), "dun connect handle=2 result=0");
  EXPECT_EQ(field(a.expect("sec link_key"), "type"), "4");
  for (StackShell *s : {&a, &b}) {
    SCOPED_TRACE(s == &a ? "A" : "B");
    EXPECT_EQ(s->expect("port event handle=2 events=CONNECTED"), "port event handle=2 events=CONNECTED");
    EXPECT_EQ(s->expect("port mgmt handle=2"), "port mgmt handle=2 code=0");
    EXPECT_NE(until(*s, "port event handle=2", "CONNECTED"), "");
  }

  // 2. B listens for dial-up on channel 5; A connects to it on the same session: DLCI 11
  // (A is not the initiator), the RPN request, the RTR proposal accepted, MSC.
  EXPECT_EQ(b.cmd("dun listen 1103 5 0", "dun listen"), "dun listen handle=3 result=0");
  EXPECT_EQ(a.cmd("dun connect 1103 " + p.addr_b + " 5 0", "dun connect"), "dun connect handle=3 result=0");
  for (StackShell *s : {&a, &b}) {
    SCOPED_TRACE(s == &a ? "A" : "B");
    EXPECT_EQ(s->expect("port event handle=3 events=CONNECTED"), "port event handle=3 events=CONNECTED");
    EXPECT_EQ(s->expect("port mgmt handle=3"), "port mgmt handle=3 code=0");
    EXPECT_NE(until(*s, "port event handle=3", "CONNECTED"), "");
  }
  EXPECT_EQ(field(a.cmd("port status 3", "port status"), "dlci"), "11");
  EXPECT_EQ(field(a.cmd("port status 3", "port status"), "peer_fc"), "0x0C");

  // 3. A clears DTR, sends a break and an overrun; B sees each, and PORT_ClearError returns
  // the overrun. A new baud index sends RPN; B's peer settings hold it.
  EXPECT_EQ(a.cmd("port control 2 2", "port control"), "port control handle=2 result=0");
  EXPECT_EQ(b.expect("port event handle=2"), "port event handle=2 events=DSR_CHANGE");
  EXPECT_EQ(a.cmd("port control 2 9", "port control"), "port control handle=2 result=0");
  EXPECT_EQ(b.expect("port event handle=2"), "port event handle=2 events=BREAK");
  EXPECT_EQ(a.cmd("port error 2 02", "port error"), "port error handle=2 result=0");
  EXPECT_EQ(b.expect("port event handle=2"), "port event handle=2 events=OVERRUN");
  EXPECT_EQ(b.cmd("port clear 2", "port clear"), "port clear handle=2 result=0 errors=0x02");
  EXPECT_EQ(field(a.cmd("port state 2 5", "port state"), "result"), "0");
  EXPECT_EQ(field(a.cmd("port control 2 1", "port control"), "result"), "0");
  EXPECT_EQ(b.expect("port event handle=2"), "port event handle=2 events=DSR_CHANGE|DSR_ON");
  EXPECT_EQ(field(b.cmd("port status 2", "port status"), "peer_baud"), "5");

  // 4. A megabyte each way at once on DLCI 6, B's reader pausing: counts and CRCs agree;
  // A is stopped and let go again.
  const std::string mb = "1048576";
  EXPECT_EQ(a.cmd("port recv 2 " + mb, "port recv"), "port recv handle=2 bytes=" + mb);
  EXPECT_EQ(b.cmd("port recv 2 " + mb + " 3", "port recv"), "port recv handle=2 bytes=" + mb);
  EXPECT_EQ(a.cmd("port send 2 " + mb + " 7", "port send"), "port send handle=2 bytes=" + mb);
  EXPECT_EQ(b.cmd("port send 2 " + mb + " 9", "port send"), "port send handle=2 bytes=" + mb);
  const std::chrono::milliseconds bulk{120000};
  const std::string a_sent = a.expect("port send done", bulk), b_sent = b.expect("port send done", bulk);
  const std::string a_got = a.expect("port recv done", bulk), b_got = b.expect("port recv done", bulk);
  EXPECT_EQ(field(a_sent, "bytes"), mb);
  EXPECT_EQ(field(b_got, "bytes"), mb);
  EXPECT_EQ(field(a_sent, "crc"), field(b_got, "crc"));
  EXPECT_EQ(field(b_sent, "crc"), field(a_got, "crc"));
  EXPECT_EQ(field(a_got, "bytes"), mb);
  EXPECT_EQ(a.expect("port event handle=2 events=FLOW_CHANGE"), "port event handle=2 events=FLOW_CHANGE");
  EXPECT_NE(a.expect("port event handle=2 events=FLOW_CHANGE|FLOW_ON"), "");

  // 5. B leaves two frames unread on DLCI 11 and A closes it: UA at once, B reads both,
  // 3 s later only that port closes (19) and listens again; DLCI 6 still carries data.
  EXPECT_EQ(field(a.cmd("port send 3 10 1", "port send done"), "bytes"), "10");
  EXPECT_EQ(field(a.cmd("port send 3 12 2", "port send done"), "bytes"), "12");
  EXPECT_EQ(b.expect("port event handle=3 events=RX_DATA"), "port event handle=3 events=RX_DATA");
  EXPECT_EQ(b.expect("port event handle=3 events=RX_DATA"), "port event handle=3 events=RX_DATA");
  EXPECT_EQ(a.cmd("port close 3", "port close"), "port close handle=3 result=0");
  EXPECT_EQ(a.expect("port mgmt handle=3"), "port mgmt handle=3 code=19");
  EXPECT_EQ(field(b.cmd("port recv 3 22", "port recv done handle=3"), "bytes"), "22");
  EXPECT_EQ(b.expect("port mgmt handle=3", std::chrono::milliseconds(10000)), "port mgmt handle=3 code=19");
  EXPECT_EQ(field(b.cmd("port status 3", "port status"), "state"), "1");
  EXPECT_EQ(field(b.cmd("port status 2", "port status"), "state"), "2");
  EXPECT_EQ(b.cmd("port recv 2 1000", "port recv handle=2"), "port recv handle=2 bytes=1000");
  a.cmd("port send 2 1000 5", "port send handle=2");
  EXPECT_EQ(field(b.expect("port recv done handle=2"), "bytes"), "1000");

  // 6. B closes DLCI 6, the last DLC: the session goes at once. A's server hears 19 and
  // listens; B connects again and A's same handle hears 0. Removed, A's server hears
  // nothing more while B hears 19; B's next attempt meets DM.
  EXPECT_EQ(b.cmd("port close 2", "port close"), "port close handle=2 result=0");
  EXPECT_EQ(b.expect("port mgmt handle=2"), "port mgmt handle=2 code=19");
  EXPECT_EQ(a.expect("port mgmt handle=2"), "port mgmt handle=2 code=19");
  EXPECT_EQ(field(a.cmd("port status 2", "port status"), "state"), "1");
  const std::string again = b.cmd("dun connect 1101 " + p.addr_a + " 3 0", "dun connect");
  EXPECT_EQ(field(again, "result"), "0");
  const std::string hb = field(again, "handle");
  EXPECT_EQ(a.expect("port mgmt handle=2"), "port mgmt handle=2 code=0");
  EXPECT_EQ(b.expect("port mgmt handle=" + hb), "port mgmt handle=" + hb + " code=0");
  auto a_mgmt = [&] {
    int n = 0;
    for (const std::string &l : a.seen()) n += l.rfind("port mgmt handle=2", 0) == 0;
    return n;
  };
  const int mgmt_before = a_mgmt();
  EXPECT_EQ(a.cmd("port remove 2", "port remove"), "port remove handle=2 result=0");
  EXPECT_EQ(b.expect("port mgmt handle=" + hb), "port mgmt handle=" + hb + " code=19");
  const std::string last = b.cmd("dun connect 1101 " + p.addr_a + " 3 0", "dun connect");
  const std::string hl = field(last, "handle");
  EXPECT_NE(b.expect("port mgmt handle=" + hl), "port mgmt handle=" + hl + " code=0");
  EXPECT_EQ(a_mgmt(), mgmt_before);
  // The session left with no DLC ends on its 2-s timer, and with it the link.
  EXPECT_NE(b.expect("link down"), "");

  // 8. The captures, read by tshark and btmon alike.
  p.expect_clean_captures();
  const std::string &cap_a = p.caps[0], &cap_b = p.caps[1];
  const std::string mon_a = run("btmon -r " + cap_a), mon_b = run("btmon -r " + cap_b);
  auto has = [](const std::string &mon, const std::string &text) { return mon.find(text) != std::string::npos; };
  // PN for DLCI 6: B proposes credit flow (CL 0xF) with k 7 and MTU 1685, A answers 0xE, k 7.
  const std::vector<std::string> pn = lines_of(kit::ShellPair::fields(
      cap_b, "btrfcomm.mcc.cmd == 0x20 && btrfcomm.mcc.dlci == 6", "btrfcomm.pn.cl"));
  ASSERT_GE(pn.size(), 2u);
  EXPECT_EQ(pn[0], "0x0f");
  EXPECT_EQ(pn[1], "0x0e");
  EXPECT_EQ(lines_of(kit::ShellPair::fields(cap_b, "btrfcomm.mcc.cmd == 0x20", "btrfcomm.error_recovery_mode"))[0], "7");
  EXPECT_EQ(lines_of(kit::ShellPair::fields(cap_b, "btrfcomm.mcc.cmd == 0x20", "btrfcomm.max_frame_size"))[0], "1685");
  EXPECT_TRUE(has(mon_b, "dlci 6 frame_type 0 credit_flow 15 pri 0"));
  EXPECT_TRUE(has(mon_b, "dlci 6 frame_type 0 credit_flow 14 pri 0"));
  EXPECT_TRUE(has(mon_b, "ack_timer 0 frame_size 1685 max_retrans 0 credits 7"));
  // PN for DLCI 11, opened by A.
  EXPECT_TRUE(has(mon_a, "dlci 11 frame_type 0 credit_flow 15 pri 0"));
  // MSC: DTR, RTS and DCD on (RTC, RTR, DV) both ways on DLCI 6; A's DTR cleared; the break.
  const std::string msc_a = kit::ShellPair::fields(cap_a, "btrfcomm.mcc.cmd == 0x38 && btrfcomm.mcc.dlci == 6",
                                                   "btrfcomm.msc.rtc");
  EXPECT_NE(msc_a.find("0x01"), std::string::npos);
  EXPECT_NE(msc_a.find("0x00"), std::string::npos);
  EXPECT_TRUE(has(mon_a, "fc 0 rtc 1 rtr 1 ic 0 dv 1"));
  EXPECT_TRUE(has(mon_a, "fc 0 rtc 0 rtr 1 ic 0 dv 1"));
  EXPECT_NE(kit::ShellPair::fields(cap_a, "btrfcomm.mcc.cmd == 0x38 && btrfcomm.msc.bl == 1", "btrfcomm.mcc.dlci"), "");
  // DLCI 11 starts with DTR and RTS only (dial-up), no DCD.
  EXPECT_TRUE(has(mon_a, "fc 0 rtc 1 rtr 1 ic 0 dv 0"));
  // RPN: the request and the RTR proposal on DLCI 11, the new baud with every field on DLCI 6.
  EXPECT_TRUE(has(mon_a, "rtri 1 rtro 1 rtci 0 rtco 0 xon 17 xoff 19"));
  EXPECT_TRUE(has(mon_a, "pm 0x0c00"));
  EXPECT_TRUE(has(mon_a, "br 5 db 3 sb 0 p 0 pt 0 xi 0 xo 0"));
  EXPECT_TRUE(has(mon_a, "pm 0x3f7f"));
  EXPECT_EQ(lines_of(kit::ShellPair::fields(cap_a, "btrfcomm.mcc.cmd == 0x24", "btrfcomm.mcc.dlci")).size(), 6u);
  // RLS: only the overrun A sent (with its error flag), and B's answer; no overrun of our own.
  for (const std::string &cap : p.caps) {
    SCOPED_TRACE(cap);
    EXPECT_EQ(lines_of(kit::ShellPair::fields(cap, "btrfcomm.mcc.cmd == 0x14", "btrfcomm.mcc.cmd")),
              (std::vector<std::string>{"0x14", "0x14"}));
    expect_within_credits(cap, 6);
  }
  EXPECT_TRUE(has(mon_a, "dlci 6 error: 3"));
  // SABME from B and UA from A on DLCI 6 (two connections; the third met DM at its PN, and
  // the UA of B's DISC); DISC on DLCI 0: B's at once when its last DLC closed, then the
  // 2-s timer's of the session left empty after the DM.
  EXPECT_EQ(lines_of(kit::ShellPair::fields(cap_b, "btrfcomm.dlci == 6 && btrfcomm.frame_type == 0x2f && hci_h4.direction == 0",
                                            "btrfcomm.dlci")).size(), 2u);
  EXPECT_EQ(lines_of(kit::ShellPair::fields(cap_b, "btrfcomm.dlci == 6 && btrfcomm.frame_type == 0x63 && hci_h4.direction == 1",
                                            "btrfcomm.dlci")).size(), 3u);
  // Each of the two sessions ends with a DISC on DLCI 0 from one side, or from both when
  // the two sides close at once (a loaded machine delays one side's own close).
  const size_t disc0 = lines_of(kit::ShellPair::fields(cap_b, "btrfcomm.dlci == 0 && btrfcomm.frame_type == 0x43",
                                                       "btrfcomm.dlci")).size();
  EXPECT_GE(disc0, 2u);
  EXPECT_LE(disc0, 4u);
  // The SDP record B read shows RFCOMM channel 3.
  EXPECT_EQ(kit::ShellPair::fields(cap_b, "btsdp.protocol.channel", "btsdp.protocol.channel"), "3\n");
}

// 7. Fresh shells on a link already up, B's ACL data held in its bridge: both connect to
// the other's server at once. The sessions collide and end in one; the side that gave way
// answers as responder, its port moved to the odd DLCI of its channel; both DLCs carry data.
TEST(PortSystem, PortsOpenedAtOnceBothWaysEndInOneSession) {
  kit::ShellPair p({}, {"--filter", "hold:to_controller"});
  ASSERT_TRUE(p.ok()) << "btvirt and hci_relay are needed";
  ASSERT_TRUE(p.start(5));
  StackShell &a = *p.a, &b = *p.b;
  kit::RelayBridge &relay = *p.relay('B');
  // No rfc command here: the shell's session commands take the port layer's upcalls.
  for (StackShell *s : {&a, &b}) EXPECT_EQ(s->cmd("l2idle 600", "l2idle"), "l2idle secs=600");
  EXPECT_EQ(b.cmd("connect " + p.addr_a, "connect"), "connect sent=1");
  EXPECT_EQ(field(b.expect("link up"), "addr"), p.addr_a);
  EXPECT_EQ(field(a.expect("link up"), "addr"), p.addr_b);

  // B pairs the link first: both sides starting pairing at once would collide.
  EXPECT_EQ(b.cmd("bond " + p.addr_a, "bond"), "bond status=1");
  EXPECT_EQ(field(b.expect("sec auth_complete"), "result"), "0x00");
  for (StackShell *s : {&a, &b}) EXPECT_NE(s->expect("sec link_key addr"), "");

  // A serves channel 3, B channel 5.
  EXPECT_EQ(a.cmd("dun listen 1101 3 0", "dun listen"), "dun listen handle=2 result=0");
  EXPECT_EQ(b.cmd("dun listen 1101 5 0", "dun listen"), "dun listen handle=2 result=0");
  // Each connects to the other's server at once.
  ASSERT_TRUE(relay.send("hold 200 crossed"));
  EXPECT_EQ(relay.expect("hold armed"), "hold armed ms=200 clock=crossed");
  EXPECT_EQ(b.cmd("dun connect 1101 " + p.addr_a + " 3 0", "dun connect"), "dun connect handle=3 result=0");
  EXPECT_NE(relay.expect("hold held"), "");
  EXPECT_EQ(a.cmd("dun connect 1101 " + p.addr_b + " 5 0", "dun connect"), "dun connect handle=3 result=0");
  EXPECT_EQ(relay.expect("hold crossed"), "hold crossed");
  EXPECT_NE(relay.expect("hold released"), "");

  // The collision timer runs 2 to 11 s before one side gives way.
  const std::chrono::milliseconds collision{30000};
  for (StackShell *s : {&a, &b}) {
    SCOPED_TRACE(s == &a ? "A" : "B");
    for (const char *h : {"2", "3"}) {
      const std::string mgmt = std::string("port mgmt handle=") + h;
      EXPECT_EQ(s->expect(mgmt, collision), mgmt + " code=0");
    }
  }
  // A's client is on B's channel 5 (DLCI 10 or 11), B's on A's channel 3 (6 or 7); each
  // server port took its peer's client DLCI; exactly one client moved to the odd DLCI.
  const std::string a_client = field(a.cmd("port status 3", "port status"), "dlci");
  const std::string b_client = field(b.cmd("port status 3", "port status"), "dlci");
  EXPECT_TRUE((a_client == "11" && b_client == "6") || (a_client == "10" && b_client == "7"))
      << "A " << a_client << ", B " << b_client;
  EXPECT_EQ(field(a.cmd("port status 2", "port status"), "dlci"), b_client);
  EXPECT_EQ(field(b.cmd("port status 2", "port status"), "dlci"), a_client);

  // Both DLCs carry data both ways at once: each client sends to the other's server.
  const std::string n = "65536";
  for (StackShell *s : {&a, &b}) {
    EXPECT_EQ(s->cmd("port recv 2 " + n, "port recv"), "port recv handle=2 bytes=" + n);
    EXPECT_EQ(s->cmd("port recv 3 " + n, "port recv"), "port recv handle=3 bytes=" + n);
  }
  struct Flow {
    StackShell *from;
    const char *from_h;
    StackShell *to;
    const char *to_h;
    const char *seed;
  };
  const Flow flows[] = {{&a, "3", &b, "2", "11"}, {&b, "2", &a, "3", "12"}, {&b, "3", &a, "2", "13"}, {&a, "2", &b, "3", "14"}};
  for (const Flow &f : flows)
    EXPECT_EQ(f.from->cmd(std::string("port send ") + f.from_h + " " + n + " " + f.seed, "port send"),
              std::string("port send handle=") + f.from_h + " bytes=" + n);
  const std::chrono::milliseconds bulk{60000};
  for (const Flow &f : flows) {
    SCOPED_TRACE(std::string(f.from == &a ? "A" : "B") + " handle " + f.from_h);
    const std::string sent = f.from->expect(std::string("port send done handle=") + f.from_h, bulk);
    const std::string got = f.to->expect(std::string("port recv done handle=") + f.to_h, bulk);
    EXPECT_EQ(field(sent, "bytes"), n);
    EXPECT_EQ(field(got, "bytes"), n);
    EXPECT_EQ(field(sent, "crc"), field(got, "crc"));
  }
  p.expect_clean_captures();
  // In A's capture: the two RFCOMM channel requests crossed (one each way), and one
  // session started (one SABME on DLCI 0).
  const std::string conn_req = "btl2cap.cmd_code == 0x02 && btl2cap.psm == 3";
  EXPECT_EQ(lines_of(kit::ShellPair::fields(p.caps[0], conn_req, "hci_h4.direction")).size(), 2u);
  EXPECT_EQ(lines_of(kit::ShellPair::fields(p.caps[0], conn_req + " && hci_h4.direction == 0", "btl2cap.psm")).size(), 1u);
  EXPECT_EQ(lines_of(kit::ShellPair::fields(p.caps[0], "btrfcomm.dlci == 0 && btrfcomm.frame_type == 0x2f",
                                            "btrfcomm.dlci")).size(), 1u);
}

}  // namespace
