/*
 * Takes and drops wake locks by appending the caller's name and a newline to one of two power
 * files, with failures returned as negative errno values.
 */
#include "wakelock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "platform_path.h"

namespace {

int write_name(const char *file, const char *id) {
  if (id == nullptr || id[0] == '\0') return -EINVAL;
  int fd = platform_open(file, O_WRONLY | O_APPEND | O_CREAT, 0644);
  if (fd < 0) return -errno;
  // One write per request, as the kernel interface expects one name per write.
  char line[128];
  size_t len = std::strlen(id);
  // 126 characters pass, 127 do not.
  if (len + 2 > sizeof(line)) {
    ::close(fd);
    return -EINVAL;
  }
  std::memcpy(line, id, len);
  line[len++] = '\n';
  ssize_t w = ::write(fd, line, len);
  // Saved first, because close may change errno.
  int e = errno;
  ::close(fd);
  return w < 0 ? -e : static_cast<int>(w);
}

}  // namespace

int acquire_wake_lock(int lock, const char *id) {
  // The kind is only checked; both kinds write the same line.
  if (lock != PARTIAL_WAKE_LOCK && lock != FULL_WAKE_LOCK) return -EINVAL;
  return write_name("/sys/power/wake_lock", id);
}

int release_wake_lock(const char *id) { return write_name("/sys/power/wake_unlock", id); }
