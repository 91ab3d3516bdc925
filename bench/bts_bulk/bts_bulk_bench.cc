// 4 MB over an RFCOMM socket of the socket service (BTS) between two vexd on btvirt, driven by
// vexctl as a framework does (a shell holding DTUN and BTS; data-listen / data-connect moving
// the bytes), A to B, B to A, then both at once; against RFCOMM through a serial port between
// two stack shells (`port send` / `port recv`) on the same kind of btvirt, in the same run,
// three rounds of each, alternating. Manual time: the median BTS transfer. Counters: bts_MBps,
// shells_MBps, ratio (shells' time over BTS's; the target is 0.9 or more).
#include <benchmark/benchmark.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "kit_bench_shells.h"
#include "kit_process.h"
#include "platform_tree.h"

namespace {

constexpr size_t kBytes = 4u << 20;
constexpr int kRounds = 3;
constexpr int kRetries = 3;
constexpr auto kBound = std::chrono::seconds(300);

double failed(const char *step) { return kit::bench_step_failed("bts_bulk", step); }

// One vexd with its shell (vexctl in the daemon's namespace).
struct Daemon {
  std::string root, addr;
  std::unique_ptr<kit::Bridge> bridge;
  std::unique_ptr<kit::Vexd> vexd;
  kit::Process shell;
  std::string vexctl() const {
    return "nsenter -t " + std::to_string(vexd->pid()) + " -n '" + build_path("tools/vexctl/vexctl") + "' -t 60000";
  }
  // The next shell line starting with prefix: FIELD's value, "" when none came.
  std::string next(const std::string &prefix, const std::string &field) {
    const std::string l = shell.expect(prefix, std::chrono::seconds(60));
    return l.empty() ? "" : kit::field(l, field);
  }
};

// The framework's end of a data channel: the file in, then held open; the received bytes out.
std::unique_ptr<kit::Process> data_end(const Daemon &d, const std::string &cmd, const std::string &port,
                                       const std::string &in, const std::string &out) {
  auto p = std::make_unique<kit::Process>();
  kit::Process::Spec spec;
  spec.argv = {"sh", "-c", "cat '" + in + "' - | " + d.vexctl() + " " + cmd + " " + port + " > '" + out + "' 2> '" +
                               out + ".err'"};
  spec.stdin_pipe = true;
  p->start(spec);
  return p;
}

// Seconds for the transfer (a_to_b, b_to_a or both), -1 when a step failed.
double bts_once(bool a_to_b, bool b_to_a) {
  PlatformTree tree;
  kit::Btvirt btvirt;
  if (!btvirt.ok()) return failed("btvirt");
  Daemon a, b;
  int n = 0;
  for (Daemon *d : {&a, &b}) {
    d->root = tree.root() + (n++ ? "/B" : "/A");
    kit::lay_vexd_tree(d->root);
    std::ofstream(d->root + "/dev/__properties__/service.zelk.bt.activation") << "1";
    d->bridge = std::make_unique<kit::Bridge>(btvirt.socket_path(), d->root + "/ttyBT");
    if (!d->bridge->ok()) return failed("socat");
    kit::Vexd::Options opt;
    opt.root = d->root;
    opt.tty = d->root + "/ttyBT";
    opt.args = {"-hb", "921600"};
    d->vexd = std::make_unique<kit::Vexd>(opt);
  }
  for (Daemon *d : {&a, &b}) {
    if (!d->vexd->wait_prop("service.zelk.bt.srv_active", "1", std::chrono::seconds(60))) return failed("vexd up");
    kit::Process::Spec spec;
    spec.argv = {"nsenter", "-t", std::to_string(d->vexd->pid()), "-n", build_path("tools/vexctl/vexctl"), "-t",
                 "60000", "shell"};
    spec.lines = true;
    spec.stdin_pipe = true;
    spec.err_file = d->root + "/shell.err";
    d->shell.start(spec);
    if (d->shell.expect("REGISTER DTUN status 0").empty()) return failed("shell");
    d->shell.send("framework ssp=accept pin=4672");
    d->shell.send("local-info");
    d->addr = d->next("SIG LOCAL_INFO", "addr");
    d->shell.send("mode 2");
  }
  const std::string dir = tree.root();
  std::string bytes(kBytes, '\0');
  uint32_t seed = 5;
  for (char &c : bytes) c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 16);
  std::ofstream(dir + "/a.in", std::ios::binary) << (a_to_b ? bytes : std::string());
  std::ofstream(dir + "/b.in", std::ios::binary) << (b_to_a ? bytes : std::string());

