// Audio seconds per CPU second of the media path against the encoder alone: ten seconds of
// 44.1 kHz stereo tones, bit pool 35, 7 frames a packet (MTU 672) and 15 (MTU 1680). The path
// runs unpaced (no timer thread: each buffer written, then one AVR pass and one SBC pass);
// only the passes are timed (the writer's send is the framework's), on a packet pool that
// has been used, as a running daemon's is. The encoder encodes the same PCM in memory in
// buffers of 20 frames. ratio = path / encoder. The paced row runs the real timer thread on
// the real clock (two seconds of audio; the passes on that thread): CPU of the passes and
// the pace, audio seconds per wall second.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "btapp_av.h"
#include "btapp_av_fake.h"
#include "btapp_fake.h"
#include "kit_bench_shells.h"
#include "vex_av_codec.h"
#include "vex_cfg.h"

namespace {

constexpr int kRounds = 21;  // a round is a few milliseconds: many, for a steady median
constexpr int kSeconds = 10;
constexpr size_t kBuf = 10240;

double cpu_now(clockid_t clock = CLOCK_THREAD_CPUTIME_ID) {
  timespec t{};
  clock_gettime(clock, &t);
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

// The call-outs opened to a sink taking every SBC option (bit pool 2-53) at `mtu` and
// started; the packet pool's buffers all taken, written and given back once.
void open_started(const btapp_fake::Fake &fake, UINT16 mtu) {
  vex_cfg_init_defaults();
  btui_av_init();
  bta_av_co_reset();
  UINT8 type, np, info[AVDT_CODEC_SIZE];
  bta_av_a2d_cos.init(&type, info, &np, nullptr, 0);
  bta_av_a2d_cos.disc_res(1, 1, 1, fake.local_addr);
  UINT8 peer[AVDT_CODEC_SIZE] = {6, 0, 0, 0xFF, 0xFF, 2, 53, 0, 0, 0}, idx = 0;
  bta_av_a2d_cos.getcfg(1, 0, peer, &idx, 1, &np, nullptr);
  bta_av_a2d_cos.open(1, 0, peer, mtu);
  std::vector<void *> taken;
  while (void *b = GKI_getpoolbuf(btui_av_cb.pool_id)) {
    std::memset(b, 0, GKI_get_pool_bufsize(btui_av_cb.pool_id));
    taken.push_back(b);
  }
  for (void *b : taken) GKI_freebuf(b);
  bta_av_a2d_cos.start(1, 0);
}

// Frames of the packets the data call-out hands out now.
size_t take_packets() {
  size_t frames = 0;
  UINT32 len, ts;
  while (BT_HDR *p = bta_av_a2d_cos.data(0, &len, &ts)) {
    frames += p->data[p->offset] & 0x0F;
    GKI_freebuf(p);
  }
  return frames;
}

// The module's data-ready call-in: the bench takes the packets right after the pass (the
// fake's recorded line per call would be the rig's cost, not the path's).
void data_ready(tBTA_AV_CHNL) {}

// CPU seconds of the path's passes over the PCM; -1 when it did not give every frame.
double path_once(const std::vector<uint8_t> &pcm, UINT16 mtu) {
  btapp_fake::Fake fake;
  btapp_fake::AvFake av;
  tBTAPP_AV_OPS ops = btapp_av_ops();
  ops.ci_src_data_ready = data_ready;
  btapp_av_set_ops(&ops);
  open_started(fake, mtu);
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return -1;
  btui_av_cb.data_fd = sv[1];
  // Batches of 24 buffers (as many as the socket's send room takes, where the host does not
  // let it grow that far): the thread's CPU clock costs about a buffer's socket read, so it
  // is read once a batch; 240 KiB of PCM stay in the cache as a running writer's few do.
  constexpr size_t kBatch = 24 * kBuf;
  const int room = 2 * kBatch;
  setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &room, sizeof(room));
  const size_t total = pcm.size() / kBuf * kBuf;
  size_t frames = 0, sent = 0, done = 0;
  double t = 0;
  while (done < total) {
    const size_t want = std::min(total, done + kBatch) - sent;
    const ssize_t n = send(sv[0], pcm.data() + sent, want, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) sent += static_cast<size_t>(n);
    const size_t ready = sent / kBuf * kBuf;
    if (ready == done) break;  // the socket took no whole buffer: the round fails
    const double t0 = cpu_now();
    for (; done < ready; done += kBuf) {
      num_pcm_bufs_to_read = 1;
      av_src_read_pass(BTUI_AVR_READ_EVT);
      sbc_encode_pass(BTUI_SBC_ENCODE_EVT);
      frames += take_packets();
    }
    t += cpu_now() - t0;
  }
  btui_codec_close(0);
  close(sv[0]);
  btapp_av_set_ops(nullptr);
  return frames == pcm.size() / 512 ? t : -1;
}

// The paced path: the timer thread's own passes run the AVR and SBC passes where it sends
// their events, and take the packets.
std::atomic<size_t> paced_frames{0};
std::atomic<double> paced_cpu{0};
int paced_fd = -1;
int paced_accept(int) { return std::exchange(paced_fd, -1); }
UINT8 paced_event(UINT8 task, UINT16 evt) {
  const double t0 = cpu_now(CLOCK_THREAD_CPUTIME_ID);
  if (task == GKI_TASK_AVR) av_src_read_pass(evt);
  if (task == GKI_TASK_SBC) {
    sbc_encode_pass(evt);
    paced_frames += take_packets();
  }
  paced_cpu = paced_cpu + (cpu_now(CLOCK_THREAD_CPUTIME_ID) - t0);
  return 0;
}

void BM_MediaPathPaced(benchmark::State &state) {
  std::vector<uint8_t> pcm = tones();
  pcm.resize(2 * 44100 / 2560 * kBuf);  // two seconds' whole buffers
  const double audio = static_cast<double>(pcm.size()) / 176400.0;
  for (auto _ : state) {
    btapp_fake::Fake fake;
    btapp_fake::AvFake av;
    open_started(fake, 672);
    tBTAPP_AV_OPS ops = btapp_av_ops();
    ops.now_ns = btapp_av_real_ops.now_ns;
    ops.sleep_ns = btapp_av_real_ops.sleep_ns;
    ops.start_thread = btapp_av_real_ops.start_thread;
    ops.join_thread = btapp_av_real_ops.join_thread;
    ops.accept_pcm = paced_accept;
    ops.send_event = paced_event;
    ops.ci_src_data_ready = data_ready;
    btapp_av_set_ops(&ops);
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) {
      state.SkipWithError("socketpair");
      return;
    }
    paced_fd = sv[1];
    paced_frames = 0;
    paced_cpu = 0;
    btui_av_cb.state = BTUI_AV_STATE_STARTED;  // resumed: no start asked of the module
    const auto w0 = std::chrono::steady_clock::now();
    sbc_encode_pass(BTUI_SBC_TIMER_START_EVT);
    std::thread writer([&] {
      for (size_t at = 0; at < pcm.size();) {
        const ssize_t n = send(sv[0], pcm.data() + at, pcm.size() - at, MSG_NOSIGNAL);
        if (n <= 0) break;
        at += static_cast<size_t>(n);
      }
    });
    writer.join();
    // Bounded: the path takes about the audio's length.
    for (int i = 0; i < 10000 && paced_frames < pcm.size() / 512; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
    btui_codec_close(0);
    close(sv[0]);
    btapp_av_set_ops(nullptr);
    if (paced_frames != pcm.size() / 512) {
      state.SkipWithError("the paced path lost frames");
      return;
    }
    state.SetIterationTime(wall);
    state.counters["path_audio_s_per_cpu_s"] = audio / paced_cpu;
    state.counters["pace_audio_s_per_wall_s"] = audio / wall;
  }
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
BENCHMARK(BM_MediaPathPaced)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
