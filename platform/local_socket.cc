/*
 * Opens local AF_UNIX sockets for servers and clients, by abstract name or by file path. Both
 * sides build their address through make_addr, so the same name and namespace id lead to the same
 * endpoint. The two functions that take a descriptor leave it open on failure, for the caller to
 * close, while the two that create one close it themselves and keep errno from the failed step.
 */
#include "local_socket.h"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform_path.h"

namespace {

constexpr int kListenBacklog = 4;

// Fills addr for name in the namespace. Returns the address length, or -1.
int make_addr(const char *name, int namespace_id, sockaddr_un *addr) {
  if (name == nullptr) return -1;
  std::memset(addr, 0, sizeof(*addr));
  addr->sun_family = AF_UNIX;
  size_t len = std::strlen(name);
  if (namespace_id == ANDROID_SOCKET_NAMESPACE_ABSTRACT) {
    if (len + 1 > sizeof(addr->sun_path)) return -1;
    addr->sun_path[0] = '\0';
    std::memcpy(addr->sun_path + 1, name, len);
    // Every byte within the length counts as part of an abstract name, so the length stops at its
    // last character: for "abc" it is the path offset plus 1 plus 3.
    return static_cast<int>(offsetof(sockaddr_un, sun_path) + 1 + len);
  }
  std::string path = namespace_id == ANDROID_SOCKET_NAMESPACE_RESERVED
                         ? platform_path(std::string("/dev/socket/") + name)
                         : platform_path(name);
  if (path.size() + 1 > sizeof(addr->sun_path)) return -1;
  std::memcpy(addr->sun_path, path.c_str(), path.size() + 1);
  return static_cast<int>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
}

}  // namespace

int socket_local_server_bind(int s, const char *name, int namespace_id) {
  sockaddr_un addr;
  int alen = make_addr(name, namespace_id, &addr);
  if (alen < 0) {
    errno = ENAMETOOLONG;
    return -1;
  }
  // bind fails with EADDRINUSE when the path already exists, so a leftover socket file goes first;
  // abstract names have no file.
  if (namespace_id != ANDROID_SOCKET_NAMESPACE_ABSTRACT) ::unlink(addr.sun_path);
  int on = 1;
  ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  if (::bind(s, reinterpret_cast<sockaddr *>(&addr), static_cast<socklen_t>(alen)) < 0) return -1;
  return 0;
}

int socket_local_server(const char *name, int namespace_id, int type) {
  int s = ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  // The mask drops flags such as SOCK_NONBLOCK; sockets other than stream ones are returned bound
  // but not listening.
  if (socket_local_server_bind(s, name, namespace_id) < 0 ||
      ((type & 0xF) == SOCK_STREAM && ::listen(s, kListenBacklog) < 0)) {
    int e = errno;
    ::close(s);
    errno = e;
    return -1;
  }
  return s;
}

int socket_local_client_connect(int fd, const char *name, int namespace_id, int /*type*/) {
  sockaddr_un addr;
  int alen = make_addr(name, namespace_id, &addr);
  if (alen < 0) {
    errno = ENAMETOOLONG;
    return -1;
  }
  int r;
  do {
    r = ::connect(fd, reinterpret_cast<sockaddr *>(&addr), static_cast<socklen_t>(alen));
  } while (r < 0 && errno == EINTR);
  return r < 0 ? -1 : 0;
}

int socket_local_client(const char *name, int namespace_id, int type) {
  int s = ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  if (socket_local_client_connect(s, name, namespace_id, type) < 0) {
    int e = errno;
    ::close(s);
    errno = e;
    return -1;
  }
  return s;
}
