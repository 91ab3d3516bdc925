// Internals of the socket server shared by its files, its unit tests and its fuzz target.
#pragma once
#include <cstdarg>
#include <cstdint>
#include <mutex>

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

// Receives exactly n bytes (blocking, EINTR retried): n, 0 when the peer closed, -1 on error.
int rx_data(int fd, uint8_t *buf, int n);
// Writes all n bytes; EINTR retried, EAGAIN waits for writability; writers of one
// descriptor are serialised. 0 when all went out, 1 on failure.
int tx_data(int fd, const uint8_t *buf, int n, bool external = false);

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
// Registration of a new connection: true when the client got status 0 and holds a slot.
bool vexif_ctrl_register_client(int fd);
// Reads and handles one control message of an attached client of subsystem sub.
void vexif_ctrl_read_msg(int sub, int fd);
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
void wrp_close_all(void);
void wrp_close_listeners(int sub);
// A data channel announced by VEXIF_DATA_CHAN_IND joins the active list (the caller checked
// that its subsystem has a data callback).
void wrp_join_active(int fd);
// The sub-port of a block's port, or 65278 when its subsystem has no data port.
int wrp_getsubport(int sub, int port);

// Tunnel: dispatch of a received method call (server thread).
void dtun_handle_method_call(const uint8_t *params, int len);
