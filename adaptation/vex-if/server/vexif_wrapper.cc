// Socket wrapper blocks, ports and data channels of the framework socket server.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "local_socket.h"
#include "vexif_int.h"

// Keeps a fixed table of socket blocks per subsystem and runs their channels from creation to
// close. Module calls take a block, make or attach a descriptor, and put it on the data or
// listener list; the server thread walks those lists to accept connections, read bytes and hand
// them to the subsystem's data callback. Flow switches, receive buffers and joining a channel only
// change block fields, and update_active then decides whether the channel is read. The table,
// lists and port map are shared between threads under activeset_mutex, which is released before
// module callbacks and events run. Closing unlinks a block first and wipes it last.
struct tWRP_SOCK {
  tWRP_SOCK *next, *prev;  // ws_data_list
  bool in_data_list;
  tWRP_SOCK *lnext, *lprev;  // ws_listen_list
  bool in_listen_list;
  // Passed along with the block's local events, and compared by wrp_close_listeners to pick the
  // listeners to end.
  int owner;
  bool in_use;
  // Both descriptors are -1 when absent, since 0 is a valid descriptor. A listener's block becomes
  // its channel's block: after an accept, fd is set and listen_fd is closed, so the block lives on
  // under the new handle.
  int fd;         // data handle
  int listen_fd;  // listening socket
  int sub;
  char name[32];
  int port;
  uint8_t *rx_buf;
  int rx_buf_size;
  // Kept apart from rx_buf, because a module buffer of null or size 0 means "pause", while no
  // module buffer means "read into the shared rx_data_buf".
  bool has_rx_buf;
  // True from the moment a buffer is handed over until the first read into it. If the channel ends
  // in between, the module gets the buffer back through an event.
  bool rx_buf_pending;
  bool rxflow;
  bool external;
  bool monitored;  // its subsystem takes data, so the server reads it while flow allows
  void (*writable_cb)(int);  // a module waits to write the rest of its data
};

namespace {

constexpr int kBlocksPerSub = 40;
constexpr int kRxDataBuf = 2048;
// Connections the kernel may queue on a listener before they are accepted.
constexpr int kListenBacklog = 5;
constexpr int kMaxNameLen = 98;
constexpr int kFreeSub = VEXIF_NUM_SUBSYSTEMS;  // 23 marks a free block

tWRP_SOCK wcb_main[VEXIF_NUM_SUBSYSTEMS][kBlocksPerSub];
tWRP_SOCK *ws_data_list = nullptr;
tWRP_SOCK *ws_listen_list = nullptr;
// Index i stands for port base + i of SUB_BTS; 0 means the port is free.
int port_map[VEXIF_BTS_DYN_PORTS];
// Shared by the channels without a buffer of their own. The next such read overwrites it, so a
// data callback has to consume or copy the bytes before it returns.
uint8_t rx_data_buf[kRxDataBuf];

// Wipes the whole block, list links included, and closes nothing. Descriptors must be closed and
// the block unlinked first, as close_block does; otherwise a neighbour would keep pointing at a
// block whose own links are gone.
void free_block(tWRP_SOCK *b) {
  *b = tWRP_SOCK{};
  b->fd = -1;
  b->listen_fd = -1;
  b->sub = kFreeSub;
  b->name[0] = '\0';
  b->rxflow = true;
}

// Appends at the tail, so channels are served in the order in which they became active. A block
// that is already listed is left where it is.
void data_list_add(tWRP_SOCK *b) {
  if (b->in_data_list) return;
  b->next = nullptr;
  b->prev = nullptr;
  if (ws_data_list == nullptr) {
    ws_data_list = b;
  } else {
    tWRP_SOCK *t = ws_data_list;
    while (t->next != nullptr) t = t->next;
    t->next = b;
    b->prev = t;
  }
  b->in_data_list = true;
}

void data_list_del(tWRP_SOCK *b) {
  if (!b->in_data_list) return;
  // Without a predecessor the block is the head, so the list head itself moves on.
  if (b->prev != nullptr) b->prev->next = b->next;
  else ws_data_list = b->next;
  if (b->next != nullptr) b->next->prev = b->prev;
  b->next = b->prev = nullptr;
  b->in_data_list = false;
}

void listen_list_add(tWRP_SOCK *b) {
  if (b->in_listen_list) return;
  b->lnext = ws_listen_list;
  b->lprev = nullptr;
  if (ws_listen_list != nullptr) ws_listen_list->lprev = b;
  ws_listen_list = b;
  b->in_listen_list = true;
}

void listen_list_del(tWRP_SOCK *b) {
  if (!b->in_listen_list) {
    vexif_err("wrp_del_listener", "trying to delete non existing listener");
    return;
  }
  if (b->lprev != nullptr) b->lprev->lnext = b->lnext;
  else ws_listen_list = b->lnext;
  if (b->lnext != nullptr) b->lnext->lprev = b->lprev;
  b->lnext = b->lprev = nullptr;
  b->in_listen_list = false;
}

// The server reads a channel while its subsystem takes data, flow is on and the module's
// dedicated buffer (if any) has room; otherwise its bytes wait in the socket.
void update_active(tWRP_SOCK *b) {
  // Leaving the list stops the reads without losing bytes. For example, a monitored channel with
  // flow on and a module buffer of size 0 gives want = false and is dropped; a later buffer of 512
  // bytes gives want = true and it joins again. When want already matches the list state nothing
  // is done, so repeated calls are harmless.
  bool want = b->in_use && b->fd >= 0 && b->monitored && b->rxflow &&
              !(b->has_rx_buf && b->rx_buf_size <= 0);
  if (want && !b->in_data_list) {
    vexif_log("wrp_add_to_active_list", "add wsock %d to active list [%x]", b->fd, b->sub);
    data_list_add(b);
    vexif_active_add(b->fd);
  } else if (!want && b->in_data_list) {
    data_list_del(b);
    vexif_active_del(b->fd);
  }
}

// Hands out the first unused block of the subsystem's row, so one busy subsystem cannot use up
// another's blocks. It indexes wcb_main directly, so sub must already be in range, and the caller
// must hold the lock. With all 40 blocks taken it returns null.
tWRP_SOCK *alloc_block(const char *fn, int owner, int sub, int port) {
  for (tWRP_SOCK &b : wcb_main[sub]) {
    if (b.in_use) continue;
    free_block(&b);
    b.in_use = true;
    b.owner = owner;
    b.sub = sub;
    std::snprintf(b.name, sizeof(b.name), "%s", VEXIF_SOCKET_BASE_NAME);
    b.port = port;
    return &b;
  }
  vexif_err(fn, "%s : out of wsock blocks", fn);
  return nullptr;
}

// Takes a block and creates its socket (a listener's or a connection's). Caller holds the lock.
tWRP_SOCK *wrp_sock_create(int owner, int sub, int port, bool listener) {
  tWRP_SOCK *b = alloc_block("wrp_sock_create", owner, sub, port);
  if (b == nullptr) return nullptr;
  // Close-on-exec keeps the descriptor from leaking into programs the process starts.
  int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) {
    vexif_err("wrp_sock_create", "socket create failed %s", std::strerror(errno));
    // The block holds no descriptor yet, so wiping it is enough to give it back.
    free_block(b);
    return nullptr;
  }
  if (listener) b->listen_fd = s;
  else b->fd = s;
  return b;
}

