// The connection service over the fake L2CAP: opening as client and server, the three
// steps to OPENED, data both ways with the MTU and congestion, closing and the PSM's
// registration, the security check's life, and a reader on another thread.
#include <algorithm>
#include <cstring>
#include <thread>

#include "gap_fixture.h"
#include "kit_wait.h"

using namespace gap_test;

namespace {

std::vector<UINT8> pattern(size_t n, UINT8 seed) {
  std::vector<UINT8> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<UINT8>(seed + i * 7);
  return v;
}

size_t count_prefix(const std::vector<std::string> &calls, const std::string &prefix) {
  return static_cast<size_t>(std::count_if(calls.begin(), calls.end(),
                                           [&](const std::string &c) { return c.rfind(prefix, 0) == 0; }));
}

}  // namespace

TEST_F(GapTest, NinthOpenFindsNoBlock) {
  for (UINT16 i = 0; i < GAP_MAX_CONNECTIONS; ++i) EXPECT_EQ(open(true, nullptr, 0x1001), i);
  EXPECT_EQ(open(true, nullptr, 0x1001), GAP_INVALID_HANDLE);
}

TEST_F(GapTest, ClientWithoutAPeerIsRefusedBeforeAnythingIsRegistered) {
  UINT16 server = open(true, nullptr, 0x1003);
  l2_->take_calls();
  EXPECT_EQ(open(false, BT_BD_ANY, 0x1003), GAP_INVALID_HANDLE);
  EXPECT_EQ(open(false, nullptr, 0x1003), GAP_INVALID_HANDLE);
  EXPECT_TRUE(l2_->take_calls().empty());
  // The server's registrations stand: a peer still reaches it.
  UINT16 cid = 0;
  on_btu([&] { cid = l2_->peer_connect(0x1003, kPeer, 7); });
  EXPECT_NE(cid, 0);
  EXPECT_EQ(GAP_ConnGetL2CAPCid(server), cid);
}

// OPENED comes only after security, our configuration and the peer's, in any order.
TEST_F(GapTest, OpenedAfterTheThreeStepsInAnyOrder) {
  enum Step { kSec, kMine, kHis };
  const std::vector<std::vector<Step>> orders = {{kSec, kMine, kHis}, {kSec, kHis, kMine}, {kMine, kSec, kHis},
                                                 {kMine, kHis, kSec}, {kHis, kSec, kMine}, {kHis, kMine, kSec}};
  for (const auto &order : orders) {
    mx_->set_mode(kit::FakeMxAccess::Mode::kHold);
    g_events.clear();
    UINT16 h = open(false, kPeer, 0x1001, BTM_SEC_OUT_AUTHENTICATE);
    ASSERT_NE(h, GAP_INVALID_HANDLE);
    UINT16 cid = 0;
    on_btu([&] {
      cid = GAP_ConnGetL2CAPCid(h);
      l2_->connect_cfm(cid, 0);
    });
    EXPECT_EQ(mx_->take_calls(), (std::vector<std::string>{"access orig=1 psm=0x1001 proto=0 chan=0 -> hold"}));
    for (size_t i = 0; i < order.size(); ++i) {
      EXPECT_TRUE(g_events.empty()) << "step " << i;
      on_btu([&] {
        switch (order[i]) {
          case kSec: mx_->answer(BTM_SUCCESS); break;
          case kMine: l2_->config_cfm(cid, cfg(0)); break;
          case kHis: l2_->config_ind(cid, cfg(500)); break;
        }
      });
    }
    EXPECT_EQ(g_events, (std::vector<std::string>{std::to_string(h) + ":0x0100"}));
    EXPECT_EQ(GAP_ConnGetRemMtuSize(h), 500);
    on_btu([&] { GAP_ConnClose(h); });
    l2_->take_calls();
  }
}

TEST_F(GapTest, RefusedSecurityDisconnectsAndFreesTheBlock) {
  mx_->set_mode(kit::FakeMxAccess::Mode::kHold);
  UINT16 h = open(false, kPeer, 0x1001, BTM_SEC_OUT_ENCRYPT);
  UINT16 cid = GAP_ConnGetL2CAPCid(h);
  on_btu([&] { l2_->connect_cfm(cid, 0); });
  l2_->take_calls();
  on_btu([&] { mx_->answer(BTM_NOT_AUTHORIZED); });
  auto calls = l2_->take_calls();
  EXPECT_EQ(count_prefix(calls, "disconnect_req"), 1u);
  EXPECT_EQ(g_events, (std::vector<std::string>{std::to_string(h) + ":0x0101"}));
  EXPECT_EQ(gap_cb.ccb[h].con_state, GAP_CCB_STATE_IDLE);
  EXPECT_EQ(count_prefix(calls, "deregister psm=0x1001"), 1u);
}

