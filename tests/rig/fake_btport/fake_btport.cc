// fake_btport NODE RECORD BITS: stands for the kernel's serial port driver behind NODE.
// NODE becomes a Unix stream socket (the node's data) and NODE.ctl a packet socket (the
// driver's event records and the daemon's answers). Once both are connected it writes
// "from-driver\r\n" as data and sends the event record {5, BITS} (the local side changed its
// modem lines), again at each idle second until it is answered (a record that came before
// the daemon asked for the signal raises none). Data from the daemon is appended to RECORD, each answer to RECORD.answers as
// a hex line. It ends on SIGTERM or when NODE is removed from under it.
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int serve(const std::string &path, int type) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  if (path.size() >= sizeof(a.sun_path)) return -1;
  std::memcpy(a.sun_path, path.data(), path.size());
  ::unlink(path.c_str());
  const int fd = ::socket(AF_UNIX, type, 0);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0 || ::listen(fd, 1) != 0) return -1;
  return fd;
}

bool append(const std::string &path, const void *p, size_t n) {
  FILE *f = std::fopen(path.c_str(), "ab");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(p, 1, n, f) == n;
  std::fclose(f);
  return ok;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: fake_btport NODE RECORD BITS\n");
    return 2;
  }
  const std::string node = argv[1], rec = argv[2];
  const unsigned bits = static_cast<unsigned>(std::strtoul(argv[3], nullptr, 0)) & 0xFFFF;
  const int ld = serve(node, SOCK_STREAM), lc = serve(node + ".ctl", SOCK_SEQPACKET);
  if (ld < 0 || lc < 0) {
    std::fprintf(stderr, "fake_btport: cannot serve %s: %s\n", node.c_str(), std::strerror(errno));
    return 1;
  }
  std::printf("fake_btport: ready on %s\n", node.c_str());
  std::fflush(stdout);
  int data = -1, ctl = -1;
  bool sent = false, answered = false;
  const unsigned char ev[6] = {5, 0, 0, 0, static_cast<unsigned char>(bits), static_cast<unsigned char>(bits >> 8)};
  for (;;) {
    pollfd p[4] = {{ld, POLLIN, 0}, {lc, POLLIN, 0}, {data, POLLIN, 0}, {ctl, POLLIN, 0}};
    const int r = ::poll(p, 4, 1000);
    struct stat st;
    if (::stat(node.c_str(), &st) != 0) return 0;
    if (r == 0 && sent && !answered && ctl >= 0) ::send(ctl, ev, sizeof(ev), MSG_NOSIGNAL);
    if (r <= 0) continue;
    if ((p[0].revents & POLLIN) && data < 0) data = ::accept(ld, nullptr, nullptr);
    if ((p[1].revents & POLLIN) && ctl < 0) ctl = ::accept(lc, nullptr, nullptr);
    if (!sent && data >= 0 && ctl >= 0) {
      static const char kLine[] = "from-driver\r\n";
      if (::write(data, kLine, sizeof(kLine) - 1) < 0) return 1;
      if (::send(ctl, ev, sizeof(ev), MSG_NOSIGNAL) < 0) return 1;
      sent = true;
    }
    unsigned char buf[4096];
    if (data >= 0 && (p[2].revents & (POLLIN | POLLHUP))) {
      const ssize_t n = ::read(data, buf, sizeof(buf));
      if (n <= 0) {
        ::close(data);
        data = -1;
      } else if (!append(rec, buf, static_cast<size_t>(n))) {
        return 1;
      }
    }
    if (ctl >= 0 && (p[3].revents & (POLLIN | POLLHUP))) {
      const ssize_t n = ::recv(ctl, buf, sizeof(buf), 0);
      if (n <= 0) {
        ::close(ctl);
        ctl = -1;
        continue;
      }
      std::string line;
      char h[3];
      for (ssize_t i = 0; i < n; ++i) {
        std::snprintf(h, sizeof(h), "%02X", buf[i]);
        line += h;
      }
      line += "\n";
      answered = true;
      if (!append(rec + ".answers", line.data(), line.size())) return 1;
    }
  }
}
