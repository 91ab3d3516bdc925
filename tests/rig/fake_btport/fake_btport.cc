// fake_btport NODE RECORD: stands for the kernel's serial port driver behind NODE.
// NODE becomes a Unix stream socket (the node's data) and NODE.ctl a packet socket (the
// driver's event records and the daemon's answers). Once both are connected it writes
// "from-driver\r\n" as data. A line "event TYPE BITS" on standard input raises the record
// {TYPE, BITS}; as the driver does, it keeps one event outstanding: the next is sent only
// after the daemon answered the last one ("fake_btport: answer TYPE HEX" on standard output
// and a hex line in RECORD.answers). Data from the daemon is appended to RECORD. It ends on
// SIGTERM or when NODE is removed from under it.
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <sstream>
#include <string>
#include <utility>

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
  if (argc != 3) {
    std::fprintf(stderr, "usage: fake_btport NODE RECORD\n");
    return 2;
  }
  const std::string node = argv[1], rec = argv[2];
  const int ld = serve(node, SOCK_STREAM), lc = serve(node + ".ctl", SOCK_SEQPACKET);
  if (ld < 0 || lc < 0) {
    std::fprintf(stderr, "fake_btport: cannot serve %s: %s\n", node.c_str(), std::strerror(errno));
    return 1;
  }
  std::printf("fake_btport: ready on %s\n", node.c_str());
  std::fflush(stdout);
  int data = -1, ctl = -1, in = 0;
  bool greeted = false;
  std::deque<std::pair<unsigned, unsigned>> events;  // raised, not yet sent
  long outstanding = -1;                             // the type sent and not answered
  std::string typed;
  for (;;) {
    pollfd p[5] = {{ld, POLLIN, 0}, {lc, POLLIN, 0}, {data, POLLIN, 0}, {ctl, POLLIN, 0}, {in, POLLIN, 0}};
    const int r = ::poll(p, 5, 1000);
    struct stat st;
    if (::stat(node.c_str(), &st) != 0) return 0;
    if (r <= 0) continue;
    if ((p[0].revents & POLLIN) && data < 0) data = ::accept(ld, nullptr, nullptr);
    if ((p[1].revents & POLLIN) && ctl < 0) ctl = ::accept(lc, nullptr, nullptr);
    if (!greeted && data >= 0 && ctl >= 0) {
      static const char kLine[] = "from-driver\r\n";
      if (::write(data, kLine, sizeof(kLine) - 1) < 0) return 1;
      greeted = true;
      std::printf("fake_btport: connected\n");
      std::fflush(stdout);
    }
    unsigned char buf[4096];
    if (in >= 0 && (p[4].revents & (POLLIN | POLLHUP))) {
      const ssize_t n = ::read(in, buf, sizeof(buf));
      if (n <= 0) {
        in = -1;  // no more commands; keep serving the node
      } else {
        typed.append(reinterpret_cast<const char *>(buf), static_cast<size_t>(n));
        for (size_t nl; (nl = typed.find('\n')) != std::string::npos; typed.erase(0, nl + 1)) {
          std::istringstream ls(typed.substr(0, nl));
          std::string verb, t, b;
          if (ls >> verb >> t >> b && verb == "event")
            events.emplace_back(static_cast<unsigned>(std::strtoul(t.c_str(), nullptr, 0)),
                                static_cast<unsigned>(std::strtoul(b.c_str(), nullptr, 0)) & 0xFFFF);
          else
            std::fprintf(stderr, "fake_btport: unknown command\n");
        }
      }
    }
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
      std::printf("fake_btport: answer %ld %s\n", outstanding, line.c_str());
      std::fflush(stdout);
      outstanding = -1;
      line += "\n";
      if (!append(rec + ".answers", line.data(), line.size())) return 1;
    }
    if (outstanding < 0 && ctl >= 0 && greeted && !events.empty()) {
      const auto [type, bits] = events.front();
      events.pop_front();
      const unsigned char ev[6] = {static_cast<unsigned char>(type),       static_cast<unsigned char>(type >> 8),
                                   static_cast<unsigned char>(type >> 16), static_cast<unsigned char>(type >> 24),
                                   static_cast<unsigned char>(bits),       static_cast<unsigned char>(bits >> 8)};
      if (::send(ctl, ev, sizeof(ev), MSG_NOSIGNAL) < 0) return 1;
      outstanding = type;
      std::printf("fake_btport: event %u sent\n", type);
      std::fflush(stdout);
    }
  }
}
