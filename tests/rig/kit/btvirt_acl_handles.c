// Preloaded into btvirt by the kit (built into the same shim as the one-event wait): ACL
// data reaches the receiving controller's host under the receiver's own connection handle.
// btvirt numbers each controller's links from 42 on its own and passes an ACL packet on
// with the header the sender wrote, so the handles agree only while both ends number the
// link alike. A controller with two links (A linked to B and then to C) gives its second
// link 43 where C, linked for the first time, has 42: C holds A's data for an unknown
// handle and A takes C's for B's. The shim keeps, per client socket, the controller's own
// address (the Read BD_ADDR answer) and its links (Connection Complete, Disconnection
// Complete), notes which client btvirt last received from (it serves one descriptor per
// wait and forwards while it handles that input), and rewrites the handle of each ACL
// packet it sends to another client to the receiver's handle for the sender's address.
// A packet it cannot place goes out as it stands.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdint.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

enum { kMaxFd = 256, kMaxLinks = 16, kMaxPacket = 4096 };

struct link {
  int used;
  uint16_t handle;
  uint8_t peer[6];
};

struct client {
  int has_addr;
  uint8_t addr[6];
  struct link links[kMaxLinks];
};

static struct client clients[kMaxFd];
static int last_source = -1;  // the client btvirt last received from

static struct client *client_of(int fd) { return fd >= 0 && fd < kMaxFd ? &clients[fd] : 0; }

static void note_received(int fd, ssize_t n) {
  if (n > 0 && client_of(fd) != 0) last_source = fd;
}

// What btvirt tells a client's host that the shim must know: its address and its links.
static void note_event(struct client *c, const uint8_t *p, size_t n) {
  if (n < 3 || p[0] != 0x04) return;
  const uint8_t code = p[1];
  if (code == 0x0E && n >= 13 && p[4] == 0x09 && p[5] == 0x10 && p[6] == 0) {  // Read BD_ADDR
    memcpy(c->addr, p + 7, 6);
    c->has_addr = 1;
  } else if (code == 0x03 && n >= 13 && p[3] == 0 && p[12] == 0x01) {  // Connection Complete, ACL
    const uint16_t h = (uint16_t)((p[4] | (p[5] << 8)) & 0x0FFF);
    struct link *free_slot = 0;
    for (int i = 0; i < kMaxLinks; ++i) {
      if (c->links[i].used && c->links[i].handle == h) free_slot = &c->links[i];
      if (free_slot == 0 && !c->links[i].used) free_slot = &c->links[i];
    }
    if (free_slot == 0) return;
    free_slot->used = 1;
    free_slot->handle = h;
    memcpy(free_slot->peer, p + 6, 6);
  } else if (code == 0x05 && n >= 6 && p[3] == 0) {  // Disconnection Complete
    const uint16_t h = (uint16_t)((p[4] | (p[5] << 8)) & 0x0FFF);
    for (int i = 0; i < kMaxLinks; ++i)
      if (c->links[i].used && c->links[i].handle == h) c->links[i].used = 0;
  }
}

// The packet btvirt sends to client fd: noted, and an ACL header given the receiver's handle.
static void fix_packet(int fd, uint8_t *p, size_t n) {
  struct client *c = client_of(fd);
  if (c == 0 || n == 0) return;
  if (p[0] == 0x04) {
    note_event(c, p, n);
    return;
  }
  if (p[0] != 0x02 || n < 5 || last_source == fd) return;
  struct client *src = client_of(last_source);
  if (src == 0 || !src->has_addr) return;
  for (int i = 0; i < kMaxLinks; ++i)
    if (c->links[i].used && memcmp(c->links[i].peer, src->addr, 6) == 0) {
      const uint16_t flags = (uint16_t)(p[2] & 0xF0);
      p[1] = (uint8_t)(c->links[i].handle & 0xFF);
      p[2] = (uint8_t)(flags | ((c->links[i].handle >> 8) & 0x0F));
      return;
    }
}

