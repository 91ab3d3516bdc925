/*
 * Turns PCM that a local writer sends over a socket into queued SBC media packets. A timer thread
 * accepts the connection, starts the stream and then paces the AVR task, which reads the socket
 * into a ring of buffers. The SBC task encodes full buffers into packets on out_q and tells the AV
 * call-back that data is waiting. btui_av_cb and the atomics beside it carry the state between the
 * three. The codec is opened before it is started, since opening derives the encoder settings;
 * stopping ends the stream, closing also ends the timer thread.
 */
#include "vex_av_codec.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "android_log.h"
#include "bta_av_api.h"
#include "bta_sys.h"
#include "btapp_av.h"
#include "btapp_glue.h"
#include "btm_link_api.h"
#include "bt_trace.h"
#include "hcilp.h"
#include "zor_appl.h"

tBTUI_AV_CB btui_av_cb;
tBTUI_WAV_HDR wav_hdr;

// How many buffers the AVR task tries to fill on its next wake: 2 at the start or after a late
// tick, otherwise 1; stopping the timer sets 0.
std::atomic<int> num_pcm_bufs_to_read{0};
// The next ring buffer to fill. The AVR task moves it on after a read that brought data, and the
// SBC task begins its search for a full buffer here.
std::atomic<tBTUI_WAV_BUF *> p_wav_hdr{nullptr};
// Set once an accepted connection has led to a stream start. While this and drain_until are both
// 0, the timer thread waits for a connection.
std::atomic<UINT8> started_sent{0};
// Bit 0 marks a connection accepted while a SCO link held the audio; the SBC task clears it and
// starts the stream when that link is gone.
std::atomic<int> drain_until{0};
// Counts the reads skipped while the codec is not started; above 50 the AVR task begins to discard
// the writer's data.
std::atomic<UINT32> drain_blocking_cnt{0};
std::atomic<UINT8> AV_WAS_SUSPENDED_BY_AG{0};
std::atomic<UINT8> av_was_suspended_by_hs{0};
std::atomic<UINT8> is_AvStart_pending{0};
std::atomic<int> timer_tick{0};
std::atomic<UINT16> outq_max{0};
std::atomic<int> BTUI_CODEC_BUF_MAX{10240};
std::atomic<int> BTUI_CODEC_FR_PER_BUF{20};
std::atomic<UINT8> wav_timer_thread_created{0};
UINT32 wav_timer_period = 0;

namespace {

// Sampling rates in Hz, despite the name, indexed by the encoder's SBC_sf constants.
constexpr UINT32 SbcBitRates[4] = {16000, 32000, 44100, 48000};
// Indexed by the A2DP block-length bit shifted right by 5: 0x10 gives 0 and 16 blocks, 0x20 gives
// 1 and 12, 0x40 gives 2 and 8, 0x80 gives 4 and 4. No single bit yields index 3.
constexpr UINT8 btui_codec_block_tbl[5] = {16, 12, 8, 0, 4};
// Indexed by the A2DP channel-mode bit shifted right by 1: joint stereo 0x01 gives 0, stereo 1,
// dual 2 and mono 0x08 gives 4.
constexpr UINT8 btui_codec_mode_tbl[5] = {3, 2, 1, 0, 0};
constexpr UINT32 asrc_m12_freq_tbl[4] = {44100, 48000, 32000, 16000};
constexpr UINT32 asrc_wav_period_tbl[4] = {40000, 40000, 40000, 40000};
constexpr int kPollMs = 58;
constexpr UINT32 kCarryMax = 20480;

// The carry-over of the socket reads (AVR task only).
UINT8 mp3_buffer[kCarryMax];
// Bytes still unread in mp3_buffer, which begin at save_pos.
UINT32 save_length = 0;
UINT32 save_pos = 0;

// The pacing base of the timer thread (timer thread only).
bool base_set = false;
uint64_t base_ns = 0;

// The wake descriptor of the timer thread: polled with the listener and by its sleep.
std::atomic<int> wake_fd{-1};

// Packet being filled by the SBC task.
BT_HDR *p_pkt = nullptr;

const tBTAPP_AV_OPS *p_ops = &btapp_av_real_ops;

#define CODEC_LOG(...) APPL_TRACE_DEBUG(__VA_ARGS__)

UINT8 idx_of(const tBTUI_WAV_BUF *b) { return static_cast<UINT8>(b - btui_av_cb.wav_buf); }

void queue_packet(BT_HDR *p) {
  // The event field is reused for the number of samples per channel in the packet, and
  // layer_specific holds its frame count: 5 frames of 8 sub-bands and 16 blocks give 640.
  p->event = static_cast<UINT16>(p->layer_specific * btui_av_cb.encoder.s16NumOfSubBands *
                                 btui_av_cb.encoder.s16NumOfBlocks);
  GKI_enqueue(&btui_av_cb.out_q, p);
  const UINT16 n = btui_av_cb.out_q.count;
  if (n > outq_max.load()) outq_max.store(n);
}

void drop_oldest(int n) {
  for (int i = 0; i < n; ++i) {
    void *p = GKI_dequeue(&btui_av_cb.out_q);
    if (p == nullptr) break;
    GKI_freebuf(p);
  }
}

// The free flag is stored last with release order. The reader acquires it before it refills the
// buffer, so it cannot overwrite PCM the encoder is still using.
void requeue(tBTUI_WAV_BUF *b) {
  b->index = ++btui_av_cb.buf_index;
  b->state.store(BTUI_WAV_BUF_FREE, std::memory_order_release);
  b->free.store(1, std::memory_order_release);
}

}  // namespace

// ---- Operations

