// Peer check of the socket server: abstract socket names carry no permissions, so every
// client and every data peer is checked by its uid.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

#include "properties.h"
#include "vexif_int.h"

bool vexif_uid_allowed(unsigned uid) {
  if (uid == static_cast<unsigned>(::getuid()) || uid == static_cast<unsigned>(::geteuid())) return true;
  char value[PROPERTY_VALUE_MAX];
  property_get(VEXIF_UIDS_PROPERTY, value, VEXIF_UIDS_DEFAULT);
  const char *p = value;
  while (*p != '\0') {
    while (*p == ' ' || *p == ',') ++p;
    if (*p == '\0') break;
    char *end = nullptr;
    errno = 0;
    unsigned long v = std::strtoul(p, &end, 10);
    if (end == p) {
      // Not a number: skip to the next entry; it admits nobody.
      while (*p != '\0' && *p != ',') ++p;
      continue;
    }
    if (errno == 0 && (*end == '\0' || *end == ',' || *end == ' ') && v == uid) return true;
    p = end;
    while (*p != '\0' && *p != ',') ++p;
  }
  return false;
}

bool vexif_peer_check(int fd, const char *what) {
  ucred cred{};
  socklen_t len = sizeof(cred);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) < 0 || len != sizeof(cred)) {
    vexif_err("vexif_peer_check", "%s refused: no peer credentials (%s) fd %d", what, std::strerror(errno), fd);
    return false;
  }
  if (!vexif_uid_allowed(cred.uid)) {
    vexif_err("vexif_peer_check", "%s refused: uid %u pid %d not allowed (fd %d)", what,
              static_cast<unsigned>(cred.uid), static_cast<int>(cred.pid), fd);
    return false;
  }
  return true;
}