bool make_name(const tWRP_SOCK *b, char *out, size_t size) {
  // Joins the base name and the port: port 7 gives the base name followed by ".7". snprintf
  // returns the length the full text needs, so a cut-off name is detected and refused. The longest
  // name accepted has 97 characters.
  int n = std::snprintf(out, size, "%s.%d", b->name, b->port);
  if (n < 0 || n >= kMaxNameLen || static_cast<size_t>(n) >= size) {
    vexif_err("VEXIF_MAKE_LOCAL_SERVER_NAME", "VEXIF_MAKE_LOCAL_SERVER_NAME failed, the name is null or too long!");
    return false;
  }
  return true;
}

bool wrp_sock_bind(tWRP_SOCK *b) {
  char name[128];
  if (!make_name(b, name, sizeof(name))) return false;
  vexif_log("wrp_sock_bind", "VEXIF_MAKE_LOCAL_SERVER_NAME return name: %s", name);
  // An abstract name has no file behind it and disappears with its socket, so nothing has to be
  // unlinked before a later bind.
  if (socket_local_server_bind(b->listen_fd, name, ANDROID_SOCKET_NAMESPACE_ABSTRACT) < 0) {
    vexif_err("wrp_sock_bind", "bind failed (%s)", std::strerror(errno));
    return false;
  }
  return true;
}

bool wrp_sock_listen(tWRP_SOCK *b) {
  if (::listen(b->listen_fd, kListenBacklog) < 0) {
    vexif_err("wrp_sock_listen", "listen failed (%s)", std::strerror(errno));
    return false;
  }
  vexif_log("wrp_sock_listen", "wrp_sock_listen : (%s) listening on %s:%d (%d)", sub2str[b->sub], b->name,
            b->port, b->listen_fd);
  return true;
}

tWRP_SOCK *find_by_fd(int fd) {
  // Blocks that only listen are in use with fd -1, so without this test a handle of -1 would match
  // one of them.
  if (fd < 0) return nullptr;
  for (auto &row : wcb_main)
    for (tWRP_SOCK &b : row)
      if (b.in_use && b.fd == fd) return &b;
  return nullptr;
}

void close_data(tWRP_SOCK *b) {
  if (b->fd < 0) {
    vexif_err("wrp_close_data", "wrp_close_data : already closed");
    return;
  }
  vexif_log("wrp_close_data", "wrp_close %d [%s]", b->fd, b->name);
  // The descriptor leaves the list and the active set before it is closed. The kernel may reuse
  // its number at once, and a stale entry would then refer to an unrelated file.
  data_list_del(b);
  vexif_active_del(b->fd);
  ::close(b->fd);
  b->fd = -1;
}

