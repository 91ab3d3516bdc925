// The port blocks that RFCOMM's data link connections belong to, and the port layer's
// upcalls that RFCOMM makes. The upcalls stand as interim functions (port_rfc.cc) until the
// port layer is built; a component test installs its own through PORT_SetUpcallOps.
#pragma once
#include "gki.h"
#include "port_api.h"

struct tRFC_MCB;

constexpr int MAX_RFC_PORTS = 30;
constexpr UINT16 RFCOMM_DEFAULT_MTU = 127;
constexpr UINT16 RFCOMM_MAX_MTU = 1685;

typedef void(tPORT_CALLBACK)(UINT32 code, UINT16 port_handle);
typedef void(tPORT_MGMT_CALLBACK)(UINT32 code, UINT16 port_handle);
typedef int(tPORT_DATA_CALLBACK)(UINT16 port_handle, void *p_data, UINT16 len);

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
};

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
