/*
 * Sends numbered text commands to a service on the loopback interface and collects each reply as
 * heap strings in a JavaResult. android_javatqs_cmd checks the request, then cmd connects if
 * needed, sends, looks up the reply form by code and lets read_reply split the stream accordingly.
 * One socket is kept open across requests, so a reply must be read to its end or the connection
 * given up; otherwise the next request would read leftovers. The socket, port and time-out are
 * process-wide and have no lock, so requests must not overlap.
 */
#include "android_javatqs.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "mxc_log.h"

namespace {

// The open connection, or -1 when the next request has to connect.
int g_fd = -1;
// Set to 1 when a reply was abandoned at the entry limit with data still unread; the next request
// then replaces the connection before it sends.
int g_reconnect_pending = 0;
uint16_t g_port = 1108;
int g_timeout_ms = 15000;
constexpr int kConnectTimeoutMs = 2000;

// What cmd needs to know about a command: form says how its reply ends, read_only whether it may
// be sent twice, and secret keeps the text of its reply lines out of the log.
struct Row {
  int16_t code;
  JavaReplyForm form;
  bool read_only;
  bool secret;
};
constexpr JavaReplyForm L = JAVA_REPLY_LINES, B = JAVA_REPLY_BLOCK, C = JAVA_REPLY_CRLF,
                        N = JAVA_REPLY_COUNTED;
constexpr bool R = true, W = false;

// Every command code pcsyncd sends: reply form, read or write, secret.
constexpr Row kCommands[] = {
    {11, L, R, false},  {12, L, R, false},  {15, L, W, false},  {16, L, W, false},
    {17, L, W, false},  {26, L, W, false},  {27, L, W, false},  {28, L, R, false},
    {32, L, R, false},  {33, N, R, false},  {34, N, W, false},  {37, L, W, false},
    {38, L, R, false},  {39, L, R, false},  {40, L, W, false},  {41, L, W, false},
    {42, L, W, false},  {43, L, W, false},  {44, L, W, false},  {45, L, W, false},
    {48, L, W, false},  {49, L, W, false},  {50, L, W, false},  {51, L, W, false},
    {53, L, R, false},  {54, L, R, true},   {55, L, W, true},   {56, L, R, true},
    {57, L, W, true},   {58, L, W, false},  {59, L, W, false},  {60, L, W, false},
    {61, L, W, false},  {62, L, W, false},  {70, B, R, false},  {71, L, R, false},
    {72, L, R, false},  {73, L, R, false},  {74, L, R, false},  {80, B, R, false},
    {82, L, R, false},  {90, B, R, false},  {91, L, R, false},  {92, L, R, false},
    {93, L, R, false},  {100, B, R, false}, {101, L, R, false}, {102, L, R, false},
    {110, B, R, false}, {120, L, R, false}, {121, L, R, false}, {122, L, R, false},
    {123, L, R, false}, {126, L, R, false}, {127, L, R, false}, {128, L, R, false},
    {129, L, R, false}, {131, C, R, false}, {132, C, R, false}, {133, C, R, false},
    {134, C, R, false}, {140, B, R, false}, {141, L, R, false}, {150, B, R, false},
    {151, L, R, false}, {152, L, R, false}, {153, L, R, false}, {154, L, R, false},
    {170, L, W, false}, {171, L, W, false}, {173, L, W, false}, {174, L, W, false},
    {176, L, W, false}, {178, L, W, false}, {179, L, W, false}, {400, L, R, false},
    {401, L, W, false}, {402, L, W, false}, {403, L, W, false}, {404, L, W, false},
    {405, L, R, false}, {406, L, R, false}, {407, L, R, false}, {408, L, R, false},
    {409, L, R, false}, {410, L, R, false}, {411, L, R, false}, {412, L, R, false},
    {413, L, W, false}, {414, L, W, false}, {415, L, R, false}, {416, L, R, false},
    {417, L, R, false}, {418, L, R, false},
};

// The strict comparison rejects duplicates as well as disorder; the binary search in
// android_javatqs_command_info depends on the order.
constexpr bool table_sorted() {
  for (size_t i = 1; i < sizeof(kCommands) / sizeof(kCommands[0]); ++i)
    if (kCommands[i - 1].code >= kCommands[i].code) return false;
  return true;
}
static_assert(table_sorted(), "command table must be sorted by code, each code once");

// A growable heap text.
struct Text {
  char *data = nullptr;
  size_t len = 0, cap = 0;
  bool push(char c) {
    // Keeps room for the new character and the closing zero: with a capacity of 256, the buffer
    // doubles when len is 255.
    if (len + 1 >= cap) {
      size_t ncap = cap ? cap * 2 : 256;
      char *n = static_cast<char *>(std::realloc(data, ncap));
      // A failed realloc leaves the old block valid, so data stays as it was and is still released
      // by its owner.
      if (n == nullptr) return false;
      data = n;
      cap = ncap;
    }
    data[len++] = c;
    data[len] = '\0';
    return true;
  }
  // Hands the buffer to the caller, who frees it. Text that never received a character becomes an
  // allocated empty string, and clearing data stops the destructor from freeing what was given
  // away.
  char *release() {
    if (data == nullptr) {
      data = static_cast<char *>(std::calloc(1, 1));
    }
    char *d = data;
    data = nullptr;
    return d;
  }
  ~Text() { std::free(data); }
};

// READ_END means that the peer closed the stream, READ_ERROR a failed receive, a time-out, an
// exceeded limit or lack of memory. In cmd both give up the connection.
enum ReadStatus { READ_OK, READ_END, READ_ERROR };

// One byte; EINTR is retried, a time-out (SO_RCVTIMEO) is a receive error.
ReadStatus read_byte(int fd, char *c) {
  for (;;) {
    ssize_t r = ::recv(fd, c, 1, 0);
    if (r == 1) return READ_OK;
    if (r == 0) return READ_END;
    if (errno == EINTR) continue;
    return READ_ERROR;
  }
}

// Reads byte by byte so that nothing beyond the newline is taken from the socket; the data after a
// counted reply's first line is read by a different function. The newline is dropped, a carriage
// return is kept, and on failure the part read so far is still handed out.
ReadStatus read_line_status(int fd, char **out, size_t *out_len) {
  Text t;
  ReadStatus st = READ_OK;
  for (;;) {
    char c;
    st = read_byte(fd, &c);
    if (st != READ_OK) break;
    if (c == '\n') break;
    if (t.len >= kJavaMaxLine || !t.push(c)) {
      st = READ_ERROR;
      break;
    }
  }
  *out_len = t.len;
  *out = t.release();
  return st;
}

ReadStatus read_block_status(int fd, const char *term, char **out, size_t *out_len) {
  Text t;
  // Number of terminator bytes matched so far and held back from the text. With "\n.\n", the input
  // "a\n.b\n.\n" holds "\n.", puts it back when "b" arrives, and ends with the text "a\n.b".
  size_t k = 0;
  ReadStatus st = READ_OK;
  for (;;) {
    char c;
    st = read_byte(fd, &c);
    if (st != READ_OK) break;  // held terminator bytes are dropped
    if (c == term[k]) {
      if (++k == 3) break;
      continue;
    }
    bool ok = true;
    for (size_t i = 0; i < k && ok; ++i) ok = t.push(term[i]);
    // The byte that broke the match may itself begin the terminator: in "\n\n.\n" the first
    // newline becomes text and the second starts a new match.
    if (c == term[0]) {
      k = 1;
    } else {
      ok = ok && t.push(c);
      k = 0;
    }
    if (!ok || t.len > kJavaMaxBlock) {
      st = READ_ERROR;
      break;
    }
  }
  *out_len = t.len;
  *out = t.release();
  return st;
}

// Reads exactly n bytes unless the stream fails first. What arrived before a failure is still
// returned with its length; when nothing arrived, out stays nullptr.
ReadStatus read_data_status(int fd, size_t n, char **out, size_t *out_len) {
  *out = nullptr;
  *out_len = 0;
  char *buf = static_cast<char *>(std::malloc(n + 1));
  if (buf == nullptr) return READ_ERROR;
  size_t got = 0;
  ReadStatus st = READ_OK;
  while (got < n) {
    size_t want = n - got < 61440 ? n - got : 61440;
    ssize_t r = ::recv(fd, buf + got, want, 0);
    if (r < 0 && errno == EINTR) continue;
    MXC_LOG("###### MMS READ SIZE : %d", static_cast<int>(r));
    if (r <= 0) {
      st = r == 0 ? READ_END : READ_ERROR;
      break;
    }
    got += static_cast<size_t>(r);
  }
  // The buffer is released here, so callers test the pointer as well as the status.
  if (got == 0) {
    std::free(buf);
    return st;
  }
  buf[got] = '\0';
  *out = buf;
  *out_len = got;
  return st;
}

bool send_all(int fd, const void *bytes, size_t len) {
  const char *p = static_cast<const char *>(bytes);
  while (len > 0) {
    // send may accept only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer into
    // an error return instead of a SIGPIPE that would end the process.
    ssize_t w = ::send(fd, p, len, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    len -= static_cast<size_t>(w);
  }
  return true;
}

// Takes ownership of text in both cases: it is kept in the result, or freed when the result is
// full.
bool store(JavaResult *r, char *text, size_t len) {
  if (r->count >= JAVACALL_RESULT_MAX) {
    std::free(text);
    return false;
  }
  r->lines[r->count] = text;
  r->lengths[r->count] = static_cast<int32_t>(len);
  r->count++;
  return true;
}

// Reads the reply of one request. Returns whether the reply ended as its form says
// (a "." line for lines); *cap_hit when 500 entries came without one.
ReadStatus read_reply(int fd, const JavaCommandInfo &info, JavaResult *r, bool *cap_hit) {
  *cap_hit = false;
  char *text;
  size_t len;
  // Each form begins with one line, stored as entry 0. For the line form, "0\nname\n.\n" gives the
  // entries "0" and "name"; a "." in this first position is stored and does not end the reply.
  ReadStatus st = read_line_status(fd, &text, &len);
  store(r, text, len);
  if (!info.secret) MXC_LOG("java receive data : %s", text);
  if (st != READ_OK) return st;
  switch (info.form) {
    case JAVA_REPLY_COUNTED: {
      // The first line is the byte count of the data that follows; text that is not a number
      // counts as 0.
      long long n = std::atoll(text);
      if (n > kJavaMaxCounted) {
        MXC_LOG("[android_javatqs_cmd] counted reply of %lld bytes refused", n);
        // The refused data is still in the stream; the error status makes cmd close the
        // connection, which discards it.
        return READ_ERROR;
      }
      if (n > 0) {
        st = read_data_status(fd, static_cast<size_t>(n), &text, &len);
        if (text) store(r, text, len);
      }
      // An empty or failed data part still fills the second entry, so a counted reply has the same
      // shape whether data came or not.
      if (r->count < 2) store(r, static_cast<char *>(std::calloc(1, 1)), 0);
      return st;
    }
    case JAVA_REPLY_BLOCK:
      st = read_block_status(fd, "\n.\n", &text, &len);
      store(r, text, len);
      return st;
    case JAVA_REPLY_CRLF:
      // Four blocks follow the first line, giving five entries; a failed read ends the loop early
      // with its partial block stored.
      for (int i = 0; i < 4 && st == READ_OK; ++i) {
        st = read_block_status(fd, "\r\r\n", &text, &len);
        store(r, text, len);
      }
      return st;
    case JAVA_REPLY_LINES:
      for (;;) {
        // Tested before reading, so a reply that fills the result exactly also counts as capped,
        // with its closing "." still unread.
        if (r->count >= JAVACALL_RESULT_MAX) {
          *cap_hit = true;
          return READ_OK;
        }
        st = read_line_status(fd, &text, &len);
        if (st == READ_OK && std::strcmp(text, ".") == 0) {
          std::free(text);
          return READ_OK;
        }
        // At the end of the stream the entry read so far (maybe empty) ends the reply.
        if (!info.secret) MXC_LOG("java receive data : %s", text);
        store(r, text, len);
        if (st != READ_OK) return st;
      }
  }
  return st;
}

void release_entries(JavaResult *r) {
  android_javatqs_free_result(r);
  // android_javatqs_free_result leaves the count as it was, so the record is zeroed before it is
  // filled again.
  std::memset(r, 0, sizeof(*r));
}

// Returns -2 without a connection, -3 when the request and -4 when the data could not be sent.
// Otherwise it returns 0, even if receiving failed; the result then holds what had arrived.
int cmd(int code, const char *request, const void *data, size_t data_length, JavaResult *result,
        bool repeated) {
  std::memset(result, 0, sizeof(*result));
  if (g_fd == -1) {
    g_fd = android_javatqs_connect();
    MXC_LOG("[android_javatqs_connect] ### %d ###", g_fd);
  } else if (g_reconnect_pending == 1) {
    android_javatqs_close();
    g_fd = android_javatqs_connect();
    MXC_LOG("[android_javatqs_connect] Reconnect ### %d ### ", g_fd);
    g_reconnect_pending = 0;
    // Having just reconnected, this request is not sent a second time if its own reply reaches the
    // limit too.
    repeated = true;
  }
  if (g_fd == -1) return -2;
  if (!send_all(g_fd, request, std::strlen(request))) {
    android_javatqs_close();
    return -3;
  }
  if (data != nullptr && data_length > 0 && !send_all(g_fd, data, data_length)) {
    android_javatqs_close();
    return -4;
  }
  JavaCommandInfo info = android_javatqs_command_info(code);
  bool cap_hit = false;
  ReadStatus st = read_reply(g_fd, info, result, &cap_hit);
  if (st != READ_OK) {
    // End of stream, a receive error or the time-out: the next request reconnects.
    MXC_LOG("[android_javatqs_cmd] receive %s", st == READ_END ? "end" : "error");
    android_javatqs_close();
  }
  if (cap_hit) {
    // The rest of this reply is still in the stream: the next request starts afresh.
    g_reconnect_pending = 1;
    // Only reading commands are sent again, since a writing one would take effect twice. The
    // pending flag makes the nested call reconnect first, and passing true limits the repetition
    // to one.
    if (!repeated && info.read_only) {
      MXC_LOG("[android_javatqs_connect]  Reconnect !!!");
      release_entries(result);
      return cmd(code, request, data, data_length, result, true);
    }
    MXC_LOG("[android_javatqs_connect]  JAVACALL_RESULT_MAX !!!");
  }
  return 0;
}

}  // namespace

JavaCommandInfo android_javatqs_command_info(int code) {
  // Searches the half-open range from lo up to but excluding hi, which is empty when the code is
  // not listed.
  size_t lo = 0, hi = sizeof(kCommands) / sizeof(kCommands[0]);
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    if (kCommands[mid].code == code)
      return {kCommands[mid].code, kCommands[mid].form, kCommands[mid].read_only,
              kCommands[mid].secret};
    if (kCommands[mid].code < code) lo = mid + 1;
    else hi = mid;
  }
  // An unlisted code is treated as a writing command with a line reply, so cmd never repeats it.
  return {static_cast<int16_t>(code), JAVA_REPLY_LINES, false, false};
}

