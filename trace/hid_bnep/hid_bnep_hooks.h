// Trace hooks of HID, BNEP, the AMP manager and TCS: each gates on the protocol
// trace switches and hands the frame to its decoder. A hook only reads the buffer.
#pragma once
#include <cstdint>

#include "bt_types.h"

constexpr uint32_t ZOR_TRACE_TCS = 0x020;
constexpr uint32_t ZOR_TRACE_AMP = 0x100;
constexpr uint32_t ZOR_TRACE_BNEP = 0x200;

// HID tests no mask bit: it decodes whenever protocol tracing is on. The decoder
// is handed a copy of the frame whose report bytes are zeroed.
void DispHidFrame(BT_HDR *p_msg, uint8_t is_rcvd, uint8_t is_ctrl);
void DispBnep(BT_HDR *p_msg, uint8_t is_rcvd);
// peer: the link's device address (from its Connection Complete).
void DispAMPFrame(BT_HDR *p_msg, uint8_t is_rcvd, const uint8_t *peer);
void DispTcsMsg(BT_HDR *p_msg, uint8_t is_rcvd);
