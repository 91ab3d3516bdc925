/*
 * Produces SBC media packets on demand from a tone or a PCM file held in memory. av_src_open turns
 * the negotiated codec element into encoder settings, av_src_start rewinds the source and launches
 * the pacer thread, and av_src_data pulls PCM through the up-sampler into the encoder for one
 * packet a call. The pacer neither reads nor encodes audio: it adds credits and nudges the module,
 * which then asks for data. One stream state serves whatever handle is passed, so an open must
 * come before a start, and a start before data flows.
 */
#include "av_media_src.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "a2d_api.h"
#include "gki.h"
#include "sbc_encoder.h"

namespace {

constexpr UINT16 kOffset = 12 + 13 + 1;  // RTP's and L2CAP's headroom and the payload header
constexpr UINT16 kMaxFramesPerPkt = 15;  // the payload header's 4-bit count
constexpr int kPrefill = 3;            // packets the pacing lets out at once on a start

struct Source {
  bool tone = true;
  unsigned fl = 1000, fr = 7000;
  double seconds = 10;
  unsigned rate = 0, bits = 16, channels = 2;
  std::vector<UINT8> raw;  // the file's bytes
};

// Open fills in the format fields and start resets the position, PCM and counters, so a stopped
// stream can start again without a new open.
struct Stream {
  AvSrcOut *out = nullptr;
  tSBC_ENC_PARAMS enc{};
  UINT32 dst_rate = 44100;
  UINT16 frame_len = 0, frames_per_pkt = 0, samples_per_frame = 0;
  // Kept outside the encoder's own parameters because it has to be written back after each
  // SBC_Encoder_Init.
  int16_t bitpool = 0;  // the negotiated most, which the encoder uses
  UINT16 mtu = 0;
  bool mono = false;
  bool running = false, done = false;
  // Source position, in source frames (one sample per channel), and how many there are.
  size_t src_pos = 0, src_total = 0;
  UINT32 src_rate = 0;
  std::vector<int16_t> pcm;  // up-sampled 16-bit stereo waiting for the encoder
  // Counts samples per channel at the stream's rate, not bytes or milliseconds.
  UINT32 ts = 0;
  unsigned long packets = 0, frames = 0;
};

std::mutex g_mu;  // the command thread sets the source; the BTU task reads it at start
Source g_src;
Stream g_st;
// Nothing here clears the counts, so they add up over stops and restarts.
std::map<tBTA_AV_HNDL, unsigned long> g_drops;
bool g_paced = true;

std::thread g_pacer;
std::atomic<bool> g_pacer_run{false};
// Packets av_src_data may still hand out when paced. Unused credits pile up, so a module that
// paused can catch up in a burst.
std::atomic<int> g_credit{0};

// The order is that of the index av_src_open works out, which also goes to the encoder as its
// sampling frequency.
const UINT32 kRates[4] = {16000, 32000, 44100, 48000};

// One source frame (all channels) at position t, in the source's format.
void source_frame(const Source &s, size_t t, std::vector<UINT8> &dst) {
  if (!s.tone) {
    const size_t bytes = s.bits / 8 * s.channels;
    // The caller keeps t below src_total. With 16-bit stereo a frame is 4 bytes, so t = 10 copies
    // bytes 40 to 43.
    dst.insert(dst.end(), s.raw.begin() + t * bytes, s.raw.begin() + (t + 1) * bytes);
    return;
  }
  // The peak is about 16422. The phase comes from t itself, so the tone runs on smoothly from one
  // chunk to the next.
  const double amp = 32767.0 * std::pow(10.0, -6.0 / 20.0);
  const double l = amp * std::sin(2 * M_PI * s.fl * static_cast<double>(t) / g_st.src_rate);
  const double r = amp * std::sin(2 * M_PI * s.fr * static_cast<double>(t) / g_st.src_rate);
  double v[2] = {l, r};
  if (s.channels == 1) v[0] = s.fl == s.fr ? l : (l + r) / 2;
  for (unsigned c = 0; c < s.channels; ++c) {
    const long x = std::lround(v[c]);
    if (s.bits == 8) {
      // Keeps the high byte and moves it to unsigned: 16422 gives 64 + 128 = 192, and silence
      // gives 128.
      dst.push_back(static_cast<UINT8>((x >> 8) + 128));
    } else {
      dst.push_back(static_cast<UINT8>(x & 0xFF));
      dst.push_back(static_cast<UINT8>((x >> 8) & 0xFF));
    }
  }
}

// Fills the up-sampled PCM to at least `want` stereo samples; false when the source is spent.
bool fill(const Source &s, size_t want) {
  std::vector<UINT8> chunk;
  std::vector<int16_t> outbuf(2048);
  // `want` is compared with the vector's size, so left and right count separately: 15 frames of
  // 128 samples need 3840 values.
  while (g_st.pcm.size() < want && g_st.src_pos < g_st.src_total) {
    chunk.clear();
    const size_t n = std::min<size_t>(256, g_st.src_total - g_st.src_pos);
    for (size_t k = 0; k < n; ++k) source_frame(s, g_st.src_pos + k, chunk);
    size_t used = 0;
    while (used < chunk.size()) {
      UINT32 consumed = 0;
      // Sizes and results are in bytes. 256 frames at 8 kHz become about 1536 stereo samples at 48
      // kHz, or 6144 bytes; outbuf holds 4096, so the chunk takes more than one call.
      const UINT32 wrote = bta_av_sbc_up_sample(chunk.data() + used, outbuf.data(),
                                                static_cast<UINT32>(chunk.size() - used),
                                                static_cast<UINT32>(outbuf.size() * 2), &consumed);
      g_st.pcm.insert(g_st.pcm.end(), outbuf.begin(), outbuf.begin() + wrote / 2);
      // Without this an up-sampler that makes no progress would keep the loop going forever.
      if (consumed == 0 && wrote == 0) break;
      used += consumed;
    }
    g_st.src_pos += n;
  }
  return g_st.pcm.size() >= want;
}

void pacer_loop(std::chrono::nanoseconds tick) {
  auto next = std::chrono::steady_clock::now();
  while (g_pacer_run.load()) {
    // Deadlines advance from the previous deadline, not from the wake-up, so late wake-ups don't
    // add up to a slower stream.
    next += tick;
    std::this_thread::sleep_until(next);
    // The credit comes before the nudge, so the data call that follows finds it.
    g_credit.fetch_add(1);
    bta_av_ci_src_data_ready(BTA_AV_CHNL_AUDIO);
  }
}

void stop_pacer() {
  g_pacer_run.store(false);
  // May wait out the current tick. The join is needed before the next start, as assigning to a
  // std::thread that is still joinable ends the program.
  if (g_pacer.joinable()) g_pacer.join();
}

}  // namespace

