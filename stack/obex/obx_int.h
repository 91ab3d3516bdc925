// OBEX's control block, session records and internal helpers.
#pragma once
#include <cstdint>

#include "bt_trace.h"
#include "gki.h"
#include "md5.h"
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
  tGKI_QUEUE tx_q;  // packets waiting behind the one being written
  BOOLEAN stopped;
  BT_HDR *p_rxmsg;
  // How the session is dropped after a bad packet; NULL closes the port.
  void (*p_drop)(tOBX_PORT_CB *p_pcb);
};

// Client states and state-machine events.
enum : uint8_t {
  OBX_CS_NULL = 0,
  OBX_CS_NOT_CONNECTED = 1,
  OBX_CS_CONNECT_REQ_SENT = 2,
  OBX_CS_UNAUTH = 3,
  OBX_CS_CONNECTED = 4,
  OBX_CS_DISCNT_REQ_SENT = 5,
  OBX_CS_OP_UNAUTH = 6,
  OBX_CS_SETPATH_REQ_SENT = 7,
  OBX_CS_ABORT_REQ_SENT = 8,
  OBX_CS_PUT_REQ_SENT = 9,
  OBX_CS_GET_REQ_SENT = 10,
  OBX_CS_PUT_TRANSACTION = 11,
  OBX_CS_GET_TRANSACTION = 12,
  OBX_CS_PARTIAL_SENT = 13,
  OBX_CS_MAX = 14,
};
// After the request events 0 to 5 and the response events 6 to 8.
enum : uint8_t {
  OBX_PORT_CLOSE_CEVT = 9,
  OBX_TX_EMPTY_CEVT = 10,
  OBX_FCS_SET_CEVT = 11,
  OBX_STATE_CEVT = 12,
  OBX_TIMEOUT_CEVT = 13,
  OBX_MAX_CEVT = 14,
};
constexpr uint32_t OBX_INVALID_CONN_ID = 0xFFFFFFFF;
constexpr uint8_t OBX_RSP_FAILED_AUTH = 8;  // the server's digest was wrong

struct tOBX_CL_CB {
  tOBX_PORT_CB ll_cb;  // first: the timer's parameter names the session
  tOBX_CL_CBACK *p_cback;
  BT_HDR *p_next_req;
  BT_HDR *p_saved_req;
  BT_HDR *p_auth;  // the challenge received, or the digest expected from the server
  uint32_t conn_id;
  BD_ADDR peer_addr;
  tOBX_EVT_PARAM param;
  uint8_t api_evt;
  uint8_t state, save_state, prev_state;
  uint8_t rsp_code;
  uint8_t final;
  uint8_t wait_auth;  // 0 none, 1 the server was challenged, 2 its digest was wrong
};

// Server states and state-machine events.
enum : uint8_t {
  OBX_SS_NULL = 0,
  OBX_SS_NOT_CONNECTED = 1,
  OBX_SS_CONNECT_INDICATED = 2,
  OBX_SS_WAIT_AUTH = 3,
  OBX_SS_AUTH_INDICATED = 4,
  OBX_SS_CONNECTED = 5,
  OBX_SS_DISCNT_INDICATED = 6,
  OBX_SS_SETPATH_INDICATED = 7,
  OBX_SS_ABORT_INDICATED = 8,
  OBX_SS_PUT_INDICATED = 9,
  OBX_SS_GET_INDICATED = 10,
  OBX_SS_PUT_TRANSACTION = 11,
  OBX_SS_GET_TRANSACTION = 12,
  OBX_SS_PARTIAL_SENT = 13,
  OBX_SS_WAIT_CLOSE = 14,
  OBX_SS_MAX = 15,
};
// After the request events 0 to 5 of the classifier.
enum : uint8_t {
  OBX_CONNECT_CFM_SEVT = 6,
  OBX_DISCNT_CFM_SEVT = 7,
  OBX_PUT_CFM_SEVT = 8,
  OBX_GET_CFM_SEVT = 9,
  OBX_SETPATH_CFM_SEVT = 10,
  OBX_ABORT_CFM_SEVT = 11,
  OBX_PORT_CLOSE_SEVT = 12,
  OBX_FCS_SET_SEVT = 13,
  OBX_STATE_SEVT = 14,
  OBX_TIMEOUT_SEVT = 15,
  OBX_BAD_REQ_SEVT = 16,
  OBX_TX_EMPTY_SEVT = 17,
  OBX_MAX_SEVT = 18,
};

