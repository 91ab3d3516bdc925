// The data gateway's call-outs: the data path of each DUN and SPP connection through the
// glue's queues, the modem path of dial-up networking (a monitor thread reading the modem
// link) and the redirection to the kernel's serial port nodes. A test or the stack shell
// may install its own data path through bta_dg_co_set_seam.
#include "bta_dg_co.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "android_log.h"
#include "bta_dg_api.h"
#include "bta_sys.h"
#include "btapp_dg.h"
#include "btport_dev.h"
#include "gki.h"
#include "modem_link.h"
#include "properties.h"
#include "vexif_api.h"

namespace {

constexpr const char *kTag = "BTA_SC_CO:";

std::atomic<const tBTA_DG_CO_SEAM *> seam{nullptr};
const tBTA_DG_CO_SEAM *s() { return seam.load(); }

bool valid_id(UINT8 id) { return id < BTAPP_DG_NUM_APP; }

// ---- Modem path: one at a time, owned by the DUN id that opened it.
struct Smd {
  std::mutex m;  // the fields below; never held while the monitor blocks in a read
  std::condition_variable flow_cv;
  int fd = -1;
  int owner = -1;
  int wake = -1;       // written once to end the monitor
  bool stop = false;
  std::atomic<int> flow_state{2};
  std::atomic<UINT8> parse_connect{0};
  UINT32 prev_status = 0;
  pthread_t th{};
  bool th_up = false;
  // The peer's datagram the modem could not take yet: the port is not read until it has
  // gone (RFCOMM flow holds the peer), and the monitor watches the link for room.
  std::vector<UINT8> out_pending;
  bool out_wait = false;
  UINT16 out_port = 0;
} smd;

// Takes a wake-up; true when the monitor is to end (a wake-up may only ask it to look again).
bool smd_woken_to_stop(int wake) {
  uint64_t v;
  (void)!::read(wake, &v, sizeof(v));
  std::lock_guard<std::mutex> lk(smd.m);
  return smd.stop;
}

// Waits on the wake descriptor; true when the monitor is to end.
bool smd_wait_wake(int wake, int ms) {
  pollfd p{wake, POLLIN, 0};
  int r;
  do r = ::poll(&p, 1, ms);
  while (r < 0 && errno == EINTR);
  return r > 0 && smd_woken_to_stop(wake);
}

void smd_wake(int wake) {
  const uint64_t one = 1;
  if (wake >= 0 && ::write(wake, &one, sizeof(one)) != sizeof(one))
    APPL_TRACE_ERROR("Error cancelling thread %d, error = %d", 0, errno);
}

struct MonitorArg {
  int fd, wake;
  UINT8 app_id;
};

void *smd_monitor(void *arg) {
  const MonitorArg a = *static_cast<MonitorArg *>(arg);
  delete static_cast<MonitorArg *>(arg);
  const char *fn = "smd_monitor";
  static_assert(SMD_READ_MAX + 32 < 2048);
  UINT8 rd[SMD_READ_MAX + 32];  // room for the longer CONNECT line
  int left = 0, pos = 0;
  for (;;) {
    {
      std::lock_guard<std::mutex> lk(smd.m);
      if (smd.stop) break;
    }
    int chunk;
    UINT16 port;
    UINT16 qcount;
    {
      btapp_dg_lock();
      tBTUI_DG_APP &r = btui_dg_cb[a.app_id];
      chunk = std::min<int>(r.mtu > 0 ? r.mtu : SMD_READ_MAX, SMD_READ_MAX);
      port = r.port_handle;
      qcount = r.rx_q.count;
      btapp_dg_unlock();
    }
    if (qcount > BTAPP_DG_RXQ_HIGH) {
      APPL_TRACE_DEBUG("%s: Let's give some time to the stack to handle previous Rx data", fn);
      if (smd_wait_wake(a.wake, 100)) break;
    }
    BT_HDR *p = static_cast<BT_HDR *>(GKI_getbuf(SMD_BUF_SIZE));
    if (p == nullptr) {
      APPL_TRACE_ERROR("FAIL TO GET GKI BUFFER");
      if (smd_wait_wake(a.wake, 500)) break;
      continue;
    }
    if (left == 0) {
      bool out_wait;
      {
        std::lock_guard<std::mutex> lk(smd.m);
        out_wait = smd.out_wait;
      }
      pollfd pf[2] = {{a.fd, static_cast<short>(POLLIN | (out_wait ? POLLOUT : 0)), 0}, {a.wake, POLLIN, 0}};
      int r;
      do r = ::poll(pf, 2, -1);
      while (r < 0 && errno == EINTR);
      if (pf[1].revents != 0 && smd_woken_to_stop(a.wake)) {
        GKI_freebuf(p);
        break;
      }
      if (pf[0].revents & (POLLOUT | POLLERR | POLLHUP)) {
        // Room at the modem: the data gateway asks for the peer's bytes again.
        UINT16 out_port = 0;
        {
          std::lock_guard<std::mutex> lk(smd.m);
          if (smd.out_wait) out_port = smd.out_port;
          smd.out_wait = false;
        }
        if (out_port != 0) {
          APPL_TRACE_EVENT("smd: room at the modem, the peer is read again (app %d)", a.app_id);
          btapp_dg_ops().ci_tx_ready(out_port);
        }
      }
      if (!(pf[0].revents & POLLIN)) {
        GKI_freebuf(p);
        continue;
      }
      const long n = modem_ops().recv(a.fd, rd, SMD_READ_MAX);
      if (n < 0) {
        APPL_TRACE_ERROR("%s: recvfrom failed smdport_fd = %d", fn, a.fd);
        GKI_freebuf(p);
        // A link that keeps failing is not read in a tight loop.
        if (smd_wait_wake(a.wake, 100)) break;
        continue;
      }
      if (n == 0) {
        APPL_TRACE_ERROR("NO VALIND DATA READ FROM SMD PORT");
        GKI_freebuf(p);
        continue;
      }
      left = static_cast<int>(n);
      pos = 0;
      UINT8 parsed = smd.parse_connect.load();
      if (parsed == 0) {
        left = smd_rewrite_connect(rd, left, static_cast<int>(sizeof(rd)), &parsed);
        smd.parse_connect.store(parsed);
      }
    }
    const int n = std::min(left, chunk);
    p->event = 0;
    p->layer_specific = 0;
    p->offset = SMD_BUF_OFFSET;
    p->len = static_cast<UINT16>(n);
    std::memcpy(p->data + p->offset, rd + pos, static_cast<size_t>(n));
    pos += n;
    left -= n;
    btapp_dg_lock();
    GKI_enqueue(&btui_dg_cb[a.app_id].rx_q, p);
    qcount = btui_dg_cb[a.app_id].rx_q.count;
    btapp_dg_unlock();
    btapp_dg_ops().ci_rx_ready(port);
    if (qcount > BTAPP_DG_RXQ_HIGH && smd.flow_state.load() == 2) {
      {
        std::lock_guard<std::mutex> lk(smd.m);
        smd.flow_state.store(1);
      }
      APPL_TRACE_EVENT("Above the High Water Mark - stop reading, q count = %d", qcount);
      // The rx path may have drained the queue before the state said stopped: then no later
      // dequeue would resume the monitor.
      btapp_dg_lock();
      const int now = btui_dg_cb[a.app_id].rx_q.count;
      btapp_dg_unlock();
      std::unique_lock<std::mutex> lk(smd.m);
      if (now <= SMD_RESUME_MARK) smd.flow_state.store(2);
      smd.flow_cv.wait(lk, [] { return smd.stop || smd.flow_state.load() == 2; });
      if (smd.stop) break;
    }
    if (left == 0) pos = 0;
    else if (left < 0) APPL_TRACE_ERROR("%s: integrity failed num_read=%d smd_read_buf_ptr=0x%x", fn, left, pos);
  }
  return nullptr;
}

bool start_monitor(int fd, int wake, UINT8 app_id) {
  auto *arg = new MonitorArg{fd, wake, app_id};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_JOINABLE);
  pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED);
  pthread_attr_setschedpolicy(&attr, SCHED_FIFO);
  sched_param sp{};
  sp.sched_priority = 80;
  pthread_attr_setschedparam(&attr, &sp);
  int r = pthread_create(&smd.th, &attr, smd_monitor, arg);
  pthread_attr_destroy(&attr);
  if (r == EPERM) {
    // Without the right to real-time scheduling the monitor still runs, at normal priority.
    APPL_TRACE_WARNING("smd monitor: no real-time priority (%d), normal priority", r);
    r = pthread_create(&smd.th, nullptr, smd_monitor, arg);
  }
  if (r != 0) {
    delete arg;
    APPL_TRACE_ERROR("!!! FAILED pthread_create !!!");
    return false;
  }
  return true;
}

