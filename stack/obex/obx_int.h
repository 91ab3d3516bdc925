// OBEX's control block, session records and internal helpers.
#pragma once
#include <cstdint>

#include "bt_trace.h"
#include "gki.h"
#include "obx_api.h"

#define OBX_TRACE(level, ...)                                          \
  do {                                                                 \
    if (bt_trace_enabled(obx_cb.trace_level, (level)))                 \
      LogMsg(TRACE_LAYER_OBEX | TRACE_ORG_STACK | (level), __VA_ARGS__); \
  } while (0)
#define OBX_TRACE_ERROR(...) OBX_TRACE(TRACE_TYPE_ERROR, __VA_ARGS__)
#define OBX_TRACE_WARNING(...) OBX_TRACE(TRACE_TYPE_WARNING, __VA_ARGS__)
#define OBX_TRACE_API(...) OBX_TRACE(TRACE_TYPE_API, __VA_ARGS__)
#define OBX_TRACE_EVENT(...) OBX_TRACE(TRACE_TYPE_EVENT, __VA_ARGS__)
#define OBX_TRACE_DEBUG(...) OBX_TRACE(TRACE_TYPE_DEBUG, __VA_ARGS__)

constexpr uint8_t OBX_NUM_CL_SESSIONS = 8;
constexpr uint8_t OBX_NUM_SERVERS = 12;
constexpr uint8_t OBX_NUM_SR_SESSIONS = 26;
constexpr uint8_t OBX_MAX_SR_SESSION = 4;  // sessions of one server registration
constexpr uint8_t OBX_NUM_PORTS = 30;
constexpr uint32_t OBX_SESS_TIMEOUT_VALUE = 60;
constexpr uint32_t OBX_DISC_TOUT_VALUE = 5;
constexpr uint8_t OBX_MAX_RX_QUEUE_COUNT = 3;
constexpr uint8_t OBX_INITIAL_TRACE_LEVEL = BT_TRACE_LEVEL_ERROR;

// Room a received packet keeps in front of its data for the reassembly scratch.
constexpr uint16_t OBX_SCRATCH_SIZE = 4;
// Where a header scan starts, by event 1 to 12 (index 0 unused).
constexpr uint8_t obx_hdr_start_offset[OBX_MAX_PKT_EVT + 1] = {0, 7, 3, 3, 3, 5, 3,
                                                              7, 3, 3, 3, 3, 3};

struct tOBX_PORT_CB {
  tOBX_HANDLE handle;
  uint16_t port_handle;
  uint16_t tx_mtu;
  uint16_t rx_mtu;
  tGKI_TIMER_ENTRY tle;
  BT_HDR *p_txmsg;
  tGKI_QUEUE rx_q;
  BOOLEAN stopped;
  BT_HDR *p_rxmsg;
  // How the session is dropped after a bad packet; NULL closes the port.
  void (*p_drop)(tOBX_PORT_CB *p_pcb);
};

struct tOBX_CL_CB {
  tOBX_PORT_CB ll_cb;
};

struct tOBX_SR_SESS_CB {
  tOBX_PORT_CB ll_cb;
};

struct tOBX_SR_CB {
  uint8_t sess[OBX_MAX_SR_SESSION];  // session numbers 1..26, 0 unused
};

struct tOBX_CB {
  tOBX_SR_CB server[OBX_NUM_SERVERS];
  uint32_t next_cid;
  tOBX_SR_SESS_CB sr_sess[OBX_NUM_SR_SESSIONS];
  tOBX_CL_CB ccb[OBX_NUM_CL_SESSIONS];
  tOBX_PORT_CB *p_temp_pcb;
  tOBX_HANDLE hdl_map[OBX_NUM_PORTS + 1];
  uint32_t sess_tout_val;
  uint8_t trace_level = OBX_INITIAL_TRACE_LEVEL;
  uint8_t max_cl;
  uint8_t max_sr;
  uint8_t max_sr_sess;
  uint8_t max_rx_qcount;
};
extern tOBX_CB obx_cb;

// The session's port block for a handle (flag 0x40 ignored), or NULL.
tOBX_PORT_CB *obx_handle_2pcb(tOBX_HANDLE handle);

