// Trace hooks of the HCI transport. Each hands the packet to the btsnoop writer
// first (recorded whenever a capture is open), then to its decoder when protocol
// tracing is on (zor_target_mode 5) and its bit is set in zor_proto_trace_mask.
// A hook only reads the buffer: it never changes, keeps or frees it.
#pragma once
#include <cstdint>

#include "bt_types.h"

// Mask bits of the HCI hooks.
constexpr uint32_t ZOR_TRACE_HCI_CMD_EVT = 0x001;
constexpr uint32_t ZOR_TRACE_HCI_DATA = 0x002;

void DispHciCmd(BT_HDR *p_msg);
void DispHciEvt(BT_HDR *p_msg);
void DispHciAclData(BT_HDR *p_msg, uint8_t is_rcvd);
void DispHciScoData(BT_HDR *p_msg, uint8_t is_rcvd);
// No transport of this system produces raw frames or three-wire UART packets:
// these hooks return at once.
void DispRawFrame(const uint8_t *p, uint16_t len, uint8_t is_rcvd);
void DispSlipPacket(const uint8_t *p, uint16_t len, uint8_t is_rcvd, uint8_t oof_flow_ctrl);

// ---- Hooks of the other protocol layers ------------------------------------------------
// Each decodes only when zor_target_mode is 5 and its bit is set; none records into the
// capture. (L2CAP signalling, SDP, RFCOMM and OBEX hooks live beside their decoders.)
constexpr uint32_t ZOR_TRACE_TCS = 0x020;
constexpr uint32_t ZOR_TRACE_AMP = 0x100;
constexpr uint32_t ZOR_TRACE_BNEP = 0x200;
constexpr uint32_t ZOR_TRACE_AVDT_AVCT = 0x400;
// AVDTP messages longer than this (media packets, as a rule) are never decoded.
constexpr uint16_t ZOR_TRACE_AVDT_MAX_LEN = 100;
// Largest HID frame handed to its decoder; a longer one is cut to this length.
constexpr uint16_t ZOR_TRACE_HID_MAX_LEN = 1024;

void DispAvdtMsg(BT_HDR *p_msg, uint8_t is_rcvd);
void DispAvct(BT_HDR *p_msg, uint8_t is_rcvd);
void DispBnep(BT_HDR *p_msg, uint8_t is_rcvd);
// HID frames are decoded whenever protocol tracing is on, whatever the mask. Reports
// carry keystrokes: the decoder gets a copy with every byte behind the transaction
// header zeroed.
void DispHidFrame(BT_HDR *p_msg, uint8_t is_rcvd, uint8_t is_ctrl);
void DispTcsMsg(BT_HDR *p_msg, uint8_t is_rcvd);
void DispAMPFrame(BT_HDR *p_msg, uint8_t is_rcvd, uint8_t arg);
// A link-manager diagnostic packet from the controller: never decoded.
void DispLMDiagEvent(BT_HDR *p_msg);

// Decoders behind these hooks.
void RPC_DispAvdtMsg(BT_HDR *p_msg, uint8_t is_rcvd);
void RPC_DispAvct(BT_HDR *p_msg, uint8_t is_rcvd);
void RPC_DispBnep(BT_HDR *p_msg, uint8_t is_rcvd);
void RPC_DispHidFrame(BT_HDR *p_msg, uint8_t is_rcvd, uint8_t is_ctrl);
void RPC_DispTcsMsg(BT_HDR *p_msg, uint8_t is_rcvd);
void RPC_DispAMPFrame(BT_HDR *p_msg, uint8_t is_rcvd, uint8_t arg);
