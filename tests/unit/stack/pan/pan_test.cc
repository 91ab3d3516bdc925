// PAN over the real BNEP: roles and their records, the UUID checks of an incoming
// connection, the one-connection rule of a PAN user, state callbacks with the access
// point's bridge, and frames delivered or forwarded in a group network.
#include <cstring>

#include "bnep_fixture.h"
#include "pan_int.h"
#include "sdp_api.h"

using namespace bnep_test;

namespace {
using Lines = std::vector<std::string>;

void pan_state(UINT16 h, BD_ADDR a, UINT16 r, BOOLEAN rc, UINT8 src, UINT8 dst) {
  char b[80];
  std::snprintf(b, sizeof(b), "pan h=%u %s r=%u rc=%u src=%u dst=%u", h, addr(a).c_str(), r, rc, src, dst);
  g_events.push_back(b);
}
void pan_bridge(BD_ADDR a, BOOLEAN on) { g_events.push_back("bridge " + addr(a) + (on ? " on" : " off")); }
void pan_data_buf(UINT16 h, BD_ADDR src, BD_ADDR dst, UINT16 proto, BT_HDR *p, BOOLEAN ext, BOOLEAN fwd) {
  char b[80];
  std::snprintf(b, sizeof(b), "rx h=%u %s>%s 0x%04X ext=%u fwd=%u ", h, addr(src).c_str(), addr(dst).c_str(), proto,
                ext, fwd);
  g_events.push_back(b + kit::hex(p->data + p->offset, p->len, ""));
  GKI_freebuf(p);
}

class PanTest : public BnepTest {
 protected:
  void SetUp() override {
    BnepTest::SetUp();
    on_btu([] {
      sdp_init();
      PAN_Init();
      tPAN_REGISTER reg{pan_state, pan_bridge, nullptr, pan_data_buf, nullptr, nullptr, nullptr};
      PAN_Register(&reg);
    });
    clear();
    pools_ = pool_free();
  }
  void TearDown() override {
    on_btu([] { PAN_SetRole(0, nullptr, nullptr, nullptr, nullptr); });
    BnepTest::TearDown();
  }
  UINT16 set_role(UINT8 role) {
    UINT16 r = 0;
    on_btu([&] { r = PAN_SetRole(role, nullptr, nullptr, nullptr, nullptr); });
    return r;
  }
  // A peer that connects in with this setup request; its CID.
  UINT16 peer_in(const UINT8 *peer, const std::string &setup) {
    UINT16 cid = 0;
    connected_in(&cid, setup, peer);
    return cid;
  }
  UINT16 pan_connect(const UINT8 *peer, UINT8 src, UINT8 dst, UINT16 *cid) {
    UINT16 h = 0, r = 0;
    on_btu([&] { r = PAN_Connect(peer, src, dst, &h); });
    if (r != PAN_SUCCESS) return r;
    *cid = bnep_cb.bcb[h - 1].l2cap_cid;
    on_btu([&] {
      l2_->connect_cfm(*cid, 0);
      l2_->config_ind(*cid, cfg(1691));
      l2_->config_cfm(*cid, cfg(0));
    });
    peer_sends(*cid, "01020000");
    sdus(*cid);
    return PAN_SUCCESS;
  }
};

}  // namespace

TEST_F(PanTest, RolesPublishAndDeleteTheirRecords) {
  EXPECT_EQ(set_role(0x08), PAN_FAILURE);
  EXPECT_EQ(set_role(PAN_ROLE_NAP_SERVER | PAN_ROLE_CLIENT), PAN_SUCCESS);
  UINT32 nap = pan_cb.pan_nap_sdp_handle, user = pan_cb.pan_user_sdp_handle;
  EXPECT_NE(nap, 0u);
  EXPECT_NE(user, 0u);
  EXPECT_EQ(pan_cb.pan_gn_sdp_handle, 0u);
  EXPECT_EQ(set_role(PAN_ROLE_NAP_SERVER | PAN_ROLE_CLIENT), PAN_SUCCESS);  // the same again
  EXPECT_EQ(pan_cb.pan_nap_sdp_handle, nap);
  // An incoming PAN user reaches the access point.
  UINT16 cid = peer_in(kPeer, "0101021116 1115");
  EXPECT_EQ(sdus(cid), (Lines{"01020000"}));
  EXPECT_EQ(set_role(PAN_ROLE_CLIENT), PAN_SUCCESS);
  EXPECT_EQ(pan_cb.pan_nap_sdp_handle, 0u);
  EXPECT_NE(pan_cb.pan_user_sdp_handle, 0u);
  EXPECT_EQ(pan_cb.num_conns, 1);
  l2_->take_calls();
  EXPECT_EQ(set_role(0), PAN_SUCCESS);
  EXPECT_EQ(pan_cb.pan_user_sdp_handle, 0u);
  EXPECT_EQ(pan_cb.num_conns, 0);
  EXPECT_EQ(l2_->take_calls(), (Lines{"disconnect_req cid=0x0040"}));
  EXPECT_EQ(bnep_cb.bcb[0].con_state, BNEP_STATE_IDLE);
}

