#include "userial.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "android_log.h"
#include "bt_trace.h"
#include "gki_int.h"
#include "platform_path.h"
#include "properties.h"
#include "vex_cfg.h"

char userial_dev[USERIAL_DEV_LEN] = "/dev/ttyHS0";
// The development host as an emulated device reaches it.
char bthwtun_addr[USERIAL_HWTUN_ADDR_LEN] = "10.0.2.2";
int bthwtun_port = USERIAL_HWTUN_DEFAULT_PORT;

const UINT32 userial_baud_tbl[USERIAL_NUM_BAUDS] = {
    300,    600,    1200,   2400,    9600,    19200,   57600,   115200,
    230400, 460800, 921600, 1000000, 1500000, 2000000, 3000000, 4000000};

tGKI_QUEUE Userial_in_q;

namespace {

#define ULOG(prio, ...) __android_log_print(prio, USERIAL_TAG, __VA_ARGS__)

// Line settings by baud index; 0 marks an index the driver does not support.
constexpr speed_t kBaudLine[USERIAL_NUM_BAUDS] = {
    0,       B600,     B1200,    0,        B9600,    B19200,   B57600, B115200,
    B230400, B460800, B921600, B1000000, 0,        B2000000, B3000000, B4000000};

constexpr UINT8 kFeatureTbl[40] = {1, 1, 1, 1, 0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 0, 0, 1, 0, 1, 1,
                                   1, 1, 1, 1, 1, 1, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1};

constexpr int kReadThreadPriority = 90;
constexpr int kSockRcvBuf = 16384;
constexpr int kSockSndBuf = 2048;

struct tLINUX_CB {
  std::atomic<UINT32> bt_wake_state{0};
  std::atomic<int> sock{-1};
  tUSERIAL_CBACK *p_cback = nullptr;
  UINT8 port = 0;
  tUSERIAL_LINE_CFG cfg{};
};
tLINUX_CB linux_cb;

BT_HDR *pbuf_USERIAL_Read = nullptr;
int signal_fds[2] = {-1, -1};
pthread_mutex_t signal_fds_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_t worker_thread1;
bool worker_running = false;  // a thread was started and not yet joined

std::mutex write_mu;  // one block at a time on the port, and none across a close

int listenfd = -1;
int s_clnt = -1;

std::atomic<tUSERIAL_IOCTL_OBSERVER> ioctl_observer{nullptr};
std::atomic<tUSERIAL_READ_WAIT_OBSERVER> read_wait_observer{nullptr};

bool appl_error_on() { return appl_trace_level != BT_TRACE_LEVEL_NONE; }

// The tunnel's waits give up once the HCI task's slot is ended (daemon shutdown), so
// that GKI_shutdown can join the task.
bool hci_slot_ended() {
  return GKI_get_taskid() == GKI_TASK_HCI &&
         gki_cb.com.task_state[GKI_TASK_HCI].load() == TASK_DEAD;
}

// Sleeps about ms, waking early when the HCI slot ends.
void sleep_unless_ended(UINT32 ms) {
  for (UINT32 t = 0; t < ms && !hci_slot_ended(); t += 100) GKI_delay(100);
}

int create_signal_sockets() {
  pthread_mutex_lock(&signal_fds_lock);
  int rc = 0;
  if (signal_fds[0] < 0) {
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signal_fds) < 0) {
      ULOG(ANDROID_LOG_ERROR, "create_signal_sockets:socketpair failed, errno: %d", errno);
      signal_fds[0] = signal_fds[1] = -1;
      rc = -1;
    }
  }
  pthread_mutex_unlock(&signal_fds_lock);
  return rc;
}

constexpr int kReadTimedOut = -2;

