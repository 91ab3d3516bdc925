// The media path and the A2DP call-outs: codec open's arithmetic, the stepped reader and
// encoder against the encoder alone, pacing on a test clock, the accept decisions, the
// peer's end points and the configuration checks.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <cstring>

#include "btapp_av.h"
#include "btapp_glue.h"
#include "btapp_av_fake.h"
#include "btapp_fake.h"
#include "kit_hex.h"
#include "platform_tree.h"
#include "vex_av_codec.h"
#include "vex_cfg.h"

namespace {

using btapp_fake::AvFake;
using btapp_fake::Fake;
using V = std::vector<std::string>;

const BD_ADDR kPeer = {0x00, 0x11, 0x22, 0x33, 0x44, 0x01};


// One stereo buffer of tones (1 kHz left, 7 kHz right, half scale) from sample `start` on.
std::vector<UINT8> tones(size_t bytes, size_t start = 0) {
  std::vector<UINT8> out(bytes);
  for (size_t i = 0; i < bytes / 4; ++i) {
    const double t = static_cast<double>(start + i) / 44100.0;
    const auto l = static_cast<int16_t>(16384 * std::sin(2 * M_PI * 1000 * t));
    const auto r = static_cast<int16_t>(16384 * std::sin(2 * M_PI * 7000 * t));
    out[4 * i] = static_cast<UINT8>(l);
    out[4 * i + 1] = static_cast<UINT8>(static_cast<uint16_t>(l) >> 8);
    out[4 * i + 2] = static_cast<UINT8>(r);
    out[4 * i + 3] = static_cast<UINT8>(static_cast<uint16_t>(r) >> 8);
  }
  return out;
}

class Media : public ::testing::Test {
 protected:
  void SetUp() override {
    vex_cfg_init_defaults();
    btui_av_init();
    bta_av_co_reset();
    btapp_fake::reset_media();
  }
  void TearDown() override {
    btui_codec_stop(0);
    for (int fd : fds_) close(fd);
    fake_.appl();
    EXPECT_TRUE(fake_.pools_as_found()) << "every packet and message was freed";
  }
  // The source's end point registered, one peer sink found with this capability and the
  // stream opened with the configuration the call-outs chose.
  void open_stream(UINT8 min_bp, UINT8 max_bp, UINT16 mtu) {
    UINT8 type = 0xFF, np = 9, info[AVDT_CODEC_SIZE] = {};
    ASSERT_TRUE(bta_av_a2d_cos.init(&type, info, &np, nullptr, 0));
    bta_av_a2d_cos.disc_res(1, 1, 1, kPeer);
    UINT8 peer[AVDT_CODEC_SIZE] = {6, 0, 0, 0xFF, 0xFF, min_bp, max_bp, 0, 0, 0};
    UINT8 idx = 0;
    ASSERT_EQ(bta_av_a2d_cos.getcfg(1, 0, peer, &idx, 1, &np, nullptr), 0);
    bta_av_a2d_cos.open(1, 0, peer, mtu);
  }
  // A PCM writer on the data socket; its other end is the glue's.
  int writer() {
    int sv[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    fds_.push_back(sv[0]);
    btui_av_cb.data_fd = sv[1];
    return sv[0];
  }
  // Packets as the AV module takes them, with their time stamps.
  std::vector<std::pair<UINT32, std::vector<UINT8>>> take_packets() {
    std::vector<std::pair<UINT32, std::vector<UINT8>>> out;
    UINT32 len = 0, ts = 0;
    while (BT_HDR *p = bta_av_a2d_cos.data(0, &len, &ts)) {
      out.emplace_back(ts, std::vector<UINT8>(p->data + p->offset, p->data + p->offset + len));
      GKI_freebuf(p);
    }
    return out;
  }
  PlatformTree tree_;
  Fake fake_;
  AvFake av_;
  std::vector<int> fds_;
};

TEST_F(Media, CodecOpenByMtuAndBitPoolRange) {
  struct Case {
    UINT16 mtu;
    UINT8 min_bp, max_bp;
    UINT16 bit_rate;
    int bitpool, frames, q_limit;
    UINT8 el_min, el_max;  // the current element after the open
  } cases[] = {
      // 229 kbit/s asks bit pool 35; 2-32 caps the rate at 212 (bit pool 32); 40-53 has the
      // encoder's 35 moved into the range's bottom. Frames: (MTU - 1) / the frame estimate.
      {48, 2, 53, 229, 35, 1, 24, 2, 53},    {672, 2, 53, 229, 35, 7, 17, 2, 53},
      {1680, 2, 53, 229, 35, 15, 7, 2, 53},  {48, 2, 32, 212, 32, 1, 24, 2, 32},
      {672, 2, 32, 212, 32, 7, 17, 2, 32},   {1680, 2, 32, 212, 32, 15, 7, 2, 32},
      {48, 40, 53, 229, 35, 1, 24, 35, 53},  {672, 40, 53, 229, 35, 7, 17, 35, 53},
      {1680, 40, 53, 229, 35, 15, 7, 35, 53},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.mtu) + " " + std::to_string(c.min_bp) + "-" + std::to_string(c.max_bp));
    SetUp();
    open_stream(c.min_bp, c.max_bp, c.mtu);
    const tBTUI_AV_CB &cb = btui_av_cb;
    EXPECT_EQ(cb.encoder.u16BitRate, c.bit_rate);
    EXPECT_EQ(cb.encoder.s16BitPool, c.bitpool);
    EXPECT_EQ(cb.frames_per_packet, c.frames);
    EXPECT_EQ(cb.out_q_limit.load(), c.q_limit);
    EXPECT_EQ(cb.pcm_bytes_per_frame, 512);
    EXPECT_EQ(cb.clk_tick, 40000u);
    const UINT8 want[AVDT_CODEC_SIZE] = {6, 0, 0, 0x21, 0x15, c.el_min, c.el_max, 0, 0, 0};
    EXPECT_EQ(kit::hex(cb.cur_codec_info, AVDT_CODEC_SIZE), kit::hex(want, AVDT_CODEC_SIZE));
  }
}

