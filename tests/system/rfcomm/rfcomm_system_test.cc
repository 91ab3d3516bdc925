// An RFCOMM session between two stacks with no port layer: B opens it to A, Test, FCoff
// and FCon cross it, PN and SABME for a channel nobody listens on are refused, the
// inactivity timer and a close request end it. Each frame one side receives is printed
// by its shell and compared with the scripted peer's own encoding; tshark and btmon
// decode both captures cleanly, and every FCS tshark reads matches our own CRC-8.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <utility>
#include <vector>
#include <string>

#include "kit_hex.h"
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

// One RFCOMM frame as a decoder reads it; -1: the decoder shows no such field.
struct Frame {
  int dir = -1, dlci = -1, cr = -1, pf = -1, type = -1, len = -1, credits = -1, fcs = -1;
  int mtype = -1, mcr = -1, mlen = -1;  // the multiplexer message on DLCI 0, if any
  std::string pattern;                  // a Test message's octets, hex without spaces
};

int num(const std::string &v) { return v.empty() ? -1 : static_cast<int>(std::strtol(v.c_str(), nullptr, 0)); }

std::vector<std::string> split(const std::string &line, char sep) {
  std::vector<std::string> out;
  std::string f;
  std::istringstream in(line);
  while (std::getline(in, f, sep)) out.push_back(f);
  return out;
}

// The number after key in text ("cr:1", "cr 1", "poll/final 0"), -1 when key is absent.
int after(const std::string &text, const std::string &key, int base = 10) {
  const size_t p = text.find(key);
  return p == std::string::npos ? -1 : static_cast<int>(std::strtol(text.c_str() + p + key.size(), nullptr, base));
}

const char *const kTsharkFields[] = {"hci_h4.direction", "btrfcomm.dlci", "btrfcomm.cr", "btrfcomm.pf",
                                     "btrfcomm.frame_type", "btrfcomm.len", "btrfcomm.credits", "btrfcomm.fcs",
                                     "btrfcomm.mcc.cmd", "btrfcomm.mcc.cr", "btrfcomm.mcc.len"};

std::vector<Frame> tshark_frames(const std::string &cap) {
  std::string cmd = "tshark -r " + cap + " -Y btrfcomm -T fields -E separator=/t";
  for (const char *f : kTsharkFields) cmd += std::string(" -e ") + f;
  std::string out;
  run_command(cmd + " 2>/dev/null", &out);
  std::vector<Frame> v;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> f = split(line, '\t');
    f.resize(std::size(kTsharkFields));
    Frame r;
    int *slots[] = {&r.dir, &r.dlci, &r.cr, &r.pf, &r.type, &r.len, &r.credits, &r.fcs, &r.mtype, &r.mcr, &r.mlen};
    for (size_t i = 0; i < f.size(); ++i) *slots[i] = num(f[i]);
    v.push_back(r);
  }
  return v;
}

std::vector<Frame> btmon_frames(const std::string &cap) {
  std::string out;
  run_command("btmon -r " + cap + " 2>/dev/null", &out);
  std::vector<Frame> v;
  int dir = -1;
  bool in_frame = false, in_msg = false;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("< ", 0) == 0 || line.rfind("> ", 0) == 0 || line.rfind("@ ", 0) == 0) {
      dir = line.rfind("< ACL Data TX", 0) == 0 ? 0 : line.rfind("> ACL Data RX", 0) == 0 ? 1 : -1;
      in_frame = in_msg = false;
      continue;
    }
    const size_t at = line.find_first_not_of(' ');
    const std::string t = at == std::string::npos ? "" : line.substr(at);
    if (t.rfind("RFCOMM: ", 0) == 0) {
      v.push_back(Frame{});
      v.back().dir = dir;
      v.back().type = after(t, "(0x", 16);
      in_frame = true;
      continue;
    }
    if (!in_frame) continue;
    Frame &r = v.back();
    if (t.rfind("Address: 0x", 0) == 0) {
      r.cr = after(t, " cr ");
      r.dlci = after(t, " dlci 0x", 16);
    } else if (t.rfind("Control: 0x", 0) == 0) {
      r.pf = after(t, "poll/final ");
    } else if (t.rfind("Length: ", 0) == 0) {
      (in_msg ? r.mlen : r.len) = after(t, "Length: ");
    } else if (t.rfind("Credits: ", 0) == 0) {
      r.credits = after(t, "Credits: ");
    } else if (t.rfind("FCS: 0x", 0) == 0) {
      r.fcs = after(t, "FCS: 0x", 16);
    } else if (t.rfind("MCC Message type: ", 0) == 0) {
      in_msg = true;
      r.mtype = after(t, "(0x", 16);
      r.mcr = t.find(" CMD (") != std::string::npos ? 1 : t.find(" RSP (") != std::string::npos ? 0 : -1;
    } else if (t.rfind("Test Data: 0x ", 0) == 0) {
      for (const std::string &b : split(t.substr(14), ' '))
        if (!b.empty()) r.pattern += b;
    }
  }
  return v;
}

