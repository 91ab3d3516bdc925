// The audio gateway on the BTA rig: "the peer sends X, we answer Y". The peer's port is
// kit::FakePort, its records go through the real SDP reader, the SDP, security and SCO
// calls and the glue's call-outs are recorded.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "bta_ag_int.h"
#include "bta_rig.h"
#include "bta_rig_ag.h"
#include "fake_port.h"

namespace {

using Strings = std::vector<std::string>;
// Shows in the recorded events as "00 11 22 33 44 55". AgTwo's second peer differs only in the
// last byte, so the two can be told apart only by comparing the whole address.
const BD_ADDR kPeer = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
constexpr UINT32 kBoth = BTA_HSP_SERVICE_MASK | BTA_HFP_SERVICE_MASK;
// 495 in decimal, the number the gateway answers to AT+BRSF; the low five bits, 0x0F, are what the
// hands-free SDP record carries.
constexpr UINT32 kFeat = 0x1EF;  // the glue's local features less ECS/EXTERR tests add

std::string str(const std::vector<uint8_t> &b) { return std::string(b.begin(), b.end()); }
bool has(const Strings &v, const std::string &s) {
  for (const auto &x : v)
    if (x == s) return true;
  return false;
}
bool has_prefix(const Strings &v, const std::string &s) {
  for (const auto &x : v)
    if (x.rfind(s, 0) == 0) return true;
  return false;
}

// Three recorders stand around the gateway: rig_ logs the stack calls, port_ the peer's serial
// side and its port calls, ag_ the events and glue call-outs. Reading a record empties it, so a
// test drains what its setup left, does one step and compares what that step alone produced. Calls
// into the gateway go through on_btu, on the BTU task.
class Ag : public ::testing::Test {
 protected:
  void TearDown() override {
    // A new enable releases what the test left: ports, records, buffers and timers.
    rig_.on_btu([] { BTA_AgEnable(BTA_AG_PARSE, nullptr); });
    // The check must follow the enable, since open ports and searches hold buffers until then.
    EXPECT_TRUE(rig_.pools_as_found());
  }
  void enable(UINT8 mode = BTA_AG_PARSE) {
    rig_.on_btu([mode] { BTA_AgEnable(mode, bta_rig::AgFakes::cback); });
  }
  // Registers one block with security mask 0x36 and application id 3, the values that come back in
  // the recorded BTM_SetSecurityLevel and register entries. The names live only as long as the
  // lambda.
  void reg(UINT32 services = kBoth, UINT32 features = kFeat) {
    rig_.on_btu([services, features] {
      const char *names[2] = {"Voice gateway", "Handsfree gateway"};
      BTA_AgRegister(services, 0x36, features, names, 3);
    });
  }
  // Enabled, one block with both services, a hands-free peer connected on channel 1.
  UINT16 hfp_open(UINT32 features = kFeat, UINT8 mode = BTA_AG_PARSE) {
    enable(mode);
    reg(kBoth, features);
    const UINT16 port = port_.server_on(1);
    // EXPECT, not ASSERT: a gtest ASSERT returns without a value and cannot be used in a function
    // returning UINT16.
    EXPECT_NE(port, 0);
    rig_.on_btu([&] { port_.peer_connect(port, kPeer); });
    return port;
  }
  // The same on channel 2, the headset's. A headset needs no AT dialogue, so its connection is
  // complete when the port opens.
  UINT16 hsp_open() {
    enable();
    reg();
    const UINT16 port = port_.server_on(2);
    EXPECT_NE(port, 0);
    rig_.on_btu([&] { port_.peer_connect(port, kPeer); });
    return port;
  }
  // One call is one chunk: the text goes out as given, so the caller supplies the carriage returns
  // and decides where lines are split.
  void peer(UINT16 port, const std::string &text) {
    rig_.on_btu([&] { port_.peer_send(port, std::vector<uint8_t>(text.begin(), text.end())); });
  }
  std::string written(UINT16 port) { return str(port_.take_written(port)); }
  // The hands-free peer's service-level setup with the peer features given.
  void slc(UINT16 port, unsigned peer_feat) {
    // The last of the five lines completes the connection if both sides offer three-way calling.
    // The two reads at the end drop the replies and events, so the caller starts with empty
    // records.
    peer(port, "AT+BRSF=" + std::to_string(peer_feat) + "\r");
    peer(port, "AT+CIND=?\r");
    peer(port, "AT+CIND?\r");
    peer(port, "AT+CMER=3,0,0,1\r");
    peer(port, "AT+CHLD=?\r");
    written(port);
    ag_.take_events();
  }
  void result(UINT16 h, tBTA_AG_RES res, tBTA_AG_RES_DATA d = {}) {
    rig_.on_btu([&] { BTA_AgResult(h, res, &d); });
  }

