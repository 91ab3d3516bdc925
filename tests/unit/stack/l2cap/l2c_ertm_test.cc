// Enhanced retransmission and streaming channels over the device-manager fixture, talking
// to the kit's ERTM peer (its own frame builders, parser and FCS through Boost.CRC). Each
// test reads as a conversation: the peer sends X, we answer Y; timers run by ticks.
#include <gtest/gtest.h>

#include <boost/crc.hpp>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "btu_int.h"
#include "dm_fixture.h"
#include "l2c_api.h"
#include "l2c_ertm_peer.h"
#include "l2c_int.h"
#include "l2c_peer.h"

using namespace btm_test;
namespace p = kit::l2c;
namespace e = kit::ertm;

namespace {

const BD_ADDR kPeer = {0x00, 0x1B, 0xDC, 0x01, 0x02, 0x03};
const UINT8 kPeerFeatures[8] = {0xFF, 0xFF, 0x8F, 0xFE, 0x9B, 0xFF, 0x59, 0x83};
constexpr UINT16 kH = 0x0001;
constexpr UINT16 kPsm = 0x1001;
constexpr UINT16 kCid = 0x0040;      // ours
constexpr UINT16 kPeerCid = 0x0070;  // the peer's

// What the owner callbacks saw, in order of arrival. It is global because the callbacks are plain
// functions with no context pointer; SetUp() replaces it, and open() clears only ev.
struct Record {
  std::vector<e::Bytes> sdus;
  std::vector<UINT16> tx_complete;
  std::vector<std::string> ev;
} g;

// Left empty because the fixture answers the connection itself with L2CA_ErtmConnectRsp, which
// lets it pass the mode wishes.
void ci_cb(BD_ADDR, UINT16, UINT16, UINT8) {}
void cc_cb(UINT16, UINT16) {}
// Gives no answer here: the test calls L2CA_ConfigRsp when it wants to, so it controls the order
// of the configuration steps.
void cfgi_cb(UINT16, tL2CAP_CFG_INFO *) {}
void cfgc_cb(UINT16, tL2CAP_CFG_INFO *c) { g.ev.push_back("cfgc " + std::to_string(c->result)); }
void di_cb(UINT16, BOOLEAN ack) { g.ev.push_back("di " + std::to_string(ack)); }
void dc_cb(UINT16, UINT16 r) { g.ev.push_back("dc " + std::to_string(r)); }
// The owner receives the buffer and must free it, or the pool comparison in TearDown() fails. The
// payload starts at data + offset, so it is copied from there.
void data_cb(UINT16, BT_HDR *b) {
  g.sdus.emplace_back(b->data + b->offset, b->data + b->offset + b->len);
  GKI_freebuf(b);
}
void txc_cb(UINT16, UINT16 n) { g.tx_complete.push_back(n); }
const tL2CAP_APPL_INFO kApp = {ci_cb,   cc_cb,   nullptr, cfgi_cb, cfgc_cb, di_cb,
                               dc_cb,   nullptr, data_cb, nullptr, txc_cb};

// Settings for open(). Many tests rely on the defaults: window 10 decides how many frames go out
// before an acknowledgement, and MPS 1000 decides where an SDU is cut.
struct Chan {
  UINT8 mode = L2CAP_FCR_ERTM_MODE;
  UINT8 our_win = 10, peer_win = 10, max_tx = 3;
  UINT16 our_mps = 1000, peer_mps = 1000;
  int our_fcs = -1, peer_fcs = -1;  // -1 no option, else its value
  UINT16 peer_mtu = 3000;
  UINT8 user_rx_pool = 0xFF;
};

// The same n and seed give the same bytes, since std::mt19937 has a fixed sequence. Failures can
// therefore be repeated.
e::Bytes bytes(size_t n, unsigned seed) {
  e::Bytes b(n);
  std::mt19937 r(seed);
  for (auto &x : b) x = static_cast<UINT8>(r());
  return b;
}

class Ertm : public BtmTest {
 protected:
  void SetUp() override {
    BtmTest::SetUp();
    // Must come before any traffic, since fresh() also passes through here and a table row must
    // not see the events of the row before.
    g = Record{};
    device_up();
    on_btu([] {
      l2c_link_processs_num_bufs(100);
      L2CA_SetTraceLevel(5);
      // Channels here need no security: service-level mode, a peer whose name is known.
      btm_cb.security_mode = BTM_SEC_MODE_SERVICE;
      BTM_SecAddDevice(kPeer, nullptr, "peer", nullptr, nullptr, nullptr, 0, 0);
    });
    seconds(0);
    // Taken after the device and its security record are set up, so buffers that set-up keeps are
    // not counted as lost. TearDown() compares against this snapshot.
    pools_ = pool_free();
  }
  void TearDown() override {
    // Links still in use are released first, then packets still parked in rcv_hold_q are freed.
    // Both would otherwise hold buffers and upset the count below.
    on_btu([] {
      for (auto &l : l2cb.lcb_pool)
        if (l.in_use) l2cu_release_lcb(&l);
      while (void *b = GKI_dequeue(&l2cb.rcv_hold_q)) GKI_freebuf(b);
    });
    acl();
    cmds();
    seconds(0);
    EXPECT_EQ(pool_free(), pools_);  // every buffer of the test is back
    BtmTest::TearDown();
  }
  void sig(const p::Bytes &b) { peer_pdu(kH, 0x0001, b); }
  // Null once the channel has been released, which some tests use as proof of a disconnection.
  tL2C_CCB *ccb() { return l2cu_find_ccb_by_cid(nullptr, kCid); }
  // The PSM, registered with no security asked either way.
  static void register_psm() {
    L2CA_Register(kPsm, &kApp);
    BTM_SetSecurityLevel(FALSE, "l2c", 1, BTM_SEC_NONE, kPsm, BTM_SEC_PROTO_L2CAP, 0);
    BTM_SetSecurityLevel(TRUE, "l2c", 1, BTM_SEC_NONE, kPsm, BTM_SEC_PROTO_L2CAP, 0);
  }

