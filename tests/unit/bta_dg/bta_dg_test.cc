// The data gateway on the BTA rig: servers and clients on the fake port, the peer's records
// as a finished search holds them, the platform's data path recorded behind the seam.
#include <gtest/gtest.h>

#include <cstring>

#include "bta_dg_int.h"
#include "bta_rig_dg.h"
#include "platform_tree.h"

namespace {

using V = std::vector<std::string>;
using B = std::vector<uint8_t>;
using bta_rig::DgRig;

const BD_ADDR kPeer = {0x00, 0x1A, 0x7D, 0xDA, 0x71, 0x13};

B text(const char *s, bool with_nul) {
  B b(s, s + std::strlen(s));
  if (with_nul) b.push_back(0);
  return b;
}

class BtaDg : public ::testing::Test {
 protected:
  void SetUp() override {
    dg_.enable();
    dg_.events.clear();
  }
  void TearDown() override {
    ASSERT_TRUE(rig_.settle());
    EXPECT_TRUE(rig_.pools_as_found());
  }
  // A client connected on port 1 (the service's record on channel 5).
  void open_client(UINT8 service = BTA_DG_DUN) {
    dg_.records = {{bta_dg_uuid[service], 5, text("Dial-up Networking", false)}};
    BTA_DgOpen(kPeer, service, 0, "", 9);
    rig_.settle();
    dg_.search_done(SDP_SUCCESS);
    rig_.settle();
    dg_.port.peer_connect(1, kPeer);
    rig_.settle();
  }
  PlatformTree tree_;
  bta_rig::Rig rig_;
  DgRig dg_;
};

TEST_F(BtaDg, TwoListensShareRecordAndChannel) {
  BTA_DgListen(BTA_DG_DUN, 0x12, "Dial-up Networking", 1);
  BTA_DgListen(BTA_DG_DUN, 0x12, "Dial-up Networking", 2);
  BTA_DgListen(BTA_DG_SPP, 0, "Serial Port", 3);
  rig_.settle();
  EXPECT_EQ(rig_.take(), (V{"DUN_AddRecord 0x1103 'Dial-up Networking' 3 0x10001", "co_init 1 1", "co_init 2 2",
                            "DUN_AddRecord 0x1101 'Serial Port' 4 0x10002", "co_init 3 3"}));
  EXPECT_EQ(dg_.port.scn(1), 3);
  EXPECT_EQ(dg_.port.scn(2), 3);
  EXPECT_EQ(dg_.port.mtu(1), 1672);
  EXPECT_EQ(dg_.port.mask(1), BTA_DG_PORT_EV_MASK);
  EXPECT_EQ(dg_.events, (V{"listen h1 a1", "listen h2 a2", "listen h3 a3"}));
  BTA_DgClose(1);  // a listening server in init: nothing
  BTA_DgShutdown(1);  // shared: the record stays
  rig_.settle();
  EXPECT_TRUE(rig_.take().empty());
  EXPECT_FALSE(dg_.port.exists(1));
  BTA_DgShutdown(2);
  rig_.settle();
  EXPECT_EQ(rig_.take(), (V{"SDP_DeleteRecord 0x10001", "BTM_FreeSCN 3", "BTM_SecClrService 3"}));
  EXPECT_FALSE(bta_dg_cb.scb[1].in_use);
  BTA_DgShutdown(2);  // gone: dropped
  rig_.settle();
}

TEST_F(BtaDg, SixthRequestDropped) {
  for (int i = 0; i < 5; ++i) BTA_DgListen(BTA_DG_SPP, 0, "Serial Port", static_cast<UINT8>(i));
  BTA_DgListen(BTA_DG_SPP, 0, "Serial Port", 5);
  BTA_DgOpen(kPeer, BTA_DG_SPP, 0, nullptr, 6);
  rig_.settle();
  EXPECT_EQ(dg_.events.size(), 5u);
  for (UINT8 h = 1; h <= 5; ++h) BTA_DgShutdown(h);
  rig_.settle();
  rig_.take();
}

// The record choice: the first with RFCOMM; a requested name agrees over the record name's length.
TEST_F(BtaDg, RecordChoiceByName) {
  struct Case {
    const char *want;
    std::vector<DgRig::Record> recs;
    int scn;  // 0: none taken
  } cases[] = {
      {"", {{0x1103, 0, text("No RFCOMM", true)}, {0x1103, 7, {}}}, 7},
      {"Dial-up", {{0x1103, 6, text("Dial-up", true)}}, 6},
      {"Dial-up Networking", {{0x1103, 6, text("Dial-up", false)}}, 6},  // stored without NUL: a prefix
      {"Dial-up Networking", {{0x1103, 6, text("Dial-up", true)}}, 0},   // with NUL: must be equal
      {"Modem", {{0x1103, 4, text("Dial-up", true)}, {0x1103, 8, text("Modem", false)}}, 8},
      {"Modem", {{0x1103, 4, {}}}, 0},  // no name attribute
      {"Modem", {{0x1101, 4, text("Modem", true)}}, 0},  // another service
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.want);
    dg_.records = c.recs;
    tBTA_DG_SCB scb = {};
    scb.service = BTA_DG_DUN;
    EXPECT_EQ(bta_dg_pick_record(&scb, nullptr, c.want), c.scn != 0);
    EXPECT_EQ(scb.scn, c.scn);
  }
}

