/*
 * Builds the parameter bytes of the A2DP verbs, reads the AV event into printable fields and
 * copies PCM audio into a Unix socket. The reading and writing halves meet in one piece of shared
 * state, the path remembered from the last successful open event. So an open event has to be read
 * before last_pcm_path() gives write_pcm a usable path.
 */
#include "vexctl_av.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "dtun_ids.h"

namespace vexctl {

namespace {

// The address takes bytes 0 to 5, the event byte 6, the status byte 7 and the path bytes 8 to 39.
constexpr uint16_t kAvEventLen = 40;
std::string g_last_path;

const char *event_name(uint8_t e) {
  switch (e) {
    case 2: return "open";
    case 3: return "close";
    case 4: return "start";
    case 15: return "suspend";
    default: return "other";
  }
}

// Base 0 takes decimal, 0x hex and leading-zero octal, so "010" is 8. A leading minus is refused
// because strtoul would wrap "-1" to a huge value instead of failing.
bool parse_num(const std::string &s, uint32_t *out) {
  if (s.empty()) return false;
  char *end = nullptr;
  errno = 0;
  unsigned long v = std::strtoul(s.c_str(), &end, 0);
  if (errno != 0 || *end != '\0' || v > 0xFFFFFFFFul || s[0] == '-') return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

}  // namespace

const std::vector<Verb> &av_verbs() {
  static const std::vector<Verb> v = {
      {"av-open", DTUN_METHOD_AM_AV_OPEN, 1, "ADDR", "open an A2DP stream to the peer (AV_EVENT open)"},
      {"av-disc", DTUN_METHOD_AM_AV_DISC, 1, "ADDR", "stop and close the A2DP stream"},
      {"av-startstop", DTUN_METHOD_AM_AV_STARTSTOP, 1, "N", "0 start, 1 stop, 2 suspend the stream"},
  };
  return v;
}

bool is_av_method(uint16_t m) {
  return m == DTUN_METHOD_AM_AV_OPEN || m == DTUN_METHOD_AM_AV_DISC || m == DTUN_METHOD_AM_AV_STARTSTOP;
}

bool build_av_params(const Verb &v, const std::vector<std::string> &a, std::vector<uint8_t> *p, std::string *err) {
  p->clear();
  if (a.size() != 1) {
    *err = std::string(v.name) + " takes " + v.args;
    return false;
  }
  if (v.method == DTUN_METHOD_AM_AV_STARTSTOP) {
    uint32_t n = 0;
    if (!parse_num(a[0], &n)) {
      *err = std::string(v.name) + ": " + a[0] + " is no number";
      return false;
    }
    // Least significant byte first: 2 becomes 02 00 00 00.
    for (int i = 0; i < 4; ++i) p->push_back(static_cast<uint8_t>(n >> (8 * i)));
    return true;
  }
  uint8_t addr[6];
  if (!parse_addr(a[0], addr)) {
    *err = std::string(v.name) + ": " + a[0] + " is no address (11:22:33:44:55:66)";
    return false;
  }
  p->assign(addr, addr + 6);
  return true;
}

bool is_av_signal(uint16_t id) { return id == DTUN_SIG_AM_AV_EVENT; }

// A short event yields a single field whose value carries the whole message, and is_short is not
// set, because signal_line looks up the lengths of short signals in other tables.
Signal read_av_signal(uint16_t id, const uint8_t *p, size_t n) {
  Signal s;
  s.id = id;
  s.name = "AV_EVENT";
  if (n < kAvEventLen) {
    s.fields.push_back({"len", std::to_string(n) + " short (the layout has 40 bytes)", false});
    return s;
  }
  s.fields.push_back({"addr", addr_text(p), false});
  s.fields.push_back({"event", std::to_string(p[6]), false});
  s.fields.push_back({"what", event_name(p[6]), false});
  s.fields.push_back({"status", std::to_string(p[7]), false});
  s.fields.push_back({"path", printable(p + 8, 32), true});
  if (p[7] != 0) s.failed = "status";
  // Only an open with status 0 and a path replaces the remembered one, so a failed open or a close
  // leaves it as it was. The path may fill all 32 bytes without a terminator, hence the bounded
  // scan.
  if (p[6] == 2 && p[7] == 0 && p[8] != 0) {
    size_t len = 0;
    while (len < 32 && p[8 + len] != 0) ++len;
    g_last_path.assign(reinterpret_cast<const char *>(p + 8), len);
  }
  return s;
}

const std::string &last_pcm_path() { return g_last_path; }

// On failure *written still tells how many bytes reached the socket before the error.
int write_pcm(const std::string &file, const std::string &socket_path, size_t *written, std::string *err) {
  *written = 0;
  if (socket_path.empty()) {
    *err = "pcm: no open signal named a PCM socket yet (av-open first)";
    return -1;
  }
  const char *root = std::getenv("PLATFORM_ROOT");
  const std::string path = (root != nullptr && *root != '\0' ? std::string(root) : std::string()) + socket_path;
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  // The terminating NUL must fit too, so a path exactly as long as sun_path is refused.
  if (path.size() >= sizeof(sa.sun_path)) {
    *err = "pcm: socket path too long: " + path;
    return -1;
  }
  std::memcpy(sa.sun_path, path.c_str(), path.size() + 1);
  int in = file == "-" ? 0 : ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    *err = "pcm: " + file + ": " + std::strerror(errno);
    return -1;
  }
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The error text is taken before the closes below, which may change errno.
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)) != 0) {
    *err = "pcm: " + path + ": " + std::strerror(errno);
    if (fd >= 0) ::close(fd);
    if (in != 0) ::close(in);
    return -1;
  }
  char buf[4096];
  int rc = 0;
  for (;;) {
    ssize_t r = ::read(in, buf, sizeof(buf));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      *err = "pcm: reading " + file + ": " + std::strerror(errno);
      rc = -1;
      break;
    }
    if (r == 0) break;
    for (ssize_t done = 0; done < r;) {
      // MSG_NOSIGNAL turns a closed peer into an EPIPE error here instead of a SIGPIPE that would
      // end the process. A send may take only part of the buffer, so the loop goes on from done.
      ssize_t w = ::send(fd, buf + done, static_cast<size_t>(r - done), MSG_NOSIGNAL);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        *err = std::string("pcm: the daemon closed the socket: ") + std::strerror(errno);
        rc = -1;
        break;
      }
      done += w;
      *written += static_cast<size_t>(w);
    }
    // The break above leaves only the inner loop; this one stops the reading.
    if (rc != 0) break;
  }
  ::close(fd);
  if (in != 0) ::close(in);
  return rc;
}

}  // namespace vexctl
