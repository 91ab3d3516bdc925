// The framework socket server: server thread, registry, control messages and local events.
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <ctime>
#include <deque>
#include <map>
#include <memory>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "dtun_api.h"
#include "vexif_int.h"

// Runs one thread that polls the control listener, the accepted clients, the data channels and a
// wake-up socket pair, and hands what arrives to callbacks registered per subsystem. An accepted
// connection passes a uid check, then waits in a list until its first message names a subsystem;
// from then on it belongs to that subsystem's slot and is read message by message until it
// detaches. Other threads reach the server by queueing local events and writing a wake-up byte.
// Slots, receive states and the set of watched descriptors are shared under activeset_mutex, which
// is recursive because code holding it calls helpers that lock it again.
std::recursive_mutex activeset_mutex;
// When set, write_line returns before it formats anything, so error lines are silenced along with
// ordinary ones.
bool vexif_diag_quiet = false;

namespace {

constexpr uint8_t kSlotMultiClient = 0x01;

// The multi-client flag decides which field holds the descriptors: clients[] when it is set,
// ctrl_fd when it is clear. An entry of -1 is free. A reg_id of 0 means that no module is
// registered, yet the slot can still hold clients then, because unregistering a multi-client
// subsystem leaves them in place.
struct tVEXIF_SLOT {
  int ctrl_fd;
  int clients[VEXIF_MAX_CLIENTS];
  uint8_t flags;
  uint8_t reg_id;
  tVEXIF_DATA_CBACK data_cb;
  tVEXIF_CTRL_CBACK ctrl_cb;
};

// Holds its own copy of the parameters, so the notifier's buffer may go out of scope before the
// server thread delivers a queued event.
struct tLOCAL_EVT {
  int sub;
  int handle;
  uint16_t msg_id;
  int len;
  uint8_t params[sizeof(tVEXIF_RX_BUF_PENDING)];
};

struct tVEXIF_SERVER {
  // Atomic because the server loop and VEX_IF_ServerState read it without the mutex. A normal run
  // goes STOPPED, STARTING, RUNNING, STOPPING and back to STOPPED.
  std::atomic<uint8_t> state{VEXIF_STATE_STOPPED};
  // The active set: membership by descriptor, grown on demand (poll has no descriptor limit).
  std::vector<uint8_t> active;
  // What the latest poll reported, indexed by descriptor and kept the same size as active. A
  // descriptor that leaves the active set is cleared here too, so a number reused within the same
  // pass does not look ready.
  std::vector<uint8_t> readable;
  // Highest descriptor added since the server was started. It is not lowered when a descriptor
  // leaves, so it is an upper bound for the scan and not the current maximum.
  int max_fd = -1;
  // The server polls and drains [0], and vexif_wakeup writes to [1]. The pair is made once and
  // kept over later stops and starts.
  int signal_fds[2] = {-1, -1};
  pthread_t thread{};
  // Says that srv.thread names a thread not yet joined. It stays true after the thread has
  // returned, until VEX_IF_ServerInit or VEX_IF_ServerShutdown collects it.
  bool thread_valid = false;
  int ctrl_listen_fd = -1;
  std::vector<pollfd> pfds;
  std::deque<tLOCAL_EVT> events;
  // Client sockets whose subsystem was unregistered under them: no longer watched (nothing
  // would read them, so a readable one would wake every wait), closed at the server's exit.
  std::vector<int> orphans;
  // Accepted connections whose registration has not arrived yet.
  std::vector<int> fresh;
};

tVEXIF_SERVER srv;
tVEXIF_SLOT slots[VEXIF_NUM_SUBSYSTEMS];
// One received control message; read and handed out by the server thread only.
uint8_t ctrl_rx_buf[VEXIF_MAX_MSG];

// Writers of one descriptor are serialised by one of these, chosen by the descriptor.
constexpr int kTxLocks = 64;
// Descriptors that are equal modulo 64 share a lock: 3 and 67 both use entry 3. That only makes
// unrelated writers wait for each other; it never lets two writers mix their bytes on one
// descriptor.
std::mutex tx_locks[kTxLocks];

// Builds the whole line in one buffer and hands it to a single write call, so that its pieces are
// not issued separately. A non-empty suffix marks an error line, which also gets two spaces after
// the colon instead of one.
void write_line(int fd, const char *prefix, const char *fn, const char *suffix, const char *fmt,
                va_list ap) {
  if (vexif_diag_quiet) return;
  char line[1024];
  int n = std::snprintf(line, sizeof(line), "%s%s%s", prefix, fn, fn[0] ? (suffix[0] ? ":  " : ": ") : "");
  if (n < 0) return;
  // snprintf returns the length it wanted, not the length it stored, so n is cut back to 1023
  // before it serves as an offset into the 1024-byte buffer.
  if (n > static_cast<int>(sizeof(line)) - 1) n = sizeof(line) - 1;
  int m = std::vsnprintf(line + n, sizeof(line) - n, fmt, ap);
  if (m < 0) return;
  n += m;
  // The message may have been cut short as well, which leaves n beyond the buffer. Capping it at
  // 1008 keeps 16 bytes free for the suffix, the newline and the terminator; the error suffix
  // needs 8 of them.
  if (n > static_cast<int>(sizeof(line)) - 16) n = sizeof(line) - 16;
  n += std::snprintf(line + n, sizeof(line) - n, "%s\n", suffix);
  ssize_t w;
  do {
    w = ::write(fd, line, n);
  } while (w < 0 && errno == EINTR);
}

struct tVEXIF_RX;
tVEXIF_RX &rx_state(int fd);
bool rx_known(int fd);
void rx_reset_all();

// Tells whether the caller is the server thread. Events raised there are delivered directly
// instead of queued, and a shutdown requested there is refused, since a thread cannot join itself.
bool on_server_thread() { return srv.thread_valid && pthread_equal(pthread_self(), srv.thread); }

// Caller holds activeset_mutex.
void orphan_client(int fd) {
  if (fd < 0) return;
  vexif_active_del(fd);
  srv.orphans.push_back(fd);
}

// Runs when the server exits or is reset for a test. Until then the orphaned descriptors stay
// open, so their numbers cannot be given to new connections.
void close_orphans() {
  std::lock_guard<std::recursive_mutex> lk(activeset_mutex);
  for (int fd : srv.orphans) ::close(fd);
  srv.orphans.clear();
}

// Empties every slot without closing anything, so descriptors must have been closed or handed over
// before. Free entries have to be -1, because 0 is a valid descriptor number.
void reset_slots() {
  for (tVEXIF_SLOT &s : slots) {
    s.ctrl_fd = -1;
    for (int &c : s.clients) c = -1;
    s.flags = 0;
    s.reg_id = 0;
    s.data_cb = nullptr;
    s.ctrl_cb = nullptr;
  }
}

bool vex_ifs_select_wakeup_init() {
  // The pair of an earlier run is reused. Wake-up bytes left in it cost no more than one extra
  // pass of the loop.
  if (srv.signal_fds[0] >= 0) return true;
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, srv.signal_fds) < 0) {
    vexif_err("vex_ifs_select_wakeup_init", "create_signal_sockets:socketpair failed: %s",
              std::strerror(errno));
    srv.signal_fds[0] = srv.signal_fds[1] = -1;
    return false;
  }
  // The server drains every pending wake-up byte at once; writers never block on it.
  ::fcntl(srv.signal_fds[0], F_SETFL, O_NONBLOCK);
  ::fcntl(srv.signal_fds[1], F_SETFL, O_NONBLOCK);
  return true;
}

