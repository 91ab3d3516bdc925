// The audio gateway between two stacks on btvirt. A enables the gateway in parse mode with
// both services (features 0x1EF); B finds the hands-free gateway's record, connects its
// channel and plays the hands-free peer line by line with `port at`: the service-level
// setup, volume, bare and unknown commands, two lines in one frame, an incoming call with its
// number (the in-band ring opens A's audio first), answered and ended; then A opens audio on
// its own link (btvirt completes only the initiator's) and closes it. The dialogue is a table;
// the captures are clean and tshark reads the AT commands and the channel as the shells do.
// In pass-through mode B's lines reach the application's call-out and its text reaches B.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kit_port_hex.h"
#include "kit_shell_pair.h"

using kit::field;
using kit::StackShell;

namespace {

struct Line {
  const char *send;                // B's text (CR appended)
  std::vector<const char *> rx;    // the lines B receives, in order
  const char *event;               // A's event line that follows ("" none)
};

// A's gateway enabled in this parse mode with both services; B finds A and its records,
// pairs and connects the hands-free gateway's channel 1. Returns B's port handle ("" failed).
std::string gateway_and_peer(kit::ShellPair &p, int mode) {
  StackShell &a = *p.a, &b = *p.b;
  EXPECT_EQ(a.cmd("dm name alpha-phone", "dm name"), "dm name posted");
  EXPECT_EQ(a.cmd("dm visible 2 1", "dm visible"), "dm visible posted");
  EXPECT_EQ(a.cmd("dm up", "dm up"), "dm up=1") << "A's scans are on before B pages it";

  const std::string m = std::to_string(mode);
  EXPECT_EQ(a.cmd("ag enable " + m, "ag enable"), "ag enable mode=" + m);
  EXPECT_EQ(a.expect("ag event ENABLE"), "ag event ENABLE");
  EXPECT_EQ(a.cmd("ag register 60 1EF sec 0", "ag register"), "ag register services=0x60 features=0x1EF");
  EXPECT_EQ(a.expect("ag event REGISTER"), "ag event REGISTER handle=1 app=1");

  // B finds A by a name search (A's scans are on before B pages it), then the hands-free
  // gateway on channel 1 and the headset gateway's record.
  EXPECT_EQ(b.cmd("dm search 0 2", "dm search"), "dm search posted");
  EXPECT_EQ(field(b.expect("dm DISC_RES addr=" + p.addr_a), "name"), "alpha-phone");
  EXPECT_EQ(b.expect("dm DISC_CMPL"), "dm DISC_CMPL");
  EXPECT_EQ(b.cmd("dun find 111F " + p.addr_a, "dun find"), "dun find result=0");
  EXPECT_EQ(b.expect("dun found"), "dun found found=1 scn=1 name=Handsfree gateway len=18 options=0x0000");
  EXPECT_EQ(b.cmd("dun find 1112 " + p.addr_a, "dun find"), "dun find result=0");
  EXPECT_EQ(field(b.expect("dun found"), "found"), "1");

  const std::string conn = b.cmd("dun connect 111E " + p.addr_a + " 1 0", "dun connect");
  const std::string h = field(conn, "handle");
  if (field(conn, "result") != "0") {
    ADD_FAILURE() << conn;
    return "";
  }
  // The link is authenticated (simple pairing, both sides confirm) before the channel opens.
  EXPECT_NE(a.expect("dm SP_CFM_REQ addr=" + p.addr_b), "");
  EXPECT_NE(b.expect("dm SP_CFM_REQ addr=" + p.addr_a), "");
  EXPECT_NE(a.cmd("dm confirm " + p.addr_b + " yes", "dm confirm"), "");
  EXPECT_NE(b.cmd("dm confirm " + p.addr_a + " yes", "dm confirm"), "");
  if (b.expect("port mgmt handle=" + h + " code=0").empty()) return "";
  EXPECT_EQ(a.expect("ag event OPEN"), "ag event OPEN handle=1 addr=" + p.addr_b + " service=6 status=0");
  return h;
}

// B visible and connectable under a name, A finds it by a name search (B's scans are on
// before A pages it), then A's gateway enabled in parse mode with both services.
void peer_found_and_gateway_up(kit::ShellPair &p, const std::string &name) {
  StackShell &a = *p.a, &b = *p.b;
  EXPECT_EQ(b.cmd("dm name " + name, "dm name"), "dm name posted");
  EXPECT_EQ(b.cmd("dm visible 2 1", "dm visible"), "dm visible posted");
  EXPECT_EQ(b.cmd("dm up", "dm up"), "dm up=1");
  EXPECT_EQ(a.cmd("dm search 0 2", "dm search"), "dm search posted");
  EXPECT_EQ(field(a.expect("dm DISC_RES addr=" + p.addr_b), "name"), name);
  EXPECT_EQ(a.expect("dm DISC_CMPL"), "dm DISC_CMPL");
  EXPECT_EQ(a.cmd("ag enable 0", "ag enable"), "ag enable mode=0");
  EXPECT_EQ(a.cmd("ag register 60 1EF sec 0", "ag register"), "ag register services=0x60 features=0x1EF");
  EXPECT_EQ(a.expect("ag event REGISTER"), "ag event REGISTER handle=1 app=1");
}

// A record on B with these attributes (" ID TYPE HEX" each).
void peer_record(StackShell &b, std::initializer_list<const char *> attrs) {
  const std::string rec = field(b.cmd("sdpattr new", "sdpattr handle"), "handle");
  for (const char *attr : attrs) EXPECT_EQ(field(b.cmd("sdpattr " + rec + attr, "sdpattr add"), "ok"), "1") << attr;
}

// A opens the audio of block `h`: setting up (3), then open (2), then the event.
void audio_opens(StackShell &a, const std::string &h) {
  EXPECT_EQ(a.cmd("ag audio " + h + " open", "ag audio"), "ag audio handle=" + h + " open");
  for (const char *state : {"3", "2"})
    EXPECT_EQ(a.expect("ag co audio_state handle=" + h), "ag co audio_state handle=" + h + " app=1 state=" + state);
  EXPECT_EQ(a.expect("ag event AUDIO_OPEN"), "ag event AUDIO_OPEN handle=" + h);
}

TEST(AgSystem, HandsFreePeerAgainstTheGateway) {
  kit::ShellPair p;
  ASSERT_TRUE(p.ok()) << "btvirt and socat are needed";
  ASSERT_TRUE(p.start_app_layer());
  StackShell &a = *p.a, &b = *p.b;
  const std::string h = gateway_and_peer(p, 0);
  ASSERT_FALSE(h.empty());

  // A's two records as B reads them whole: classes, channel, profile version, network and
  // features of the hands-free gateway (0x1EF as the record keeps it), the headset
  // gateway's, and their names.
  struct Attr {
    const char *uuid, *id, *value;
  };
  // In the order the shell prints a record's attributes.
  const Attr attrs[] = {
      {"111F", "0x0001", "{UUID16:0x111F,UUID16:0x1203}"},
      {"111F", "0x0004", "{{UUID16:0x0100},{UUID16:0x0003,U8:0x01}}"},
      {"111F", "0x0009", "{{UUID16:0x111E,U16:0x0105}}"},
      {"111F", "0x0100", "TEXT:\"Handsfree gateway\\x00\""},
      {"111F", "0x0301", "U8:0x01"},
      {"111F", "0x0311", "U16:0x000F"},
      {"1112", "0x0001", "{UUID16:0x1112,UUID16:0x1203}"},
      {"1112", "0x0009", "{{UUID16:0x1108,U16:0x0102}}"},
      {"1112", "0x0100", "TEXT:\"Voice gateway\\x00\""},
  };
  for (const char *uuid : {"111F", "1112"}) {
    SCOPED_TRACE(uuid);
    EXPECT_EQ(b.cmd(std::string("sdpssa ") + p.addr_a + " " + uuid, "sdpssa"), "sdpssa started=1");
    EXPECT_EQ(b.expect("sdp done"), "sdp done status=0x0000");
    EXPECT_NE(b.cmd(std::string("sdpfind ") + uuid, "rec attr id=0x0000"), "");
    for (const Attr &at : attrs) {
      if (std::string(at.uuid) != uuid) continue;
      const std::string want = std::string("rec attr id=") + at.id;
      EXPECT_EQ(b.expect(want), want + " value=" + at.value);
    }
  }

  const std::string rx = "port at rx handle=" + h + " line=";
  const Line dialogue[] = {
      {"AT+BRSF=127", {"+BRSF: 495", "OK"}, ""},
      {"AT+CIND=?",
       {"+CIND: (\"call\",(0,1)),(\"callsetup\",(0-3)),(\"service\",(0-3)),(\"signal\",(0-6)),(\"roam\",(0,1)),"
        "(\"battchg\",(0-5)),(\"callheld\",(0-2)),(\"bearer\",(0-7))",
        "OK"},
       ""},
      {"AT+CIND?", {"+CIND: 0,0,1,5,0,5,0,0", "OK"}, "ag event AT handle=1 event=14 num=0 idx=0 str=?"},
      {"AT+CMER=3,0,0,1", {"OK"}, ""},
      {"AT+CHLD=?", {"+CHLD: (0,1,2,3,4)", "OK"}, "ag event CONN handle=1 features=127"},
      {"at+vgs=15", {"OK"}, "ag event AT handle=1 event=7 num=15 idx=0 str=15"},
      {"AT+VGS=16", {"ERROR"}, ""},
      {"AT", {"OK"}, ""},
      {"AT+XYZ", {"ERROR"}, ""},
      {"AT+VGM=3\\rAT+VGM=4", {"OK", "OK"}, "ag event AT handle=1 event=8 num=3 idx=0 str=3"},
      {"AT+CLIP=1", {"OK"}, ""},
  };
  for (const Line &l : dialogue) {
    SCOPED_TRACE(l.send);
    EXPECT_EQ(field(b.cmd("port at " + h + " " + l.send, "port at handle"), "result"), "0");
    for (const char *want : l.rx) EXPECT_EQ(b.expect(rx), rx + want);
    if (l.event[0] != '\0') {
      EXPECT_EQ(a.expect(l.event), l.event);
    }
  }

  // An incoming call: the in-band ring opens audio first, then RING and the number follow,
  // again after the ring timer; answered, the audio closes and the call is up; then ended.
  EXPECT_EQ(a.cmd("ag result 1 11 num 129 str \"5551234\"", "ag result"), "ag result handle=1 code=11");
  EXPECT_EQ(b.expect(rx), rx + "+CIEV: 2,1");
  EXPECT_EQ(a.expect("ag event AUDIO_OPEN"), "ag event AUDIO_OPEN handle=1");
  for (int ring = 0; ring < 2; ++ring) {
    EXPECT_EQ(b.expect(rx), rx + "RING");
    EXPECT_EQ(b.expect(rx), rx + "+CLIP: \"5551234\",129");
  }
  EXPECT_EQ(a.cmd("ag result 1 12", "ag result"), "ag result handle=1 code=12");
  EXPECT_EQ(a.expect("ag event AUDIO_CLOSE"), "ag event AUDIO_CLOSE handle=1");
  EXPECT_EQ(b.expect(rx), rx + "+CIEV: 1,1");
  EXPECT_EQ(b.expect(rx), rx + "+CIEV: 2,0");
  EXPECT_EQ(a.cmd("ag result 1 18", "ag result"), "ag result handle=1 code=18");
  EXPECT_EQ(b.expect(rx), rx + "+CIEV: 1,0");

  // Audio on A's own link: the setup's parameters in A's capture, opening then open.
  EXPECT_EQ(a.cmd("ag audio 1 open", "ag audio"), "ag audio handle=1 open");
  EXPECT_EQ(a.expect("ag co audio_state"), "ag co audio_state handle=1 app=1 state=3");
  EXPECT_EQ(a.expect("ag event AUDIO_OPEN"), "ag event AUDIO_OPEN handle=1");
  EXPECT_EQ(a.cmd("ag audio 1 close", "ag audio"), "ag audio handle=1 close");
  EXPECT_EQ(a.expect("ag event AUDIO_CLOSE"), "ag event AUDIO_CLOSE handle=1");

  EXPECT_EQ(a.cmd("ag close 1", "ag close"), "ag close handle=1");
  EXPECT_EQ(a.expect("ag event CLOSE"), "ag event CLOSE handle=1");

  p.expect_clean_captures();
  // tshark's hands-free fields in B's capture agree with the dialogue.
  const auto hfp = [&](const std::string &f) {
    return kit::ShellPair::fields(p.caps[1], "bthfp." + f, "bthfp." + f);
  };
  const std::string cmds = hfp("at_cmd");
  for (const char *c : {"+BRSF", "+CIND", "+CMER", "+CHLD", "+vgs", "+VGS", "+XYZ", "+CLIP", "+CIEV", "RING"}) {
    EXPECT_NE(cmds.find(c), std::string::npos) << c << " in\n" << cmds;
  }
  EXPECT_EQ(hfp("brsf.hs.features"), "127\n");
  EXPECT_EQ(hfp("brsf.ag.features"), "495\n");
  EXPECT_EQ(hfp("cmer.ind"), "1\n");
  EXPECT_EQ(hfp("vgs"), "15\n16\n");
  EXPECT_EQ(hfp("ciev.indicator_index"), "2\n1\n2\n1\n");
  // A's capture carries the same dialogue, every frame of it on channel 1.
  const std::string channels = kit::ShellPair::fields(p.caps[0], "bthfp", "btrfcomm.channel");
  EXPECT_FALSE(channels.empty());
  EXPECT_EQ(channels.find_first_not_of("1\n"), std::string::npos) << channels;
}

}  // namespace

