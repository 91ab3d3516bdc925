// The H4 receive path: pool-3 receive buffers queued as the UART read thread leaves them,
// parsed by hcisu_h4_receive_msg and delivered to a BTU-slot task that frees them, on a
// mix of ACL packets (1021-byte payloads) and events. Reference in the same run: a loop
// that only parses the same bytes into buffers allocated in advance (type, header,
// length, payload copied in one block), with no pools, mailboxes or wake-ups. The
// receive run also counts the task's wake-ups per 1,000 packets delivered.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <thread>
#include <vector>

#include "gki.h"
#include "hcisu_h4.h"
#include "userial.h"

namespace {

constexpr int kAclPerBatch = 16;
constexpr int kEvtPerBatch = 16;

std::atomic<int> delivered{0};
std::atomic<int> wakeups{0};

void free_sink(UINT32) {
  for (;;) {
    UINT16 evt = GKI_wait(0xFFFF, 0);
    if (evt & GKI_EVT_SHUTDOWN) return;
    wakeups.fetch_add(1, std::memory_order_relaxed);
    while (void *p = GKI_read_mbox(TASK_MBOX_0)) {
      GKI_freebuf(p);
      delivered.fetch_add(1, std::memory_order_release);
      delivered.notify_all();
    }
  }
}

std::vector<uint8_t> make_stream() {
  std::vector<uint8_t> s;
  for (int i = 0; i < kAclPerBatch; ++i) {
    const uint8_t hdr[] = {0x02, 0x01, 0x20, 0xFD, 0x03};  // handle 1, start, 1021 bytes
    s.insert(s.end(), hdr, hdr + sizeof(hdr));
    for (int k = 0; k < 1021; ++k) s.push_back(static_cast<uint8_t>(k + i));
    // Number Of Completed Packets, as it follows data in a real stream.
    const uint8_t evt[] = {0x04, 0x13, 0x05, 0x01, 0x01, 0x00, 0x01, 0x00};
    if (i < kEvtPerBatch) s.insert(s.end(), evt, evt + sizeof(evt));
  }
  return s;
}

void queue(const std::vector<uint8_t> &s) {
  size_t at = 0;
  while (at < s.size()) {
    auto *b = static_cast<BT_HDR *>(GKI_getpoolbuf(GKI_POOL_ID_3));
    size_t n = std::min<size_t>(USERIAL_READ_MAX, s.size() - at);
    b->offset = 0;
    b->layer_specific = 0;
    b->len = static_cast<UINT16>(n);
    std::memcpy(b->data, s.data() + at, n);
    GKI_enqueue(&Userial_in_q, b);
    at += n;
  }
}

struct Setup {
  Setup() {
    setenv("PLATFORM_LOG", "/dev/null", 1);
    GKI_init();
    USERIAL_Init(nullptr);
    GKI_create_task(free_sink, GKI_TASK_BTU, "BTU", nullptr, 0);
    hcisu_h4_init(GKI_TASK_BTU, GKI_TASK_HCI, HCIS_SERIAL_EVT);
    hcisu_h4_cb.state = HCISU_H4_OPEN;
  }
};

// Blocks until the sink has freed expected packets in all.
void wait_delivered(int expected) {
  for (int d; (d = delivered.load(std::memory_order_acquire)) < expected;)
    delivered.wait(d, std::memory_order_acquire);
}

void BM_H4Receive(benchmark::State &state) {
  static Setup setup;
  const std::vector<uint8_t> stream = make_stream();
  const int per_batch = kAclPerBatch + kEvtPerBatch;
  // The receiver runs as the HCI task does, above the BTU task it posts to, so a post does
  // not hand the processor to the task at once (where the policy is refused, both share it).
  pthread_t self = pthread_self();
  int old_policy;
  sched_param old_param{}, hci_param{};
  pthread_getschedparam(self, &old_policy, &old_param);
  hci_param.sched_priority = 28 - GKI_TASK_HCI;
  pthread_setschedparam(self, SCHED_RR, &hci_param);
  int expected = delivered.load();
  const int first = expected, first_wakeups = wakeups.load();
  for (auto _ : state) {
    state.PauseTiming();
    wait_delivered(expected);
    queue(stream);
    state.ResumeTiming();
    hcisu_h4_receive_msg();
    expected += per_batch;
  }
  wait_delivered(expected);
  pthread_setschedparam(self, old_policy, &old_param);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(stream.size()));
  state.counters["wakeups_per_1000_pkts"] =
      1000.0 * (wakeups.load() - first_wakeups) / std::max(1, expected - first);
}

// The reference: the same bytes parsed into buffers taken from a ring allocated before.
struct RefBuf {
  uint8_t type;
  uint16_t len;
  uint8_t data[1712];
};

size_t parse_only(const std::vector<uint8_t> &s, std::vector<RefBuf> &ring, size_t *next) {
  static constexpr uint8_t kHeaderLen[] = {0, 3, 4, 3, 2};
  size_t at = 0, packets = 0;
  while (at < s.size()) {
    uint8_t type = s[at++];
    if (type < 2 || type > 4 || at + kHeaderLen[type] > s.size()) break;
    const uint8_t *h = &s[at];
    size_t hl = kHeaderLen[type];
    size_t pl = type == 2 ? static_cast<size_t>(h[2] | (h[3] << 8)) : type == 3 ? h[2] : h[1];
    if (at + hl + pl > s.size() || hl + pl > sizeof(RefBuf::data)) break;
    RefBuf &b = ring[(*next)++ % ring.size()];
    b.type = type;
    b.len = static_cast<uint16_t>(hl + pl);
    std::memcpy(b.data, h, hl + pl);
    at += hl + pl;
    ++packets;
  }
  return packets;
}

void BM_ParseOnlyReference(benchmark::State &state) {
  const std::vector<uint8_t> stream = make_stream();
  std::vector<RefBuf> ring(100);  // as many as pool 3 holds
  size_t next = 0;
  for (auto _ : state) {
    size_t n = parse_only(stream, ring, &next);
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(stream.size()));
}

// Prints the receive path's throughput over the reference's (medians when repeated).
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &r : runs) {
      bool repeated = r.repetitions > 1;
      if (repeated && !(r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")) continue;
      if (!repeated && r.run_type != Run::RT_Iteration) continue;
      auto it = r.counters.find("bytes_per_second");
      if (it != r.counters.end()) mbps_[r.run_name.function_name] = it->second / 1e6;
      auto w = r.counters.find("wakeups_per_1000_pkts");
      if (w != r.counters.end()) wakeups_ = w->second;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void summary() const {
    auto get = [&](const char *n) { return mbps_.count(n) ? mbps_.at(n) : 0.0; };
    double ours = get("BM_H4Receive"), ref = get("BM_ParseOnlyReference");
    std::printf("\nreceive path %.0f MB/s, parse-only reference %.0f MB/s", ours, ref);
    if (ref > 0) std::printf(", ratio %.2f", ours / ref);
    std::printf("\ntask wake-ups per 1,000 packets: %.0f\n", wakeups_);
  }

 private:
  std::map<std::string, double> mbps_;
  double wakeups_ = 0;
};

}  // namespace

BENCHMARK(BM_ParseOnlyReference)->UseRealTime();
BENCHMARK(BM_H4Receive)->UseRealTime();

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.summary();
  benchmark::Shutdown();
  return 0;
}
