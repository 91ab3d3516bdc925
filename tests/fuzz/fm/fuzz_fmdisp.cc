// The FM register-access decoder inside the HCI decoders: any 0xFC15 command (its length
// byte as given), any Command Complete for it and any vendor event, in buffers of exactly
// their size.
#include <cstdint>
#include <vector>

#include "fm_disp_play.h"
#include "fmdisp.h"

using fm_fuzz::kSink;
using fm_fuzz::play;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2 || size > 300) return 0;
  fmdisp_register();
  trace_disp_set_sink(&kSink);
  std::vector<uint8_t> pkt;
  const uint8_t *rest = data + 2;
  size_t n = size - 2;
  switch (data[0] % 3) {
    case 0: pkt = {0x15, 0xFC, data[1]}; break;
    case 1: pkt = {0x0E, data[1], 0x01, 0x15, 0xFC}; break;
    default: pkt = {0xFF, data[1]}; break;
  }
  pkt.insert(pkt.end(), rest, rest + n);
  play(data[0] % 3 == 0, pkt);
  return 0;
}
