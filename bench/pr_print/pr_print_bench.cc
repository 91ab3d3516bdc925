// 4 MB printed from A's printing client into B: over Basic Printing (B's printer role spools
// the document into a folder), over Object Push (B's object push server stores it) and over
// Basic Imaging (B's imaging responder stores the image in its folder), each
// against an OBEX Put of the same bytes from A's OBEX client to B's OBEX server, between the
// same two stack shells on the same btvirt, just before: three rounds, each on a fresh
// btvirt. Manual time: the median BPP print. Counters: put_MBps, bpp_MBps, opp_MBps,
// bip_MBps (medians) and bpp_ratio, opp_ratio, bip_ratio (the Put's time over the print's;
// the target is 0.9).
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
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
  double put = -1, bpp = -1, opp = -1, bip = -1;
};

Round round_once() {
  Round r;
  kit::with_bench_shells("pr_print", [&](kit::StackShell &a, kit::StackShell &b, const std::string &addr_b) {
    // A's document, under A's platform tree ("/data/src" there).
    const std::string src_dir = kit::field(a.cmd("ops policy allow /data/src", "ops policy"), "real");
    if (src_dir.empty()) return kit::bench_step_failed("pr_print", "src");
    std::filesystem::create_directories(src_dir);
    const std::string src = src_dir + "/big.pdf";
    {
      std::mt19937 rng(5);
      std::string data(kBytes, '\0');
      for (char &c : data) c = static_cast<char>(rng());
      std::ofstream(src, std::ios::binary) << data;
      std::ofstream(src_dir + "/big.jpg", std::ios::binary) << data;  // the same bytes as an image
    }
    // The reference: an OBEX Put of the same bytes.
    std::string spool;
    r.put = kit::bench_obex_put("pr_print", a, b, addr_b, "big.pdf", src, kBound, &spool);
    if (r.put < 0) return -1.0;

    // Basic Printing: the search, both channels, the job and the document.
    b.cmd("bpp pr record 3 5", "bpp pr record");
    b.cmd("bpp pr folder " + spool, "bpp pr folder");
    b.cmd("bpp pr start 3 5 1", "bpp pr start");
    b.expect("bpp pr event START");
    a.cmd("pr enable", "pr enable");
    a.expect("pr event ENABLE");
    auto t0 = std::chrono::steady_clock::now();
    a.cmd("pr print " + addr_b + " 1000 7 /data/src/big.pdf", "pr print");
    const std::string doc = a.expect("pr event DOC_CMPL", kBound);
    r.bpp = seconds_since(t0);
    if (kit::field(doc, "status") != "0") return kit::bench_step_failed("pr_print", "bpp print");
    a.cmd("pr cancelstatus", "pr cancelstatus");
    if (kit::field(a.expect("pr event CLOSE", kBound), "status") != "0")
      return kit::bench_step_failed("pr_print", "bpp close");

    // Object Push: the search, the connect and the push.
    b.cmd("ops policy allow /data/inbox", "ops policy");
    b.cmd("ops enable formats 7F sec 0", "ops enable");
    b.expect("ops event ENABLE");
    t0 = std::chrono::steady_clock::now();
    a.cmd("pr print " + addr_b + " 0080 7 /data/src/big.pdf", "pr print");
    const std::string close = a.expect("pr event CLOSE", kBound);
    r.opp = seconds_since(t0);
    if (kit::field(close, "status") != "0") return kit::bench_step_failed("pr_print", "opp print");

    // Basic Imaging: the search, the connect and the image push (no thumbnail asked).
    b.cmd("bip folder " + spool, "bip folder");
    b.cmd("bip resp start 9 0021 1080B 5", "bip resp start");
    if (kit::field(b.expect("bip resp event START"), "status") != "0")
      return kit::bench_step_failed("pr_print", "bip responder");
    t0 = std::chrono::steady_clock::now();
    a.cmd("pr print " + addr_b + " 2000 24 /data/src/big.jpg image 640 480 0", "pr print");
    const std::string bclose = a.expect("pr event CLOSE", kBound);
    r.bip = seconds_since(t0);
    if (kit::field(bclose, "status") != "0") return kit::bench_step_failed("pr_print", "bip print");
    return r.bpp;
  });
  return r;
}

void BM_PrPrint(benchmark::State &state) {
  const double mb = kBytes / 1e6;
  for (auto _ : state) {
    int failures = 0;
    const std::vector<double> t = kit::median_of_rounds(
        kRounds, kRetries,
        [] {
          const Round r = round_once();
          return std::vector<double>{r.put, r.bpp, r.opp, r.bip};
        },
        &failures);
    if (t.empty()) {
      state.SkipWithError("a transfer failed in too many rounds");
      return;
    }
    state.SetIterationTime(t[1]);
    state.counters["put_MBps"] = mb / t[0];
    state.counters["bpp_MBps"] = mb / t[1];
    state.counters["opp_MBps"] = mb / t[2];
    state.counters["bpp_ratio"] = t[0] / t[1];
    state.counters["opp_ratio"] = t[0] / t[2];
    state.counters["bip_MBps"] = mb / t[3];
    state.counters["bip_ratio"] = t[0] / t[3];
    state.counters["failed_rounds"] = failures;
  }
}

}  // namespace

BENCHMARK(BM_PrPrint)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