// Caller holds smd.m released; ends the monitor, then closes the link.
void smd_close_path() {
  pthread_t th{};
  bool join = false;
  int fd, wake;
  {
    std::lock_guard<std::mutex> lk(smd.m);
    if (smd.fd == -1) return;
    smd.stop = true;
    join = smd.th_up;
    th = smd.th;
    fd = smd.fd;
    wake = smd.wake;
  }
  smd.flow_cv.notify_all();
  smd_wake(wake);
  if (join) {
    pthread_join(th, nullptr);
    APPL_TRACE_EVENT("Joined smd monitor thread ");
  }
  modem_ops().close(fd);
  if (wake >= 0) ::close(wake);
  std::lock_guard<std::mutex> lk(smd.m);
  smd.fd = -1;
  smd.wake = -1;
  smd.owner = -1;
  smd.th_up = false;
  smd.stop = false;
  smd.out_pending.clear();
  smd.out_wait = false;
  APPL_TRACE_EVENT("SMD port closed successfully, smdport_fd: %x", -1);
}

// Opens the modem path for a DUN id; false leaves the connection without modem.
bool smd_open_path(UINT8 app_id) {
  {
    std::lock_guard<std::mutex> lk(smd.m);
    if (smd.fd != -1) {
      // One modem: a further DUN connection gets none (and no DTR/RTS).
      __android_log_print(ANDROID_LOG_ERROR, kTag, "%s: modem held by app %d, app %d gets none", "bta_dg_co_open",
                          smd.owner, app_id);
      return false;
    }
  }
  const int fd = modem_ops().open();
  if (fd < 0) {
    __android_log_print(ANDROID_LOG_ERROR, kTag, "%s: Phonet socket open failed errno=%d fd=%d", "bta_dg_co_open", errno,
                        fd);
    return false;
  }
  __android_log_print(ANDROID_LOG_INFO, kTag, "%s: Phonet socket fd=%d", "bta_dg_co_open", fd);
  // Sends never wait on the BTU task: a modem that takes no more holds the peer instead.
  const int fl = ::fcntl(fd, F_GETFL);
  if (fl >= 0) ::fcntl(fd, F_SETFL, fl | O_NONBLOCK);
  const int wake = ::eventfd(0, EFD_CLOEXEC);
  std::lock_guard<std::mutex> lk(smd.m);
  smd.fd = fd;
  smd.wake = wake;
  smd.owner = app_id;
  smd.stop = false;
  smd.flow_state.store(2);
  smd.prev_status = 0;
  smd.out_pending.clear();
  smd.out_wait = false;
  smd.th_up = wake >= 0 && start_monitor(fd, wake, app_id);
  if (wake < 0) APPL_TRACE_ERROR("!!! FAILED pthread_create !!!");
  return true;
}

