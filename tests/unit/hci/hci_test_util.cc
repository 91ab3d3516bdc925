#include "hci_test_util.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>

#include "gki_events.h"
#include "hci_rig.h"
#include "userial.h"
#include "zor_hcisu.h"

void queue_rx(const std::vector<uint8_t> &bytes) {
  size_t at = 0;
  while (at < bytes.size()) {
    auto *p = static_cast<BT_HDR *>(GKI_getpoolbuf(GKI_POOL_ID_3));
    ASSERT_NE(p, nullptr);
    size_t n = std::min<size_t>(USERIAL_READ_MAX, bytes.size() - at);
    p->offset = 0;
    p->layer_specific = 0;
    p->event = 0;
    p->len = static_cast<uint16_t>(n);
    std::memcpy(p->data, bytes.data() + at, n);
    GKI_enqueue(&Userial_in_q, p);
    at += n;
  }
}

BT_HDR *make_msg(uint16_t event, uint16_t offset, const std::vector<uint8_t> &payload, uint8_t pool) {
  auto *p = static_cast<BT_HDR *>(GKI_getpoolbuf(pool));
  if (p == nullptr) return nullptr;
  p->event = event;
  p->offset = offset;
  p->len = static_cast<uint16_t>(payload.size());
  p->layer_specific = 0;
  if (!payload.empty()) std::memcpy(p->data + offset, payload.data(), payload.size());
  return p;
}

namespace {
std::atomic<int> g_barrier{0};
void barrier_second(UINT8) { g_barrier = 2; }
void barrier_first(UINT8) {
  g_barrier = 1;
  zor_hcisu_userial_oper(barrier_second, 0, 0xEE, 0);
}
}  // namespace

void hci_task_barrier() {
  g_barrier = 0;
  zor_hcisu_userial_oper(barrier_first, 0, 0xEE, 0);
  ASSERT_TRUE(hci_eventually([] { return g_barrier.load() == 2; }));
}

void hci_task_idle() {
  // The task reads its mailbox before its timer in a pass, so the barrier may run before
  // the timer it took; the barrier's mailbox bit is taken only when a later pass begins.
  constexpr std::chrono::seconds kWait(10);
  ASSERT_TRUE(gki_events::taken(GKI_TASK_HCI, gki_events::kTimers, kWait));
  hci_task_barrier();
  ASSERT_TRUE(gki_events::taken(GKI_TASK_HCI, TASK_MBOX_2_EVT_MASK, kWait));
}

std::vector<uint8_t> bytes_of(const char *hex) {
  std::vector<uint8_t> v;
  unsigned b;
  int n;
  while (std::sscanf(hex, " %2x%n", &b, &n) == 1) {
    v.push_back(static_cast<uint8_t>(b));
    hex += n;
  }
  return v;
}
