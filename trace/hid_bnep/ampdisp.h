// AMP manager protocol trace decoder (L2CAP fixed channel 3).
#pragma once
#include <cstddef>
#include <cstdint>

#include "bt_types.h"
#include "trace_disp.h"

// is_rcvd: 0 sent, non-zero received; peer: the link's device address, shown in
// stored order (may be null: shown as zeros).
void RPC_DispAMPFrame(const BT_HDR *p_msg, uint8_t is_rcvd, const uint8_t *peer);

// Byte-list printer: "%40s : " and "%02x " per byte, 16 a line, further lines
// labelled "0". Bytes the cursor does not hold end with "(truncated)".
bool AMPDispArray1(DispCursor &c, const char *label, size_t count);
