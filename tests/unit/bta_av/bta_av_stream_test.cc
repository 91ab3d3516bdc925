// The stream state machine: opening as initiator and as acceptor, closing, protection,
// the signalling links, the collision timer and role switches; peer counts beyond the tables.
#include <algorithm>

#include "bta_av_fixture.h"

namespace av_test {
namespace {

// Starting, opening and closing a stream also records L2CA_ link-policy and flush calls. Tests
// that compare the whole recorded list drop those entries here, so the remaining calls and events
// still have to match in number and order.
V without_policy(const V &calls) {
  V out;
  for (const std::string &c : calls)
    if (c.rfind("L2CA_", 0) != 0) out.push_back(c);
  return out;
}

// The next state of every row, events 0x1209 .. 0x122A left to right, as the design's table
// has them (0 INIT, 1 INCOMING, 2 OPENING, 3 OPEN, 4 RCFG, 5 CLOSING).
TEST(AvStreamTable, NextStatesAsDesigned) {
  // Each string holds one digit per event, so position i stands for event 0x1209 + i. In the INIT
  // row the leading 2 sends 0x1209 to OPENING, and the last digit, 1, sends 0x122A to INCOMING. A
  // new event needs a digit in all six strings at the same position.
  const char *const want[BTA_AV_NUM_SST] = {
      "2000000000000000000000000000000001",  // INIT
      "1511111111011111131110111111110111",  // INCOMING
      "2522222222220252535222122222220222",  // OPENING
      "3533433333333333333330333333330333",  // OPEN
      "4544444444444404034444444444444444",  // RCFG
      "5555555555500555555555555555550555",  // CLOSING
  };
  for (UINT8 st = 0; st < BTA_AV_NUM_SST; ++st) {
    std::string got;
    // Column 2 of a table row is the next state. Adding it to '0' gives one character only because
    // the states stay below 10.
    for (UINT16 row = 0; row < BTA_AV_NUM_SSM_EVT; ++row) got += static_cast<char>('0' + bta_av_sst_tbl[st][row][2]);
    EXPECT_EQ(got, want[st]) << "state " << int(st);
  }
}

// Walks one open through its stages. Each reply is fed in by hand, and take() is checked after it,
// so a request sent too early or twice fails at the stage where it happens.
TEST_F(AvTest, OpenAsInitiatorRunsSdpDiscoverCapabilitiesAndOpen) {
  ready();
  BTA_AvOpen(kPeer, 0x41, FALSE, 0);
  ASSERT_TRUE(rig_.settle());
  EXPECT_EQ(rig_.take(), V{"A2D_FindService 0x110B " + kPeerHex + " db 1000 0x0001 0x0004 0x0009"});
  EXPECT_EQ(scb()->state, BTA_AV_OPENING_SST);
  av_.sdp(true, 0x0103);
  ASSERT_TRUE(rig_.settle());
  EXPECT_EQ(rig_.take(), V{"AVDT_ConnectReq " + kPeerHex + " sec 0"});
  tAVDT_CTRL up{};
  stream(0, AVDT_CONNECT_IND_EVT, &up);
  EXPECT_EQ(rig_.take(), V{"AVDT_DiscoverReq " + kPeerHex + " max 20"});
  // A source, a sink in use, a video sink, then two free audio sinks.
  discover(0, {{0, 1, 0, AVDT_TSEP_SRC}, {1, 2, 0, AVDT_TSEP_SNK}, {0, 3, 1, AVDT_TSEP_SNK}, {0, 4, 0, AVDT_TSEP_SNK},
               {0, 5, 0, AVDT_TSEP_SNK}});
  // Of the five end points only seids 4 and 5 are free audio sinks, hence the count of 2 and the
  // first capability request going to seid 4.
  EXPECT_EQ(rig_.take(), (V{"co disc_res 0x41 5 2", "AVDT_GetAllCapReq seid 4"}));
  // The first sink's codec is refused by the call-out: the next one is asked.
  av_.getcfg_result = 13;
  getcap(0, {6, 0, 0, 0x10, 0x15, 2, 53});
  EXPECT_EQ(rig_.take(), (V{"co getcfg 0x41 type 0 seid 4", "AVDT_GetAllCapReq seid 5"}));
  av_.getcfg_result = 0;
  getcap(0, {6, 0, 0, 0xFF, 0xFF, 2, 250}, AVDT_PSC_TRANS | AVDT_PSC_REPORT);
  // The peer offered every SBC value and a bitpool up to 250. The open carries the single chosen
  // set 0x21 0x15 with bitpool 2 to 53 (0x35), and psc 2 leaves out the reporting that the peer
  // also offered.
  EXPECT_EQ(rig_.take(), (V{"co getcfg 0x41 type 0 seid 5", "AVDT_OpenReq 1 seid 5 psc 2 codec 06 00 00 21 15 02 35"}));
  EXPECT_EQ(scb()->p_cap, nullptr);
  opened(0, 895);
  // The peer's 895 becomes a stream_mtu of 883, 12 less. The call-out is given 668, the MTU the
  // stream was created with, because it is the smaller of the two.
  EXPECT_EQ(without_policy(rig_.take()), (V{"co open 0x41 type 0 mtu 668", "OPEN_EVT hndl 0x41 " + kPeerHex + " status 0 starting 0 edr 0"}));
  EXPECT_EQ(scb()->state, BTA_AV_OPEN_SST);
  EXPECT_EQ(scb()->stream_mtu, 883);
  EXPECT_EQ(bta_av_cb.conn_audio, 0x01);
  EXPECT_EQ(bta_av_cb.audio_open_cnt, 1);
  // The two masks number their bits differently: block 0 is bit 0 in conn_audio but bit 1 in
  // conn_msk.
  EXPECT_EQ(bta_av_cb.lcb[0].conn_msk, 0x02);
}

// Whatever stage fails, the application must get exactly one kind of answer, an OPEN_EVT with a
// non-zero status, and the block must be back in INIT and ready for another open.
TEST_F(AvTest, OpenFailuresReportTheirStatus) {
  struct Row {
    const char *what;
    int step;  // 0 SDP fails, 1 Discover finds nothing, 2 the link goes down while opening
    UINT8 status;
  };
  for (const Row &r : {Row{"sdp", 0, 2}, Row{"discover", 1, 3}, Row{"link down", 2, 3}}) {
    ready();
    BTA_AvOpen(kPeer, 0x41, FALSE, 0);
    ASSERT_TRUE(rig_.settle());
    if (r.step == 0) {
      av_.sdp(false);
    } else {
      av_.sdp(true);
      tAVDT_CTRL up{};
      stream(0, AVDT_CONNECT_IND_EVT, &up);
      if (r.step == 1) {
        // An empty Discover result alone does not finish the attempt in this test: the link-down
        // event follows it, as in the last row.
        discover(0, {});
        tAVDT_CTRL down{};
        stream(0, AVDT_DISCONNECT_IND_EVT, &down);
      } else {
        tAVDT_CTRL down{};
        stream(0, AVDT_DISCONNECT_IND_EVT, &down);
      }
    }
    ASSERT_TRUE(rig_.settle());
    const V calls = rig_.take();
    char want[96];
    std::snprintf(want, sizeof(want), "OPEN_EVT hndl 0x41 %s status %u starting 0 edr 0", kPeerHex.c_str(), r.status);
    // The event is searched for rather than compared as a whole list, since the three failures
    // leave different calls around it.
    EXPECT_NE(std::find(calls.begin(), calls.end(), want), calls.end()) << r.what;
    EXPECT_EQ(scb()->state, BTA_AV_INIT_SST) << r.what;
    EXPECT_EQ(scb()->open_status, 0) << r.what;
  }
}

// A closing stream must end with the signalling link taken down, whether or not the peer confirms
// the close. Both passes therefore expect the same disconnect request and the same clean-up after
// it.
TEST_F(AvTest, CloseEndsAtTheLinkDownAndAnUnconfirmedCloseAt4s) {
  for (bool confirmed : {true, false}) {
    ready();
    open_stream();
    BTA_AvClose(0x41);
    ASSERT_TRUE(rig_.settle());
    EXPECT_EQ(without_policy(rig_.take()), V{"AVDT_CloseReq 1"});
    EXPECT_EQ(scb()->state, BTA_AV_CLOSING_SST);
    if (confirmed) {
      tAVDT_CTRL d{};
      stream(0, AVDT_CLOSE_CFM_EVT, &d);
    } else {
      // A tick is a tenth of a second. After 39 ticks (3.9 s) nothing may have happened; two more
      // pass the 4 s limit and the disconnect goes out without a confirmation.
      ASSERT_TRUE(rig_.tick(39));
      EXPECT_EQ(without_policy(rig_.take()), V{});
      ASSERT_TRUE(rig_.tick(2));
    }
    EXPECT_EQ(without_policy(rig_.take()), V{"AVDT_DisconnectReq " + kPeerHex}) << confirmed;
    // The link's own callback is told first and then the stream's, and only after both are the
    // connection masks expected to be empty.
    link(AVDT_DISCONNECT_IND_EVT, 0);
    tAVDT_CTRL d{};
    stream(0, AVDT_DISCONNECT_IND_EVT, &d);
    EXPECT_EQ(without_policy(rig_.take()), (V{"co close 0x41 mtu 668", "CLOSE_EVT hndl 0x41"}));
    EXPECT_EQ(scb()->state, BTA_AV_INIT_SST);
    EXPECT_EQ(bta_av_cb.conn_audio, 0);
    EXPECT_EQ(bta_av_cb.conn_lcb, 0);
  }
}

// The requested services are compared with those the stream was registered with, before the codec
// is passed on. With several mismatches the first category is reported: reporting and multiplexing
// together give 2, not 6.
TEST_F(AvTest, ConfigurationIndicationIsCheckedAgainstOurServices) {
  struct Row {
    UINT16 psc;
    UINT8 num_codec;
    tBTA_AV_FEAT features;
    V calls;
  };
  const Row rows[] = {
      {AVDT_PSC_TRANS, 1, 0, {"co setcfg 65 type 0 seid 5 06 00 00 21 15 02 35"}},
      // Delay reporting alone is not compared.
      {AVDT_PSC_TRANS | AVDT_PSC_DELAY_RPT, 1, 0, {"co setcfg 65 type 0 seid 5 06 00 00 21 15 02 35"}},
      // Reporting on a stream registered without it: refused with its category.
      {AVDT_PSC_TRANS | AVDT_PSC_REPORT, 1, 0, {"AVDT_ConfigRsp 1 label 3 err 0x29 cat 2"}},
      {AVDT_PSC_TRANS | AVDT_PSC_REPORT, 1, BTA_AV_FEAT_REPORT, {"co setcfg 65 type 0 seid 5 06 00 00 21 15 02 35"}},
      {AVDT_PSC_TRANS | AVDT_PSC_MUX, 1, 0, {"AVDT_ConfigRsp 1 label 3 err 0x29 cat 6"}},
      {AVDT_PSC_TRANS | AVDT_PSC_REPORT | AVDT_PSC_MUX, 1, 0, {"AVDT_ConfigRsp 1 label 3 err 0x29 cat 2"}},
      // No codec element.
      {AVDT_PSC_TRANS, 0, 0, {"AVDT_ConfigRsp 1 label 3 err 0x29 cat 7"}},
  };
  for (const Row &r : rows) {
    ready(r.features);
    link(AVDT_CONNECT_IND_EVT, 1);
    ASSERT_EQ(scb()->state, BTA_AV_INCOMING_SST);
    rig_.take();
    config_ind(0, r.psc, r.num_codec);
    EXPECT_EQ(without_policy(rig_.take()), r.calls) << std::hex << r.psc;
    // A configuration handed to the call-out leaves the block in INCOMING, waiting for
    // bta_av_ci_setconfig. A refusal is answered at once and returns the block to INIT.
    EXPECT_EQ(scb()->state, r.calls[0].rfind("co", 0) == 0 ? BTA_AV_INCOMING_SST : BTA_AV_INIT_SST);
  }
}

// No link indication comes first here, so the block is still in INIT. The refusal must carry the
// label of the indication (3) to match the peer's request, and the application is told through
// REJECT_EVT.
TEST_F(AvTest, ConfigurationIndicationOutsideIncomingIsRefusedBadState) {
  ready();
  config_ind(0, AVDT_PSC_TRANS);
  EXPECT_EQ(rig_.take(), (V{"AVDT_ConfigRsp 1 label 3 err 0x31 cat 0", "REJECT_EVT " + kPeerHex + " hndl 0x41"}));
  EXPECT_EQ(scb()->state, BTA_AV_INIT_SST);
}

TEST_F(AvTest, AcceptorCollectsThePeersCapabilitiesAndOpens) {
  ready();
  link(AVDT_CONNECT_IND_EVT, 1);
  EXPECT_EQ(rig_.take(), V{"PENDING_EVT " + kPeerHex});
  config_ind(0, AVDT_PSC_TRANS);
  rig_.take();
  // The glue accepts and names two more sinks of the peer.
  const UINT8 seids[] = {7, 9};
  // The peer's configuring end point, seid 5, takes the first table entry and the two seids given
  // here follow it, which makes the 3 in disc_res.
  bta_av_ci_setconfig(0x41, 0, 0, 2, seids, FALSE);
  ASSERT_TRUE(rig_.settle());
  EXPECT_EQ(rig_.take(), (V{"AVDT_ConfigRsp 1 label 3 err 0x0 cat 0", "co disc_res 0x41 3 3", "AVDT_GetCapReq seid 5"}));
  // This bit stays set while capabilities are being collected. The stream may open meanwhile, but
  // the collection goes on until the last answer clears the bit.
  EXPECT_EQ(scb()->wait, BTA_AV_WAIT_ACP_CAPS_ON);
  tAVDT_CTRL o{};
  o.open_ind.peer_mtu = 672;
  stream(0, AVDT_OPEN_IND_EVT, &o);
  // Here 672 less 12 is 660, below the stream's own 668, so the peer's side sets the limit.
  EXPECT_EQ(without_policy(rig_.take()), (V{"co open 0x41 type 0 mtu 660", "OPEN_EVT hndl 0x41 " + kPeerHex + " status 0 starting 0 edr 0"}));
  // The answers lag one behind the loop value: the first belongs to seid 5, already requested
  // above, and the second to seid 7. The answer for seid 9 comes after the loop.
  for (UINT8 seid : {7, 9}) {
    getcap(0, {6, 0, 0, 0xFF, 0xFF, 2, 250});
    const V calls = rig_.take();
    ASSERT_GE(calls.size(), 1u);
    EXPECT_EQ(calls[0], "co getcfg 0x41 type 0 seid " + std::to_string(seid == 7 ? 5 : 7));
  }
  getcap(0, {6, 0, 0, 0xFF, 0xFF, 2, 250});
  EXPECT_EQ(rig_.take(), V{"co getcfg 0x41 type 0 seid 9"});
  EXPECT_EQ(scb()->wait, 0);
  EXPECT_EQ(scb()->state, BTA_AV_OPEN_SST);
}

// Both counts come from outside the module, so each has to be cut before the table of 20 end
// points is filled.
TEST_F(AvTest, SetConfigCallInCountsAreCutToTheTable) {
  ready();
  link(AVDT_CONNECT_IND_EVT, 1);
  config_ind(0, AVDT_PSC_TRANS);
  rig_.take();
  std::vector<UINT8> seids(40);
  for (size_t i = 0; i < seids.size(); ++i) seids[i] = static_cast<UINT8>(10 + i);
  tree_.clear_log();
  bta_av_ci_setconfig(0x41, 0, 0, static_cast<UINT8>(seids.size()), seids.data(), FALSE);
  ASSERT_TRUE(rig_.settle());
  EXPECT_EQ(scb()->num_seps, BTA_AV_NUM_SEPS);
  // Entry 0 belongs to the configuring end point, leaving room for 19 of the 40. Entry 19 is
  // therefore seids[18], which is 10 + 18 = 28.
  EXPECT_EQ(scb()->sep_info[19].seid, 28);
  EXPECT_TRUE(tree_.log_contains("40 SEIDs cut to 19"));
  // A Discover result claiming more end points than the table holds.
  tree_.clear_log();
  // The state is set directly so that the Discover result is handled as part of an open, without
  // running the earlier stages again.
  rig_.on_btu([this] { scb()->state = BTA_AV_OPENING_SST; });
  discover(0, {}, 200);
  EXPECT_EQ(scb()->num_seps, BTA_AV_NUM_SEPS);
  EXPECT_TRUE(tree_.log_contains("num_seps 200 cut to 20"));
}

// The state decides before the feature does: in CLOSING both rows get 0x31. In INCOMING the
// feature either passes the request to the application, with no response sent yet, or refuses it
// with 0x19.
TEST_F(AvTest, SecurityAnsweredByTheProtectionFeature) {
  struct Row {
    tBTA_AV_FEAT features;
    UINT8 state;
    V calls;
  };
  const Row rows[] = {
      {BTA_AV_FEAT_PROTECT, BTA_AV_INCOMING_SST, {"PROTECT_REQ_EVT hndl 0x41 len 400"}},
      {0, BTA_AV_INCOMING_SST, {"AVDT_SecurityRsp 1 label 6 err 0x19 len 0"}},
      {BTA_AV_FEAT_PROTECT, BTA_AV_CLOSING_SST, {"AVDT_SecurityRsp 1 label 6 err 0x31 len 0"}},
      {0, BTA_AV_CLOSING_SST, {"AVDT_SecurityRsp 1 label 6 err 0x31 len 0"}},
  };
  for (const Row &r : rows) {
    ready(r.features);
    rig_.on_btu([&] { scb()->state = r.state; });
    // More security data than a stream message keeps: 400 bytes reach the application.
    std::vector<UINT8> data(500, 0xA5);
    tAVDT_CTRL d{};
    d.hdr.label = 6;
    d.security_ind.p_data = data.data();
    d.security_ind.len = static_cast<UINT16>(data.size());
    stream(0, AVDT_SECURITY_IND_EVT, &d);
    EXPECT_EQ(rig_.take(), r.calls) << r.features << " " << int(r.state);
  }
}

TEST_F(AvTest, PendingNoticeAtOnceAndEvery8sUntilAStreamOpens) {
  ready();
  link(AVDT_CONNECT_IND_EVT, 1);
  EXPECT_EQ(rig_.take(), V{"PENDING_EVT " + kPeerHex});
  // The interval is 80 ticks. 79 give nothing, the 81st is past the first repeat, and 80 more
  // reach the second.
  ASSERT_TRUE(rig_.tick(79));
  EXPECT_EQ(rig_.take(), V{});
  ASSERT_TRUE(rig_.tick(2));
  EXPECT_EQ(rig_.take(), V{"PENDING_EVT " + kPeerHex});
  ASSERT_TRUE(rig_.tick(80));
  EXPECT_EQ(rig_.take(), V{"PENDING_EVT " + kPeerHex});
  // The peer configures: the signalling timer stops.
  config_ind(0, AVDT_PSC_TRANS);
  bta_av_ci_setconfig(0x41, 0, 0, 0, nullptr, FALSE);
  ASSERT_TRUE(rig_.settle());
  rig_.take();
  // 100 ticks are longer than one 80-tick interval, so a timer left running would show a notice
  // here.
  ASSERT_TRUE(rig_.tick(100));
  EXPECT_EQ(rig_.take(), V{});
}

// Both sides may open at the same moment. An open made while the collision timer runs is only
// noted in coll_mask, and the timer's expiry starts it.
TEST_F(AvTest, OpenWithin2sOfAPeersLinkIsHeldThenRun) {
  ready();
  link(AVDT_CONNECT_IND_EVT, 1);
  rig_.take();
  ASSERT_TRUE(rig_.tick(5));
  BTA_AvOpen(kPeer, 0x41, FALSE, 0);
  ASSERT_TRUE(rig_.settle());
  EXPECT_EQ(rig_.take(), V{});
  EXPECT_EQ(scb()->coll_mask, BTA_AV_COLL_INC_TMR | BTA_AV_COLL_API_CALLED);
  // 5 + 16 = 21 ticks since the link came up, just past the 2 s limit of 20.
  ASSERT_TRUE(rig_.tick(16));
  EXPECT_EQ(rig_.take(), V{"A2D_FindService 0x110B " + kPeerHex + " db 1000 0x0001 0x0004 0x0009"});
  EXPECT_EQ(scb()->state, BTA_AV_OPENING_SST);
  EXPECT_EQ(scb()->coll_mask, 0);
}

// Only enable() runs, without reg(), so no stream block exists to take the link. It must be
// disconnected rather than left up without an owner.
TEST_F(AvTest, IncomingLinkWithoutABlockIsDisconnected) {
  enable();
  rig_.take();
  tree_.clear_log();
  rig_.on_btu([] {
    tAVDT_CTRL d{};
    d.hdr.err_param = 1;
    BD_ADDR a;
    std::memcpy(a, kPeer, BD_ADDR_LEN);
    bta_av_conn_cback(0, a, AVDT_CONNECT_IND_EVT, &d);
  });
  EXPECT_EQ(rig_.take(), V{"AVDT_DisconnectReq " + kPeerHex + " no cback"});
  EXPECT_TRUE(tree_.log_contains("av scb not available for avdt connection"));
}

// An open that needs a role switch on another link is parked under q_tag until the role result
// arrives. Results 0 and 2 let it go on to SDP; 0x11 ends it with an OPEN_EVT of status 5.
TEST_F(AvTest, RoleChangeReleasesAWaitingOpen) {
  struct Row {
    UINT8 hci_status;
    const char *expect;
  };
  for (const Row &r : {Row{0, "A2D_FindService"}, Row{2, "A2D_FindService"}, Row{0x11, "OPEN_EVT hndl 0x42"}}) {
    ready(BTA_AV_FEAT_MASTER);
    reg();
    rig_.take();
    // Block 0 streams to kPeer, where this side is slave: opening block 1 asks for master first.
    rig_.on_btu([this] {
      std::memcpy(scb(0)->peer_addr, kPeer, BD_ADDR_LEN);
      bta_av_cb.conn_audio = 0x01;
    });
    av_.role = 1;
    BTA_AvOpen(kPeer2, 0x42, FALSE, 0);
    ASSERT_TRUE(rig_.settle());
    EXPECT_EQ(without_policy(rig_.take()), V{"BTM_SwitchRole " + kPeerHex + " 0"});
    EXPECT_EQ(scb(1)->q_tag, BTA_AV_Q_TAG_OPEN);
    // rs_idx is the waiting block's index plus one, so block 1 gives 2 and zero means that no
    // block is waiting.
    EXPECT_EQ(bta_av_cb.rs_idx, 2);
    av_.role = 0;
    rig_.on_btu([&] { bta_av_sys_rs_cback(BTA_SYS_ROLE_CHANGE, 0, r.hci_status, kPeer); });
    const V calls = rig_.take();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().rfind(r.expect, 0), 0u) << int(r.hci_status) << " " << calls.back();
    if (r.hci_status == 0x11) {
      EXPECT_NE(calls.back().find("status 5"), std::string::npos);
    }
    EXPECT_EQ(bta_av_cb.rs_idx, 0);
    // Block 0 was only marked as streaming by hand, so the mark is removed by hand before the next
    // row sets up again.
    rig_.on_btu([] { bta_av_cb.conn_audio = 0; });
  }
}

}  // namespace
}  // namespace av_test
