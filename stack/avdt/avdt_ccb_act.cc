// interim: the link state machine is not built yet; its events are dropped.
#include "avdt_int.h"

void avdt_ccb_event(tAVDT_CCB *, UINT8, void *) {}
