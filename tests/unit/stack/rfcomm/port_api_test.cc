// The PORT interface over the real RFCOMM layer and the scripted peer: port handles and
// creation arguments, the MTU's credit figures, opening as client and server with the
// events and management codes of each way a connection ends, removing, odd DLCIs, the
// control and status calls.
#include <gtest/gtest.h>

#include "port_fixture.h"

namespace rfc_test {
namespace {

class PortApi : public PortTest {};

TEST_F(PortApi, HandlesStartAtTwoWrapAndSkipBlocksInUse) {
  std::vector<UINT16> got;
  for (int i = 0; i < 29; ++i) got.push_back(create(static_cast<UINT8>(1 + i % 30), TRUE));
  for (int i = 0; i < 29; ++i) EXPECT_EQ(got[i], i + 2);
  EXPECT_EQ(create(5, TRUE), 1);  // wraps to the first block
  int rc = 0;
  EXPECT_EQ(create(6, TRUE, 0x1101, 0, &rc), 0);
  EXPECT_EQ(rc, PORT_NO_RESOURCES);
  // A removed server frees its block; the next search starts after the last taken (1).
  on_btu([] { EXPECT_EQ(RFCOMM_RemoveServer(7), PORT_SUCCESS); });
  EXPECT_EQ(create(6, TRUE), 7);
  // Its user hears the close as events, never a management code.
  EXPECT_EQ(heard(), (Strings{"ev 7 LINE_ERROR|CONNECT_FAILED"}));
}

TEST_F(PortApi, CreationArguments) {
  struct Case {
    const char *name;
    UINT8 scn;
    UINT16 mtu;
    int rc;
    UINT16 port_mtu;
  };
  const Case cases[] = {
      {"mtu 0", 3, 0, PORT_SUCCESS, 1685},   {"mtu above the largest", 4, 1686, PORT_SUCCESS, 1685},
      {"mtu kept", 5, 500, PORT_SUCCESS, 500}, {"scn 0", 0, 0, PORT_BAD_SCN, 0},
      {"scn 31", 31, 0, PORT_BAD_SCN, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    int rc = -1;
    const UINT16 h = create(c.scn, TRUE, 0x1101, c.mtu, &rc);
    EXPECT_EQ(rc, c.rc);
    if (c.rc != PORT_SUCCESS) {
      EXPECT_EQ(h, 0);
      continue;
    }
    EXPECT_EQ(port(h)->mtu, c.port_mtu);
    EXPECT_EQ(port(h)->keep_mtu, c.port_mtu);
    EXPECT_EQ(port(h)->state, PORT_STATE_OPENING);
    EXPECT_EQ(port(h)->dlci, c.scn * 2);
  }
  // A second server on a channel is allowed; a second client to a peer's channel is not.
  int rc = -1;
  create(3, TRUE, 0x1101, 0, &rc);
  EXPECT_EQ(rc, PORT_SUCCESS);
  create(9, FALSE, 0x1101, 0, &rc);
  EXPECT_EQ(rc, PORT_SUCCESS);
  create(9, FALSE, 0x1101, 0, &rc);
  EXPECT_EQ(rc, PORT_ALREADY_OPEN);
}

TEST_F(PortApi, CreditFiguresFollowTheMtu) {
  struct Case {
    UINT16 mtu;
    UINT16 max, low, critical;
  };
  const Case cases[] = {{1685, 9, 3, 14}, {127, 10, 4, 15}, {1000, 10, 4, 15}, {2000 - 315, 9, 3, 14}, {4000, 4, 1, 6}};
  const UINT16 h = create(1, TRUE);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.mtu);
    port(h)->mtu = c.mtu;
    on_btu([&] { port_select_mtu(port(h)); });
    EXPECT_EQ(port(h)->credit_rx_max, c.max);
    EXPECT_EQ(port(h)->credit_rx_low, c.low);
    EXPECT_EQ(port(h)->rx_buf_critical, c.critical);
  }
}

TEST_F(PortApi, ClientOpensWithConnectedTwice) {
  const UINT16 h = create(1, FALSE);
  EXPECT_EQ(h, 2);
  tRFC_MCB *m = port(h)->p_mcb;
  ASSERT_NE(m, nullptr);
  cid_ = m->lcid;
  on_btu([&] {
    l2c_->connect_cfm(cid_, 0);
    l2c_->config_ind(cid_, cfg(1691));
    l2c_->config_cfm(cid_, cfg(0));
  });
  EXPECT_EQ(hxs(sent()), (Strings{hx(Peer::frame(0, 1, 0x3F))}));
  // UA on DLCI 0: PN for DLCI 2 asks for credit flow with 7 credits.
  peer(peer_.ua(0));
  EXPECT_EQ(hxs(sent()), (Strings{hx(Peer::frame(0, 1, 0xEF, Peer::pn(2, true, 0xF0, 1685, 7)))}));
  peer(peer_.mx(Peer::pn(2, false, 0xE0, 1000, 5)));
  EXPECT_EQ(hxs(sent()), (Strings{hx(Peer::frame(2, 1, 0x3F))}));
  EXPECT_EQ(m->flow, PORT_FC_CREDIT);
  EXPECT_EQ(port(h)->credit_tx, 5);
  EXPECT_EQ(port(h)->mtu, 1000);
  EXPECT_TRUE(heard().empty());
  peer(peer_.ua(2));
  EXPECT_EQ(heard(), (Strings{"ev 2 CONNECTED", "mgmt 2 0"}));
  EXPECT_EQ(port(h)->state, PORT_STATE_OPENED);
  // Our MSC: DTR, RTS and DCD (RTC, RTR, DV).
  EXPECT_EQ(hxs(sent()), (Strings{hx(Peer::frame(0, 1, 0xEF, Peer::msc(2, true, 0x8D)))}));
  peer(peer_.mx(Peer::msc(2, false, 0x8D)));
  EXPECT_TRUE(heard().empty());
  peer(peer_.mx(Peer::msc(2, true, 0x0D)));  // the peer's DCD is off
  EXPECT_EQ(heard(), (Strings{"ev 2 CTS_CHANGE|DSR_CHANGE|CONNECTED|CTS_ON|DSR_ON"}));
  EXPECT_EQ(hxs(sent()), (Strings{hx(Peer::frame(0, 1, 0xEF, Peer::msc(2, false, 0x0D)))}));
  UINT8 signals = 0;
  on_btu([&] { EXPECT_EQ(PORT_GetModemStatus(h, &signals), PORT_SUCCESS); });
  EXPECT_EQ(signals, PORT_DTRDSR_ON | PORT_CTSRTS_ON);
  BD_ADDR a{};
  UINT16 lcid = 0;
  on_btu([&] { EXPECT_EQ(PORT_CheckConnection(h, a, &lcid), PORT_SUCCESS); });
  EXPECT_EQ(memcmp(a, kPeer, BD_ADDR_LEN), 0);
  EXPECT_EQ(lcid, cid_);
}

TEST_F(PortApi, DialUpAndFaxAskForThePeersSettingsFirst) {
  const UINT16 h = open_client(1, 0x1103);
  EXPECT_EQ(port(h)->default_signal_state, 0x03);
  Strings s = hxs(sent());
  ASSERT_FALSE(s.empty());
  EXPECT_EQ(s.back(), hx(Peer::frame(0, 1, 0xEF, Peer::rpn_request(2))));
  // The peer's settings use RTR both ways: accepted at once, then our MSC (DTR and RTS).
  peer(peer_.mx(Peer::rpn(2, false, 0x0C, 0x3F7F)));
  EXPECT_EQ(hxs(sent()), (Strings{hx(Peer::frame(0, 1, 0xEF, Peer::msc(2, true, 0x0D)))}));
  EXPECT_EQ(port(h)->peer_port_pars.fc_type, 0x0C);
}

TEST_F(PortApi, ServerAcceptsAndOddDlciTurnsBack) {
  // We started the session (a client port on channel 1), so the peer opens our server
  // channel 3 on DLCI 7; the listening port (DLCI 6) takes it and becomes odd.
  const UINT16 c = open_client(1);
  const UINT16 s = create(3, TRUE);
  heard();
  sent();
  peer(Bytes(peer_.mx(Peer::pn(7, true, 0xF0, 500, 4))));
  EXPECT_EQ(port(s)->dlci, 7);
  EXPECT_EQ(hxs(sent()), (Strings{hx(Peer::frame(0, 1, 0xEF, Peer::pn(7, false, 0xE0, 500, 7)))}));
  EXPECT_EQ(port(s)->credit_tx, 4);
  peer(peer_.sabme(7));
  EXPECT_EQ(hxs(sent()), (Strings{hx(Peer::frame(7, 0, 0x73))}));  // our response as initiator: C/R 0
  EXPECT_EQ(heard(), (Strings{"ev " + std::to_string(s) + " CONNECTED", "mgmt " + std::to_string(s) + " 0"}));
  peer(peer_.disc(7));
  EXPECT_EQ(heard(), (Strings{"ev " + std::to_string(s) + " CONNECT_FAILED", "mgmt " + std::to_string(s) + " 19"}));
  // Re-armed under the same handle, listening on the even DLCI again.
  EXPECT_TRUE(port(s)->in_use);
  EXPECT_EQ(port(s)->state, PORT_STATE_OPENING);
  EXPECT_EQ(port(s)->dlci, 6);
  EXPECT_EQ(port(s)->p_mcb, nullptr);
  EXPECT_EQ(port(c)->state, PORT_STATE_OPENED);
}

// Each way a connection ends, with the code the management callback hears.
TEST_F(PortApi, ManagementCodes) {
  struct Case {
    const char *name;
    std::function<void(PortTest *, UINT16)> end;
    UINT32 code;
  };
  const Case cases[] = {
      {"port negotiation failed", [](PortTest *t, UINT16 h) {
         t->on_btu([&] { PORT_PortNegCnf(t->port(h)->p_mcb, t->port(h)->dlci, nullptr, 1); });
       }, PORT_PORT_NEG_FAILED},
      {"L2CAP lost", [](PortTest *t, UINT16) { t->on_btu([&] { t->l2c_->disconnect_ind(t->cid_, false); }); },
       PORT_MUX_CLOSED},
      {"no MSC answer in 20 s", [](PortTest *t, UINT16 h) {
         t->on_btu([&] { PORT_Control(h, PORT_CLR_DTRDSR); });
         t->seconds(21);
       }, PORT_MUX_TIMEOUT},
      {"peer's DISC", [](PortTest *t, UINT16) { t->peer(t->peer_.disc(2)); }, PORT_CLOSED},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const UINT16 h = open_client(1);
    heard();
    c.end(this, h);
    Strings got = heard();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), "mgmt " + std::to_string(h) + " " + std::to_string(c.code));
    EXPECT_FALSE(port(h)->in_use);
    // A clean slate for the next case.
    on_btu([] {
      for (auto &p : rfc_cb.port) btu_stop_timer(&p.rfc_tle);
      for (auto &m : rfc_cb.rfc_mcb) rfc_release_multiplexer_channel(&m);
    });
    sent();
    l2c_calls();
  }
}

