// L2CAP over the kit's device-manager fixture: the real BTU task, device manager and
// L2CAP, the fake controller at the HCI boundary, and a signalling peer that builds its
// commands byte by byte. Each test reads as a conversation: the peer sends X, we answer Y.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "btu_int.h"
#include "dm_fixture.h"
#include "l2c_api.h"
#include "l2c_hci_rx.h"
#include "l2c_int.h"
#include "l2c_peer.h"

using namespace btm_test;
namespace p = kit::l2c;

namespace {

const BD_ADDR kPeer = {0x00, 0x1B, 0xDC, 0x01, 0x02, 0x03};
const BD_ADDR kPeer2 = {0x00, 0x1B, 0xDC, 0x04, 0x05, 0x06};
const UINT8 kPeerFeatures[8] = {0xFF, 0xFF, 0x8F, 0xFE, 0x9B, 0xFF, 0x59, 0x83};
constexpr UINT16 kH = 0x0001;
constexpr UINT16 kPsm = 0x1001;

std::vector<std::string> g_ev;

std::vector<UINT8> cat_bytes(std::vector<UINT8> a, const std::vector<UINT8> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::string f(const char *fmt, unsigned a, unsigned b = 0, unsigned c = 0) {
  char s[96];
  std::snprintf(s, sizeof(s), fmt, a, b, c);
  return s;
}

void ci_cb(BD_ADDR, UINT16 lcid, UINT16 psm, UINT8 id) { g_ev.push_back(f("ci 0x%04x psm=0x%04x id=%u", lcid, psm, id)); }
void cc_cb(UINT16 lcid, UINT16 result) { g_ev.push_back(f("cc 0x%04x %u", lcid, result)); }
void cp_cb(UINT16 lcid) { g_ev.push_back(f("cp 0x%04x", lcid)); }
void cfgi_cb(UINT16 lcid, tL2CAP_CFG_INFO *c) {
  g_ev.push_back(f("cfgi 0x%04x mtu=%u", lcid, c->mtu_present ? c->mtu : 0));
}
void cfgc_cb(UINT16 lcid, tL2CAP_CFG_INFO *c) { g_ev.push_back(f("cfgc 0x%04x %u", lcid, c->result)); }
void di_cb(UINT16 lcid, BOOLEAN ack) { g_ev.push_back(f("di 0x%04x %u", lcid, ack)); }
void dc_cb(UINT16 lcid, UINT16 result) { g_ev.push_back(f("dc 0x%04x %u", lcid, result)); }
void data_cb(UINT16 lcid, BT_HDR *b) {
  g_ev.push_back(f("data 0x%04x len=%u", lcid, b->len));
  GKI_freebuf(b);
}
void cong_cb(UINT16 lcid, BOOLEAN c) { g_ev.push_back(f("cong 0x%04x %u", lcid, c)); }
void ping_cb(UINT16 r) { g_ev.push_back(f("ping %u", r)); }

const tL2CAP_APPL_INFO kApp = {ci_cb, cc_cb, cp_cb, cfgi_cb, cfgc_cb, di_cb, dc_cb, nullptr, data_cb, cong_cb, nullptr};
const tL2CAP_APPL_INFO kOutOnly = {nullptr, cc_cb, cp_cb, cfgi_cb, cfgc_cb, di_cb, dc_cb, nullptr, data_cb, cong_cb, nullptr};

class L2c : public BtmTest {
 protected:
  void SetUp() override {
    BtmTest::SetUp();
    g_ev.clear();
    device_up();
    // Enough controller buffers that signalling never waits for completions; the credit
    // tests set their own.
    on_btu([] {
      l2c_link_processs_num_bufs(100);
      L2CA_SetTraceLevel(5);  // every trace line runs
      // Channels here need no security: service-level mode, peers whose names are known.
      btm_cb.security_mode = BTM_SEC_MODE_SERVICE;
      for (const UINT8 *a : {kPeer, kPeer2}) BTM_SecAddDevice(a, nullptr, "peer", nullptr, nullptr, nullptr, 0, 0);
    });
    seconds(0);  // commands awaiting completion hold buffers: forget them first
    pools_ = pool_free();
  }
  void TearDown() override {
    on_btu([] {
      for (auto &l : l2cb.lcb_pool)
        if (l.in_use) l2cu_release_lcb(&l);
      while (void *b = GKI_dequeue(&l2cb.rcv_hold_q)) GKI_freebuf(b);
    });
    acl();
    cmds();
    seconds(0);
    // Every buffer the test took is back (the fixture's own buffers settle first).
    EXPECT_EQ(pool_free(), pools_);
    BtmTest::TearDown();
  }
  UINT16 reg(UINT16 psm = kPsm, const tL2CAP_APPL_INFO *app = &kApp) {
    UINT16 r = 0;
    on_btu([&] {
      r = L2CA_Register(psm, app);
      // The check asks for the PSM the channel carries (the virtual one when outgoing only).
      BTM_SetSecurityLevel(FALSE, "l2c", 1, BTM_SEC_NONE, r != 0 ? r : psm, BTM_SEC_PROTO_L2CAP, 0);
      BTM_SetSecurityLevel(TRUE, "l2c", 1, BTM_SEC_NONE, r != 0 ? r : psm, BTM_SEC_PROTO_L2CAP, 0);
    });
    return r;
  }
  // The peer pages us; L2CAP accepts and, on Connection Complete, asks for the features.
  void link_in(const BD_ADDR peer = kPeer, UINT16 h = kH) {
    connect(peer, h, false, kPeerFeatures);
    cmds();
  }
  void sig(const p::Bytes &cmds_bytes, UINT16 h = kH) { peer_pdu(h, 0x0001, cmds_bytes); }
  // The signalling commands sent since the last call.
  std::vector<p::Cmd> sent() {
    std::vector<p::Cmd> out;
    for (auto &a : acl())
      for (auto &c : p::split(a.bytes)) out.push_back(c);
    return out;
  }
  std::vector<std::string> events() {
    auto e = g_ev;
    g_ev.clear();
    return e;
  }
  // An incoming channel up to OPEN: returns our CID; the peer's CID is 0x0070.
  UINT16 open_incoming() {
    reg();
    link_in();
    auto s = sent();
    EXPECT_EQ(s.size(), 1u);
    sig(p::info_rsp_features(s.at(0).id, 0));
    sig(p::conn_req(2, kPsm, 0x0070));
    UINT16 cid = 0x0040;
    on_btu([&] { L2CA_ConnectRsp(kPeer, 2, cid, 0, 0); });
    sig(p::cfg_req(3, cid, 0, p::opt_mtu(672)));
    on_btu([&] {
      tL2CAP_CFG_INFO c{};
      c.result = 0;
      L2CA_ConfigRsp(cid, &c);
      tL2CAP_CFG_INFO q{};
      q.mtu_present = TRUE;
      q.mtu = 672;
      L2CA_ConfigReq(cid, &q);
    });
    auto out = sent();
    UINT8 cfg_id = 0;
    for (auto &c : out)
      if (c.code == 0x04) cfg_id = c.id;
    sig(p::cfg_rsp(cfg_id, 0x0040, 0, 0));
    events();
    on_btu([&] { EXPECT_EQ(l2cu_find_ccb_by_cid(nullptr, cid)->chan_state, CST_OPEN); });
    return cid;
  }
  BT_HDR *sdu(UINT16 n) {
    auto *b = static_cast<BT_HDR *>(GKI_getpoolbuf(HCI_ACL_POOL_ID));
    b->offset = L2CAP_MIN_OFFSET;
    b->len = n;
    b->layer_specific = 0;
    std::memset(b->data + b->offset, 0x5A, n);
    return b;
  }
  std::vector<UINT16> pools_;
};

// ---- Registration and PSMs

TEST_F(L2c, RegistrationRules) {
  const tL2CAP_APPL_INFO no_data = {ci_cb, cc_cb, cp_cb, cfgi_cb, cfgc_cb, di_cb, dc_cb, nullptr, nullptr, nullptr, nullptr};
  struct Case {
    UINT16 psm;
    const tL2CAP_APPL_INFO *app;
    UINT16 want;
  } cases[] = {
      {0x0001, &kApp, 0x0001},      // valid fixed-range PSM
      {0x0101, &kApp, 0},           // bit 8 set
      {0x0002, &kApp, 0},           // even
      {0x0003, &no_data, 0},        // a required callback missing
      {0x1001, &kOutOnly, 0x1002},  // outgoing-only dynamic PSM: a virtual PSM
      {0x1001, &kOutOnly, 0x1004},  // a second such user gets its own
      {0x0003, &kOutOnly, 0x0003},  // below 0x1001 no virtual PSM
  };
  for (const Case &c : cases) EXPECT_EQ(reg(c.psm, c.app), c.want) << std::hex << c.psm;
  on_btu([] { EXPECT_EQ(l2cu_find_rcb_by_psm(0x1004)->real_psm, 0x1001); });
  // 11 registrations in all; the same PSM again only replaces the callbacks.
  for (UINT16 psm = 0x21; reg(psm) != 0; psm += 2) {
  }
  on_btu([] {
    int used = 0;
    for (auto &r : l2cb.rcb_pool) used += r.in_use;
    EXPECT_EQ(used, MAX_L2CAP_CLIENTS);
  });
  EXPECT_EQ(reg(0x0001, &kOutOnly), 0x0001);
}

TEST_F(L2c, AllocatePsmOrder) {
  std::vector<UINT16> got;
  on_btu([&] {
    for (int i = 0; i < 129; ++i) got.push_back(L2CA_AllocatePSM());
  });
  EXPECT_EQ(got[0], 0x1001);
  EXPECT_EQ(got[1], 0x1003);
  EXPECT_EQ(got[127], 0x10FF);
  EXPECT_EQ(got[128], 0x1201);  // 0x1101 has bit 8 set
  on_btu([&] {
    l2cb.dyn_psm = 0x5ADF - 2;
    EXPECT_EQ(L2CA_AllocatePSM(), 0x5ADF);
    EXPECT_EQ(L2CA_AllocatePSM(), 0x5C01);  // 0x5AE1..0x5AFF passed over, 0x5B01 has bit 8
    l2cb.dyn_psm = 0xFEFF;
    EXPECT_EQ(L2CA_AllocatePSM(), 0x1001);
    L2CA_Register(0x1003, &kApp);
    l2cb.dyn_psm = 0x1001;
    EXPECT_EQ(L2CA_AllocatePSM(), 0x1005);  // a registered PSM is passed over
  });
}

// ---- Blocks

TEST_F(L2c, ChannelBlocksAndCidReuse) {
  link_in();
  on_btu([] {
    tL2C_LCB *l = l2cu_find_lcb_by_bd_addr(kPeer);
    std::vector<tL2C_CCB *> c;
    for (int i = 0; i < MAX_L2CAP_CHANNELS; ++i) c.push_back(l2cu_allocate_ccb(l, 0));
    EXPECT_EQ(c[0]->local_cid, 0x0040);
    EXPECT_EQ(c[9]->local_cid, 0x0049);
    EXPECT_EQ(l2cu_allocate_ccb(l, 0), nullptr);  // the eleventh
    // Freed CIDs come back in the order they were freed.
    l2cu_release_ccb(c[5]);
    l2cu_release_ccb(c[2]);
    EXPECT_EQ(l2cu_allocate_ccb(l, 0)->local_cid, 0x0045);
    EXPECT_EQ(l2cu_allocate_ccb(l, 0)->local_cid, 0x0042);
    for (auto *x : c) l2cu_release_ccb(x);
    EXPECT_EQ(l2cu_find_ccb_by_cid(nullptr, 0x003F), nullptr);
    EXPECT_EQ(l2cu_find_ccb_by_cid(nullptr, 0x004A), nullptr);
  });
}

TEST_F(L2c, FifthLinkBlockRefused) {
  on_btu([] {
    BD_ADDR a = {1, 2, 3, 4, 5, 0};
    for (UINT8 i = 0; i < 4; ++i) {
      a[5] = i;
      EXPECT_NE(l2cu_allocate_lcb(a, FALSE), nullptr);
    }
    a[5] = 9;
    EXPECT_EQ(l2cu_allocate_lcb(a, FALSE), nullptr);
  });
}

TEST_F(L2c, PriorityOfTheOnlyChannelResetsItsQuota) {
  link_in();
  on_btu([] {
    tL2C_LCB *l = l2cu_find_lcb_by_bd_addr(kPeer);
    tL2C_CCB *c = l2cu_allocate_ccb(l, 0);
    for (UINT8 pri : {UINT8{0}, UINT8{1}, UINT8{2}}) {
      l2cu_change_pri_ccb(c, pri);
      EXPECT_EQ(c->chan_priority, pri);
      EXPECT_EQ(l->rr_prio[pri].quota, (3 - pri) * 5);
      EXPECT_EQ(l->rr_prio[pri].chan_count, 1);
    }
    l2cu_release_ccb(c);
  });
}

// ---- Buffer shares (controller buffers, priorities)

TEST_F(L2c, ControllerBufferShares) {
  struct Case {
    UINT16 bufs;
    int hi, lo;
    std::vector<UINT16> quotas;  // pool order: high links first, then low
    UINT16 rr_quota;
  } cases[] = {
      {8, 1, 3, {4, 2, 1, 1}, 0},
      {3, 0, 3, {1, 1, 1}, 0},
      {2, 0, 3, {0, 0, 0}, 2},
      {3, 1, 1, {2, 1}, 0},
      // Fewer buffers than high links: every link in the round robin, sharing them all.
      {1, 2, 0, {0, 0}, 1},
      {1, 1, 1, {0, 0}, 1},
      {2, 3, 1, {0, 0, 0, 0}, 2},
  };
  for (const Case &c : cases) {
    on_btu([&] {
      l2c_link_processs_num_bufs(c.bufs);
      BD_ADDR a = {9, 9, 9, 9, 9, 0};
      std::vector<tL2C_LCB *> links;
      for (int i = 0; i < c.hi + c.lo; ++i) {
        a[5] = static_cast<UINT8>(i);
        tL2C_LCB *l = l2cu_allocate_lcb(a, FALSE);
        l->acl_priority = i < c.hi ? L2CAP_PRIORITY_HIGH : L2CAP_PRIORITY_NORMAL;
        links.push_back(l);
      }
      l2c_link_adjust_allocation();
      std::vector<UINT16> q;
      for (auto *l : links) q.push_back(l->xmit_quota);
      EXPECT_EQ(q, c.quotas) << c.bufs << " buffers";
      EXPECT_EQ(l2cb.round_robin_quota, c.rr_quota);
      for (auto *l : links) l2cu_release_lcb(l);
    });
  }
}

TEST_F(L2c, LowLinkLosingItsQuotaMovesItsPacketsToTheRoundRobin) {
  on_btu([] {
    l2c_link_processs_num_bufs(3);
    BD_ADDR a = {9, 9, 9, 9, 9, 0};
    tL2C_LCB *l0 = l2cu_allocate_lcb(a, FALSE);
    a[5] = 1;
    tL2C_LCB *l1 = l2cu_allocate_lcb(a, FALSE);
    EXPECT_EQ(l0->xmit_quota, 2);
    l0->sent_not_acked = 2;
    a[5] = 2;
    tL2C_LCB *l2 = l2cu_allocate_lcb(a, FALSE);
    a[5] = 3;
    tL2C_LCB *l3 = l2cu_allocate_lcb(a, FALSE);
    EXPECT_EQ(l0->xmit_quota, 0);
    EXPECT_EQ(l2cb.rr_unacked, 2);
    for (auto *l : {l0, l1, l2, l3}) l2cu_release_lcb(l);
  });
}

// Two high-priority links (two started audio streams) on a controller with one ACL buffer:
// both send, taking turns as the completions come back (no link waits forever at quota 0).
TEST_F(L2c, HighLinksBeyondTheBuffersTakeTurns) {
  link_in(kPeer, 0x0001);
  link_in(kPeer2, 0x0002);
  sent();
  // The signalling so far completed first.
  UINT16 unacked[2] = {};
  on_btu([&] {
    unacked[0] = l2cu_find_lcb_by_bd_addr(kPeer)->sent_not_acked;
    unacked[1] = l2cu_find_lcb_by_bd_addr(kPeer2)->sent_not_acked;
  });
  for (UINT16 h : {0, 1})
    if (unacked[h] > 0) completed(static_cast<UINT16>(h + 1), unacked[h]);
  on_btu([&] {
    l2c_link_processs_num_bufs(1);
    for (const UINT8 *a : {kPeer, kPeer2}) {
      tL2C_LCB *l = l2cu_find_lcb_by_bd_addr(a);
      ASSERT_NE(l, nullptr);
      l->acl_priority = L2CAP_PRIORITY_HIGH;
    }
    l2c_link_adjust_allocation();
    // Each link's packets marked with its handle in the first byte.
    for (UINT8 h : {UINT8{1}, UINT8{2}})
      for (int i = 0; i < 2; ++i) {
        BT_HDR *b = sdu(10);
        b->data[b->offset] = h;
        l2c_link_check_send_pkts(l2cu_find_lcb_by_bd_addr(h == 1 ? kPeer : kPeer2), nullptr, b);
      }
  });
  std::vector<UINT16> order;
  auto take = [&] {
    for (auto &a : acl()) order.push_back(a.bytes.at(0));
  };
  take();
  for (int k = 0; k < 3; ++k) {
    ASSERT_FALSE(order.empty()) << "nothing sent after " << k << " completions";
    completed(order.back(), 1);
    take();
  }
  EXPECT_EQ(order.size(), 4u);
  EXPECT_EQ(std::count(order.begin(), order.end(), 0x0001), 2);
  EXPECT_EQ(std::count(order.begin(), order.end(), 0x0002), 2);
  completed(order.back(), 1);
}

// ---- Credits (sound behaviour: a lost link gives its credits back)

TEST_F(L2c, CreditsComeBackWhenALinkGoesAndNeverExceedTheController) {
  UINT16 cid = open_incoming();
  on_btu([] { l2c_link_processs_num_bufs(8); });
  UINT16 w0 = 0;
  on_btu([&] {
    w0 = l2cb.total_win;
    for (int i = 0; i < 3; ++i) L2CA_DataWrite(cid, sdu(10));
  });
  EXPECT_EQ(acl().size(), 3u);
  on_btu([&] {
    EXPECT_EQ(l2cb.total_win, w0 - 3);
    EXPECT_FALSE(l2c_link_all_acked());
  });
  completed(kH, 1);
  on_btu([&] { EXPECT_EQ(l2cb.total_win, w0 - 2); });
  // The link drops with packets at the controller: no completion follows.
  event(0x05, {0x00, 0x01, 0x00, 0x08});
  on_btu([] {
    EXPECT_EQ(l2cb.total_win, 8);
    EXPECT_TRUE(l2c_link_all_acked());
  });
  EXPECT_EQ(events(), (std::vector<std::string>{"di 0x0040 0"}));
  // A late or bogus count for a handle that is gone does not grow the window.
  completed(kH, 5);
  on_btu([] { EXPECT_EQ(l2cb.total_win, 8); });
}

// ---- The incoming channel, step by step

TEST_F(L2c, IncomingChannelWaitsForTheFeaturesThenOpens) {
  reg();
  link_in();
  auto s = sent();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].code, 0x0A);
  EXPECT_EQ(s[0].data, p::u16s({2}));
  // The request comes before the features: a pending answer, no indication yet.
  sig(p::conn_req(5, kPsm, 0x0070));
  s = sent();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].code, 0x03);
  EXPECT_EQ(s[0].id, 5);
  EXPECT_EQ(s[0].data, p::u16s({0x0040, 0x0070, 1, 0}));
  EXPECT_TRUE(events().empty());
  sig(p::info_rsp_features(1, 0xB8));  // fixed channels: the stack asks their mask
  s = sent();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].code, 0x0A);
  EXPECT_EQ(s[0].data, p::u16s({3}));
  sig(p::info_rsp(s[0].id, 3, 0, {0x02, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(events(), (std::vector<std::string>{"ci 0x0040 psm=0x1001 id=5"}));
  on_btu([] { L2CA_ConnectRsp(kPeer, 5, 0x0040, 0, 0); });
  s = sent();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].data, p::u16s({0x0040, 0x0070, 0, 0}));
  // The peer configures; the owner answers and asks its own.
  sig(p::cfg_req(6, 0x0040, 0, p::opt_mtu(672)));
  EXPECT_EQ(events(), (std::vector<std::string>{"cfgi 0x0040 mtu=672"}));
  on_btu([] {
    tL2CAP_CFG_INFO c{};
    L2CA_ConfigRsp(0x0040, &c);
  });
  s = sent();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].code, 0x05);
  EXPECT_EQ(s[0].id, 6);
  EXPECT_EQ(s[0].data, p::u16s({0x0070, 0, 0}));
  on_btu([] {
    tL2CAP_CFG_INFO q{};
    q.mtu_present = TRUE;
    q.mtu = 2000;  // lowered to what this stack takes
    EXPECT_TRUE(L2CA_ConfigReq(0x0040, &q));
    EXPECT_EQ(q.mtu, 1691);
  });
  s = sent();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].code, 0x04);
  EXPECT_EQ(s[0].data, p::cat({p::u16s({0x0070, 0}), p::opt_mtu(1691)}));
  sig(p::cfg_rsp(s[0].id, 0x0040, 0, 0));
  EXPECT_EQ(events(), (std::vector<std::string>{"cfgc 0x0040 0"}));
  on_btu([] { EXPECT_EQ(l2cu_find_ccb_by_cid(nullptr, 0x0040)->chan_state, CST_OPEN); });
  // Data both ways.
  sig(p::echo_req(9, {1, 2, 3}));  // answered without data
  s = sent();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].code, 0x09);
  EXPECT_TRUE(s[0].data.empty());
  peer_pdu(kH, 0x0040, p::Bytes(100, 7));
  EXPECT_EQ(events(), (std::vector<std::string>{"data 0x0040 len=100"}));
  UINT8 rc = 0;
  on_btu([&] { rc = L2CA_DataWrite(0x0040, sdu(20)); });
  EXPECT_EQ(rc, L2CAP_DW_SUCCESS);
  auto a = acl();
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(p::get16(a[0].bytes, 0), 0x2001);  // handle with the start flag
  EXPECT_EQ(p::get16(a[0].bytes, 2), 24);
  EXPECT_EQ(p::get16(a[0].bytes, 4), 20);
  EXPECT_EQ(p::get16(a[0].bytes, 6), 0x0070);
  // One byte more than the peer's MTU is refused (and the buffer freed).
  on_btu([&] { rc = L2CA_DataWrite(0x0040, sdu(673)); });
  EXPECT_EQ(rc, L2CAP_DW_FAILED);
}

