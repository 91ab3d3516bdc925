// Wire constants of the framework socket protocol, shared by the daemon's server and the
// framework client: subsystem ids, registration statuses, limits, socket names and ports.
#pragma once
#include <cstddef>
#include <cstdint>

// The subsystem ids; 0 marks a free slot and can never be registered, 1 is the subsystem
// field of the server's own replies.
enum tVEXIF_SUBSYSTEM : uint8_t {
  SUB_NONE = 0,
  SUB_CTRL = 1,
  SUB_DTUN = 2,
  SUB_AG = 3,
  SUB_AV = 4,
  SUB_FM = 5,
  SUB_FMTX = 6,
  SUB_SCO = 7,
  SUB_PR = 8,
  SUB_PBS = 9,
  SUB_FTPS = 10,
  SUB_DUN = 11,
  SUB_HH = 12,
  SUB_SPP = 13,
  SUB_TEST = 14,
  SUB_SAPS = 15,
  SUB_BTS = 16,
  SUB_HCIUTILS = 17,
  SUB_MSE = 18,
  SUB_DM = 19,
  SUB_AVRC = 20,
  SUB_VORPO = 21,
  SUB_DBG = 22,
};
constexpr int VEXIF_SUBSYSTEM_MAX = 22;
constexpr int VEXIF_NUM_SUBSYSTEMS = 23;

// The log names of the subsystems; entry 23, the empty string, names a free data block.
extern const char *const sub2str[VEXIF_NUM_SUBSYSTEMS + 1];
// The name of a subsystem id, or "?" for one above 23.
const char *vexif_sub_name(int sub);
// The id of a subsystem name (case-insensitive) or decimal id 0..22, else -1.
int vexif_sub_by_name(const char *name);

// Registration and unregistration statuses.
enum : uint16_t {
  VEXIF_REG_SUCCESS = 0,
  VEXIF_REG_NOT_ATTACHED = 4,
  VEXIF_REG_NOT_REGISTERED = 7,
  VEXIF_REG_INVALID_SUBSYSTEM = 8,
  VEXIF_REG_BUSY = 9,
  VEXIF_REG_PROTOCOL_ERROR = 10,
};

// Header: u16 message id, u16 length of what follows (subsystem field included), u16 subsystem.
constexpr size_t VEXIF_HDR_LEN = 4;           // id and length
constexpr size_t VEXIF_MSG_HDR_LEN = 6;       // id, length and subsystem
constexpr size_t VEXIF_RX_MAX_BODY = 2089;    // receive limit after the 4-byte header
constexpr size_t VEXIF_MAX_MSG = VEXIF_HDR_LEN + VEXIF_RX_MAX_BODY;  // 2093
constexpr size_t VEXIF_TX_MAX_PARAMS = 2087;  // parameter bytes a sent message may carry
constexpr int VEXIF_MAX_CLIENTS = 10;         // clients of a multi-client subsystem

// Socket names: "zelk.bt.vexif" "." port, in the abstract namespace.
#define VEXIF_SOCKET_BASE_NAME "zelk.bt.vexif"
constexpr int VEXIF_CTRL_PORT = 9000;
constexpr int VEXIF_PORT_INVALID = 65278;  // 0xFEFE: subsystem without data port

// Data ports: the subsystem's base port plus the sub-port; VEXIF_PORT_INVALID for a
// subsystem without data port.
int vexif_port_base(int sub);

// BTS allocates its sub-ports dynamically, one per port 9049..9112.
constexpr int VEXIF_BTS_DYN_PORTS = 64;

// The parts of a header read from a received buffer.
struct tVEXIF_MSG_HDR {
  uint16_t msg_id;
  uint16_t len;  // bytes after the 4-byte header, subsystem field included
  uint16_t sub;
};

// Writes [id][len + 2][sub] at p (6 bytes) for a message with len parameter bytes.
void vexif_put_hdr(uint8_t *p, uint16_t msg_id, uint16_t sub, uint16_t param_len);

inline uint16_t vexif_get_u16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t vexif_get_u32(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline void vexif_put_u16(uint8_t *p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void vexif_put_u32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
