// interim: btapp_sc_init, btapp_sc_disable only record the call in a trace line; the glue module is not built yet.
#include "btapp_glue.h"

void btapp_sc_init(void) { btapp_interim_trace("btapp_sc_init"); }
void btapp_sc_disable(void) { btapp_interim_trace("btapp_sc_disable"); }
