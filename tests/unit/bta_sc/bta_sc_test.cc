// The SIM access module on the BTA rig: the client's requests come in through the server's
// callback, the module's answers and the SIM's call-outs are recorded in order.
#include <gtest/gtest.h>

#include <cstring>

#include "bta_rig_sc.h"
#include "bta_sc_int.h"
#include "platform_tree.h"

namespace {

using V = std::vector<std::string>;
using bta_rig::ScRig;

class BtaSc : public ::testing::Test {
 protected:
  void TearDown() override {
    ASSERT_TRUE(rig_.settle());
    EXPECT_EQ(bta_sc_cb.p_cmd_apdu, nullptr);
    EXPECT_TRUE(rig_.pools_as_found());
  }
  // Enabled and connected at 200 with the card reset (status 1).
  void connect() {
    sc_.enable();
    BD_ADDR a = {1, 2, 3, 4, 5, 6};
    sc_.sap(SAP_RFC_OPEN_EVT, a);
    UINT16 max = 200;
    sc_.sap(SAP_CONNECT_REQ_EVT, &max);
    rig_.take();
    sc_.events.clear();
  }
  // A command APDU as the server hands it over.
  void apdu(std::vector<uint8_t> bytes) {
    BT_HDR *p = SAP_GetMsgBuf(static_cast<UINT16>(bytes.size()));
    ASSERT_NE(p, nullptr);
    std::memcpy(reinterpret_cast<UINT8 *>(p + 1) + p->offset, bytes.data(), bytes.size());
    sc_.sap(SAP_TRANSFER_APDU_REQ_EVT, p);
  }
  PlatformTree tree_;
  bta_rig::Rig rig_;
  ScRig sc_;
};

TEST_F(BtaSc, EnableStartsServerWithRecordAndDisableUndoesIt) {
  sc_.enable();
  EXPECT_EQ(rig_.take(), (V{"SAP_StartServer mtu=127 scn=7 sec=51 name=SIM Access",
                            "SAP_AddRecord SIM Access 7 0x10005"}));
  EXPECT_EQ(sc_.events, (V{"enable"}));
  sc_.enable();  // already enabled: ignored
  EXPECT_TRUE(rig_.take().empty());
  BTA_ScDisable();
  rig_.settle();
  EXPECT_EQ(rig_.take(), (V{"SAP_StopServer", "SDP_DeleteRecord 0x10005", "BTM_FreeSCN 7", "BTM_SecClrService 40"}));
  EXPECT_EQ(sc_.events, (V{"enable", "disable"}));
}

// A server that cannot start leaves the module disabled, so a later enable tries again.
TEST_F(BtaSc, FailedStartCanBeRetried) {
  sc_.start_result = SAP_ERR_RFCOMM;
  sc_.enable();
  EXPECT_EQ(rig_.take(), (V{"SAP_StartServer mtu=127 scn=7 sec=51 name=SIM Access", "BTM_FreeSCN 7"}));
  EXPECT_TRUE(sc_.events.empty());
  EXPECT_EQ(bta_sc_cb.enabled, 0);
  sc_.start_result = SAP_SUCCESS;
  sc_.record = 0;  // and no record: still enabled, without one
  sc_.enable();
  EXPECT_EQ(rig_.take(), (V{"SAP_StartServer mtu=127 scn=7 sec=51 name=SIM Access"}));
  EXPECT_EQ(sc_.events, (V{"enable"}));
  BTA_ScDisable();
  rig_.settle();
  EXPECT_EQ(rig_.take(), (V{"SAP_StopServer", "BTM_FreeSCN 7", "BTM_SecClrService 40"}));
}

TEST_F(BtaSc, ConnectSizesAndResetAnswers) {
  struct Case {
    UINT16 client_max;
    UINT8 reset_result;
    V calls;
    UINT8 card_after;
  } cases[] = {
      {50, 0, {"SAP_ConnectRsp 3 100 0"}, 0},
      {400, 0, {"SAP_ConnectRsp 2 300 0"}, 0},
      {200, 0, {"co_sim_reset", "SAP_ConnectRsp 0 200 1"}, 1},
      {100, 2, {"co_sim_reset", "SAP_ConnectRsp 4 100 2"}, 2},
      {300, 1, {"co_sim_reset", "SAP_ConnectRsp 0 300 0"}, 0},
  };
  sc_.enable();
  for (const auto &c : cases) {
    SCOPED_TRACE(c.client_max);
    bta_sc_cb.card_status = 0;
    sc_.reset_result = c.reset_result;
    rig_.take();
    UINT16 max = c.client_max;
    sc_.sap(SAP_CONNECT_REQ_EVT, &max);
    EXPECT_EQ(rig_.take(), c.calls);
    EXPECT_EQ(bta_sc_cb.card_status, c.card_after);
    EXPECT_EQ(bta_sc_cb.connect_pending, 0);
  }
  // Once connected a reset request answers through RESET_SIM_RESP.
  sc_.reset_result = 0;
  bta_sc_cb.card_status = 1;
  sc_.sap(SAP_RESET_SIM_REQ_EVT);
  EXPECT_EQ(rig_.take(), (V{"co_sim_reset", "SAP_ResetSimRsp 0"}));
  sc_.reset_result = 7;
  sc_.sap(SAP_RESET_SIM_REQ_EVT);
  EXPECT_EQ(rig_.take(), (V{"co_sim_reset", "SAP_ResetSimRsp 1"}));
}

// Requests the card cannot serve are answered at once with the status's result code.
TEST_F(BtaSc, UnservableRequestsByCardStatus) {
  EXPECT_EQ(bta_sc_cardstatus_to_errorcode(0), 1);
  EXPECT_EQ(bta_sc_cardstatus_to_errorcode(1), 5);
  EXPECT_EQ(bta_sc_cardstatus_to_errorcode(2), 2);
  EXPECT_EQ(bta_sc_cardstatus_to_errorcode(3), 4);
  EXPECT_EQ(bta_sc_cardstatus_to_errorcode(4), 3);
  EXPECT_EQ(bta_sc_cardstatus_to_errorcode(5), 5);
  EXPECT_EQ(bta_sc_cardstatus_to_errorcode(9), 1);
  connect();
  bta_sc_cb.card_status = BTA_SC_CARD_INSERTED;  // not powered
  apdu({0x00, 0xA4});
  sc_.sap(SAP_TRANSFER_ATR_REQ_EVT);
  sc_.sap(SAP_POWER_SIM_OFF_REQ_EVT);
  sc_.sap(SAP_RESET_SIM_REQ_EVT);
  EXPECT_EQ(rig_.take(), (V{"SAP_TransferApduRsp 3", "SAP_TransferAtrRsp 3", "SAP_PowerSimOffRsp 3",
                            "SAP_ResetSimRsp 3"}));
  sc_.sap(SAP_POWER_SIM_ON_REQ_EVT);  // inserted: the SIM is asked
  EXPECT_EQ(rig_.take(), (V{"co_sim_on", "SAP_PowerSimOnRsp 0"}));
  EXPECT_EQ(bta_sc_cb.card_status, BTA_SC_CARD_RECOVERED);
  sc_.sap(SAP_POWER_SIM_ON_REQ_EVT);  // now powered: already on
  sc_.sap(SAP_POWER_SIM_OFF_REQ_EVT);
  EXPECT_EQ(rig_.take(), (V{"SAP_PowerSimOnRsp 5", "co_sim_off", "SAP_PowerSimOffRsp 0"}));
  EXPECT_EQ(bta_sc_cb.card_status, BTA_SC_CARD_INSERTED);
  bta_sc_cb.card_status = BTA_SC_CARD_REMOVED;
  sc_.sap(SAP_POWER_SIM_ON_REQ_EVT);
  EXPECT_EQ(rig_.take(), (V{"SAP_PowerSimOnRsp 4"}));
}

TEST_F(BtaSc, ApduAndAtrAnswers) {
  connect();
  apdu({0x00, 0x20, 0x00, 0x01});
  sc_.sap(SAP_TRANSFER_ATR_REQ_EVT);
  EXPECT_EQ(rig_.take(), (V{"co_apdu 00 20 00 01 max=200", "SAP_TransferApduRsp 0 90 00", "co_atr",
                            "SAP_TransferAtrRsp 0 3B 02 14 50"}));
  // An APDU for the client keeps the request open; a failure ends it without data.
  sc_.apdu_result = BTA_SC_RESULT_APDU_MORE;
  apdu({0x00, 0xC0});
  EXPECT_EQ(rig_.take(), (V{"co_apdu 00 C0 max=200", "SAP_TransferApduReq 90 00"}));
  EXPECT_NE(bta_sc_cb.p_cmd_apdu, nullptr);
  bta_sc_ci_apdu(6, nullptr, 0);
  rig_.settle();
  EXPECT_EQ(rig_.take(), (V{"SAP_TransferApduRsp 6"}));
  sc_.atr_result = 2;
  sc_.sap(SAP_TRANSFER_ATR_REQ_EVT);
  EXPECT_EQ(rig_.take(), (V{"co_atr", "SAP_TransferAtrRsp 2"}));
}

// Answers are bounded by what the client said it takes and by what a buffer holds.
TEST_F(BtaSc, AnswersBeyondClientMaximumFail) {
  connect();  // the client takes 200-byte messages: 184 bytes of APDU with the headers
  struct Case {
    size_t len;
    const char *rsp;
  } cases[] = {{184, "SAP_TransferApduRsp 0"}, {185, "SAP_TransferApduRsp 1"}, {60000, "SAP_TransferApduRsp 1"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.len);
    sc_.apdu_answer.assign(c.len, 0x61);
    apdu({0x00, 0xB0});
    V got = rig_.take();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].substr(0, std::strlen(c.rsp)), c.rsp);
    EXPECT_EQ(got[1].size() > std::strlen(c.rsp), c.len == 184);  // data only with the success
  }
  sc_.atr.assign(185, 0x3B);
  sc_.sap(SAP_TRANSFER_ATR_REQ_EVT);
  EXPECT_EQ(rig_.take(), (V{"co_atr", "SAP_TransferAtrRsp 1"}));
}

