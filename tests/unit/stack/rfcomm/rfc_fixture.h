// The RFCOMM tests' fixture: the device-manager fixture's stepped BTU task and clock, the
// kit's fake L2CAP and scripted security check swapped in, a recording stand-in for the
// port layer's upcalls, and the scripted peer's encoder. Every test ends with the GKI
// pools as it found them.
#pragma once
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dm_fixture.h"
#include "fake_l2cap.h"
#include "fake_mx_access.h"
#include "rfc_int.h"
#include "rfc_peer.h"

namespace rfc_test {

using rfc_peer::Bytes;
using rfc_peer::Peer;

inline const BD_ADDR kPeer = {0x00, 0x1B, 0xDC, 0x0A, 0x0B, 0x0C};

// What the port layer was told, one line per upcall; and how it answers.
struct PortRecorder {
  std::vector<std::string> calls;
  bool auto_start_rsp = true;  // PORT_StartInd answers RFCOMM_StartRsp(0)
  tPORT *listening = nullptr;  // what port_find_dlci_port returns
  std::vector<Bytes> data;     // PORT_DataInd payloads

  static PortRecorder *self;
  static void add(const char *f, ...) __attribute__((format(printf, 1, 2)));
  static const tPORT_UPCALL_OPS kOps;
};

inline PortRecorder *PortRecorder::self = nullptr;

inline void PortRecorder::add(const char *f, ...) {
  char s[160];
  va_list ap;
  va_start(ap, f);
  std::vsnprintf(s, sizeof(s), f, ap);
  va_end(ap);
  self->calls.emplace_back(s);
}

inline const tPORT_UPCALL_OPS PortRecorder::kOps = {
    [](tRFC_MCB *m) {
      add("StartInd");
      if (self->auto_start_rsp) RFCOMM_StartRsp(m, 0);
    },
    [](tRFC_MCB *, UINT16 r) { add("StartCnf %u", r); },
    [](tRFC_MCB *m) {
      add("CloseInd");
      rfc_release_multiplexer_channel(m);
    },
    [](tRFC_MCB *) { add("TimeOutCloseMux"); },
    [](tRFC_MCB *, UINT8 d, UINT16 mtu, UINT8 cl, UINT8 k) { add("ParNegInd dlci=%u mtu=%u cl=0x%02X k=%u", d, mtu, cl, k); },
    [](tRFC_MCB *, UINT8 d, UINT16 mtu, UINT8 cl, UINT8 k) { add("ParNegCnf dlci=%u mtu=%u cl=0x%02X k=%u", d, mtu, cl, k); },
    [](tRFC_MCB *, UINT8 d, UINT16 mtu) { add("DlcEstablishInd dlci=%u mtu=%u", d, mtu); },
    [](tRFC_MCB *, UINT8 d, UINT16 mtu, UINT16 r) { add("DlcEstablishCnf dlci=%u mtu=%u result=%u", d, mtu, r); },
    [](tRFC_MCB *, UINT8 d) { add("DlcReleaseInd dlci=%u", d); },
    [](tRFC_MCB *, UINT8 d, tPORT_STATE *s, UINT16 mask) { add("PortNegInd dlci=%u fc=0x%02X mask=0x%04X", d, s->fc_type, mask); },
    [](tRFC_MCB *, UINT8 d, tPORT_STATE *s, UINT16 r) { add("PortNegCnf dlci=%u fc=0x%02X result=%u", d, s ? s->fc_type : 0xFF, r); },
    [](tRFC_MCB *, UINT8 d, tPORT_CTRL *c) { add("ControlInd dlci=%u signals=0x%X fc=%u break=%u", d, c->modem_signal, c->fc, c->break_signal); },
    [](tRFC_MCB *, UINT8 d, tPORT_CTRL *c) { add("ControlCnf dlci=%u signals=0x%X fc=%u", d, c->modem_signal, c->fc); },
    [](tRFC_MCB *, UINT8 d, UINT8 s) { add("LineStatusInd dlci=%u status=0x%02X", d, s); },
    [](tRFC_MCB *, UINT8 d, BT_HDR *p) {
      add("DataInd dlci=%u len=%u", d, p->len);
      self->data.emplace_back(p->data + p->offset, p->data + p->offset + p->len);
      GKI_freebuf(p);
    },
    [](tRFC_MCB *, UINT8 d, BOOLEAN en) { add("FlowInd dlci=%u enable=%u", d, en); },
    [](UINT8 d) -> tPORT * {
      add("FindDlciPort dlci=%u", d);
      return self->listening;
    },
    [](tPORT *p, UINT8 r) {
      add("RfcClosed dlci=%u res=%u", p->dlci, r);
      p->p_mcb = nullptr;
    },
};

class RfcTest : public btm_test::BtmTest {
 public:
  using BtmTest::on_btu;
  using BtmTest::seconds;
  void SetUp() override {
    BtmTest::SetUp();
    l2c_ = std::make_unique<kit::FakeL2cap>();
    sec_ = std::make_unique<kit::FakeMxAccess>();
    PortRecorder::self = &rec_;
    PORT_SetUpcallOps(&PortRecorder::kOps);
    on_btu([] { RFCOMM_Init(); });
    rfc_cb.trace_level = 5;
    l2c_->take_calls();
    pools_ = pool_free();
  }
  void TearDown() override {
    on_btu([] {
      for (auto &p : rfc_cb.port) btu_stop_timer(&p.rfc_tle);
      for (auto &m : rfc_cb.rfc_mcb) rfc_release_multiplexer_channel(&m);
    });
    EXPECT_EQ(pool_free(), pools_);
    PORT_SetUpcallOps(nullptr);
    PortRecorder::self = nullptr;
    sec_.reset();
    l2c_.reset();
    BtmTest::TearDown();
  }