TEST_F(L2c, ConnectionRequestsThatCannotBeServed) {
  reg(0x1003, &kOutOnly);  // registered as 0x1002 (outgoing only)
  reg(0x1005);
  link_in();
  sent();
  struct Case {
    UINT16 psm;
    UINT16 result;
  } cases[] = {{0x1011, 2}, {0x1003, 2}};
  UINT8 id = 10;
  for (const Case &c : cases) {
    sig(p::conn_req(id, c.psm, 0x0080));
    auto s = sent();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].id, id);
    EXPECT_EQ(s[0].data, p::u16s({0, 0x0080, c.result, 0})) << std::hex << c.psm;
    ++id;
  }
  // With every channel block in use: no resources.
  on_btu([] {
    tL2C_LCB *l = l2cu_find_lcb_by_bd_addr(kPeer);
    while (l2cu_allocate_ccb(l, 0) != nullptr) {
    }
  });
  sig(p::conn_req(20, 0x1005, 0x0081));
  auto s = sent();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].data, p::u16s({0, 0x0081, 4, 0}));
}

// ---- Configuration checks

TEST_F(L2c, PeerConfigurationAnswers) {
  struct Case {
    const char *what;
    p::Bytes opts;
    UINT16 result;
    p::Bytes rsp_opts;  // options our answer carries
    bool owner_told;
  } cases[] = {
      {"MTU 47", p::opt_mtu(47), 1, p::opt_mtu(48), false},
      {"MTU 2000", p::opt_mtu(2000), 0, {}, true},
      {"flush 0", p::opt_flush(0), 1, p::opt_flush(0xFFFF), false},
      {"QoS type 3", p::opt_qos(3), 1, p::opt_qos(1), false},
      {"unknown hint", p::opt_raw(0x85 + 0x10, {1, 2}), 0, {}, true},
      {"ERTM asked", p::opt_fcr(3, 10, 3, 0, 0, 500), 1, p::opt_fcr(0, 0, 0, 0, 0, 0), false},
  };
  UINT16 cid = open_incoming();
  UINT8 id = 40;
  for (const Case &c : cases) {
    sig(p::cfg_req(id, cid, 0, c.opts));
    auto s = sent();
    if (c.owner_told) {
      // Accepted: the owner hears of it and answers.
      EXPECT_TRUE(s.empty()) << c.what;
      EXPECT_EQ(events().size(), 1u) << c.what;
      on_btu([&] {
        tL2CAP_CFG_INFO r{};
        L2CA_ConfigRsp(cid, &r);
      });
      s = sent();
    } else {
      EXPECT_TRUE(events().empty()) << c.what;
    }
    ASSERT_EQ(s.size(), 1u) << c.what;
    EXPECT_EQ(s[0].code, 0x05) << c.what;
    EXPECT_EQ(s[0].data, p::cat({p::u16s({0x0070, 0, c.result}), c.rsp_opts})) << c.what;
    ++id;
  }
  on_btu([&] { EXPECT_EQ(l2cu_find_ccb_by_cid(nullptr, cid)->peer_cfg.mtu, 1691); });
}

