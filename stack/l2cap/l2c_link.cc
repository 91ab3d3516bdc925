// interim: L2CAP links are not built yet: no link exists, no packet count is known (so the controller is not let sleep).
#include "btu_ext.h"

void l2c_link_segments_xmitted(BT_HDR *p_msg) { GKI_freebuf(p_msg); }
BOOLEAN l2c_link_hci_conn_comp(UINT8, UINT16, UINT8 *) { return FALSE; }
BOOLEAN l2c_link_hci_disc_comp(UINT16, UINT8) { return FALSE; }
void l2c_link_role_changed(UINT8 *, UINT8, UINT8) {}
void l2c_link_process_num_completed_pkts(UINT8 *) {}
void l2c_pin_code_request(UINT8 *) {}
void l2c_link_hci_qos_violation(UINT16) {}
UINT8 l2c_link_pkts_rcvd(UINT16 *, UINT16 *, UINT8) { return 0; }
BOOLEAN l2c_link_all_acked(void) { return FALSE; }
