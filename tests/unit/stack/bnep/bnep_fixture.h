// The BNEP and PAN tests' fixture: the device-manager fixture's stepped BTU task with the
// device up, the kit's fake L2CAP and scripted security check swapped in, BNEP initialised
// over them with its local address polled, and the GKI pools checked at the end.
// Callbacks are kept as lines.
#pragma once
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bnep_int.h"
#include "dm_fixture.h"
#include "fake_l2cap.h"
#include "fake_mx_access.h"
#include "kit_hex.h"

namespace bnep_test {

inline const BD_ADDR kLocal = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
inline const BD_ADDR kPeer = {0x00, 0x1B, 0xDC, 0x0F, 0x00, 0x01};
inline const BD_ADDR kOther = {0x00, 0x1B, 0xDC, 0x0F, 0x00, 0x02};
inline const BD_ADDR kThird = {0x00, 0x1B, 0xDC, 0x0F, 0x00, 0x03};
inline const BD_ADDR kBroadcast = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// Inline, so the sources that include this header share one list. The static callbacks below
// append to it, and SetUp empties it before each test.
inline std::vector<std::string> g_events;

// Keeps the last two bytes only, which is enough to tell the addresses above apart: kPeer gives
// "0001", kOther "0002" and kLocal "4455".
inline std::string addr(const UINT8 *a) {
  char b[20];
  std::snprintf(b, sizeof(b), "%02X%02X", a[4], a[5]);
  return b;
}

inline tBT_UUID uuid16(UINT16 v) {
  tBT_UUID u{};
  u.len = 2;
  u.uu.uuid16 = v;
  return u;
}

// An mtu of 0 means the option is absent, so cfg(0) is a plain acceptance with result 0, while
// cfg(1691) offers an MTU.
inline tL2CAP_CFG_INFO cfg(UINT16 mtu, UINT16 result = 0) {
  tL2CAP_CFG_INFO c{};
  c.result = result;
  c.mtu_present = mtu != 0;
  c.mtu = mtu;
  return c;
}

inline std::vector<UINT8> bytes(const std::string &hex) { return kit::unhex(hex); }

class BnepTest : public btm_test::BtmTest {
 protected:
  void SetUp() override {
    BtmTest::SetUp();
    device_up();
    cmds();
    l2_ = std::make_unique<kit::FakeL2cap>();
    mx_ = std::make_unique<kit::FakeMxAccess>();
    g_events.clear();
    // The setting is static and would otherwise carry over from the previous test.
    auto_answer = -1;
    on_btu([] { BNEP_Init(); });
    seconds(2);  // the local address poll
    // The baseline is taken after BNEP_Init and the poll, so buffers still held at this point do
    // not count as lost in TearDown.
    pools_ = pool_free();
  }
  void TearDown() override {
    // A test may end with connections open or frames queued. They are released on the BTU task
    // first, or their buffers would fail the pool comparison.
    on_btu([] {
      for (auto &b : bnep_cb.bcb)
        if (b.con_state != BNEP_STATE_IDLE) bnepu_release_bcb(&b);
    });
    EXPECT_EQ(pool_free(), pools_);
    mx_.reset();
    l2_.reset();
    BtmTest::TearDown();
  }

  // ---- A recording user of BNEP
  static inline int auto_answer = -1;  // >= 0: the connect indication is answered with it
  static void conn_ind(UINT16 h, BD_ADDR, tBT_UUID *rem, tBT_UUID *loc, BOOLEAN rc) {
    char b[80];
    std::snprintf(b, sizeof(b), "ind h=%u rem=%u:0x%X loc=%u:0x%X rc=%u", h, rem->len, bnep_uuid_chan(rem), loc->len,
                  bnep_uuid_chan(loc), rc);
    g_events.push_back(b);
    // Answered from inside the callback, after the "ind" line is stored, so that line precedes
    // whatever the answer triggers.
    if (auto_answer >= 0) BNEP_ConnectResp(h, static_cast<UINT16>(auto_answer));
  }
  static void conn_state(UINT16 h, BD_ADDR a, UINT16 r, BOOLEAN rc) {
    g_events.push_back("state h=" + std::to_string(h) + " " + addr(a) + " r=" + std::to_string(r) +
                       " rc=" + std::to_string(rc));
  }
  static void data_ind(UINT16 h, UINT8 *src, UINT8 *dst, UINT16 proto, UINT8 *p, UINT16 len, BOOLEAN ext) {
    char b[60];
    std::snprintf(b, sizeof(b), "data h=%u %s>%s 0x%04X ext=%u ", h, addr(src).c_str(), addr(dst).c_str(), proto, ext);
    // The payload is appended outside the fixed buffer, so its length is not limited by b. Its
    // bytes are copied, so the line outlives the received buffer.
    g_events.push_back(b + kit::hex(std::vector<UINT8>(p, p + len), ""));
  }
  static void flow(UINT16 h, UINT16 ev) { g_events.push_back("flow h=" + std::to_string(h) + " " + std::to_string(ev)); }
  // n counts bytes, not ranges: one protocol range gives "n=4 08000800". With a null p the line
  // ends after n.
  static void filt(const char *what, UINT16 h, BOOLEAN ind, UINT16 r, UINT16 n, UINT8 *p) {
    char b[60];
    std::snprintf(b, sizeof(b), "%s h=%u ind=%u r=%u n=%u", what, h, ind, r, n);
    g_events.push_back(b + (p ? " " + kit::hex(std::vector<UINT8>(p, p + n), "") : std::string()));
  }
  static void pfilt(UINT16 h, BOOLEAN ind, UINT16 r, UINT16 n, UINT8 *p) { filt("pfilt", h, ind, r, n, p); }
  static void mfilt(UINT16 h, BOOLEAN ind, UINT16 r, UINT16 n, UINT8 *p) { filt("mfilt", h, ind, r, n, p); }