TEST_F(L2c, PeerInsistingOnAnotherModeIsDisconnected) {
  UINT16 cid = open_incoming();
  sig(p::cfg_req(50, cid, 0, p::opt_fcr(3, 10, 3, 0, 0, 500)));
  EXPECT_EQ(sent().size(), 1u);  // the counter-proposal
  sig(p::cfg_req(51, cid, 0, p::opt_fcr(3, 10, 3, 0, 0, 500)));
  auto s = sent();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].code, 0x06);
  EXPECT_EQ(s[0].data, p::u16s({0x0070, cid}));
  EXPECT_EQ(events(), (std::vector<std::string>{"di 0x0040 0"}));
}

TEST_F(L2c, UnknownOptionsRejectedWithOnlyWhatFits) {
  UINT16 cid = open_incoming();
  // One unknown option, one known and one unknown hint: only the first is echoed.
  p::Bytes unknown = p::opt_raw(0x20, {9, 9, 9});
  sig(p::cfg_req(60, cid, 0, p::cat({unknown, p::opt_mtu(672), p::opt_raw(0xA0, {1})})));
  auto s = sent();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].data, p::cat({p::u16s({0x0070, 0, 3}), unknown}));
  EXPECT_TRUE(events().empty());
  // Many unknown options: the answer keeps to the 48-byte signalling MTU every peer takes,
  // so whole options up to 38 bytes (9 of 4 bytes) are copied, and the lengths say so.
  // 150 of them once gave a 614-byte answer no small-buffer controller could carry.
  p::Bytes many;
  for (int i = 0; i < 150; ++i) many = p::cat({many, p::opt_raw(0x30, {static_cast<UINT8>(i), 0})});
  sig(p::cfg_req(61, cid, 0, many));
  auto a = acl();
  ASSERT_EQ(a.size(), 1u);
  auto c = p::split(a[0].bytes);
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].data, p::cat({p::u16s({0x0070, 0, 3}), p::Bytes(many.begin(), many.begin() + 36)}));
  EXPECT_EQ(a[0].bytes.size(), 8u + 46u);
  EXPECT_EQ(p::get16(a[0].bytes, 2), a[0].bytes.size() - 4);
  EXPECT_EQ(p::get16(a[0].bytes, 4), a[0].bytes.size() - 8);
  // Options larger than the MTU: none fits, the answer still says result 3.
  sig(p::cfg_req(62, cid, 0, p::opt_raw(0x30, p::Bytes(250, 7))));
  auto big = sent();
  ASSERT_EQ(big.size(), 1u);
  EXPECT_EQ(big[0].data, p::u16s({0x0070, 0, 3}));
}

