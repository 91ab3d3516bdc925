// The control channel: fragmenting and reassembly, the receive checks, rejections, the
// link's life with its connections, congestion and the API's results.
#include <gtest/gtest.h>

#include "avct_fixture.h"
#include "kit_hex.h"

namespace avct_test {
namespace {

using namespace avct_peer;

// Exercises AVCTP's control channel from both sides: messages sent by a user are checked as L2CAP
// packets, and packets from the peer are checked as delivered messages. Other tests follow a link
// and its connections from opening to release through the event strings in Recorder and the tables
// in avct_cb. Most steps depend on the fake L2CAP's confirms, which the tests feed by hand.
// Received messages collect in a static list, so tests that loop over cases clear it for each
// case.
class AvctCtrl : public AvctTest {};

// With a peer MTU of 48: header byte 0, for a start packet the count, then the PID, and the
// fragments' sizes; the reassembled message must equal the original.
struct FragCase {
  size_t len;
  std::vector<std::pair<uint8_t, size_t>> pkts;  // byte 0, payload bytes after the header
  uint8_t count;                                 // start packet's count, 0 for a single
};

TEST_F(AvctCtrl, FragmentsToThePeerMtu) {
  // A start packet has 4 header bytes and later ones 1, so an MTU of 48 leaves 44 and 47 bytes.
  // For 1000 bytes: 44 + 20 * 47 = 984, and the end packet takes the other 16, 22 packets in all.
  std::vector<std::pair<uint8_t, size_t>> long_msg = {{0x56, 44}};
  for (int i = 0; i < 20; i++) long_msg.push_back({0x5A, 47});
  long_msg.push_back({0x5E, 16});
  // Byte 0 is label 5 in the high half, the packet type in bits 2 and 3, and the response bit
  // 0x02: 0x52 single, 0x56 start, 0x5A continue, 0x5E end. 45 bytes plus a 3-byte header fill 48
  // exactly; one byte more forces two packets.
  const FragCase cases[] = {
      {45, {{0x52, 45}}, 0},
      {46, {{0x56, 44}, {0x5E, 2}}, 2},
      {1000, long_msg, 22},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.len);
    UINT8 h = 0;
    UINT16 cid = open_int(&h);
    fake_->take_sdus(cid);
    const Bytes msg = pattern(c.len, 3);
    ASSERT_EQ(send(h, 5, AVCT_RSP, msg), AVCT_SUCCESS);
    auto sdus = fake_->take_sdus(cid);
    ASSERT_EQ(sdus.size(), c.pkts.size());
    Bytes joined;
    for (size_t i = 0; i < sdus.size(); i++) {
      EXPECT_LE(sdus[i].size(), 48u);
      EXPECT_EQ(sdus[i][0], c.pkts[i].first) << i;
      size_t hdr = i == 0 ? (c.count ? 4 : 3) : 1;
      if (i == 0 && c.count) {
        EXPECT_EQ(sdus[0][1], c.count);
      }
      if (i == 0) {
        // The PID is the last two header bytes in both forms, as the count of a start packet sits
        // before it.
        EXPECT_EQ(kit::hex(Bytes(sdus[0].begin() + hdr - 2, sdus[0].begin() + hdr)), "11 0E");
      }
      ASSERT_EQ(sdus[i].size() - hdr, c.pkts[i].second) << i;
      joined.insert(joined.end(), sdus[i].begin() + hdr, sdus[i].end());
    }
    EXPECT_EQ(joined, msg);
    // The confirm finishes the close, so the next round gets the first link block again, which
    // open_int reads.
    on_btu([&] { AVCT_RemoveConn(h); fake_->disconnect_cfm(cid, 0); });
    take_events();
  }
}

// Packets from the peer, in order, and the messages delivered (payload sizes), on one link.
struct AsmCase {
  const char *name;
  std::vector<Bytes> pkts;
  std::vector<size_t> delivered;
};

TEST_F(AvctCtrl, ReassemblesAndDropsWhatIsOutOfPlace) {
  // A start or a single drops whatever was being put together. In the row with two starts just the
  // second survives: 44 + 3 = 47 bytes.
  const AsmCase cases[] = {
      {"single", {single(1, 0, kPid, pattern(10))}, {10}},
      {"start end", {start(1, 0, 2, kPid, pattern(44)), end(1, 0, pattern(2))}, {46}},
      {"start cont end", {start(1, 0, 3, kPid, pattern(44)), cont(1, 0, pattern(47)), end(1, 0, pattern(5))}, {96}},
      {"continue without start", {cont(1, 0, pattern(47))}, {}},
      {"end without start", {end(1, 0, pattern(5))}, {}},
      {"a new start discards the first",
       {start(1, 0, 2, kPid, pattern(44)), start(2, 0, 2, kPid, pattern(44)), end(2, 0, pattern(3))},
       {47}},
      {"a single during reassembly", {start(1, 0, 2, kPid, pattern(44)), single(2, 0, kPid, pattern(4))}, {4}},
      {"short single", {Bytes{0x10, 0x11}}, {}},
      {"short start", {Bytes{0x14, 0x02, 0x11}}, {}},
      {"empty packet", {Bytes{}}, {}},
      {"C/R with IPID 01", {single(1, 1, kPid, pattern(4))}, {}},
      // The count is not checked against the packets that follow.
      {"count ignored", {start(1, 0, 9, kPid, pattern(10)), end(1, 0, pattern(1))}, {11}},
  };
  // All rows share one link, so a reassembly left half done would leak into the next row.
  UINT8 h = 0;
  UINT16 cid = open_int(&h);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Recorder::msgs.clear();
    for (const auto &p : c.pkts) peer_sends(cid, p);
    std::vector<size_t> got;
    for (const auto &m : Recorder::msgs) got.push_back(m.bytes.size());
    EXPECT_EQ(got, c.delivered);
    EXPECT_TRUE(fake_->take_sdus(cid).empty());  // nothing answered
    // This empty single is itself delivered to the recorder; the clear at the top of the loop
    // removes it.
    on_btu([&] { fake_->data(cid, single(0, 0, kPid, {})); });  // clears any reassembly
  }
  // The rows above compare sizes alone. This message is cut into 44, 47 and 5 bytes of one
  // pattern, so a fragment out of order or a shifted copy shows, and label and C/R are checked
  // too.
  const Bytes whole = pattern(96);
  Recorder::msgs.clear();
  peer_sends(cid, start(3, 2, 3, kPid, Bytes(whole.begin(), whole.begin() + 44)));
  peer_sends(cid, cont(3, 2, Bytes(whole.begin() + 44, whole.begin() + 91)));
  peer_sends(cid, end(3, 2, Bytes(whole.begin() + 91, whole.end())));
  ASSERT_EQ(Recorder::msgs.size(), 1u);
  EXPECT_EQ(Recorder::msgs[0].bytes, whole);
  EXPECT_EQ(Recorder::msgs[0].label, 3);
  EXPECT_EQ(Recorder::msgs[0].cr, AVCT_RSP);
}

