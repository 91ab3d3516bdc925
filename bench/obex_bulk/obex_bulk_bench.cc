// 8 MB put from A's OBEX client to B's server and got back, at a maximum packet length of
// 8080, 1024 and 255 bytes (both sides offer it), against 8 MB one way through one RFCOMM
// DLC (the serial port, as bench/rfcomm_bulk), between the same two stack shells on the same
// btvirt, just before: three rounds, each on a fresh btvirt. Manual time: the median Put.
// Counters: rfcomm_MBps, put_MBps, get_MBps (medians), put_ratio and get_ratio (RFCOMM's
// time over the Put's and the Get's; the target at 8080 is 0.9).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "kit_bench_shells.h"
#include "kit_process.h"

using kit::seconds_since;

namespace {

constexpr uint32_t kBytes = 8u << 20;
constexpr int kRounds = 3;
constexpr int kRetries = 3;
constexpr auto kBound = std::chrono::seconds(300);

struct Round {
  double rfcomm = -1, put = -1, get = -1;
};

Round round_once(unsigned mtu) {
  Round r;
  kit::with_bench_shells("obex_bulk", [&](kit::StackShell &a, kit::StackShell &b, const std::string &addr_b) {
    r.rfcomm = kit::bench_rfcomm_transfer("obex_bulk", a, b, addr_b, kBytes, false, kBound);
    if (r.rfcomm <= 0) return -1.0;
    const std::string m = std::to_string(mtu);
    const std::string srv = b.cmd("obx server 4 mtu " + m, "obx server");
    if (kit::field(srv, "result") != "0") return kit::bench_step_failed("obex_bulk", "server");
    a.cmd("obx connect " + addr_b + " 4 mtu " + m, "obx connect");
    const std::string crsp = a.expect("obx rsp CONNECT_RSP", std::chrono::seconds(60));
    if (kit::field(crsp, "code") != "0x20" || kit::field(crsp, "mtu") != m)
      return kit::bench_step_failed("obex_bulk", "connect");
    const std::string src = kit::field(srv, "dir") + "_src.bin", copy = kit::field(srv, "dir") + "_copy.bin";
    {
      std::mt19937 rng(5);
      std::string data(kBytes, '\0');
      for (char &c : data) c = static_cast<char>(rng());
      std::ofstream(src, std::ios::binary) << data;
    }
    auto t0 = std::chrono::steady_clock::now();
    a.cmd("obx put big.bin " + src, "obx put started");
    const std::string put = a.expect("obx put done", kBound);
    r.put = seconds_since(t0);
    const std::string stored = b.expect("obx put stored", kBound);
    if (kit::field(put, "code") != "0x20" || kit::field(stored, "crc") != kit::field(put, "crc"))
      return kit::bench_step_failed("obex_bulk", "put");
    t0 = std::chrono::steady_clock::now();
    a.cmd("obx get big.bin " + copy, "obx get started");
    const std::string got = a.expect("obx get done", kBound);
    r.get = seconds_since(t0);
    if (kit::field(got, "code") != "0x20" || kit::field(got, "crc") != kit::field(put, "crc"))
      return kit::bench_step_failed("obex_bulk", "get");
    a.cmd("obx disconnect", "obx disconnect started");
    a.expect("obx rsp CLOSE_IND");
    return r.put;
  });
  return r;
}

void BM_ObexBulk(benchmark::State &state) {
  const unsigned mtu = static_cast<unsigned>(state.range(0));
  const double mb = kBytes / 1e6;
  for (auto _ : state) {
    int failures = 0;
    const std::vector<double> t = kit::median_of_rounds(
        kRounds, kRetries,
        [mtu] {
          const Round r = round_once(mtu);
          return std::vector<double>{r.rfcomm, r.put, r.get};
        },
        &failures);
    if (t.empty()) {
      state.SkipWithError("a transfer failed in too many rounds");
      return;
    }
    const double t_rf = t[0], t_put = t[1], t_get = t[2];
    state.SetIterationTime(t_put);
    state.counters["rfcomm_MBps"] = mb / t_rf;
    state.counters["put_MBps"] = mb / t_put;
    state.counters["get_MBps"] = mb / t_get;
    state.counters["put_ratio"] = t_rf / t_put;
    state.counters["get_ratio"] = t_rf / t_get;
    state.counters["failed_rounds"] = failures;
  }
}

}  // namespace

BENCHMARK(BM_ObexBulk)->Arg(8080)->Arg(1024)->Arg(255)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
