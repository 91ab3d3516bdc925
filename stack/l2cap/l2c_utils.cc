// interim: L2CAP's link table is not built yet: a controller reset has no link to drop, the controller's ACL buffer count and the packet-boundary choice are not kept.
#include "btm_int.h"

void l2cu_device_reset(void) {}
void l2c_link_processs_num_bufs(UINT16) {}
void l2cu_set_non_flushable_pbf(BOOLEAN) {}