TEST_F(L2c, SignallingLongerThanAControllerPacketGivesItsFirstPacketsLength) {
  // A controller with 16-byte ACL buffers: the 24-byte fixed-channels answer is cut by the
  // transport, so its first packet's header names 16 bytes, not the 20 that follow.
  link_in();
  acl();
  UINT16 saved = btu_cb.acl_data_size;
  btu_cb.acl_data_size = 16;
  sig(p::info_req(9, 3));
  auto a = acl();
  btu_cb.acl_data_size = saved;
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].bytes.size(), 24u);
  EXPECT_EQ(p::get16(a[0].bytes, 2), 16u);
  EXPECT_EQ(p::get16(a[0].bytes, 4), 16u);  // the L2CAP length is the whole command's
}

TEST_F(L2c, AnswersToAFloodingPeerAreBoundedWhileTheControllerHoldsEveryCredit) {
  link_in();
  acl();
  on_btu([] { l2cb.total_win = 0; });
  // Commands we do not know, echoes and connection requests for an unknown PSM: each
  // asks for an answer; only the first 8 wait for credits, the rest are dropped.
  for (int i = 0; i < 30; ++i) {
    UINT8 id = static_cast<UINT8>(10 + i);
    sig(i % 3 == 0 ? p::cmd(0x20, id, {}) : i % 3 == 1 ? p::echo_req(id, {1, 2}) : p::conn_req(id, 0x0777, 0x0040));
  }
  EXPECT_TRUE(acl().empty());
  on_btu([] { EXPECT_EQ(l2cu_find_lcb_by_bd_addr(kPeer)->link_tx_q.count, L2CAP_MAX_QUEUED_ANSWERS); });
  EXPECT_TRUE(tree_.log_contains("L2CAP - link 0x1: 8 buffers wait, answers to the peer dropped"));
  completed(kH, 20);
  auto s = sent();
  ASSERT_EQ(s.size(), size_t{L2CAP_MAX_QUEUED_ANSWERS});
  EXPECT_EQ(s[0].code, 0x01);
  EXPECT_EQ(s[1].code, 0x09);
  EXPECT_EQ(s[2].code, 0x03);
  EXPECT_EQ(s[2].data, p::u16s({0, 0x0040, 2, 0}));  // result 2: no such PSM
  // With room again the next answer goes, and the count of those dropped is told.
  sig(p::echo_req(99));
  s = sent();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].id, 99);
  EXPECT_TRUE(tree_.log_contains("L2CAP - link 0x1: 22 answers to the peer were dropped"));
}