// Returns a new blocking socket, or -1. It does not store the socket in g_fd; that is left to the
// caller.
int android_javatqs_connect() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    MXC_LOG("[android_javatqs_connect] fail socket create");
    return -1;
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(g_port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The connect is bounded: non-blocking, then a poll of at most 2 s.
  int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  int rc = ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr));
  // errno is saved immediately because the calls that follow may change it.
  int why = rc == 0 ? 0 : errno;
  if (rc != 0 && why == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    int pr;
    do {
      pr = ::poll(&p, 1, kConnectTimeoutMs);
    } while (pr < 0 && errno == EINTR);
    int err = 0;
    socklen_t el = sizeof(err);
    // A poll that reports the socket ready does not prove that the connect succeeded; the outcome
    // is read from SO_ERROR.
    if (pr == 0) why = ETIMEDOUT;
    else if (pr < 0) why = errno;
    else if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &el) != 0) why = errno;
    else why = err;
    rc = why == 0 ? 0 : -1;
  }
  if (rc != 0) {
    // Where it tried and why it failed: a person running the daemon by hand needs both to
    // tell a service that is not up from one in another network namespace.
    MXC_LOG("[android_javatqs_connect] Could not connect to 127.0.0.1:%u: %s (errno %d)",
            static_cast<unsigned>(g_port), std::strerror(why), why);
    ::close(fd);
    return -1;
  }
  ::fcntl(fd, F_SETFL, flags);
  // 1500 ms becomes 1 s and 500000 µs. The limit applies to each single receive or send, not to a
  // whole reply.
  timeval tv{g_timeout_ms / 1000, (g_timeout_ms % 1000) * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
  return fd;
}

