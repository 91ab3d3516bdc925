// interim: the OBEX client and server are not built yet; their port events and timers do nothing (the BTU task frees the message).
#include "btu_ext.h"

void obx_cl_proc_evt(void *) {}
void obx_sr_proc_evt(void *) {}
void obx_cl_timeout(tGKI_TIMER_ENTRY *) {}
void obx_sr_timeout(tGKI_TIMER_ENTRY *) {}
