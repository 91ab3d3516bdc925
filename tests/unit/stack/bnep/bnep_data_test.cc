// BNEP's data path over the fake L2CAP: headers by address, the MTU with the header,
// buffers moved or copied only within their room, the peer's filters on our writes, the
// congestion queue, and the receive path's packet types, extensions and malformed frames.
#include <cstring>

#include "bnep_fixture.h"

using namespace bnep_test;

namespace {
using Lines = std::vector<std::string>;

class BnepData : public BnepTest {
 protected:
  void SetUp() override {
    BnepTest::SetUp();
    register_user();
    h_ = connected_out(&cid_);
  }
  UINT16 write(const UINT8 *dst, const UINT8 *src, UINT16 proto, const std::string &hex, bool ext = false) {
    std::vector<UINT8> d = bytes(hex);
    UINT16 r = 0;
    on_btu([&] { r = BNEP_Write(h_, dst, d.data(), static_cast<UINT16>(d.size()), proto, src, ext); });
    return r;
  }
  UINT16 cid_ = 0, h_ = 0;
};

}  // namespace

TEST_F(BnepData, HeaderByAddresses) {
  const UINT8 kMcast[6] = {0x01, 0x00, 0x5E, 0x00, 0x00, 0x01};
  struct Case {
    const UINT8 *dst, *src;
    const char *sdu;
  };
  const Case cases[] = {
      {kPeer, nullptr, "020800AB"},                                 // compressed
      {kPeer, kLocal, "020800AB"},                                  // our own address given
      {kMcast, kLocal, "0401005E0000010800AB"},                     // destination only
      {kPeer, kOther, "03001BDC0F00020800AB"},                      // source only
      {kThird, kOther, "00001BDC0F0003001BDC0F00020800AB"},          // general
  };
  for (const Case &c : cases) {
    EXPECT_EQ(write(c.dst, c.src, 0x0800, "AB"), BNEP_SUCCESS);
    EXPECT_EQ(sdus(cid_), (Lines{c.sdu}));
  }
  EXPECT_EQ(write(kPeer, nullptr, 0x0800, "0001CC AB", true), BNEP_SUCCESS);
  EXPECT_EQ(sdus(cid_), (Lines{"8208000001CCAB"}));
}

// The header travels in the same SDU: header plus payload stay within 1691, also when the
// peer offered more.
TEST_F(BnepData, HeaderAndPayloadWithin1691) {
  struct Case {
    const UINT8 *dst, *src;
    UINT16 len;
    UINT16 result;
  };
  const Case cases[] = {{kPeer, nullptr, 1688, BNEP_SUCCESS},  {kPeer, nullptr, 1689, BNEP_MTU_EXCEDED},
                        {kThird, kOther, 1676, BNEP_SUCCESS},  {kThird, kOther, 1677, BNEP_MTU_EXCEDED},
                        {kPeer, nullptr, 1691, BNEP_MTU_EXCEDED}, {kPeer, nullptr, 1692, BNEP_MTU_EXCEDED}};
  for (const Case &c : cases) {
    std::vector<UINT8> d(c.len, 0x5A);
    UINT16 r = 0;
    on_btu([&] { r = BNEP_Write(h_, c.dst, d.data(), c.len, 0x0800, c.src, FALSE); });
    EXPECT_EQ(r, c.result) << c.len;
    auto s = l2_->take_sdus(cid_);
    if (c.result == BNEP_SUCCESS) {
      ASSERT_EQ(s.size(), 1u);
      EXPECT_EQ(s[0].size(), 1691u);
    } else {
      EXPECT_TRUE(s.empty());
    }
  }
}

