// The application layer's system manager, as the BTU task starts and feeds it.
#pragma once
#include "bt_types.h"

void bta_sys_init(void);
void bta_sys_event(BT_HDR *p_msg);  // takes the buffer
void bta_sys_timer_update(void);
