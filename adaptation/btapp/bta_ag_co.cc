// The audio gateway's call-outs (BTU task): the audio routing at start and the peer's AT
// text, which goes to the framework through the APPL task.
#include "bta_ag_co.h"

#include "bt_trace.h"
#include "btapp_ag.h"

namespace {
constexpr UINT32 kTrc = TRACE_LAYER_NONE | TRACE_ORG_APPL;
}

void bta_ag_co_init(void) { btapp_ag_route_audio(); }
void bta_ag_co_data_open(UINT16 handle, UINT8 service) {
  LogMsg(kTrc | TRACE_TYPE_EVENT, "bta_ag_co_data_open: handle %d, service %d", handle, service);
}
void bta_ag_co_data_close(UINT16 handle) { LogMsg(kTrc | TRACE_TYPE_EVENT, "bta_ag_co_data_close: handle %d", handle); }
void bta_ag_co_audio_state(UINT16 handle, UINT8 app_id, UINT8 state) {
  static const char *const names[] = {"Closed", "Closed (XFERRING)", "Opened", "Setup"};
  LogMsg(kTrc | TRACE_TYPE_EVENT, "bta_ag_co_audio_state: handle %d, %s", handle,
         state < 4 ? names[state] : "unknown");
  (void)app_id;
}
// The text is not logged: its length is enough to follow the dialogue.
void bta_ag_co_tx_write(UINT16 handle, UINT8 *p_data, UINT16 len) { btapp_ag_tx_write(handle, p_data, len); }
