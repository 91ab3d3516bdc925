// interim: the application layer's system manager is not built yet: its messages are freed, its timer does nothing.
#include "bta_sys_api.h"

#include "gki.h"

void bta_sys_init(void) {}
void bta_sys_event(BT_HDR *p_msg) { GKI_freebuf(p_msg); }
void bta_sys_timer_update(void) {}
