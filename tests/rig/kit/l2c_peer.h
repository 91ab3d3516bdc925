// A signalling peer for L2CAP tests: builds the peer's commands byte by byte from the
// Bluetooth L2CAP signalling formats (code, identifier, u16 length, data; all values little
// endian), independently of the stack's own builders, and splits what the stack sent into
// its commands.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace kit::l2c {

using Bytes = std::vector<uint8_t>;

inline void put16(Bytes &b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
inline void put32(Bytes &b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline uint16_t get16(const Bytes &b, size_t at) {
  return at + 1 < b.size() ? static_cast<uint16_t>(b[at] | (b[at + 1] << 8)) : 0xFFFF;
}

// One command: code, identifier, length of data, data.
inline Bytes cmd(uint8_t code, uint8_t id, const Bytes &data) {
  Bytes b{code, id};
  put16(b, static_cast<uint16_t>(data.size()));
  b.insert(b.end(), data.begin(), data.end());
  return b;
}
inline Bytes u16s(std::initializer_list<uint16_t> v) {
  Bytes b;
  for (uint16_t x : v) put16(b, x);
  return b;
}
inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes b;
  for (const Bytes &p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}

inline Bytes reject(uint8_t id, uint16_t reason, std::initializer_list<uint16_t> extra = {}) {
  Bytes d = u16s({reason});
  for (uint16_t x : extra) put16(d, x);
  return cmd(0x01, id, d);
}
inline Bytes conn_req(uint8_t id, uint16_t psm, uint16_t scid) { return cmd(0x02, id, u16s({psm, scid})); }
inline Bytes conn_rsp(uint8_t id, uint16_t dcid, uint16_t scid, uint16_t result, uint16_t status = 0) {
  return cmd(0x03, id, u16s({dcid, scid, result, status}));
}
inline Bytes cfg_req(uint8_t id, uint16_t dcid, uint16_t flags, const Bytes &opts = {}) {
  return cmd(0x04, id, cat({u16s({dcid, flags}), opts}));
}
inline Bytes cfg_rsp(uint8_t id, uint16_t scid, uint16_t flags, uint16_t result, const Bytes &opts = {}) {
  return cmd(0x05, id, cat({u16s({scid, flags, result}), opts}));
}
inline Bytes disc_req(uint8_t id, uint16_t dcid, uint16_t scid) { return cmd(0x06, id, u16s({dcid, scid})); }
inline Bytes disc_rsp(uint8_t id, uint16_t dcid, uint16_t scid) { return cmd(0x07, id, u16s({dcid, scid})); }
inline Bytes echo_req(uint8_t id, const Bytes &data = {}) { return cmd(0x08, id, data); }
inline Bytes echo_rsp(uint8_t id, const Bytes &data = {}) { return cmd(0x09, id, data); }
inline Bytes info_req(uint8_t id, uint16_t type) { return cmd(0x0A, id, u16s({type})); }
inline Bytes info_rsp_features(uint8_t id, uint32_t mask) {
  Bytes d = u16s({2, 0});
  put32(d, mask);
  return cmd(0x0B, id, d);
}
inline Bytes info_rsp(uint8_t id, uint16_t type, uint16_t result, const Bytes &data = {}) {
  return cmd(0x0B, id, cat({u16s({type, result}), data}));
}

// Options: type, length, value.
inline Bytes opt_mtu(uint16_t mtu) { return cat({{0x01, 0x02}, u16s({mtu})}); }
inline Bytes opt_flush(uint16_t ms) { return cat({{0x02, 0x02}, u16s({ms})}); }
inline Bytes opt_qos(uint8_t service_type) {
  Bytes b{0x03, 22, 0x00, service_type};
  for (int i = 0; i < 5; ++i) put32(b, 0);
  return b;
}
inline Bytes opt_fcr(uint8_t mode, uint8_t win, uint8_t max_tx, uint16_t rtx, uint16_t mon, uint16_t mps) {
  Bytes b{0x04, 9, mode, win, max_tx};
  put16(b, rtx);
  put16(b, mon);
  put16(b, mps);
  return b;
}
inline Bytes opt_raw(uint8_t type, const Bytes &value) {
  Bytes b{type, static_cast<uint8_t>(value.size())};
  b.insert(b.end(), value.begin(), value.end());
  return b;
}

// A command the stack sent: code, identifier, data.
struct Cmd {
  uint8_t code = 0;
  uint8_t id = 0;
  Bytes data;
  uint16_t at(size_t i) const { return get16(data, i); }
};

// The commands of one sent ACL packet on the signalling channel (empty for other CIDs):
// ACL header (4), basic header (length, CID 1), then commands.
inline std::vector<Cmd> split(const Bytes &acl) {
  std::vector<Cmd> out;
  if (acl.size() < 8 || get16(acl, 6) != 0x0001) return out;
  for (size_t p = 8; p + 4 <= acl.size();) {
    Cmd c;
    c.code = acl[p];
    c.id = acl[p + 1];
    uint16_t n = get16(acl, p + 2);
    if (p + 4 + n > acl.size()) break;
    c.data.assign(acl.begin() + static_cast<long>(p + 4), acl.begin() + static_cast<long>(p + 4 + n));
    out.push_back(std::move(c));
    p += 4 + n;
  }
  return out;
}

}  // namespace kit::l2c
