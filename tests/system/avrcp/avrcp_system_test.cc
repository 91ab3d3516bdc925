// AVRCP between two stacks on btvirt, AVCTP MTUs 48 and 335: A a controller record, B a
// target one, each found by the other; B opens AVRCP as acceptor, A as initiator, both
// target and controller; UNIT and SUBUNIT INFO answered by the layer both ways; pass-through
// both ways answered ACCEPTED by the target's user; a 250-byte vendor command crossing
// MTU 48 in fragments; then what tshark, btmon and our AVCTP trace lines read in the captures.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <utility>
#include <vector>
#include <string>

#include "kit_shell_pair.h"

using kit::field;

namespace {

// CRC-32 (IEEE 802.3) of the pattern bytes 0, 1, 2, ... the shell sends for "#N".
std::string pattern_crc(unsigned n) {
  uint32_t c = 0xFFFFFFFFu;
  for (unsigned i = 0; i < n; i++) {
    c ^= static_cast<uint8_t>(i);
    for (int k = 0; k < 8; k++) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
  }
  char s[16];
  std::snprintf(s, sizeof(s), "%08X", ~c);
  return s;
}

std::string hex_of(const std::vector<uint8_t> &b) {
  std::string s;
  char t[4];
  for (uint8_t v : b) {
    std::snprintf(t, sizeof(t), "%02X", v);
    s += t;
  }
  return s;
}

std::string crc_of(const std::vector<uint8_t> &bytes) {
  uint32_t c = 0xFFFFFFFFu;
  for (uint8_t v : bytes) {
    c ^= v;
    for (int k = 0; k < 8; k++) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
  }
  char s[16];
  std::snprintf(s, sizeof(s), "%08X", ~c);
  return s;
}

// One AVCTP packet and the AV/C frame it starts, as a decoder reads them; -1: not shown.
struct Packet {
  int dir = -1, label = -1, type = -1, nop = -1, cr = -1, ipid = -1, pid = -1;
  int ctype = -1, subunit_type = -1, subunit_id = -1, opcode = -1, operation = -1, state = -1, company = -1;
};

int num(const std::string &v) { return v.empty() ? -1 : static_cast<int>(std::strtol(v.c_str(), nullptr, 0)); }

// The number after key in text, -1 when key is absent.
int after(const std::string &text, const std::string &key, int base = 0) {
  const size_t p = text.find(key);
  return p == std::string::npos ? -1 : static_cast<int>(std::strtol(text.c_str() + p + key.size(), nullptr, base));
}

const char *const kAvFields[] = {"hci_h4.direction", "btavctp.transaction", "btavctp.packet_type", "btavctp.nop",
                                 "btavctp.cr", "btavctp.ipid", "btavctp.pid", "btavrcp.ctype",
                                 "btavrcp.subunit_type", "btavrcp.subunit_id", "btavrcp.opcode",
                                 "btavrcp.passthrough.operation", "btavrcp.passthrough.state", "btavrcp.company_id",
                                 "btavrcp.passthrough.company_id"};

// tshark gives the AV/C frame of a fragmented message with its end packet; it is moved to
// the start packet, where our decoder prints it.
std::vector<Packet> tshark_packets(const std::string &cap) {
  std::string cmd = "tshark -r " + cap + " -Y btavctp -T fields -E separator=/t -E occurrence=f";
  for (const char *f : kAvFields) cmd += std::string(" -e ") + f;
  std::string out;
  run_command(cmd + " 2>/dev/null", &out);
  std::vector<Packet> v;
  size_t start[2] = {0, 0};
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> f;
    std::istringstream in(line);
    for (std::string x; std::getline(in, x, '\t');) f.push_back(x);
    f.resize(std::size(kAvFields));
    Packet r;
    int *slots[] = {&r.dir, &r.label, &r.type, &r.nop, &r.cr, &r.ipid, &r.pid, &r.ctype, &r.subunit_type,
                    &r.subunit_id, &r.opcode, &r.operation, &r.state, &r.company, &r.company};
    for (size_t i = 0; i < f.size(); ++i)
      if (!f[i].empty()) *slots[i] = num(f[i]);
    if (r.dir == 0 || r.dir == 1) {
      if (r.type == 1) start[r.dir] = v.size();
      if (r.type == 3 && start[r.dir] < v.size()) {
        Packet &s0 = v[start[r.dir]];
        std::swap(s0.ctype, r.ctype), std::swap(s0.subunit_type, r.subunit_type);
        std::swap(s0.subunit_id, r.subunit_id), std::swap(s0.opcode, r.opcode), std::swap(s0.company, r.company);
      }
    }
    v.push_back(r);
  }
  return v;
}

