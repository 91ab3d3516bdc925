// interim: L2CAP is not built yet: received ACL data is freed; l2c_process_timeout drops the expired entry (no channel or link holds a timer yet).
#include "btu_ext.h"
#include "l2c_api.h"
#include "l2c_hci_rx.h"

void l2c_init(void) {}
void l2c_rcv_acl_data(BT_HDR *p_msg) { GKI_freebuf(p_msg); }
void l2c_process_timeout(tGKI_TIMER_ENTRY *) {}
