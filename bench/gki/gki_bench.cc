// GKI buffers against malloc, and a task-to-task mailbox round trip against a mutex and
// condition-variable ping-pong, measured in the same run. The contention case runs 4
// threads on one pool (the GKI lock shared) against 4 threads of malloc. The closing
// table gives each GKI figure over its malloc figure (medians when repeated).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <mutex>
#include <semaphore>
#include <thread>
#include <vector>

#include "gki_int.h"

namespace {

constexpr int kBatch = 16;

struct GkiOnce {
  GkiOnce() { GKI_init(); }
};
void gki_ready() { static GkiOnce once; }

// ---- Buffers -----------------------------------------------------------------------------

// The fastest of short bursts of `ours` and of malloc pairs taken in turn: both see the
// same load on a shared machine, and a burst that was preempted does not count.
template <typename Fn>
double paired_ratio(size_t size, Fn ours) {
  constexpr int kBursts = 200, kPairs = 5000;
  using Clock = std::chrono::steady_clock;
  double best_gki = 1e30, best_malloc = 1e30;
  for (int b = 0; b < kBursts; ++b) {
    auto t0 = Clock::now();
    for (int i = 0; i < kPairs; ++i) ours();
    auto t1 = Clock::now();
    for (int i = 0; i < kPairs; ++i) {
      void *p = std::malloc(size);
      benchmark::DoNotOptimize(p);
      std::free(p);
    }
    auto t2 = Clock::now();
    best_gki = std::min(best_gki, std::chrono::duration<double>(t1 - t0).count());
    best_malloc = std::min(best_malloc, std::chrono::duration<double>(t2 - t1).count());
  }
  return best_gki / best_malloc;
}

double paired_ratio(UINT16 size) {
  return paired_ratio(size, [size] {
    void *p = GKI_getbuf(size);
    benchmark::DoNotOptimize(p);
    GKI_freebuf(p);
  });
}

// The floor a pair cannot go below within the one-lock rule: the lock taken and released
// twice (once for the get, once for the free) and nothing else, against malloc + free.
double lock_floor_ratio(UINT16 size) {
  return paired_ratio(size, [] {
    gki_lock();
    benchmark::ClobberMemory();
    gki_unlock();
    gki_lock();
    benchmark::ClobberMemory();
    gki_unlock();
  });
}

void BM_GkiGetFree(benchmark::State &state) {
  gki_ready();  // once, whichever thread comes first
  UINT16 size = static_cast<UINT16>(state.range(0));
  GKI_freebuf(GKI_getbuf(size));  // the pool's memory is obtained outside the timing
  for (auto _ : state) {
    void *p = GKI_getbuf(size);
    benchmark::DoNotOptimize(p);
    GKI_freebuf(p);
  }
  if (state.threads() == 1) {
    state.counters["per_malloc_paired"] = paired_ratio(size);
    state.counters["lock_floor_per_malloc"] = lock_floor_ratio(size);
  }
}

void BM_MallocFree(benchmark::State &state) {
  size_t size = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    void *p = std::malloc(size);
    benchmark::DoNotOptimize(p);
    std::free(p);
  }
}