namespace {
uint64_t real_now_ns() {
  // The monotonic clock keeps the pacing unaffected by changes of the wall-clock time.
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<uint64_t>(t.tv_sec) * 1000000000ull + static_cast<uint64_t>(t.tv_nsec);
}
void real_sleep_ns(uint64_t ns) {
  // The sleep is a poll of the wake descriptor, so closing ends it at once.
  const int fd = wake_fd.load();
  const uint64_t end = real_now_ns() + ns;
  for (;;) {
    const uint64_t now = real_now_ns();
    if (now >= end) return;
    const uint64_t left = end - now;
    timespec ts{static_cast<time_t>(left / 1000000000ull), static_cast<long>(left % 1000000000ull)};
    // Without a wake descriptor this is a plain sleep, which btui_wav_wake cannot cut short.
    if (fd < 0) {
      nanosleep(&ts, nullptr);
      return;
    }
    pollfd p{fd, POLLIN, 0};
    int r = ppoll(&p, 1, &ts, nullptr);
    // Readiness or a real error ends the sleep. After a signal the loop computes the time left
    // again, so an interruption does not shorten the wait.
    if (r > 0 || (r < 0 && errno != EINTR)) return;
  }
}
int real_accept(int listen_fd) {
  if (listen_fd < 0) return -1;
  pollfd p[2] = {{listen_fd, POLLIN, 0}, {wake_fd.load(), POLLIN, 0}};
  for (;;) {
    // A negative wake descriptor is left out by passing a count of 1.
    int r = poll(p, p[1].fd >= 0 ? 2 : 1, -1);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      perror("accept");
      return -1;
    }
    // Checked before the listener, so closing wins over a connection that arrives at the same
    // moment. The -1 ends the timer thread's loop.
    if (p[1].fd >= 0 && (p[1].revents & POLLIN)) return -1;
    int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) perror("accept");
    return fd;
  }
}
pthread_t timer_thread;
void *timer_main(void *arg) {
  reinterpret_cast<void (*)(void)>(arg)();
  return nullptr;
}
bool real_start_thread(void (*fn)(void)) {
  // Created before the thread, which can then find the descriptor from its first wait on.
  int w = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  wake_fd.store(w);
  if (pthread_create(&timer_thread, nullptr, timer_main, reinterpret_cast<void *>(fn)) != 0) {
    if (w >= 0) close(w);
    wake_fd.store(-1);
    return false;
  }
  sched_param sp{};
  sp.sched_priority = 91;
  int r = pthread_setschedparam(timer_thread, SCHED_FIFO, &sp);
  if (r != 0)
    __android_log_print(ANDROID_LOG_WARN, "VEX-BTAPP_AV", "media timer thread: SCHED_FIFO 91 refused (%s)",
                        std::strerror(r));
  return true;
}
void real_join_thread() {
  // The thread is joined before the descriptor is closed, so it cannot be polling a closed or
  // reused one.
  pthread_join(timer_thread, nullptr);
  int w = wake_fd.exchange(-1);
  if (w >= 0) close(w);
}
}  // namespace

void btui_wav_wake(void) {
  const int w = wake_fd.load();
  if (w >= 0) {
    const uint64_t one = 1;
    // Nothing reads the counter back, so the descriptor stays readable and later waits also return
    // at once, until real_join_thread closes it.
    ssize_t r = write(w, &one, sizeof(one));
    (void)r;
  }
}

const tBTAPP_AV_OPS &btapp_av_ops(void) { return *p_ops; }
// Null restores the real operations. The table is not copied and must stay valid while installed.
void btapp_av_set_ops(const tBTAPP_AV_OPS *ops) { p_ops = ops != nullptr ? ops : &btapp_av_real_ops; }

namespace {
tBTM_STATUS real_read_version(const BD_ADDR a, UINT8 *v, UINT16 *m, UINT16 *s);
void real_lpm_wake();
void real_lpm_set(BOOLEAN on);
void real_ms_sleep(UINT32 ms) { GKI_delay(ms); }
}  // namespace

// ---- Codec calls

void btui_codec_init(void) {
  // A fixed header that describes the PCM as 44.1 kHz, 16-bit stereo: 2 channels of 2 bytes give a
  // block of 4, and 44100 * 4 is 176400 bytes a second. btui_codec_open checks it and takes its
  // PCM format from it, so this must run first.
  std::memcpy(wav_hdr.riff, "RIFF", 4);
  wav_hdr.chunk_size = 882036;
  std::memcpy(wav_hdr.wave, "WAVE", 4);
  std::memcpy(wav_hdr.fmt, "fmt ", 4);
  wav_hdr.fmt_size = 16;
  wav_hdr.format = 1;
  wav_hdr.channels = 2;
  wav_hdr.sample_rate = 44100;
  wav_hdr.byte_rate = 176400;
  wav_hdr.block_align = 4;
  wav_hdr.bits = 16;
  std::memcpy(wav_hdr.data, "data", 4);
  BTUI_CODEC_FR_PER_BUF = 20;
  BTUI_CODEC_BUF_MAX = 10240;
}

// The frame length in bytes: 4 of header, the scale factors, then the audio bits, with joint
// stereo adding one bit per sub-band. For joint stereo, 8 sub-bands, 16 blocks and bit pool 53
// that is 4 + 8 + (848 + 8) / 8 = 119.
UINT16 btui_codec_frame_len(const tSBC_ENC_PARAMS &p, int bitpool) {
  const int sb = p.s16NumOfSubBands, ch = p.s16NumOfChannels, bl = p.s16NumOfBlocks;
  int fl;
  if (p.s16ChannelMode == SBC_MONO || p.s16ChannelMode == SBC_DUAL)
    fl = 4 + (4 * sb * ch) / 8 + (bl * ch * bitpool) / 8;
  else
    fl = 4 + (4 * sb * ch) / 8 + (bl * bitpool + (p.s16ChannelMode == SBC_JOINT_STEREO ? sb : 0)) / 8;
  return static_cast<UINT16>(fl);
}

void btui_av_sbc_codec_init(const UINT8 *p_codec_info, UINT16 mtu) {
  tBTUI_CODEC_CFG cfg{};
  cfg.mtu = std::min<UINT16>(mtu, BTUI_AV_MAX_MTU);
  cfg.out_q_factor = 10;
  cfg.pool_id = BTUI_AV_PKT_POOL;
  cfg.p_cback = bta_av_audio_codec_callback;
  btui_av_cb.media_timestamp = 0;
  // The wanted rate in kbit/s; btui_codec_open lowers it when the largest bit pool cannot carry
  // it.
  cfg.bit_rate = 229;
  cfg.offset = BTUI_AV_PKT_OFFSET;
  tA2D_STATUS s = A2D_ParsSbcInfo(&cfg.sbc_cfg, p_codec_info, FALSE);
  if (s != A2D_SUCCESS) APPL_TRACE_ERROR("ERROR btui_av_sbc_codec_init->A2D_ParsSbcInfo failed %d", s);
  A2D_ParsSbcInfo(&cfg.cur_cie, default_bta_av_co_current_codec_info, FALSE);
  A2D_ParsSbcInfo(&cfg.peer_cie, default_bta_av_co_peer_sbc_info, TRUE);
  std::memcpy(&bta_av_co_open_cie, &cfg.sbc_cfg, sizeof(bta_av_co_open_cie));
  btui_codec_open(&cfg);
}

