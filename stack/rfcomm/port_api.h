// RFCOMM's public interface: its initialisation, called once when the stack starts, the
// port records that the port layer and RFCOMM share, and the PORT calls by which users
// create serial ports, exchange data and signals, and learn of events.
#pragma once
#include "bt_types.h"

void RFCOMM_Init(void);

// The peer address of a server port while it listens.
inline constexpr BD_ADDR PORT_BD_ANY = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// Port settings, in the order of the RPN command's fields.
struct tPORT_STATE {
  UINT8 baud_rate;
  UINT8 byte_size;
  UINT8 stop_bits;
  UINT8 parity;
  UINT8 parity_type;
  UINT8 fc_type;
  UINT8 rx_char1;  // event character; never carried by RPN
  UINT8 xon_char;
  UINT8 xoff_char;
};
static_assert(sizeof(tPORT_STATE) == 9);

// Modem signals of one side as MSC carries them.
constexpr UINT8 PORT_DTRDSR_ON = 0x01;
constexpr UINT8 PORT_CTSRTS_ON = 0x02;
constexpr UINT8 PORT_RING_ON = 0x04;
constexpr UINT8 PORT_DCD_ON = 0x08;

struct tPORT_CTRL {
  UINT8 modem_signal;
  UINT8 break_signal;
  UINT8 discard_buffers;
  UINT8 break_signal_seq;
  BOOLEAN fc;
};

// Results of the PORT calls and codes of the management callback.
constexpr UINT16 PORT_SUCCESS = 0;
constexpr UINT16 PORT_OK = 0;
constexpr UINT16 PORT_FAILED = 1;
constexpr UINT16 PORT_ALREADY_OPEN = 2;
constexpr UINT16 PORT_QUEUED = 3;
constexpr UINT16 PORT_NO_BUFFER = 5;
constexpr UINT16 PORT_NO_RESOURCES = 6;
constexpr UINT16 PORT_BAD_HANDLE = 9;
constexpr UINT16 PORT_NOT_OPEN = 10;
constexpr UINT16 PORT_LINE_ERROR = 11;
constexpr UINT16 PORT_START_FAILED = 12;
constexpr UINT16 PORT_PORT_NEG_FAILED = 14;
constexpr UINT16 PORT_SEC_FAILED = 15;
constexpr UINT16 PORT_MUX_CLOSED = 16;
constexpr UINT16 PORT_PEER_CONNECTION_FAILED = PORT_MUX_CLOSED;
constexpr UINT16 PORT_MUX_TIMEOUT = 18;
constexpr UINT16 PORT_PEER_TIMEOUT = PORT_MUX_TIMEOUT;
constexpr UINT16 PORT_CLOSED = 19;
constexpr UINT16 PORT_TX_FULL = 20;
constexpr UINT16 PORT_BAD_SCN = 25;

// Event bits of the event callback.
constexpr UINT32 PORT_EV_RX_DATA = 0x00000001;
constexpr UINT32 PORT_EV_RX_FLAG = 0x00000002;
constexpr UINT32 PORT_EV_TX_EMPTY = 0x00000004;
constexpr UINT32 PORT_EV_CTS_CHANGE = 0x00000008;
constexpr UINT32 PORT_EV_DSR_CHANGE = 0x00000010;
constexpr UINT32 PORT_EV_DCD_CHANGE = 0x00000020;
constexpr UINT32 PORT_EV_BREAK = 0x00000040;
constexpr UINT32 PORT_EV_LINE_ERROR = 0x00000080;
constexpr UINT32 PORT_EV_RING = 0x00000100;
constexpr UINT32 PORT_EV_CONNECTED = 0x00000200;
constexpr UINT32 PORT_EV_CTS_ON = 0x00000400;
constexpr UINT32 PORT_EV_DSR_ON = 0x00000800;
constexpr UINT32 PORT_EV_DCD_ON = 0x00001000;
constexpr UINT32 PORT_EV_OVERRUN = 0x00002000;
constexpr UINT32 PORT_EV_TX_DATA = 0x00004000;
constexpr UINT32 PORT_EV_CONNECT_FAILED = 0x00008000;
constexpr UINT32 PORT_EV_FLOW_CHANGE = 0x00010000;
constexpr UINT32 PORT_EV_FLOW_ON = 0x00020000;
constexpr UINT32 PORT_MASK_ALL = 0x0003FFFF;

