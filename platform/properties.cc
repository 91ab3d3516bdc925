/*
 * Stores string properties as one file each under the mapped property folder, or in a
 * PropertyStore that takes the place of the files once set. Reads and writes both check the key
 * first and then branch on g_store. A read that fails for whatever reason falls back to the
 * caller's default, while a failed write returns -1.
 */
#include "properties.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform_path.h"

namespace {

constexpr const char kPropDir[] = "/dev/__properties__";
// Null selects the files. Only the pointer is kept, so the store must outlive its use here.
const PropertyStore *g_store = nullptr;

bool valid_name(const char *key) {
  if (key == nullptr || key[0] == '\0') return false;
  size_t len = std::strlen(key);
  // The limit counts the terminator: 31 characters pass, 32 do not.
  if (len >= static_cast<size_t>(PROPERTY_KEY_MAX)) return false;
  // A name maps to a file name: refuse anything that could leave the folder.
  if (std::strchr(key, '/') != nullptr) return false;
  if (std::strcmp(key, ".") == 0 || std::strcmp(key, "..") == 0) return false;
  return true;
}

std::string file_for(const char *key) {
  return platform_path(std::string(kPropDir) + "/" + key);
}

int copy_default(char *value, const char *default_value) {
  if (default_value == nullptr) {
    value[0] = '\0';
    return 0;
  }
  size_t len = std::strlen(default_value);
  // A long default is cut, not refused: 100 characters become 91, and 91 is returned.
  if (len > static_cast<size_t>(PROPERTY_VALUE_MAX - 1)) len = PROPERTY_VALUE_MAX - 1;
  std::memcpy(value, default_value, len);
  value[len] = '\0';
  return static_cast<int>(len);
}

}  // namespace

void property_set_store(const PropertyStore *store) { g_store = store; }

const char *property_dir() {
  // One string per thread keeps the returned pointer valid until the same thread calls again.
  static thread_local std::string dir;
  dir = platform_path(kPropDir);
  return dir.c_str();
}

int property_get(const char *key, char *value, const char *default_value) {
  if (value == nullptr) return 0;
  if (!valid_name(key)) return copy_default(value, default_value);
  char buf[PROPERTY_VALUE_MAX];
  size_t got = 0;
  if (g_store != nullptr) {
    int n = g_store->read(key, buf, static_cast<int>(sizeof(buf) - 1));
    if (n < 0) return copy_default(value, default_value);
    // Clamps a store that reports more than it was offered, leaving room for the terminator.
    got = static_cast<size_t>(n < static_cast<int>(sizeof(buf) - 1) ? n : sizeof(buf) - 1);
  } else {
    int fd = ::open(file_for(key).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return copy_default(value, default_value);
    while (got < sizeof(buf) - 1) {
      ssize_t r = ::read(fd, buf + got, sizeof(buf) - 1 - got);
      if (r < 0 && errno == EINTR) continue;
      // End of file and a read error both end the loop, and bytes already read still count.
      if (r <= 0) break;
      got += static_cast<size_t>(r);
    }
    ::close(fd);
  }
  // An empty value reads as unset, as on the platform.
  if (got == 0) return copy_default(value, default_value);
  std::memcpy(value, buf, got);
  value[got] = '\0';
  // Counts up to the first NUL, so the four bytes "ab\0c" give 2, not 4.
  return static_cast<int>(std::strlen(value));
}

int property_set(const char *key, const char *value) {
  if (!valid_name(key)) return -1;
  if (value == nullptr) value = "";
  size_t vlen = std::strlen(value);
  if (vlen > static_cast<size_t>(PROPERTY_VALUE_MAX - 1)) return -1;
  if (g_store != nullptr) return g_store->write(key, value) == 0 ? 0 : -1;
  if (platform_mkdirs(kPropDir) != 0) return -1;

  // Write a private temporary file, then rename it over the property: a reader in
  // another process sees the old value or the new one, never a torn one.
  std::string target = file_for(key);
  // Process and thread id keep concurrent writers off each other's temporary file, and sharing the
  // target's folder lets rename replace it in one step.
  std::string tmp = target + ".tmp." + std::to_string(::getpid()) + "." +
                    std::to_string(static_cast<unsigned long>(::gettid()));
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  size_t done = 0;
  while (done < vlen) {
    ssize_t w = ::write(fd, value + done, vlen - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      ::close(fd);
      ::unlink(tmp.c_str());
      return -1;
    }
    done += static_cast<size_t>(w);
  }
  // close is checked too, since a delayed write error may surface only there.
  if (::close(fd) != 0 || ::rename(tmp.c_str(), target.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return -1;
  }
  return 0;
}
