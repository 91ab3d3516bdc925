// interim: BNEP's timers are not built yet.
#include "btu_ext.h"

void bnep_process_timeout(tGKI_TIMER_ENTRY *) {}