// Sends an 8-byte status answer: the header fills bytes 0 to 5 and the 16-bit status sits at
// offset 6. It writes straight to the descriptor, so it also works for a connection that is not
// attached to a slot, such as one being refused.
int reply(int fd, uint16_t msg_id, uint16_t status) {
  uint8_t msg[8];
  vexif_put_hdr(msg, msg_id, SUB_CTRL, 2);
  vexif_put_u16(msg + 6, status);
  vexif_log("VEX_IF_CtrlSend", "[VEX_IFS CTRL] send %s (%s) %d pbytes (hdl %d)", dump_msg_id(msg_id),
            sub2str[SUB_CTRL], 2, fd);
  return tx_data(fd, msg, sizeof(msg));
}

// Returns true for a bad number, after logging it. Callers must test this before they index slots
// or sub2str.
bool sub_invalid(const char *fn, int sub) {
  if (sub >= 0 && sub <= VEXIF_SUBSYSTEM_MAX) return false;
  vexif_err(fn, "%s :: invalid subsystem [%d]", fn, sub);
  return true;
}

// Delivers one local event on the calling thread.
void deliver(const tLOCAL_EVT &e) {
  tVEXIF_CTRL_CBACK cb;
  {
    // The callback is copied under the lock and called after the lock is released, so this
    // function does not hold the mutex while module code runs. A module that unregisters in
    // between can therefore still get this one call.
    std::lock_guard<std::recursive_mutex> lk(activeset_mutex);
    cb = slots[e.sub].ctrl_cb;
    // A new data channel is read from now on when its subsystem takes data.
    if (e.msg_id == VEXIF_DATA_CHAN_IND && slots[e.sub].data_cb != nullptr) {
      int fd = vexif_evt_data_handle(e.params);
      wrp_join_active(fd);
    }
  }
  vexif_log("notify_local_event", "Notify local event %s", dump_msg_id(e.msg_id));
  if (cb != nullptr) cb(e.handle, e.msg_id, const_cast<uint8_t *>(e.params), e.len);
}

// Reads at most one message from each ready client. The descriptors are copied first, because a
// callback may attach or detach clients while the list is being walked.
void serve_control_clients() {
  for (int sub = 0; sub < VEXIF_NUM_SUBSYSTEMS; ++sub) {
    int fds[VEXIF_MAX_CLIENTS + 1];
    int n = 0;
    {
      std::lock_guard<std::recursive_mutex> lk(activeset_mutex);
      if (slots[sub].flags & kSlotMultiClient) {
        for (int c : slots[sub].clients) fds[n++] = c;
      } else {
        fds[n++] = slots[sub].ctrl_fd;
      }
    }
    for (int i = 0; i < n; ++i) {
      int fd = fds[i];
      if (fd < 0) continue;
      bool ready;
      {
        std::lock_guard<std::recursive_mutex> lk(activeset_mutex);
        // Still this subsystem's client and not closed since the wait returned.
        ready = vexif_fd_readable(fd) && vexif_ctrl_find_client(fd) == sub;
      }
      if (ready) vexif_ctrl_read_msg(sub, fd);
    }
  }
}

void accept_client() {
  int fd;
  do {
    // Only one connection is taken per pass. Others still waiting keep the listener readable, so
    // the next poll returns at once and takes the next.
    fd = ::accept4(srv.ctrl_listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    vexif_err("main_server_thread", "accept failed (%s)", std::strerror(errno));
    return;
  }
  vexif_log("main_server_thread", "[CTRL] Client connected (%d)", fd);
  if (!vexif_peer_check(fd, "[CTRL] client")) {
    ::close(fd);
    return;
  }
  // The registration is read when it arrives, beside every other client (never waited for).
  std::lock_guard<std::recursive_mutex> lk(activeset_mutex);
  srv.fresh.push_back(fd);
  vexif_active_add(fd);
  // Creating the receive state here starts the time limit for the registration message, so a
  // client that connects and stays silent is closed once the limit has passed.
  rx_state(fd);
}

// Works on a copy of the waiting list, because registering a client can run callbacks and the list
// itself is edited below. A connection leaves the list once it is registered, refused or already
// closed elsewhere; one with an incomplete message stays for a later pass.
void serve_new_clients() {
  std::vector<int> fresh;
  {
    std::lock_guard<std::recursive_mutex> lk(activeset_mutex);
    fresh = srv.fresh;
  }
  for (int fd : fresh) {
    bool gone = false;
    {
      std::lock_guard<std::recursive_mutex> lk(activeset_mutex);
      gone = !rx_known(fd);  // closed by the time limit
    }
    if (!gone) {
      if (!vexif_fd_readable(fd)) continue;
      int r = vexif_ctrl_pump_new_client(fd);
      if (r == VEXIF_NEW_PENDING) continue;
      // On failure the pump has already dropped the receive state but leaves the socket open, so
      // closing it is the job of this caller.
      if (r == VEXIF_NEW_FAILED) {
        vexif_err("main_server_thread", "Client registration failed, disconnecting socket... (%d)", fd);
        std::lock_guard<std::recursive_mutex> lk(activeset_mutex);
        vexif_active_del(fd);
        ::close(fd);
      }
    }
    std::lock_guard<std::recursive_mutex> lk(activeset_mutex);
    auto f = std::find(srv.fresh.begin(), srv.fresh.end(), fd);
    if (f != srv.fresh.end()) srv.fresh.erase(f);
  }
}

// Runs on the server thread after the loop ends. Events already queued are delivered first, while
// the clients are still attached; detaching then raises its own events, which are delivered
// directly on this thread. The state becomes STOPPED only at the end, because VEX_IF_ServerInit
// accepts a new start as soon as it sees that value.
void exit_steps() {
  vexif_deliver_queued_events();
  {
    std::lock_guard<std::recursive_mutex> lk(activeset_mutex);
    for (int fd : srv.fresh) {
      vexif_active_del(fd);
      ::close(fd);
    }
    srv.fresh.clear();
  }
  wrp_close_all();
  vexif_detach_all();
  wrp_ctrl_close();
  close_orphans();
  rx_reset_all();
  srv.ctrl_listen_fd = -1;
  vexif_deliver_queued_events();
  srv.state = VEXIF_STATE_STOPPED;
  vexif_log("main_server_thread", "VEX-IF server thread terminating...");
}

// Called on the server thread once the listener is open and in the active set, so a connection
// made from then on is picked up by the loop.
std::atomic<void (*)()> listen_observer{nullptr};

void *main_server_thread(void *) {
  pthread_setname_np(pthread_self(), "VEXIF");  // not the name of the task that started it
  {
    // VEX_IF_ServerInit holds this mutex until it has stored the thread and set thread_valid, so
    // the new thread waits here and cannot run on with either of them unset.
    std::lock_guard<std::recursive_mutex> lk(activeset_mutex);
    // A shutdown can arrive between the creation of the thread and this point. It has then set
    // STOPPING, and overwriting that with RUNNING would leave the shutdown waiting in its join for
    // a loop that goes on.
    if (srv.state == VEXIF_STATE_STOPPING) {
      vexif_log("main_server_thread", "VEX-IF server start cancelled");
      srv.state = VEXIF_STATE_STOPPED;
      return nullptr;
    }
    srv.state = VEXIF_STATE_RUNNING;
  }
  srv.ctrl_listen_fd = wrp_ctrl_listen();
  if (srv.ctrl_listen_fd < 0) {
    vexif_err("main_server_thread", "critical error :: main ctrl channel listen failed: %s",
              std::strerror(errno));
    wrp_close_all();
    vexif_detach_all();
    wrp_ctrl_close();
    srv.state = VEXIF_STATE_STOPPED;
    std::exit(1);
  }
  {
    std::lock_guard<std::recursive_mutex> lk(activeset_mutex);
    vexif_active_add(srv.ctrl_listen_fd);
  }
  if (void (*observer)() = listen_observer.load()) observer();
  while (srv.state == VEXIF_STATE_RUNNING) {
    {
      // The poll list is rebuilt on each pass from the active set plus the write watches. The lock
      // is released before poll, so other threads can change the set during the wait; a descriptor
      // added meanwhile is watched from the next pass on.
      std::lock_guard<std::recursive_mutex> lk(activeset_mutex);
      srv.pfds.clear();
      for (int fd = 0; fd <= srv.max_fd; ++fd)
        if (srv.active[fd]) srv.pfds.push_back({fd, POLLIN, 0});
      wrp_add_write_watches(srv.pfds);
    }
    int r = ::poll(srv.pfds.data(), srv.pfds.size(), vexif_ctrl_next_timeout_ms());
    // A timeout means that a client deadline may have passed. The wait is capped, so it can also
    // end early, and then the expiry pass finds nothing due.
    if (r == 0) {
      vexif_ctrl_expire_clients();
      continue;
    }
    if (r < 0) {
      if (errno != EINTR) vexif_err("main_server_thread", "select err %s", std::strerror(errno));
      continue;
    }
    {
      std::lock_guard<std::recursive_mutex> lk(activeset_mutex);
      // Results of the previous pass are wiped first, since the handlers below trust this table
      // and not the poll list.
      std::fill(srv.readable.begin(), srv.readable.end(), 0);
      for (const pollfd &p : srv.pfds) {
        if (p.revents & POLLNVAL) {
          // A descriptor closed behind the server's back would wake every wait: drop it.
          vexif_err("main_server_thread", "descriptor %d is not open, removed from the active set", p.fd);
          vexif_active_del(p.fd);
        } else if ((p.events & POLLIN) && (p.revents & (POLLIN | POLLHUP | POLLERR))) {
          srv.readable[p.fd] = 1;
        }
      }
    }
    if (vexif_fd_readable(srv.signal_fds[0])) {
      uint8_t drain[64];
      // The socket is non-blocking, so the loop ends when it is empty. Any number of wake-ups
      // collapses into one pass, which is enough because the event queue is emptied completely
      // below.
      while (::read(srv.signal_fds[0], drain, sizeof(drain)) > 0) {
      }
      if (srv.state != VEXIF_STATE_RUNNING) {
        vexif_log("main_server_thread", "main_server_thread: bt shutdown while waiting for select");
        break;
      }
    }
    vexif_deliver_queued_events();
    if (vexif_fd_readable(srv.ctrl_listen_fd)) accept_client();
    // A connection accepted just above is not marked readable yet, so its registration is first
    // read after the next poll. One that registers here is already in its slot when
    // serve_control_clients runs, so a second message sent right behind the registration can be
    // served in the same pass.
    serve_new_clients();
    wrp_monitor_data_fds();
    wrp_serve_writable(srv.pfds);
    serve_control_clients();
    vexif_ctrl_expire_clients();
  }
  exit_steps();
  return nullptr;
}

}  // namespace

