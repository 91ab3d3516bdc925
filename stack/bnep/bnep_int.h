// BNEP's control block, connection blocks and internal functions.
#pragma once
#include "bnep_api.h"
#include "bt_trace.h"
#include "gki.h"
#include "l2c_api.h"

#define BNEP_TRACE(level, ...)                                            \
  do {                                                                    \
    if (bt_trace_enabled(bnep_cb.trace_level, (level)))                   \
      LogMsg(TRACE_LAYER_BNEP | TRACE_ORG_STACK | (level), __VA_ARGS__);  \
  } while (0)
#define BNEP_TRACE_ERROR(...) BNEP_TRACE(TRACE_TYPE_ERROR, __VA_ARGS__)
#define BNEP_TRACE_WARNING(...) BNEP_TRACE(TRACE_TYPE_WARNING, __VA_ARGS__)
#define BNEP_TRACE_API(...) BNEP_TRACE(TRACE_TYPE_API, __VA_ARGS__)
#define BNEP_TRACE_EVENT(...) BNEP_TRACE(TRACE_TYPE_EVENT, __VA_ARGS__)
#define BNEP_TRACE_DEBUG(...) BNEP_TRACE(TRACE_TYPE_DEBUG, __VA_ARGS__)

// Packet types (bits 0-6 of the first byte) and the extension bit.
constexpr UINT8 BNEP_FRAME_GENERAL_ETHERNET = 0x00;
constexpr UINT8 BNEP_FRAME_CONTROL = 0x01;
constexpr UINT8 BNEP_FRAME_COMPRESSED_ETHERNET = 0x02;
constexpr UINT8 BNEP_FRAME_COMPRESSED_ETHERNET_SRC_ONLY = 0x03;
constexpr UINT8 BNEP_FRAME_COMPRESSED_ETHERNET_DEST_ONLY = 0x04;
constexpr UINT8 BNEP_EXTENSION_FILTER_CONTROL = 0x00;
constexpr UINT8 BNEP_EXT_BIT = 0x80;

// Control message types.
constexpr UINT8 BNEP_CONTROL_COMMAND_NOT_UNDERSTOOD = 0x00;
constexpr UINT8 BNEP_SETUP_CONNECTION_REQUEST_MSG = 0x01;
constexpr UINT8 BNEP_SETUP_CONNECTION_RESPONSE_MSG = 0x02;
constexpr UINT8 BNEP_FILTER_NET_TYPE_SET_MSG = 0x03;
constexpr UINT8 BNEP_FILTER_NET_TYPE_RESPONSE_MSG = 0x04;
constexpr UINT8 BNEP_FILTER_MULTI_ADDR_SET_MSG = 0x05;
constexpr UINT8 BNEP_FILTER_MULTI_ADDR_RESPONSE_MSG = 0x06;

// Setup responses on the wire.
constexpr UINT16 BNEP_SETUP_CONN_OK = 0;
constexpr UINT16 BNEP_SETUP_INVALID_DEST_UUID = 1;
constexpr UINT16 BNEP_SETUP_INVALID_SRC_UUID = 2;
constexpr UINT16 BNEP_SETUP_INVALID_UUID_SIZE = 3;
constexpr UINT16 BNEP_SETUP_CONN_NOT_ALLOWED = 4;
// Filter responses on the wire.
constexpr UINT16 BNEP_FILTER_CRL_OK = 0;
constexpr UINT16 BNEP_FILTER_CRL_BAD_RANGE = 2;
constexpr UINT16 BNEP_FILTER_CRL_MAX_REACHED = 3;

// Header lengths after the type byte, by packet type.
inline constexpr UINT8 bnep_frame_hdr_sizes[] = {14, 1, 2, 8, 8};

