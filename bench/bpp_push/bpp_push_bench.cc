// 4 MB pushed by A's printing sender (SendDoc on the job channel, after CreateJob) into B's
// printer role, which spools it into a tmpfs folder, against an OBEX Put of the same bytes
// and MTU from A's OBEX client to B's OBEX server, between the same two stack shells on the
// same btvirt, just before: three rounds, each on a fresh btvirt. Manual time: the median
// SendDoc. Counters: put_MBps, senddoc_MBps (medians) and ratio (the Put's time over the
// SendDoc's; the target is 0.9).
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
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

// A scratch folder on tmpfs where there is one, so the spool's writes cost what memory costs.
std::string scratch_dir() {
  std::string base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
  std::string t = base + "/bpp_push.XXXXXX";
  return ::mkdtemp(t.data()) ? t : std::string();
}

struct Round {
  double put = -1, doc = -1;
};

Round round_once() {
  Round r;
  const std::string dir = scratch_dir();
  if (dir.empty()) {
    kit::bench_step_failed("bpp_push", "scratch folder");
    return r;
  }
  kit::with_bench_shells("bpp_push", [&](kit::StackShell &a, kit::StackShell &b, const std::string &addr_b) {
    const std::string src = dir + "/big.pdf", spool = dir + "/spool";
    std::filesystem::create_directories(spool);
    {
      std::mt19937 rng(5);
      std::string data = "%PDF-1.4\n";
      data.resize(kBytes);
      for (size_t i = 9; i < data.size(); ++i) data[i] = static_cast<char>(rng());
      std::ofstream(src, std::ios::binary) << data;
    }
    // The reference: an OBEX Put of the same bytes to B's OBEX server.
    r.put = kit::bench_obex_put("bpp_push", a, b, addr_b, "big.pdf", src, kBound);
    if (r.put < 0) return -1.0;

    // The printer role with one job server; A's sender connects and creates the job.
    b.cmd("bpp pr record 3 5", "bpp pr record");
    b.cmd("bpp pr folder " + spool, "bpp pr folder");
    b.cmd("bpp pr jobid 42", "bpp pr jobid");
    b.cmd("bpp pr start 3 5 1", "bpp pr start");
    if (b.expect("bpp pr event START", std::chrono::seconds(60)).empty())
      return kit::bench_step_failed("bpp_push", "printer start");
    a.cmd("bpp snd start " + addr_b + " 3", "bpp snd start");
    if (a.expect("bpp snd event CON ch=1", std::chrono::seconds(60)).empty())
      return kit::bench_step_failed("bpp_push", "sender connect");
    a.cmd("bpp snd createjob 1 bench", "bpp snd createjob");
    if (kit::field(a.expect("bpp snd event CREATE_JOB", std::chrono::seconds(60)), "job") != "42")
      return kit::bench_step_failed("bpp_push", "createjob");
    const auto t0 = std::chrono::steady_clock::now();
    a.cmd("bpp snd senddoc 42 " + src + " application/pdf", "bpp snd senddoc");
    const std::string doc = a.expect("bpp snd event DOC_CMPL", kBound);
    r.doc = seconds_since(t0);
    if (kit::field(doc, "status") != "0") return kit::bench_step_failed("bpp_push", "senddoc");
    if (std::filesystem::file_size(spool + "/big.pdf") != kBytes)
      return kit::bench_step_failed("bpp_push", "spooled size");
    a.cmd("bpp snd stop", "bpp snd stop");
    return r.doc;
  });
  std::filesystem::remove_all(dir);
  return r;
}

void BM_BppPush(benchmark::State &state) {
  const double mb = kBytes / 1e6;
  for (auto _ : state) {
    int failures = 0;
    const std::vector<double> t = kit::median_of_rounds(
        kRounds, kRetries,
        [] {
          const Round r = round_once();
          return std::vector<double>{r.put, r.doc};
        },
        &failures);
    if (t.empty()) {
      state.SkipWithError("a transfer failed in too many rounds");
      return;
    }
    state.SetIterationTime(t[1]);
    state.counters["put_MBps"] = mb / t[0];
    state.counters["senddoc_MBps"] = mb / t[1];
    state.counters["ratio"] = t[0] / t[1];
    state.counters["failed_rounds"] = failures;
  }
}

}  // namespace

BENCHMARK(BM_BppPush)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
