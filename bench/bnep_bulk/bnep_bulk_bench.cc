// 8 MB of 1500-byte IPv4 UDP frames through PAN (B a PAN user, A an access point) between
// two stack shells on btvirt, B to A and then both ways at once, against the shells' plain
// L2CAP send of 1500-byte SDUs on the same kind of btvirt and bridges, in the same
// iteration, three rounds of each, alternating. Manual time: the median BNEP transfer.
// Counters: bnep_MBps, l2cap_MBps (medians) and ratio (L2CAP's time over BNEP's; the
// target is 0.9).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "kit_bench_shells.h"
#include "kit_process.h"


namespace {

constexpr uint32_t kFrame = 1500;
constexpr uint32_t kFrames = ((8u << 20) + kFrame - 1) / kFrame;
constexpr uint32_t kBytes = kFrames * kFrame;
constexpr int kRounds = 3;
constexpr int kRetries = 3;
constexpr auto kBound = std::chrono::seconds(300);

double failed(const char *step) {
  std::fprintf(stderr, "bnep_bulk: step failed: %s\n", step);
  return -1;
}

double bnep_once(bool duplex) {
  return kit::with_bench_shells("bnep_bulk", [duplex](kit::StackShell &a, kit::StackShell &b,
                                                      const std::string &addr_b) {
    for (kit::StackShell *s : {&a, &b}) {
      s->cmd("pan register", "pan register");
      s->cmd("pan quiet 1", "pan quiet");
    }
    a.cmd("pan role 4", "pan role");
    b.cmd("pan role 1", "pan role");
    const std::string result = kit::field(a.cmd("pan connect " + addr_b + " 4 1", "pan connect"), "result");
    if (result != "0" || a.expect("pan state").find("result=0") == std::string::npos ||
        b.expect("pan state").find("result=0") == std::string::npos)
      return failed("connection");
    const std::string n = std::to_string(kFrames), bytes = std::to_string(kBytes);
    const std::string udp = " - 10.0.0.2 10.0.0.1 5000 6000 " + std::to_string(kFrame - 28) + " " + n;
    auto t0 = std::chrono::steady_clock::now();
    // B's peer is A: its handle is 1 on both sides; the destination is the peer's address.
    b.send("pan udp 1 " + kit::field(b.cmd("pan status 1", "pan status"), "addr") + udp);
    if (duplex) a.send("pan udp 1 " + addr_b + udp);
    a.send("pan rxwait " + bytes);
    if (duplex) b.send("pan rxwait " + bytes);
    if (a.expect("pan rxwait", kBound).find("done") == std::string::npos) return failed("B to A transfer");
    if (duplex && b.expect("pan rxwait", kBound).find("done") == std::string::npos) return failed("A to B transfer");
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  });
}

double l2cap_once(bool duplex) {
  return kit::with_bench_shells("bnep_bulk", [duplex](kit::StackShell &a, kit::StackShell &b,
                                                      const std::string &addr_b) {
    for (kit::StackShell *s : {&a, &b}) {
      s->cmd("l2reg 1001 accept", "l2reg");
      s->cmd("l2cfg " + std::to_string(kFrame) + " 0", "l2cfg");
    }
    a.cmd("l2conn " + addr_b + " 1001", "l2conn");
    const std::string ind = b.expect("l2 connect_ind");
    if (a.expect("l2 open").empty() || b.expect("l2 open").empty()) return failed("channel open");
    const std::string b_cid = kit::field(ind, "cid").substr(2), n = std::to_string(kBytes);
    a.cmd("l2rx 0040 " + n, "l2rx cid");
    if (duplex) b.cmd("l2rx " + b_cid + " " + n, "l2rx cid");
    auto t0 = std::chrono::steady_clock::now();
    b.send("l2send " + b_cid + " " + n + " 7");
    if (duplex) a.send("l2send 0040 " + n + " 9");
    if (a.expect("l2rx done", kBound).empty()) return failed("B to A transfer");
    if (duplex && b.expect("l2rx done", kBound).empty()) return failed("A to B transfer");
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  });
}

void run(benchmark::State &state, bool duplex) {
  const double mb = kBytes / 1e6 * (duplex ? 2 : 1);
  for (auto _ : state) {
    int failures = 0;
    const std::vector<double> t = kit::median_of_rounds(
        kRounds, kRetries,
        [duplex] {
          const double l2 = l2cap_once(duplex);
          return std::vector<double>{l2, l2 > 0 ? bnep_once(duplex) : -1};
        },
        &failures);
    if (t.empty()) {
      state.SkipWithError("the L2CAP or BNEP transfer failed in too many rounds");
      return;
    }
    const double l2 = t[0], bn = t[1];
    state.SetIterationTime(bn);
    state.counters["bnep_MBps"] = mb / bn;
    state.counters["l2cap_MBps"] = mb / l2;
    state.counters["ratio"] = l2 / bn;
    state.counters["failed_rounds"] = failures;
  }
}

void BM_BnepBulkOneWay(benchmark::State &state) { run(state, false); }
void BM_BnepBulkBothWays(benchmark::State &state) { run(state, true); }

}  // namespace

BENCHMARK(BM_BnepBulkOneWay)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BnepBulkBothWays)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
