// Data link connections: opening with the security check both ways, PN for both flow
// types, MSC, RLS, the RPN fallback, credits, and closing from either side.
#include <gtest/gtest.h>

#include <algorithm>

#include "rfc_fixture.h"

namespace rfc_test {
namespace {

using Strings = std::vector<std::string>;
using Mode = kit::FakeMxAccess::Mode;

class RfcDlc : public RfcTest {};

TEST_F(RfcDlc, ParNegForCreditAndTs0710Flow) {
  struct Case {
    UINT8 flow;
    UINT8 cl;
    UINT8 k;
  };
  // Undecided and credit flow ask for credits (k = min(credit_rx_max, 7)); TS 07.10 does not.
  const Case cases[] = {{PORT_FC_UNDEFINED, 0xF0, 7}, {PORT_FC_CREDIT, 0xF0, 7}, {PORT_FC_TS710, 0x00, 0}};
  tRFC_MCB *m = open_as_initiator();
  tPORT *p = port_on(m, 2);
  for (const Case &c : cases) {
    m->flow = c.flow;
    on_btu([&] { RFCOMM_ParNegReq(m, 2, 1685); });
    EXPECT_EQ(hxs(sent()), (Strings{hx(Peer::frame(0, 1, 0xEF, Peer::pn(2, true, c.cl, 1685, c.k)))}));
    EXPECT_TRUE(p->rfc_expected_rsp & RFC_RSP_PN);
    peer(peer_.mx(Peer::pn(2, false, c.cl ? 0xE0 : 0, 1000, 4)));
    EXPECT_EQ(calls(), (Strings{std::string("ParNegCnf dlci=2 mtu=1000 cl=0x") + (c.cl ? "E0" : "00") + " k=4"}));
    EXPECT_FALSE(p->rfc_expected_rsp & RFC_RSP_PN);
  }
  // A response nobody waits for is dropped; a command goes up, priority answered back.
  peer(peer_.mx(Peer::pn(2, false, 0xE0, 1000, 4)));
  EXPECT_TRUE(calls().empty());
  peer(peer_.mx(Peer::pn(4, true, 0xF0, 500, 3, 7)));
  EXPECT_EQ(calls(), (Strings{"ParNegInd dlci=4 mtu=500 cl=0xF0 k=3"}));
  on_btu([&] { RFCOMM_ParNegRsp(m, 4, 500, 0xE0, 7); });
  EXPECT_EQ(hxs(sent()), (Strings{hx(Peer::frame(0, 1, 0xEF, Peer::pn(4, false, 0xE0, 500, 7, 7)))}));
}

// We open DLCI 2: the security check as originator, SABME, UA.
TEST_F(RfcDlc, OutgoingSecurityGrantedAtOnceLaterOrRefused) {
  struct Case {
    const char *name;
    Mode mode;
    Strings port_after_check;
    bool sabme;
  };
  const Case cases[] = {
      {"granted at once", Mode::kGrant, {}, true},
      {"granted later", Mode::kHold, {}, true},
      {"refused", Mode::kRefuse, {"DlcEstablishCnf dlci=2 mtu=0 result=112"}, false},
  };
  tRFC_MCB *m = open_as_initiator();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    tPORT *p = port_on(m, 2);
    sec_->set_mode(c.mode);
    on_btu([&] { RFCOMM_DlcEstablishReq(m, 2, 1685); });
    EXPECT_EQ(sec_->take_calls().size(), 1u);
    if (c.mode == Mode::kHold) {
      EXPECT_EQ(p->rfc_state, RFC_STATE_ORIG_WAIT_SEC_CHECK);
      EXPECT_TRUE(sent().empty());
      on_btu([&] { sec_->answer(0); });
    }
    EXPECT_EQ(calls(), c.port_after_check);
    if (!c.sabme) {
      EXPECT_TRUE(m->is_disc_initiator);
      EXPECT_TRUE(sent().empty());
      continue;
    }
    EXPECT_EQ(hxs(sent()), (Strings{hx(Peer::frame(2, 1, 0x3F))}));
    EXPECT_EQ(p->rfc_state, RFC_STATE_SABME_WAIT_UA);
    peer(peer_.ua(2));
    EXPECT_EQ(calls(), (Strings{"DlcEstablishCnf dlci=2 mtu=1685 result=0"}));
    EXPECT_EQ(p->rfc_state, RFC_STATE_OPENED);
    p->rfc_state = RFC_STATE_CLOSED;
  }
}

TEST_F(RfcDlc, CloseWhileTheCheckIsPendingAbortsIt) {
  tRFC_MCB *m = open_as_initiator();
  tPORT *p = port_on(m, 2);
  sec_->set_mode(Mode::kHold);
  on_btu([&] {
    RFCOMM_DlcEstablishReq(m, 2, 1685);
    RFCOMM_DlcReleaseReq(m, 2);
  });
  EXPECT_EQ(sec_->take_calls().back(), "abort");
  EXPECT_EQ(calls(), (Strings{"RfcClosed dlci=2 res=19"}));
  EXPECT_EQ(m->port_inx[2], 0);
  // The late answer finds the port no longer waiting.
  on_btu([&] { sec_->answer(0); });
  EXPECT_TRUE(sent().empty());
  (void)p;
}

// The peer opens DLCI 3 on our listening port (the initiator opened the session).
TEST_F(RfcDlc, IncomingSecurityGrantedOrRefused) {
  tRFC_MCB *m = open_as_responder();
  for (Mode mode : {Mode::kGrant, Mode::kRefuse}) {
    SCOPED_TRACE(mode == Mode::kGrant ? "grant" : "refuse");
    tPORT *p = port_on(nullptr, 3);
    rec_.listening = p;
    sec_->set_mode(mode);
    peer(peer_.sabme(3));
    EXPECT_EQ(sec_->take_calls().front().rfind("access orig=0 psm=0x0003 proto=3 chan=1", 0), 0u);
    if (mode == Mode::kGrant) {
      EXPECT_EQ(calls(), (Strings{"FindDlciPort dlci=3", "DlcEstablishInd dlci=3 mtu=1685"}));
      on_btu([&] { RFCOMM_DlcEstablishRsp(m, 3, 1685, 0); });
      EXPECT_EQ(hxs(sent()), (Strings{hx(Peer::frame(3, 1, 0x73))}));
      EXPECT_EQ(p->rfc_state, RFC_STATE_OPENED);
      // The peer closes it: UA, and the port is released at once (nothing unread).
      peer(peer_.disc(3));
      EXPECT_EQ(hxs(sent()), (Strings{hx(Peer::frame(3, 1, 0x73))}));
      EXPECT_EQ(calls(), (Strings{"DlcReleaseInd dlci=3"}));
      m->port_inx[3] = 0;
    } else {
      EXPECT_EQ(hxs(sent()), (Strings{hx(Peer::frame(3, 1, 0x1F))}));  // DM with P/F 1
      EXPECT_EQ(calls(), (Strings{"FindDlciPort dlci=3", "RfcClosed dlci=3 res=15"}));
      EXPECT_TRUE(m->is_disc_initiator);
    }
  }
}

// Frames for a DLCI no port holds: SABME and other commands get DM, responses are dropped.
TEST_F(RfcDlc, NoPortForTheDlci) {
  open_as_responder();
  struct Case {
    Bytes frame;
    Strings want;
  };
  const Case cases[] = {
      {peer_.sabme(6), {hx(Peer::frame(6, 1, 0x1F))}},
      {peer_.disc(6), {hx(Peer::frame(6, 1, 0x1F))}},
      {peer_.uih(6, {0x41}), {hx(Peer::frame(6, 1, 0x0F))}},
      {peer_.ua(6), {}},
      {peer_.dm(6), {}},
  };
  for (const Case &c : cases) {
    peer(c.frame);
    EXPECT_EQ(hxs(sent()), c.want);
  }
  calls();
  // With the interim port layer (no port at all), a PN is answered with DM.
  PORT_SetUpcallOps(nullptr);
  peer(peer_.mx(Peer::pn(6, true, 0xF0, 500, 3)));
  EXPECT_EQ(hxs(sent()), (Strings{hx(Peer::frame(6, 1, 0x0F))}));
  PORT_SetUpcallOps(&PortRecorder::kOps);
}

// A peer flooding DLCIs that are not open while L2CAP is congested: the DMs that wait are
// bounded, the rest dropped with one line and counted, and every buffer comes back.
TEST_F(RfcDlc, DmAnswersToAFloodAreBoundedWhileCongested) {
  open_as_responder();
  const std::vector<UINT16> before = pool_free();
  on_btu([&] { l2c_->congestion(cid_, true); });
  peer(peer_.uih(6, Bytes(200, 0x55)));
  for (int i = 0; i < 330; ++i) peer(peer_.uih(6, {0x41}));
  EXPECT_TRUE(sent().empty());
  on_btu([&] { EXPECT_EQ(mcb()->cmd_q.count, RFC_MAX_QUEUED_DM); });
  auto lines = tree_.log_lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string &l) { return l.find("RFCOMM - congested, DM for dlci 6") != l.npos; }),
            1);
  EXPECT_TRUE(tree_.log_contains("RFCOMM - congested, DM for dlci 6 not queued (8 frames wait)"));
  on_btu([&] { l2c_->congestion(cid_, false); });
  EXPECT_EQ(hxs(sent()), Strings(RFC_MAX_QUEUED_DM, hx(Peer::frame(6, 1, 0x0F))));
  EXPECT_TRUE(tree_.log_contains("RFCOMM - 323 DMs not sent while congested"));
  EXPECT_EQ(pool_free(), before);
  // Uncongested again: a frame for a closed DLCI is answered at once.
  peer(peer_.disc(6));
  EXPECT_EQ(hxs(sent()), (Strings{hx(Peer::frame(6, 1, 0x1F))}));
}