// Our decoder's lines in a shell's log: the frame line, then on DLCI 0 the message line and,
// for Test, its hex dump ("0000: 00 01 ...", then the printable column after two spaces).
std::vector<Frame> own_frames(const std::string &log) {
  static const std::pair<const char *, int> kTypes[] = {{"SABME", 0x2F}, {"UA", 0x63}, {"DM", 0x0F}, {"DISC", 0x43}, {"UIH", 0xEF}};
  static const std::pair<const char *, int> kMsgs[] = {{"PN", 0x20}, {"MSC", 0x38}, {"RPN", 0x24}, {"RLS", 0x14},
                                                       {"TEST", 0x08}, {"FCON", 0x28}, {"FCOFF", 0x18}, {"NSC", 0x04}};
  std::vector<Frame> v;
  bool dump = false;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    const size_t sent = line.find("RFCOMM SENT"), recv = line.find("RFCOMM RECV");
    if (sent != std::string::npos || recv != std::string::npos) {
      Frame r;
      r.dir = sent != std::string::npos ? 0 : 1;
      std::istringstream in(line.substr(line.find(" - ") + 3));
      std::string name;
      in >> name;
      for (const auto &[n, t] : kTypes)
        if (name == n) r.type = t;
      r.dlci = after(line, "dlci:");
      r.cr = after(line, "cr:");
      r.pf = after(line, "pf:");
      r.len = after(line, "len:");
      r.credits = after(line, "credit:");
      v.push_back(r);
      dump = false;
      continue;
    }
    if (v.empty()) continue;
    Frame &r = v.back();
    const size_t mx = line.find("Mx Ctrl - ");
    if (mx != std::string::npos) {
      std::istringstream in(line.substr(mx + 10));
      std::string name;
      in >> name;
      for (const auto &[n, t] : kMsgs)
        if (name == n) r.mtype = t;
      r.mcr = after(line, "cr:");
      r.mlen = after(line, "len:") - 2;  // the line gives the frame's length: less type and length octets
      dump = r.mtype == 0x08;
      continue;
    }
    const size_t colon = line.find("): ");
    if (dump && colon != std::string::npos && line.size() > colon + 9 && line.compare(colon + 7, 2, ": ") == 0) {
      std::string bytes = line.substr(colon + 9);
      bytes = bytes.substr(0, bytes.find("  "));
      for (const std::string &b : split(bytes, ' '))
        if (!b.empty()) r.pattern += b;
    }
  }
  return v;
}

