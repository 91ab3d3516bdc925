// The HID host tests' fixture: the device-manager fixture's stepped BTU task and clock,
// the kit's fake L2CAP and scripted security check swapped in, the HID host registered
// over them, and the GKI pools checked at the end. Each callback is kept as a line.
#pragma once
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "btm_link_int.h"
#include "dm_fixture.h"
#include "fake_l2cap.h"
#include "fake_mx_access.h"
#include "hidh_int.h"
#include "sdp_api.h"

namespace hid_test {

inline const BD_ADDR kDev = {0x00, 0x1B, 0xDC, 0x0F, 0x11, 0x01};
inline const BD_ADDR kStranger = {0x00, 0x1B, 0xDC, 0x0F, 0x11, 0x02};

// "h:evt:data" per callback, and " len=N bytes=HEX" when a packet came with it.
inline std::vector<std::string> g_events;
inline std::vector<std::vector<UINT8>> g_packets;

inline void dev_cb(UINT8 h, UINT8 evt, UINT32 data, BT_HDR *p) {
  char b[64];
  std::snprintf(b, sizeof(b), "%u:%u:%u", h, evt, static_cast<unsigned>(data));
  std::string s = b;
  if (p != nullptr) {
    g_packets.emplace_back(p->data + p->offset, p->data + p->offset + p->len);
    s += " len=" + std::to_string(p->len);
    GKI_freebuf(p);
  }
  g_events.push_back(s);
}

class HidTest : public btm_test::BtmTest {
 protected:
  void SetUp() override {
    BtmTest::SetUp();
    device_up();
    cmds();
    l2_ = std::make_unique<kit::FakeL2cap>();
    mx_ = std::make_unique<kit::FakeMxAccess>();
    g_events.clear();
    g_packets.clear();
    pools_ = pool_free();
    tHID_STATUS st = 0xFF;
    on_btu([&] {
      HID_HostInit();
      st = HID_HostRegister(dev_cb);
    });
    ASSERT_EQ(st, HID_SUCCESS);
    l2_->take_calls();
  }
  void TearDown() override {
    on_btu([] {
      HID_HostDeregister();
      HID_HostInit();
    });
    EXPECT_EQ(pool_free(), pools_);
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

  UINT8 add(UINT16 mask = 0, const BD_ADDR a = kDev) {
    UINT8 h = 0xFF;
    on_btu([&] { EXPECT_EQ(HID_HostAddDev(a, mask, &h), HID_SUCCESS); });
    return h;
  }
  tHID_CONN &conn(UINT8 h) { return hh_cb.devices[h].conn; }

  // A device we open through every step, the peer offering `peer_mtu` on both channels.
  UINT8 opened(UINT16 peer_mtu = 640, UINT16 mask = 0) {
    UINT8 h = add(mask);
    on_btu([&] {
      EXPECT_EQ(HID_HostOpenDev(h), HID_SUCCESS);
      l2_->connect_cfm(conn(h).ctrl_cid, 0);
      l2_->connect_cfm(conn(h).intr_cid, 0);
      for (UINT16 cid : {conn(h).ctrl_cid, conn(h).intr_cid}) {
        l2_->config_ind(cid, cfg(peer_mtu));
        l2_->config_cfm(cid, cfg(0));
      }
    });
    l2_->take_calls();
    mx_->take_calls();
    EXPECT_EQ(g_events, std::vector<std::string>{std::to_string(h) + ":0:" + std::to_string(h)});
    g_events.clear();
    return h;
  }

  std::unique_ptr<kit::FakeL2cap> l2_;
  std::unique_ptr<kit::FakeMxAccess> mx_;
  std::vector<UINT16> pools_;
};

}  // namespace hid_test
