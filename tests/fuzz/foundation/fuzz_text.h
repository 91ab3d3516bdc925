// The fuzz input as a NUL-terminated text in a buffer of exactly its size, so that a
// read past the terminator is caught by the address sanitizer.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

inline std::unique_ptr<char[]> fuzz_text(const uint8_t *data, size_t size) {
  std::unique_ptr<char[]> t(new char[size + 1]);
  if (size) std::memcpy(t.get(), data, size);
  t[size] = '\0';
  return t;
}