  // An incoming channel, configured both ways, OPEN in c.mode.
  void open(const Chan &c) {
    // Kept before anything is built, because fcs(), and through it I(), S() and frames(), reads
    // the FCS settings from c_.
    c_ = c;
    on_btu([] { register_psm(); });
    connect(kPeer, kH, false, kPeerFeatures);
    cmds();
    // The stack asks for the peer's features once the link is up. The response must carry the
    // identifier of that request, so it is picked from what was sent.
    UINT8 info_id = 0;
    for (auto &a : acl())
      for (auto &s : p::split(a.bytes)) info_id = s.id;
    // 0xB8 has the feature bits for ERTM (0x08), streaming (0x10) and the FCS option (0x20) set,
    // so neither mode is ruled out by the peer.
    sig(p::info_rsp_features(info_id, 0xB8));
    sig(p::conn_req(2, kPsm, kPeerCid));
    tL2CAP_ERTM_INFO info{c.mode, static_cast<UINT8>(L2CAP_FCR_CHAN_OPT_BASIC | L2CAP_FCR_CHAN_OPT_ERTM | L2CAP_FCR_CHAN_OPT_STREAM),
                          c.user_rx_pool, 0xFF, 0xFF, 0xFF};
    on_btu([&] {
      L2CA_ErtmConnectRsp(kPeer, 2, kCid, 0, 0, &info);
      tL2CAP_CFG_INFO q{};
      q.fcr_present = TRUE;
      // The order is mode, window, max transmit, retransmission time-out, monitor time-out and
      // MPS. The time-outs in milliseconds are the ones the timer tests count out in ticks.
      q.fcr = {c.mode, c.our_win, c.max_tx, 2000, 12000, c.our_mps};
      if (c.our_fcs >= 0) {
        q.fcs_present = TRUE;
        q.fcs = static_cast<UINT8>(c.our_fcs);
      }
      ASSERT_TRUE(L2CA_ConfigReq(kCid, &q));
    });
    // The output may hold other signalling, such as the connection response, so only a
    // configuration request (code 0x04) supplies the identifier the peer's answer has to repeat.
    UINT8 cfg_id = 0;
    for (auto &a : acl())
      for (auto &s : p::split(a.bytes))
        if (s.code == 0x04) cfg_id = s.id;
    // The peer's half: its MTU, window and MPS limit what we send. The FCS option (0x05) is added
    // only when peer_fcs is not -1, since leaving it out differs from asking for a value.
    p::Bytes opts = p::cat({p::opt_mtu(c.peer_mtu), p::opt_fcr(c.mode, c.peer_win, c.max_tx, 0, 0, c.peer_mps)});
    if (c.peer_fcs >= 0) opts = p::cat({opts, p::opt_raw(0x05, {static_cast<UINT8>(c.peer_fcs)})});
    sig(p::cfg_req(3, kCid, 0, opts));
    // Stands in for the empty cfgi_cb. The peer's request stays unanswered until the owner accepts
    // it.
    on_btu([] {
      tL2CAP_CFG_INFO r{};
      L2CA_ConfigRsp(kCid, &r);
    });
    // Accepts our own request. With both directions agreed the channel can become OPEN, which is
    // checked next.
    sig(p::cfg_rsp(cfg_id, kCid, 0, 0, p::opt_fcr(c.mode, c.our_win, c.max_tx, 2000, 12000, c.our_mps)));
    acl();
    on_btu([&] {
      ASSERT_NE(ccb(), nullptr);
      ASSERT_EQ(ccb()->chan_state, CST_OPEN);
      ASSERT_EQ(ccb()->peer_cfg.fcr.mode, c.mode);
    });
    // Drops the events of the configuration, so tests can compare ev exactly, as in "di 0" alone
    // after a disconnection.
    g.ev.clear();
  }
  // A new stack for the next row of a table.
  void fresh() {
    // Goes through the complete TearDown(), so the buffer count is checked for each row too.
    // sig_seen_ is cleared by hand because SetUp() does not touch it.
    TearDown();
    SetUp();
    sig_seen_.clear();
  }
  // The FCS goes away only if both sides sent the option with value 0. With -1 on either side no
  // such wish was made and the FCS stays, so -1/0 still gives true.
  bool fcs() const { return !(c_.our_fcs == 0 && c_.peer_fcs == 0); }
  // What the stack sent on the channel since the last call; the controller's credits return.
  std::vector<e::Frame> frames(std::vector<e::Bytes> *raw = nullptr) {
    std::vector<e::Frame> out;
    UINT16 credits = 0;
    for (auto &a : acl()) {
      // A PDU sent in several ACL segments used one controller buffer for each, so that many are
      // given back, and at least one. Without their return the stack would in the end stop
      // sending.
      credits = static_cast<UINT16>(credits + std::max<UINT16>(1, a.segments));
      // Skips the 4-byte ACL header. The PDU then starts with the L2CAP length, and the CID stands
      // at offset 2.
      e::Bytes pdu(a.bytes.begin() + 4, a.bytes.end());
      // Anything not addressed to the peer's CID is taken as signalling. Its codes are kept for
      // disconnected() rather than returned as frames.
      if (e::get16(pdu, 2) != kPeerCid) {
        for (auto &s : p::split(a.bytes)) sig_seen_.push_back(s.code);
        continue;
      }
      if (raw) raw->push_back(pdu);
      out.push_back(e::parse(pdu, fcs()));
    }
    // Credits go back after the loop, so whatever this releases is seen by the next call, not by
    // this one.
    if (credits) completed(kH, credits);
    return out;
  }
  void in(const e::Bytes &info) { peer_pdu(kH, kCid, info); }
  // One tick is 100 ms, so ticks(20) covers the 2000 ms retransmission time-out. Ticks run one at
  // a time, letting the tasks handle each expiry before time moves on.
  void ticks(int n) {
    for (int i = 0; i < n; ++i) ASSERT_TRUE(kit::tick({btu_.get(), appl_.get()}, 1));
  }
  // The buffer passes to the stack with L2CA_DataWrite and must not be used afterwards.
  // L2CAP_MIN_OFFSET leaves room in front for the headers. The payload must fit a buffer of the
  // chosen pool, so longer SDUs need another pool than the default.
  void write(const e::Bytes &b, UINT8 pool = HCI_ACL_POOL_ID) {
    auto *buf = static_cast<BT_HDR *>(GKI_getpoolbuf(pool));
    ASSERT_NE(buf, nullptr);
    buf->offset = L2CAP_MIN_OFFSET;
    buf->len = static_cast<UINT16>(b.size());
    std::memcpy(buf->data + buf->offset, b.data(), b.size());
    on_btu([&] { L2CA_DataWrite(kCid, buf); });
  }

 public:
  // Builds a frame as the peer would send it on the open channel, with or without FCS as
  // negotiated. sdu_len is the announced SDU length for a start frame. Public, because the table
  // lambdas in BadPeerInput reach it through an Ertm reference, which protected access would not
  // allow.
  e::Bytes I(uint8_t tx, uint8_t req, e::Sar sar = e::kUnseg, const e::Bytes &pl = {1, 2, 3}, bool f = false,
             int sdu_len = -1) {
    return e::iframe(kCid, tx, req, sar, pl, f, sdu_len, fcs());
  }
  e::Bytes S(e::Sup fn, uint8_t req, bool poll = false, bool fin = false) {
    return e::sframe(kCid, fn, req, poll, fin, fcs());
  }