void btui_codec_open(const tBTUI_CODEC_CFG *p_cfg) {
  tBTUI_AV_CB &cb = btui_av_cb;
  cb.codec_cfg = *p_cfg;
  // Refers to the control block's copy, so the adjustments below do not reach the caller's
  // configuration.
  tA2D_SBC_CIE &cfg = cb.codec_cfg.sbc_cfg;
  cb.closing = 0;
  cb.started = 0;
  cb.buf_index = 0;
  cb.pool_id = p_cfg->pool_id;
  cb.p_cback = p_cfg->p_cback;
  cb.offset = p_cfg->offset;
  cb.data_fd = -1;
  btui_av_flush_tx_q(&cb.out_q);
  // Stays false until the end of this function. If the header is refused, encode_buffer therefore
  // produces no frames.
  cb.encoder_set = false;

  if (std::memcmp(wav_hdr.riff, "RIFF", 4) != 0 || std::memcmp(wav_hdr.wave, "WAVE", 4) != 0 ||
      std::memcmp(wav_hdr.fmt, "fmt ", 4) != 0) {
    APPL_TRACE_ERROR("File %s is not a WAVE-file\n", "/data/inc_data_path");
    return;
  }
  if (wav_hdr.format != 1) {
    APPL_TRACE_ERROR("File %s is not a PCM-coded WAVE-file\n", "/data/inc_data_path");
    return;
  }
  cb.pcm_rate = wav_hdr.sample_rate;
  cb.pcm_channels = wav_hdr.channels;
  cb.pcm_bits = wav_hdr.bits;
  cb.pcm_byte_rate = wav_hdr.byte_rate;
  cb.pcm_block_align = wav_hdr.block_align;
  cb.clk_tick = 0;

  // Chooses between 44.1 and 48 kHz for the SBC side. 11025 and 22050 go to 44100, and 16000 and
  // 32000 to 48000; of the others, a multiple of 2000 such as 8000 goes to 48000 and the rest to
  // 44100.
  UINT32 r = std::clamp<UINT32>(cb.pcm_rate, 4000, 48000);
  int fidx;
  if (r == 11025 || r == 22050 || r == 44100)
    fidx = SBC_sf44100;
  else if (r == 16000 || r == 32000 || r == 48000)
    fidx = SBC_sf48000;
  else
    fidx = (r % 2000 == 0) ? SBC_sf48000 : SBC_sf44100;
  cb.sbc_rate = SbcBitRates[fidx];

  // Mono input also takes the up-sampling path, even when the rates agree.
  if (cb.sbc_rate != cb.pcm_rate || cb.pcm_channels != 2) {
    cb.upsample = 1;
    bta_av_sbc_init_up_sample(cb.pcm_rate, cb.sbc_rate, cb.pcm_bits, cb.pcm_channels);
  } else {
    cb.upsample = 0;
  }

  tSBC_ENC_PARAMS &e = cb.encoder;
  std::memset(&e, 0, sizeof(e));
  e.s16SamplingFreq = static_cast<int16_t>(fidx);
  // The channel mode follows the PCM and replaces the one in the configuration: mono for one
  // channel, joint stereo otherwise.
  if (cb.pcm_channels == 1) {
    e.s16NumOfChannels = 1;
    cfg.ch_mode = A2D_SBC_IE_CH_MD_MONO;
  } else {
    e.s16NumOfChannels = 2;
    cfg.ch_mode = A2D_SBC_IE_CH_MD_JOINT;
  }
  const UINT8 bidx = static_cast<UINT8>(cfg.block_len >> 5);
  e.s16NumOfBlocks = bidx < 5 ? btui_codec_block_tbl[bidx] : 16;
  e.s16NumOfSubBands = (cfg.num_subbands == 0x08) ? 4 : 8;  // A2D: 0x08 four, 0x04 eight
  e.s16AllocationMethod = (cfg.alloc_mthd == 0x01) ? SBC_LOUDNESS : SBC_SNR;
  const UINT8 midx = static_cast<UINT8>(cfg.ch_mode >> 1);
  e.s16ChannelMode = midx < 5 ? btui_codec_mode_tbl[midx] : SBC_JOINT_STEREO;

  // The bit pool chosen at getconfig time bounds the rate, when there is one.
  const UINT8 getcfg_max = cb.cfg_codec_info[6];
  const int max_bp = getcfg_max != 0 ? getcfg_max : cfg.max_bitpool;
  const int sb = e.s16NumOfSubBands, bl = e.s16NumOfBlocks, ch = e.s16NumOfChannels;
  const UINT16 fl = btui_codec_frame_len(e, max_bp);
  // A peer's element the parser refused leaves no block or sub-band count: the configured
  // rate stands then (a division by zero otherwise).
  const UINT32 per_frame = static_cast<UINT32>(sb * bl) * 1000u;
  // The rate in kbit/s that frames of the largest bit pool would need. At 44100 Hz, 8 sub-bands,
  // 16 blocks and bit pool 35, a frame has 83 bytes: 8 * 44100 * 83 / 128000 is 228, so the wanted
  // 229 drops to 228.
  const UINT32 rate_from_max = per_frame != 0 ? 8u * cb.sbc_rate * fl / per_frame : cb.codec_cfg.bit_rate;
  CODEC_LOG("bitrate_from_max_bitpool:%u", rate_from_max);
  e.u16BitRate = static_cast<uint16_t>(std::min<UINT32>(cb.codec_cfg.bit_rate, rate_from_max));
  if (cb.codec_cfg.bit_rate > e.u16BitRate) {
    cb.codec_cfg.bit_rate = e.u16BitRate;
    CODEC_LOG("Recomputed BitRate for the SBC Encoder Init:%d", e.u16BitRate);
  }
  SBC_Encoder_Init(&e);
  CODEC_LOG("Recomputed BitPool after SBC_Encoder_Init:0x%x", e.s16BitPool);

  // Remembered before the range is adjusted; the comparison near the end decides whether the codec
  // information must be built again.
  const UINT8 neg_min = cfg.min_bitpool, neg_max = cfg.max_bitpool;
  // The range is stretched to take in the bit pool the encoder chose, but only as far as the A2DP
  // limits. If those limits stop it, the two checks that follow pull the bit pool back into the
  // range.
  if (e.s16BitPool < cfg.min_bitpool) {
    cfg.min_bitpool = static_cast<UINT8>(std::max<int>(e.s16BitPool, A2D_SBC_MIN_BITPOOL));
    CODEC_LOG("btui_codec_open: SBC_Encoder_Init altered cur_cie.min_bitpool to 0x%x", cfg.min_bitpool);
  }
  if (e.s16BitPool > cfg.max_bitpool) {
    cfg.max_bitpool = static_cast<UINT8>(std::min<int>(e.s16BitPool, A2D_SBC_MAX_BITPOOL));
    CODEC_LOG("btui_codec_open: SBC_Encoder_Init altered cur_cie.max_bitpool to 0x%x", cfg.max_bitpool);
  }
  if (e.s16BitPool > cfg.max_bitpool) e.s16BitPool = static_cast<int16_t>(std::min<int>(cfg.max_bitpool, 250));
  if (e.s16BitPool < cfg.min_bitpool) e.s16BitPool = static_cast<int16_t>(std::max<int>(cfg.min_bitpool, 2));

  // An upper bound of the frame length in whole bytes.
  int m;
  if (e.s16ChannelMode == SBC_MONO || e.s16ChannelMode == SBC_DUAL)
    m = 4 + (ch * sb) / 2 + (ch * bl * e.s16BitPool) / 8;
  else
    m = 4 + (ch * sb) / 2 + (bl * e.s16BitPool) / 8 + (e.s16ChannelMode == SBC_JOINT_STEREO ? sb : 0);
  // One byte of the MTU goes to the SBC payload header, whose four-bit frame count allows 15 at
  // most. With an MTU of 672 and a bound of 126 bytes, 671 / 126 gives 5 frames. At least one is
  // kept, because a packet of no frames would never fill.
  int frames = std::min(15, (cb.codec_cfg.mtu - 1) / m);
  if (frames < 1) frames = 1;
  cb.frames_per_packet = static_cast<UINT16>(frames);
  // PCM bytes that one SBC frame consumes, at 2 bytes a sample: 8 * 2 * 2 * 16 = 512, so a
  // 10240-byte buffer holds 20 frames.
  cb.pcm_bytes_per_frame = static_cast<UINT16>(sb * ch * 2 * bl);

  int fpb, bytes;
  if (cfg.samp_freq == A2D_SBC_IE_SAMP_FREQ_32) {
    fpb = 10;
    bytes = ch == 1 ? 2560 : 5120;
  } else if (cfg.samp_freq == A2D_SBC_IE_SAMP_FREQ_16) {
    fpb = 5;
    bytes = ch == 1 ? 1280 : 2560;
  } else {
    fpb = 20;
    bytes = ch == 1 ? 5120 : 10240;
  }
  BTUI_CODEC_FR_PER_BUF = fpb;
  BTUI_CODEC_BUF_MAX = bytes;
  cb.ring_buf_size = static_cast<UINT32>(bytes);
  // With 5 frames per packet and 20 per buffer the formula gives (4 + 10) * 10 / 5 = 28, which is
  // capped to 24.
  if (frames < fpb)
    cb.out_q_limit = static_cast<UINT16>(std::min(24, ((fpb / frames) + fpb / 2) * 10 / frames));
  else
    cb.out_q_limit = cb.codec_cfg.out_q_factor;

  for (int i = 0; i < 4; ++i)
    if (asrc_m12_freq_tbl[i] == cb.sbc_rate) cb.clk_tick = asrc_wav_period_tbl[i];

  cb.codec_cfg_copy = cb.codec_cfg;
  cb.prev_min_bitpool = neg_min;
  cb.prev_max_bitpool = neg_max;
  cb.prev_samp_freq = cfg.samp_freq;
  bool rebuild = false;
  if (cfg.min_bitpool != neg_min || cfg.max_bitpool != neg_max) {
    CODEC_LOG("btui_codec_open: cur_codec_info needs to be updated with new bitpool range");
    rebuild = true;
  }
  if (cb.codec_cfg.peer_cie.samp_freq != 0 && cb.codec_cfg.peer_cie.samp_freq != cfg.samp_freq) {
    cb.upsample = 0;
    rebuild = true;
  }
  if (rebuild) {
    cb.codec_cfg_copy.sbc_cfg = cfg;
    A2D_BldSbcInfo(BTUI_MEDIA_AUDIO, &cfg, cb.cur_codec_info);
  }
  // Set last, once the packet and frame sizes that encode_buffer relies on are in place.
  cb.encoder_set = true;
  btui_codec_dumpinfo();
}

