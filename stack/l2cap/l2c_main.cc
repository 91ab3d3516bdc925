// interim: l2c_process_timeout drops the expired entry; no L2CAP channel or link holds a timer yet.
#include "l2c_hci_rx.h"

void l2c_process_timeout(tGKI_TIMER_ENTRY *) {}