TEST_F(AvctCtrl, AMessageLargerThanItsBufferIsDropped) {
  UINT8 h = 0;
  UINT16 cid = open_int(&h);
  // The fake L2CAP gives 1712-byte buffers (1704 bytes of data) at offset 13: 1602 bytes of
  // message fit after the start packet, the next 99 do not.
  peer_sends(cid, start(1, 0, 40, kPid, pattern(1000)));
  peer_sends(cid, cont(1, 0, pattern(600)));
  EXPECT_NE(avct_cb.lcb[0].p_rx_msg, nullptr);
  // At least 13 + 1000 + 600 = 1613 of the 1704 bytes are in use, which leaves no room for 100
  // more. The whole reassembly is freed, so the end packet that follows has nothing to complete.
  peer_sends(cid, cont(1, 0, pattern(100)));
  EXPECT_EQ(avct_cb.lcb[0].p_rx_msg, nullptr);
  peer_sends(cid, end(1, 0, pattern(1)));
  EXPECT_TRUE(Recorder::msgs.empty());
}

TEST_F(AvctCtrl, ACommandForAnUnknownPidIsRejected) {
  UINT8 h = 0;
  UINT16 cid = open_int(&h);
  fake_->take_sdus(cid);
  peer_sends(cid, single(9, AVCT_CMD, 0x1234, pattern(4)));
  // 0x93 is label 9, the response bit 0x02 and the invalid-PID bit 0x01; the PID is echoed and the
  // payload left out. A response is dropped in silence, so two sides cannot reject each other's
  // rejects.
  EXPECT_EQ(fake_->take_sdus(cid), (std::vector<Bytes>{{0x93, 0x12, 0x34}}));
  peer_sends(cid, single(9, AVCT_RSP, 0x1234, pattern(4)));
  EXPECT_TRUE(fake_->take_sdus(cid).empty());
  EXPECT_TRUE(Recorder::msgs.empty());
}

