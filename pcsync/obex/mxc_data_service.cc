/*
 * Carries OBEX bytes between a local stream socket and the main thread. Connect opens the socket,
 * Start runs one reader thread on it, and the reader appends what arrives to a shared buffer and
 * posts a message when a packet is complete; the main thread then collects the bytes with
 * mxcDataServiceReceive. The buffer is guarded by g_rx_lock. mxcDataServiceEnd stops and joins the
 * reader before the socket is closed and the buffer freed, and it is needed before another reader
 * can start.
 */
#include "mxc_data_service.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <pthread.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include "android_javatqs.h"
#include "mxc_log.h"
#include "mxc_obex_adapter.h"
#include "mxc_task.h"
#include "platform_path.h"

namespace {

constexpr const char *kStreamPath = "/data/.pcsync_stream";
constexpr uint32_t kReceiveCapacity = 0x2800;
constexpr int kSendAllowance = 10;

int g_socket = -1;
int g_connected = 0;
ByteBuffer *g_rx = nullptr;
pthread_mutex_t g_rx_lock = PTHREAD_MUTEX_INITIALIZER;
std::atomic<int> g_stop{1};
pthread_t g_reader;
bool g_reader_exists = false;
std::atomic<uint32_t> g_session{0};

struct ReaderArgs {
  int fd;
  uint32_t session;
};
// Static so that it outlives mxcDataServiceStart; the thread takes its own copy first.
ReaderArgs g_reader_args;

void sleep_ms(int ms) {
  timespec ts{ms / 1000, (ms % 1000) * 1000000L};
  // nanosleep writes the time left into ts, so an interrupted sleep continues with the rest only.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

void close_logged(int fd) {
  if (::close(fd) == 0) MXC_LOG("socket(%d) close", fd);
  else MXC_LOG("close error");
}

// Waits without a timeout, then drains the socket before acting. The framer lives on this thread's
// stack, so each reader starts at a packet boundary.
void *smldsDataServiceThread(void *arg) {
  const ReaderArgs args = *static_cast<ReaderArgs *>(arg);
  uint8_t area[512];
  MxcObexFramer framer;
  mxcObexFramerReset(&framer);
  MXC_LOG("smldsDataServiceThread start");
  for (;;) {
    pollfd p{args.fd, POLLIN | POLLPRI, 0};
    int pr = ::poll(&p, 1, -1);
    if (pr < 0) {
      if (errno == EINTR) continue;
      MXC_LOG("poll error");
      break;
    }
    if (pr == 0) {
      MXC_LOG("poll timeout");
      continue;
    }
    if (!(p.revents & (POLLIN | POLLPRI | POLLHUP | POLLERR))) {
      MXC_LOG("poll revents:%x", p.revents);
      break;
    }
    // Read first: bytes that came with the hang-up are still served.
    bool end = false;
    uint32_t completed = 0;
    for (;;) {
      ssize_t r = ::recv(args.fd, area, sizeof(area), MSG_DONTWAIT);
      if (r > 0) {
        // Only counts packet ends; the bytes themselves go into g_rx unchanged. The lock is taken
        // per block and not held during recv, so the main thread waits little.
        completed += mxcObexFramerFeed(&framer, area, static_cast<size_t>(r));
        pthread_mutex_lock(&g_rx_lock);
        if (g_rx) mxcBufferAppend(g_rx, area, static_cast<uint32_t>(r));
        pthread_mutex_unlock(&g_rx_lock);
        continue;
      }
      if (r < 0 && errno == EINTR) continue;
      // EAGAIN means the socket is drained for now; a return of 0 or any other error ends the
      // stream.
      if (r == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) end = true;
      break;
    }
    pthread_mutex_lock(&g_rx_lock);
    uint32_t total = mxcBufferGetSize(g_rx);
    uint32_t obex_size = 0;
    // The length sits in bytes 1 and 2, so three bytes must be there; the value serves the log
    // only.
    if (total > 2) {
      const uint8_t *d = mxcBufferGetData(g_rx, 0);
      obex_size = static_cast<uint32_t>(d[1] << 8 | d[2]);
    }
    pthread_mutex_unlock(&g_rx_lock);
    MXC_LOG("################ OBEX size:%d", static_cast<int>(total));
    if (total > 2) MXC_LOG("nTotal = %d nsizeobex =%d", static_cast<int>(total), static_cast<int>(obex_size));
    // Posted after the append, so the bytes are there when the message is handled. One message may
    // stand for several packets, and the buffer may also hold the start of the next.
    if (completed > 0) mxcMessagePost(MXC_MSG_OBEX_ADAPTER, OBEX_ADAPTER_EVT_PACKET, 0);
    // Tested before end: the shutdown in mxcDataServiceEnd also makes recv return 0, and a stop
    // asked for by this side must not be reported as a disconnect.
    if (g_stop.load()) break;
    if (end) {
      // The relay closed the stream: the OBEX session of this socket ends.
      MXC_LOG("poll POLLHUP");
      // Carries this reader's own session number, which can be compared with
      // mxcDataServiceSessionNumber to recognise an event from an earlier socket.
      mxcMessagePost(MXC_MSG_OBEX_ADAPTER, OBEX_ADAPTER_EVT_DISCONNECTED, args.session);
      break;
    }
  }
  MXC_LOG("smldsDataServiceThread End");
  return nullptr;
}

void join_reader() {
  if (!g_reader_exists) return;
  pthread_join(g_reader, nullptr);
  g_reader_exists = false;
}

}  // namespace

void mxcObexFramerReset(MxcObexFramer *f) { *f = MxcObexFramer{}; }

// Returns how many packets end within these bytes and keeps its place between calls. For a packet
// starting 80 00 07, the length 7 leaves 4 bytes after the head: a feed of 5 bytes returns 0 with
// 2 remaining, and the next 2 bytes return 1.
uint32_t mxcObexFramerFeed(MxcObexFramer *f, const uint8_t *bytes, size_t length) {
  uint32_t completed = 0;
  size_t i = 0;
  while (i < length) {
    if (f->have < 3) {
      f->head[f->have++] = bytes[i++];
      if (f->have < 3) continue;
      uint8_t c = f->head[0];  // 0xC1 and 0xFE are packets like any other, not session ends
      uint32_t len = static_cast<uint32_t>(f->head[1] << 8 | f->head[2]);
      if (c == 0x41 || c == 0x7E || len <= 3) {
        // Whole at once: session-end codes, empty packets, and bad lengths the engine
        // refuses (it then drops what it holds).
        ++completed;
        f->have = 0;
        continue;
      }
      f->remaining = len - 3;
      continue;
    }
    // remaining is above 0 here, because lengths up to 3 were completed at the head; so each pass
    // consumes at least one byte.
    size_t take = length - i < f->remaining ? length - i : f->remaining;
    f->remaining -= static_cast<uint32_t>(take);
    i += take;
    if (f->remaining == 0) {
      ++completed;
      f->have = 0;
    }
  }
  return completed;
}

int mxcDataServiceConnect() {
  if (g_socket >= 0) {
    close_logged(g_socket);
    g_socket = -1;
  }
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    MXC_LOG("socket create error: ");
    return 0;
  }
  std::string path = platform_path(kStreamPath);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The copy includes the NUL, so a path that exactly fills sun_path is already too long.
  if (path.size() >= sizeof(addr.sun_path)) {
    MXC_LOG("connect error (path of %zu bytes too long)", path.size());
    ::close(fd);
    return 0;
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr));
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    MXC_LOG("connect error");
    ::close(fd);
    return 0;
  }
  // A PC that stops reading must not hold the main thread forever: a blocked send
  // times out and counts as a failed try.
  timeval tv{2, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
  g_socket = fd;
  MXC_LOG("connected socket:%d", fd);
  pthread_mutex_lock(&g_rx_lock);
  if (g_rx == nullptr) mxcBufferCreate(&g_rx, kReceiveCapacity);
  pthread_mutex_unlock(&g_rx_lock);
  g_connected = 1;
  return 1;
}

