#include <gtest/gtest.h>

#include "sap_fixture.h"

namespace sap_test {
namespace {

TEST_F(SapTest, StartOpensTheServerPortOnceAndStopSendsAnImmediateDisconnect) {
  ASSERT_EQ(start(), SAP_SUCCESS);
  EXPECT_EQ(port_.take_calls(), (Strings{"create uuid=0x1101 scn=8 server=1 mtu=300 handle=1",
                                         "event_callback handle=1", "event_mask handle=1 mask=0x00038205"}));
  EXPECT_EQ(start(), SAP_ERR_STARTED);

  port_.peer_connect(h(), kClient);
  settle();
  EXPECT_EQ(heard(), (Strings{"open 00:1B:DC:0F:55:01"}));
  run([] { SAP_StopServer(); });
  EXPECT_EQ(written(), "04 01 00 00 03 00 00 01 01 00 00 00");
  EXPECT_EQ(port_.take_calls(), (Strings{"write_data handle=1 len=12 written=12", "remove_server handle=1"}));
  settle();  // the port's close arrives as an event
  EXPECT_EQ(heard(), (Strings{"close"}));
  EXPECT_EQ(sap_cb.state, SAP_STATE_NOT_CONN);
  run([] { SAP_ResetSimRsp(0); });  // stopped: nothing
  EXPECT_EQ(port_.take_calls(), Strings{});
}

TEST_F(SapTest, RefusedPortGivesTheRfcommError) {
  port_.refuse_next_create(PORT_NO_RESOURCES);
  EXPECT_EQ(start(), SAP_ERR_RFCOMM);
  EXPECT_EQ(sap_cb.started, 0);
}

// A request split over two writes is one message; the successful
// CONNECT_RESP is followed by the card status kept for it.
TEST_F(SapTest, ConnectSplitAcrossReadsThenResponseAndStatus) {
  ASSERT_EQ(start(), SAP_SUCCESS);
  port_.peer_connect(h(), kClient);
  settle();
  client("00 01 00 00 00 00");
  EXPECT_EQ(heard(), (Strings{"open 00:1B:DC:0F:55:01"}));
  client("00 02 01 2C 00 00");
  EXPECT_EQ(heard(), (Strings{"req 2 max=300"}));
  EXPECT_EQ(sap_cb.state, SAP_STATE_BUSY);
  run([] { SAP_ConnectRsp(SAP_CONN_OK, 300, 1); });
  EXPECT_EQ(written(), std::string(kConnectRespOk) + " " + kStatusIndReset);
  EXPECT_EQ(sap_cb.state, SAP_STATE_IDLE);
  EXPECT_EQ(sap_cb.sub_state, SAP_SUBSTATE_ACTIVE);
}

TEST_F(SapTest, ConnectResponsesByStatus) {
  struct Case {
    UINT8 status;
    const char *bytes;
    UINT8 sub_state;
  } cases[] = {
      {SAP_CONN_OK, "01 01 00 00 01 00 00 01 00 00 00 00 11 01 00 00 08 00 00 01 01 00 00 00", SAP_SUBSTATE_ACTIVE},
      {SAP_CONN_OK_ONGOING_CALL, "01 01 00 00 01 00 00 01 04 00 00 00", SAP_SUBSTATE_ACTIVE},
      {SAP_CONN_ERR, "01 01 00 00 01 00 00 01 01 00 00 00", SAP_SUBSTATE_NEGOTIATING},
      {SAP_CONN_MAX_SIZE_NOT_SUPPORTED, "01 02 00 00 01 00 00 01 02 00 00 00 00 00 00 02 01 00 00 00",
       SAP_SUBSTATE_NEGOTIATING},
      {SAP_CONN_MAX_SIZE_TOO_SMALL, "01 02 00 00 01 00 00 01 03 00 00 00 00 00 00 02 01 00 00 00",
       SAP_SUBSTATE_NEGOTIATING},
  };
  ASSERT_EQ(start(), SAP_SUCCESS);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.status);
    port_.peer_connect(h(), kClient);
    settle();
    client(kConnectReq300);
    run([&] { SAP_ConnectRsp(c.status, 256, 1); });
    EXPECT_EQ(written(), c.bytes);
    EXPECT_EQ(sap_cb.sub_state, c.sub_state);
    port_.peer_close(h());
    settle();
    EXPECT_EQ(sap_cb.state, SAP_STATE_NOT_CONN);
  }
}