void BM_GkiGetFreeBatch(benchmark::State &state) {
  gki_ready();
  UINT16 size = static_cast<UINT16>(state.range(0));
  void *p[kBatch];
  for (auto _ : state) {
    for (auto &b : p) b = GKI_getbuf(size);
    benchmark::DoNotOptimize(p);
    for (auto &b : p) GKI_freebuf(b);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_MallocFreeBatch(benchmark::State &state) {
  size_t size = static_cast<size_t>(state.range(0));
  void *p[kBatch];
  for (auto _ : state) {
    for (auto &b : p) b = std::malloc(size);
    benchmark::DoNotOptimize(p);
    for (auto &b : p) std::free(b);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

#define SIZES Arg(64)->Arg(288)->Arg(660)->Arg(1712)
BENCHMARK(BM_GkiGetFree)->SIZES;
BENCHMARK(BM_MallocFree)->SIZES;
BENCHMARK(BM_GkiGetFreeBatch)->SIZES;
BENCHMARK(BM_MallocFreeBatch)->SIZES;
// Contention: 4 threads taking and freeing 64-byte buffers of pool 0 at once.
BENCHMARK(BM_GkiGetFree)->Arg(64)->Threads(4)->UseRealTime();
BENCHMARK(BM_MallocFree)->Arg(64)->Threads(4)->UseRealTime();

// ---- Round trips -------------------------------------------------------------------------

using Clock = std::chrono::steady_clock;
constexpr UINT16 kGoEvt = 0x0100;

std::binary_semaphore g_done{0};
double g_last_ns = 0;
void *g_msg = nullptr;

// Task A: on kGoEvt sends its buffer to B and waits for it to come back.
void task_a(UINT32) {
  for (;;) {
    UINT16 e = GKI_wait(kGoEvt | GKI_EVT_SHUTDOWN, 0);
    if (e & GKI_EVT_SHUTDOWN) return;
    auto t0 = Clock::now();
    GKI_send_msg(GKI_TASK_BTU, TASK_MBOX_0, g_msg);
    void *back = nullptr;
    while (back == nullptr) {
      if (GKI_wait(GKI_EVT_MBOX_0 | GKI_EVT_SHUTDOWN, 0) & GKI_EVT_SHUTDOWN) return;
      back = GKI_read_mbox(TASK_MBOX_0);
    }
    g_msg = back;
    g_last_ns = std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
    g_done.release();
  }
}

// Task B: sends every buffer straight back to A.
void task_b(UINT32) {
  for (;;) {
    UINT16 e = GKI_wait(0xFFFF, 0);
    if (e & GKI_EVT_SHUTDOWN) return;
    while (void *p = GKI_read_mbox(TASK_MBOX_0)) GKI_send_msg(GKI_TASK_HCI, TASK_MBOX_0, p);
  }
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
  return v[v.size() / 2];
}

void BM_GkiMailboxRoundTrip(benchmark::State &state) {
  GKI_init();
  g_msg = GKI_getbuf(16);
  GKI_create_task(task_a, GKI_TASK_HCI, "A", nullptr, 0);
  GKI_create_task(task_b, GKI_TASK_BTU, "B", nullptr, 0);
  std::vector<double> lat;
  for (auto _ : state) {
    GKI_send_event(GKI_TASK_HCI, kGoEvt);
    g_done.acquire();
    state.SetIterationTime(g_last_ns * 1e-9);
    lat.push_back(g_last_ns);
  }
  GKI_shutdown();
  GKI_freebuf(g_msg);
  state.counters["median_ns"] = median(lat);
}

void BM_CondvarPingPong(benchmark::State &state) {
  std::mutex mu;
  std::condition_variable cv_b, cv_a;
  int ball = 0;  // 1: at B, 2: back at A
  bool stop = false;
  std::thread b([&] {
    std::unique_lock<std::mutex> l(mu);
    for (;;) {
      cv_b.wait(l, [&] { return ball == 1 || stop; });
      if (stop) return;
      ball = 2;
      cv_a.notify_one();
    }
  });
  std::binary_semaphore go{0}, done{0};
  double last = 0;
  bool quit = false;
  std::thread a([&] {
    for (;;) {
      go.acquire();
      if (quit) return;
      auto t0 = Clock::now();
      {
        std::unique_lock<std::mutex> l(mu);
        ball = 1;
        cv_b.notify_one();
        cv_a.wait(l, [&] { return ball == 2; });
      }
      last = std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
      done.release();
    }
  });
  std::vector<double> lat;
  for (auto _ : state) {
    go.release();
    done.acquire();
    state.SetIterationTime(last * 1e-9);
    lat.push_back(last);
  }
  quit = true;
  go.release();
  a.join();
  {
    std::lock_guard<std::mutex> l(mu);
    stop = true;
  }
  cv_b.notify_one();
  b.join();
  state.counters["median_ns"] = median(lat);
}

BENCHMARK(BM_GkiMailboxRoundTrip)->UseManualTime()->Iterations(20000);
BENCHMARK(BM_CondvarPingPong)->UseManualTime()->Iterations(20000);

// Collects the time per iteration of each run (the median when repeated) by name.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &r : runs) {
      bool repeated = r.repetitions > 1;
      if (repeated && !(r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")) continue;
      if (!repeated && r.run_type != Run::RT_Iteration) continue;
      std::string name = r.run_name.function_name + "/" + r.run_name.args;
      if (!r.run_name.threads.empty()) name += "/" + r.run_name.threads;
      ns_[name] = r.GetAdjustedRealTime();
      auto c = r.counters.find("per_malloc_paired");
      if (c != r.counters.end()) paired_[name] = c->second;
      auto f = r.counters.find("lock_floor_per_malloc");
      if (f != r.counters.end()) floor_[name] = f->second;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void summary() const {
    std::printf("\nGKI over malloc (time per pair; target 1.0 or less):\n");
    for (const auto &[name, t] : ns_) {
      if (name.rfind("BM_GkiGetFree", 0) != 0) continue;
      std::string ref = name;
      ref.replace(0, sizeof("BM_GkiGetFree") - 1, "BM_MallocFree");
      auto it = ns_.find(ref);
      if (it == ns_.end() || it->second <= 0) continue;
      std::printf("  %-34s %8.1f ns  malloc %8.1f ns  ratio %.2f", name.c_str(), t, it->second, t / it->second);
      auto p = paired_.find(name);
      if (p != paired_.end()) std::printf("  (fastest bursts in turn %.2f)", p->second);
      auto f = floor_.find(name);
      if (f != floor_.end()) std::printf("  (the lock alone %.2f)", f->second);
      std::printf("\n");
    }
    auto a = ns_.find("BM_GkiMailboxRoundTrip/"), b = ns_.find("BM_CondvarPingPong/");
    if (a != ns_.end() && b != ns_.end() && b->second > 0)
      std::printf("  mailbox round trip %.0f ns, condition-variable ping-pong %.0f ns, ratio %.2f\n",
                  a->second, b->second, a->second / b->second);
  }

 private:
  std::map<std::string, double> ns_;
  std::map<std::string, double> paired_;
  std::map<std::string, double> floor_;
};

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.summary();
  benchmark::Shutdown();
  return 0;
}
