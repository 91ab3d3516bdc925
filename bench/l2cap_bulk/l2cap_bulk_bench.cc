// 4 MB through L2CAP between two stack shells on btvirt (SDUs of k*D-4 bytes, so every SDU
// fills k whole ACL packets; btvirt's D is 192), one way and both ways at once, against the
// raw ACL pump of tests/rig/hci (two H4 clients on the same kind of btvirt and bridges,
// paced by completed packets) run in the same iteration. Manual time: the L2CAP transfer.
// Counters: l2cap_MBps, pump_MBps and ratio (L2CAP over the pump; the target is 0.9 one way).
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "acl_pump.h"
#include "kit_process.h"
#include "platform_tree.h"

namespace {

constexpr uint32_t kBytes = 4u << 20;
constexpr int kPacketsPerSdu = 3;

// The pump on its own btvirt: the reference rate.
aclpump::Result pump_once(bool duplex) {
  PlatformTree tree;
  kit::Btvirt btvirt;
  if (!btvirt.ok()) return {};
  kit::Bridge ba(btvirt.socket_path(), tree.root() + "/ttyA"), bb(btvirt.socket_path(), tree.root() + "/ttyB");
  if (!ba.ok() || !bb.ok()) return {};
  return aclpump::pump(ba.link(), bb.link(), kBytes, duplex);
}

// The same bytes through L2CAP: seconds, or a negative value on a failed step.
double l2cap_once(uint16_t acl_len, bool duplex) {
  PlatformTree tree;
  kit::Btvirt btvirt;
  if (!btvirt.ok()) return -1;
  kit::Bridge ba(btvirt.socket_path(), tree.root() + "/ttyA"), bb(btvirt.socket_path(), tree.root() + "/ttyB");
  if (!ba.ok() || !bb.ok()) return -1;
  kit::StackShell a(ba.link(), tree.root() + "/A"), b(bb.link(), tree.root() + "/B");
  if (a.expect("ready").empty() || b.expect("ready").empty()) return -1;
  a.send("reset");
  b.send("reset");
  std::string up_b = b.expect("device up");
  if (a.expect("reset done").empty() || b.expect("reset done").empty()) return -1;
  const std::string mtu = std::to_string(kPacketsPerSdu * acl_len - 4);
  for (kit::StackShell *s : {&a, &b}) {
    s->cmd("connectable 1", "connectable");
    s->cmd("l2reg 1001 accept", "l2reg");
    s->cmd("l2cfg " + mtu + " 0", "l2cfg");
  }
  a.cmd("l2conn " + kit::field(up_b, "addr") + " 1001", "l2conn");
  std::string ind = b.expect("l2 connect_ind");
  if (a.expect("l2 open").empty() || b.expect("l2 open").empty()) return -1;
  const std::string b_cid = kit::field(ind, "cid").substr(2), n = std::to_string(kBytes);
  b.cmd("l2rx " + b_cid + " " + n, "l2rx cid");
  if (duplex) a.cmd("l2rx 0040 " + n, "l2rx cid");
  auto t0 = std::chrono::steady_clock::now();
  a.send("l2send 0040 " + n + " 7");
  if (duplex) b.send("l2send " + b_cid + " " + n + " 9");
  constexpr auto kBound = std::chrono::seconds(300);
  if (b.expect("l2rx done", kBound).empty()) return -1;
  if (duplex && a.expect("l2rx done", kBound).empty()) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void run(benchmark::State &state, bool duplex) {
  double mb = kBytes / 1e6 * (duplex ? 2 : 1);
  for (auto _ : state) {
    aclpump::Result ref = pump_once(duplex);
    double l2 = ref.ok ? l2cap_once(ref.acl_len, duplex) : -1;
    if (!ref.ok || l2 <= 0) {
      state.SkipWithError("btvirt, socat or a step of the set-up failed");
      return;
    }
    state.SetIterationTime(l2);
    state.counters["l2cap_MBps"] = mb / l2;
    state.counters["pump_MBps"] = mb / ref.seconds;
    state.counters["ratio"] = ref.seconds / l2;
    state.counters["D"] = ref.acl_len;
  }
}

void BM_L2capBulkOneWay(benchmark::State &state) { run(state, false); }
void BM_L2capBulkBothWays(benchmark::State &state) { run(state, true); }

}  // namespace

BENCHMARK(BM_L2capBulkOneWay)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_L2capBulkBothWays)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