// Waits for the port or the wake-up socket; -1 when woken, 0 on a failed wait,
// kReadTimedOut when timeout_ms (not -1) passed without data.
int my_read(int fd, UINT8 *pbuf, UINT16 count, int timeout_ms = -1) {
  create_signal_sockets();
  pollfd fds[2] = {{fd, POLLIN, 0}, {signal_fds[0], POLLIN, 0}};
  nfds_t n = signal_fds[0] >= 0 ? 2 : 1;
  int r;
  do {
    r = poll(fds, n, timeout_ms);
  } while (r < 0 && errno == EINTR);
  if (r == 0 && timeout_ms >= 0) return kReadTimedOut;
  if (r < 0) {
    ULOG(ANDROID_LOG_WARN, "select failed\n");
    return 0;
  }
  if (r == 0) {
    ULOG(ANDROID_LOG_WARN, "Got a select TIMEOUT\n");
    return 0;
  }
  if (n == 2 && (fds[1].revents & POLLIN)) {
    ULOG(ANDROID_LOG_DEBUG, "socket signaled");
    UINT8 b;
    (void)recv(signal_fds[0], &b, 1, 0);
    ULOG(ANDROID_LOG_DEBUG, "socket signal reseted");
    return -1;
  }
  ssize_t got;
  do {
    got = read(fd, pbuf, count);
  } while (got < 0 && errno == EINTR);
  if (got == 0) ULOG(ANDROID_LOG_WARN, "read() returned 0!");
  return static_cast<int>(got);
}

// The read thread leaves this many ACL-pool buffers to the receiver and L2CAP: bytes it
// queued can only be parsed into buffers it did not take.
constexpr UINT16 kReadPoolReserve = 8;
constexpr int kNoBufRetryMs = 10;

BT_HDR *take_read_buf() {
  if (GKI_poolfreecount(HCI_ACL_POOL_ID) <= kReadPoolReserve) return nullptr;
  return static_cast<BT_HDR *>(GKI_getpoolbuf(HCI_ACL_POOL_ID));
}

// Waits a retry period for a buffer; false when the port is being closed.
bool wait_for_buf() {
  pollfd p{signal_fds[0], POLLIN, 0};
  int r = poll(&p, signal_fds[0] >= 0 ? 1 : 0, kNoBufRetryMs);
  if (r > 0 && (p.revents & POLLIN)) {
    UINT8 b;
    (void)recv(signal_fds[0], &b, 1, 0);
    return false;
  }
  return true;
}

void *userial_read_thread(void *) {
  int fd = linux_cb.sock.load();
  UINT32 waits = 0;
  for (;;) {
    BT_HDR *p_buf;
    // While no buffer is free the UART is not read: the tty and the line's flow control
    // hold the bytes. One line when a run of waits starts and one with its count when it
    // ends (a burst gives one pair, not one per wait).
    while ((p_buf = take_read_buf()) == nullptr) {
      if (waits++ == 0) ULOG(ANDROID_LOG_WARN, "userial_read_thread(): GKI_getbuf --- 0 no more buffers\n");
      if (!wait_for_buf()) {
        ULOG(ANDROID_LOG_WARN, "userial_read_thread(): closed while waiting for a buffer");
        return nullptr;
      }
    }
    p_buf->offset = 0;
    p_buf->layer_specific = 0;
    UINT16 room = std::min<UINT16>(USERIAL_READ_MAX, GKI_get_buf_size(p_buf) - BT_HDR_SIZE);
    int rx;
    if (auto obs = read_wait_observer.load()) obs();
    // After a run of waits the wait for data is cut into retry periods: the run's count
    // line comes once the line is quiet and the pool half free again.
    for (;;) {
      rx = my_read(fd, p_buf->data, room, waits > 0 ? kNoBufRetryMs : -1);
      if (rx != kReadTimedOut) break;
      if (GKI_poolfreecount(HCI_ACL_POOL_ID) >= GKI_poolcount(HCI_ACL_POOL_ID) / 2) {
        ULOG(ANDROID_LOG_WARN, "userial_read_thread(): buffers free again after %u waits of %d ms",
             static_cast<unsigned>(waits), kNoBufRetryMs);
        waits = 0;
      }
    }
    if (rx <= 0) {
      ULOG(ANDROID_LOG_WARN, "my_read return size <=0:%d, exiting userial_read_thread", rx);
      GKI_freebuf(p_buf);
      return nullptr;
    }
    p_buf->len = static_cast<UINT16>(rx);
    GKI_enqueue(&Userial_in_q, p_buf);
    // The port's owner hears of the bytes on this thread (the H4 receiver parses them at
    // once); without one the HCI task is told.
    if (tUSERIAL_CBACK *cb = linux_cb.p_cback) cb(linux_cb.port, USERIAL_RX_READY_EVT);
    else GKI_send_event(GKI_TASK_HCI, HCIS_SERIAL_EVT);
  }
}

