// Internals of the socket server shared by its files, its unit tests and its fuzz target.
#pragma once
#include <cstdarg>
#include <cstdint>
#include <mutex>
#include <vector>

#include <poll.h>

#include "vexif_api.h"

// Progress lines to stdout ("fn: text"), error lines to stderr
// ("##### ERROR : fn:  text #####"); one write per line.
void vexif_log(const char *fn, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void vexif_err(const char *fn, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// Guards the active set, the readable snapshot, the registry, the wrapper blocks and their
// lists, and the local event queue. Recursive: the wrapper's steps nest.
extern std::recursive_mutex activeset_mutex;

// Set by a fuzz target: diagnostics are dropped instead of written.
extern bool vexif_diag_quiet;

// Active set (descriptors the server thread waits on). Callers hold activeset_mutex.
void vexif_active_add(int fd);
void vexif_active_del(int fd);
// True when fd was readable in the current pass and has not been closed since.
bool vexif_fd_readable(int fd);
// Writes one byte to the wake-up pair so that the server re-reads its active set.
void vexif_wakeup(void);

// Writes all n bytes; EINTR retried, EAGAIN waits for writability; writers of one
// descriptor are serialised. 0 when all went out, 1 on failure.
int tx_data(int fd, const uint8_t *buf, int n, bool external = false);

// Writes what fd takes now without waiting (serialised as above): the count, or -1 on failure.
int tx_data_nowait(int fd, const uint8_t *buf, int n);

// The peer of a connected local socket passes the uid allow-list; logs a refusal.
bool vexif_peer_check(int fd, const char *what);

// Local events: delivered at once on the server thread (or when no server runs), else
// queued for the server thread, which delivers them in order at its next pass.
void vexif_notify_local_event(int sub, int handle, uint16_t msg_id, const uint8_t *params,
                              int len);
void vexif_deliver_queued_events(void);

// Registry lookups for the wrapper.
tVEXIF_DATA_CBACK vexif_data_cback(int sub);
bool vexif_is_multiclient(int sub);

// Control side, run by the server thread (and by the fuzz target on a socketpair).
// Registration of a new connection, read without waiting as far as the socket holds it:
// true when the client got status 0 and holds a slot (false when pending or refused).
bool vexif_ctrl_register_client(int fd);
enum : int { VEXIF_NEW_PENDING = 0, VEXIF_NEW_REGISTERED = 1, VEXIF_NEW_FAILED = 2 };
// As above, telling a registration still arriving from a refused one (then fd is to be closed).
int vexif_ctrl_pump_new_client(int fd);
// Reads what an attached client of subsystem sub sent, without waiting, and handles its
// next control message once it is whole.
void vexif_ctrl_read_msg(int sub, int fd);
// A connection that sends no whole registration, or leaves a message incomplete, for this
// long is closed with a line naming its uid.
constexpr int VEXIF_CLIENT_LIMIT_MS = 5000;
// Settings for tests: the limit (0 restores the default) and the clock (nullptr: monotonic).
void vexif_set_client_limit_ms(int ms);
// Called on the server thread each time its control socket has started listening, so that a
// test rig can wait for it rather than retry connecting. Null: none.
void vexif_set_listen_observer(void (*observer)());
void vexif_set_clock(uint64_t (*now_ms)(void));
// Closes every connection whose limit ran out; the number closed.
int vexif_ctrl_expire_clients(void);
// Milliseconds until the next limit runs out, or -1 when none runs (a poll timeout).
int vexif_ctrl_next_timeout_ms(void);
// The subsystem whose slot holds client socket fd, or -1.
int vexif_ctrl_find_client(int fd);
// Detaches client socket fd from subsystem sub (closes it, tells the module).
void vexif_ctrl_detach(int sub, int fd);
// Resets the registry and the wrapper as a server start does, without a thread.
void vexif_reset_for_test(void);
// Detaches every attached client (as at server exit).
void vexif_detach_all(void);

// Wrapper (data channels and listeners).
struct tWRP_SOCK;
void wrp_reset_all(void);
// The control listener: a block of subsystem CTRL bound to port 9000. Its socket or -1.
int wrp_ctrl_listen(void);
void wrp_ctrl_close(void);
// Serves every readable data channel, then every readable data listener.
void wrp_monitor_data_fds(void);
// Asks poll for writability of every data channel whose module waits to write on it (caller
// holds activeset_mutex; an entry of the channel's descriptor gains POLLOUT, or one is added).
void wrp_add_write_watches(std::vector<pollfd> &pfds);
// Calls, outside the lock, the waiting module of every channel that pfds reports writable or failed.
void wrp_serve_writable(const std::vector<pollfd> &pfds);
void wrp_close_all(void);
// Closes the data listeners of sub: every one, or (owner not -1) only those that owner set up.
void wrp_close_listeners(int sub, int owner = -1);
// A data channel announced by VEXIF_DATA_CHAN_IND joins the active list (the caller checked
// that its subsystem has a data callback).
void wrp_join_active(int fd);
// The sub-port of a block's port, or 65278 when its subsystem has no data port.
int wrp_getsubport(int sub, int port);

// Tunnel: dispatch of a received method call (server thread).
void dtun_handle_method_call(const uint8_t *params, int len);
