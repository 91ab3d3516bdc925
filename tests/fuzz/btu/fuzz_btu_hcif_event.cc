// Arbitrary HCI events, from the event code on, handed to the BTU task's event dispatcher
// and the real layers above it, while copies of sent commands (one of them a vendor command
// with its call-back) wait for their completion. The layers start afresh for each input,
// and every buffer must come back to its pool.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "btm_int.h"
#include "btu.h"
#include "btu_int.h"
#include "gki.h"

namespace {
// The HCI boundary drops what is sent.
constexpr tBTU_HCI_TRANSPORT kDropTransport = {[](BT_HDR *p_msg, UINT16) { GKI_freebuf(p_msg); },
                                               [] {}};

UINT16 free_counts[GKI_NUM_FIXED_BUF_POOLS];
void vsc_cb(tBTM_VSC_CMPL *p) {
  if (p->param_len) (void)p->p_param_buf[p->param_len - 1];
}

void add_copy(const std::vector<UINT8> &cmd, bool vendor) {
  auto *p = static_cast<BT_HDR *>(GKI_getpoolbuf(GKI_POOL_ID_2));
  if (p == nullptr) abort();
  p->event = 0;
  p->layer_specific = 0;
  p->offset = vendor ? BTU_VSC_CBACK_SLOT : 0;
  if (vendor) {
    tBTM_VSC_CMPL_CB *cb = vsc_cb;
    std::memcpy(p->data, &cb, sizeof(cb));
  }
  p->len = static_cast<UINT16>(cmd.size());
  std::memcpy(p->data + p->offset, cmd.data(), cmd.size());
  GKI_enqueue(&btu_cb.hci_cmd_cb[0].cmd_sent_q, p);
}

// The BTU control block and the layers above it as the BTU task starts them.
void start_layers() {
  ZOR_Init();
  btu_init_core();
  btm_cb.devcb.state = BTM_DEV_STATE_READY;
}

// What the layers may still hold after an input: queued pages, commands, timers.
void stop_layers() {
  btu_hcif_flush_cmd_queue();
  while (void *p = GKI_dequeue(&btm_cb.page_queue)) GKI_freebuf(p);
}

bool init() {
  setenv("PLATFORM_LOG", "/dev/null", 1);
  GKI_init();
  btu_hcif_set_transport(&kDropTransport);
  start_layers();
  for (UINT8 id = 0; id < GKI_NUM_FIXED_BUF_POOLS; ++id) {
    if (void *p = GKI_getpoolbuf(id)) GKI_freebuf(p);
    free_counts[id] = GKI_poolfreecount(id);
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = init();
  (void)ready;
  if (size > 257) size = 257;  // the longest event: code, length, 255 parameter bytes
  start_layers();
  btu_cb.hci_cmd_cb[0].cmd_credits = 1;
  add_copy({0x01, 0x04, 0x05, 0x33, 0x8B, 0x9E, 0x08, 0x00}, false);                         // Inquiry
  add_copy({0x05, 0x04, 0x0D, 1, 2, 3, 4, 5, 6, 0x18, 0xCC, 1, 0, 0, 0, 1}, false);           // Create Connection
  add_copy({0x0A, 0xFC, 0x02, 0x01, 0x42}, true);                                              // vendor
  add_copy({0x04, 0x08, 0x02, 0x42, 0x00}, false);                                             // Exit Sniff Mode
  add_copy({0x28, 0x04, 0x01, 0x42}, false);  // a copy whose parameters are shorter than its opcode's
  auto *p = static_cast<BT_HDR *>(GKI_getpoolbuf(GKI_POOL_ID_2));
  p->event = BT_MSG_HCI_EVT;
  p->offset = 0;
  p->layer_specific = 0;
  p->len = static_cast<UINT16>(size);
  std::memcpy(p->data, data, size);
  btu_hcif_process_event(0, p);
  GKI_freebuf(p);
  // A time-out on whatever is left, as the guard would run it.
  if (size > 0 && (data[0] & 0x80)) btu_hcif_cmd_timeout(0);
  stop_layers();
  for (UINT8 id = 0; id < GKI_NUM_FIXED_BUF_POOLS; ++id)
    if (GKI_poolfreecount(id) != free_counts[id]) abort();  // a buffer was lost
  return 0;
}
