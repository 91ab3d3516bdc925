// The signalling link: opening as initiator and acceptor through the fake L2CAP and the
// scripted security check, the commands and their timers, closing, reopening and refusals.
#include <gtest/gtest.h>

#include <string>

#include "avdt_ccb_act.h"
#include "avdt_fixture.h"
#include "fake_mx_access.h"

namespace avdt_test {
namespace {

using namespace avdt_peer;

// Fields copied out of the control callback, so that a test can check them after the callback has
// returned. On a connection indication err_param carries the role: the tests expect 0 when we
// opened the channel and 1 when the peer did.
struct Event {
  UINT8 handle;
  UINT8 event;
  UINT8 err_code;
  UINT8 err_param;
  UINT8 num;  // Discover: entries filled
};
// Global because the callback is a plain function with no context argument; SetUp empties it for
// each test.
std::vector<Event> g_events;

void record(UINT8 handle, BD_ADDR, UINT8 event, tAVDT_CTRL *p) {
  Event e{handle, event, p->hdr.err_code, p->hdr.err_param, 0};
  // discover_cfm is the view of the control data that belongs to this event; for other events num
  // stays 0.
  if (event == AVDT_DISCOVER_CFM_EVT) e.num = p->discover_cfm.num_seps;
  g_events.push_back(e);
}

class AvdtLink : public btm_test::BtmTest {
 protected:
  void SetUp() override {
    BtmTest::SetUp();
    // Counted before the fakes exist. TearDown counts again after they are destroyed, so a buffer
    // that a test leaves behind fails that test.
    pools_ = pool_free();
    fake_ = std::make_unique<kit::FakeL2cap>();
    mx_ = std::make_unique<kit::FakeMxAccess>();
    g_events.clear();
    on_btu([] {
      // 48 is the signalling MTU offered in our config_req, 2 and 4 are ret_tout and sig_tout in
      // seconds, and 3 is the idle time. The waits in the timer tests follow from these values.
      const tAVDT_REG reg{48, 2, 4, 3, 0};
      AVDT_Register(&reg, record);
      tAVDT_CS cs{};
      cs.p_ctrl_cback = record;
      cs.tsep = AVDT_TSEP_SNK;
      // The first byte is the length of the six that follow. These are the bytes the capability
      // answers are expected to carry through sbc().
      const uint8_t codec[] = {6, 0x00, 0x00, 0x21, 0x15, 0x02, 0x35};
      std::memcpy(cs.cfg.codec_info, codec, sizeof(codec));
      cs.cfg.num_codec = 1;
      // Delay reporting is set so that the answers to GETCAP and GET_ALLCAP differ: only the
      // second one lists it.
      cs.cfg.psc_mask = AVDT_PSC_TRANS | AVDT_PSC_DELAY_RPT;
      // Takes stream entry 0, which the peer addresses as SEID 1; the tests reach it as
      // avdt_cb.scb[0].
      avdt_scb_alloc(&cs);
    });
    // Drops whatever the registration logged, so a test's first look at the calls holds only its
    // own.
    fake_->take_calls();
  }
  void TearDown() override {
    on_btu([] {
      for (tAVDT_CCB &c : avdt_cb.ccb)
        if (c.allocated) {
          // A test may end with a command still unanswered, as DiscoverWhileClosingReopens does.
          // Its commands are cleared before the link entry is given back, so that their buffers
          // are free when the pools are counted.
          avdt_ccb_clear_cmds(&c, nullptr);
          avdt_ccb_dealloc(&c, nullptr);
        }
    });
    mx_.reset();
    fake_.reset();
    EXPECT_EQ(pool_free(), pools_);
    BtmTest::TearDown();
  }