namespace {

// Pass-through: B's lines reach the application's call-out unparsed, the application's text
// reaches B byte for byte, and the application says when the connection is complete.
TEST(AgSystem, PassThroughHandsTheDialogueToTheApplication) {
  kit::ShellPair p;
  ASSERT_TRUE(p.ok()) << "btvirt and socat are needed";
  ASSERT_TRUE(p.start_app_layer());
  StackShell &a = *p.a, &b = *p.b;
  const std::string h = gateway_and_peer(p, 1);
  ASSERT_FALSE(h.empty());
  EXPECT_EQ(field(b.cmd("port at " + h + " AT+BRSF=127", "port at handle"), "result"), "0");
  EXPECT_EQ(a.expect("ag co tx_write"), "ag co tx_write handle=1 len=12 text=AT+BRSF=127\\r");
  EXPECT_EQ(a.cmd("ag rx 1 \\r\\n+BRSF: 495\\r\\n\\r\\nOK\\r\\n", "ag rx"), "ag rx handle=1 len=20");
  const std::string rx = "port at rx handle=" + h + " line=";
  EXPECT_EQ(b.expect(rx), rx + "+BRSF: 495");
  EXPECT_EQ(b.expect(rx), rx + "OK");
  EXPECT_EQ(a.cmd("ag slc-ready 1", "ag slc-ready"), "ag slc-ready handle=1");
  EXPECT_EQ(a.expect("ag event CONN"), "ag event CONN handle=1 features=0");
  p.expect_clean_captures();
}

}  // namespace