// Sends the peer's bytes to the modem; false when the modem cannot take them now: they are
// kept (sent first by smd_send_pending) and the monitor reports room with bta_dg_ci_tx_ready.
bool smd_send(UINT8 app_id, UINT16 port, const UINT8 *p, UINT16 len) {
  int fd, wake;
  {
    std::lock_guard<std::mutex> lk(smd.m);
    fd = smd.owner == app_id ? smd.fd : -1;
    wake = smd.wake;
  }
  if (fd < 0 || len == 0) return true;
  if (modem_ops().send(fd, p, len) >= 0) return true;
  if (errno == EAGAIN || errno == EWOULDBLOCK) {
    {
      std::lock_guard<std::mutex> lk(smd.m);
      if (smd.fd != fd) return true;  // closed meanwhile
      smd.out_pending.assign(p, p + len);
      smd.out_wait = true;
      smd.out_port = port;
    }
    APPL_TRACE_EVENT("smd: the modem takes no more, the peer is held (app %d)", app_id);
    smd_wake(wake);
    return false;
  }
  __android_log_print(ANDROID_LOG_ERROR, kTag, "%s: sendto failed for fd = %d, %s", "bta_dg_co_tx_path", fd,
                      std::strerror(errno));
  return true;
}

// The kept datagram, when there is one; false while the modem still cannot take it.
bool smd_send_pending(UINT8 app_id, UINT16 port) {
  std::vector<UINT8> out;
  {
    std::lock_guard<std::mutex> lk(smd.m);
    if (smd.out_pending.empty() || smd.owner != app_id) return true;
    out.swap(smd.out_pending);
    smd.out_wait = false;
  }
  return smd_send(app_id, port, out.data(), static_cast<UINT16>(out.size()));
}