void vexif_log(const char *fn, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  write_line(STDOUT_FILENO, "", fn, "", fmt, ap);
  va_end(ap);
}

void vexif_err(const char *fn, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  write_line(STDERR_FILENO, "##### ERROR : ", fn, " #####", fmt, ap);
  va_end(ap);
}

// Takes no lock itself; its callers here hold activeset_mutex. The tables at least double when
// they grow: from empty, descriptor 5 gives size 6, and descriptor 6 then gives max(7, 12) = 12.
// Both tables are resized together because they share their bounds.
void vexif_active_add(int fd) {
  if (fd < 0) return;
  if (static_cast<size_t>(fd) >= srv.active.size()) {
    size_t n = std::max<size_t>(static_cast<size_t>(fd) + 1, srv.active.size() * 2);
    srv.active.resize(n, 0);
    srv.readable.resize(n, 0);
  }
  srv.active[fd] = 1;
  if (fd > srv.max_fd) srv.max_fd = fd;
}

// Needs the same lock as vexif_active_add. It does not close the descriptor, and it must run
// before the close, since another thread could be given the same number right after.
void vexif_active_del(int fd) {
  if (fd < 0 || static_cast<size_t>(fd) >= srv.active.size()) return;
  srv.active[fd] = 0;
  srv.readable[fd] = 0;
}

bool vexif_fd_readable(int fd) {
  std::lock_guard<std::recursive_mutex> lk(activeset_mutex);
  return fd >= 0 && static_cast<size_t>(fd) < srv.readable.size() && srv.readable[fd] != 0;
}

// Queue the event or change the state before calling this, so that the woken server finds the
// work. It does nothing when the socket pair has not been created.
void vexif_wakeup(void) {
  if (srv.signal_fds[1] < 0) return;
  uint8_t b = 1;
  ssize_t w;
  do {
    w = ::write(srv.signal_fds[1], &b, 1);
  } while (w < 0 && errno == EINTR);
  // EAGAIN: bytes are pending already, so the server wakes anyway.
}

// Returns 0 once all n bytes are written and 1 on failure, when part of the data may already have
// gone out. The per-descriptor lock is held throughout, so a message split over several writes is
// not mixed with another one. With n equal to 0 nothing is sent and the result is 0.
int tx_data(int fd, const uint8_t *buf, int n, bool external) {
  if (fd < 0 || n < 0) return 1;
  std::lock_guard<std::mutex> lk(tx_locks[fd % kTxLocks]);
  int done = 0;
  while (done < n) {
    ssize_t w = external ? ::write(fd, buf + done, n - done)
                         : ::send(fd, buf + done, n - done, MSG_NOSIGNAL);
    // send works on sockets only. A descriptor of another kind, such as a pipe, is detected by
    // this error and served with write for the rest of the call.
    if (w < 0 && errno == ENOTSOCK && !external) {
      external = true;
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd, POLLOUT, 0};
      // A full non-blocking socket is waited for without a time limit, so the call lasts until the
      // peer reads or the connection fails.
      int r = ::poll(&p, 1, -1);
      if (r < 0 && errno != EINTR) break;
      // Gives up only when an error is reported without writability. If both are reported, the
      // next send is tried and supplies the actual error code.
      if (r > 0 && (p.revents & (POLLERR | POLLNVAL)) && !(p.revents & POLLOUT)) break;
      continue;
    }
    if (w <= 0) break;
    done += static_cast<int>(w);
  }
  if (done != n) {
    vexif_err("tx_data", "failed : %s (%d)", std::strerror(errno), fd);
    return 1;
  }
  return 0;
}