TEST_F(L2c, ConnectionRequestsRefusedForBadSourceCidsAndPastTheSetUpCap) {
  reg();
  link_in();
  auto s = sent();
  ASSERT_EQ(s.size(), 1u);
  sig(p::info_rsp_features(s[0].id, 0));
  struct Case {
    UINT16 scid;
    UINT16 result;  // 0: indicated to the owner
  } cases[] = {
      {0x0000, 6}, {0x0001, 6}, {0x003F, 6},  // not a dynamic CID: invalid source CID
      {0x0070, 0}, {0x0070, 7},               // a second request for the same CID: in use
      {0x0071, 0}, {0x0072, 0}, {0x0073, 0}, {0x0074, 0},
      {0x0075, 4},  // five channels of this peer in set-up: no resources
  };
  UINT8 id = 20;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.scid);
    sig(p::conn_req(id, kPsm, c.scid));
    auto out = sent();
    auto ev = events();
    if (c.result == 0) {
      EXPECT_TRUE(out.empty());
      ASSERT_EQ(ev.size(), 1u);
      EXPECT_EQ(ev[0].rfind("ci ", 0), 0u);
    } else {
      EXPECT_TRUE(ev.empty());
      ASSERT_EQ(out.size(), 1u);
      EXPECT_EQ(out[0].code, 0x03);
      EXPECT_EQ(out[0].id, id);
      EXPECT_EQ(out[0].data, p::u16s({0, c.scid, c.result, 0}));
    }
    ++id;
  }
  // Another peer still gets a channel.
  link_in(kPeer2, 0x0002);
  s = sent();
  ASSERT_EQ(s.size(), 1u);
  sig(p::info_rsp_features(s[0].id, 0), 0x0002);
  sig(p::conn_req(40, kPsm, 0x0070), 0x0002);
  auto ev = events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].rfind("ci ", 0), 0u);
}

// Links the controller no longer has: our Disconnect answered "unknown connection" (0x02)
// in its Command Status or its Disconnection Complete ends the link here.
TEST_F(L2c, DisconnectRefusedAsUnknownConnectionEndsTheLink) {
  for (bool in_status : {true, false}) {
    SCOPED_TRACE(in_status);
    link_in();
    acl();
    seconds(61);  // no channel: the idle link is disconnected
    auto c = cmds();
    ASSERT_FALSE(c.empty());
    EXPECT_EQ(c.back().opcode, 0x0406);
    if (in_status) command_status(0x02, 0x0406);
    else event(0x05, {0x02, 0x01, 0x00, 0x13});
    on_btu([] {
      EXPECT_EQ(l2cu_find_lcb_by_handle(kH), nullptr);
      EXPECT_EQ(btm_bda_to_acl(kPeer), nullptr);
    });
    EXPECT_TRUE(tree_.log_contains("L2CAP - link 0x1 to the controller is gone: ended here, reason 0x08"));
  }
  // A late "unknown connection" for a handle that is up and not being disconnected (both
  // sides disconnected at once, the handle taken by the next link) leaves that link alone.
  link_in();
  event(0x05, {0x02, 0x01, 0x00, 0x13});
  on_btu([] {
    ASSERT_NE(l2cu_find_lcb_by_handle(kH), nullptr);
    EXPECT_EQ(l2cu_find_lcb_by_handle(kH)->link_state, LINK_CONNECTED);
  });
}

TEST_F(L2c, ConnectionRequestFromAPeerWeHoldALinkToEndsTheStaleLink) {
  // The peer restarted without disconnecting: its controller pages us again.
  link_in();
  acl();
  event(0x04, cat_bytes(bda_wire(kPeer), {0x0C, 0x02, 0x5A, 0x01}));
  bool accepted = false;
  for (auto &c : cmds()) accepted |= c.opcode == 0x0409;
  EXPECT_TRUE(accepted);
  on_btu([] {
    EXPECT_EQ(l2cu_find_lcb_by_handle(kH), nullptr);
    tL2C_LCB *l = l2cu_find_lcb_by_bd_addr(kPeer);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->link_state, LINK_CONNECTING);
    EXPECT_EQ(btm_bda_to_acl(kPeer), nullptr);
  });
}

TEST_F(L2c, ConnectionCompleteOnAHeldHandleEndsTheStaleLinkFirst) {
  // The first peer vanished without a word; the controller gives its handle to a new link.
  reg();
  link_in(kPeer, kH);
  acl();
  link_in(kPeer2, kH);
  on_btu([] {
    tL2C_LCB *l = l2cu_find_lcb_by_handle(kH);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(std::memcmp(l->remote_bd_addr, kPeer2, BD_ADDR_LEN), 0);
    EXPECT_EQ(l2cu_find_lcb_by_bd_addr(kPeer), nullptr);
    EXPECT_EQ(btm_bda_to_acl(kPeer), nullptr);
    EXPECT_NE(btm_bda_to_acl(kPeer2), nullptr);
  });
  // The new peer's signalling is answered on its own link.
  auto s = sent();
  ASSERT_EQ(s.size(), 1u);
  sig(p::info_rsp_features(s[0].id, 0));
  sig(p::conn_req(5, kPsm, 0x0070));
  auto ev = events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].rfind("ci ", 0), 0u);
}

TEST_F(L2c, MalformedCommandsAreBounded) {
  UINT16 cid = open_incoming();
  struct Case {
    const char *what;
    p::Bytes pdu;
    std::vector<UINT8> answer_codes;  // what we send back
    const char *trace;                // the line that explains it
  } cases[] = {
      // An option whose length runs past the command: result 1, no option, no event.
      {"MTU past end", p::cmd(0x04, 70, p::cat({p::u16s({cid, 0}), {0x01, 0x02, 0xA0}})), {0x05},
       "L2CAP - bad cfg option in cfg req, CID: 0x0040"},
      {"MTU of length 1", p::cmd(0x04, 71, p::cat({p::u16s({cid, 0}), {0x01, 0x01, 0xA0}})), {0x05},
       "L2CAP - bad cfg option in cfg req, CID: 0x0040"},
      // A request shorter than its fixed fields: not understood.
      {"short conn req", p::cmd(0x02, 72, {0x01, 0x10}), {0x01}, "L2CAP - short cmd code: 2  len: 2"},
      {"short info req", p::cmd(0x0A, 73, {}), {0x01}, "L2CAP - short cmd code: 10  len: 0"},
      // Short responses are ignored.
      {"short conn rsp", p::cmd(0x03, 74, {0x40, 0x00}), {}, "L2CAP - short cmd code: 3  len: 2"},
      {"short info rsp", p::cmd(0x0B, 75, {0x02}), {}, "L2CAP - short cmd code: 11  len: 1"},
      {"short reject", p::cmd(0x01, 76, {0x02}), {}, "L2CAP - short cmd code: 1  len: 1"},
      // A length beyond the PDU stops the parsing after the commands before it.
      {"cut last cmd", p::cat({p::echo_req(77), {0x08, 78, 0x10, 0x00, 1}}), {0x09},
       "Command len bad  pkt_len: 9  cmd_len: 16  code: 8"},
      // An unknown code is rejected and ends the PDU.
      {"unknown code", p::cat({p::cmd(0x7F, 79, {}), p::echo_req(80)}), {0x01}, "L2CAP - bad cmd code: 127"},
      // A response with a stale identifier is ignored.
      {"stale cfg rsp id", p::cfg_rsp(200, cid, 0, 0), {}, "L2CAP - cfg rsp - bad ID."},
  };
  for (const Case &c : cases) {
    tree_.clear_log();
    sig(c.pdu);
    std::vector<UINT8> codes;
    for (auto &s : sent()) codes.push_back(s.code);
    EXPECT_EQ(codes, c.answer_codes) << c.what;
    EXPECT_TRUE(events().empty()) << c.what;
    EXPECT_TRUE(tree_.log_contains(c.trace)) << c.what << "\n" << tree_.log();
  }
  on_btu([&] { EXPECT_EQ(l2cu_find_ccb_by_cid(nullptr, cid)->chan_state, CST_OPEN); });
}