void av_src_tone(unsigned fl, unsigned fr, double seconds, unsigned rate, unsigned bits, unsigned channels) {
  std::lock_guard<std::mutex> lk(g_mu);
  g_src = Source{};
  g_src.fl = fl;
  g_src.fr = fr;
  g_src.seconds = seconds;
  g_src.rate = rate;
  // Anything but 8 bits counts as 16, and anything but one channel as two.
  g_src.bits = bits == 8 ? 8 : 16;
  g_src.channels = channels == 1 ? 1 : 2;
}

bool av_src_pcm(const std::string &path, unsigned rate, unsigned bits, unsigned channels) {
  std::ifstream f(path, std::ios::binary);
  // A file needs its own rate, since 0 can't stand for the stream's here as it does for a tone. A
  // failure leaves the earlier source in place.
  if (!f || rate == 0) return false;
  std::vector<UINT8> raw((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::lock_guard<std::mutex> lk(g_mu);
  g_src = Source{};
  g_src.tone = false;
  g_src.rate = rate;
  g_src.bits = bits == 8 ? 8 : 16;
  g_src.channels = channels == 1 ? 1 : 2;
  g_src.raw = std::move(raw);
  return true;
}

void av_src_pace(bool on) { g_paced = on; }

void av_src_open(tBTA_AV_HNDL hndl, const UINT8 *p_codec_info, UINT16 mtu, AvSrcOut *out) {
  tA2D_SBC_CIE c{};
  g_st.out = out;
  g_st.mtu = mtu;
  // FALSE parses the element as a chosen configuration, not a capability, so the tests below can
  // compare each field with a single value.
  if (A2D_ParsSbcInfo(&c, p_codec_info, FALSE) != A2D_SUCCESS) {
    out("av src hndl=0x%x codec refused", hndl);
    g_st.frame_len = 0;
    return;
  }
  tSBC_ENC_PARAMS &e = g_st.enc;
  e = tSBC_ENC_PARAMS{};
  const int fi = c.samp_freq == A2D_SBC_IE_SAMP_FREQ_16 ? 0 : c.samp_freq == A2D_SBC_IE_SAMP_FREQ_32 ? 1
                 : c.samp_freq == A2D_SBC_IE_SAMP_FREQ_44 ? 2 : 3;
  e.s16SamplingFreq = static_cast<int16_t>(fi);
  e.s16ChannelMode = c.ch_mode == A2D_SBC_IE_CH_MD_MONO ? SBC_MONO : c.ch_mode == A2D_SBC_IE_CH_MD_DUAL ? SBC_DUAL
                     : c.ch_mode == A2D_SBC_IE_CH_MD_STEREO ? SBC_STEREO : SBC_JOINT_STEREO;
  e.s16NumOfSubBands = c.num_subbands == 0x08 ? 4 : 8;
  e.s16NumOfBlocks = c.block_len == 0x80 ? 4 : c.block_len == 0x40 ? 8 : c.block_len == 0x20 ? 12 : 16;
  e.s16AllocationMethod = c.alloc_mthd == 0x02 ? SBC_SNR : SBC_LOUDNESS;
  e.u16BitRate = 328;
  SBC_Encoder_Init(&e);
  // Init derives a bitpool from the bit rate, so the negotiated one is written after it and before
  // the frame length is worked out.
  e.s16BitPool = c.max_bitpool;
  g_st.bitpool = c.max_bitpool;
  g_st.dst_rate = kRates[fi];
  g_st.mono = e.s16ChannelMode == SBC_MONO;
  g_st.frame_len = SBC_FrameLength(&e);
  g_st.samples_per_frame = static_cast<UINT16>(e.s16NumOfBlocks * e.s16NumOfSubBands);
  // One byte of the MTU goes to the payload header. With 119-byte frames and an MTU of 895, 894 /
  // 119 gives 7 frames. An MTU too small for one frame gives 0, and av_src_start then does
  // nothing.
  UINT16 f = g_st.frame_len > 0 && mtu > 1 ? static_cast<UINT16>((mtu - 1) / g_st.frame_len) : 0;
  if (f > kMaxFramesPerPkt) f = kMaxFramesPerPkt;
  g_st.frames_per_pkt = f;
  out("av src hndl=0x%x rate=%u frame_len=%u frames_per_pkt=%u bitpool=%u", hndl, g_st.dst_rate, g_st.frame_len, f,
      c.max_bitpool);
}

void av_src_reconfig(tBTA_AV_HNDL hndl, const UINT8 *p_codec_info) {
  if (g_st.out != nullptr) av_src_open(hndl, p_codec_info, g_st.mtu, g_st.out);
}

void av_src_start(tBTA_AV_HNDL) {
  if (g_st.running || g_st.frames_per_pkt == 0) return;
  {
    std::lock_guard<std::mutex> lk(g_mu);
    // Must be set before the total below and before any tone is made, as both use it.
    g_st.src_rate = g_src.rate != 0 ? g_src.rate : g_st.dst_rate;
    // 10 s at 44100 Hz is 441000 frames. For a file the division drops an incomplete last frame.
    g_st.src_total = g_src.tone ? static_cast<size_t>(std::lround(g_src.seconds * g_st.src_rate))
                                : g_src.raw.size() / (g_src.bits / 8 * g_src.channels);
    bta_av_sbc_init_up_sample(g_st.src_rate, g_st.dst_rate, static_cast<UINT16>(g_src.bits),
                              static_cast<UINT16>(g_src.channels));
  }
  SBC_Encoder_Init(&g_st.enc);
  g_st.enc.s16BitPool = g_st.bitpool;
  g_st.src_pos = 0;
  g_st.pcm.clear();
  g_st.ts = 0;
  g_st.packets = g_st.frames = 0;
  g_st.done = false;
  g_st.running = true;
  g_credit.store(g_paced ? kPrefill : 0);
  // Paced: one packet's worth of audio a tick. Unpaced (every 250 us) the source never holds
  // back, but the module needs a nudge once L2CAP's queue stopped it (no confirmation follows).
  const double pkt_s =
      g_paced ? static_cast<double>(g_st.frames_per_pkt) * g_st.samples_per_frame / g_st.dst_rate : 0.00025;
  // Set before the thread exists, or its loop could see false and end at once. Seven frames of 128
  // samples at 44100 Hz make a tick of about 20.3 ms.
  g_pacer_run.store(true);
  g_pacer = std::thread(pacer_loop, std::chrono::nanoseconds(static_cast<long long>(pkt_s * 1e9)));
  bta_av_ci_src_data_ready(BTA_AV_CHNL_AUDIO);
}

void av_src_stop(tBTA_AV_HNDL hndl) {
  if (!g_st.running) return;
  stop_pacer();
  g_st.running = false;
  g_st.out("av src stop hndl=0x%x packets=%lu frames=%lu", hndl, g_st.packets, g_st.frames);
}

BT_HDR *av_src_data(UINT8 codec_type, UINT32 *p_len, UINT32 *p_timestamp) {
  if (!g_st.running || g_st.done || codec_type != A2D_MEDIA_CT_SBC) return nullptr;
  if (g_paced) {
    if (g_credit.load() <= 0) return nullptr;
    // Can't go below zero: the pacer just adds, and credits are taken nowhere else.
    g_credit.fetch_sub(1);
  }
  const size_t per_frame = static_cast<size_t>(g_st.samples_per_frame) * 2;
  UINT16 frames = g_st.frames_per_pkt;
  {
    std::lock_guard<std::mutex> lk(g_mu);
    if (!fill(g_src, per_frame * frames)) {
      // The source is spent: whole frames, the last one filled up with silence.
      frames = static_cast<UINT16>((g_st.pcm.size() + per_frame - 1) / per_frame);
      // With 600 values left and 256 a frame, this gives 3 frames and 168 zeros.
      g_st.pcm.resize(per_frame * frames, 0);
    }
  }
  if (frames == 0) {
    // Set once, so the line below prints a single time although the pacer ticks on until the stop.
    g_st.done = true;
    g_st.out("av src done packets=%lu frames=%lu", g_st.packets, g_st.frames);
    return nullptr;
  }
  auto *p = static_cast<BT_HDR *>(GKI_getbuf(static_cast<UINT16>(sizeof(BT_HDR) + kOffset + frames * g_st.frame_len)));
  // The PCM hasn't been consumed yet, so the next call encodes the same audio.
  if (p == nullptr) return nullptr;
  std::vector<int16_t> mono;
  int16_t *pcm = g_st.pcm.data();
  if (g_st.mono) {
    // Takes the left value of each pair; the vector must outlive the encoder call.
    for (size_t k = 0; k < per_frame * frames; k += 2) mono.push_back(g_st.pcm[k]);
    pcm = mono.data();
  }
  p->offset = kOffset;
  p->layer_specific = 0;
  g_st.enc.ps16PcmBuffer = pcm;
  g_st.enc.pu8Packet = p->data + p->offset;
  g_st.enc.u8NumPacketToEncode = static_cast<uint8_t>(frames);
  SBC_Encoder(&g_st.enc);
  p->len = static_cast<UINT16>(frames * g_st.frame_len);
  // The header goes into the byte kept ahead of the frames, so the length is set before this call
  // and reported after it.
  bta_av_sbc_bld_hdr(p, frames);
  // Up-sampled values beyond this packet stay at the front for the next one.
  g_st.pcm.erase(g_st.pcm.begin(), g_st.pcm.begin() + static_cast<long>(per_frame * frames));
  *p_len = p->len;
  *p_timestamp = g_st.ts;
  // Advanced after use, so the first packet carries 0 and, with 7 frames of 128 samples, the
  // second 896.
  g_st.ts += static_cast<UINT32>(frames) * g_st.samples_per_frame;
  ++g_st.packets;
  g_st.frames += frames;
  return p;
}

void av_src_drop(tBTA_AV_HNDL hndl) {
  std::lock_guard<std::mutex> lk(g_mu);
  ++g_drops[hndl];
}

std::string av_src_drops(void) {
  std::lock_guard<std::mutex> lk(g_mu);
  std::string s;
  char t[48];
  for (const auto &d : g_drops) {
    std::snprintf(t, sizeof(t), "%shndl=0x%x drops=%lu", s.empty() ? "" : " ", d.first, d.second);
    s += t;
  }
  return s.empty() ? "none" : s;
}