// A refused connect starts no security check; a check still running when the block goes is
// called off, and a late answer to it does not count for the block's next channel.
TEST_F(GapTest, FailedConnectReuseAndLateSecurityAnswer) {
  mx_->set_mode(kit::FakeMxAccess::Mode::kHold);
  UINT16 h = open(false, kPeer, 0x1001, BTM_SEC_OUT_AUTHENTICATE);
  on_btu([&] { l2_->connect_cfm(GAP_ConnGetL2CAPCid(h), L2CAP_CONN_NO_RESOURCES); });
  EXPECT_TRUE(mx_->take_calls().empty());
  EXPECT_EQ(mx_->held(), 0u);
  EXPECT_EQ(g_events, (std::vector<std::string>{std::to_string(h) + ":0x0101"}));

  // The next channel: its check is held when the peer drops it.
  g_events.clear();
  mx_->keep_on_abort(true);  // an answer already on its way when the check is called off
  UINT16 h1 = open(false, kPeer, 0x1001, BTM_SEC_OUT_AUTHENTICATE);
  ASSERT_EQ(h1, h);
  UINT16 cid1 = GAP_ConnGetL2CAPCid(h1);
  on_btu([&] {
    l2_->connect_cfm(cid1, 0);
    l2_->disconnect_ind(cid1, true);
  });
  EXPECT_EQ(mx_->take_calls(),
            (std::vector<std::string>{"access orig=1 psm=0x1001 proto=0 chan=0 -> hold", "abort"}));
  EXPECT_EQ(mx_->held(), 1u);

  // The block again, with a new channel whose own check is held too.
  g_events.clear();
  UINT16 h2 = open(false, kPeer, 0x1001, BTM_SEC_OUT_AUTHENTICATE);
  ASSERT_EQ(h2, h);
  UINT16 cid2 = GAP_ConnGetL2CAPCid(h2);
  ASSERT_NE(cid2, cid1);
  on_btu([&] {
    l2_->connect_cfm(cid2, 0);
    l2_->config_ind(cid2, cfg(672));
    l2_->config_cfm(cid2, cfg(0));
    mx_->answer(BTM_SUCCESS);  // the old channel's late success
  });
  EXPECT_TRUE(g_events.empty());
  on_btu([&] { mx_->answer(BTM_SUCCESS); });
  EXPECT_EQ(g_events, (std::vector<std::string>{std::to_string(h) + ":0x0100"}));
}

TEST_F(GapTest, ServerForOnePeerTurnsOthersAwayAndServesOneChannel) {
  UINT16 h = open(true, kPeer, 0x1005);
  l2_->take_calls();
  UINT16 stranger = 0, cid = 0, second = 0;
  on_btu([&] { stranger = l2_->peer_connect(0x1005, kOther, 3); });
  EXPECT_EQ(l2_->take_calls(), (std::vector<std::string>{"disconnect_req cid=0x" + [&] {
                                  char b[8];
                                  std::snprintf(b, sizeof(b), "%04x", stranger);
                                  return std::string(b);
                                }()}));
  EXPECT_EQ(GAP_ConnGetRemoteAddr(h), nullptr);  // still listening
  on_btu([&] { cid = l2_->peer_connect(0x1005, kPeer, 4); });
  auto calls = l2_->take_calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].rfind("connect_rsp", 0), 0u);
  EXPECT_NE(calls[0].find("result=0 status=0"), std::string::npos);
  EXPECT_EQ(calls[1].rfind("config_req", 0), 0u);
  ASSERT_NE(GAP_ConnGetRemoteAddr(h), nullptr);
  EXPECT_EQ(std::memcmp(GAP_ConnGetRemoteAddr(h), kPeer, BD_ADDR_LEN), 0);
  // Security is L2CAP's on incoming channels: OPENED after the two configurations.
  on_btu([&] {
    l2_->config_ind(cid, cfg(0));
    l2_->config_cfm(cid, cfg(0));
  });
  EXPECT_EQ(g_events, (std::vector<std::string>{std::to_string(h) + ":0x0100"}));
  EXPECT_EQ(GAP_ConnGetRemMtuSize(h), L2CAP_DEFAULT_MTU);  // no MTU option: the protocol's default
  // Not re-armed: a second channel is turned away.
  on_btu([&] { second = l2_->peer_connect(0x1005, kPeer, 5); });
  EXPECT_EQ(count_prefix(l2_->take_calls(), "disconnect_req"), 1u);
}