// Every prefix of a signalling PDU, parsed from an exactly sized buffer (a small fuzz run
// under the sanitizers).
TEST_F(L2c, PrefixSweepOfSignalling) {
  UINT16 cid = open_incoming();
  p::Bytes pdu = p::cat({p::cfg_req(90, cid, 0, p::cat({p::opt_mtu(700), p::opt_qos(1), p::opt_fcr(0, 0, 0, 0, 0, 0)})),
                         p::info_rsp(91, 3, 0, p::Bytes(8, 2)), p::conn_rsp(92, 0x71, 0x41, 0)});
  for (size_t n = 0; n <= pdu.size(); ++n) {
    std::vector<UINT8> copy(pdu.begin(), pdu.begin() + static_cast<long>(n));
    on_btu([&] {
      tL2C_LCB *l = l2cu_find_lcb_by_bd_addr(kPeer);
      std::vector<UINT8> exact(copy);
      process_l2cap_cmd(l, exact.data(), static_cast<UINT16>(exact.size()));
    });
    acl();
    events();
  }
}

// ---- Disconnection

TEST_F(L2c, DisconnectionsBothWaysAndCrossing) {
  UINT16 cid = open_incoming();
  // The peer asks: the owner is asked to answer.
  sig(p::disc_req(100, cid, 0x0070));
  EXPECT_EQ(events(), (std::vector<std::string>{"di 0x0040 1"}));
  on_btu([&] { L2CA_DisconnectRsp(cid); });
  auto s = sent();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].code, 0x07);
  EXPECT_EQ(s[0].data, p::u16s({cid, 0x0070}));
  // Our request and the peer's cross: answered, and our confirm says 0.
  cid = 0;
  on_btu([&] { cid = L2CA_ConnectReq(kPsm, kPeer); });
  s = sent();
  ASSERT_EQ(s.size(), 1u);
  sig(p::conn_rsp(s[0].id, 0x0071, cid, 0));
  on_btu([&] { L2CA_DisconnectReq(cid); });
  s = sent();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].code, 0x06);
  sig(p::disc_req(101, cid, 0x0071));
  s = sent();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].code, 0x07);
  EXPECT_EQ(events(), (std::vector<std::string>{"cc 0x0041 0", "dc 0x0041 0"}));
  // A request for a channel we do not have is answered at once.
  sig(p::disc_req(102, 0x0049, 0x0099));
  s = sent();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].data, p::u16s({0x0049, 0x0099}));
}

TEST_F(L2c, OwnerSilentAfterPeerDisconnectIsAnsweredByTheStack) {
  UINT16 cid = open_incoming();
  sig(p::disc_req(110, cid, 0x0070));
  events();
  seconds(10);
  auto s = sent();
  ASSERT_FALSE(s.empty());
  EXPECT_EQ(s.back().code, 0x07);
  EXPECT_EQ(events(), (std::vector<std::string>{"di 0x0040 0"}));
}

TEST_F(L2c, IdleLinkIsDroppedWithReason13) {
  UINT16 cid = open_incoming();
  on_btu([&] { L2CA_DisconnectReq(cid); });
  auto s = sent();
  sig(p::disc_rsp(s.at(0).id, 0x0070, cid));
  cmds();
  seconds(3);
  EXPECT_TRUE(opcodes().empty());
  seconds(2);
  auto c = cmds();
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].opcode, 0x0406);
  EXPECT_EQ(hex(c[0].params), "010013");
}

// ---- Outgoing channel

TEST_F(L2c, OutgoingChannelTimeoutsAndPending) {
  reg();
  UINT16 cid = 0;
  on_btu([&] { cid = L2CA_ConnectReq(kPsm, kPeer); });
  EXPECT_EQ(cid, 0x0040);
  auto c = cmds();
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].opcode, 0x0405);
  EXPECT_EQ(hex(c[0].params).substr(12, 4), "1800");  // DM1 and DH1
  std::vector<UINT8> cc{0x00, 0x01, 0x00};
  auto w = bda_wire(kPeer);
  cc.insert(cc.end(), w.begin(), w.end());
  cc.insert(cc.end(), {0x01, 0x00});
  event(0x03, cc);
  auto s = sent();
  ASSERT_EQ(s.size(), 1u);  // the features first
  sig(p::reject(s[0].id, 0));  // the peer does not understand it: go on at once
  s = sent();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].code, 0x02);
  EXPECT_EQ(s[0].data, p::u16s({kPsm, cid}));
  sig(p::conn_rsp(s[0].id, 0x0072, cid, 1));
  EXPECT_EQ(events(), (std::vector<std::string>{"cp 0x0040"}));
  seconds(60);
  EXPECT_TRUE(events().empty());  // a pending answer waits 120 s
  seconds(60);
  EXPECT_EQ(events(), (std::vector<std::string>{"cc 0x0040 61166"}));
}

// The owner gave up before any answer: a late success is closed on the peer's side, a
// late refusal needs nothing.
TEST_F(L2c, LateConnectSuccessAfterTheOwnerGaveUpIsDisconnected) {
  UINT16 cid = open_incoming();  // the link is up
  UINT16 out = 0;
  on_btu([&] { out = L2CA_ConnectReq(kPsm, kPeer); });
  auto s = sent();
  ASSERT_EQ(s.size(), 1u);
  UINT8 id = s[0].id;
  on_btu([&] { L2CA_DisconnectReq(out); });
  EXPECT_TRUE(sent().empty());  // nothing to disconnect yet
  sig(p::conn_rsp(id, 0x0075, out, 0));
  s = sent();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].code, 0x06);
  EXPECT_EQ(s[0].data, p::u16s({0x0075, out}));
  sig(p::disc_rsp(s[0].id, 0x0075, out));  // matched by nobody
  sig(p::conn_rsp(id, 0x0076, out, 4));
  EXPECT_TRUE(sent().empty());
  EXPECT_NE(cid, out);
  events();
}

TEST_F(L2c, VirtualPsmSendsTheRealOne) {
  EXPECT_EQ(reg(kPsm, &kOutOnly), 0x1002);
  link_in();
  sig(p::info_rsp_features(sent().at(0).id, 0));
  on_btu([] { L2CA_ConnectReq(0x1002, kPeer); });
  auto s = sent();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].data, p::u16s({kPsm, 0x0040}));
}

TEST_F(L2c, LinkLost13IsRetriedOnce) {
  reg();
  on_btu([] { L2CA_ConnectReq(kPsm, kPeer); });
  std::vector<UINT8> cc{0x00, 0x01, 0x00};
  auto w = bda_wire(kPeer);
  cc.insert(cc.end(), w.begin(), w.end());
  cc.insert(cc.end(), {0x01, 0x00});
  event(0x03, cc);
  sig(p::info_rsp_features(sent().at(0).id, 0));
  cmds();
  event(0x05, {0x00, 0x01, 0x00, 0x13});
  EXPECT_TRUE(events().empty());
  auto c = cmds();
  ASSERT_FALSE(c.empty());
  EXPECT_EQ(c.back().opcode, 0x0405);  // paged again for the channel
  event(0x03, cc);
  sig(p::info_rsp_features(sent().at(0).id, 0));
  event(0x05, {0x00, 0x01, 0x00, 0x13});
  EXPECT_EQ(events(), (std::vector<std::string>{"di 0x0040 0"}));
}

