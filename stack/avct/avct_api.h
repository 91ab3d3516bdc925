// AVCTP's public interface: registration, connections multiplexed by profile id over one
// control channel (PSM 0x17) and one browsing channel (PSM 0x1B) per peer, and messages.
// Everything runs on the BTU task.
#pragma once
#include "bt_types.h"
#include "gki.h"

constexpr UINT16 AVCT_PSM = 0x0017;
constexpr UINT16 AVCT_BR_PSM = 0x001B;

// API results.
constexpr UINT16 AVCT_SUCCESS = 0;
constexpr UINT16 AVCT_NO_RESOURCES = 1;
constexpr UINT16 AVCT_BAD_HANDLE = 2;
constexpr UINT16 AVCT_PID_IN_USE = 3;
constexpr UINT16 AVCT_NOT_OPEN = 4;

// Connection roles.
constexpr UINT8 AVCT_INT = 0;
constexpr UINT8 AVCT_ACP = 1;

// Control bit read by AVCTP: a crossing connection from the peer is let in.
constexpr UINT8 AVCT_PASSIVE = 0x04;

// cr values (C/R with IPID).
constexpr UINT8 AVCT_CMD = 0;
constexpr UINT8 AVCT_RSP = 2;
constexpr UINT8 AVCT_REJ = 3;

// layer_specific of a message: which channel it goes on.
constexpr UINT16 AVCT_DATA_CTRL = 1;
constexpr UINT16 AVCT_DATA_BROWSE = 2;

// Control-callback events.
constexpr UINT8 AVCT_CONNECT_CFM_EVT = 0;
constexpr UINT8 AVCT_CONNECT_IND_EVT = 1;
constexpr UINT8 AVCT_DISCONNECT_CFM_EVT = 2;
constexpr UINT8 AVCT_DISCONNECT_IND_EVT = 3;
constexpr UINT8 AVCT_CONG_IND_EVT = 4;
constexpr UINT8 AVCT_UNCONG_IND_EVT = 5;
constexpr UINT8 AVCT_BROWSE_CONN_CFM_EVT = 6;
constexpr UINT8 AVCT_BROWSE_CONN_IND_EVT = 7;
constexpr UINT8 AVCT_BROWSE_DISCONN_CFM_EVT = 8;
constexpr UINT8 AVCT_BROWSE_DISCONN_IND_EVT = 9;
constexpr UINT8 AVCT_BROWSE_CONG_IND_EVT = 10;
constexpr UINT8 AVCT_BROWSE_UNCONG_IND_EVT = 11;

constexpr UINT16 AVCT_MIN_CONTROL_MTU = 48;
constexpr UINT16 AVCT_MIN_BROWSE_MTU = 335;

typedef void(tAVCT_CTRL_CBACK)(UINT8 handle, UINT8 event, UINT16 result, BD_ADDR *peer_addr);
// The buffer passes to the callee; its payload starts after the AVCTP header.
typedef void(tAVCT_MSG_CBACK)(UINT8 handle, UINT8 label, UINT8 cr, BT_HDR *p_pkt);

struct tAVCT_CONN {
  tAVCT_CTRL_CBACK *p_ctrl_cback;
  tAVCT_MSG_CBACK *p_msg_cback;
  UINT16 pid;
  UINT8 role;
  UINT8 control;
};

void AVCT_Register(UINT16 mtu, UINT16 mtu_br, UINT8 sec_mask);
void AVCT_Deregister(void);
UINT16 AVCT_CreateConn(UINT8 *p_handle, const tAVCT_CONN *p_cc, const BD_ADDR peer_addr);
UINT16 AVCT_RemoveConn(UINT8 handle);
UINT16 AVCT_CreateBrowse(UINT8 handle, UINT8 role);
UINT16 AVCT_RemoveBrowse(UINT8 handle);
UINT16 AVCT_GetBrowseMtu(UINT8 handle);
UINT16 AVCT_GetPeerMtu(UINT8 handle);
UINT16 AVCT_MsgReq(UINT8 handle, UINT8 label, UINT8 cr, BT_HDR *p_msg);