void btui_codec_dumpinfo(void) {
  const tBTUI_AV_CB &cb = btui_av_cb;
  const tSBC_ENC_PARAMS &e = cb.encoder;
  const tA2D_SBC_CIE &c = cb.codec_cfg.sbc_cfg;
  const tA2D_SBC_CIE &p = cb.codec_cfg.cur_cie;
  if (appl_trace_level < 2) return;
  CODEC_LOG("### :: codec open ::");
  CODEC_LOG("### mtu %d, %d bytes/frame, bitrate %d, nbr ch %d, freq %d", cb.codec_cfg.mtu,
            btui_codec_frame_len(e, e.s16BitPool), e.u16BitRate, e.s16NumOfChannels, static_cast<int>(cb.sbc_rate));
  CODEC_LOG("### alloc sbc_cfg: %d, blk len %d, chmode:%d, bitpool %d:%d, subbands %d", c.alloc_mthd, c.block_len,
            c.ch_mode, c.min_bitpool, c.max_bitpool, c.num_subbands);
  CODEC_LOG("### alloc sbc_cie : %d, blk len %d, chmode:%d, bitpool %d:%d, subbands %d", p.alloc_mthd, p.block_len,
            p.ch_mode, p.min_bitpool, p.max_bitpool, p.num_subbands);
  CODEC_LOG("###");
}

