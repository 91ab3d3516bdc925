// BNEP connections over the fake L2CAP: registration, the address poll, both directions of
// set-up with their security checks, the configuration's MTU rule, setup answers and the
// time-outs of setup and filter requests.
#include "bnep_fixture.h"

using namespace bnep_test;

namespace {
using Lines = std::vector<std::string>;
}

// Before registration a connect is refused and L2CAP knows nothing of the PSM. Failed
// registrations must not change that, and deregistering takes the entry away again.
TEST_F(BnepTest, UnregisteredLayerRefusesAndRegistersPsm15OnlyWhenAsked) {
  tBT_UUID s = uuid16(0x1115), d = uuid16(0x1116);
  UINT16 h = 0, r = 0;
  on_btu([&] { r = BNEP_Connect(kPeer, &s, &d, &h); });
  EXPECT_EQ(r, BNEP_WRONG_STATE);
  EXPECT_EQ(l2_->app(BNEP_PSM), nullptr);
  // Registering without a state callback is refused with the same result as passing no structure
  // at all.
  tBNEP_REGISTER no_state{};
  on_btu([&] { r = BNEP_Register(&no_state); });
  EXPECT_EQ(r, BNEP_SECURITY_FAIL);
  on_btu([&] { r = BNEP_Register(nullptr); });
  EXPECT_EQ(r, BNEP_SECURITY_FAIL);
  register_user();
  ASSERT_NE(l2_->app(BNEP_PSM), nullptr);
  on_btu([] { BNEP_Deregister(); });
  EXPECT_EQ(l2_->app(BNEP_PSM), nullptr);
}

TEST_F(BnepTest, LocalAddressIsKnownAfterThePoll) {
  ASSERT_NE(BNEP_GetMyBdAddr(), nullptr);
  EXPECT_EQ(addr(BNEP_GetMyBdAddr()), "4455");
  // Initialising again forgets the address, so the getter returns null until the poll has had its
  // time.
  on_btu([] { BNEP_Init(); });
  EXPECT_EQ(BNEP_GetMyBdAddr(), nullptr);
  EXPECT_EQ(BNEP_SetTraceLevel(BT_TRACE_LEVEL_READ), BT_TRACE_LEVEL_WARNING);
  seconds(2);
  EXPECT_NE(BNEP_GetMyBdAddr(), nullptr);
}

TEST_F(BnepTest, OutgoingConnectionSetsUpWithTheTwoRoles) {
  register_user();
  UINT16 cid = 0;
  UINT16 h = open_out(&cid);
  EXPECT_EQ(h, 1);
  // The security check runs once, before the setup request goes out. Its channel 4373 is 0x1115,
  // the local role, and the incoming test sees the same number.
  EXPECT_EQ(mx_->take_calls(), (Lines{"access orig=1 psm=0x000f proto=5 chan=4373 -> grant"}));
  const tL2CAP_CFG_INFO *req = l2_->config_req_of(cid);
  ASSERT_NE(req, nullptr);
  EXPECT_TRUE(req->mtu_present && req->mtu == 1691 && req->flush_to_present && req->flush_to == 0xFFFF);
  // Control packet 01, setup request 01, UUID size 02, then the destination role 1116 ahead of the
  // source role 1115, the reverse of the order in which BNEP_Connect takes them.
  EXPECT_EQ(sdus(cid), (Lines{"01010211161115"}));
  // The user hears nothing until the peer's response arrives; sending the request is not yet a
  // connection.
  EXPECT_TRUE(g_events.empty());
  peer_sends(cid, "01020000");
  EXPECT_EQ(g_events, (Lines{"state h=1 0001 r=0 rc=0"}));
  tBNEP_STATUS st{};
  EXPECT_EQ(BNEP_GetStatus(h, &st), BNEP_SUCCESS);
  EXPECT_EQ(st.rem_mtu_size, 1691);
  EXPECT_EQ(st.l2cap_cid, cid);
  EXPECT_EQ(BNEP_GetStatus(h, nullptr), BNEP_NO_RESOURCES);
  // Handles count from 1, one above the block's index, so handle 1 is bcb[0]; 8 lies outside the
  // range.
  EXPECT_EQ(BNEP_GetStatus(8, &st), BNEP_WRONG_HANDLE);
}

