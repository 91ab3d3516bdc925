// Framework side of the daemon's socket protocol: control connections, registration,
// messages (through a bounded reader), the method/signal tunnel and data channels.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "vexif_proto.h"

// One received control message. A body longer than fits is read to its end and dropped
// beyond the buffer (truncated is set), so that the stream stays on message boundaries.
struct fw_msg {
  uint16_t id;
  uint16_t len;        // the header's length field
  bool has_sub;        // len >= 2
  uint16_t sub;
  size_t plen;         // parameter bytes kept in params
  bool truncated;
  uint8_t params[65535];
};

// Results of fw_read_msg besides 1 (a message).
constexpr int FW_CLOSED = 0;
constexpr int FW_ERROR = -1;
constexpr int FW_TIMEOUT = -2;

// Connects to the control socket ("zelk.bt.vexif.9000"). The socket, or -1.
int fw_ctrl_connect(void);
// Sends the registration for sub and reads the reply. 0 with *status set, -1 when the
// connection ended or the reply was malformed.
int fw_register(int fd, uint16_t sub, uint16_t *status, int timeout_ms = -1);
// Connects and registers. The socket when the status is 0; -1 otherwise (*status, when not
// null, holds the status or 0xFFFF when no reply came).
int fw_attach(uint16_t sub, uint16_t *status);
// Sends an unregistration naming sub and reads the reply: 0 with *status, or -1.
int fw_unregister(int fd, uint16_t sub, uint16_t *status, int timeout_ms = -1);

// Sends [id][n + 2][sub][params]; n at most 65533. 0 when all went out, -1 otherwise.
int fw_send(int fd, uint16_t id, uint16_t sub, const uint8_t *params, size_t n);
// Sends bytes as they are (for malformed messages in tests).
int fw_send_raw(int fd, const uint8_t *bytes, size_t n);
// Reads one message; waits at most timeout_ms (-1: no limit). 1, FW_CLOSED, FW_ERROR or
// FW_TIMEOUT.
int fw_read_msg(int fd, fw_msg *m, int timeout_ms = -1);

// Tunnel: a method call [0x1102][n + 6][2][id][n][params].
int fw_tunnel_call(int fd, uint16_t id, const uint8_t *params, uint16_t n);
// The signal in a VEXIF_DTUN_SIGNAL_EVT message; false when it is not one or malformed.
bool fw_parse_signal(const fw_msg &m, uint16_t *id, const uint8_t **params, uint16_t *n);

// One line describing a message: names from the message catalogue and the tunnel id list.
std::string fw_format_msg(const fw_msg &m);

// Data channels: the daemon's listener at port, or our own listener for the daemon.
int fw_data_connect(int port);
int fw_data_listen(int port);
// Accepts one connection on a listener (waits at most timeout_ms). The socket or -1.
int fw_data_accept(int listen_fd, int timeout_ms = -1);

// Hex helpers for tools and tests: "0a0b" or "0a 0b" to bytes (false on a bad digit).
bool fw_parse_hex(const std::string &text, std::string *bytes);
std::string fw_hex(const uint8_t *p, size_t n);
