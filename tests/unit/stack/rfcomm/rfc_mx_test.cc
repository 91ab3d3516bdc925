// The multiplexer: both roles through every state and timer, crossed connections, the
// command queue under congestion, FCoff and FCon, and closing a session.
#include <gtest/gtest.h>

#include "rfc_fixture.h"

namespace rfc_test {
namespace {

using Strings = std::vector<std::string>;

// Tests of one multiplexer block, driven from both sides: on_btu runs stack calls and L2CAP
// callbacks in the BTU task, peer() delivers the remote side's RFCOMM frames, and seconds() moves
// the clock. What comes out is read through l2c_calls(), sent() and calls(), which hand over what
// was recorded since they were last read, so each expectation covers just the step before it. The
// CIDs are exact because the fake numbers channels from 0x0040.
class RfcMx : public RfcTest {};

TEST_F(RfcMx, InitiatorOpensTheSession) {
  tRFC_MCB *m = nullptr;
  on_btu([&] {
    m = rfc_alloc_multiplexer_channel(kPeer, TRUE);
    RFCOMM_StartReq(m);
  });
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(l2c_calls(), (Strings{"connect psm=0x0003 cid=0x0040"}));
  EXPECT_EQ(m->state, RFC_MX_STATE_WAIT_CONN_CNF);
  // The fixture's cid_ names the channel for the callbacks and peer frames that follow, so it is
  // set before the first of them.
  cid_ = m->lcid;
  on_btu([&] { l2c_->connect_cfm(cid_, 0); });
  EXPECT_EQ(l2c_calls(), (Strings{"config_req cid=0x0040 mtu=1691"}));
  EXPECT_EQ(m->state, RFC_MX_STATE_CONFIGURE);
  // Configuration has two halves. Answering the peer's half yields only a config_rsp; the SABME
  // waits until our own request is confirmed too. The peer's MTU of 1691 leaves 1691 - 6 = 1685
  // for RFCOMM payload.
  on_btu([&] { l2c_->config_ind(cid_, cfg(1691)); });
  EXPECT_EQ(l2c_calls(), (Strings{"config_rsp cid=0x0040 result=0"}));
  EXPECT_EQ(m->peer_l2cap_mtu, 1685);
  on_btu([&] { l2c_->config_cfm(cid_, cfg(0)); });
  EXPECT_EQ(m->state, RFC_MX_STATE_SABME_WAIT_UA);
  // A SABME on DLCI 0: address 03 has the command bit of an initiator, 3F is SABM (2F) with the
  // poll bit 10, 01 is a length of zero, and 1C is the FCS.
  EXPECT_EQ(hxs(sent()), (Strings{"03 3F 01 1C"}));
  // The meaning of the C/R bit depends on who opened the session, so the fake peer's role is set
  // before it builds its UA.
  peer_.initiator = false;
  peer(peer_.ua(0));
  EXPECT_EQ(m->state, RFC_MX_STATE_CONNECTED);
  EXPECT_TRUE(m->is_initiator);
  EXPECT_TRUE(m->peer_ready);
  EXPECT_EQ(calls(), (Strings{"StartCnf 0"}));
}

TEST_F(RfcMx, ResponderAcceptsTheSession) {
  peer_.initiator = true;
  on_btu([&] { cid_ = l2c_->peer_connect(BT_PSM_RFCOMM, kPeer, 7); });
  EXPECT_EQ(l2c_calls(), (Strings{"connect_rsp cid=0x0040 id=7 result=0 status=0", "config_req cid=0x0040 mtu=1691"}));
  tRFC_MCB *m = mcb();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->state, RFC_MX_STATE_CONFIGURE);
  EXPECT_FALSE(m->is_initiator);
  // The peer's configuration without an MTU: L2CAP's default less header and FCS.
  on_btu([&] {
    l2c_->config_ind(cid_, cfg(0));
    l2c_->config_cfm(cid_, cfg(0));
  });
  // L2CAP's default MTU is 672, so 672 - 6 = 666.
  EXPECT_EQ(m->peer_l2cap_mtu, 666);
  EXPECT_EQ(m->state, RFC_MX_STATE_WAIT_SABME);
  peer(peer_.sabme(0));
  EXPECT_EQ(calls(), (Strings{"StartInd"}));
  // 0x73 is UA (63) with the final bit 10. A responder's answer carries C/R 1, an initiator's C/R
  // 0, as PeerClosesTheSession shows for both roles.
  EXPECT_EQ(hxs(sent()), (Strings{hx(Peer::frame(0, 1, 0x73))}));
  EXPECT_EQ(m->state, RFC_MX_STATE_CONNECTED);
}

// Every multiplexer timer: nothing happens a second before it, and its action at it.
TEST_F(RfcMx, Timers) {
  struct Case {
    const char *name;
    // A plain function pointer takes only lambdas without captures, so each setup receives the
    // fixture as t.
    void (*setup)(RfcMx *);
    int secs;
    Strings l2c;
    Strings port;
    UINT8 state_after;
  };
  const Case cases[] = {
      {"block allocated, no confirmation: 60",
       [](RfcMx *t) {
         t->on_btu([&] { RFCOMM_StartReq(rfc_alloc_multiplexer_channel(kPeer, TRUE)); });
       },
       60, {"disconnect_req cid=0x0040"}, {"CloseInd"}, RFC_MX_STATE_IDLE},
      {"accepted, never configured: 120",
       [](RfcMx *t) { t->on_btu([&] { t->cid_ = t->l2c_->peer_connect(BT_PSM_RFCOMM, kPeer, 1); }); },
       120, {"disconnect_req cid=0x0040"}, {"StartCnf 1"}, RFC_MX_STATE_IDLE},
      {"SABME unanswered: 20",
       [](RfcMx *t) {
         t->on_btu([&] {
           RFCOMM_StartReq(rfc_alloc_multiplexer_channel(kPeer, TRUE));
           t->l2c_->connect_cfm(0x40, 0);
           t->l2c_->config_ind(0x40, cfg(0));
           t->l2c_->config_cfm(0x40, cfg(0));
         });
       },
       20, {"disconnect_req cid=0x0040"}, {"StartCnf 1"}, RFC_MX_STATE_IDLE},
      {"no SABME from the initiator: 20",
       [](RfcMx *t) {
         t->on_btu([&] {
           t->cid_ = t->l2c_->peer_connect(BT_PSM_RFCOMM, kPeer, 1);
           t->l2c_->config_ind(0x40, cfg(0));
           t->l2c_->config_cfm(0x40, cfg(0));
         });
       },
       20, {"disconnect_req cid=0x0040"}, {"CloseInd"}, RFC_MX_STATE_IDLE},
      {"DISC unanswered: 3",
       [](RfcMx *t) {
         tRFC_MCB *m = t->open_as_initiator();
         // The close request sends a DISC and nobody answers it. The expected port list is empty:
         // when this timer fires, only L2CAP is told.
         t->on_btu([&] { rfc_mx_sm_execute(m, RFC_MX_EVENT_CLOSE_REQ, nullptr); });
       },
       3, {"disconnect_req cid=0x0040"}, {}, RFC_MX_STATE_IDLE},
      {"no DLC left: 2, then DISC",
       [](RfcMx *t) {
         tRFC_MCB *m = t->open_as_initiator();
         // With no port on the session and is_disc_initiator not set, the check starts a grace
         // period instead of closing at once; compare ClosingTheLastDlcWeOpenedClosesAtOnce.
         t->on_btu([&] { rfc_check_mcb_active(m); });
       },
       2, {}, {}, RFC_MX_STATE_DISC_WAIT_UA},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    c.setup(this);
    // Drops what the setup recorded, so the emptiness checks below speak only of the waiting time.
    l2c_calls();
    calls();
    // The setups return nothing, so the block they used is found through last_mux.
    tRFC_MCB *m = &rfc_cb.rfc_mcb[rfc_cb.last_mux];
    // For a 20 s timer this runs 19 s, in which nothing may be reported, and the single second
    // below must then fire it.
    seconds(c.secs - 1);
    EXPECT_TRUE(l2c_calls().empty());
    EXPECT_TRUE(calls().empty());
    seconds(1);
    // Only the last case ends here. Its timeout starts an orderly close with a DISC (43 plus the
    // poll bit 10 gives 53) and leaves L2CAP up, hence its empty call lists.
    if (c.state_after == RFC_MX_STATE_DISC_WAIT_UA) {
      EXPECT_EQ(hxs(sent()), (Strings{hx(Peer::frame(0, 1, 0x53))}));
    }
    EXPECT_EQ(l2c_calls(), c.l2c);
    EXPECT_EQ(calls(), c.port);
    EXPECT_EQ(m->state, c.state_after);
    // A fresh fake per case, so each starts at CID 0x0040.
    on_btu([&] {
      for (auto &b : rfc_cb.rfc_mcb) rfc_release_multiplexer_channel(&b);
    });
    // The old fake is destroyed before its successor is built; assignment alone would have both
    // alive for a moment.
    l2c_.reset();
    l2c_ = std::make_unique<kit::FakeL2cap>();
    on_btu([] { RFCOMM_Init(); });
    // Set after RFCOMM_Init, so the level holds whatever the initialisation left there.
    rfc_cb.trace_level = 5;
    l2c_calls();
  }
}

// Both sides open L2CAP at once; our port waits on DLCI 2.
class RfcCollision : public RfcTest {
 protected:
  // Builds the crossing in one BTU step: our connect is out on 0x0040 and unconfirmed when the
  // peer's request arrives as 0x0041. The block remembers that CID in pending_lcid and leaves the
  // request unanswered; each test then decides which channel wins.
  tRFC_MCB *cross() {
    tRFC_MCB *m = nullptr;
    on_btu([&] {
      m = rfc_alloc_multiplexer_channel(kPeer, TRUE);
      RFCOMM_StartReq(m);
      port_on(m, 2);
      peer_cid_ = l2c_->peer_connect(BT_PSM_RFCOMM, kPeer, 9);
    });
    EXPECT_EQ(l2c_calls(), (Strings{"connect psm=0x0003 cid=0x0040"}));  // no answer to 0x0041 yet
    EXPECT_EQ(m->pending_lcid, peer_cid_);
    return m;
  }
  // We are responder on the peer's channel: its configuration and SABME; our UA.
  void finish_as_responder(tRFC_MCB *m) {
    EXPECT_EQ(l2c_calls(), (Strings{"connect_rsp cid=0x0041 id=9 result=0 status=0", "config_req cid=0x0041 mtu=1691"}));
    EXPECT_FALSE(m->is_initiator);
    // The lowest DLCI bit gives the direction, so losing the initiator role turns DLCI 2 into 3 on
    // the same server channel. The port's entry must move with it. Entries in port_inx count from
    // 1, with 0 for no port, so port[0] appears as 1.
    EXPECT_EQ(rfc_cb.port[0].dlci, 3);
    EXPECT_EQ(m->port_inx[2], 0);
    EXPECT_EQ(m->port_inx[3], 1);
    cid_ = peer_cid_;
    peer_.initiator = true;
    on_btu([&] {
      l2c_->config_ind(cid_, cfg(1000));
      l2c_->config_cfm(cid_, cfg(0));
    });
    peer(peer_.sabme(0));
    EXPECT_EQ(hxs(sent()), (Strings{hx(Peer::frame(0, 1, 0x73))}));
    EXPECT_EQ(calls(), (Strings{"StartCnf 0"}));  // our port goes on at once
    EXPECT_EQ(m->state, RFC_MX_STATE_CONNECTED);
    EXPECT_EQ(m->pending_lcid, 0);
  }
  UINT16 peer_cid_ = 0;
};

TEST_F(RfcCollision, PeerRefusesOursSoOurPortMovesToTheOddDlci) {
  tRFC_MCB *m = cross();
  // Any port waiting on our failed channel must survive: instead of reporting a failure, the block
  // accepts the pending channel and carries on as responder.
  on_btu([&] { l2c_->connect_cfm(0x40, L2CAP_CONN_NO_RESOURCES); });
  finish_as_responder(m);
}

TEST_F(RfcCollision, WaitExpiresSoWeTakeThePeersChannel) {
  tRFC_MCB *m = cross();
  seconds(11);  // 2 + tick count modulo 10: at most 11 s
  // Our own attempt is abandoned before the peer's channel is accepted. This read also takes the
  // calls that follow it.
  EXPECT_EQ(l2c_calls().front(), "disconnect_req cid=0x0040");
  // The pending CID stays until the peer's SABME.
  on_btu([&] {});
  EXPECT_EQ(m->pending_lcid, peer_cid_);
  // (the rest of the calls were taken above: connect_rsp and config_req)
  cid_ = peer_cid_;
  peer_.initiator = true;
  on_btu([&] {
    l2c_->config_ind(cid_, cfg(1000));
    l2c_->config_cfm(cid_, cfg(0));
  });
  EXPECT_EQ(rfc_cb.port[0].dlci, 3);
  peer(peer_.sabme(0));
  EXPECT_EQ(calls(), (Strings{"StartCnf 0"}));
  EXPECT_EQ(m->state, RFC_MX_STATE_CONNECTED);
}

TEST_F(RfcCollision, OursSucceedsSoThePeersIsRefused) {
  tRFC_MCB *m = cross();
  on_btu([&] { l2c_->connect_cfm(0x40, 0); });
  // The peer's request is refused with result 4, no resources, before our own channel is
  // configured. We stay initiator, so the port keeps DLCI 2.
  EXPECT_EQ(l2c_calls(), (Strings{"connect_rsp cid=0x0041 id=9 result=4 status=0", "config_req cid=0x0040 mtu=1691"}));
  EXPECT_EQ(m->pending_lcid, 0);
  EXPECT_TRUE(m->is_initiator);
  EXPECT_EQ(rfc_cb.port[0].dlci, 2);
}

TEST_F(RfcMx, NoFreeBlockRefusesTheConnection) {
  const BD_ADDR other1 = {1, 1, 1, 1, 1, 1}, other2 = {2, 2, 2, 2, 2, 2};
  on_btu([&] {
    // Setting the state by hand occupies both blocks without a handshake. The peer's request then
    // finds none and is refused, with no config_req after it.
    rfc_alloc_multiplexer_channel(other1, TRUE)->state = RFC_MX_STATE_CONNECTED;
    rfc_alloc_multiplexer_channel(other2, TRUE)->state = RFC_MX_STATE_CONNECTED;
    l2c_->peer_connect(BT_PSM_RFCOMM, kPeer, 3);
  });
  EXPECT_EQ(l2c_calls(), (Strings{"connect_rsp cid=0x0040 id=3 result=4 status=0"}));
}

// Frames on DLCI 0 wait in the command queue while L2CAP is congested; data frames on
// other DLCIs do not queue.
TEST_F(RfcMx, CommandQueueHeldUnderCongestion) {
  tRFC_MCB *m = open_as_initiator();
  // The fake reports congestion after one write, from within that write. The FCoff therefore gets
  // out, while the FCon and the SABME find the channel congested and make a queue of 2. The SABME
  // is for DLCI 4, so control frames for other DLCIs wait here too.
  l2c_->congest_after(1);
  l2c_->congest_in_write(true);
  on_btu([&] {
    rfc_send_fcoff(m, TRUE);  // written, and congests from inside the write
    rfc_send_fcon(m, TRUE);
    rfc_send_sabme(m, 4);
  });
  EXPECT_EQ(sent().size(), 1u);
  EXPECT_TRUE(m->l2cap_congested);
  EXPECT_EQ(m->cmd_q.count, 2);
  EXPECT_EQ(calls(), (Strings{"FlowInd dlci=0 enable=0"}));
  // Lifts the write limit first, or the drain could congest again after one frame. Both held
  // frames then leave in the order they were queued.
  l2c_->congest_after(0);
  on_btu([&] { l2c_->congestion(cid_, false); });
  EXPECT_EQ(hxs(sent()), (Strings{hx(Peer::frame(0, 1, 0xEF, {0xA3, 0x01})), hx(Peer::frame(4, 1, 0x3F))}));
  EXPECT_EQ(calls(), (Strings{"FlowInd dlci=0 enable=1"}));
}

TEST_F(RfcMx, FcoffAndFconFromThePeer) {
  tRFC_MCB *m = open_as_initiator();
  peer(peer_.mx(Peer::fcoff(true)));
  EXPECT_EQ(calls(), (Strings{"FlowInd dlci=0 enable=0"}));
  // The reply is the same type without the command bit: FCoff 63 is answered by 61, and below FCon
  // A3 by A1.
  EXPECT_EQ(hxs(sent()), (Strings{hx(Peer::frame(0, 1, 0xEF, {0x61, 0x01}))}));
  EXPECT_TRUE(rfc_cb.peer_rx_disabled);
  // While the peer holds us off, the end of congestion does not resume the ports.
  on_btu([&] {
    l2c_->congestion(cid_, true);
    l2c_->congestion(cid_, false);
  });
  EXPECT_TRUE(calls().empty());
  peer(peer_.mx(Peer::fcon(true)));
  EXPECT_EQ(hxs(sent()), (Strings{hx(Peer::frame(0, 1, 0xEF, {0xA1, 0x01}))}));
  EXPECT_EQ(calls(), (Strings{"FlowInd dlci=0 enable=1"}));
  // Responses are ignored.
  peer(peer_.mx(Peer::fcoff(false)));
  EXPECT_TRUE(sent().empty());
  EXPECT_TRUE(calls().empty());
  EXPECT_FALSE(rfc_cb.peer_rx_disabled);
  (void)m;
}

TEST_F(RfcMx, PeerClosesTheSession) {
  for (bool we_initiated : {true, false}) {
    SCOPED_TRACE(we_initiated);
    tRFC_MCB *m = we_initiated ? open_as_initiator() : open_as_responder();
    peer(peer_.disc(0));
    EXPECT_EQ(hxs(sent()), (Strings{hx(Peer::frame(0, we_initiated ? 0 : 1, 0x73))}));
    // Only the side that opened the session takes L2CAP down after the UA; as responder we leave
    // the channel to the peer.
    EXPECT_EQ(l2c_calls(), we_initiated ? Strings{"disconnect_req cid=0x0040"} : Strings{});
    EXPECT_EQ(calls(), (Strings{"CloseInd"}));
    EXPECT_EQ(m->state, RFC_MX_STATE_IDLE);
    EXPECT_EQ(rfc_find_lcid_mcb(cid_), nullptr);
  }
}

TEST_F(RfcMx, L2capDropClosesThePorts) {
  tRFC_MCB *m = open_as_initiator();
  on_btu([&] { l2c_->disconnect_ind(cid_, true); });
  EXPECT_EQ(l2c_calls(), (Strings{"disconnect_rsp cid=0x0040"}));
  EXPECT_EQ(calls(), (Strings{"CloseInd"}));
  EXPECT_EQ(m->state, RFC_MX_STATE_IDLE);
  // Frames for the channel that is gone are dropped.
  peer(peer_.ua(0));
  EXPECT_TRUE(sent().empty());
}

TEST_F(RfcMx, StartWhileDisconnectingRestartsAsInitiator) {
  tRFC_MCB *m = open_as_responder();
  on_btu([&] {
    rfc_mx_sm_execute(m, RFC_MX_EVENT_CLOSE_REQ, nullptr);
    // Arrives while the DISC is unanswered, so it only sets restart_required. The UA then closes
    // 0x0040 and the same block connects again as 0x0041, now as initiator.
    RFCOMM_StartReq(m);
  });
  EXPECT_EQ(hxs(sent()), (Strings{hx(Peer::frame(0, 0, 0x53))}));
  EXPECT_TRUE(m->restart_required);
  peer(peer_.ua(0));
  EXPECT_EQ(l2c_calls(), (Strings{"disconnect_req cid=0x0040", "connect psm=0x0003 cid=0x0041"}));
  EXPECT_EQ(m->state, RFC_MX_STATE_WAIT_CONN_CNF);
  EXPECT_TRUE(m->is_initiator);
  EXPECT_FALSE(m->restart_required);
  EXPECT_EQ(rfc_find_lcid_mcb(0x41), m);
  EXPECT_EQ(rfc_find_lcid_mcb(0x40), nullptr);
}

TEST_F(RfcMx, ClosingTheLastDlcWeOpenedClosesAtOnce) {
  tRFC_MCB *m = open_as_initiator();
  on_btu([&] {
    // Marks the close as ours, which skips the 2 s grace period: the DISC goes out within the
    // call.
    m->is_disc_initiator = TRUE;
    rfc_check_mcb_active(m);
  });
  EXPECT_EQ(hxs(sent()), (Strings{hx(Peer::frame(0, 1, 0x53))}));
  EXPECT_EQ(m->state, RFC_MX_STATE_DISC_WAIT_UA);
  peer(peer_.ua(0));
  EXPECT_EQ(l2c_calls(), (Strings{"disconnect_req cid=0x0040"}));
  EXPECT_EQ(m->state, RFC_MX_STATE_IDLE);
  // A port on DLCI 61 keeps a session alive.
  tRFC_MCB *m2 = open_as_responder();
  ASSERT_NE(m2, nullptr);
  on_btu([&] {
    // DLCI 61 is the highest RFCOMM has (channel 30: 2 * 30 + 1), so a search for open ports that
    // stopped one short would miss it. The 3 s below outlast the 2 s timer.
    port_on(m2, 61, RFC_STATE_OPENED, 3);
    rfc_check_mcb_active(m2);
  });
  seconds(3);
  EXPECT_EQ(m2->state, RFC_MX_STATE_CONNECTED);
  m2->port_inx[61] = 0;
}

TEST_F(RfcMx, ChannelTableBounds) {
  on_btu([&] {
    // The table covers 0x0040 to 0x0049. These CIDs lie one below, one above and far above; 0x004A
    // - 0x0040 = 10 is one past the last index, 9.
    EXPECT_EQ(rfc_find_lcid_mcb(0x003F), nullptr);
    EXPECT_EQ(rfc_find_lcid_mcb(0x004A), nullptr);
    EXPECT_EQ(rfc_find_lcid_mcb(0xFFFF), nullptr);
    rfc_save_lcid_mcb(&rfc_cb.rfc_mcb[0], 0x004A);  // refused, nothing written
    rfc_save_lcid_mcb(&rfc_cb.rfc_mcb[0], 0x0049);
    // The block has another CID now: a stale entry finds nothing.
    EXPECT_EQ(rfc_find_lcid_mcb(0x0049), nullptr);
    // A null block clears the entry again.
    rfc_save_lcid_mcb(nullptr, 0x0049);
  });
  EXPECT_TRUE(tree_.log_contains("rfc_find_lcid_mcb LCID reused LCID:0x49 current:0x0"));
  // Data on a CID with no block is freed.
  on_btu([&] {
    // The buffer passes to RFCOMM_BufDataInd, which frees it, so the test must not. CID 0x0045 is
    // within the table but has no block.
    BT_HDR *p = static_cast<BT_HDR *>(GKI_getpoolbuf(GKI_POOL_ID_2));
    p->offset = 8;
    p->len = 4;
    RFCOMM_BufDataInd(0x0045, p);
  });
}

}  // namespace
}  // namespace rfc_test