namespace {

// A opens to an older headset: B publishes only the headset record (0x1108, version 1.0,
// remote volume) with a server port on channel 12. A's search for 0x1131 finds nothing and
// the second one, for 0x1108, finds the channel; the connection is complete at once.
TEST(AgSystem, OpenToAnOlderHeadset) {
  kit::ShellPair p;
  ASSERT_TRUE(p.ok()) << "btvirt and socat are needed";
  ASSERT_TRUE(p.start_app_layer());
  StackShell &a = *p.a, &b = *p.b;
  // B's headset record and server first; then B visible, A finds it and starts its gateway.
  peer_record(b, {" 0001 6 191108191203", " 0004 6 35031901003505190003080C", " 0009 6 3506191108090100", " 0302 5 01"});
  // The headset's channel takes connections without a security requirement of its own.
  EXPECT_EQ(field(b.cmd("seclevel term hs 28 0 3 3 12", "seclevel"), "ok"), "1");
  const std::string srv = b.cmd("port server 12 0 1108", "port server");
  const std::string h = field(srv, "handle");
  ASSERT_EQ(field(srv, "result"), "0") << srv;

  peer_found_and_gateway_up(p, "beta-headset");
  EXPECT_EQ(a.cmd("ag open 1 " + p.addr_b + " 20 sec 0", "ag open"), "ag open handle=1");
  EXPECT_NE(a.expect("dm SP_CFM_REQ addr=" + p.addr_b), "");
  EXPECT_NE(b.expect("dm SP_CFM_REQ addr=" + p.addr_a), "");
  EXPECT_NE(a.cmd("dm confirm " + p.addr_b + " yes", "dm confirm"), "");
  EXPECT_NE(b.cmd("dm confirm " + p.addr_a + " yes", "dm confirm"), "");
  EXPECT_EQ(a.expect("ag event OPEN"), "ag event OPEN handle=1 addr=" + p.addr_b + " service=5 status=0");
  EXPECT_EQ(a.expect("ag event CONN"), "ag event CONN handle=1 features=16");
  ASSERT_NE(b.expect("port mgmt handle=" + h + " code=0"), "");

  const std::string rx = "port at rx handle=" + h + " line=";
  EXPECT_EQ(field(b.cmd("port at " + h + " AT+CKPD=200", "port at handle"), "result"), "0");
  EXPECT_EQ(b.expect(rx), rx + "OK");
  EXPECT_EQ(a.expect("ag event AT"), "ag event AT handle=1 event=9 num=200 idx=0 str=200");
  EXPECT_EQ(a.cmd("ag result 1 0 num 7", "ag result"), "ag result handle=1 code=0");
  EXPECT_EQ(b.expect(rx), rx + "+VGS= 7");
  EXPECT_EQ(field(b.cmd("port at " + h + " AT+VGS=9", "port at handle"), "result"), "0");
  EXPECT_EQ(b.expect(rx), rx + "OK");
  EXPECT_EQ(a.expect("ag event AT"), "ag event AT handle=1 event=7 num=9 idx=0 str=9");
  p.expect_clean_captures();
  // A asked for the headset classes in turn: 0x1131, then 0x1108.
  const std::string uuids =
      kit::ShellPair::fields(p.caps[0], "btsdp.pdu == 0x06", "btsdp.data_element.value.uuid_16");
  EXPECT_NE(uuids.find("0x1131"), std::string::npos) << uuids;
  EXPECT_NE(uuids.find("0x1108"), std::string::npos) << uuids;
  // tshark reads the headset's key press and speaker gain as the shells do (the gateway's
  // "+VGS= 7", with the headset profile's space, it leaves unparsed).
  for (const std::string &cap : p.caps) {
    EXPECT_EQ(kit::ShellPair::fields(cap, "bthsp.ckpd", "bthsp.ckpd"), "200\n") << cap;
    EXPECT_EQ(kit::ShellPair::fields(cap, "bthsp.vgs", "bthsp.vgs"), "9\n") << cap;
  }
}

}  // namespace

