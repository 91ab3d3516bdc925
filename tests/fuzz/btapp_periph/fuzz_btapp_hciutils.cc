// The HCI pass-through fed by a framework that says anything (requests of any id and
// length, in a buffer of exactly the bytes received) and by HCI copies of any code and
// length, in any order. Every notification sent is read whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "btapp_hciutils.h"
#include "../fuzz_input.h"

namespace {

using fuzzin::In;

int sent(int, int, uint16_t, const uint8_t *p, int len) {
  if (len != BTAPP_HCIUTILS_NOTIFY_LEN) std::abort();
  volatile uint8_t x = 0;
  for (int i = 0; i < len; ++i) x = static_cast<uint8_t>(x ^ p[i]);
  return 0;
}
const tBTAPP_HCIUTILS_OPS kOps = {
    [] { return 0; },
    [](int *h, int sub, tVEXIF_DATA_CBACK, tVEXIF_CTRL_CBACK) {
      *h = sub;
      return 0;
    },
    sent,
    [](UINT8, UINT8) {},
    [](UINT8) {},
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  setenv("PLATFORM_LOG", "/dev/null", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  btapp_hciutils_set_ops(&kOps);
  btapp_hciutils_init();
  In in{data, size};
  while (in.n > 0) {
    const uint8_t op = in.u8();
    const uint8_t len = in.u8();
    std::vector<uint8_t> b = in.bytes(len);
    uint8_t *p = b.empty() ? nullptr : b.data();
    const UINT8 n = static_cast<UINT8>(b.size());
    switch (op % 4) {
      case 0:
        btapp_hciutils_on_rx_ctrl(SUB_HCIUTILS, static_cast<uint16_t>(0x11A0 + (op >> 2) % 9), p,
                                  static_cast<int>(b.size()));
        break;
      case 1:
        btapp_hciutils_sendhcievent(static_cast<UINT8>(op >> 2), p, n);
        break;
      case 2:
        btapp_hciutils_sendhcicommand(static_cast<UINT16>(in.u16()), p, n);
        break;
      default:
        btapp_hciutils_on_rx_ctrl(SUB_HCIUTILS, in.u16(), p, static_cast<int>(b.size()));
        break;
    }
  }
  btapp_hciutils_set_ops(nullptr);
  return 0;
}