// A caller's buffer without headroom: moved where the buffer has room, else copied; the
// bytes arrive whole and no buffer is lost.
TEST_F(BnepData, WriteBufMovesOnlyWithinTheBuffer) {
  struct Case {
    UINT16 buf_size;  // 0: a pool-3 buffer
    UINT16 offset, len;
  };
  const Case cases[] = {{0, 0, 100}, {0, 0, 1688}, {0, 10, 1688}, {64, 0, 40}, {64, 15, 40}, {0, 28, 1000}};
  for (const Case &c : cases) {
    BT_HDR *p = static_cast<BT_HDR *>(c.buf_size ? GKI_getbuf(c.buf_size) : GKI_getpoolbuf(GKI_POOL_ID_3));
    ASSERT_NE(p, nullptr);
    ASSERT_LE(sizeof(BT_HDR) + c.offset + c.len, GKI_get_buf_size(p));
    p->offset = c.offset;
    p->len = c.len;
    for (UINT16 i = 0; i < c.len; ++i) p->data[c.offset + i] = static_cast<UINT8>(i * 3);
    UINT16 r = 0;
    on_btu([&] { r = BNEP_WriteBuf(h_, kPeer, p, 0x86DD, nullptr, FALSE); });
    EXPECT_EQ(r, BNEP_SUCCESS) << c.len;
    auto s = l2_->take_sdus(cid_);
    ASSERT_EQ(s.size(), 1u);
    ASSERT_EQ(s[0].size(), c.len + 3u);
    EXPECT_EQ(s[0][0], 0x02);
    EXPECT_EQ(s[0][1], 0x86);
    bool same = true;
    for (UINT16 i = 0; i < c.len; ++i) same &= s[0][3 + i] == static_cast<UINT8>(i * 3);
    EXPECT_TRUE(same) << c.offset << " " << c.len;
  }
  // Refusals free the caller's buffer.
  BT_HDR *p = static_cast<BT_HDR *>(GKI_getpoolbuf(GKI_POOL_ID_3));
  p->offset = 28;
  p->len = 1689;
  UINT16 r = 0;
  on_btu([&] { r = BNEP_WriteBuf(h_, kPeer, p, 0x0800, nullptr, FALSE); });
  EXPECT_EQ(r, BNEP_MTU_EXCEDED);
  p = static_cast<BT_HDR *>(GKI_getpoolbuf(GKI_POOL_ID_3));
  p->offset = 28;
  p->len = 1;
  on_btu([&] { r = BNEP_WriteBuf(9, kPeer, p, 0x0800, nullptr, FALSE); });
  EXPECT_EQ(r, BNEP_WRONG_HANDLE);
}

TEST_F(BnepData, PeerProtocolFiltersOnOurWrites) {
  struct Case {
    const char *set;
    const char *rsp;
  };
  const Case cases[] = {
      {"0103000308000806", "01040002"},                    // not a multiple of 4
      {"010300180001000200030004000500060007000800090010000B000C", "01040003"},  // 6 ranges
      {"0103000408060800", "01040002"},                    // end below start
      {"0103000408000800", "01040000"},
  };
  for (const Case &c : cases) {
    peer_sends(cid_, c.set);
    EXPECT_EQ(sdus(cid_), (Lines{c.rsp})) << c.set;
  }
  EXPECT_EQ(g_events, (Lines{"pfilt h=1 ind=1 r=0 n=4 08000800"}));
  EXPECT_EQ(write(kPeer, nullptr, 0x0800, "45"), BNEP_SUCCESS);
  EXPECT_EQ(write(kPeer, nullptr, 0x0806, "0001"), BNEP_IGNORE_CMD);
  EXPECT_EQ(sdus(cid_), (Lines{"02080045"}));
  // With extension headers only they go out; an 802.1Q tag stays with its protocol zeroed.
  EXPECT_EQ(write(kPeer, nullptr, 0x0806, "0002AABB 0001", true), BNEP_SUCCESS);
  EXPECT_EQ(write(kPeer, nullptr, 0x8100, "0001CC 00050806 0001", true), BNEP_SUCCESS);
  EXPECT_EQ(write(kPeer, nullptr, 0x8100, "0001CC 00050800 45", true), BNEP_SUCCESS);
  EXPECT_EQ(sdus(cid_), (Lines{"8208060002AABB", "8281000001CC00050000", "8281000001CC0005080045"}));
  // Extension headers that overrun the data are refused.
  EXPECT_EQ(write(kPeer, nullptr, 0x0806, "0009AABB", true), BNEP_IGNORE_CMD);
  EXPECT_TRUE(sdus(cid_).empty());
}