// ---- Redirection state (written on the BTU task, read by the status thread).
struct Redir {
  std::mutex m;
  UINT16 handle = 0xFFFF;
  int fd = 0xFFFF;
  int app_id = 0xFFFF;
};
Redir redir_dun, redir_spp;
std::atomic<int> btport_redirection_enable{0};
int status_pipe[2] = {-1, -1};
std::once_flag status_once;

// The node's signal only names the descriptor to the status thread.
void sig_port_status_handler(int, siginfo_t *si, void *) {
  const int saved = errno;
  const int fd = si != nullptr ? si->si_fd : -1;
  if (status_pipe[1] >= 0) (void)!::write(status_pipe[1], &fd, sizeof(fd));
  errno = saved;
}

void status_thread() {
  for (;;) {
    int fd;
    const ssize_t n = ::read(status_pipe[0], &fd, sizeof(fd));
    if (n < 0 && errno == EINTR) continue;
    if (n != sizeof(fd)) return;
    btport_status_event(btport_node_fd(fd));
  }
}

bool install_status_handler() {
  std::call_once(status_once, [] {
    if (::pipe2(status_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    const int fl = ::fcntl(status_pipe[0], F_GETFL);
    ::fcntl(status_pipe[0], F_SETFL, fl & ~O_NONBLOCK);
    std::thread(status_thread).detach();
  });
  if (status_pipe[1] < 0) return false;
  struct sigaction sa {};
  sa.sa_sigaction = sig_port_status_handler;
  sa.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&sa.sa_mask);
  sigaddset(&sa.sa_mask, SIGUSR1);
  return ::sigaction(SIGUSR1, &sa, nullptr) == 0;
}

void create_dev_nodes() {
  static constexpr const char *kNodes[2] = {BTPORT_DUN_PATH, BTPORT_SPP_PATH};
  for (int minor = 0; minor < 2; ++minor) {
    const int major = btport_get_major();
    if (major < 0) {
      APPL_TRACE_ERROR("create_dev_nodes: no %s in %s", BTPORT_DRIVER_NAME, BTPORT_PROC_DEVICES);
      continue;
    }
    if (btport_ops().mknod(kNodes[minor], major, minor) != 0)
      APPL_TRACE_ERROR("create_dev_nodes: %s not created (%s)", kNodes[minor], std::strerror(errno));
  }
}

Redir *redir_of_fd(int fd, UINT16 *p_handle, int *p_app) {
  for (Redir *r : {&redir_dun, &redir_spp}) {
    std::lock_guard<std::mutex> lk(r->m);
    if (r->fd == fd && fd != 0xFFFF) {
      *p_handle = r->handle;
      *p_app = r->app_id;
      return r;
    }
  }
  *p_handle = 0xFFFF;
  *p_app = 255;
  return nullptr;
}

}  // namespace

void bta_dg_co_set_seam(const tBTA_DG_CO_SEAM *p_seam) { seam.store(p_seam); }

// ---- The call-outs

