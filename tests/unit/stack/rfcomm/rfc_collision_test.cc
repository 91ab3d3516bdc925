// Crossed session attempts between two stacks of this kind, whose collision waits may end
// together: the wait must not outlive its decision.
#include <gtest/gtest.h>

#include <cstring>

#include "btm_int.h"
#include "rfc_fixture.h"

namespace rfc_test {
namespace {

using Strings = std::vector<std::string>;

class RfcCrossing : public RfcTest {
 protected:
  // Both sides open L2CAP at once: ours on 0x0040 waits, the peer's 0x0041 is held.
  tRFC_MCB *cross() {
    tRFC_MCB *m = nullptr;
    on_btu([&] {
      m = rfc_alloc_multiplexer_channel(kPeer, TRUE);
      RFCOMM_StartReq(m);
      peer_cid_ = l2c_->peer_connect(BT_PSM_RFCOMM, kPeer, 9);
    });
    EXPECT_EQ(l2c_calls(), (Strings{"connect psm=0x0003 cid=0x0040"}));
    EXPECT_EQ(m->pending_lcid, peer_cid_);
    return m;
  }
  // Our wait ends and we take the peer's channel; the peer's wait ended at the same time,
  // so it drops that channel before any SABME. Our address against the peer's decides.
  tRFC_MCB *both_give_way(uint8_t our_first_octet) {
    BD_ADDR local = {our_first_octet, 0, 0, 0, 0, 0};
    std::memcpy(btm_cb.devcb.local_addr, local, BD_ADDR_LEN);
    tRFC_MCB *m = cross();
    on_btu([&] { port_on(m, 2); });
    seconds(11);
    EXPECT_EQ(l2c_calls(), (Strings{"disconnect_req cid=0x0040", "connect_rsp cid=0x0041 id=9 result=0 status=0",
                                    "config_req cid=0x0041 mtu=1691"}));
    EXPECT_EQ(rfc_cb.port[0].dlci, 3);
    on_btu([&] { l2c_->disconnect_ind(peer_cid_, true); });
    return m;
  }
  UINT16 peer_cid_ = 0;
};

// The peer gives way just before our wait runs out: our connection is confirmed, and the
// configuration that follows takes longer than what was left of the wait (at most 11 s).
// It must still end in SABME, and a configuration that never ends still fails on the
// block's guard.
TEST_F(RfcCrossing, OurWinEndsTheCollisionWait) {
  tRFC_MCB *m = cross();
  on_btu([&] { l2c_->connect_cfm(0x40, 0); });
  EXPECT_EQ(l2c_calls(), (Strings{"connect_rsp cid=0x0041 id=9 result=4 status=0", "config_req cid=0x0040 mtu=1691"}));
  seconds(11);
  EXPECT_EQ(l2c_calls(), Strings{});
  EXPECT_EQ(calls(), Strings{});
  EXPECT_EQ(m->state, RFC_MX_STATE_CONFIGURE);
  cid_ = 0x40;
  peer_.initiator = false;
  on_btu([&] {
    l2c_->config_ind(cid_, cfg(1000));
    l2c_->config_cfm(cid_, cfg(0));
  });
  EXPECT_EQ(hxs(sent()), (Strings{hx(Peer{true}.sabme(0))}));  // 03 3F 01 1C
  EXPECT_EQ(m->state, RFC_MX_STATE_SABME_WAIT_UA);
}

TEST_F(RfcCrossing, ConfigurationAfterOurWinStillHasAGuard) {
  tRFC_MCB *m = cross();
  on_btu([&] { l2c_->connect_cfm(0x40, 0); });
  l2c_calls();
  seconds(RFC_MCB_INIT_INACT_TIMER);
  EXPECT_EQ(l2c_calls(), (Strings{"disconnect_req cid=0x0040"}));
  EXPECT_EQ(calls(), (Strings{"StartCnf 1"}));
  EXPECT_EQ(m->state, RFC_MX_STATE_IDLE);
}

// The greater address connects again as initiator, its port back on DLCI 2.
TEST_F(RfcCrossing, CrossedAgainTheGreaterAddressConnectsAgain) {
  tRFC_MCB *m = both_give_way(0xFF);
  EXPECT_EQ(l2c_calls(), (Strings{"disconnect_rsp cid=0x0041", "connect psm=0x0003 cid=0x0042"}));
  EXPECT_EQ(calls(), Strings{});
  EXPECT_TRUE(m->is_initiator);
  EXPECT_EQ(m->state, RFC_MX_STATE_WAIT_CONN_CNF);
  EXPECT_EQ(rfc_cb.port[0].dlci, 2);
  EXPECT_EQ(m->port_inx[2], 1);
  EXPECT_EQ(m->port_inx[3], 0);
  cid_ = 0x42;
  peer_.initiator = false;
  on_btu([&] {
    l2c_->connect_cfm(cid_, 0);
    l2c_->config_ind(cid_, cfg(1000));
    l2c_->config_cfm(cid_, cfg(0));
  });
  EXPECT_EQ(hxs(sent()), (Strings{hx(Peer{true}.sabme(0))}));
  peer(peer_.ua(0));
  EXPECT_EQ(calls(), (Strings{"StartCnf 0"}));
  EXPECT_EQ(m->state, RFC_MX_STATE_CONNECTED);
}

// The lesser address waits with no channel; the peer's next attempt is taken and its SABME
// starts our port on DLCI 3 at once. A peer that never comes back ends the wait on the
// block's guard.
TEST_F(RfcCrossing, CrossedAgainTheLesserAddressWaitsForThePeer) {
  tRFC_MCB *m = both_give_way(0x00);
  EXPECT_EQ(l2c_calls(), (Strings{"disconnect_rsp cid=0x0041"}));
  EXPECT_EQ(calls(), Strings{});
  EXPECT_FALSE(m->is_initiator);
  EXPECT_EQ(m->lcid, 0);
  peer_.initiator = true;
  on_btu([&] { cid_ = l2c_->peer_connect(BT_PSM_RFCOMM, kPeer, 12); });
  EXPECT_EQ(l2c_calls(), (Strings{"connect_rsp cid=0x0042 id=12 result=0 status=0", "config_req cid=0x0042 mtu=1691"}));
  on_btu([&] {
    l2c_->config_ind(cid_, cfg(1000));
    l2c_->config_cfm(cid_, cfg(0));
  });
  peer(peer_.sabme(0));
  EXPECT_EQ(hxs(sent()), (Strings{hx(Peer::frame(0, 1, 0x73))}));
  EXPECT_EQ(calls(), (Strings{"StartCnf 0"}));
  EXPECT_EQ(m->state, RFC_MX_STATE_CONNECTED);
  EXPECT_EQ(rfc_cb.port[0].dlci, 3);
}

TEST_F(RfcCrossing, CrossedAgainAndThePeerNeverComesBack) {
  tRFC_MCB *m = both_give_way(0x00);
  l2c_calls();
  seconds(RFC_MCB_INIT_INACT_TIMER - 1);
  EXPECT_EQ(calls(), Strings{});
  seconds(1);
  EXPECT_EQ(calls(), (Strings{"CloseInd"}));
  EXPECT_EQ(m->state, RFC_MX_STATE_IDLE);
}

}  // namespace
}  // namespace rfc_test