constexpr uint8_t OBX_SRMP_NONF = 0x20;   // do not merge Get requests
constexpr uint8_t OBX_SRMP_MERGE = 0x80;  // merging a multi-packet Get
constexpr uint8_t OBX_CUR_OP_NONE = 0x7F;

struct tOBX_SR_SESS_CB {
  tOBX_PORT_CB ll_cb;  // first: the timer's parameter names the session
  BT_HDR *p_saved_req;
  BT_HDR *p_next_req;
  uint32_t conn_id;
  BD_ADDR peer_addr;
  uint8_t state, prev_state, save_state;
  uint16_t handle;  // the registration number
  uint8_t api_evt;
  tOBX_EVT_PARAM param;
  uint8_t srmp;
  uint8_t cur_op;
  // The nonce of this session's last challenge: one per session, so a second client's
  // challenge never overwrites it.
  uint8_t nonce[OBX_NONCE_SIZE];
  BOOLEAN nonce_set;
};

struct tOBX_AUTH {
  uint8_t auth_option;
  uint8_t realm_len;
  uint8_t realm_charset;
  uint8_t realm[OBX_MAX_REALM_LEN];
};

struct tOBX_SR_CB {
  tOBX_SR_CBACK *p_cback;
  uint16_t target_len;  // 0 none, OBX_TARGET_ANY any, else the length of target
  uint8_t target[OBX_MAX_TARGET_LEN];
  BOOLEAN authenticate;
  tOBX_AUTH auth;
  uint8_t sess[OBX_MAX_SR_SESSION];  // session numbers 1..26, 0 unused
  uint8_t scn;
  uint8_t num_sess;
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

// The port block a BTU message names, when it is one of the layer's own session blocks
// and still has a handle; NULL otherwise (a stale or foreign message).
tOBX_PORT_CB *obx_msg_2pcb(const void *p_data);

// Header helpers shared by the readers and authentication.
// Length of the header at p with at most `left` bytes of packet behind it, or 0 when its
// size does not fit its class or the packet.
uint16_t obx_hdr_size(const uint8_t *p, int left);
BT_HDR *obx_dup_pkt(BT_HDR *p_pkt);

// MD5 as RFC 1321.
typedef tMD5_CTX tOBX_MD5_CTX;
void obx_md5_init(tOBX_MD5_CTX *ctx);
void obx_md5_update(tOBX_MD5_CTX *ctx, const uint8_t *p, size_t len);
void obx_md5_final(uint8_t *digest, tOBX_MD5_CTX *ctx);
// Test seam: OBX_Password answers a client's challenge with this password (at most
// OBX_MAX_PASSWORD_LEN bytes) while still verifying the client with its own; null: off.
constexpr uint8_t OBX_MAX_PASSWORD_LEN = 16;
void obx_set_answer_password(const uint8_t *p_password, uint8_t len);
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
// Display-type flag of a received packet for the trace decoder, and the Get request type.
constexpr uint8_t OBX_DISP_IS_RECV = 0x80;
constexpr uint8_t OBX_DISP_TYPE_GET_REQ = 5;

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

// Server internals.
tOBX_SR_SESS_CB *obx_sr_get_scb(tOBX_HANDLE handle);
tOBX_SR_CB *obx_sr_get_cb(tOBX_HANDLE handle);
void obx_ssm_event(tOBX_SR_SESS_CB *p_scb, uint8_t event, BT_HDR *p_pkt);
void obx_sr_proc_pkt(tOBX_SR_SESS_CB *p_scb, BT_HDR *p_pkt);
uint8_t obx_api_evt_to_disp_type(uint8_t api_evt);
// Builds the challenge from a Connect request (which it takes) and sends it.
void obx_unauthorize_rsp(tOBX_SR_SESS_CB *p_scb, tOBX_SR_CB *p_cb, BT_HDR *p_pkt);
uint8_t obx_copy_and_rm_auth_hdrs(BT_HDR *p_src, BT_HDR *p_dest, const uint8_t *p_hi);
// Sends a packet on the session's port: at once, or after the packet being written.
BOOLEAN obx_sr_send(tOBX_SR_SESS_CB *p_scb, BT_HDR *p_pkt);

// Client internals.
tOBX_CL_CB *obx_cl_get_cb(tOBX_HANDLE handle);
void obx_csm_event(tOBX_CL_CB *p_ccb, uint8_t event, BT_HDR *p_pkt);
void obx_cl_proc_pkt(tOBX_CL_CB *p_ccb, BT_HDR *p_pkt);
