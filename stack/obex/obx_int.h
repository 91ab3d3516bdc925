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