// btmon decodes single packets only: fragments get their type bits as they stand, and
// their AV/C is not read. It prints no IPID, packet count or company id.
std::vector<Packet> btmon_packets(const std::string &cap) {
  static const std::pair<const char *, int> kCtypes[] = {
      {"Control", 0x0}, {"Status", 0x1}, {"Specific Inquiry", 0x2}, {"Notify", 0x3}, {"General Inquiry", 0x4},
      {"Not Implemented", 0x8}, {"Accepted", 0x9}, {"Rejected", 0xA}, {"In Transition", 0xB}, {"Stable", 0xC},
      {"Changed", 0xD}, {"Interim", 0xF}};
  std::string out;
  run_command("btmon -r " + cap + " 2>/dev/null", &out);
  std::vector<Packet> v;
  int dir = -1;
  bool in_packet = false;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("< ", 0) == 0 || line.rfind("> ", 0) == 0 || line.rfind("@ ", 0) == 0) {
      dir = line.rfind("< ACL Data TX", 0) == 0 ? 0 : line.rfind("> ACL Data RX", 0) == 0 ? 1 : -1;
      in_packet = false;
      continue;
    }
    const size_t at = line.find_first_not_of(' ');
    const std::string t = at == std::string::npos ? "" : line.substr(at);
    if (t.rfind("AVCTP Control: ", 0) == 0) {
      Packet r;
      r.dir = dir;
      r.cr = t.find("Response:") != std::string::npos ? 1 : 0;
      r.type = after(t, "type 0x", 16) >> 2;
      r.label = after(t, "label ", 10);
      if (r.type == 0) r.pid = after(t, "PID 0x", 16);
      v.push_back(r);
      in_packet = true;
      continue;
    }
    if (!in_packet) continue;
    Packet &r = v.back();
    if (t.rfind("AV/C: ", 0) == 0) {
      const std::string name = t.substr(6, t.find(':', 6) - 6);
      for (const auto &[n, c] : kCtypes)
        if (name == n) r.ctype = c;
      const int address = after(t, "address 0x", 16);
      r.subunit_type = address >> 3;
      r.subunit_id = address & 7;
      r.opcode = after(t, "opcode 0x", 16);
    } else if (t.rfind("Operation: 0x", 0) == 0) {
      const int op = after(t, "Operation: 0x", 16);
      r.operation = op & 0x7F;
      r.state = op >> 7;
    }
  }
  return v;
}

// Our decoder's lines in a shell's log: the AVCTP line, its count and PID, then the AV/C
// lines of a single or start packet (the first of each name).
std::vector<Packet> own_packets(const std::string &log) {
  std::vector<Packet> v;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    const size_t sent = line.find("AVCTP SEND - "), recv = line.find("AVCTP RECV - ");
    if (sent != std::string::npos || recv != std::string::npos) {
      Packet r;
      r.dir = sent != std::string::npos ? 0 : 1;
      r.label = after(line, "label:", 10);
      r.type = after(line, "type:", 10);
      r.cr = after(line, "c/r:", 10);
      r.ipid = after(line, "ipid:", 10);
      v.push_back(r);
      continue;
    }
    if (v.empty()) continue;
    Packet &r = v.back();
    struct {
      const char *key;
      int *slot;
    } keys[] = {{" nop : ", &r.nop}, {" pid : ", &r.pid}, {" opcode : ", &r.opcode}, {" ctype : ", &r.ctype},
                {" response : ", &r.ctype}, {" subunit_type : ", &r.subunit_type}, {" subunit_id : ", &r.subunit_id},
                {" operation_id : ", &r.operation}, {" keypress state : ", &r.state}, {" company_id : ", &r.company}};
    for (const auto &k : keys)
      if (*k.slot < 0 && line.find(k.key) != std::string::npos) *k.slot = after(line, k.key);
    if (r.company < 0 && line.find(" CompanyID : METADATA COMPANY_ID") != std::string::npos) r.company = 0x001958;
    // A vendor-unique pass-through shows its operation data as a dump: the company id first.
    const size_t dump = line.find("): 0000: ");
    if (r.company < 0 && r.operation == 0x7E && dump != std::string::npos) {
      unsigned b[3] = {0, 0, 0};
      if (std::sscanf(line.c_str() + dump + 9, "%2x %2x %2x", &b[0], &b[1], &b[2]) == 3)
        r.company = static_cast<int>(b[0] << 16 | b[1] << 8 | b[2]);
    }
  }
  return v;
}