// While negotiating only CONNECT_REQ and DISCONNECT_REQ reach the user; any other request
// is refused at once with a result code of "error" and the state goes back to IDLE.
TEST_F(SapTest, RequestsWhileNegotiatingAreRefusedWithAnError) {
  struct Case {
    const char *req;
    const char *rsp;
  } cases[] = {
      {kApduReq, "06 01 00 00 02 00 00 01 01 00 00 00"},
      {"07 00 00 00", "08 01 00 00 02 00 00 01 01 00 00 00"},
      {"09 00 00 00", "0A 01 00 00 02 00 00 01 01 00 00 00"},
      {"0B 00 00 00", "0C 01 00 00 02 00 00 01 01 00 00 00"},
      {"0D 00 00 00", "0E 01 00 00 02 00 00 01 01 00 00 00"},
      {"0F 00 00 00", "10 01 00 00 02 00 00 01 01 00 00 00"},
  };
  ASSERT_EQ(start(), SAP_SUCCESS);
  port_.peer_connect(h(), kClient);
  settle();
  heard();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.req);
    client(c.req);
    EXPECT_EQ(written(), c.rsp);
    EXPECT_EQ(sap_cb.state, SAP_STATE_IDLE);
    EXPECT_EQ(sap_cb.sub_state, SAP_SUBSTATE_NEGOTIATING);
  }
  EXPECT_EQ(heard(), Strings{});
  client("02 00 00 00");
  EXPECT_EQ(heard(), (Strings{"req 3 msg=2"}));
}

// A refusal while the CONNECT_REQ is still with the user keeps the state BUSY, so the
// user's CONNECT_RESP still goes out.
TEST_F(SapTest, RefusalWhileConnectIsPendingKeepsItsResponse) {
  ASSERT_EQ(start(), SAP_SUCCESS);
  port_.peer_connect(h(), kClient);
  settle();
  client(kConnectReq300);
  client("07 00 00 00");
  EXPECT_EQ(written(), "08 01 00 00 02 00 00 01 01 00 00 00");
  EXPECT_EQ(sap_cb.state, SAP_STATE_BUSY);
  run([] { SAP_ConnectRsp(SAP_CONN_OK, 300, 1); });
  EXPECT_EQ(written(), std::string(kConnectRespOk) + " " + kStatusIndReset);
  EXPECT_EQ(sap_cb.sub_state, SAP_SUBSTATE_ACTIVE);
}

TEST_F(SapTest, ResponsesNotPermittedInTheSubStateAreNotSent) {
  ASSERT_EQ(start(), SAP_SUCCESS);
  port_.peer_connect(h(), kClient);
  settle();
  client(kConnectReq300);
  run([] { SAP_ResetSimRsp(0); });  // negotiating: only CONNECT_RESP or DISCONNECT_RESP
  EXPECT_EQ(written(), "");
  EXPECT_EQ(sap_cb.state, SAP_STATE_IDLE);
  run([] {
    BT_HDR *b = SAP_GetMsgBuf(2);
    SAP_TransferApduRsp(0, b);  // not busy: ignored, and the buffer freed
  });
  EXPECT_EQ(written(), "");
}

// In ACTIVE a second request while one is pending is answered at once, unless it is
// DISCONNECT_REQ, POWER_SIM_OFF_REQ or RESET_SIM_REQ; a refused CONNECT_REQ gets
// connection status "error".
TEST_F(SapTest, BusyAnswers) {
  struct Case {
    const char *req;
    const char *rsp;  // "" when the request goes to the user
    const char *user;
  } cases[] = {
      {kApduReq, "06 01 00 00 02 00 00 01 01 00 00 00", ""},
      {"07 00 00 00", "08 01 00 00 02 00 00 01 01 00 00 00", ""},
      {"0B 00 00 00", "0C 01 00 00 02 00 00 01 01 00 00 00", ""},
      {"0F 00 00 00", "10 01 00 00 02 00 00 01 01 00 00 00", ""},
      {kConnectReq300, "01 01 00 00 01 00 00 01 01 00 00 00", ""},
      {"09 00 00 00", "", "req 7 msg=9"},
      {"0D 00 00 00", "", "req 8 msg=13"},
      {"02 00 00 00", "", "req 3 msg=2"},
  };
  active();
  client("07 00 00 00");
  EXPECT_EQ(heard(), (Strings{"req 5 msg=7"}));
  for (const Case &c : cases) {
    SCOPED_TRACE(c.req);
    client(c.req);
    EXPECT_EQ(written(), c.rsp);
    EXPECT_EQ(heard(), c.user[0] ? Strings{c.user} : Strings{});
    EXPECT_EQ(sap_cb.state, SAP_STATE_BUSY);
  }
  BT_HDR *atr = nullptr;
  run([&] { atr = SAP_GetMsgBuf(3); });
  memcpy(atr->data + atr->offset, "\x3B\x02\x14", 3);
  run([&] { SAP_TransferAtrRsp(SAP_RESULT_OK, atr); });
  EXPECT_EQ(written(), "08 02 00 00 02 00 00 01 00 00 00 00 06 00 00 03 3B 02 14 00");
  EXPECT_EQ(sap_cb.state, SAP_STATE_IDLE);
}