TEST_F(RfcDlc, ModemStatusWithFcOnBothFlowTypes) {
  for (UINT8 flow : {PORT_FC_TS710, PORT_FC_CREDIT}) {
    SCOPED_TRACE(flow);
    tRFC_MCB *m = open_as_initiator();
    m->flow = flow;
    tPORT *p = port_on(m, 2, RFC_STATE_OPENED);
    // FC set, RTC, RTR and DV on: echoed as our response.
    peer(peer_.mx(Peer::msc(2, true, 0x8F)));
    EXPECT_EQ(hxs(sent()), (Strings{hx(Peer::frame(0, 1, 0xEF, Peer::msc(2, false, 0x8F)))}));
    if (flow == PORT_FC_TS710) {
      EXPECT_EQ(calls(), (Strings{"FlowInd dlci=2 enable=0", "ControlInd dlci=2 signals=0xB fc=1 break=0"}));
    } else {
      EXPECT_EQ(calls(), (Strings{"ControlInd dlci=2 signals=0xB fc=1 break=0"}));
    }
    // Our MSC and its response.
    p->state = PORT_STATE_OPENED;
    tPORT_CTRL ctrl{PORT_DTRDSR_ON | PORT_CTSRTS_ON, 0, 0, 0, FALSE};
    on_btu([&] { RFCOMM_ControlReq(m, 2, &ctrl); });
    EXPECT_EQ(hxs(sent()), (Strings{hx(Peer::frame(0, 1, 0xEF, Peer::msc(2, true, 0x0D)))}));
    peer(peer_.mx(Peer::msc(2, false, 0x0D)));
    EXPECT_EQ(calls(), (Strings{"ControlCnf dlci=2 signals=0x3 fc=0"}));
    // A second response is not expected.
    peer(peer_.mx(Peer::msc(2, false, 0x0D)));
    EXPECT_TRUE(calls().empty());
    on_btu([&] {
      btu_stop_timer(&p->rfc_tle);
      rfc_release_multiplexer_channel(m);
    });
    l2c_calls();
  }
}