// Never waits: it returns how many bytes the socket took, from 0 to n, or -1 on a failure. The
// caller has to keep the rest and send it later. For example, if 300 of 1000 bytes fit, the result
// is 300 and the remaining 700 start at buf + 300.
int tx_data_nowait(int fd, const uint8_t *buf, int n) {
  if (fd < 0 || n < 0) return -1;
  std::lock_guard<std::mutex> lk(tx_locks[fd % kTxLocks]);
  int done = 0;
  while (done < n) {
    ssize_t w = ::send(fd, buf + done, n - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (w <= 0) {
      vexif_err("tx_data", "failed : %s (%d)", std::strerror(errno), fd);
      return -1;
    }
    done += static_cast<int>(w);
  }
  return done;
}

// ---- server control ----

void vexif_set_listen_observer(void (*observer)()) { listen_observer = observer; }

// Returns 0 when the thread was created, VEXIF_ALREADY_STARTED unless the state is STOPPED, and 1
// on failure. A result of 0 does not mean that the listener is open yet. All slots are emptied
// here, so subsystems have to register after this call, not before it.
int VEX_IF_ServerInit(void) {
  std::lock_guard<std::recursive_mutex> lk(activeset_mutex);
  if (srv.state != VEXIF_STATE_STOPPED) return VEXIF_ALREADY_STARTED;
  if (srv.thread_valid) {
    // The thread of the previous run has ended (state 0); collect it before a new one.
    if (!on_server_thread()) pthread_join(srv.thread, nullptr);
    srv.thread_valid = false;
  }
  wrp_reset_all();
  std::fill(srv.active.begin(), srv.active.end(), 0);
  std::fill(srv.readable.begin(), srv.readable.end(), 0);
  srv.max_fd = -1;
  srv.events.clear();
  if (!vex_ifs_select_wakeup_init()) return 1;
  // The wake-up socket goes in after the set was cleared. Without it neither queued events nor a
  // shutdown could end a poll that has no timeout.
  vexif_active_add(srv.signal_fds[0]);
  reset_slots();
  // Set before the thread exists, so that the thread finds either STARTING or the STOPPING of an
  // early shutdown, and a second start is refused meanwhile.
  srv.state = VEXIF_STATE_STARTING;
  int e = pthread_create(&srv.thread, nullptr, main_server_thread, nullptr);
  if (e != 0) {
    vexif_err("VEX_IF_ServerInit", "pthread_create : %s", std::strerror(e));
    // No thread will ever run: leave the server stopped so that a later start can work.
    srv.state = VEXIF_STATE_STOPPED;
    return 1;
  }
  srv.thread_valid = true;
  return 0;
}

// Sets the state, wakes the server and waits for its thread to end. It returns 1 without waiting
// when the server is not running or starting, or when it is called on the server thread itself. A
// second caller finds STOPPING and is turned away, so the thread is joined once.
int VEX_IF_ServerShutdown(void) {
  {
    std::lock_guard<std::recursive_mutex> lk(activeset_mutex);
    if ((srv.state != VEXIF_STATE_RUNNING && srv.state != VEXIF_STATE_STARTING) || !srv.thread_valid) {
      vexif_err("VEX_IF_ServerShutdown", "VEX-IF server never started, ignore shutdown request");
      return 1;
    }
    if (on_server_thread()) {
      // A callback cannot wait for the thread it runs on.
      vexif_err("VEX_IF_ServerShutdown", "shutdown requested on the server thread, ignored");
      return 1;
    }
    srv.state = VEXIF_STATE_STOPPING;
  }
  // The mutex has been released by now. Joining while holding it would deadlock, because the
  // server thread needs it to run its exit steps.
  vexif_wakeup();
  vexif_log("VEX_IF_ServerShutdown", "VEX-IF Server shutting down...");
  if (pthread_join(srv.thread, nullptr) != 0)
    vexif_err("VEX_IF_ServerShutdown", "Failed to join main_server_thread");
  {
    std::lock_guard<std::recursive_mutex> lk(activeset_mutex);
    srv.thread_valid = false;
    srv.state = VEXIF_STATE_STOPPED;
  }
  vexif_log("VEX_IF_ServerShutdown", "VEX-IF Server shutdown complete.");
  dtun_server_stop();
  return 0;
}

uint8_t VEX_IF_ServerState(void) { return srv.state; }

// Brings the shared state back to its starting values, including the default client limit and the
// real clock. Descriptors in the slots and in the waiting list are dropped without being closed
// here, so a test has to close its own.
void vexif_reset_for_test(void) {
  close_orphans();
  std::lock_guard<std::recursive_mutex> lk(activeset_mutex);
  wrp_reset_all();
  std::fill(srv.active.begin(), srv.active.end(), 0);
  std::fill(srv.readable.begin(), srv.readable.end(), 0);
  srv.max_fd = -1;
  srv.events.clear();
  srv.fresh.clear();
  rx_reset_all();
  vexif_set_client_limit_ms(0);
  vexif_set_clock(nullptr);
  reset_slots();
}

// ---- registry ----

namespace {
// Shared by both ways of registering. It refuses a bad number, SUB_NONE, and a subsystem that is
// already registered; the owner must unregister first.
int register_slot(const char *fn, int sub, tVEXIF_DATA_CBACK data_cb, tVEXIF_CTRL_CBACK ctrl_cb,
                  bool multi) {
  if (sub_invalid(fn, sub)) return 1;
  if (sub == SUB_NONE) {
    vexif_err(fn, "register failed");
    return 1;
  }
  std::lock_guard<std::recursive_mutex> lk(activeset_mutex);
  tVEXIF_SLOT &s = slots[sub];
  if (s.reg_id != 0) {
    vexif_err(fn, "register failed");
    return 1;
  }
  // Clients left over from an earlier registration are moved to the orphans, so the new module
  // starts without clients. This matters for multi-client subsystems, whose clients stay in the
  // slot after unregistering.
  orphan_client(s.ctrl_fd);
  s.ctrl_fd = -1;
  for (int &c : s.clients) {
    orphan_client(c);
    c = -1;
  }
  s.flags = multi ? kSlotMultiClient : 0;
  s.reg_id = static_cast<uint8_t>(sub);
  s.data_cb = data_cb;
  s.ctrl_cb = ctrl_cb;
  vexif_log(fn, "registered subsystem %s (%d)%s", sub2str[sub], sub, multi ? " multiclient" : "");
  return 0;
}
}  // namespace

// On success the handle is the subsystem number itself, and VEX_IF_CtrlSend later uses it to find
// the slot. On failure it is -1. A null handle pointer is accepted.
int VEX_IF_RegisterSubSystem(int *handle, int sub, tVEXIF_DATA_CBACK data_cb,
                             tVEXIF_CTRL_CBACK ctrl_cb) {
  if (handle != nullptr) *handle = -1;
  int r = register_slot("VEX_IF_RegisterSubSystem", sub, data_cb, ctrl_cb, false);
  if (r == 0 && handle != nullptr) *handle = sub;
  return r;
}

int VEX_IF_RegisterSubSystemMultiClnt(int sub, tVEXIF_DATA_CBACK data_cb,
                                      tVEXIF_CTRL_CBACK ctrl_cb) {
  return register_slot("VEX_IF_RegisterSubSystemMultiClnt", sub, data_cb, ctrl_cb, true);
}

int VEX_IF_UnregisterSubSystem(int sub) {
  if (sub_invalid("VEX_IF_UnregisterSubSystem", sub)) return 1;
  std::lock_guard<std::recursive_mutex> lk(activeset_mutex);
  tVEXIF_SLOT &s = slots[sub];
  // The flags are left unchanged, so after a multi-client subsystem is unregistered its remaining
  // clients are still found in clients[] and can be read and detached as usual.
  if (s.data_cb == nullptr && s.ctrl_cb == nullptr && s.reg_id == 0) {
    vexif_err("VEX_IF_UnregisterSubSystem", "unregister failed");
    return 1;
  }
  // An attached single client stays open but is no longer served. The clients of a
  // multi-client subsystem stay in their entries until they close.
  orphan_client(s.ctrl_fd);
  s.ctrl_fd = -1;
  s.reg_id = 0;
  s.data_cb = nullptr;
  s.ctrl_cb = nullptr;
  return 0;
}

tVEXIF_DATA_CBACK vexif_data_cback(int sub) {
  if (sub < 0 || sub > VEXIF_SUBSYSTEM_MAX) return nullptr;
  std::lock_guard<std::recursive_mutex> lk(activeset_mutex);
  return slots[sub].data_cb;
}

bool vexif_is_multiclient(int sub) {
  if (sub < 0 || sub > VEXIF_SUBSYSTEM_MAX) return false;
  std::lock_guard<std::recursive_mutex> lk(activeset_mutex);
  return (slots[sub].flags & kSlotMultiClient) != 0;
}

// Returns the subsystem that fd is attached to, or -1 when it is attached to none. After calling
// module code, the server uses this to learn whether the client is still there.
int vexif_ctrl_find_client(int fd) {
  if (fd < 0) return -1;
  std::lock_guard<std::recursive_mutex> lk(activeset_mutex);
  for (int sub = 0; sub < VEXIF_NUM_SUBSYSTEMS; ++sub) {
    const tVEXIF_SLOT &s = slots[sub];
    if (s.flags & kSlotMultiClient) {
      for (int c : s.clients)
        if (c == fd) return sub;
    } else if (s.ctrl_fd == fd) {
      return sub;
    }
  }
  return -1;
}

// ---- sending ----

int VEX_IF_CtrlSend(int handle, int sub, uint16_t msg_id, const uint8_t *params, int len) {
  if (sub_invalid("VEX_IF_CtrlSend", sub)) return 1;
  if (len < 0 || len > static_cast<int>(VEXIF_TX_MAX_PARAMS) || (len > 0 && params == nullptr)) {
    vexif_err("VEX_IF_CtrlSend", "invalid parameter length %d", len);
    return 1;
  }
  int fd = -1;
  {
    // The descriptor is looked up under the lock but the message is sent after it is released, so
    // a slow client does not hold up the whole server. The meaning of the handle depends on the
    // kind of subsystem: a client descriptor for multi-client ones, a subsystem number for the
    // others.
    std::lock_guard<std::recursive_mutex> lk(activeset_mutex);
    if (slots[sub].flags & kSlotMultiClient) {
      // The handle must be one of this subsystem's clients, never some other descriptor.
      for (int c : slots[sub].clients)
        if (c >= 0 && c == handle) fd = c;
    } else if (handle >= 0 && handle <= VEXIF_SUBSYSTEM_MAX) {
      fd = slots[handle].ctrl_fd;
    }
  }
  uint8_t msg[VEXIF_MSG_HDR_LEN + VEXIF_TX_MAX_PARAMS];
  vexif_put_hdr(msg, msg_id, static_cast<uint16_t>(sub), static_cast<uint16_t>(len));
  if (len > 0) std::memcpy(msg + VEXIF_MSG_HDR_LEN, params, len);
  vexif_log("VEX_IF_CtrlSend", "[VEX_IFS CTRL] send %s (%s) %d pbytes (hdl %d)", dump_msg_id(msg_id),
            sub2str[sub], len, fd);
  if (fd < 0) {
    vexif_err("VEX_IF_CtrlSend", "failed : %s (%d)", "no client attached", fd);
    return 1;
  }
  return tx_data(fd, msg, static_cast<int>(VEXIF_MSG_HDR_LEN) + len);
}

int VEX_IF_SendMsgNoParams(int handle, int sub, uint16_t msg_id) {
  return VEX_IF_CtrlSend(handle, sub, msg_id, nullptr, 0);
}

namespace {
// Eight bytes: the 6-byte address followed by the 16-bit value at offset 6. A null address is sent
// as six zero bytes.
int send_addr_value(int handle, uint16_t msg_id, const uint8_t *bd_addr, uint16_t value) {
  uint8_t p[8];
  if (bd_addr != nullptr)
    std::memcpy(p, bd_addr, 6);
  else
    std::memset(p, 0, 6);
  vexif_put_u16(p + 6, value);
  return VEX_IF_CtrlSend(handle, SUB_AG, msg_id, p, sizeof(p));
}
int send_two(int handle, int sub, uint16_t msg_id, uint16_t a, uint16_t b) {
  uint8_t p[4];
  vexif_put_u16(p, a);
  vexif_put_u16(p + 2, b);
  return VEX_IF_CtrlSend(handle, sub, msg_id, p, sizeof(p));
}
// Also eight bytes, but the value comes first and six zero bytes follow it, unlike
// send_addr_value, which puts the value last.
int send_value_padded(int handle, uint16_t msg_id, uint16_t value) {
  uint8_t p[8] = {};
  vexif_put_u16(p, value);
  return VEX_IF_CtrlSend(handle, SUB_AG, msg_id, p, sizeof(p));
}
}  // namespace

int VEXIF_AG_ConnectReq(int handle, const uint8_t *bd_addr, uint16_t value) {
  return send_addr_value(handle, VEXIF_CONNECT_REQ, bd_addr, value);
}
int VEXIF_AG_ConnectRsp(int handle, uint16_t a, uint16_t b) {
  return send_two(handle, SUB_AG, VEXIF_CONNECT_RSP, a, b);
}
int VEXIF_AG_ConnectInd(int handle, const uint8_t *bd_addr, uint16_t value) {
  return send_addr_value(handle, VEXIF_CONNECT_IND, bd_addr, value);
}
int VEXIF_AG_DisconnectRsp(int handle, uint16_t value) {
  return send_value_padded(handle, VEXIF_DISCONNECT_RSP, value);
}
int VEXIF_AG_DisconnectInd(int handle, uint16_t value) {
  return send_value_padded(handle, VEXIF_DISCONNECT_IND, value);
}
int VEXIF_SCO_ConnectRsp(int handle, uint16_t a, uint16_t b) {
  return send_two(handle, SUB_SCO, VEXIF_CONNECT_RSP, a, b);
}
int VEXIF_ConnectRsp(int handle, int sub, uint16_t a, uint16_t b) {
  return send_two(handle, sub, VEXIF_CONNECT_RSP, a, b);
}

// ---- local events ----

void vexif_build_data_evt(uint8_t out[VEXIF_DATA_EVT_LEN], uint16_t subport, int32_t handle) {
  vexif_put_u16(out, subport);
  vexif_put_u32(out + 2, static_cast<uint32_t>(handle));
}
void vexif_build_client_evt(uint8_t out[VEXIF_CLIENT_EVT_LEN], int32_t fd) {
  vexif_put_u32(out, static_cast<uint32_t>(fd));
}
// These readers must use the same offsets as the builders above: the subport at 0 and the data
// handle at 2, while a client event holds nothing but the descriptor at 0.
uint16_t vexif_evt_subport(const uint8_t *params) { return vexif_get_u16(params); }
int32_t vexif_evt_data_handle(const uint8_t *params) {
  return static_cast<int32_t>(vexif_get_u32(params + 2));
}
int32_t vexif_evt_client_fd(const uint8_t *params) {
  return static_cast<int32_t>(vexif_get_u32(params));
}

// Queues the event when another thread raises it while the server is running. In all other cases,
// such as on the server thread, before the start or during shutdown, it is delivered on the
// calling thread before this returns. Callbacks can therefore run on threads other than the
// server's.
void vexif_notify_local_event(int sub, int handle, uint16_t msg_id, const uint8_t *params, int len) {
  if (sub < 0 || sub > VEXIF_SUBSYSTEM_MAX) return;
  tLOCAL_EVT e{};
  e.sub = sub;
  e.handle = handle;
  e.msg_id = msg_id;
  // Parameters longer than the event's buffer are cut to its size, and the callback is given the
  // shortened length.
  e.len = std::min<int>(len, sizeof(e.params));
  if (e.len > 0) std::memcpy(e.params, params, e.len);
  {
    std::lock_guard<std::recursive_mutex> lk(activeset_mutex);
    // The state is tested under the same lock as the push, so the decision to queue and the
    // queueing itself cannot be separated by VEX_IF_ServerShutdown changing the state.
    bool queue = srv.thread_valid && !on_server_thread() && srv.state == VEXIF_STATE_RUNNING;
    if (queue) {
      srv.events.push_back(e);
    } else {
      queue = false;
    }
    if (queue) {
      vexif_wakeup();
      return;
    }
  }
  deliver(e);
}

// Takes one event at a time and releases the lock before delivering it, so a callback may raise
// further events. Those queued by other threads meanwhile are handled in the same call, in the
// order in which they arrived.
void vexif_deliver_queued_events(void) {
  for (;;) {
    tLOCAL_EVT e;
    {
      std::lock_guard<std::recursive_mutex> lk(activeset_mutex);
      if (srv.events.empty()) return;
      e = srv.events.front();
      srv.events.pop_front();
    }
    deliver(e);
  }
}

// ---- control side of the server thread ----

namespace {

// The receive state of one control connection: the server never blocks on a client, so a
// message arrives over any number of passes and waits here until it is whole.
struct tVEXIF_RX {
  uint8_t buf[VEXIF_MAX_MSG];
  size_t have = 0;      // bytes of header and body received
  // The number of bytes at which the current step is complete: first the header alone, then the
  // header plus the part of the body that is kept.
  size_t want = VEXIF_HDR_LEN;
  size_t excess = 0;    // bytes of an oversize body beyond what is kept
  size_t drain = 0;     // of those, still to be read and dropped
  // Set once the connection belongs to a slot. It changes when the excess of an oversize message
  // is dropped: before the message is handled for a new connection, after it for an attached one.
  bool registered = false;
  bool connected = true;  // a new connection: its first message must come in time
  uint64_t deadline = 0;  // 0: no limit running
  unsigned uid = 0;
};

std::map<int, std::unique_ptr<tVEXIF_RX>> rx_states;
bool register_from_msg(int fd, size_t keep);
bool handle_msg(int sub, int fd, size_t len);
int client_limit_ms = VEXIF_CLIENT_LIMIT_MS;
uint64_t (*client_clock)(void) = nullptr;

uint64_t monotonic_ms() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

uint64_t now_ms() { return client_clock != nullptr ? client_clock() : monotonic_ms(); }

// The value is used only in the log line about an expired client. Failure gives the highest
// unsigned number instead of 0, which would read as root.
unsigned peer_uid(int fd) {
  ucred cred{};
  socklen_t len = sizeof(cred);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) < 0 || len != sizeof(cred)) return ~0u;
  return static_cast<unsigned>(cred.uid);
}

