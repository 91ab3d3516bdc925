// One OBEX header for the object-exchange fuzz targets: of the class its id names, with a
// value from the input, mostly with the right length and sometimes with any.
#pragma once
#include <cstdint>
#include <vector>

#include "fuzz_input.h"

namespace fuzzin {

// ids: the header ids to pick from; p_type: a value the Type header takes when the input says so.
inline void add_obx_hdr(In &in, std::vector<uint8_t> &pkt, const uint8_t *ids, size_t n_ids,
                        const std::vector<uint8_t> *p_type = nullptr) {
  const uint8_t id = ids[in.u8() % n_ids];
  pkt.push_back(id);
  if ((id & 0xC0) == 0xC0) {
    for (uint8_t b : in.bytes(4)) pkt.push_back(b);
    return;
  }
  std::vector<uint8_t> v = in.bytes(in.u8());
  if (id == 0x42 && p_type != nullptr && (in.u8() & 1)) v = *p_type;
  const uint16_t len = (in.u8() & 7) == 0 ? in.u16() : static_cast<uint16_t>(3 + v.size());
  pkt.push_back(static_cast<uint8_t>(len >> 8));
  pkt.push_back(static_cast<uint8_t>(len));
  pkt.insert(pkt.end(), v.begin(), v.end());
}

}  // namespace fuzzin
