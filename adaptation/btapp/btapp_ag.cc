// interim: btapp_ag_enable, btapp_ag_disable only record the call in a trace line; the glue module is not built yet.
#include "btapp_glue.h"

void btapp_ag_enable(void) { btapp_interim_trace("btapp_ag_enable"); }
void btapp_ag_disable(void) { btapp_interim_trace("btapp_ag_disable"); }
UINT8 BTAPP_AgHandleEvents(tBTAPP_APPL_MSG *) { btapp_interim_trace("BTAPP_AgHandleEvents"); return 1; }