// Returns the receive state of fd and creates it on first use, with the time limit already
// running. The reference stays valid while other entries come and go, since each state is
// allocated separately, but it dangles once rx_forget(fd) has run.
tVEXIF_RX &rx_state(int fd) {
  std::lock_guard<std::recursive_mutex> lk(activeset_mutex);
  auto &p = rx_states[fd];
  if (!p) {
    p = std::make_unique<tVEXIF_RX>();
    p->uid = peer_uid(fd);
    p->deadline = now_ms() + static_cast<uint64_t>(client_limit_ms);
  }
  return *p;
}

bool rx_known(int fd) {
  std::lock_guard<std::recursive_mutex> lk(activeset_mutex);
  return rx_states.count(fd) != 0;
}

void rx_reset_all() {
  std::lock_guard<std::recursive_mutex> lk(activeset_mutex);
  rx_states.clear();
}

// Must run before the descriptor is closed; otherwise a new connection given the same number would
// continue with the old one's half-read message and deadline.
void rx_forget(int fd) {
  std::lock_guard<std::recursive_mutex> lk(activeset_mutex);
  rx_states.erase(fd);
}

// kWhole means that header and kept body are in the state's buffer. kPending means that the socket
// ran dry and a later pass goes on from there. kClosed covers the end of the stream, a read error
// and a zero length field, and leaves the closing to the caller.
enum class Rx { kWhole, kPending, kClosed };