TEST_F(BtaDg, ClientOpensAndCloses) {
  open_client();
  EXPECT_EQ(rig_.take(), (V{"SDP_InitDiscoveryDb 410 0x1103 attrs=3", "SDP_ServiceSearchAttributeRequest 001A7DDA7113",
                            "co_init 1 9", "co_open 1 9 2 1672"}));
  EXPECT_EQ(dg_.events, (V{"opening h1 a9", "open h1 s2 a9 001A7DDA7113"}));
  EXPECT_EQ(dg_.port.scn(1), 5);
  BTA_DgClose(1);
  rig_.settle();
  dg_.port.finish_close(1);
  rig_.settle();
  EXPECT_EQ(dg_.events.back(), "close h1 a9");
  EXPECT_FALSE(bta_dg_cb.scb[0].in_use);
  rig_.take();
}

TEST_F(BtaDg, ClientSearchFailures) {
  struct Case {
    bool starts;
    UINT16 status;
    std::vector<DgRig::Record> recs;
  } cases[] = {
      {false, 0, {}},
      {true, 4, {{0x1101, 5, {}}}},
      {true, SDP_SUCCESS, {{0x1103, 5, {}}}},  // no serial port record
  };
  for (const auto &c : cases) {
    dg_.events.clear();
    dg_.search_starts = c.starts;
    dg_.records = c.recs;
    BTA_DgOpen(kPeer, BTA_DG_SPP, 0, nullptr, 4);
    rig_.settle();
    dg_.search_done(c.status);
    rig_.settle();
    const V want = c.starts ? V{"opening h1 a4", "close h1 a4"} : V{"close h1 a4"};
    EXPECT_EQ(dg_.events, want);
    EXPECT_FALSE(bta_dg_cb.scb[0].in_use);
    EXPECT_EQ(bta_dg_cb.scb[0].p_disc, nullptr);
  }
  rig_.take();
}

