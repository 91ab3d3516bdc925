/*
 * Plays the PC end of the sync stream over a Unix socket. A session needs listen first, then
 * start_session or accept_session, which puts the daemon's connection in stream_ and reads its
 * ready line. After that connect learns the phone's packet limit into mtu_, and the OBEX calls
 * work in lockstep: one packet sent, one response read, with an empty packet marking a time-out or
 * a closed stream. The bridge skips the OBEX layer and copies bytes between a TCP client and
 * stream_.
 */
#include "pcsync_pc.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

bool wait_readable(int fd, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  int r;
  do {
    r = ::poll(&p, 1, timeout_ms);
  } while (r < 0 && errno == EINTR);
  // A hang-up counts as readable too; the recv that follows then reports the close.
  return r == 1;
}

bool send_all(int fd, const uint8_t *p, size_t n) {
  while (n > 0) {
    // MSG_NOSIGNAL turns a closed peer into an error return, where a plain send would raise
    // SIGPIPE and end the process. A send may also take only part of the data, hence the loop.
    ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Reads exactly n bytes within timeout_ms overall.
bool read_exact(int fd, uint8_t *p, size_t n, int timeout_ms) {
  // One fixed deadline covers all the fragments. A time-out per recv would start again with each
  // one and let a trickling peer stretch the wait.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (n > 0) {
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    deadline - std::chrono::steady_clock::now())
                                    .count());
    if (left <= 0 || !wait_readable(fd, left)) return false;
    ssize_t r = ::recv(fd, p, n, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

}  // namespace

PcsyncPc::~PcsyncPc() {
  close_stream();
  if (listener_ >= 0) ::close(listener_);
  if (bridge_ >= 0) ::close(bridge_);
}

bool PcsyncPc::listen(std::string *error) {
  const char *root = std::getenv("PLATFORM_ROOT");
  std::string dir = std::string(root ? root : "") + "/data";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  // A socket file left by an earlier run would make bind fail, so it is unlinked before the new
  // socket is bound.
  std::string path = dir + "/.pcsync_stream";
  ::unlink(path.c_str());
  listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path and its terminating NUL must both fit in sun_path, so a path of exactly that size is
  // refused too.
  if (path.size() >= sizeof(addr.sun_path)) {
    if (error) *error = "stream path too long: " + path;
    return false;
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  if (::bind(listener_, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0 ||
      ::listen(listener_, 4) != 0) {
    if (error) *error = std::string("listen ") + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

std::string PcsyncPc::start_session(pid_t pid, int timeout_ms) {
  // The signal makes the daemon connect, so listen must have succeeded before this.
  if (::kill(pid, SIGUSR1) != 0) return "";
  return accept_session(timeout_ms);
}

std::string PcsyncPc::accept_session(int timeout_ms) {
  if (listener_ < 0 || !wait_readable(listener_, timeout_ms)) return "";
  // The old session is dropped only once a new connection is waiting, so a time-out above leaves
  // it open.
  close_stream();
  stream_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  if (stream_ < 0) return "";
  // The limit agreed in an earlier session doesn't carry over; 255 holds until connect succeeds.
  mtu_ = 255;
  // The ready line ends with "\r\n" after "OK" or "ERROR".
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  // Reading one byte at a time leaves whatever follows the ready line in the socket for the first
  // read_packet. The cap ends the loop on a stream that never sends a known line, and those 100
  // bytes are then returned as they came.
  while (line.size() < 100) {
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    deadline - std::chrono::steady_clock::now())
                                    .count());
    uint8_t c;
    if (left <= 0 || !read_exact(stream_, &c, 1, left)) return "";
    line.push_back(static_cast<char>(c));
    if (line == "\r\nOK\r\n" || line == "\r\nERROR\r\n") return line;
  }
  return line;
}

void PcsyncPc::close_stream() {
  if (stream_ >= 0) ::close(stream_);
  stream_ = -1;
}

bool PcsyncPc::send_raw(const Bytes &bytes) {
  return stream_ >= 0 && send_all(stream_, bytes.data(), bytes.size());
}

bool PcsyncPc::send_split(const Bytes &bytes, const std::vector<size_t> &cuts, int pause_ms) {
  size_t pos = 0;
  for (size_t cut : cuts) {
    // Cuts are offsets from the start: 10 bytes with cuts 3 and 7 go out as 3, 4 and 3 bytes. A
    // cut that is repeated, out of order or past the end is skipped.
    if (cut <= pos || cut > bytes.size()) continue;
    if (!send_all(stream_, bytes.data() + pos, cut - pos)) return false;
    pos = cut;
    // A stimulus, not a wait: the pause lets the phone read this piece on its own.
    std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
  }
  return send_all(stream_, bytes.data() + pos, bytes.size() - pos);
}

Bytes PcsyncPc::read_packet(int timeout_ms) {
  Bytes p(3);
  if (stream_ < 0 || !read_exact(stream_, p.data(), 3, timeout_ms)) return {};
  size_t len = static_cast<size_t>(p[1] << 8 | p[2]);
  // A length below 3 can't cover even the prefix. The three bytes are handed back as they are, and
  // parse_response rejects them because the length differs from the size.
  if (len < 3) return p;
  p.resize(len);
  // The rest gets a time-out of its own, so a whole packet can take up to twice timeout_ms.
  if (!read_exact(stream_, p.data() + 3, len - 3, timeout_ms)) return {};
  return p;
}

Bytes PcsyncPc::read_available(int timeout_ms) {
  Bytes out;
  uint8_t buf[4096];
  // The time-out starts afresh after each chunk, so this returns after timeout_ms of silence or
  // when the peer closes, not after a fixed total time.
  while (stream_ >= 0 && wait_readable(stream_, timeout_ms)) {
    ssize_t r = ::recv(stream_, buf, sizeof(buf), 0);
    if (r <= 0) break;
    out.insert(out.end(), buf, buf + r);
  }
  return out;
}

obexpkt::Response PcsyncPc::connect(uint16_t max_packet, const std::string &target) {
  send_raw(obexpkt::connect(max_packet, target));
  Bytes p = read_packet();
  obexpkt::Response r = obexpkt::parse_response(p, true);
  // The phone's limit governs how later PUTs are cut; a refused or unreadable answer leaves the
  // old value.
  if (r.valid && r.code == 0xA0) mtu_ = r.max_packet;
  return r;
}

std::vector<Bytes> PcsyncPc::put(const obexpkt::Request &request) {
  std::vector<Bytes> responses;
  // The headers go in the first packet; the body is cut so each packet fits the MTU.
  obexpkt::Request first = request;
  first.body.clear();
  first.end_of_body = false;
  Bytes head = obexpkt::put(first, false);
  // The 3 bytes are the body header's id and length. With mtu_ 255 and 40 bytes of headers, 212
  // body bytes fit, and a 300-byte body leaves 88 for the next packet. When the headers fill the
  // packet, room is 0 and the body starts in the second one.
  size_t room = mtu_ > head.size() + 3 ? mtu_ - head.size() - 3 : 0;
  size_t pos = std::min(room, request.body.size());
  first.body.assign(request.body.begin(), request.body.begin() + static_cast<long>(pos));
  bool last = pos == request.body.size();
  first.end_of_body = last;
  send_raw(obexpkt::put(first, last));
  responses.push_back(read_packet());
  // Only Continue (0x90) asks for more. Any other answer, or a time-out, ends the transfer with
  // the rest of the body unsent.
  while (!last && !responses.back().empty() && responses.back()[0] == 0x90) {
    obexpkt::Request more;
    // Later packets spend 3 bytes on the packet prefix and 3 on the body header, so mtu_ 255
    // leaves 249 for data.
    size_t n = std::min<size_t>(mtu_ - 6, request.body.size() - pos);
    more.body.assign(request.body.begin() + static_cast<long>(pos),
                     request.body.begin() + static_cast<long>(pos + n));
    pos += n;
    last = pos == request.body.size();
    more.end_of_body = last;
    send_raw(obexpkt::put(more, last));
    responses.push_back(read_packet());
  }
  return responses;
}

std::vector<Bytes> PcsyncPc::put_parts(const obexpkt::Request &request,
                                       const std::vector<Bytes> &pieces, bool finish) {
  std::vector<Bytes> responses;
  // With no pieces nothing is sent, not even the headers.
  for (size_t i = 0; i < pieces.size(); ++i) {
    obexpkt::Request packet;
    if (i == 0) packet = request;
    bool last = finish && i + 1 == pieces.size();
    packet.body = pieces[i];
    packet.end_of_body = last;
    Bytes bytes = obexpkt::put(packet, last);
    // The empty result also drops the responses gathered so far, although the earlier pieces have
    // already been sent.
    if (bytes.size() > mtu_) return {};
    send_raw(bytes);
    responses.push_back(read_packet());
    if (!last && (responses.back().empty() || responses.back()[0] != 0x90)) break;
  }
  return responses;
}

std::vector<Bytes> PcsyncPc::get(const obexpkt::Request &request, Bytes *body) {
  std::vector<Bytes> responses;
  send_raw(obexpkt::get(request, true));
  for (;;) {
    Bytes p = read_packet();
    responses.push_back(p);
    obexpkt::Response r = obexpkt::parse_response(p);
    if (body) body->insert(body->end(), r.body.begin(), r.body.end());
    // The cap on responses ends the loop if the phone keeps answering Continue.
    if (p.empty() || p[0] != 0x90 || responses.size() > 100000) break;
    // The follow-up is a bare final GET, 83 00 03, since the headers went with the first request.
    send_raw(obexpkt::get(obexpkt::Request{}, true));
  }
  return responses;
}

Bytes PcsyncPc::abort() {
  send_raw(obexpkt::abort_packet());
  return read_packet();
}

Bytes PcsyncPc::disconnect() {
  send_raw(obexpkt::disconnect());
  return read_packet();
}

bool PcsyncPc::bridge_listen(uint16_t port, uint16_t *bound_port) {
  bridge_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(bridge_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(bridge_, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0 ||
      ::listen(bridge_, 1) != 0)
    return false;
  // With port 0 the kernel picks the port, so the address is read back to learn which one.
  socklen_t al = sizeof(addr);
  ::getsockname(bridge_, reinterpret_cast<sockaddr *>(&addr), &al);
  if (bound_port) *bound_port = ntohs(addr.sin_port);
  return true;
}

void PcsyncPc::bridge_run(int timeout_ms) {
  if (bridge_ < 0 || !wait_readable(bridge_, timeout_ms)) return;
  int client = ::accept4(bridge_, nullptr, nullptr, SOCK_CLOEXEC);
  if (client < 0) return;
  uint8_t buf[8192];
  for (;;) {
    // The two entries are each other's peers, so p[1 - i] is where data read from p[i] goes. The
    // poll time-out limits silence, not the length of the relay, and afterwards only the client is
    // closed while stream_ stays open.
    pollfd p[2] = {{client, POLLIN, 0}, {stream_, POLLIN, 0}};
    int r = ::poll(p, 2, timeout_ms);
    if (r <= 0) break;
    bool done = false;
    for (int i = 0; i < 2 && !done; ++i) {
      if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = ::recv(p[i].fd, buf, sizeof(buf), 0);
      if (n <= 0 || !send_all(p[1 - i].fd, buf, static_cast<size_t>(n))) done = true;
    }
    if (done) break;
  }
  ::close(client);
}
