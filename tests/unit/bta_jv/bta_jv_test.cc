// The socket API on the BTA rig: RFCOMM sessions on the fake port, L2CAP channels and
// security ids behind the recording GAP, records, searches and the raw result walkers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "bta_jv_int.h"
#include "bta_rig_jv.h"
#include "platform_tree.h"

namespace {

using V = std::vector<std::string>;
using B = std::vector<uint8_t>;
using bta_rig::JvRig;

const BD_ADDR kPeer = {0x00, 0x1A, 0x7D, 0xDA, 0x71, 0x13};

bool has(const V &v, const std::string &s) { return std::find(v.begin(), v.end(), s) != v.end(); }

class BtaJv : public ::testing::Test {
 protected:
  void SetUp() override {
    jv_.enable();
    jv_.events.clear();
    rig_.take();
  }
  void TearDown() override {
    ASSERT_TRUE(rig_.settle());
    EXPECT_TRUE(rig_.pools_as_found());
  }
  // The peer connects to port 1, the application closes it, the port reports the close.
  void connect_then_close(UINT32 handle) {
    jv_.port.peer_connect(1, kPeer);
    rig_.settle();
    BTA_JvRfcommClose(handle);
    rig_.settle();
    jv_.port.finish_close(1);
    rig_.settle();
  }
  V events() {
    V e;
    e.swap(jv_.events);
    return e;
  }
  PlatformTree tree_;
  bta_rig::Rig rig_;
  JvRig jv_;
};

TEST_F(BtaJv, EnableTwiceIsRefused) {
  EXPECT_EQ(BTA_JvEnable(JvRig::dm_cback), BTA_JV_FAILURE);
  EXPECT_EQ(BTA_JvEnable(nullptr), BTA_JV_FAILURE);
  rig_.settle();
  EXPECT_TRUE(events().empty());
  EXPECT_TRUE(BTA_JvIsEnable());
}

// max_session 0 behaves as 1 and 5 as 2; a two-session server opens a second listening port
// (high byte 1) when the first takes a peer, and drops the closed session's port while the
// other listens.
TEST_F(BtaJv, ServerSessions) {
  ASSERT_EQ(BTA_JvRfcommStartServer(0, 0, 5, 0, JvRig::chan_cback), BTA_JV_SUCCESS);
  ASSERT_EQ(BTA_JvRfcommStartServer(0, 0, 6, 5, JvRig::chan_cback), BTA_JV_SUCCESS);
  rig_.settle();
  EXPECT_EQ(events(), (V{"RFCOMM_START 0 h1 id52", "RFCOMM_START 0 h2 id53"}));
  EXPECT_EQ(bta_jv_cb.rfc_cb[0].max_sess, 1);
  EXPECT_EQ(bta_jv_cb.rfc_cb[1].max_sess, 2);
  EXPECT_TRUE(has(rig_.take(), "BTM_SetSecurityLevel 0 'JV PORT' 53 0 6"));
  EXPECT_EQ(jv_.port.server_on(6), 2);
  EXPECT_EQ(jv_.port.mask(2), BTA_JV_RFC_EV_MASK);

  jv_.port.peer_connect(2, kPeer);
  rig_.settle();
  EXPECT_EQ(events(), (V{"RFCOMM_OPEN 0 h2 001A7DDA7113"}));
  ASSERT_NE(bta_jv_cb.rfc_cb[1].rfc_hdl[1], 0);
  UINT16 second = bta_jv_cb.rfc_cb[1].rfc_hdl[1];
  EXPECT_EQ(bta_jv_cb.port_cb[second - 1].handle, 0x102u);
  EXPECT_EQ(BTA_JvRfcommGetPortHdl(0x102), second);
  EXPECT_EQ(BTA_JvRfcommWrite(0x202, 1, nullptr, 0), BTA_JV_FAILURE);  // session index 2

  // The one-session server keeps its single port across a close.
  jv_.port.peer_connect(1, kPeer);
  jv_.port.peer_close(1);
  rig_.settle();
  EXPECT_EQ(events(), (V{"RFCOMM_OPEN 0 h1 001A7DDA7113", "RFCOMM_CLOSE 0 code" + std::to_string(PORT_CLOSED) +
                                                               " h1 async1"}));
  EXPECT_EQ(bta_jv_cb.port_cb[0].state, BTA_JV_ST_SR_LISTEN);

  // The first session closes while the second listens: its port goes.
  jv_.port.take_calls();
  jv_.port.peer_close(2);
  rig_.settle();
  EXPECT_EQ(events(), (V{"RFCOMM_CLOSE 0 code" + std::to_string(PORT_CLOSED) + " h2 async1"}));
  EXPECT_EQ(bta_jv_cb.rfc_cb[1].rfc_hdl[0], 0);
  EXPECT_EQ(bta_jv_cb.port_cb[1].handle, 0u);
  EXPECT_TRUE(has(jv_.port.take_calls(), "remove_server handle=2"));

  BTA_JvDisable();
  rig_.settle();
  EXPECT_TRUE(has(rig_.take(), "BTM_SecClrService 53"));
  EXPECT_FALSE(jv_.port.exists(second));
}

// With both sessions of a two-session server open, each close names the session that closed,
// as its open event did: the peer's close of the second (0x102) and the application's close of
// the first (0x002), then a close of the listening second session, refused.
TEST_F(BtaJv, ServerSessionCloseNamesTheSession) {
  ASSERT_EQ(BTA_JvRfcommStartServer(0, 0, 6, 2, JvRig::chan_cback), BTA_JV_SUCCESS);
  rig_.settle();
  jv_.port.peer_connect(1, kPeer);
  rig_.settle();
  const UINT16 second = bta_jv_cb.rfc_cb[0].rfc_hdl[1];
  ASSERT_NE(second, 0);
  jv_.port.peer_connect(second, kPeer);
  rig_.settle();
  EXPECT_EQ(events(), (V{"RFCOMM_START 0 h1 id52", "RFCOMM_OPEN 0 h1 001A7DDA7113", "RFCOMM_OPEN 0 h257 001A7DDA7113"}));

  const std::string closed = " code" + std::to_string(PORT_CLOSED);
  jv_.port.peer_close(second);
  rig_.settle();
  EXPECT_EQ(events(), (V{"RFCOMM_CLOSE 0" + closed + " h257 async1"}));
  EXPECT_EQ(bta_jv_cb.port_cb[second - 1].state, BTA_JV_ST_SR_LISTEN);  // the other is open: this one listens

  EXPECT_EQ(BTA_JvRfcommClose(1), BTA_JV_SUCCESS);
  rig_.settle();
  jv_.port.finish_close(1);
  rig_.settle();
  EXPECT_EQ(BTA_JvRfcommClose(0x101), BTA_JV_SUCCESS);
  rig_.settle();
  // The first session's port went (the second listens); the listening one cannot be closed.
  EXPECT_EQ(events(), (V{"RFCOMM_CLOSE 0" + closed + " h1 async0", "RFCOMM_CLOSE 1 code0 h257 async0"}));
  BTA_JvRfcommStopServer(6);
  rig_.settle();
  events();
}

// 13 channels take ids 52..64, the 14th fails; a failed attempt and a close give ids back.
TEST_F(BtaJv, SecurityIdsRunOutAndComeBack) {
  for (int i = 0; i < 8; ++i) BTA_JvL2capStartServer(0, 0, static_cast<UINT16>(0x1001 + 2 * i), 672, JvRig::chan_cback);
  rig_.settle();
  for (int i = 0; i < 5; ++i) BTA_JvRfcommConnect(0, 0, static_cast<UINT8>(3 + i), kPeer, JvRig::chan_cback);
  rig_.settle();
  V e = events();
  ASSERT_EQ(e.size(), 13u);
  EXPECT_EQ(e[0], "L2CAP_START 0 h0 id52");
  EXPECT_EQ(e[12], "RFCOMM_CL_INIT 0 h5 id64");
  BTA_JvRfcommConnect(0, 0, 9, kPeer, JvRig::chan_cback);
  rig_.settle();
  EXPECT_EQ(events(), (V{"RFCOMM_CL_INIT 1 h0 id0"}));

  rig_.take();
  BTA_JvL2capClose(3);
  rig_.settle();
  EXPECT_EQ(events(), (V{"L2CAP_CLOSE 0 h3 async0"}));
  EXPECT_EQ(rig_.take(), (V{"GAP_ConnClose 3", "BTM_SecClrService 55"}));

  // The freed id is taken and, the port refused, given back.
  jv_.port.refuse_next_create(PORT_NO_RESOURCES);
  BTA_JvRfcommConnect(0, 0, 9, kPeer, JvRig::chan_cback);
  rig_.settle();
  EXPECT_EQ(events(), (V{"RFCOMM_CL_INIT 1 h0 id55"}));
  EXPECT_TRUE(has(rig_.take(), "BTM_SecClrService 55"));
  BTA_JvRfcommConnect(0, 0, 9, kPeer, JvRig::chan_cback);
  rig_.settle();
  EXPECT_EQ(events(), (V{"RFCOMM_CL_INIT 0 h6 id55"}));
  BTA_JvDisable();
}

struct PsmCase {
  UINT16 psm;
  bool av_registered;
  BOOLEAN allowed;
};
TEST_F(BtaJv, PsmCheck) {
  const PsmCase cases[] = {{0x0019, true, FALSE}, {0x0019, false, TRUE}, {0x1001, true, TRUE},
                           {0x0017, true, FALSE}, {0x0001, false, FALSE}, {0x0003, false, FALSE},
                           {0x0002, false, FALSE}, {0x0101, false, FALSE}, {0x0009, true, TRUE}};
  static const tBTA_SYS_REG kAv = {[](BT_HDR *) -> BOOLEAN { return TRUE; }, nullptr};
  for (const auto &c : cases) {
    if (c.av_registered) bta_sys_register(BTA_ID_AV, &kAv);
    EXPECT_EQ(bta_jv_check_psm(c.psm), c.allowed) << std::hex << c.psm;
    if (c.av_registered) bta_sys_deregister(BTA_ID_AV);
  }
  bta_sys_register(BTA_ID_AV, &kAv);
  BTA_JvL2capConnect(0, 0, 0x0019, 672, kPeer, JvRig::chan_cback);
  BTA_JvL2capConnect(0, 0, 0x1001, 672, kPeer, JvRig::chan_cback);
  rig_.settle();
  bta_sys_deregister(BTA_ID_AV);
  EXPECT_EQ(events(), (V{"L2CAP_CL_INIT 1 h65535 id52", "L2CAP_CL_INIT 0 h0 id52"}));
  BTA_JvDisable();
}

TEST_F(BtaJv, L2capChannel) {
  BTA_JvL2capConnect(0x12, 0, 0x1001, 672, kPeer, JvRig::chan_cback);
  rig_.settle();
  EXPECT_TRUE(has(rig_.take(), "GAP_ConnOpen '' 52 0 4097 672 18 1"));
  jv_.gap_event(0, GAP_EVT_CONN_OPENED, false);
  jv_.gap_rx[0] = {1, 2, 3, 4, 5};
  jv_.gap_event(0, GAP_EVT_CONN_DATA_AVAIL, false);
  UINT32 ready = 0;
  EXPECT_EQ(BTA_JvL2capReady(0, &ready), BTA_JV_SUCCESS);
  EXPECT_EQ(ready, 5u);
  UINT8 buf[2];
  EXPECT_EQ(BTA_JvL2capReceive(0, 7, buf, sizeof(buf)), BTA_JV_SUCCESS);  // the rest is dropped
  EXPECT_TRUE(jv_.gap_rx[0].empty());
  jv_.gap_event(0, GAP_EVT_CONN_CONGESTED, false);
  UINT8 out[3] = {9, 9, 9};
  BTA_JvL2capWrite(0, 8, out, 3);
  rig_.settle();
  jv_.gap_event(0, GAP_EVT_CONN_UNCONGESTED, false);
  BTA_JvL2capWrite(0, 9, out, 3);
  rig_.settle();
  jv_.gap_event(0, GAP_EVT_CONN_CLOSED, false);
  EXPECT_EQ(events(), (V{"L2CAP_CL_INIT 0 h0 id52", "L2CAP_OPEN 0 h0 mtu672", "L2CAP_DATA_IND h0",
                         "L2CAP_RECEIVE 0 h0 r7 len2", "L2CAP_CONG h0 cong1", "L2CAP_WRITE 1 h0 len0 cong1",
                         "L2CAP_CONG h0 cong0", "L2CAP_WRITE 0 h0 len3 cong0", "L2CAP_CLOSE 0 h0 async1"}));
  EXPECT_TRUE(has(rig_.take(), "BTM_SecClrService 52"));
  EXPECT_EQ(BTA_JvL2capRead(0, 1, buf, 1), BTA_JV_FAILURE);  // the handle went with the close
  EXPECT_EQ(BTA_JvL2capWrite(8, 1, buf, 1), BTA_JV_FAILURE);
}

// A peer closing a client: status 1, async, the port's code, and the handle gone. Data
// chosen through the call-out reaches it instead of a data event.
TEST_F(BtaJv, RfcommClient) {
  jv_.use_co = true;
  BTA_JvRfcommConnect(0, 0, 7, kPeer, JvRig::chan_cback);
  rig_.settle();
  EXPECT_TRUE(has(jv_.port.take_calls(), "data_callback handle=1"));
  jv_.port.peer_connect(1, kPeer);
  jv_.port.peer_send(1, B{1, 2, 3});
  rig_.settle();
  EXPECT_EQ(jv_.co_data, (std::vector<B>{B{1, 2, 3}}));
  UINT8 out[4] = {1, 2, 3, 4};
  BTA_JvRfcommWrite(1, 5, out, 4);
  rig_.settle();
  EXPECT_EQ(jv_.port.take_written(1), (B{1, 2, 3, 4}));
  jv_.port.peer_close(1, PORT_CLOSED);
  rig_.settle();
  EXPECT_EQ(events(), (V{"RFCOMM_CL_INIT 0 h1 id52", "RFCOMM_OPEN 0 h1 001A7DDA7113", "RFCOMM_WRITE 0 h1 len4 cong0",
                         "RFCOMM_CLOSE 1 code" + std::to_string(PORT_CLOSED) + " h1 async1"}));
  EXPECT_EQ(BTA_JvRfcommWrite(1, 6, out, 4), BTA_JV_FAILURE);
  EXPECT_EQ(BTA_JvRfcommGetPortHdl(1), 0xFFFF);
  EXPECT_TRUE(has(rig_.take(), "BTM_SecClrService 52"));
}

TEST_F(BtaJv, RfcommCloseOnRequest) {
  BTA_JvRfcommConnect(0, 0, 7, kPeer, JvRig::chan_cback);
  rig_.settle();
  connect_then_close(1);
  EXPECT_EQ(events(), (V{"RFCOMM_CL_INIT 0 h1 id52", "RFCOMM_OPEN 0 h1 001A7DDA7113",
                         "RFCOMM_CLOSE 1 code" + std::to_string(PORT_CLOSED) + " h1 async0"}));
}

// The 21st record fails and leaves no record behind.
TEST_F(BtaJv, TwentyFirstRecord) {
  const UINT8 name[] = {0x25, 0x03, 'J', 'V', '1'};
  const UINT8 *values[] = {name};
  const UINT32 lengths[] = {sizeof(name)};
  const UINT16 ids[] = {0x0100};
  for (int i = 0; i < 21; ++i) BTA_JvCreateRecord(ids, values, lengths, 1);
  rig_.settle();
  V e = events();
  ASSERT_EQ(e.size(), 21u);
  EXPECT_EQ(e[0], "CREATE_RECORD 0 h1");
  EXPECT_EQ(e[19], "CREATE_RECORD 0 h20");
  EXPECT_EQ(e[20], "CREATE_RECORD 1 h0");
  V c = rig_.take();
  EXPECT_EQ(c.front(), "SDP_AddAttribute 65537 256 4 4A5631");
  EXPECT_EQ(c.back(), "SDP_DeleteRecord 65557");
  BTA_JvDisable();
  rig_.settle();
  EXPECT_EQ(rig_.take().size(), 20u);
}

// Values that do not parse as whole data elements are refused; exactly one element for an
// added attribute.
TEST_F(BtaJv, RecordValuesBounded) {
  const UINT8 cut[] = {0x26, 0x00, 0x09, 'a'};      // a 9-byte string with 1 byte there
  const UINT8 two[] = {0x08, 0x01, 0x08, 0x02};    // two u8 elements
  const UINT8 *values[] = {cut};
  const UINT32 lengths[] = {sizeof(cut)};
  const UINT16 ids[] = {0x0100};
  BTA_JvCreateRecord(ids, values, lengths, 1);
  const UINT8 *ok_values[] = {two};
  const UINT32 ok_len[] = {sizeof(two)};
  BTA_JvCreateRecord(ids, ok_values, ok_len, 1);
  rig_.settle();
  BTA_JvAddAttribute(1, 0x0200, two, sizeof(two));
  BTA_JvAddAttribute(1, 0x0200, two, 2);
  BTA_JvAddAttribute(2, 0x0200, two, 2);
  rig_.settle();
  EXPECT_EQ(events(), (V{"CREATE_RECORD 1 h0", "CREATE_RECORD 0 h1", "ADD_ATTR 1 h1", "ADD_ATTR 0 h1",
                         "ADD_ATTR 1 h2"}));
  BTA_JvDisable();
}

TEST_F(BtaJv, BusyAndCancelledSearches) {
  tSDP_UUID four[4] = {};
  UINT16 attrs[13] = {};
  EXPECT_EQ(BTA_JvStartDiscovery(kPeer, 4, four, 0, nullptr), BTA_JV_FAILURE);
  EXPECT_EQ(BTA_JvStartDiscovery(kPeer, 0, nullptr, 13, attrs), BTA_JV_FAILURE);
  EXPECT_EQ(BTA_JvStartDiscovery(kPeer, 0, nullptr, 12, attrs), BTA_JV_SUCCESS);
  BTA_JvStartDiscovery(kPeer, 0, nullptr, 0, nullptr);
  rig_.settle();
  EXPECT_EQ(rig_.take(), (V{"SDP_InitDiscoveryDb 4500 1 4098 attrs=12", "SDP_ServiceSearchRequest 001A7DDA7113"}));
  EXPECT_EQ(events(), (V{"DISCOVERY_COMP 2"}));
  BTA_JvCancelDiscovery();
  rig_.settle();
  EXPECT_TRUE(events().empty());
  jv_.search_done(SDP_SUCCESS);
  EXPECT_EQ(events(), (V{"CANCEL_DISCVRY 0"}));
  BTA_JvCancelDiscovery();  // none running
  rig_.settle();
  EXPECT_EQ(events(), (V{"CANCEL_DISCVRY 0"}));
  BTA_JvStartDiscovery(kPeer, 0, nullptr, 0, nullptr);
  rig_.settle();
  jv_.search_done(SDP_DB_FULL);
  jv_.search_starts = false;
  BTA_JvStartDiscovery(kPeer, 0, nullptr, 0, nullptr);
  rig_.settle();
  EXPECT_EQ(events(), (V{"DISCOVERY_COMP 0", "DISCOVERY_COMP 1"}));
}

// The walkers stop at the caller's capacity, at an element running past the used data, and
// at a slot too small; the selection hands out the content with its own length.
TEST_F(BtaJv, ResultWalkers) {
  BTA_JvStartDiscovery(kPeer, 0, nullptr, 0, nullptr);
  rig_.settle();
  jv_.search_done(SDP_SUCCESS);
  const B first = {0x35, 0x03, 0x09, 0x00, 0x01};
  const B second = {0x35, 0x02, 0x08, 0x07};
  const B cut = {0x36, 0x00, 0x40, 0x01};  // announces 64 bytes
  jv_.lay_results({{0x1101, first}, {0x1105, second}, {0x1106, cut}});
  UINT16 lens[4] = {0, 0, 0, 0};
  BTA_JvGetServicesLength(TRUE, lens, 4);
  BTA_JvGetServicesLength(FALSE, lens, 1);
  rig_.settle();
  EXPECT_EQ(lens[0], 3);
  EXPECT_EQ(lens[1], 4);
  EXPECT_EQ(lens[2], 0);
  UINT8 a[5], b[4];
  UINT8 *out[] = {a, b};
  const UINT16 sizes[] = {5, 3};
  EXPECT_EQ(BTA_JvGetServicesResult(TRUE, out, sizes, 2), 1);  // the second does not fit its 3 bytes
  EXPECT_EQ(B(a, a + 5), first);
  const UINT16 sizes_ok[] = {5, 4};
  EXPECT_EQ(BTA_JvGetServicesResult(FALSE, out, sizes_ok, 2), 2);
  EXPECT_EQ(B(b, b + 2), (B{0x08, 0x07}));

  BTA_JvServiceSelect(0x1105);
  rig_.settle();
  UINT8 sel[8];
  EXPECT_EQ(BTA_JvServiceResult(sel, 1), -1);
  EXPECT_EQ(BTA_JvServiceResult(sel, sizeof(sel)), 2);
  EXPECT_EQ(B(sel, sel + 2), (B{0x08, 0x07}));
  BTA_JvServiceSelect(0x1106);  // its element runs past the data: nothing selected
  rig_.settle();
  EXPECT_EQ(BTA_JvServiceResult(sel, sizeof(sel)), -1);
  EXPECT_EQ(events(), (V{"DISCOVERY_COMP 0", "SERVICES_LEN num=2", "SERVICES_LEN num=1",
                         "SERVICE_SEL 000000000002 len=2", "SERVICE_SEL 000000000000 len=0"}));
}

TEST_F(BtaJv, ScnAndUnknownEvents) {
  BTA_JvGetSCN();
  BTA_JvFreeSCN(0);
  BTA_JvFreeSCN(40);
  BTA_JvFreeSCN(9);  // never given
  rig_.settle();
  EXPECT_EQ(events(), (V{"GET_SCN 3"}));
  EXPECT_TRUE(rig_.take().empty());
  BTA_JvFreeSCN(3);
  rig_.settle();
  EXPECT_EQ(rig_.take(), (V{"BTM_FreeSCN 3"}));
  BT_HDR *p = bta_sys_get_msg(BTA_JV_EVT_BASE + 33, sizeof(tBTA_JV_API));
  EXPECT_FALSE(bta_jv_sm_execute(p));
  GKI_freebuf(p);
}

// A server session closed on request: async FALSE and the port listens again; a listening
// session cannot be closed (status 1); stop server frees the block.
TEST_F(BtaJv, ServerCloseAndStop) {
  BTA_JvRfcommStartServer(0, 0, 5, 1, JvRig::chan_cback);
  rig_.settle();
  EXPECT_EQ(BTA_JvRfcommClose(1), BTA_JV_SUCCESS);
  rig_.settle();
  connect_then_close(1);
  EXPECT_EQ(bta_jv_cb.port_cb[0].state, BTA_JV_ST_SR_LISTEN);
  BTA_JvRfcommStopServer(5);
  rig_.settle();
  EXPECT_EQ(events(), (V{"RFCOMM_START 0 h1 id52", "RFCOMM_CLOSE 1 code0 h1 async0", "RFCOMM_OPEN 0 h1 001A7DDA7113",
                         "RFCOMM_CLOSE 0 code" + std::to_string(PORT_CLOSED) + " h1 async0",
                         "RFCOMM_CLOSE 0 code0 h1 async0"}));
  EXPECT_FALSE(jv_.port.exists(1));
  EXPECT_EQ(BTA_JvRfcommClose(1), BTA_JV_FAILURE);
  EXPECT_TRUE(has(rig_.take(), "BTM_SecClrService 52"));
}

// Disable gives back every record, server channel, channel and security id.
TEST_F(BtaJv, DisableReleasesEverything) {
  const UINT8 v[] = {0x08, 0x01};
  const UINT8 *values[] = {v};
  const UINT32 lengths[] = {sizeof(v)};
  const UINT16 ids[] = {0x0200};
  BTA_JvCreateRecord(ids, values, lengths, 1);
  BTA_JvGetSCN();
  BTA_JvRfcommStartServer(0, 0, 3, 2, JvRig::chan_cback);
  BTA_JvL2capStartServer(0, 0, 0x1001, 672, JvRig::chan_cback);
  rig_.settle();
  rig_.take();
  jv_.port.take_calls();
  BTA_JvDisable();
  rig_.settle();
  EXPECT_FALSE(BTA_JvIsEnable());
  EXPECT_EQ(rig_.take(), (V{"SDP_DeleteRecord 65537", "BTM_FreeSCN 3", "GAP_ConnClose 0", "BTM_SecClrService 53",
                            "BTM_SecClrService 52"}));
  EXPECT_EQ(jv_.port.take_calls(), (V{"remove_server handle=1"}));
}

}  // namespace
