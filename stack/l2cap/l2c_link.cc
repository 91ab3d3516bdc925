// interim: no L2CAP link exists yet, so every received ACL fragment is passed on as it is (the no-link case of the reassembly checks).
#include "l2c_hci_rx.h"

BT_HDR *l2cap_link_chk_pkt_start(BT_HDR *p_msg) {
  if (p_msg == nullptr) return nullptr;
  p_msg->layer_specific = 0;
  return p_msg;  // no link with this handle: the receive path deals with it
}

BOOLEAN l2cap_link_chk_pkt_end(void) { return TRUE; }  // no PDU being assembled