// Packet by packet, each direction in its order: tshark's fields, btmon's lines and our
// decoder's lines name the same AVCTP headers and AV/C frames.
void expect_three_way(const std::string &cap, const std::string &log, size_t min_packets) {
  SCOPED_TRACE(cap);
  std::string names;
  run_command("tshark -G fields 2>/dev/null | cut -f3", &names);
  for (const char *f : kAvFields) EXPECT_NE(names.find(std::string("\n") + f + "\n"), std::string::npos) << f;
  const std::vector<Packet> all[3] = {tshark_packets(cap), btmon_packets(cap), own_packets(log)};
  EXPECT_GE(all[0].size(), min_packets);
  for (int dir : {0, 1}) {
    std::vector<Packet> by_source[3];
    for (int k = 0; k < 3; ++k)
      for (const Packet &x : all[k])
        if (x.dir == dir) by_source[k].push_back(x);
    const std::vector<Packet> &t = by_source[0], &m = by_source[1], &o = by_source[2];
    ASSERT_EQ(m.size(), t.size()) << "direction " << dir;
    ASSERT_EQ(o.size(), t.size()) << "direction " << dir;
    for (size_t i = 0; i < t.size(); ++i) {
      SCOPED_TRACE("direction " + std::to_string(dir) + " packet " + std::to_string(i));
      const int Packet::*all_fields[] = {&Packet::label, &Packet::type, &Packet::nop, &Packet::cr, &Packet::ipid,
                                         &Packet::pid, &Packet::ctype, &Packet::subunit_type, &Packet::subunit_id,
                                         &Packet::opcode, &Packet::operation, &Packet::state};
      for (auto f : all_fields) EXPECT_EQ(o[i].*f, t[i].*f);
      // tshark shows the vendor-unique company id in answers only.
      if (t[i].company >= 0) {
        EXPECT_EQ(o[i].company, t[i].company);
      }
      const int Packet::*btmon_fields[] = {&Packet::label, &Packet::type, &Packet::cr};
      for (auto f : btmon_fields) EXPECT_EQ(m[i].*f, t[i].*f);
      if (t[i].type != 0) continue;
      const int Packet::*single_fields[] = {&Packet::pid, &Packet::ctype, &Packet::subunit_type, &Packet::subunit_id,
                                            &Packet::opcode, &Packet::operation, &Packet::state};
      for (auto f : single_fields) EXPECT_EQ(m[i].*f, t[i].*f);
    }
  }
}