TEST_F(GapTest, WritesAreCutToThePeersMtu) {
  UINT16 h = connected_client(672);
  UINT16 cid = GAP_ConnGetL2CAPCid(h);
  auto data = pattern(2000, 3);
  UINT16 st = 0, len = 0;
  on_btu([&] { st = GAP_ConnWriteData(h, data.data(), 2000, &len); });
  EXPECT_EQ(st, GAP_SUCCESS);
  EXPECT_EQ(len, 2000);
  auto sdus = l2_->take_sdus(cid);
  ASSERT_EQ(sdus.size(), 3u);
  EXPECT_EQ(sdus[0].size(), 672u);
  EXPECT_EQ(sdus[1].size(), 672u);
  EXPECT_EQ(sdus[2].size(), 656u);
  std::vector<UINT8> joined;
  for (auto &s : sdus) joined.insert(joined.end(), s.begin(), s.end());
  EXPECT_EQ(joined, data);
}

TEST_F(GapTest, CongestionHoldsWritesUntilItClears) {
  UINT16 h = connected_client(100);
  UINT16 cid = GAP_ConnGetL2CAPCid(h);
  l2_->congest_after(1);
  auto data = pattern(300, 9);
  UINT16 st = 0, len = 0;
  on_btu([&] { st = GAP_ConnWriteData(h, data.data(), 300, &len); });
  EXPECT_EQ(st, GAP_SUCCESS);
  EXPECT_EQ(len, 300);
  EXPECT_EQ(l2_->take_sdus(cid).size(), 1u);
  on_btu([&] { l2_->congestion(cid, true); });
  // While congested a write only queues.
  on_btu([&] { st = GAP_ConnWriteData(h, data.data(), 50, &len); });
  EXPECT_EQ(st, GAP_SUCCESS);
  EXPECT_TRUE(l2_->take_sdus(cid).empty());
  l2_->congest_after(0);
  on_btu([&] { l2_->congestion(cid, false); });
  auto sdus = l2_->take_sdus(cid);
  ASSERT_EQ(sdus.size(), 3u);
  EXPECT_EQ(sdus[0], std::vector<UINT8>(data.begin() + 100, data.begin() + 200));
  EXPECT_EQ(sdus[2], std::vector<UINT8>(data.begin(), data.begin() + 50));
  std::string id = std::to_string(h);
  EXPECT_EQ(g_events, (std::vector<std::string>{id + ":0x0103", id + ":0x0104"}));
}

TEST_F(GapTest, ReadsTakePiecesAndFreeWhatIsUsedUp) {
  UINT16 h = connected_client();
  UINT16 cid = GAP_ConnGetL2CAPCid(h);
  UINT8 buf[32];
  UINT16 len = 99;
  EXPECT_EQ(GAP_ConnReadData(h, buf, 10, &len), GAP_NO_DATA_AVAIL);
  EXPECT_EQ(len, 0);
  auto data = pattern(25, 1);
  on_btu([&] { l2_->data(cid, data); });
  EXPECT_EQ(g_events, (std::vector<std::string>{std::to_string(h) + ":0x0102"}));
  struct Case {
    UINT16 ask, got;
    UINT32 left;
  };
  const Case cases[] = {{10, 10, 15}, {15, 15, 0}};
  size_t at = 0;
  for (const Case &c : cases) {
    ASSERT_EQ(GAP_ConnReadData(h, buf, c.ask, &len), GAP_SUCCESS);
    EXPECT_EQ(len, c.got);
    EXPECT_EQ(std::vector<UINT8>(buf, buf + len), std::vector<UINT8>(data.begin() + at, data.begin() + at + len));
    at += len;
    UINT32 left = 0;
    EXPECT_EQ(GAP_GetRxQueueCnt(h, &left), GAP_SUCCESS);
    EXPECT_EQ(left, c.left);
  }
  // Used up: the buffer went back to its pool (the fixture checks), the queue is empty.
  EXPECT_EQ(GAP_ConnReadData(h, buf, 10, &len), GAP_NO_DATA_AVAIL);
  // Two buffers, one read across both; no destination discards.
  on_btu([&] {
    l2_->data(cid, pattern(5, 1));
    l2_->data(cid, pattern(5, 2));
  });
  ASSERT_EQ(GAP_ConnReadData(h, nullptr, 7, &len), GAP_SUCCESS);
  EXPECT_EQ(len, 7);
  ASSERT_EQ(GAP_ConnReadData(h, buf, 32, &len), GAP_SUCCESS);
  EXPECT_EQ(len, 3);
  // A whole buffer handed out takes its bytes off the count.
  on_btu([&] { l2_->data(cid, pattern(6, 3)); });
  BT_HDR *p = nullptr;
  ASSERT_EQ(GAP_ConnBTRead(h, &p), GAP_SUCCESS);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->len, 6);
  GKI_freebuf(p);
  UINT32 left = 1;
  EXPECT_EQ(GAP_GetRxQueueCnt(h, &left), GAP_SUCCESS);
  EXPECT_EQ(left, 0u);
  EXPECT_EQ(GAP_ConnBTRead(h, &p), GAP_NO_DATA_AVAIL);
  EXPECT_EQ(p, nullptr);
}