TEST_F(BnepTest, ConnectRefusals) {
  register_user();
  tBT_UUID two = uuid16(0x1115), four{};
  // A four-byte UUID against a two-byte one. The setup request has a single size field for both
  // roles, so the sizes have to agree.
  four.len = 4;
  four.uu.uuid32 = 0x1116;
  UINT16 h = 0, r = 0;
  on_btu([&] { r = BNEP_Connect(kPeer, &two, &four, &h); });
  EXPECT_EQ(r, BNEP_CONN_FAILED_UUID_SIZE);
  // A connection not yet up to the same peer.
  UINT16 cid = 0;
  tBT_UUID d = uuid16(0x1116);
  on_btu([&] { r = BNEP_Connect(kPeer, &two, &d, &h); });
  ASSERT_EQ(r, BNEP_SUCCESS);
  // Taken from the block itself, because no event has been reported for this connection yet; the
  // failed confirmation at the end needs it.
  cid = bnep_cb.bcb[0].l2cap_cid;
  on_btu([&] { r = BNEP_Connect(kPeer, &two, &d, &h); });
  EXPECT_EQ(r, BNEP_WRONG_STATE);
  // L2CAP refuses: result 5 both ways, block freed.
  clear();
  l2_->refuse_next_connect();
  on_btu([&] { r = BNEP_Connect(kOther, &two, &d, &h); });
  EXPECT_EQ(r, BNEP_CONN_FAILED);
  EXPECT_EQ(g_events, (Lines{"state h=2 0002 r=5 rc=0"}));
  EXPECT_EQ(bnep_cb.bcb[1].con_state, BNEP_STATE_IDLE);
  // A failed connect confirmation reports 5.
  clear();
  on_btu([&] { l2_->connect_cfm(cid, 4); });
  EXPECT_EQ(g_events, (Lines{"state h=1 0001 r=5 rc=0"}));
}

// The configuration accepts an MTU of 1691 or more. Anything lower, 0 included, is refused, and
// the answer names the value wanted; an accepted request is answered without an MTU.
TEST_F(BnepTest, PeerMtuBelow1691IsAnsweredWith1691) {
  register_user();
  struct Case {
    UINT16 mtu;
    UINT16 result;
    bool mtu_in_answer;
  };
  const Case cases[] = {{1690, L2CAP_CFG_UNACCEPTABLE_PARAMS, true}, {0, L2CAP_CFG_UNACCEPTABLE_PARAMS, true},
                        {1691, L2CAP_CFG_OK, false}, {2000, L2CAP_CFG_OK, false}};
  for (const Case &c : cases) {
    UINT16 cid = 0;
    on_btu([&] { cid = l2_->peer_connect(BNEP_PSM, kPeer, 1); });
    on_btu([&] { l2_->config_ind(cid, cfg(c.mtu)); });
    const tL2CAP_CFG_INFO *rsp = l2_->config_rsp_of(cid);
    ASSERT_NE(rsp, nullptr);
    EXPECT_EQ(rsp->result, c.result) << c.mtu;
    EXPECT_EQ(static_cast<bool>(rsp->mtu_present), c.mtu_in_answer) << c.mtu;
    if (c.mtu_in_answer) {
      EXPECT_EQ(rsp->mtu, 1691);
    }
    EXPECT_FALSE(rsp->flush_to_present);
    // Ends the connection, so the next case starts without one to the same peer.
    on_btu([&] { l2_->disconnect_ind(cid, true); });
  }
}

