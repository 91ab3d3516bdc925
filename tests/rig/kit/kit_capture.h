// A vexd's btsnoop capture read back: the file it wrote under its tree's "/mnt/sdcard" and
// the readers' verdict on it.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform_tree.h"

namespace kit {

// The capture vexd wrote under root's "/mnt/sdcard", "" when there is none.
inline std::string vexd_capture_file(const std::string &root) {
  std::string cap;
  std::error_code ec;
  for (const auto &e : std::filesystem::directory_iterator(root + "/mnt/sdcard", ec))
    if (e.path().extension() == ".cfa") cap = e.path().string();
  return cap;
}

// tshark -V finds nothing malformed, btmon nothing malformed or invalid (gtest failures otherwise).
inline void expect_clean_capture(const std::string &cap) {
  SCOPED_TRACE(cap);
  std::string dump;
  ASSERT_EQ(run_command("tshark -r '" + cap + "' -V -Y _ws.malformed 2>/dev/null", &dump), 0);
  EXPECT_EQ(dump, "");
  ASSERT_EQ(run_command("btmon -r '" + cap + "' 2>&1", &dump), 0);
  EXPECT_EQ(dump.find("alformed"), std::string::npos);
  EXPECT_EQ(dump.find("invalid"), std::string::npos);
}

}  // namespace kit
