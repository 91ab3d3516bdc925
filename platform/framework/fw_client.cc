/*
 * A client for a message protocol over local stream sockets, with helpers that print messages and
 * parse hex. A message is a 16-bit id, a 16-bit length and that many bytes, which begin with a
 * subsystem id when there are at least two. A caller connects and registers a subsystem on the
 * control socket, or does both through fw_attach, then sends and reads messages on that
 * descriptor. Tunnel calls and signals carry a second id and length inside the parameters. Data
 * ports are separate sockets, found by port number.
 */
#include "fw_client.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "dtun_ids.h"
#include "local_socket.h"
#include "vexif_msg.h"

namespace {

std::string port_name(int port) { return std::string(VEXIF_SOCKET_BASE_NAME) + "." + std::to_string(port); }

// Waits until fd is readable; false on time-out or error.
bool wait_readable(int fd, int timeout_ms, bool *timed_out) {
  *timed_out = false;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, timeout_ms);
    if (r < 0 && errno == EINTR) continue;
    if (r == 0) *timed_out = true;
    // A hang-up or socket error also counts as readable; the recv that follows then reports which
    // it was.
    return r > 0;
  }
}

// Reads exactly n bytes: 1, FW_CLOSED, FW_ERROR or FW_TIMEOUT (a time-out only before the
// first byte: a message once begun is read to its end).
int read_exact(int fd, uint8_t *buf, size_t n, int timeout_ms) {
  size_t got = 0;
  while (got < n) {
    bool to = false;
    // Only the wait for the first byte is limited. Giving up midway would lose the bytes already
    // taken and leave the stream out of step.
    if (!wait_readable(fd, got == 0 ? timeout_ms : -1, &to)) return to ? FW_TIMEOUT : FW_ERROR;
    ssize_t r = ::recv(fd, buf + got, n - got, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return FW_ERROR;
    if (r == 0) return FW_CLOSED;
    got += static_cast<size_t>(r);
  }
  return 1;
}

int write_all(int fd, const uint8_t *p, size_t n) {
  size_t done = 0;
  while (done < n) {
    ssize_t w = ::send(fd, p + done, n - done, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    // On a non-blocking socket with a full buffer this waits for room, without a time limit,
    // rather than leave a message half sent.
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd pf{fd, POLLOUT, 0};
      ::poll(&pf, 1, -1);
      continue;
    }
    if (w <= 0) return -1;
    done += static_cast<size_t>(w);
  }
  return 0;
}

// Returns 0 once the response has come, whatever its status says; the caller must check *status as
// well. The time-out applies to each message read, not to the whole exchange.
int reg_exchange(int fd, uint16_t req, uint16_t rsp, uint16_t sub, uint16_t *status, int timeout_ms) {
  if (fw_send(fd, req, sub, nullptr, 0) != 0) return -1;
  // One buffer per thread, so exchanges on different threads do not overwrite each other.
  static thread_local fw_msg m;
  for (;;) {
    int r = fw_read_msg(fd, &m, timeout_ms);
    if (r != 1) return -1;
    // Messages that arrive before the response are dropped here, so a caller that needs them must
    // not rely on seeing them later.
    if (m.id != rsp) continue;  // a message of the subsystem may come first
    if (m.plen < 2) return -1;
    *status = vexif_get_u16(m.params);
    return 0;
  }
}

}  // namespace

int fw_ctrl_connect(void) {
  return socket_local_client(port_name(VEXIF_CTRL_PORT).c_str(), ANDROID_SOCKET_NAMESPACE_ABSTRACT, SOCK_STREAM);
}

int fw_register(int fd, uint16_t sub, uint16_t *status, int timeout_ms) {
  return reg_exchange(fd, VEXIF_REGISTER_SUBSYS_REQ, VEXIF_REGISTER_SUBSYS_RSP, sub, status, timeout_ms);
}

int fw_unregister(int fd, uint16_t sub, uint16_t *status, int timeout_ms) {
  return reg_exchange(fd, VEXIF_UNREGISTER_SUBSYS_REQ, VEXIF_UNREGISTER_SUBSYS_RSP, sub, status, timeout_ms);
}

// Returns a registered connection, or -1 with the socket closed. The status is then the peer's
// refusal code, or 0xFFFF when the connection failed or no response came.
int fw_attach(uint16_t sub, uint16_t *status) {
  uint16_t st = 0xFFFF;
  int fd = fw_ctrl_connect();
  if (fd >= 0 && (fw_register(fd, sub, &st) != 0 || st != 0)) {
    if (st == 0) st = 0xFFFF;
    ::close(fd);
    fd = -1;
  }
  if (status != nullptr) *status = st;
  return fd;
}

int fw_send(int fd, uint16_t id, uint16_t sub, const uint8_t *params, size_t n) {
  // The 16-bit length also counts the two bytes of the subsystem id, so 65535 - 2 = 65533 bytes
  // are left for parameters.
  if (n > 65533 || (n > 0 && params == nullptr)) return -1;
  std::string buf(6 + n, '\0');
  uint8_t *p = reinterpret_cast<uint8_t *>(buf.data());
  vexif_put_hdr(p, id, sub, static_cast<uint16_t>(n));
  if (n > 0) std::memcpy(p + 6, params, n);
  return write_all(fd, p, buf.size());
}

int fw_send_raw(int fd, const uint8_t *bytes, size_t n) { return write_all(fd, bytes, n); }