 protected:
  bool logged(const std::string &text) {
    for (auto &l : tree_.log_lines())
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
  // Looks for a disconnection request (code 0x06) among the codes frames() has collected. Call
  // frames() first, or a request just sent is not seen.
  bool disconnected() {
    bool d = false;
    for (UINT8 c : sig_seen_) d |= c == 0x06;
    return d;
  }
  Chan c_;
  std::vector<UINT8> sig_seen_;
  std::vector<UINT16> pools_;
};

// The names are indexed by the two-bit supervisory function: 0 RR, 1 REJ, 2 RNR, 3 SREJ. Example:
// SREJ with ReqSeq 6 and no flags becomes "SREJ 6".
std::string sup(const e::Frame &f) {
  static const char *n[] = {"RR", "REJ", "RNR", "SREJ"};
  return std::string(n[f.fn]) + " " + std::to_string(f.req_seq) + (f.p ? " P" : "") + (f.f ? " F" : "");
}
std::vector<std::string> sups(const std::vector<e::Frame> &fs) {
  std::vector<std::string> v;
  for (auto &f : fs)
    if (f.s) v.push_back(sup(f));
  return v;
}
std::vector<int> txseqs(const std::vector<e::Frame> &fs) {
  std::vector<int> v;
  for (auto &f : fs)
    if (!f.s) v.push_back(f.tx_seq);
  return v;
}

// ---- Transmit

TEST_F(Ertm, SduOf2500AtMps1000GoesAsStartContinuationEnd) {
  open({});
  e::Bytes sdu = bytes(2500, 1);
  // Uses pool 4 so that the header, the offset and 2500 bytes fit in one buffer. The peer's MPS of
  // 1000 then cuts it into 1000, 1000 and 500.
  write(sdu, GKI_POOL_ID_4);
  auto fs = frames();
  ASSERT_EQ(fs.size(), 3u);
  struct {
    uint8_t sar;
    size_t len;
  } want[] = {{e::kStart, 1000}, {e::kCont, 1000}, {e::kEnd, 500}};
  e::Bytes joined;
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(fs[i].ok && fs[i].fcs_ok) << i;
    EXPECT_EQ(fs[i].tx_seq, i);
    EXPECT_EQ(fs[i].sar, want[i].sar);
    EXPECT_EQ(fs[i].payload.size(), want[i].len);
    joined.insert(joined.end(), fs[i].payload.begin(), fs[i].payload.end());
  }
  // The start frame announces the length of the whole SDU. Its two length bytes are not part of
  // the 1000 payload bytes checked above.
  EXPECT_EQ(fs[0].sdu_len, 2500);
  EXPECT_EQ(joined, sdu);
  // One acknowledgement for all three completes the SDU: nothing left, so 0xFFFF.
  in(S(e::kRR, 3));
  EXPECT_EQ(g.tx_complete, std::vector<UINT16>{0xFFFF});
  on_btu([&] { EXPECT_EQ(ccb()->fcrb.unacked_q.count, 0); });
}

TEST_F(Ertm, FullWindowWaitsThenRnrStopsAndRrResendsAll) {
  open({});
  // Twelve SDUs against a window of 10: TxSeq 0 to 9 go out and two SDUs wait for an
  // acknowledgement.
  for (int i = 0; i < 12; ++i) write(bytes(20, i));
  EXPECT_EQ(txseqs(frames()), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  in(S(e::kRR, 2));  // two acknowledged: two more go
  EXPECT_EQ(txseqs(frames()), (std::vector<int>{10, 11}));
  // RNR 4 still acknowledges 2 and 3, so the window has room for two frames. The write below stays
  // queued because the peer is busy, not because the window is full.
  in(S(e::kRNR, 4));
  on_btu([&] {
    EXPECT_TRUE(ccb()->fcrb.remote_busy);
    EXPECT_FALSE(ccb()->fcrb.ertm_timer.in_use);  // a busy peer is not timed
  });
  write(bytes(20, 99));
  EXPECT_TRUE(frames().empty());
  in(S(e::kRR, 4));  // not busy any more: everything unacknowledged again, then the new one
  EXPECT_EQ(txseqs(frames()), (std::vector<int>{4, 5, 6, 7, 8, 9, 10, 11, 12}));
}

TEST_F(Ertm, MaxTransmit3PollsThreeTimesThenDisconnects) {
  open({});
  write(bytes(10, 1));
  EXPECT_EQ(txseqs(frames()), std::vector<int>{0});
  std::vector<std::string> polls;
  // Nothing acknowledges frame 0, so after 2000 ms the stack does not resend it but polls with RR
  // P and waits for an F.
  ticks(20);  // retransmission time-out 2000 ms
  for (auto &s : sups(frames())) polls.push_back(s);
  for (int i = 0; i < 2; ++i) {
    ticks(120);  // monitor time-out 12000 ms while waiting for F
    for (auto &s : sups(frames())) polls.push_back(s);
  }
  EXPECT_EQ(polls, (std::vector<std::string>{"RR 0 P", "RR 0 P", "RR 0 P"}));
  EXPECT_FALSE(disconnected());
  // The third poll also goes unanswered for 12000 ms. With max transmit 3 the stack gives up,
  // sends a disconnection request and tells the owner without asking for a response ("di 0").
  ticks(120);
  frames();
  EXPECT_TRUE(disconnected());
  EXPECT_EQ(g.ev, std::vector<std::string>{"di 0"});
}

TEST_F(Ertm, WhileWaitingForFinalOnlyFEndsTheWaitAndPollsAreAnswered) {
  open({});
  write(bytes(10, 1));
  frames();
  ticks(20);
  EXPECT_EQ(sups(frames()), std::vector<std::string>{"RR 0 P"});
  // ReqSeq 0 acknowledges nothing and F is not set, so this must not end the wait.
  in(S(e::kRR, 0, true));  // the peer polls us meanwhile: answered with F, wait goes on
  EXPECT_EQ(sups(frames()), std::vector<std::string>{"RR 0 F"});
  on_btu([&] { EXPECT_TRUE(ccb()->fcrb.wait_ack); });
  in(S(e::kRR, 0, false, true));  // the final: the unacknowledged frame goes again
  EXPECT_EQ(txseqs(frames()), std::vector<int>{0});
  on_btu([&] { EXPECT_FALSE(ccb()->fcrb.wait_ack); });
}

// ---- Receive

TEST_F(Ertm, OneLostFrameIsAskedBySrejAndHeldFramesFollowInOrder) {
  open({});
  // Brings the expected TxSeq to 5. The two ticks let the delayed acknowledgement go out, and
  // frames() discards it so that the later checks see only the answers to the gap.
  for (uint8_t s = 0; s < 5; ++s) in(I(s, 0, e::kUnseg, {s}));
  ticks(2);
  frames();
  g.sdus.clear();
  // Frame 5 is in order and delivered at once. Frame 7 leaves exactly one missing, so it is held
  // and SREJ asks for 6 alone.
  in(I(5, 0, e::kUnseg, {5}));
  in(I(7, 0, e::kUnseg, {7}));
  EXPECT_EQ(sups(frames()), std::vector<std::string>{"SREJ 6"});
  in(I(8, 0, e::kUnseg, {8}));
  EXPECT_TRUE(frames().empty());
  // Closes the gap: 6 is delivered, then the held 7 and 8, and a single RR 9 covers them.
  in(I(6, 0, e::kUnseg, {6}));
  EXPECT_EQ(g.sdus, (std::vector<e::Bytes>{{5}, {6}, {7}, {8}}));
  EXPECT_EQ(sups(frames()), std::vector<std::string>{"RR 9"});
}

TEST_F(Ertm, MoreThanOneLostFrameIsAskedByRejAndTheFrameDropped) {
  open({});
  for (uint8_t s = 0; s < 6; ++s) in(I(s, 0, e::kUnseg, {s}));
  ticks(2);
  frames();
  // Expected 6 but got 8: two frames are missing, so REJ 6 asks the peer to go back. Frame 8 is
  // not kept, which is why the delivered count stays at six.
  in(I(8, 0, e::kUnseg, {8}));
  EXPECT_EQ(sups(frames()), std::vector<std::string>{"REJ 6"});
  in(I(9, 0, e::kUnseg, {9}));  // REJ outstanding: dropped quietly
  EXPECT_TRUE(frames().empty());
  EXPECT_EQ(g.sdus.size(), 6u);
}

TEST_F(Ertm, AcknowledgementsWaitWhileFewerThanAThirdOfTheWindow) {
  open({});  // window 10: up to 3 held
  in(I(0, 0));
  in(I(1, 0));
  EXPECT_TRUE(frames().empty());
  // Two frames are below the threshold, so their acknowledgement waits for the timer: nothing
  // after 100 ms, RR 2 after 200 ms.
  ticks(1);
  EXPECT_TRUE(frames().empty());
  ticks(1);  // 200 ms
  EXPECT_EQ(sups(frames()), std::vector<std::string>{"RR 2"});
  for (uint8_t s = 2; s < 5; ++s) in(I(s, 0));
  EXPECT_EQ(sups(frames()), std::vector<std::string>{"RR 5"});  // the third at once
}

TEST_F(Ertm, FcsIsLeftOutOnlyWhenBothSidesAskForNone) {
  struct Case {
    int ours, peers;
    bool with_fcs;
  } cases[] = {{-1, -1, true}, {0, -1, true}, {-1, 0, true}, {1, 0, true}, {0, 0, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.ours) + "/" + std::to_string(c.peers));
    Chan ch;
    ch.our_fcs = c.ours;
    ch.peer_fcs = c.peers;
    open(ch);
    write({1, 2, 3, 4});
    std::vector<e::Bytes> raw;
    frames(&raw);
    ASSERT_EQ(raw.size(), 1u);
    // Basic header 4, control field 2, payload 4 and, where used, FCS 2: 12 bytes with it and 10
    // without.
    EXPECT_EQ(raw[0].size(), 4u + 2 + 4 + (c.with_fcs ? 2 : 0));
    // A frame of the peer's with its FCS computed over the basic header too.
    in(I(0, 1, e::kUnseg, {9}));
    EXPECT_EQ(g.sdus, std::vector<e::Bytes>{{9}});
    fresh();
  }
}

TEST_F(Ertm, StreamingGapDiscardsTheSduAndNoSFrameIsSent) {
  Chan ch;
  ch.mode = L2CAP_FCR_STREAM_MODE;
  open(ch);
  // Announces 6 bytes but gets only 2 before the gap. Streaming has no retransmission, so the
  // partial SDU can never be completed.
  in(I(0, 0, e::kStart, {1, 1}, false, 6));
  in(I(2, 0, e::kEnd, {3, 3}));  // 1 was lost: the SDU under way goes, this end is a SAR error
  in(I(3, 0, e::kUnseg, {4}));
  // The new start after the gap shows that reassembly has recovered: 2 + 2 bytes match the
  // announced 4 and are delivered.
  in(I(4, 0, e::kStart, {5, 5}, false, 4));
  in(I(5, 0, e::kEnd, {6, 6}));
  EXPECT_EQ(g.sdus, (std::vector<e::Bytes>{{4}, {5, 5, 6, 6}}));
  // 20 s, well beyond the acknowledgement, retransmission and monitor times used here, so a late
  // S-frame would have shown up.
  ticks(200);
  EXPECT_TRUE(frames().empty());
  EXPECT_TRUE(logged("Lost frames Exp: 1  Got: 2"));
  // Our SDUs go once each, ReqSeq 0, never kept for retransmission.
  write(bytes(30, 1));
  auto fs = frames();
  ASSERT_EQ(fs.size(), 1u);
  EXPECT_EQ(fs[0].req_seq, 0);
  on_btu([&] { EXPECT_EQ(ccb()->fcrb.unacked_q.count, 0); });
}

// Bad peer input: what happens and the trace line that says so.
TEST_F(Ertm, BadPeerInput) {
  struct Case {
    const char *name;
    UINT8 mode;
    // A function rather than ready frames, because I() and S() need the channel of this row to be
    // open: they read its FCS setting.
    std::function<std::vector<e::Bytes>(Ertm &)> frames;
    bool disconnects;
    const char *line;
  };
  auto withfcs = [](e::Bytes b) {
    // Flips bits in the last byte, which belongs to the FCS, so the payload is intact and only the
    // check fails.
    b.back() ^= 0x55;
    return b;
  };
  const Case cases[] = {
      {"bad FCS", 3, [&](Ertm &t) { return std::vector<e::Bytes>{withfcs(t.I(0, 0))}; }, false, "BAD FCS"},
      {"too short", 3, [](Ertm &) { return std::vector<e::Bytes>{{0x01}}; }, false, "Len too short: 1"},
      {"ReqSeq beyond what we sent", 3, [](Ertm &t) { return std::vector<e::Bytes>{t.S(e::kRR, 5)}; }, true,
       "BAD Req_Seq"},
      {"duplicate", 3, [](Ertm &t) { return std::vector<e::Bytes>{t.I(0, 0), t.I(0, 0)}; }, false,
       "Dropping Duplicate Frame tx_seq:0"},
      {"end without start", 3, [](Ertm &t) { return std::vector<e::Bytes>{t.I(0, 0, e::kEnd)}; }, true,
       "SAR - got unexpected cont or end SDU"},
      {"start during an SDU", 3,
       [](Ertm &t) {
         return std::vector<e::Bytes>{t.I(0, 0, e::kStart, {1}, false, 9), t.I(1, 0, e::kStart, {1}, false, 9)};
       },
       true, "SAR - got unexpected unsegmented or start SDU"},
      {"SDU longer than announced", 3,
       [](Ertm &t) {
         // 2 + 2 bytes arrive where 3 were announced, so the SDU would overrun its length.
         return std::vector<e::Bytes>{t.I(0, 0, e::kStart, {1, 2}, false, 3), t.I(1, 0, e::kEnd, {3, 4})};
       },
       true, "SAR - SDU len exceeded"},
      {"end short of announced", 3,
       [](Ertm &t) {
         // The end comes at 4 bytes of the announced 9. The length must match exactly, not merely
         // stay within the limit.
         return std::vector<e::Bytes>{t.I(0, 0, e::kStart, {1, 2}, false, 9), t.I(1, 0, e::kEnd, {3, 4})};
       },
       true, "SAR - SDU end rcvd but SDU incomplete"},
      {"SDU length above max_rx_mtu", 3,
       [](Ertm &t) { return std::vector<e::Bytes>{t.I(0, 0, e::kStart, {1}, false, 1696)}; }, true,
       "SAR - SDU len: 1696  larger than MTU: 1695"},  // pool 3 less 17
      {"start shorter than its SDU length", 3, [](Ertm &) { return std::vector<e::Bytes>{e::finish(kCid, {0x00, 0x40}, true)}; }, true,
       "SAR start packet too short"},
      {"streaming SAR error discards only", 4, [](Ertm &t) { return std::vector<e::Bytes>{t.I(0, 0, e::kCont)}; },
       false, "SAR - got unexpected cont or end SDU"},
      {"streaming S-frame", 4, [](Ertm &t) { return std::vector<e::Bytes>{t.S(e::kRR, 0)}; }, false,
       "BAD S-frame in streaming mode"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Chan ch;
    ch.mode = c.mode;
    open(ch);
    // The signalling of the opening must not count as the reaction to the bad frame.
    sig_seen_.clear();
    for (auto &f : c.frames(*this)) in(f);
    frames();
    EXPECT_EQ(disconnected(), c.disconnects);
    EXPECT_TRUE(logged(c.line));
    // Where a disconnection is expected the channel block is already gone, without waiting for the
    // peer's response.
    on_btu([&] { EXPECT_EQ(ccb() != nullptr, !c.disconnects); });
    // The channel that stays still takes a good frame.
    if (!c.disconnects) {
      g.sdus.clear();
      // The rows leave different expected numbers: 0 after a bad FCS, 1 after the duplicate.
      // Setting 7 lets one good frame serve them all.
      on_btu([&] {
        if (ccb()) ccb()->fcrb.exp_tx_seq = 7;
      });
      in(I(7, 0, e::kUnseg, {7}));
      EXPECT_EQ(g.sdus, std::vector<e::Bytes>{{7}});
    }
    fresh();
  }
}

TEST_F(Ertm, LocalBusyAnnouncesRnrDropsAndPollsOnRelease) {
  open({});
  on_btu([] { EXPECT_TRUE(L2CA_FlowControl(kCid, FALSE)); });
  EXPECT_EQ(sups(frames()), std::vector<std::string>{"RNR 0"});
  in(I(1, 0));  // out of sequence while busy: dropped with RNR
  EXPECT_EQ(sups(frames()), std::vector<std::string>{"RNR 0"});
  EXPECT_TRUE(logged("Dropping bad I-Frame since we flowed off, tx_seq:1"));
  // The peer may have sent this before it saw the RNR, so an in-order frame is still delivered.
  // The answer is RNR 1 rather than RR 1, since we are still busy.
  in(I(0, 0));  // in sequence still taken, acknowledged by RNR
  EXPECT_EQ(g.sdus.size(), 1u);
  EXPECT_EQ(sups(frames()), std::vector<std::string>{"RNR 1"});
  // The poll bit makes the peer report its own state when we become ready again.
  on_btu([] { EXPECT_TRUE(L2CA_FlowControl(kCid, TRUE)); });
  EXPECT_EQ(sups(frames()), std::vector<std::string>{"RR 1 P"});
  // Flow control and test S-frames are for ERTM channels only.
  on_btu([] { EXPECT_TRUE(L2CA_SendTestSFrame(kCid, 0x03 | 0x10, 1)); });
  // 0x03 selects SREJ and 0x10 the P bit. The last argument, 1, lowers the ReqSeq: the next
  // expected frame is 1, so 0 is sent.
  EXPECT_EQ(sups(frames()), std::vector<std::string>{"SREJ 0 P"});
}

TEST_F(Ertm, FlowControlAndTestSFrameRefuseOtherModes) {
  Chan ch;
  ch.mode = L2CAP_FCR_STREAM_MODE;
  open(ch);
  on_btu([] {
    EXPECT_FALSE(L2CA_FlowControl(kCid, FALSE));
    EXPECT_FALSE(L2CA_SendTestSFrame(kCid, 0, 0));
    EXPECT_FALSE(L2CA_FlowControl(0x0999, FALSE));
  });
  EXPECT_TRUE(frames().empty());
}

TEST_F(Ertm, PoolsExhaustedRecoverThroughTimersAndPolls) {
  open({});
  // No S-frame buffer (pool 2 empty, no larger public pool to fall back on): the
  // acknowledgement is not sent; the peer's poll later gets it.
  std::vector<void *> held;
  on_btu([&] {
    for (UINT8 id = 3; id < GKI_NUM_FIXED_BUF_POOLS; ++id) GKI_set_pool_permission(id, GKI_RESTRICTED_POOL);
    while (GKI_poolfreecount(GKI_POOL_ID_2) > 0) held.push_back(GKI_getpoolbuf(GKI_POOL_ID_2));
  });
  // With window 10 the third frame makes an acknowledgement due at once, and this is where the
  // missing buffer is met.
  for (uint8_t s = 0; s < 3; ++s) in(I(s, 0));
  EXPECT_TRUE(frames().empty());
  EXPECT_TRUE(logged("l2c_fcr_send_S_frame(No Resources)"));
  // The pool permissions must go back to public along with the buffers, as the rest of the test
  // relies on normal allocation.
  on_btu([&] {
    for (void *b : held) GKI_freebuf(b);
    for (UINT8 id = 3; id < GKI_NUM_FIXED_BUF_POOLS; ++id) GKI_set_pool_permission(id, GKI_PUBLIC_POOL);
  });
  // Cleared because the vector is filled again below; old pointers left in it would be freed
  // twice.
  held.clear();
  // The three frames were accepted although their RR was lost, so the answer to the poll says 3.
  in(S(e::kRR, 0, true));
  EXPECT_EQ(sups(frames()), std::vector<std::string>{"RR 3 F"});
  // The ACL pool above 90 %: new data waits in the queue, the next frame from the peer
  // lets it go once the pool has room again.
  on_btu([&] {
    while (GKI_poolutilization(HCI_ACL_POOL_ID) <= 90) held.push_back(GKI_getpoolbuf(HCI_ACL_POOL_ID));
  });
  write(bytes(10, 1));
  EXPECT_TRUE(frames().empty());
  on_btu([&] {
    for (void *b : held) GKI_freebuf(b);
  });
  held.clear();
  // The poll acknowledges nothing new. It is there to make the stack look at its queue again now
  // that the pool has room.
  in(S(e::kRR, 0, true));
  auto fs = frames();
  EXPECT_EQ(sups(fs), std::vector<std::string>{"RR 3 F"});
  EXPECT_EQ(txseqs(fs), std::vector<int>{0});
}

TEST_F(Ertm, ReleaseMidSduWithFramesHeldAndQueuedReturnsEveryBuffer) {
  open({});
  in(I(0, 0, e::kStart, {1, 2}, false, 100));  // an SDU under way
  in(I(2, 0));                                  // held after SREJ 1
  in(I(3, 0));
  // The window lets 10 of the 14 go, so 10 are unacknowledged and 4 wait in xmit_hold_q. Together
  // with the partial SDU and the two held frames, buffers now sit in four different places.
  for (int i = 0; i < 14; ++i) write(bytes(40, i));  // a window sent and unacknowledged, more queued
  on_btu([&] {
    EXPECT_NE(ccb()->fcrb.p_rx_sdu, nullptr);
    EXPECT_EQ(ccb()->fcrb.srej_hold_q.count, 2);
    EXPECT_EQ(ccb()->fcrb.unacked_q.count, 10);
    EXPECT_EQ(ccb()->xmit_hold_q.count, 4);
    L2CA_DisconnectReq(kCid);
  });
  frames();
  // Released by force, without the peer's disconnection response, so this one call has to empty
  // all of those places.
  on_btu([&] { l2cu_release_ccb(ccb()); });
  // TearDown checks every pool count.
}

// ---- Soak: random SDUs both ways through a lossy, duplicating, reordering air.

struct Soak {
  unsigned drop, dup, swap, seed;  // per thousand frames
  UINT8 mode;
};

class ErtmSoak : public Ertm, public ::testing::WithParamInterface<Soak> {};

TEST_P(ErtmSoak, EverySduOnceInOrderOrOnlyWholeOnes) {
  const Soak s = GetParam();
  Chan ch;
  ch.mode = s.mode;
  // SDUs here have up to 900 bytes, so an MPS of 300 cuts them into as many as three frames and
  // the bad air also hits start, continuation and end frames.
  ch.peer_mps = 300;
  ch.our_mps = 300;
  ch.max_tx = 0;  // no limit: the air may be unkind for long
  open(ch);
  bool ertm = s.mode == L2CAP_FCR_ERTM_MODE;
  e::Endpoint peer(kCid, ertm, ch.our_win, ch.peer_win, ch.peer_mps, true);
  // One filter for each direction, with different seeds, so the two sides do not suffer the same
  // pattern of losses.
  e::Filter to_peer(s.drop, s.dup, s.swap, s.seed), to_us(s.drop, s.dup, s.swap, s.seed + 1);
  std::mt19937 rng(s.seed);
  std::vector<e::Bytes> ours, theirs;
  constexpr int kSdus = 60;
  for (int i = 0; i < kSdus; ++i) {
    theirs.push_back(bytes(1 + rng() % 900, 1000 + i));
    peer.write(theirs.back());
  }
  int written = 0;
  // In ERTM this ends when our SDUs are written, the peer is idle and its SDUs have arrived. The
  // round limit turns a stall into a failed comparison instead of a hang.
  for (int round = 0; round < 20000 && (written < kSdus || !peer.idle() || g.sdus.size() < theirs.size()); ++round) {
    if (written < kSdus) {
      bool cong = false;
      // Acts as a well-behaved owner: it stops writing while congestion is reported or more than 4
      // buffers are queued.
      on_btu([&] { cong = ccb()->cong_reported || ccb()->xmit_hold_q.count > 4; });
      if (!cong) {
        ours.push_back(bytes(1 + rng() % 900, 5000 + written));
        write(ours.back());
        ++written;
      }
    }
    std::vector<e::Bytes> raw;
    frames(&raw);
    // The peer receives before its output is taken, so acknowledgements it makes now can travel
    // back in the same round.
    for (auto &f : to_peer.apply(raw)) peer.receive(f);
    auto out = peer.take_out();
    for (auto &f : to_us.apply(out)) in(f);
    // Time moves only in rounds where neither side sent anything; otherwise timers would expire
    // while frames are still flowing. The peer's own time-out runs less often, in quiet rounds
    // whose number divides by 30.
    if (raw.empty() && out.empty()) {
      ticks(1);
      if (round % 30 == 0) peer.timeout();
    }
    on_btu([&] { ASSERT_NE(ccb(), nullptr); });
    // In streaming lost SDUs never come, so waiting for the complete count could last until the
    // round limit. Once everything is sent and both sides are quiet, nothing more can arrive.
    if (!ertm && written == kSdus && peer.idle() && raw.empty() && out.empty()) break;
  }
  if (ertm) {
    EXPECT_EQ(peer.delivered, ours);
    EXPECT_EQ(g.sdus, theirs);
    unsigned completed = 0;
    // 0xFFFF is a marker, not a number of SDUs, so it is left out of the sum.
    for (UINT16 n : g.tx_complete) completed += n == 0xFFFF ? 0 : n;
    on_btu([&] { EXPECT_EQ(ccb()->fcrb.unacked_q.count + ccb()->xmit_hold_q.count, 0); });
    // The last report says "all done" (0xFFFF) in place of its count.
    EXPECT_LE(completed, ours.size());
    EXPECT_EQ(g.tx_complete.empty() ? 0 : g.tx_complete.back(), 0xFFFF);
  } else {
    // Whole, intact SDUs only, in order, each once; nothing acknowledged.
    auto sub = [](const std::vector<e::Bytes> &got, const std::vector<e::Bytes> &sent) {
      // j only moves forward, so got must be a subsequence of sent. For sent A, B, C, the result
      // A, C passes, while C, A fails because nothing is left after C.
      size_t j = 0;
      for (auto &x : got) {
        while (j < sent.size() && sent[j] != x) ++j;
        if (j == sent.size()) return false;
        ++j;
      }
      return true;
    };
    EXPECT_TRUE(sub(peer.delivered, ours));
    EXPECT_TRUE(sub(g.sdus, theirs));
    EXPECT_EQ(peer.sframes, 0u);
    // On clean air streaming has no excuse for a gap, so the comparison is strict.
    if (s.drop == 0 && s.dup == 0 && s.swap == 0) {
      EXPECT_EQ(peer.delivered, ours);
      EXPECT_EQ(g.sdus, theirs);
    }
  }
  EXPECT_EQ(peer.bad, 0u);
  // The air did what the row says.
  EXPECT_EQ(s.drop > 0, to_peer.dropped + to_us.dropped > 0);
  EXPECT_EQ(s.dup > 0, to_peer.duplicated + to_us.duplicated > 0);
  EXPECT_EQ(s.swap > 0, to_peer.swapped + to_us.swapped > 0);
  std::printf("soak: lost %u/%u, doubled %u/%u, swapped %u/%u\n", to_peer.dropped, to_us.dropped, to_peer.duplicated,
              to_us.duplicated, to_peer.swapped, to_us.swapped);
}

INSTANTIATE_TEST_SUITE_P(Air, ErtmSoak,
                         ::testing::Values(Soak{0, 0, 0, 1, 3}, Soak{20, 0, 0, 2, 3}, Soak{0, 20, 0, 3, 3},
                                           Soak{0, 0, 20, 4, 3}, Soak{20, 10, 10, 7, 3}, Soak{60, 30, 30, 11, 3},
                                           Soak{0, 0, 0, 5, 4}, Soak{20, 10, 10, 9, 4}),
                         [](const ::testing::TestParamInfo<Soak> &i) {
                           // Test names may hold only letters, digits and underscores, and must
                           // differ. Example: Soak{20, 10, 10, 9, 4} becomes
                           // "stream_drop20_dup10_swap10_seed9".
                           const Soak &s = i.param;
                           return std::string(s.mode == L2CAP_FCR_ERTM_MODE ? "ertm" : "stream") + "_drop" +
                                  std::to_string(s.drop) + "_dup" + std::to_string(s.dup) + "_swap" +
                                  std::to_string(s.swap) + "_seed" + std::to_string(s.seed);
                         });

// ---- Channel mode negotiation

// Our signalling since the last call, as (code, data) with its FCR option picked out.
struct Said {
  UINT8 code;
  UINT8 id;
  UINT16 result;  // configuration response only
  bool has_fcr = false;
  p::Bytes fcr;   // the option's 9 value bytes
  bool has_fcs = false;
};

// Uses the link and helpers of Ertm but stops the channel in configuration, so that each test
// plays the negotiation itself. Most use start(), then request(), sig() and owner_accepts() in the
// order under test.
class Modes : public Ertm {
 protected:
  // An incoming channel in CONFIG with this mode request; the peer has these features.
  void start(UINT8 preferred, UINT8 allowed, UINT32 features = 0xB8) {
    on_btu([] { register_psm(); });
    connect(kPeer, kH, false, kPeerFeatures);
    cmds();
    UINT8 info_id = 0;
    for (auto &a : acl())
      for (auto &c : p::split(a.bytes)) info_id = c.id;
    sig(p::info_rsp_features(info_id, features));
    sig(p::conn_req(2, kPsm, kPeerCid));
    tL2CAP_ERTM_INFO info{preferred, allowed, 0xFF, 0xFF, 0xFF, 0xFF};
    on_btu([&] { L2CA_ErtmConnectRsp(kPeer, 2, kCid, 0, 0, &info); });
    // Discards the connection response, so the next said() shows only what the configuration
    // caused.
    said();
  }
  std::vector<Said> said() {
    std::vector<Said> out;
    for (auto &a : acl())
      for (auto &c : p::split(a.bytes)) {
        Said s{c.code, c.id, 0, false, {}, false};
        // Offset of the first option: a request has the CID and flags before it (4 bytes), a
        // response also the result (6 bytes).
        size_t at = 4;
        if (c.code == 0x05) {
          s.result = c.at(4);
          at = 6;
        }
        if (c.code == 0x04 || c.code == 0x05)
          for (; at + 2 <= c.data.size(); at += 2 + c.data[at + 1]) {
            // The top bit of an option type is only the hint flag, so it is masked off before
            // comparing.
            UINT8 t = c.data[at] & 0x7F, n = c.data[at + 1];
            // The announced length may run past the end of the command; such an option is not
            // copied.
            if (t == 0x04 && at + 2 + n <= c.data.size()) {
              s.has_fcr = true;
              s.fcr.assign(c.data.begin() + static_cast<long>(at + 2), c.data.begin() + static_cast<long>(at + 2 + n));
            }
            if (t == 0x05) s.has_fcs = true;
          }
        out.push_back(s);
      }
    return out;
  }
  // Our request: what L2CA_ConfigReq answered and what went out.
  bool request(UINT8 mode, UINT8 win = 10, UINT16 mps = 500, UINT16 mtu = 0) {
    BOOLEAN ok = FALSE;
    on_btu([&] {
      tL2CAP_CFG_INFO q{};
      q.fcr_present = TRUE;
      q.fcr = {mode, win, 3, 2000, 12000, mps};
      // An mtu of 0 means that no MTU option is asked for, not an MTU of zero.
      q.mtu_present = mtu != 0;
      q.mtu = mtu;
      ok = L2CA_ConfigReq(kCid, &q);
    });
    return ok;
  }
  void owner_accepts() {
    on_btu([] {
      tL2CAP_CFG_INFO r{};
      L2CA_ConfigRsp(kCid, &r);
    });
  }
  // Returns 0xEE when the channel is gone, so a lost channel cannot be mistaken for basic mode,
  // which is 0.
  UINT8 mode() {
    UINT8 m = 0xEE;
    on_btu([&] { m = ccb() != nullptr ? ccb()->peer_cfg.fcr.mode : 0xEE; });
    return m;
  }
};

p::Bytes fcr_value(UINT8 mode, UINT8 win, UINT8 max_tx, UINT16 rtx, UINT16 mon, UINT16 mps) {
  p::Bytes b = p::opt_fcr(mode, win, max_tx, rtx, mon, mps);
  // Drops the option's type and length bytes, leaving the 9 value bytes in the form said() stores
  // them.
  return p::Bytes(b.begin() + 2, b.end());
}

TEST_F(Modes, PeerRequestTable) {
  constexpr UINT8 B = L2CAP_FCR_CHAN_OPT_BASIC, E = L2CAP_FCR_CHAN_OPT_ERTM, S = L2CAP_FCR_CHAN_OPT_STREAM;
  // The answer shows how the peer's values are limited by ours. A window of 30 becomes our 10; an
  // MPS of 900 with no MTU given becomes 672; an MPS of 2000 with an MTU of 3000 becomes 1687.
  struct Case {
    const char *name;
    UINT8 preferred, allowed;
    bool ours_first;  // our request (window 10, max transmit 3) before the peer's
    p::Bytes peer_opts;
    UINT16 result;       // our answer; 0xFFFF: disconnection
    p::Bytes fcr;        // the FCR option of our answer (empty: none)
  } cases[] = {
      {"ERTM asked, we prefer basic: basic with all zero", 0, B, false, p::opt_fcr(3, 10, 3, 0, 0, 500), 1,
       fcr_value(0, 0, 0, 0, 0, 0)},
      {"ERTM as preferred: option echoed with our time-outs", 3, B | E, true,
       p::cat({p::opt_mtu(1000), p::opt_fcr(3, 10, 5, 0, 0, 500)}), 0, fcr_value(3, 10, 5, 2000, 12000, 500)},
      {"window above ours is lowered", 3, B | E, true, p::cat({p::opt_mtu(1000), p::opt_fcr(3, 30, 5, 0, 0, 500)}), 0,
       fcr_value(3, 10, 5, 2000, 12000, 500)},
      {"MPS 0 becomes the peer's MTU", 3, B | E, true, p::cat({p::opt_mtu(1000), p::opt_fcr(3, 10, 5, 0, 0, 0)}), 0,
       fcr_value(3, 10, 5, 2000, 12000, 1000)},
      {"MPS above the MTU (672 when not given)", 3, B | E, true, p::opt_fcr(3, 10, 5, 0, 0, 900), 0,
       fcr_value(3, 10, 5, 2000, 12000, 672)},
      {"MPS above the FCR pool less 25", 3, B | E, true, p::cat({p::opt_mtu(3000), p::opt_fcr(3, 10, 5, 0, 0, 2000)}),
       0, fcr_value(3, 10, 5, 2000, 12000, 1687)},
      // A counter-proposal carries the time-outs of our own request.
      {"window 0 is answered with ours", 3, B | E, true, p::opt_fcr(3, 0, 5, 0, 0, 500), 1,
       fcr_value(3, 10, 5, 2000, 12000, 500)},
      {"streaming asked, we prefer ERTM: ERTM proposed", 3, B | E | S, true, p::opt_fcr(4, 0, 0, 0, 0, 500), 1,
       fcr_value(3, 10, 3, 2000, 12000, 500)},
      {"unknown mode 2: ours proposed", 4, B | S, true, p::opt_fcr(2, 5, 5, 0, 0, 500), 1,
       fcr_value(4, 10, 3, 2000, 12000, 500)},
      {"ERTM asked, we prefer streaming and allow ERTM", 4, B | E | S, true, p::opt_fcr(3, 10, 5, 0, 0, 500), 0,
       fcr_value(3, 10, 5, 0, 0, 500)},
      {"ERTM asked, we allow streaming only", 4, S, true, p::opt_fcr(3, 10, 5, 0, 0, 500), 0xFFFF, {}},
      {"basic asked, we allow ERTM only", 3, E, true, p::opt_mtu(672), 0xFFFF, {}},
      {"streaming as preferred: no time-outs, option only when changed", 4, B | S, true,
       p::cat({p::opt_mtu(1000), p::opt_fcr(4, 0, 0, 0, 0, 500)}), 0, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    start(c.preferred, c.allowed);
    if (c.ours_first) {
      ASSERT_TRUE(request(c.preferred));
      said();
    }
    sig(p::cfg_req(9, kCid, 0, c.peer_opts));
    auto s = said();
    // An acceptable request goes to the owner, and nothing is sent until the owner answers.
    // Counter-proposals and disconnections come from the stack alone, so there the output is
    // already complete.
    if (c.result == 0) {
      EXPECT_TRUE(s.empty());
      owner_accepts();
      s = said();
    }
    if (c.result == 0xFFFF) {
      ASSERT_EQ(s.size(), 1u);
      EXPECT_EQ(s[0].code, 0x06);
    } else {
      ASSERT_EQ(s.size(), 1u);
      EXPECT_EQ(s[0].code, 0x05);
      EXPECT_EQ(s[0].result, c.result);
      EXPECT_EQ(s[0].has_fcr, !c.fcr.empty());
      if (!c.fcr.empty()) {
        EXPECT_EQ(s[0].fcr, c.fcr);
      }
    }
    fresh();
  }
}

TEST_F(Modes, PeerInsistingAfterTheCounterProposalIsDisconnected) {
  start(3, L2CAP_FCR_CHAN_OPT_BASIC | L2CAP_FCR_CHAN_OPT_ERTM);
  ASSERT_TRUE(request(3));
  said();
  // Streaming is neither preferred nor allowed here. The first request gets a counter-proposal
  // (result 1), and the same request again ends the channel.
  sig(p::cfg_req(9, kCid, 0, p::opt_fcr(4, 0, 0, 0, 0, 500)));
  EXPECT_EQ(said().at(0).result, 1);
  sig(p::cfg_req(10, kCid, 0, p::opt_fcr(4, 0, 0, 0, 0, 500)));
  auto s = said();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].code, 0x06);
  EXPECT_EQ(g.ev, std::vector<std::string>{"di 0"});
}

TEST_F(Modes, OwnerRequestTable) {
  constexpr UINT8 B = L2CAP_FCR_CHAN_OPT_BASIC, E = L2CAP_FCR_CHAN_OPT_ERTM, S = L2CAP_FCR_CHAN_OPT_STREAM;
  // Rows where sent is false are of two kinds: a value out of range, such as window 0 or 64 or an
  // MPS of 1696 above 1695, and a peer that supports none of the allowed modes.
  struct Case {
    const char *name;
    UINT8 preferred, allowed;
    UINT32 features;
    UINT8 asked_mode, win;
    UINT16 mps, mtu;
    bool sent;
    p::Bytes fcr;  // what our request carries (empty: no FCR option)
  } cases[] = {
      {"ERTM as asked, time-outs zero", 3, B | E, 0xB8, 3, 10, 500, 0, true, fcr_value(3, 10, 3, 0, 0, 500)},
      {"MPS 0 becomes 1010", 3, B | E, 0xB8, 3, 10, 0, 0, true, fcr_value(3, 10, 3, 0, 0, 1010)},
      {"MPS 1680 becomes 1679", 3, B | E, 0xB8, 3, 10, 1680, 0, true, fcr_value(3, 10, 3, 0, 0, 1679)},
      {"MPS above max_rx_mtu refused", 3, B | E, 0xB8, 3, 10, 1696, 0, false, {}},
      {"MTU above max_rx_mtu refused", 3, B | E, 0xB8, 3, 10, 500, 1696, false, {}},
      {"window 0 refused", 3, B | E, 0xB8, 3, 0, 500, 0, false, {}},
      {"window 64 refused", 3, B | E, 0xB8, 3, 64, 500, 0, false, {}},
      {"another mode asked: the preferred one goes", 3, B | E, 0xB8, 0, 10, 500, 0, true,
       fcr_value(3, 10, 3, 0, 0, 500)},
      {"streaming without the peer's support: ERTM", 4, B | E | S, 0x28, 4, 10, 500, 0, true,
       fcr_value(3, 10, 3, 0, 0, 500)},
      {"streaming, window and max transmit zero", 4, B | S, 0xB8, 4, 10, 500, 0, true, fcr_value(4, 0, 0, 0, 0, 500)},
      {"ERTM without the peer's support: basic, no option", 3, B | E, 0x00, 3, 10, 500, 0, true, {}},
      {"no mode left: disconnected", 3, E, 0x00, 3, 10, 500, 0, false, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    start(c.preferred, c.allowed, c.features);
    EXPECT_EQ(request(c.asked_mode, c.win, c.mps, c.mtu), c.sent);
    auto s = said();
    if (c.sent) {
      ASSERT_EQ(s.size(), 1u);
      EXPECT_EQ(s[0].code, 0x04);
      EXPECT_EQ(s[0].has_fcr, !c.fcr.empty());
      if (!c.fcr.empty()) {
        EXPECT_EQ(s[0].fcr, c.fcr);
      }
    } else {
      // A refused value leaves nothing on the air, while the row with no mode left sends a
      // disconnection request.
      EXPECT_TRUE(s.empty() || s[0].code == 0x06);
    }
    fresh();
  }
  // Comes from the row that asked for basic while preferring ERTM. It is read after the loop, so
  // it relies on trace lines outliving fresh().
  EXPECT_TRUE(logged("l2c_fcr_adj_our_req_options - preferred_mode (3), does not match mode (0)"));
}

TEST_F(Modes, RenegotiationStreamingThenErtmThenBasic) {
  constexpr UINT8 all = L2CAP_FCR_CHAN_OPT_BASIC | L2CAP_FCR_CHAN_OPT_ERTM | L2CAP_FCR_CHAN_OPT_STREAM;
  start(4, all);
  ASSERT_TRUE(request(4));
  auto s = said();
  ASSERT_EQ(s.size(), 1u);
  // Result 1 refuses our values and proposes ERTM. The stack must send a new request, and the next
  // response has to use that request's identifier, so s is read again each time.
  sig(p::cfg_rsp(s[0].id, kCid, 0, 1, p::opt_fcr(3, 10, 3, 0, 0, 500)));
  s = said();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].code, 0x04);
  EXPECT_EQ(s[0].fcr, fcr_value(3, 10, 3, 0, 0, 500));
  // The second refusal exhausts the retries, so the stack falls back to basic with a zeroed option
  // instead of trying ERTM again.
  sig(p::cfg_rsp(s[0].id, kCid, 0, 1, p::opt_fcr(0, 0, 0, 0, 0, 0)));
  s = said();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].fcr, fcr_value(0, 0, 0, 0, 0, 0));
  EXPECT_TRUE(logged("l2c_fcr_renegotiate_chan (Max retries exceeded)"));
  sig(p::cfg_rsp(s[0].id, kCid, 0, 0));
  sig(p::cfg_req(9, kCid, 0, p::opt_mtu(672)));
  owner_accepts();
  EXPECT_EQ(mode(), L2CAP_FCR_BASIC_MODE);
  on_btu([&] { EXPECT_EQ(ccb()->chan_state, CST_OPEN); });
}

