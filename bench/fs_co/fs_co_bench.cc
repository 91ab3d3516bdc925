// The glue's file call-outs on tmpfs: 4 MB written, then read back, in 8 KiB blocks through
// bta_fs_co_write / bta_fs_co_read (each answer caught at the seam, as the call-in would
// take it), against plain write(2) / read(2) loops of the same blocks. Ratio of interest:
// plain time / call-out time (target 0.9 or more), medians of the repetitions.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "bta_fs_co.h"

namespace {

constexpr size_t kTotal = 4u << 20;
// Must divide kTotal, since the loops always pass a full block: 4194304 / 8192 = 512 calls per
// pass, with no short one at the end.
constexpr UINT16 kBlock = 8192;
std::string g_path;
tBTA_FS_CO_STATUS g_last = BTA_FS_CO_OK;
// The descriptor from the latest open answer. The loops read it right after bta_fs_co_open, so
// they depend on on_answer having run before that call returns.
int g_fd = -1;

UINT16 on_call(tBTA_FS_CO_CALL *) { return BTA_FS_CO_DO_WORK; }
// Every answer overwrites g_last, but only an open answer touches g_fd, so the descriptor survives
// the read, write and close answers that follow.
BOOLEAN on_answer(const tBTA_FS_CO_ANSWER *p) {
  g_last = p->status;
  if (p->op == BTA_FS_CO_OP_OPEN) g_fd = p->fd;
  return FALSE;
}
const tBTA_FS_CO_SEAM kSeam = {on_call, on_answer};

// The library may enter a benchmark function many times, so a filled g_path marks the work as
// done. All four benchmarks thus share one file, with the process id in its name to keep parallel
// runs apart.
void setup() {
  if (!g_path.empty()) return;
  const char *shm = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  g_path = std::string(shm) + "/fs-co-bench-" + std::to_string(getpid());
  ::setenv("PLATFORM_LOG", "/dev/null", 1);
  ::unsetenv("PLATFORM_ROOT");
  bta_fs_co_set_seam(&kSeam);
}

// Truncating makes each write pass start from an empty file, matching the flags given to
// bta_fs_co_open. The mode counts only when the file is created.
int open_file(bool write) {
  return ::open(g_path.c_str(), write ? O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC : O_RDONLY | O_CLOEXEC, 0644);
}

void BM_CalloutWrite(benchmark::State &state) {
  setup();
  std::vector<UINT8> buf(kBlock, 'w');
  for (auto _ : state) {
    bta_fs_co_open(g_path.c_str(), BTA_FS_O_WRONLY | BTA_FS_O_CREAT | BTA_FS_O_TRUNC, kTotal, 1, 4);
    const int wfd = g_fd;
    for (size_t done = 0; done < kTotal; done += kBlock) bta_fs_co_write(wfd, buf.data(), kBlock, 2, 0, 4);
    bta_fs_co_close(wfd, 4);
    if (g_last != BTA_FS_CO_OK) state.SkipWithError("write failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kTotal);
}

void BM_PlainWrite(benchmark::State &state) {
  setup();
  std::vector<UINT8> buf(kBlock, 'w');
  for (auto _ : state) {
    const int fd = open_file(true);
    for (size_t done = 0; done < kTotal; done += kBlock)
      if (::write(fd, buf.data(), kBlock) != kBlock) state.SkipWithError("write failed");
    ::close(fd);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kTotal);
}

void BM_CalloutRead(benchmark::State &state) {
  setup();
  std::vector<UINT8> buf(kBlock);
  for (auto _ : state) {
    // Opens without a create flag, so it reads the 4 MB that an earlier write benchmark left at
    // g_path.
    bta_fs_co_open(g_path.c_str(), BTA_FS_O_RDONLY, 0, 1, 4);
    const int fd = g_fd;
    for (size_t done = 0; done < kTotal; done += kBlock) bta_fs_co_read(fd, buf.data(), kBlock, 3, 0, 4);
    bta_fs_co_close(fd, 4);
    benchmark::DoNotOptimize(buf.data());
    if (g_last != BTA_FS_CO_OK) state.SkipWithError("read failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kTotal);
}

void BM_PlainRead(benchmark::State &state) {
  setup();
  std::vector<UINT8> buf(kBlock);
  for (auto _ : state) {
    const int fd = open_file(false);
    for (size_t done = 0; done < kTotal; done += kBlock)
      if (::read(fd, buf.data(), kBlock) != kBlock) state.SkipWithError("read failed");
    ::close(fd);
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kTotal);
}

// Benchmarks run in the order registered here, and the writes come first because the reads need
// their file. The repetitions produce the median aggregate that RatioReporter collects.
BENCHMARK(BM_PlainWrite)->Repetitions(9);
BENCHMARK(BM_CalloutWrite)->Repetitions(9);
BENCHMARK(BM_PlainRead)->Repetitions(9);
BENCHMARK(BM_CalloutRead)->Repetitions(9);

// The median time of each benchmark's repetitions, by name.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Keeps only the median rows, keyed by bare function name so that summary can pair them. No
  // benchmark sets a unit, so the times are nanoseconds per iteration, that is, per 4 MB pass.
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &r : runs)
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")
        ns_[r.run_name.function_name] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void summary() const {
    std::printf("\ncall-outs against plain loops (plain time / call-out time; target 0.9 or more):\n");
    for (const char *op : {"Write", "Read"}) {
      auto co = ns_.find(std::string("BM_Callout") + op), plain = ns_.find(std::string("BM_Plain") + op);
      // A pair is left out when a filter skipped either half. With plain at 2000000 ns and
      // call-outs at 2500000 ns it prints 2.000 ms, 2.500 ms and ratio 0.80.
      if (co != ns_.end() && plain != ns_.end() && co->second > 0)
        std::printf("  %-5s 4 MB: call-outs %.3f ms, plain %.3f ms, ratio %.2f\n", op, co->second / 1e6,
                    plain->second / 1e6, plain->second / co->second);
    }
  }

 private:
  std::map<std::string, double> ns_;
};

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.summary();
  benchmark::Shutdown();
  // The path is still empty when no benchmark ran, and then there is no file to remove.
  if (!g_path.empty()) ::unlink(g_path.c_str());
  return 0;
}
