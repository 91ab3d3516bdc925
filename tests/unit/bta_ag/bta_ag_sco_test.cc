// The audio gateway's audio over the real device manager's SCO functions and the fake
// controller's voice-link model (the device-manager fixture's boundary). The service-level
// connection comes from kit::FakePort's AT lines; the peer's SDP record is not read (the
// search is refused at the module's ops table), so the test states the peer's version.
#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <string>
#include <vector>

#include "bta_ag_int.h"
#include "dm_fixture.h"
#include "fake_controller.h"
#include "fake_port.h"
#include "hcidefs.h"
#include "kit_shell_pair.h"
#include "sco_link.h"

namespace {

using Strings = std::vector<std::string>;
Strings g_events;

void cback(tBTA_AG_EVT event, tBTA_AG *p) {
  if (event == BTA_AG_AUDIO_OPEN_EVT) g_events.push_back("audio_open h=" + std::to_string(p->hdr.handle));
  if (event == BTA_AG_AUDIO_CLOSE_EVT) g_events.push_back("audio_close h=" + std::to_string(p->hdr.handle));
  if (event == BTA_AG_CONN_EVT) g_events.push_back("conn h=" + std::to_string(p->hdr.handle));
}
void co_init() {}
void co_open(UINT16, UINT8) {}
void co_close(UINT16) {}
void co_audio(UINT16 h, UINT8, UINT8 st) {
  g_events.push_back("audio_state h=" + std::to_string(h) + " st=" + std::to_string(st));
}
void co_tx(UINT16, UINT8 *, UINT16) {}
const tBTA_AG_CO_OPS kCo = {co_init, co_open, co_close, co_audio, co_tx};

BOOLEAN no_search(const BD_ADDR, tSDP_DISCOVERY_DB *, tSDP_DISC_CMPL_CB *) { return FALSE; }
UINT32 no_record() { return 0; }
BOOLEAN no_add(UINT32, UINT16, UINT8, UINT32, const UINT8 *) { return FALSE; }
BOOLEAN no_list(UINT32, UINT16, const UINT16 *) { return FALSE; }
BOOLEAN no_profile(UINT32, UINT16, UINT16) { return FALSE; }
BOOLEAN no_proto(UINT32, UINT16, const tSDP_PROTOCOL_ELEM *) { return FALSE; }
BOOLEAN no_seq(UINT32, UINT16, UINT16, const UINT16 *) { return FALSE; }
void no_uuid(UINT16) {}

class AgSco : public btm_test::BtmTest {
 protected:
  void SetUp() override {
    BtmTest::SetUp();
    ops_ = bta_ag_default_ops;
    ops_.sdp_search_attr = no_search;
    ops_.sdp_create_record = no_record;
    ops_.sdp_add_attribute = no_add;
    ops_.sdp_add_service_class_id_list = no_list;
    ops_.sdp_add_profile_descriptor_list = no_profile;
    ops_.sdp_add_protocol_list = no_proto;
    ops_.sdp_add_uuid_sequence = no_seq;
    ops_.add_uuid = no_uuid;
    ops_.remove_uuid = no_uuid;
    bta_ag_set_ops(&ops_);
    bta_ag_co_set_ops(&kCo);
    g_events.clear();
    device_up();
    connect(fakectl::kScoPeerAddr, fakectl::kLinkHandle, true, btm_test::kAllFeatures);
    attach_sco(sco_);
    cmds();
  }
  void TearDown() override {
    on_btu([] { BTA_AgEnable(BTA_AG_PARSE, nullptr); });
    port_.reset();
    bta_ag_set_ops(nullptr);
    bta_ag_co_set_ops(nullptr);
    BtmTest::TearDown();
  }
  // The gateway with both services, the peer connected to `scn` and its service-level
  // connection made with its AT lines.
  void open(UINT8 scn, UINT16 peer_version) {
    on_btu([] { BTA_AgEnable(BTA_AG_PARSE, cback); });
    on_btu([] { BTA_AgRegister(BTA_HSP_SERVICE_MASK | BTA_HFP_SERVICE_MASK, 0, 0x1EF, nullptr, 1); });
    const UINT16 port = port_->server_on(scn);
    ASSERT_NE(port, 0);
    on_btu([&] { port_->peer_connect(port, fakectl::kScoPeerAddr); });
    on_btu([peer_version] { bta_ag_cb.scb[0].peer_version = peer_version; });
    if (scn == 1) {
      const std::string at = "AT+BRSF=0\rAT+CMER=3,0,0,1\r";
      on_btu([&] { port_->peer_send(port, std::vector<uint8_t>(at.begin(), at.end())); });
    }
    ASSERT_EQ(g_events, (Strings{"conn h=1"}));
    g_events.clear();
    deliver();
    cmds();
  }
  // Parameters of the commands with this opcode sent since the last call.
  std::vector<std::string> sent(UINT16 opcode) {
    std::vector<std::string> v;
    for (const auto &c : cmds())
      if (c.opcode == opcode) v.push_back(btm_test::hex(c.params));
    return v;
  }

