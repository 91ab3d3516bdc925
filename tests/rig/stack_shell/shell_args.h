// What every command file of the stack shell does the same way: addresses read and
// written as AA:BB:CC:DD:EE:FF, hexadecimal arguments, and work run on the BTU task.
#pragma once
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <istream>
#include <string>
#include <vector>

#include "bt_types.h"
#include "btu_run.h"

namespace shell {

inline void on_btu(const std::function<void()> &fn) { btu_run::on_btu(fn, std::chrono::hours(1)); }

inline bool parse_addr(const std::string &s, BD_ADDR a) {
  unsigned v[6];
  if (std::sscanf(s.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 6) return false;
  for (int i = 0; i < 6; ++i) a[i] = static_cast<UINT8>(v[i]);
  return true;
}

inline std::string addr_str(const UINT8 *a) {
  char b[20];
  std::snprintf(b, sizeof(b), "%02X:%02X:%02X:%02X:%02X:%02X", a[0], a[1], a[2], a[3], a[4], a[5]);
  return b;
}

inline unsigned hexnum(const std::string &s) { return static_cast<unsigned>(std::strtoul(s.c_str(), nullptr, 16)); }

// The rest of the line after one blank.
inline std::string rest_of_line(std::istream &in) {
  std::string rest;
  std::getline(in, rest);
  if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
  return rest;
}

// Text with the escapes \r and \n turned into CR and LF.
inline std::string unescape_crlf(const std::string &s) {
  std::string o;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size() && (s[i + 1] == 'r' || s[i + 1] == 'n')) {
      o += s[i + 1] == 'r' ? '\r' : '\n';
      ++i;
    } else {
      o += s[i];
    }
  }
  return o;
}

// Bytes as upper-case hex without separators, and back (an odd last digit is dropped).
inline std::string hex(const UINT8 *p, size_t n) {
  std::string s;
  char b[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof(b), "%02X", p[i]);
    s += b;
  }
  return s;
}
inline std::vector<UINT8> unhex(const std::string &s) {
  std::vector<UINT8> v;
  for (size_t i = 0; i + 1 < s.size(); i += 2) v.push_back(static_cast<UINT8>(hexnum(s.substr(i, 2))));
  return v;
}

}  // namespace shell
