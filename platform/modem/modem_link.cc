// The modem link: Phonet as the device has it, or the AF_UNIX datagram stand-in.
#include "modem_link.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "android_log.h"
#include "platform_path.h"
#include "properties.h"

namespace {

constexpr const char *kTag = "BTA_SC_CO:";
// Set by link_open and read by link_send to choose between sendto and send. It is one flag for the
// whole process, not one per descriptor, so the latest open decides.
std::atomic<bool> link_phonet{true};

int fail_close(int fd) {
  ::close(fd);
  return -1;
}

// Every step must succeed, or the descriptor is closed and -1 returned. The socket is bound but
// never connected, which is why link_send passes the address with each datagram.
int open_phonet() {
  const char *fn = "open_socket";
  const int fd = ::socket(MODEM_PF_PHONET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    __android_log_print(ANDROID_LOG_ERROR, kTag, "%s: Can't open socket. %s.", fn, std::strerror(errno));
    return -1;
  }
  // The zeroed array and the copy limit of 15 keep the name terminated.
  char ifname[16] = {};
  std::strncpy(ifname, MODEM_IFNAME, sizeof(ifname) - 1);
  if (::setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, ifname, sizeof(ifname)) != 0) {
    __android_log_print(ANDROID_LOG_ERROR, kTag, "%s: Can't setsockopt(SO_BINDTODEVICE) to %s. %s.", fn, ifname,
                        std::strerror(errno));
    return fail_close(fd);
  }
  uint8_t addr[16];
  modem_phonet_addr(addr);
  if (::bind(fd, reinterpret_cast<const sockaddr *>(addr), sizeof(addr)) != 0) {
    __android_log_print(ANDROID_LOG_ERROR, kTag, "%s: Can't bind. %s.", fn, std::strerror(errno));
    return fail_close(fd);
  }
  int size = MODEM_RCVBUF;
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof(size)) != 0) {
    __android_log_print(ANDROID_LOG_ERROR, kTag, "%s: Can't setsockopt(SO_RCVBUFFORCE) to %d. %s.", fn, size,
                        std::strerror(errno));
    return fail_close(fd);
  }
  return fd;
}

bool unix_addr(const char *platform, sockaddr_un *out) {
  const std::string path = platform_path(platform);
  *out = sockaddr_un{};
  out->sun_family = AF_UNIX;
  // The path must leave at least one byte of the zeroed sun_path free, because the copy below
  // brings no terminator of its own.
  if (path.size() >= sizeof(out->sun_path)) {
    __android_log_print(ANDROID_LOG_ERROR, kTag, "%s: modem path too long (%zu)", "open_socket", path.size());
    return false;
  }
  std::memcpy(out->sun_path, path.data(), path.size());
  return true;
}

// Bound to a path of its own (abstract names are private to a network namespace), so that
// the modem can answer the sender.
int open_unix() {
  const char *fn = "open_socket";
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    __android_log_print(ANDROID_LOG_ERROR, kTag, "%s: Can't open socket. %s.", fn, std::strerror(errno));
    return -1;
  }
  sockaddr_un self, peer;
  if (!unix_addr(MODEM_UNIX_SELF_PATH, &self) || !unix_addr(MODEM_UNIX_PATH, &peer)) return fail_close(fd);
  ::unlink(self.sun_path);  // a previous run's end
  if (::bind(fd, reinterpret_cast<const sockaddr *>(&self), sizeof(self)) != 0) {
    __android_log_print(ANDROID_LOG_ERROR, kTag, "%s: Can't bind. %s.", fn, std::strerror(errno));
    return fail_close(fd);
  }
  const std::string path = peer.sun_path;
  // Connecting lets link_send use plain send; it fails unless the modem's end is already bound.
  if (::connect(fd, reinterpret_cast<const sockaddr *>(&peer), sizeof(peer)) != 0) {
    __android_log_print(ANDROID_LOG_ERROR, kTag, "%s: Can't connect to %s. %s.", fn, path.c_str(), std::strerror(errno));
    return fail_close(fd);
  }
  // The result is ignored, so unlike the forced size in open_phonet, a refused buffer size does
  // not fail the open.
  int size = MODEM_RCVBUF;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
  return fd;
}

int link_open() {
  char v[PROPERTY_VALUE_MAX];
  property_get(MODEM_LINK_PROPERTY, v, "phonet");
  const bool unix_link = std::strcmp(v, "unix") == 0;
  link_phonet.store(!unix_link);
  return unix_link ? open_unix() : open_phonet();
}

long link_send(int fd, const uint8_t *p, size_t len) {
  ssize_t n;
  if (link_phonet.load()) {
    uint8_t addr[16];
    modem_phonet_addr(addr);
    do n = ::sendto(fd, p, len, MSG_NOSIGNAL, reinterpret_cast<const sockaddr *>(addr), sizeof(addr));
    while (n < 0 && errno == EINTR);
  } else {
    do n = ::send(fd, p, len, MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
  }
  return n;
}

// One call takes one datagram, and whatever exceeds cap is discarded, so the buffer must hold the
// largest expected answer.
long link_recv(int fd, uint8_t *p, size_t cap) {
  ssize_t n;
  do n = ::recv(fd, p, cap, 0);
  while (n < 0 && errno == EINTR);
  return n;
}

void link_close(int fd) { ::close(fd); }

std::atomic<const tMODEM_OPS *> cur{&modem_link_ops};

}  // namespace

const tMODEM_OPS modem_link_ops = {link_open, link_send, link_recv, link_close};
// The reference stays with the table current at the call; a later modem_set_ops does not redirect
// it.
const tMODEM_OPS &modem_ops(void) { return *cur.load(); }
// Only the pointer is kept, so the table must outlive its use.
void modem_set_ops(const tMODEM_OPS *p_ops) { cur.store(p_ops != nullptr ? p_ops : &modem_link_ops); }

void modem_phonet_addr(uint8_t out[16]) {
  std::memset(out, 0, 16);
  out[0] = static_cast<uint8_t>(MODEM_PF_PHONET);  // the family, little endian
  out[1] = 0;
  out[4] = MODEM_PN_RESOURCE;
}
