// OBEX header builders of a peer's requests, for the object-exchange tests and fuzz
// targets: each returns the header's bytes as they stand on the wire, big-endian lengths
// included.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "bt_types.h"

namespace ops_rig {
using Bytes = std::vector<UINT8>;

// A header of id with a 16-bit length in front of its value.
inline Bytes obx_hdr(UINT8 id, const Bytes &value) {
  const size_t len = 3 + value.size();
  Bytes b = {id, UINT8(len >> 8), UINT8(len)};
  b.insert(b.end(), value.begin(), value.end());
  return b;
}
// Name: UTF-16 big-endian with its terminator.
inline Bytes name_hdr(const std::string &n) {
  Bytes v;
  for (char c : n) v.insert(v.end(), {0, UINT8(c)});
  v.insert(v.end(), {0, 0});
  return obx_hdr(0x01, v);
}
inline Bytes type_hdr(const std::string &t, bool nul = true) {
  Bytes v(t.begin(), t.end());
  if (nul) v.push_back(0);
  return obx_hdr(0x42, v);
}
inline Bytes len_hdr(UINT32 v) { return {0xC3, UINT8(v >> 24), UINT8(v >> 16), UINT8(v >> 8), UINT8(v)}; }
inline Bytes body_hdr(const std::string &d, bool end) { return obx_hdr(end ? 0x49 : 0x48, Bytes(d.begin(), d.end())); }
inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes &p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}
// What a recorder holds, taken out of it.
inline std::vector<std::string> take_all(std::vector<std::string> &v) {
  std::vector<std::string> r;
  r.swap(v);
  return r;
}
}  // namespace ops_rig
