// AVCTP's component tests: the device-manager fixture's stepped BTU task, the kit's fake
// L2CAP swapped in, AVCTP registered over it, a recorder of the users' callbacks, and the
// GKI pools checked at the end.
#pragma once
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "avct_int.h"
#include "avct_peer.h"
#include "dm_fixture.h"
#include "fake_l2cap.h"

namespace avct_test {

using avct_peer::Bytes;

inline const BD_ADDR kPeer = {0x00, 0x1B, 0xDC, 0x0A, 0x0B, 0x0C};
constexpr UINT16 kPid = 0x110E;

struct Rx {
  UINT8 handle, label, cr;
  Bytes bytes;
};

struct Recorder {
  static inline std::vector<std::string> events;
  static inline std::vector<Rx> msgs;
  static void ctrl(UINT8 handle, UINT8 event, UINT16 result, BD_ADDR *addr) {
    char s[64];
    std::snprintf(s, sizeof(s), "h%u ev%u res%u%s", handle, event, result, addr != nullptr ? " addr" : "");
    events.push_back(s);
  }
  static void msg(UINT8 handle, UINT8 label, UINT8 cr, BT_HDR *p) {
    msgs.push_back({handle, label, cr, Bytes(p->data + p->offset, p->data + p->offset + p->len)});
    GKI_freebuf(p);
  }
};

class AvctTest : public btm_test::BtmTest {
 protected:
  void SetUp() override {
    BtmTest::SetUp();
    fake_ = std::make_unique<kit::FakeL2cap>();
    on_btu([] { AVCT_Register(48, 335, 0); });
    fake_->take_calls();
    Recorder::events.clear();
    Recorder::msgs.clear();
    pools_ = pool_free();
  }
  void TearDown() override {
    // What a test left held goes as a link loss would take it.
    on_btu([] {
      for (auto &lcb : avct_cb.lcb) {
        if (lcb.p_rx_msg != nullptr) GKI_freebuf(lcb.p_rx_msg);
        while (void *p = GKI_dequeue(&lcb.tx_q)) GKI_freebuf(p);
      }
      for (auto &bcb : avct_cb.bcb)
        if (bcb.p_tx_msg != nullptr) GKI_freebuf(bcb.p_tx_msg);
    });
    EXPECT_EQ(pool_free(), pools_);
    fake_.reset();
    BtmTest::TearDown();
  }

  static tL2CAP_CFG_INFO cfg(UINT16 mtu, UINT16 result = 0) {
    tL2CAP_CFG_INFO c{};
    c.result = result;
    c.mtu_present = mtu != 0;
    c.mtu = mtu;
    return c;
  }
  static tAVCT_CONN conn(UINT8 role, UINT16 pid = kPid, UINT8 control = 0) {
    return {Recorder::ctrl, Recorder::msg, pid, role, control};
  }
  UINT16 create(const tAVCT_CONN &cc, UINT8 *handle, const BD_ADDR peer = kPeer) {
    UINT16 r = 0;
    on_btu([&] { r = AVCT_CreateConn(handle, &cc, peer); });
    return r;
  }
  // An initiator connection whose link opens with the peer's MTU; its channel id.
  UINT16 open_int(UINT8 *handle, UINT16 peer_mtu = 48, UINT16 pid = kPid) {
    create(conn(AVCT_INT, pid), handle);
    UINT16 cid = avct_cb.lcb[0].ch_lcid;
    configure(cid, peer_mtu);
    return cid;
  }
  void configure(UINT16 cid, UINT16 peer_mtu) {
    on_btu([&] {
      fake_->connect_cfm(cid, 0);
      fake_->config_ind(cid, cfg(peer_mtu));
      fake_->config_cfm(cid, cfg(0));
    });
  }
  // The peer opens the control channel; its channel id.
  UINT16 peer_opens(UINT16 peer_mtu = 48, const BD_ADDR peer = kPeer) {
    UINT16 cid = 0;
    on_btu([&] {
      cid = fake_->peer_connect(AVCT_PSM, peer, 7);
      fake_->config_ind(cid, cfg(peer_mtu));
      fake_->config_cfm(cid, cfg(0));
    });
    return cid;
  }
  void peer_sends(UINT16 cid, const Bytes &pkt) {
    on_btu([&] { fake_->data(cid, pkt); });
  }
  // A message of the given bytes in a buffer with room in front, as AVRCP builds it.
  static BT_HDR *message(const Bytes &b, UINT16 layer_specific = AVCT_DATA_CTRL) {
    auto *p = static_cast<BT_HDR *>(GKI_getbuf(static_cast<UINT16>(BT_HDR_SIZE + 15 + b.size() + 1)));
    p->event = 0;
    p->offset = 15;
    p->len = static_cast<UINT16>(b.size());
    p->layer_specific = layer_specific;
    if (!b.empty()) std::memcpy(p->data + 15, b.data(), b.size());
    return p;
  }
  UINT16 send(UINT8 handle, UINT8 label, UINT8 cr, const Bytes &b, UINT16 ls = AVCT_DATA_CTRL) {
    UINT16 r = 0;
    on_btu([&] { r = AVCT_MsgReq(handle, label, cr, message(b, ls)); });
    return r;
  }
  static std::vector<std::string> take_events() {
    std::vector<std::string> e;
    e.swap(Recorder::events);
    return e;
  }

 public:
  std::unique_ptr<kit::FakeL2cap> fake_;
  std::vector<UINT16> pools_;
};

}  // namespace avct_test