// What an access point answers to incoming setup requests, by their UUIDs.
TEST_F(PanTest, IncomingUuidChecks) {
  set_role(PAN_ROLE_NAP_SERVER);
  struct Case {
    const char *setup;
    const char *wire;
  };
  const Case cases[] = {
      {"0101021116 1115", "01020000"},
      {"0101021116 1234", "01020002"},  // remote role unknown: 7
      {"0101021234 1115", "01020001"},  // local role unknown: 8
      {"01010400001116 00011115", "01020002"},  // 4-byte remote with upper bits
      {"01010400011116 00001115", "01020001"},
      {"01010400001116 00001115", "01020000"},
      {"010110 00001116000010008000 00805F9B34FB 00001115000010008000 00805F9B34FB", "01020000"},
      {"010110 00001116000010008000 00805F9B34FC 00001115000010008000 00805F9B34FB", "01020001"},
      {"010110 00001116000010008000 00805F9B34FB 01001115000010008000 00805F9B34FB", "01020002"},
  };
  for (const Case &c : cases) {
    UINT16 cid = peer_in(kPeer, c.setup);
    EXPECT_EQ(sdus(cid), (Lines{c.wire})) << c.setup;
    on_btu([&] { l2_->disconnect_ind(cid, true); });
  }
  // An access point we are not: 8 (the masks let an access point take every role).
  set_role(PAN_ROLE_CLIENT);
  UINT16 user_only = peer_in(kPeer, "0101021116 1115");
  EXPECT_EQ(sdus(user_only), (Lines{"01020001"}));
  on_btu([&] { l2_->disconnect_ind(user_only, true); });
  // A size BNEP never passes on is refused with 9 all the same.
  UINT16 cid = 0;
  mx_->set_mode(kit::FakeMxAccess::Mode::kHold);
  connected_in(&cid, "0101021116 1115");
  tBCB *b = bnepu_find_bcb_by_cid(cid);
  ASSERT_NE(b, nullptr);
  tBT_UUID odd{};
  odd.len = 8;
  on_btu([&] {
    b->con_state = BNEP_STATE_CONN_SETUP;
    pan_conn_ind_cb(b->handle, b->rem_bda, &odd, &odd, FALSE);
  });
  EXPECT_EQ(sdus(cid), (Lines{"01020003"}));
}

TEST_F(PanTest, PanUserKeepsOneConnection) {
  set_role(PAN_ROLE_CLIENT | PAN_ROLE_NAP_SERVER);
  UINT16 cid = 0;
  ASSERT_EQ(pan_connect(kPeer, PAN_ROLE_CLIENT, PAN_ROLE_NAP_SERVER, &cid), PAN_SUCCESS);
  EXPECT_EQ(g_events, (Lines{"pan h=1 0001 r=0 rc=0 src=1 dst=4"}));
  UINT16 other = 0;
  EXPECT_EQ(pan_connect(kOther, PAN_ROLE_CLIENT, PAN_ROLE_NAP_SERVER, &other), BNEP_CONN_FAILED_SRC_UUID);
  EXPECT_EQ(pan_connect(kOther, PAN_ROLE_NAP_SERVER, PAN_ROLE_CLIENT, &other), BNEP_CONN_FAILED_SRC_UUID);
  EXPECT_EQ(pan_connect(kOther, PAN_ROLE_NAP_SERVER, PAN_ROLE_GN_SERVER, &other), PAN_FAILURE);
  EXPECT_EQ(pan_connect(kOther, PAN_ROLE_GN_SERVER, PAN_ROLE_CLIENT, &other), PAN_FAILURE);  // not our role
  // An incoming connection for the access point while we are a connected PAN user: 8.
  UINT16 in = peer_in(kOther, "0101021116 1115");
  EXPECT_EQ(sdus(in), (Lines{"01020001"}));
  // Writes as a PAN user go to the user connection whatever the handle.
  const UINT8 d[2] = {0x45, 0x00};
  UINT16 r = 0;
  on_btu([&] { r = PAN_Write(7, kPeer, nullptr, 0x0800, d, 2, FALSE); });
  EXPECT_EQ(r, PAN_SUCCESS);
  EXPECT_EQ(sdus(cid), (Lines{"0208004500"}));
  on_btu([&] { r = PAN_Disconnect(1); });
  EXPECT_EQ(r, PAN_SUCCESS);
  on_btu([&] { r = PAN_Disconnect(1); });
  EXPECT_EQ(r, PAN_FAILURE);
  on_btu([&] { r = PAN_Write(1, kPeer, nullptr, 0x0800, d, 2, FALSE); });
  EXPECT_EQ(r, PAN_FAILURE);
}

