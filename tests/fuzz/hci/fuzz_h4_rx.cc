// The H4 receiver fed a controller's byte stream in random splits (one receiver run per
// piece, as serial events arrive). Every buffer it takes must come back to its pool.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "gki.h"
#include "hcisu_h4.h"
#include "userial.h"

namespace {

UINT16 free_counts[GKI_NUM_FIXED_BUF_POOLS];

bool init() {
  setenv("PLATFORM_LOG", "/dev/null", 1);
  GKI_init();
  USERIAL_Init(nullptr);
  // Touch every pool once so that its count is fixed from here on.
  for (UINT8 id = 0; id < GKI_NUM_FIXED_BUF_POOLS; ++id) {
    if (void *p = GKI_getpoolbuf(id)) GKI_freebuf(p);
    free_counts[id] = GKI_poolfreecount(id);
  }
  return true;
}

void queue(const uint8_t *p, size_t n) {
  while (n > 0) {
    auto *b = static_cast<BT_HDR *>(GKI_getpoolbuf(GKI_POOL_ID_3));
    if (b == nullptr) abort();
    size_t k = n < USERIAL_READ_MAX ? n : USERIAL_READ_MAX;
    b->offset = 0;
    b->layer_specific = 0;
    b->len = static_cast<UINT16>(k);
    std::memcpy(b->data, p, k);
    GKI_enqueue(&Userial_in_q, b);
    p += k;
    n -= k;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = init();
  (void)ready;
  if (size < 2) return 0;
  hcisu_h4_init(GKI_TASK_BTU, GKI_TASK_HCI, HCIS_SERIAL_EVT);
  hcisu_h4_cb.state = HCISU_H4_OPEN;  // the UART itself is not opened
  // The first byte seeds the split sizes.
  uint32_t seed = data[0] * 2654435761u + 1;
  data += 1;
  size -= 1;
  while (size > 0) {
    seed = seed * 1103515245u + 12345u;
    size_t piece = 1 + (seed >> 16) % 300;
    if (piece > size) piece = size;
    queue(data, piece);
    hcisu_h4_receive_msg();
    data += piece;
    size -= piece;
  }
  hcisu_h4_init(GKI_TASK_BTU, GKI_TASK_HCI, HCIS_SERIAL_EVT);  // frees a packet in progress
  while (void *p = GKI_dequeue(&Userial_in_q)) GKI_freebuf(p);
  for (UINT8 id = 0; id < GKI_NUM_FIXED_BUF_POOLS; ++id)
    if (GKI_poolfreecount(id) != free_counts[id]) abort();
  return 0;
}
