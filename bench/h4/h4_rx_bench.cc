// The H4 receive path: pool-3 receive buffers queued as the UART read thread leaves them,
// parsed by hcisu_h4_receive_msg and delivered to a BTU-slot task that frees them, on a
// mix of ACL packets (1021-byte payloads) and events. Reference: memcpy of the same bytes.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "gki.h"
#include "hcisu_h4.h"
#include "userial.h"

namespace {

constexpr int kAclPerBatch = 16;
constexpr int kEvtPerBatch = 16;

std::atomic<int> delivered{0};

void free_sink(UINT32) {
  for (;;) {
    UINT16 evt = GKI_wait(0xFFFF, 0);
    if (evt & GKI_EVT_SHUTDOWN) return;
    while (void *p = GKI_read_mbox(TASK_MBOX_0)) {
      GKI_freebuf(p);
      delivered.fetch_add(1, std::memory_order_release);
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

void BM_H4Receive(benchmark::State &state) {
  static Setup setup;
  const std::vector<uint8_t> stream = make_stream();
  const int per_batch = kAclPerBatch + kEvtPerBatch;
  int expected = delivered.load();
  for (auto _ : state) {
    state.PauseTiming();
    while (delivered.load(std::memory_order_acquire) < expected) std::this_thread::yield();
    queue(stream);
    state.ResumeTiming();
    hcisu_h4_receive_msg();
    expected += per_batch;
  }
  while (delivered.load(std::memory_order_acquire) < expected) std::this_thread::yield();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(stream.size()));
}

void BM_MemcpyReference(benchmark::State &state) {
  const std::vector<uint8_t> stream = make_stream();
  std::vector<uint8_t> dst(stream.size());
  for (auto _ : state) {
    std::memcpy(dst.data(), stream.data(), stream.size());
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(stream.size()));
}

}  // namespace

BENCHMARK(BM_MemcpyReference);
BENCHMARK(BM_H4Receive);
BENCHMARK_MAIN();
