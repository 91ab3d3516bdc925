// The CRC-32 (IEEE 802.3, reflected, as zlib and python3's binascii.crc32 compute it) that
// the shell prints for the bytes each sender and receiver counted. crc32_add continues a
// running value: start at 0 and feed the bytes in any number of pieces.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

// A byte at a time through a table: the L2CAP sender fills and sums its SDUs on the BTU task
// while the next ACL packet waits, so a bit-wise loop there showed in the transfer rate.
inline constexpr std::array<uint32_t, 256> kShellCrc32Table = [] {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    t[i] = c;
  }
  return t;
}();

inline uint32_t crc32_add(uint32_t crc, const uint8_t *p, size_t n) {
  crc = ~crc;
  for (size_t i = 0; i < n; ++i) crc = (crc >> 8) ^ kShellCrc32Table[(crc ^ p[i]) & 0xFFu];
  return ~crc;
}
inline uint32_t crc32_of(const uint8_t *p, size_t n) { return crc32_add(0, p, n); }
inline uint32_t crc32_of(const std::vector<uint8_t> &b) { return crc32_add(0, b.data(), b.size()); }