  // An MTU of 0 stands for an absent option: mtu_present stays false and the receiver has to fall
  // back on its default.
  static tL2CAP_CFG_INFO cfg(UINT16 mtu, UINT16 result = 0) {
    tL2CAP_CFG_INFO c{};
    c.result = result;
    c.mtu_present = mtu != 0;
    c.mtu = mtu;
    return c;
  }
  // Our signalling channel, asked for by an API call, is accepted and configured.
  void complete_open(UINT16 cid, UINT16 peer_mtu = 48) {
    on_btu([&] {
      fake_->connect_cfm(cid, 0);
      // This only confirms our own request. The peer's limit arrives in its request on the next
      // line, and the channel is open once both directions are configured.
      fake_->config_cfm(cid, cfg(0));
      fake_->config_ind(cid, cfg(peer_mtu));
    });
  }
  void peer(UINT16 cid, const Bytes &b) {
    on_btu([&] { fake_->data(cid, b); });
  }
  // Reading the log also empties it, so each check sees what happened since the previous one. Some
  // tests call this just to discard.
  std::vector<std::string> calls() { return fake_->take_calls(); }
  // The tests use a single peer, so its link is expected in the first entry.
  tAVDT_CCB *ccb() { return &avdt_cb.ccb[0]; }

  std::unique_ptr<kit::FakeL2cap> fake_;
  std::unique_ptr<kit::FakeMxAccess> mx_;
  std::vector<UINT16> pools_;
  // A Discover writes here when the answer arrives, long after the request returned, so the array
  // must outlive the call.
  tAVDT_SEP_INFO seps_[4]{};
};

TEST_F(AvdtLink, InitiatorDiscoversThenIdlesOut) {
  UINT16 r = 0;
  on_btu([&] { r = AVDT_DiscoverReq(kPeer, seps_, 4, record); });
  EXPECT_EQ(r, AVDT_SUCCESS);
  EXPECT_EQ(ccb()->state, AVDT_CCB_OPENING_ST);
  EXPECT_EQ(calls(), std::vector<std::string>{"connect psm=0x0019 cid=0x0040"});
  // The first Discover is still waiting for the channel, so a second one is turned down instead of
  // queued.
  on_btu([&] { r = AVDT_DiscoverReq(kPeer, seps_, 4, record); });
  EXPECT_EQ(r, AVDT_BUSY);

  complete_open(0x40);
  EXPECT_EQ(mx_->take_calls(), std::vector<std::string>{"access orig=1 psm=0x0019 proto=7 chan=0 -> grant"});
  EXPECT_EQ(ccb()->state, AVDT_CCB_OPEN_ST);
  // Discover went out once the channel opened; the connection indication says we opened it.
  EXPECT_EQ(fake_->take_sdus(0x40), std::vector<Bytes>{single(0, CMD, DISCOVER)});
  ASSERT_EQ(g_events.size(), 1u);
  EXPECT_EQ(g_events[0].event, AVDT_CONNECT_IND_EVT);
  EXPECT_EQ(g_events[0].err_param, 0);
  EXPECT_EQ(avdt_cb.ad.tc_tbl[0].peer_mtu, 48);

  // Two entries of two bytes each. In 0x0E the upper six bits give SEID 3 and bit 1 marks it in
  // use, which is what seps_[1] must show.
  peer(0x40, single(0, ACC, DISCOVER, {seid(1), 0x08, 0x0E, 0x00}));
  ASSERT_EQ(g_events.size(), 2u);
  EXPECT_EQ(g_events[1].event, AVDT_DISCOVER_CFM_EVT);
  EXPECT_EQ(g_events[1].err_code, 0);
  EXPECT_EQ(g_events[1].num, 2);
  EXPECT_EQ(seps_[1].seid, 3);
  EXPECT_EQ(seps_[1].in_use, 1);
  on_btu([&] { r = AVDT_DiscoverReq(kPeer, seps_, 4, record); });
  EXPECT_EQ(r, AVDT_SUCCESS);  // no longer busy
  // The second command took label 1, and the answer has to repeat it. With this answer nothing is
  // outstanding any more and the link is idle.
  peer(0x40, single(1, ACC, DISCOVER, {seid(1), 0x08}));

  // No stream on the link: the idle timer drops the channel.
  calls();
  g_events.clear();
  // One second more than the idle time given at registration.
  seconds(4);
  EXPECT_EQ(calls(), std::vector<std::string>{"disconnect_req cid=0x0040"});
  EXPECT_EQ(ccb()->state, AVDT_CCB_CLOSING_ST);
  on_btu([&] { fake_->disconnect_cfm(0x40, 0); });
  ASSERT_EQ(g_events.size(), 1u);
  EXPECT_EQ(g_events[0].event, AVDT_DISCONNECT_IND_EVT);
  EXPECT_FALSE(ccb()->allocated);
}

TEST_F(AvdtLink, TimeoutsFailCommandsAndTheNextGoesOut) {
  on_btu([&] { AVDT_DiscoverReq(kPeer, seps_, 4, record); });
  complete_open(0x40);
  on_btu([&] {
    tAVDT_MSG m{};
    m.single.hdr.seid = 5;
    // Discover is still unanswered, so Open waits in the queue. The next check therefore sees a
    // single packet, and Open goes out later with label 1.
    avdt_msg_send_cmd(ccb(), &avdt_cb.scb[0], AVDT_SIG_OPEN, &m);
  });
  EXPECT_EQ(fake_->take_sdus(0x40), std::vector<Bytes>{single(0, CMD, DISCOVER)});
  g_events.clear();
  // Discover waits for sig_tout (4 s), then fails with 0x08 and Open goes out.
  seconds(3);
  EXPECT_TRUE(g_events.empty());
  seconds(1);
  ASSERT_EQ(g_events.size(), 1u);
  EXPECT_EQ(g_events[0].event, AVDT_DISCOVER_CFM_EVT);
  EXPECT_EQ(g_events[0].err_code, AVDT_ERR_TIMEOUT);
  EXPECT_EQ(fake_->take_sdus(0x40), std::vector<Bytes>{single(1, CMD, OPEN, {seid(5)})});
  // Open waits for ret_tout (2 s); with one try allowed it then fails and nothing is left.
  seconds(2);
  EXPECT_EQ(ccb()->p_curr_cmd, nullptr);
  EXPECT_TRUE(fake_->take_sdus(0x40).empty());
}

TEST_F(AvdtLink, ClosedChannelFailsEveryCommand) {
  on_btu([&] { AVDT_DiscoverReq(kPeer, seps_, 4, record); });
  complete_open(0x40);
  on_btu([&] {
    tAVDT_MSG m{};
    m.single.hdr.seid = 5;
    avdt_msg_send_cmd(ccb(), &avdt_cb.scb[0], AVDT_SIG_OPEN, &m);
  });
  g_events.clear();
  on_btu([&] { fake_->disconnect_ind(0x40, true); });
  // The failed Discover is reported before the disconnection. Open was sent for a stream entry and
  // adds no event to this callback.
  ASSERT_EQ(g_events.size(), 2u);
  EXPECT_EQ(g_events[0].event, AVDT_DISCOVER_CFM_EVT);
  EXPECT_EQ(g_events[0].err_code, AVDT_ERR_CONNECT);
  EXPECT_EQ(g_events[1].event, AVDT_DISCONNECT_IND_EVT);
  EXPECT_FALSE(ccb()->allocated);
}

// The peer opens the link; the configuration answers come in either order.
class Acceptor : public AvdtLink, public ::testing::WithParamInterface<bool> {};

TEST_P(Acceptor, AnswersDiscoverAndCapabilities) {
  UINT16 cid = 0;
  on_btu([&] { cid = fake_->peer_connect(AVDT_PSM, kPeer, 7); });
  EXPECT_EQ(mx_->take_calls(), std::vector<std::string>{"access orig=0 psm=0x0019 proto=7 chan=0 -> grant"});
  EXPECT_EQ(calls(), (std::vector<std::string>{"connect_rsp cid=0x0040 id=7 result=0 status=0",
                                               "config_req cid=0x0040 mtu=48"}));
  on_btu([&] {
    if (GetParam()) {
      fake_->config_ind(cid, cfg(0));
      fake_->config_ind(cid, cfg(0));  // a repeated request is answered again
      fake_->config_cfm(cid, cfg(0));
    } else {
      fake_->config_cfm(cid, cfg(0));
      fake_->config_ind(cid, cfg(0));
    }
  });
  // One indication in both orders, even though the first variant answers the peer's configuration
  // twice.
  ASSERT_EQ(g_events.size(), 1u);
  EXPECT_EQ(g_events[0].event, AVDT_CONNECT_IND_EVT);
  EXPECT_EQ(g_events[0].err_param, 1);
  // No MTU option: the default.
  EXPECT_EQ(avdt_cb.ad.tc_tbl[0].peer_mtu, 672);

  peer(cid, single(2, CMD, DISCOVER));
  peer(cid, single(3, CMD, GETCAP, {seid(1)}));
  peer(cid, single(4, CMD, GET_ALLCAP, {seid(1)}));
  // Each answer repeats the label of its command. Delay reporting, element 8, is left out of the
  // GETCAP answer although the stream supports it.
  EXPECT_EQ(fake_->take_sdus(cid),
            (std::vector<Bytes>{single(2, ACC, DISCOVER, {seid(1), 0x08}),
                                single(3, ACC, GETCAP, cat({elem(1), sbc()})),
                                single(4, ACC, GET_ALLCAP, cat({elem(1), sbc(), elem(8)}))}));
}

INSTANTIATE_TEST_SUITE_P(ConfigOrder, Acceptor, ::testing::Bool(),
                         [](const auto &info) { return info.param ? "PeerFirst" : "OursFirst"; });

// The rows share one link table and depend on their order: the refusal frees the entry and uses up
// cid 0x40, then the held request gets 0x41 and is still pending when the loop ends. On the wire
// result 3 is a security block and 1 is pending.
TEST_F(AvdtLink, SecurityCheckHeldOrRefused) {
  struct Row {
    kit::FakeMxAccess::Mode mode;
    std::vector<std::string> calls;
    bool allocated;
  } rows[] = {
      {kit::FakeMxAccess::Mode::kRefuse, {"connect_rsp cid=0x0040 id=1 result=3 status=0"}, false},
      {kit::FakeMxAccess::Mode::kHold, {"connect_rsp cid=0x0041 id=1 result=1 status=0"}, true},
  };
  for (const Row &r : rows) {
    mx_->set_mode(r.mode);
    g_events.clear();
    on_btu([&] { fake_->peer_connect(AVDT_PSM, kPeer, 1); });
    EXPECT_EQ(calls(), r.calls);
    EXPECT_EQ(ccb()->allocated != 0, r.allocated);
  }
  // The held check granted later: accepted and configured.
  on_btu([&] { mx_->answer(BTM_SUCCESS); });
  EXPECT_EQ(calls(), (std::vector<std::string>{"connect_rsp cid=0x0041 id=1 result=0 status=0",
                                               "config_req cid=0x0041 mtu=48"}));
}

TEST_F(AvdtLink, CrossingConnectionsOursWins) {
  on_btu([&] { AVDT_ConnectReq(kPeer, 0, record); });
  EXPECT_EQ(calls(), std::vector<std::string>{"connect psm=0x0019 cid=0x0040"});
  UINT16 r = 0;
  on_btu([&] { r = AVDT_ConnectReq(kPeer, 0, record); });
  EXPECT_EQ(r, AVDT_BUSY);
  // Our own request is still open, so the peer's channel is refused with result 4, no resources,
  // and cid 0x40 carries on undisturbed.
  on_btu([&] { fake_->peer_connect(AVDT_PSM, kPeer, 9); });
  EXPECT_EQ(calls(), std::vector<std::string>{"connect_rsp cid=0x0041 id=9 result=4 status=0"});
  complete_open(0x40);
  ASSERT_EQ(g_events.size(), 1u);
  EXPECT_EQ(g_events[0].event, AVDT_CONNECT_IND_EVT);
  // A Connect on the open link tells the caller again, with the role the channel opened with.
  on_btu([&] { r = AVDT_ConnectReq(kPeer, 0, record); });
  EXPECT_EQ(r, AVDT_SUCCESS);
  ASSERT_EQ(g_events.size(), 2u);
  EXPECT_EQ(g_events[1].event, AVDT_CONNECT_IND_EVT);
  EXPECT_EQ(g_events[1].err_param, 0);
}

TEST_F(AvdtLink, DiscoverWhileClosingReopens) {
  on_btu([&] { AVDT_ConnectReq(kPeer, 0, record); });
  complete_open(0x40);
  on_btu([&] { AVDT_DisconnectReq(kPeer, nullptr); });
  EXPECT_EQ(ccb()->state, AVDT_CCB_CLOSING_ST);
  calls();
  // Accepted while the old channel is still closing, but no L2CAP call may follow until the
  // disconnection is confirmed.
  on_btu([&] { AVDT_DiscoverReq(kPeer, seps_, 4, record); });
  EXPECT_TRUE(calls().empty());
  g_events.clear();
  on_btu([&] { fake_->disconnect_cfm(0x40, 0); });
  EXPECT_TRUE(g_events.empty());  // the link stays for the queued Discover
  EXPECT_EQ(calls(), std::vector<std::string>{"connect psm=0x0019 cid=0x0041"});
  complete_open(0x41);
  EXPECT_EQ(fake_->take_sdus(0x41), std::vector<Bytes>{single(0, CMD, DISCOVER)});
}

TEST_F(AvdtLink, NoFreeChannelEntryRefuses) {
  on_btu([&] {
    // Makes every channel entry look taken, and by link 1 instead of link 0, so that neither a
    // free nor a matching entry is found.
    for (auto &t : avdt_cb.ad.tc_tbl) t.state = AVDT_AD_ST_IDLE, t.ccb_idx = 1, t.tcid = 3;
  });
  UINT16 cid = 0;
  on_btu([&] { cid = fake_->peer_connect(AVDT_PSM, kPeer, 2); });
  EXPECT_EQ(calls(), std::vector<std::string>{"connect_rsp cid=0x0040 id=2 result=4 status=0"});
  EXPECT_FALSE(ccb()->allocated);
  // As initiator the link hears of the refusal at once and reports the disconnection.
  on_btu([&] { AVDT_ConnectReq(kPeer, 0, record); });
  EXPECT_TRUE(calls().empty());
  ASSERT_EQ(g_events.size(), 1u);
  EXPECT_EQ(g_events[0].event, AVDT_DISCONNECT_IND_EVT);
  EXPECT_FALSE(ccb()->allocated);
  // Clears the invented entries before TearDown walks the links.
  on_btu([&] { avdt_ad_init(); });
  (void)cid;
}

TEST_F(AvdtLink, StartAndSuspendCommandsCheckedByTheLink) {
  on_btu([&] { AVDT_ConnectReq(kPeer, 0, record); });
  complete_open(0x40);
  tAVDT_SCB &scb = avdt_cb.scb[0];
  // The stream's state and its mask of unsupported commands are written directly, with no
  // configuration exchange. A reject carries the SEID and then the error: 0x31 for the wrong
  // state, 0x19 for a command the stream does not support.
  struct Row {
    const char *name;
    UINT8 state;
    UINT16 nsc;
    Bytes cmd;
    Bytes answer;
  } rows[] = {
      {"start_not_open", AVDT_SCB_CONF_ST, 0, single(1, CMD, START_SIG, {seid(1)}),
       single(1, REJ, START_SIG, {seid(1), 0x31})},
      {"start_open", AVDT_SCB_OPEN_ST, 0, single(2, CMD, START_SIG, {seid(1)}), single(2, ACC, START_SIG)},
      {"suspend_not_streaming", AVDT_SCB_OPEN_ST, 0, single(3, CMD, SUSPEND, {seid(1)}),
       single(3, REJ, SUSPEND, {seid(1), 0x31})},
      {"suspend_not_supported", AVDT_SCB_STREAM_ST, AVDT_NSC_SUSPEND, single(4, CMD, SUSPEND, {seid(1)}),
       single(4, REJ, SUSPEND, {seid(1), 0x19})},
      {"suspend_streaming", AVDT_SCB_STREAM_ST, 0, single(5, CMD, SUSPEND, {seid(1)}), single(5, ACC, SUSPEND)},
  };
  for (const Row &r : rows) {
    on_btu([&] {
      // Set again for each row, because an accepted command may have changed the stream.
      scb.p_ccb = ccb();
      scb.state = r.state;
      scb.cs.nsc_mask = r.nsc;
    });
    peer(0x40, r.cmd);
    EXPECT_EQ(fake_->take_sdus(0x40), std::vector<Bytes>{r.answer}) << r.name;
  }
  // The stream must not keep pointing at a link entry that TearDown gives back.
  on_btu([&] { scb.p_ccb = nullptr; });
}

}  // namespace
}  // namespace avdt_test
