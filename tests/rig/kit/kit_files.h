// Whole-file reads and writes for the system tests' comparisons of transferred objects.
#pragma once
#include <fstream>
#include <iterator>
#include <string>

namespace kit {

// The file's bytes, or "" when it cannot be read.
inline std::string read_all(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

inline void write_all(const std::string &path, const std::string &data) {
  std::ofstream(path, std::ios::binary) << data;
}

}  // namespace kit