TEST_F(BnepTest, IncomingSetupThroughSecurityAndTheUsersAnswer) {
  register_user();
  UINT16 cid = 0;
  UINT16 h = connected_in(&cid);
  EXPECT_EQ(mx_->take_calls(), (Lines{"access orig=0 psm=0x000f proto=5 chan=4373 -> grant"}));
  EXPECT_EQ(g_events, (Lines{"ind h=1 rem=2:0x1116 loc=2:0x1115 rc=0"}));
  // Nothing is sent while the user has not answered, since the answer decides the response code.
  EXPECT_TRUE(sdus(cid).empty());
  clear();
  UINT16 r = 0;
  on_btu([&] { r = BNEP_ConnectResp(h, BNEP_SUCCESS); });
  EXPECT_EQ(r, BNEP_SUCCESS);
  EXPECT_EQ(sdus(cid), (Lines{"01020000"}));
  EXPECT_EQ(g_events, (Lines{"state h=1 0001 r=0 rc=0"}));
  // The setup has been answered, so there is nothing left to respond to and a second answer is
  // refused.
  on_btu([&] { r = BNEP_ConnectResp(h, BNEP_SUCCESS); });
  EXPECT_EQ(r, BNEP_WRONG_STATE);
  // The peer disconnects a connected block: result 1.
  clear();
  on_btu([&] { l2_->disconnect_ind(cid, true); });
  EXPECT_EQ(g_events, (Lines{"state h=1 0001 r=1 rc=0"}));
}

// The user's refusals and the setup requests BNEP itself refuses, on the wire.
TEST_F(BnepTest, SetupAnswersOnTheWire) {
  register_user();
  struct Case {
    const char *setup;
    int answer;  // the user's, -1: none asked
    const char *wire;
  };
  // The user's result picks the code on the wire: a refused destination role gives 1, a refused
  // source role 2, a wrong UUID size 3 and other failures 4. The last two setups carry the same
  // roles as four-byte and sixteen-byte UUIDs and must be accepted like the short form.
  const Case cases[] = {
      {"0101021115 1116", BNEP_SUCCESS, "01020000"},
      {"0101021115 1116", BNEP_CONN_FAILED_SRC_UUID, "01020002"},
      {"0101021115 1116", BNEP_CONN_FAILED_DST_UUID, "01020001"},
      {"0101021115 1116", BNEP_CONN_FAILED_UUID_SIZE, "01020003"},
      {"0101021115 1116", BNEP_CONN_FAILED, "01020004"},
      {"010103111500 111600", -1, "01020003"},  // UUID size 3
      {"01010400001115 00001116", BNEP_SUCCESS, "01020000"},
      {"01011000001116000010008000 00805F9B34FB 00001115000010008000 00805F9B34FB", BNEP_SUCCESS, "01020000"},
  };
  for (const Case &c : cases) {
    clear();
    auto_answer = c.answer;
    UINT16 cid = 0;
    connected_in(&cid, c.setup);
    EXPECT_EQ(sdus(cid), (Lines{c.wire})) << c.setup << " " << c.answer;
    on_btu([&] { l2_->disconnect_ind(cid, true); });
  }
  auto_answer = -1;
}

TEST_F(BnepTest, SetupRequestBeforeConfigurationOrToTheOriginatorIsNotAllowed) {
  register_user();
  UINT16 cid = 0;
  on_btu([&] { cid = l2_->peer_connect(BNEP_PSM, kPeer, 1); });
  // The channel exists but is not configured yet, so the request is answered with not allowed and
  // the user is not asked.
  peer_sends(cid, "0101021115 1116");
  EXPECT_EQ(sdus(cid), (Lines{"01020004"}));
  UINT16 out = 0;
  open_out(&out, 0x1115, 0x1116, kOther);
  // Reading the sent packets also removes them. This drops our own setup request, so the check
  // below sees only the answer.
  sdus(out);
  peer_sends(out, "0101021115 1116");
  EXPECT_EQ(sdus(out), (Lines{"01020004"}));
}

// The two sides report a refusal differently: the originator's user gets result 15, while on the
// accepting side the peer gets code 4 and the user, who was never told of the connection, gets
// nothing.
TEST_F(BnepTest, RefusedSecurityEndsTheConnection) {
  register_user();
  mx_->set_mode(kit::FakeMxAccess::Mode::kRefuse);
  UINT16 cid = 0;
  open_out(&cid);
  EXPECT_EQ(g_events, (Lines{"state h=1 0001 r=15 rc=0"}));
  EXPECT_EQ(bnep_cb.bcb[0].con_state, BNEP_STATE_IDLE);
  clear();
  UINT16 in = 0;
  connected_in(&in);
  EXPECT_EQ(sdus(in), (Lines{"01020004"}));
  EXPECT_TRUE(g_events.empty());
  EXPECT_EQ(bnepu_find_bcb_by_cid(in), nullptr);
}

