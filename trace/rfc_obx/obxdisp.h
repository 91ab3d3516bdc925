// OBEX packet and header trace decoder, with the connection map that names
// application parameters by service.
#pragma once
#include <cstdint>

#include "bt_types.h"
#include "trace_disp.h"

// OBEX display types (the OBEX layer's trace hook argument); bit 0x80 marks a
// received packet.
enum tOBX_DISP_TYPE : uint8_t {
  OBX_DISP_NULL = 0,
  OBX_DISP_CONNECT_REQ = 1,
  OBX_DISP_SESSION_REQ = 2,
  OBX_DISP_DISCONNECT_REQ = 3,
  OBX_DISP_PUT_REQ = 4,
  OBX_DISP_GET_REQ = 5,
  OBX_DISP_SETPATH_REQ = 6,
  OBX_DISP_ABORT_REQ = 7,
  OBX_DISP_ACTION_REQ = 8,
  OBX_DISP_CONNECT_RSP = 9,
  OBX_DISP_SESSION_RSP = 10,
  OBX_DISP_DISCONNECT_RSP = 11,
  OBX_DISP_RSP = 12,
  OBX_DISP_GET_RSP = 13,
  OBX_DISP_SETPATH_RSP = 14,
  OBX_DISP_ABORT_RSP = 15,
  OBX_DISP_ACTION_RSP = 16,
  OBX_DISP_CLOSE_IND = 17,
  OBX_DISP_TIMEOUT = 18,
  OBX_DISP_PASSWORD = 19,
};
constexpr uint8_t OBX_DISP_RECEIVED = 0x80;

// Service tags learned from a connect response's Who header.
constexpr uint8_t OBX_DISP_SERV_NONE = 0;
constexpr uint8_t OBX_DISP_SERV_PRINTING = 22;
constexpr uint8_t OBX_DISP_SERV_PHONEBOOK = 30;
constexpr uint8_t OBX_DISP_SERV_IMAGING = 35;

constexpr int OBX_DISP_MAP_SIZE = 10;  // entry 0 is scratch for the response being decoded

struct tOBX_DISP_MAP_ENTRY {
  uint32_t conn_id;      // 0: free
  uint8_t conn_service;
  uint32_t learned;      // learning order, so the oldest pair gives way when full
};

// What the decoder carries between packets (the map) and within one packet.
// Touched from one thread only (the BTU task; tracecat's decoding thread).
struct tOBX_DISP_STATE {
  tOBX_DISP_MAP_ENTRY obx_disp_map[OBX_DISP_MAP_SIZE];
  uint32_t learn_count;
  uint32_t obx_disp_use_conn_id;  // Connection ID header of the current packet
  uint8_t obx_disp_cur_service;   // the service found for it
  uint8_t obx_disp_is_conn_rsp;   // the current packet is a connect response
  int user_hdr_count;             // user-defined headers seen in the packet
};
extern tOBX_DISP_STATE obx_disp_cb;

// Back to the start-up state (tests, between independent captures).
void obxdisp_reset();

// One OBEX packet; disp_type is a tOBX_DISP_TYPE, with OBX_DISP_RECEIVED set
// for a received packet.
void RPC_DispObxMsg(const BT_HDR *p_buf, uint8_t disp_type);

// Connection tracking: kind 1 Connection ID (4 bytes), 2 Who (len bytes).
void obx_disp_add_conn_id(const uint8_t *value, int kind, int len);
// Sets obx_disp_cur_service from the map for obx_disp_use_conn_id.
void obx_disp_find_serv_by_conn_id();

// The header dump: up to 10 bytes a line, at most 100 bytes, hex and text.
void obx_disp_header_dump(const uint8_t *p, int n);

// Parameter triplets (application parameters, authentication, SESS_PARAM).
// c covers the triplets of one header (its L - 3 value bytes, bounded by the
// packet); header_len is L. They return false when header decoding ends.
bool disp_obx_header_app_params(uint8_t encoding, DispCursor &c, uint16_t header_len);
bool obx_disp_auth_req_header_triplets(DispCursor &c, uint16_t header_len);
bool obx_disp_auth_rsp_header_triplets(DispCursor &c, uint16_t header_len);
bool obx_disp_sess_param_triplets(DispCursor &c, uint16_t header_len);

// "%20s : (truncated)": the OBEX decoder's 20-column form of the cut rule.
void obx_disp_truncated(const char *label);