TEST(AvrcpSystem, RecordsOpenInfoPassThroughAndVendor) {
  kit::ShellPair p;
  ASSERT_TRUE(p.ok()) << "btvirt and socat are needed";
  ASSERT_TRUE(p.start());
  kit::StackShell &a = *p.a, &b = *p.b;

  // 1. Records: A a controller, B a target; each finds the other's.
  EXPECT_EQ(field(a.cmd("avrc record 110E 0001 Remote Vex", "avrc record"), "status"), "0");
  EXPECT_EQ(field(b.cmd("avrc record 110C 0002 Player Maker", "avrc record"), "status"), "0");
  EXPECT_EQ(a.cmd("avrc find " + p.addr_b + " 110C", "avrc find"), "avrc find status=0");
  EXPECT_EQ(a.expect("avrc found"),
            "avrc found status=0 found=1 categories=0x0002 profile=0x110E version=0x0100 psm=0x0017 avctp=0x0100 "
            "service=\"Player\" provider=\"Maker\"");
  EXPECT_EQ(b.cmd("avrc find " + p.addr_a + " 110E", "avrc find"), "avrc find status=0");
  EXPECT_EQ(b.expect("avrc found"),
            "avrc found status=0 found=1 categories=0x0001 profile=0x110E version=0x0100 psm=0x0017 avctp=0x0100 "
            "service=\"Remote\" provider=\"Vex\"");

  // 2. B waits as acceptor, A opens; both target and controller.
  EXPECT_EQ(a.cmd("avct reg 48 335", "avct reg"), "avct reg mtu=48 browse_mtu=335");
  EXPECT_EQ(b.cmd("avct reg 48 335", "avct reg"), "avct reg mtu=48 browse_mtu=335");
  EXPECT_EQ(b.cmd("avrc open 1 3 " + p.addr_a + " 001958", "avrc open"), "avrc open status=0 handle=0");
  EXPECT_EQ(a.cmd("avrc open 0 3 " + p.addr_b + " 00BEEF", "avrc open"), "avrc open status=0 handle=0");
  EXPECT_EQ(a.expect("avrc event"), "avrc event handle=0 event=0 result=0");
  EXPECT_EQ(b.expect("avrc event"), "avrc event handle=0 event=0 result=0");
  EXPECT_EQ(a.cmd("avct mtu 0", "avct mtu"), "avct mtu peer=48 browse=335");

  struct Side {
    kit::StackShell &me, &peer;
    const char *peer_company;
  } sides[] = {{a, b, "0x001958"}, {b, a, "0x00BEEF"}};
  for (const Side &s : sides) {
    EXPECT_EQ(s.me.cmd("avrc unit 0 1", "avrc unit"), "avrc unit status=0");
    EXPECT_EQ(s.me.expect("avrc msg"), std::string("avrc msg handle=0 label=1 opcode=0x30 ctype=12 unit_type=9 unit=0 company=") +
                                           s.peer_company);
    EXPECT_EQ(s.me.cmd("avrc sub 0 2 0", "avrc sub"), "avrc sub status=0");
    EXPECT_EQ(s.me.expect("avrc msg"), "avrc msg handle=0 label=2 opcode=0x31 ctype=12 page=0 panel=1 types=9,0,0,0");
  }

  // 3. Pass-through both ways: the target's user sees it and answers ACCEPTED (ctype 9).
  struct Key {
    const char *op, *state, *data, *len, *shown;
  } keys[] = {{"44", "0", "-", "0", "-"},
              {"44", "1", "-", "0", "-"},
              {"41", "0", "-", "0", "-"},
              {"7E", "0", "0019580000", "5", "0019580000"}};  // company id, then next group
  unsigned label = 3;
  for (const Side &s : sides) {
    for (const Key &k : keys) {
      SCOPED_TRACE(k.op);
      const std::string l = std::to_string(label);
      char lx[4];
      std::snprintf(lx, sizeof(lx), "%X", label);  // the shell reads hex
      EXPECT_EQ(s.me.cmd(std::string("avrc pass 0 ") + lx + " " + k.op + " " + k.state + " " + k.data, "avrc pass"),
                "avrc pass status=0");
      const std::string rest = std::string(" subunit=9 op=0x") + k.op + " state=" + k.state + " len=" + k.len +
                               " data=" + k.shown;
      EXPECT_EQ(s.peer.expect("avrc msg"), "avrc msg handle=0 label=" + l + " opcode=0x7C ctype=0" + rest);
      EXPECT_EQ(s.peer.expect("avrc passrsp"), "avrc passrsp status=0 ctype=9");
      EXPECT_EQ(s.me.expect("avrc msg"), "avrc msg handle=0 label=" + l + " opcode=0x7C ctype=9" + rest);
      label = (label + 1) & 0x0F;
    }
  }

  // A 250-byte vendor command crosses MTU 48 in fragments, intact; 260 bytes do not fit.
  EXPECT_EQ(a.cmd("avrc vendor 0 5 001958 #250", "avrc vendor"), "avrc vendor status=0");
  EXPECT_EQ(b.expect("avrc msg"),
            "avrc msg handle=0 label=5 opcode=0x00 ctype=0 subunit=9 company=0x001958 len=250 crc=" + pattern_crc(250));
  EXPECT_EQ(a.cmd("avrc vendor 0 6 001958 #260", "avrc vendor"), "avrc vendor status=1");

  // 6. The captures.
  p.expect_clean_captures();
  const std::string &cap_a = p.caps[0];
  const std::string sent = "hci_h4.direction == 0 && btavctp";
  // A's packets: the UNIT/SUBUNIT INFO commands and answers, the pass-through commands and
  // answers, then the vendor command's start (count 6), continues and end.
  std::string types = kit::ShellPair::fields(cap_a, sent + " && btavctp.packet_type != 0", "btavctp.packet_type");
  EXPECT_EQ(types, "0x01\n0x02\n0x02\n0x02\n0x02\n0x03\n");
  EXPECT_EQ(kit::ShellPair::fields(cap_a, sent + " && btavctp.packet_type == 1", "btavctp.nop"), "6\n");
  EXPECT_EQ(kit::ShellPair::fields(cap_a, sent + " && btavctp.packet_type == 1", "btavctp.pid"), "0x110e\n");
  // The layer's UNIT INFO answer from A: IMPLEMENTED/STABLE, the panel (tshark prints hex).
  const std::string unit_rsp = "hci_h4.direction == 0 && btavrcp.opcode == 0x30 && btavctp.cr == 1";
  EXPECT_EQ(kit::ShellPair::fields(cap_a, unit_rsp, "btavrcp.ctype"), "0x0c\n");
  EXPECT_EQ(kit::ShellPair::fields(cap_a, unit_rsp, "btavrcp.unit.type"), "0x09\n");
  // A's pass-through commands: operation ids and states as sent, ctype CONTROL.
  const std::string pass_cmd = "hci_h4.direction == 0 && btavrcp.opcode == 0x7c && btavctp.cr == 0";
  EXPECT_EQ(kit::ShellPair::fields(cap_a, pass_cmd, "btavrcp.passthrough.operation"), "0x44\n0x44\n0x41\n0x7e\n");
  EXPECT_EQ(kit::ShellPair::fields(cap_a, pass_cmd, "btavrcp.passthrough.state"), "0x00\n0x01\n0x00\n0x00\n");
  EXPECT_EQ(kit::ShellPair::fields(cap_a, pass_cmd, "btavrcp.ctype"), "0x00\n0x00\n0x00\n0x00\n");
  // B's answers to them: ACCEPTED, the labels echoed.
  const std::string &cap_b = p.caps[1];
  const std::string pass_rsp = "hci_h4.direction == 0 && btavrcp.opcode == 0x7c && btavctp.cr == 1";
  EXPECT_EQ(kit::ShellPair::fields(cap_b, pass_rsp, "btavrcp.ctype"), "0x09\n0x09\n0x09\n0x09\n");
  EXPECT_EQ(kit::ShellPair::fields(cap_b, pass_rsp, "btavctp.transaction"), "0x03\n0x04\n0x05\n0x06\n");
  // Our decoder's lines in A's log name the same packets.
  const std::string log_a = p.log('A');
  EXPECT_NE(log_a.find("AVCTP SEND - COMMAND START label:5 type:1 c/r:0 ipid:0"), std::string::npos);
  EXPECT_NE(log_a.find("AVCTP RECV - RESPONSE SINGLE label:1 type:0 c/r:1 ipid:0"), std::string::npos);
  expect_three_way(cap_a, p.log('A'), 30);
  expect_three_way(cap_b, p.log('B'), 25);
}