void close_listener(tWRP_SOCK *b) {
  if (b->listen_fd < 0) return;
  // The control listener and the one in VEX_IF_WaitForDataChan are never put on the list, so
  // membership is tested first to avoid the error that listen_list_del logs.
  if (b->in_listen_list) listen_list_del(b);
  vexif_active_del(b->listen_fd);
  ::close(b->listen_fd);
  b->listen_fd = -1;
}

// Closes every socket of a block and frees it.
void close_block(tWRP_SOCK *b) {
  if (b->fd >= 0) close_data(b);
  if (b->listen_fd >= 0) close_listener(b);
  else if (b->in_listen_list) listen_list_del(b);
  free_block(b);
}

bool sub_invalid(const char *fn, int sub) {
  if (sub >= 0 && sub <= VEXIF_SUBSYSTEM_MAX) return false;
  vexif_err(fn, "%s :: invalid subsystem [%d]", fn, sub);
  return true;
}

// Local events decided under the lock and delivered after it is released, so that no
// module callback runs while the wrapper's lock is held.
struct tPENDING_EVTS {
  struct {
    int sub, owner;
    uint16_t msg_id;
    int len;
    // Sized for the buffer event. add() copies len bytes without checking, so a payload of another
    // kind has to fit in this size as well.
    uint8_t params[sizeof(tVEXIF_RX_BUF_PENDING)];
  } e[2];
  // Two slots cover the longest case, a channel that ends with an unused module buffer: the buffer
  // event takes slot 0 and the disconnect event slot 1. They are sent in that order.
  int n = 0;
  void add(int sub, int owner, uint16_t id, const void *p, int len) {
    auto &x = e[n++];
    x.sub = sub;
    x.owner = owner;
    x.msg_id = id;
    x.len = len;
    std::memcpy(x.params, p, len);
  }
  void send() {
    for (int i = 0; i < n; ++i) vexif_notify_local_event(e[i].sub, e[i].owner, e[i].msg_id, e[i].params, e[i].len);
    n = 0;
  }
};

// The module's buffer was never filled: tell it, so that it can take the buffer back.
void notify_rx_buf_pending(tWRP_SOCK *b, tPENDING_EVTS *ev) {
  if (!b->has_rx_buf || !b->rx_buf_pending) return;
  vexif_log("notify_data_ch_disc_ind", "rx buffer pending, notify user (0x%lx %d)",
            static_cast<unsigned long>(reinterpret_cast<uintptr_t>(b->rx_buf)), b->rx_buf_size);
  tVEXIF_RX_BUF_PENDING p{b->fd, b->rx_buf, b->rx_buf_size};
  // Clearing the flag makes this a single notice per buffer handed over.
  b->rx_buf_pending = false;
  ev->add(b->sub, b->owner, VEXIF_DISC_RX_BUF_PENDING, &p, sizeof(p));
}

// A channel ended by its peer or a failed read (server thread).
void notify_data_ch_disc(tWRP_SOCK *b, tPENDING_EVTS *ev) {
  vexif_log("notify_data_ch_disc_ind", "%s sub %d (%d:%d)", b->name, b->sub, b->fd, b->listen_fd);
  if (vexif_port_base(b->sub) == VEXIF_PORT_INVALID) {
    vexif_err("notify_data_ch_disc_ind", "notify_data_ch_disc : failed to find subport");
    // Without a port base no subport can be worked out for the event, so the block is closed
    // silently.
    close_block(b);
    return;
  }
  // close_block wipes the block, so all that the event needs is copied out beforehand. The buffer
  // notice is queued before the close for the same reason.
  int sub = b->sub, owner = b->owner, fd = b->fd;
  uint16_t subport = static_cast<uint16_t>(b->port - vexif_port_base(b->sub));
  notify_rx_buf_pending(b, ev);
  close_block(b);
  uint8_t p[VEXIF_DATA_EVT_LEN];
  vexif_build_data_evt(p, subport, fd);
  ev->add(sub, owner, VEXIF_DATA_CH_DISC_IND, p, sizeof(p));
}

