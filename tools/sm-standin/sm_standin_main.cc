// sm-standin: the stand-in service manager daemon. Runs until SIGTERM (or SIGINT).
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include "binder_wire.h"
#include "platform_path.h"
#include "sm_standin.h"

namespace {

// Parses the services from the command line, then serves them from one thread over a Unix
// seqpacket socket. Each pass of the ppoll loop builds the poll set from the listening socket and
// the client list, answers at most one request per ready client and gathers the descriptors that
// stay open into a new list. The signal handler just sets g_stop, which the loop tests between
// passes, so a stop lets the current pass finish before the descriptors are closed and the socket
// path is removed.
constexpr size_t kMaxClients = 64;
volatile sig_atomic_t g_stop = 0;

void on_signal(int) { g_stop = 1; }

// Joins prefix, text and newline first so that a log line goes out in one write.
void log_line(const std::string &text) {
  std::string line = "sm-standin: " + text + "\n";
  ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
  (void)n;
}

void usage() {
  std::fputs(
      "Usage: sm-standin SERVICE...\n"
      "  echo:NAME:DESCRIPTOR          answers the descriptor; other codes echo the data\n"
      "  nodesc:NAME                   the interface transaction fails\n"
      "  fail:NAME:DESCRIPTOR:STATUS   other codes return STATUS\n"
      "Listens on $PLATFORM_ROOT/dev/binder-sm; prints \"sm-standin: ready\" on stdout when\n"
      "it accepts requests; each request is logged on stderr.\n",
      stderr);
}

}  // namespace

int main(int argc, char **argv) {
  std::vector<SmService> services;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
      usage();
      return 0;
    }
    SmService s;
    std::string error;
    if (!sm_parse_service(argv[i], &s, &error)) {
      log_line("bad service '" + sm_log_text(argv[i]) + "': " + error);
      usage();
      return 2;
    }
    services.push_back(std::move(s));
  }

  // SIGTERM is only taken while waiting in ppoll, so a stop is never missed.
  sigset_t blocked, wait_mask;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  sigaddset(&blocked, SIGINT);
  sigprocmask(SIG_BLOCK, &blocked, &wait_mask);
  // wait_mask holds the mask from before the block. Both signals are taken out of it because a
  // parent may have started this process with them blocked, and ppoll would then not let them in.
  sigdelset(&wait_mask, SIGTERM);
  sigdelset(&wait_mask, SIGINT);
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  std::string path = binder::wire_socket_path();
  if (path.empty()) {
    log_line("socket path too long");
    return 1;
  }
  platform_mkdirs("/dev");
  int lfd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  ::unlink(path.c_str());
  if (lfd < 0 || ::bind(lfd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) < 0 ||
      ::listen(lfd, 16) < 0) {
    log_line("cannot listen on " + path + ": " + std::strerror(errno));
    return 1;
  }
  log_line("listening on " + path + " with " + std::to_string(services.size()) + " services");
  // Written after listen has succeeded, so a program that waits for this line can connect at once.
  const char ready[] = "sm-standin: ready\n";
  if (::write(STDOUT_FILENO, ready, sizeof(ready) - 1) < 0) { /* nobody waits for it */ }

  std::vector<int> clients;
  std::vector<uint8_t> buf;
  while (!g_stop) {
    std::vector<pollfd> fds;
    // The listening socket is entry 0 and the clients follow from 1; the loop and the accept step
    // below rely on that.
    fds.push_back({lfd, POLLIN, 0});
    for (int c : clients) fds.push_back({c, POLLIN, 0});
    int n = ::ppoll(fds.data(), fds.size(), nullptr, &wait_mask);
    if (n < 0) {
      if (errno == EINTR) continue;
      log_line(std::string("poll failed: ") + std::strerror(errno));
      break;
    }
    std::vector<int> keep;
    for (size_t i = 1; i < fds.size(); ++i) {
      int c = fds[i].fd;
      if (fds[i].revents == 0) {
        keep.push_back(c);
        continue;
      }
      // An event without POLLIN is a hang-up or an error with nothing left to read. With POLLIN
      // and POLLHUP together, the waiting message is still read first.
      binder::status_t st = (fds[i].revents & POLLIN) ? binder::wire_recv_raw(c, &buf) : binder::DEAD_OBJECT;
      if (st == binder::DEAD_OBJECT || st == binder::TIMED_OUT) {
        ::close(c);
        continue;
      }
      std::string log;
      std::vector<uint8_t> reply;
      if (st == binder::BAD_VALUE) {
        log = "malformed request (message too long) -> status " + std::to_string(binder::BAD_VALUE);
        binder::WireMessage r;
        r.op = binder::kWireReply;
        r.status = binder::BAD_VALUE;
        binder::wire_encode(r, &reply);
      } else {
        reply = sm_handle_request(services, buf.data(), buf.size(), &log);
      }
      log_line(log);
      // The send time-out set at accept bounds this call. A client that fails or times out here
      // loses its connection.
      if (::send(c, reply.data(), reply.size(), MSG_NOSIGNAL) < 0) {
        ::close(c);
        continue;
      }
      keep.push_back(c);
    }
    // Accepting comes after the client pass, so keep no longer counts those that just left: with
    // 64 clients and one gone, 63 remain and the newcomer fits.
    if (fds[0].revents & POLLIN) {
      int c = ::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
      if (c >= 0 && keep.size() >= kMaxClients) {
        log_line("too many clients; refusing one");
        ::close(c);
      } else if (c >= 0) {
        // A client that stops reading must not stall everyone else.
        timeval tv{5, 0};
        ::setsockopt(c, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
        keep.push_back(c);
      }
    }
    clients.swap(keep);
  }
  for (int c : clients) ::close(c);
  ::close(lfd);
  ::unlink(path.c_str());
  log_line("stopped");
  return 0;
}
