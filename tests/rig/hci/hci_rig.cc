/*
 * Steps a recording task in the BTU slot and the real HCI task, and supplies the timed I/O, pty
 * and TCP ends that tests drive them with. HciHarness brings up the kernel, then the sink, then
 * the HCI task; after that work advances when hci_settle runs their passes. sink_pass copies
 * mailbox 0 into lists under g_sink_mutex, and hci_wait_for alternates settling, testing a
 * predicate and sleeping until a wake-up. Tasks and lists are globals, so only one harness can be
 * live at a time.
 */
#include "hci_rig.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "gki.h"
#include "kit_step.h"
#include "userial.h"
#include "zor_hcisu.h"

// ---- Pty -----------------------------------------------------------------------------------

HciPty::HciPty() {
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0) return;
  // The slave side can be opened only after both calls succeed; on failure master_ returns to -1,
  // which is what ok() tests.
  if (grantpt(master_) != 0 || unlockpt(master_) != 0) {
    close(master_);
    master_ = -1;
    return;
  }
  slave_ = ptsname(master_);
  slave_keep_ = open(slave_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios t{};
  // Raw mode keeps the line discipline from echoing or altering binary H4 bytes: by default 0x0D
  // would arrive as 0x0A and 0x03 would act as the interrupt character.
  if (tcgetattr(slave_keep_, &t) == 0) {
    cfmakeraw(&t);
    tcsetattr(slave_keep_, TCSANOW, &t);
  }
}

HciPty::~HciPty() {
  if (slave_keep_ >= 0) close(slave_keep_);
  if (master_ >= 0) close(master_);
}

bool hci_read_exact(int fd, uint8_t *buf, size_t n, int ms) {
  size_t got = 0;
  // The deadline is fixed once, so a trickle of partial reads cannot extend the wait beyond ms.
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (got < n) {
    int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())
            .count());
    if (left <= 0) return false;
    pollfd p = {fd, POLLIN, 0};
    // A timeout or an interrupted poll goes back to the deadline check, which alone decides when
    // to give up.
    if (poll(&p, 1, left) <= 0) continue;
    ssize_t r = read(fd, buf + got, n - got);
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

std::vector<uint8_t> hci_read_n(int fd, size_t n, int ms) {
  std::vector<uint8_t> v(n);
  size_t got = 0;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (got < n) {
    int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())
            .count());
    if (left <= 0) break;
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, left) <= 0) continue;
    ssize_t r = read(fd, v.data() + got, n - got);
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  // Cuts the vector to what arrived: with n = 7 and 3 bytes in by the deadline, the caller gets 3.
  v.resize(got);
  return v;
}

// ms limits each wait, not the whole call: every chunk restarts it, so the function returns after
// ms of silence, end of file or an error.
std::vector<uint8_t> hci_read_available(int fd, int ms) {
  std::vector<uint8_t> v;
  uint8_t buf[4096];
  for (;;) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) break;
    ssize_t r = read(fd, buf, sizeof(buf));
    if (r <= 0) break;
    v.insert(v.end(), buf, buf + r);
  }
  return v;
}

bool hci_write_all(int fd, const std::vector<uint8_t> &bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t w = write(fd, bytes.data() + done, bytes.size() - done);
    if (w <= 0) return false;
    done += static_cast<size_t>(w);
  }
  return true;
}

// ---- Sink --------------------------------------------------------------------------------------

namespace {
std::mutex g_sink_mutex;
std::vector<uint16_t> g_sink_events;
std::vector<HciSinkMsg> g_sink_msgs;
std::unique_ptr<kit::StepTask> g_sink;
std::unique_ptr<kit::StepTask> g_hci;
// Passed by pointer to each HCI pass, so its value carries over from one pass to the next.
UINT32 g_hci_timeout = 0;

void sink_pass(UINT16 evt) {
  {
    std::lock_guard<std::mutex> l(g_sink_mutex);
    g_sink_events.push_back(evt);
  }
  // The shutdown event is recorded above, but the mailboxes are then left unread.
  if (evt & GKI_EVT_SHUTDOWN) return;
  while (auto *p = static_cast<BT_HDR *>(GKI_read_mbox(TASK_MBOX_0))) {
    // Copies before the buffer is freed: offset 8 and len 3 give head data[0..8) and payload
    // data[8..11).
    HciSinkMsg m{p->event, p->len, p->offset, p->layer_specific,
                 std::vector<uint8_t>(p->data + p->offset, p->data + p->offset + p->len),
                 std::vector<uint8_t>(p->data, p->data + p->offset)};
    GKI_freebuf(p);
    std::lock_guard<std::mutex> l(g_sink_mutex);
    g_sink_msgs.push_back(std::move(m));
  }
  for (UINT8 mb = 1; mb < NUM_TASK_MBOX; ++mb)
    while (void *p = GKI_read_mbox(mb)) GKI_freebuf(p);
}

void hci_pass(UINT16 evt) { zor_hcisu_task_pass(evt, &g_hci_timeout); }
}  // namespace

