// interim: btapp_fm_init, btapp_fm_disable only record the call in a trace line; the glue module is not built yet.
#include "btapp_glue.h"

void btapp_fm_init(void) { btapp_interim_trace("btapp_fm_init"); }
void btapp_fm_disable(void) { btapp_interim_trace("btapp_fm_disable"); }
