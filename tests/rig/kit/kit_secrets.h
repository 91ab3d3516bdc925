// A link key the system tests look for where it must not be: the key a stack shell's
// security application stored for a peer, and every form a log or capture could hold it in.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "kit_hex.h"
#include "platform_tree.h"

namespace kit {

// Where a shell keeps its keys: its security application (the shell's own mode) and its
// device manager (application-layer mode).
inline constexpr const char *kSecAppKeys = "/data/misc/vexsec/link_keys";
inline constexpr const char *kDmKeys = "/data/misc/vexdm/link_keys";

// The hex key in ROOT + file ("ADDR TYPE KEY-HEX" lines) for peer, "" when there is none.
inline std::string stored_link_key(const std::string &shell_root, const std::string &peer,
                                   const char *file = kSecAppKeys) {
  std::istringstream in(read_file_abs(shell_root + file));
  std::string addr, type, key;
  while (in >> addr >> type >> key)
    if (addr == peer) return key;
  return "";
}

// The key as hex in either case and byte order, with and without spaces, and as raw bytes.
inline std::vector<std::string> key_forms(const std::string &key_hex) {
  std::vector<uint8_t> bytes = unhex(key_hex);
  std::vector<std::string> forms;
  for (int order = 0; order < 2; ++order) {
    for (const char *sep : {"", " "})
      for (bool upper : {false, true}) forms.push_back(hex(bytes, sep, upper));
    forms.emplace_back(bytes.begin(), bytes.end());
    std::reverse(bytes.begin(), bytes.end());
  }
  return forms;
}

// No form of the key in text (a log, a stderr, a shell's lines or a capture's bytes).
inline void expect_key_in_no_text(const std::string &text, const std::string &key_hex, const std::string &what) {
  for (const std::string &f : key_forms(key_hex)) EXPECT_EQ(text.find(f), std::string::npos) << what << ": " << f;
}

}  // namespace kit
