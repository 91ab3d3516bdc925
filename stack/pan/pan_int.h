// PAN's control block, connection blocks and internal functions.
#pragma once
#include "bt_trace.h"
#include "gki.h"
#include "pan_api.h"

// The do/while (0) makes the macro one statement, so it can stand in an if/else without braces, as
// in pan_register_with_sdp. The arguments are evaluated only when the level is enabled, so they
// must have no side effects.
#define PAN_TRACE(level, ...)                                            \
  do {                                                                   \
    if (bt_trace_enabled(pan_cb.trace_level, (level)))                   \
      LogMsg(TRACE_LAYER_PAN | TRACE_ORG_STACK | (level), __VA_ARGS__);  \
  } while (0)
#define PAN_TRACE_ERROR(...) PAN_TRACE(TRACE_TYPE_ERROR, __VA_ARGS__)
#define PAN_TRACE_WARNING(...) PAN_TRACE(TRACE_TYPE_WARNING, __VA_ARGS__)
#define PAN_TRACE_API(...) PAN_TRACE(TRACE_TYPE_API, __VA_ARGS__)
#define PAN_TRACE_EVENT(...) PAN_TRACE(TRACE_TYPE_EVENT, __VA_ARGS__)
#define PAN_TRACE_DEBUG(...) PAN_TRACE(TRACE_TYPE_DEBUG, __VA_ARGS__)

// Must stay 0: pan_release_pcb frees a block by zeroing it, and the lookups skip blocks in this
// state.
constexpr UINT8 PAN_STATE_IDLE = 0;
constexpr UINT8 PAN_STATE_CONN_START = 1;
constexpr UINT8 PAN_STATE_CONNECTED = 2;
// While this is set, a failure result restores the previous roles instead of releasing the block.
constexpr UINT8 UUID_FLAG_ROLE_CHANGE = 0x01;
// Stands for a block that has no BNEP handle yet. pan_allocate_pcb leaves it out of the duplicate
// check, so several such blocks can exist together.
constexpr UINT16 PAN_INVALID_HANDLE = 0xFFFF;

struct tPAN_CONN {
  UINT8 con_state;
  UINT8 con_flags;
  UINT16 handle;  // BNEP's
  BD_ADDR rem_bda;
  // The local side's role; dst_uuid is the peer's. An incoming request is stored the same way,
  // with its local UUID here.
  UINT16 src_uuid;
  UINT16 dst_uuid;
  // The roles held before a role change, kept so that pan_connect_state_cb can put them back if
  // the change fails.
  UINT16 prv_src_uuid;
  UINT16 prv_dst_uuid;
};

struct tPAN_CB {
  UINT8 role;
  // The local role of the connection set up or changed last, as one role bit, whereas role can
  // hold several.
  UINT8 active_role;
  UINT8 prv_active_role;
  tPAN_CONN pcb[MAX_PAN_CONNS];
  tPAN_CONN_STATE_CB *pan_conn_state_cb;
  tPAN_BRIDGE_REQ_CB *pan_bridge_req_cb;
  tPAN_DATA_IND_CB *pan_data_ind_cb;
  tPAN_DATA_BUF_IND_CB *pan_data_buf_ind_cb;
  tPAN_FILTER_IND_CB *pan_pfilt_ind_cb;
  tPAN_FILTER_IND_CB *pan_mfilt_ind_cb;
  tPAN_TX_DATA_FLOW_EVENT_CB *pan_tx_data_flow_cb;
  UINT32 pan_user_sdp_handle;
  UINT32 pan_gn_sdp_handle;
  UINT32 pan_nap_sdp_handle;
  // Counts blocks that are not idle, so it has to change together with con_state. The rule that a
  // PAN user has a single connection rests on it.
  UINT8 num_conns;
  UINT8 trace_level;
};

extern tPAN_CB pan_cb;

// The 12 bytes after the first four of the base UUID 0000xxxx-0000-1000-8000-00805F9B34FB.
inline constexpr UINT8 constant_pan_uuid[16] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                                0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB};

// pan_main.cc
void pan_register_with_bnep(void);
void pan_conn_ind_cb(UINT16 handle, BD_ADDR p_bda, tBT_UUID *remote_uuid, tBT_UUID *local_uuid,
                     BOOLEAN is_role_change);
void pan_connect_state_cb(UINT16 handle, BD_ADDR rem_bda, UINT16 result, BOOLEAN is_role_change);
void pan_data_buf_ind_cb(UINT16 handle, UINT8 *src, UINT8 *dst, UINT16 protocol, BT_HDR *p_buf, BOOLEAN ext);
void pan_tx_data_flow_cb(UINT16 handle, UINT16 event);
void pan_proto_filt_ind_cb(UINT16 handle, BOOLEAN indication, UINT16 result, UINT16 num_filters, UINT8 *p_filters);
void pan_mcast_filt_ind_cb(UINT16 handle, BOOLEAN indication, UINT16 result, UINT16 num_filters, UINT8 *p_filters);

// pan_utils.cc
UINT32 pan_register_with_sdp(UINT16 uuid, UINT8 sec_mask, const char *p_name, const char *p_desc);
tPAN_CONN *pan_allocate_pcb(const BD_ADDR p_bda, UINT16 handle);
tPAN_CONN *pan_get_pcb_by_handle(UINT16 handle);
tPAN_CONN *pan_get_pcb_by_addr(const BD_ADDR p_bda);
void pan_close_all_connections(void);
void pan_release_pcb(tPAN_CONN *p_pcb);
void pan_dump_status(void);
// A 2-, 4- or 16-byte role UUID reduced to its 16-bit value; false when it is not one.
bool pan_uuid_to_16(const tBT_UUID *p_uuid, UINT16 *p_out);
UINT8 pan_role_of_uuid(UINT16 uuid);