TEST_F(PortApi, StartFailureReleasesEveryWaitingPort) {
  const UINT16 a = create(1, FALSE);
  const UINT16 b = create(2, FALSE);
  ASSERT_EQ(port(a)->p_mcb, port(b)->p_mcb);
  cid_ = port(a)->p_mcb->lcid;
  on_btu([&] { l2c_->connect_cfm(cid_, L2CAP_CONN_NO_RESOURCES); });
  const std::string sa = std::to_string(a), sb = std::to_string(b);
  EXPECT_EQ(heard(), (Strings{"ev " + sa + " CONNECT_FAILED", "mgmt " + sa + " 12", "ev " + sb + " CONNECT_FAILED",
                              "mgmt " + sb + " 12"}));
  EXPECT_FALSE(port(a)->in_use);
  EXPECT_FALSE(port(b)->in_use);
  EXPECT_EQ(rfc_cb.rfc_mcb[0].state, RFC_MX_STATE_IDLE);
}

TEST_F(PortApi, DlcRefusedOrSecurityRefused) {
  // The peer answers our SABME with DM: 12.
  const UINT16 h = create(1, FALSE);
  cid_ = port(h)->p_mcb->lcid;
  on_btu([&] {
    l2c_->connect_cfm(cid_, 0);
    l2c_->config_ind(cid_, cfg(1691));
    l2c_->config_cfm(cid_, cfg(0));
    l2c_->data(cid_, peer_.ua(0));
  });
  peer(peer_.mx(Peer::pn(2, false, 0xE0, 1685, 7)));
  peer(peer_.dm(2));
  EXPECT_EQ(heard(), (Strings{"ev 2 CONNECT_FAILED", "mgmt 2 12"}));
  EXPECT_FALSE(port(h)->in_use);
  // An incoming DLC our security refuses: 15, DM to the peer, the server listens on.
  const UINT16 s = create(3, TRUE);
  sec_->set_mode(kit::FakeMxAccess::Mode::kRefuse);
  peer(peer_.mx(Peer::pn(7, true, 0xF0, 1685, 7)));
  sent();
  peer(peer_.sabme(7));
  EXPECT_EQ(hxs(sent()), (Strings{hx(Peer::frame(7, 0, 0x1F))}));
  EXPECT_TRUE(heard().empty());  // the user never heard of that connection
  EXPECT_EQ(port(s)->state, PORT_STATE_OPENING);
  EXPECT_EQ(port(s)->dlci, 6);
}