bool format_ok(UINT16 fmt) {
  bool stop = fmt & (USERIAL_STOPBITS_1 | USERIAL_STOPBITS_2);
  bool parity = fmt & (USERIAL_PARITY_NONE | USERIAL_PARITY_EVEN | USERIAL_PARITY_ODD);
  bool bits = fmt & (USERIAL_DATABITS_5 | USERIAL_DATABITS_6 | USERIAL_DATABITS_7 |
                     USERIAL_DATABITS_8);
  return stop && parity && bits;
}

// Writes all n bytes of the tunnel's preamble.
void write_n(int fd, const UINT8 *p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w > 0) {
      if (static_cast<size_t>(w) < n) std::printf("write_n segmentation ");
      p += w;
      n -= static_cast<size_t>(w);
    } else if (w == 0) {
      std::perror("ERR: write_n() 000000\n");
      std::perror("write_n 000000 ");
      return;
    } else if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) {
      std::perror("write::");
    } else {
      return;
    }
  }
}

void tunnel_open(UINT32 speed) {
  ULOG(ANDROID_LOG_INFO, "Connecting BT HW tunnel at %s\n", bthwtun_addr);
  for (;;) {
    int port = vex_cfg_get_hwtun_port();
    int s = bthw_client_open(bthwtun_addr, port, speed);
    if (s >= 0) {
      linux_cb.sock = s;
      return;
    }
    if (hci_slot_ended()) {
      ULOG(ANDROID_LOG_INFO, "BT HW tunnel: HCI task ended, giving up");
      return;
    }
    sleep_unless_ended(1000);
  }
}

void tty_setup(int fd, const tUSERIAL_LINE_CFG *p_cfg, speed_t line) {
  termios t{};
  tcflush(fd, TCIOFLUSH);
  tcgetattr(fd, &t);
  t.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY);
  t.c_oflag &= ~OPOST;
  t.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  t.c_cflag &= ~(CSIZE | PARENB);
  t.c_cflag |= CS8 | CRTSCTS;
  if (p_cfg->fmt & USERIAL_STOPBITS_2)
    t.c_cflag |= CSTOPB;
  else
    t.c_cflag &= ~CSTOPB;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  tcsetattr(fd, TCSANOW, &t);
  tcflush(fd, TCIOFLUSH);
  cfsetospeed(&t, line);
  cfsetispeed(&t, line);
  tcsetattr(fd, TCSANOW, &t);
}

}  // namespace

// ---- Private requests ------------------------------------------------------------------

void userial_set_ioctl_observer(tUSERIAL_IOCTL_OBSERVER observer) { ioctl_observer = observer; }
void userial_set_read_wait_observer(tUSERIAL_READ_WAIT_OBSERVER observer) { read_wait_observer = observer; }

int userial_tty_request(unsigned long request, void *arg) {
  int fd = linux_cb.sock.load();
  int r = ioctl(fd, request, arg);
  int err = r < 0 ? errno : 0;
  if (r < 0)
    ULOG(ANDROID_LOG_DEBUG, "tty request 0x%04lx failed: %s (%d)", request, std::strerror(err),
         err);
  if (auto obs = ioctl_observer.load()) obs(request, r, err);
  return r;
}

// ---- Driver ------------------------------------------------------------------------------

void USERIAL_Init(void *) {
  ULOG(ANDROID_LOG_INFO, "USERIAL_Init");
  linux_cb.sock = -1;
  linux_cb.p_cback = nullptr;
  GKI_init_q(&Userial_in_q);
  pbuf_USERIAL_Read = nullptr;
}

