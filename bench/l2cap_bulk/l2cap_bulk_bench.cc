// 4 MB through L2CAP between two stack shells on btvirt (SDUs of k*D-4 bytes, so every SDU
// fills k whole ACL packets; btvirt's D is 192), one way and both ways at once, against the
// raw ACL pump of tests/rig/hci (two H4 clients on the same kind of btvirt and bridges,
// paced by completed packets) run in the same iteration, three rounds of each, alternating.
// Manual time: the median L2CAP transfer. Counters: l2cap_MBps, pump_MBps (medians) and
// ratio (L2CAP over the pump; the target is 0.9 one way); pump_rt_MBps and ratio_rt for the
// pump with its threads at the stack's scheduling policy (docs/l2cap.md says why).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "acl_pump.h"
#include "kit_process.h"
#include "platform_tree.h"

namespace {

constexpr uint32_t kBytes = 4u << 20;
constexpr int kPacketsPerSdu = 3;
constexpr int kRounds = 3;
constexpr int kRetries = 3;

// The pump on its own btvirt: the reference rate.
aclpump::Result pump_once(bool duplex, aclpump::Sched sched = aclpump::Sched::kNormal) {
  PlatformTree tree;
  kit::Btvirt btvirt;
  if (!btvirt.ok()) return {};
  kit::Bridge ba(btvirt.socket_path(), tree.root() + "/ttyA"), bb(btvirt.socket_path(), tree.root() + "/ttyB");
  if (!ba.ok() || !bb.ok()) return {};
  return aclpump::pump(ba.link(), bb.link(), kBytes, duplex, sched);
}

// Names the step that failed on standard error; -1 for the caller.
double failed(const char *step) {
  std::fprintf(stderr, "l2cap_bulk: step failed: %s\n", step);
  return -1;
}

// The same bytes through L2CAP: seconds, or a negative value on a failed step.
double l2cap_once(uint16_t acl_len, bool duplex) {
  PlatformTree tree;
  kit::Btvirt btvirt;
  if (!btvirt.ok()) return failed("btvirt");
  kit::Bridge ba(btvirt.socket_path(), tree.root() + "/ttyA"), bb(btvirt.socket_path(), tree.root() + "/ttyB");
  if (!ba.ok() || !bb.ok()) return failed("socat");
  kit::StackShell a(ba.link(), tree.root() + "/A"), b(bb.link(), tree.root() + "/B");
  if (a.expect("ready").empty() || b.expect("ready").empty()) return failed("shells ready");
  a.send("reset");
  b.send("reset");
  std::string up_b = b.expect("device up");
  if (a.expect("reset done").empty() || b.expect("reset done").empty()) return failed("reset");
  const std::string mtu = std::to_string(kPacketsPerSdu * acl_len - 4);
  for (kit::StackShell *s : {&a, &b}) {
    s->cmd("connectable 1", "connectable");
    s->cmd("l2reg 1001 accept", "l2reg");
    s->cmd("l2cfg " + mtu + " 0", "l2cfg");
  }
  // Page scan is on at B's controller before A pages (a page that comes first times out).
  b.cmd("sync", "sync started");
  if (b.expect("sync done").empty()) return failed("page scan");
  a.cmd("l2conn " + kit::field(up_b, "addr") + " 1001", "l2conn");
  std::string ind = b.expect("l2 connect_ind");
  if (a.expect("l2 open").empty() || b.expect("l2 open").empty()) return failed("channel open");
  const std::string b_cid = kit::field(ind, "cid").substr(2), n = std::to_string(kBytes);
  b.cmd("l2rx " + b_cid + " " + n, "l2rx cid");
  if (duplex) a.cmd("l2rx 0040 " + n, "l2rx cid");
  auto t0 = std::chrono::steady_clock::now();
  a.send("l2send 0040 " + n + " 7");
  if (duplex) b.send("l2send " + b_cid + " " + n + " 9");
  constexpr auto kBound = std::chrono::seconds(300);
  if (b.expect("l2rx done", kBound).empty()) return failed("A to B transfer");
  if (duplex && a.expect("l2rx done", kBound).empty()) return failed("B to A transfer");
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The median of a few values.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void run(benchmark::State &state, bool duplex) {
  double mb = kBytes / 1e6 * (duplex ? 2 : 1);
  for (auto _ : state) {
    // The machine is shared: rounds alternate the pump and L2CAP, and the medians are
    // compared, so that a burst of load elsewhere does not decide the ratio.
    std::vector<double> pump_s, pump_rt_s, l2_s;
    uint16_t d = 0;
    int failures = 0;
    // A round whose set-up failed (a step over its bound on a loaded machine) is run again,
    // a few times at most; the failures are counted.
    for (int round = 0; round < kRounds && failures <= kRetries;) {
      aclpump::Result ref = pump_once(duplex);
      if (!ref.ok) {
        std::fprintf(stderr, "l2cap_bulk: the raw ACL pump failed\n");
        ++failures;
        continue;
      }
      aclpump::Result ref_rt = pump_once(duplex, aclpump::Sched::kStack);
      if (!ref_rt.ok) {
        std::fprintf(stderr, "l2cap_bulk: the raw ACL pump at the stack's policy failed\n");
        ++failures;
        continue;
      }
      double l2 = l2cap_once(ref.acl_len, duplex);
      if (l2 <= 0) {
        ++failures;
        continue;
      }
      pump_s.push_back(ref.seconds);
      pump_rt_s.push_back(ref_rt.seconds);
      l2_s.push_back(l2);
      d = ref.acl_len;
      ++round;
    }
    if (l2_s.size() < static_cast<size_t>(kRounds)) {
      state.SkipWithError("the pump or the L2CAP transfer failed in too many rounds (btvirt, socat, a shell or a step)");
      return;
    }
    double l2 = median(l2_s), ref = median(pump_s);
    state.SetIterationTime(l2);
    state.counters["l2cap_MBps"] = mb / l2;
    state.counters["pump_MBps"] = mb / ref;
    state.counters["ratio"] = ref / l2;
    state.counters["pump_rt_MBps"] = mb / median(pump_rt_s);
    state.counters["ratio_rt"] = median(pump_rt_s) / l2;
    state.counters["D"] = d;
    state.counters["failed_rounds"] = failures;
  }
}

void BM_L2capBulkOneWay(benchmark::State &state) { run(state, false); }
void BM_L2capBulkBothWays(benchmark::State &state) { run(state, true); }

}  // namespace

BENCHMARK(BM_L2capBulkOneWay)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_L2capBulkBothWays)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