TEST_F(RfcDlc, LineStatus) {
  tRFC_MCB *m = open_as_initiator();
  tPORT *p = port_on(m, 2, RFC_STATE_OPENED);
  peer(peer_.mx(Peer::rls(2, true, 0x05)));
  EXPECT_EQ(calls(), (Strings{"LineStatusInd dlci=2 status=0x04"}));
  EXPECT_EQ(hxs(sent()), (Strings{hx(Peer::frame(0, 1, 0xEF, Peer::rls(2, false, 0x05)))}));
  p->state = PORT_STATE_OPENED;
  on_btu([&] { RFCOMM_LineStatusReq(m, 2, 0x08); });
  EXPECT_EQ(hxs(sent()), (Strings{hx(Peer::frame(0, 1, 0xEF, Peer::rls(2, true, 0x09)))}));
  EXPECT_TRUE(p->rfc_expected_rsp & RFC_RSP_RLS);
  peer(peer_.mx(Peer::rls(2, false, 0x09)));
  EXPECT_FALSE(p->rfc_expected_rsp & RFC_RSP_RLS);
  EXPECT_FALSE(p->rfc_tle.in_use);
}

// A peer that accepts neither RTR nor RTC: request, RTR proposal, RTC proposal, none.
TEST_F(RfcDlc, PortNegotiationFallsBackToNoFlowControl) {
  tRFC_MCB *m = open_as_initiator();
  tPORT *p = port_on(m, 2, RFC_STATE_OPENED);
  on_btu([&] { RFCOMM_PortNegReq(m, 2, nullptr); });
  EXPECT_EQ(hxs(sent()), (Strings{hx(Peer::frame(0, 1, 0xEF, Peer::rpn_request(2)))}));
  peer(peer_.mx(Peer::rpn(2, false, 0x00, 0x3F7F)));
  EXPECT_EQ(hxs(sent()), (Strings{hx(Peer::frame(0, 1, 0xEF, Peer::rpn(2, true, 0x0C, 0x0C00)))}));
  peer(peer_.mx(Peer::rpn(2, false, 0x00, 0x0000)));
  EXPECT_EQ(hxs(sent()), (Strings{hx(Peer::frame(0, 1, 0xEF, Peer::rpn(2, true, 0x30, 0x3000)))}));
  EXPECT_TRUE(calls().empty());
  // A response for another DLCI is ignored.
  peer(peer_.mx(Peer::rpn(4, false, 0x00, 0x0000)));
  EXPECT_TRUE(calls().empty());
  peer(peer_.mx(Peer::rpn(2, false, 0x00, 0x0000)));
  EXPECT_EQ(calls(), (Strings{"PortNegCnf dlci=2 fc=0x00 result=0"}));
  EXPECT_EQ(p->peer_port_pars.fc_type, 0);
  // Not expected any more: ignored.
  peer(peer_.mx(Peer::rpn(2, false, 0x0C, 0x0C00)));
  EXPECT_TRUE(calls().empty());
  EXPECT_TRUE(sent().empty());
  // The peer asks for our settings: answered with mask 0.
  peer(peer_.mx(Peer::rpn_request(2)));
  EXPECT_EQ(hxs(sent()), (Strings{hx(Peer::frame(0, 1, 0xEF, Peer::rpn(2, false, 0x00, 0)))}));
}

