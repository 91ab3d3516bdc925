// The SDP tests' fixture: the device-manager fixture's stepped BTU task, the kit's fake
// L2CAP swapped in, SDP initialised over it, and the GKI pools checked at the end.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "dm_fixture.h"
#include "fake_l2cap.h"
#include "kit_hex.h"
#include "sdp_int.h"
#include "sdp_peer.h"

namespace sdp_test {

using sdp_peer::Bytes;

inline const BD_ADDR kPeer = {0x00, 0x1B, 0xDC, 0x01, 0x02, 0x03};

class SdpTest : public btm_test::BtmTest {
 protected:
  void SetUp() override {
    BtmTest::SetUp();
    fake_ = std::make_unique<kit::FakeL2cap>();
    on_btu([] { sdp_init(); });
    fake_->take_calls();
    pools_ = pool_free();
  }
  void TearDown() override {
    // Channels a test left open close here, as a link loss would close them.
    on_btu([] {
      for (auto &ccb : sdp_cb.ccb)
        if (ccb.con_state != SDP_STATE_IDLE) sdpu_release_ccb(&ccb);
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

  // A peer opens an SDP channel to our server with its MTU.
  UINT16 open_server(UINT16 mtu) {
    UINT16 cid = 0;
    on_btu([&] {
      cid = fake_->peer_connect(SDP_PSM, kPeer, 1);
      fake_->config_ind(cid, cfg(mtu));
      fake_->config_cfm(cid, cfg(0));
    });
    fake_->take_calls();
    return cid;
  }

  // One PDU from the peer; the SDUs our side wrote back.
  std::vector<Bytes> send(UINT16 cid, const Bytes &pdu) {
    on_btu([&] { fake_->data(cid, pdu); });
    return fake_->take_sdus(cid);
  }
  Bytes ask(UINT16 cid, const Bytes &pdu) {
    auto r = send(cid, pdu);
    return r.size() == 1 ? r[0] : Bytes{};
  }


 public:
  std::unique_ptr<kit::FakeL2cap> fake_;
  std::vector<UINT16> pools_;
};

inline std::string hexs(const Bytes &b) { return kit::hex(b); }

}  // namespace sdp_test
