// interim: L2CAP is not built yet: received ACL data is freed, its timers do nothing.
#include "btu_ext.h"

void l2c_init(void) {}
void l2c_rcv_acl_data(BT_HDR *p_msg) { GKI_freebuf(p_msg); }
void l2c_process_timeout(tGKI_TIMER_ENTRY *) {}
