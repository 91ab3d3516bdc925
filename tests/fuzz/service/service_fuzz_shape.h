// Turns fuzz input into a message whose lengths add up, half of the time, so the fuzzer
// reaches past the length checks into the parcel and request handling.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

inline std::vector<uint8_t> service_fuzz_shape(const uint8_t *data, size_t size) {
  std::vector<uint8_t> m(data, data + size);
  if (size < 28 || (data[0] & 0x80) == 0) return m;
  m[0] = static_cast<uint8_t>(1 + data[0] % 4);  // a known op
  m[1] = m[2] = m[3] = 0;
  size_t body = size - 28;
  size_t name = (data[16] % 8) * 2 <= body ? (data[16] % 8) : 0;
  body -= name * 2;
  size_t objs = data[24] % 4;
  if (objs * 4 > body) objs = 0;
  body -= objs * 4;
  size_t dlen = body & ~static_cast<size_t>(3);
  m.resize(28 + name * 2 + dlen + objs * 4);
  auto put = [&m](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) m[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  put(16, static_cast<uint32_t>(name));
  put(20, static_cast<uint32_t>(dlen));
  put(24, static_cast<uint32_t>(objs));
  // Object offsets: small multiples of 4, so some of them are valid.
  for (size_t i = 0; i < objs; ++i) {
    size_t at = 28 + name * 2 + dlen + i * 4;
    put(at, static_cast<uint32_t>((m[at] % 16) * 4));
  }
  return m;
}
