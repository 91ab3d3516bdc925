#include "port_tcp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "port_api.h"
#include "port_int.h"
#include "shell_args.h"

namespace {

using shell::on_btu;

PortShellOut *g_out = nullptr;

// What one read of the socket takes, and how much the port may hand over before the socket
// has taken it: both bound what the relay holds.
constexpr size_t kUpChunk = 8192;
constexpr size_t kDownBound = 16384;

// One relay per port. `up` (socket to port) is filled by the relay thread only while empty and
// drained on the BTU task; `down` (port to socket) is filled on the BTU task up to kDownBound
// and drained by the thread. The mutex guards the hand-over and the flags.
struct Relay {
  std::mutex mu;
  bool active = false;
  int lfd = -1, fd = -1, wake = -1;
  std::vector<uint8_t> up, down;
  uint64_t to_port = 0, to_tcp = 0;
  bool tcp_eof = false;      // the socket's peer closed
  bool port_closed = false;  // the port is gone (its peer closed, or we closed it)
  bool down_stopped = false; // the BTU task stopped reading the port: `down` was full
  bool tx_busy = false;      // written to the port, TX_EMPTY not yet seen
  bool writing = false, again = false;  // a PORT_WriteData in progress (events come from inside)
};
std::array<Relay, MAX_RFC_PORTS + 1> g_relay;

// Called without the mutex held; the thread closes the descriptor under it.
void wake(Relay &r) {
  const uint64_t one = 1;
  std::lock_guard<std::mutex> l(r.mu);
  if (r.wake >= 0 && ::write(r.wake, &one, sizeof(one)) < 0) {
    // The counter is full only if the thread stopped reading it: nothing to do.
  }
}

// Everything the port holds, up to the bound; on the BTU task.
void pull_port(UINT16 h) {
  Relay &r = g_relay[h];
  char buf[4096];
  bool got = false;
  for (;;) {
    size_t room;
    {
      std::lock_guard<std::mutex> l(r.mu);
      if (!r.active || r.port_closed) return;
      room = kDownBound - r.down.size();
      r.down_stopped = room == 0;
    }
    if (room == 0) break;
    UINT16 n = 0;
    const UINT16 ask = static_cast<UINT16>(room < sizeof(buf) ? room : sizeof(buf));
    if (PORT_ReadData(h, buf, ask, &n) != PORT_SUCCESS || n == 0) break;
    std::lock_guard<std::mutex> l(r.mu);
    r.down.insert(r.down.end(), buf, buf + n);
    got = true;
  }
  if (got) wake(r);
}

void close_port_when_done(UINT16 h, Relay &r) {
  bool close = false;
  {
    std::lock_guard<std::mutex> l(r.mu);
    close = r.tcp_eof && r.up.empty() && !r.tx_busy && !r.port_closed;
    if (close) r.port_closed = true;
  }
  if (!close) return;
  const int rc = RFCOMM_RemoveConnection(h);
  g_out("port tcp port closed handle=%u result=%d", h, rc);
  wake(r);
}

// Writes what the socket gave to the port as far as the port takes it; on the BTU task. The
// rest goes on FLOW_ON or TX_EMPTY.
void push_port(UINT16 h) {
  Relay &r = g_relay[h];
  if (r.writing) {
    r.again = true;  // an event from inside PORT_WriteData: the outer call goes round again
    return;
  }
  r.writing = true;
  bool emptied = false;
  do {
    r.again = false;
    for (;;) {
      {
        std::lock_guard<std::mutex> l(r.mu);
        if (!r.active || r.port_closed || r.up.empty()) break;
      }
      // The thread leaves `up` alone while it is not empty. Busy before the write: the port
      // may report TX_EMPTY from inside it.
      {
        std::lock_guard<std::mutex> l(r.mu);
        r.tx_busy = true;
      }
      UINT16 n = 0;
      const UINT16 len = static_cast<UINT16>(r.up.size() < 0xFFFF ? r.up.size() : 0xFFFF);
      const int rc = PORT_WriteData(h, reinterpret_cast<char *>(r.up.data()), len, &n);
      std::lock_guard<std::mutex> l(r.mu);
      if (rc != PORT_SUCCESS) {
        g_out("port tcp write failed handle=%u result=%d", h, rc);
        r.up.clear();
        r.port_closed = true;
        emptied = true;
        break;
      }
      if (n == 0) break;
      r.up.erase(r.up.begin(), r.up.begin() + n);
      r.to_port += n;
      if (r.up.empty()) emptied = true;
    }
  } while (r.again);
  r.writing = false;
  if (emptied) wake(r);
  close_port_when_done(h, r);
}

void tcp_ev(UINT32 e, UINT16 h) {
  Relay &r = g_relay[h];
  if (e & PORT_EV_CONNECT_FAILED) {
    {
      std::lock_guard<std::mutex> l(r.mu);
      if (r.port_closed) return;
      r.port_closed = true;
    }
    g_out("port tcp port closed handle=%u", h);
    wake(r);
    return;
  }
  if (e & PORT_EV_TX_EMPTY) {
    std::lock_guard<std::mutex> l(r.mu);
    r.tx_busy = false;
  }
  if (e & PORT_EV_RX_DATA) pull_port(h);
  if (e & (PORT_EV_FLOW_ON | PORT_EV_TX_EMPTY)) push_port(h);
}

void set_nonblock(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// The relay thread: accepts (listening), then moves bytes both ways until one side is done.
void run(UINT16 h) {
  Relay &r = g_relay[h];
  uint8_t buf[kUpChunk];
  for (;;) {
    pollfd fds[2] = {{r.wake, POLLIN, 0}, {-1, 0, 0}};
    bool port_closed, down_empty;
    {
      std::lock_guard<std::mutex> l(r.mu);
      port_closed = r.port_closed;
      down_empty = r.down.empty();
      if (r.fd < 0) {
        fds[1] = {r.lfd, POLLIN, 0};
      } else {
        short ev = 0;
        if (r.up.empty() && !r.tcp_eof && !r.port_closed) ev |= POLLIN;
        if (!r.down.empty()) ev |= POLLOUT;
        // Nothing wanted from the socket now: left out, so that a hang-up does not spin the loop.
        fds[1] = {ev ? r.fd : -1, ev, 0};
      }
    }
    // Done once the port is gone and what it gave has reached the socket (or the socket is gone).
    if (port_closed && (down_empty || r.fd < 0)) break;
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents & POLLIN) {
      uint64_t v;
      if (::read(r.wake, &v, sizeof(v)) < 0) {
        // Spurious: the next poll tells.
      }
    }
    if (r.fd < 0) {
      if (!(fds[1].revents & POLLIN)) continue;
      const int c = ::accept(r.lfd, nullptr, nullptr);
      if (c < 0) continue;
      set_nonblock(c);
      {
        std::lock_guard<std::mutex> l(r.mu);
        r.fd = c;
      }
      ::close(r.lfd);
      r.lfd = -1;
      g_out("port tcp accepted handle=%u", h);
      on_btu([h] { pull_port(h); });  // what the port held before the client came
      continue;
    }
    if (fds[1].revents & (POLLOUT | POLLERR | POLLHUP)) {
      bool resume = false;
      bool failed = false;
      {
        std::lock_guard<std::mutex> l(r.mu);
        if (!r.down.empty()) {
          const ssize_t n = ::send(r.fd, r.down.data(), r.down.size(), MSG_NOSIGNAL);
          if (n > 0) {
            r.down.erase(r.down.begin(), r.down.begin() + n);
            r.to_tcp += static_cast<uint64_t>(n);
            resume = r.down_stopped;
          } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            failed = true;  // the socket's peer is gone: what the port sends has nowhere to go
            r.down.clear();
          }
        }
      }
      if (failed) {
        g_out("port tcp send failed handle=%u errno=%d", h, errno);
        std::lock_guard<std::mutex> l(r.mu);
        r.tcp_eof = true;
      }
      if (resume) on_btu([h] { pull_port(h); });
      if (failed) on_btu([h] { push_port(h); });
    }
    if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
      bool can_read;
      {
        std::lock_guard<std::mutex> l(r.mu);
        can_read = r.up.empty() && !r.tcp_eof && !r.port_closed;
      }
      if (!can_read) continue;
      const ssize_t n = ::recv(r.fd, buf, sizeof(buf), 0);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
      {
        std::lock_guard<std::mutex> l(r.mu);
        if (n > 0) r.up.assign(buf, buf + n);
        else r.tcp_eof = true;
      }
      if (n <= 0) g_out("port tcp eof handle=%u", h);
      on_btu([h] { push_port(h); });
    }
  }
  std::lock_guard<std::mutex> l(r.mu);
  g_out("port tcp closed handle=%u to_port=%llu to_tcp=%llu", h, static_cast<unsigned long long>(r.to_port),
        static_cast<unsigned long long>(r.to_tcp));
  for (int *fd : {&r.fd, &r.lfd, &r.wake}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
  r.up.clear();
  r.down.clear();
  r.active = false;
}

