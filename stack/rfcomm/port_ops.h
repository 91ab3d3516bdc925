// The port calls the layers above RFCOMM make (SIM access, OBEX), as a table: production
// runs the port API's own; a component test of such a layer installs a scripted fake at
// runtime with PORT_SetApiOps (nullptr restores the real one). Both link the same library.
#pragma once
#include "port_api.h"

struct tPORT_API_OPS {
  int (*CreateConnection)(UINT16 uuid, UINT8 scn, BOOLEAN is_server, UINT16 mtu, const BD_ADDR bd_addr,
                          UINT16 *p_handle, tPORT_MGMT_CALLBACK *p_mgmt_cb);
  int (*RemoveConnection)(UINT16 handle);
  int (*RemoveServer)(UINT16 handle);
  int (*SetEventCallback)(UINT16 handle, tPORT_CALLBACK *p_port_cb);
  int (*SetDataCallback)(UINT16 handle, tPORT_DATA_CALLBACK *p_cb);
  int (*SetEventMask)(UINT16 handle, UINT32 mask);
  int (*CheckConnection)(UINT16 handle, BD_ADDR bd_addr, UINT16 *p_lcid);
  int (*SetState)(UINT16 handle, tPORT_STATE *p_settings);
  int (*GetState)(UINT16 handle, tPORT_STATE *p_settings);
  int (*GetRxQueueCnt)(UINT16 handle, UINT16 *p_rx_queue_count);
  int (*Control)(UINT16 handle, UINT8 signal);
  int (*GetModemStatus)(UINT16 handle, UINT8 *p_signal);
  int (*ClearError)(UINT16 handle, UINT16 *p_errors, tPORT_STATUS *p_status);
  int (*SendError)(UINT16 handle, UINT8 errors);
  int (*GetQueueStatus)(UINT16 handle, tPORT_STATUS *p_status);
  int (*Purge)(UINT16 handle, UINT8 purge_flags);
  int (*Read)(UINT16 handle, BT_HDR **pp_buf);
  int (*ReadData)(UINT16 handle, char *p_data, UINT16 max_len, UINT16 *p_len);
  int (*Write)(UINT16 handle, BT_HDR *p_buf);
  int (*WriteData)(UINT16 handle, char *p_data, UINT16 max_len, UINT16 *p_len);
  int (*FlowControl)(UINT16 handle, BOOLEAN enable);
};

inline constexpr tPORT_API_OPS kPortApiOps = {
    RFCOMM_CreateConnection, RFCOMM_RemoveConnection, RFCOMM_RemoveServer, PORT_SetEventCallback,
    PORT_SetDataCallback,    PORT_SetEventMask,       PORT_CheckConnection, PORT_SetState,
    PORT_GetState,           PORT_GetRxQueueCnt,      PORT_Control,         PORT_GetModemStatus,
    PORT_ClearError,         PORT_SendError,          PORT_GetQueueStatus,  PORT_Purge,
    PORT_Read,               PORT_ReadData,           PORT_Write,           PORT_WriteData,
    PORT_FlowControl};

// One table for the whole program (an inline variable has one instance across libraries).
inline const tPORT_API_OPS *p_port_api_ops = &kPortApiOps;

// The table the layers above call through: port_api().WriteData(...).
inline const tPORT_API_OPS &port_api() { return *p_port_api_ops; }
inline void PORT_SetApiOps(const tPORT_API_OPS *p_ops) { p_port_api_ops = p_ops != nullptr ? p_ops : &kPortApiOps; }
