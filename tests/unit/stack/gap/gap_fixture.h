// The GAP tests' fixture: the device-manager fixture's stepped BTU task with the device up,
// the kit's fake L2CAP and scripted security check swapped in, GAP initialised over them,
// and the GKI pools checked at the end. User events are kept as lines.
#pragma once
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "dm_fixture.h"
#include "fake_l2cap.h"
#include "fake_mx_access.h"
#include "gap_int.h"

namespace gap_test {

inline const BD_ADDR kPeer = {0x00, 0x1B, 0xDC, 0x0F, 0x00, 0x01};
inline const BD_ADDR kOther = {0x00, 0x1B, 0xDC, 0x0F, 0x00, 0x02};

// Every callback of a test appends a line here.
inline std::vector<std::string> g_events;

inline void conn_cb(UINT16 handle, UINT16 event) {
  char b[32];
  std::snprintf(b, sizeof(b), "%u:0x%04X", handle, event);
  g_events.push_back(b);
}

class GapTest : public btm_test::BtmTest {
 protected:
  void SetUp() override {
    BtmTest::SetUp();
    device_up();
    cmds();
    l2_ = std::make_unique<kit::FakeL2cap>();
    mx_ = std::make_unique<kit::FakeMxAccess>();
    g_events.clear();
    on_btu([] { GAP_Init(); });
    pools_ = pool_free();
  }
  void TearDown() override {
    on_btu([] {
      for (auto &c : gap_cb.ccb)
        if (c.con_state != GAP_CCB_STATE_IDLE) gap_release_ccb(&c);
    });
    if (check_pools_) {
      EXPECT_EQ(pool_free(), pools_);
    }
    mx_.reset();
    l2_.reset();
    BtmTest::TearDown();
  }

  static tL2CAP_CFG_INFO cfg(UINT16 mtu, UINT16 result = 0) {
    tL2CAP_CFG_INFO c{};
    c.result = result;
    c.mtu_present = mtu != 0;
    c.mtu = mtu;
    return c;
  }

  UINT16 open(bool server, const BD_ADDR peer, UINT16 psm = 0x1001, UINT16 security = 0) {
    UINT16 h = GAP_INVALID_HANDLE;
    on_btu([&] { h = GAP_ConnOpen("gap", 40, server, peer, psm, nullptr, security, 0, conn_cb); });
    return h;
  }

  // A client channel through all three steps with the peer's MTU; its handle.
  UINT16 connected_client(UINT16 peer_mtu = 672) {
    UINT16 h = open(false, kPeer);
    UINT16 cid = 0;
    on_btu([&] {
      cid = GAP_ConnGetL2CAPCid(h);
      l2_->connect_cfm(cid, 0);
      l2_->config_ind(cid, cfg(peer_mtu));
      l2_->config_cfm(cid, cfg(0));
    });
    l2_->take_calls();
    mx_->take_calls();
    g_events.clear();
    return h;
  }

  std::unique_ptr<kit::FakeL2cap> l2_;
  std::unique_ptr<kit::FakeMxAccess> mx_;
  std::vector<UINT16> pools_;
  bool check_pools_ = true;
};

}  // namespace gap_test