TEST_F(L2c, PingAnsweredAndTimedOut) {
  link_in();
  sent();
  on_btu([] { EXPECT_TRUE(L2CA_Ping(kPeer, ping_cb)); });
  auto s = sent();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].code, 0x08);
  sig(p::echo_rsp(s[0].id));
  EXPECT_EQ(events(), (std::vector<std::string>{"ping 0"}));
  on_btu([] { L2CA_Ping(kPeer, ping_cb); });
  on_btu([] { EXPECT_FALSE(L2CA_Ping(kPeer, ping_cb)); });  // one at a time
  seconds(30);
  EXPECT_EQ(events(), (std::vector<std::string>{"ping 2"}));
}

// ---- Held signalling

TEST_F(L2c, RequestBeforeConnectionCompleteIsHeld) {
  reg();
  std::vector<UINT8> req = bda_wire(kPeer);
  req.insert(req.end(), {0x0C, 0x02, 0x5A, 0x01});
  event(0x04, req);
  sig(p::conn_req(7, kPsm, 0x0075));  // no link for the handle yet
  EXPECT_TRUE(sent().empty());
  std::vector<UINT8> cc{0x00, 0x01, 0x00};
  auto w = bda_wire(kPeer);
  cc.insert(cc.end(), w.begin(), w.end());
  cc.insert(cc.end(), {0x01, 0x00});
  event(0x03, cc);
  std::vector<UINT8> codes;
  for (auto &s : sent()) codes.push_back(s.code);
  EXPECT_EQ(codes, (std::vector<UINT8>{0x0A, 0x03}));  // features asked, pending answer
  // Held for a link that never comes: dropped after the second period.
  sig(p::conn_req(8, kPsm, 0x0076), 0x0055);
  seconds(2);
  on_btu([] { EXPECT_EQ(l2cb.rcv_hold_q.count, 1); });
  seconds(3);
  on_btu([] { EXPECT_EQ(l2cb.rcv_hold_q.count, 0); });
  // Other PDUs for an unknown handle are not held.
  sig(p::echo_req(9), 0x0055);
  peer_pdu(0x0055, 0x0001, {});  // no command code inside the PDU
  on_btu([] { EXPECT_EQ(l2cb.rcv_hold_q.count, 0); });
}

// ---- Reassembly on the HCI side

TEST_F(L2c, ReassemblyLimitsAndOrphans) {
  UINT16 cid = open_incoming();
  auto frag = [&](UINT16 flags, size_t n, size_t l2_len = 0) {
    p::Bytes b;
    if (l2_len != 0) {
      b = p::u16s({static_cast<UINT16>(l2_len), cid});
      n -= 4;
    }
    b.insert(b.end(), n, 0x33);
    return peer_fragment(static_cast<UINT16>(kH | flags), b);
  };
  // 1695 bytes of ACL data in all are taken, 1696 drop the PDU.
  struct Case {
    size_t total;
    bool delivered;
  } cases[] = {{1695, true}, {1696, false}};
  for (const Case &c : cases) {
    tree_.clear_log();
    EXPECT_FALSE(frag(0x2000, 600, c.total - 4));
    EXPECT_FALSE(frag(0x1000, 600));
    EXPECT_EQ(frag(0x1000, c.total - 1200), c.delivered) << c.total;
    EXPECT_EQ(events().size(), c.delivered ? 1u : 0u) << c.total;
    EXPECT_EQ(tree_.log_contains("L2CAP - dropping too long pkt"), !c.delivered) << c.total;
  }
  // A continuation without a start is dropped.
  EXPECT_FALSE(frag(0x1000, 10));
  // A new start drops the PDU in progress.
  EXPECT_FALSE(frag(0x2000, 100, 300));
  tree_.clear_log();
  EXPECT_TRUE(frag(0x2000, 54, 50));
  EXPECT_TRUE(tree_.log_contains("L2CAP - dropping incomplete pkt"));
  EXPECT_EQ(events(), (std::vector<std::string>{"data 0x0040 len=50"}));
  // The link goes while a PDU is half built: the HCI side frees it on its next fragment.
  EXPECT_FALSE(frag(0x2000, 100, 300));
  event(0x05, {0x00, 0x01, 0x00, 0x13});
  events();
  frag(0x1000, 10);  // its handle is no link now: passed on and refused there
  EXPECT_TRUE(events().empty());
}

// ---- Transmit scheduling

TEST_F(L2c, LongPduIsSentInAsManySegmentsAsThereAreBuffers) {
  UINT16 cid = open_incoming();
  UINT16 unacked = 0;
  on_btu([&] {
    unacked = l2cu_find_lcb_by_bd_addr(kPeer)->sent_not_acked;
    l2cu_find_ccb_by_cid(nullptr, cid)->peer_cfg.mtu = 1691;
    btu_cb.acl_data_size = 339;
    btu_cb.acl_pkt_size = 343;
    l2cb.total_win = 2;
  });
  on_btu([&] { L2CA_DataWrite(cid, sdu(996)); });  // 1004 bytes with both headers
  auto a = acl();
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].segments, 2);
  EXPECT_EQ(p::get16(a[0].bytes, 2), 339);
  on_btu([&] {
    tL2C_LCB *l = l2cu_find_lcb_by_bd_addr(kPeer);
    EXPECT_TRUE(l->segment_in_progress);
    EXPECT_EQ(l->sent_not_acked, unacked + 2);
    EXPECT_EQ(l2cb.total_win, 0);
  });
}

TEST_F(L2c, PrioritiesServed15_10_5AndCongestion) {
  UINT16 cid = open_incoming();
  // Two more channels on the same link, opened the quick way.
  std::vector<UINT16> cids{cid};
  on_btu([&] {
    tL2C_LCB *l = l2cu_find_lcb_by_bd_addr(kPeer);
    for (int i = 0; i < 2; ++i) {
      tL2C_CCB *c = l2cu_allocate_ccb(l, 0);
      c->p_rcb = l2cu_find_rcb_by_psm(kPsm);
      c->remote_cid = static_cast<UINT16>(0x0071 + i);
      c->chan_state = CST_OPEN;
      cids.push_back(c->local_cid);
    }
    for (UINT8 i = 0; i < 3; ++i) L2CA_SetTxPriority(cids[i], i);
    l2cb.total_win = 0;  // hold everything back while the queues fill
    for (int n = 0; n < 20; ++n)
      for (UINT16 c : cids) l2c_enqueue_peer_data(l2cu_find_ccb_by_cid(nullptr, c), sdu(8));
    l2cb.total_win = 60;
    l->xmit_quota = 60;
    l->sent_not_acked = 0;
    l2c_link_check_send_pkts(l, nullptr, nullptr);
  });
  std::vector<UINT16> order;
  for (auto &a : acl()) order.push_back(p::get16(a.bytes, 6));
  ASSERT_EQ(order.size(), 60u);
  auto count = [&](size_t from, size_t n, UINT16 rcid) {
    return std::count(order.begin() + static_cast<long>(from), order.begin() + static_cast<long>(from + n), rcid);
  };
  EXPECT_EQ(count(0, 15, 0x0070), 15);
  EXPECT_EQ(count(15, 10, 0x0071), 10);
  EXPECT_EQ(count(25, 5, 0x0072), 5);
  // Congestion: on above the quota, off at half of it; a congested channel refuses data.
  events();
  on_btu([&] {
    tL2C_CCB *c = l2cu_find_ccb_by_cid(nullptr, cid);
    c->buff_quota = 4;
    l2cb.total_win = 0;
    while (c->xmit_hold_q.count > 0) GKI_freebuf(GKI_dequeue(&c->xmit_hold_q));
    for (int n = 0; n < 4; ++n) EXPECT_EQ(L2CA_DataWrite(cid, sdu(8)), L2CAP_DW_SUCCESS);
    EXPECT_EQ(L2CA_DataWrite(cid, sdu(8)), L2CAP_DW_CONGESTED);
    EXPECT_EQ(L2CA_DataWrite(cid, sdu(8)), L2CAP_DW_FAILED);
    EXPECT_EQ(L2CA_FlushChannel(cid, 3), 2);
  });
  EXPECT_EQ(events(), (std::vector<std::string>{"cong 0x0040 1", "cong 0x0040 0"}));
}

}  // namespace