TEST_F(BtaSc, CardReaderStatusByte) {
  struct Case {
    UINT8 reader_id;
    UINT16 flags;
    UINT8 card;
    const char *rsp;
  } cases[] = {
      {1, 0, 1, "SAP_CardReaderStatusRsp 0 0xC1"}, {1, 0, 4, "SAP_CardReaderStatusRsp 0 0x41"},
      {0, 0, 3, "SAP_CardReaderStatusRsp 0 0x10"}, {0, 1, 2, "SAP_CardReaderStatusRsp 1 0x08"},
      {0, 0, 0, "SAP_CardReaderStatusRsp 1 0x10"}, {0x0F, 1, 5, "SAP_CardReaderStatusRsp 0 0xCF"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.rsp);
    std::memset(&bta_sc_cb, 0, sizeof(bta_sc_cb));
    sc_.enable(100, 300, c.reader_id, c.flags);
    bta_sc_cb.card_status = c.card;
    rig_.take();
    sc_.sap(SAP_CARD_READER_STATUS_REQ_EVT);
    EXPECT_EQ(rig_.take(), (V{c.rsp}));
  }
}

TEST_F(BtaSc, StatusReportsAndClose) {
  sc_.enable();
  rig_.take();
  BTA_ScCardStatus(4);
  BTA_ScCardStatus(9);  // invalid: reported as 0
  BTA_ScReaderStatus(1);  // the reader's trouble: card not accessible
  BTA_ScClose(SAP_DISC_IMMEDIATE);
  rig_.settle();
  EXPECT_EQ(rig_.take(), (V{"SAP_StatusInd 4", "SAP_StatusInd 0", "SAP_DisconnectInd 1", "SAP_StatusInd 2"}));
  EXPECT_EQ(bta_sc_cb.card_status, 2);
  BD_ADDR a = {0xA, 0xB, 0xC, 0xD, 0xE, 0xF};
  sc_.sap(SAP_RFC_OPEN_EVT, a);
  sc_.sap(SAP_DISCONNECT_REQ_EVT);
  sc_.sap(SAP_RFC_CLOSE_EVT);
  EXPECT_EQ(rig_.take(), (V{"co_sim_open", "SAP_DisconnectRsp", "co_sim_close"}));
  EXPECT_EQ(sc_.events, (V{"enable", "open 0A 0B 0C 0D 0E 0F", "close"}));
}

// A command APDU still waiting for the SIM goes when the client leaves.
TEST_F(BtaSc, PendingApduFreedOnClose) {
  connect();
  sc_.sim_answers = false;
  apdu({0x00, 0xB2});
  EXPECT_NE(bta_sc_cb.p_cmd_apdu, nullptr);
  sc_.sap(SAP_RFC_CLOSE_EVT);
  EXPECT_EQ(bta_sc_cb.p_cmd_apdu, nullptr);
  rig_.take();
}

// A client request the server delivers while the module is being disabled gives its APDU back.
TEST_F(BtaSc, RequestAfterDisableFreesItsApdu) {
  sc_.enable();
  BTA_ScDisable();
  rig_.settle();
  rig_.take();
  apdu({0x00, 0xA4, 0x00, 0x00});
  UINT16 max = 200;
  sc_.sap(SAP_CONNECT_REQ_EVT, &max);
  EXPECT_TRUE(rig_.take().empty());
}

}  // namespace