TEST_F(BnepTest, SetupRequestIsSentFourTimesThenTheConnectionFails) {
  register_user();
  UINT16 cid = 0;
  open_out(&cid);
  EXPECT_EQ(sdus(cid).size(), 1u);
  // The request goes out at 0, 20, 40 and 60 seconds, and the connection fails at 80. Waiting 19
  // seconds and then 1 shows that a repeat does not come early.
  for (int i = 0; i < 3; ++i) {
    seconds(19);
    EXPECT_TRUE(sdus(cid).empty()) << i;
    seconds(1);
    EXPECT_EQ(sdus(cid), (Lines{"01010211161115"})) << i;
  }
  // Drops the L2CAP calls made so far, so the disconnect below stands alone in the list.
  l2_->take_calls();
  EXPECT_TRUE(g_events.empty());
  seconds(20);
  EXPECT_EQ(g_events, (Lines{"state h=1 0001 r=5 rc=0"}));
  EXPECT_EQ(l2_->take_calls(), (Lines{"disconnect_req cid=0x0040"}));
}

TEST_F(BnepTest, AcceptorWaitingForTheSetupRequestGivesUpAfter200s) {
  register_user();
  UINT16 cid = 0;
  // Both directions are configured but no setup request follows, which leaves the acceptor
  // waiting.
  on_btu([&] {
    cid = l2_->peer_connect(BNEP_PSM, kPeer, 1);
    l2_->config_ind(cid, cfg(1691));
    l2_->config_cfm(cid, cfg(0));
  });
  l2_->take_calls();
  seconds(199);
  EXPECT_TRUE(l2_->take_calls().empty());
  seconds(1);
  EXPECT_EQ(l2_->take_calls(), (Lines{"disconnect_req cid=0x0040"}));
  EXPECT_TRUE(g_events.empty());  // not ours: no report
}

// Our protocol filters go out 4 times 10 s apart, then the connection closes with 12; the
// multicast ones the same. An answer stops it.
TEST_F(BnepTest, UnansweredFiltersAreSentFourTimesThenResult12) {
  register_user();
  const UINT16 start[] = {0x0800}, end[] = {0x0806};
  const UINT8 mstart[] = {0x01, 0x00, 0x5E, 0x00, 0x00, 0x00}, mend[] = {0x01, 0x00, 0x5E, 0x7F, 0xFF, 0xFF};
  for (bool multicast : {false, true}) {
    UINT16 cid = 0;
    UINT16 h = connected_out(&cid);
    UINT16 r = 0;
    on_btu([&] {
      r = multicast ? BNEP_SetMulticastFilters(h, 1, mstart, mend) : BNEP_SetProtocolFilters(h, 1, start, end);
    });
    ASSERT_EQ(r, BNEP_SUCCESS);
    // The two bytes after the type are the length of the ranges: 0004 for two protocol numbers of
    // two bytes, 000C for two addresses of six.
    const std::string wire = multicast ? "0105000C01005E00000001005E7FFFFF" : "0103000408000806";
    EXPECT_EQ(sdus(cid), (Lines{wire}));
    for (int i = 0; i < 3; ++i) {
      seconds(10);
      EXPECT_EQ(sdus(cid), (Lines{wire})) << i;
    }
    l2_->take_calls();
    seconds(10);
    EXPECT_EQ(g_events, (Lines{"state h=1 0001 r=12 rc=0"})) << multicast;
    // The second round may run on the next channel, so the expected number follows the cid. The
    // handle is 1 both times, because the block was freed in between.
    EXPECT_EQ(l2_->take_calls(), (Lines{"disconnect_req cid=" + std::string(cid == 0x40 ? "0x0040" : "0x0041")}));
    g_events.clear();
  }
  // Answered: the indication, and no time-out.
  UINT16 cid = 0;
  UINT16 h = connected_out(&cid);
  on_btu([&] { BNEP_SetProtocolFilters(h, 1, start, end); });
  sdus(cid);
  peer_sends(cid, "01040000");
  EXPECT_EQ(g_events, (Lines{"pfilt h=1 ind=0 r=0 n=0"}));
  // No ranges at all is a valid request, sent with length 0000, and is waited for like the others.
  on_btu([&] { BNEP_SetProtocolFilters(h, 0, nullptr, nullptr); });
  EXPECT_EQ(sdus(cid), (Lines{"01030000"}));
  peer_sends(cid, "01040003");
  // As long as four sendings 10 seconds apart would take, so silence here shows that even a
  // refusing answer stopped the timer.
  seconds(40);
  EXPECT_EQ(g_events, (Lines{"pfilt h=1 ind=0 r=0 n=0", "pfilt h=1 ind=0 r=12 n=0"}));
  EXPECT_EQ(sdus(cid).size(), 0u);
}