  fakectl::ScoLink sco_;
  std::unique_ptr<kit::FakePort> port_ = std::make_unique<kit::FakePort>();
  tBTA_AG_OPS ops_{};
};

// Setup Synchronous Connection on the link (handle 0x0001): 8000 both ways, latency 10, voice
// 0x0060, then effort and packet types. The device manager sends a plain SCO link with
// effort 0 (no retransmissions) and the eSCO one with the gateway's 1.
const std::string kEscoSetup = "0100401F0000401F00000A006000018F03";
const std::string kScoSetup = "0100401F0000401F00000A00600000C703";

TEST_F(AgSco, EscoToNewHandsFreeFailingOnceGivesOneScoSetup) {
  open(1, 0x0105);
  sco_.fail_next_setup(0x1A);  // unsupported remote feature
  on_btu([] { BTA_AgAudioOpen(1); });

  EXPECT_EQ(sent(HCI_SETUP_ESCO_CONNECTION), (std::vector<std::string>{kEscoSetup}));
  deliver();  // the eSCO setup fails: one plain SCO attempt
  EXPECT_EQ(sent(HCI_SETUP_ESCO_CONNECTION), (std::vector<std::string>{kScoSetup}));
  deliver();
  EXPECT_EQ(g_events, (Strings{"audio_state h=1 st=3", "audio_state h=1 st=3", "audio_state h=1 st=2",
                               "audio_open h=1"}));
  EXPECT_TRUE(sco_.up());
}

TEST_F(AgSco, HeadsetGetsScoAtOnce) {
  open(2, 0x0100);
  on_btu([] { BTA_AgAudioOpen(1); });

  EXPECT_EQ(sent(HCI_SETUP_ESCO_CONNECTION), (std::vector<std::string>{kScoSetup}));
  deliver();
  EXPECT_EQ(g_events, (Strings{"audio_state h=1 st=3", "audio_state h=1 st=2", "audio_open h=1"}));
}

// The peer's request on a headset connection: Accept Synchronous Connection with the
// gateway's parameters for the link type asked (eSCO 0x033F, SCO 0x03C7).
class AgScoAccept : public AgSco, public ::testing::WithParamInterface<std::pair<UINT8, const char *>> {};

TEST_P(AgScoAccept, PeerRequestAccepted) {
  open(2, 0x0100);
  sco_.request(GetParam().first);
  deliver();
  EXPECT_EQ(sent(HCI_ACCEPT_ESCO_CONN), (std::vector<std::string>{GetParam().second}));
  deliver();
  EXPECT_EQ(g_events, (Strings{"audio_state h=1 st=3", "audio_state h=1 st=2", "audio_open h=1"}));
}
INSTANTIATE_TEST_SUITE_P(LinkTypes, AgScoAccept,
                         ::testing::Values(std::make_pair(UINT8{2}, "20100FDC1B00401F0000401F00000A006000013F03"),
                                           std::make_pair(UINT8{0}, "20100FDC1B00401F0000401F00000A00600001C703")));

TEST_F(AgSco, RequestWithoutServiceLevelConnectionIsRejected) {
  on_btu([] { BTA_AgEnable(BTA_AG_PARSE, cback); });
  on_btu([] { BTA_AgRegister(BTA_HFP_SERVICE_MASK, 0, 0x1EF, nullptr, 1); });
  const UINT16 port = port_->server_on(1);
  on_btu([&] { port_->peer_connect(port, fakectl::kScoPeerAddr); });  // no AT lines yet
  deliver();
  cmds();
  sco_.request(2);
  deliver();
  const std::vector<std::string> rej = sent(HCI_REJECT_ESCO_CONN);
  ASSERT_EQ(rej.size(), 1u);
  EXPECT_EQ(rej[0].substr(12), "0D");
}

TEST_F(AgSco, VoicePacketsFromTheFakeAreFreedAndLaterEventsArrive) {
  open(2, 0x0100);
  on_btu([] { BTA_AgAudioOpen(1); });
  deliver();
  ASSERT_TRUE(sco_.up());
  g_events.clear();
  const std::vector<UINT16> pools = pool_free();
  const int before = sco_in();
  sco_.send_sco(5, 60);
  sco_.peer_disconnect(0x13);  // behind the voice packets in the fake's output
  deliver();
  EXPECT_EQ(sco_in() - before, 5);
  EXPECT_EQ(pool_free(), pools);
  EXPECT_EQ(g_events, (Strings{"audio_state h=1 st=0", "audio_close h=1"}));
}

// The fake's btsnoop capture of an eSCO attempt refused once, the plain SCO link, voice
// packets and the close, read by tshark and btmon.
TEST_F(AgSco, CaptureOfTheVoiceLinkReadsClean) {
  const std::string cap = tree_.root() + "/ag_sco.btsnoop";
  ASSERT_TRUE(fake().open_capture(cap));
  open(1, 0x0105);
  sco_.fail_next_setup(0x1A);
  on_btu([] { BTA_AgAudioOpen(1); });
  deliver();
  deliver();
  ASSERT_TRUE(sco_.up());
  sco_.send_sco(3, 60);
  deliver();
  on_btu([] { BTA_AgAudioClose(1); });
  deliver();
  fake().close_capture();

  kit::ShellPair::expect_clean_capture(cap);
  const auto f = [&](const std::string &filter, const std::string &field) {
    return kit::ShellPair::fields(cap, filter, field);
  };
  const std::string setup = "bthci_cmd.opcode == 0x0428";
  EXPECT_EQ(f(setup, "bthci_cmd.tx_bandwidth"), "8000\n8000\n");
  EXPECT_EQ(f(setup, "bthci_cmd.max_latency_ms"), "10\n10\n");
  EXPECT_EQ(f(setup, "bthci_cmd.retransmission_effort"), "1\n0\n");  // eSCO, then plain SCO
  EXPECT_EQ(f(setup, "bthci_cmd.sco_packet_type"), "0x038f\n0x03c7\n");
  EXPECT_EQ(f("bthci_evt.code == 0x2c", "bthci_evt.status"), "0x1a\n0x00\n");
  EXPECT_EQ(f("bthci_sco", "bthci_sco.length"), "60\n60\n60\n");
  EXPECT_EQ(f("bthci_cmd.opcode == 0x0406", "bthci_cmd.connection_handle"), "0x0002\n");
}

// Two blocks of the one peer: hands-free on channel 1 (block 1), headset on channel 2
// (block 2); the application moves the audio from one to the other and back.
class AgScoTwo : public AgSco {
 protected:
  void SetUp() override {
    AgSco::SetUp();
    on_btu([] { BTA_AgEnable(BTA_AG_PARSE, cback); });
    on_btu([] { BTA_AgRegister(BTA_HFP_SERVICE_MASK, 0, 0x1EF, nullptr, 1); });
    on_btu([] { BTA_AgRegister(BTA_HSP_SERVICE_MASK, 0, 0x1EF, nullptr, 1); });
    const UINT16 p1 = port_->server_on(1), p2 = port_->server_on(2);
    ASSERT_NE(p1, 0);
    ASSERT_NE(p2, 0);
    on_btu([&] { port_->peer_connect(p1, fakectl::kScoPeerAddr); });
    on_btu([&] { port_->peer_connect(p2, fakectl::kScoPeerAddr); });
    const std::string at = "AT+BRSF=0\rAT+CMER=3,0,0,1\r";
    on_btu([&] { port_->peer_send(p1, std::vector<uint8_t>(at.begin(), at.end())); });
    deliver();
    cmds();
    g_events.clear();
  }
  // The application opens the audio on block h; what the fake answered is delivered.
  void audio_to(UINT16 h) {
    on_btu([h] { BTA_AgAudioOpen(h); });
    for (int i = 0; i < 4 && deliver() > 0;) ++i;
  }
};

TEST_F(AgScoTwo, AudioMovedBetweenBlocksBothWays) {
  audio_to(1);
  EXPECT_EQ(g_events, (Strings{"audio_state h=1 st=3", "audio_state h=1 st=2", "audio_open h=1"}));
  g_events.clear();
  cmds();
  audio_to(2);
  EXPECT_EQ(sent(HCI_DISCONNECT), (std::vector<std::string>{"020013"}));
  EXPECT_EQ(g_events, (Strings{"audio_state h=1 st=1", "audio_state h=2 st=3", "audio_close h=1",
                               "audio_state h=2 st=2", "audio_open h=2"}));
  EXPECT_TRUE(sco_.up());
  g_events.clear();
  audio_to(1);
  EXPECT_EQ(g_events, (Strings{"audio_state h=2 st=1", "audio_state h=1 st=3", "audio_close h=2",
                               "audio_state h=1 st=2", "audio_open h=1"}));
  EXPECT_EQ(bta_ag_cb.sco.state, BTA_AG_SCO_OPEN_ST);
}

TEST_F(AgScoTwo, CloseWhileOpeningRemovesTheLinkOnceUp) {
  on_btu([] { BTA_AgAudioOpen(1); });
  on_btu([] { BTA_AgAudioClose(1); });
  EXPECT_EQ(bta_ag_cb.sco.state, BTA_AG_SCO_OPEN_CL_ST);
  cmds();
  for (int i = 0; i < 4 && deliver() > 0;) ++i;
  EXPECT_EQ(sent(HCI_DISCONNECT), (std::vector<std::string>{"020013"}));
  EXPECT_FALSE(sco_.up());
  EXPECT_EQ(bta_ag_cb.sco.state, BTA_AG_SCO_LISTEN_ST);
  EXPECT_EQ(g_events.back(), "audio_close h=1");
}

TEST_F(AgScoTwo, OpenWhileClosingOpensAgainAfterTheClose) {
  audio_to(1);
  g_events.clear();
  cmds();
  on_btu([] { BTA_AgAudioClose(1); });
  on_btu([] { BTA_AgAudioOpen(1); });
  EXPECT_EQ(bta_ag_cb.sco.state, BTA_AG_SCO_CLOSE_OP_ST);
  for (int i = 0; i < 4 && deliver() > 0;) ++i;
  EXPECT_EQ(sent(HCI_SETUP_ESCO_CONNECTION), (std::vector<std::string>{kScoSetup}));
  EXPECT_TRUE(sco_.up());
  EXPECT_EQ(bta_ag_cb.sco.state, BTA_AG_SCO_OPEN_ST);
  EXPECT_EQ(g_events.back(), "audio_open h=1");
}

TEST_F(AgScoTwo, CustomParametersReachTheController) {
  const tBTM_ESCO_PARAMS custom = {16000, 16000, 12, 0x0063, 0x0007, 2};
  on_btu([&] { bta_ag_set_esco_param(TRUE, &custom); });
  on_btu([] { bta_ag_cb.scb[0].peer_version = 0x0105; });  // eSCO: the parameters are used whole
  audio_to(1);
  on_btu([] { bta_ag_set_esco_param(FALSE, nullptr); });
  // 16000 both ways, latency 12, voice 0x0063, effort 2, the packet types as given.
  EXPECT_EQ(sent(HCI_SETUP_ESCO_CONNECTION), (std::vector<std::string>{"0100803E0000803E00000C006300020700"}));
  EXPECT_EQ(sco_.packet_types(), 0x0007);
  EXPECT_EQ(g_events.back(), "audio_open h=1");
}

}  // namespace
