// TCS (bit-oriented telephony control) trace decoder: the message name and one
// group of field lines per information element. Link keys of Configuration Data
// are masked.
#pragma once
#include <cstdint>

#include "bt_types.h"

// is_rcvd: 0 sent, non-zero received.
void RPC_DispTcsMsg(const BT_HDR *p_msg, uint8_t is_rcvd);