// Reads what the socket holds, without waiting, until the current message is whole.
// A length of 0 ends the connection as the peer closing it does.
// drain_only: stops once the rest of an oversize body is gone (the next message waits).
Rx pump(int fd, tVEXIF_RX &st, const char *fn, bool drain_only = false) {
  for (;;) {
    if (st.drain == 0 && st.have == st.want && st.have > VEXIF_HDR_LEN) return Rx::kWhole;
    if (st.drain == 0 && drain_only) {
      st.deadline = 0;
      return Rx::kPending;
    }
    uint8_t sink[512];
    uint8_t *dst;
    size_t n;
    if (st.drain > 0) {
      // The excess is read into a scratch buffer in pieces of at most 512 bytes. With 600 bytes to
      // drop and all of them present, one read takes 512 and the next takes 88.
      dst = sink;
      n = std::min(st.drain, sizeof(sink));
    } else {
      dst = st.buf + st.have;
      // Asks for no more than the current message still lacks, so bytes of a following message
      // stay in the socket and the buffer never holds parts of two messages.
      n = st.want - st.have;
    }
    ssize_t r = ::recv(fd, dst, n, MSG_DONTWAIT);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // The limit starts when a message is first found incomplete and is not extended by later
      // bytes, so a client cannot hold a message open by sending it in small drops.
      if (st.deadline == 0 && (st.have > 0 || st.drain > 0))
        st.deadline = now_ms() + static_cast<uint64_t>(client_limit_ms);
      return Rx::kPending;
    }
    if (r < 0) {
      vexif_err("rx_data", "failed (%s)", std::strerror(errno));
      return Rx::kClosed;
    }
    if (r == 0) {
      vexif_log("rx_data", "socket disconnected.");
      return Rx::kClosed;
    }
    if (st.drain > 0) {
      st.drain -= static_cast<size_t>(r);
      continue;
    }
    st.have += static_cast<size_t>(r);
    // Reached once per message, when the header has just been completed. The length at offset 2
    // counts the body only, and want then grows to cover it.
    if (st.have == VEXIF_HDR_LEN && st.want == VEXIF_HDR_LEN) {
      size_t len = vexif_get_u16(st.buf + 2);
      if (len == 0) return Rx::kClosed;
      // A body longer than the limit is split: a length of VEXIF_RX_MAX_BODY + 600 gives keep =
      // VEXIF_RX_MAX_BODY and excess = 600. This bounds what is written into the fixed buffer.
      size_t keep = std::min(len, VEXIF_RX_MAX_BODY);
      st.excess = len - keep;
      if (st.excess > 0 && st.registered) {
        vexif_err(fn, "[VEX_IFS] ERROR rx pkt size too big, truncate data (%zu out of %zu)", st.excess, len);
        vexif_put_u16(st.buf + 2, static_cast<uint16_t>(keep));
      }
      st.want = VEXIF_HDR_LEN + keep;
    }
    // The rest of an oversize first message goes before it is handled, so that the next
    // one starts at its header; an attached client's rest goes after its message.
    if (st.have == st.want && st.have > VEXIF_HDR_LEN && !st.registered && st.excess > 0) {
      st.drain = st.excess;
      st.excess = 0;
    }
  }
}

// The message in st was handled: the next one starts (after the rest of an oversize body).
void rx_next(tVEXIF_RX &st) {
  // The excess becomes the amount to drain before the next header is read. If those bytes were
  // left in the stream, they would be taken for a header and every later message would be misread.
  st.drain = st.excess;
  st.excess = 0;
  st.have = 0;
  st.want = VEXIF_HDR_LEN;
  st.deadline = 0;
}

}  // namespace

// Zero or a negative value restores the default. Deadlines already running keep the time they were
// given.
void vexif_set_client_limit_ms(int ms) {
  std::lock_guard<std::recursive_mutex> lk(activeset_mutex);
  client_limit_ms = ms > 0 ? ms : VEXIF_CLIENT_LIMIT_MS;
}

void vexif_set_clock(uint64_t (*now)(void)) {
  std::lock_guard<std::recursive_mutex> lk(activeset_mutex);
  client_clock = now;
}

// Gives poll its timeout: -1 when no deadline is running, 0 when one is already due, otherwise the
// milliseconds to the earliest one. The cap of 60000 keeps the conversion to int in range; a later
// deadline is simply waited for in several rounds.
int vexif_ctrl_next_timeout_ms(void) {
  std::lock_guard<std::recursive_mutex> lk(activeset_mutex);
  uint64_t first = 0;
  for (const auto &[fd, st] : rx_states)
    if (st->deadline != 0 && (first == 0 || st->deadline < first)) first = st->deadline;
  if (first == 0) return -1;
  uint64_t now = now_ms();
  if (first <= now) return 0;
  return static_cast<int>(std::min<uint64_t>(first - now, 60000));
}

namespace {
// Removes fd from the connections whose registration is awaited.
void forget_fresh(int fd) {
  std::lock_guard<std::recursive_mutex> lk(activeset_mutex);
  auto f = std::find(srv.fresh.begin(), srv.fresh.end(), fd);
  if (f != srv.fresh.end()) srv.fresh.erase(f);
}

// The whole removal happens under the lock and the close comes last, so the descriptor number is
// free for reuse only when no table here refers to it.
void close_fresh(int fd) {
  std::lock_guard<std::recursive_mutex> lk(activeset_mutex);
  vexif_active_del(fd);
  rx_forget(fd);
  forget_fresh(fd);
  ::close(fd);
}
}  // namespace