TEST_F(AvctCtrl, CrossingChannelsKeepThePeers) {
  UINT8 h = 0;
  create(conn(AVCT_INT, kPid, AVCT_PASSIVE), &h);
  // Saved now because the peer's channel replaces ch_lcid, and the late confirm below must name
  // our own channel.
  const UINT16 ours = avct_cb.lcb[0].ch_lcid;
  fake_->take_calls();
  UINT16 theirs = peer_opens();
  EXPECT_EQ(avct_cb.lcb[0].conflict_lcid, ours);
  EXPECT_EQ(avct_cb.lcb[0].ch_lcid, theirs);
  // The connection was created as initiator, so it gets event 0 although the peer's channel is the
  // one that opened.
  EXPECT_EQ(take_events(), (std::vector<std::string>{"h0 ev0 res0 addr"}));
  fake_->take_calls();
  on_btu([&] { fake_->connect_cfm(ours, 0); });
  // Our channel cannot be dropped until its connect is confirmed; then it is closed and
  // conflict_lcid is cleared.
  EXPECT_EQ(fake_->take_calls(), (std::vector<std::string>{"disconnect_req cid=0x0040"}));
  EXPECT_EQ(avct_cb.lcb[0].conflict_lcid, 0);
  // Without the passive bit the crossing channel is refused.
  UINT8 h2 = 0;
  static const BD_ADDR other = {1, 2, 3, 4, 5, 6};
  create(conn(AVCT_INT, kPid, 0), &h2, other);
  fake_->take_calls();
  on_btu([&] { fake_->peer_connect(AVCT_PSM, other, 3); });
  auto calls = fake_->take_calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_NE(calls[0].find("result=4"), std::string::npos) << calls[0];
}

TEST_F(AvctCtrl, AnAcceptorOutlivesItsLink) {
  UINT8 h = 0;
  ASSERT_EQ(create(conn(AVCT_ACP), &h), AVCT_SUCCESS);
  UINT16 cid = peer_opens();
  EXPECT_EQ(take_events(), (std::vector<std::string>{"h0 ev1 res0 addr"}));
  on_btu([&] { fake_->disconnect_ind(cid, true); });
  EXPECT_EQ(take_events(), (std::vector<std::string>{"h0 ev3 res0 addr"}));
  // The link block is freed while the acceptor's connection stays, so the next link reports under
  // the same handle 0.
  EXPECT_EQ(avct_cb.lcb[0].allocated, 0);
  peer_opens();
  EXPECT_EQ(take_events(), (std::vector<std::string>{"h0 ev1 res0 addr"}));
}

TEST_F(AvctCtrl, ALinkNobodyTakesIsClosed) {
  UINT16 cid = peer_opens();
  // With no connection to bind, the link closes itself as soon as it is configured; its block is
  // held until the disconnect is confirmed.
  EXPECT_EQ(avct_cb.lcb[0].state, AVCT_LCB_CLOSING_ST);
  auto calls = fake_->take_calls();
  EXPECT_EQ(calls.back(), "disconnect_req cid=0x0040");
  on_btu([&] { fake_->disconnect_cfm(cid, 0); });
  EXPECT_EQ(avct_cb.lcb[0].allocated, 0);
  EXPECT_TRUE(take_events().empty());
}

TEST_F(AvctCtrl, RemovingTheLastConnectionClosesTheLink) {
  UINT8 a = 0, b = 0;
  UINT16 cid = open_int(&a);
  create(conn(AVCT_INT, 0x1111), &b);
  take_events();
  on_btu([&] { AVCT_RemoveConn(b); });
  // Another connection still holds the link, so this one is released at once, without an address
  // in its event.
  EXPECT_EQ(take_events(), (std::vector<std::string>{"h1 ev2 res0"}));
  fake_->take_calls();
  on_btu([&] { AVCT_RemoveConn(a); });
  EXPECT_EQ(fake_->take_calls(), (std::vector<std::string>{"disconnect_req cid=0x0040"}));
  EXPECT_TRUE(take_events().empty());
  on_btu([&] { fake_->disconnect_cfm(cid, 0x22); });
  // The last connection hears of its removal when L2CAP confirms, with the reason 0x22 passed on
  // as 34.
  EXPECT_EQ(take_events(), (std::vector<std::string>{"h0 ev2 res34 addr"}));
  EXPECT_EQ(avct_cb.ccb[0].allocated, 0);
}

TEST_F(AvctCtrl, ARemovedAcceptorIsFreedWhenItsLinkCloses) {
  UINT8 h = 0;
  create(conn(AVCT_ACP), &h);
  UINT16 cid = peer_opens();
  take_events();
  // Removal marks the acceptor to go with its link, unlike a link lost to the peer, after which it
  // stays and listens.
  on_btu([&] {
    AVCT_RemoveConn(h);
    fake_->disconnect_cfm(cid, 0);
  });
  EXPECT_EQ(take_events(), (std::vector<std::string>{"h0 ev2 res0 addr"}));
  EXPECT_EQ(avct_cb.ccb[0].allocated, 0);
  // The next link from the peer finds no acceptor.
  peer_opens();
  EXPECT_TRUE(take_events().empty());
}

