// A scripted AVCTP/AVRCP peer's encoder for the tests: packets and AV/C frames written from
// the protocols' byte layouts, independent of the stack's builders.
#pragma once
#include <cstdint>
#include <vector>

namespace avct_peer {

using Bytes = std::vector<uint8_t>;

// Byte 0: label in bits 7-4, packet type in bits 3-2, C/R bit 1, IPID bit 0.
inline uint8_t b0(uint8_t label, uint8_t type, uint8_t cr_ipid) {
  return static_cast<uint8_t>((label << 4) | (type << 2) | (cr_ipid & 3));
}
inline Bytes cat(Bytes a, const Bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
inline Bytes single(uint8_t label, uint8_t cr_ipid, uint16_t pid, const Bytes &msg) {
  return cat({b0(label, 0, cr_ipid), static_cast<uint8_t>(pid >> 8), static_cast<uint8_t>(pid)}, msg);
}
inline Bytes start(uint8_t label, uint8_t cr_ipid, uint8_t count, uint16_t pid, const Bytes &part) {
  return cat({b0(label, 1, cr_ipid), count, static_cast<uint8_t>(pid >> 8), static_cast<uint8_t>(pid)}, part);
}
inline Bytes cont(uint8_t label, uint8_t cr_ipid, const Bytes &part) { return cat({b0(label, 2, cr_ipid)}, part); }
inline Bytes end(uint8_t label, uint8_t cr_ipid, const Bytes &part) { return cat({b0(label, 3, cr_ipid)}, part); }

// n bytes counting up from seed.
inline Bytes pattern(size_t n, uint8_t seed = 0) {
  Bytes b(n);
  for (size_t i = 0; i < n; i++) b[i] = static_cast<uint8_t>(seed + i);
  return b;
}

// AV/C frames: ctype, subunit type << 3 | id, opcode, operands.
inline Bytes avc(uint8_t ctype, uint8_t subunit, uint8_t opcode, const Bytes &operands) {
  return cat({ctype, subunit, opcode}, operands);
}
constexpr uint8_t kPanel = 0x48;
constexpr uint8_t kUnit = 0xFF;
inline Bytes pass_through(uint8_t ctype, uint8_t op_id, bool released, const Bytes &data) {
  return avc(ctype, kPanel, 0x7C,
             cat({static_cast<uint8_t>((released ? 0x80 : 0) | (op_id & 0x7F)), static_cast<uint8_t>(data.size())}, data));
}
inline Bytes unit_info_cmd() { return avc(1, kUnit, 0x30, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF}); }
inline Bytes subunit_info_cmd(uint8_t page) {
  return avc(1, kUnit, 0x31, {static_cast<uint8_t>((page << 4) | 7), 0xFF, 0xFF, 0xFF, 0xFF});
}
inline Bytes vendor(uint8_t ctype, uint32_t company, const Bytes &data) {
  return avc(ctype, kPanel, 0x00,
             cat({static_cast<uint8_t>(company >> 16), static_cast<uint8_t>(company >> 8), static_cast<uint8_t>(company)},
                 data));
}

}  // namespace avct_peer
