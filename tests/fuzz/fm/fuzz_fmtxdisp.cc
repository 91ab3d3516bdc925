// The transmitter's register-access decoder inside the HCI decoders: any 0xFC82 command
// (its length byte as given) and any Command Complete for it, in buffers of exactly their
// size.
#include <cstdint>
#include <vector>

#include "fm_disp_play.h"
#include "fmtxdisp.h"

using fm_fuzz::kSink;
using fm_fuzz::play;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2 || size > 300) return 0;
  fmtxdisp_register();
  trace_disp_set_sink(&kSink);
  std::vector<uint8_t> pkt;
  const bool cmd = data[0] & 1;
  if (cmd) pkt = {0x82, 0xFC, data[1]};
  else pkt = {0x0E, data[1], 0x01, 0x82, 0xFC};
  pkt.insert(pkt.end(), data + 2, data + size);
  play(cmd, pkt);
  return 0;
}
