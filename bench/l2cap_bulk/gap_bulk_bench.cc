// 4 MB one way between two stack shells on btvirt through GAP handles (the writer hands GAP
// 4 KiB at a time, the reader takes 4 KiB pieces on its own thread), against a plain L2CAP
// channel between the same kind of shells, in the same iteration, three rounds of each,
// alternating. Both channels use the same MTU. Manual time: the median GAP transfer.
// Counters: gap_MBps, l2cap_MBps (medians) and ratio (GAP over L2CAP; the target is 0.9).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "kit_bench_shells.h"
#include "kit_process.h"
#include "platform_tree.h"


namespace {

constexpr uint32_t kBytes = 4u << 20;
constexpr int kRounds = 3;
constexpr int kRetries = 3;
constexpr const char *kMtu = "572";  // three of btvirt's 192-byte ACL packets, less the L2CAP header
constexpr auto kBound = std::chrono::seconds(300);

double failed(const char *step) {
  std::fprintf(stderr, "gap_bulk: step failed: %s\n", step);
  return -1;
}

template <typename Body>
double with_shells(Body body) {
  return kit::with_bench_shells("gap_bulk", body);
}

double gap_once() {
  return with_shells([](kit::StackShell &a, kit::StackShell &b, const std::string &addr_b) {
    const std::string psm = kit::field(b.cmd(std::string("gapopen server alloc any 0 ") + kMtu, "gapopen"), "psm");
    a.cmd("gapopen client " + psm + " " + addr_b + " 0 " + kMtu, "gapopen");
    if (a.expect("gap opened").empty() || b.expect("gap opened").empty()) return failed("GAP channel open");
    const std::string n = std::to_string(kBytes);
    b.cmd("gapread 0 4096 " + n, "gapread started");
    auto t0 = std::chrono::steady_clock::now();
    a.send("gapwrite 0 " + n + " 7");
    if (b.expect("gapread done", kBound).empty()) return failed("GAP transfer");
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  });
}

double l2cap_once() {
  return with_shells([](kit::StackShell &a, kit::StackShell &b, const std::string &addr_b) {
    for (kit::StackShell *s : {&a, &b}) {
      s->cmd("l2reg 1001 accept", "l2reg");
      s->cmd(std::string("l2cfg ") + kMtu + " 0", "l2cfg");
    }
    a.cmd("l2conn " + addr_b + " 1001", "l2conn");
    std::string ind = b.expect("l2 connect_ind");
    if (a.expect("l2 open").empty() || b.expect("l2 open").empty()) return failed("L2CAP channel open");
    const std::string b_cid = kit::field(ind, "cid").substr(2), n = std::to_string(kBytes);
    b.cmd("l2rx " + b_cid + " " + n, "l2rx cid");
    auto t0 = std::chrono::steady_clock::now();
    a.send("l2send 0040 " + n + " 7");
    if (b.expect("l2rx done", kBound).empty()) return failed("L2CAP transfer");
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  });
}

void BM_GapBulkOneWay(benchmark::State &state) {
  const double mb = kBytes / 1e6;
  for (auto _ : state) {
    int failures = 0;
    const std::vector<double> t = kit::median_of_rounds(
        kRounds, kRetries,
        [] {
          const double l2 = l2cap_once();
          return std::vector<double>{l2, l2 > 0 ? gap_once() : -1};
        },
        &failures);
    if (t.empty()) {
      state.SkipWithError("a GAP or L2CAP transfer failed in too many rounds (btvirt, socat, a shell or a step)");
      return;
    }
    const double l2 = t[0], g = t[1];
    state.SetIterationTime(g);
    state.counters["gap_MBps"] = mb / g;
    state.counters["l2cap_MBps"] = mb / l2;
    state.counters["ratio"] = l2 / g;
    state.counters["failed_rounds"] = failures;
  }
}

}  // namespace

BENCHMARK(BM_GapBulkOneWay)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
