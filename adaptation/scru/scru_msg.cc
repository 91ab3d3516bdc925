/*
 * Recognises HCI events that only hand back command credits, and drops peer messages by freeing
 * them.
 */
#include "scru_msg.h"

#include "gki.h"

BOOLEAN scru_hci_flow_control_event(const BT_HDR *p_msg) {
  if (p_msg == nullptr || p_msg->event != 14 || p_msg->len < 5) return FALSE;
  const uint8_t *p = p_msg->data + p_msg->offset + 3;
  return STREAM_TO_UINT16(p) == 0 ? TRUE : FALSE;
}

void scr_process_peer_msg(BT_HDR *p_msg) { GKI_freebuf(p_msg); }
