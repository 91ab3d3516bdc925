// L2CAP signalling trace decoder: the commands of one ACL packet on the
// signalling channels, as trace lines.
#pragma once
#include <cstdint>

#include "bt_types.h"
#include "trace_disp.h"

// One whole HCI ACL packet (payload starts with the 4-byte ACL header).
// is_received: 0 sent, non-zero received.
void RPC_DispL2CCmd(const BT_HDR *p_buf, uint8_t is_received);

// Byte-list printer: count bytes "%02x " each, 16 a line; the first line carries
// the label, every further line "0". A count of 0 or less writes nothing. Bytes
// the cursor does not hold print the label and "(truncated)".
bool L2CDispArray1(DispCursor &c, const char *label, int count);