void btui_codec_start(UINT8 codec_type) {
  tBTUI_AV_CB &cb = btui_av_cb;
  // A second start is ignored, as relinking the ring would disturb buffers in use.
  if (cb.started) return;
  for (int i = 0; i < BTUI_NUM_WAV_BUF; ++i) {
    tBTUI_WAV_BUF &b = cb.wav_buf[i];
    b.p_data = b.data;
    // The last buffer links back to the first, which closes the ring.
    b.p_next = &cb.wav_buf[(i + 1) % BTUI_NUM_WAV_BUF];
    b.len = 0;
    requeue(&b);
  }
  btui_av_flush_tx_q(&cb.out_q);
  if (codec_type == 0) {
    // The carry-over is the AVR task's: emptied before the start lets that task read.
    save_length = 0;
    save_pos = 0;
    p_wav_hdr = &cb.wav_buf[0];
    // Set before the timer starts, because btui_wav_start_timer posts the first read and encode
    // events only for a started codec.
    cb.started = 1;
    btui_wav_start_timer(cb.clk_tick);
  }
}

void btui_wav_close(std::atomic<int> &fd) {
  // The exchange hands the descriptor to one caller only, so two tasks that stop the codec at once
  // cannot close it twice.
  const int f = fd.exchange(-1);
  if (f >= 0) close(f);
}

// The flags are cleared before the socket is closed, so the other tasks stop starting work on it.
// The timer thread lives on: with started_sent and drain_until both 0, its next pass waits for a
// new connection.
void btui_codec_stop(UINT8) {
  drain_until = 0;
  btui_av_cb.started = 0;
  started_sent = 0;
  drain_blocking_cnt = 0;
  btui_wav_stop_timer();
  btui_wav_close(btui_av_cb.data_fd);
  btui_av_flush_tx_q(&btui_av_cb.out_q);
}

void btui_codec_close(UINT8 codec_type) {
  btui_codec_stop(codec_type);
  // Set before the wake, so that the woken timer thread sees it and leaves its loop; the join then
  // waits for that.
  btui_av_cb.closing = 1;
  if (wav_timer_thread_created) {
    btui_wav_wake();
    p_ops->join_thread();
    wav_timer_thread_created = 0;
  }
}

BT_HDR *btui_codec_readbuf(UINT8 codec_type) {
  if (codec_type != 0 && codec_type != 1) {
    APPL_TRACE_ERROR("btui_codec_readbuf: Unknown codec type");
    return nullptr;
  }
  if (GKI_queue_is_empty(&btui_av_cb.out_q)) return nullptr;
  // The packet leaves the queue here, so freeing it is now up to the caller.
  return static_cast<BT_HDR *>(GKI_dequeue(&btui_av_cb.out_q));
}

void btui_codec_notify(void) {
  if (btui_av_cb.codec_state == 1 && btui_av_is_need_reconfig()) btui_av_reconfig();
}

UINT8 btui_codec_get_cur_idx(void) { return btui_av_cb.cur_codec_idx; }

UINT8 btui_wav_start_timer(UINT32 tick_us) {
  // For a connection held back by SCO the codec is not started: no event is posted here, but
  // timer_running below still lets the encode events through that later end the draining.
  if (btui_av_cb.started) {
    p_ops->send_event(GKI_TASK_SBC, BTUI_SBC_ENCODE_EVT);
    num_pcm_bufs_to_read = 2;
    p_ops->send_event(GKI_TASK_AVR, BTUI_AVR_READ_EVT);
  }
  if (btui_av_cb.timer_running) {
    CODEC_LOG("btui_wav_start_timer: Timer is already started!");
  } else {
    btui_av_cb.timer_running = 1;
    // Microseconds rounded to the nearest millisecond: 40000 becomes 40, and anything below 500
    // becomes 0.
    wav_timer_period = (tick_us + 500) / 1000;
    if (wav_timer_period == 0) CODEC_LOG("tick_period %u wav_timer_period %u\n", tick_us, wav_timer_period);
  }
  return 1;
}

void btui_wav_stop_timer(void) {
  num_pcm_bufs_to_read = 0;
  if (!btui_av_cb.timer_running.exchange(0)) CODEC_LOG("btui_wav_stop_timer: Timer is already stopped!");
}

UINT32 btui_wav_get_clk_tick(void) { return btui_av_cb.clk_tick; }
void btui_wav_set_clk_tick(UINT32 tick_us) { btui_av_cb.clk_tick = tick_us; }

void vex_av_sco_status(BOOLEAN sco_up) {
  APPL_TRACE_DEBUG("######### SCO LINK IS %s #########", sco_up ? "UP" : "DOWN");
  // Updated before a pending start is carried out, so that start no longer sees the audio as
  // suspended.
  AV_WAS_SUSPENDED_BY_AG = sco_up ? 1 : 0;
  if (!sco_up && is_AvStart_pending) {
    APPL_TRACE_DEBUG("exec AV start since is_AvStart_pending is true");
    p_ops->av_start();
  }
}

void btui_av_flush_tx_q(tGKI_QUEUE *p_q) {
  void *p;
  while ((p = GKI_dequeue(p_q)) != nullptr) GKI_freebuf(p);
}

// ---- Timer thread

void btui_wav_timer_reset_base(void) { base_set = false; }