UINT8 bta_dg_co_init(UINT16 port_handle, UINT8 app_id) {
  if (s() && s()->init) return s()->init(port_handle, app_id);
  if (valid_id(app_id)) {
    btapp_dg_lock();
    btui_dg_cb[app_id].port_handle = port_handle;
    btapp_dg_unlock();
  }
  return BTA_DG_RX_PULL | BTA_DG_TX_PULL;
}

void bta_dg_co_open(UINT16 port_handle, UINT8 app_id, UINT8 service, UINT16 mtu) {
  if (s() && s()->open) return s()->open(port_handle, app_id, service, mtu);
  if (!valid_id(app_id)) return;
  // Ids 0-4 serve the serial port, 5-7 dial-up networking: a service outside its ids' range
  // gets no data path.
  if ((service == BTA_DG_DUN) != (app_id >= BTAPP_DUN_FIRST_ID)) {
    APPL_TRACE_ERROR("bta_dg_co_open: service %d on app %d refused", service, app_id);
    return;
  }
  smd.parse_connect.store(0);
  btapp_dg_lock();
  tBTUI_DG_APP &a = btui_dg_cb[app_id];
  a.mtu = mtu;
  a.port_handle = port_handle;
  a.service = service;
  while (void *p = GKI_dequeue(&a.rx_q)) GKI_freebuf(p);
  a.tx_enabled = 1;
  btapp_dg_unlock();
  if (service == BTA_DG_DUN && !smd_open_path(app_id)) return;
  __android_log_print(ANDROID_LOG_INFO, kTag, "%s: DTR and RTS raised towards the peer (app %d)", "bta_dg_co_open",
                      app_id);
  btapp_dg_ops().ci_control(port_handle, BTA_DG_DTRDSR | BTA_DG_RTSCTS, BTA_DG_DTRDSR | BTA_DG_RTSCTS);
}

void bta_dg_co_close(UINT16 port_handle, UINT8 app_id) {
  if (s() && s()->close) return s()->close(port_handle, app_id);
  if (!valid_id(app_id) || btui_dg_cb[app_id].service != BTA_DG_DUN) return;
  bool owner;
  {
    std::lock_guard<std::mutex> lk(smd.m);
    owner = smd.owner == app_id && smd.fd != -1;
  }
  if (owner) smd_close_path();
  btapp_dg_lock();
  while (auto *p = static_cast<BT_HDR *>(GKI_dequeue(&btui_dg_cb[app_id].rx_q))) {
    btapp_dun_buf_dequeued(app_id, p);
    GKI_freebuf(p);
  }
  btapp_dg_unlock();
}

void bta_dg_co_tx_path(UINT16 port_handle, UINT8 app_id) {
  if (s() && s()->tx_path) return s()->tx_path(port_handle, app_id);
  if (!valid_id(app_id)) return;
  btapp_dg_lock();
  const UINT32 enabled = btui_dg_cb[app_id].tx_enabled;
  const UINT8 service = btui_dg_cb[app_id].service;
  const bool spp_unattached = service == BTA_DG_SPP && btui_dg_cb[app_id].data_ch == -1;
  btapp_dg_unlock();
  if (!enabled) return;
  // Peer bytes that arrive before the framework's data channel is attached stay in the
  // port (its flow control holds the peer); the attach asks for them.
  if (spp_unattached) return;
  if (service == BTA_DG_SPP ? !btapp_dg_spp_tx_pending(app_id) : !smd_send_pending(app_id, port_handle)) return;
  // Everything the port holds is taken: after a pause (the attach, a flow stop, a full
  // modem) no further data event may come for what is already queued.
  for (;;) {
    BT_HDR *p = nullptr;
    const int r = btapp_dg_ops().port_read(port_handle, &p);
    if (r != PORT_SUCCESS) {
      APPL_TRACE_ERROR("PORT_ReadData error status:%d", r);
      if (r == PORT_LINE_ERROR) {
        UINT16 errors = 0;
        tPORT_STATUS st{};
        btapp_dg_ops().port_clear_error(port_handle, &errors, &st);
      }
    }
    if (p == nullptr) return;
    bool more = true;
    if (service == BTA_DG_SPP) more = btapp_dg_spp_tx_data(app_id, p);
    else more = smd_send(app_id, port_handle, p->data + p->offset, p->len);
    GKI_freebuf(p);
    if (!more) return;
  }
}

