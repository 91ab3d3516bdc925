// interim: the HID host's repage timer is not built yet.
#include "btu_ext.h"

void hidh_proc_repage_timeout(tGKI_TIMER_ENTRY *) {}