// One step of the timer thread; false ends the thread. Without a stream it blocks for a connection
// and decides what to do with it, and with one it triggers a read and sleeps until the next tick.
bool btui_wav_timer_pass(void) {
  tBTUI_AV_CB &cb = btui_av_cb;
  if (cb.closing) return false;
  if (!started_sent && !drain_until) {
    CODEC_LOG("SBC_ENCODE_TASK: waiting for incoming socket connection...");
    const int fd = p_ops->accept_pcm(cb.listen_fd);
    if (fd < 0) return false;
    // The wait for a connection can take any length of time, so the old base would make the first
    // tick look late.
    btui_wav_timer_reset_base();
    if (cb.state == BTUI_AV_STATE_DISCONNECTING || cb.closing) {
      CODEC_LOG("Detected state BTUI_AV_STATE_DISCONNECTING, close codec");
      close(fd);
    } else if (av_was_suspended_by_hs && !isRestartOnSuspendNeeded()) {
      CODEC_LOG("AVDTP Suspended: Close socket");
      close(fd);
    } else if (AV_WAS_SUSPENDED_BY_AG) {
      cb.data_fd = fd;
      // The socket is kept while SCO has the audio. The set bit stops the next pass from accepting
      // again, and the stream start is left to the SBC task.
      drain_until |= 1;
      btui_wav_start_timer(cb.clk_tick);
      CODEC_LOG("Timer-tick: Suspended");
    } else {
      CODEC_LOG("SCO not active, start stream");
      cb.data_fd = fd;
      started_sent = 1;
      drain_blocking_cnt = 0;
      if (cb.state == BTUI_AV_STATE_STARTED) {
        CODEC_LOG("Resuming without sending A2DP_Start");
      } else {
        // Half a second passes between accepting the connection and asking for the stream; a
        // stream already in the started state skips both the wait and the request.
        p_ops->sleep_ns(500000000ull);
        btapp_av_start_play();
      }
      av_was_suspended_by_hs = 0;
    }
    return !cb.closing;
  }
  if (cb.data_fd < 0) {
    // A short sleep keeps the loop from spinning while there is no data socket.
    p_ops->sleep_ns(2000000ull);
    return !cb.closing;
  }
  p_ops->send_event(GKI_TASK_AVR, BTUI_AVR_READ_EVT);
  const uint64_t P = POLL_INTERVAL_NSEC.load();
  const uint64_t now = p_ops->now_ns();
  // The first tick only fixes the base and sleeps one interval, so later ticks normally find e
  // close to P.
  if (!base_set) {
    base_set = true;
    base_ns = now;
    p_ops->sleep_ns(P);
    return !cb.closing;
  }
  const uint64_t e = now - base_ns;
  if (now >= base_ns && e <= 2 * P) {
    // Sleeps up to base + 2P, not simply for P, so a small delay is absorbed: waking at 1.3P
    // leaves a sleep of 0.7P. Moving the base by exactly P keeps errors from adding up.
    p_ops->sleep_ns(2 * P - e);
    base_ns += P;
  } else {
    // More than two intervals behind: skip the lost ticks and stay on the same grid. At e = 3.5P,
    // n is 3, the sleep is 0.5P and the base moves by 3P. The next read may fill two buffers to
    // catch up, however many ticks were lost.
    const uint64_t n = e / P;
    APPL_TRACE_WARNING("*******>>>>LATE-FOR-THE-PARTY<<<<******* = %llu", static_cast<unsigned long long>(e));
    num_pcm_bufs_to_read = static_cast<int>(std::min<uint64_t>(n + 1, 2));
    p_ops->sleep_ns((n + 1) * P - e);
    base_ns += n * P;
  }
  return !cb.closing;
}

void btui_wav_timer_cback(void) {
  while (btui_wav_timer_pass()) {
  }
}

// ---- Reading (AVR task)

int btui_wav_buffer_read(int fd, UINT8 *p_buf, UINT32 size) {
  // The timer paces the reads, so the writer's PCM is normally there already: read it
  // without a poll first, and wait only when there is none yet.
  ssize_t n = recv(fd, p_buf, size, MSG_DONTWAIT);
  if (n < 0) {
    pollfd p{fd, POLLIN, 0};
    int r = poll(&p, 1, kPollMs);
    // No PCM within the wait is a plain underrun; the stream keeps running and the caller gets 0.
    if (r == 0) {
      CODEC_LOG("underrun");
      return 0;
    }
    // A hang-up with data still readable is not treated as an end yet: the remaining PCM is read
    // first.
    if (r < 0 || (p.revents & (POLLERR | POLLNVAL)) || ((p.revents & POLLHUP) && !(p.revents & POLLIN))) {
      APPL_TRACE_WARNING("A2dp socket closed (err %d), SUSPEND remote device", r < 0 ? errno : p.revents);
      btui_codec_stop(0);
      btui_av_cb.state = BTUI_AV_STATE_STOPPING;
      p_ops->av_stop(TRUE);
      return 0;
    }
    n = recv(fd, p_buf, size, 0);
  }
  // The writer has closed its end. If the remote side had already suspended the stream, only that
  // flag is cleared and no further stop is requested.
  if (n == 0) {
    APPL_TRACE_WARNING("A2dp socket closed, SUSPEND remote device");
    btui_codec_stop(0);
    if (av_was_suspended_by_hs) {
      CODEC_LOG("Local close on a remote suspended device");
      av_was_suspended_by_hs = 0;
    } else {
      btui_av_cb.state = BTUI_AV_STATE_STOPPING;
      p_ops->av_stop(TRUE);
    }
    return 0;
  }
  if (n < 0) {
    CODEC_LOG("btui_wav_buffer_read: NO data available %d", errno);
    return 0;
  }
  if (static_cast<UINT32>(n) < size) CODEC_LOG("only read %d bytes (fd %d) out of %d\n", static_cast<int>(n), fd, size);
  return static_cast<int>(n);
}

// Reads until size bytes are gathered or the source runs dry, so the result can be short. The SBC
// task gives such a short buffer back without encoding it.
UINT32 btui_wav_get_data(int fd, UINT8 *p_dst, UINT32 size) {
  UINT32 got = 0;
  while (got < size) {
    if (save_length == 0 && !btui_av_cb.upsample) {
      // Nothing carried over: the socket's bytes go straight into the ring buffer.
      int n = btui_wav_buffer_read(fd, p_dst + got, size - got);
      if (n <= 0) break;
      got += static_cast<UINT32>(n);
      if (btui_av_cb.data_fd < 0) break;
      continue;
    }
    if (save_length == 0) {
      // Up-sampling changes the byte count, so the input is read into the carry-over first and
      // what the converter does not use stays for the next call.
      int n = btui_wav_buffer_read(fd, mp3_buffer, std::min(size, kCarryMax));
      if (n <= 0) break;
      save_length = static_cast<UINT32>(n);
      save_pos = 0;
    }
    if (btui_av_cb.upsample) {
      UINT32 used = 0;
      UINT32 wrote = bta_av_sbc_up_sample(mp3_buffer + save_pos, p_dst + got, save_length, size - got, &used);
      // No progress on either side would repeat forever, so the rest of the carry-over is given
      // up.
      if (used == 0 && wrote == 0) {
        save_length = 0;  // nothing convertible left
        break;
      }
      used = std::min(used, save_length);
      save_pos += used;
      save_length -= used;
      got += std::min(wrote, size - got);
    } else {
      const UINT32 n = std::min(save_length, size - got);
      std::memcpy(p_dst + got, mp3_buffer + save_pos, n);
      save_pos += n;
      save_length -= n;
      got += n;
    }
    if (btui_av_cb.data_fd < 0) break;  // the read stopped the codec
  }
  return got;
}