void USERIAL_Open(UINT8 port, const tUSERIAL_LINE_CFG *p_cfg, tUSERIAL_CBACK *p_cback) {
  if (p_cfg == nullptr) return;
  ULOG(ANDROID_LOG_INFO, "USERIAL_Open( port: %d, baud: %d", port, p_cfg->baud);
  if (port > MAX_SERIAL_PORT) {
    ULOG(ANDROID_LOG_DEBUG, "Port > MAX_SERIAL_PORT\n");
    return;
  }
  speed_t line = p_cfg->baud < USERIAL_NUM_BAUDS ? kBaudLine[p_cfg->baud] : 0;
  if (line == 0) {
    if (appl_error_on())
      LogMsg(TRACE_LAYER_NONE | TRACE_ORG_APPL | TRACE_TYPE_ERROR,
             "USERIAL_Open: unsupported baud idx %i", p_cfg->baud);
    return;
  }
  if (!format_ok(p_cfg->fmt)) return;
  if (linux_cb.sock.load() >= 0) USERIAL_Close(port);  // one port at a time

  if (std::strcmp(userial_dev, USERIAL_HWTUN_DEV) == 0) {
    tunnel_open(userial_baud_tbl[p_cfg->baud]);
    if (linux_cb.sock.load() < 0) return;
  } else {
    // Only the built-in device lives in the platform tree; a path given on the command
    // line names a real device (a pty in tests) and is used as given.
    std::string path = std::strcmp(userial_dev, USERIAL_DEFAULT_DEV) == 0
                           ? platform_path(userial_dev)
                           : std::string(userial_dev);
    ULOG(ANDROID_LOG_INFO, "%s opening %s", "USERIAL_Open", path.c_str());
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
      ULOG(ANDROID_LOG_INFO, "%s unable to open %s", "USERIAL_Open", path.c_str());
      return;
    }
    linux_cb.sock = fd;
    tty_setup(fd, p_cfg, line);
    userial_tty_request(USERIAL_TTY_BT_WAKE_ASSERT, nullptr);
    UINT32 st = 1;
    if (userial_tty_request(USERIAL_TTY_BT_WAKE_GET_ST, &st) == 0 && st == 0)
      ULOG(ANDROID_LOG_INFO,
           "\n***userial_io_init_bt_wake(): Ooops, asserted BT_WAKE signal, but still got "
           "BT_WAKE state == to %d\n",
           static_cast<int>(st));
    linux_cb.bt_wake_state = 1;
    ULOG(ANDROID_LOG_DEBUG, "sock = %d\n", fd);
  }

  linux_cb.p_cback = p_cback;
  linux_cb.port = port;
  linux_cb.cfg = *p_cfg;

  // The wake-up pair exists before the thread does: a close that comes before the
  // thread's first wait must still be able to wake it.
  create_signal_sockets();
  if (pthread_create(&worker_thread1, nullptr, userial_read_thread, nullptr) != 0) {
    std::printf("pthread_create failed!\n\r");
    return;
  }
  worker_running = true;
  // A new thread carries its creator's name: without its own the reader would pass for a
  // second HCI task in ps, top and /proc.
  pthread_setname_np(worker_thread1, "USERIAL_READ");
  sched_param param{};
  int policy;
  if (pthread_getschedparam(worker_thread1, &policy, &param) == 0) {
    param.sched_priority = kReadThreadPriority;
    pthread_setschedparam(worker_thread1, SCHED_FIFO, &param);  // refused without privilege
  }
  ULOG(ANDROID_LOG_INFO, "Leaving USERIAL_Open");
}

void USERIAL_Close(UINT8) {
  if (worker_running) {
    if (signal_fds[1] >= 0) {
      UINT8 b = 1;
      (void)send(signal_fds[1], &b, 1, MSG_NOSIGNAL);
    }
    int r = pthread_join(worker_thread1, nullptr);
    if (r != 0) ULOG(ANDROID_LOG_ERROR, "pthread_join() FAILED: result: %d", r);
    worker_running = false;
    // A thread that had already ended left the wake-up byte unread: drop it, or the
    // next read thread would end at its first wait.
    if (signal_fds[0] >= 0) {
      UINT8 b;
      while (recv(signal_fds[0], &b, 1, MSG_DONTWAIT) > 0) {
      }
    }
  }
  ULOG(ANDROID_LOG_INFO, "USERIAL_Close");
  std::lock_guard<std::mutex> l(write_mu);  // no write runs on a descriptor being closed
  int fd = linux_cb.sock.load();
  if (fd >= 0) {
    if (fd != s_clnt) userial_tty_request(USERIAL_TTY_BT_WAKE_DEASSERT, nullptr);
    linux_cb.bt_wake_state = 0;
    if (close(fd) < 0) std::perror("close");
    if (fd == s_clnt) s_clnt = -1;
    linux_cb.sock = -1;
  }
  if (pbuf_USERIAL_Read != nullptr) {
    GKI_freebuf(pbuf_USERIAL_Read);
    pbuf_USERIAL_Read = nullptr;
  }
  while (void *p = GKI_dequeue(&Userial_in_q)) GKI_freebuf(p);
}

