// vexctl: a command-line framework client of vexd's socket protocol.
//
// Commands run in the order given; see usage().
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "dtun_ids.h"
#include "fw_client.h"
#include "vexif_msg.h"

namespace {

constexpr int kExitUsage = 2;
constexpr int kExitRefused = 3;
constexpr int kExitLost = 4;
constexpr int kExitTimeout = 5;

void usage(FILE *out = stderr) {
  std::fprintf(out,
               "usage: vexctl [-t MS] COMMAND [ARGS]... [COMMAND [ARGS]...]...\n"
               "  attach SUB            connect and register to subsystem SUB (name or id)\n"
               "  unregister SUB        ask to unregister SUB on the control connection\n"
               "  send MSG [HEX]...     send control message MSG (name or number) with HEX parameters\n"
               "  sub SUB               subsystem field of the following sends (default: the attached one)\n"
               "  raw HEX...            send bytes as they are on the control connection\n"
               "  call METHOD [HEX]...  tunnel method call (id or name) with HEX parameters\n"
               "  wait MSG [N]          print messages until MSG (name, number or 'any') came N times\n"
               "  monitor               print every message until the connection ends\n"
               "  data-connect PORT     connect to the daemon's data listener PORT (or SUB:SUBPORT)\n"
               "  data-listen PORT      listen on PORT (or SUB:SUBPORT) and accept the daemon's connection\n"
               "                        (data commands move bytes between the channel and stdin/stdout;\n"
               "                        SIGUSR1 pauses and resumes reading the channel)\n"
               "  -t MS                 time-out of the following waits (default: none)\n"
               "HEX may be one word or several (11223344 or 11 22 33 44); it ends at the next\n"
               "command word. vexctl talks to vexd's framework socket (abstract name\n"
               "zelk.bt.vexif.9000) in the current network namespace.\n"
               "exit: 0 done, 2 usage, 3 registration refused, 4 connection lost, 5 time-out\n");
}

bool is_command(const char *s) {
  static constexpr const char *kCommands[] = {"attach", "unregister", "send", "sub", "raw",
                                              "call", "wait", "monitor", "data-connect",
                                              "data-listen", "-t"};
  for (const char *c : kCommands)
    if (std::strcmp(s, c) == 0) return true;
  return false;
}

// Takes the hex words after argv[*i]: every following argument that is hex and no
// command word, joined. FALSE when a word looks like neither (a typing error).
bool take_hex(int argc, char **argv, int *i, std::string *bytes) {
  bytes->clear();
  while (*i + 1 < argc && !is_command(argv[*i + 1])) {
    std::string part;
    if (!fw_parse_hex(argv[*i + 1], &part)) {
      std::fprintf(stderr, "vexctl: %s is neither hex nor a command\n", argv[*i + 1]);
      return false;
    }
    *bytes += part;
    ++*i;
  }
  return true;
}

int ctrl_fd = -1;
int attached_sub = -1;
int send_sub = -1;
int timeout_ms = -1;
volatile sig_atomic_t read_paused = 0;
std::unique_ptr<fw_msg> msg(new fw_msg);

void on_usr1(int) { read_paused = !read_paused; }

// *v is set only when s is a whole number: a word after `wait` is the next verb, not a count.
bool parse_num(const char *s, long *v) {
  char *end = nullptr;
  errno = 0;
  long n = std::strtol(s, &end, 0);
  if (errno != 0 || end == s || *end != '\0') return false;
  *v = n;
  return true;
}

std::string sub_label(int sub) {
  return sub <= VEXIF_SUBSYSTEM_MAX ? vexif_sub_name(sub) : std::to_string(sub);
}

int parse_msg_id(const char *s) {
  long v;
  if (parse_num(s, &v)) return (v >= 0 && v <= 0xFFFF) ? static_cast<int>(v) : -1;
  uint16_t id = vexif_msg_id_by_name(s);
  return id != 0 ? id : -1;
}

int parse_port(const char *s) {
  long v;
  if (parse_num(s, &v)) return (v > 0 && v < 65536) ? static_cast<int>(v) : -1;
  const char *colon = std::strchr(s, ':');
  if (colon == nullptr) return -1;
  std::string sub(s, colon - s);
  int id = vexif_sub_by_name(sub.c_str());
  if (id < 0 || !parse_num(colon + 1, &v) || v < 0) return -1;
  int base = vexif_port_base(id);
  return base == VEXIF_PORT_INVALID ? -1 : base + static_cast<int>(v);
}

void print_msg(FILE *out, const fw_msg &m) {
  std::fprintf(out, "RX %s\n", fw_format_msg(m).c_str());
  std::fflush(out);
}

// Reads messages until want (or any, when want < 0) came count times.
int cmd_wait(int want, long count) {
  if (ctrl_fd < 0) return kExitUsage;
  long seen = 0;
  while (seen < count) {
    int r = fw_read_msg(ctrl_fd, msg.get(), timeout_ms);
    if (r == FW_TIMEOUT) {
      std::fprintf(stderr, "vexctl: time-out\n");
      return kExitTimeout;
    }
    if (r != 1) {
      std::printf("CLOSED control connection ended\n");
      std::fflush(stdout);
      return kExitLost;
    }
    print_msg(stdout, *msg);
    if (want < 0 || msg->id == want) ++seen;
  }
  return 0;
}

bool write_all_fd(int fd, const char *p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Moves bytes between stdin/stdout and the data channel until the channel ends.
int pump(int dfd) {
  ::fcntl(dfd, F_SETFL, ::fcntl(dfd, F_GETFL) | O_NONBLOCK);
  std::vector<char> out_buf(1 << 16);
  size_t out_len = 0, out_off = 0;
  bool in_eof = false, wr_shut = false;
  std::vector<char> rx(1 << 16);
  for (;;) {
    pollfd p[3];
    int n = 0;
    int i_in = -1, i_d = -1, i_c = -1;
    if (!in_eof && out_len == 0) {
      p[n] = {STDIN_FILENO, POLLIN, 0};
      i_in = n++;
    }
    short dev = 0;
    if (!read_paused) dev |= POLLIN;
    if (out_len > 0) dev |= POLLOUT;
    p[n] = {dfd, dev, 0};
    i_d = n++;
    if (ctrl_fd >= 0) {
      p[n] = {ctrl_fd, POLLIN, 0};
      i_c = n++;
    }
    int r = ::poll(p, n, -1);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return 1;
    if (i_in >= 0 && (p[i_in].revents & (POLLIN | POLLHUP | POLLERR))) {
      ssize_t got = ::read(STDIN_FILENO, out_buf.data(), out_buf.size());
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        in_eof = true;
      } else {
        out_len = static_cast<size_t>(got);
        out_off = 0;
      }
    }
    if (out_len > 0 && (p[i_d].revents & POLLOUT)) {
      ssize_t w = ::send(dfd, out_buf.data() + out_off, out_len, MSG_NOSIGNAL);
      if (w > 0) {
        out_off += static_cast<size_t>(w);
        out_len -= static_cast<size_t>(w);
      } else if (w < 0 && errno != EAGAIN && errno != EINTR) {
        std::fprintf(stderr, "vexctl: data channel send failed: %s\n", std::strerror(errno));
        return kExitLost;
      }
    }
    if (in_eof && out_len == 0 && !wr_shut) {
      ::shutdown(dfd, SHUT_WR);
      wr_shut = true;
    }
    if (!read_paused && (p[i_d].revents & (POLLIN | POLLHUP | POLLERR))) {
      ssize_t got = ::recv(dfd, rx.data(), rx.size(), 0);
      if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
        std::fprintf(stderr, "DATA channel closed\n");
        return 0;
      }
      if (got > 0 && !write_all_fd(STDOUT_FILENO, rx.data(), static_cast<size_t>(got))) return 1;
    }
    if (i_c >= 0 && (p[i_c].revents & (POLLIN | POLLHUP | POLLERR))) {
      int rr = fw_read_msg(ctrl_fd, msg.get(), -1);
      if (rr != 1) {
        std::fprintf(stderr, "CLOSED control connection ended\n");
        return kExitLost;
      }
      print_msg(stderr, *msg);
    }
  }
}

}  // namespace