TEST_F(SapTest, ActiveRequestsReachTheUserAndTheApduIsTheUsers) {
  active();
  client(kApduReq);
  EXPECT_EQ(heard(), (Strings{"req 4 apdu=5"}));
  ASSERT_EQ(SapUser::apdus.size(), 1u);
  BT_HDR *cmd = SapUser::apdus[0];
  EXPECT_EQ(kit::hex(cmd->data + cmd->offset, cmd->len), "00 20 00 01 04");
  BT_HDR *rsp = nullptr;
  run([&] { rsp = SAP_GetMsgBuf(2); });
  rsp->data[rsp->offset] = 0x90;
  rsp->data[rsp->offset + 1] = 0x00;
  run([&] { SAP_TransferApduRsp(SAP_RESULT_OK, rsp); });
  EXPECT_EQ(written(), "06 02 00 00 02 00 00 01 00 00 00 00 05 00 00 02 90 00 00 00");

  client(kConnectReq300);  // CONNECT_REQ in ACTIVE: no answer, back to IDLE
  EXPECT_EQ(written(), "");
  EXPECT_EQ(sap_cb.state, SAP_STATE_IDLE);
  client("0F 00 00 00");
  run([] { SAP_CardReaderStatusRsp(SAP_RESULT_OK, 0xD3); });
  EXPECT_EQ(written(), "10 02 00 00 02 00 00 01 00 00 00 00 07 00 00 01 D3 00 00 00");
  run([] { SAP_StatusInd(4); });
  EXPECT_EQ(written(), "11 01 00 00 08 00 00 01 04 00 00 00");
  BT_HDR *req = nullptr;
  run([&] {
    req = SAP_GetMsgBuf(1);
    req->data[req->offset] = 0xA5;
    SAP_TransferApduReq(req);
  });
  EXPECT_EQ(written(), "05 01 00 00 04 00 00 01 A5 00 00 00");
}

// After DISCONNECT_RESP the client has 2 s to close the channel; then the server drops it.
TEST_F(SapTest, DisconnectResponseThenTheServerDropsAClientThatStays) {
  active();
  client("02 00 00 00");
  EXPECT_EQ(heard(), (Strings{"req 3 msg=2"}));
  run([] { SAP_DisconnectRsp(); });
  EXPECT_EQ(written(), "03 00 00 00");
  EXPECT_EQ(sap_cb.sub_state, SAP_SUBSTATE_DISCONNECTING);
  client("0F 00 00 00");  // ignored while disconnecting
  EXPECT_EQ(written(), "");
  EXPECT_EQ(heard(), Strings{});
  port_.take_calls();
  seconds(1);
  EXPECT_EQ(port_.take_calls(), Strings{});
  seconds(2);
  EXPECT_EQ(port_.take_calls(), (Strings{"remove_connection handle=1"}));
  settle();
  EXPECT_EQ(heard(), (Strings{"close"}));
  EXPECT_EQ(sap_cb.state, SAP_STATE_NOT_CONN);
  EXPECT_EQ(sap_cb.sub_state, SAP_SUBSTATE_NEGOTIATING);
  port_.finish_close(h());
  EXPECT_TRUE(port_.exists(h()));  // the server listens on
  port_.peer_connect(h(), kClient);
  settle();
  EXPECT_EQ(heard(), (Strings{"open 00:1B:DC:0F:55:01"}));
}