// Reads once from a channel taken from the snapshot in wrp_monitor_data_fds. Data goes to the
// callback after the lock is released; end of stream or a read error closes the block and goes out
// as events instead.
void read_channel(tWRP_SOCK *b, int fd) {
  tVEXIF_DATA_CBACK cb;
  uint8_t *buf;
  ssize_t n;
  tPENDING_EVTS ev;
  {
    std::lock_guard<std::recursive_mutex> lk(activeset_mutex);
    // Since the snapshot, an earlier callback or another thread may have closed this channel,
    // paused it or given its block to a new one, so the state is checked again under the lock.
    if (!b->in_use || b->fd != fd || !b->in_data_list || !vexif_fd_readable(fd)) return;
    if (!b->rxflow) vexif_log("wrp_read_data", "warning : received data although flow is off");
    int size = kRxDataBuf;
    buf = rx_data_buf;
    if (b->has_rx_buf) {
      // A read of 0 bytes would return 0 and look like the peer closing, so a full buffer must
      // never reach the read below.
      if (b->rx_buf_size <= 0) {
        vexif_err("wrp_read_data", "warning : dedicated rx buf is set to 0 bytes");
        return;
      }
      buf = b->rx_buf;
      size = b->rx_buf_size;
    }
    do {
      if (b->external) {
        pollfd p{fd, POLLIN, 0};
        // An external descriptor need not be a socket, so recv with MSG_DONTWAIT may not work on
        // it. A poll with zero timeout comes first, so that a plain read does not block the server
        // thread while it holds the lock.
        if (::poll(&p, 1, 0) == 0) return;
        n = ::read(fd, buf, size);
      } else {
        n = ::recv(fd, buf, size, MSG_DONTWAIT);
      }
    } while (n < 0 && errno == EINTR);
    // The data was already gone or the wakeup was spurious; the channel stays open.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) {
      if (n == 0) vexif_log("wrp_read_data", "[DATA] Channel disconnected [%s]", b->name);
      else vexif_err("wrp_read_data", "[DATA] Read error (%s)", std::strerror(errno));
      notify_data_ch_disc(b, &ev);
      // A failed read left n at -1. Setting it to 0 sends both endings down the event path and
      // keeps a negative length away from the callback.
      n = 0;
    } else if (b->has_rx_buf) {
      // rx_buf and rx_buf_size stay as they are, so the next read starts again at the front of the
      // same buffer. A module that still needs the bytes has to set another buffer, or pause with
      // size 0, from within its callback.
      b->rx_buf_pending = false;
    }
    cb = vexif_data_cback(b->sub);
  }
  if (n == 0) {
    ev.send();
    return;
  }
  if (cb != nullptr) cb(fd, buf, static_cast<int>(n));
}

// Accepts one connection on a listed listener, turns the listener's block into the channel's block
// and reports the new handle. The block is not monitored yet, so its bytes wait in the socket
// until wrp_join_active is called for it.
void serve_listener(tWRP_SOCK *b, int lfd) {
  int fd;
  int sub, owner, port;
  {
    std::lock_guard<std::recursive_mutex> lk(activeset_mutex);
    if (!b->in_use || b->listen_fd != lfd || !b->in_listen_list || !vexif_fd_readable(lfd)) return;
    vexif_log("wrp_monitor_listeners", "[DATA] Incoming connection on [%s] (%d)", b->name, lfd);
    do {
      fd = ::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      vexif_err("wrp_monitor_listeners", "accept failed (%s)", std::strerror(errno));
      return;
    }
    if (!vexif_peer_check(fd, "[DATA] peer")) {
      ::close(fd);  // the listeners stay for a permitted peer
      return;
    }
    sub = b->sub;
    owner = b->owner;
    port = b->port;
    // Set before the loop below, which frees blocks whose fd is negative. Otherwise the loop would
    // wipe this very block along with its listener.
    b->fd = fd;
    // One accepted connection ends every listener of the subsystem; on a multi-client
    // subsystem each listener waits for its own channel, so only this one ends.
    const bool multi = vexif_is_multiclient(sub);
    for (tWRP_SOCK &o : wcb_main[sub]) {
      if (!o.in_use || o.listen_fd < 0) continue;
      if (multi && &o != b) continue;
      close_listener(&o);
      if (o.fd < 0) free_block(&o);
    }
    vexif_log("wrp_monitor_listeners", "[DATA] Connected (%d) [%s]", fd, b->name);
  }
  uint8_t p[VEXIF_DATA_EVT_LEN];
  // Sends the subport the module originally gave: wrp_getport turned subport 3 into base + 3, and
  // wrp_getsubport takes the base off again.
  vexif_build_data_evt(p, static_cast<uint16_t>(wrp_getsubport(sub, port)), fd);
  vexif_notify_local_event(sub, owner, VEXIF_DATA_CHAN_IND, p, sizeof(p));
}

}  // namespace

// ---- ports ----

int wrp_getport(int sub, int subport) {
  int base = vexif_port_base(sub);
  if (base == VEXIF_PORT_INVALID) {
    vexif_err("wrp_getport", "unsupported subsystem : %d", sub);
    return VEXIF_PORT_INVALID;
  }
  return base + subport;
}

int wrp_getsubport(int sub, int port) {
  int base = vexif_port_base(sub);
  if (base == VEXIF_PORT_INVALID) {
    vexif_err("wrp_getsubport", "unsupported subsystem : %d", sub);
    return VEXIF_PORT_INVALID;
  }
  return port - base;
}

