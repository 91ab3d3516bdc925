// HID transaction trace decoder: one line per transaction on the HID control or
// interrupt channel. Report bytes (keystrokes) are never shown: reports show
// their type and the count of data bytes.
#pragma once
#include <cstdint>

#include "bt_types.h"

// is_rcvd: 0 sent, non-zero received; is_ctrl: non-zero for the control channel.
void RPC_DispHidFrame(const BT_HDR *p_msg, uint8_t is_rcvd, uint8_t is_ctrl);