TEST_F(SapTest, ImmediateDisconnectIndStartsTheTimerAndAClientCloseStopsIt) {
  active();
  run([] { SAP_DisconnectInd(SAP_DISC_IMMEDIATE); });
  EXPECT_EQ(written(), "04 01 00 00 03 00 00 01 01 00 00 00");
  EXPECT_EQ(sap_cb.sub_state, SAP_SUBSTATE_DISCONNECTING);
  port_.peer_close(h());
  settle();
  EXPECT_EQ(heard(), (Strings{"close"}));
  port_.take_calls();
  seconds(3);
  EXPECT_EQ(port_.take_calls(), Strings{});
}

TEST_F(SapTest, GracefulDisconnectIndLeavesTheSubState) {
  active();
  run([] { SAP_DisconnectInd(SAP_DISC_GRACEFUL); });
  EXPECT_EQ(written(), "04 01 00 00 03 00 00 01 00 00 00 00");
  EXPECT_EQ(sap_cb.sub_state, SAP_SUBSTATE_ACTIVE);
}

// Malformed or server-only messages get ERROR_RESP, the state unchanged, and the parser
// takes the next message whole.
TEST_F(SapTest, ErrorResponses) {
  const char *const cases[] = {
      "00 00 00 00",                                      // CONNECT_REQ without the maximum size
      "00 01 00 00 02 00 00 01 01 00 00 00",              // CONNECT_REQ with the wrong parameter
      "05 00 00 00",                                      // TRANSFER_APDU_REQ without the APDU
      "02 01 00 00 03 00 00 01 00 00 00 00",              // DISCONNECT_REQ with a parameter
      "01 01 00 00 01 00 00 01 00 00 00 00",              // a server's message
      "13 00 00 00",                                      // an unknown id
      "0F 03 00 00",                                      // three parameters
      "00 01 00 00 09 00 00 02 01 2C 00 00",              // parameter id 9
      "00 01 00 00 00 00 00 05 00 00 01 2C 00 00 00 00",  // a fixed value too long
  };
  active();
  for (const char *c : cases) {
    SCOPED_TRACE(c);
    client(c);
    EXPECT_EQ(written(), kErrorResp);
    EXPECT_EQ(sap_cb.state, SAP_STATE_IDLE);
    client("0F 00 00 00");
    EXPECT_EQ(heard(), (Strings{"req 9 msg=15"}));
    run([] { SAP_CardReaderStatusRsp(SAP_RESULT_OK, 0x10); });
    written();
  }
}

// The peer's bytes one at a time are the same message.
TEST_F(SapTest, EveryByteInItsOwnRead) {
  active();
  for (uint8_t b : kit::unhex(kApduReq)) {
    port_.peer_send(h(), {b});
    settle();
  }
  EXPECT_EQ(heard(), (Strings{"req 4 apdu=5"}));
}

TEST_F(SapTest, HalfAMessageDoesNotOutliveTheConnection) {
  active();
  client("05 01 00 00 04 00 00 05 00 20");  // the APDU's buffer is taken
  port_.peer_close(h());
  settle();
  port_.peer_connect(h(), kClient);
  settle();
  heard();
  client(kConnectReq300);
  EXPECT_EQ(heard(), (Strings{"req 2 max=300"}));
}

TEST_F(SapTest, GetMsgBufLeavesRoomForTheHeadersAndThePadding) {
  for (UINT16 len : {0, 1, 5, 8, 255}) {
    SCOPED_TRACE(len);
    BT_HDR *b = nullptr;
    run([&] { b = SAP_GetMsgBuf(len); });
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->offset, 16);
    EXPECT_EQ(b->len, len);
    EXPECT_GE(GKI_get_buf_size(b), sizeof(BT_HDR) + 16 + ((len + 3u) & ~3u));
    GKI_freebuf(b);
  }
  EXPECT_EQ(SAP_GetMsgBuf(0xFFFF), nullptr);
}

TEST_F(SapTest, RecordIsAdded) {
  UINT32 rec = 0;
  run([&] { rec = SDP_CreateRecord(); });
  ASSERT_NE(rec, 0u);
  UINT8 rc = 0xFF;
  run([&] { rc = SAP_AddRecord("SIM Access Server With A Long Name", 8, rec); });
  EXPECT_EQ(rc, SAP_SUCCESS);
  run([&] { SDP_DeleteRecord(rec); });
}

}  // namespace
}  // namespace sap_test
