// L2CAP's reassembly checks on an HCI-side thread while a BTU-side thread brings a link up
// and releases it again and again: two real threads with no lock between them but what the
// code takes, as on the phone. Built in every tree; scripts/test also runs it under the
// thread sanitizer, which reports any access of one thread to the other's state.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "btm_int.h"
#include "btu.h"
#include "btu_int.h"
#include "gki.h"
#include "gki_int.h"
#include "kit_wait.h"
#include "l2c_hci_rx.h"
#include "l2c_int.h"
#include "platform_tree.h"

namespace {

void drop(BT_HDR *p_msg, UINT16) { GKI_freebuf(p_msg); }
constexpr tBTU_HCI_TRANSPORT kDropTransport = {drop, [] {}};

constexpr UINT16 kToggled = 0x0001;  // the link that comes and goes
constexpr UINT16 kSteady = 0x0002;   // a link that stays up all the time
constexpr UINT16 kCid = 0x0040;
constexpr UINT16 kPduLen = 300;                        // L2CAP payload of each PDU
constexpr UINT16 kFragLens[] = {100, 100, kPduLen + 4 - 200};  // start, continuation, continuation
constexpr int kPdusPerHandle = 3000;
constexpr int kMinLinkCycles = 100;

std::vector<UINT16> pools() {
  std::vector<UINT16> v;
  for (UINT8 i = 0; i < GKI_NUM_FIXED_BUF_POOLS; ++i) v.push_back(GKI_poolfreecount(i));
  return v;
}

tL2C_LCB *link_up(UINT16 handle) {
  BD_ADDR a = {0x00, 0x1B, 0xDC, 0x00, 0x00, static_cast<UINT8>(handle)};
  tL2C_LCB *l = l2cu_allocate_lcb(a, FALSE);
  if (l == nullptr) return nullptr;
  l->handle = handle;
  l->link_state = LINK_CONNECTED;
  l2c_link_publish_handles();  // as the link's Connection Complete does
  return l;
}

// Byte i of the payload of PDU n of a handle: n in the first two, then a pattern of both,
// so that a delivered PDU shows whose it is and that no fragment of another got into it.
UINT8 payload_byte(UINT16 handle, int n, int i) {
  if (i < 2) return static_cast<UINT8>(n >> (8 * i));
  return static_cast<UINT8>(handle * 31 + n * 7 + i);
}

class ReassemblyThreads : public ::testing::Test {
 protected:
  void SetUp() override {
    GKI_init();
    ZOR_Init();
    btu_hcif_set_transport(&kDropTransport);
    l2c_init();
    l2cb.l2cap_trace_level = 0;
    l2c_link_processs_num_bufs(8);
    btm_cb.devcb.state = BTM_DEV_STATE_READY;
    GKI_init_q(&to_btu_);
    before_ = pools();
  }
  void TearDown() override { btu_hcif_set_transport(nullptr); }

  // One fragment through the checks as the H4 receiver runs them: header first, then the
  // payload into the buffer the start check gives, then the end check. Complete PDUs go to
  // the BTU side's queue (the mailbox in the daemon).
  void fragment(UINT16 handle, bool start, int n, int part) {
    // As the H4 receiver does, a fragment waits for the BTU side to free a buffer.
    BT_HDR *p = nullptr;
    ASSERT_TRUE(freed_.wait([&] { return (p = static_cast<BT_HDR *>(GKI_getpoolbuf(HCI_ACL_POOL_ID))) != nullptr; }));
    p->event = BT_MSG_ACL_IN;
    p->offset = 0;
    p->layer_specific = 0;
    const UINT16 len = kFragLens[part];
    UINT8 *w = p->data;
    UINT16_TO_STREAM(w, static_cast<UINT16>(handle | (start ? 0x2000 : 0x1000)));
    UINT16_TO_STREAM(w, len);
    p->len = 4;
    p = l2cap_link_chk_pkt_start(p);
    if (p == nullptr) return;  // dropped: a continuation whose PDU went with its link
    int at = -4;  // position in the PDU's payload, after the 4-byte basic header
    for (int k = 0; k < part; ++k) at += kFragLens[k];
    for (UINT16 i = 0; i < len; ++i, ++at) {
      UINT8 b = at >= 0 ? payload_byte(handle, n, at)
                        : static_cast<UINT8>((at < -2 ? kPduLen : kCid) >> (8 * ((at + 4) % 2)));
      p->data[p->offset + p->len++] = b;
    }
    if (l2cap_link_chk_pkt_end()) GKI_enqueue(&to_btu_, p);
  }