// Collects the due descriptors under the lock, then handles them without it, because reading a
// message can call module code that changes the map. Returns how many clients were closed for
// being late.
int vexif_ctrl_expire_clients(void) {
  std::vector<int> due;
  {
    std::lock_guard<std::recursive_mutex> lk(activeset_mutex);
    uint64_t now = now_ms();
    for (const auto &[fd, st] : rx_states)
      if (st->deadline != 0 && now >= st->deadline) due.push_back(fd);
  }
  int closed = 0;
  for (int fd : due) {
    // What has arrived by now counts, even if the server had no pass to read it yet.
    int sub = vexif_ctrl_find_client(fd);
    if (sub >= 0) {
      vexif_ctrl_read_msg(sub, fd);
    } else {
      int r = vexif_ctrl_pump_new_client(fd);
      if (r == VEXIF_NEW_REGISTERED) {
        forget_fresh(fd);
        continue;
      }
      if (r == VEXIF_NEW_FAILED) {
        vexif_err("main_server_thread", "Client registration failed, disconnecting socket... (%d)", fd);
        close_fresh(fd);
        continue;
      }
    }
    tVEXIF_RX st;
    {
      std::lock_guard<std::recursive_mutex> lk(activeset_mutex);
      auto it = rx_states.find(fd);
      if (it == rx_states.end()) continue;  // closed on the way
      // The read just above may have completed the message, which clears the deadline, or the time
      // may not be up after all. Only a client that is still overdue is closed.
      if (it->second->deadline == 0 || now_ms() < it->second->deadline) continue;
      st = *it->second;
    }
    const char *what = st.connected && !st.registered
                           ? (st.have == 0 ? "sent nothing" : "sent no whole registration")
                           : "left a message incomplete";
    vexif_err("main_server_thread", "[CTRL] client uid %u %s within %d ms, closing (fd %d)", st.uid, what,
              client_limit_ms, fd);
    ++closed;
    sub = vexif_ctrl_find_client(fd);
    if (sub >= 0)
      vexif_ctrl_detach(sub, fd);
    else
      close_fresh(fd);
  }
  return closed;
}

// Makes one non-blocking attempt to read and handle a registration. After VEXIF_NEW_PENDING it is
// to be called again when more data arrives. After VEXIF_NEW_FAILED the receive state is gone but
// the socket is still open, and the caller has to close it.
int vexif_ctrl_pump_new_client(int fd) {
  tVEXIF_RX &st = rx_state(fd);
  Rx r = pump(fd, st, "vexif_ctrl_register_client");
  if (r == Rx::kPending) return VEXIF_NEW_PENDING;
  if (r == Rx::kWhole) {
    std::memcpy(ctrl_rx_buf, st.buf, st.have);
    size_t keep = st.have - VEXIF_HDR_LEN;
    if (register_from_msg(fd, keep)) {
      std::lock_guard<std::recursive_mutex> lk(activeset_mutex);
      // The state is looked up again, since register_from_msg may have called module code and
      // served another client in the meantime.
      tVEXIF_RX &s2 = *rx_states[fd];
      s2.registered = true;
      s2.connected = false;
      rx_next(s2);
      return VEXIF_NEW_REGISTERED;
    }
  }
  rx_forget(fd);
  return VEXIF_NEW_FAILED;
}

// A single attempt: false can also mean that the registration has not arrived completely yet.
bool vexif_ctrl_register_client(int fd) { return vexif_ctrl_pump_new_client(fd) == VEXIF_NEW_REGISTERED; }

namespace {
// The holder of sub's single-client slot, when its peer has closed the connection.
int hung_up_holder(int sub) {
  int fd;
  {
    std::lock_guard<std::recursive_mutex> lk(activeset_mutex);
    if (slots[sub].flags & kSlotMultiClient) return -1;
    fd = slots[sub].ctrl_fd;
  }
  if (fd < 0) return -1;
  // A poll with a zero timeout only asks for the present state. POLLRDHUP also reports a peer that
  // has shut down its sending side while unread data is still waiting, which plain readability
  // would not tell apart from an ordinary message.
  pollfd p{fd, POLLIN | POLLRDHUP, 0};
  int r;
  do {
    r = ::poll(&p, 1, 0);
  } while (r < 0 && errno == EINTR);
  if (r <= 0 || !(p.revents & (POLLHUP | POLLRDHUP | POLLERR | POLLNVAL))) return -1;
  return fd;
}

void release_hung_up_holder(int sub) {
  int fd = hung_up_holder(sub);
  if (fd < 0) return;
  vexif_log("vexif_ctrl_register_client", "holder of %s (fd %d) has hung up, detaching it", sub2str[sub], fd);
  // What the holder sent before it closed is served in order; the end of its stream then
  // detaches it (listeners, DETACHED). The peer has closed, so no more bytes can arrive.
  while (vexif_ctrl_find_client(fd) == sub) vexif_ctrl_read_msg(sub, fd);
}

// Handles a whole first message (header and kept body in ctrl_rx_buf) of a new connection.
bool register_from_msg(int fd, size_t keep) {
  const char *fn = "vexif_ctrl_register_client";
  uint16_t msg_id = vexif_get_u16(ctrl_rx_buf);
  if (msg_id != VEXIF_REGISTER_SUBSYS_REQ) {
    vexif_err(fn, "error : protocol error [%x]", msg_id);
    reply(fd, VEXIF_REGISTER_SUBSYS_RSP, VEXIF_REG_PROTOCOL_ERROR);
    return false;
  }
  if (keep < 2) {
    vexif_err(fn, "error : protocol error [%x]", msg_id);
    reply(fd, VEXIF_REGISTER_SUBSYS_RSP, VEXIF_REG_PROTOCOL_ERROR);
    return false;
  }
  // The subsystem number has to be copied out before release_hung_up_holder runs, because serving
  // the old holder's last messages overwrites ctrl_rx_buf.
  uint16_t sub = vexif_get_u16(ctrl_rx_buf + VEXIF_HDR_LEN);
  if (sub > VEXIF_SUBSYSTEM_MAX) {
    vexif_err(fn, "error : invalid sub system");
    reply(fd, VEXIF_REGISTER_SUBSYS_RSP, VEXIF_REG_INVALID_SUBSYSTEM);
    return false;
  }
  // A single-client slot held by a client that has hung up is freed first (its last
  // messages served, then detached), so that a new client is not refused for a stale holder.
  release_hung_up_holder(sub);
  bool multi;
  {
    std::lock_guard<std::recursive_mutex> lk(activeset_mutex);
    tVEXIF_SLOT &s = slots[sub];
    if (s.reg_id == 0) {
      vexif_err(fn, "error : subsystem not registered");
      reply(fd, VEXIF_REGISTER_SUBSYS_RSP, VEXIF_REG_NOT_REGISTERED);
      return false;
    }
    multi = (s.flags & kSlotMultiClient) != 0;
    if (multi) {
      int idx = -1;
      for (int i = 0; i < VEXIF_MAX_CLIENTS && idx < 0; ++i)
        if (s.clients[i] < 0) idx = i;
      if (idx < 0) {
        vexif_err(fn, "no available handles");
        vexif_err(fn, "error : subsystem busy");
        reply(fd, VEXIF_REGISTER_SUBSYS_RSP, VEXIF_REG_BUSY);
        return false;
      }
      vexif_log(fn, "multiclient index %d", idx);
      s.clients[idx] = fd;
    } else {
      if (s.ctrl_fd >= 0) {
        vexif_err(fn, "error : subsystem busy");
        reply(fd, VEXIF_REGISTER_SUBSYS_RSP, VEXIF_REG_BUSY);
        return false;
      }
      s.ctrl_fd = fd;
    }
  }
  vexif_log(fn, "######## Attached client subsystem %s (%d) ########", sub2str[sub], sub);
  if (multi) {
    // Only multi-client modules are told about an attach. On the server thread the callback runs
    // right here, so the module knows the client before the success reply goes out and the client
    // can send its first request.
    uint8_t p[VEXIF_CLIENT_EVT_LEN];
    vexif_build_client_evt(p, fd);
    vexif_notify_local_event(sub, fd, VEXIF_SUBSYSTEM_ATTACHED, p, sizeof(p));
  }
  reply(fd, VEXIF_REGISTER_SUBSYS_RSP, VEXIF_REG_SUCCESS);
  return true;
}
}  // namespace

