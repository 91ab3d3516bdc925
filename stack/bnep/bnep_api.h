// BNEP's public interface: Ethernet frames over L2CAP PSM 0x0F for PAN, its one user.
#pragma once
#include <cstdint>

#include "bt_types.h"

// A service UUID of 2, 4 or 16 bytes (the 16-byte form high byte first).
struct tBT_UUID {
  // The length picks the union member that holds the value: 2 for uuid16, 4 for uuid32, 16 for
  // uuid128.
  UINT16 len;
  union {
    UINT16 uuid16;
    UINT32 uuid32;
    UINT8 uuid128[16];
  } uu;
};

constexpr UINT16 BNEP_PSM = 0x000F;
// This is at once the MTU asked of L2CAP, the smallest one accepted from a peer and the longest
// packet taken in, type byte included.
constexpr UINT16 BNEP_MTU_SIZE = 1691;
constexpr int BNEP_MAX_CONNECTIONS = 7;
constexpr int BNEP_MAX_PROT_FILTERS = 5;
constexpr int BNEP_MAX_MULTI_FILTERS = 5;
constexpr int BNEP_MAX_XMITQ_DEPTH = 20;

// Results of the API and of the connection-state callback.
enum : UINT16 {
  BNEP_SUCCESS = 0,
  BNEP_CONN_DISCONNECTED = 1,
  BNEP_NO_RESOURCES = 2,
  BNEP_MTU_EXCEDED = 3,
  BNEP_PENDING = 4,
  // Covers a refused channel, a timeout and a link lost before it reached the connected state.
  BNEP_CONN_FAILED = 5,
  BNEP_CONN_FAILED_CFG = 6,
  BNEP_CONN_FAILED_SRC_UUID = 7,
  BNEP_CONN_FAILED_DST_UUID = 8,
  BNEP_CONN_FAILED_UUID_SIZE = 9,
  BNEP_Q_SIZE_EXCEEDED = 10,
  BNEP_TOO_MANY_FILTERS = 11,
  BNEP_SET_FILTER_FAIL = 12,
  BNEP_WRONG_HANDLE = 13,
  BNEP_WRONG_STATE = 14,
  BNEP_SECURITY_FAIL = 15,
  BNEP_IGNORE_CMD = 16,
};

// The two flow values continue the numbering of the results above but arrive as the event of the
// flow callback.
constexpr UINT16 BNEP_TX_FLOW_ON = 17;
constexpr UINT16 BNEP_TX_FLOW_OFF = 18;

typedef void(tBNEP_CONNECT_IND_CB)(UINT16 handle, BD_ADDR bd_addr, tBT_UUID *remote_uuid, tBT_UUID *local_uuid,
                                   BOOLEAN is_role_change);
// A failure or disconnection is reported after its connection block is released, so the handle no
// longer names that link. The address is valid only during the call.
typedef void(tBNEP_CONN_STATE_CB)(UINT16 handle, BD_ADDR rem_bda, UINT16 result, BOOLEAN is_role_change);
// The frame is freed when the callback returns and the addresses are locals of the receive path,
// so the user copies what it wants to keep. When fw_ext_present is TRUE, p_data begins with an
// extension header.
typedef void(tBNEP_DATA_IND_CB)(UINT16 handle, UINT8 *src, UINT8 *dst, UINT16 protocol, UINT8 *p_data, UINT16 len,
                                BOOLEAN fw_ext_present);
// The buffer now belongs to the user, who must free it; the payload starts at data + offset.
typedef void(tBNEP_DATA_BUF_CB)(UINT16 handle, UINT8 *src, UINT8 *dst, UINT16 protocol, BT_HDR *p_buf,
                                BOOLEAN fw_ext_present);
typedef void(tBNEP_TX_DATA_FLOW_CB)(UINT16 handle, UINT16 event);
typedef void(tBNEP_FILTER_IND_CB)(UINT16 handle, BOOLEAN indication, UINT16 result, UINT16 num_filters,
                                  UINT8 *p_filters);

struct tBNEP_REGISTER {
  tBNEP_CONNECT_IND_CB *p_conn_ind_cb;
  tBNEP_CONN_STATE_CB *p_conn_state_cb;
  // Used only when p_data_buf_cb is null; with both null, received frames are dropped.
  tBNEP_DATA_IND_CB *p_data_ind_cb;
  tBNEP_DATA_BUF_CB *p_data_buf_cb;
  tBNEP_TX_DATA_FLOW_CB *p_tx_data_flow_cb;
  tBNEP_FILTER_IND_CB *p_filter_ind_cb;
  tBNEP_FILTER_IND_CB *p_mfilter_ind_cb;
};

struct tBNEP_STATUS {
  UINT8 con_status;  // 1 connected
  UINT16 l2cap_cid;
  BD_ADDR rem_bda;
  UINT16 rem_mtu_size;
  UINT16 xmit_q_depth;
  UINT16 sent_num_filters;
  UINT16 sent_mcast_filters;
  UINT16 rcvd_num_filters;
  UINT16 rcvd_mcast_filters;
  tBT_UUID src_uuid;
  tBT_UUID dst_uuid;
};

void BNEP_Init(void);
UINT16 BNEP_Register(tBNEP_REGISTER *p_reg_info);
void BNEP_Deregister(void);
UINT16 BNEP_Connect(const BD_ADDR p_rem_bda, tBT_UUID *src_uuid, tBT_UUID *dst_uuid, UINT16 *p_handle);
UINT16 BNEP_ConnectResp(UINT16 handle, UINT16 resp);
UINT16 BNEP_Disconnect(UINT16 handle);
UINT16 BNEP_Write(UINT16 handle, const UINT8 *p_dest_addr, const UINT8 *p_data, UINT16 len, UINT16 protocol,
                  const UINT8 *p_src_addr, BOOLEAN fw_ext_present);
// The buffer passes to BNEP on every path.
UINT16 BNEP_WriteBuf(UINT16 handle, const UINT8 *p_dest_addr, BT_HDR *p_buf, UINT16 protocol,
                     const UINT8 *p_src_addr, BOOLEAN fw_ext_present);
UINT16 BNEP_SetProtocolFilters(UINT16 handle, UINT16 num_filters, const UINT16 *p_start_array,
                               const UINT16 *p_end_array);
UINT16 BNEP_SetMulticastFilters(UINT16 handle, UINT16 num_filters, const UINT8 *p_start_array,
                                const UINT8 *p_end_array);
UINT16 BNEP_GetStatus(UINT16 handle, tBNEP_STATUS *p_status);
UINT8 *BNEP_GetMyBdAddr(void);
UINT8 BNEP_SetTraceLevel(UINT8 new_level);
