// Message helpers of the utilities that work on GKI buffers.
#pragma once
#include "bt_types.h"

// TRUE for an HCI Command Complete (event 14) whose opcode (payload bytes 3 and 4,
// little endian) is 0: it only returns command credits.
BOOLEAN scru_hci_flow_control_event(const BT_HDR *p_msg);

// A message from the peer that needs no handling: it is freed.
void scr_process_peer_msg(BT_HDR *p_msg);
