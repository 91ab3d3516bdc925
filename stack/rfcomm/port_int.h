// The port blocks that RFCOMM's data link connections belong to, the port layer's upcalls
// that RFCOMM makes (port_rfc.cc) and the port layer's internal functions (port_utils.cc).
// A component test of the layers below installs its own upcalls through PORT_SetUpcallOps.
#pragma once
#include "gki.h"
#include "port_api.h"

struct tRFC_MCB;

constexpr int MAX_RFC_PORTS = 30;
constexpr UINT16 RFCOMM_DEFAULT_MTU = 127;
constexpr UINT16 RFCOMM_MAX_MTU = 1685;

// Queue limits of a port.
constexpr UINT32 PORT_TX_HIGH_WM = 16720;  // PORT_WriteData stops, the user is flow-controlled
constexpr UINT16 PORT_TX_BUF_HIGH_WM = 10;
constexpr UINT32 PORT_TX_CRITICAL_WM = 25080;  // port_write drops the buffer
constexpr UINT16 PORT_TX_BUF_CRITICAL_WM = 15;
constexpr UINT32 PORT_RX_CRITICAL_WM = 25080;  // a frame is dropped, the peer gets an overrun
constexpr UINT32 PORT_RX_HIGH_WM = 16720;      // TS 07.10 flow: FC on
constexpr UINT16 PORT_RX_BUF_HIGH_WM = 10;
constexpr UINT32 PORT_RX_LOW_WM = 6687;  // TS 07.10 flow: FC off again
constexpr UINT16 PORT_RX_BUF_LOW_WM = 3;
constexpr UINT32 PORT_CREDIT_RX_LOW_BYTES = 6688;  // credit_rx_low = this / mtu
constexpr UINT16 PORT_CREDIT_RX_MAX = 10;
constexpr UINT16 PORT_CREDIT_RX_LOW = 4;
constexpr UINT16 PORT_RX_BUF_CRITICAL = 15;
constexpr UINT16 PORT_INITIAL_CREDITS_MAX = 7;  // the PN k field holds 3 bits
// PORT_WriteData's own buffers: pool 3, data at offset 18, at most 1,685 bytes.
constexpr UINT8 PORT_DATA_POOL_ID = 3;
constexpr UINT16 PORT_DATA_OFFSET = 18;
constexpr UINT16 PORT_DATA_CHUNK = 1685;
// PORT_Test's buffer: pool 2, data at offset 20; the Test frame has one length octet.
constexpr UINT8 PORT_TEST_POOL_ID = 2;
constexpr UINT16 PORT_TEST_MAX_LEN = 127;
// Modem signals a new connection starts with.
constexpr UINT8 PORT_DUN_DEFAULT_SIGNAL_STATE = PORT_DTRDSR_ON | PORT_CTSRTS_ON;
constexpr UINT8 PORT_DEFAULT_SIGNAL_STATE = PORT_DTRDSR_ON | PORT_CTSRTS_ON | PORT_DCD_ON;
constexpr UINT16 UUID_SERVCLASS_DIALUP_NETWORKING = 0x1103;
constexpr UINT16 UUID_SERVCLASS_FAX = 0x1111;
// BTU mailbox class of the requests made off the BTU task (PORT_FlowControl), registered by
// the first RFCOMM_CreateConnection.
constexpr UINT16 BT_MSG_PORT = 0x3300;

struct tPORT_DATA {
  tGKI_QUEUE queue;
  BOOLEAN peer_fc;  // the peer stopped us (FC, FCoff, no credits, congestion)
  BOOLEAN user_fc;  // our user stopped reception
  UINT32 queue_size;
};

// Port states.
constexpr UINT8 PORT_STATE_CLOSED = 0;
constexpr UINT8 PORT_STATE_OPENING = 1;
constexpr UINT8 PORT_STATE_OPENED = 2;
constexpr UINT8 PORT_STATE_CLOSING = 3;