TEST_F(BnepTest, FilterApiChecks) {
  register_user();
  const UINT16 s[6] = {1, 2, 3, 4, 5, 6};
  UINT16 r = 0;
  on_btu([&] { r = BNEP_SetProtocolFilters(0, 1, s, s); });
  EXPECT_EQ(r, BNEP_WRONG_HANDLE);
  // Handle 1 is in range but has no connection yet, which makes this a wrong state and not a wrong
  // handle.
  on_btu([&] { r = BNEP_SetProtocolFilters(1, 1, s, s); });
  EXPECT_EQ(r, BNEP_WRONG_STATE);
  UINT16 cid = 0;
  UINT16 h = connected_out(&cid);
  on_btu([&] { r = BNEP_SetProtocolFilters(h, 1, nullptr, s); });
  EXPECT_EQ(r, BNEP_SET_FILTER_FAIL);
  on_btu([&] { r = BNEP_SetProtocolFilters(h, 6, s, s); });
  EXPECT_EQ(r, BNEP_TOO_MANY_FILTERS);
  // The count must be refused before the arrays are read: s has 12 bytes, and six addresses would
  // take 36.
  on_btu([&] { r = BNEP_SetMulticastFilters(h, 6, reinterpret_cast<const UINT8 *>(s), reinterpret_cast<const UINT8 *>(s)); });
  EXPECT_EQ(r, BNEP_TOO_MANY_FILTERS);
  EXPECT_TRUE(sdus(cid).empty());
}

// A second setup on a connected block: our role change, refused by the peer, restores the
// old roles; the peer's own, answered, reports a role change.
TEST_F(BnepTest, RoleChangeBothWays) {
  register_user();
  UINT16 cid = 0;
  UINT16 h = connected_out(&cid);
  tBT_UUID s = uuid16(0x1115), d = uuid16(0x1117);
  UINT16 h2 = 0, r = 0;
  // A connect to a peer that is already connected does not take a new block. It sends a setup
  // request on the existing channel and returns the same handle.
  on_btu([&] { r = BNEP_Connect(kPeer, &s, &d, &h2); });
  EXPECT_EQ(r, BNEP_SUCCESS);
  EXPECT_EQ(h2, h);
  EXPECT_EQ(sdus(cid), (Lines{"01010211171115"}));
  peer_sends(cid, "01020001");
  EXPECT_EQ(g_events, (Lines{"state h=1 0001 r=8 rc=1"}));
  EXPECT_EQ(bnep_cb.bcb[0].con_state, BNEP_STATE_CONNECTED);
  // The refused role 0x1117 must not stay in the block; the destination is again the one from the
  // first setup.
  EXPECT_EQ(bnep_cb.bcb[0].dst_uuid.uu.uuid16, 0x1116);
  clear();
  // The same roles again are simply answered.
  peer_sends(cid, "0101021115 1116");
  EXPECT_EQ(sdus(cid), (Lines{"01020000"}));
  EXPECT_TRUE(g_events.empty());
  auto_answer = BNEP_SUCCESS;
  // New roles from the peer do reach the user. The destination 1117 becomes our role and the
  // source 1115 the peer's, and both events carry rc=1 to mark a role change.
  peer_sends(cid, "0101021117 1115");
  EXPECT_EQ(g_events, (Lines{"ind h=1 rem=2:0x1115 loc=2:0x1117 rc=1", "state h=1 0001 r=0 rc=1"}));
  auto_answer = -1;
}