TEST_F(GapTest, BadHandlesAndStates) {
  UINT16 len = 5;
  UINT32 cnt = 77;
  UINT8 b[4] = {};
  EXPECT_EQ(GAP_ConnReadData(3, b, 4, &len), GAP_ERR_BAD_HANDLE);
  EXPECT_EQ(GAP_ConnReadData(GAP_INVALID_HANDLE, b, 4, &len), GAP_ERR_BAD_HANDLE);
  EXPECT_EQ(GAP_ConnClose(8), GAP_ERR_BAD_HANDLE);
  EXPECT_EQ(GAP_GetRxQueueCnt(0, &cnt), 0xFFFF);
  EXPECT_EQ(cnt, 77u);
  EXPECT_EQ(GAP_ConnGetRemMtuSize(0), 0);
  // Listening is not connected: no writes.
  UINT16 h = open(true, nullptr);
  on_btu([&] { EXPECT_EQ(GAP_ConnWriteData(h, b, 4, &len), GAP_ERR_BAD_STATE); });
  EXPECT_EQ(len, 0);
  EXPECT_EQ(GAP_GetRxQueueCnt(h, &cnt), 0xFFFF);
}

TEST_F(GapTest, BufferWritesNeedTheirHeadroom) {
  UINT16 h = connected_client();
  UINT16 cid = GAP_ConnGetL2CAPCid(h);
  struct Case {
    UINT16 offset, status;
    size_t sent;
  };
  for (const Case &c : {Case{12, GAP_ERR_BUF_OFFSET, 0}, Case{13, GAP_SUCCESS, 1}}) {
    auto *p = static_cast<BT_HDR *>(GKI_getpoolbuf(GKI_POOL_ID_3));
    ASSERT_NE(p, nullptr);
    p->offset = c.offset;
    p->len = 4;
    UINT16 st = 0;
    on_btu([&] { st = GAP_ConnBTWrite(h, p); });
    EXPECT_EQ(st, c.status) << c.offset;
    EXPECT_EQ(l2_->take_sdus(cid).size(), c.sent) << c.offset;
  }
  // Consumed on a bad handle too (the fixture counts the pools).
  auto *p = static_cast<BT_HDR *>(GKI_getpoolbuf(GKI_POOL_ID_3));
  p->offset = 13;
  p->len = 1;
  on_btu([&] { EXPECT_EQ(GAP_ConnBTWrite(7, p), GAP_ERR_BAD_HANDLE); });
}

TEST_F(GapTest, ClosingTheLastBlockOfAPsmDeregistersIt) {
  UINT16 a = open(true, nullptr, 0x1007);
  UINT16 b = open(true, nullptr, 0x1007);
  l2_->take_calls();
  on_btu([&] { GAP_ConnClose(a); });
  EXPECT_TRUE(l2_->take_calls().empty());  // listening: nothing to disconnect; b keeps the PSM
  EXPECT_NE(l2_->app(0x1007), nullptr);
  on_btu([&] { GAP_ConnClose(b); });
  EXPECT_EQ(l2_->take_calls(), (std::vector<std::string>{"deregister psm=0x1007"}));
  EXPECT_TRUE(g_events.empty());  // a close tells the user nothing
}

