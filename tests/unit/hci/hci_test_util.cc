/*
 * Prepares input for the HCI tests and waits for the stepped HCI task to settle; the buffers come
 * from GKI pools, so GKI must be up before one is requested.
 */
#include "hci_test_util.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>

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

void hci_task_barrier() { ASSERT_TRUE(hci_settle()); }

void hci_task_idle() { ASSERT_TRUE(hci_settle()); }

std::vector<uint8_t> bytes_of(const char *hex) {
  std::vector<uint8_t> v;
  unsigned b;
  int n;
  // %n gives the characters consumed, leading blanks included: "04 0E" advances hex by 2, then by
  // 3. The loop ends at the end of the string or at the first text that is not hex, so a typo
  // shortens the result silently.
  while (std::sscanf(hex, " %2x%n", &b, &n) == 1) {
    v.push_back(static_cast<uint8_t>(b));
    hex += n;
  }
  return v;
}
