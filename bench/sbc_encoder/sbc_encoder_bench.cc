// Our SBC encoder against libsbc's (through its public header): frames per second on the
// same ten seconds of two tones and noise at -12 dBFS, same settings and bitpool. Each row
// also reports both streams' SNR as libsbc's decoder reads them back; a row's ratio counts
// only when the two SNRs agree within 0.5 dB. ours_per_libsbc compares the two rows' timed
// loops; ours_per_libsbc_paired the fastest of runs taken in turn.
#include <benchmark/benchmark.h>
#include <sbc/sbc.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

#include "sbc_encoder.h"

namespace {

struct Row {
  const char *name;
  int freq, mode, subbands, blocks, alloc, bitpool;
};

const Row kRows[] = {
    {"44k1_joint_8_16_loudness_35", SBC_sf44100, SBC_JOINT_STEREO, 8, 16, SBC_LOUDNESS, 35},
    {"44k1_joint_8_16_loudness_53", SBC_sf44100, SBC_JOINT_STEREO, 8, 16, SBC_LOUDNESS, 53},
    {"48k_stereo_8_16_snr_51", SBC_sf48000, SBC_STEREO, 8, 16, SBC_SNR, 51},
    {"16k_mono_4_8_loudness_20", SBC_sf16000, SBC_MONO, 4, 8, SBC_LOUDNESS, 20},
};
constexpr int kHz[4] = {16000, 32000, 44100, 48000};

int channels(const Row &r) { return r.mode == SBC_MONO ? 1 : 2; }
size_t frame_samples(const Row &r) { return static_cast<size_t>(r.blocks) * r.subbands * channels(r); }

// Ten seconds: 1 kHz and 7 kHz tones (left, right; mono their mean) and white noise, each a
// third of -12 dBFS in power, cut to whole frames.
std::vector<int16_t> signal(const Row &r) {
  const int fs = kHz[r.freq], ch = channels(r);
  const double amp = 32767.0 * std::pow(10.0, -12.0 / 20.0) / std::sqrt(3.0);
  std::mt19937 gen(1);
  std::normal_distribution<double> noise(0.0, amp / std::sqrt(2.0));
  std::vector<int16_t> pcm;
  for (int t = 0; t < 10 * fs; t++)
    for (int c = 0; c < ch; c++) {
      double v = ch == 2 ? amp * std::sin(2 * M_PI * (c == 0 ? 1000.0 : 7000.0) * t / fs)
                         : amp * 0.5 * (std::sin(2 * M_PI * 1000.0 * t / fs) + std::sin(2 * M_PI * 7000.0 * t / fs));
      v += noise(gen);
      pcm.push_back(static_cast<int16_t>(std::lround(std::clamp(v, -32768.0, 32767.0))));
    }
  pcm.resize(pcm.size() / frame_samples(r) * frame_samples(r));
  return pcm;
}

std::vector<uint8_t> encode_ours(const Row &r, std::vector<int16_t> &pcm) {
  tSBC_ENC_PARAMS p{};
  p.s16SamplingFreq = static_cast<int16_t>(r.freq);
  p.s16ChannelMode = static_cast<int16_t>(r.mode);
  p.s16NumOfSubBands = static_cast<int16_t>(r.subbands);
  p.s16NumOfBlocks = static_cast<int16_t>(r.blocks);
  p.s16AllocationMethod = static_cast<int16_t>(r.alloc);
  p.u16BitRate = 229;
  SBC_Encoder_Init(&p);
  p.s16BitPool = static_cast<int16_t>(r.bitpool);
  const size_t frames = pcm.size() / frame_samples(r);
  std::vector<uint8_t> out(frames * SBC_FrameLength(&p));
  uint8_t *o = out.data();
  for (size_t f = 0; f < frames; f++) {
    p.ps16PcmBuffer = pcm.data() + f * frame_samples(r);
    p.pu8Packet = o;
    SBC_Encoder(&p);
    o += p.u16PacketLength;
  }
  out.resize(static_cast<size_t>(o - out.data()));
  return out;
}

void lib_setup(sbc_t *s, const Row &r) {
  sbc_init(s, 0);
  s->frequency = static_cast<uint8_t>(r.freq);  // the same codes as ours
  s->mode = static_cast<uint8_t>(r.mode);
  s->subbands = r.subbands == 8 ? SBC_SB_8 : SBC_SB_4;
  s->blocks = static_cast<uint8_t>(r.blocks / 4 - 1);
  s->allocation = static_cast<uint8_t>(r.alloc);
  s->bitpool = static_cast<uint8_t>(r.bitpool);
  s->endian = SBC_LE;
}

std::vector<uint8_t> encode_libsbc(const Row &r, const std::vector<int16_t> &pcm) {
  sbc_t s;
  lib_setup(&s, r);
  std::vector<uint8_t> out(pcm.size() * 2 + 4096);
  const auto *in = reinterpret_cast<const uint8_t *>(pcm.data());
  size_t in_left = pcm.size() * 2, done = 0;
  while (in_left > 0) {
    ssize_t written = 0;
    const ssize_t used = sbc_encode(&s, in, in_left, out.data() + done, out.size() - done, &written);
    if (used <= 0) break;
    in += used;
    in_left -= static_cast<size_t>(used);
    done += static_cast<size_t>(written);
  }
  sbc_finish(&s);
  out.resize(done);
  return out;
}

std::vector<int16_t> decode_libsbc(const Row &r, const std::vector<uint8_t> &stream) {
  sbc_t s;
  lib_setup(&s, r);
  std::vector<int16_t> pcm(stream.size() * 64);
  size_t at = 0, out = 0;
  while (at < stream.size()) {
    size_t written = 0;
    const ssize_t used = sbc_decode(&s, stream.data() + at, stream.size() - at,
                                    reinterpret_cast<uint8_t *>(pcm.data()) + out,
                                    pcm.size() * 2 - out, &written);
    if (used <= 0) break;
    at += static_cast<size_t>(used);
    out += written;
  }
  sbc_finish(&s);
  pcm.resize(out / 2);
  return pcm;
}

// SNR over seconds 1 to 9, at the output delay that aligns best.
double snr_db(const Row &r, const std::vector<int16_t> &x, const std::vector<int16_t> &y) {
  const int ch = channels(r), fs = kHz[r.freq];
  const size_t from = static_cast<size_t>(fs), to = static_cast<size_t>(9 * fs);
  double best = -1e9;
  for (size_t d = 0; d < 600 && (to + d) * ch <= y.size(); d++) {
    double sig = 0, err = 0;
    for (size_t i = from * ch; i < to * ch; i++) {
      const double a = x[i], b = y[i + d * ch];
      sig += a * a;
      err += (a - b) * (a - b);
    }
    best = std::max(best, 10 * std::log10(sig / std::max(err, 1e-9)));
  }
  return best;
}

double g_libsbc_fps[std::size(kRows)];

void BM_libsbc(benchmark::State &state) {
  const Row &r = kRows[state.range(0)];
  auto pcm = signal(r);
  const size_t frames = pcm.size() / frame_samples(r);
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) benchmark::DoNotOptimize(encode_libsbc(r, pcm));
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  g_libsbc_fps[state.range(0)] = static_cast<double>(frames * state.iterations()) / secs;
  state.SetItemsProcessed(static_cast<int64_t>(frames * state.iterations()));
  state.SetLabel(r.name);
}

