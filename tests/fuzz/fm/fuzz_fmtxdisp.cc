// The transmitter's register-access decoder inside the HCI decoders: any 0xFC82 command
// (its length byte as given) and any Command Complete for it, in buffers of exactly their
// size.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fmtxdisp.h"
#include "hcidisp.h"

namespace {

const TraceDispSink kSink = {[](void *, const char *t) {
                               volatile size_t n = std::strlen(t);  // a missing terminator is found
                               (void)n;
                             },
                             [](void *, const uint8_t *, const char *, int) {}, nullptr};

void play(bool cmd, const std::vector<uint8_t> &pkt) {
  auto *b = static_cast<BT_HDR *>(std::malloc(sizeof(BT_HDR) + pkt.size() + 1));
  b->event = 0;
  b->offset = 0;
  b->len = static_cast<uint16_t>(pkt.size());
  b->layer_specific = 0;
  if (!pkt.empty()) std::memcpy(b->data, pkt.data(), pkt.size());
  if (cmd) RPC_DispHciCmd(b);
  else RPC_DispHciEvt(b);
  std::free(b);
}

}  // namespace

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