// 4. Fresh shells, B an AVRCP acceptor, A without AVRCP: A's raw connection with a PID B
// lacks gets the rejection (cr 3, its label and PID); after that link closes, A's next one
// with a raw PID 0x110E connection gets B's REJECTED answers with the rest of the frame
// unchanged. B's acceptor sees the first link's open and close and the second's open.
TEST(AvrcpSystem, RejectionsOfTheLayers) {
  kit::ShellPair p;
  ASSERT_TRUE(p.ok()) << "btvirt and socat are needed";
  ASSERT_TRUE(p.start());
  kit::StackShell &a = *p.a, &b = *p.b;
  EXPECT_EQ(a.cmd("avct reg 48 335", "avct reg"), "avct reg mtu=48 browse_mtu=335");
  EXPECT_EQ(b.cmd("avct reg 48 335", "avct reg"), "avct reg mtu=48 browse_mtu=335");
  EXPECT_EQ(b.cmd("avrc open 1 3 " + p.addr_a, "avrc open"), "avrc open status=0 handle=0");
  EXPECT_EQ(a.cmd("avct conn 0 1234 0 " + p.addr_b, "avct conn"), "avct conn status=0 handle=0");
  EXPECT_EQ(a.expect("avct event"), "avct event handle=0 event=0 result=0");
  EXPECT_EQ(b.expect("avrc event"), "avrc event handle=0 event=0 result=0");
  EXPECT_EQ(a.cmd("avct send 0 7 0 ctrl 0102", "avct send"), "avct send status=0");
  EXPECT_EQ(a.expect("avct msg"), "avct msg handle=0 label=7 cr=3 channel=ctrl len=0 crc=00000000");
  EXPECT_EQ(a.cmd("avct remove 0", "avct remove"), "avct remove status=0");
  EXPECT_EQ(a.expect("avct event"), "avct event handle=0 event=2 result=0");
  EXPECT_EQ(b.expect("avrc event"), "avrc event handle=0 event=1 result=0");
  EXPECT_EQ(a.cmd("avct conn 0 110E 0 " + p.addr_b, "avct conn"), "avct conn status=0 handle=0");
  EXPECT_EQ(a.expect("avct event"), "avct event handle=0 event=0 result=0");
  EXPECT_EQ(b.expect("avrc event"), "avrc event handle=0 event=0 result=0");
  EXPECT_EQ(a.cmd("avct send 0 8 0 ctrl 00487C", "avct send"), "avct send status=0");
  EXPECT_EQ(a.expect("avct msg"), "avct msg handle=0 label=8 cr=2 channel=ctrl len=3 crc=" + crc_of({0x0A, 0x48, 0x7C}));
  EXPECT_EQ(a.cmd("avct send 0 9 0 ctrl 0148550102", "avct send"), "avct send status=0");
  EXPECT_EQ(a.expect("avct msg"),
            "avct msg handle=0 label=9 cr=2 channel=ctrl len=5 crc=" + crc_of({0x0A, 0x48, 0x55, 0x01, 0x02}));
  // The short PASS THROUGH and its rejection are the only frames tshark calls malformed.
  for (const std::string &cap : p.caps) {
    EXPECT_EQ(kit::ShellPair::fields(cap, "_ws.malformed", "btavctp.transaction"), "0x08\n0x08\n") << cap;
    std::string mon;
    run_command("btmon -r " + cap + " 2>&1", &mon);
    EXPECT_EQ(mon.find("invalid"), std::string::npos);
  }
}