// Control exchange flags.
constexpr UINT8 PORT_CTRL_REQ_SENT = 0x01;
constexpr UINT8 PORT_CTRL_REQ_CONFIRMED = 0x02;
constexpr UINT8 PORT_CTRL_IND_RECEIVED = 0x04;
constexpr UINT8 PORT_CTRL_IND_RESPONDED = 0x08;

struct tPORT {
  UINT8 inx;  // handle: index + 1
  BOOLEAN in_use;
  UINT8 state;
  UINT8 scn;
  UINT16 uuid;
  BD_ADDR bd_addr;
  BOOLEAN is_server;
  UINT8 dlci;
  UINT8 line_status;
  UINT8 default_signal_state;
  UINT16 mtu;
  UINT16 peer_mtu;
  tPORT_DATA tx;
  tPORT_DATA rx;
  tPORT_STATE user_port_pars;
  tPORT_STATE peer_port_pars;
  tPORT_CTRL local_ctrl;
  tPORT_CTRL peer_ctrl;
  UINT8 port_ctrl;
  BOOLEAN rx_flag_ev_pending;
  // The data link connection.
  UINT8 rfc_state;
  UINT8 rfc_expected_rsp;
  tRFC_MCB *p_mcb;
  tGKI_TIMER_ENTRY rfc_tle;
  UINT32 ev_mask;
  tPORT_CALLBACK *p_callback;
  tPORT_MGMT_CALLBACK *p_mgmt_callback;
  tPORT_DATA_CALLBACK *p_data_callback;
  UINT16 credit_tx;
  UINT16 credit_rx;
  UINT16 credit_rx_max;
  UINT16 credit_rx_low;
  UINT16 rx_buf_critical;
  BOOLEAN keep_port_handle;
  UINT16 keep_mtu;
  // The transmit queue's last buffer when PORT_WriteData made it: only that one takes
  // appended bytes (a PORT_Write buffer may have no room behind its data).
  BT_HDR *p_tx_own;
  // A PORT_FlowControl request from another thread waiting for the BTU task (under the
  // GKI lock): 0 none, else enable + 1. Later requests replace it, so one message a port.
  UINT8 flow_req;
  // The port's session went while it still waited for its DLC and a new one was started
  // for it: a second loss closes it.
  BOOLEAN mux_restarted;
};

// The default port settings (baud index 3, 8 data bits, 1 stop bit, no parity, no flow
// control, XON 0x11, XOFF 0x13).
extern const tPORT_STATE default_port_pars;

// ---- Upcalls of the multiplexer and DLC layers
void PORT_StartInd(tRFC_MCB *p_mcb);
void PORT_StartCnf(tRFC_MCB *p_mcb, UINT16 result);
void PORT_CloseInd(tRFC_MCB *p_mcb);
void Port_TimeOutCloseMux(tRFC_MCB *p_mcb);
void PORT_ParNegInd(tRFC_MCB *p_mcb, UINT8 dlci, UINT16 mtu, UINT8 cl, UINT8 k);
void PORT_ParNegCnf(tRFC_MCB *p_mcb, UINT8 dlci, UINT16 mtu, UINT8 cl, UINT8 k);
void PORT_DlcEstablishInd(tRFC_MCB *p_mcb, UINT8 dlci, UINT16 mtu);
void PORT_DlcEstablishCnf(tRFC_MCB *p_mcb, UINT8 dlci, UINT16 mtu, UINT16 result);
void PORT_DlcReleaseInd(tRFC_MCB *p_mcb, UINT8 dlci);
void PORT_PortNegInd(tRFC_MCB *p_mcb, UINT8 dlci, tPORT_STATE *p_pars, UINT16 param_mask);
void PORT_PortNegCnf(tRFC_MCB *p_mcb, UINT8 dlci, tPORT_STATE *p_pars, UINT16 result);
void PORT_ControlInd(tRFC_MCB *p_mcb, UINT8 dlci, tPORT_CTRL *p_pars);
void PORT_ControlCnf(tRFC_MCB *p_mcb, UINT8 dlci, tPORT_CTRL *p_pars);
void PORT_LineStatusInd(tRFC_MCB *p_mcb, UINT8 dlci, UINT8 line_status);
void PORT_DataInd(tRFC_MCB *p_mcb, UINT8 dlci, BT_HDR *p_buf);
void PORT_FlowInd(tRFC_MCB *p_mcb, UINT8 dlci, BOOLEAN enable_data);
// The DLC layer is done with a port's connection; the port layer closes it with `res`.
void port_rfc_closed(tPORT *p_port, UINT8 res);
// A listening server port for a DLCI the peer opens; NULL when none listens.
tPORT *port_find_dlci_port(UINT8 dlci);
// The port of (session, DLCI) through the session's DLCI table; NULL for none.
tPORT *port_find_mcb_dlci_port(tRFC_MCB *p_mcb, UINT8 dlci);