// The three data paths: pulled both ways (0x22), buffers both ways (0x11), the data callback (0x00).
TEST_F(BtaDg, DataPaths) {
  struct Case {
    UINT8 cfg;
    V on_data;
    V on_tx_empty;
  } cases[] = {
      {0x22, {"co_tx_path 1"}, {"co_rx_path 1 1672"}},
      {0x11, {"co_tx_writebuf 1 3"}, {}},
      {0x00, {"co_tx_write 1 3"}, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.cfg);
    dg_.data_cfg = c.cfg;
    dg_.tx.clear();
    open_client();
    rig_.take();
    dg_.port.peer_send(1, {0x41, 0x54, 0x0D});
    rig_.settle();
    EXPECT_EQ(rig_.take(), c.on_data);
    if (c.cfg != 0x22) {
      EXPECT_EQ(dg_.tx, (std::vector<B>{{0x41, 0x54, 0x0D}}));
    }
    dg_.port.tx_empty(1);
    rig_.settle();
    EXPECT_EQ(rig_.take(), c.on_tx_empty);
    // A pushed buffer goes to the port only in push mode; otherwise it is freed.
    BT_HDR *p = bta_sys_get_msg(0, 8);
    p->offset = 4;
    p->len = 2;
    p->data[4] = 'O';
    p->data[5] = 'K';
    bta_dg_ci_rx_writebuf(1, p);
    rig_.settle();
    EXPECT_EQ(dg_.port.take_written(1), (c.cfg == 0x11 ? B{'O', 'K'} : B{}));
    BTA_DgClose(1);
    rig_.settle();
    dg_.port.finish_close(1);
    rig_.settle();
    rig_.take();
    dg_.port.take_calls();
  }
  BT_HDR *p = bta_sys_get_msg(0, 4);
  bta_dg_ci_rx_writebuf(7, p);  // no port: freed
  rig_.settle();
}

TEST_F(BtaDg, ModemSignalsBothWays) {
  open_client();
  rig_.take();
  dg_.port.take_calls();
  bta_dg_ci_control(1, BTA_DG_DTRDSR | BTA_DG_RTSCTS | BTA_DG_CD, BTA_DG_DTRDSR | BTA_DG_CD);
  rig_.settle();
  EXPECT_EQ(dg_.port.take_calls(),
            (V{"control handle=1 signal=1", "control handle=1 signal=4", "control handle=1 signal=7"}));
  dg_.port.peer_signals(1, PORT_RING_ON);
  dg_.port.report(1, PORT_EV_DSR_CHANGE | PORT_EV_DSR_ON | PORT_EV_RING);
  dg_.port.report(1, PORT_EV_CTS_CHANGE);
  rig_.settle();
  EXPECT_EQ(rig_.take(), (V{"co_control 1 0x5 0x5", "co_control 1 0x2 0x0"}));
  bta_dg_ci_tx_flow(1, FALSE);
  rig_.settle();
  EXPECT_FALSE(dg_.port.rx_flow_enabled(1));
  BTA_DgDisable();
  rig_.settle();
  dg_.port.finish_close(1);
  rig_.settle();
  EXPECT_EQ(dg_.events.back(), "close h1 a9");
  rig_.take();
}

// A connected server shut down closes at once: its port's close would never be reported.
TEST_F(BtaDg, ConnectedServerShutdownCloses) {
  BTA_DgListen(BTA_DG_SPP, 0, "Serial Port", 1);
  rig_.settle();
  dg_.port.peer_connect(1, kPeer);
  rig_.settle();
  EXPECT_EQ(dg_.events, (V{"listen h1 a1", "open h1 s1 a1 001A7DDA7113"}));
  // The peer leaves and comes back: the server's port listens again under its handle.
  dg_.port.peer_close(1);
  rig_.settle();
  dg_.port.peer_connect(1, kPeer);
  rig_.settle();
  rig_.take();
  BTA_DgShutdown(1);
  rig_.settle();
  EXPECT_EQ(rig_.take(), (V{"SDP_DeleteRecord 0x10001", "BTM_FreeSCN 3", "BTM_SecClrService 1", "co_close 1 1"}));
  EXPECT_EQ(dg_.events, (V{"listen h1 a1", "open h1 s1 a1 001A7DDA7113", "close h1 a1",
                           "open h1 s1 a1 001A7DDA7113", "close h1 a1"}));
  EXPECT_FALSE(bta_dg_cb.scb[0].in_use);
  EXPECT_FALSE(dg_.port.exists(1));
}

}  // namespace