// A peer's element the parser refuses (no block or sub-band count) opens the codec at the
// configured rate instead of dividing by zero (a fuzz finding).
TEST_F(Media, CodecOpenOfARefusedElementKeepsTheConfiguredRate) {
  const UINT8 bad[AVDT_CODEC_SIZE] = {6, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  btui_av_sbc_codec_init(bad, 672);
  EXPECT_LE(btui_av_cb.codec_cfg.bit_rate, 229u);
}

// A 48 kHz PCM format gives the 48 kHz encoder and up-sampling; one channel gives mono.
TEST_F(Media, CodecOpenFollowsThePcmFormat) {
  struct Case {
    UINT32 rate;
    UINT16 channels;
    int16_t freq_idx, mode;
    UINT8 upsample;
  } cases[] = {
      {44100, 2, SBC_sf44100, SBC_JOINT_STEREO, 0}, {22050, 2, SBC_sf44100, SBC_JOINT_STEREO, 0},
      {32000, 2, SBC_sf48000, SBC_JOINT_STEREO, 0}, {44100, 1, SBC_sf44100, SBC_MONO, 0},
      {3000, 2, SBC_sf48000, SBC_JOINT_STEREO, 0},  {11111, 2, SBC_sf44100, SBC_JOINT_STEREO, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + "/" + std::to_string(c.channels));
    SetUp();
    UINT8 type, np, info[AVDT_CODEC_SIZE];
    ASSERT_TRUE(bta_av_a2d_cos.init(&type, info, &np, nullptr, 0));
    wav_hdr.sample_rate = c.rate;
    wav_hdr.channels = c.channels;
    bta_av_a2d_cos.open(1, 0, default_bta_av_co_current_codec_info, 672);
    EXPECT_EQ(btui_av_cb.encoder.s16SamplingFreq, c.freq_idx);
    EXPECT_EQ(btui_av_cb.encoder.s16ChannelMode, c.mode);
    // The default peer capability's frequency field always differs: up-sampling is cleared.
    EXPECT_EQ(btui_av_cb.upsample, c.upsample);
  }
  SetUp();
  UINT8 type, np, info[AVDT_CODEC_SIZE];
  ASSERT_TRUE(bta_av_a2d_cos.init(&type, info, &np, nullptr, 0));
  std::memcpy(wav_hdr.wave, "WAVX", 4);
  bta_av_a2d_cos.open(1, 0, default_bta_av_co_current_codec_info, 672);
  EXPECT_FALSE(btui_av_cb.encoder_set) << "a header that is not WAVE leaves the encoder unset";
}

// Reader and encoder stepped: the packets carry what the encoder alone makes of the same PCM,
// whole buffers of 20 frames cut into packets of the frames per packet, time stamps 128 a frame.
TEST_F(Media, PacketsEqualTheEncoderAloneAndStampsStep128AFrame) {
  open_stream(2, 53, 672);
  bta_av_a2d_cos.start(1, 0);
  ASSERT_EQ(btui_av_cb.started.load(), 1);
  const int w = writer();
  const std::vector<UINT8> pcm = tones(2 * 10240);
  ASSERT_EQ(write(w, pcm.data(), pcm.size()), static_cast<ssize_t>(pcm.size()));
  num_pcm_bufs_to_read = 2;
  av_src_read_pass(BTUI_AVR_READ_EVT);
  EXPECT_EQ(num_pcm_bufs_to_read.load(), 1);
  EXPECT_TRUE(sbc_encode_pass(BTUI_SBC_ENCODE_EVT));
  EXPECT_EQ(fake_.take(), V({"bta_av_ci_src_data_ready 64"}));
  const auto pkts = take_packets();

  tSBC_ENC_PARAMS ref{};
  ref.s16SamplingFreq = SBC_sf44100;
  ref.s16ChannelMode = SBC_JOINT_STEREO;
  ref.s16NumOfSubBands = 8;
  ref.s16NumOfBlocks = 16;
  ref.s16AllocationMethod = SBC_LOUDNESS;
  ref.u16BitRate = 229;
  SBC_Encoder_Init(&ref);
  ASSERT_EQ(ref.s16BitPool, 35);
  std::vector<UINT8> frames;
  for (size_t f = 0; f < 40; ++f) {
    UINT8 out[512];
    ref.ps16PcmBuffer = const_cast<int16_t *>(reinterpret_cast<const int16_t *>(pcm.data() + f * 512));
    ref.pu8Packet = out;
    ref.u8NumPacketToEncode = 1;
    SBC_Encoder(&ref);
    frames.insert(frames.end(), out, out + SBC_FrameLength(&ref));
  }
  // 20 frames a buffer: 7 + 7 + 6, twice.
  const int want_frames[] = {7, 7, 6, 7, 7, 6};
  ASSERT_EQ(pkts.size(), 6u);
  std::vector<UINT8> got;
  UINT32 ts = 0;
  for (size_t i = 0; i < pkts.size(); ++i) {
    EXPECT_EQ(pkts[i].second[0], want_frames[i]) << "payload header of packet " << i;
    EXPECT_EQ(pkts[i].first, ts);
    ts += 128u * want_frames[i];
    got.insert(got.end(), pkts[i].second.begin() + 1, pkts[i].second.end());
  }
  EXPECT_EQ(got, frames);
  EXPECT_EQ(btui_av_cb.media_timestamp.load(), 40u * 128u);
}

// A read that times out leaves a short buffer: it is given back without being encoded.
TEST_F(Media, AShortBufferIsDroppedAndTheRingGoesOn) {
  open_stream(2, 53, 672);
  bta_av_a2d_cos.start(1, 0);
  const int w = writer();
  const std::vector<UINT8> pcm = tones(10240 + 3000);
  ASSERT_EQ(write(w, pcm.data(), pcm.size()), static_cast<ssize_t>(pcm.size()));
  num_pcm_bufs_to_read = 2;
  av_src_read_pass(BTUI_AVR_READ_EVT);
  EXPECT_EQ(btui_av_cb.wav_buf[1].len.load(), 3000u) << "the second read ran out after 58 ms";
  sbc_encode_pass(BTUI_SBC_ENCODE_EVT);
  EXPECT_EQ(take_packets().size(), 3u) << "only the whole buffer is encoded";
  for (const tBTUI_WAV_BUF &b : btui_av_cb.wav_buf) {
    EXPECT_EQ(b.state.load(), BTUI_WAV_BUF_FREE);
    EXPECT_EQ(b.free.load(), 1);
  }
}

// With the out queue at its limit the three oldest packets go before new ones come; an empty
// packet pool drops the rest of the buffer.
TEST_F(Media, CongestionAndAnEmptyPool) {
  open_stream(2, 53, 672);
  bta_av_a2d_cos.start(1, 0);
  btui_av_cb.out_q_limit = 3;
  const std::vector<UINT8> pcm = tones(10240);
  auto fill = [&](int i) {
    tBTUI_WAV_BUF &b = btui_av_cb.wav_buf[i];
    std::memcpy(b.data, pcm.data(), pcm.size());
    b.len = 10240;
    b.free = 0;
    b.state = BTUI_WAV_BUF_FULL;
  };
  fill(0);
  sbc_encode_pass(BTUI_SBC_ENCODE_EVT);
  EXPECT_EQ(btui_av_cb.out_q.count, 3);
  fill(1);
  sbc_encode_pass(BTUI_SBC_ENCODE_EVT);
  EXPECT_EQ(btui_av_cb.out_q.count, 3) << "three dropped, three added";
  EXPECT_EQ(outq_max.load(), 3);
  take_packets();

  std::vector<void *> held;
  while (void *p = GKI_getpoolbuf(BTUI_AV_PKT_POOL)) {
    if (GKI_get_buf_size(p) < GKI_BUF3_SIZE) {  // a larger pool lent one: the pool is empty
      GKI_freebuf(p);
      break;
    }
    held.push_back(p);
    if (held.size() > 400) break;
  }
  fill(2);
  sbc_encode_pass(BTUI_SBC_ENCODE_EVT);
  for (void *p : held) GKI_freebuf(p);
  EXPECT_EQ(btui_av_cb.wav_buf[2].state.load(), BTUI_WAV_BUF_FREE) << "the buffer is given back";
  EXPECT_EQ(btui_av_cb.out_q.count, 0);
}

// The tick: the first pass sleeps one period; on time the next sleeps what is left of two;
// late by n periods it reads min(n + 1, 2) buffers next and sleeps to the next boundary.
TEST_F(Media, PacingOnTheTestClock) {
  const uint64_t P = BTUI_POLL_INTERVAL_DEFAULT;
  struct Case {
    uint64_t late;  // added to the clock before the second pass
    uint64_t sleep;
    int bufs;
  } cases[] = {
      {0, P, 0},  // one period after the base: sleep the rest of two
      {P / 2, P / 2, 0},
      {P, 0, 0},
      {P + P / 2, P - P / 2, 2},  // e = 2.5 P: n = 2
      {4 * P, P, 2},              // e = 5 P: never more than two buffers
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.late);
    SetUp();
    av_.sleeps.clear();
    btui_av_cb.state = BTUI_AV_STATE_STARTED;
    started_sent = 1;
    btui_av_cb.data_fd = 1000;  // never read by the timer thread
    btui_wav_timer_reset_base();
    ASSERT_TRUE(btui_wav_timer_pass());
    EXPECT_EQ(av_.sleeps, std::vector<uint64_t>{P});
    av_.now += c.late;
    num_pcm_bufs_to_read = 0;
    ASSERT_TRUE(btui_wav_timer_pass());
    EXPECT_EQ(av_.sleeps.back(), c.sleep);
    EXPECT_EQ(num_pcm_bufs_to_read.load(), c.bufs);
    btui_av_cb.data_fd = -1;
  }
  EXPECT_EQ(av_.events.back(), (std::pair<UINT8, UINT16>{GKI_TASK_AVR, BTUI_AVR_READ_EVT}));
  btui_av_cb.closing = 1;
  EXPECT_FALSE(btui_wav_timer_pass()) << "the closing flag ends the thread";
}