void bta_dg_co_rx_path(UINT16 port_handle, UINT8 app_id, UINT16 mtu) {
  if (s() && s()->rx_path) return s()->rx_path(port_handle, app_id, mtu);
  if (!valid_id(app_id)) return;
  btapp_dg_lock();
  tBTUI_DG_APP &a = btui_dg_cb[app_id];
  auto *p = static_cast<BT_HDR *>(GKI_dequeue(&a.rx_q));
  const int count = a.rx_q.count;
  const UINT8 service = a.service;
  btapp_dg_unlock();
  if (p == nullptr) return;
  if (service == BTA_DG_SPP) {
    btapp_dg_spp_tx_dequeued(app_id, p, count);
  } else {
    btapp_dun_buf_dequeued(app_id, p);
  }
  const int r = btapp_dg_ops().port_write(port_handle, p);  // the port owns the buffer now
  if (r != PORT_SUCCESS && service != BTA_DG_SPP) APPL_TRACE_ERROR("DUN error : PORT_Write status %d\n", r);
  if (r == PORT_LINE_ERROR) {
    UINT16 errors = 0;
    tPORT_STATUS st{};
    btapp_dg_ops().port_clear_error(port_handle, &errors, &st);
  }
  if (service == BTA_DG_SPP) return;
  // The queue as it is now: the monitor may have filled it again since the dequeue.
  btapp_dg_lock();
  const int now = btui_dg_cb[app_id].rx_q.count;
  btapp_dg_unlock();
  if (now <= SMD_RESUME_MARK && smd.flow_state.load() == 1) {
    {
      std::lock_guard<std::mutex> lk(smd.m);
      smd.flow_state.store(2);
    }
    APPL_TRACE_EVENT("Under the High Water Mark - start reading, q count = %d", now);
    smd.flow_cv.notify_all();
  }
  if (now > 0) btapp_dg_ops().ci_rx_ready(port_handle);
}

void bta_dg_co_control(UINT16 port_handle, UINT8 app_id, UINT8 signals, UINT8 values) {
  if (s() && s()->control) return s()->control(port_handle, app_id, signals, values);
  const UINT8 v = values & signals & 0x0F;
  static constexpr const char *kNames[4] = {"DTRDSR", "RTSCTS", "RI", "CD"};
  for (int bit = 0; bit < 4; ++bit)
    if (signals & (1u << bit))
      APPL_TRACE_ERROR("bta_dg_co_control: %s %s ", kNames[bit], (v & (1u << bit)) ? "ON" : "OFF");
  btapp_dg_set_ril_flow_ctrl(signals, v);
}

void bta_dg_co_tx_write(UINT16 port_handle, UINT8 app_id, const UINT8 *p_data, UINT16 len) {
  if (s() && s()->tx_write) return s()->tx_write(port_handle, app_id, p_data, len);
  APPL_TRACE_DEBUG("bta_dg_co_tx_write: port %d app %d len %d", port_handle, app_id, len);
}
void bta_dg_co_tx_writebuf(UINT16 port_handle, UINT8 app_id, BT_HDR *p_buf) {
  if (s() && s()->tx_writebuf) return s()->tx_writebuf(port_handle, app_id, p_buf);
  APPL_TRACE_DEBUG("bta_dg_co_tx_writebuf: port %d app %d", port_handle, app_id);
  GKI_freebuf(p_buf);
}
void bta_dg_co_rx_flow(UINT16 port_handle, UINT8 app_id, BOOLEAN enable) {
  if (s() && s()->rx_flow) return s()->rx_flow(port_handle, app_id, enable);
  APPL_TRACE_DEBUG("bta_dg_co_rx_flow: port %d app %d enable %d", port_handle, app_id, enable);
}

// ---- Modem lines from the framework

