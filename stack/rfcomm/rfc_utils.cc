// interim: RFCOMM's timers are not built yet.
#include "btu_ext.h"

void rfcomm_process_timeout(tGKI_TIMER_ENTRY *) {}