int wrp_alloc_dynamicport(int sub, int scn) {
  if (sub != SUB_BTS) {
    vexif_err("wrp_alloc_dynamicport", "subsystem [%s] does not support dynamic port mapping",
              vexif_sub_name(sub));
    return -1;
  }
  std::lock_guard<std::recursive_mutex> lk(activeset_mutex);
  for (int i = 0; i < VEXIF_BTS_DYN_PORTS; ++i) {
    if (port_map[i] != 0) continue;
    // An entry holds its owner's server channel; 0 would read as free, so keep it non-zero.
    port_map[i] = scn != 0 ? scn : -1;
    int port = vexif_port_base(SUB_BTS) + i;
    vexif_log("wrp_alloc_dynamicport", "allocated port %d (s:%d) (sub %d)", port, scn, sub);
    return port;
  }
  vexif_err("wrp_alloc_dynamicport", "no free dynamic port");
  return -1;
}

void wrp_free_dynamicport(int sub, int port) {
  if (sub != SUB_BTS) {
    vexif_err("wrp_free_dynamicport", "subsystem does not support dynamic port mapping");
    return;
  }
  int i = port - vexif_port_base(SUB_BTS);
  // A port outside the dynamic range, such as base - 1 or base + VEXIF_BTS_DYN_PORTS, is ignored,
  // which keeps the index inside port_map.
  if (i < 0 || i >= VEXIF_BTS_DYN_PORTS) return;
  std::lock_guard<std::recursive_mutex> lk(activeset_mutex);
  vexif_log("wrp_free_dynamicport", "free dyn port %d (s:%d), sub %d", port, port_map[i], sub);
  port_map[i] = 0;
}

// ---- the server's own use ----

void wrp_reset_all(void) {
  std::lock_guard<std::recursive_mutex> lk(activeset_mutex);
  ws_data_list = nullptr;
  ws_listen_list = nullptr;
  std::memset(port_map, 0, sizeof(port_map));
  for (auto &row : wcb_main)
    for (tWRP_SOCK &b : row) free_block(&b);
}

// Returns the listening descriptor, or -1 with errno set. The listener is not added to
// ws_listen_list, so serve_listener does not accept on it.
int wrp_ctrl_listen(void) {
  std::lock_guard<std::recursive_mutex> lk(activeset_mutex);
  tWRP_SOCK *b = wrp_sock_create(SUB_CTRL, SUB_CTRL, VEXIF_CTRL_PORT, true);
  if (b == nullptr) return -1;
  if (!wrp_sock_bind(b) || !wrp_sock_listen(b)) {
    // The logging and closing in close_block may overwrite errno, so the cause of the failure is
    // saved for the caller.
    int e = errno;
    close_block(b);
    errno = e;
    return -1;
  }
  return b->listen_fd;
}

void wrp_ctrl_close(void) {
  std::lock_guard<std::recursive_mutex> lk(activeset_mutex);
  for (tWRP_SOCK &b : wcb_main[SUB_CTRL])
    if (b.in_use && b.port == VEXIF_CTRL_PORT && b.listen_fd >= 0) close_block(&b);
}

// Copies each list under the lock and then serves the copy without it. Callbacks may close
// channels or add new ones, which changes the links while they would be followed. The copied
// descriptor lets the serving functions notice a block that has changed since. Listeners are
// copied after the data pass, so they reflect what its callbacks did.
void wrp_monitor_data_fds(void) {
  // A block is on a list at most once, so the size of the table bounds both copies.
  constexpr int kMax = VEXIF_NUM_SUBSYSTEMS * kBlocksPerSub;
  tWRP_SOCK *blocks[kMax];
  int fds[kMax];
  int n = 0;
  {
    std::lock_guard<std::recursive_mutex> lk(activeset_mutex);
    for (tWRP_SOCK *b = ws_data_list; b != nullptr && n < kMax; b = b->next) {
      blocks[n] = b;
      fds[n++] = b->fd;
    }
  }
  for (int i = 0; i < n; ++i) read_channel(blocks[i], fds[i]);
  n = 0;
  {
    std::lock_guard<std::recursive_mutex> lk(activeset_mutex);
    for (tWRP_SOCK *b = ws_listen_list; b != nullptr && n < kMax; b = b->lnext) {
      blocks[n] = b;
      fds[n++] = b->listen_fd;
    }
  }
  for (int i = 0; i < n; ++i) serve_listener(blocks[i], fds[i]);
}

void wrp_add_write_watches(std::vector<pollfd> &pfds) {
  for (auto &row : wcb_main)
    for (tWRP_SOCK &b : row) {
      if (!b.in_use || b.fd < 0 || b.writable_cb == nullptr) continue;
      // A channel that is already polled for reading gets POLLOUT added to its entry, so a
      // descriptor does not appear twice. A channel paused for reading gets an entry for writing
      // alone.
      auto it = std::find_if(pfds.begin(), pfds.end(), [&](const pollfd &p) { return p.fd == b.fd; });
      if (it != pfds.end()) it->events |= POLLOUT;
      else pfds.push_back({b.fd, POLLOUT, 0});
    }
}