  static tL2CAP_CFG_INFO cfg(UINT16 mtu, UINT16 result = 0) {
    tL2CAP_CFG_INFO c{};
    c.result = result;
    c.mtu_present = mtu != 0;
    c.mtu = mtu;
    return c;
  }
  std::vector<std::string> calls() {
    std::vector<std::string> out;
    out.swap(rec_.calls);
    return out;
  }
  // L2CAP calls but the writes (their SDUs are read with sent()).
  std::vector<std::string> l2c_calls() {
    std::vector<std::string> out;
    for (auto &c : l2c_->take_calls())
      if (c.rfind("write ", 0) != 0) out.push_back(c);
    return out;
  }
  std::vector<Bytes> sent() { return l2c_->take_sdus(cid_); }
  tRFC_MCB *mcb() { return rfc_find_lcid_mcb(cid_); }

  // We open the session: a start request on a fresh block, L2CAP up, both
  // configurations, SABME, the peer's UA. Leaves state 5 with nothing recorded.
  tRFC_MCB *open_as_initiator(UINT16 peer_mtu = 1691) {
    tRFC_MCB *m = nullptr;
    on_btu([&] {
      m = rfc_alloc_multiplexer_channel(kPeer, TRUE);
      RFCOMM_StartReq(m);
    });
    cid_ = m->lcid;
    peer_.initiator = false;
    on_btu([&] {
      l2c_->connect_cfm(cid_, 0);
      l2c_->config_ind(cid_, cfg(peer_mtu));
      l2c_->config_cfm(cid_, cfg(0));
      l2c_->data(cid_, peer_.ua(0));
    });
    sent();
    l2c_calls();
    calls();
    return m;
  }
  // The peer opens the session to us: connection, configurations, SABME; our UA.
  tRFC_MCB *open_as_responder(UINT16 peer_mtu = 1691) {
    peer_.initiator = true;
    on_btu([&] {
      cid_ = l2c_->peer_connect(BT_PSM_RFCOMM, kPeer, 7);
      l2c_->config_ind(cid_, cfg(peer_mtu));
      l2c_->config_cfm(cid_, cfg(0));
      l2c_->data(cid_, peer_.sabme(0));
    });
    sent();
    l2c_calls();
    calls();
    return mcb();
  }
  // A port of the test's own holding `dlci` on the session, in DLC state `rfc_state`.
  tPORT *port_on(tRFC_MCB *m, UINT8 dlci, UINT8 rfc_state = RFC_STATE_CLOSED, int index = 0) {
    tPORT *p = &rfc_cb.port[index];
    p->inx = static_cast<UINT8>(index + 1);
    p->in_use = TRUE;
    p->state = PORT_STATE_OPENING;
    p->dlci = dlci;
    p->mtu = RFCOMM_MAX_MTU;
    p->peer_mtu = RFCOMM_DEFAULT_MTU;
    p->credit_rx_max = 9;
    p->rfc_state = rfc_state;
    GKI_init_q(&p->rx.queue);
    GKI_init_q(&p->tx.queue);
    if (m != nullptr) {
      p->p_mcb = m;
      m->port_inx[dlci] = p->inx;
    }
    return p;
  }
  void peer(const Bytes &frame) {
    on_btu([&] { l2c_->data(cid_, frame); });
  }

  std::unique_ptr<kit::FakeL2cap> l2c_;
  std::unique_ptr<kit::FakeMxAccess> sec_;
  PortRecorder rec_;
  Peer peer_;
  UINT16 cid_ = 0;
  std::vector<UINT16> pools_;
};

inline std::string hx(const Bytes &b) {
  std::string s;
  char t[4];
  for (size_t i = 0; i < b.size(); ++i) {
    std::snprintf(t, sizeof(t), i ? " %02X" : "%02X", b[i]);
    s += t;
  }
  return s;
}
inline std::vector<std::string> hxs(const std::vector<Bytes> &v) {
  std::vector<std::string> out;
  for (auto &b : v) out.push_back(hx(b));
  return out;
}

}  // namespace rfc_test
