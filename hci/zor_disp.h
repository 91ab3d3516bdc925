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
// The sent side splits the two: the decoder sees each buffer whole as L2CAP handed it
// over, the capture gets each ACL packet as the H4 sender writes it (continuations too).
void DispHciAclDecode(BT_HDR *p_msg, uint8_t is_rcvd);
void DispHciAclPacket(const uint8_t *p, uint16_t len, uint8_t is_rcvd);
void DispHciScoData(BT_HDR *p_msg, uint8_t is_rcvd);
// No transport of this system produces raw frames or three-wire UART packets:
// these hooks return at once.
void DispRawFrame(const uint8_t *p, uint16_t len, uint8_t is_rcvd);
void DispSlipPacket(const uint8_t *p, uint16_t len, uint8_t is_rcvd, uint8_t oof_flow_ctrl);

// A link-manager diagnostic packet from the controller (H4 type 7): never decoded.
void DispLMDiagEvent(BT_HDR *p_msg);