void wrp_serve_writable(const std::vector<pollfd> &pfds) {
  for (const pollfd &p : pfds) {
    // Errors and hang-ups count as well, so that a module waiting to write is still called when
    // its peer has gone.
    if (!(p.events & POLLOUT) || !(p.revents & (POLLOUT | POLLERR | POLLHUP))) continue;
    void (*cb)(int) = nullptr;
    {
      std::lock_guard<std::recursive_mutex> lk(activeset_mutex);
      tWRP_SOCK *b = find_by_fd(p.fd);
      if (b == nullptr) continue;
      // The request is good for one call. It is cleared before the callback runs, so a callback
      // that still has data left can ask again through VEX_IF_NotifyWritable without its new
      // request being lost.
      cb = std::exchange(b->writable_cb, nullptr);
    }
    if (cb != nullptr) cb(p.fd);
  }
}

void wrp_close_all(void) {
  std::lock_guard<std::recursive_mutex> lk(activeset_mutex);
  for (int sub = 0; sub < VEXIF_NUM_SUBSYSTEMS; ++sub)
    for (tWRP_SOCK &b : wcb_main[sub]) {
      if (!b.in_use) continue;
      if (sub == SUB_CTRL && b.port == VEXIF_CTRL_PORT) continue;  // closed last, by the server
      close_block(&b);
    }
}

// Ends the listeners of one owner, or those of the whole subsystem when owner is -1. The control
// subsystem is refused.
void wrp_close_listeners(int sub, int owner) {
  if (sub < 0 || sub > VEXIF_SUBSYSTEM_MAX || sub == SUB_CTRL) return;
  std::lock_guard<std::recursive_mutex> lk(activeset_mutex);
  for (tWRP_SOCK &b : wcb_main[sub]) {
    if (!b.in_use || b.listen_fd < 0) continue;
    if (owner != -1 && b.owner != owner) continue;
    close_listener(&b);
    // A block that also carries a channel stays in use for it; only a pure listener is given back.
    if (b.fd < 0) free_block(&b);
  }
}

void wrp_join_active(int fd) {
  std::lock_guard<std::recursive_mutex> lk(activeset_mutex);
  tWRP_SOCK *b = find_by_fd(fd);
  if (b == nullptr) return;
  // From here on update_active may list the channel; flow control and the module's buffer still
  // apply.
  b->monitored = true;
  update_active(b);
}

// ---- module operations ----

int VEX_IF_ConnectDatapath(int owner, int *handle, int sub, int subport) {
  const char *fn = "VEX_IF_ConnectDatapath";
  if (handle != nullptr) *handle = -1;
  if (sub_invalid(fn, sub)) return 1;
  vexif_log(fn, "[VEX_IFS] connect datapath [%s] on sub port %d", sub2str[sub], subport);
  int port = wrp_getport(sub, subport);
  tWRP_SOCK *b;
  int fd;
  char name[128];
  {
    std::lock_guard<std::recursive_mutex> lk(activeset_mutex);
    b = wrp_sock_create(owner, sub, port, false);
    if (b == nullptr) {
      vexif_err(fn, "wrp_setup_data_connect failed due to out of resources");
      return 1;
    }
    fd = b->fd;
    if (!make_name(b, name, sizeof(name))) {
      close_block(b);
      return 1;
    }
  }
  // The connect happens outside the lock: the server thread goes on meanwhile.
  if (socket_local_client_connect(fd, name, ANDROID_SOCKET_NAMESPACE_ABSTRACT, SOCK_STREAM) < 0) {
    vexif_err(fn, "connect failed (%s)", std::strerror(errno));
    std::lock_guard<std::recursive_mutex> lk(activeset_mutex);
    close_block(b);
    return 1;
  }
  if (!vexif_peer_check(fd, "[DATA] listener")) {
    std::lock_guard<std::recursive_mutex> lk(activeset_mutex);
    close_block(b);
    return 1;
  }
  vexif_log(fn, "Connected. (%d)", fd);
  {
    std::lock_guard<std::recursive_mutex> lk(activeset_mutex);
    // Without a data callback there is nobody to take the bytes, so the channel stays unread until
    // wrp_join_active is called for it.
    if (vexif_data_cback(sub) != nullptr) {
      b->monitored = true;
      update_active(b);
    }
  }
  vexif_wakeup();
  vexif_log(fn, "[VEX_IFS] got datapath handle %d", fd);
  if (handle != nullptr) *handle = fd;
  return 0;
}

// Does not wait for a peer. The listener goes on the list, the server thread accepts on it, and
// the owner learns the handle from VEXIF_DATA_CHAN_IND.
int VEX_IF_SetupListener(int owner, int sub, int subport) {
  const char *fn = "VEX_IF_SetupListener";
  if (sub_invalid(fn, sub)) return 1;
  int port = wrp_getport(sub, subport);
  {
    std::lock_guard<std::recursive_mutex> lk(activeset_mutex);
    tWRP_SOCK *b = wrp_sock_create(owner, sub, port, true);
    if (b == nullptr) {
      vexif_err(fn, "wrp_setup_data_listener failed due to out of resources");
      return 1;
    }
    // A listener that could not bind or listen would never accept: it leaves at once.
    if (!wrp_sock_bind(b) || !wrp_sock_listen(b)) {
      close_block(b);
      return 1;
    }
    listen_list_add(b);
    vexif_active_add(b->listen_fd);
  }
  vexif_wakeup();
  return 0;
}