  a.shell.send("bts-bind 5 77");
  const std::string port = a.next("BTS BIND_RSP", "port");
  if (port.empty()) return failed("bind");
  auto a_end = data_end(a, "data-listen", port, dir + "/a.in", dir + "/a.out");
  if (!kit::wait_file_contains(dir + "/a.out.err", "LISTENING")) return failed("data-listen");
  a.shell.send("bts-listen 5 1 1 0 77 " + port);
  if (a.next("BTS LISTEN_RSP", "status") != "0") return failed("listen");
  b.shell.send("bts-connect 5 " + a.addr + " 1 1 0 88");
  const std::string handle = a.next("BTS CON_IND", "handle");
  if (handle.empty()) return failed("CON_IND");
  a.shell.send("bts-accept " + handle);
  const std::string b_port = b.next("BTS CON_RSP", "port");
  if (b_port.empty()) return failed("CON_RSP");
  const auto t0 = std::chrono::steady_clock::now();
  auto b_end = data_end(b, "data-connect", b_port, dir + "/b.in", dir + "/b.out");
  auto whole = [&](const std::string &f, bool want) {
    std::error_code ec;
    const auto n = std::filesystem::file_size(f, ec);
    return !want || (!ec && n >= kBytes);
  };
  if (!kit::wait_in_dir(dir, [&] { return whole(dir + "/b.out", a_to_b) && whole(dir + "/a.out", b_to_a); }, kBound))
    return failed("transfer");
  const double s = kit::seconds_since(t0);
  for (auto *e : {a_end.get(), b_end.get()}) e->close_stdin();
  for (Daemon *d : {&a, &b}) {
    d->shell.close_stdin();
    d->shell.wait(std::chrono::seconds(20));
    d->vexd->stop(SIGTERM);
  }
  return s;
}

double shells_once(bool duplex) {
  return kit::with_bench_shells("bts_bulk", [duplex](kit::StackShell &a, kit::StackShell &b, const std::string &addr) {
    return kit::bench_rfcomm_transfer("bts_bulk", a, b, addr, kBytes, duplex, kBound);
  });
}

void run(benchmark::State &state, bool a_to_b, bool b_to_a) {
  const bool duplex = a_to_b && b_to_a;
  const double mb = kBytes / 1e6 * (duplex ? 2 : 1);
  for (auto _ : state) {
    int failures = 0;
    // Rounds alternate the two on a shared machine; the medians are compared.
    const std::vector<double> m = kit::median_of_rounds(kRounds, kRetries, [&] {
      const double ref = shells_once(duplex);
      const double bts = ref > 0 ? bts_once(a_to_b, b_to_a) : -1;
      return std::vector<double>{bts, ref};
    }, &failures);
    if (m.empty()) {
      state.SkipWithError("the BTS or the shells' transfer failed in too many rounds");
      return;
    }
    state.SetIterationTime(m[0]);
    state.counters["bts_MBps"] = mb / m[0];
    state.counters["shells_MBps"] = mb / m[1];
    state.counters["ratio"] = m[1] / m[0];
    state.counters["failed_rounds"] = failures;
  }
}

void BM_BtsBulkAToB(benchmark::State &state) { run(state, true, false); }
void BM_BtsBulkBToA(benchmark::State &state) { run(state, false, true); }
void BM_BtsBulkBothWays(benchmark::State &state) { run(state, true, true); }

}  // namespace

BENCHMARK(BM_BtsBulkAToB)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BtsBulkBToA)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BtsBulkBothWays)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
