// interim: imaging is not built yet; its events do nothing (the BTU task frees the message).
#include "btu_ext.h"

void bip_proc_btu_event(BT_HDR *) {}