void BM_ours(benchmark::State &state) {
  const Row &r = kRows[state.range(0)];
  auto pcm = signal(r);
  const size_t frames = pcm.size() / frame_samples(r);
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) benchmark::DoNotOptimize(encode_ours(r, pcm));
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double fps = static_cast<double>(frames * state.iterations()) / secs;
  state.SetItemsProcessed(static_cast<int64_t>(frames * state.iterations()));
  // The ratio from runs of the two encoders taken in turn, the fastest of each: both see
  // the same load on the shared machine, which single timed loops of each do not.
  double best_ours = 1e9, best_lib = 1e9;
  for (int i = 0; i < 25; i++) {
    auto t = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(encode_ours(r, pcm));
    auto u = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(encode_libsbc(r, pcm));
    auto v = std::chrono::steady_clock::now();
    best_ours = std::min(best_ours, std::chrono::duration<double>(u - t).count());
    best_lib = std::min(best_lib, std::chrono::duration<double>(v - u).count());
  }
  state.counters["ours_per_libsbc_paired"] = best_lib / best_ours;
  const double snr_ours = snr_db(r, pcm, decode_libsbc(r, encode_ours(r, pcm)));
  const double snr_lib = snr_db(r, pcm, decode_libsbc(r, encode_libsbc(r, pcm)));
  state.counters["snr_ours_db"] = snr_ours;
  state.counters["snr_libsbc_db"] = snr_lib;
  state.counters["snr_agree"] = std::fabs(snr_ours - snr_lib) <= 0.5 ? 1 : 0;
  if (g_libsbc_fps[state.range(0)] > 0) state.counters["ours_per_libsbc"] = fps / g_libsbc_fps[state.range(0)];
  state.SetLabel(r.name);
}

// libsbc's row of each setting runs first, so that ours can report the ratio.
void register_rows() {
  for (int i = 0; i < static_cast<int>(std::size(kRows)); i++) {
    benchmark::RegisterBenchmark((std::string("libsbc/") + kRows[i].name).c_str(), BM_libsbc)
        ->Arg(i)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string("ours/") + kRows[i].name).c_str(), BM_ours)
        ->Arg(i)->Unit(benchmark::kMillisecond);
  }
}

}  // namespace

int main(int argc, char **argv) {
  setenv("PLATFORM_LOG", "/dev/null", 0);
  register_rows();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