TEST_F(AvctCtrl, CongestionQueuesAndReleasesInOrder) {
  UINT8 h = 0;
  UINT16 cid = open_int(&h);
  fake_->take_sdus(cid);
  fake_->congest_after(1);
  send(h, 1, 0, pattern(100));  // start goes, L2CAP reports congestion; cont and end wait
  EXPECT_EQ(fake_->take_sdus(cid).size(), 1u);
  // 100 bytes split into 44, 47 and 9: one packet is sent and two are queued.
  EXPECT_EQ(avct_cb.lcb[0].tx_q.count, 2);
  take_events();
  // Ends the automatic congestion, so that both queued packets can leave in one go.
  fake_->congest_after(0);
  on_btu([&] { fake_->congestion(cid, true); });
  EXPECT_EQ(take_events(), (std::vector<std::string>{"h0 ev4 res0 addr"}));
  on_btu([&] { fake_->congestion(cid, false); });
  auto sdus = fake_->take_sdus(cid);
  ASSERT_EQ(sdus.size(), 2u);
  // Label 1 with type continue, then type end: the queue keeps the order the peer needs to
  // reassemble.
  EXPECT_EQ(sdus[0][0], 0x18);
  EXPECT_EQ(sdus[1][0], 0x1C);
  EXPECT_EQ(take_events(), (std::vector<std::string>{"h0 ev5 res0 addr"}));
}

TEST_F(AvctCtrl, ApiResults) {
  UINT8 h[3] = {};
  EXPECT_EQ(send(0, 0, 0, pattern(3)), AVCT_BAD_HANDLE);
  UINT16 r = 0;
  // Handle 0 is not in use yet either, so this result shows that the missing buffer is checked
  // before the handle.
  on_btu([&] { r = AVCT_MsgReq(0, 0, 0, nullptr); });
  EXPECT_EQ(r, AVCT_NO_RESOURCES);
  ASSERT_EQ(create(conn(AVCT_ACP), &h[0]), AVCT_SUCCESS);
  // An acceptor without a link refuses the message, while an initiator whose link is opening
  // accepts and drops it.
  EXPECT_EQ(send(h[0], 0, 0, pattern(3)), AVCT_NOT_OPEN);
  // A message while the link opens goes nowhere; the call still succeeds.
  ASSERT_EQ(create(conn(AVCT_INT), &h[1]), AVCT_SUCCESS);
  UINT16 cid = avct_cb.lcb[0].ch_lcid;
  EXPECT_EQ(send(h[1], 0, 0, pattern(3)), AVCT_SUCCESS);
  EXPECT_TRUE(fake_->take_sdus(cid).empty());
  UINT8 dup = 0;
  EXPECT_EQ(create(conn(AVCT_INT), &dup), AVCT_PID_IN_USE);
  ASSERT_EQ(create(conn(AVCT_ACP, 0x2222), &h[2]), AVCT_SUCCESS);
  // The failed duplicate took no entry, so three connections exist here and a fourth finds no
  // room.
  EXPECT_EQ(create(conn(AVCT_ACP, 0x3333), &dup), AVCT_NO_RESOURCES);
  on_btu([&] { r = AVCT_RemoveConn(7); });
  EXPECT_EQ(r, AVCT_BAD_HANDLE);
  // The acceptor has no link, so it gets L2CAP's default of 672; the browsing MTU below is the
  // registered 335, as no browsing channel exists.
  EXPECT_EQ(AVCT_GetPeerMtu(h[0]), 672);
  configure(cid, 100);
  EXPECT_EQ(AVCT_GetPeerMtu(h[1]), 100);
  EXPECT_EQ(AVCT_GetBrowseMtu(h[1]), 335);
}

TEST_F(AvctCtrl, AFailedOpenReportsItsResult) {
  UINT8 h = 0;
  fake_->refuse_next_connect();
  create(conn(AVCT_INT), &h);
  // The refusal is reported from within the create call, with no confirm needed. The second
  // attempt gets handle 0 again, so the first was released, and its result 4 comes straight from
  // the confirm.
  EXPECT_EQ(take_events(), (std::vector<std::string>{"h0 ev0 res5 addr"}));
  create(conn(AVCT_INT), &h);
  on_btu([&] { fake_->connect_cfm(avct_cb.lcb[0].ch_lcid, 4); });
  EXPECT_EQ(take_events(), (std::vector<std::string>{"h0 ev0 res4 addr"}));
  EXPECT_EQ(avct_cb.ccb[0].allocated, 0);
  EXPECT_EQ(avct_cb.lcb[0].allocated, 0);
}

}  // namespace
}  // namespace avct_test
