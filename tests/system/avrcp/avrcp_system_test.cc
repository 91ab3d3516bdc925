// AVRCP between two stacks on btvirt, AVCTP MTUs 48 and 335: A a controller record, B a
// target one, each found by the other; B opens AVRCP as acceptor, A as initiator, both
// target and controller; UNIT and SUBUNIT INFO answered by the layer both ways; pass-through
// both ways answered ACCEPTED by the target's user; a 250-byte vendor command crossing
// MTU 48 in fragments; then what tshark, btmon and our AVCTP trace lines read in the captures.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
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
}

}  // namespace