TEST_F(BnepData, PeerMulticastFilters) {
  const UINT8 kMcast[6] = {0x01, 0x00, 0x5E, 0x00, 0x00, 0x01};
  const UINT8 kOut[6] = {0x33, 0x33, 0x00, 0x00, 0x00, 0x01};
  struct Case {
    const char *set;
    const char *rsp;
  };
  const Case cases[] = {
      {"0105000B01005E00000001005E7FFF", "01060002"},
      {"0105000C01005E7FFFFF01005E000000", "01060002"},  // start above end
      {"0105000C01005E00000001005E7FFFFF", "01060000"},
  };
  for (const Case &c : cases) {
    peer_sends(cid_, c.set);
    EXPECT_EQ(sdus(cid_), (Lines{c.rsp})) << c.set;
  }
  EXPECT_EQ(write(kMcast, nullptr, 0x0800, "45"), BNEP_SUCCESS);
  EXPECT_EQ(write(kOut, nullptr, 0x0800, "45"), BNEP_IGNORE_CMD);
  EXPECT_EQ(write(kPeer, nullptr, 0x0800, "45"), BNEP_SUCCESS);  // unicast passes
  EXPECT_EQ(sdus(cid_).size(), 2u);
  // An all-zero range blocks every multicast.
  peer_sends(cid_, "0105000C000000000000000000000000");
  EXPECT_EQ(sdus(cid_), (Lines{"01060000"}));
  tBNEP_STATUS st{};
  BNEP_GetStatus(h_, &st);
  EXPECT_EQ(st.rcvd_mcast_filters, 0xFFFF);
  EXPECT_EQ(write(kMcast, nullptr, 0x0800, "45"), BNEP_IGNORE_CMD);
  EXPECT_EQ(write(kPeer, nullptr, 0x0800, "45"), BNEP_SUCCESS);
}

// While L2CAP is congested frames wait, 20 at most; flow events go to the user.
TEST_F(BnepData, CongestionQueueHoldsTwentyFrames) {
  on_btu([&] { l2_->congestion(cid_, true); });
  EXPECT_EQ(g_events, (Lines{"flow h=1 18"}));
  for (int i = 0; i < 20; ++i) EXPECT_EQ(write(kPeer, nullptr, 0x0800, "01"), BNEP_SUCCESS) << i;
  EXPECT_EQ(write(kPeer, nullptr, 0x0800, "02"), BNEP_Q_SIZE_EXCEEDED);
  tBNEP_STATUS st{};
  BNEP_GetStatus(h_, &st);
  EXPECT_EQ(st.xmit_q_depth, 20);
  EXPECT_TRUE(sdus(cid_).empty());
  g_events.clear();
  on_btu([&] { l2_->congestion(cid_, false); });
  EXPECT_EQ(g_events, (Lines{"flow h=1 17"}));
  EXPECT_EQ(sdus(cid_).size(), 20u);
  // A queued frame is freed with its connection.
  on_btu([&] { l2_->congestion(cid_, true); });
  write(kPeer, nullptr, 0x0800, "03");
  on_btu([&] { BNEP_Disconnect(h_); });
}

TEST_F(BnepData, ReceivedFramesByType) {
  struct Case {
    const char *sdu;
    const char *event;  // "" dropped
  };
  const Case cases[] = {
      {"00 001122334455 001BDC0F0002 0800 AB", "data h=1 0002>4455 0x0800 ext=0 AB"},
      {"020806CD", "data h=1 0001>4455 0x0806 ext=0 CD"},
      {"03 001BDC0F0003 86DD 01", "data h=1 0003>4455 0x86DD ext=0 01"},
      {"04FFFFFFFFFFFF0800", "data h=1 0001>FFFF 0x0800 ext=0 "},
      {"", ""},
      {"05", ""},
      {"7F0000", ""},
      {"0208", ""},                 // no room for the protocol
      {"04FFFFFFFFFFFF08", ""},
      {"00 001122334455 001BDC0F0002 08", ""},
      {"82080001", ""},             // an extension with no room for its length
      {"8208000105AA", ""},         // an extension past the end
      {"8208008102AABB0009", ""},   // the second of two past the end
      {"8208000102AABB99", "data h=1 0001>4455 0x0800 ext=1 0102AABB99"},  // data extension stays
  };
  for (const Case &c : cases) {
    g_events.clear();
    peer_sends(cid_, c.sdu);
    EXPECT_EQ(g_events, (std::string(c.event).empty() ? Lines{} : Lines{c.event})) << c.sdu;
  }
  EXPECT_TRUE(sdus(cid_).empty());
  // Longer than 1691: dropped (a buffer of its own: the fake's pool buffer is one short).
  auto *big = static_cast<BT_HDR *>(GKI_getbuf(sizeof(BT_HDR) + 1692));
  ASSERT_NE(big, nullptr);
  big->offset = 0;
  big->len = 1692;
  std::memset(big->data, 0, 1692);
  big->data[0] = 0x02;
  g_events.clear();
  on_btu([&] { bnep_data_ind(cid_, big); });
  EXPECT_TRUE(g_events.empty());
}

