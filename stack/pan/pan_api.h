// PAN's public interface: the PAN user, group ad-hoc network and network access point
// roles on top of BNEP.
#pragma once
#include <cstdint>

#include "bnep_api.h"

// The roles are separate bits, so one byte can hold several at once: group network plus access
// point is 0x02 | 0x04 = 0x06. Zero is also what pan_role_of_uuid gives for a UUID outside the
// three roles.
constexpr UINT8 PAN_ROLE_INACTIVE = 0;
constexpr UINT8 PAN_ROLE_CLIENT = 0x01;   // PAN user
constexpr UINT8 PAN_ROLE_GN_SERVER = 0x02;
constexpr UINT8 PAN_ROLE_NAP_SERVER = 0x04;

// These values must stay adjacent, because pan_conn_ind_cb accepts a role UUID by the range 0x1115
// to 0x1117. Their order differs from that of the role bits, so convert with pan_role_of_uuid.
constexpr UINT16 UUID_SERVCLASS_PANU = 0x1115;
constexpr UINT16 UUID_SERVCLASS_NAP = 0x1116;
constexpr UINT16 UUID_SERVCLASS_GN = 0x1117;

constexpr UINT8 BTM_SEC_SERVICE_BNEP_PANU = 25;
constexpr UINT8 BTM_SEC_SERVICE_BNEP_GN = 26;
constexpr UINT8 BTM_SEC_SERVICE_BNEP_NAP = 27;

// Sizes the array of connection blocks: with seven in use, pan_allocate_pcb returns null and an
// eighth peer is refused.
constexpr int MAX_PAN_CONNS = 7;

// BNEP's results, and this one for any PAN refusal.
constexpr UINT16 PAN_SUCCESS = BNEP_SUCCESS;
constexpr UINT16 PAN_FAILURE = 19;

// state is BNEP_SUCCESS when a connection comes up, and otherwise BNEP's result for the failure or
// close.
typedef void(tPAN_CONN_STATE_CB)(UINT16 handle, BD_ADDR bd_addr, UINT16 state, BOOLEAN is_role_change,
                                 UINT8 src_role, UINT8 dst_role);
typedef void(tPAN_BRIDGE_REQ_CB)(BD_ADDR bd_addr, BOOLEAN state);
// p_data points into a buffer that PAN frees right after the callback returns, so copy whatever
// must outlive the call.
typedef void(tPAN_DATA_IND_CB)(UINT16 handle, BD_ADDR src, BD_ADDR dst, UINT16 protocol, UINT8 *p_data, UINT16 len,
                               BOOLEAN ext, BOOLEAN forward);
// The callee becomes the owner of p_buf and has to free it or pass it on.
typedef void(tPAN_DATA_BUF_IND_CB)(UINT16 handle, BD_ADDR src, BD_ADDR dst, UINT16 protocol, BT_HDR *p_buf,
                                   BOOLEAN ext, BOOLEAN forward);
typedef void(tPAN_FILTER_IND_CB)(UINT16 handle, BOOLEAN indication, UINT16 result, UINT16 num_filters,
                                 UINT8 *p_filters);
typedef void(tPAN_TX_DATA_FLOW_EVENT_CB)(UINT16 handle, UINT16 event);

// Each callback may be null and is tested before use. With both data callbacks set, frames go to
// pan_data_buf_ind_cb and not to pan_data_ind_cb.
struct tPAN_REGISTER {
  tPAN_CONN_STATE_CB *pan_conn_state_cb;
  tPAN_BRIDGE_REQ_CB *pan_bridge_req_cb;
  tPAN_DATA_IND_CB *pan_data_ind_cb;
  tPAN_DATA_BUF_IND_CB *pan_data_buf_ind_cb;
  tPAN_FILTER_IND_CB *pan_pfilt_ind_cb;
  tPAN_FILTER_IND_CB *pan_mfilt_ind_cb;
  tPAN_TX_DATA_FLOW_EVENT_CB *pan_tx_data_flow_cb;
};

void PAN_Init(void);
void PAN_Register(tPAN_REGISTER *p_register);
void PAN_Deregister(void);
// sec_mask: the user's, group network's and access point's security bytes (or none).
UINT16 PAN_SetRole(UINT8 role, const UINT8 *sec_mask, const char *p_user_name, const char *p_gn_name,
                   const char *p_nap_name);
UINT16 PAN_Connect(const BD_ADDR rem_bda, UINT8 src_role, UINT8 dst_role, UINT16 *handle);
UINT16 PAN_Disconnect(UINT16 handle);
// dst comes before src here, the reverse of the data callbacks, and the compiler cannot notice a
// swap.
UINT16 PAN_Write(UINT16 handle, const BD_ADDR dst, const BD_ADDR src, UINT16 protocol, const UINT8 *p_data,
                 UINT16 len, BOOLEAN ext);
// The buffer passes to PAN on every path.
UINT16 PAN_WriteBuf(UINT16 handle, const BD_ADDR dst, const BD_ADDR src, UINT16 protocol, BT_HDR *p_buf,
                    BOOLEAN ext);
UINT16 PAN_SetProtocolFilters(UINT16 handle, UINT16 num_filters, const UINT16 *p_start_array,
                              const UINT16 *p_end_array);
UINT16 PAN_SetMulticastFilters(UINT16 handle, UINT16 num_mcast_filters, const UINT8 *p_start_array,
                               const UINT8 *p_end_array);
UINT8 PAN_SetTraceLevel(UINT8 new_level);
