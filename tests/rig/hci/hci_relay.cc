// Relay between the daemon's HCI-over-TCP tunnel and a btvirt controller socket: listens
// on 127.0.0.1:PORT, accepts one connection, strips the tunnel's 4-byte speed preamble
// (printed as "speed N") and then copies bytes both ways until either side closes.
//   hci_relay PORT UNIX_SOCKET      (PORT 0: a free port, printed as "port N")
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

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

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: hci_relay PORT UNIX_SOCKET\n");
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
