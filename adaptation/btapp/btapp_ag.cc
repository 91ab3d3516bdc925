// interim: btapp_ag_enable, btapp_ag_disable only record the call in a trace line; the glue module is not built yet. btui_ag_setloopback keeps the flag and returns 0; btapp_ag_service_connected finds no connection.
#include "btapp_glue.h"

void btapp_ag_enable(void) { btapp_interim_trace("btapp_ag_enable"); }
void btapp_ag_disable(void) { btapp_interim_trace("btapp_ag_disable"); }
UINT8 BTAPP_AgHandleEvents(tBTAPP_APPL_MSG *) { btapp_interim_trace("BTAPP_AgHandleEvents"); return 1; }

// No audio-gateway link is built to send the loopback command on: 0, never "send now".
namespace {
BOOLEAN btapp_ag_sco_loopback = FALSE;
}
UINT8 btui_ag_setloopback(BOOLEAN on, int *p_previous) {
  if (p_previous != nullptr) *p_previous = btapp_ag_sco_loopback ? 1 : 0;
  btapp_ag_sco_loopback = on ? TRUE : FALSE;
  return 0;
}

// No audio-gateway connection is kept yet: none is open.
BOOLEAN btapp_ag_service_connected(const BD_ADDR, UINT8) { return FALSE; }
