// 4 MB got, then put, by B's file-transfer client (the shell's ftc commands) from A's server
// on a tmpfs root, against the OBEX shell client's Get and Put of the same bytes with A's
// OBEX shell server, between the same two stack shells on the same btvirt, just after:
// three rounds, each on a fresh btvirt. Manual time: the median client get.
// Counters: get_MBps, put_MBps, obx_get_MBps, obx_put_MBps (medians), get_ratio and
// put_ratio (the OBEX layer's time over the client's; the target is 0.9).
#include <benchmark/benchmark.h>

#include <sys/mount.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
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
const char kBench[] = "fts";

// A tmpfs on a fresh folder for the round; unmounted when the round ends.
struct Tmpfs {
  std::string dir;
  bool mounted = false;
  explicit Tmpfs(const std::string &d) : dir(d) {
    std::system(("mkdir -p '" + d + "'").c_str());
    mounted = ::mount("tmpfs", d.c_str(), "tmpfs", 0, "size=64m") == 0;
  }
  ~Tmpfs() {
    if (mounted) ::umount2(dir.c_str(), MNT_DETACH);
  }
};

std::string read_all(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

struct Round {
  double get = -1, put = -1, obx_get = -1, obx_put = -1;
  bool tmpfs = false;
};

Round round_once() {
  Round r;
  kit::with_two_shells(kBench, [&](kit::StackShell &a, kit::StackShell &b) {
    a.send("reset");
    b.send("reset");
    const std::string up_a = a.expect("device up");
    if (a.expect("reset done").empty() || b.expect("reset done").empty()) return kit::bench_step_failed(kBench, "reset");
    for (kit::StackShell *s : {&a, &b}) s->cmd("connectable 1", "connectable");
    a.cmd("sync", "sync started");
    if (a.expect("sync done").empty()) return kit::bench_step_failed(kBench, "page scan");
    const std::string addr_a = kit::field(up_a, "addr");
    const std::string tree = std::getenv("PLATFORM_ROOT");
    Tmpfs srv_fs(tree + "/A/sdcard/ftp"), cli_fs(tree + "/B/sdcard/cli");
    {
      std::mt19937 rng(9);
      std::string data(kBytes, '\0');
      for (char &c : data) c = static_cast<char>(rng());
      std::ofstream(srv_fs.dir + "/big.bin", std::ios::binary) << data;
      std::ofstream(cli_fs.dir + "/up.bin", std::ios::binary) << data;
    }
    const std::string want = read_all(cli_fs.dir + "/up.bin");

    // The client: get, then put, over one connection.
    const std::string en = a.cmd("fts enable /sdcard/ftp", "fts enable");
    if (kit::field(en, "real") != srv_fs.dir) return kit::bench_step_failed(kBench, "server root");
    const std::string scn = kit::field(a.expect("fts event ENABLE"), "scn");
    a.cmd("fts policy allow", "fts policy");
    b.cmd("ftc enable noauto", "ftc enable");
    b.cmd("ftc open " + addr_a + " 100", "ftc open");
    if (b.expect("ftc event OPEN", std::chrono::seconds(60)).empty()) return kit::bench_step_failed(kBench, "open");
    auto t0 = std::chrono::steady_clock::now();
    b.cmd("ftc get big.bin /sdcard/cli/got.bin", "ftc get big.bin");
    const std::string got = b.expect("ftc event GETFILE", kBound);
    r.get = seconds_since(t0);
    if (kit::field(got, "status") != "0" || read_all(cli_fs.dir + "/got.bin") != want)
      return kit::bench_step_failed(kBench, "client get");
    t0 = std::chrono::steady_clock::now();
    b.cmd("ftc put /sdcard/cli/up.bin", "ftc put");
    const std::string put = b.expect("ftc event PUTFILE", kBound);
    r.put = seconds_since(t0);
    if (kit::field(put, "status") != "0" || read_all(srv_fs.dir + "/up.bin") != want)
      return kit::bench_step_failed(kBench, "client put");
    b.cmd("ftc close", "ftc close");
    b.expect("ftc event CLOSE");

    // The OBEX layer alone: A's shell server on its own channel, B's shell client.
    const std::string srv = a.cmd("obx server 9 mtu 8080", "obx server");
    if (kit::field(srv, "result") != "0" || scn == "9") return kit::bench_step_failed(kBench, "obx server");
    Tmpfs obx_fs(kit::field(srv, "dir"));
    r.tmpfs = srv_fs.mounted && cli_fs.mounted && obx_fs.mounted;
    std::ofstream(obx_fs.dir + "/big.bin", std::ios::binary) << want;
    b.cmd("obx connect " + addr_a + " 9 mtu 8080", "obx connect");
    if (kit::field(b.expect("obx rsp CONNECT_RSP", std::chrono::seconds(60)), "code") != "0x20")
      return kit::bench_step_failed(kBench, "obx connect");
    t0 = std::chrono::steady_clock::now();
    b.cmd("obx get big.bin " + cli_fs.dir + "/obx_got.bin", "obx get started");
    const std::string og = b.expect("obx get done", kBound);
    r.obx_get = seconds_since(t0);
    if (kit::field(og, "code") != "0x20" || read_all(cli_fs.dir + "/obx_got.bin") != want)
      return kit::bench_step_failed(kBench, "obx get");
    t0 = std::chrono::steady_clock::now();
    b.cmd("obx put big.bin " + cli_fs.dir + "/up.bin", "obx put started");
    const std::string op = b.expect("obx put done", kBound);
    r.obx_put = seconds_since(t0);
    if (kit::field(op, "code") != "0x20") return kit::bench_step_failed(kBench, "obx put");
    b.cmd("obx disconnect", "obx disconnect started");
    b.expect("obx rsp CLOSE_IND");
    return r.get;
  });
  return r;
}

void BM_FtpClient(benchmark::State &state) {
  const double mb = kBytes / 1e6;
  for (auto _ : state) {
    int failures = 0;
    bool tmpfs = true;
    const std::vector<double> t = kit::median_of_rounds(
        kRounds, kRetries,
        [&tmpfs] {
          const Round r = round_once();
          tmpfs = tmpfs && r.tmpfs;
          return std::vector<double>{r.get, r.put, r.obx_get, r.obx_put};
        },
        &failures);
    if (t.empty()) {
      state.SkipWithError("a transfer failed in too many rounds");
      return;
    }
    state.SetIterationTime(t[0]);
    state.counters["get_MBps"] = mb / t[0];
    state.counters["put_MBps"] = mb / t[1];
    state.counters["obx_get_MBps"] = mb / t[2];
    state.counters["obx_put_MBps"] = mb / t[3];
    state.counters["get_ratio"] = t[2] / t[0];
    state.counters["put_ratio"] = t[3] / t[1];
    state.counters["tmpfs"] = tmpfs ? 1 : 0;
    state.counters["failed_rounds"] = failures;
  }
}

}  // namespace

BENCHMARK(BM_FtpClient)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