// 5. Raw PID 0x110E connections, A with the browsing bit only: A's first browsing message
// opens the channel in enhanced retransmission mode and is delivered; B answers; 332 bytes
// fit B's MTU of 335 less the header, 333 are dropped on A with the trace.
TEST(AvrcpSystem, BrowsingOpensOnTheFirstMessage) {
  kit::ShellPair p;
  ASSERT_TRUE(p.ok()) << "btvirt and socat are needed";
  ASSERT_TRUE(p.start());
  kit::StackShell &a = *p.a, &b = *p.b;
  EXPECT_EQ(a.cmd("avct reg 48 335", "avct reg"), "avct reg mtu=48 browse_mtu=335");
  EXPECT_EQ(b.cmd("avct reg 48 335", "avct reg"), "avct reg mtu=48 browse_mtu=335");
  EXPECT_EQ(b.cmd("avct conn 1 110E 0 " + p.addr_a, "avct conn"), "avct conn status=0 handle=0");
  EXPECT_EQ(a.cmd("avct conn 0 110E 0 " + p.addr_b, "avct conn"), "avct conn status=0 handle=0");
  EXPECT_EQ(a.expect("avct event"), "avct event handle=0 event=0 result=0");
  EXPECT_EQ(b.expect("avct event"), "avct event handle=0 event=1 result=0");
  EXPECT_EQ(a.cmd("avct browse 0 1", "avct browse"), "avct browse status=0");
  // Browsing messages that tshark reads as AVRCP browsing PDUs: a Search command of `total`
  // bytes (PDU id 0x80, length, UTF-8 charset, the string's length, the string "a..."),
  // and a Search response (status, UID counter, number of items).
  auto search = [](unsigned total) {
    std::vector<uint8_t> m = {0x80, static_cast<uint8_t>((total - 3) >> 8), static_cast<uint8_t>(total - 3), 0x00, 0x6A,
                              static_cast<uint8_t>((total - 7) >> 8), static_cast<uint8_t>(total - 7)};
    m.resize(total, 'a');
    return m;
  };
  const std::vector<uint8_t> rsp = {0x80, 0x00, 0x07, 0x04, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02};
  EXPECT_EQ(a.cmd("avct send 0 1 0 browse " + hex_of(search(10)), "avct send"), "avct send status=0");
  EXPECT_EQ(a.expect("avct event"), "avct event handle=0 event=6 result=0");
  EXPECT_EQ(b.expect("avct event"), "avct event handle=0 event=7 result=0");
  EXPECT_EQ(b.expect("avct msg"), "avct msg handle=0 label=1 cr=0 channel=browse len=10 crc=" + crc_of(search(10)));
  EXPECT_EQ(b.cmd("avct send 0 1 2 browse " + hex_of(rsp), "avct send"), "avct send status=0");
  EXPECT_EQ(a.expect("avct msg"), "avct msg handle=0 label=1 cr=2 channel=browse len=10 crc=" + crc_of(rsp));
  EXPECT_EQ(a.cmd("avct mtu 0", "avct mtu"), "avct mtu peer=48 browse=335");
  EXPECT_EQ(a.cmd("avct send 0 2 0 browse " + hex_of(search(332)), "avct send"), "avct send status=0");
  EXPECT_EQ(b.expect("avct msg"), "avct msg handle=0 label=2 cr=0 channel=browse len=332 crc=" + crc_of(search(332)));
  EXPECT_EQ(a.cmd("avct send 0 3 0 browse " + hex_of(search(333)), "avct send"), "avct send status=0");
  // Then a control message, which B gets after nothing on the browsing channel.
  EXPECT_EQ(a.cmd("avct send 0 4 0 ctrl 00487C4400", "avct send"), "avct send status=0");
  EXPECT_EQ(b.expect("avct msg"),
            "avct msg handle=0 label=4 cr=0 channel=ctrl len=5 crc=" + crc_of({0x00, 0x48, 0x7C, 0x44, 0x00}));
  EXPECT_NE(p.log('A').find("avct_bcb_send_msg msg len (333) exceeds peer mtu(335-3)!!"), std::string::npos);

  // tshark does not reassemble L2CAP's segmented enhanced-retransmission SDUs (the 335-byte
  // one is cut in two): those segments are the only frames it calls malformed.
  for (const std::string &cap : p.caps) {
    EXPECT_EQ(kit::ShellPair::fields(cap, "_ws.malformed && !(btl2cap.control_sar != 0)", "frame.number"), "") << cap;
    std::string expert;
    run_command("tshark -r " + cap + " -q -z 'expert,error,!(btl2cap.control_sar != 0)' 2>/dev/null", &expert);
    EXPECT_EQ(expert.find("Errors ("), std::string::npos) << expert;
    std::string mon;
    run_command("btmon -r " + cap + " 2>&1", &mon);
    EXPECT_EQ(mon.find("alformed"), std::string::npos);
    EXPECT_EQ(mon.find("invalid"), std::string::npos);
  }
  // A's configuration request on the browsing channel: enhanced retransmission, window 10.
  const std::string &cap_a = p.caps[0];
  const std::string cfg = "hci_h4.direction == 0 && btl2cap.cmd_code == 0x04 && btl2cap.retransmissionmode";
  EXPECT_EQ(kit::ShellPair::fields(cap_a, cfg, "btl2cap.retransmissionmode"), "0x03\n");
  EXPECT_EQ(kit::ShellPair::fields(cap_a, cfg, "btl2cap.txwindow"), "10\n");
}

