// 4 MB through one RFCOMM DLC (MTU 1685, credit flow) between two stack shells on btvirt,
// one way and both ways at once, against the raw ACL pump of tests/rig/hci and the shells'
// plain L2CAP send (SDUs of 1691 bytes, RFCOMM's L2CAP MTU), each on the same kind of
// btvirt and bridges, in the same iteration, three rounds of each, alternating. Manual
// time: the median RFCOMM transfer. Counters: rfcomm_MBps, pump_MBps, l2cap_MBps (medians),
// ratio (RFCOMM over the pump; the target is 0.9 one way), ratio_l2cap (RFCOMM over L2CAP),
// D and bufs (btvirt's ACL data length and buffer count).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "acl_pump.h"
#include "kit_bench_shells.h"
#include "kit_process.h"
#include "platform_tree.h"

using kit::median;

namespace {

constexpr uint32_t kBytes = 4u << 20;
constexpr int kRounds = 3;
constexpr int kRetries = 3;
constexpr auto kBound = std::chrono::seconds(300);

double failed(const char *step) {
  std::fprintf(stderr, "rfcomm_bulk: step failed: %s\n", step);
  return -1;
}

aclpump::Result pump_once(bool duplex) {
  PlatformTree tree;
  kit::Btvirt btvirt;
  if (!btvirt.ok()) return {};
  kit::Bridge ba(btvirt.socket_path(), tree.root() + "/ttyA"), bb(btvirt.socket_path(), tree.root() + "/ttyB");
  if (!ba.ok() || !bb.ok()) return {};
  return aclpump::pump(ba.link(), bb.link(), kBytes, duplex);
}

template <typename Body>
double with_shells(Body body) {
  return kit::with_bench_shells("rfcomm_bulk", body);
}

double rfcomm_once(bool duplex) {
  return with_shells([duplex](kit::StackShell &a, kit::StackShell &b, const std::string &addr_b) {
    return kit::bench_rfcomm_transfer("rfcomm_bulk", a, b, addr_b, kBytes, duplex, kBound);
  });
}

double l2cap_once(bool duplex) {
  return with_shells([duplex](kit::StackShell &a, kit::StackShell &b, const std::string &addr_b) {
    for (kit::StackShell *s : {&a, &b}) {
      s->cmd("l2reg 1001 accept", "l2reg");
      s->cmd("l2cfg 1691 0", "l2cfg");
    }
    a.cmd("l2conn " + addr_b + " 1001", "l2conn");
    const std::string ind = b.expect("l2 connect_ind");
    if (a.expect("l2 open").empty() || b.expect("l2 open").empty()) return failed("channel open");
    const std::string b_cid = kit::field(ind, "cid").substr(2), n = std::to_string(kBytes);
    b.cmd("l2rx " + b_cid + " " + n, "l2rx cid");
    if (duplex) a.cmd("l2rx 0040 " + n, "l2rx cid");
    auto t0 = std::chrono::steady_clock::now();
    a.send("l2send 0040 " + n + " 7");
    if (duplex) b.send("l2send " + b_cid + " " + n + " 9");
    if (b.expect("l2rx done", kBound).empty()) return failed("A to B transfer");
    if (duplex && a.expect("l2rx done", kBound).empty()) return failed("B to A transfer");
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  });
}

void run(benchmark::State &state, bool duplex) {
  const double mb = kBytes / 1e6 * (duplex ? 2 : 1);
  for (auto _ : state) {
    // Rounds alternate the three on a shared machine, and the medians are compared.
    std::vector<double> pump_s, l2_s, rf_s;
    aclpump::Result last{};
    int failures = 0, pump_failures = 0;
    for (int round = 0; round < kRounds && failures <= kRetries;) {
      // A pump that fails leaves its round without a reference; L2CAP and RFCOMM still run.
      const aclpump::Result ref = pump_once(duplex);
      if (!ref.ok) {
        std::fprintf(stderr, "rfcomm_bulk: the raw ACL pump failed\n");
        ++pump_failures;
      }
      const double l2 = l2cap_once(duplex);
      const double rf = l2 > 0 ? rfcomm_once(duplex) : -1;
      if (l2 <= 0 || rf <= 0) {
        ++failures;
        continue;
      }
      if (ref.ok) {
        pump_s.push_back(ref.seconds);
        last = ref;
      }
      l2_s.push_back(l2);
      rf_s.push_back(rf);
      ++round;
    }
    if (rf_s.size() < static_cast<size_t>(kRounds)) {
      state.SkipWithError("the L2CAP or RFCOMM transfer failed in too many rounds");
      return;
    }
    const double rf = median(rf_s), l2 = median(l2_s);
    state.SetIterationTime(rf);
    state.counters["rfcomm_MBps"] = mb / rf;
    state.counters["l2cap_MBps"] = mb / l2;
    state.counters["ratio_l2cap"] = l2 / rf;
    if (!pump_s.empty()) {
      const double ref = median(pump_s);
      state.counters["pump_MBps"] = mb / ref;
      state.counters["ratio"] = ref / rf;
      state.counters["D"] = last.acl_len;
      state.counters["bufs"] = last.acl_bufs;
    }
    state.counters["failed_rounds"] = failures;
    state.counters["pump_failed"] = pump_failures;
  }
}

void BM_RfcommBulkOneWay(benchmark::State &state) { run(state, false); }
void BM_RfcommBulkBothWays(benchmark::State &state) { run(state, true); }

}  // namespace

BENCHMARK(BM_RfcommBulkOneWay)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RfcommBulkBothWays)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