TEST_F(PanTest, AccessPointAsksForTheBridge) {
  set_role(PAN_ROLE_NAP_SERVER);
  UINT16 cid = peer_in(kPeer, "0101021116 1115");
  EXPECT_EQ(g_events, (Lines{"pan h=1 0001 r=0 rc=0 src=4 dst=1", "bridge 0001 on"}));
  g_events.clear();
  // Received frames are delivered with the forward flag.
  peer_sends(cid, "020800 45");
  EXPECT_EQ(g_events, (Lines{"rx h=1 0001>4455 0x0800 ext=0 fwd=1 45"}));
  g_events.clear();
  on_btu([&] { l2_->disconnect_ind(cid, true); });
  EXPECT_EQ(g_events, (Lines{"pan h=1 0001 r=1 rc=0 src=4 dst=1", "bridge 0001 off"}));
  EXPECT_EQ(pan_cb.num_conns, 0);
}

// A group network: a broadcast from one peer goes to the others and is delivered; a unicast
// to another peer is only forwarded.
TEST_F(PanTest, GroupNetworkForwards) {
  set_role(PAN_ROLE_GN_SERVER);
  UINT16 a = peer_in(kPeer, "0101021117 1115");
  UINT16 b = peer_in(kOther, "0101021117 1115");
  sdus(a);
  sdus(b);
  g_events.clear();
  peer_sends(a, "00 FFFFFFFFFFFF 001BDC0F0001 0800 45");
  EXPECT_EQ(sdus(b), (Lines{"00FFFFFFFFFFFF001BDC0F0001080045"}));
  EXPECT_TRUE(sdus(a).empty());
  EXPECT_EQ(g_events, (Lines{"rx h=1 0001>FFFF 0x0800 ext=0 fwd=0 45"}));
  g_events.clear();
  peer_sends(a, "00 001BDC0F0002 001BDC0F0001 0800 46");
  EXPECT_EQ(sdus(b), (Lines{"03001BDC0F0001080046"}));
  EXPECT_TRUE(g_events.empty());
  // To us: delivered only.
  peer_sends(a, "020800 47");
  EXPECT_EQ(g_events, (Lines{"rx h=1 0001>4455 0x0800 ext=0 fwd=0 47"}));
  EXPECT_TRUE(sdus(b).empty());
  // A multicast write from us goes to every peer.
  const UINT8 d[1] = {0x48};
  UINT16 r = 0;
  on_btu([&] { r = PAN_Write(1, kBroadcast, nullptr, 0x0800, d, 1, FALSE); });
  EXPECT_EQ(r, PAN_SUCCESS);
  EXPECT_EQ(sdus(a), (Lines{"04FFFFFFFFFFFF080048"}));
  EXPECT_EQ(sdus(b), (Lines{"04FFFFFFFFFFFF080048"}));
}

TEST_F(PanTest, FiltersThroughPan) {
  set_role(PAN_ROLE_NAP_SERVER);
  UINT16 cid = peer_in(kPeer, "0101021116 1115");
  sdus(cid);
  const UINT16 s[1] = {0x0800}, e[1] = {0x0806};
  UINT16 r = 0;
  on_btu([&] { r = PAN_SetProtocolFilters(1, 1, s, e); });
  EXPECT_EQ(r, PAN_SUCCESS);
  on_btu([&] { r = PAN_SetProtocolFilters(3, 1, s, e); });
  EXPECT_EQ(r, PAN_FAILURE);
  EXPECT_EQ(sdus(cid), (Lines{"0103000408000806"}));
}
