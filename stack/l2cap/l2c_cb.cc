// L2CAP's control block and what the device manager's controller reset sets in it: the
// trace level, the controller's ACL buffer count, the packet-boundary choice, and the
// drop of every link. Kept apart so that a program using only these links no channel code.
#include "btu_ext.h"
#include "l2c_int.h"

tL2C_CB l2cb;

UINT8 L2CA_SetTraceLevel(UINT8 new_level) {
  if (new_level != BT_TRACE_LEVEL_READ) l2cb.l2cap_trace_level = new_level;
  return l2cb.l2cap_trace_level;
}

void l2c_link_processs_num_bufs(UINT16 num_lm_acl_bufs) { l2cb.total_win = l2cb.ctrl_acl_bufs = num_lm_acl_bufs; }

void l2cu_set_non_flushable_pbf(BOOLEAN is_supported) {
  l2cb.non_flushable_pbf = is_supported ? 0x0000 : L2CAP_NON_FLUSHABLE_PB_START;
}

void l2cu_device_reset(void) {
  for (auto &l : l2cb.lcb_pool)
    if (l.in_use && l.handle != L2CAP_LINK_INVALID_HANDLE) l2c_link_hci_disc_comp(l.handle, 0xFF);
}