TEST_F(RfcDlc, CreditsPiggyBackedButNotOnAPeerMtuFrame) {
  tRFC_MCB *m = open_as_initiator();
  m->flow = PORT_FC_CREDIT;
  tPORT *p = port_on(m, 2, RFC_STATE_OPENED);
  p->peer_mtu = 10;
  p->credit_rx = 2;
  p->credit_tx = 2;
  auto data = [&](UINT16 n) {
    on_btu([&] {
      BT_HDR *b = static_cast<BT_HDR *>(GKI_getpoolbuf(GKI_POOL_ID_2));
      b->offset = L2CAP_MIN_OFFSET + 5;
      b->len = n;
      memset(b->data + b->offset, 0x61, n);
      RFCOMM_DataReq(m, 2, b);
    });
  };
  data(10);  // exactly peer_mtu: no credit octet
  EXPECT_EQ(hxs(sent()), (Strings{hx(Peer::frame(2, 1, 0xEF, Bytes(10, 0x61)))}));
  EXPECT_EQ(p->credit_tx, 1);
  data(3);  // 9 - 2 credits due
  EXPECT_EQ(hxs(sent()), (Strings{hx(Peer::frame(2, 1, 0xFF, Bytes(3, 0x61), 7))}));
  EXPECT_EQ(p->credit_rx, 9);
  EXPECT_EQ(p->credit_tx, 0);
  EXPECT_TRUE(p->tx.peer_fc);
  // The peer's credits resume sending; a peer granting without end is held at 0xFFFF.
  peer(peer_.uih(2, {}, 200));
  EXPECT_EQ(calls(), (Strings{"FlowInd dlci=2 enable=1"}));
  EXPECT_EQ(p->credit_tx, 200);
  p->tx.peer_fc = FALSE;
  for (int i = 0; i < 330; ++i) peer(peer_.uih(2, {}, 200));
  EXPECT_EQ(p->credit_tx, 0xFFFF);
  EXPECT_TRUE(tree_.log_contains("credits held at 0xFFFF"));
  // Data with a credit octet: delivered, then the credits counted.
  peer(peer_.uih(2, {0x41, 0x42}, 1));
  EXPECT_EQ(calls(), (Strings{"DataInd dlci=2 len=2"}));
  EXPECT_EQ(hx(rec_.data.back()), "41 42");
}