int VEX_IF_CancelListener(int /*ignored*/, int sub, int subport) {
  const char *fn = "VEX_IF_CancelListener";
  if (sub_invalid(fn, sub)) return 1;
  int port = wrp_getport(sub, subport);
  {
    std::lock_guard<std::recursive_mutex> lk(activeset_mutex);
    tWRP_SOCK *found = nullptr;
    for (tWRP_SOCK &b : wcb_main[sub])
      if (b.in_use && b.port == port && b.listen_fd >= 0) found = &b;
    if (found == nullptr) {
      vexif_err(fn, "[VEX_IFS] subport not found");
      return 0;
    }
    close_block(found);
  }
  vexif_wakeup();
  return 0;
}

// Blocks the calling thread until a permitted peer connects, and returns the handle directly
// instead of through an event. Its listener is kept off ws_listen_list, so the server thread does
// not take the connection first.
int VEX_IF_WaitForDataChan(int *handle, int owner, int sub, int subport) {
  const char *fn = "VEX_IF_WaitForDataChan";
  if (handle != nullptr) *handle = -1;
  if (sub_invalid(fn, sub)) return 1;
  int port = wrp_getport(sub, subport);
  tWRP_SOCK *b;
  int lfd;
  {
    std::lock_guard<std::recursive_mutex> lk(activeset_mutex);
    b = wrp_sock_create(owner, sub, port, true);
    if (b == nullptr) {
      vexif_err(fn, "wrp_setup_data_listener failed due to out of resources");
      return 1;
    }
    if (!wrp_sock_bind(b) || !wrp_sock_listen(b)) {
      close_block(b);
      return 1;
    }
    lfd = b->listen_fd;
  }
  int fd;
  for (;;) {
    do {
      // Runs without the lock, since the wait may be long and the server thread needs the lock
      // meanwhile.
      fd = ::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      vexif_err(fn, "accept failed (%s)", std::strerror(errno));
      std::lock_guard<std::recursive_mutex> lk(activeset_mutex);
      close_block(b);
      return 1;
    }
    // A refused peer costs only its own connection; the loop goes on waiting on the same listener.
    if (vexif_peer_check(fd, "[DATA] peer")) break;
    ::close(fd);
  }
  {
    std::lock_guard<std::recursive_mutex> lk(activeset_mutex);
    // As in serve_listener, the handle is stored first so that the loop below does not free this
    // block. Here the other listeners of the subsystem end too, multi-client or not.
    b->fd = fd;
    for (tWRP_SOCK &o : wcb_main[sub]) {
      if (!o.in_use || o.listen_fd < 0) continue;
      close_listener(&o);
      if (o.fd < 0) free_block(&o);
    }
    if (vexif_data_cback(sub) != nullptr) {
      b->monitored = true;
      update_active(b);
    }
  }
  vexif_wakeup();
  if (handle != nullptr) *handle = fd;
  return 0;
}

// Registers a descriptor opened elsewhere as a channel. Once attached it belongs to the block, and
// closing the channel closes it; on a return of 1 it was not taken over and is still the caller's.
// Reading starts only after wrp_join_active.
int VEX_IF_AttachExtFd(int owner, int fd, int sub, int subport) {
  const char *fn = "VEX_IF_AttachExtFd";
  if (sub_invalid(fn, sub)) return 1;
  if (fd < 0) return 1;
  vexif_log(fn, "[VEX_IFS] attach ext fd [%s] on sub port %d (ctrl fd %d)", sub2str[sub], subport, owner);
  int port = wrp_getport(sub, subport);
  {
    std::lock_guard<std::recursive_mutex> lk(activeset_mutex);
    tWRP_SOCK *b = alloc_block("wrp_sock_create_ext", owner, sub, port);
    if (b == nullptr) return 1;
    vexif_log("wrp_sock_create_ext", "wrp_sock_create_ext : setup ext fd %d", fd);
    b->fd = fd;
    b->external = true;
    std::snprintf(b->name, sizeof(b->name), "%s", sub2str[sub]);
  }
  vexif_log(fn, "[VEX_IFS] attached ext fd %d", fd);
  uint8_t p[VEXIF_DATA_EVT_LEN];
  vexif_build_data_evt(p, static_cast<uint16_t>(subport), fd);
  vexif_notify_local_event(sub, owner, VEXIF_DATA_CHAN_IND, p, sizeof(p));
  vexif_wakeup();
  return 0;
}

namespace {
// The channel of a send: 0 unknown handle or bad buffer, 1 a socket, 2 an external descriptor.
int send_target(const char *fn, int data_handle, const uint8_t *buf, int len) {
  bool external;
  {
    // The lock covers just the lookup, so a send that blocks on a slow peer does not hold up the
    // server thread.
    std::lock_guard<std::recursive_mutex> lk(activeset_mutex);
    tWRP_SOCK *b = find_by_fd(data_handle);
    if (b == nullptr) {
      vexif_err(fn, "wrapper ctrl block not found");
      return 0;
    }
    external = b->external;
  }
  // An empty send may come with a null buffer; a null buffer with a length above 0 is refused.
  if (len < 0 || (len > 0 && buf == nullptr)) return 0;
  return external ? 2 : 1;
}
}  // namespace

