// 4 MB pushed from A's object push client into B's object push server (allow into a folder
// of B's platform tree, through the file call-outs), against an OBEX Put of the same bytes
// from A's OBEX client to B's OBEX server (which keeps them in memory and writes them once),
// between the same two stack shells on the same btvirt, just before: three rounds, each on
// a fresh btvirt. Manual time: the median push. Counters: put_MBps, push_MBps (medians) and
// ratio (the Put's time over the push's; the target is 0.9).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "kit_bench_shells.h"
#include "kit_process.h"

using kit::seconds_since;

namespace {

constexpr uint32_t kBytes = 4u << 20;
constexpr int kRounds = 3;
constexpr int kRetries = 3;
constexpr auto kBound = std::chrono::seconds(300);

struct Round {
  double put = -1, push = -1;
};

Round round_once() {
  Round r;
  kit::with_bench_shells("ops", [&](kit::StackShell &a, kit::StackShell &b, const std::string &addr_b) {
    const std::string srv = b.cmd("obx server 4", "obx server");
    if (kit::field(srv, "result") != "0") return kit::bench_step_failed("ops", "obx server");
    const std::string src = kit::field(srv, "dir") + "_src.jpg";
    {
      std::mt19937 rng(5);
      std::string data(kBytes, '\0');
      for (char &c : data) c = static_cast<char>(rng());
      std::ofstream(src, std::ios::binary) << data;
    }
    a.cmd("obx connect " + addr_b + " 4", "obx connect");
    if (kit::field(a.expect("obx rsp CONNECT_RSP", std::chrono::seconds(60)), "code") != "0x20")
      return kit::bench_step_failed("ops", "obx connect");
    auto t0 = std::chrono::steady_clock::now();
    a.cmd("obx put big.jpg " + src, "obx put started");
    const std::string put = a.expect("obx put done", kBound);
    r.put = seconds_since(t0);
    if (kit::field(put, "code") != "0x20") return kit::bench_step_failed("ops", "put");
    a.cmd("obx disconnect", "obx disconnect started");
    a.expect("obx rsp CLOSE_IND");

    b.cmd("ops policy allow /data/inbox", "ops policy");
    b.cmd("ops enable formats 7F sec 0", "ops enable");
    const std::string scn = kit::field(b.expect("ops event ENABLE"), "scn");
    a.cmd("opc connect " + addr_b + " " + scn, "opc connect");
    if (kit::field(a.expect("opc rsp CONNECT", std::chrono::seconds(60)), "code") != "0x20")
      return kit::bench_step_failed("ops", "opc connect");
    t0 = std::chrono::steady_clock::now();
    a.cmd("opc put big.jpg image/jpeg " + src, "opc put started");
    const std::string push = a.expect("opc put done", kBound);
    r.push = seconds_since(t0);
    const std::string obj = b.expect("ops event OBJECT", kBound);
    if (kit::field(push, "code") != "0x20" || kit::field(obj, "bytes") != std::to_string(kBytes))
      return kit::bench_step_failed("ops", "push");
    return r.push;
  });
  return r;
}

void BM_OpsPush(benchmark::State &state) {
  const double mb = kBytes / 1e6;
  for (auto _ : state) {
    int failures = 0;
    const std::vector<double> t = kit::median_of_rounds(
        kRounds, kRetries,
        [] {
          const Round r = round_once();
          return std::vector<double>{r.put, r.push};
        },
        &failures);
    if (t.empty()) {
      state.SkipWithError("a transfer failed in too many rounds");
      return;
    }
    const double t_put = t[0], t_push = t[1];
    state.SetIterationTime(t_push);
    state.counters["put_MBps"] = mb / t_put;
    state.counters["push_MBps"] = mb / t_push;
    state.counters["ratio"] = t_put / t_push;
    state.counters["failed_rounds"] = failures;
  }
}

}  // namespace

BENCHMARK(BM_OpsPush)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
