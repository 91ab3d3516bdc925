/*
 * Maps platform paths into a directory tree named by PLATFORM_ROOT, or leaves them unchanged when
 * that variable is unset or empty. platform_path does the mapping, and the open, fopen, buffer and
 * mkdir helpers pass their path through it, so callers hand in the unmapped path; one already
 * mapped would gain the root twice. The variable is read again on each call.
 */
#include "platform_path.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

std::string platform_path(std::string_view path) {
  const char *root = std::getenv("PLATFORM_ROOT");
  std::string out;
  if (root != nullptr && root[0] != '\0') {
    out = root;
    while (!out.empty() && out.back() == '/') out.pop_back();
    // With root /tmp/tree/, both "/dev/x" and "dev/x" give /tmp/tree/dev/x.
    if (path.empty() || path.front() != '/') out.push_back('/');
  }
  out.append(path);
  return out;
}

char *platform_path_buf(const char *path, char *buf, size_t buflen) {
  if (path == nullptr || buf == nullptr || buflen == 0) return nullptr;
  std::string p = platform_path(path);
  // The terminator must fit too; otherwise buf is left untouched.
  if (p.size() + 1 > buflen) return nullptr;
  std::memcpy(buf, p.c_str(), p.size() + 1);
  return buf;
}

int platform_open(const char *path, int flags, int mode) {
  if (path == nullptr) {
    errno = EINVAL;
    return -1;
  }
  return ::open(platform_path(path).c_str(), flags | O_CLOEXEC, mode);
}

FILE *platform_fopen(const char *path, const char *mode) {
  if (path == nullptr || mode == nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  return std::fopen(platform_path(path).c_str(), mode);
}

int platform_mkdirs(const char *path) {
  if (path == nullptr) return -1;
  std::string p = platform_path(path);
  // Starting at 1 skips the leading slash: "/a/b" makes "/a", then "/a/b". With a root set, its
  // own directories are created as well.
  for (size_t i = 1; i <= p.size(); ++i) {
    if (i == p.size() || p[i] == '/') {
      std::string part = p.substr(0, i);
      if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return -1;
    }
  }
  return 0;
}

bool platform_root_required(const char *tool) {
  const char *root = std::getenv("PLATFORM_ROOT");
  if (root != nullptr && root[0] != '\0') return true;
  std::fprintf(stderr,
               "%s: PLATFORM_ROOT is not set; set it to the platform tree whose properties to use "
               "(for instance PLATFORM_ROOT=/tmp/tree %s ...)\n", tool, tool);
  return false;
}
