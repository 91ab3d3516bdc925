// The raw peer of the system tests: what a stack shell's `port hex` port received, as one
// hex text, and hex written with spaces for the eye made plain.
#pragma once
#include <string>

#include "kit_process.h"

namespace kit {

// The bytes the shell's port `handle` receives until there are `len` of them (fewer when a
// wait ends), as hex.
inline std::string port_hex_rx(StackShell &sh, const std::string &handle, size_t len) {
  std::string data;
  while (data.size() < 2 * len) {
    const std::string l = sh.expect("port hex rx handle=" + handle);
    if (l.empty()) break;
    data += field(l, "data");
  }
  return data;
}

inline std::string nospace(const std::string &s) {
  std::string o;
  for (char c : s)
    if (c != ' ') o += c;
  return o;
}

}  // namespace kit
