// The AVDTP tests' fixture: the device-manager fixture's stepped BTU task, the kit's fake
// L2CAP swapped in, one link to the peer with its signalling channel open (peer MTU 48)
// and one stream end point (handle 1); the GKI pools are checked at the end.
#pragma once
#include <cstring>
#include <memory>
#include <vector>

#include "avdt_int.h"
#include "avdt_peer.h"
#include "btu.h"
#include "dm_fixture.h"
#include "fake_l2cap.h"
#include "kit_hex.h"
#include "l2c_api.h"

namespace avdt_test {

using avdt_peer::Bytes;

inline const BD_ADDR kPeer = {0x00, 0x1B, 0xDC, 0x0A, 0x0B, 0x0C};

class AvdtTest : public btm_test::BtmTest {
 protected:
  void SetUp() override {
    BtmTest::SetUp();
    pools_ = pool_free();
    fake_ = std::make_unique<kit::FakeL2cap>();
    on_btu([this] {
      avdt_ccb_init();
      avdt_scb_init();
      avdt_ad_init();
      avdt_cb.rcb = tAVDT_REG{48, 0, 4, 2, 0};
      // The signalling channel's owner is stood in by a registration without callbacks:
      // the tests hand received packets to the message layer themselves.
      L2CA_Register(AVDT_PSM, &kNoCallbacks);
      cid_ = L2CA_ConnectReq(AVDT_PSM, kPeer);
      ccb_ = avdt_ccb_alloc(kPeer);
      tAVDT_TC_TBL &t = avdt_cb.ad.tc_tbl[0];
      t.peer_mtu = 48;
      t.lcid = cid_;
      t.tcid = 0;
      t.ccb_idx = 0;
      t.state = AVDT_AD_ST_OPEN;
      tAVDT_CS cs{};
      cs.p_ctrl_cback = [](UINT8, BD_ADDR, UINT8, tAVDT_CTRL *) {};
      avdt_scb_alloc(&cs);
    });
    fake_->take_calls();
  }
  void TearDown() override {
    on_btu([this] {
      for (tAVDT_CCB &c : avdt_cb.ccb) {
        while (void *p = GKI_dequeue(&c.cmd_q)) GKI_freebuf(p);
        while (void *p = GKI_dequeue(&c.rsp_q)) GKI_freebuf(p);
        for (BT_HDR **pp : {&c.p_curr_cmd, &c.p_curr_msg, &c.p_rx_msg})
          if (*pp != nullptr) GKI_freebuf(*pp), *pp = nullptr;
        btu_stop_timer(&c.timer_entry);
      }
    });
    fake_.reset();
    EXPECT_EQ(pool_free(), pools_);
    BtmTest::TearDown();
  }

  // One L2CAP packet from the peer on the signalling channel, as L2CAP hands it up.
  static BT_HDR *l2c_buf(const Bytes &b) {
    auto *p = static_cast<BT_HDR *>(GKI_getpoolbuf(HCI_ACL_POOL_ID));
    p->event = 0;
    p->layer_specific = 0;
    p->offset = L2CAP_MIN_OFFSET;
    p->len = static_cast<UINT16>(b.size());
    if (!b.empty()) std::memcpy(p->data + p->offset, b.data(), b.size());
    return p;
  }
  void peer(const Bytes &b) {
    on_btu([&] { avdt_msg_ind(ccb_, l2c_buf(b)); });
  }
  // Sends every queued response (the link machine's job) and returns what went on the air.
  std::vector<Bytes> answers() {
    on_btu([&] {
      while (auto *p = static_cast<BT_HDR *>(GKI_dequeue(&ccb_->rsp_q))) avdt_msg_send(ccb_, p);
    });
    return fake_->take_sdus(cid_);
  }
  // Our command outstanding on the link: signal, label, sending stream's handle.
  void outstanding(UINT8 sig, UINT8 label, UINT8 hdl = 1) {
    on_btu([&] {
      auto *p = static_cast<BT_HDR *>(GKI_getpoolbuf(GKI_POOL_ID_2));
      p->event = sig;
      p->layer_specific = static_cast<UINT16>(label << 4);
      p->offset = AVDT_MSG_OFFSET;
      p->len = 0;
      p->data[0] = hdl;
      if (ccb_->p_curr_cmd != nullptr) GKI_freebuf(ccb_->p_curr_cmd);
      ccb_->p_curr_cmd = p;
      ccb_->ret_count = 2;
    });
  }
  // Whether the outstanding command was matched by a response (the count is cleared).
  bool matched() const { return ccb_->ret_count == 0; }

  static constexpr tL2CAP_APPL_INFO kNoCallbacks{};
  std::unique_ptr<kit::FakeL2cap> fake_;
  tAVDT_CCB *ccb_ = nullptr;
  UINT16 cid_ = 0;
  std::vector<UINT16> pools_;
};

inline std::string hx(const Bytes &b) { return kit::hex(b); }

}  // namespace avdt_test