// 5, again with A behind hci_relay dropping frames of the dynamic channels on their way to
// A, 1 in 20 (seed 2 drops the 9th, 20th, 21st, 27th and 36th): bursts of browsing messages both
// ways, each delivered once and in order by the enhanced retransmission channel.
TEST(AvrcpSystem, BrowsingThroughALossyRelay) {
  kit::ShellPair p({"--filter", "l2cap:drop=20,seed=2"}, {});
  ASSERT_TRUE(p.ok()) << "btvirt and hci_relay are needed";
  ASSERT_TRUE(p.start());
  kit::StackShell &a = *p.a, &b = *p.b;
  EXPECT_EQ(a.cmd("avct reg 48 335", "avct reg"), "avct reg mtu=48 browse_mtu=335");
  EXPECT_EQ(b.cmd("avct reg 48 335", "avct reg"), "avct reg mtu=48 browse_mtu=335");
  EXPECT_EQ(b.cmd("avct conn 1 110E 0 " + p.addr_a, "avct conn"), "avct conn status=0 handle=0");
  EXPECT_EQ(a.cmd("avct conn 0 110E 0 " + p.addr_b, "avct conn"), "avct conn status=0 handle=0");
  EXPECT_EQ(a.expect("avct event"), "avct event handle=0 event=0 result=0");
  EXPECT_EQ(b.expect("avct event"), "avct event handle=0 event=1 result=0");
  EXPECT_EQ(a.cmd("avct browse 0 1", "avct browse"), "avct browse status=0");
  // Messages of 10 to 290 bytes: a PDU id, the length that follows, then a pattern.
  auto msg = [](unsigned n, unsigned seq) {
    std::vector<uint8_t> m = {0x80, static_cast<uint8_t>((n - 3) >> 8), static_cast<uint8_t>(n - 3)};
    for (unsigned i = 3; i < n; ++i) m.push_back(static_cast<uint8_t>(seq * 7 + i));
    return m;
  };
  constexpr unsigned kBurst = 20;
  struct Way {
    kit::StackShell &from, &to;
    unsigned cr;
  } ways[] = {{a, b, 0}, {b, a, 2}};
  bool first = true;
  for (const Way &w : ways) {
    SCOPED_TRACE(&w.from == &a ? "A to B" : "B to A");
    for (unsigned k = 0; k < kBurst; ++k) {
      const unsigned label = k % 16;
      EXPECT_EQ(w.from.cmd("avct send 0 " + std::to_string(label) + " " + std::to_string(w.cr) + " browse " +
                               hex_of(msg(10 + 14 * k, k)),
                           "avct send"),
                "avct send status=0");
      if (first) {  // A's first browsing message opens the channel
        EXPECT_EQ(a.expect("avct event"), "avct event handle=0 event=6 result=0");
        EXPECT_EQ(b.expect("avct event"), "avct event handle=0 event=7 result=0");
        first = false;
      }
    }
    for (unsigned k = 0; k < kBurst; ++k)
      EXPECT_EQ(w.to.expect("avct msg"), "avct msg handle=0 label=" + std::to_string(k % 16) + " cr=" +
                                             std::to_string(w.cr) + " channel=browse len=" + std::to_string(10 + 14 * k) +
                                             " crc=" + crc_of(msg(10 + 14 * k, k)))
          << k;
    // Nothing came twice: the next message is a last one sent after the burst.
    EXPECT_EQ(w.from.cmd("avct send 0 9 " + std::to_string(w.cr) + " browse " + hex_of(msg(10, 99)), "avct send"),
              "avct send status=0");
    EXPECT_EQ(w.to.expect("avct msg"),
              "avct msg handle=0 label=9 cr=" + std::to_string(w.cr) + " channel=browse len=10 crc=" + crc_of(msg(10, 99)));
  }
  unsigned drops = 0;
  for (const std::string &l : p.relay('A')->seen()) drops += l.rfind("l2cap drop", 0) == 0;
  EXPECT_GE(drops, 3u);  // the 9th, 20th and 21st at least
}

}  // namespace