// Header helpers shared by the readers and authentication.
// Length of the header at p with at most `left` bytes of packet behind it, or 0 when its
// size does not fit its class or the packet.
uint16_t obx_hdr_size(const uint8_t *p, int left);
BT_HDR *obx_dup_pkt(BT_HDR *p_pkt);

// MD5 as RFC 1321.
struct tOBX_MD5_CTX {
  uint32_t state[4];
  uint64_t count;  // bits
  uint8_t buffer[64];
};
void obx_md5_init(tOBX_MD5_CTX *ctx);
void obx_md5_update(tOBX_MD5_CTX *ctx, const uint8_t *p, size_t len);
void obx_md5_final(uint8_t *digest, tOBX_MD5_CTX *ctx);
// Constant-time equality of two byte runs of the same length.
BOOLEAN obx_const_time_eq(const uint8_t *a, const uint8_t *b, size_t len);
void obx_session_id(uint8_t *p_sess_id, const uint8_t *p_cl_addr, const uint8_t *p_cl_nonce,
                    int cl_nonce_len, const uint8_t *p_sr_addr, const uint8_t *p_sr_nonce,
                    int sr_nonce_len);

// State-machine events of received packets (servers 0 to 5, clients 6 to 8).
enum : uint8_t {
  OBX_CONNECT_REQ_SEVT = 0,
  OBX_DISCNT_REQ_SEVT = 1,
  OBX_PUT_REQ_SEVT = 2,
  OBX_GET_REQ_SEVT = 3,
  OBX_SETPATH_REQ_SEVT = 4,
  OBX_ABORT_REQ_SEVT = 5,
  OBX_OK_CFM_CEVT = 6,
  OBX_CONT_CFM_CEVT = 7,
  OBX_FAIL_CFM_CEVT = 8,
  OBX_BAD_SM_EVT = 255,
};
// Port event bits the layer reacts to.
constexpr uint32_t OBX_PORT_EV_RXCHAR = 0x00001;
constexpr uint32_t OBX_PORT_EV_TXEMPTY = 0x00004;
constexpr uint32_t OBX_PORT_EV_CONNECTED = 0x00200;
constexpr uint32_t OBX_PORT_EV_CONNECT_ERR = 0x08000;
constexpr uint32_t OBX_PORT_EV_FC = 0x10000;
constexpr uint32_t OBX_PORT_EV_FCS = 0x20000;
constexpr uint32_t OBX_PORT_EVENT_MASK = 0x30005;
constexpr uint16_t OBX_RX_PKT_REQ_SIZE = 8106;

// The reassembly scratch in front of a received packet's data.
struct tOBX_RX_SCRATCH {
  uint16_t expected;
  uint8_t code;
  uint8_t sm_evt;
};
tOBX_RX_SCRATCH obx_rx_scratch(const BT_HDR *p_pkt);

typedef uint8_t(tOBX_VERIFY_OPCODE)(uint8_t opcode, tOBX_RX_SCRATCH *p_scratch);
uint8_t obx_verify_request(uint8_t opcode, tOBX_RX_SCRATCH *p_scratch);
uint8_t obx_verify_response(uint8_t code, tOBX_RX_SCRATCH *p_scratch);

tOBX_STATUS obx_open_port(tOBX_PORT_CB *p_pcb, const BD_ADDR bd_addr, uint8_t scn);
void obx_close_port(uint16_t port_handle);
BOOLEAN obx_rfc_snd_msg(tOBX_PORT_CB *p_pcb);
void obx_rfc_cback(uint32_t code, uint16_t port_handle);
void obx_rfc_mgmt_cback(uint32_t code, uint16_t port_handle);
tOBX_PORT_CB *obx_port_handle_2cb(uint16_t port_handle);
// A complete packet (the caller owns it) or NULL. A bad first byte or length drops the session.
BT_HDR *obx_read_data(tOBX_PORT_CB *p_pcb, tOBX_VERIFY_OPCODE *p_verify);
void obx_start_timer(tOBX_PORT_CB *p_pcb);
void obx_stop_timer(tGKI_TIMER_ENTRY *p_tle);
void obx_free_buf(tOBX_PORT_CB *p_pcb);