// The sound behaviour: DISC with unread data leaves the user 3 s, then only this DLC ends.
TEST_F(RfcDlc, DiscWithUnreadDataReleasesOnlyThisPort) {
  tRFC_MCB *m = open_as_initiator();
  tPORT *p = port_on(m, 2, RFC_STATE_OPENED, 0);
  port_on(m, 4, RFC_STATE_OPENED, 1);
  BT_HDR *q[2];
  on_btu([&] {
    for (auto &b : q) {
      b = static_cast<BT_HDR *>(GKI_getpoolbuf(GKI_POOL_ID_2));
      GKI_enqueue(&p->rx.queue, b);
    }
  });
  peer(peer_.disc(2));
  EXPECT_EQ(hxs(sent()), (Strings{hx(Peer::frame(2, 0, 0x73))}));
  EXPECT_TRUE(calls().empty());
  seconds(2);
  EXPECT_TRUE(calls().empty());
  seconds(1);
  EXPECT_EQ(calls(), (Strings{"DlcReleaseInd dlci=2"}));
  on_btu([&] {
    while (!GKI_queue_is_empty(&p->rx.queue)) GKI_freebuf(GKI_dequeue(&p->rx.queue));
  });
  m->port_inx[2] = m->port_inx[4] = 0;
}

TEST_F(RfcDlc, WeCloseTheDlcAndThenTheSession) {
  tRFC_MCB *m = open_as_initiator();
  tPORT *p = port_on(m, 2, RFC_STATE_OPENED);
  on_btu([&] { RFCOMM_DlcReleaseReq(m, 2); });
  EXPECT_EQ(hxs(sent()), (Strings{hx(Peer::frame(2, 1, 0x53))}));
  EXPECT_EQ(p->rfc_state, RFC_STATE_DISC_WAIT_UA);
  peer(peer_.ua(2));
  EXPECT_EQ(calls(), (Strings{"RfcClosed dlci=2 res=19"}));
  // Our DISC was answered and no DLC is left: the session closes at once.
  EXPECT_EQ(hxs(sent()), (Strings{hx(Peer::frame(0, 1, 0x53))}));
  EXPECT_EQ(m->state, RFC_MX_STATE_DISC_WAIT_UA);
}

TEST_F(RfcDlc, SabmeUnansweredFailsTheOpen) {
  tRFC_MCB *m = open_as_initiator();
  tPORT *p = port_on(m, 2);
  on_btu([&] { RFCOMM_DlcEstablishReq(m, 2, 1685); });
  sent();
  seconds(59);
  EXPECT_TRUE(calls().empty());
  seconds(1);
  EXPECT_EQ(calls(), (Strings{"DlcEstablishCnf dlci=2 mtu=1685 result=1"}));
  EXPECT_EQ(p->rfc_state, RFC_STATE_CLOSED);
  m->port_inx[2] = 0;
}

}  // namespace
}  // namespace rfc_test