// ---- Fixed channels and ACL priority

std::vector<std::string> g_fixed;
void fixed_conn_cb(BD_ADDR, BOOLEAN connected, UINT16 reason) {
  g_fixed.push_back(f("fixed conn=%u reason=%u", connected, reason));
  g_ev.push_back(g_fixed.back());
}
void fixed_data_cb(BD_ADDR, BT_HDR *b) {
  g_fixed.push_back(f("fixed data len=%u", b->len));
  GKI_freebuf(b);
}

class L2cFixed : public L2c {
 protected:
  void SetUp() override {
    L2c::SetUp();
    g_fixed.clear();
  }
  void TearDown() override {
    on_btu([] { l2cb.fixed_reg[kFixed - L2CAP_FIRST_FIXED_CHNL] = tL2CAP_FIXED_CHNL_REG{}; });
    L2c::TearDown();
  }
  static constexpr UINT16 kFixed = 0x0003;
  BOOLEAN reg_fixed(UINT16 cid) {
    tL2CAP_FIXED_CHNL_REG r{};
    r.pL2CA_FixedConn_Cb = fixed_conn_cb;
    r.pL2CA_FixedData_Cb = fixed_data_cb;
    r.fixed_chnl_opts.mode = L2CAP_FCR_BASIC_MODE;
    BOOLEAN ok = FALSE;
    on_btu([&] { ok = L2CA_RegisterFixedChannel(cid, &r); });
    return ok;
  }
};

TEST_F(L2cFixed, OnlyTheFixedRangeRegisters) {
  struct Case {
    UINT16 cid;
    BOOLEAN ok;
  } cases[] = {{0x0001, FALSE}, {0x0002, FALSE}, {0x0003, TRUE}, {0x0006, TRUE}, {0x0007, FALSE}, {0x0040, FALSE}};
  for (const Case &c : cases) EXPECT_EQ(reg_fixed(c.cid), c.ok) << c.cid;
  on_btu([] { l2cb.fixed_reg[0x0006 - L2CAP_FIRST_FIXED_CHNL] = tL2CAP_FIXED_CHNL_REG{}; });
}

TEST_F(L2cFixed, InformationTypeThreeListsSignallingAndTheRegisteredChannels) {
  ASSERT_TRUE(reg_fixed(kFixed));
  open_incoming();
  sig(p::info_req(9, 0x0003));
  auto s = sent();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].code, 0x0B);
  EXPECT_EQ(s[0].id, 9);
  // Type 3, result 0, then the 8-byte mask: bit 1 signalling, bit 3 the registered CID.
  EXPECT_EQ(s[0].data, (p::Bytes{0x03, 0x00, 0x00, 0x00, 0x0A, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(L2cFixed, FixedDataGoesBeforeDynamicDataOfTheLink) {
  ASSERT_TRUE(reg_fixed(kFixed));
  UINT16 cid = open_incoming();
  on_btu([&] {
    tL2C_LCB *l = l2cu_find_lcb_by_bd_addr(kPeer);
    l->peer_fixed_mask[0] |= 1u << kFixed;  // the peer offers the channel
    l2cb.total_win = 0;                     // everything waits for credits
    L2CA_DataWrite(cid, sdu(8));
    L2CA_DataWrite(cid, sdu(8));
    EXPECT_TRUE(L2CA_SendFixedChnlData(kFixed, kPeer, sdu(8)));
    l2cb.total_win = 3;
    l->sent_not_acked = 0;
    l2c_link_check_send_pkts(l, nullptr, nullptr);
  });
  std::vector<UINT16> order;
  for (auto &a : acl()) order.push_back(p::get16(a.bytes, 6));
  EXPECT_EQ(order, (std::vector<UINT16>{kFixed, 0x0070, 0x0070}));
}

TEST_F(L2cFixed, LinkReleaseTellsFixedOwnersFirstAndTheEchoCallbackLast) {
  ASSERT_TRUE(reg_fixed(kFixed));
  UINT16 cid = open_incoming();
  on_btu([&] {
    l2cu_find_lcb_by_bd_addr(kPeer)->peer_fixed_mask[0] |= 1u << kFixed;
    EXPECT_TRUE(L2CA_SendFixedChnlData(kFixed, kPeer, sdu(8)));
    EXPECT_TRUE(L2CA_Ping(kPeer, ping_cb));
  });
  acl();
  events();
  // The release itself (a lost link tells its dynamic channels before it gets here): the
  // fixed owner hears first, the dynamic channel is freed, the echo callback comes last.
  on_btu([&] {
    l2cu_release_lcb(l2cu_find_lcb_by_bd_addr(kPeer));
    EXPECT_EQ(l2cu_find_ccb_by_cid(nullptr, cid), nullptr);
  });
  EXPECT_EQ(events(), (std::vector<std::string>{"fixed conn=0 reason=0", "ping 1"}));
}

TEST_F(L2c, AclPriorityCommandOnlyForTheChipMaker) {
  // The vendor command goes to the chip maker's controllers only (never to an emulator's,
  // btvirt reports 0x05F1); HCI version 3 chips take the handle alone, 0xFFFF for normal.
  struct Case {
    UINT16 manufacturer;
    UINT8 hci_version;
    UINT8 priority;
    std::vector<UINT8> params;  // empty: no command
  } cases[] = {
      {0x000F, 4, L2CAP_PRIORITY_HIGH, {0x01, 0x00, 0xFF}},
      {0x000F, 4, L2CAP_PRIORITY_NORMAL, {0x01, 0x00, 0x00}},
      {0x000F, 3, L2CAP_PRIORITY_HIGH, {0x01, 0x00}},
      {0x000F, 3, L2CAP_PRIORITY_NORMAL, {0xFF, 0xFF}},
      {0x05F1, 4, L2CAP_PRIORITY_HIGH, {}},
      {0x05F1, 4, L2CAP_PRIORITY_NORMAL, {}},
  };
  reg();
  link_in();
  acl();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.manufacturer * 1000 + c.hci_version * 10 + c.priority);
    BOOLEAN ok = FALSE;
    on_btu([&] {
      btm_cb.devcb.local_version.manufacturer = c.manufacturer;
      btm_cb.devcb.local_version.hci_version = c.hci_version;
      ok = L2CA_SetAclPriority(kPeer, c.priority);
      EXPECT_EQ(l2cu_find_lcb_by_bd_addr(kPeer)->acl_priority, c.priority);
    });
    EXPECT_TRUE(ok);
    std::vector<Cmd> vsc;
    for (auto &cm : cmds())
      if (cm.opcode == HCI_VSC_SET_ACL_PRIORITY) vsc.push_back(cm);
    if (c.params.empty()) {
      EXPECT_TRUE(vsc.empty());
    } else {
      ASSERT_EQ(vsc.size(), 1u);
      EXPECT_EQ(vsc[0].params, c.params);
    }
    // Asking again for the priority the link has sends nothing.
    on_btu([&] { L2CA_SetAclPriority(kPeer, c.priority); });
    for (auto &cm : cmds()) EXPECT_NE(cm.opcode, HCI_VSC_SET_ACL_PRIORITY);
  }
  // No link: refused.
  BOOLEAN ok = TRUE;
  on_btu([&] {
    btm_cb.devcb.local_version.manufacturer = 0x05F1;
    ok = L2CA_SetAclPriority(kPeer2, L2CAP_PRIORITY_HIGH);
  });
  EXPECT_FALSE(ok);
}
