// The raw peer of the system tests: what a stack shell's `port hex` port received, as one
// hex text, and hex written with spaces for the eye made plain.
#pragma once
#include <gtest/gtest.h>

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

// Writes the hex bytes on the shell's port and expects them all taken.
inline void port_hex_send(StackShell &sh, const std::string &handle, const std::string &hex) {
  const std::string n = std::to_string(nospace(hex).size() / 2);
  EXPECT_EQ(sh.cmd("port hex " + handle + " " + hex, "port hex handle"),
            "port hex handle=" + handle + " result=0 bytes=" + n + " written=" + n);
}

// A SIM access client's VERIFY APDU carrying the marker PIN "7391", and the forms of the PIN
// that no log may hold.
inline const char *const kSapVerify = "05010000 0400000D 002000010837333931FFFFFFFF 000000";
inline void expect_pin_in_no_log(const std::string &log, char side) {
  for (const char *form : {"37333931", "7391", "37 33 39 31"})
    EXPECT_EQ(log.find(form), std::string::npos) << side << " " << form;
}

}  // namespace kit