namespace {

// 6. AVRCP connections both sides, A the controller and B the target: a GetFolderItems on
// the browsing channel reaches B's user as a browsing message (it was once taken for an
// AV/C frame, rejected and sent back on the control channel); an unknown browsing PDU is
// answered with the browsing general reject on the browsing channel.
TEST(AvrcpSystem, BrowsingRequestReachesTheTargetsUser) {
  kit::ShellPair p;
  ASSERT_TRUE(p.ok()) << "btvirt and socat are needed";
  ASSERT_TRUE(p.start());
  kit::StackShell &a = *p.a, &b = *p.b;
  EXPECT_EQ(a.cmd("avct reg 48 335", "avct reg"), "avct reg mtu=48 browse_mtu=335");
  EXPECT_EQ(b.cmd("avct reg 48 335", "avct reg"), "avct reg mtu=48 browse_mtu=335");
  EXPECT_EQ(b.cmd("avrc open 1 1 " + p.addr_a, "avrc open"), "avrc open status=0 handle=0");
  EXPECT_EQ(a.cmd("avrc open 0 2 " + p.addr_b, "avrc open"), "avrc open status=0 handle=0");
  EXPECT_EQ(a.expect("avrc event"), "avrc event handle=0 event=0 result=0");
  EXPECT_EQ(b.expect("avrc event"), "avrc event handle=0 event=0 result=0");
  EXPECT_EQ(a.cmd("avct browse 0 1", "avct browse"), "avct browse status=0");
  // GetFolderItems: scope 0, items 0 to 9, no attributes.
  const std::vector<uint8_t> folder = {0x71, 0x00, 0x0A, 0x00, 0, 0, 0, 0, 0, 0, 0, 9, 0};
  EXPECT_EQ(a.cmd("avct send 0 1 0 browse " + hex_of(folder), "avct send"), "avct send status=0");
  EXPECT_EQ(a.expect("avrc event"), "avrc event handle=0 event=4 result=0");
  EXPECT_EQ(b.expect("avrc browse"), "avrc browse handle=0 label=1 cr=0 pdu=0x71 len=10 data=00000000000000000900");
  EXPECT_EQ(a.cmd("avct send 0 2 0 browse 55000107", "avct send"), "avct send status=0");
  EXPECT_EQ(a.expect("avrc browse"), "avrc browse handle=0 label=2 cr=2 pdu=0xA0 len=1 data=00");
  p.expect_clean_captures();
}

}  // namespace