TEST_F(GapTest, ErtmRequestGoesToL2capAndBoundsTheMtu) {
  tL2CAP_CFG_INFO c = cfg(1000);
  c.fcr_present = TRUE;
  c.fcr.mode = L2CAP_FCR_ERTM_MODE;
  UINT16 h = GAP_INVALID_HANDLE;
  on_btu([&] {
    h = GAP_ConnOpen("gap", 40, FALSE, kPeer, 0x1009, &c, 0,
                     L2CAP_FCR_CHAN_OPT_ERTM | L2CAP_FCR_CHAN_OPT_BASIC, conn_cb);
  });
  UINT16 cid = GAP_ConnGetL2CAPCid(h);
  const tL2CAP_ERTM_INFO *e = l2_->ertm_info(cid);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->preferred_mode, L2CAP_FCR_ERTM_MODE);
  EXPECT_EQ(e->allowed_modes, L2CAP_FCR_CHAN_OPT_ERTM | L2CAP_FCR_CHAN_OPT_BASIC);
  EXPECT_EQ(e->user_tx_pool_id, GKI_POOL_ID_3);
  EXPECT_EQ(e->fcr_tx_pool_id, 0xFF);
  tL2CAP_CFG_INFO agreed = cfg(0);
  agreed.fcr_present = TRUE;
  agreed.fcr.mode = L2CAP_FCR_ERTM_MODE;
  on_btu([&] {
    l2_->connect_cfm(cid, 0);
    l2_->config_ind(cid, cfg(4000));
    l2_->config_cfm(cid, agreed);
  });
  EXPECT_EQ(GAP_ConnGetRemMtuSize(h), GKI_get_pool_bufsize(GKI_POOL_ID_3) - GAP_ERTM_SDU_OVERHEAD);
  EXPECT_EQ(gap_cb.ccb[h].cfg.fcr.mode, L2CAP_FCR_ERTM_MODE);
}

// A reader on its own thread against the BTU task's appends: every byte arrives once, in
// order. Run under the thread sanitizer it also shows the queue's lock.
TEST_F(GapTest, ReaderThreadAgainstAppends) {
  UINT16 h = connected_client();
  UINT16 cid = GAP_ConnGetL2CAPCid(h);
  constexpr int kSdus = 400;
  constexpr size_t kSize = 97;
  kit::Signal sig;
  size_t posted = 0, taken = 0;  // bytes appended and read, under sig
  std::vector<UINT8> got;
  std::thread reader([&] {
    UINT8 buf[40];
    const size_t total = kSdus * kSize;
    while (got.size() < total) {
      if (!sig.wait([&] { return posted > taken; })) break;
      UINT16 len = 0;
      while (GAP_ConnReadData(h, buf, sizeof(buf), &len) == GAP_SUCCESS) got.insert(got.end(), buf, buf + len);
      sig.update([&] { taken = got.size(); });
    }
  });
  std::vector<UINT8> sent;
  for (int i = 0; i < kSdus; ++i) {
    // The fake peer's buffers come from a pool of its own size: keep within it.
    ASSERT_TRUE(sig.wait([&] { return posted - taken < 40 * kSize; }));
    auto sdu = pattern(kSize, static_cast<UINT8>(i));
    sent.insert(sent.end(), sdu.begin(), sdu.end());
    on_btu([&] { l2_->data(cid, sdu); });
    sig.update([&] { posted += kSize; });
  }
  reader.join();
  EXPECT_EQ(got, sent);
  UINT32 left = 1;
  EXPECT_EQ(GAP_GetRxQueueCnt(h, &left), GAP_SUCCESS);
  EXPECT_EQ(left, 0u);
}

// A service listening and connecting at once (its connect on its own PSM): closing the
// listener leaves the connect's security record, which its channel is checked against.
TEST_F(GapTest, ClosingOneDirectionKeepsTheOtherDirectionsSecurityRecord) {
  auto records = [this](UINT16 psm) {
    int n = 0;
    on_btu([&] {
      for (const auto &r : btm_cb.serv_recs)
        n += (r.security_flags & BTM_SEC_SERV_IN_USE) != 0 && r.psm == psm && r.service_id == 40;
    });
    return n;
  };
  UINT16 server = open(true, nullptr, 0x1007);
  UINT16 client = open(false, kPeer, 0x1009);
  ASSERT_NE(server, GAP_INVALID_HANDLE);
  ASSERT_NE(client, GAP_INVALID_HANDLE);
  ASSERT_EQ(records(0x1007), 1);
  ASSERT_EQ(records(0x1009), 1);
  on_btu([&] { GAP_ConnClose(server); });
  EXPECT_EQ(records(0x1007), 0);
  EXPECT_EQ(records(0x1009), 1);
  on_btu([&] { GAP_ConnClose(client); });
  EXPECT_EQ(records(0x1009), 0);
}