  bta_rig::Rig rig_;
  kit::FakePort port_;
  bta_rig::AgFakes ag_;
};

// ---- Registration, records and servers

TEST_F(Ag, RegisterMakesOneRecordPerServiceForTwoBlocks) {
  enable();
  EXPECT_EQ(ag_.take_events(), (Strings{"co_init", "enable"}));
  rig_.take();
  reg();
  Strings calls = rig_.take();
  // The headset service is set up first. It gets its channel from BTM_AllocateSCN, here 2, while
  // the hands-free service uses channel 1 without asking. Both records are made before either
  // security level is set. Comparing the whole list pins this order too.
  EXPECT_EQ(calls, (Strings{"SDP_CreateRecord 0x10001", "BTM_AllocateSCN 2", "bta_sys_add_uuid 0x1112",
                            "SDP_CreateRecord 0x10002", "bta_sys_add_uuid 0x111F",
                            "BTM_SetSecurityLevel orig=0 id=12 mask=0x36 psm=3 proto=3 scn=2",
                            "BTM_SetSecurityLevel orig=0 id=29 mask=0x36 psm=3 proto=3 scn=1"}));
  // The protocol list must name the channel the server really listens on, 1 here and 2 in the
  // headset record, as a peer connects to the number it reads.
  const auto &hf = ag_.records.at(0x10002);
  EXPECT_EQ(hf.at(0x0001), "0x111F 0x1203");
  EXPECT_EQ(hf.at(0x0004), "0x0100 0x0003:1");
  EXPECT_EQ(hf.at(0x0009), "0x111E 0x0105");
  EXPECT_EQ(hf.at(0x0301), "type=1 01");
  EXPECT_EQ(hf.at(0x0311), "type=1 00 0F");  // 0x1EF & 0x1F
  EXPECT_EQ(hf.at(0x0005), "0x1002");
  EXPECT_EQ(hf.at(0x0100).substr(0, 7), "type=4 ");  // the name with its NUL
  const auto &hs = ag_.records.at(0x10001);
  EXPECT_EQ(hs.at(0x0009), "0x1108 0x0102");
  EXPECT_EQ(hs.at(0x0004), "0x0100 0x0003:2");
  EXPECT_EQ(hs.count(0x0311), 0u);
  EXPECT_EQ(ag_.take_events(), (Strings{"register h=1 app=3"}));
  EXPECT_NE(port_.server_on(1), 0);
  EXPECT_NE(port_.server_on(2), 0);

  // The second block reuses the records and channels; it only starts its own servers.
  reg(BTA_HFP_SERVICE_MASK);
  calls = rig_.take();
  EXPECT_FALSE(has_prefix(calls, "SDP_CreateRecord"));
  EXPECT_EQ(ag_.take_events(), (Strings{"register h=2 app=3"}));

  // Deregistering block 1 keeps the hands-free record block 2 still holds.
  rig_.on_btu([] { BTA_AgDeregister(1); });
  // Records are shared, so a record goes when the last block using it goes. Block 2 registered
  // hands-free only, so block 1 was the last user of the headset record 0x10001 with its channel
  // 2.
  calls = rig_.take();
  EXPECT_EQ(calls, (Strings{"SDP_DeleteRecord 0x10001", "BTM_FreeSCN 2", "BTM_SecClrService 12",
                            "bta_sys_remove_uuid 0x1112"}));
  EXPECT_EQ(ag_.records.count(0x10002), 1u);

  // A third registration finds no free block and is dropped.
  reg();
  // The call before this one takes block 1, free since the deregistration; this one finds both
  // blocks in use. One register event, not two, shows the drop.
  reg();
  EXPECT_EQ(ag_.take_events(), (Strings{"register h=1 app=3"}));
}

// Enabling again with no deregistration in between, with a peer connected and its setup half done,
// must leave nothing of the first round: no record, no allocated channel, no server and no peer
// port.
TEST_F(Ag, SecondEnableReleasesPortsAndRecords) {
  const UINT16 port = hfp_open();
  peer(port, "AT+BRSF=1\r");
  rig_.take();
  enable();
  const Strings calls = rig_.take();
  EXPECT_TRUE(has(calls, "SDP_DeleteRecord 0x10001"));
  EXPECT_TRUE(has(calls, "SDP_DeleteRecord 0x10002"));
  EXPECT_TRUE(has(calls, "BTM_FreeSCN 2"));
  EXPECT_TRUE(ag_.records.empty());
  EXPECT_FALSE(port_.exists(port));
  EXPECT_EQ(port_.server_on(2), 0);
  EXPECT_TRUE(rig_.pools_as_found());
}

// ---- Incoming connection and the service-level dialogue

TEST_F(Ag, IncomingHandsFreeOpensAndCompletesAtChldTest) {
  const UINT16 port = hfp_open();
  Strings ev = ag_.take_events();
  // Service 6 in these events is hands-free, 5 is headset.
  EXPECT_TRUE(has(ev, "co_data_open h=1 svc=6"));
  EXPECT_TRUE(has(ev, "open h=1 svc=6 st=0 00 11 22 33 44 55"));
  EXPECT_EQ(bta_ag_cb.scb[0].state, BTA_AG_OPEN_ST);
  EXPECT_EQ(bta_ag_cb.scb[0].role, BTA_AG_ACP);
  // The headset server of the block is closed; the acceptor reads the peer's record.
  EXPECT_EQ(port_.server_on(2), 0);
  // Being connected already, the acceptor does not ask for attribute 0x0004, which holds the
  // channel; the outgoing search does.
  EXPECT_TRUE(has(rig_.take(), "SDP_InitDiscoveryDb uuid=0x111E attrs=0x0001,0x0009,0x0311"));
  // Ends the search without giving any peer record; the dialogue below has to work without one.
  ag_.sdp_done(0xFFF0);

  struct Line {
    const char *in;
    const char *out;
    const char *event;  // "" none
  };
  // 495 is kFeat in decimal. AT+CIND? has no reply here because its values come from the
  // application, which gets an event instead. The conn event must wait for the last line and
  // carries the 127 from the first one.
  const Line dialogue[] = {
      {"AT+BRSF=127\r", "\r\n+BRSF: 495\r\n\r\nOK\r\n", ""},
      {"AT+CIND=?\r",
       "\r\n+CIND: (\"call\",(0,1)),(\"callsetup\",(0-3)),(\"service\",(0-3)),(\"signal\",(0-6)),(\"roam\",(0,1)),"
       "(\"battchg\",(0-5)),(\"callheld\",(0-2)),(\"bearer\",(0-7))\r\n\r\nOK\r\n",
       ""},
      {"AT+CIND?\r", "", "at h=1 evt=14 num=0 idx=0 str=?"},
      {"AT+CMER=3,0,0,1\r", "\r\nOK\r\n", ""},
      {"AT+CHLD=?\r", "\r\n+CHLD: (0,1,2,3,4)\r\n\r\nOK\r\n", "conn h=1 feat=127"},
  };
  for (const Line &l : dialogue) {
    SCOPED_TRACE(l.in);
    // Replies and events are read after each line, so an answer given one line late fails at both
    // lines.
    peer(port, l.in);
    EXPECT_EQ(written(port), l.out);
    const Strings got = ag_.take_events();
    if (l.event[0] != '\0') {
      EXPECT_EQ(got, (Strings{l.event}));
    } else {
      EXPECT_TRUE(got.empty());
    }
  }
  EXPECT_TRUE(bta_ag_cb.scb[0].cmer_enabled);
}

TEST_F(Ag, SilentHandsFreeGetsConnAfterTimeout) {
  hfp_open();
  ag_.take_events();
  // 49 ticks are 4.9 s and two more make 5.1 s, which brackets the 5 s time-out. No AT+BRSF was
  // received, so the peer's features are reported as 0.
  rig_.tick(49);
  EXPECT_TRUE(ag_.take_events().empty());
  rig_.tick(2);
  EXPECT_EQ(ag_.take_events(), (Strings{"conn h=1 feat=0"}));
}

TEST_F(Ag, WithoutThreeWayCallingCmerCompletesTheConnection) {
  // Taking the three-way bit, value 1, out of 495 gives the 494 in the reply. Without it there is
  // no AT+CHLD=? to wait for, so the conn event comes with the answer to AT+CMER.
  const UINT16 port = hfp_open(kFeat & ~BTA_AG_FEAT_3WAY);
  ag_.take_events();
  peer(port, "AT+BRSF=2\rAT+CMER=3,0,0,1\r");
  EXPECT_EQ(written(port), "\r\n+BRSF: 494\r\n\r\nOK\r\n\r\nOK\r\n");
  EXPECT_EQ(ag_.take_events(), (Strings{"conn h=1 feat=2"}));
}

// The line cutter and matcher over both services: chunks in, bytes out, event.
struct AtCase {
  // One row is a set of chunks against the total output and the total events. features counts for
  // hands-free rows only, since hsp_open registers with kFeat. An empty out or events means that
  // nothing may be written or reported.
  const char *name;
  bool hfp;
  UINT32 features;
  std::vector<std::string> chunks;
  std::string out;
  Strings events;
};

// gtest finds this overload by the argument's type and prints the row's name in failure messages
// instead of its raw bytes.
void PrintTo(const AtCase &c, std::ostream *os) { *os << c.name; }

class AtTable : public Ag, public ::testing::WithParamInterface<AtCase> {};

TEST_P(AtTable, Dialogue) {
  const AtCase &c = GetParam();
  UINT16 port;
  if (c.hfp) {
    port = hfp_open(c.features);
    // Announces 0x1FF, sent as 511, so the nine low feature bits of the peer are set before the
    // row's own lines arrive. The reply is dropped below.
    peer(port, "AT+BRSF=" + std::to_string(0x1FF) + "\r");
  } else {
    port = hsp_open();
  }
  written(port);
  ag_.take_events();
  for (const auto &ch : c.chunks) peer(port, ch);
  EXPECT_EQ(written(port), c.out);
  EXPECT_EQ(ag_.take_events(), c.events);
}

// 509 characters: with the "AT" put before them in the OverlongLineDropped row they make the 511
// that fill the line buffer.
const std::string k511(509, 'X');
// Some rows differ in one feature bit. AT+XYZ gives ERROR, but with BTA_AG_FEAT_UNAT it goes to
// the application without a reply. AT+CHLD=12 is the digit 1 followed by call index 2, reported as
// idx=2, and needs BTA_AG_FEAT_ECC. The volume limit is tested on both sides: 15 is taken, 16
// refused. The NUL row gives its length, 4, since the text would otherwise end at the NUL.
const AtCase kAtCases[] = {
    {"VolumeLowerCase", true, kFeat, {"at+vgs=15\r"}, "\r\nOK\r\n", {"at h=1 evt=7 num=15 idx=0 str=15"}},
    {"VolumeOutOfRange", true, kFeat, {"AT+VGS=16\r"}, "\r\nERROR\r\n", {}},
    {"BareAt", true, kFeat, {"AT\r"}, "\r\nOK\r\n", {}},
    {"Unknown", true, kFeat, {"AT+XYZ\r"}, "\r\nERROR\r\n", {}},
    {"UnknownToApp", true, kFeat | BTA_AG_FEAT_UNAT, {"AT+XYZ\r"}, "", {"at h=1 evt=24 num=0 idx=0 str=+XYZ"}},
    {"CmeeThenUnknown", true, kFeat | BTA_AG_FEAT_EXTERR, {"AT+CMEE=1\r", "AT+XYZ\r"},
     "\r\nOK\r\n\r\n+CME ERROR: 4\r\n", {}},
    {"CmeeWithoutFeature", true, kFeat & ~BTA_AG_FEAT_EXTERR, {"AT+CMEE=1\r"}, "\r\nERROR\r\n", {}},
    {"TwoLinesOneChunk", true, kFeat, {"AT+VGS=3\rAT+VGM=4\r"}, "\r\nOK\r\n\r\nOK\r\n",
     {"at h=1 evt=7 num=3 idx=0 str=3", "at h=1 evt=8 num=4 idx=0 str=4"}},
    {"OneLineTwoChunks", true, kFeat, {"AT+V", "GS=9\r"}, "\r\nOK\r\n", {"at h=1 evt=7 num=9 idx=0 str=9"}},
    {"CrLfEmptyLineDropped", true, kFeat, {"AT+VGS=1\r\n"}, "\r\nOK\r\n", {"at h=1 evt=7 num=1 idx=0 str=1"}},
    {"NulFirstSkipped", true, kFeat, {std::string("\0AT\r", 4)}, "\r\nOK\r\n", {}},
    {"NotAtDropped", true, kFeat, {"HELLO\r"}, "", {}},
    {"CtrlZ", true, kFeat, {"AT+CMGS\x1a"}, "\r\nERROR\r\n", {}},
    {"Escape", true, kFeat | BTA_AG_FEAT_UNAT, {"AT\x1b"}, "", {"at h=1 evt=24 num=0 idx=0 str=AT\x1b"}},
    // 511 characters fill the buffer: they are dropped and the line starts again.
    {"OverlongLineDropped", true, kFeat, {"AT" + k511 + "AT\r"}, "\r\nOK\r\n", {}},
    {"ChldSetPlain", true, kFeat, {"AT+CHLD=2\r"}, "", {"at h=1 evt=12 num=0 idx=0 str=2"}},
    {"ChldIndexWithoutEcc", true, kFeat & ~BTA_AG_FEAT_ECC, {"AT+CHLD=12\r"}, "\r\nERROR\r\n", {}},
    {"ChldIndexWithEcc", true, kFeat, {"AT+CHLD=12\r"}, "", {"at h=1 evt=12 num=0 idx=2 str=12"}},
    {"CmerAloneIsError", true, kFeat, {"AT+CMER=3\r"}, "\r\nERROR\r\n", {}},
    {"BiaGood", true, kFeat, {"AT+BIA=,0,,1\r"}, "\r\nOK\r\n", {}},
    {"BiaBadChar", true, kFeat, {"AT+BIA=2\r"}, "\r\nERROR\r\n", {}},
    {"BtrhWithout", true, kFeat, {"AT+BTRH?\r"}, "\r\nERROR\r\n", {}},
    {"BtrhRead", true, kFeat | BTA_AG_FEAT_BTRH, {"AT+BTRH?\r"}, "", {"at h=1 evt=21 num=3 idx=0 str=?"}},
    {"BtrhSet", true, kFeat | BTA_AG_FEAT_BTRH, {"AT+BTRH=1\r"}, "\r\n+BTRH: 1\r\n\r\nOK\r\n",
     {"at h=1 evt=21 num=1 idx=0 str=1"}},
    {"DialNumber", true, kFeat, {"ATD5551234;\r"}, "", {"at h=1 evt=11 num=0 idx=0 str=5551234;"}},
    {"DialMemory", true, kFeat, {"ATD>12;\r"}, "", {"at h=1 evt=11 num=0 idx=0 str=>12;"}},
    {"DialMemoryBad", true, kFeat, {"ATD>1a\r"}, "\r\nERROR\r\n", {}},
    {"DialBadChars", true, kFeat, {"ATDabc\r"}, "\r\nERROR\r\n", {}},
    {"DialVoipWithoutFeature", true, kFeat, {"ATDV1\r"}, "\r\nERROR\r\n", {}},
    {"Vts", true, kFeat, {"AT+VTS=5\r"}, "\r\nOK\r\n", {"at h=1 evt=15 num=0 idx=0 str=5"}},
    {"VtsTwoChars", true, kFeat, {"AT+VTS=55\r"}, "\r\nERROR\r\n", {}},
    {"CopsSet", true, kFeat, {"AT+COPS=3,0\r"}, "\r\nOK\r\n", {}},
    {"BcsSilent", true, kFeat, {"AT+BCS=1\r"}, "", {}},
    {"HeadsetButton", false, kFeat, {"AT+CKPD=200\r"}, "\r\nOK\r\n", {"at h=1 evt=9 num=200 idx=0 str=200"}},
    {"HeadsetButtonWrongValue", false, kFeat, {"AT+CKPD=201\r"}, "\r\nERROR\r\n", {}},
    {"HeadsetIgnoresHandsFree", false, kFeat, {"AT+BRSF=1\r"}, "\r\nERROR\r\n", {}},
};
// gtest requires these suffixes to be unique and made of letters, digits or underscores, so a new
// row's name must keep to that.
INSTANTIATE_TEST_SUITE_P(Both, AtTable, ::testing::ValuesIn(kAtCases),
                         [](const ::testing::TestParamInfo<AtCase> &i) { return std::string(i.param.name); });

// ---- Results

TEST_F(Ag, HeadsetSpeakerUsesEqualsSign) {
  const UINT16 port = hsp_open();
  written(port);
  tBTA_AG_RES_DATA d{};
  d.num = 7;
  result(1, BTA_AG_SPK_RES, d);
  EXPECT_EQ(written(port), "\r\n+VGS= 7\r\n");
}

TEST_F(Ag, IncomingCallRingsEveryFourSecondsWithClip) {
  // With BTA_AG_FEAT_NOSCO the call opens no voice link, so RING is written at once instead of
  // waiting for the audio.
  const UINT16 port = hfp_open(kFeat | BTA_AG_FEAT_NOSCO);
  slc(port, 127);
  peer(port, "AT+CLIP=1\r");
  written(port);
  tBTA_AG_RES_DATA d{};
  std::strcpy(d.str, "\"5551234\"");
  d.num = 12;  // outside 128..175: 129
  result(1, BTA_AG_IN_CALL_RES, d);
  // Indicators are numbered by their place in the +CIND list: 1 is call, 2 is callsetup. The call
  // first shows as "2,1"; answering writes "1,1" and then "2,0", and the end writes "1,0".
  EXPECT_EQ(written(port), "\r\n+CIEV: 2,1\r\n\r\nRING\r\n\r\n+CLIP: \"5551234\",129\r\n");
  // 3.9 s pass without a second RING and 4.1 s bring exactly one, which brackets the 4 s period.
  rig_.tick(39);
  EXPECT_EQ(written(port), "");
  rig_.tick(2);
  EXPECT_EQ(written(port), "\r\nRING\r\n\r\n+CLIP: \"5551234\",129\r\n");
  result(1, BTA_AG_IN_CALL_CONN_RES);
  EXPECT_EQ(written(port), "\r\n+CIEV: 1,1\r\n\r\n+CIEV: 2,0\r\n");
  // Long enough for another 4 s period to pass if the timer were still running.
  rig_.tick(45);
  EXPECT_EQ(written(port), "");  // answered: the ring timer is stopped
  result(1, BTA_AG_END_CALL_RES);
  EXPECT_EQ(written(port), "\r\n+CIEV: 1,0\r\n");
}

TEST_F(Ag, ResultToAllBlocksReachesOnlyOpenOnes) {
  const UINT16 port = hfp_open();
  reg(BTA_HFP_SERVICE_MASK);  // block 2, in INIT
  written(port);
  tBTA_AG_RES_DATA d{};
  d.num = 5;
  // Block 2 is registered but has no connection; the result must be dropped for it and written
  // once to block 1's port.
  result(BTA_AG_HANDLE_ALL, BTA_AG_SPK_RES, d);
  EXPECT_EQ(written(port), "\r\n+VGS: 5\r\n");
}

// ---- Outgoing connection and discovery

TEST_F(Ag, OutgoingHandsFreeReadsTheRecord) {
  enable();
  reg();
  rig_.take();
  // The peer offers hands-free on channel 7 with version 0x0105, and its feature attribute must be
  // read as 127. These are the values checked after the search ends.
  ag_.peer_records = {bta_rig::ag_peer_record(0x111E, 7, 0x111E, 0x0105, {0x09, 0x03, 0x11, 0x09, 0x00, 0x7F})};
  rig_.on_btu([] { BTA_AgOpen(1, kPeer, 0x36, kBoth); });
  Strings calls = rig_.take();
  EXPECT_TRUE(has(calls, "SDP_InitDiscoveryDb uuid=0x111E attrs=0x0001,0x0004,0x0009,0x0311"));
  EXPECT_EQ(port_.server_on(1), 0);  // the servers are closed while opening
  // Only the answer to the search tells the channel, so the security level and the client port for
  // channel 7 follow from this step and not from BTA_AgOpen.
  ag_.sdp_done(0);
  EXPECT_EQ(bta_ag_cb.scb[0].peer_version, 0x0105);
  EXPECT_EQ(bta_ag_cb.scb[0].peer_features, 127);
  EXPECT_TRUE(has(rig_.take(), "BTM_SetSecurityLevel orig=1 id=29 mask=0x36 psm=3 proto=3 scn=7"));
  const Strings pc = port_.take_calls();
  EXPECT_TRUE(has_prefix(pc, "create uuid=0x111F scn=7 server=0 mtu=256"));
  // Valid only from here on: the client port did not exist before the search was answered.
  const UINT16 h = bta_ag_cb.scb[0].conn_handle;
  rig_.on_btu([&] { port_.peer_connect(h, kPeer); });
  EXPECT_TRUE(has(ag_.take_events(), "open h=1 svc=6 st=0 00 11 22 33 44 55"));
  EXPECT_EQ(bta_ag_cb.scb[0].role, BTA_AG_INT);
}

TEST_F(Ag, OutgoingFailuresReportTheirStatus) {
  enable();
  reg();
  // No record: the hands-free search falls back to the headset's, then to the old one.
  rig_.take();
  // Both services are asked for, so three searches follow one another: 0x111E, then the headset's
  // 0x1131, then 0x1108. A search ending with status 0 but no record counts as a miss, like one
  // ending with 0xFFF0. The application hears of it once, after the third, with status 1.
  rig_.on_btu([] { BTA_AgOpen(1, kPeer, 0x36, kBoth); });
  ag_.sdp_done(0);
  EXPECT_TRUE(has(rig_.take(), "SDP_InitDiscoveryDb uuid=0x1131 attrs=0x0001,0x0004,0x0009,0x0302"));
  ag_.sdp_done(0xFFF0);
  EXPECT_TRUE(has(rig_.take(), "SDP_InitDiscoveryDb uuid=0x1108 attrs=0x0001,0x0004,0x0009,0x0302"));
  ag_.sdp_done(0);
  EXPECT_TRUE(has_prefix(ag_.take_events(), "open h=1 svc=5 st=1"));
  EXPECT_EQ(bta_ag_cb.scb[0].state, BTA_AG_INIT_ST);
  EXPECT_NE(port_.server_on(1), 0);  // listening again

  // The port is refused: status 2 names the attempted hands-free service.
  ag_.peer_records = {bta_rig::ag_peer_record(0x111E, 7, 0x111E, 0x0105)};
  port_.refuse_next_create(PORT_NO_RESOURCES);
  rig_.on_btu([] { BTA_AgOpen(1, kPeer, 0x36, BTA_HFP_SERVICE_MASK); });
  // (The servers were restarted, so the refusal hits the client port only after the search.)
  ag_.sdp_done(0);
  // Hands-free was the only service asked for, so there is no fallback to the headset and the
  // event names service 6.
  EXPECT_TRUE(has_prefix(ag_.take_events(), "open h=1 svc=6 st=2"));

  // The peer closes before the port opens: status 2 too.
  ag_.peer_records = {bta_rig::ag_peer_record(0x111E, 7, 0x111E, 0x0105)};
  rig_.on_btu([] { BTA_AgOpen(1, kPeer, 0x36, BTA_HFP_SERVICE_MASK); });
  ag_.sdp_done(0);
  const UINT16 h = bta_ag_cb.scb[0].conn_handle;
  rig_.on_btu([&] { port_.connect_failed(h); });
  EXPECT_TRUE(has_prefix(ag_.take_events(), "open h=1 svc=6 st=2"));
}

TEST_F(Ag, HeadsetFoundOnSecondSearchWithDatabaseFull) {
  enable();
  reg();
  // The first search finds nothing. The record is supplied just before the second one ends, and
  // although 0xFFF4 is not a success status, what the database already holds is used: channel 3
  // and the volume feature.
  rig_.on_btu([] { BTA_AgOpen(1, kPeer, 0x36, BTA_HSP_SERVICE_MASK); });
  ag_.sdp_done(0xFFF0);
  ag_.peer_records = {bta_rig::ag_peer_record(0x1108, 3, 0x1108, 0x0100, {0x09, 0x03, 0x02, 0x28, 0x01})};
  ag_.sdp_done(0xFFF4);
  EXPECT_EQ(bta_ag_cb.scb[0].peer_scn, 3);
  EXPECT_EQ(bta_ag_cb.scb[0].peer_features & BTA_AG_PEER_FEAT_VOL, BTA_AG_PEER_FEAT_VOL);
  EXPECT_TRUE(has_prefix(port_.take_calls(), "create uuid=0x1112 scn=3 server=0"));
}

TEST_F(Ag, PeerAttributesOfTheWrongTypeAreIgnored) {
  enable();
  reg();
  // Features as one byte and the version as a text: neither is taken.
  ag_.peer_records = {{0x09, 0x00, 0x01, 0x35, 0x03, 0x19, 0x11, 0x1E,
                       0x09, 0x00, 0x04, 0x35, 0x0C, 0x35, 0x03, 0x19, 0x01, 0x00, 0x35, 0x05, 0x19, 0x00, 0x03,
                       0x08, 0x05,
                       0x09, 0x00, 0x09, 0x35, 0x09, 0x35, 0x07, 0x19, 0x11, 0x1E, 0x25, 0x02, 0x01, 0x05,
                       0x09, 0x03, 0x11, 0x08, 0x7F}};
  rig_.on_btu([] { BTA_AgOpen(1, kPeer, 0x36, BTA_HFP_SERVICE_MASK); });
  ag_.sdp_done(0);
  // A value of an unexpected type leaves the default in place: version 0x0101, features 0. The
  // protocol list in the same record is well formed, so channel 5 is still taken.
  EXPECT_EQ(bta_ag_cb.scb[0].peer_version, 0x0101);
  EXPECT_EQ(bta_ag_cb.scb[0].peer_features, 0);
  EXPECT_EQ(bta_ag_cb.scb[0].peer_scn, 5);
}

// ---- Block state table rows that the paths above do not cross

TEST_F(Ag, CloseWhileOpeningWithoutPortEndsInInit) {
  enable();
  reg();
  rig_.on_btu([] { BTA_AgOpen(1, kPeer, 0x36, BTA_HFP_SERVICE_MASK); });
  // No sdp_done has been given, so the block waits for the search and has no port to close.
  EXPECT_EQ(bta_ag_cb.scb[0].state, BTA_AG_OPENING_ST);
  ag_.take_events();
  // No port yet: the close posts itself and the block is back in INIT at once.
  rig_.on_btu([] { BTA_AgClose(1); });
  EXPECT_EQ(bta_ag_cb.scb[0].state, BTA_AG_INIT_ST);
  const Strings ev = ag_.take_events();
  EXPECT_TRUE(has(ev, "close h=1"));
  EXPECT_NE(port_.server_on(1), 0);
  // The search's late answer is ignored in INIT.
  ag_.sdp_done(0);
  // The late answer must not restart the connection or disturb the block, which is listening
  // again.
  EXPECT_EQ(bta_ag_cb.scb[0].state, BTA_AG_INIT_ST);
  EXPECT_TRUE(ag_.take_events().empty());
}

TEST_F(Ag, DeregisterWhileOpenClosesThenFrees) {
  const UINT16 port = hfp_open();
  ag_.take_events();
  rig_.take();
  rig_.on_btu([] { BTA_AgDeregister(1); });
  // Deregistering an open block only starts the close. The block stays in use until finish_close
  // reports the port gone; then come the close event, the freed block and the removed port.
  EXPECT_EQ(bta_ag_cb.scb[0].state, BTA_AG_CLOSING_ST);
  EXPECT_TRUE(has(port_.take_calls(), "remove_connection handle=" + std::to_string(port)));
  rig_.on_btu([&] { port_.finish_close(port); });
  const Strings ev = ag_.take_events();
  EXPECT_TRUE(has(ev, "close h=1"));
  EXPECT_FALSE(bta_ag_cb.scb[0].in_use);
  EXPECT_FALSE(port_.exists(port));
  // The acceptor's search was still out: it is cancelled and its database freed.
  EXPECT_TRUE(has(rig_.take(), "SDP_CancelServiceSearch"));
  EXPECT_TRUE(rig_.pools_as_found());
}

// Rows that do nothing but keep (or set) the state, and the rows that only free the
// database: each (state, event) -> next state, with no call, no event and no write.
struct QuietRow {
  UINT8 state;
  UINT16 event;
  UINT8 next;
  bool db;  // the block holds a discovery database that the row frees
};
// INIT, OPENING, OPEN and CLOSING, shortened for this table and for kActRows.
constexpr UINT8 kI = BTA_AG_INIT_ST, kOg = BTA_AG_OPENING_ST, kO = BTA_AG_OPEN_ST, kC = BTA_AG_CLOSING_ST;
// The server-close event is tried in the four states. The two rows with db set are those where the
// acceptor's search answers outside OPEN: the result is of no use by then, but its database still
// has to be freed.
const QuietRow kQuietRows[] = {
    {kI, BTA_AG_API_CLOSE_EVT, kI, false},        {kI, BTA_AG_API_AUDIO_OPEN_EVT, kI, false},
    {kI, BTA_AG_API_RESULT_EVT, kI, false},       {kI, BTA_AG_RFC_CLOSE_EVT, kI, false},
    {kI, BTA_AG_RFC_DATA_EVT, kI, false},         {kI, BTA_AG_RING_TOUT_EVT, kI, false},
    {kI, BTA_AG_SVC_TOUT_EVT, kI, false},         {kI, BTA_AG_CI_RX_WRITE_EVT, kI, false},
    {kI, BTA_AG_DISC_ACP_RES_EVT, kI, true},      {kOg, BTA_AG_API_REGISTER_EVT, kOg, false},
    {kOg, BTA_AG_API_OPEN_EVT, kOg, false},       {kOg, BTA_AG_API_AUDIO_OPEN_EVT, kOg, false},
    {kOg, BTA_AG_API_RESULT_EVT, kOg, false},     {kOg, BTA_AG_CI_RX_WRITE_EVT, kOg, false},
    {kOg, BTA_AG_RING_TOUT_EVT, kOg, false},      {kO, BTA_AG_API_OPEN_EVT, kO, false},
    {kO, BTA_AG_RFC_OPEN_EVT, kO, false},         {kO, BTA_AG_DISC_OK_EVT, kO, false},
    {kO, BTA_AG_API_SETCODEC_EVT, kO, false},     {kO, BTA_AG_CI_SCO_DATA_EVT, kO, false},
    {kC, BTA_AG_API_OPEN_EVT, kC, false},         {kC, BTA_AG_API_CLOSE_EVT, kC, false},
    {kC, BTA_AG_RFC_DATA_EVT, kC, false},         {kC, BTA_AG_CI_SLC_READY_EVT, kC, false},
    {kC, BTA_AG_DISC_ACP_RES_EVT, kC, true},      {kI, BTA_AG_RFC_SRV_CLOSE_EVT, kI, false},
    {kOg, BTA_AG_RFC_SRV_CLOSE_EVT, kOg, false},  {kO, BTA_AG_RFC_SRV_CLOSE_EVT, kO, false},
    {kC, BTA_AG_RFC_SRV_CLOSE_EVT, kC, false},
};

TEST_F(Ag, QuietRowsOfTheStateTable) {
  enable();
  reg();
  for (const QuietRow &r : kQuietRows) {
    SCOPED_TRACE(testing::Message() << "state " << int(r.state) << " event 0x" << std::hex << r.event);
    rig_.take();
    port_.take_calls();
    ag_.take_events();
    UINT8 after = 0xFF;
    bool db_left = true;
    rig_.on_btu([&] {
      tBTA_AG_SCB &scb = bta_ag_cb.scb[0];
      // The row's state is forced onto a block that is really registered and idle, so the true
      // state is put back afterwards for the next row and for TearDown.
      const UINT8 keep = scb.state;
      scb.state = r.state;
      if (r.db) scb.p_disc_db = static_cast<tSDP_DISCOVERY_DB *>(GKI_getbuf(BTA_AG_DISC_BUF_SIZE));
      BT_HDR *m = bta_sys_get_msg(r.event, sizeof(tBTA_AG_API_RESULT));
      m->layer_specific = 1;
      // Called directly instead of through the message queue, so the state can be read right after
      // the row. For the same reason the test frees the message itself.
      bta_ag_sm_execute(&scb, r.event, m);
      GKI_freebuf(m);
      after = scb.state;
      db_left = scb.p_disc_db != nullptr;
      scb.state = keep;
    });
    EXPECT_EQ(after, r.next);
    EXPECT_FALSE(db_left);
    EXPECT_TRUE(rig_.take().empty());
    EXPECT_TRUE(port_.take_calls().empty());
    EXPECT_TRUE(ag_.take_events().empty());
  }
}

TEST_F(Ag, EventOutOfRangeIsRefused) {
  enable();
  reg();
  rig_.on_btu([] {
    // High byte 5 routes the message to the gateway, which has to refuse the low byte 0x17 as
    // outside its events. TearDown shows that the buffer was freed.
    BT_HDR *p = bta_sys_get_msg(0x0517, 0);
    p->layer_specific = 1;
    bta_sys_sendmsg(p);
  });
  EXPECT_EQ(bta_ag_cb.scb[0].state, BTA_AG_INIT_ST);
}

TEST_F(Ag, PassThroughHandsTextToTheApplication) {
  const UINT16 port = hfp_open(kFeat, BTA_AG_PASS_THROUGH);
  ag_.take_events();
  peer(port, "AT+BRSF=127\r");
  // The line goes to the application unparsed and with its carriage return, and nothing is
  // answered.
  EXPECT_EQ(ag_.take_events(), (Strings{"co_tx_write h=1 AT+BRSF=127\r"}));
  EXPECT_EQ(written(port), "");
  // 14 is the length without the terminating NUL: 10 characters between two CR LF pairs.
  rig_.on_btu([] { bta_ag_ci_rx_write(1, "\r\n+BRSF: 495\r\n", 14); });
  EXPECT_EQ(written(port), "\r\n+BRSF: 495\r\n");
  // With no parsing the gateway cannot tell when the dialogue is finished, so the application says
  // so. The feature value is 0 because the peer's AT+BRSF was passed on and not read.
  rig_.on_btu([] { bta_ag_ci_slc_ready(1); });
  EXPECT_EQ(ag_.take_events(), (Strings{"conn h=1 feat=0"}));
}

// ---- SCO

TEST_F(Ag, EscoToNewHandsFreeFallsBackToScoOnce) {
  enable();
  reg();
  // Version 0x0105 is what makes the gateway try eSCO first; without it the mode below would be 0
  // from the start.
  ag_.peer_records = {bta_rig::ag_peer_record(0x111E, 7, 0x111E, 0x0105)};
  rig_.on_btu([] { BTA_AgOpen(1, kPeer, 0x36, BTA_HFP_SERVICE_MASK); });
  ag_.sdp_done(0);
  rig_.on_btu([&] { port_.peer_connect(bta_ag_cb.scb[0].conn_handle, kPeer); });
  EXPECT_EQ(bta_ag_cb.sco.state, BTA_AG_SCO_LISTEN_ST);
  rig_.tick(51);  // the service-level connection by time-out
  rig_.take();
  ag_.take_events();
  rig_.on_btu([] { BTA_AgAudioOpen(1); });
  // Index 0 is the listening link, which has to go before the outgoing one is made. The first
  // argument of BTM_SetEScoMode is 2 for eSCO here and 0 for the plain SCO retry; the new link
  // gets index 1 and the retry index 2.
  EXPECT_EQ(rig_.take(), (Strings{"BTM_RemoveSco 0", "BTM_SetEScoMode 2 8000 8000 10 0x0060 0x038F 1",
                                  "BTM_CreateSco orig=1 pkt=0x038F -> 1 idx=1"}));
  EXPECT_TRUE(bta_ag_sco_is_opening_handle(1));
  EXPECT_EQ(ag_.take_events(), (Strings{"co_audio h=1 st=3"}));
  // The peer refuses eSCO: one plain SCO attempt, nothing to the application yet.
  ag_.sco_down(1);
  EXPECT_EQ(rig_.take(), (Strings{"BTM_SetEScoMode 0 8000 8000 10 0x0060 0x038F 1",
                                  "BTM_CreateSco orig=1 pkt=0x038F -> 1 idx=2"}));
  // The glue is told state 3 a second time, but there is no audio_close, since for the application
  // the opening is still going on.
  EXPECT_EQ(ag_.take_events(), (Strings{"co_audio h=1 st=3"}));
  ag_.sco_up(2);
  EXPECT_EQ(ag_.take_events(), (Strings{"co_audio h=1 st=2", "audio_open h=1"}));
  EXPECT_EQ(bta_ag_cb.sco.state, BTA_AG_SCO_OPEN_ST);
  // Close: the link is removed, the close reported, listening again.
  rig_.on_btu([] { BTA_AgAudioClose(1); });
  EXPECT_EQ(rig_.take(), (Strings{"BTM_RemoveSco 2"}));
  ag_.sco_down(2);
  EXPECT_EQ(ag_.take_events(), (Strings{"co_audio h=1 st=0", "audio_close h=1"}));
  EXPECT_EQ(bta_ag_cb.sco.state, BTA_AG_SCO_LISTEN_ST);
}

TEST_F(Ag, PeerScoRequestsAcceptedOrRejected) {
  hsp_open();  // a headset: the connection is complete at once
  rig_.take();
  ag_.take_events();
  // From a peer without a service-level connection: 0x0D.
  const BD_ADDR other = {9, 9, 9, 9, 9, 9};
  ag_.sco_request(5, other, 0);
  EXPECT_EQ(rig_.take(), (Strings{"BTM_EScoConnRsp 5 0x0D"}));
  ag_.sco_request(0, kPeer, 2);
  // The request is accepted on the listening index itself, 0, with no new link created. Link type
  // 2 is answered with packet types 0x033F; type 0 gets 0x03C7, as the next test shows.
  EXPECT_EQ(rig_.take(), (Strings{"BTM_EScoConnRsp 0 0x00 8000 8000 10 0x0060 0x033F 1"}));
  EXPECT_EQ(ag_.take_events(), (Strings{"co_audio h=1 st=3"}));
  EXPECT_EQ(bta_ag_cb.sco.state, BTA_AG_SCO_OPENING_ST);
  ag_.sco_up(0);
  EXPECT_EQ(ag_.take_events(), (Strings{"co_audio h=1 st=2", "audio_open h=1"}));
}

TEST_F(Ag, PeerScoRequestWhileClosingIsRejected) {
  hsp_open();
  rig_.on_btu([] { BTA_AgClose(1); });  // the listening registration goes; the link is still up
  EXPECT_EQ(bta_ag_cb.sco.state, BTA_AG_SCO_SHUTDOWN_ST);
  rig_.take();
  ag_.sco_request(0, kPeer, 0);
  // Status 0x0F, unlike the 0x0D for an unknown peer, goes out with the full parameter set.
  EXPECT_EQ(rig_.take(), (Strings{"BTM_EScoConnRsp 0 0x0F 8000 8000 10 0x0060 0x03C7 1"}));
}

TEST_F(Ag, HeadsetGetsScoAtOnce) {
  hsp_open();
  rig_.take();
  rig_.on_btu([] { BTA_AgAudioOpen(1); });
  EXPECT_EQ(rig_.take(), (Strings{"BTM_RemoveSco 0", "BTM_SetEScoMode 0 8000 8000 10 0x0060 0x038F 1",
                                  "BTM_CreateSco orig=1 pkt=0x038F -> 1 idx=1"}));
}


// Two blocks: a hands-free peer on block 1 (channel 1), a headset peer on block 2.
class AgTwo : public Ag {
 protected:
  const BD_ADDR kB = {0x00, 0x11, 0x22, 0x33, 0x44, 0x66};
  // The order of the two registrations fixes the handles the tests use: hands-free is block 1,
  // headset block 2. Each block listens for voice on an index of its own. The records are drained
  // at the end, so the tests start from two complete connections and no leftover calls.
  void SetUp() override {
    enable();
    reg(BTA_HFP_SERVICE_MASK);
    reg(BTA_HSP_SERVICE_MASK);
    const UINT16 p1 = port_.server_on(1), p2 = port_.server_on(2);
    rig_.on_btu([&] { port_.peer_connect(p1, kPeer); });
    rig_.on_btu([&] { port_.peer_connect(p2, kB); });
    rig_.tick(51);  // block 1's service-level connection by time-out
    ag_.sco_peer[0] = std::vector<UINT8>(kPeer, kPeer + 6);
    rig_.take();
    ag_.take_events();
  }
  // Block 1's audio up on the link index it was given.
  UINT16 audio_on_1() {
    rig_.on_btu([] { BTA_AgAudioOpen(1); });
    // Read after the open: opening drops the listening link and stores the new link's index in its
    // place.
    const UINT16 idx = bta_ag_cb.scb[0].sco_idx;
    ag_.sco_up(idx);
    rig_.take();
    ag_.take_events();
    return idx;
  }
};

TEST_F(AgTwo, AudioMovedToTheOtherBlockByTheApplication) {
  const UINT16 idx1 = audio_on_1();
  // Has to be read before block 2 opens, since its listening index is replaced during the move.
  const UINT16 listen2 = bta_ag_cb.scb[1].sco_idx;
  rig_.on_btu([] { BTA_AgAudioOpen(2); });
  // The link is handed over in two steps. The open on block 2 only removes block 1's link and
  // remembers block 2; the new link is asked for when sco_down reports the old one gone.
  EXPECT_EQ(rig_.take(), (Strings{"BTM_RemoveSco " + std::to_string(idx1)}));
  EXPECT_EQ(bta_ag_cb.sco.state, BTA_AG_SCO_CLOSE_XFER_ST);
  ag_.sco_down(idx1);
  const Strings calls = rig_.take();
  EXPECT_TRUE(has(calls, "BTM_RemoveSco " + std::to_string(listen2)));
  EXPECT_TRUE(has_prefix(calls, "BTM_CreateSco orig=1"));
  // Block 2's link is asked for before block 1 listens again: BTM has one voice-link slot.
  const auto first = [&](const std::string &prefix) {
    return std::find_if(calls.begin(), calls.end(), [&](const std::string &c) { return c.rfind(prefix, 0) == 0; });
  };
  EXPECT_LT(first("BTM_CreateSco orig=1"), first("BTM_CreateSco orig=0"));
  // The old block gets state 1 here, where a plain close gives it state 0.
  EXPECT_EQ(ag_.take_events(), (Strings{"co_audio h=1 st=1", "co_audio h=2 st=3", "audio_close h=1"}));
  ag_.sco_up(bta_ag_cb.scb[1].sco_idx);
  EXPECT_EQ(ag_.take_events(), (Strings{"co_audio h=2 st=2", "audio_open h=2"}));
  EXPECT_TRUE(bta_ag_sco_is_open(&bta_ag_cb.scb[1]));
}

TEST_F(AgTwo, AudioMovedToTheOtherBlockByThePeer) {
  const UINT16 idx1 = audio_on_1();
  const UINT16 listen2 = bta_ag_cb.scb[1].sco_idx;
  // The peer's request is not answered while block 1's link is up, but held. It is accepted once
  // that link is down, on the same index it came in on, which is why sco_up uses listen2.
  ag_.sco_request(listen2, kB, 0);
  EXPECT_EQ(rig_.take(), (Strings{"BTM_RemoveSco " + std::to_string(idx1)}));
  EXPECT_EQ(bta_ag_cb.sco.state, BTA_AG_SCO_OPEN_XFER_ST);
  ag_.sco_down(idx1);
  EXPECT_TRUE(has(rig_.take(), "BTM_EScoConnRsp " + std::to_string(listen2) + " 0x00 8000 8000 10 0x0060 0x03C7 1"));
  EXPECT_EQ(ag_.take_events(), (Strings{"co_audio h=1 st=1", "co_audio h=2 st=3", "audio_close h=1"}));
  ag_.sco_up(listen2);
  EXPECT_EQ(ag_.take_events(), (Strings{"co_audio h=2 st=2", "audio_open h=2"}));
}

TEST_F(AgTwo, CloseWhileOpeningWaitsForTheLink) {
  rig_.on_btu([] { BTA_AgAudioOpen(1); });
  const UINT16 idx = bta_ag_cb.scb[0].sco_idx;
  rig_.on_btu([] { BTA_AgAudioClose(1); });
  EXPECT_EQ(bta_ag_cb.sco.state, BTA_AG_SCO_OPEN_CL_ST);
  rig_.take();
  // A link still being set up is not removed on request; the close is remembered and carried out
  // when the link comes up, through CLOSING and back to LISTEN.
  ag_.sco_up(idx);
  EXPECT_EQ(rig_.take(), (Strings{"BTM_RemoveSco " + std::to_string(idx)}));
  EXPECT_EQ(bta_ag_cb.sco.state, BTA_AG_SCO_CLOSING_ST);
  ag_.sco_down(idx);
  EXPECT_EQ(bta_ag_cb.sco.state, BTA_AG_SCO_LISTEN_ST);
  EXPECT_TRUE(has(ag_.take_events(), "audio_close h=1"));
}

TEST_F(AgTwo, OpenWhileClosingReopensAfterTheClose) {
  const UINT16 idx = audio_on_1();
  rig_.on_btu([] { BTA_AgAudioClose(1); });
  rig_.on_btu([] { BTA_AgAudioOpen(1); });
  EXPECT_EQ(bta_ag_cb.sco.state, BTA_AG_SCO_CLOSE_OP_ST);
  rig_.take();
  // The open given during the close is only noted; this event is what starts the new link.
  ag_.sco_down(idx);
  EXPECT_TRUE(has_prefix(rig_.take(), "BTM_CreateSco orig=1"));
  EXPECT_EQ(bta_ag_cb.sco.state, BTA_AG_SCO_OPENING_ST);
  EXPECT_TRUE(bta_ag_sco_is_opening_handle(1));
  EXPECT_FALSE(bta_ag_sco_is_opening_handle(2));
}

TEST_F(AgTwo, CustomParametersKeepTheirPacketTypes) {
  const tBTM_ESCO_PARAMS custom = {16000, 16000, 12, 0x0063, 0x0007, 2};
  rig_.on_btu([&] { bta_ag_set_esco_param(TRUE, &custom); });
  rig_.on_btu([] { BTA_AgAudioOpen(1); });
  const Strings calls = rig_.take();
  // Mode 0 makes this a plain SCO link, yet the custom packet types 0x0007 go through unchanged.
  EXPECT_TRUE(has(calls, "BTM_SetEScoMode 0 16000 16000 12 0x0063 0x0007 2"));
  EXPECT_TRUE(has_prefix(calls, "BTM_CreateSco orig=1 pkt=0x0007"));
  rig_.on_btu([] { bta_ag_set_esco_param(FALSE, nullptr); });
}

TEST_F(AgTwo, ScoUpForABlockWithoutServiceConnectionIsRemoved) {
  // Block 2's headset has its connection; a link from an unknown peer on a fresh index.
  const BD_ADDR other = {7, 7, 7, 7, 7, 7};
  ag_.sco_peer[9] = std::vector<UINT8>(other, other + 6);
  // No block has this peer and index 9 belongs to none, so the link can only be removed by the
  // index in the event.
  ag_.sco_up(9);
  EXPECT_EQ(rig_.take(), (Strings{"BTM_RemoveSco 9"}));
  EXPECT_EQ(bta_ag_cb.sco.state, BTA_AG_SCO_SHUTDOWN_ST);
}

// ---- The voice-link state table, row by row: block 1 (hands-free) takes the event with the
// owner of the link (curr), block 1's and block 2's link indices and the held transfer set
// as the row says; the link calls and the next state are checked.
enum class ScoEv { Listen, Open, Close, Shutdown, ConnOpen, ConnClose };
enum class Idx { None, Keep, Link };  // no index, the listening one from set-up, a live link (20)
// The event always goes to block 1, so curr says whether block 1 owns the link or asks while block
// 2 has it; a row with curr 2 and E::Open moves the audio. other_open matters once a shutdown is
// complete: with block 2 still connected the state is LISTEN, otherwise SHUTDOWN.
struct ScoCase {
  const char *name;
  UINT8 state;
  int curr;  // 0 none, 1 or 2: the block owning the link
  Idx idx1, idx2;
  int xfer;  // 0 none, 2: block 2 waits for the link
  ScoEv ev;
  Strings calls;  // link calls, cut to "create orig=N", "remove IDX", "rsp IDX STATUS"
  UINT8 next;
  bool other_open = true;  // block 2 has its connection
};

void PrintTo(const ScoCase &c, std::ostream *os) { *os << c.name; }

class ScoTable : public AgTwo, public ::testing::WithParamInterface<ScoCase> {};

// Kept apart from the listening indices of the set-up and from the 30 and up that new links get,
// so "remove 20" can only mean the live link.
constexpr UINT16 kLink = 20;
Strings link_calls(const Strings &calls) {
  Strings v;
  for (const auto &c : calls) {
    // 19, 14 and 16 are the lengths of the three prefixes. For a response the second space marks
    // the end of the status, so "7 0x00 8000 8000 ..." is cut to "rsp 7 0x00".
    if (c.rfind("BTM_CreateSco orig=", 0) == 0) v.push_back("create orig=" + c.substr(19, 1));
    if (c.rfind("BTM_RemoveSco ", 0) == 0) v.push_back("remove " + c.substr(14));
    if (c.rfind("BTM_EScoConnRsp ", 0) == 0) {
      const std::string rest = c.substr(16);
      const size_t sp = rest.find(' ', rest.find(' ') + 1);
      v.push_back("rsp " + rest.substr(0, sp));
    }
  }
  return v;
}

TEST_P(ScoTable, Row) {
  const ScoCase &c = GetParam();
  ag_.next_sco = 30;
  UINT8 after = 0xFF;
  rig_.on_btu([&] {
    // Slot 0 is null, so 0 in curr or xfer stands for no block without a special case.
    tBTA_AG_SCB *b[3] = {nullptr, &bta_ag_cb.scb[0], &bta_ag_cb.scb[1]};
    const auto set_idx = [](tBTA_AG_SCB *p, Idx i) {
      if (i == Idx::None) p->sco_idx = BTA_AG_INVALID_SCO_IDX;
      if (i == Idx::Link) p->sco_idx = kLink;
    };
    set_idx(b[1], c.idx1);
    set_idx(b[2], c.idx2);
    tBTA_AG_SCO_CB &s = bta_ag_cb.sco;
    s.state = c.state;
    s.p_curr_scb = b[c.curr];
    s.p_xfer_scb = b[c.xfer];
    s.cur_idx = kLink;
    // The held request of the peer. OpenXferConnClose, where the old link is gone and the transfer
    // can go on, answers it as "rsp 7 0x00".
    s.conn_data.sco_inx = 7;
    s.conn_data.link_type = BTM_LINK_TYPE_SCO;
    // Makes block 2 look unconnected for the length of the call; it is set back below, as the
    // block's port is really open.
    if (!c.other_open) b[2]->state = BTA_AG_INIT_ST;
    switch (c.ev) {
      case ScoEv::Listen: bta_ag_sco_listen(b[1], nullptr); break;
      case ScoEv::Open: bta_ag_sco_open(b[1], nullptr); break;
      case ScoEv::Close: bta_ag_sco_close(b[1], nullptr); break;
      case ScoEv::Shutdown: bta_ag_sco_shutdown(b[1], nullptr); break;
      case ScoEv::ConnOpen: bta_ag_sco_conn_open(b[1], nullptr); break;
      case ScoEv::ConnClose: bta_ag_sco_conn_close(b[1], nullptr); break;
    }
    // Read in the same BTU run, before any message that the action may have posted can change the
    // state.
    after = s.state;
    if (!c.other_open) b[2]->state = BTA_AG_OPEN_ST;
  });
  EXPECT_EQ(link_calls(rig_.take()), c.calls);
  EXPECT_EQ(after, c.next);
}

using E = ScoEv;
constexpr UINT8 S_SHUTDOWN = BTA_AG_SCO_SHUTDOWN_ST, S_LISTEN = BTA_AG_SCO_LISTEN_ST, S_OPENING = BTA_AG_SCO_OPENING_ST,
                S_OPEN_CL = BTA_AG_SCO_OPEN_CL_ST, S_OPEN_XFER = BTA_AG_SCO_OPEN_XFER_ST, S_OPEN = BTA_AG_SCO_OPEN_ST,
                S_CLOSING = BTA_AG_SCO_CLOSING_ST, S_CLOSE_OP = BTA_AG_SCO_CLOSE_OP_ST,
                S_CLOSE_XFER = BTA_AG_SCO_CLOSE_XFER_ST, S_SHUTTING = BTA_AG_SCO_SHUTTING_ST;
// Read a row as state, owner, the two indices, held block, event, calls, next state. OpenClose:
// block 1 owns live link 20, so a close removes 20 and goes to CLOSING. OpeningClose makes no
// call, since the link is not up yet; its removal comes in OpenClConnOpen. In CloseOpConnClose the
// old link is gone and the open noted earlier is carried out, giving "create orig=1".
const ScoCase kScoCases[] = {
    {"ShutdownListen", S_SHUTDOWN, 0, Idx::None, Idx::Keep, 0, E::Listen, {"create orig=0"}, S_LISTEN},
    {"ShutdownOpenIgnored", S_SHUTDOWN, 0, Idx::None, Idx::Keep, 0, E::Open, {}, S_SHUTDOWN},
    {"ListenListen", S_LISTEN, 0, Idx::None, Idx::Keep, 0, E::Listen, {"create orig=0"}, S_LISTEN},
    {"ListenOpen", S_LISTEN, 0, Idx::Keep, Idx::Keep, 0, E::Open, {"remove 0", "create orig=1"}, S_OPENING},
    {"ListenCloseIgnored", S_LISTEN, 0, Idx::Link, Idx::Keep, 0, E::Close, {}, S_LISTEN},
    {"ListenShutdownOtherOpen", S_LISTEN, 0, Idx::Keep, Idx::Keep, 0, E::Shutdown, {"remove 0"}, S_LISTEN},
    {"ListenShutdownLast", S_LISTEN, 0, Idx::Keep, Idx::Keep, 0, E::Shutdown, {"remove 0"}, S_SHUTDOWN, false},
    {"ListenConnClose", S_LISTEN, 0, Idx::None, Idx::Keep, 0, E::ConnClose, {"create orig=0"}, S_LISTEN},
    {"OpeningListenOwner", S_OPENING, 1, Idx::None, Idx::Keep, 0, E::Listen, {}, S_OPENING},
    {"OpeningListenOther", S_OPENING, 2, Idx::None, Idx::Link, 0, E::Listen, {"create orig=0"}, S_OPENING},
    {"OpeningXfer", S_OPENING, 2, Idx::Keep, Idx::Link, 0, E::Open, {}, S_CLOSE_XFER},
    {"OpeningClose", S_OPENING, 1, Idx::Link, Idx::Keep, 0, E::Close, {}, S_OPEN_CL},
    {"OpeningShutdownOwner", S_OPENING, 1, Idx::Link, Idx::Keep, 0, E::Shutdown, {}, S_LISTEN},
    {"OpeningShutdownOther", S_OPENING, 2, Idx::Keep, Idx::Link, 0, E::Shutdown, {"remove 0"}, S_OPENING},
    {"OpeningConnOpen", S_OPENING, 1, Idx::Link, Idx::Keep, 0, E::ConnOpen, {}, S_OPEN},
    {"OpeningConnClose", S_OPENING, 1, Idx::Link, Idx::Keep, 0, E::ConnClose, {"create orig=0"}, S_LISTEN},
    {"OpenClOpen", S_OPEN_CL, 1, Idx::Link, Idx::Keep, 0, E::Open, {}, S_OPENING},
    {"OpenClXfer", S_OPEN_CL, 2, Idx::Keep, Idx::Link, 0, E::Open, {}, S_CLOSE_XFER},
    {"OpenClShutdownOwner", S_OPEN_CL, 1, Idx::Link, Idx::Keep, 0, E::Shutdown, {}, S_SHUTTING},
    {"OpenClShutdownOther", S_OPEN_CL, 2, Idx::Keep, Idx::Link, 0, E::Shutdown, {"remove 0"}, S_OPEN_CL},
    {"OpenClConnOpen", S_OPEN_CL, 1, Idx::Link, Idx::Keep, 0, E::ConnOpen, {"remove 20"}, S_CLOSING},
    {"OpenClConnClose", S_OPEN_CL, 1, Idx::Link, Idx::Keep, 0, E::ConnClose, {}, S_LISTEN},
    {"OpenXferClose", S_OPEN_XFER, 1, Idx::Link, Idx::Keep, 2, E::Close, {"remove 20"}, S_CLOSING},
    {"OpenXferShutdown", S_OPEN_XFER, 1, Idx::Link, Idx::Keep, 2, E::Shutdown, {"remove 20"}, S_SHUTTING},
    {"OpenXferConnClose",
     S_OPEN_XFER,
     1,
     Idx::Link,
     Idx::Keep,
     2,
     E::ConnClose,
     {"create orig=0", "rsp 7 0x00"},
     S_OPENING},
    {"OpenListenOwner", S_OPEN, 1, Idx::Link, Idx::Keep, 0, E::Listen, {}, S_OPEN},
    {"OpenXfer", S_OPEN, 2, Idx::Keep, Idx::Link, 0, E::Open, {"remove 20"}, S_CLOSE_XFER},
    {"OpenClose", S_OPEN, 1, Idx::Link, Idx::Keep, 0, E::Close, {"remove 20"}, S_CLOSING},
    {"OpenShutdown", S_OPEN, 1, Idx::Link, Idx::Keep, 0, E::Shutdown, {"remove 20"}, S_SHUTTING},
    {"OpenConnClose", S_OPEN, 1, Idx::Link, Idx::Keep, 0, E::ConnClose, {"create orig=0"}, S_LISTEN},
    {"ClosingListenOwner", S_CLOSING, 1, Idx::Link, Idx::Keep, 0, E::Listen, {}, S_CLOSING},
    {"ClosingOpen", S_CLOSING, 1, Idx::Link, Idx::Keep, 0, E::Open, {}, S_CLOSE_OP},
    {"ClosingXfer", S_CLOSING, 2, Idx::Keep, Idx::Link, 0, E::Open, {}, S_CLOSE_XFER},
    {"ClosingShutdownOwner", S_CLOSING, 1, Idx::Link, Idx::Keep, 0, E::Shutdown, {}, S_SHUTTING},
    {"ClosingShutdownOther", S_CLOSING, 2, Idx::Keep, Idx::Link, 0, E::Shutdown, {"remove 0"}, S_CLOSING},
    {"ClosingConnClose", S_CLOSING, 1, Idx::Link, Idx::Keep, 0, E::ConnClose, {"create orig=0"}, S_LISTEN},
    {"CloseOpListenOwner", S_CLOSE_OP, 1, Idx::Link, Idx::Keep, 0, E::Listen, {}, S_CLOSE_OP},
    {"CloseOpClose", S_CLOSE_OP, 1, Idx::Link, Idx::Keep, 0, E::Close, {}, S_CLOSING},
    {"CloseOpShutdown", S_CLOSE_OP, 1, Idx::Link, Idx::Keep, 0, E::Shutdown, {}, S_SHUTTING},
    {"CloseOpConnClose", S_CLOSE_OP, 1, Idx::Link, Idx::Keep, 0, E::ConnClose, {"create orig=1"}, S_OPENING},
    {"CloseXferClose", S_CLOSE_XFER, 1, Idx::Link, Idx::Keep, 2, E::Close, {}, S_CLOSING},
    {"CloseXferShutdown", S_CLOSE_XFER, 1, Idx::Link, Idx::Keep, 2, E::Shutdown, {}, S_SHUTTING},
    {"CloseXferConnOpen", S_CLOSE_XFER, 1, Idx::Link, Idx::Keep, 2, E::ConnOpen, {"remove 20"}, S_CLOSE_XFER},
    // The new block's link is asked for before the old block listens again.
    {"CloseXferConnClose",
     S_CLOSE_XFER,
     1,
     Idx::Link,
     Idx::Keep,
     2,
     E::ConnClose,
     {"remove 1", "create orig=1", "create orig=0"},
     S_OPENING},
    {"ShuttingListenOther", S_SHUTTING, 2, Idx::None, Idx::Link, 0, E::Listen, {"create orig=0"}, S_SHUTTING},
    {"ShuttingConnOpen", S_SHUTTING, 1, Idx::Link, Idx::Keep, 0, E::ConnOpen, {"remove 20"}, S_SHUTTING},
    {"ShuttingShutdownOtherOpen", S_SHUTTING, 1, Idx::Link, Idx::Keep, 0, E::Shutdown, {}, S_LISTEN},
    {"ShuttingShutdownLast", S_SHUTTING, 1, Idx::Link, Idx::Keep, 0, E::Shutdown, {}, S_SHUTDOWN, false},
    {"ShuttingConnClose", S_SHUTTING, 1, Idx::Link, Idx::Keep, 0, E::ConnClose, {}, S_LISTEN},
};
INSTANTIATE_TEST_SUITE_P(Rows, ScoTable, ::testing::ValuesIn(kScoCases),
                         [](const ::testing::TestParamInfo<ScoCase> &i) { return std::string(i.param.name); });
}  // namespace