TEST_F(Modes, RenegotiationWithNoModeLeftDisconnects) {
  start(3, L2CAP_FCR_CHAN_OPT_ERTM);
  ASSERT_TRUE(request(3));
  auto s = said();
  // The peer proposes basic, but only ERTM is allowed, so there is nothing to fall back to and the
  // channel is closed.
  sig(p::cfg_rsp(s[0].id, kCid, 0, 1, p::opt_fcr(0, 0, 0, 0, 0, 0)));
  s = said();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].code, 0x06);
  EXPECT_TRUE(logged("L2C CFG:  Channels incompatible (local 3, peer 0)"));
  EXPECT_EQ(g.ev, std::vector<std::string>{"di 0"});
}

TEST_F(Modes, DifferentModesAtOpenDisconnect) {
  // We ask ERTM and the peer accepts it, but asks basic itself, which we allow.
  start(3, L2CAP_FCR_CHAN_OPT_BASIC | L2CAP_FCR_CHAN_OPT_ERTM);
  ASSERT_TRUE(request(3));
  auto s = said();
  sig(p::cfg_rsp(s[0].id, kCid, 0, 0, p::opt_fcr(3, 10, 3, 2000, 12000, 500)));
  sig(p::cfg_req(9, kCid, 0, p::opt_mtu(672)));
  owner_accepts();
  s = said();
  ASSERT_FALSE(s.empty());
  // Each direction was acceptable alone, so the conflict shows only when both are complete. The
  // disconnection request is therefore looked for at the end of the output, where the
  // configuration response may precede it.
  EXPECT_EQ(s.back().code, 0x06);
  EXPECT_TRUE(logged("Calling Disconnect_Ind_Cb(Incompatible CFG)"));
}