TEST_F(PortApi, RemoveServerVersusRemoveConnection) {
  struct Case {
    const char *name;
    int (*remove)(UINT16);
    bool hears_19;
    bool listens;
  };
  const Case cases[] = {{"RemoveServer", RFCOMM_RemoveServer, false, false},
                        {"RemoveConnection", RFCOMM_RemoveConnection, true, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const UINT16 h = open_server(1);
    heard();
    sent();
    on_btu([&] { EXPECT_EQ(c.remove(h), PORT_SUCCESS); });
    EXPECT_EQ(hxs(sent()), (Strings{hx(Peer::frame(2, 0, 0x53))}));  // DISC as responder
    peer(peer_.ua(2));
    Strings got = heard();
    const std::string hs = std::to_string(h);
    if (c.hears_19)
      EXPECT_EQ(got, (Strings{"ev " + hs + " CTS_CHANGE|DSR_CHANGE|DCD_CHANGE|LINE_ERROR|CONNECT_FAILED",
                              "mgmt " + hs + " 19"}));
    else
      EXPECT_EQ(got, (Strings{"ev " + hs + " CTS_CHANGE|DSR_CHANGE|DCD_CHANGE|LINE_ERROR|CONNECT_FAILED"}));
    EXPECT_EQ(port(h)->in_use, c.listens);
    if (c.listens) {
      EXPECT_EQ(port(h)->state, PORT_STATE_OPENING);
      on_btu([&] { RFCOMM_RemoveServer(h); });
    }
    heard();
    on_btu([] {
      for (auto &m : rfc_cb.rfc_mcb) rfc_release_multiplexer_channel(&m);
    });
    sent();
  }
  // Bad and unused handles.
  on_btu([] {
    EXPECT_EQ(RFCOMM_RemoveServer(0), PORT_BAD_HANDLE);
    EXPECT_EQ(RFCOMM_RemoveConnection(31), PORT_BAD_HANDLE);
    EXPECT_EQ(RFCOMM_RemoveConnection(12), PORT_SUCCESS);
  });
}

TEST_F(PortApi, ControlSignalsAndLineStatus) {
  const UINT16 h = open_client(1);
  sent();
  heard();
  struct Case {
    UINT8 signal;
    Strings frames;
  };
  const Case cases[] = {
      {PORT_SET_DTRDSR, {}},  // already on: nothing sent
      {PORT_CLR_DTRDSR, {hx(Peer::frame(0, 1, 0xEF, Peer::msc(2, true, 0x89)))}},
      {PORT_SET_RI, {hx(Peer::frame(0, 1, 0xEF, Peer::msc(2, true, 0xC9)))}},
      {0x77, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.signal);
    on_btu([&] { EXPECT_EQ(PORT_Control(h, c.signal), PORT_SUCCESS); });
    EXPECT_EQ(hxs(sent()), c.frames);
    peer(peer_.mx(Peer::msc(2, false, 0x89)));
  }
  // A break always goes, with the break octet.
  on_btu([&] { PORT_Control(h, PORT_BREAK); });
  EXPECT_EQ(hxs(sent()), (Strings{hx(Peer::frame(0, 1, 0xEF, Peer::msg(0xE0, true, {Peer::dlci_octet(2), 0xC9, 0x13})))}));
  peer(peer_.mx(Peer::msc(2, false, 0x89)));
  // The peer's RLS: overrun and framing, then PORT_ClearError keeps only the failed bit.
  peer(peer_.mx(Peer::rls(2, true, 0x06)));
  EXPECT_EQ(heard(), (Strings{"ev 2 LINE_ERROR|OVERRUN"}));
  tPORT_STATE st{};
  on_btu([&] {
    EXPECT_EQ(PORT_GetState(h, &st), PORT_LINE_ERROR);
    EXPECT_EQ(PORT_SetState(h, &st), PORT_LINE_ERROR);
    UINT16 errors = 0;
    tPORT_STATUS status{};
    EXPECT_EQ(PORT_ClearError(h, &errors, &status), PORT_SUCCESS);
    EXPECT_EQ(errors, 0x06);
    EXPECT_EQ(status.flags, 0);
    EXPECT_EQ(status.mtu_size, 1685);
    EXPECT_EQ(PORT_GetState(h, &st), PORT_SUCCESS);
  });
  // The same baud index changes nothing on the air; a new one sends RPN.
  sent();
  st.fc_type = 0x0C;
  on_btu([&] { EXPECT_EQ(PORT_SetState(h, &st), PORT_SUCCESS); });
  EXPECT_TRUE(sent().empty());
  st.baud_rate = 7;
  on_btu([&] { EXPECT_EQ(PORT_SetState(h, &st), PORT_SUCCESS); });
  EXPECT_EQ(hxs(sent()), (Strings{hx(Peer::frame(
                             0, 1, 0xEF, Peer::msg(0x90, true, {Peer::dlci_octet(2), 7, 3, 0x0C, 0x11, 0x13, 0x7F, 0x3F})))}));
  on_btu([&] { EXPECT_EQ(PORT_SendError(h, 0x02), PORT_SUCCESS); });
  EXPECT_EQ(hxs(sent()), (Strings{hx(Peer::frame(0, 1, 0xEF, Peer::rls(2, true, 0x03)))}));  // error flag set
}

TEST_F(PortApi, CommonChecks) {
  const UINT16 h = create(1, TRUE);
  on_btu([&] {
    UINT8 b = 0;
    UINT16 n = 0;
    tPORT_STATUS st{};
    EXPECT_EQ(PORT_GetModemStatus(0, &b), PORT_BAD_HANDLE);
    EXPECT_EQ(PORT_GetQueueStatus(31, &st), PORT_BAD_HANDLE);
    EXPECT_EQ(PORT_GetRxQueueCnt(h + 1, &n), PORT_NOT_OPEN);
    EXPECT_EQ(PORT_SendError(h, 1), PORT_NOT_OPEN);  // no session yet
    EXPECT_EQ(PORT_FlowControl(h, TRUE), PORT_NOT_OPEN);
    EXPECT_EQ(PORT_GetRxQueueCnt(h, &n), PORT_SUCCESS);
  });
}

TEST_F(PortApi, TestCommandUpToOneHundredTwentySeven) {
  const UINT16 h = open_client(1);
  sent();
  Bytes b = pattern(200);
  struct Case {
    UINT16 len;
    int rc;
  };
  for (const Case &c : {Case{0, PORT_SUCCESS}, Case{127, PORT_SUCCESS}, Case{128, PORT_FAILED}, Case{200, PORT_FAILED}}) {
    SCOPED_TRACE(c.len);
    on_btu([&] { EXPECT_EQ(PORT_Test(h, b.data(), c.len), c.rc); });
    Strings want;
    if (c.rc == PORT_SUCCESS) want.push_back(hx(Peer::frame(0, 1, 0xEF, Peer::test(true, Bytes(b.begin(), b.begin() + c.len)))));
    EXPECT_EQ(hxs(sent()), want);
  }
}

// The peer's DISC on DLCI 0 crosses our PN: the open DLC is lost (16), the port still waiting
// for its DLC opens on a new session; a second loss of that kind closes it.
TEST_F(PortApi, PortWaitingForItsDlcRestartsTheSessionOnce) {
  const UINT16 a = open_client(1);
  sent();
  const UINT16 b = create(3, FALSE);
  heard();
  EXPECT_EQ(hxs(sent()).size(), 1u);  // PN for DLCI 6
  l2c_calls();
  peer(peer_.disc(0));
  EXPECT_EQ(heard(), (Strings{"ev " + std::to_string(a) + " CTS_CHANGE|DSR_CHANGE|DCD_CHANGE|CONNECT_FAILED",
                              "mgmt " + std::to_string(a) + " 16"}));
  EXPECT_FALSE(port(a)->in_use);
  ASSERT_TRUE(port(b)->in_use);
  tRFC_MCB *m = port(b)->p_mcb;
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->state, RFC_MX_STATE_WAIT_CONN_CNF);
  EXPECT_TRUE(m->is_initiator);
  EXPECT_EQ(l2c_calls(), (Strings{"disconnect_req cid=0x0040", "connect psm=0x0003 cid=0x0041"}));
  session_up(m);
  EXPECT_EQ(port(b)->dlci, 6);
  peer(peer_.mx(Peer::pn(6, false, 0xE0, 1685, 7)));
  peer(peer_.ua(6));
  EXPECT_EQ(heard(), (Strings{"ev " + std::to_string(b) + " CONNECTED", "mgmt " + std::to_string(b) + " 0"}));
  // Once only: a port that restarted and loses its session again before its DLC gets 16.
  const UINT16 c = create(5, FALSE);
  port(c)->mux_restarted = TRUE;
  heard();
  peer(peer_.disc(0));
  Strings got = heard();
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back(), "mgmt " + std::to_string(c) + " 16");
  EXPECT_FALSE(port(b)->in_use);
  EXPECT_FALSE(port(c)->in_use);
  sent();
  l2c_calls();
}

