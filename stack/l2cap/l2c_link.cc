// interim: no L2CAP link exists yet: every received ACL fragment is passed on as it is (the no-link case of the reassembly checks), link events are dropped, no packet count is known (so the controller is not let sleep).
#include "btu_ext.h"
#include "l2c_hci_rx.h"

BT_HDR *l2cap_link_chk_pkt_start(BT_HDR *p_msg) {
  if (p_msg == nullptr) return nullptr;
  p_msg->layer_specific = 0;
  return p_msg;  // no link with this handle: the receive path deals with it
}

BOOLEAN l2cap_link_chk_pkt_end(void) { return TRUE; }  // no PDU being assembled

void l2c_link_segments_xmitted(BT_HDR *p_msg) { GKI_freebuf(p_msg); }
BOOLEAN l2c_link_hci_conn_comp(UINT8, UINT16, UINT8 *) { return FALSE; }
BOOLEAN l2c_link_hci_disc_comp(UINT16, UINT8) { return FALSE; }
void l2c_link_role_changed(UINT8 *, UINT8, UINT8) {}
void l2c_link_process_num_completed_pkts(UINT8 *) {}
void l2c_pin_code_request(UINT8 *) {}
void l2c_link_hci_qos_violation(UINT16) {}
UINT8 l2c_link_pkts_rcvd(UINT16 *, UINT16 *, UINT8) { return 0; }
BOOLEAN l2c_link_all_acked(void) { return FALSE; }