TEST_F(Modes, ReconfigurationKeepsTheMode) {
  open({});
  // The channel is already open, so this request reopens the configuration and must name ERTM
  // again to keep the mode.
  sig(p::cfg_req(20, kCid, 0, p::cat({p::opt_mtu(800), p::opt_fcr(3, 10, 3, 0, 0, 500)})));
  owner_accepts();
  auto s = said();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].result, 0) << hex(s[0].fcr);
  EXPECT_EQ(mode(), L2CAP_FCR_ERTM_MODE);
  // Our side configures again too; then data moves in ERTM as before.
  ASSERT_TRUE(request(3));
  s = said();
  ASSERT_EQ(s.size(), 1u);
  sig(p::cfg_rsp(s[0].id, kCid, 0, 0, p::opt_fcr(3, 10, 3, 2000, 12000, 500)));
  on_btu([&] { EXPECT_EQ(ccb()->chan_state, CST_OPEN); });
  // A write that leaves as an I-frame shows that the channel not only reports ERTM but still
  // frames its data that way.
  write({1, 2, 3});
  auto fs = frames();
  ASSERT_EQ(fs.size(), 1u);
  EXPECT_FALSE(fs[0].s);
}

// ---- The FCS against an independent CRC

TEST(ErtmFcs, UpdcrcEqualsBoostCrc16) {
  const char *check = "123456789";
  // 0xBB3D is the well-known check value of this CRC-16 for the text "123456789" with a start
  // value of 0.
  EXPECT_EQ(l2c_fcr_updcrc(0, reinterpret_cast<const UINT8 *>(check), 9), 0xBB3D);
  std::mt19937 r(3);
  // Length 0 must return the start value unchanged, and the odd length 17 gives unequal halves of
  // 8 and 9 bytes below.
  for (size_t n : {0u, 1u, 2u, 17u, 1000u}) {
    e::Bytes b = bytes(n, static_cast<unsigned>(r()));
    boost::crc_16_type c;
    c.process_bytes(b.data(), b.size());
    EXPECT_EQ(l2c_fcr_updcrc(0, b.data(), static_cast<UINT16>(n)), c.checksum()) << n;
    // Running over two pieces gives the same as one.
    if (n > 1) {
      // The result of the first piece is the start value for the second, which allows an FCS to be
      // computed over data that is not contiguous.
      UINT16 half = l2c_fcr_updcrc(0, b.data(), static_cast<UINT16>(n / 2));
      EXPECT_EQ(l2c_fcr_updcrc(half, b.data() + n / 2, static_cast<UINT16>(n - n / 2)), c.checksum());
    }
  }
}

}  // namespace
