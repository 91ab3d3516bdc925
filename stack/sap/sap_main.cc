// interim: SIM access is not built yet; its port events and timer do nothing (the BTU task frees the message).
#include "btu_ext.h"

void sap_proc_btu_event(BT_HDR *) {}
void sap_process_timeout(void) {}
