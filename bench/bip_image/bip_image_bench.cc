// 4 MB pushed from A's imaging initiator into B's responder and pulled back, against an OBEX
// Put and Get of the same bytes at 8080 (both sides offer it), between the same two stack
// shells on the same btvirt, just before: three rounds, each on a fresh btvirt. Manual time:
// the median put image. Counters: obex_put_MBps, obex_get_MBps, put_MBps, get_MBps (medians),
// put_ratio and get_ratio (the OBEX transfer's time over the imaging one's; the target is 0.9).
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <iterator>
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
const char *const kName = "bip_image";

struct Round {
  double obx_put = -1, obx_get = -1, put = -1, get = -1;
};

std::string read_all(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

Round round_once() {
  Round r;
  kit::with_bench_shells(kName, [&](kit::StackShell &a, kit::StackShell &b, const std::string &addr_b) {
    const std::string srv = b.cmd("obx server 4 mtu 8080", "obx server");
    if (kit::field(srv, "result") != "0") return kit::bench_step_failed(kName, "server");
    const std::string dir = kit::field(srv, "dir");
    a.cmd("obx connect " + addr_b + " 4 mtu 8080", "obx connect");
    const std::string crsp = a.expect("obx rsp CONNECT_RSP", std::chrono::seconds(60));
    if (kit::field(crsp, "code") != "0x20") return kit::bench_step_failed(kName, "connect");
    const std::string src = dir + "_src.jpg";
    std::string data(kBytes, '\0');
    std::mt19937 rng(5);
    for (char &c : data) c = static_cast<char>(rng());
    std::ofstream(src, std::ios::binary) << data;

    // The reference: OBEX Put and Get of the same bytes.
    auto t0 = std::chrono::steady_clock::now();
    a.cmd("obx put big.bin " + src, "obx put started");
    const std::string put = a.expect("obx put done", kBound);
    r.obx_put = seconds_since(t0);
    if (kit::field(put, "code") != "0x20") return kit::bench_step_failed(kName, "obex put");
    t0 = std::chrono::steady_clock::now();
    a.cmd("obx get big.bin " + dir + "_copy.bin", "obx get started");
    const std::string got = a.expect("obx get done", kBound);
    r.obx_get = seconds_since(t0);
    if (kit::field(got, "code") != "0x20") return kit::bench_step_failed(kName, "obex get");
    a.cmd("obx disconnect", "obx disconnect started");
    a.expect("obx rsp CLOSE_IND");

    // Put image into B's folder, then the image pulled back by its handle.
    b.cmd("bip folder " + dir, "bip folder");
    b.cmd("bip resp start 9 0031 109EB 5", "bip resp start");
    if (kit::field(b.expect("bip resp event START"), "status") != "0") return kit::bench_step_failed(kName, "responder");
    a.cmd("bip init start 1 " + addr_b + " 9", "bip init start");
    if (kit::field(a.expect("bip init event CONN", std::chrono::seconds(60)), "status") != "0")
      return kit::bench_step_failed(kName, "push connect");
    t0 = std::chrono::steady_clock::now();
    a.cmd("bip init put " + src + " big.jpg 640 480", "bip init put");
    const std::string prsp = a.expect("bip init event PUT_RSP", kBound);
    r.put = seconds_since(t0);
    if (kit::field(prsp, "code") != "0x20" || read_all(dir + "/big.jpg") != data)
      return kit::bench_step_failed(kName, "put image");
    const std::string handle = kit::field(prsp, "handle");
    a.cmd("bip init stop", "bip init stop");
    a.expect("bip init event CLOSE");
    b.expect("bip resp event CLOSE");
    a.cmd("bip init start 2 " + addr_b + " 9", "bip init start");
    if (kit::field(a.expect("bip init event CONN", std::chrono::seconds(60)), "status") != "0")
      return kit::bench_step_failed(kName, "pull connect");
    t0 = std::chrono::steady_clock::now();
    a.cmd("bip init get " + handle + " " + dir + "_back.jpg", "bip init get");
    const std::string fin = a.expect("bip init event GET_FINAL", kBound);
    r.get = seconds_since(t0);
    if (kit::field(fin, "code") != "0x20" || read_all(dir + "_back.jpg") != data)
      return kit::bench_step_failed(kName, "get image");
    a.cmd("bip init stop", "bip init stop");
    a.expect("bip init event CLOSE");
    return r.put;
  });
  return r;
}

void BM_BipImage(benchmark::State &state) {
  const double mb = kBytes / 1e6;
  for (auto _ : state) {
    int failures = 0;
    const std::vector<double> t = kit::median_of_rounds(
        kRounds, kRetries,
        [] {
          const Round r = round_once();
          return std::vector<double>{r.obx_put, r.obx_get, r.put, r.get};
        },
        &failures);
    if (t.empty()) {
      state.SkipWithError("a transfer failed in too many rounds");
      return;
    }
    state.SetIterationTime(t[2]);
    state.counters["obex_put_MBps"] = mb / t[0];
    state.counters["obex_get_MBps"] = mb / t[1];
    state.counters["put_MBps"] = mb / t[2];
    state.counters["get_MBps"] = mb / t[3];
    state.counters["put_ratio"] = t[0] / t[2];
    state.counters["get_ratio"] = t[1] / t[3];
    state.counters["failed_rounds"] = failures;
  }
}

}  // namespace

BENCHMARK(BM_BipImage)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