void smd_handle_ril_flow_ctrl_req(UINT8 app_id, UINT32 signals, UINT32 values) {
  if (!valid_id(app_id)) return;
  UINT32 prev;
  {
    std::lock_guard<std::mutex> lk(smd.m);
    prev = smd.prev_status;
    if (values == prev) {
      APPL_TRACE_DEBUG("No change on RS232 control signals");
      return;
    }
    smd.prev_status = values;
  }
  btapp_dg_lock();
  const UINT16 port = btui_dg_cb[app_id].port_handle;
  btapp_dg_unlock();
  static constexpr const char *kNames[4] = {"_DTRDSR", "_RTSCTS", "_RI", "_CD"};
  for (int bit = 0; bit < 4; ++bit) {
    const UINT32 m = 1u << bit;
    if ((signals & m) && ((values ^ prev) & m)) {
      APPL_TRACE_EVENT("%s: DG_RIL_FLOW_CTRL_SIGNAL%s", "smd_handle_ril_flow_ctrl_req", kNames[bit]);
      btapp_dg_ops().ci_control(port, static_cast<UINT8>(m), static_cast<UINT8>(values & m));
    }
  }
}

tSMD_STATE smd_state(void) {
  std::lock_guard<std::mutex> lk(smd.m);
  return tSMD_STATE{smd.fd,          smd.owner, smd.flow_state.load(), smd.parse_connect.load(),
                    smd.prev_status, smd.th_up, smd.out_pending.size()};
}

void smd_reset(void) {
  smd_close_path();
  std::lock_guard<std::mutex> lk(smd.m);
  smd.prev_status = 0;
  smd.flow_state.store(2);
  smd.parse_connect.store(0);
}

int smd_rewrite_connect(UINT8 *buf, int n, int cap, UINT8 *p_parsed) {
  static constexpr char kWord[] = "\r\nCONNECT";
  static constexpr char kNew[] = "\r\nCONNECT 115200\r\n";
  constexpr int kWordLen = sizeof(kWord) - 1, kNewLen = sizeof(kNew) - 1;
  if (buf == nullptr || n < kWordLen || cap < n) return n;
  if (strncasecmp(reinterpret_cast<const char *>(buf), kWord, kWordLen) != 0) return n;
  // The result line ends at the first line feed after the word; the bytes after it stay.
  int end = n;
  for (int i = kWordLen; i < n; ++i)
    if (buf[i] == '\n') {
      end = i + 1;
      break;
    }
  const int rest = n - end;
  if (kNewLen + rest > cap) return n;
  // Only the result line is traced, never the bytes after it (PPP carries credentials).
  char was[40] = {};
  const int shown = end < n || buf[n - 1] == '\n' ? end : kWordLen;
  std::memcpy(was, buf, static_cast<size_t>(std::min(shown, static_cast<int>(sizeof(was)) - 1)));
  std::memmove(buf + kNewLen, buf + end, static_cast<size_t>(rest));
  std::memcpy(buf, kNew, kNewLen);
  APPL_TRACE_EVENT("Got AT Result : %s, revised AT Result: %s", was, kNew);
  *p_parsed = 1;
  return kNewLen + rest;
}

// ---- Redirection

void BTPORT_Init(void) {
  char v[PROPERTY_VALUE_MAX];
  property_get("service.zelk.bt.btport_redir_on", v, "0");
  const int on = std::strcmp(v, "1") == 0 ? 1 : 0;
  btport_redirection_enable.store(on);
  APPL_TRACE_EVENT("Port redirection enable %d", on);
  if (on) create_dev_nodes();
}

BOOLEAN BTPORT_IsEnabled(void) { return btport_redirection_enable.load() != 0; }

