// interim: the stream state machine is not built yet; it drops its events and frees a received media buffer.
#include "avdt_int.h"

void avdt_scb_event(tAVDT_SCB *, UINT8 event, void *p_data) {
  if (event == AVDT_SCB_TC_DATA_EVT && p_data != nullptr) GKI_freebuf(p_data);
}
