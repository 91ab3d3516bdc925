// OBEX header builders of a peer's requests, for the object-exchange servers' tests and
// fuzz targets: each returns the header's bytes, big-endian lengths included.
#pragma once
#include <initializer_list>
#include <string>
#include <vector>

#include "bt_types.h"

namespace ops_rig {
using Bytes = std::vector<UINT8>;

inline Bytes name_hdr(const std::string &n) {
  const size_t len = 3 + 2 * (n.size() + 1);
  Bytes b = {0x01, UINT8(len >> 8), UINT8(len)};
  for (char c : n) b.insert(b.end(), {0, UINT8(c)});
  b.insert(b.end(), {0, 0});
  return b;
}
inline Bytes type_hdr(const std::string &t, bool nul = true) {
  const size_t len = 3 + t.size() + (nul ? 1 : 0);
  Bytes b = {0x42, UINT8(len >> 8), UINT8(len)};
  b.insert(b.end(), t.begin(), t.end());
  if (nul) b.push_back(0);
  return b;
}
inline Bytes len_hdr(UINT32 v) { return {0xC3, UINT8(v >> 24), UINT8(v >> 16), UINT8(v >> 8), UINT8(v)}; }
inline Bytes body_hdr(const std::string &d, bool end) {
  const size_t len = 3 + d.size();
  Bytes b = {UINT8(end ? 0x49 : 0x48), UINT8(len >> 8), UINT8(len)};
  b.insert(b.end(), d.begin(), d.end());
  return b;
}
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