// Consumes exactly one message, so the next read starts at a header. With a length of 10, two
// bytes are the subsystem id and eight are parameters. FW_TIMEOUT means that nothing was consumed
// and the call can be repeated.
int fw_read_msg(int fd, fw_msg *m, int timeout_ms) {
  uint8_t hdr[4];
  int r = read_exact(fd, hdr, sizeof(hdr), timeout_ms);
  if (r != 1) return r;
  m->id = vexif_get_u16(hdr);
  m->len = vexif_get_u16(hdr + 2);
  m->has_sub = false;
  m->sub = 0;
  m->plen = 0;
  m->truncated = false;
  size_t left = m->len;
  if (left >= 2) {
    uint8_t s[2];
    r = read_exact(fd, s, 2, -1);
    // Part of the message is gone by now, so a time-out must not be reported as one that can be
    // retried.
    if (r != 1) return r == FW_TIMEOUT ? FW_ERROR : r;
    m->has_sub = true;
    m->sub = vexif_get_u16(s);
    left -= 2;
  } else if (left == 1) {
    uint8_t s;
    // A length of 1 is too short for a subsystem id; the byte is read and dropped to keep the
    // stream in step.
    r = read_exact(fd, &s, 1, -1);
    if (r != 1) return r == FW_TIMEOUT ? FW_ERROR : r;
    left = 0;
  }
  size_t keep = std::min(left, sizeof(m->params));
  if (keep > 0) {
    r = read_exact(fd, m->params, keep, -1);
    if (r != 1) return r == FW_TIMEOUT ? FW_ERROR : r;
  }
  m->plen = keep;
  left -= keep;
  if (left > 0) m->truncated = true;
  // Parameters beyond the buffer are read and thrown away, or they would be taken for the next
  // header.
  while (left > 0) {
    uint8_t sink[512];
    size_t c = std::min(left, sizeof(sink));
    r = read_exact(fd, sink, c, -1);
    if (r != 1) return r == FW_TIMEOUT ? FW_ERROR : r;
    left -= c;
  }
  return 1;
}

int fw_tunnel_call(int fd, uint16_t id, const uint8_t *params, uint16_t n) {
  // The inner id and length take 4 of the 65533 bytes fw_send accepts, which leaves 65529.
  if (n > 65529 || (n > 0 && params == nullptr)) return -1;
  std::string body(4 + n, '\0');
  uint8_t *p = reinterpret_cast<uint8_t *>(body.data());
  vexif_put_u16(p, id);
  vexif_put_u16(p + 2, n);
  if (n > 0) std::memcpy(p + 4, params, n);
  return fw_send(fd, VEXIF_DTUN_METHOD_CALL, SUB_DTUN, p, body.size());
}

// On success *params points into m and is valid only as long as m is unchanged. On failure the
// outputs are not set.
bool fw_parse_signal(const fw_msg &m, uint16_t *id, const uint8_t **params, uint16_t *n) {
  if (m.id != VEXIF_DTUN_SIGNAL_EVT || m.plen < 4) return false;
  uint16_t len = vexif_get_u16(m.params + 2);
  // The inner length must fit what was kept: with plen 10 it may be at most 6.
  if (static_cast<size_t>(len) + 4 > m.plen) return false;
  *id = vexif_get_u16(m.params);
  *n = len;
  *params = m.params + 4;
  return true;
}

std::string fw_hex(const uint8_t *p, size_t n) {
  std::string s;
  char b[4];
  for (size_t i = 0; i < n; ++i) {
    // Only bytes after the first get a leading space: 0a ff prints as "0a ff".
    std::snprintf(b, sizeof(b), i ? " %02x" : "%02x", p[i]);
    s += b;
  }
  return s;
}

// "0a:ff" and "0aff" give the same two bytes. A separator may even split a pair, as "0 a" gives
// 0a. An odd number of digits fails, and *bytes may then hold the pairs read so far.
bool fw_parse_hex(const std::string &text, std::string *bytes) {
  bytes->clear();
  int hi = -1;
  for (char c : text) {
    if (c == ' ' || c == ':' || c == ',') continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) - 'a' + 10);
    // hi holds the first digit of a pair, and -1 between pairs.
    if (hi < 0) {
      hi = v;
    } else {
      bytes->push_back(static_cast<char>(hi << 4 | v));
      hi = -1;
    }
  }
  return hi < 0;
}

std::string fw_format_msg(const fw_msg &m) {
  char head[160];
  std::snprintf(head, sizeof(head), "MSG %s (0x%04x) sub %s len %u", dump_msg_id(m.id), m.id,
                m.has_sub ? vexif_sub_name(m.sub) : "-", m.len);
  std::string line = head;
  uint16_t id, n;
  const uint8_t *p;
  if ((m.id == VEXIF_REGISTER_SUBSYS_RSP || m.id == VEXIF_UNREGISTER_SUBSYS_RSP) && m.plen >= 2) {
    line += " status " + std::to_string(vexif_get_u16(m.params));
  } else if (fw_parse_signal(m, &id, &p, &n)) {
    char s[128];
    std::snprintf(s, sizeof(s), " SIGNAL %s (%u) len %u", dtun_id_name(id), id, n);
    line += s;
    if (n > 0) line += ": " + fw_hex(p, n);
    return line;
  }
  if (m.plen > 0) line += ": " + fw_hex(m.params, m.plen);
  if (m.truncated) line += " (truncated)";
  return line;
}

int fw_data_connect(int port) {
  return socket_local_client(port_name(port).c_str(), ANDROID_SOCKET_NAMESPACE_ABSTRACT, SOCK_STREAM);
}

int fw_data_listen(int port) {
  return socket_local_server(port_name(port).c_str(), ANDROID_SOCKET_NAMESPACE_ABSTRACT, SOCK_STREAM);
}

// A time-out and an error both return -1. The time limit covers the wait for a client, and an
// accept interrupted by a signal is repeated.
int fw_data_accept(int listen_fd, int timeout_ms) {
  bool to = false;
  if (!wait_readable(listen_fd, timeout_ms, &to)) return -1;
  int fd;
  do {
    fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}