namespace {

// A opens to a hands-free peer with its record. B publishes nothing first (no record:
// status 1), then the record (version 1.5, features 127, channel 13) without a server on its
// channel (status 2), then the server: A reads the record's class, protocol, profile and
// features attributes and the connection opens. With enhanced call control on both sides
// +CHLD=? lists the indexed modes; an indexed +CHLD reaches the application; after +CMEE=1
// errors are extended; a line over two frames is one command.
TEST(AgSystem, OpenToAHandsFreeWithItsRecord) {
  kit::ShellPair p;
  ASSERT_TRUE(p.ok()) << "btvirt and socat are needed";
  ASSERT_TRUE(p.start_app_layer());
  StackShell &a = *p.a, &b = *p.b;
  peer_found_and_gateway_up(p, "beta-carkit");
  const std::string opened = "ag event OPEN handle=1 addr=" + p.addr_b + " service=6 status=";

  // No record: status 1. The search fails before a service was chosen, so the report
  // names the block's first service (the headset's, 5), as the module's table has it.
  EXPECT_EQ(a.cmd("ag open 1 " + p.addr_b + " 40 sec 0", "ag open"), "ag open handle=1");
  EXPECT_EQ(a.expect("ag event OPEN"), "ag event OPEN handle=1 addr=" + p.addr_b + " service=5 status=1");

  // The record, no server on its channel: status 2, the service still the hands-free one.
  peer_record(b, {" 0001 6 19111E191203", " 0004 6 35031901003505190003080D", " 0009 6 350619111E090105", " 0311 1 007F"});
  EXPECT_EQ(field(b.cmd("seclevel term hf 29 0 3 3 13", "seclevel"), "ok"), "1");
  // The channel's connection is authenticated first (simple pairing, both confirm).
  EXPECT_EQ(a.cmd("ag open 1 " + p.addr_b + " 40 sec 0", "ag open"), "ag open handle=1");
  EXPECT_NE(a.expect("dm SP_CFM_REQ addr=" + p.addr_b), "");
  EXPECT_NE(b.expect("dm SP_CFM_REQ addr=" + p.addr_a), "");
  EXPECT_NE(a.cmd("dm confirm " + p.addr_b + " yes", "dm confirm"), "");
  EXPECT_NE(b.cmd("dm confirm " + p.addr_a + " yes", "dm confirm"), "");
  EXPECT_EQ(a.expect("ag event OPEN"), opened + "2");

  const std::string srv = b.cmd("port server 13 0 111E", "port server");
  const std::string h = field(srv, "handle");
  ASSERT_EQ(field(srv, "result"), "0") << srv;
  EXPECT_EQ(a.cmd("ag open 1 " + p.addr_b + " 40 sec 0", "ag open"), "ag open handle=1");
  EXPECT_EQ(a.expect("ag event OPEN"), opened + "0");
  ASSERT_NE(b.expect("port mgmt handle=" + h + " code=0"), "");

  const std::string rx = "port at rx handle=" + h + " line=";
  const Line dialogue[] = {
      {"AT+BRSF=127", {"+BRSF: 495", "OK"}, ""},
      {"AT+CIND=?", {"", "OK"}, ""},
      {"AT+CIND?", {"+CIND: 0,0,1,5,0,5,0,0", "OK"}, ""},
      {"AT+CMER=3,0,0,1", {"OK"}, ""},
      {"AT+CHLD=?", {"+CHLD: (0,1,1x,2,2x,3,4)", "OK"}, "ag event CONN handle=1 features=127"},
      {"AT+CHLD=12", {}, "ag event AT handle=1 event=12 num=0 idx=2 str=12"},
      {"AT+CHLD=2", {}, "ag event AT handle=1 event=12 num=0 idx=0 str=2"},
      {"AT+CMEE=1", {"OK"}, ""},
      {"AT+XYZ", {"+CME ERROR: 4"}, ""},
  };
  for (const Line &l : dialogue) {
    SCOPED_TRACE(l.send);
    EXPECT_EQ(field(b.cmd("port at " + h + " " + l.send, "port at handle"), "result"), "0");
    for (const char *want : l.rx) {
      const std::string got = b.expect(rx);
      if (want[0] != '\0') {
        EXPECT_EQ(got, rx + want);
      }
    }
    if (l.event[0] != '\0') {
      EXPECT_EQ(a.expect(l.event), l.event);
    }
  }
  // One line over two frames: "AT+VG" alone, then "S=9" and its CR.
  kit::port_hex_send(b, h, "41542B5647");
  EXPECT_EQ(field(b.cmd("port at " + h + " S=9", "port at handle"), "result"), "0");
  EXPECT_EQ(b.expect(rx), rx + "OK");
  EXPECT_EQ(a.expect("ag event AT handle=1 event=7"), "ag event AT handle=1 event=7 num=9 idx=0 str=9");

  // Audio on A's own link to a 1.5 hands-free: eSCO asked, setting up then open; closed.
  audio_opens(a, "1");
  EXPECT_EQ(a.cmd("ag audio 1 close", "ag audio"), "ag audio handle=1 close");
  EXPECT_EQ(a.expect("ag event AUDIO_CLOSE"), "ag event AUDIO_CLOSE handle=1");
  EXPECT_EQ(a.cmd("ag close 1", "ag close"), "ag close handle=1");
  EXPECT_EQ(a.expect("ag event CLOSE"), "ag event CLOSE handle=1");

  p.expect_clean_captures();
  // A asked for the record's attributes: class, protocols, profile version, features.
  const std::string ids = kit::ShellPair::fields(p.caps[0], "btsdp.pdu == 0x06", "btsdp.service.attribute");
  EXPECT_NE(ids.find("0x0001,0x0004,0x0009,0x0311\n"), std::string::npos) << ids;
  const auto hfp = [&](const std::string &f) { return kit::ShellPair::fields(p.caps[1], "bthfp." + f, "bthfp." + f); };
  // tshark gives the set commands' modes as chld.mode_value (the mode digit of "12", then 2;
  // it marks the index a warning) and the listed modes.
  EXPECT_EQ(hfp("chld.mode_value"), "1\n2\n");
  EXPECT_EQ(kit::ShellPair::fields(p.caps[1], "bthfp.chld.supported_modes", "bthfp.chld.supported_modes"),
            "(0,1,1x,2,2x,3,4)\n");
  EXPECT_EQ(hfp("cme_error"), "4\n");
  EXPECT_EQ(hfp("cmer.ind"), "1\n");
  const std::string channels = kit::ShellPair::fields(p.caps[0], "bthfp", "btrfcomm.channel");
  EXPECT_FALSE(channels.empty());
  EXPECT_EQ(channels.find_first_not_of("13\n"), std::string::npos) << channels;
  // The voice link's setup in A's capture: 8000 both ways, 10 ms, CVSD 0x0060, effort 1
  // (power), the packet types BTM offers on this controller; its disconnect with 0x13.
  const std::string setup = "bthci_cmd.opcode == 0x0428";
  const auto hci = [&](const std::string &filter, const std::string &f) {
    return kit::ShellPair::fields(p.caps[0], filter, f);
  };
  const std::pair<const char *, const char *> setup_fields[] = {
      {"tx_bandwidth", "8000"}, {"rx_bandwidth", "8000"},   {"max_latency_ms", "10"},
      {"retransmission_effort", "1"}, {"sco_packet_type", "0x03c9"}, {"voice.air_coding_format", "0"}};
  for (const auto &[name, want] : setup_fields)
    EXPECT_EQ(hci(setup, std::string("bthci_cmd.") + name), std::string(want) + "\n") << name;
  const std::string sco = hci("bthci_evt.code == 0x2c && bthci_evt.status == 0", "bthci_evt.connection_handle");
  ASSERT_FALSE(sco.empty());
  EXPECT_EQ(hci("bthci_cmd.opcode == 0x0406 && bthci_cmd.connection_handle == " + sco.substr(0, sco.find('\n')),
                "bthci_cmd.reason"),
            "0x13\n");
}

}  // namespace