UINT16 USERIAL_Read(UINT8, UINT8 *p_data, UINT16 len) {
  UINT16 total = 0;
  while (total < len) {
    if (pbuf_USERIAL_Read == nullptr) {
      pbuf_USERIAL_Read = static_cast<BT_HDR *>(GKI_dequeue(&Userial_in_q));
      if (pbuf_USERIAL_Read == nullptr) break;
    }
    BT_HDR *b = pbuf_USERIAL_Read;
    UINT16 n = std::min<UINT16>(static_cast<UINT16>(len - total), b->len);
    std::memcpy(p_data + total, b->data + b->offset, n);
    b->offset = static_cast<UINT16>(b->offset + n);
    b->len = static_cast<UINT16>(b->len - n);
    total = static_cast<UINT16>(total + n);
    if (b->len == 0) {
      GKI_freebuf(b);
      pbuf_USERIAL_Read = nullptr;
    }
  }
  return total;
}

UINT16 USERIAL_Write(UINT8, const UINT8 *p_data, UINT16 len) {
  // Two tasks write (the HCI task its commands, the BTU task its ACL data): a block goes
  // out whole, or the H4 framing of the two would interleave on a partial write.
  std::lock_guard<std::mutex> l(write_mu);
  int fd = linux_cb.sock.load();
  UINT16 done = 0;
  while (done < len) {
    UINT16 want = static_cast<UINT16>(len - done);
    ssize_t w = write(fd, p_data + done, want);
    if (w != want)
      ULOG(ANDROID_LOG_WARN, "%s: len=%u ret=%d error=%d", "USERIAL_Write", want,
           static_cast<int>(w), w < 0 ? errno : 0);
    if (w > 0) {
      done = static_cast<UINT16>(done + w);
    } else if (w < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
      continue;
    } else {
      break;  // the rest of the block is lost; the layers above recover by time-out
    }
  }
  return done;
}

void USERIAL_Ioctl(UINT8 port, UINT8 op, UINT16 *p_data) {
  switch (op) {
    case USERIAL_OP_BAUD_WR: {
      UINT8 baud = p_data != nullptr ? static_cast<UINT8>(*p_data & 0xFF) : 0;
      ULOG(ANDROID_LOG_INFO, "USERIAL_Ioctl: Received USERIAL_OP_BAUD_WR on port: %d, ioctl baud%i\n",
           port, baud);
      linux_cb.port = port;
      userial_change_rate(baud);
      break;
    }
    case USERIAL_OP_SCO_UP:
    case USERIAL_OP_SCO_DOWN: {
      ULOG(ANDROID_LOG_DEBUG, op == USERIAL_OP_SCO_UP
                                  ? "USERIAL_Ioctl: Received USERIAL_OP_SCO_UP ioctl\n"
                                  : "USERIAL_Ioctl: Received USERIAL_OP_SCO_DOWN ioctl\n");
      UINT8 arg[3] = {0, 0, static_cast<UINT8>(op == USERIAL_OP_SCO_UP ? 0x30 : 0x00)};
      UINT16 v = p_data != nullptr ? *p_data : 0;
      arg[0] = static_cast<UINT8>(v);
      arg[1] = static_cast<UINT8>(v >> 8);
      userial_tty_request(op == USERIAL_OP_SCO_UP ? USERIAL_TTY_SCO_UP : USERIAL_TTY_SCO_DOWN, arg);
      break;
    }
    case USERIAL_IO_BT_WAKE_ASSERT:
      if (linux_cb.bt_wake_state == 0) {
        std::printf("##### USERIAL_Ioctl: BT_Wake, USERIAL_IO_BT_WAKE_ASSERT ####\n");
        userial_tty_request(USERIAL_TTY_BT_WAKE_ASSERT, nullptr);
        linux_cb.bt_wake_state = 1;
      }
      break;
    case USERIAL_IO_BT_WAKE_DEASSERT:
      if (linux_cb.bt_wake_state == 1) {
        linux_cb.bt_wake_state = 0;
        std::printf("##### USERIAL_Ioctl: BT_Sleep, USERIAL_IO_BT_WAKE_DEASSERT ####\n");
        userial_tty_request(USERIAL_TTY_BT_WAKE_DEASSERT, nullptr);
      }
      break;
    case USERIAL_IO_BT_WAKE_GET_ST: {
      UINT32 st = linux_cb.bt_wake_state;
      if (userial_tty_request(USERIAL_TTY_BT_WAKE_GET_ST, &st) == 0) linux_cb.bt_wake_state = st;
      if (p_data != nullptr)
        *p_data = static_cast<UINT16>(linux_cb.bt_wake_state.load());
      else
        std::printf(
            "##### USERIAL_Ioctl: BT_Wake, USERIAL_IO_BT_WAKE_GET_ST can not return the read "
            "result ####\n");
      break;
    }
    default:
      break;
  }
}