// PORT_Control signals.
constexpr UINT8 PORT_SET_DTRDSR = 1, PORT_CLR_DTRDSR = 2, PORT_SET_CTSRTS = 3, PORT_CLR_CTSRTS = 4,
                PORT_SET_RI = 5, PORT_CLR_RI = 6, PORT_SET_DCD = 7, PORT_CLR_DCD = 8, PORT_BREAK = 9;

// PORT_Purge flags.
constexpr UINT8 PORT_PURGE_TXCLEAR = 0x01;
constexpr UINT8 PORT_PURGE_RXCLEAR = 0x02;

// Line status bits (RLS), with the port's own "connection gone" bit.
constexpr UINT8 PORT_ERR_BREAK = 0x01;
constexpr UINT8 PORT_ERR_OVERRUN = 0x02;
constexpr UINT8 PORT_ERR_FRAME = 0x04;
constexpr UINT8 PORT_ERR_RXOVER = 0x08;
constexpr UINT8 LINE_STATUS_FAILED = 0x10;

// Queue status flags.
constexpr UINT16 PORT_FLAG_CTS_HOLD = 0x01;
constexpr UINT16 PORT_FLAG_DSR_HOLD = 0x02;
constexpr UINT16 PORT_FLAG_RLSD_HOLD = 0x04;

struct tPORT_STATUS {
  UINT16 flags;
  UINT16 in_queue_size;
  UINT16 out_queue_size;
  UINT16 mtu_size;
};

typedef void(tPORT_CALLBACK)(UINT32 code, UINT16 port_handle);
typedef void(tPORT_MGMT_CALLBACK)(UINT32 code, UINT16 port_handle);
typedef int(tPORT_DATA_CALLBACK)(UINT16 port_handle, void *p_data, UINT16 len);

// ---- Creating and removing ports
int RFCOMM_CreateConnection(UINT16 uuid, UINT8 scn, BOOLEAN is_server, UINT16 mtu, const BD_ADDR bd_addr,
                            UINT16 *p_handle, tPORT_MGMT_CALLBACK *p_mgmt_cb);
int RFCOMM_RemoveConnection(UINT16 handle);
int RFCOMM_RemoveServer(UINT16 handle);

// ---- Settings and status
int PORT_SetEventCallback(UINT16 port_handle, tPORT_CALLBACK *p_port_cb);
int PORT_SetDataCallback(UINT16 port_handle, tPORT_DATA_CALLBACK *p_cb);
int PORT_SetEventMask(UINT16 port_handle, UINT32 mask);
int PORT_CheckConnection(UINT16 handle, BD_ADDR bd_addr, UINT16 *p_lcid);
int PORT_SetState(UINT16 handle, tPORT_STATE *p_settings);
int PORT_GetState(UINT16 handle, tPORT_STATE *p_settings);
int PORT_GetRxQueueCnt(UINT16 handle, UINT16 *p_rx_queue_count);
int PORT_Control(UINT16 handle, UINT8 signal);
// Safe from any thread: reads one byte.
int PORT_GetModemStatus(UINT16 handle, UINT8 *p_signal);
int PORT_ClearError(UINT16 handle, UINT16 *p_errors, tPORT_STATUS *p_status);
int PORT_SendError(UINT16 handle, UINT8 errors);
int PORT_GetQueueStatus(UINT16 handle, tPORT_STATUS *p_status);
int PORT_Test(UINT16 handle, UINT8 *p_data, UINT16 len);

// ---- Data
int PORT_Purge(UINT16 handle, UINT8 purge_flags);
int PORT_Read(UINT16 handle, BT_HDR **pp_buf);
int PORT_ReadData(UINT16 handle, char *p_data, UINT16 max_len, UINT16 *p_len);
int PORT_Write(UINT16 handle, BT_HDR *p_buf);
int PORT_WriteData(UINT16 handle, char *p_data, UINT16 max_len, UINT16 *p_len);
// Safe from any thread: off the BTU task the request is posted to it and 0 returned.
int PORT_FlowControl(UINT16 handle, BOOLEAN enable);

UINT8 PORT_SetTraceLevel(UINT8 new_level);
