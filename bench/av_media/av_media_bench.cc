// 30 s of docs/sbc.md's tones (44.1 kHz joint stereo 16/8 loudness, bitpool 53: 5 frames of
// 119 bytes a packet) from shell A to sink B on one btvirt: through the AV module with the
// test source unpaced (A encodes each packet in its data call-out), against `avdt send` of
// the same SBC frames, 5 to a packet, through AVDTP alone. Alternating rounds, three of each;
// manual time: the module's median transfer. Counters: module_MBps, avdtp_MBps (medians),
// ratio (module over AVDTP; the target is 0.9) and module_pkts_per_s.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "kit_bench_shells.h"
#include "kit_process.h"
#include "platform_tree.h"

namespace {

constexpr double kSeconds = 30;
constexpr unsigned kFrames = static_cast<unsigned>((kSeconds * 44100 + 127) / 128);
constexpr unsigned kPackets = (kFrames + 4) / 5;
constexpr double kBytes = kFrames * 119.0 + kPackets;  // frames and payload headers
constexpr int kRounds = 3;
constexpr int kRetries = 3;
constexpr auto kBound = std::chrono::seconds(300);
const char *const kBench = "av_media";

double failed(const char *step) { return kit::bench_step_failed(kBench, step); }

// B: a full SBC sink with its record.
void sink(kit::StackShell &b) {
  b.cmd("avdt reg 672 4 4 30 0", "avdt reg");
  b.cmd("avdt sep snk", "avdt sep");
  b.cmd("a2d record 110B 0001 Sink Maker", "a2d record");
}

// The application-layer round: the device manager brings both up, A's module streams.
double module_round(kit::StackShell &a, kit::StackShell &b) {
  std::string addr_a, addr_b;
  for (kit::StackShell *s : {&a, &b}) s->send("dm enable");
  addr_a = kit::field(a.expect("dm ENABLE"), "addr");
  addr_b = kit::field(b.expect("dm ENABLE"), "addr");
  if (addr_a.empty() || addr_b.empty()) return failed("dm enable");
  for (kit::StackShell *s : {&a, &b}) {
    s->cmd("dm visible 2 1", "dm visible");
    s->cmd("dm up", "dm up");
    s->cmd("sync", "sync started");
    if (s->expect("sync done").empty()) return failed("page scan");
  }
  a.cmd("av enable 0 0", "av cb event=ENABLE");
  a.cmd("av register 40 Audio-Source 7", "av cb event=REGISTER");
  sink(b);
  a.cmd("av open " + addr_b + " 41 0 0", "av open");
  if (a.expect("dm SP_CFM_REQ").empty() || b.expect("dm SP_CFM_REQ").empty()) return failed("pairing");
  a.cmd("dm confirm " + addr_b + " yes", "dm confirm");
  b.cmd("dm confirm " + addr_a + " yes", "dm confirm");
  if (b.expect("avdt cfg handle=1").empty()) return failed("configuration");
  b.cmd("avdt answer config 1 accept", "avdt answer");
  if (kit::field(a.expect("av cb event=OPEN"), "status") != "0") return failed("open");
  a.cmd("av pace off", "av pace");
  a.cmd("av source tone 1000 7000 " + std::to_string(kSeconds), "av source");
  const auto t0 = std::chrono::steady_clock::now();
  a.send("av start");
  if (b.expect("avdt media handle=1 seq=" + std::to_string(kPackets - 1) + " ", kBound).empty())
    return failed("module transfer");
  return kit::seconds_since(t0);
}

double module_once() {
  return kit::with_two_shells(kBench, [](kit::StackShell &a, kit::StackShell &b) { return module_round(a, b); });
}

// The same frames as an SBC file, made by vexsbc.
std::string sbc_file(const std::string &dir) {
  const std::string path = dir + "/tones.sbc";
  const std::string cmd = std::string(VEXSBC) + " -t 1000,7000 -f 44100 -m joint -s 8 -b 16 -a loudness -p 53 -d " +
                          std::to_string(kSeconds) + " -o " + path + " >/dev/null 2>&1";
  return run_command(cmd) == 0 ? path : std::string();
}

double avdtp_once(const std::string &file) {
  return kit::with_bench_shells(kBench, [&](kit::StackShell &a, kit::StackShell &b, const std::string &addr_b) {
    a.cmd("avdt reg 672 4 4 30 0", "avdt reg");
    sink(b);
    a.cmd("avdt sep src", "avdt sep");
    a.cmd("avdt open 1 " + addr_b + " 1", "avdt open status");
    if (b.expect("avdt cb handle=1 event=CONFIG_IND err=0x00").empty()) return failed("configuration");
    b.cmd("avdt answer config 1 accept", "avdt answer");
    if (a.expect("avdt open handle=1").empty()) return failed("media channel open");
    a.cmd("avdt start 1", "avdt start");
    if (a.expect("avdt cb handle=1 event=START_CFM err=0x00").empty()) return failed("start");
    const auto t0 = std::chrono::steady_clock::now();
    a.send("avdt send 1 " + std::to_string(kPackets) + " " + file + " 5");
    if (b.expect("avdt media handle=1 seq=" + std::to_string(kPackets - 1) + " ", kBound).empty())
      return failed("AVDTP transfer");
    return kit::seconds_since(t0);
  });
}

void BM_AvMediaOneWay(benchmark::State &state) {
  PlatformTree tree;
  const std::string file = sbc_file(tree.root());
  if (file.empty()) {
    state.SkipWithError("vexsbc did not make the SBC file");
    return;
  }
  const double mb = kBytes / 1e6;
  for (auto _ : state) {
    int failures = 0;
    const std::vector<double> t = kit::median_of_rounds(
        kRounds, kRetries,
        [&] {
          const double av = avdtp_once(file);
          return std::vector<double>{av, av > 0 ? module_once() : -1};
        },
        &failures);
    if (t.empty()) {
      state.SkipWithError("a module or AVDTP transfer failed in too many rounds (btvirt, socat, a shell or a step)");
      return;
    }
    const double av = t[0], mod = t[1];
    state.SetIterationTime(mod);
    state.counters["module_MBps"] = mb / mod;
    state.counters["avdtp_MBps"] = mb / av;
    state.counters["ratio"] = av / mod;
    state.counters["module_pkts_per_s"] = kPackets / mod;
    state.counters["failed_rounds"] = failures;
  }
}

}  // namespace

BENCHMARK(BM_AvMediaOneWay)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
