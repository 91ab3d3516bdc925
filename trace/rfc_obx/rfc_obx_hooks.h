// Trace hooks of the RFCOMM and OBEX layers: each gates on the protocol trace
// switches and hands the frame to its decoder. A hook only reads the buffer.
#pragma once
#include <cstdint>

#include "bt_types.h"

constexpr uint32_t ZOR_TRACE_RFCOMM = 0x008;
constexpr uint32_t ZOR_TRACE_OBEX = 0x040;

// One RFCOMM frame (len covers the whole frame with the FCS); direction 0 sent, 1 received.
void DispRFCOMMFrame(BT_HDR *p_buf, uint8_t is_rcvd);
// One OBEX packet with its display type (bit 0x80 set for a received packet).
void DispObxMsg(BT_HDR *p_buf, uint8_t disp_type);