  void hci_side() {
    struct Done {
      std::atomic<bool> &d;
      ~Done() { d = true; }
    } done{hci_done_};
    for (int n = 0; n < kPdusPerHandle && !HasFatalFailure(); ++n)
      for (int part = 0; part < 3; ++part)
        for (UINT16 h : {kToggled, kSteady}) fragment(h, part == 0, n, part);
    // A last fragment lets the checks drop a partial PDU whose link has gone meanwhile.
    fragment(kSteady, true, kPdusPerHandle, 0);
    fragment(kSteady, false, kPdusPerHandle, 1);
    fragment(kSteady, false, kPdusPerHandle, 2);
  }

  // Takes what the HCI side passed on: every PDU of the steady link whole and its own;
  // of the toggled link whole PDUs, or single fragments passed on while it was no link.
  void take_pdus() {
    while (auto *p = static_cast<BT_HDR *>(GKI_dequeue(&to_btu_))) {
      const UINT8 *q = p->data + p->offset;
      UINT16 handle = static_cast<UINT16>((q[0] | (q[1] << 8)) & 0x0FFF);
      bool whole = p->len == 4 + 4 + kPduLen && (q[4] | (q[5] << 8)) == kPduLen;
      if (whole) {
        int n = q[8] | (q[9] << 8);
        for (int i = 0; i < kPduLen && whole; ++i) whole = q[8 + i] == payload_byte(handle, n, i);
      }
      if (whole && handle == kSteady) ++steady_;
      else if (!whole && (handle != kToggled || p->len > 4 + kFragLens[2])) ++bad_;
      freed_.update([&] { GKI_freebuf(p); });
    }
  }

  void btu_side() {
    // The link comes and goes for as long as the HCI side sends.
    for (int c = 0; c < kMinLinkCycles || !hci_done_; ++c) {
      tL2C_LCB *l = link_up(kToggled);
      ASSERT_NE(l, nullptr);
      take_pdus();
      l2cu_release_lcb(l);  // publishes that the handle is gone
      take_pdus();
    }
  }

  std::vector<UINT16> before_;
  tGKI_QUEUE to_btu_;
  kit::Signal freed_;  // the BTU side freed a buffer
  std::atomic<bool> hci_done_{false};
  int steady_ = 0, bad_ = 0;  // read after both threads are joined
};

TEST_F(ReassemblyThreads, LinkReleasedWhilePdusAreHalfBuilt) {
  PlatformTree tree;
  // The steady link is up before the threads start (its fragments all count).
  ASSERT_NE(link_up(kSteady), nullptr);
  kit::Signal gate;
  bool go = false;
  auto wait_go = [&] { return gate.wait([&] { return go; }); };
  std::thread btu([&] {
    if (wait_go()) btu_side();
  });
  std::thread hci([&] {
    if (wait_go()) hci_side();
  });
  gate.update([&] { go = true; });
  btu.join();
  hci.join();
  take_pdus();
  // Every PDU of the steady link came through whole; none of either link was mixed up.
  EXPECT_EQ(bad_, 0);
  EXPECT_EQ(steady_, kPdusPerHandle + 1);
  // The toggled link is gone; its partial PDU, if any, goes at the next fragment.
  for (auto &l : l2cb.lcb_pool)
    if (l.in_use) l2cu_release_lcb(&l);
  fragment(kToggled, true, 0, 0);
  while (void *p = GKI_dequeue(&to_btu_)) GKI_freebuf(p);
  EXPECT_EQ(pools(), before_);
  EXPECT_EQ(gki_cb.com.exception_count.load(), 0u);
}

}  // namespace
