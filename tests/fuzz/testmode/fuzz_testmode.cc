// Test mode's intake and APPL handlers: any sequence of client requests (exactly sized),
// APPL messages as the tunnel posts them, controller completions, device statuses and
// vendor events, with the device manager's answers taken from the input. Nothing may read
// past what arrived, and every posted message is handled and freed.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "../fuzz_memroot.h"
#include "gki.h"
#include "gki_step.h"
#include "vex_testmode.h"
#include "vexif_msg.h"
#include "vexif_proto.h"
#include "../fuzz_input.h"

namespace {

using fuzzin::In;
// Points at the current run's local Input, because the lambdas in kOps capture nothing and still
// have to draw their answers from the same bytes. It is null between runs.
In *in = nullptr;

// These four hold the callbacks handed over through kOps; the loop in the entry point calls them
// as the controller and device manager would.
void (*ctrl_cb)(int, uint16_t, uint8_t *, int) = nullptr;
tBTM_VSC_CMPL_CB *vsc_cb = nullptr;
tBTM_VS_EVT_CB *vs_cb = nullptr;
tBTM_DEV_STATUS_CB *dev_cb = nullptr;
UINT8 flag = 0;

tBTM_STATUS answer() { return static_cast<tBTM_STATUS>(in->u8() % 4); }

// The entries are positional, so their order must match the fields of tVEX_TST_OPS. They capture
// nothing, which lets them convert to plain function pointers.
const tVEX_TST_OPS kOps = {
    [] { return 0; },
    [](int *h, int sub, void (*cb)(int, uint16_t, uint8_t *, int)) {
      *h = sub;
      ctrl_cb = cb;
      return 0;
    },
    [](int, int, uint16_t, const uint8_t *p, int n) {
      volatile uint8_t sink = 0;
      // Reads all n bytes through a volatile, so a length larger than the buffer behind p shows
      // up.
      for (int i = 0; i < n; ++i) sink = sink + p[i];
      return static_cast<int>(in->u8() & 1);
    },
    [] { return answer(); },
    [] { return BTM_CMD_STARTED; },
    [](tBTM_DEV_STATUS_CB *cb) {
      // Hands back the callback registered before, so a caller can put it back later.
      tBTM_DEV_STATUS_CB *old = dev_cb;
      dev_cb = cb;
      return old;
    },
    [](tBTM_VS_EVT_CB *cb, BOOLEAN reg) {
      // Deregistering clears the pointer, after which vendor events go straight to
      // zor_vs_rx_test_cback.
      vs_cb = reg ? cb : nullptr;
      return BTM_SUCCESS;
    },
    [](uint16_t, uint8_t n, uint8_t *p, tBTM_VSC_CMPL_CB *cb) {
      volatile uint8_t sink = 0;
      for (int i = 0; i < n; ++i) sink = sink + p[i];
      vsc_cb = cb;
      // With a callback, one input byte decides the status; without one the answer is fixed and no
      // input is used up.
      return cb != nullptr ? answer() : BTM_SUCCESS;
    },
    [](UINT8, UINT8) { return answer(); },
    [](UINT8) {},
    [](tBTTRC_LEVEL *p) {
      // The list ends at the entry whose trace_id is 0; each entry before it takes one input byte.
      for (; p->trace_id != 0; ++p) p->level = in->u8();
    },
    [](const UINT32 *, BOOLEAN) -> UINT8 { return 0; },
    [](const UINT32 *, BOOLEAN) -> UINT8 { return 0; },
    [](UINT8, tHCISU_RECFG_CBACK *) -> UINT8 { return 1; },
    [] { return 1; },
    [] { return 0; },
    [] { return static_cast<int>(in->u8() & 1); },
    [](BOOLEAN, int *prev) -> UINT8 {
      if (prev != nullptr) *prev = in->u8() & 1;
      return in->u8() & 1;
    },
};

// Runs until the mailbox is empty, so messages a handler posts there are handled too. The buffer
// is freed here after its handler returns, also for an event neither branch knows, so handlers
// must not free it.
void drain() {
  while (auto *m = static_cast<BT_HDR *>(GKI_read_mbox(TASK_MBOX_0))) {
    if (m->event == VEX_TST_REQ_EVT) VEX_TstHandleTestModeEvent(m, &flag);
    else if (m->event == VEX_TST_HCI_EVT) ZOR_TstHandleHciCbackEvent(m);
    GKI_freebuf(m);
  }
}

// A message in a buffer of exactly its payload (the tunnel's path into the handlers).
void post(UINT16 event, UINT16 ls, const std::vector<uint8_t> &b) {
  // The payload length comes from a single byte, so it is at most 255 and the casts to UINT16 lose
  // nothing.
  auto *m = static_cast<BT_HDR *>(GKI_getbuf(static_cast<UINT16>(BT_HDR_SIZE + b.size())));
  if (m == nullptr) return;
  m->event = event;
  m->layer_specific = ls;
  m->offset = 0;
  m->len = static_cast<UINT16>(b.size());
  if (!b.empty()) std::memcpy(m->data, b.data(), b.size());
  // The mailbox owns the buffer from here on; drain reads it back and frees it.
  GKI_send_msg(GKI_TASK_APPL, TASK_MBOX_0, m);
}

// Runs once per process. GKI has to be initialised before the task is created, and the task
// created before it is entered.
bool setup() {
  fuzzroot::make("fuzz_testmode");
  GKI_init();
  if (GKI_step_create_task(GKI_TASK_APPL, "APPL") != 0) std::abort();
  GKI_step_enter(GKI_TASK_APPL);
  vex_testmode_set_ops(&kOps);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = setup();
  (void)ready;
  In input{data, size};
  in = &input;
  // Clears what the previous input left behind, so a failure depends on the current input alone.
  vex_testmode_reset_for_test();
  flag = 0;
  vsc_cb = nullptr;
  vs_cb = nullptr;
  dev_cb = nullptr;
  // Init must succeed and have handed over its callback, since case 0 calls ctrl_cb without a null
  // test.
  if (VEX_TestmodeInit() != 0 || ctrl_cb == nullptr) std::abort();
  while (input.n > 0) {
    const uint8_t op = input.u8();
    const uint8_t len = input.u8();
    std::vector<uint8_t> b = input.bytes(len);
    // The low three bits pick the case, with 6 and 7 folding onto 0 and 1; the upper five are its
    // argument. An op of 0x0A gives case 2 with layer_specific 1.
    switch ((op & 7) % 6) {
      case 0: {
        // A client request: its parameters in a heap block of exactly their size.
        const uint16_t id = static_cast<uint16_t>(0x1163 + (op >> 3) % 8);
        uint8_t *p = b.empty() ? nullptr : static_cast<uint8_t *>(std::malloc(b.size()));
        if (p != nullptr) std::memcpy(p, b.data(), b.size());
        ctrl_cb(SUB_TEST, id, p, static_cast<int>(b.size()));
        std::free(p);
        break;
      }
      case 1: post(VEX_TST_REQ_EVT, static_cast<UINT16>(0x1163 + (op >> 3) % 8), b); break;
      case 2: post(VEX_TST_HCI_EVT, static_cast<UINT16>((op >> 3) % 4), b); break;
      case 3:
        if (vsc_cb != nullptr) {
          tBTM_VSC_CMPL c{static_cast<uint16_t>(0xFC00 | input.u8()), static_cast<uint16_t>(b.size()), b.data()};
          // Random opcodes would seldom match the two test commands, so bit 3 forces one of them
          // and bit 4 says which: 0x0B gives TX, 0x1B gives RX.
          if ((op >> 3) & 1) c.opcode = (op >> 4) & 1 ? VEX_TST_VSC_RX_TEST : VEX_TST_VSC_TX_TEST;
          vsc_cb(&c);
        }
        break;
      case 4:
        if (vs_cb != nullptr) vs_cb(static_cast<UINT8>(b.size()), b.data());
        else zor_vs_rx_test_cback(static_cast<UINT8>(b.size()), b.data());
        break;
      case 5:
        // The status ranges from 0 to 31, whether or not the enum names that value.
        if (dev_cb != nullptr) dev_cb(static_cast<tBTM_DEV_STATUS>(op >> 3));
        break;
    }
    // Emptied after each record, so messages are handled in input order and none wait for the next
    // run.
    drain();
  }
  in = nullptr;
  return 0;
}