TEST_F(BnepData, ControlExtensionsAreActedOnAndTakenOff) {
  // A filter set in an extension of a data frame: answered, and the payload delivered bare.
  peer_sends(cid_, "820800 0007 03000408000800 45");
  EXPECT_EQ(sdus(cid_), (Lines{"01040000"}));
  EXPECT_EQ(g_events, (Lines{"pfilt h=1 ind=1 r=0 n=4 08000800", "data h=1 0001>4455 0x0800 ext=0 45"}));
  g_events.clear();
  // Control extension then a data extension: the data one stays.
  peer_sends(cid_, "820800 8003 040000 0101AA 46");
  EXPECT_EQ(g_events, (Lines{"data h=1 0001>4455 0x0800 ext=1 0101AA46"}));
  // An unknown control type is answered, inside an extension too, and skipped by its length.
  peer_sends(cid_, "0109");
  peer_sends(cid_, "820800 8002 09FF 0007 03000408000806 47");
  EXPECT_EQ(sdus(cid_), (Lines{"010009", "010009", "01040000"}));
}

// A control packet's extension past the packet's end ends its processing.
TEST_F(BnepData, ControlPacketExtensionOverrunEndsProcessing) {
  struct Case {
    const char *sdu;
    Lines sent;
  };
  const Case cases[] = {
      {"81040000 0007 03000408000800", {"01040000"}},  // filter rsp (unexpected), then a set
      {"81040000 0009 03000408000800", {}},  // the set's extension overruns
      {"810400000003", {}},                           // length byte only
      {"8103000408", {}},                             // the message itself is short
      {"810300FF0800", {}},
  };
  for (const Case &c : cases) {
    peer_sends(cid_, c.sdu);
    EXPECT_EQ(sdus(cid_), c.sent) << c.sdu;
  }
}

TEST_F(BnepData, DataBeforeTheConnectionIsUpIsIgnored) {
  UINT16 cid = 0;
  open_out(&cid, 0x1115, 0x1116, kOther);
  sdus(cid);
  g_events.clear();
  peer_sends(cid, "020800AB");
  EXPECT_TRUE(g_events.empty());
  // Filters outside a connection are ignored too.
  peer_sends(cid, "0103000408000800");
  EXPECT_TRUE(sdus(cid).empty());
}

TEST_F(BnepData, WriteChecks) {
  EXPECT_EQ(write(kPeer, nullptr, 0x0800, "45"), BNEP_SUCCESS);
  sdus(cid_);
  UINT16 r = 0;
  const UINT8 d[1] = {0};
  on_btu([&] { r = BNEP_Write(0, kPeer, d, 1, 0x0800, nullptr, FALSE); });
  EXPECT_EQ(r, BNEP_WRONG_HANDLE);
  on_btu([&] { r = BNEP_Write(5, kPeer, d, 1, 0x0800, nullptr, FALSE); });
  EXPECT_EQ(r, BNEP_WRONG_HANDLE);
  on_btu([&] { r = BNEP_Disconnect(5); });
  EXPECT_EQ(r, BNEP_WRONG_HANDLE);
  on_btu([&] { r = BNEP_Disconnect(h_); });
  EXPECT_EQ(r, BNEP_SUCCESS);
  EXPECT_TRUE(g_events.empty());  // no callback for our own disconnection
  on_btu([&] { r = BNEP_Write(h_, kPeer, d, 1, 0x0800, nullptr, FALSE); });
  EXPECT_EQ(r, BNEP_WRONG_HANDLE);
}

// A peer that offered 2000 still gets frames of at most 1691 bytes.
TEST_F(BnepTest, PeerMtu2000StillGets1691) {
  register_user();
  tBT_UUID s = uuid16(0x1115), d = uuid16(0x1116);
  UINT16 h = 0;
  on_btu([&] { BNEP_Connect(kPeer, &s, &d, &h); });
  const UINT16 cid = bnep_cb.bcb[h - 1].l2cap_cid;
  on_btu([&] {
    l2_->connect_cfm(cid, 0);
    l2_->config_ind(cid, cfg(2000));
    l2_->config_cfm(cid, cfg(0));
  });
  peer_sends(cid, "01020000");
  sdus(cid);
  std::vector<UINT8> big(1689, 1);
  UINT16 r = 0;
  on_btu([&] { r = BNEP_Write(h, kPeer, big.data(), 1689, 0x0800, nullptr, FALSE); });
  EXPECT_EQ(r, BNEP_MTU_EXCEDED);
  on_btu([&] { r = BNEP_Write(h, kPeer, big.data(), 1688, 0x0800, nullptr, FALSE); });
  EXPECT_EQ(r, BNEP_SUCCESS);
  EXPECT_EQ(l2_->take_sdus(cid).at(0).size(), 1691u);
}
