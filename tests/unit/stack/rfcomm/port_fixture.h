// The port layer's fixture: the RFCOMM fixture with the real port layer in place of the
// recorder, a user that records each management result and event, and the conversations
// that bring a client or server port up against the scripted peer.
#pragma once
#include <functional>

#include "rfc_fixture.h"

namespace rfc_test {

using Strings = std::vector<std::string>;

inline std::string ev_names(UINT32 e) {
  static const char *const kNames[] = {"RX_DATA",   "RX_FLAG",  "TX_EMPTY",   "CTS_CHANGE", "DSR_CHANGE",
                                       "DCD_CHANGE", "BREAK",   "LINE_ERROR", "RING",       "CONNECTED",
                                       "CTS_ON",    "DSR_ON",   "DCD_ON",     "OVERRUN",    "TX_DATA",
                                       "CONNECT_FAILED", "FLOW_CHANGE", "FLOW_ON"};
  std::string s;
  for (int i = 0; i < 18; ++i) {
    if (!(e & (1u << i))) continue;
    if (!s.empty()) s += '|';
    s += kNames[i];
  }
  return s;
}

// What the port's user heard: "mgmt H CODE", "ev H NAMES".
struct PortUser {
  static inline Strings heard;
  static void mgmt(UINT32 code, UINT16 h) { heard.push_back("mgmt " + std::to_string(h) + " " + std::to_string(code)); }
  static void ev(UINT32 e, UINT16 h) { heard.push_back("ev " + std::to_string(h) + " " + ev_names(e)); }
};

class PortTest : public RfcTest {
 public:
  void SetUp() override {
    RfcTest::SetUp();
    PORT_SetUpcallOps(nullptr);
    PortUser::heard.clear();
  }
  void TearDown() override {
    // Whatever a test left queued goes back to the pools, as a release would.
    on_btu([] {
      for (auto &p : rfc_cb.port) {
        for (tGKI_QUEUE *q : {&p.tx.queue, &p.rx.queue})
          while (!GKI_queue_is_empty(q)) GKI_freebuf(GKI_dequeue(q));
      }
    });
    RfcTest::TearDown();
  }
  // A clean slate between the cases of one test: every port and session gone at once.
  void reset_all() {
    on_btu([] {
      for (auto &p : rfc_cb.port) {
        btu_stop_timer(&p.rfc_tle);
        for (tGKI_QUEUE *q : {&p.tx.queue, &p.rx.queue})
          while (!GKI_queue_is_empty(q)) GKI_freebuf(GKI_dequeue(q));
        p = tPORT{};
      }
      for (auto &m : rfc_cb.rfc_mcb) rfc_release_multiplexer_channel(&m);
    });
    sent();
    l2c_calls();
    heard();
  }
  Strings heard() {
    Strings out;
    out.swap(PortUser::heard);
    return out;
  }
  tPORT *port(UINT16 h) { return &rfc_cb.port[h - 1]; }

  // A port with the recording user and every event in its mask; the result in *rc.
  UINT16 create(UINT8 scn, BOOLEAN server, UINT16 uuid = 0x1101, UINT16 mtu = 0, int *rc = nullptr,
                const BD_ADDR addr = kPeer) {
    UINT16 h = 0xFFFF;
    int r = 0;
    on_btu([&] {
      r = RFCOMM_CreateConnection(uuid, scn, server, mtu, server ? PORT_BD_ANY : addr, &h, PortUser::mgmt);
      if (r == PORT_SUCCESS) {
        PORT_SetEventCallback(h, PortUser::ev);
        PORT_SetEventMask(h, PORT_MASK_ALL);
      }
    });
    if (rc != nullptr) *rc = r;
    return h;
  }

  // Our session m, its L2CAP connect sent, comes up: confirmed, configured, SABME answered.
  void session_up(tRFC_MCB *m) {
    cid_ = m->lcid;
    peer_.initiator = false;
    on_btu([&] {
      l2c_->connect_cfm(cid_, 0);
      l2c_->config_ind(cid_, cfg(1691));
      l2c_->config_cfm(cid_, cfg(0));
      l2c_->data(cid_, peer_.ua(0));
    });
  }

  // Our client port on channel scn: the session (if new), PN answered with (cl, mtu, k),
  // SABME/UA, and MSC both ways. Leaves the frames and what the user heard unread.
  UINT16 open_client(UINT8 scn, UINT16 uuid = 0x1101, UINT16 mtu = 0, UINT8 cl = 0xE0, UINT16 peer_mtu = 1685,
                     UINT8 k = 7, const std::function<void(UINT16)> &before_open = nullptr) {
    const UINT16 h = create(scn, FALSE, uuid, mtu);
    if (before_open) before_open(h);
    tRFC_MCB *m = port(h)->p_mcb;
    if (m->state != RFC_MX_STATE_CONNECTED) session_up(m);
    const UINT8 dlci = port(h)->dlci;
    peer(peer_.mx(Peer::pn(dlci, false, cl, peer_mtu, k)));
    peer(peer_.ua(dlci));
    if (uuid != 0x1103 && uuid != 0x1111) {
      peer(peer_.mx(Peer::msc(dlci, false, 0x8D)));
      peer(peer_.mx(Peer::msc(dlci, true, 0x8D)));
    }
    return h;
  }

  // Our server port on channel scn, opened by the peer as the session's initiator with a
  // PN of (cl, mtu, k), SABME, and MSC both ways.
  UINT16 open_server(UINT8 scn, UINT8 cl = 0xF0, UINT16 peer_mtu = 1685, UINT8 k = 7, UINT16 mtu = 0) {
    const UINT16 h = create(scn, TRUE, 0x1101, mtu);
    if (mcb() == nullptr || mcb()->state != RFC_MX_STATE_CONNECTED) open_as_responder();
    const UINT8 dlci = static_cast<UINT8>(scn * 2);
    peer(peer_.mx(Peer::pn(dlci, true, cl, peer_mtu, k)));
    peer(peer_.sabme(dlci));
    peer(peer_.mx(Peer::msc(dlci, true, 0x8D)));
    peer(peer_.mx(Peer::msc(dlci, false, 0x8D)));
    return h;
  }

  // A data frame from the peer on dlci with the given bytes (a credit octet when >= 0).
  void data(UINT8 dlci, const Bytes &b, int credit = -1) { peer(peer_.uih(dlci, b, credit)); }
  Bytes pattern(size_t n, UINT8 seed = 0) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<UINT8>(seed + i * 7);
    return b;
  }
};

}  // namespace rfc_test
