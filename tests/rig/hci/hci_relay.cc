// Relay between a host and a btvirt controller socket.
//   hci_relay PORT UNIX_SOCKET
//     the daemon's HCI-over-TCP tunnel: listens on 127.0.0.1:PORT (0: a free port, printed as
//     "port N"), accepts one connection, strips the tunnel's 4-byte speed preamble (printed as
//     "speed N") and then copies bytes both ways until either side closes.
//   hci_relay --pty LINK UNIX_SOCKET [--filter NAME[:ARGS]]...
//     a pty in place of a socat bridge: LINK names its tty (printed as "pty LINK" once the
//     controller is connected); H4 packets are framed both ways and pass through the filters
//     (relay_filter_NAME.cc) in the order given. Ends when the controller socket closes.
//     With --control (first after UNIX_SOCKET) each line on standard input goes to the
//     filters (relay_filter.h, control()); a line none takes is reported.
//   hci_relay --filters      lists the filters built in
#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "relay_filter.h"

namespace {

bool read_exact(int fd, unsigned char *p, size_t n) {
  while (n > 0) {
    ssize_t r = read(fd, p, n);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

bool copy_once(int from, int to) {
  unsigned char buf[4096];
  ssize_t r = read(from, buf, sizeof(buf));
  if (r <= 0) return false;
  for (ssize_t done = 0; done < r;) {
    ssize_t w = write(to, buf + done, static_cast<size_t>(r - done));
    if (w <= 0) return false;
    done += w;
  }
  return true;
}


bool write_all(int fd, const uint8_t *p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

int connect_unix(const char *path) {
  int u = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un ua{};
  ua.sun_family = AF_UNIX;
  if (u < 0 || std::strlen(path) >= sizeof(ua.sun_path)) return -1;
  std::strcpy(ua.sun_path, path);
  if (connect(u, reinterpret_cast<sockaddr *>(&ua), sizeof(ua)) != 0) {
    std::perror("hci_relay: connect");
    close(u);
    return -1;
  }
  return u;
}

// One direction of the pty relay: bytes in, whole packets through the filter chain, out.
struct Direction {
  int from, to;
  bool host_bound;
  std::vector<uint8_t> buf;
};

using Filters = std::vector<std::unique_ptr<relay::RelayFilter>>;

// Packets through the filters from index first on, then out; false when the write fails.
bool run_chain(Direction &d, Filters &filters, size_t first, std::vector<relay::Packet> stage) {
  const relay::Clock::time_point now = relay::Clock::now();
  for (size_t i = first; i < filters.size(); ++i) {
    auto &f = filters[i];
    f->set_now(now);
    std::vector<relay::Packet> next;
    for (auto &p : stage) {
      if (d.host_bound)
        f->to_host(std::move(p), next);
      else
        f->to_controller(std::move(p), next);
    }
    stage.swap(next);
  }
  for (const auto &p : stage)
    if (!p.empty() && !write_all(d.to, p.data(), p.size())) return false;
  return true;
}

bool pump(Direction &d, Filters &filters) {
  uint8_t tmp[4096];
  ssize_t r = read(d.from, tmp, sizeof(tmp));
  if (r < 0 && errno == EINTR) return true;
  if (r <= 0) return false;
  d.buf.insert(d.buf.end(), tmp, tmp + r);
  size_t at = 0;
  while (at < d.buf.size()) {
    long len = relay::h4_packet_length(d.buf.data() + at, d.buf.size() - at);
    if (len < 0) {
      // Out of step: say so and skip the byte; the peer's own checks see the damage.
      std::printf("relay: %s byte 0x%02X is no H4 type, skipped\n",
                  d.host_bound ? "controller" : "host", d.buf[at]);
      std::fflush(stdout);
      ++at;
      continue;
    }
    if (len == 0 || d.buf.size() - at < static_cast<size_t>(len)) break;
    std::vector<relay::Packet> stage{relay::Packet(d.buf.begin() + static_cast<long>(at),
                                                   d.buf.begin() + static_cast<long>(at) + len)};
    at += static_cast<size_t>(len);
    if (!run_chain(d, filters, 0, std::move(stage))) return false;
  }
  d.buf.erase(d.buf.begin(), d.buf.begin() + static_cast<long>(at));
  return true;
}

// Whatever a filter lets go now goes on through the filters after it.
bool expire_due(Direction &to_host, Direction &to_ctrl, Filters &filters) {
  for (size_t i = 0; i < filters.size(); ++i) {
    const relay::Clock::time_point now = relay::Clock::now();
    if (filters[i]->due() > now) continue;
    filters[i]->set_now(now);
    std::vector<relay::Packet> h, c;
    filters[i]->expire(h, c);
    if (!run_chain(to_host, filters, i + 1, std::move(h)) || !run_chain(to_ctrl, filters, i + 1, std::move(c)))
      return false;
  }
  return true;
}

// Milliseconds until the first filter wants to act (rounded up), -1 for none.
int poll_timeout(const Filters &filters) {
  relay::Clock::time_point first = relay::Clock::time_point::max();
  for (const auto &f : filters) first = std::min(first, f->due());
  if (first == relay::Clock::time_point::max()) return -1;
  const auto left = first - relay::Clock::now();
  if (left <= relay::Clock::duration::zero()) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return ms > 60000 ? 60000 : static_cast<int>(ms);
}

// Control lines from standard input, each offered to the filters in order.
bool read_control(std::string &pending, Filters &filters) {
  char tmp[512];
  ssize_t r = read(STDIN_FILENO, tmp, sizeof(tmp));
  if (r < 0 && errno == EINTR) return true;
  if (r <= 0) return false;
  pending.append(tmp, static_cast<size_t>(r));
  for (size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
    std::string line = pending.substr(0, nl);
    pending.erase(0, nl + 1);
    if (line.empty()) continue;
    bool taken = false;
    for (auto &f : filters) {
      f->set_now(relay::Clock::now());
      if ((taken = f->control(line))) break;
    }
    if (!taken) {
      std::printf("relay: no filter takes \"%s\"\n", line.c_str());
      std::fflush(stdout);
    }
  }
  if (pending.size() > 4096) pending.clear();  // a line that never ends is not a command
  return true;
}

int run_pty(int argc, char **argv) {
  std::string link = argv[2];
  Filters filters;
  bool control = false;
  for (int i = 4; i < argc; ++i) {
    if (i == 4 && std::strcmp(argv[i], "--control") == 0) {
      control = true;
      continue;
    }
    if (std::strcmp(argv[i], "--filter") != 0 || i + 1 >= argc) {
      std::fprintf(stderr, "hci_relay: expected --filter NAME[:ARGS], got %s\n", argv[i]);
      return 2;
    }
    auto f = relay::make_filter(argv[++i], stdout);
    if (!f) {
      std::fprintf(stderr, "hci_relay: unknown filter or bad arguments: %s\n", argv[i]);
      return 2;
    }
    filters.push_back(std::move(f));
  }
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
    std::perror("hci_relay: openpty");
    return 1;
  }
  termios t{};
  tcgetattr(slave, &t);
  cfmakeraw(&t);
  tcsetattr(slave, TCSANOW, &t);
  // The slave stays open here too, so the master never reads EIO between the host's opens.
  std::string name = ptsname(master);
  int u = connect_unix(argv[3]);
  if (u < 0) return 1;
  unlink(link.c_str());
  if (symlink(name.c_str(), link.c_str()) != 0) {
    std::perror("hci_relay: symlink");
    return 1;
  }
  std::printf("pty %s\n", link.c_str());
  std::fflush(stdout);
  Direction to_ctrl{master, u, false, {}};
  Direction to_host{u, master, true, {}};
  std::string pending;
  for (;;) {
    pollfd p[3] = {{master, POLLIN, 0}, {u, POLLIN, 0}, {control ? STDIN_FILENO : -1, POLLIN, 0}};
    if (poll(p, 3, poll_timeout(filters)) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if ((p[0].revents & POLLIN) && !pump(to_ctrl, filters)) break;
    if ((p[1].revents & (POLLIN | POLLHUP)) && !pump(to_host, filters)) break;
    // The test's end of the control pipe closing ends control, not the relay.
    if ((p[2].revents & (POLLIN | POLLHUP)) && !read_control(pending, filters)) control = false;
    if (!expire_due(to_host, to_ctrl, filters)) break;
  }
  unlink(link.c_str());
  (void)slave;
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 2 && std::strcmp(argv[1], "--filters") == 0) {
    for (const auto &n : relay::filter_names()) std::printf("%s\n", n.c_str());
    return 0;
  }
  if (argc >= 4 && std::strcmp(argv[1], "--pty") == 0) return run_pty(argc, argv);
  if (argc != 3) {
    std::fprintf(stderr,
                 "usage: hci_relay PORT UNIX_SOCKET | hci_relay --pty LINK UNIX_SOCKET "
                 "[--control] [--filter NAME[:ARGS]]... | hci_relay --filters\n");
    return 2;
  }
  int ls = socket(AF_INET, SOCK_STREAM, 0);
  int on = 1;
  setsockopt(ls, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[1])));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(ls, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)) != 0 || listen(ls, 1) != 0) {
    std::perror("hci_relay: listen");
    return 1;
  }
  socklen_t l = sizeof(sa);
  getsockname(ls, reinterpret_cast<sockaddr *>(&sa), &l);
  std::printf("port %d\n", ntohs(sa.sin_port));
  std::fflush(stdout);
  int c = accept(ls, nullptr, nullptr);
  if (c < 0) return 1;
  unsigned char pre[4];
  if (!read_exact(c, pre, 4)) return 1;
  unsigned speed = pre[0] | (pre[1] << 8) | (pre[2] << 16) | (static_cast<unsigned>(pre[3]) << 24);
  std::printf("speed %u\n", speed);
  std::fflush(stdout);

  int u = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un ua{};
  ua.sun_family = AF_UNIX;
  if (std::strlen(argv[2]) >= sizeof(ua.sun_path)) return 1;
  std::strcpy(ua.sun_path, argv[2]);
  if (connect(u, reinterpret_cast<sockaddr *>(&ua), sizeof(ua)) != 0) {
    std::perror("hci_relay: connect");
    return 1;
  }
  for (;;) {
    pollfd p[2] = {{c, POLLIN, 0}, {u, POLLIN, 0}};
    if (poll(p, 2, -1) < 0) return 1;
    if ((p[0].revents & (POLLIN | POLLHUP)) && !copy_once(c, u)) break;
    if ((p[1].revents & (POLLIN | POLLHUP)) && !copy_once(u, c)) break;
  }
  return 0;
}