constexpr UINT8 BNEP_STATE_IDLE = 0;
constexpr UINT8 BNEP_STATE_CONN_START = 1;
constexpr UINT8 BNEP_STATE_CFG_SETUP = 2;
constexpr UINT8 BNEP_STATE_CONN_SETUP = 3;
constexpr UINT8 BNEP_STATE_SEC_CHECKING = 4;
constexpr UINT8 BNEP_STATE_CONNECTED = 6;

constexpr UINT8 BNEP_FLAGS_IS_ORIG = 0x01;
constexpr UINT8 BNEP_FLAGS_HIS_CFG_DONE = 0x02;
constexpr UINT8 BNEP_FLAGS_MY_CFG_DONE = 0x04;
constexpr UINT8 BNEP_FLAGS_L2CAP_CONGESTED = 0x08;
constexpr UINT8 BNEP_FLAGS_FILTER_RESP_PEND = 0x10;
constexpr UINT8 BNEP_FLAGS_MULTI_RESP_PEND = 0x20;
constexpr UINT8 BNEP_FLAGS_SETUP_RCVD = 0x40;
constexpr UINT8 BNEP_FLAGS_CONN_COMPLETED = 0x80;

constexpr UINT32 BNEP_CONN_TIMEOUT = 20;
constexpr UINT32 BNEP_HOST_TIMEOUT = 200;
constexpr UINT32 BNEP_FILTER_SET_TIMEOUT = 10;
constexpr UINT32 BNEP_ADDR_POLL_TIMEOUT = 2;
constexpr UINT8 BNEP_MAX_RETRANSMITS = 3;

constexpr UINT8 BNEP_POOL_ID = GKI_POOL_ID_3;
// Data written by the user starts this far in, room for L2CAP and the general header.
constexpr UINT16 BNEP_MINIMUM_OFFSET = 28;
// Control messages start this far in (L2CAP's headroom).
constexpr UINT16 BNEP_CTRL_OFFSET = L2CAP_MIN_OFFSET;

struct tBCB {
  UINT8 con_state;
  UINT8 con_flags;
  BT_HDR *p_pending_data;
  UINT16 l2cap_cid;
  BD_ADDR rem_bda;
  UINT16 rem_mtu_size;
  tGKI_TIMER_ENTRY conn_tle;
  tGKI_QUEUE xmit_q;
  UINT16 sent_num_filters;
  UINT16 sent_prot_filter_start[BNEP_MAX_PROT_FILTERS];
  UINT16 sent_prot_filter_end[BNEP_MAX_PROT_FILTERS];
  UINT16 sent_mcast_filters;
  BD_ADDR sent_mcast_filter_start[BNEP_MAX_MULTI_FILTERS];
  BD_ADDR sent_mcast_filter_end[BNEP_MAX_MULTI_FILTERS];
  UINT16 rcvd_num_filters;
  UINT16 rcvd_prot_filter_start[BNEP_MAX_PROT_FILTERS];
  UINT16 rcvd_prot_filter_end[BNEP_MAX_PROT_FILTERS];
  UINT16 rcvd_mcast_filters;  // 0xFFFF: every multicast blocked
  BD_ADDR rcvd_mcast_filter_start[BNEP_MAX_MULTI_FILTERS];
  BD_ADDR rcvd_mcast_filter_end[BNEP_MAX_MULTI_FILTERS];
  UINT8 re_transmits;
  UINT16 handle;
  tBT_UUID prv_src_uuid;
  tBT_UUID prv_dst_uuid;
  tBT_UUID src_uuid;
  tBT_UUID dst_uuid;
};

struct tBNEP_CB {
  tL2CAP_CFG_INFO l2cap_my_cfg;
  tBCB bcb[BNEP_MAX_CONNECTIONS];
  tBNEP_CONNECT_IND_CB *p_conn_ind_cb;
  tBNEP_CONN_STATE_CB *p_conn_state_cb;
  tBNEP_DATA_IND_CB *p_data_ind_cb;
  tBNEP_DATA_BUF_CB *p_data_buf_cb;
  tBNEP_FILTER_IND_CB *p_filter_ind_cb;
  tBNEP_FILTER_IND_CB *p_mfilter_ind_cb;
  tBNEP_TX_DATA_FLOW_CB *p_tx_data_flow_cb;
  tL2CAP_APPL_INFO reg_info;
  tGKI_TIMER_ENTRY bnep_tle;
  BOOLEAN profile_registered;
  UINT8 trace_level;
  BOOLEAN got_my_bd_addr;
  BD_ADDR my_bda;
};