// Discards the writer's PCM so that it does not block while nothing is being played. Ends after 58
// ms without data, when the socket closes, or once 10240 bytes are gone, so that a steady writer
// cannot hold the AVR task here.
void btui_drain_socket(int fd) {
  if (fd == -1) return;
  static UINT8 scratch[BTUI_WAV_BUF_SIZE];
  UINT32 dropped = 0;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    int r = poll(&p, 1, kPollMs);
    if (r == 0) {
      CODEC_LOG("btui_drain_socket underrun");
      return;
    }
    if (r < 0 || (p.revents & (POLLERR | POLLNVAL))) {
      CODEC_LOG("Close detected from drain poll");
      btui_codec_stop(0);
      CODEC_LOG("no data available on pcm socket");
      return;
    }
    const int max = std::clamp(BTUI_CODEC_BUF_MAX.load(), 1, static_cast<int>(sizeof(scratch)));
    ssize_t n = recv(fd, scratch, static_cast<size_t>(max), 0);
    if (n == 0) {
      CODEC_LOG("Close detected from drain recv");
      btui_codec_stop(0);
      return;
    }
    if (n < 0) return;
    dropped += static_cast<UINT32>(n);
    if (dropped >= 10240) {
      CODEC_LOG("stop drain socket");
      return;
    }
  }
}

void av_src_read_pass(UINT16 evt) {
  if (!(evt & BTUI_AVR_READ_EVT)) return;
  tBTUI_AV_CB &cb = btui_av_cb;
  const int passes = num_pcm_bufs_to_read;
  for (int i = 0; i < passes; ++i) {
    // These sizes apply from here on in place of the ones btui_codec_open derived. The encoder
    // compares each buffer's length with ring_buf_size, so both tasks must go by the same value.
    cb.ring_buf_size = 10240;
    BTUI_CODEC_BUF_MAX = 10240;
    cb.out_q_limit = 16;
    BTUI_CODEC_FR_PER_BUF = 20;
    tBTUI_WAV_BUF *b = p_wav_hdr.load();
    const int fd = cb.data_fd;
    if (cb.started && fd >= 0 && b != nullptr) {
      if (!b->free.load(std::memory_order_acquire)) {
        // The encoder has not given this buffer back yet: the ring is full.
        CODEC_LOG("av_src_read_task: ring full, buffer %d kept", idx_of(b));
        // The unread PCM stays in the socket and is picked up on a later tick.
        break;
      }
      const UINT32 n = btui_wav_get_data(fd, b->data, cb.ring_buf_size);
      b->len.store(n, std::memory_order_relaxed);
      if (n != 0) {
        b->free.store(0, std::memory_order_relaxed);
        // Stored last with release order: the encoder acquires the state, so once it sees a full
        // buffer it also sees its length and contents.
        b->state.store(BTUI_WAV_BUF_FULL, std::memory_order_release);
        // Moved on only after a read that brought data; after an underrun the same buffer is tried
        // again.
        p_wav_hdr = b->p_next;
      }
    } else {
      CODEC_LOG("Not started yet!");
      if (cb.state == BTUI_AV_STATE_CLOSING || drain_blocking_cnt > 50) {
        CODEC_LOG("%s: btui_av_cb.state=%d, drain_blocking_cnt=%u call btui_drain_socket", "av_src_read_task",
                  cb.state.load(), drain_blocking_cnt.load());
        btui_drain_socket(cb.data_fd);
      } else {
        ++drain_blocking_cnt;
        CODEC_LOG("%s: Skip btui_drain_socket btui_av_cb.state=%d, drain_blocking_cnt=%u", "av_src_read_task",
                  cb.state.load(), drain_blocking_cnt.load());
      }
    }
  }
  // Back to one buffer per tick after a start or a catch-up read.
  num_pcm_bufs_to_read = 1;
  if (cb.timer_running) p_ops->send_event(GKI_TASK_SBC, BTUI_SBC_ENCODE_EVT);
}

void av_src_read_task(UINT32) {
  for (;;) {
    UINT16 evt = GKI_wait(0xA000, 0);
    if (evt & GKI_EVT_SHUTDOWN) break;
    av_src_read_pass(evt);
  }
  __android_log_print(ANDROID_LOG_INFO, "VEX-BTAPP", "%s is exiting.", "av_src_read_task");
}

// ---- SBC task

