// fake_modem SOCKET RECORD: binds an AF_UNIX datagram socket at SOCKET and appends every
// datagram it receives to RECORD. A datagram that begins with "ATD" is answered
// "\r\nCONNECT\r\n"; after that every datagram is echoed to its sender. It ends on SIGTERM
// or when SOCKET is removed from under it (a test's tree going away).
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: fake_modem SOCKET RECORD\n");
    return 2;
  }
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  if (std::strlen(argv[1]) >= sizeof(a.sun_path)) {
    std::fprintf(stderr, "fake_modem: socket path too long\n");
    return 2;
  }
  std::strcpy(a.sun_path, argv[1]);
  ::unlink(argv[1]);
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0) {
    std::fprintf(stderr, "fake_modem: bind %s: %s\n", argv[1], std::strerror(errno));
    return 1;
  }
  const int rec = ::open(argv[2], O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (rec < 0) {
    std::fprintf(stderr, "fake_modem: %s: %s\n", argv[2], std::strerror(errno));
    return 1;
  }
  std::printf("fake_modem: ready on %s\n", argv[1]);
  std::fflush(stdout);
  bool connected = false;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, 1000);
    struct stat st;
    if (::stat(argv[1], &st) != 0) return 0;
    if (r <= 0) continue;
    unsigned char buf[4096];
    sockaddr_un from{};
    socklen_t flen = sizeof(from);
    const ssize_t n = ::recvfrom(fd, buf, sizeof(buf), 0, reinterpret_cast<sockaddr *>(&from), &flen);
    if (n <= 0) continue;
    if (::write(rec, buf, static_cast<size_t>(n)) != n) return 1;
    if (!connected && n >= 3 && std::memcmp(buf, "ATD", 3) == 0) {
      static const char kConnect[] = "\r\nCONNECT\r\n";
      ::sendto(fd, kConnect, sizeof(kConnect) - 1, 0, reinterpret_cast<sockaddr *>(&from), flen);
      connected = true;
    } else if (connected) {
      ::sendto(fd, buf, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr *>(&from), flen);
    }
  }
}