UINT32 USERIAL_GetLineSpeed(UINT8 baud) {
  return baud < USERIAL_NUM_BAUDS ? userial_baud_tbl[baud] : 0;
}

UINT8 USERIAL_Feature(UINT8 feature) { return feature < sizeof(kFeatureTbl) ? kFeatureTbl[feature] : 0; }

void USERIAL_ReadBuf(UINT8, BT_HDR **) {}

UINT16 USERIAL_WriteBuf(UINT8, BT_HDR *) { return 0; }

void userial_change_rate(UINT8 baud) {
  std::fprintf(stderr, "userial_change_rate: Closing UART Port\n");
  ULOG(ANDROID_LOG_INFO, "userial_change_rate: Closing UART Port\n");
  USERIAL_Close(linux_cb.port);
  GKI_delay(50);
  linux_cb.cfg.baud = baud;
  UINT32 speed = USERIAL_GetLineSpeed(baud);
  ULOG(ANDROID_LOG_DEBUG, "userial_change_rate: Attempting to reopen the UART Port at 0x%08x\n",
       speed);
  ULOG(ANDROID_LOG_INFO, "userial_change_rate: Attempting to reopen the UART Port at %i\n",
       static_cast<int>(speed));
  tUSERIAL_LINE_CFG cfg = linux_cb.cfg;
  USERIAL_Open(linux_cb.port, &cfg, linux_cb.p_cback);
}

void userial_close_port(void) { USERIAL_Close(linux_cb.port); }

BOOLEAN userial_is_open(void) { return linux_cb.sock.load() >= 0; }
int userial_fd(void) { return linux_cb.sock.load(); }
UINT32 userial_bt_wake_state(void) { return linux_cb.bt_wake_state.load(); }

// ---- Platform hooks ------------------------------------------------------------------------

void UTIMER_Init(void *) {}
void UTIMER_Start(UINT8, UINT32) {}
void UTIMER_Read(UINT8, UINT32 *p_ticks) {
  if (p_ticks != nullptr) *p_ticks = 0;
}
void UTIMER_Stop(UINT8) {}
UINT8 UTIMER_Feature(UINT8) { return 0; }
int set_dvfs(int, int) { return 0; }

// ---- Tunnel ----------------------------------------------------------------------------------

int bthw_client_open(const char *addr, int port, UINT32 speed) {
  std::printf("bthw_client_open :: (%s:%d) @ %d baud\n", addr, port, static_cast<int>(speed));
  std::fflush(stdout);
  int s = std::strcmp(addr, "0.0.0.0") == 0 ? wsock_listen(port) : wsock_connect(addr, port);
  if (s < 0) return s;
  UINT8 pre[4];
  UINT8 *p = pre;
  UINT32_TO_STREAM(p, speed);
  write_n(s, pre, sizeof(pre));
  s_clnt = s;
  return s;
}