namespace {

void encode_buffer(tBTUI_WAV_BUF *b) {
  tBTUI_AV_CB &cb = btui_av_cb;
  tSBC_ENC_PARAMS &e = cb.encoder;
  const UINT32 len = b->len.load(std::memory_order_relaxed);
  const UINT32 per = cb.pcm_bytes_per_frame;
  // Whole frames only; a 10240-byte buffer at 512 bytes a frame gives 20.
  UINT32 frames = per != 0 ? len / per : 0;
  // When the queue is at its limit the three oldest packets are given up, so congestion costs old
  // audio and not the newest.
  if (cb.out_q.count >= cb.out_q_limit) {
    APPL_TRACE_WARNING("Congested: making space for new data");
    drop_oldest(3);
  }
  UINT32 pos = 0;
  while (frames > 0 && cb.encoder_set) {
    if (p_pkt == nullptr) {
      p_pkt = static_cast<BT_HDR *>(GKI_getpoolbuf(cb.pool_id));
      if (p_pkt == nullptr) {
        APPL_TRACE_ERROR("Out of GKI buffers");
        // Without a packet buffer the rest of this PCM is lost, since the ring buffer is handed
        // back below all the same.
        break;
      }
      p_pkt->offset = cb.offset;
      p_pkt->len = 0;
      p_pkt->layer_specific = 0;
      p_pkt->event = 0;
    }
    const UINT32 room = cb.frames_per_packet - p_pkt->layer_specific;
    // Fills the packet up to its frame limit. With 20 frames and 15 per packet, the first round
    // encodes 15 and the second the remaining 5.
    const UINT32 n = std::min(frames, room);
    e.ps16PcmBuffer = reinterpret_cast<int16_t *>(b->data + pos);
    // Frames go one after another behind the offset reserved at the front of the packet.
    e.pu8Packet = p_pkt->data + p_pkt->offset + p_pkt->len;
    e.u8NumPacketToEncode = static_cast<uint8_t>(n);
    SBC_Encoder(&e);
    const UINT16 fl = SBC_FrameLength(&e);
    pos += n * per;
    p_pkt->len = static_cast<UINT16>(p_pkt->len + n * fl);
    p_pkt->layer_specific = static_cast<UINT16>(p_pkt->layer_specific + n);
    frames -= n;
    if (p_pkt->layer_specific >= cb.frames_per_packet) {
      queue_packet(p_pkt);
      p_pkt = nullptr;
    }
  }
  requeue(b);
  // A packet that is only partly filled is sent too, so frames do not wait for the next buffer;
  // the 5 left over from 20 go out here.
  if (p_pkt != nullptr && p_pkt->layer_specific > 0) {
    queue_packet(p_pkt);
    p_pkt = nullptr;
  }
}

}  // namespace

bool sbc_encode_pass(UINT16 evt) {
  tBTUI_AV_CB &cb = btui_av_cb;
  if (evt & BTUI_SBC_TIMER_START_EVT) {
    if (!wav_timer_thread_created) {
      sigset_t s;
      sigemptyset(&s);
      sigaddset(&s, SIGINT);
      // A new thread inherits the signal mask, so SIGINT is blocked before the timer thread is
      // created. The SBC task itself keeps it blocked as well.
      pthread_sigmask(SIG_BLOCK, &s, nullptr);
      // Must be cleared before the thread starts, or its first pass would return at once.
      cb.closing = 0;
      if (!p_ops->start_thread(btui_wav_timer_cback)) {
        APPL_TRACE_ERROR("pthread_create failed!\n\r");
        return false;
      }
      wav_timer_thread_created = 1;
    }
  }
  if ((evt & BTUI_SBC_ENCODE_EVT) && cb.timer_running) {
    ++timer_tick;
    if (!cb.started) {
      // The SCO link that held the audio is gone: the waiting connection now gets its stream
      // start, and started_sent keeps the timer thread from accepting another.
      if ((drain_until & 1) && !AV_WAS_SUSPENDED_BY_AG) {
        CODEC_LOG("SBC_ENCODE_TASK: Clearing Draining");
        drain_until &= ~1;
        btapp_av_start_play();
        drain_blocking_cnt = 0;
        started_sent = 1;
      }
      btui_av_flush_tx_q(&cb.out_q);
    } else {
      for (;;) {
        if (cb.closing) break;
        if (!cb.started) {
          btui_av_flush_tx_q(&cb.out_q);
          break;
        }
        tBTUI_WAV_BUF *b = p_wav_hdr.load();
        tBTUI_WAV_BUF *full = nullptr;
        // Starting at the next buffer to fill and going round the ring meets the oldest full
        // buffer first, which keeps the audio in order.
        for (int i = 0; b != nullptr && i < BTUI_NUM_WAV_BUF; ++i, b = b->p_next) {
          if (b->state.load(std::memory_order_acquire) == BTUI_WAV_BUF_FULL) {
            full = b;
            break;
          }
        }
        // No PCM is left to encode. Waiting packets are dropped if the remote side suspended the
        // stream; otherwise the call-back is told that they are ready.
        if (full == nullptr) {
          if (av_was_suspended_by_hs) {
            CODEC_LOG("sbc codec drop packets due to remote suspend");
            btui_av_flush_tx_q(&cb.out_q);
          } else if (!GKI_queue_is_empty(&cb.out_q) && cb.p_cback != nullptr) {
            cb.p_cback(1);
          }
          break;
        }
        full->state.store(BTUI_WAV_BUF_ENCODING, std::memory_order_relaxed);
        // A buffer that was not completely filled goes back unencoded, and the search starts
        // again.
        if (full->len.load(std::memory_order_relaxed) != cb.ring_buf_size) {
          requeue(full);
          continue;
        }
        encode_buffer(full);
      }
    }
  }
  if (evt & GKI_EVT_SHUTDOWN) {
    APPL_TRACE_DEBUG("SBC TASK: EXITING TASK");
    return false;
  }
  return true;
}

void sbc_encode_task(UINT32) {
  for (;;) {
    UINT16 evt = GKI_wait(0x9800, 0);
    if (!sbc_encode_pass(evt)) break;
  }
  // The task that fills the packet also frees it, once no further pass can use it.
  if (p_pkt != nullptr) {
    GKI_freebuf(p_pkt);
    p_pkt = nullptr;
  }
}

// ---- The real operations

namespace {
tBTM_STATUS real_read_version(const BD_ADDR a, UINT8 *v, UINT16 *m, UINT16 *s) { return BTM_ReadRemoteVersion(a, v, m, s); }
void real_lpm_wake() { HCILP_WakeupBTDevice(); }
void real_lpm_set(BOOLEAN on) { btapp_HCILP_Enable(on ? 1 : 0, nullptr); }
}  // namespace

// Initialised by position, so the order must match the fields of tBTAPP_AV_OPS.
const tBTAPP_AV_OPS btapp_av_real_ops = {
    real_now_ns,     real_sleep_ns,      real_accept,      real_start_thread, real_join_thread, GKI_send_event,
    BTA_AvEnable,    BTA_AvDisable,      BTA_AvRegister,   BTA_AvOpen,        BTA_AvClose,      BTA_AvStart,
    BTA_AvStop,      BTA_AvReconfig,     BTA_AvProtectRsp, bta_av_ci_setconfig, bta_av_ci_src_data_ready,
    real_read_version, real_lpm_wake,    real_lpm_set,     real_ms_sleep,
};
