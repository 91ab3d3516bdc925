// The multiplexer: both roles through every state and timer, crossed connections, the
// command queue under congestion, FCoff and FCon, and closing a session.
#include <gtest/gtest.h>

#include "rfc_fixture.h"

namespace rfc_test {
namespace {

using Strings = std::vector<std::string>;

class RfcMx : public RfcTest {};

TEST_F(RfcMx, InitiatorOpensTheSession) {
  tRFC_MCB *m = nullptr;
  on_btu([&] {
    m = rfc_alloc_multiplexer_channel(kPeer, TRUE);
    RFCOMM_StartReq(m);
  });
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(l2c_calls(), (Strings{"connect psm=0x0003 cid=0x0040"}));
  EXPECT_EQ(m->state, RFC_MX_STATE_WAIT_CONN_CNF);
  cid_ = m->lcid;
  on_btu([&] { l2c_->connect_cfm(cid_, 0); });
  EXPECT_EQ(l2c_calls(), (Strings{"config_req cid=0x0040 mtu=1691"}));
  EXPECT_EQ(m->state, RFC_MX_STATE_CONFIGURE);
  on_btu([&] { l2c_->config_ind(cid_, cfg(1691)); });
  EXPECT_EQ(l2c_calls(), (Strings{"config_rsp cid=0x0040 result=0"}));
  EXPECT_EQ(m->peer_l2cap_mtu, 1685);
  on_btu([&] { l2c_->config_cfm(cid_, cfg(0)); });
  EXPECT_EQ(m->state, RFC_MX_STATE_SABME_WAIT_UA);
  EXPECT_EQ(hxs(sent()), (Strings{"03 3F 01 1C"}));
  peer_.initiator = false;
  peer(peer_.ua(0));
  EXPECT_EQ(m->state, RFC_MX_STATE_CONNECTED);
  EXPECT_TRUE(m->is_initiator);
  EXPECT_TRUE(m->peer_ready);
  EXPECT_EQ(calls(), (Strings{"StartCnf 0"}));
}

TEST_F(RfcMx, ResponderAcceptsTheSession) {
  peer_.initiator = true;
  on_btu([&] { cid_ = l2c_->peer_connect(BT_PSM_RFCOMM, kPeer, 7); });
  EXPECT_EQ(l2c_calls(), (Strings{"connect_rsp cid=0x0040 id=7 result=0 status=0", "config_req cid=0x0040 mtu=1691"}));
  tRFC_MCB *m = mcb();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->state, RFC_MX_STATE_CONFIGURE);
  EXPECT_FALSE(m->is_initiator);
  // The peer's configuration without an MTU: L2CAP's default less header and FCS.
  on_btu([&] {
    l2c_->config_ind(cid_, cfg(0));
    l2c_->config_cfm(cid_, cfg(0));
  });
  EXPECT_EQ(m->peer_l2cap_mtu, 666);
  EXPECT_EQ(m->state, RFC_MX_STATE_WAIT_SABME);
  peer(peer_.sabme(0));
  EXPECT_EQ(calls(), (Strings{"StartInd"}));
  EXPECT_EQ(hxs(sent()), (Strings{hx(Peer::frame(0, 1, 0x73))}));
  EXPECT_EQ(m->state, RFC_MX_STATE_CONNECTED);
}

}  // namespace
}  // namespace rfc_test