// The iovecs in one buffer, fixed; the caller sends it instead (0 when they do not fit).
static size_t gather(int fd, const struct iovec *iov, int iovcnt, uint8_t *buf) {
  size_t n = 0;
  for (int i = 0; i < iovcnt; ++i) {
    if (iov[i].iov_len > kMaxPacket - n) return 0;
    memcpy(buf + n, iov[i].iov_base, iov[i].iov_len);
    n += iov[i].iov_len;
  }
  fix_packet(fd, buf, n);
  return n;
}

ssize_t recv(int fd, void *buf, size_t len, int flags) {
  static ssize_t (*real)(int, void *, size_t, int);
  if (real == 0) real = (ssize_t(*)(int, void *, size_t, int))dlsym(RTLD_NEXT, "recv");
  ssize_t r = real(fd, buf, len, flags);
  note_received(fd, r);
  return r;
}

// Only a socket is a client (btvirt also reads its timers and signals, and writes its log).
static int is_socket(int fd) {
  int type = 0;
  socklen_t tl = sizeof(type);
  return getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &tl) == 0;
}

ssize_t read(int fd, void *buf, size_t len) {
  static ssize_t (*real)(int, void *, size_t);
  if (real == 0) real = (ssize_t(*)(int, void *, size_t))dlsym(RTLD_NEXT, "read");
  ssize_t r = real(fd, buf, len);
  if (r > 0 && is_socket(fd)) note_received(fd, r);
  return r;
}

ssize_t write(int fd, const void *data, size_t len) {
  static ssize_t (*real)(int, const void *, size_t);
  if (real == 0) real = (ssize_t(*)(int, const void *, size_t))dlsym(RTLD_NEXT, "write");
  if (!is_socket(fd)) return real(fd, data, len);
  uint8_t buf[kMaxPacket];
  struct iovec one = {(void *)data, len};
  size_t n = gather(fd, &one, 1, buf);
  return n == 0 ? real(fd, data, len) : real(fd, buf, n);
}

ssize_t sendmsg(int fd, const struct msghdr *msg, int flags) {
  static ssize_t (*real)(int, const struct msghdr *, int);
  if (real == 0) real = (ssize_t(*)(int, const struct msghdr *, int))dlsym(RTLD_NEXT, "sendmsg");
  uint8_t buf[kMaxPacket];
  size_t n = msg->msg_control == 0 ? gather(fd, msg->msg_iov, (int)msg->msg_iovlen, buf) : 0;
  if (n == 0) return real(fd, msg, flags);
  struct iovec one = {buf, n};
  struct msghdr m = *msg;
  m.msg_iov = &one;
  m.msg_iovlen = 1;
  return real(fd, &m, flags);
}

ssize_t writev(int fd, const struct iovec *iov, int iovcnt) {
  static ssize_t (*real)(int, const struct iovec *, int);
  if (real == 0) real = (ssize_t(*)(int, const struct iovec *, int))dlsym(RTLD_NEXT, "writev");
  uint8_t buf[kMaxPacket];
  size_t n = gather(fd, iov, iovcnt, buf);
  if (n == 0) return real(fd, iov, iovcnt);
  struct iovec one = {buf, n};
  return real(fd, &one, 1);
}

ssize_t send(int fd, const void *data, size_t len, int flags) {
  static ssize_t (*real)(int, const void *, size_t, int);
  if (real == 0) real = (ssize_t(*)(int, const void *, size_t, int))dlsym(RTLD_NEXT, "send");
  uint8_t buf[kMaxPacket];
  struct iovec one = {(void *)data, len};
  size_t n = gather(fd, &one, 1, buf);
  return n == 0 ? real(fd, data, len, flags) : real(fd, buf, n, flags);
}

int close(int fd) {
  static int (*real)(int);
  if (real == 0) real = (int (*)(int))dlsym(RTLD_NEXT, "close");
  struct client *c = client_of(fd);
  if (c != 0) memset(c, 0, sizeof(*c));
  if (last_source == fd) last_source = -1;
  return real(fd);
}
