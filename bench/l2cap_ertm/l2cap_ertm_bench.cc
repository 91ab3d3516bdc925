// 4 MiB one way through an ERTM channel (window 10, FCS) and through a streaming channel
// between two stack shells on btvirt, SDUs and MPS of 5*D-8 bytes so that every frame
// (header, control, FCS) fills five whole ACL packets (btvirt's D is 192: 952-byte SDUs,
// 960-byte frames), against the raw ACL pump of tests/rig/hci on the same kind of set-up in
// the same iteration. Manual time: the L2CAP transfer. Counters: l2cap_MBps, pump_MBps and
// ratio (L2CAP over the pump; the target is 0.9 for ERTM, streaming is reported);
// pump_rt_MiBps and ratio_rt for the pump at the stack's scheduling policy.
// The FCS: l2c_fcr_updcrc against Boost.CRC's crc_16_type on 1000-byte buffers, ratio
// Boost time over ours (target at least 1.0).
#include <benchmark/benchmark.h>

#include <boost/crc.hpp>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "acl_pump.h"
#include "kit_process.h"
#include "l2c_int.h"
#include "platform_tree.h"

namespace {

constexpr uint32_t kBytes = 4u << 20;
// A process of the set-up that ends early shows as a failed step, not as SIGPIPE.
const bool kNoSigpipe = (std::signal(SIGPIPE, SIG_IGN), true);
constexpr int kPacketsPerFrame = 5;

aclpump::Result pump_once(aclpump::Sched sched = aclpump::Sched::kNormal) {
  PlatformTree tree;
  kit::Btvirt btvirt;
  if (!btvirt.ok()) return {};
  kit::Bridge ba(btvirt.socket_path(), tree.root() + "/ttyA"), bb(btvirt.socket_path(), tree.root() + "/ttyB");
  if (!ba.ok() || !bb.ok()) return {};
  return aclpump::pump(ba.link(), bb.link(), kBytes, false, sched);
}

// kBytes in SDUs of the given size over a channel of this mode: seconds, negative on a
// failed step.
std::string g_step;  // the step that failed

double fail(const char *step) {
  g_step = step;
  return -1;
}

double l2cap_once(uint16_t acl_len, const std::string &mode) {
  PlatformTree tree;
  kit::Btvirt btvirt;
  if (!btvirt.ok()) return fail("btvirt");
  kit::Bridge ba(btvirt.socket_path(), tree.root() + "/ttyA"), bb(btvirt.socket_path(), tree.root() + "/ttyB");
  if (!ba.ok() || !bb.ok()) return fail("socat");
  for (const char *side : {"/A", "/B"}) std::filesystem::create_directories(tree.root() + side + "/mnt/sdcard");
  kit::StackShell a(ba.link(), tree.root() + "/A"), b(bb.link(), tree.root() + "/B");
  if (a.expect("ready").empty() || b.expect("ready").empty()) return fail("shells");
  a.send("reset");
  b.send("reset");
  std::string up_b = b.expect("device up");
  if (a.expect("reset done").empty() || b.expect("reset done").empty()) return fail("reset");
  const unsigned sdu = kPacketsPerFrame * acl_len - 8;
  const unsigned count = (kBytes + sdu - 1) / sdu;
  const std::string win = mode == "3" ? "10 10" : "0 0", allowed = mode == "3" ? "09" : "11";
  for (kit::StackShell *s : {&a, &b}) {
    s->cmd("connectable 1", "connectable");
    s->cmd("l2ereg 1003 " + mode + " " + allowed + " 1691 " + win + " " + std::to_string(sdu) + " 1", "l2ereg");
  }
  // Page scan is on at B's controller before A pages (a page that comes first times out).
  b.cmd("sync", "sync started");
  if (b.expect("sync done").empty()) return fail("page scan");
  a.cmd("l2econn " + kit::field(up_b, "addr") + " 1003", "l2econn");
  std::string ind = b.expect("l2e connect_ind");
  std::string open = a.expect("l2e open");
  if (open.empty() || b.expect("l2e open").empty() || kit::field(open, "mode") != mode) return fail("open");
  const std::string b_cid = kit::field(ind, "cid").substr(2);
  b.cmd("l2erx " + b_cid + " " + std::to_string(count), "l2erx cid");
  auto t0 = std::chrono::steady_clock::now();
  a.send("l2esend 0040 " + std::to_string(count) + " " + std::to_string(sdu) + " 7");
  std::string got = b.expect("l2erx done", std::chrono::seconds(300));
  if (got.empty() || kit::field(got, "bad") != "0") {
    g_step = "transfer: " + (got.empty() ? b.cmd("l2erx " + b_cid, "l2erx now") : got);
    return -1;
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void run(benchmark::State &state, const std::string &mode) {
  double mib = kBytes / 1048576.0;
  for (auto _ : state) {
    aclpump::Result ref = pump_once();
    aclpump::Result ref_rt = ref.ok ? pump_once(aclpump::Sched::kStack) : aclpump::Result{};
    double l2 = !ref.ok ? fail("the raw ACL pump")
                : !ref_rt.ok ? fail("the raw ACL pump at the stack's policy")
                             : l2cap_once(ref.acl_len, mode);
    if (!ref.ok || !ref_rt.ok || l2 <= 0) {
      state.SkipWithError(("btvirt, socat or a step of the set-up failed: " + g_step).c_str());
      return;
    }
    state.SetIterationTime(l2);
    state.counters["l2cap_MiBps"] = mib / l2;
    state.counters["pump_MiBps"] = mib / ref.seconds;
    state.counters["ratio"] = ref.seconds / l2;
    state.counters["pump_rt_MiBps"] = mib / ref_rt.seconds;
    state.counters["ratio_rt"] = ref_rt.seconds / l2;
    state.counters["D"] = ref.acl_len;
  }
}

void BM_ErtmOneWay(benchmark::State &state) { run(state, "3"); }
void BM_StreamingOneWay(benchmark::State &state) { run(state, "4"); }

// Both CRCs over the same buffers in each iteration; the time is ours.
void BM_FcsAgainstBoostCrc(benchmark::State &state) {
  std::vector<std::vector<UINT8>> bufs(64, std::vector<UINT8>(1000));
  std::mt19937 rng(5);
  for (auto &b : bufs)
    for (auto &x : b) x = static_cast<UINT8>(rng());
  constexpr int kRounds = 2000;
  double ours_s = 0, boost_s = 0;
  unsigned sink = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    for (int r = 0; r < kRounds; ++r) sink += l2c_fcr_updcrc(0, bufs[r % 64].data(), 1000);
    auto t1 = std::chrono::steady_clock::now();
    for (int r = 0; r < kRounds; ++r) {
      boost::crc_16_type c;
      c.process_bytes(bufs[r % 64].data(), 1000);
      sink += c.checksum();
    }
    auto t2 = std::chrono::steady_clock::now();
    double o = std::chrono::duration<double>(t1 - t0).count(), b = std::chrono::duration<double>(t2 - t1).count();
    ours_s += o;
    boost_s += b;
    state.SetIterationTime(o);
  }
  benchmark::DoNotOptimize(sink);
  state.counters["ours_MiBps"] = state.iterations() * kRounds * 1000 / 1048576.0 / ours_s;
  state.counters["boost_MiBps"] = state.iterations() * kRounds * 1000 / 1048576.0 / boost_s;
  state.counters["ratio"] = boost_s / ours_s;
}

}  // namespace

BENCHMARK(BM_ErtmOneWay)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamingOneWay)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FcsAgainstBoostCrc)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