extern tBNEP_CB bnep_cb;

// bnep_main.cc
UINT16 bnep_register_with_l2cap(void);
void bnep_connected(tBCB *p_bcb);
void bnep_process_timeout(tGKI_TIMER_ENTRY *p_tle);
void bnep_data_ind(UINT16 l2cap_cid, BT_HDR *p_buf);

// bnep_utils.cc
tBCB *bnepu_find_bcb_by_cid(UINT16 cid);
tBCB *bnepu_find_bcb_by_bd_addr(const UINT8 *p_bda);
tBCB *bnepu_allocate_bcb(const BD_ADDR p_rem_bda);
void bnepu_release_bcb(tBCB *p_bcb);
void bnep_send_conn_req(tBCB *p_bcb);
void bnep_send_conn_responce(tBCB *p_bcb, UINT16 resp_code);
void bnep_sec_check_complete(BD_ADDR bd_addr, void *p_ref_data, UINT8 result);
void bnepu_check_send_packet(tBCB *p_bcb, BT_HDR *p_buf);
void bnepu_send_peer_our_filters(tBCB *p_bcb);
void bnepu_send_peer_our_multi_filters(tBCB *p_bcb);
// False when the header cannot be put in front (no room and no buffer to move to);
// *pp_buf may be replaced by a fresh buffer.
bool bnepu_build_bnep_hdr(tBCB *p_bcb, BT_HDR **pp_buf, UINT16 protocol, const UINT8 *p_src_addr,
                          const UINT8 *p_dest_addr, BOOLEAN fw_ext_present);
// The header length (type byte included) a frame gets.
UINT16 bnepu_hdr_len(const tBCB *p_bcb, const UINT8 *p_src_addr, const UINT8 *p_dest_addr);
void bnep_process_setup_conn_req(tBCB *p_bcb, UINT8 *p_setup, UINT8 len);
void bnep_process_setup_conn_responce(tBCB *p_bcb, UINT8 *p_setup);
// Processes one control message at p of rem_len bytes; returns the byte after it, or
// nullptr when it does not fit (the rest of the packet is not processed). *consumed: its length.
UINT8 *bnep_process_control_packet(tBCB *p_bcb, UINT8 *p, UINT16 *rem_len, BOOLEAN is_ext);
void bnepu_process_peer_filter_set(tBCB *p_bcb, UINT8 *p_filters, UINT16 len);
void bnepu_process_peer_filter_rsp(tBCB *p_bcb, UINT8 *p_data);
void bnepu_process_peer_multicast_filter_set(tBCB *p_bcb, UINT8 *p_filters, UINT16 len);
void bnepu_process_multicast_filter_rsp(tBCB *p_bcb, UINT8 *p_data);
void bnepu_send_peer_filter_rsp(tBCB *p_bcb, UINT16 response_code);
void bnepu_send_peer_multicast_filter_rsp(tBCB *p_bcb, UINT16 response_code);
void bnep_sec_check(tBCB *p_bcb, BOOLEAN is_originator);
// 0 passes; else BNEP_IGNORE_CMD. For 802.1Q the protocol behind the tag.
UINT16 bnep_is_packet_allowed(tBCB *p_bcb, const UINT8 *p_dest_addr, UINT16 protocol, BOOLEAN fw_ext_present,
                              const UINT8 *p_data, UINT16 len, UINT16 *p_new_len);
UINT32 bnep_uuid_chan(const tBT_UUID *p_uuid);
