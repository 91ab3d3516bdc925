// Builders of the OBEX headers a peer sends, for the object push tests: each returns the
// header's bytes as they stand on the wire.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace ops_rig {

using Bytes = std::vector<uint8_t>;

// A header of id with a 16-bit length in front of its value.
inline Bytes obx_hdr(uint8_t id, const Bytes &value) {
  const size_t len = 3 + value.size();
  Bytes b;
  b.reserve(len);
  b.push_back(id);
  b.push_back(uint8_t(len >> 8));
  b.push_back(uint8_t(len));
  b.insert(b.end(), value.begin(), value.end());
  return b;
}
// Name: UTF-16 big-endian with its terminator.
inline Bytes name_hdr(const std::string &n) {
  Bytes v;
  for (char c : n) v.insert(v.end(), {0, uint8_t(c)});
  v.insert(v.end(), {0, 0});
  return obx_hdr(0x01, v);
}
inline Bytes type_hdr(const std::string &t, bool nul = true) {
  Bytes v(t.begin(), t.end());
  if (nul) v.push_back(0);
  return obx_hdr(0x42, v);
}
inline Bytes len_hdr(uint32_t v) { return {0xC3, uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }
inline Bytes body_hdr(const std::string &d, bool end) { return obx_hdr(end ? 0x49 : 0x48, Bytes(d.begin(), d.end())); }
inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes &p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

}  // namespace ops_rig