int open_socket(bool listen, unsigned port, unsigned *bound) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -errno;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  const int rc = listen ? ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a))
                        : ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a));
  if (rc != 0 || (listen && ::listen(fd, 1) != 0)) {
    const int e = errno;
    ::close(fd);
    return -e;
  }
  socklen_t len = sizeof(a);
  ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
  *bound = listen ? ntohs(a.sin_port) : port;
  return fd;
}

}  // namespace

bool port_tcp_command(std::istringstream &in, PortShellOut *out) {
  g_out = out;
  unsigned v = 0, port = 0;
  std::string mode;
  if (!(in >> v) || v == 0 || v > MAX_RFC_PORTS) {
    out("error port bad handle");
    return true;
  }
  if (!(in >> mode >> port) || (mode != "listen" && mode != "connect") || port > 0xFFFF ||
      (mode == "connect" && port == 0)) {
    out("error port tcp wants listen|connect PORT");
    return true;
  }
  const UINT16 h = static_cast<UINT16>(v);
  Relay &r = g_relay[h];
  {
    std::lock_guard<std::mutex> l(r.mu);
    if (r.active) {
      out("error port tcp busy handle=%u", h);
      return true;
    }
  }
  unsigned bound = 0;
  const int fd = open_socket(mode == "listen", port, &bound);
  if (fd < 0) {
    out("port tcp handle=%u result=%d port=%u", h, -fd, port);
    return true;
  }
  const int wfd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  int rc = 0;
  on_btu([&] {
    std::lock_guard<std::mutex> l(r.mu);
    r.active = true;
    r.lfd = mode == "listen" ? fd : -1;
    r.fd = mode == "listen" ? -1 : fd;
    r.wake = wfd;
    r.up.clear();
    r.down.clear();
    r.to_port = r.to_tcp = 0;
    r.tcp_eof = r.port_closed = r.down_stopped = r.tx_busy = r.writing = r.again = false;
    rc = PORT_SetEventCallback(h, tcp_ev);
    if (rc == PORT_SUCCESS) rc = PORT_SetEventMask(h, PORT_MASK_ALL);
    if (rc != PORT_SUCCESS) r.active = false;
  });
  if (rc != PORT_SUCCESS) {
    ::close(fd);
    ::close(wfd);
    out("port tcp handle=%u result=%d port=%u", h, rc, bound);
    return true;
  }
  if (mode == "connect") set_nonblock(fd);
  out("port tcp handle=%u result=0 port=%u", h, bound);
  out(mode == "listen" ? "port tcp listening handle=%u port=%u" : "port tcp connected handle=%u port=%u", h, bound);
  std::thread(run, h).detach();
  if (mode == "connect") on_btu([h] { pull_port(h); });  // what the port held already
  return true;
}