namespace {

// Two hands-free peers on A's gateway (both blocks): B completes its service-level setup
// without three-way calling (at +CMER) and gets A's audio; C connects the same channel and
// stays silent, so its connection completes at the time-out; its block hands an unknown
// command to the application without a reply. Audio asked on C's block while B's has it:
// B's link is removed first (state 1), then C's opens (on one voice-link slot: C's link is
// asked for before B's block listens again).
TEST(AgSystem, SecondHandsFreeTakesTheAudio) {
  kit::ShellTrio p;
  ASSERT_TRUE(p.ok()) << "btvirt and socat are needed";
  ASSERT_TRUE(p.start_app_layer());
  StackShell &a = *p.a, &b = *p.b, &c = *p.c;
  const std::string h = gateway_and_peer(p, 0);
  ASSERT_FALSE(h.empty());
  const std::string rx = "port at rx handle=" + h + " line=";
  for (const char *l : {"AT+BRSF=0", "AT+CIND=?", "AT+CIND?", "AT+CMER=3,0,0,1"}) {
    EXPECT_EQ(field(b.cmd(std::string("port at ") + h + " " + l, "port at handle"), "result"), "0") << l;
    EXPECT_EQ(b.expect(rx + "OK"), rx + "OK") << l;
  }
  EXPECT_EQ(a.expect("ag event CONN"), "ag event CONN handle=1 features=0");
  audio_opens(a, "1");

  // A's second block, on the same record and channel, hands unknown commands to the
  // application (0x20000).
  EXPECT_EQ(a.cmd("ag register 60 201EF sec 0", "ag register"), "ag register services=0x60 features=0x201EF");
  EXPECT_EQ(field(a.expect("ag event REGISTER"), "handle"), "2");
  // C finds A and connects the hands-free gateway's channel; it says nothing.
  EXPECT_EQ(c.cmd("dm search 0 2", "dm search"), "dm search posted");
  EXPECT_EQ(field(c.expect("dm DISC_RES addr=" + p.addr_a), "name"), "alpha-phone");
  EXPECT_EQ(c.expect("dm DISC_CMPL"), "dm DISC_CMPL");
  const std::string conn = c.cmd("dun connect 111E " + p.addr_a + " 1 0", "dun connect");
  const std::string hc = field(conn, "handle");
  ASSERT_EQ(field(conn, "result"), "0") << conn;
  EXPECT_NE(a.expect("dm SP_CFM_REQ addr=" + p.addr_c), "");
  EXPECT_NE(c.expect("dm SP_CFM_REQ addr=" + p.addr_a), "");
  EXPECT_NE(a.cmd("dm confirm " + p.addr_c + " yes", "dm confirm"), "");
  EXPECT_NE(c.cmd("dm confirm " + p.addr_a + " yes", "dm confirm"), "");
  ASSERT_NE(c.expect("port mgmt handle=" + hc + " code=0"), "");
  EXPECT_EQ(a.expect("ag event OPEN handle=2"), "ag event OPEN handle=2 addr=" + p.addr_c + " service=6 status=0");
  EXPECT_EQ(a.expect("ag event CONN handle=2"), "ag event CONN handle=2 features=0");
  // An unknown command on C's block is the application's (event 24) and gets no reply of the
  // gateway's: the next line's OK is the first thing C reads.
  const std::string rxc = "port at rx handle=" + hc + " line=";
  EXPECT_EQ(field(c.cmd("port at " + hc + " AT+XYZ", "port at handle"), "result"), "0");
  EXPECT_EQ(a.expect("ag event AT handle=2"), "ag event AT handle=2 event=24 num=0 idx=0 str=+XYZ");
  EXPECT_EQ(field(c.cmd("port at " + hc + " AT", "port at handle"), "result"), "0");
  EXPECT_EQ(c.expect(rxc), rxc + "OK");

  EXPECT_EQ(a.cmd("ag audio 2 open", "ag audio"), "ag audio handle=2 open");
  EXPECT_EQ(a.expect("ag co audio_state handle=1"), "ag co audio_state handle=1 app=1 state=1");
  EXPECT_EQ(a.expect("ag event AUDIO_CLOSE"), "ag event AUDIO_CLOSE handle=1");
  EXPECT_EQ(a.expect("ag event AUDIO_OPEN"), "ag event AUDIO_OPEN handle=2");
  EXPECT_EQ(a.cmd("ag audio 2 close", "ag audio"), "ag audio handle=2 close");
  EXPECT_EQ(a.expect("ag event AUDIO_CLOSE"), "ag event AUDIO_CLOSE handle=2");
  p.expect_clean_captures();
  // A set up a voice link on B's ACL link, then one on C's.
  const std::string acl = kit::ShellPair::fields(p.caps[0], "bthci_cmd.opcode == 0x0428", "bthci_cmd.connection_handle");
  const size_t nl = acl.find('\n');
  ASSERT_NE(nl, std::string::npos) << acl;
  EXPECT_EQ(std::count(acl.begin(), acl.end(), '\n'), 2) << acl;
  EXPECT_NE(acl.substr(0, nl + 1), acl.substr(nl + 1)) << acl;
}

}  // namespace