int mxcDataServiceStart() {
  MXC_LOG("mxcDataServiceStart");
  if (!g_connected && !mxcDataServiceConnect()) return 0;
  pthread_mutex_lock(&g_rx_lock);
  if (g_rx == nullptr) mxcBufferCreate(&g_rx, kReceiveCapacity);
  pthread_mutex_unlock(&g_rx_lock);
  // A reader that ended by itself still counts as existing until mxcDataServiceEnd joins it.
  if (g_reader_exists) return 1;  // at most one reader thread
  // Cleared before the thread is created, or the reader would leave after its first round.
  g_stop = 0;
  g_reader_args = {g_socket, ++g_session};
  if (pthread_create(&g_reader, nullptr, smldsDataServiceThread, &g_reader_args) != 0) {
    g_stop = 1;
    return 0;
  }
  g_reader_exists = true;
  return 1;
}

void mxcDataServiceEnd() {
  MXC_LOG("mxcDataServiceEnd");
  g_connected = 0;
  // Set before the shutdown so that the woken reader sees it. The socket is closed only after the
  // join, since its number could otherwise be reused while the reader still polls it.
  g_stop = 1;
  if (g_socket >= 0) {
    // Wakes a reader blocked in poll; it ends before its buffer is freed.
    ::shutdown(g_socket, SHUT_RDWR);
    join_reader();
    close_logged(g_socket);
    g_socket = -1;
  }
  // Does nothing after the join above; it catches a reader that remains when g_socket is already
  // -1.
  join_reader();
  pthread_mutex_lock(&g_rx_lock);
  mxcBufferFree(g_rx);
  g_rx = nullptr;
  pthread_mutex_unlock(&g_rx_lock);
  android_javatqs_close();
}