// Code 11 with the arguments "x" gives "011x\r\n\n". Arguments that contain the terminator give
// nullptr; otherwise the caller frees the string.
char *android_javatqs_build_request(int code, const char *arguments) {
  if (arguments == nullptr) arguments = "";
  if (std::strstr(arguments, "\r\n\n") != nullptr) return nullptr;
  // 16 covers the longest int with its sign (11), the terminator (3) and the closing zero.
  size_t n = std::strlen(arguments) + 16;
  char *req = static_cast<char *>(std::malloc(n));
  if (req) std::snprintf(req, n, "%03d%s\r\n\n", code, arguments);
  return req;
}

int android_javatqs_cmd(int code, const char *request, const void *data, size_t data_length,
                        JavaResult *result) {
  if (request == nullptr || result == nullptr) return -1;
  MXC_LOG("[android_javatqs_cmd] %d", code);
  // Text from the PC goes into requests: a terminator inside one would split it in two
  // and put every later reply out of step.
  size_t len = std::strlen(request);
  const char *term = std::strstr(request, "\r\n\n");
  // strstr finds the first terminator, so it must start three characters before the end:
  // "011\r\n\n" has length 6 and its terminator at 3.
  if (term == nullptr || static_cast<size_t>(term - request) != len - 3) {
    MXC_LOG("[android_javatqs_cmd] %d refused: request must end at its only terminator", code);
    std::memset(result, 0, sizeof(*result));
    return -1;
  }
  int rc = cmd(code, request, data, data_length, result, false);
  MXC_LOG("[android_javatqs_cmd] result=%d par-cnt:%d", rc, result->count);
  return rc;
}

