// The SIM access glue fed by a framework that says anything: SAPS messages of any id and
// length (in buffers of exactly the bytes received), server events and call-outs with any
// APDU. Nothing may be read outside what was given.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bta_sc_co.h"
#include "btapp_sc.h"
#include "vexif_api.h"
#include "../fuzz_input.h"

namespace {

using fuzzin::In;

// The volatile accumulator keeps the compiler from dropping the reads, so each of the n bytes is
// touched and a length beyond the real buffer shows up under a memory checker. With n at 0 a null
// p is never read.
void sink(const UINT8 *p, UINT16 n) {
  volatile UINT8 s = 0;
  for (UINT16 i = 0; i < n; ++i) s = static_cast<UINT8>(s ^ p[i]);
}

// The entries are matched to the members of tBTAPP_SC_OPS by position alone, so a new member needs
// its lambda at the same place.
const tBTAPP_SC_OPS kOps = {
    [] { return 0; },
    [](int *h, int sub, void (*)(int, uint16_t, uint8_t *, int)) {
      *h = sub;
      return 0;
    },
    [](int, int, uint16_t, const uint8_t *p, int len) {
      sink(p, static_cast<UINT16>(len));
      return 0;
    },
    [](UINT8, const char *, UINT8, UINT16, UINT16, UINT16, tBTA_SC_CBACK *) {},
    [] {},
    [](UINT8) {},
    [](UINT8) {},
    [](UINT8) {},
    [](UINT8) {},
    [](UINT8) {},
    [](UINT8, const UINT8 *p, UINT16 n) { sink(p, n); },
    [](UINT8, const UINT8 *p, UINT16 n) { sink(p, n); },
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  In in{data, size};
  btapp_sc_set_ops(&kOps);
  btapp_sc_init();
  for (int step = 0; in.n > 0 && step < 64; ++step) {
    const uint8_t op = in.u8();
    switch (op % 3) {
      case 0: {
        const uint8_t k = in.u8();
        // Of the 256 values of k, 200 pick one of twelve consecutive ids, so 25 gives
        // VEXIF_SAPS_ENABLE + 1; the other 56 take any 16-bit id.
        const uint16_t id = k < 200 ? static_cast<uint16_t>(VEXIF_SAPS_ENABLE + k % 12) : in.u16();
        std::vector<uint8_t> p = in.bytes(in.u16() % 600);
        // A heap block of exactly the message size makes a read one byte too far detectable. An
        // empty message still gets a block to free, but the glue is passed null.
        auto *b = static_cast<uint8_t *>(std::malloc(p.empty() ? 1 : p.size()));
        if (!p.empty()) std::memcpy(b, p.data(), p.size());
        btapp_sc_on_rx_ctrl(SUB_SAPS, id, p.empty() ? nullptr : b, static_cast<int>(p.size()));
        std::free(b);
        break;
      }
      case 1: {
        tBTA_SC e{};
        std::vector<uint8_t> a = in.bytes(6);
        std::memcpy(e.open.bd_addr, a.data(), a.size());
        btapp_sc_cback(in.u8() % 6, &e);
        break;
      }
      default: {
        std::vector<uint8_t> apdu = in.bytes(in.u16() % 600);
        bta_sc_co_apdu(apdu.empty() ? nullptr : apdu.data(), static_cast<UINT16>(apdu.size()), in.u16());
        bta_sc_co_atr();
        break;
      }
    }
  }
  btapp_sc_set_ops(nullptr);
  return 0;
}
