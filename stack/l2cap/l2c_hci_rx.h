// What the HCI transport task and the BTU quick timers call of L2CAP: the reassembly
// checks of received ACL fragments and the timeout handler.
#pragma once
#include "bt_types.h"
#include "gki.h"

// p_msg holds a received 4-byte ACL header: the buffer to read the fragment's payload
// into (the same one or the PDU being reassembled), or nullptr to skip the payload.
BT_HDR *l2cap_link_chk_pkt_start(BT_HDR *p_msg);
// TRUE when the buffer just filled holds a complete L2CAP PDU.
BOOLEAN l2cap_link_chk_pkt_end(void);
void l2c_process_timeout(tGKI_TIMER_ENTRY *p_tle);

// The reassembly checks above in a table: a test that plays a link installs its own
// (nullptr restores L2CAP's).
struct tL2C_HCI_RX_OPS {
  BT_HDR *(*chk_pkt_start)(BT_HDR *p_msg);
  BOOLEAN (*chk_pkt_end)(void);
};
void l2c_set_hci_rx_ops(const tL2C_HCI_RX_OPS *p_ops);