namespace {
// ---- The block state table's rows that act: the block brought to its state (through the
// real paths where a port or a service-level connection is needed), the row's event with its
// message body -> the calls, port calls and events each row's actions must give, and the
// next state read right after the row.
enum class Base { Reg, Open, Slc };
using Fill = void (*)(BT_HDR *m, UINT16 port);
// want is a list of prefixes that must each be found; further calls are allowed, so an empty want
// checks the next state alone.
struct ActRow {
  const char *name;
  Base base;
  UINT8 state;
  UINT16 event;
  Fill fill;
  Strings want;  // each found among the calls, port calls and events
  UINT8 next;
};
void PrintTo(const ActRow &r, std::ostream *os) { *os << r.name; }

void f_register(BT_HDR *m, UINT16) {
  auto *r = bta_sys_body<tBTA_AG_API_REGISTER>(m);
  r->services = BTA_HFP_SERVICE_MASK;
  r->sec_mask = 0x36;
  r->features = kFeat;
  // Differs from the 3 that reg() uses, so the expected register event can only come from this
  // message.
  r->app_id = 4;
}
void f_open(BT_HDR *m, UINT16) {
  auto *o = bta_sys_body<tBTA_AG_API_OPEN>(m);
  std::memcpy(o->bd_addr, kPeer, 6);
  o->services = BTA_HFP_SERVICE_MASK;
  o->sec_mask = 0x36;
}
void f_port(BT_HDR *m, UINT16 port) { bta_sys_body<tBTA_AG_RFC>(m)->port_handle = port; }
void f_result(BT_HDR *m, UINT16) {
  auto *r = bta_sys_body<tBTA_AG_API_RESULT>(m);
  r->result = BTA_AG_SPK_RES;
  r->data.num = 5;
}
void f_disc_ok(BT_HDR *m, UINT16) { bta_sys_body<tBTA_AG_DISC_RESULT>(m)->status = 0; }
void f_disc_fail(BT_HDR *m, UINT16) { bta_sys_body<tBTA_AG_DISC_RESULT>(m)->status = 1; }
void f_rx(BT_HDR *m, UINT16) {
  std::memcpy(m->data, "\r\nOK\r\n", 6);
  // Set by hand: the six bytes carry no terminator, so the length alone tells the gateway how much
  // to write.
  m->len = 6;
}

class ActTable : public Ag, public ::testing::WithParamInterface<ActRow> {};

TEST_P(ActTable, Row) {
  const ActRow &r = GetParam();
  UINT16 port = 0;
  if (r.base == Base::Reg) {
    enable();
    reg();
    port = port_.server_on(1);
  } else {
    port = hfp_open();
    // The acceptor's search is ended first, so that its answer cannot arrive in the middle of the
    // row.
    ag_.sdp_done(0xFFF0);
    if (r.base == Base::Slc) slc(port, 127);
  }
  rig_.take();
  port_.take_calls();
  written(port);
  ag_.take_events();
  UINT8 after = 0xFF;
  rig_.on_btu([&] {
    tBTA_AG_SCB &scb = bta_ag_cb.scb[0];
    // Forced, so a row may pair a state with a block that never went through it: OpeningDiscOk has
    // made no search and therefore creates its port with scn=0.
    scb.state = r.state;
    BT_HDR *m = bta_sys_get_msg(r.event, 512);
    m->layer_specific = 1;
    if (r.fill != nullptr) r.fill(m, port);
    bta_ag_sm_execute(&scb, r.event, m);
    // Some actions post a follow-up event to the block. OpeningClose is in CLOSING here, and the
    // "close h=1" it expects comes from the message that runs afterwards.
    after = scb.state;
    GKI_freebuf(m);
  });
  Strings got = rig_.take();
  for (auto &c : port_.take_calls()) got.push_back(c);
  for (auto &e : ag_.take_events()) got.push_back(e);
  // The bytes join the same list behind "written ", so one prefix search covers calls, events and
  // output.
  const std::string w = written(port);
  if (!w.empty()) got.push_back("written " + w);
  for (const auto &want : r.want) EXPECT_TRUE(has_prefix(got, want)) << want << " in " << testing::PrintToString(got);
  EXPECT_EQ(after, r.next);
}

// Port handles follow the order of creation: the headset server is 1 and the hands-free server 2,
// which is why closing an open hands-free block shows handle=2. Where a merely registered block is
// forced to OPENING, no service was chosen by an open, and its failure events name service 5.
const ActRow kActRows[] = {
    {"InitRegister",
     Base::Reg,
     kI,
     BTA_AG_API_REGISTER_EVT,
     f_register,
     {"create uuid=0x111F scn=1 server=1", "register h=1 app=4"},
     kI},
    {"InitDeregister",
     Base::Reg,
     kI,
     BTA_AG_API_DEREGISTER_EVT,
     nullptr,
     {"SDP_DeleteRecord 0x10001", "SDP_DeleteRecord 0x10002", "remove_server handle=1", "remove_server handle=2"},
     kI},
    {"InitOpen",
     Base::Reg,
     kI,
     BTA_AG_API_OPEN_EVT,
     f_open,
     {"SDP_InitDiscoveryDb uuid=0x111E", "SDP_ServiceSearchAttributeRequest 00 11 22 33 44 55",
      "remove_server handle=1", "remove_server handle=2"},
     kOg},
    {"InitRfcOpen",
     Base::Reg,
     kI,
     BTA_AG_RFC_OPEN_EVT,
     f_port,
     {"open h=1 svc=6 st=0", "BTM_CreateSco orig=0", "SDP_InitDiscoveryDb uuid=0x111E attrs=0x0001,0x0009,0x0311"},
     kO},
    {"InitScoOpen", Base::Reg, kI, BTA_AG_SCO_OPEN_EVT, nullptr, {"audio_open h=1"}, kI},
    {"InitScoClose", Base::Reg, kI, BTA_AG_SCO_CLOSE_EVT, nullptr, {"audio_close h=1"}, kI},
    {"OpeningDeregister",
     Base::Reg,
     kOg,
     BTA_AG_API_DEREGISTER_EVT,
     nullptr,
     {"SDP_DeleteRecord 0x10001", "close h=1"},
     kC},
    {"OpeningClose", Base::Reg, kOg, BTA_AG_API_CLOSE_EVT, nullptr, {"close h=1"}, kC},
    {"OpeningRfcOpen", Base::Open, kOg, BTA_AG_RFC_OPEN_EVT, f_port, {"open h=1 svc=6 st=0 00 11 22 33 44 55"}, kO},
    {"OpeningRfcClose",
     Base::Reg,
     kOg,
     BTA_AG_RFC_CLOSE_EVT,
     nullptr,
     {"open h=1 svc=5 st=2", "create uuid=0x111F scn=1 server=1"},
     kI},
    {"OpeningScoOpen", Base::Reg, kOg, BTA_AG_SCO_OPEN_EVT, nullptr, {"audio_open h=1"}, kOg},
    {"OpeningScoClose", Base::Reg, kOg, BTA_AG_SCO_CLOSE_EVT, nullptr, {"audio_close h=1"}, kOg},
    {"OpeningDiscIntRes",
     Base::Reg,
     kOg,
     BTA_AG_DISC_INT_RES_EVT,
     f_disc_fail,
     {"open h=1 svc=5 st=1", "create uuid=0x111F scn=1 server=1"},
     kI},
    {"OpeningDiscOk", Base::Reg, kOg, BTA_AG_DISC_OK_EVT, nullptr, {"create uuid=0x1112 scn=0 server=0"}, kOg},
    {"OpeningDiscFail", Base::Reg, kOg, BTA_AG_DISC_FAIL_EVT, nullptr, {"open h=1 svc=5 st=1"}, kI},
    {"OpenDeregister",
     Base::Open,
     kO,
     BTA_AG_API_DEREGISTER_EVT,
     nullptr,
     {"BTM_RemoveSco 0", "remove_connection handle=2", "SDP_DeleteRecord 0x10001"},
     kC},
    {"OpenClose", Base::Open, kO, BTA_AG_API_CLOSE_EVT, nullptr, {"BTM_RemoveSco 0", "remove_connection handle=2"}, kC},
    {"OpenAudioOpen",
     Base::Slc,
     kO,
     BTA_AG_API_AUDIO_OPEN_EVT,
     nullptr,
     {"BTM_CreateSco orig=1", "co_audio h=1 st=3"},
     kO},
    {"OpenAudioClose", Base::Slc, kO, BTA_AG_API_AUDIO_CLOSE_EVT, nullptr, {}, kO},
    {"OpenResult", Base::Slc, kO, BTA_AG_API_RESULT_EVT, f_result, {"written \r\n+VGS: 5\r\n"}, kO},
    {"OpenRfcClose",
     Base::Open,
     kO,
     BTA_AG_RFC_CLOSE_EVT,
     nullptr,
     {"close h=1", "BTM_RemoveSco 0", "create uuid=0x1112 scn=2 server=1"},
     kI},
    {"OpenRfcData", Base::Open, kO, BTA_AG_RFC_DATA_EVT, nullptr, {}, kO},
    {"OpenScoOpen", Base::Slc, kO, BTA_AG_SCO_OPEN_EVT, nullptr, {"audio_open h=1"}, kO},
    {"OpenScoClose", Base::Slc, kO, BTA_AG_SCO_CLOSE_EVT, nullptr, {"audio_close h=1", "BTM_CreateSco orig=0"}, kO},
    {"OpenDiscAcpRes", Base::Open, kO, BTA_AG_DISC_ACP_RES_EVT, f_disc_ok, {}, kO},
    {"OpenCiRxWrite", Base::Slc, kO, BTA_AG_CI_RX_WRITE_EVT, f_rx, {"written \r\nOK\r\n"}, kO},
    {"OpenRingTimeout", Base::Slc, kO, BTA_AG_RING_TOUT_EVT, nullptr, {"written \r\nRING\r\n"}, kO},
    {"OpenSvcTimeout", Base::Open, kO, BTA_AG_SVC_TOUT_EVT, nullptr, {"conn h=1 feat=0"}, kO},
    {"OpenSlcReady", Base::Open, kO, BTA_AG_CI_SLC_READY_EVT, nullptr, {}, kO},
    {"ClosingDeregister", Base::Open, kC, BTA_AG_API_DEREGISTER_EVT, nullptr, {"SDP_DeleteRecord 0x10001"}, kC},
    {"ClosingRfcClose",
     Base::Open,
     kC,
     BTA_AG_RFC_CLOSE_EVT,
     nullptr,
     {"close h=1", "create uuid=0x1112 scn=2 server=1"},
     kI},
    {"ClosingScoOpen", Base::Open, kC, BTA_AG_SCO_OPEN_EVT, nullptr, {"audio_open h=1"}, kC},
    {"ClosingScoClose", Base::Open, kC, BTA_AG_SCO_CLOSE_EVT, nullptr, {"audio_close h=1"}, kC},
    {"ClosingDiscIntRes", Base::Reg, kC, BTA_AG_DISC_INT_RES_EVT, f_disc_ok, {}, kI},
};
INSTANTIATE_TEST_SUITE_P(Rows, ActTable, ::testing::ValuesIn(kActRows),
                         [](const ::testing::TestParamInfo<ActRow> &i) { return std::string(i.param.name); });
}  // namespace

