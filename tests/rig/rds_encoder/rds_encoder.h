// Runs the test RDS encoder (rds_encoder.py beside this file) on a station description
// and gives its groups as 26-bit words, four per group.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace rdsenc {

inline std::string encoder_path() {
  const char *src = std::getenv("VEX_SOURCE_DIR");
  return std::string(src != nullptr ? src : VEX_SOURCE_DIR_DEFAULT) + "/tests/rig/rds_encoder/rds_encoder.py";
}

// Empty on any failure of the encoder (the caller's expectations then fail loudly).
inline std::vector<uint32_t> encode(const std::string &json) {
  char path[] = "/tmp/rds_station_XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return {};
  close(fd);
  std::ofstream(path) << json;
  std::string cmd = "python3 " + encoder_path() + " @" + path;
  std::vector<uint32_t> words;
  if (FILE *p = popen(cmd.c_str(), "r")) {
    char line[256];
    while (std::fgets(line, sizeof(line), p) != nullptr) {
      std::istringstream in(line);
      std::string w;
      while (in >> w) words.push_back(static_cast<uint32_t>(std::stoul(w, nullptr, 16)));
    }
    if (pclose(p) != 0) words.clear();
  }
  unlink(path);
  return words;
}

}  // namespace rdsenc
