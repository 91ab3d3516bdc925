/*
 * Serves the line protocol over TCP to one client at a time, on a single thread. serve first loads
 * the script or opens the store, then binds, publishes the port and loops over connections;
 * serve_client reads a request to its terminator, plus counted bytes for code 34, gets the reply
 * from the script or the store, applies the chosen fault and sends it. Store and script belong to
 * serve, so state carries over from one connection to the next. escape and unescape translate
 * between raw bytes and the one-line text of logs and scripts.
 */
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "javaservice.h"

namespace javaservice {

namespace {

constexpr size_t kMaxRequest = 64u << 20;  // a request text (the codes' arguments) above this is refused

void log_line(const Options &o, const std::string &line) {
  if (o.log.empty()) return;
  std::ofstream(o.log, std::ios::app) << line << "\n";
}

bool send_all(int fd, const std::string &s) {
  size_t off = 0;
  while (off < s.size()) {
    ssize_t w = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    off += static_cast<size_t>(w);
  }
  return true;
}

// Reads up to and including the first "\r\n\n"; false at the end of the stream.
bool read_request(int fd, std::string *req) {
  req->clear();
  char c;
  while (req->size() < kMaxRequest) {
    // One byte at a time, so that nothing after the terminator is taken: the counted bytes of code
    // 34 or the next request stay in the socket.
    ssize_t r = ::recv(fd, &c, 1, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    req->push_back(c);
    size_t n = req->size();
    if (n >= 3 && req->compare(n - 3, 3, "\r\n\n") == 0) return true;
  }
  return false;
}

bool read_exact(int fd, size_t n, std::string *out) {
  out->resize(n);
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::recv(fd, &(*out)[got], n - got, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

// Code 34 names its box and then the byte count of the MMS that follows the terminator.
size_t mms_length(const std::string &req) {
  if (req.compare(0, 3, "034") != 0) return 0;
  // The 6 are the code and the terminator: "034inbox1234\r\n\n" leaves "inbox1234" and so 1234.
  // Without digits the result is 0 and no body is read.
  std::string args = req.substr(3, req.size() - 6);
  for (const char *box : {"inbox", "sent", "drafts", "outbox"}) {
    size_t bl = std::strlen(box);
    if (args.compare(0, bl, box) == 0) return std::strtoull(args.c_str() + bl, nullptr, 10);
  }
  return 0;
}

// The reply of a line form without its "." line, for the nodot fault.
std::string strip_dot(const std::string &reply) {
  // Only a "." alone on the last line goes: "0\n.\n" becomes "0\n", while a last line "3.\n"
  // stays.
  if (reply.size() >= 2 && reply.compare(reply.size() - 2, 2, ".\n") == 0 &&
      (reply.size() == 2 || reply[reply.size() - 3] == '\n'))
    return reply.substr(0, reply.size() - 2);
  return reply;
}

// Answers requests until no more can be read, a send fails or the close fault strikes; closing fd
// is left to serve.
void serve_client(int fd, const Options &o, Store *store,
                  const std::map<std::string, std::string> *script) {
  std::string req, extra;
  while (read_request(fd, &req)) {
    extra.clear();
    size_t n = mms_length(req);
    // Without the whole body the start of the next request is unknown, so the connection ends.
    if (n > 0 && (n > kMaxRequest || !read_exact(fd, n, &extra))) break;
    log_line(o, "request " + escape(req) + (n ? " +" + std::to_string(n) + " bytes" : ""));
    std::string reply;
    if (script) {
      // The key holds the terminator and the counted bytes too, so a "> " line must spell them
      // out.
      auto it = script->find(req + extra);
      if (it == script->end()) {
        log_line(o, "mismatch " + escape(req + extra));
        std::fprintf(stderr, "pcsync-javaservice: no scripted reply for %s\n", escape(req).c_str());
        reply = "2\n.\n";
      } else {
        reply = it->second;
      }
    } else {
      reply = store->answer(req, extra);
      std::string notes = store->take_notes();
      if (!notes.empty()) log_line(o, notes);
    }
    switch (o.fault) {
      case Fault::kCloseMidReply:
        // Half by bytes, not by lines: "0\n1\n.\n" stops after "0\n1".
        send_all(fd, reply.substr(0, reply.size() / 2));
        log_line(o, "fault: closed mid-reply");
        return;
      case Fault::kSlow: {
        std::istringstream in(reply);
        size_t pos = 0;
        // A last piece without "\n" goes out as it is, such as the bytes of a counted reply.
        while (pos < reply.size()) {
          size_t nl = reply.find('\n', pos);
          size_t end = nl == std::string::npos ? reply.size() : nl + 1;
          std::this_thread::sleep_for(std::chrono::milliseconds(o.delay_ms));
          if (!send_all(fd, reply.substr(pos, end - pos))) return;
          pos = end;
        }
        // The pieces are sent already; this goes on to the next request, past the common send
        // below.
        continue;
      }
      case Fault::kNoDot: reply = strip_dot(reply); break;
      case Fault::kOver500: {
        std::string many = "0\n";
        for (int i = 0; i < o.lines; ++i) many += std::to_string(i + 1) + "\n";
        reply = many;
        break;
      }
      default: break;
    }
    if (!send_all(fd, reply)) return;
  }
}

}  // namespace

int serve(const Options &o) {
  std::signal(SIGPIPE, SIG_IGN);
  std::map<std::string, std::string> script;
  Store store;
  std::string error;
  // Done before the socket exists, so that a bad script or database fails before a client can
  // connect.
  if (!o.script.empty()) {
    if (!load_script(o.script, &script, &error)) {
      std::fprintf(stderr, "pcsync-javaservice: %s\n", error.c_str());
      return 1;
    }
  } else if (!store.open(o.db, o.seed, &error)) {
    std::fprintf(stderr, "pcsync-javaservice: %s\n", error.c_str());
    return 1;
  }
  int ls = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(ls, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(o.port));
  if (::inet_pton(AF_INET, o.bind.c_str(), &addr.sin_addr) != 1 ||
      ::bind(ls, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0) {
    std::fprintf(stderr, "pcsync-javaservice: cannot bind %s:%d: %s\n", o.bind.c_str(), o.port,
                 std::strerror(errno));
    return 1;
  }
  // Reads the address back, since with port 0 the number is known only after bind.
  socklen_t al = sizeof(addr);
  ::getsockname(ls, reinterpret_cast<sockaddr *>(&addr), &al);
  int port = ntohs(addr.sin_port);
  // Refuse: the port is bound but never listened on, so connects are refused.
  if (o.fault != Fault::kRefuse && ::listen(ls, 8) != 0) {
    std::fprintf(stderr, "pcsync-javaservice: listen: %s\n", std::strerror(errno));
    return 1;
  }
  if (!o.port_file.empty()) {
    // Written aside and renamed, so a waiting reader does not meet a half-written number. The
    // temporary stream closes at the end of its statement, before the rename.
    std::string tmp = o.port_file + ".tmp";
    std::ofstream(tmp) << port << "\n";
    std::rename(tmp.c_str(), o.port_file.c_str());
  }
  std::fprintf(stderr, "pcsync-javaservice: serving %s:%d (%s)\n", o.bind.c_str(), port,
               o.script.empty() ? "stateful" : "scripted");
  log_line(o, "listening " + std::to_string(port));
  if (o.fault == Fault::kRefuse) {
    // Staying alive keeps the socket, and with it the port, bound.
    for (;;) pause();
  }
  for (;;) {
    int fd = ::accept4(ls, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR) continue;
      std::fprintf(stderr, "pcsync-javaservice: accept: %s\n", std::strerror(errno));
      return 1;
    }
    log_line(o, "connection");
    serve_client(fd, o, &store, o.script.empty() ? nullptr : &script);
    ::close(fd);
    log_line(o, "closed");
  }
}

bool load_script(const std::string &file, std::map<std::string, std::string> *script,
                 std::string *error) {
  std::ifstream in(file);
  if (!in) {
    *error = "cannot read script " + file;
    return false;
  }
  std::string line, request;
  bool have_request = false;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (line.empty() || line[0] == '#') continue;
    if (line.size() < 2 || line[1] != ' ' || (line[0] != '>' && line[0] != '<')) {
      *error = file + ":" + std::to_string(number) + ": expected \"> request\" or \"< reply\"";
      return false;
    }
    std::string text = unescape(line.substr(2));
    if (line[0] == '>') {
      // A request named again starts over with an empty reply; several "< " lines after one
      // request are joined with nothing between.
      request = text;
      have_request = true;
      (*script)[request] = "";
    } else if (!have_request) {
      *error = file + ":" + std::to_string(number) + ": reply before any request";
      return false;
    } else {
      (*script)[request] += text;
    }
  }
  return true;
}

std::string escape(const std::string &bytes) {
  std::string s;
  char t[8];
  // Unsigned, so that bytes from 0x80 up compare as 128 to 255 and come out as \x80 to \xFF.
  for (unsigned char c : bytes) {
    switch (c) {
      case '\r': s += "\\r"; break;
      case '\n': s += "\\n"; break;
      case '\t': s += "\\t"; break;
      case '\\': s += "\\\\"; break;
      default:
        if (c < 0x20 || c >= 0x7F) {
          std::snprintf(t, sizeof(t), "\\x%02X", c);
          s += t;
        } else {
          s.push_back(static_cast<char>(c));
        }
    }
  }
  return s;
}

std::string unescape(const std::string &text) {
  std::string s;
  for (size_t i = 0; i < text.size(); ++i) {
    // A backslash at the very end stands for itself.
    if (text[i] != '\\' || i + 1 == text.size()) {
      s.push_back(text[i]);
      continue;
    }
    char c = text[++i];
    switch (c) {
      case 'r': s.push_back('\r'); break;
      case 'n': s.push_back('\n'); break;
      case 't': s.push_back('\t'); break;
      case '\\': s.push_back('\\'); break;
      case 'x':
        // Takes exactly two hex digits: "\x412" is 'A' and then '2'. i stands on the 'x', so the
        // digits must lie at i + 1 and i + 2.
        if (i + 2 < text.size() + 0 && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
          s.push_back(static_cast<char>(std::strtol(text.substr(i + 1, 2).c_str(), nullptr, 16)));
          i += 2;
        } else {
          s += "\\x";
        }
        break;
      // Unknown escapes keep their backslash.
      default: s.push_back('\\'); s.push_back(c);
    }
  }
  return s;
}

}  // namespace javaservice
