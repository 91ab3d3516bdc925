// The browsing channel: opened by a first message or by AVCT_CreateBrowse in enhanced
// retransmission mode, its configuration answers, the held message, refusals and closing.
#include <gtest/gtest.h>

#include "avct_fixture.h"
#include "kit_hex.h"

namespace avct_test {
namespace {

using namespace avct_peer;

// Drives AVCTP's browsing channel through the fake L2CAP and checks the calls, packets and user
// events that come out. A test first brings up the control link, then starts browsing by a call, a
// message or a peer's connect, and br_configure completes the channel. The tests read the first
// browse block in avct_cb directly, so each relies on that block being free when it starts. The
// take_ helpers empty what they return, so an expectation covers just what happened since the last
// take.
class AvctBrowse : public AvctTest {
 protected:
  // Read from the block at each call; keep a copy if the id is needed once the channel has closed.
  UINT16 br_cid() const { return avct_cb.bcb[0].ch_lcid; }
  // The connection is confirmed first, then both directions are configured: the peer's request and
  // its answer to ours. The channel opens after both.
  void br_configure(UINT16 cid, UINT16 peer_mtu = 335) {
    on_btu([&] {
      fake_->connect_cfm(cid, 0);
      fake_->config_ind(cid, cfg(peer_mtu));
      fake_->config_cfm(cid, cfg(0));
    });
  }
};

TEST_F(AvctBrowse, AFirstMessageOpensTheChannelAndGoesOut) {
  UINT8 h = 0;
  open_int(&h);
  on_btu([&] { AVCT_CreateBrowse(h, AVCT_ACP); });  // wants browsing, opens nothing
  take_events();
  fake_->take_calls();
  EXPECT_EQ(send(h, 4, AVCT_CMD, pattern(10), AVCT_DATA_BROWSE), AVCT_SUCCESS);
  auto calls = fake_->take_calls();
  ASSERT_FALSE(calls.empty());
  // The control channel took 0x0040, so the browsing channel gets the next id.
  EXPECT_EQ(calls[0], "ertm_connect psm=0x001b cid=0x0041");
  const tL2CAP_ERTM_INFO *e = fake_->ertm_info(br_cid());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->preferred_mode, 3);
  // 0x08 is 1 << 3, the bit for mode 3, so no fallback to another mode is allowed.
  EXPECT_EQ(e->allowed_modes, 0x08);
  EXPECT_EQ(e->user_rx_pool_id, 3);
  // A second message while opening replaces the first.
  send(h, 5, AVCT_CMD, pattern(12, 0x40), AVCT_DATA_BROWSE);
  br_configure(br_cid());
  const tL2CAP_CFG_INFO *req = fake_->config_req_of(br_cid());
  ASSERT_NE(req, nullptr);
  EXPECT_EQ(req->mtu, 335);
  EXPECT_TRUE(req->fcr_present);
  EXPECT_EQ(req->fcr.mode, 3);
  EXPECT_EQ(req->fcr.tx_win_sz, 10);
  EXPECT_EQ(req->fcr.max_transmit, 20);
  EXPECT_EQ(take_events(), (std::vector<std::string>{"h0 ev6 res0 addr"}));
  auto sdus = fake_->take_sdus(br_cid());
  ASSERT_EQ(sdus.size(), 1u);
  // Label 5 goes out and label 4 never does: one message is held while the channel opens.
  EXPECT_EQ(sdus[0], single(5, AVCT_CMD, kPid, pattern(12, 0x40)));
  // Too long for the peer's MTU less 3: dropped, the call has succeeded.
  EXPECT_EQ(send(h, 6, AVCT_CMD, pattern(333), AVCT_DATA_BROWSE), AVCT_SUCCESS);
  // 333 bytes and the 3-byte header make 336, one over the MTU of 335; 332 bytes below just fit.
  EXPECT_TRUE(fake_->take_sdus(br_cid()).empty());
  EXPECT_EQ(send(h, 6, AVCT_CMD, pattern(332), AVCT_DATA_BROWSE), AVCT_SUCCESS);
  EXPECT_EQ(fake_->take_sdus(br_cid()).size(), 1u);
}

TEST_F(AvctBrowse, WithoutTheBrowsingBitAMessageIsRefused) {
  UINT8 h = 0;
  open_int(&h);
  // The control link is open, but AVCT_CreateBrowse was not called for this handle, so no browse
  // block is taken either.
  EXPECT_EQ(send(h, 1, 0, pattern(4), AVCT_DATA_BROWSE), AVCT_BAD_HANDLE);
  EXPECT_EQ(avct_cb.bcb[0].allocated, 0);
}

TEST_F(AvctBrowse, ReceivesSinglePacketsOnly) {
  UINT8 h = 0;
  open_int(&h);
  on_btu([&] { AVCT_CreateBrowse(h, AVCT_INT); });
  UINT16 cid = br_cid();
  br_configure(cid);
  fake_->take_sdus(cid);
  // Fragments are dropped without an answer, and so is a packet shorter than the 3-byte header.
  // The reject 0x23 is label 2 in the high half, the response bit 0x02 and the invalid-PID bit
  // 0x01, followed by the PID. A response with an unknown PID gets no reject.
  const struct {
    const char *name;
    Bytes pkt;
    size_t delivered;
    std::vector<Bytes> answer;
  } cases[] = {
      {"single", single(2, AVCT_RSP, kPid, pattern(6)), 1, {}},
      {"start", start(2, 0, 2, kPid, pattern(6)), 0, {}},
      {"continue", cont(2, 0, pattern(6)), 0, {}},
      {"end", end(2, 0, pattern(6)), 0, {}},
      {"short", Bytes{0x20, 0x11}, 0, {}},
      {"C/R with IPID 01", single(2, 1, kPid, pattern(6)), 0, {}},
      {"unknown PID command", single(2, 0, 0x4321, pattern(6)), 0, {{0x23, 0x43, 0x21}}},
      {"unknown PID response", single(2, 2, 0x4321, pattern(6)), 0, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Recorder::msgs.clear();
    peer_sends(cid, c.pkt);
    EXPECT_EQ(Recorder::msgs.size(), c.delivered);
    EXPECT_EQ(fake_->take_sdus(cid), c.answer);
  }
}

TEST_F(AvctBrowse, ConfigurationAnswers) {
  // Our browsing MTU is 335. An offer of 2000 is accepted but cut to 1691; 300 is answered with
  // result 1 and 335, yet 300 is what gets stored. An offer without an MTU counts as L2CAP's
  // default, 672.
  const struct {
    UINT16 peer_mtu;
    UINT16 result;
    UINT16 answer_mtu;  // 0: no MTU option in the answer
    UINT16 used;
  } cases[] = {{2000, 0, 1691, 1691}, {300, 1, 335, 300}, {335, 0, 0, 335}, {0, 0, 0, 672}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.peer_mtu);
    UINT8 h = 0;
    open_int(&h);
    on_btu([&] { AVCT_CreateBrowse(h, AVCT_INT); });
    UINT16 cid = br_cid();
    // Our own request is left unanswered, as the test needs just the reply to the peer's.
    on_btu([&] {
      fake_->connect_cfm(cid, 0);
      fake_->config_ind(cid, cfg(c.peer_mtu));
    });
    const tL2CAP_CFG_INFO *rsp = fake_->config_rsp_of(cid);
    ASSERT_NE(rsp, nullptr);
    EXPECT_EQ(rsp->result, c.result);
    EXPECT_EQ(rsp->mtu_present ? rsp->mtu : 0, c.answer_mtu);
    EXPECT_EQ(avct_cb.bcb[0].peer_mtu, c.used);
    // The browsing channel goes first, then the control link, so the next round finds block 0 of
    // both tables free.
    on_btu([&] {
      fake_->disconnect_ind(cid, true);
      AVCT_RemoveConn(h);
      fake_->disconnect_cfm(avct_cb.lcb[0].ch_lcid, 0);
    });
    take_events();
  }
}

TEST_F(AvctBrowse, IncomingChannelsWithoutALinkOrWhileInUseAreRefused) {
  on_btu([&] { fake_->peer_connect(AVCT_BR_PSM, kPeer, 2); });
  auto calls = fake_->take_calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_NE(calls[0].find("result=4"), std::string::npos);
  UINT8 h = 0;
  create(conn(AVCT_ACP), &h);
  peer_opens();
  fake_->take_calls();
  UINT16 cid = 0;
  on_btu([&] { cid = fake_->peer_connect(AVCT_BR_PSM, kPeer, 3); });
  calls = fake_->take_calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_NE(calls[0].find("result=0"), std::string::npos);
  ASSERT_NE(fake_->ertm_info(cid), nullptr);
  // The first channel is still being configured, yet it already blocks a second one.
  on_btu([&] { fake_->peer_connect(AVCT_BR_PSM, kPeer, 4); });
  calls = fake_->take_calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_NE(calls[0].find("result=4"), std::string::npos);
  // The acceptor is bound when the channel opens.
  take_events();
  on_btu([&] {
    fake_->config_ind(cid, cfg(400));
    fake_->config_cfm(cid, cfg(0));
  });
  // The acceptor did not call AVCT_CreateBrowse; it gets event 7 where an initiator gets event 6.
  EXPECT_EQ(take_events(), (std::vector<std::string>{"h0 ev7 res0 addr"}));
  on_btu([&] { fake_->disconnect_ind(cid, true); });
  EXPECT_EQ(take_events(), (std::vector<std::string>{"h0 ev9 res0"}));
}

TEST_F(AvctBrowse, UnbindingOneOfTwoOrTheOnlyOne) {
  UINT8 a = 0, b = 0;
  open_int(&a);
  create(conn(AVCT_INT, 0x1111), &b);
  on_btu([&] {
    AVCT_CreateBrowse(a, AVCT_INT);
    AVCT_CreateBrowse(b, AVCT_INT);
  });
  UINT16 cid = br_cid();
  br_configure(cid);
  take_events();
  fake_->take_calls();
  on_btu([&] { AVCT_RemoveBrowse(b); });
  // The other connection still uses the channel, so the event comes at once and L2CAP sees
  // nothing.
  EXPECT_EQ(take_events(), (std::vector<std::string>{"h1 ev8 res0"}));
  EXPECT_TRUE(fake_->take_calls().empty());
  on_btu([&] { AVCT_RemoveBrowse(a); });
  EXPECT_EQ(fake_->take_calls(), (std::vector<std::string>{"disconnect_req cid=0x0041"}));
  // The last user's event waits for the disconnect confirm, whose reason 0x33 it then carries as
  // 51.
  EXPECT_TRUE(take_events().empty());
  // A message while closing: event 6 with result 5; it is freed with the block.
  EXPECT_EQ(send(b, 1, 0, pattern(4), AVCT_DATA_BROWSE), AVCT_SUCCESS);
  EXPECT_EQ(take_events(), (std::vector<std::string>{"h1 ev6 res5"}));
  on_btu([&] { fake_->disconnect_cfm(cid, 0x33); });
  EXPECT_EQ(take_events(), (std::vector<std::string>{"h0 ev8 res51"}));
  EXPECT_EQ(avct_cb.bcb[0].allocated, 0);
}

TEST_F(AvctBrowse, AChannelThatFailsToOpenUnbindsSilently) {
  UINT8 h = 0;
  open_int(&h);
  take_events();
  fake_->refuse_next_connect();
  on_btu([&] { AVCT_CreateBrowse(h, AVCT_INT); });
  // Unlike a failed control channel, which reports event 0 with a result, this failure shows only
  // in the cleared binding.
  EXPECT_TRUE(take_events().empty());
  EXPECT_EQ(avct_cb.ccb[0].p_bcb, nullptr);
  EXPECT_EQ(avct_cb.bcb[0].allocated, 0);
}

}  // namespace
}  // namespace avct_test