namespace {
JavaExchange g_exchange = android_javatqs_cmd;
}  // namespace

// Lets callers that go through android_javatqs_exchange use a substitute; nullptr brings back
// android_javatqs_cmd.
void android_javatqs_set_exchange(JavaExchange exchange) { g_exchange = exchange ? exchange : android_javatqs_cmd; }

JavaExchange android_javatqs_exchange() { return g_exchange; }

// Frees the entries but not the record. Freed slots become nullptr, so a second call on the same
// record does nothing harmful.
void android_javatqs_free_result(JavaResult *result) {
  if (result == nullptr) return;
  int n = result->count < JAVACALL_RESULT_MAX ? result->count : JAVACALL_RESULT_MAX;
  for (int i = 0; i < n; ++i) {
    std::free(result->lines[i]);
    result->lines[i] = nullptr;
  }
}

// Drops the status, so a complete line and one cut short by the end of the stream look the same.
// The caller frees the text.
char *android_javatqs_read_line(int fd) {
  char *t;
  size_t n;
  read_line_status(fd, &t, &n);
  return t;
}

char *android_javatqs_read_block(int fd) {
  char *t;
  size_t n;
  read_block_status(fd, "\n.\n", &t, &n);
  return t;
}

char *android_javatqs_read_crlf_block(int fd) {
  char *t;
  size_t n;
  read_block_status(fd, "\r\r\n", &t, &n);
  return t;
}

char *android_javatqs_read_data(int fd, int n) {
  // The range test comes before the conversion to size_t, where a negative n would turn into a
  // huge length.
  if (n <= 0 || n > kJavaMaxCounted) return nullptr;
  char *t;
  size_t len;
  read_data_status(fd, static_cast<size_t>(n), &t, &len);
  return t;
}

int android_javatqs_get_fd() { return g_fd; }
// Replaces the descriptor without closing the previous one.
void android_javatqs_set_fd(int fd) { g_fd = fd; }

void android_javatqs_close() {
  if (g_fd < 0) return;
  if (::close(g_fd) == 0) MXC_LOG("socket(%d) close", g_fd);
  else MXC_LOG("close error");
  // Reset even when close reports an error, so the next request opens a new connection.
  g_fd = -1;
}

// Takes effect at the next connect; an open connection stays where it is.
void android_javatqs_set_port(uint16_t port) { g_port = port; }
// Raised to at least 1 ms because a zero socket time-out means waiting without limit. It too
// applies from the next connect.
void android_javatqs_set_timeout_ms(int ms) { g_timeout_ms = ms > 0 ? ms : 1; }
