// The AV module's remote control (shell A, application-layer mode, target and controller)
// against a headset on the layers themselves (shell B, an AVRCP 1.0 controller record):
// B's remote control comes before its stream and gets the rc-only link, A reads B's record;
// B's keys are answered by A's operation table (PLAY accepted and reported, POWER and the
// vendor-unique operation not implemented, a STATUS pass-through rejected, a vendor-dependent
// command echoed not implemented), A's PLAY reaches B; then the stream opens and takes the
// channel, a second controller (shell C) gets the waiting acceptor and the rc-only link, A
// closes B's channel and opens it again on the stream's link. tshark and btmon read both
// captures clean; A's decoder lines of its PASS THROUGH frames are tshark's.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "kit_process.h"
#include "kit_shell_pair.h"

using kit::field;

namespace {

// "ctype subunit_type operation_id state" of each PASS THROUGH a shell sent, from its AVCTP
// decoder's lines (a block from "AVCTP SEND" to "--", one "name : value" a line).
std::string pass_through_sent(const std::string &log_path) {
  std::ifstream f(log_path);
  std::string out, l;
  std::map<std::string, std::string> rec;
  bool in_send = false;
  while (std::getline(f, l)) {
    if (l.find("AVCTP SEND - ") != std::string::npos) {
      in_send = true;
      rec.clear();
    } else if (in_send && l.size() >= 2 && l.compare(l.size() - 2, 2, "--") == 0) {
      in_send = false;
      char state[8];  // tshark writes the state as a hex byte
      std::snprintf(state, sizeof(state), "0x%02lx", std::strtoul(rec["keypress state"].c_str(), nullptr, 10));
      if (rec["opcode"] == "0x7c")
        out += rec["ctype"] + rec["response"] + " " + rec["subunit_type"] + " " + rec["operation_id"] + " " + state + "\n";
    } else if (const size_t colon = l.find(" : "); in_send && colon != std::string::npos) {
      const size_t b = l.rfind("  ", colon);  // names are right-aligned after a run of spaces
      const size_t from = b == std::string::npos ? 0 : b + 2;
      const std::string key = l.substr(from, colon - from);
      std::istringstream v(l.substr(colon + 3));
      v >> rec[key];
    }
  }
  return out;
}

// The same from tshark's fields of the shell's capture.
std::string pass_through_tshark(const std::string &cap) {
  std::string text;
  run_command("tshark -r " + cap + " -Y 'btavrcp.opcode == 0x7c && hci_h4.direction == 0' -T fields -E separator=' '" +
                  " -e btavrcp.ctype -e btavrcp.subunit_type -e btavrcp.passthrough.operation" +
                  " -e btavrcp.passthrough.state 2>/dev/null",
              &text);
  return text;
}

// A controller record of AVRCP 1.0 on `peer`, its remote control opened to A's waiting
// acceptor (the link authenticated first: both confirm the pairing once); A's RC_OPEN line.
std::string rc_open_from(kit::ShellPair &p, kit::StackShell &peer, const std::string &peer_addr) {
  EXPECT_EQ(field(peer.cmd("avrc record 110E 0001 Remote Vex", "avrc record"), "status"), "0");
  EXPECT_EQ(peer.cmd("avct reg 48 335", "avct reg"), "avct reg mtu=48 browse_mtu=335");
  EXPECT_EQ(peer.cmd("avrc open 0 3 " + p.addr_a + " 001958", "avrc open"), "avrc open status=0 handle=0");
  EXPECT_NE(p.a->expect("dm SP_CFM_REQ addr=" + peer_addr), "");
  EXPECT_NE(peer.expect("dm SP_CFM_REQ addr=" + p.addr_a), "");
  EXPECT_NE(p.a->cmd("dm confirm " + peer_addr + " yes", "dm confirm"), "");
  EXPECT_NE(peer.cmd("dm confirm " + p.addr_a + " yes", "dm confirm"), "");
  EXPECT_EQ(peer.expect("avrc event"), "avrc event handle=0 event=0 result=0");
  return p.a->expect("av cb event=RC_OPEN");
}

TEST(AvRcSystem, RcOnlyPeerKeysAnsweredThenTheStreamTakesTheChannel) {
  kit::ShellTrio p;
  ASSERT_TRUE(p.ok()) << "btvirt and socat are needed";
  ASSERT_TRUE(p.start_app_layer());
  kit::StackShell &a = *p.a, &b = *p.b, &c = *p.c;
  for (kit::StackShell *s : {p.a.get(), p.b.get(), p.c.get()}) {
    EXPECT_EQ(s->cmd("dm visible 2 1", "dm visible"), "dm visible posted");
    EXPECT_EQ(s->cmd("dm up", "dm up"), "dm up=1");
    EXPECT_EQ(s->cmd("sync", "sync started"), "sync started status=1");
    ASSERT_NE(s->expect("sync done"), "");
  }
  EXPECT_EQ(a.cmd("av enable 0 3", "av enable"), "av enable");
  EXPECT_EQ(a.cmd("av register 40 Audio-Source 7", "av register"), "av register");
  EXPECT_EQ(a.expect("av cb event=REGISTER"), "av cb event=REGISTER chnl=0x40 hndl=0x41 app_id=7 status=0");

  // B: a controller record of AVRCP 1.0, and its remote control opened first, to A's
  // waiting acceptor (B answers A's commands ACCEPTED).
  EXPECT_EQ(rc_open_from(p, b, p.addr_b), "av cb event=RC_OPEN rc=0 features=0x0002 addr=" + p.addr_b + " status=0");
  // A's search of B's records: a controller, 1.0, nothing more.
  EXPECT_EQ(a.expect("av cb event=RC_FEAT"), "av cb event=RC_FEAT rc=0 features=0x0002");

  // B's keys. Each answer B prints as "avrc msg ... ctype=N".
  struct Key {
    const char *op, *state, *data;
    unsigned answer;
    bool reported;
  } keys[] = {
      {"44", "0", "-", 9, true},           // PLAY pressed
      {"44", "1", "-", 9, true},           // and released
      {"40", "0", "-", 8, false},          // POWER: not in the table
      {"7E", "0", "0019580000", 8, false},  // vendor unique: never
      {"46", "0", "-", 9, true},           // PAUSE
  };
  unsigned label = 1;
  for (const Key &k : keys) {
    SCOPED_TRACE(k.op);
    const std::string l = std::to_string(label);
    EXPECT_EQ(b.cmd("avrc pass 0 " + l + " " + k.op + " " + k.state + " " + k.data, "avrc pass status"), "avrc pass status=0");
    const std::string msg = b.expect("avrc msg handle=0 label=" + l + " ");
    EXPECT_NE(msg.find(std::string("opcode=0x7C ctype=") + std::to_string(k.answer) + " subunit=9 op=0x" + k.op +
                       " state=" + k.state),
              std::string::npos)
        << msg;
    if (k.reported) {
      EXPECT_EQ(a.expect("av cb event=REMOTE_CMD"), std::string("av cb event=REMOTE_CMD rc=0 op=0x") + k.op +
                                                        " state=" + k.state + " label=" + l + " rsp=9 data=");
    }
    ++label;
  }
  // POWER and 0x7E were not reported: the next report is PAUSE's (taken above, in order).

  // A STATUS pass-through (type 1) straight through AVCTP: REJECTED.
  EXPECT_EQ(b.cmd("avct send 0 8 0 ctrl 01487C4400", "avct send"), "avct send status=0");
  const std::string rej = b.expect("avrc msg handle=0 label=8 ");
  EXPECT_NE(rej.find("opcode=0x7C ctype=10 subunit=9 op=0x44"), std::string::npos) << rej;
  // A vendor-dependent command, A without feature 0x0008: echoed NOT IMPLEMENTED. (Its data
  // an empty PDU 0x01, single packet, as tshark reads every vendor-dependent frame.)
  EXPECT_EQ(b.cmd("avrc vendor 0 9 020000 01000000", "avrc vendor"), "avrc vendor status=0");
  const std::string ven = b.expect("avrc msg handle=0 label=9 ");
  EXPECT_NE(ven.find("opcode=0x00 ctype=8 subunit=9 company=0x020000 len=4"), std::string::npos) << ven;

  // A's PLAY to B: B's layer answers ACCEPTED, A reports the response.
  EXPECT_EQ(a.cmd("av remote 0 6 44 0", "av remote"), "av remote");
  EXPECT_NE(b.expect("avrc msg handle=0 label=6 opcode=0x7C ctype=0 subunit=9 op=0x44 state=0"), "");
  EXPECT_EQ(a.expect("av cb event=REMOTE_RSP"), "av cb event=REMOTE_RSP rc=0 op=0x44 state=0 code=9 label=6");

  // The stream comes: B a sink; A opens it and the rc-only channel moves to the stream.
  EXPECT_EQ(b.cmd("avdt reg 672 4 4 10 0", "avdt reg"), "avdt reg status=0");
  EXPECT_EQ(b.cmd("avdt sep snk", "avdt sep"), "avdt sep handle=1 status=0");
  EXPECT_EQ(field(b.cmd("a2d record 110B 0001 Sink Maker", "a2d record"), "status"), "0");
  EXPECT_EQ(a.cmd("av open " + p.addr_b + " 41 1 0", "av open"), "av open");
  EXPECT_NE(b.expect("avdt cfg handle=1"), "");
  EXPECT_EQ(b.cmd("avdt answer config 1 accept", "avdt answer"), "avdt answer status=0");
  EXPECT_EQ(a.expect("av cb event=OPEN"), "av cb event=OPEN hndl=0x41 addr=" + p.addr_b + " status=0 starting=0 edr=0");
  // The channel is the stream's now: keys still reach A on it.
  EXPECT_EQ(b.cmd("avrc pass 0 A 45 0 -", "avrc pass status"), "avrc pass status=0");
  EXPECT_NE(b.expect("avrc msg handle=0 label=10 opcode=0x7C ctype=9 subunit=9 op=0x45 state=0"), "");
  EXPECT_EQ(a.expect("av cb event=REMOTE_CMD"), "av cb event=REMOTE_CMD rc=0 op=0x45 state=0 label=10 rsp=9 data=");

  // The stream took B's channel off the rc-only link and a new acceptor waits: C, a second
  // controller with no stream, gets it and the rc-only link, so A searches C's record too.
  const std::string c_open = rc_open_from(p, c, p.addr_c);
  EXPECT_EQ(c_open.substr(c_open.find(" features=")), " features=0x0002 addr=" + p.addr_c + " status=0") << c_open;
  const std::string c_rc = field(c_open, "rc");
  EXPECT_NE(c_rc, "0");
  EXPECT_EQ(a.expect("av cb event=RC_FEAT"), "av cb event=RC_FEAT rc=" + c_rc + " features=0x0002");
  // C's keys reach A on its own channel.
  EXPECT_EQ(c.cmd("avrc pass 0 1 44 0 -", "avrc pass status"), "avrc pass status=0");
  EXPECT_NE(c.expect("avrc msg handle=0 label=1 opcode=0x7C ctype=9 subunit=9 op=0x44 state=0"), "");
  EXPECT_EQ(a.expect("av cb event=REMOTE_CMD"), "av cb event=REMOTE_CMD rc=" + c_rc + " op=0x44 state=0 label=1 rsp=9 data=");

  // A closes B's channel; the stream stays.
  EXPECT_EQ(a.cmd("av closerc 0", "av closerc"), "av closerc");
  EXPECT_EQ(b.expect("avrc event"), "avrc event handle=0 event=1 result=0");
  EXPECT_EQ(a.expect("av cb event=RC_CLOSE"), "av cb event=RC_CLOSE rc=0 addr=" + p.addr_b);
  // Opened again on the stream's link, still up: A's initiator reports the open.
  EXPECT_EQ(a.cmd("av openrc 41", "av openrc"), "av openrc");
  EXPECT_EQ(a.expect("av cb event=RC_OPEN"), "av cb event=RC_OPEN rc=0 features=0x0002 addr=" + p.addr_b + " status=0");

  p.expect_clean_captures();
  const std::string &cap_a = p.caps[0];
  // A's remote-control search asked B for the controller record's class list, profile list
  // and features (its only SDP request before the stream's).
  const std::string ssa = "btsdp.pdu == 0x06 && hci_h4.direction == 0";
  EXPECT_EQ(kit::ShellPair::fields(cap_a, ssa, "btsdp.data_element.value.uuid_16").substr(0, 7), "0x110e\n");
  EXPECT_EQ(kit::ShellPair::fields(cap_a, ssa, "btsdp.service.attribute").substr(0, 21), "0x0001,0x0009,0x0311\n");
  // A's answers on AVCTP, as tshark reads them: ctype of each PASS THROUGH A sent, in order
  // (PLAY, PLAY, POWER, 0x7E, PAUSE accepted or not, STATUS rejected, A's PLAY command,
  // STOP on the stream's channel, C's PLAY).
  EXPECT_EQ(kit::ShellPair::fields(cap_a, "btavrcp.opcode == 0x7c && hci_h4.direction == 0", "btavrcp.ctype"),
            "0x09\n0x09\n0x08\n0x08\n0x09\n0x0a\n0x00\n0x09\n0x09\n");
  // A searched the controller record of each rc-only peer (B's, then C's on C's link, the
  // one A answered C's PLAY on), B's sink record between them, and B's again at the reopen.
  EXPECT_EQ(kit::ShellPair::fields(cap_a, ssa, "btsdp.data_element.value.uuid_16"), "0x110e\n0x110b\n0x110e\n0x110e\n");
  std::vector<std::string> links;
  {
    std::istringstream in(kit::ShellPair::fields(cap_a, ssa, "bthci_acl.chandle"));
    for (std::string l; std::getline(in, l);) links.push_back(l);
  }
  ASSERT_EQ(links.size(), 4u);
  EXPECT_EQ(links[1], links[0]);
  EXPECT_EQ(links[3], links[0]);
  EXPECT_NE(links[2], links[0]);
  const std::string answers = kit::ShellPair::fields(cap_a, "btavrcp.opcode == 0x7c && hci_h4.direction == 0", "bthci_acl.chandle");
  EXPECT_EQ(answers.substr(answers.size() - links[2].size() - 1), links[2] + "\n") << answers;
  EXPECT_EQ(kit::ShellPair::fields(cap_a, "btavrcp.opcode == 0x00 && hci_h4.direction == 0", "btavrcp.ctype"), "0x08\n");
  // The company ids as tshark reads them (in decimal) are the ones B sent and printed back:
  // the vendor-dependent command's and its echo's, and in A's answer to the vendor-unique
  // PASS THROUGH the one B put in its operation data (tshark 4.0 reads that id in answers only).
  const std::string company = ven.substr(ven.find(" company=") + 9, 8);
  EXPECT_EQ(company, "0x020000") << ven;
  const std::string ids = kit::ShellPair::fields(cap_a, "btavrcp.opcode == 0x00", "btavrcp.company_id");
  EXPECT_EQ(ids, std::to_string(std::strtoul(company.c_str(), nullptr, 16)) + "\n" +
                     std::to_string(std::strtoul(company.c_str(), nullptr, 16)) + "\n");
  EXPECT_EQ(kit::ShellPair::fields(cap_a, "btavrcp.passthrough.operation == 0x7e && hci_h4.direction == 0",
                                   "btavrcp.passthrough.company_id"),
            std::to_string(0x001958) + "\n");
  // Each PASS THROUGH in A's decoder lines {ctype, subunit, operation, state} is tshark's.
  const std::string ours = pass_through_sent(p.tree.root() + "/A/log");
  EXPECT_NE(ours, "");
  EXPECT_EQ(ours, pass_through_tshark(cap_a));
}

}  // namespace
