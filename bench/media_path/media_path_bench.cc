// Audio seconds per CPU second of the media path against the encoder alone: ten seconds of
// 44.1 kHz stereo tones, bit pool 35, 7 frames a packet (MTU 672) and 15 (MTU 1680). The path
// runs unpaced (no timer thread: each buffer written, then one AVR pass and one SBC pass);
// the encoder encodes the same PCM in memory in buffers of 20 frames. ratio = path / encoder.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "btapp_av.h"
#include "btapp_av_fake.h"
#include "btapp_fake.h"
#include "kit_bench_shells.h"
#include "vex_av_codec.h"
#include "vex_cfg.h"

namespace {

constexpr int kRounds = 5;
constexpr int kSeconds = 10;
constexpr size_t kBuf = 10240;

double cpu_now() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

std::vector<uint8_t> tones() {
  const size_t samples = static_cast<size_t>(kSeconds) * 44100 / 2560 * 2560;
  std::vector<uint8_t> out(samples * 4);
  for (size_t i = 0; i < samples; ++i) {
    const double t = static_cast<double>(i) / 44100.0;
    const auto l = static_cast<int16_t>(16384 * std::sin(2 * M_PI * 1000 * t));
    const auto r = static_cast<int16_t>(16384 * std::sin(2 * M_PI * 7000 * t));
    std::memcpy(&out[4 * i], &l, 2);
    std::memcpy(&out[4 * i + 2], &r, 2);
  }
  return out;
}

// CPU seconds of the path over the PCM; -1 when it did not give every frame.
double path_once(const std::vector<uint8_t> &pcm, UINT16 mtu) {
  btapp_fake::Fake fake;
  btapp_fake::AvFake av;
  vex_cfg_init_defaults();
  btui_av_init();
  bta_av_co_reset();
  UINT8 type, np, info[AVDT_CODEC_SIZE];
  bta_av_a2d_cos.init(&type, info, &np, nullptr, 0);
  bta_av_a2d_cos.disc_res(1, 1, 1, fake.local_addr);
  UINT8 peer[AVDT_CODEC_SIZE] = {6, 0, 0, 0xFF, 0xFF, 2, 53, 0, 0, 0}, idx = 0;
  bta_av_a2d_cos.getcfg(1, 0, peer, &idx, 1, &np, nullptr);
  bta_av_a2d_cos.open(1, 0, peer, mtu);
  bta_av_a2d_cos.start(1, 0);
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return -1;
  btui_av_cb.data_fd = sv[1];
  size_t frames = 0;
  const double t0 = cpu_now();
  for (size_t at = 0; at + kBuf <= pcm.size(); at += kBuf) {
    if (send(sv[0], pcm.data() + at, kBuf, 0) != static_cast<ssize_t>(kBuf)) break;
    num_pcm_bufs_to_read = 1;
    av_src_read_pass(BTUI_AVR_READ_EVT);
    sbc_encode_pass(BTUI_SBC_ENCODE_EVT);
    UINT32 len, ts;
    while (BT_HDR *p = bta_av_a2d_cos.data(0, &len, &ts)) {
      frames += p->data[p->offset] & 0x0F;
      GKI_freebuf(p);
    }
  }
  const double t = cpu_now() - t0;
  btui_codec_close(0);
  close(sv[0]);
  return frames == pcm.size() / 512 ? t : -1;
}

double encoder_once(std::vector<uint8_t> &pcm) {
  tSBC_ENC_PARAMS p{};
  p.s16SamplingFreq = SBC_sf44100;
  p.s16ChannelMode = SBC_JOINT_STEREO;
  p.s16NumOfSubBands = 8;
  p.s16NumOfBlocks = 16;
  p.s16AllocationMethod = SBC_LOUDNESS;
  p.u16BitRate = 229;
  SBC_Encoder_Init(&p);
  std::vector<uint8_t> out(20 * 128);
  const double t0 = cpu_now();
  for (size_t at = 0; at + kBuf <= pcm.size(); at += kBuf) {
    p.ps16PcmBuffer = reinterpret_cast<int16_t *>(pcm.data() + at);
    p.pu8Packet = out.data();
    p.u8NumPacketToEncode = 20;
    SBC_Encoder(&p);
  }
  benchmark::DoNotOptimize(out.data());
  return p.s16BitPool == 35 ? cpu_now() - t0 : -1;
}

void BM_MediaPath(benchmark::State &state) {
  const UINT16 mtu = static_cast<UINT16>(state.range(0));
  std::vector<uint8_t> pcm = tones();
  const double audio = static_cast<double>(pcm.size()) / 176400.0;
  for (auto _ : state) {
    int failures = 0;
    const std::vector<double> t = kit::median_of_rounds(
        kRounds, 2, [&] { return std::vector<double>{path_once(pcm, mtu), encoder_once(pcm)}; }, &failures);
    if (t.empty()) {
      state.SkipWithError("the path lost frames or the encoder's bit pool was not 35");
      return;
    }
    state.SetIterationTime(t[0]);
    state.counters["path_audio_s_per_cpu_s"] = audio / t[0];
    state.counters["encoder_audio_s_per_cpu_s"] = audio / t[1];
    state.counters["ratio"] = t[1] / t[0];
    state.counters["failed_rounds"] = failures;
  }
}

}  // namespace

BENCHMARK(BM_MediaPath)->Arg(672)->Arg(1680)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