// What a new PCM connection meets.
TEST_F(Media, AcceptDecisions) {
  struct Case {
    const char *what;
    UINT8 state, remote_suspend, sco;
    bool kept;
    V calls;
    int drain;
  } cases[] = {
      {"disconnecting", BTUI_AV_STATE_DISCONNECTING, 0, 0, false, {}, 0},
      {"remote suspend", BTUI_AV_STATE_SUSPENDED, 1, 0, false, {}, 0},
      {"SCO up: held and drained", BTUI_AV_STATE_OPEN, 0, 1, true, {}, 1},
      {"plain: start after 500 ms", BTUI_AV_STATE_OPEN, 0, 0, true, {"BTA_AvStart"}, 0},
      {"started: no new start", BTUI_AV_STATE_STARTED, 0, 0, true, {}, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    fake_.take();
    av_.sleeps.clear();
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    fds_.push_back(sv[0]);
    av_.accepts.push_back(sv[1]);
    btui_av_cb.state = c.state;
    av_was_suspended_by_hs = c.remote_suspend;
    AV_WAS_SUSPENDED_BY_AG = c.sco;
    ASSERT_TRUE(btui_wav_timer_pass());
    EXPECT_EQ(btui_av_cb.data_fd.load() == sv[1], c.kept);
    EXPECT_EQ(fake_.take(), c.calls);
    EXPECT_EQ(drain_until.load(), c.drain);
    if (!c.calls.empty()) {
      EXPECT_EQ(av_.sleeps, std::vector<uint64_t>{500000000ull});
    }
    if (!c.kept) {
      char b;
      EXPECT_EQ(read(sv[0], &b, 1), 0) << "the connection was closed";
    }
    btui_codec_stop(0);
  }
  // A failed accept ends the thread.
  SetUp();
  EXPECT_FALSE(btui_wav_timer_pass());
}

// Held by a SCO link: the SBC task starts play once the link is down.
TEST_F(Media, DrainModeEndsWhenTheScoLinkGoesDown) {
  btui_av_cb.timer_running = 1;
  drain_until = 1;
  AV_WAS_SUSPENDED_BY_AG = 1;
  sbc_encode_pass(BTUI_SBC_ENCODE_EVT);
  EXPECT_TRUE(fake_.take().empty());
  vex_av_sco_status(FALSE);
  sbc_encode_pass(BTUI_SBC_ENCODE_EVT);
  EXPECT_EQ(fake_.take(), V({"BTA_AvStart"}));
  EXPECT_EQ(drain_until.load(), 0);
  EXPECT_EQ(started_sent.load(), 1);
  // A start refused behind a SCO link is sent again when the link goes down.
  vex_av_sco_status(TRUE);
  btapp_av_start_play();
  EXPECT_EQ(is_AvStart_pending.load(), 1);
  fake_.take();
  vex_av_sco_status(FALSE);
  EXPECT_EQ(fake_.take(), V({"BTA_AvStart"}));
}

// The writer's close suspends the stream, unless the peer had suspended it already.
TEST_F(Media, AWriterThatClosesSuspendsTheStream) {
  for (UINT8 remote : {0, 1}) {
    SCOPED_TRACE(remote);
    SetUp();
    open_stream(2, 53, 672);
    bta_av_a2d_cos.start(1, 0);
    fake_.take();
    const int w = writer();
    av_was_suspended_by_hs = remote;
    btui_av_cb.state = BTUI_AV_STATE_STARTED;
    shutdown(w, SHUT_WR);
    num_pcm_bufs_to_read = 1;
    av_src_read_pass(BTUI_AVR_READ_EVT);
    EXPECT_EQ(btui_av_cb.data_fd.load(), -1);
    EXPECT_EQ(btui_av_cb.started.load(), 0);
    EXPECT_EQ(fake_.take(), remote ? V{} : V({"BTA_AvStop 1"}));
    EXPECT_EQ(btui_av_cb.state.load(), remote ? BTUI_AV_STATE_STARTED : BTUI_AV_STATE_STOPPING);
    EXPECT_EQ(av_was_suspended_by_hs.load(), 0);
  }
}

// Not started: the first 51 passes after an accept only count, the 52nd drains.
TEST_F(Media, NotStartedPassesCountThenDrain) {
  const int w = writer();
  const std::vector<UINT8> pcm(4096, 0x55);
  ASSERT_EQ(write(w, pcm.data(), pcm.size()), 4096);
  for (int i = 0; i < 51; ++i) {
    num_pcm_bufs_to_read = 1;
    av_src_read_pass(BTUI_AVR_READ_EVT);
  }
  EXPECT_EQ(drain_blocking_cnt.load(), 51u);
  num_pcm_bufs_to_read = 1;
  av_src_read_pass(BTUI_AVR_READ_EVT);
  EXPECT_EQ(drain_blocking_cnt.load(), 51u);
  char b;
  EXPECT_EQ(recv(btui_av_cb.data_fd, &b, 1, MSG_DONTWAIT), -1) << "the waiting PCM was drained";
}

// ---- Call-outs

TEST_F(Media, GetconfigChoosesTheFirstGoodSinkOrEndsWithTheLast) {
  UINT8 type, np, info[AVDT_CODEC_SIZE];
  ASSERT_TRUE(bta_av_a2d_cos.init(&type, info, &np, nullptr, 0));
  EXPECT_FALSE(bta_av_a2d_cos.init(&type, info, &np, nullptr, 1)) << "one end point only";
  EXPECT_EQ(kit::hex(info, 7), "06 00 00 21 15 02 35");
  const UINT8 good[AVDT_CODEC_SIZE] = {6, 0, 0, 0xFF, 0xFF, 2, 53, 0, 0, 0};
  const UINT8 bad[AVDT_CODEC_SIZE] = {6, 0, 0, 0x10, 0xFF, 2, 53, 0, 0, 0};  // 48 kHz only
  struct Case {
    const char *what;
    UINT8 num_seps;
    std::vector<const UINT8 *> seps;
    std::vector<UINT8> results;
  } cases[] = {
      {"first of three accepted", 3, {good}, {0}},
      {"bad then good", 3, {bad, good}, {10, 0}},
      {"only one, and bad", 1, {bad}, {0}},
      {"MPEG-1,2 only: never chosen", 1, {default_bta_av_co_peer_m12_info}, {10}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    bta_av_co_reset();
    bta_av_a2d_cos.disc_res(1, c.num_seps, c.num_seps, kPeer);
    for (size_t i = 0; i < c.seps.size(); ++i) {
      UINT8 el[AVDT_CODEC_SIZE];
      std::memcpy(el, c.seps[i], sizeof(el));
      UINT8 idx = static_cast<UINT8>(i);
      const UINT8 codec = el[2];
      EXPECT_EQ(bta_av_a2d_cos.getcfg(1, codec, el, &idx, static_cast<UINT8>(i + 1), &np, nullptr), c.results[i]);
      if (c.results[i] == 0 && c.seps[i] == good) {
        EXPECT_EQ(kit::hex(el, 7), "06 00 00 21 15 02 35");
      }
    }
  }
}

TEST_F(Media, SinkTableKeepsFivePeersAndTwoRecordsEach) {
  for (UINT8 p = 0; p < 6; ++p) {
    BD_ADDR a = {0x00, 0x11, 0x22, 0x33, 0x44, static_cast<UINT8>(0x10 + p)};
    bta_av_a2d_cos.disc_res(1, 2, 2, a);
    UINT8 el[AVDT_CODEC_SIZE] = {6, 0, 0, 0xFF, 0xFF, 2, 53, 0, 0, 0}, idx = 0, np;
    bta_av_a2d_cos.getcfg(1, 0, el, &idx, 1, &np, nullptr);
  }
  EXPECT_EQ(bta_av_co_snk_idx, 4) << "a sixth peer is not recorded; the current entry stays";
  EXPECT_EQ(bta_av_co_snk[4].bd_addr[5], 0x14);
  // As acceptor the peer configures first, and getconfig runs for each of its three sinks.
  bta_av_co_reset();
  bta_av_a2d_cos.disc_res(1, 3, 3, kPeer);
  const UINT8 cfg[AVDT_CODEC_SIZE] = {6, 0, 0, 0x21, 0x15, 2, 53, 0, 0, 0};
  bta_av_a2d_cos.setcfg(1, 0, cfg, 1, kPeer, 0, nullptr);
  for (UINT8 i = 0; i < 3; ++i) {
    bta_av_a2d_cos.disc_res(1, 3, 3, kPeer);
    UINT8 el[AVDT_CODEC_SIZE] = {6, 0, 0, 0xFF, 0xFF, 2, 53, 0, 0, 0}, idx = 2, np;
    bta_av_a2d_cos.getcfg(1, 0, el, &idx, static_cast<UINT8>(i + 1), &np, nullptr);
  }
  EXPECT_EQ(bta_av_co_snk[0].num_rec, BTA_AV_CO_NUM_SEP) << "records stop at two";
  EXPECT_EQ(bta_av_co_snk[0].num_good, 1) << "disc_res clears the good count while configured";
  EXPECT_GT(bta_av_co_inc, 1);
}

TEST_F(Media, SetconfigChecksThePeersChoice) {
  struct Case {
    const char *what;
    UINT8 b3, b4, min, max, nprot;
    const char *answer;
  } cases[] = {
      {"the default", 0x21, 0x15, 2, 32, 0, "bta_av_ci_setconfig 1 err=0x00 cat=0 seids=- recfg=0"},
      {"bit pool 2-53: reconfigure", 0x21, 0x15, 2, 53, 0, "bta_av_ci_setconfig 1 err=0x00 cat=0 seids=- recfg=1"},
      {"48 kHz", 0x11, 0x15, 2, 53, 0, "bta_av_ci_setconfig 1 err=0xC4 cat=7 seids=- recfg=1"},
      {"stereo", 0x22, 0x15, 2, 53, 0, "bta_av_ci_setconfig 1 err=0xC6 cat=7 seids=- recfg=1"},
      {"4 subbands", 0x21, 0x19, 2, 53, 0, "bta_av_ci_setconfig 1 err=0xC8 cat=7 seids=- recfg=1"},
      {"content protection", 0x21, 0x15, 2, 32, 1, "bta_av_ci_setconfig 1 err=0xE0 cat=4 seids=- recfg=0"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    fake_.take();
    const UINT8 el[AVDT_CODEC_SIZE] = {6, 0, 0, c.b3, c.b4, c.min, c.max, 0, 0, 0};
    const UINT8 prot[2] = {2, 0};
    bta_av_a2d_cos.setcfg(1, 0, el, 1, kPeer, c.nprot, prot);
    EXPECT_EQ(fake_.take(), V({c.answer}));
    EXPECT_EQ(bta_av_co_inc, 1);
  }
  // Accepted end points of a known peer other than the configured one are listed.
  bta_av_co_reset();
  bta_av_a2d_cos.disc_res(1, 2, 2, kPeer);
  bta_av_co_snk[0].num_good = 2;
  bta_av_co_snk[0].sep[0].seid = 1;
  bta_av_co_snk[0].sep[1].seid = 3;
  fake_.take();
  bta_av_a2d_cos.setcfg(1, 0, default_bta_av_co_current_codec_info, 1, kPeer, 0, nullptr);
  EXPECT_EQ(fake_.take(), V({"bta_av_ci_setconfig 1 err=0x00 cat=0 seids=03 recfg=0"}));
}

TEST_F(Media, StartAndStopSwitchLowPowerWithTheOption) {
  for (UINT8 lpm : {0, 1}) {
    SCOPED_TRACE(lpm);
    SetUp();
    zor_appl_cfg.lpm_mode = lpm;
    open_stream(2, 53, 672);
    fake_.take();
    bta_av_a2d_cos.start(1, 0);
    EXPECT_EQ(fake_.take(), lpm ? V({"HCILP_WakeupBTDevice", "btapp_HCILP_Enable 0"}) : V{});
    bta_av_a2d_cos.stop(1, 0);
    EXPECT_EQ(fake_.take(), lpm ? V({"btapp_HCILP_Enable 1"}) : V{});
  }
}

}  // namespace
