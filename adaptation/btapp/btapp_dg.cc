// interim: btapp_dg_init, btapp_dg_disable only record the call in a trace line; the glue module is not built yet.
#include "btapp_glue.h"

void btapp_dg_init(void) { btapp_interim_trace("btapp_dg_init"); }
void btapp_dg_disable(void) { btapp_interim_trace("btapp_dg_disable"); }