int BTPORT_StartRedirection(int ctrl, int service, int app_id, UINT16 port_handle) {
  const bool dun = service == BTA_DG_DUN;
  const int fd = btport_ops().open(dun ? BTPORT_DUN_PATH : BTPORT_SPP_PATH);
  if (fd < 0) {
    APPL_TRACE_ERROR(dun ? "Failed to open DUN port\n" : "Failed to open SPP port\n");
    return -1;
  }
  // The node is on record and the handler in place before the node may signal: a record
  // signalled in between would find no redirection and stay unread.
  Redir &r = dun ? redir_dun : redir_spp;
  {
    std::lock_guard<std::mutex> lk(r.m);
    r.handle = port_handle;
    r.fd = fd;
    r.app_id = app_id;
  }
  auto forget = [&r, fd] {
    std::lock_guard<std::mutex> lk(r.m);
    r.handle = 0xFFFF;
    r.fd = 0xFFFF;
    r.app_id = 0xFFFF;
    btport_ops().close(fd);
  };
  if (!install_status_handler() || btport_ops().set_async(fd, SIGUSR1) != 0) {
    APPL_TRACE_ERROR("sigaction error");
    forget();
    return -1;
  }
  if (btapp_dg_ops().attach_ext_fd(ctrl, fd, dun ? SUB_DUN : SUB_SPP, dun ? 0 : app_id) != 0) {
    APPL_TRACE_ERROR("BTPORT_StartRedirection: node not attached");
    forget();
    return -1;
  }
  return 0;
}

int BTPORT_StopRedirection(int service, int data_handle) {
  if (data_handle >= 0) {
    btport_ops().release(data_handle);  // the socket server closes the node itself
    btapp_dg_ops().disconnect_datapath(data_handle);
  }
  Redir &r = service == BTA_DG_DUN ? redir_dun : redir_spp;
  std::lock_guard<std::mutex> lk(r.m);
  r.handle = 0xFFFF;
  r.fd = 0xFFFF;
  r.app_id = 0xFFFF;
  return 0;
}

void btport_status_event(int fd) {
  UINT16 port;
  int app;
  if (redir_of_fd(fd, &port, &app) == nullptr) {
    APPL_TRACE_WARNING("sig_port_status_handler: descriptor %d is no redirected node", fd);
    return;
  }
  uint8_t rec[BTPORT_EVENT_LEN];
  uint32_t type = 0;
  uint16_t bits = 0;
  if (btport_ops().get_event(fd, rec) != 0 || !btport_decode_event(rec, sizeof(rec), &type, &bits)) {
    APPL_TRACE_ERROR("sig_port_status_handler: no event from the node");
    return;
  }
  uint8_t ans[BTPORT_ANSWER_LEN];
  if (type == BTPORT_EVT_LOCAL_LINES) {
    static constexpr const char *kSet[4] = {"[DCE] DSR SET", "[DCE] CTS SET", "[DCE] RING SET", "[DCE] DCD SET"};
    static constexpr const char *kClr[4] = {"[DCE] DSR     CLR", "[DCE] CTS     CLR", "[DCE] RING     CLR",
                                            "[DCE] DCD     CLR"};
    for (int b = 0; b < 4; ++b) APPL_TRACE_EVENT("%s", (bits & (1u << b)) ? kSet[b] : kClr[b]);
    btapp_dg_ops().ci_control(port, 0x0F, static_cast<UINT8>(bits & 0x0F));
    bool ready = false;
    if ((bits & BTA_DG_RTSCTS) && app >= 0 && app < BTAPP_DG_NUM_APP) {
      btapp_dg_lock();
      if (btui_dg_cb[app].tx_enabled == 0) {
        btui_dg_cb[app].tx_enabled = 1;
        ready = true;
      }
      btapp_dg_unlock();
    }
    if (ready) btapp_dg_ops().ci_tx_ready(port);
    btport_encode_answer(ans, 1, 0);
    const int r = btport_ops().answer(fd, ans);
    APPL_TRACE_EVENT("Received kernel status ok (ioctl result %d)", r);
  } else if (type == BTPORT_EVT_PEER_STATUS) {
    UINT8 lines = 0;
    if (btapp_dg_ops().port_modem_status(port, &lines) == PORT_SUCCESS) {
      btport_encode_answer(ans, 1, lines);
    } else {
      APPL_TRACE_ERROR("sig_port_status_handler()::PORT_GetModemStatus() failed!");
      btport_encode_answer(ans, 0, 0);
    }
    btport_ops().answer(fd, ans);
  } else {
    APPL_TRACE_WARNING("sig_port_status_handler: event %u ignored", type);
  }
}
