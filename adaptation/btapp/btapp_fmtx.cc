// interim: btapp_fmtx_init, btapp_fmtx_disable only record the call in a trace line; the glue module is not built yet.
#include "btapp_glue.h"

void btapp_fmtx_init(void) { btapp_interim_trace("btapp_fmtx_init"); }
void btapp_fmtx_disable(void) { btapp_interim_trace("btapp_fmtx_disable"); }
