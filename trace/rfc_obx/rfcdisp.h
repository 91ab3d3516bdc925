// RFCOMM frame trace decoder (TS 07.10 basic option as used by RFCOMM).
#pragma once
#include <cstdint>

#include "bt_types.h"

// One RFCOMM frame: address, control, length, [credits], information, FCS.
// is_received: 0 sent, non-zero received.
void RPC_DispRFCOMMFrame(const BT_HDR *p_buf, uint8_t is_received);

// Multiplexer command name by its type octet (C/R and EA bits ignored).
const char *rfc_get_mx_name(uint8_t type);