int main(int argc, char **argv) {
  std::signal(SIGPIPE, SIG_IGN);
  struct sigaction sa {};
  sa.sa_handler = on_usr1;
  sigaction(SIGUSR1, &sa, nullptr);
  if (argc < 2) {
    usage();
    return kExitUsage;
  }
  if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
    usage(stdout);
    return 0;
  }
  for (int i = 1; i < argc; ++i) {
    std::string cmd = argv[i];
    auto need = [&](int n) {
      if (i + n >= argc) {
        std::fprintf(stderr, "vexctl: %s needs %d argument(s)\n", cmd.c_str(), n);
        usage();
        std::exit(kExitUsage);
      }
    };
    if (cmd == "-t") {
      need(1);
      long v;
      if (!parse_num(argv[++i], &v)) return kExitUsage;
      timeout_ms = static_cast<int>(v);
    } else if (cmd == "attach") {
      need(1);
      int sub = vexif_sub_by_name(argv[++i]);
      long v;
      if (sub < 0 && parse_num(argv[i], &v) && v >= 0 && v <= 0xFFFF) sub = static_cast<int>(v);
      if (sub < 0) {
        std::fprintf(stderr, "vexctl: unknown subsystem %s\n", argv[i]);
        return kExitUsage;
      }
      if (ctrl_fd >= 0) ::close(ctrl_fd);
      ctrl_fd = fw_ctrl_connect();
      if (ctrl_fd < 0) {
        std::printf("REGISTER %s failed: cannot connect (%s)\n", sub_label(sub).c_str(), std::strerror(errno));
        return kExitLost;
      }
      uint16_t status = 0;
      if (fw_register(ctrl_fd, static_cast<uint16_t>(sub), &status, timeout_ms) != 0) {
        std::printf("REGISTER %s refused: connection closed without reply\n", sub_label(sub).c_str());
        return kExitRefused;
      }
      std::printf("REGISTER %s status %u\n", sub_label(sub).c_str(), status);
      std::fflush(stdout);
      if (status != 0) return kExitRefused;
      attached_sub = sub;
    } else if (cmd == "unregister") {
      need(1);
      int sub = vexif_sub_by_name(argv[++i]);
      long v;
      if (sub < 0 && parse_num(argv[i], &v) && v >= 0 && v <= 0xFFFF) sub = static_cast<int>(v);
      if (ctrl_fd < 0 || sub < 0) return kExitUsage;
      uint16_t status = 0;
      if (fw_unregister(ctrl_fd, static_cast<uint16_t>(sub), &status, timeout_ms) != 0) {
        std::printf("CLOSED control connection ended\n");
        return kExitLost;
      }
      std::printf("UNREGISTER %s status %u\n", sub_label(sub).c_str(), status);
      std::fflush(stdout);
    } else if (cmd == "sub") {
      need(1);
      send_sub = vexif_sub_by_name(argv[++i]);
      if (send_sub < 0) return kExitUsage;
    } else if (cmd == "send") {
      need(1);
      int id = parse_msg_id(argv[++i]);
      if (id < 0) {
        std::fprintf(stderr, "vexctl: unknown message %s\n", argv[i]);
        return kExitUsage;
      }
      std::string bytes;
      if (!take_hex(argc, argv, &i, &bytes)) return kExitUsage;
      int sub = send_sub >= 0 ? send_sub : attached_sub;
      if (ctrl_fd < 0 || sub < 0) {
        std::fprintf(stderr, "vexctl: send needs an attach before it\n");
        return kExitUsage;
      }
      if (fw_send(ctrl_fd, static_cast<uint16_t>(id), static_cast<uint16_t>(sub),
                  reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()) != 0)
        return kExitLost;
    } else if (cmd == "raw") {
      need(1);
      std::string bytes;
      if (!take_hex(argc, argv, &i, &bytes)) return kExitUsage;
      if (ctrl_fd < 0) {
        std::fprintf(stderr, "vexctl: raw needs an attach before it\n");
        return kExitUsage;
      }
      if (fw_send_raw(ctrl_fd, reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()) != 0)
        return kExitLost;
    } else if (cmd == "call") {
      need(1);
      long v;
      int id = parse_num(argv[++i], &v) ? static_cast<int>(v) : dtun_id_by_name(argv[i]);
      if (id < 0 || id > 0xFFFF) {
        std::fprintf(stderr, "vexctl: unknown method %s\n", argv[i]);
        return kExitUsage;
      }
      std::string bytes;
      if (!take_hex(argc, argv, &i, &bytes)) return kExitUsage;
      if (ctrl_fd < 0) {
        std::fprintf(stderr, "vexctl: call needs an attach before it\n");
        return kExitUsage;
      }
      if (fw_tunnel_call(ctrl_fd, static_cast<uint16_t>(id), reinterpret_cast<const uint8_t *>(bytes.data()),
                         static_cast<uint16_t>(bytes.size())) != 0)
        return kExitLost;
    } else if (cmd == "wait") {
      need(1);
      std::string what = argv[++i];
      int id = what == "any" ? -1 : parse_msg_id(what.c_str());
      if (what != "any" && id < 0) return kExitUsage;
      long count = 1;
      if (i + 1 < argc && parse_num(argv[i + 1], &count)) ++i;
      int r = cmd_wait(id, count);
      if (r != 0) return r;
    } else if (cmd == "monitor") {
      return cmd_wait(-2, 1L << 62);
    } else if (cmd == "data-connect" || cmd == "data-listen") {
      need(1);
      int port = parse_port(argv[++i]);
      if (port < 0) return kExitUsage;
      int dfd;
      if (cmd == "data-connect") {
        dfd = fw_data_connect(port);
        if (dfd < 0) {
          std::fprintf(stderr, "vexctl: connect to port %d failed: %s\n", port, std::strerror(errno));
          return 1;
        }
      } else {
        int lfd = fw_data_listen(port);
        if (lfd < 0) {
          std::fprintf(stderr, "vexctl: listen on port %d failed: %s\n", port, std::strerror(errno));
          return 1;
        }
        std::fprintf(stderr, "LISTENING %d\n", port);
        dfd = fw_data_accept(lfd, timeout_ms);
        ::close(lfd);
        if (dfd < 0) {
          std::fprintf(stderr, "vexctl: no connection on port %d\n", port);
          return kExitTimeout;
        }
      }
      std::fprintf(stderr, "DATA connected port %d\n", port);
      return pump(dfd);
    } else {
      std::fprintf(stderr, "vexctl: unknown command %s\n", cmd.c_str());
      usage();
      return kExitUsage;
    }
  }
  return 0;
}