int wsock_listen(int port) {
  std::printf("Starting listener");
  std::fflush(stdout);
  if (listenfd < 0) {
    listenfd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenfd < 0) {
      std::printf("Listener not created: listen fd %d\n", listenfd);
      return -1;
    }
    int on = 1;
    if (setsockopt(listenfd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) < 0)
      std::perror("setsockopt");
    int size = 0;
    socklen_t size_n = sizeof(size);
    int res = getsockopt(listenfd, SOL_SOCKET, SO_RCVBUF, &size, &size_n);
    std::printf("listen sock %d: SO_RCVBUF: %d, res: %d, size_n: %d\n", listenfd, size, res,
                static_cast<int>(size_n));
    size = kSockRcvBuf;
    if (setsockopt(listenfd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size)) < 0)
      std::perror("setsockopt(SOL_SOCKET,SO_RCVBUF)");
    else
      std::printf("setsockopt(SOL_SOCKET,SO_RCVBUF): %d\n", size);
    size_n = sizeof(size);
    res = getsockopt(listenfd, SOL_SOCKET, SO_SNDBUF, &size, &size_n);
    if (res < 0) std::perror("getsockopt::SOL_SOCKET::SO_SNDBUF:");
    std::printf("listen sock %d: SO_SNDBUF: %d, res: %d, size_n: %d\n", listenfd, size, res,
                static_cast<int>(size_n));
    size = kSockSndBuf;
    if (setsockopt(listenfd, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size)) < 0)
      std::perror("setsockopt(SOL_SOCKET,SO_SNDBUF)");
    else
      std::printf("setsockopt(SOL_SOCKET,SO_SNDBUF): %d\n", size);
    // Whoever connects becomes the controller, so the listener is on the loopback
    // address unless a local address is configured explicitly.
    char local[PROPERTY_VALUE_MAX];
    property_get(USERIAL_HWTUN_LISTEN_PROP, local, USERIAL_HWTUN_LISTEN_DEFAULT);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, local, &sa.sin_addr) != 1) {
      ULOG(ANDROID_LOG_WARN, "%s: '%s' is no IPv4 address, listening on %s",
           USERIAL_HWTUN_LISTEN_PROP, local, USERIAL_HWTUN_LISTEN_DEFAULT);
      inet_pton(AF_INET, USERIAL_HWTUN_LISTEN_DEFAULT, &sa.sin_addr);
    }
    if (bind(listenfd, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)) < 0) std::perror("bind");
    if (listen(listenfd, 1) < 0) std::perror("listen");
    char txt[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &sa.sin_addr, txt, sizeof(txt));
    ULOG(ANDROID_LOG_INFO, "BT HW tunnel listening on %s:%d", txt, port);
  } else {
    std::printf("Listener already created");
  }
  std::fflush(stdout);
  for (;;) {
    pollfd pfd = {listenfd, POLLIN, 0};
    int r = poll(&pfd, 1, 100);
    if (r < 0 && errno != EINTR) {
      std::perror("accept");
      return -1;
    }
    if (r > 0) break;
    if (hci_slot_ended()) return -1;
  }
  sockaddr_in peer{};
  socklen_t plen = sizeof(peer);
  int s = accept4(listenfd, reinterpret_cast<sockaddr *>(&peer), &plen, SOCK_CLOEXEC);
  if (s < 0) {
    std::perror("accept");
    return -1;
  }
  char ptxt[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &peer.sin_addr, ptxt, sizeof(ptxt));
  ULOG(ANDROID_LOG_INFO, "BT HW tunnel peer %s:%d connected", ptxt, ntohs(peer.sin_port));
  std::printf("Connected (%d)\n", s);
  std::fflush(stdout);
  return s;
}

int wsock_connect(const char *addr, int port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, addr, &sa.sin_addr) != 1) {
    std::printf("socket error");
    return -1;
  }
  for (;;) {
    // A socket whose connect failed is not reused: each attempt takes a new one.
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
      std::printf("socket error");
      return -1;
    }
    std::printf("Connecting to [%s:%d]\n", addr, port);
    std::fflush(stdout);
    if (connect(s, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)) == 0) {
      std::printf("Connected (%d)\n", s);
      std::fflush(stdout);
      return s;
    }
    std::perror("connect");
    close(s);
    if (hci_slot_ended()) return -1;
    sleep_unless_ended(1000);
    if (hci_slot_ended()) return -1;
  }
}