int VEX_IF_SendData(int data_handle, const uint8_t *buf, int len) {
  const int t = send_target("VEX_IF_SendData", data_handle, buf, len);
  if (t == 0) return 1;
  return tx_data(data_handle, buf, len, t == 2);
}

int VEX_IF_SendDataNoWait(int data_handle, const uint8_t *buf, int len) {
  const int t = send_target("VEX_IF_SendDataNoWait", data_handle, buf, len);
  if (t == 0) return -1;
  // An external descriptor goes through tx_data, which reports only success or failure, so success
  // counts as the whole len.
  if (t == 2) return tx_data(data_handle, buf, len, true) == 0 ? len : -1;
  return tx_data_nowait(data_handle, buf, len);
}

int VEX_IF_NotifyWritable(int data_handle, void (*cb)(int data_handle)) {
  {
    std::lock_guard<std::recursive_mutex> lk(activeset_mutex);
    tWRP_SOCK *b = find_by_fd(data_handle);
    if (b == nullptr || cb == nullptr) {
      vexif_err("VEX_IF_NotifyWritable", "wrapper ctrl block not found");
      return 1;
    }
    // One callback is kept per channel, so a second request before the first has fired replaces
    // it.
    b->writable_cb = cb;
  }
  vexif_wakeup();
  return 0;
}

int VEX_IF_SetupRxBuf(int data_handle, uint8_t *buf, int size) {
  {
    std::lock_guard<std::recursive_mutex> lk(activeset_mutex);
    tWRP_SOCK *b = find_by_fd(data_handle);
    if (b == nullptr) {
      vexif_err("VEX_IF_SetupRxBuf", "VEX_IF_SetupRxBuf, could not find wsock");
      return 1;
    }
    b->rx_buf = buf;
    // A null buffer or a negative size becomes 0, which update_active treats as a pause. A null
    // buffer with size 1024, for instance, is stored as 0 and stops the reads.
    b->rx_buf_size = (buf == nullptr || size < 0) ? 0 : size;
    // Nothing sets this back while the channel lives, so after the first call the channel no
    // longer falls back to the shared buffer.
    b->has_rx_buf = true;
    b->rx_buf_pending = true;
    // Size 0 pauses reception until the module gives room again.
    update_active(b);
  }
  vexif_wakeup();
  return 0;
}

int VEX_IF_SetupRxFlow(int data_handle, int on) {
  {
    std::lock_guard<std::recursive_mutex> lk(activeset_mutex);
    tWRP_SOCK *b = find_by_fd(data_handle);
    if (b == nullptr) {
      vexif_err("VEX_IF_SetupRxFlow", "VEX_IF_SetupRxFlow, could not find wsock");
      return 1;
    }
    bool want = on != 0;
    // Any non-zero value means on, so 1 followed by 2 is no change and returns early.
    if (b->rxflow == want) return 0;
    vexif_log("VEX_IF_SetupRxFlow", "wrp_setup_rxflow : %d (fd %d)", on, data_handle);
    b->rxflow = want;
    update_active(b);
  }
  vexif_wakeup();
  return 0;
}

// Closes a channel from the module's side. The caller knows of the close, so no disconnect event
// is queued, only the return of a buffer that was never filled.
int VEX_IF_DisconnectDatapath(int data_handle) {
  const char *fn = "VEX_IF_DisconnectDatapath";
  tPENDING_EVTS ev;
  {
    std::lock_guard<std::recursive_mutex> lk(activeset_mutex);
    tWRP_SOCK *b = find_by_fd(data_handle);
    if (b == nullptr) {
      vexif_err(fn, "wsock not found, already disconnected ?");
      return 1;
    }
    vexif_log(fn, "Disconnect datapath on handle %d", data_handle);
    b->rxflow = false;
    update_active(b);
    // Must come before close_block, which wipes the buffer pointer and size the event carries.
    notify_rx_buf_pending(b, &ev);
    close_block(b);
  }
  ev.send();
  vexif_wakeup();
  return 0;
}

void hex_dump(const char *title, const uint8_t *bytes, int count, int short_dump) {
  if (bytes == nullptr || count <= 0) return;
  if (short_dump && count > 16) count = 16;
  char line[16 * 3 + 16 + 8];
  for (int off = 0; off < count; off += 16) {
    int n = std::min(16, count - off);
    int pos = 0;
    for (int i = 0; i < n; ++i) pos += std::snprintf(line + pos, sizeof(line) - pos, "%02x ", bytes[off + i]);
    for (int i = 0; i < n; ++i) {
      uint8_t c = bytes[off + i];
      line[pos++] = (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '.';
    }
    line[pos] = '\0';
  }
  (void)title;
}