std::string upper(std::string s) {
  for (char &c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string pattern_hex(int n) {
  std::string s;
  char t[4];
  for (int i = 0; i < n; ++i) {
    std::snprintf(t, sizeof(t), "%02X", i & 0xFF);
    s += t;
  }
  return s;
}

// Frame by frame, each direction in its order: tshark's fields, btmon's lines and our
// decoder's lines in the shell's log name the same frames and messages.
void expect_three_way(const std::string &cap, const std::string &log, size_t min_frames) {
  SCOPED_TRACE(cap);
  std::string names;
  run_command("tshark -G fields 2>/dev/null | cut -f3", &names);
  for (const char *f : kTsharkFields) EXPECT_NE(names.find(std::string("\n") + f + "\n"), std::string::npos) << f;
  const std::vector<Frame> all[3] = {tshark_frames(cap), btmon_frames(cap), own_frames(log)};
  EXPECT_GE(all[0].size(), min_frames);
  for (int dir : {0, 1}) {
    std::vector<Frame> by_source[3];
    for (int k = 0; k < 3; ++k)
      for (const Frame &f : all[k])
        if (f.dir == dir) by_source[k].push_back(f);
    const std::vector<Frame> &t = by_source[0], &m = by_source[1], &o = by_source[2];
    ASSERT_EQ(t.size(), m.size()) << "direction " << dir;
    ASSERT_EQ(t.size(), o.size()) << "direction " << dir;
    for (size_t i = 0; i < t.size(); ++i) {
      SCOPED_TRACE("direction " + std::to_string(dir) + " frame " + std::to_string(i));
      for (const Frame *x : {&m[i], &o[i]}) {
        EXPECT_EQ(x->dlci, t[i].dlci);
        EXPECT_EQ(x->cr, t[i].cr);
        EXPECT_EQ(x->pf, t[i].pf);
        EXPECT_EQ(x->type, t[i].type);
        EXPECT_EQ(x->len, t[i].len);
        EXPECT_EQ(x->credits, t[i].credits);
      }
      EXPECT_EQ(m[i].fcs, t[i].fcs);  // our decoder does not print the FCS
      EXPECT_EQ(m[i].mtype, t[i].mtype);
      EXPECT_EQ(m[i].mcr, t[i].mcr);
      // A message of 128 octets or more has two length octets, each with its EA bit (TS
      // 07.10): tshark reads 200 for a 200-octet Test, btmon the pair as one big-endian
      // number and our decoder one more and its pattern as a dump. So the message is
      // compared below that only.
      if (t[i].mtype < 0 || t[i].len >= 130) continue;
      EXPECT_EQ(o[i].mtype, t[i].mtype);
      EXPECT_EQ(o[i].mcr, t[i].mcr);
      EXPECT_EQ(m[i].mlen, t[i].mlen);
      EXPECT_EQ(o[i].mlen, t[i].mlen);
      if (t[i].mtype == 0x08) {
        EXPECT_EQ(upper(m[i].pattern), pattern_hex(t[i].mlen));
        EXPECT_EQ(upper(o[i].pattern), pattern_hex(t[i].mlen));
      }
    }
  }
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
  expect_three_way(p.caps[0], p.log('A'), 14);
  expect_three_way(p.caps[1], p.log('B'), 14);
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
  expect_three_way(p.caps[0], p.log('A'), 6);  // the first session's four frames, SABME, UA
  expect_three_way(p.caps[1], p.log('B'), 6);
}

}  // namespace


namespace {

// B's raw ACL sender floods a DLCI A has no port for on the session B opened: a 2000-byte
// UIH and 330 one-byte ones, each a command A answers with DM. A's answers wait bounded
// while the controller's credits are out, the events that return them still come through,
// and C's search and channel to A work afterwards. The flood once took every buffer:
// the read thread waited for one that only a Number Of Completed Packets could free.
// btvirt drops a packet a host's socket cannot take at once (and a page's Connection
// Request with it), so the flood goes in windows, each sent on once A's relay has taken
// all of the last one's bytes out of btvirt; A's relay buffers them for A's line, so A
// still gets far more than its buffers hold while it answers.
TEST(RfcommSystem, FloodOfAClosedDlciLeavesTheStackAnswering) {
  kit::ShellTrio p({"--filter", "trace:02"}, {"--filter", "acl"});
  ASSERT_TRUE(p.ok()) << "btvirt and hci_relay are needed";
  ASSERT_TRUE(p.start());
  kit::StackShell &a = *p.a, &b = *p.b, &c = *p.c;
  EXPECT_EQ(a.cmd("dun listen 1101 3 0", "dun listen"), "dun listen handle=2 result=0");
  EXPECT_EQ(b.cmd("dun connect 1101 " + p.addr_a + " 3 0", "dun connect"), "dun connect handle=2 result=0");
  ASSERT_EQ(a.expect("port mgmt handle=2"), "port mgmt handle=2 code=0");
  ASSERT_EQ(b.expect("port mgmt handle=2"), "port mgmt handle=2 code=0");
  // A's end of the session is its first channel: CID 0x0040. B opened the session, so its
  // commands carry C/R 1.
  Peer peer;
  peer.initiator = true;
  auto pdu = [](const Bytes &frame) {
    Bytes l2 = {static_cast<uint8_t>(frame.size()), static_cast<uint8_t>(frame.size() >> 8), 0x40, 0x00};
    l2.insert(l2.end(), frame.begin(), frame.end());
    return "acl " + kit::hex(l2, "");
  };
  kit::RelayBridge &relay_a = *p.relay('A'), &relay_b = *p.relay('B');
  const std::string to_a = "trace to_host type=02";
  // The ACL packets A's relay passed before the flood are not the flood's.
  size_t before = 0;
  for (const std::string &l : relay_a.seen()) before += l.rfind(to_a, 0) == 0;
  for (size_t i = 0; i < before; ++i) ASSERT_NE(relay_a.expect(to_a), "");
  std::vector<Bytes> frames = {peer.uih(20, Bytes(2000, 0x55))};
  for (int i = 0; i < 330; ++i) frames.push_back(peer.uih(20, {static_cast<uint8_t>(i)}));
  constexpr size_t kWindow = 30;  // PDUs; one H4 packet each but the first
  for (size_t at = 0; at < frames.size(); at += kWindow) {
    SCOPED_TRACE(at);
    const size_t end = std::min(frames.size(), at + kWindow);
    for (size_t i = at; i < end; ++i) ASSERT_TRUE(relay_b.send(pdu(frames[i])));
    size_t sent = 0, got = 0;
    for (size_t i = at; i < end; ++i) {
      const std::string l = relay_b.expect("acl sent");
      ASSERT_NE(l, "");
      sent += std::stoul(field(l, "len"));
    }
    // Each H4 ACL packet carries its type byte and a 4-byte header before its part of a PDU.
    while (got < sent) {
      const std::string l = relay_a.expect(to_a);
      ASSERT_NE(l, "") << got << " of " << sent;
      got += std::stoul(field(l, "len")) - 5;
    }
  }
  for (kit::StackShell *s : {&a, &c}) EXPECT_EQ(s->cmd("l2reg 1001 accept", "l2reg"), "l2reg psm=0x1001 result=0x1001");
  EXPECT_EQ(c.cmd("sdpsearch " + p.addr_a + " 1101", "sdpsearch"), "sdpsearch started=1");
  const std::string done = c.expect("sdp done");
  EXPECT_NE(done, "");
  EXPECT_NE(done, "sdp done status=0xFFF1");
  EXPECT_NE(c.cmd("l2conn " + p.addr_a + " 1001", "l2conn"), "");
  EXPECT_EQ(field(c.expect("l2 connect_cfm"), "result"), "0");
  EXPECT_NE(c.expect("l2 open"), "");
}

}  // namespace