// Failure is only logged; the caller gets no result.
void mxcDataServiceSend(ByteBuffer *buf) {
  uint32_t len = mxcBufferGetSize(buf);
  MXC_LOG("OBEX send totallen = %d", static_cast<int>(len));
  if (g_socket == -1) {
    MXC_LOG("send error. g_nDataServiceSocketId = -1 ");
    return;
  }
  if (mxcDataServiceSocketSend(g_socket, mxcBufferGetData(buf, 0), len) == -1)
    MXC_LOG("send error. g_nDataServiceSocketId = %d , data size=%d", g_socket, static_cast<int>(len));
}

// Sends in chunks and continues after a partial send from where it stopped. Failed tries are
// counted over the whole buffer, not per chunk: ten are retried after a pause, the eleventh
// returns -1. A closed peer ends it at once, and MSG_NOSIGNAL turns that case into EPIPE instead
// of a signal.
int mxcDataServiceSocketSend(int fd, const uint8_t *bytes, uint32_t length) {
  int allowance = kSendAllowance;
  uint32_t sent = 0;
  while (sent < length) {
    uint32_t n = length - sent < kMxcDataServiceChunk ? length - sent : kMxcDataServiceChunk;
    ssize_t w = ::send(fd, bytes + sent, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && errno == EPIPE) {
      MXC_LOG("ERROR:socket send: peer closed");
      return -1;
    }
    if (w <= 0) {
      if (w == 0) MXC_LOG("ERROR:socket send 0");
      else MXC_LOG("ERROR:socket send cnt:%d", kSendAllowance + 1 - allowance);
      if (--allowance < 0) return -1;
      sleep_ms(10);
    }
    sleep_ms(3);
    if (w > 0) {
      sent += static_cast<uint32_t>(w);
      MXC_LOG("sent:%d", static_cast<int>(w));
    }
  }
  MXC_LOG("sendok");
  return 0;
}

// Moves everything received so far to the end of buf, including an unfinished packet. Copy and
// reset share one lock, or bytes the reader appended between them would be lost.
uint32_t mxcDataServiceReceive(ByteBuffer *buf) {
  pthread_mutex_lock(&g_rx_lock);
  uint32_t n = mxcBufferGetSize(g_rx);
  if (n) {
    mxcBufferAppend(buf, mxcBufferGetData(g_rx, 0), n);
    mxcBufferReset(g_rx);
  }
  pthread_mutex_unlock(&g_rx_lock);
  return n;
}

uint32_t mxcDataServiceSessionNumber() { return g_session.load(); }
bool mxcDataServiceConnected() { return g_connected != 0; }