// Both phones of an exchange open a client to each other at once: the peer's session
// reaches us first and our client joins it while it is still being set up (L2CAP
// accepted, or configured and waiting for SABME). Once the peer's SABME makes the session
// ours too, the waiting client sends its PN on its odd DLCI and opens; before, it waited
// for ever.
TEST_F(PortApi, ClientJoiningThePeersSessionBeforeItsSabmeOpens) {
  for (const bool configured : {false, true}) {
    SCOPED_TRACE(configured ? "joined while waiting for SABME" : "joined while configuring");
    reset_all();
    peer_.initiator = true;
    on_btu([&] {
      cid_ = l2c_->peer_connect(BT_PSM_RFCOMM, kPeer, 7);
      if (configured) {
        l2c_->config_ind(cid_, cfg(1691));
        l2c_->config_cfm(cid_, cfg(0));
      }
    });
    ASSERT_NE(mcb(), nullptr);
    EXPECT_EQ(mcb()->state, configured ? RFC_MX_STATE_WAIT_SABME : RFC_MX_STATE_CONFIGURE);
    const UINT16 h = create(1, FALSE);
    ASSERT_NE(h, 0);
    EXPECT_EQ(port(h)->dlci, 3);
    EXPECT_EQ(port(h)->p_mcb, mcb());
    if (!configured) {
      on_btu([&] {
        l2c_->config_ind(cid_, cfg(1691));
        l2c_->config_cfm(cid_, cfg(0));
      });
    }
    EXPECT_TRUE(hxs(sent()).empty());
    peer(peer_.sabme(0));
    EXPECT_EQ(mcb()->state, RFC_MX_STATE_CONNECTED);
    EXPECT_EQ(hxs(sent()), (Strings{hx(Peer::frame(0, 1, 0x73)), hx(Peer::frame(0, 0, 0xEF, Peer::pn(3, true, 0xF0, 1685, 7)))}));
    peer(peer_.mx(Peer::pn(3, false, 0xE0, 1000, 5)));
    EXPECT_EQ(hxs(sent()), (Strings{hx(Peer::frame(3, 0, 0x3F))}));
    peer(peer_.ua(3));
    EXPECT_EQ(heard(), (Strings{"ev " + std::to_string(h) + " CONNECTED", "mgmt " + std::to_string(h) + " 0"}));
    EXPECT_EQ(port(h)->state, PORT_STATE_OPENED);
  }
  reset_all();
}

}  // namespace
}  // namespace rfc_test