namespace {
// Handles one whole control message (header and kept body of len bytes in ctrl_rx_buf).
// False when the client was detached on the way.
bool handle_msg(int sub, int fd, size_t len) {
  const char *fn = "vexif_ctrl_read_msg";
  uint16_t msg_id = vexif_get_u16(ctrl_rx_buf);
  if (len < 2) {
    // No whole subsystem field: nothing a module could use.
    vexif_err(fn, "message %s with length %zu dropped", dump_msg_id(msg_id), len);
  } else if (msg_id == VEXIF_UNREGISTER_SUBSYS_REQ) {
    uint16_t u = vexif_get_u16(ctrl_rx_buf + VEXIF_HDR_LEN);
    if (u > VEXIF_SUBSYSTEM_MAX) {
      vexif_err(fn, "error : invalid sub system");
      reply(fd, VEXIF_UNREGISTER_SUBSYS_RSP, VEXIF_REG_INVALID_SUBSYSTEM);
    } else {
      int attached;
      {
        std::lock_guard<std::recursive_mutex> lk(activeset_mutex);
        // A multi-client subsystem keeps its clients in clients[] and leaves ctrl_fd at -1, so a
        // request from one of them is answered with VEXIF_REG_NOT_ATTACHED. Such a client leaves
        // by closing its connection.
        attached = slots[u].ctrl_fd;
      }
      if (attached != fd) {
        reply(fd, VEXIF_UNREGISTER_SUBSYS_RSP, VEXIF_REG_NOT_ATTACHED);
      } else {
        // The reply must go out before the detach, which closes the socket.
        reply(fd, VEXIF_UNREGISTER_SUBSYS_RSP, VEXIF_REG_SUCCESS);
        vexif_ctrl_detach(u, fd);
        return false;  // the socket is closed: whatever followed is gone with it
      }
    }
  } else {
    tVEXIF_CTRL_CBACK cb;
    bool multi;
    {
      std::lock_guard<std::recursive_mutex> lk(activeset_mutex);
      // Callback and flag are read under one lock, so they belong to the same registration. The
      // callback gets the client descriptor as its handle when multi is set and the subsystem
      // number otherwise, the same handle that VEX_IF_CtrlSend expects.
      cb = slots[sub].ctrl_cb;
      multi = (slots[sub].flags & kSlotMultiClient) != 0;
    }
    if (cb != nullptr)
      cb(multi ? fd : sub, msg_id, ctrl_rx_buf + VEXIF_MSG_HDR_LEN, static_cast<int>(len - 2));
  }
  // The callback may have led to this client being detached, so the result is checked afresh.
  // After false the caller must not touch the descriptor or its receive state.
  return vexif_ctrl_find_client(fd) == sub;
}
}  // namespace


// Reads from an attached client and handles at most one message. An incomplete one stays in the
// receive state for a later pass, and the end of the stream detaches the client.
void vexif_ctrl_read_msg(int sub, int fd) {
  tVEXIF_RX &st = rx_state(fd);
  st.registered = true;
  if (st.connected) {
    // Attached before this reader saw it (tests, or a slot filled by hand): no first-message limit.
    st.connected = false;
    st.deadline = 0;
  }
  Rx r = pump(fd, st, "vexif_ctrl_read_msg");
  if (r == Rx::kPending) return;
  if (r == Rx::kClosed) {
    vexif_ctrl_detach(sub, fd);
    return;
  }
  // The message is copied out and the state prepared for the next one before the callback runs,
  // because the callback may cause a detach, which destroys st.
  std::memcpy(ctrl_rx_buf, st.buf, st.have);
  size_t len = st.have - VEXIF_HDR_LEN;
  rx_next(st);
  if (!handle_msg(sub, fd, len)) return;
  // The rest of an oversize body goes now, as far as it has arrived.
  std::lock_guard<std::recursive_mutex> lk(activeset_mutex);
  // Looked up again instead of using st, which may no longer exist after the callback.
  auto it = rx_states.find(fd);
  if (it != rx_states.end() && it->second->drain > 0 && pump(fd, *it->second, "vexif_ctrl_read_msg", true) == Rx::kClosed)
    vexif_ctrl_detach(sub, fd);
}

// Frees the client's slot entry, closes the socket and its listeners, then reports the detach. An
// unknown descriptor of a multi-client subsystem is only logged and is not closed.
void vexif_ctrl_detach(int sub, int fd) {
  const char *fn = "vexif_ctrl_detach";
  if (sub < 0 || sub > VEXIF_SUBSYSTEM_MAX) return;
  vexif_log(fn, "########  Detached client subsystem (%s) fd %d ########", sub2str[sub], fd);
  bool multi;
  {
    std::lock_guard<std::recursive_mutex> lk(activeset_mutex);
    tVEXIF_SLOT &s = slots[sub];
    multi = (s.flags & kSlotMultiClient) != 0;
    if (multi) {
      int idx = -1;
      for (int i = 0; i < VEXIF_MAX_CLIENTS; ++i)
        if (s.clients[i] == fd) idx = i;
      if (idx < 0) {
        vexif_err(fn, "find failed (%d)", fd);
        vexif_err(fn, "invalid ctrl fd %d (sub %d)", fd, sub);
        return;
      }
      s.clients[idx] = -1;
    } else if (s.ctrl_fd != fd) {
      vexif_err(fn, "### ASSERT : %s line %d %s (%d) ###", __FILE__, __LINE__, "invalid ctrl fd", fd);
    } else {
      s.ctrl_fd = -1;
    }
    // The descriptor leaves the active set and the receive states before it is closed, all under
    // one lock, so a new connection with the same number starts with nothing left over.
    vexif_active_del(fd);
    rx_forget(fd);
    vexif_log(fn, "close handle");
    ::close(fd);
  }
  // A multi-client subsystem's other clients keep their listeners.
  wrp_close_listeners(sub, multi ? fd : -1);
  uint8_t p[VEXIF_CLIENT_EVT_LEN];
  // The descriptor is already closed when the module gets this event. It serves only to identify
  // the client and must not be read or written.
  vexif_build_client_evt(p, fd);
  vexif_notify_local_event(sub, multi ? fd : sub, VEXIF_SUBSYSTEM_DETACHED, p, sizeof(p));
}

// Copies each slot's descriptors before detaching, because vexif_ctrl_detach clears the entries
// and calls back into the module. Free entries are skipped.
void vexif_detach_all(void) {
  for (int sub = 0; sub < VEXIF_NUM_SUBSYSTEMS; ++sub) {
    int fds[VEXIF_MAX_CLIENTS + 1];
    int n = 0;
    {
      std::lock_guard<std::recursive_mutex> lk(activeset_mutex);
      if (slots[sub].flags & kSlotMultiClient) {
        for (int c : slots[sub].clients)
          if (c >= 0) fds[n++] = c;
      } else if (slots[sub].ctrl_fd >= 0) {
        fds[n++] = slots[sub].ctrl_fd;
      }
    }
    for (int i = 0; i < n; ++i) vexif_ctrl_detach(sub, fds[i]);
  }
}