  void register_user(bool with_ind = true) {
    tBNEP_REGISTER reg{with_ind ? conn_ind : nullptr, conn_state, data_ind, nullptr, flow, pfilt, mfilt};
    UINT16 r = 99;
    on_btu([&] { r = BNEP_Register(&reg); });
    ASSERT_EQ(r, BNEP_SUCCESS);
    // Drops the L2CAP calls recorded so far, so a test sees only those it causes itself.
    l2_->take_calls();
  }

  // An outgoing connection up to the setup request (security granted); its handle, *cid.
  UINT16 open_out(UINT16 *cid, UINT16 local = 0x1115, UINT16 remote = 0x1116, const UINT8 *peer = kPeer) {
    tBT_UUID s = uuid16(local), d = uuid16(remote);
    UINT16 h = 0;
    UINT16 r = 99;
    // Handles count from 1: handle 1 has its control block, and so its channel id, in bcb[0].
    on_btu([&] { r = BNEP_Connect(peer, &s, &d, &h); });
    EXPECT_EQ(r, BNEP_SUCCESS);
    *cid = bnep_cb.bcb[h - 1].l2cap_cid;
    // The channel needs the connect confirmation and then configuration in both directions: the
    // peer's request with its MTU, and its acceptance of ours.
    on_btu([&] {
      l2_->connect_cfm(*cid, 0);
      l2_->config_ind(*cid, cfg(1691));
      l2_->config_cfm(*cid, cfg(0));
    });
    return h;
  }
  // A connection we opened, set up and up; its handle.
  UINT16 connected_out(UINT16 *cid, const UINT8 *peer = kPeer) {
    UINT16 h = open_out(cid, 0x1115, 0x1116, peer);
    // Control packet 01, setup response 02, result 0000: the peer accepts, and the connection is
    // up.
    peer_sends(*cid, "01020000");
    // Taken separately because clear() leaves sent SDUs in the fake.
    sdus(*cid);
    clear();
    return h;
  }
  // A connection the peer opened; the setup request is answered by auto_answer.
  UINT16 connected_in(UINT16 *cid, const std::string &setup = "0101021115 1116", const UINT8 *peer = kPeer) {
    on_btu([&] {
      *cid = l2_->peer_connect(BNEP_PSM, peer, 3);
      l2_->config_ind(*cid, cfg(1691));
      l2_->config_cfm(*cid, cfg(0));
    });
    // The default setup is a request (0101) with two-byte UUIDs, destination 1115 and source 1116.
    // With auto_answer at -1 it stays unanswered. Events and SDUs are kept for the test to check.
    peer_sends(*cid, setup);
    tBCB *p = bnepu_find_bcb_by_cid(*cid);
    // 0 when no control block has this channel any more.
    UINT16 h = p ? p->handle : 0;
    return h;
  }
  void peer_sends(UINT16 cid, const std::string &hex) {
    on_btu([&] { l2_->data(cid, bytes(hex)); });
  }
  // Taking empties the fake's list, so each call returns only the frames sent since the last one,
  // and a bare call discards them.
  std::vector<std::string> sdus(UINT16 cid) {
    std::vector<std::string> v;
    for (auto &s : l2_->take_sdus(cid)) v.push_back(kit::hex(s, ""));
    return v;
  }
  void clear() {
    g_events.clear();
    l2_->take_calls();
    mx_->take_calls();
  }

  std::unique_ptr<kit::FakeL2cap> l2_;
  std::unique_ptr<kit::FakeMxAccess> mx_;
  std::vector<UINT16> pools_;
};

}  // namespace bnep_test
