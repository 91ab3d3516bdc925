// interim: the stream state machine is not built yet; its events are dropped.
#include "avdt_int.h"

void avdt_scb_event(tAVDT_SCB *, UINT8, void *) {}