void HciSink::start() {
  // Clears first, so nothing recorded by an earlier sink can satisfy a wait on this one.
  clear();
  g_sink = std::make_unique<kit::StepTask>(GKI_TASK_BTU, "BTU", sink_pass);
}

std::vector<uint16_t> HciSink::events() {
  // Settles before locking, because sink_pass takes the same non-recursive mutex and would
  // deadlock if it were already held.
  hci_settle();
  std::lock_guard<std::mutex> l(g_sink_mutex);
  return g_sink_events;
}

std::vector<HciSinkMsg> HciSink::msgs() {
  hci_settle();
  std::lock_guard<std::mutex> l(g_sink_mutex);
  return g_sink_msgs;
}

bool HciSink::wait_msgs(size_t n, int ms) {
  return hci_wait_for([n] {
    std::lock_guard<std::mutex> l(g_sink_mutex);
    // Counts everything since the last clear(), not just messages that arrive during this call.
    return g_sink_msgs.size() >= n;
  }, ms);
}

bool HciSink::wait_msg(const std::function<bool(const HciSinkMsg &)> &pred, int ms) {
  return hci_wait_for([&pred] {
    std::lock_guard<std::mutex> l(g_sink_mutex);
    // pred runs with the mutex held, so it must not call back into HciSink.
    for (const HciSinkMsg &m : g_sink_msgs)
      if (pred(m)) return true;
    return false;
  }, ms);
}

void HciSink::clear() {
  std::lock_guard<std::mutex> l(g_sink_mutex);
  g_sink_events.clear();
  g_sink_msgs.clear();
}

bool hci_settle() {
  if (g_hci && g_sink) return kit::settle({g_hci.get(), g_sink.get()});
  if (g_sink) return kit::settle({g_sink.get()});
  return true;
}

bool hci_wait_for(const std::function<bool()> &pred, int ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    if (!hci_settle()) return false;
    // Tested before the deadline, so even ms = 0 gets one check after settling.
    if (pred()) return true;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    // Events come from other threads only to the HCI task (the UART reader); without it,
    // only the sink can be woken.
    UINT8 task = g_hci ? GKI_TASK_HCI : GKI_TASK_BTU;
    // Any event bit ends the sleep early; the result is not needed, since the loop settles and
    // tests again.
    GKI_step_wait(task, 0xFFFF, static_cast<UINT32>(left.count()));
  }
}

bool hci_tick(INT32 ticks) {
  GKI_timer_update(ticks);
  return hci_settle();
}

// ---- Harness --------------------------------------------------------------------------------

HciHarness::HciHarness(const std::string &device) {
  GKI_init();
  USERIAL_Init(nullptr);
  std::snprintf(userial_dev, sizeof(userial_dev), "%s", device.c_str());
  // The sink must be in its slot before the HCI task starts, as started() waits for the first
  // event recorded there.
  HciSink::start();
  p_hcisu_if = &hcisu_h4;
  p_hcisu_cfg = &zor_hcisu_h4_cfg;
  g_hci_timeout = 0;
  g_hci = std::make_unique<kit::StepTask>(GKI_TASK_HCI, "HCI", hci_pass);
  g_hci->as(zor_hcisu_task_start);
  running_ = true;
}

HciHarness::~HciHarness() { stop(); }

void HciHarness::stop() {
  // Makes a second call harmless, such as the destructor's after an explicit stop().
  if (!running_) return;
  running_ = false;
  // Shutdown is signalled while both tasks still exist, so the settle below can deliver it before
  // they are destroyed.
  GKI_shutdown();
  hci_settle();  // each task takes its shutdown event
  g_hci.reset();
  g_sink.reset();
}

bool HciHarness::started(int ms) {
  return hci_wait_for([] {
    std::lock_guard<std::mutex> l(g_sink_mutex);
    return !g_sink_events.empty();
  }, ms);
}

// ---- TCP -------------------------------------------------------------------------------------

TcpPeer::TcpPeer(int port) {
  listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int on = 1;
  setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(listen_, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)) != 0 || listen(listen_, 1) != 0) {
    close(listen_);
    listen_ = -1;
    return;
  }
  socklen_t l = sizeof(sa);
  // With port 0 the kernel picks the port, so the real number is read back here; after a failed
  // bind port_ stays 0.
  getsockname(listen_, reinterpret_cast<sockaddr *>(&sa), &l);
  port_ = ntohs(sa.sin_port);
}

TcpPeer::~TcpPeer() {
  if (conn_ >= 0) close(conn_);
  if (listen_ >= 0) close(listen_);
}

bool TcpPeer::accept(int ms) {
  pollfd p = {listen_, POLLIN, 0};
  // Polling first bounds the wait, since accept4 on this blocking socket has no timeout.
  if (poll(&p, 1, ms) <= 0) return false;
  conn_ = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
  return conn_ >= 0;
}

int hci_free_port() {
  // p closes its socket on return, which frees the port for the caller; 0 means none could be
  // bound.
  TcpPeer p(0);
  return p.port();
}
