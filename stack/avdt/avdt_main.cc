// interim: AVDTP's timers are not built yet.
#include "btu_ext.h"

void avdt_process_timeout(tGKI_TIMER_ENTRY *) {}
