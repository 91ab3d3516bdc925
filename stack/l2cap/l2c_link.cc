// interim: no L2CAP link exists yet: every received ACL fragment is passed on as it is (the no-link case of the reassembly checks), no packet count is known (so the controller is not let sleep); the link events only keep the device manager's ACL table (see the link-seam functions below).
#include <cstring>

#include "btm_int.h"
#include "btu_ext.h"
#include "l2c_hci_rx.h"

namespace {
BT_HDR *link_chk_pkt_start(BT_HDR *p_msg) {
  if (p_msg == nullptr) return nullptr;
  p_msg->layer_specific = 0;
  return p_msg;  // no link with this handle: the receive path deals with it
}

BOOLEAN link_chk_pkt_end(void) { return TRUE; }  // no PDU being assembled

constexpr tL2C_HCI_RX_OPS kLinkRxOps = {link_chk_pkt_start, link_chk_pkt_end};
const tL2C_HCI_RX_OPS *p_rx_ops = &kLinkRxOps;
}  // namespace

BT_HDR *l2cap_link_chk_pkt_start(BT_HDR *p_msg) { return p_rx_ops->chk_pkt_start(p_msg); }

BOOLEAN l2cap_link_chk_pkt_end(void) { return p_rx_ops->chk_pkt_end(); }

void l2c_set_hci_rx_ops(const tL2C_HCI_RX_OPS *p_ops) { p_rx_ops = p_ops != nullptr ? p_ops : &kLinkRxOps; }

void l2c_link_segments_xmitted(BT_HDR *p_msg) { GKI_freebuf(p_msg); }

// ---- Link seam: the least the device manager's ACL table needs until the link manager
// exists. A good Connection Complete creates the ACL entry (master when this side paged,
// as the security manager's stand-in noted in the device record); a disconnection
// removes it.
BOOLEAN l2c_link_hci_conn_comp(UINT8 status, UINT16 handle, UINT8 *p_bda) {
  if (status != 0 || p_bda == nullptr) return FALSE;
  tBTM_SEC_DEV_REC *rec = btm_find_dev(p_bda);
  UINT8 role = (rec != nullptr && rec->role_master) ? HCI_ROLE_MASTER : HCI_ROLE_SLAVE;
  btm_acl_created(p_bda, rec != nullptr ? rec->dev_class : nullptr, nullptr, handle, role);
  return TRUE;
}

BOOLEAN l2c_link_hci_disc_comp(UINT16 handle, UINT8 /*reason*/) {
  UINT8 i = btm_handle_to_acl_index(handle);
  if (i >= MAX_L2CAP_LINKS) return FALSE;
  BD_ADDR bda;
  std::memcpy(bda, btm_cb.acl_db[i].remote_addr, BD_ADDR_LEN);
  if (tBTM_SEC_DEV_REC *rec = btm_find_dev_by_handle(handle)) rec->hci_handle = BTM_INVALID_HANDLE;
  btm_acl_removed(bda);
  return TRUE;
}

void l2c_link_role_changed(UINT8 *, UINT8, UINT8) {}
void l2c_link_process_num_completed_pkts(UINT8 *) {}
void l2c_pin_code_request(UINT8 *) {}
void l2c_link_hci_qos_violation(UINT16) {}
UINT8 l2c_link_pkts_rcvd(UINT16 *, UINT16 *, UINT8) { return 0; }
BOOLEAN l2c_link_all_acked(void) { return FALSE; }
// No security request of L2CAP waits for a peer's features.
void l2cu_resubmit_pending_sec_req(const BD_ADDR) {}
