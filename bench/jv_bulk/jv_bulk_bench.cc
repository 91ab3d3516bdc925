// 4 MB one way (A to B) between two stack shells on btvirt through three application-layer
// paths, each against the channel under it driven directly, on the same kind of btvirt and
// bridges, in the same iteration, three rounds of each, alternating:
//   JvRfcomm: the socket API's RFCOMM channel (`jv send`/`jv recv`) against one RFCOMM DLC
//             (`port send`/`port recv`, kit::bench_rfcomm_transfer);
//   JvL2cap:  the socket API's L2CAP channel against the shells' plain L2CAP send
//             (`l2send`/`l2rx`), both at the same MTU;
//   DgPulls:  the data gateway's serial port through its pulling data path (`dg send`, the
//             tx path's reads) against the RFCOMM DLC.
// Manual time: the median transfer of the path. Counters: path_MBps, direct_MBps (medians) and
// ratio (the direct time over the path's; the target is 0.9 or more).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "kit_bench_shells.h"
#include "kit_process.h"

namespace {

constexpr uint32_t kBytes = 4u << 20;
constexpr int kRounds = 3;
constexpr int kRetries = 3;
constexpr auto kBound = std::chrono::seconds(300);
constexpr auto kStep = std::chrono::seconds(60);
constexpr const char *kL2Mtu = "1691";
constexpr const char *kName = "jv_bulk";

double failed(const char *step) { return kit::bench_step_failed(kName, step); }

bool jv_enable(kit::StackShell &s) {
  s.cmd("jv enable", "jv enable");
  return s.expect("jv event ENABLE status=0", kStep) != "";
}

// The receiver's line of `what` (a running total) that reaches kBytes; empty when none came.
std::string got_all(kit::StackShell &s, const std::string &what) {
  const std::string n = std::to_string(kBytes);
  for (;;) {
    const std::string l = s.expect(what, kBound);
    if (l.empty() || kit::field(l, "bytes") == n) return l;
  }
}

// The sender's and the receiver's closing lines agree on the bytes.
bool same_crc(const std::string &sent, const std::string &got) {
  return !sent.empty() && kit::field(sent, "crc") == kit::field(got, "crc") &&
         kit::field(sent, "bytes") == kit::field(got, "bytes");
}

// One socket-API channel of kind "rfc" (on a channel number the module hands out) or "l2c" (on
// a PSM it hands out, at kL2Mtu): B listens, A connects, A sends.
double jv_once(const std::string &k) {
  return kit::with_bench_shells(kName, [&k](kit::StackShell &a, kit::StackShell &b, const std::string &addr_b) {
    if (!jv_enable(a) || !jv_enable(b)) return failed("jv enable");
    const bool l2c = k == "l2c";
    std::string num;
    if (l2c) {
      num = kit::field(b.cmd("jv psm", "jv psm"), "psm");
    } else {
      b.cmd("jv scn", "jv scn");
      num = kit::field(b.expect("jv event GET_SCN", kStep), "scn");
    }
    if (num.empty() || num == "0" || num == "0x0000") return failed("jv channel number");
    const std::string args = l2c ? std::string(" 0 ") + kL2Mtu : " 0";
    b.cmd("jv " + k + " listen " + num + (l2c ? args : " 0 1"), "jv " + k + " listen");
    if (kit::field(b.expect("jv event START kind=" + k, kStep), "status") != "0") return failed("jv listen");
    a.cmd("jv " + k + " connect " + addr_b + " " + num + args, "jv " + k + " connect");
    const std::string oa = a.expect("jv event OPEN kind=" + k, kStep), ob = b.expect("jv event OPEN kind=" + k, kStep);
    if (kit::field(oa, "status") != "0" || kit::field(ob, "status") != "0") return failed("jv open");
    const std::string n = std::to_string(kBytes);
    b.cmd("jv recv " + k + " " + kit::field(ob, "handle") + " " + n, "jv recv armed");
    const auto t0 = std::chrono::steady_clock::now();
    a.cmd("jv send " + k + " " + kit::field(oa, "handle") + " " + n + " 7", "jv send started");
    const std::string got = b.expect("jv got kind=" + k, kBound);
    if (got.empty()) return failed("jv transfer");
    const double t = kit::seconds_since(t0);
    return same_crc(a.expect("jv sent kind=" + k, kStep), got) ? t : failed("jv bytes");
  });
}
double jv_rfcomm_once() { return jv_once("rfc"); }
double jv_l2cap_once() { return jv_once("l2c"); }

double dg_once() {
  return kit::with_bench_shells(kName, [](kit::StackShell &a, kit::StackShell &b, const std::string &addr_b) {
    for (kit::StackShell *s : {&a, &b}) {
      s->cmd("dg enable", "dg enable");
      if (s->expect("dg event ENABLE", kStep).empty()) return failed("dg enable");
    }
    b.cmd("dg listen 1 0 Serial 1", "dg listen");
    if (b.expect("dg event LISTEN", kStep).empty()) return failed("dg listen");
    a.cmd("dg open " + addr_b + " 1 0 Serial 5", "dg open");
    const std::string pa = kit::field(a.expect("dg co open", kStep), "port");
    const std::string pb = kit::field(b.expect("dg co open", kStep), "port");
    if (pa.empty() || pb.empty() || a.expect("dg event OPEN", kStep).empty()) return failed("dg open");
    const auto t0 = std::chrono::steady_clock::now();
    a.cmd("dg send " + pa + " " + std::to_string(kBytes) + " 11", "dg send");
    const std::string got = got_all(b, "dg got port=" + pb);
    if (got.empty()) return failed("dg transfer");
    const double t = kit::seconds_since(t0);
    return same_crc(a.expect("dg sent port=" + pa, kStep), got) ? t : failed("dg bytes");
  });
}

double rfcomm_once() {
  return kit::with_bench_shells(kName, [](kit::StackShell &a, kit::StackShell &b, const std::string &addr_b) {
    return kit::bench_rfcomm_transfer(kName, a, b, addr_b, kBytes, false, kBound);
  });
}

double l2cap_once() {
  return kit::with_bench_shells(kName, [](kit::StackShell &a, kit::StackShell &b, const std::string &addr_b) {
    for (kit::StackShell *s : {&a, &b}) {
      s->cmd("l2reg 1001 accept", "l2reg");
      s->cmd(std::string("l2cfg ") + kL2Mtu + " 0", "l2cfg");
    }
    a.cmd("l2conn " + addr_b + " 1001", "l2conn");
    const std::string ind = b.expect("l2 connect_ind");
    if (a.expect("l2 open").empty() || b.expect("l2 open").empty()) return failed("l2cap open");
    const std::string b_cid = kit::field(ind, "cid").substr(2), n = std::to_string(kBytes);
    b.cmd("l2rx " + b_cid + " " + n, "l2rx cid");
    const auto t0 = std::chrono::steady_clock::now();
    a.send("l2send 0040 " + n + " 7");
    if (b.expect("l2rx done", kBound).empty()) return failed("l2cap transfer");
    return kit::seconds_since(t0);
  });
}

// Each round runs the direct channel, then the path over it; the medians are compared.
void run(benchmark::State &state, double (*path)(), double (*direct)()) {
  const double mb = kBytes / 1e6;
  for (auto _ : state) {
    int failures = 0;
    const std::vector<double> m = kit::median_of_rounds(
        kRounds, kRetries,
        [&]() -> std::vector<double> {
          const double d = direct();
          if (d <= 0) return {};
          return {path(), d};
        },
        &failures);
    if (m.empty()) {
      state.SkipWithError("a transfer failed in too many rounds");
      return;
    }
    state.SetIterationTime(m[0]);
    state.counters["path_MBps"] = mb / m[0];
    state.counters["direct_MBps"] = mb / m[1];
    state.counters["ratio"] = m[1] / m[0];
    state.counters["failed_rounds"] = failures;
  }
}

void BM_JvRfcomm(benchmark::State &state) { run(state, jv_rfcomm_once, rfcomm_once); }
void BM_JvL2cap(benchmark::State &state) { run(state, jv_l2cap_once, l2cap_once); }
void BM_DgPulls(benchmark::State &state) { run(state, dg_once, rfcomm_once); }

}  // namespace

BENCHMARK(BM_JvRfcomm)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JvL2cap)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DgPulls)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