// ---- The port layer's internals (port_utils.cc, port_rfc.cc)
tPORT *port_allocate_port(UINT8 dlci, const BD_ADDR bd_addr);
void port_set_defaults(tPORT *p_port);
void port_select_mtu(tPORT *p_port);
void port_release_port(tPORT *p_port);
tPORT *port_find_port(UINT8 dlci, const BD_ADDR bd_addr);
UINT32 port_get_signal_changes(tPORT *p_port, UINT8 old_signals, UINT8 signal);
UINT32 port_flow_control_user(tPORT *p_port);
void port_flow_control_peer(tPORT *p_port, BOOLEAN enable, UINT16 count);
int port_open_continue(tPORT *p_port);
void port_start_close(tPORT *p_port);
int port_write(tPORT *p_port, BT_HDR *p_buf);
UINT32 port_rfc_send_tx_data(tPORT *p_port);
// The port layer's own answers behind port_find_dlci_port and port_rfc_closed.
tPORT *port_find_dlci_port_impl(UINT8 dlci);
void port_rfc_closed_impl(tPORT *p_port, UINT8 res);
// Runs a PORT_FlowControl request that another task posted to the BTU task.
void port_process_btu_msg(BT_HDR *p_msg);
// The user's event callback with the events that pass its mask; nothing for none.
void port_report_events(tPORT *p_port, UINT32 events);

// The runtime seam: while a table is installed, each upcall above goes to its entry
// instead of the interim answer. nullptr puts the interim answers back.
struct tPORT_UPCALL_OPS {
  void (*StartInd)(tRFC_MCB *);
  void (*StartCnf)(tRFC_MCB *, UINT16);
  void (*CloseInd)(tRFC_MCB *);
  void (*TimeOutCloseMux)(tRFC_MCB *);
  void (*ParNegInd)(tRFC_MCB *, UINT8, UINT16, UINT8, UINT8);
  void (*ParNegCnf)(tRFC_MCB *, UINT8, UINT16, UINT8, UINT8);
  void (*DlcEstablishInd)(tRFC_MCB *, UINT8, UINT16);
  void (*DlcEstablishCnf)(tRFC_MCB *, UINT8, UINT16, UINT16);
  void (*DlcReleaseInd)(tRFC_MCB *, UINT8);
  void (*PortNegInd)(tRFC_MCB *, UINT8, tPORT_STATE *, UINT16);
  void (*PortNegCnf)(tRFC_MCB *, UINT8, tPORT_STATE *, UINT16);
  void (*ControlInd)(tRFC_MCB *, UINT8, tPORT_CTRL *);
  void (*ControlCnf)(tRFC_MCB *, UINT8, tPORT_CTRL *);
  void (*LineStatusInd)(tRFC_MCB *, UINT8, UINT8);
  void (*DataInd)(tRFC_MCB *, UINT8, BT_HDR *);
  void (*FlowInd)(tRFC_MCB *, UINT8, BOOLEAN);
  tPORT *(*FindDlciPort)(UINT8);
  void (*RfcClosed)(tPORT *, UINT8);
};
void PORT_SetUpcallOps(const tPORT_UPCALL_OPS *p_ops);
