// A private platform tree for a fuzz target, kept in memory: on /dev/shm (a tmpfs) when it
// exists, so the files a target writes per execution never wait for a disk. Removed at exit.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace fuzzroot {

inline std::string &path() {
  static std::string p;
  return p;
}

// Creates the tree (once), sets PLATFORM_ROOT to it and PLATFORM_LOG to /dev/null.
inline const std::string &make(const char *name) {
  if (!path().empty()) return path();
  std::error_code ec;
  std::string base = std::filesystem::is_directory("/dev/shm", ec) ? "/dev/shm" : "/tmp";
  std::string tmpl = base + "/" + name + ".XXXXXX";
  if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
  path() = tmpl;
  std::atexit([] {
    std::error_code e;
    std::filesystem::remove_all(path(), e);
  });
  ::setenv("PLATFORM_ROOT", path().c_str(), 1);
  ::setenv("PLATFORM_LOG", "/dev/null", 1);
  return path();
}

}  // namespace fuzzroot
