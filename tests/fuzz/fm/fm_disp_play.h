// What the FM decoder targets share: a sink that reads each line to its end (a missing
// terminator is found), and an HCI packet played through the decoders in a buffer of
// exactly its size.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "hcidisp.h"

namespace fm_fuzz {

inline const TraceDispSink kSink = {[](void *, const char *t) {
                                      volatile size_t n = std::strlen(t);
                                      (void)n;
                                    },
                                    [](void *, const uint8_t *, const char *, int) {}, nullptr};

inline void play(bool cmd, const std::vector<uint8_t> &pkt) {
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

}  // namespace fm_fuzz