namespace {
// ---- Result codes against the audio: a hands-free block with its service-level connection,
// its link up or not, in-band ringing on or off and a post-audio step left; the result (or
// the link opening or closing under a post-audio step) -> the bytes written, the link call,
// the post-audio step left and the voice-link state.
enum class Step { Result, LinkUp, LinkDown };
// A post-audio step is work put off until the voice link has come up or gone down. Result rows
// check what is written now and what is put off; LinkUp and LinkDown rows start with a step
// already put off and check what becomes of it. In those rows res is only a filler.
struct ResCase {
  const char *name;
  Step step;
  tBTA_AG_RES res;
  // 1 gives the audio to the tested block; 0 does not, as in the rows named Elsewhere.
  UINT16 audio_handle;
  bool sco_open;
  bool inband;
  UINT8 post_before;
  std::string out;
  std::string link;  // the link call's prefix, "" none
  UINT8 post_after;
  UINT8 sco_state;
  // Set in the rows that expect "+CIEV: 1,0", the call indicator going from 1 to 0.
  bool in_call = false;  // a call is up before the step
};
void PrintTo(const ResCase &c, std::ostream *os) { *os << c.name; }

class ResultTable : public Ag, public ::testing::WithParamInterface<ResCase> {};

TEST_P(ResultTable, Row) {
  const ResCase &c = GetParam();
  const UINT16 port = hfp_open();
  ag_.sdp_done(0xFFF0);
  slc(port, 127);
  rig_.on_btu([&] { bta_ag_cb.scb[0].inband_enabled = c.inband; });
  // A link has to exist before it can go down, so LinkDown rows bring it up too, although their
  // sco_open is false.
  if (c.sco_open || c.step == Step::LinkDown) {
    rig_.on_btu([] { BTA_AgAudioOpen(1); });
    ag_.sco_up(bta_ag_cb.scb[0].sco_idx);
  }
  rig_.take();
  written(port);
  ag_.take_events();
  port_.take_calls();
  rig_.on_btu([&] {
    // Planted only now: a step set before the link came up would have been used up by that.
    bta_ag_cb.scb[0].post_sco = c.post_before;
    if (c.in_call) bta_ag_cb.scb[0].call_ind = 1;
  });
  switch (c.step) {
    case Step::Result: {
      tBTA_AG_RES_DATA d{};
      d.audio_handle = c.audio_handle;
      result(1, c.res, d);
      break;
    }
    case Step::LinkUp: {
      rig_.on_btu([] { BTA_AgAudioOpen(1); });
      ag_.sco_up(bta_ag_cb.scb[0].sco_idx);
      break;
    }
    case Step::LinkDown: {
      const UINT16 idx = bta_ag_cb.scb[0].sco_idx;
      rig_.on_btu([] { BTA_AgAudioClose(1); });
      ag_.sco_down(idx);
      break;
    }
  }
  Strings calls = rig_.take();
  for (auto &p : port_.take_calls()) calls.push_back(p);
  EXPECT_EQ(written(port), c.out);
  if (!c.link.empty()) {
    EXPECT_TRUE(has_prefix(calls, c.link)) << testing::PrintToString(calls);
  }
  // Result rows without an expected link call must not open or remove a link. The LinkUp and
  // LinkDown rows are left out, since their own step does one of the two.
  if (c.link.empty() && c.step == Step::Result) {
    EXPECT_FALSE(has_prefix(calls, "BTM_CreateSco orig=1") || has_prefix(calls, "BTM_RemoveSco"));
  }
  EXPECT_EQ(bta_ag_cb.scb[0].post_sco, c.post_after);
  EXPECT_EQ(bta_ag_cb.sco.state, c.sco_state);
}

constexpr UINT8 P_NONE = BTA_AG_POST_SCO_NONE, P_CLOSE_RFC = BTA_AG_POST_SCO_CLOSE_RFC, P_RING = BTA_AG_POST_SCO_RING,
                P_CALL_CONN = BTA_AG_POST_SCO_CALL_CONN, P_CALL_ORIG = BTA_AG_POST_SCO_CALL_ORIG,
                P_CALL_END = BTA_AG_POST_SCO_CALL_END, P_END_INCALL = BTA_AG_POST_SCO_CALL_END_INCALL;
constexpr UINT8 A_LISTEN = BTA_AG_SCO_LISTEN_ST, A_OPENING = BTA_AG_SCO_OPENING_ST, A_OPEN = BTA_AG_SCO_OPEN_ST,
                A_CLOSING = BTA_AG_SCO_CLOSING_ST;
const std::string kCreate = "BTM_CreateSco orig=1", kRemove = "BTM_RemoveSco";
// InCallInband writes callsetup at once but keeps RING back until the link is up; RingOnLinkUp is
// the second half. InCallAfterEnd arrives while an end of call is still put off: nothing is
// written and the two are joined in P_END_INCALL. EndInCallOnLinkDown then writes "1,0" and "2,1"
// and opens a new link, leaving P_RING, while without in-band ringing RING is written at once and
// no link is opened.
const ResCase kResCases[] = {
    {"InCallInband", Step::Result, BTA_AG_IN_CALL_RES, 0, false, true, P_NONE, "\r\n+CIEV: 2,1\r\n", kCreate, P_RING,
     A_OPENING},
    {"InCallAudioUp", Step::Result, BTA_AG_IN_CALL_RES, 0, true, true, P_NONE, "\r\n+CIEV: 2,1\r\n\r\nRING\r\n", "",
     P_NONE, A_OPEN},
    {"InCallNoInband", Step::Result, BTA_AG_IN_CALL_RES, 0, false, false, P_NONE, "\r\n+CIEV: 2,1\r\n\r\nRING\r\n", "",
     P_NONE, A_LISTEN},
    {"InCallAfterEnd", Step::Result, BTA_AG_IN_CALL_RES, 0, false, true, P_CALL_END, "", "", P_END_INCALL, A_LISTEN},
    {"InCallConnMine", Step::Result, BTA_AG_IN_CALL_CONN_RES, 1, false, true, P_NONE, "", kCreate, P_CALL_CONN,
     A_OPENING},
    {"InCallConnElsewhere", Step::Result, BTA_AG_IN_CALL_CONN_RES, 0, true, true, P_NONE, "", kRemove, P_CALL_CONN,
     A_CLOSING},
    {"InCallConnNoAudio", Step::Result, BTA_AG_IN_CALL_CONN_RES, 0, false, true, P_NONE, "\r\n+CIEV: 1,1\r\n", "",
     P_NONE, A_LISTEN},
    {"OutOrigElsewhere", Step::Result, BTA_AG_OUT_CALL_ORIG_RES, 0, true, true, P_NONE, "", kRemove, P_CALL_ORIG,
     A_CLOSING},
    {"OutOrigMine", Step::Result, BTA_AG_OUT_CALL_ORIG_RES, 1, false, true, P_NONE, "\r\n+CIEV: 2,2\r\n", kCreate,
     P_NONE, A_OPENING},
    {"OutAlert", Step::Result, BTA_AG_OUT_CALL_ALERT_RES, 0, false, true, P_NONE, "\r\n+CIEV: 2,3\r\n", "", P_NONE,
     A_LISTEN},
    {"OutConnMine", Step::Result, BTA_AG_OUT_CALL_CONN_RES, 1, false, true, P_NONE, "\r\n+CIEV: 1,1\r\n", kCreate,
     P_NONE, A_OPENING},
    {"OutConnElsewhere", Step::Result, BTA_AG_OUT_CALL_CONN_RES, 0, true, true, P_NONE, "\r\n+CIEV: 1,1\r\n", kRemove,
     P_NONE, A_CLOSING},
    {"EndAudioUp", Step::Result, BTA_AG_END_CALL_RES, 0, true, true, P_NONE, "", kRemove, P_CALL_END, A_CLOSING},
    {"EndAfterEndInCall", Step::Result, BTA_AG_END_CALL_RES, 0, false, true, P_END_INCALL, "", "", P_CALL_END,
     A_LISTEN},
    {"EndNoAudio", Step::Result, BTA_AG_END_CALL_RES, 0, false, true, P_NONE, "\r\n+CIEV: 1,0\r\n", "", P_NONE,
     A_LISTEN, true},
    {"HeldCall", Step::Result, BTA_AG_IN_CALL_HELD_RES, 0, true, true, P_NONE, "\r\n+CIEV: 1,1\r\n", "", P_NONE,
     A_OPEN},
    {"RingOnLinkUp", Step::LinkUp, BTA_AG_SPK_RES, 0, false, true, P_RING, "\r\nRING\r\n", "", P_NONE, A_OPEN},
    {"CallConnOnLinkUp", Step::LinkUp, BTA_AG_SPK_RES, 0, false, true, P_CALL_CONN, "\r\n+CIEV: 1,1\r\n", "", P_NONE,
     A_OPEN},
    {"CloseRfcOnLinkDown", Step::LinkDown, BTA_AG_SPK_RES, 0, false, true, P_CLOSE_RFC, "", "remove_connection", P_NONE,
     A_LISTEN},
    {"CallConnOnLinkDown", Step::LinkDown, BTA_AG_SPK_RES, 0, false, true, P_CALL_CONN, "\r\n+CIEV: 1,1\r\n", "",
     P_NONE, A_LISTEN},
    {"CallOrigOnLinkDown", Step::LinkDown, BTA_AG_SPK_RES, 0, false, true, P_CALL_ORIG, "\r\n+CIEV: 2,2\r\n", "",
     P_NONE, A_LISTEN},
    {"CallEndOnLinkDown", Step::LinkDown, BTA_AG_SPK_RES, 0, false, true, P_CALL_END, "\r\n+CIEV: 1,0\r\n", "", P_NONE,
     A_LISTEN, true},
    {"EndInCallOnLinkDown", Step::LinkDown, BTA_AG_SPK_RES, 0, false, true, P_END_INCALL,
     "\r\n+CIEV: 1,0\r\n\r\n+CIEV: 2,1\r\n", kCreate, P_RING, A_OPENING, true},
    {"EndInCallOnLinkDownNoInband", Step::LinkDown, BTA_AG_SPK_RES, 0, false, false, P_END_INCALL,
     "\r\n+CIEV: 1,0\r\n\r\n+CIEV: 2,1\r\n\r\nRING\r\n", "", P_NONE, A_LISTEN, true},
};
INSTANTIATE_TEST_SUITE_P(Codes, ResultTable, ::testing::ValuesIn(kResCases),
                         [](const ::testing::TestParamInfo<ResCase> &i) { return std::string(i.param.name); });
}  // namespace
