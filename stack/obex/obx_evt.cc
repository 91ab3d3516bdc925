// interim: the OBEX client is not built yet; its port events and timer do nothing (the BTU task frees the message).
#include "btu_ext.h"

void obx_cl_proc_evt(void *) {}
void obx_cl_timeout(tGKI_TIMER_ENTRY *) {}
