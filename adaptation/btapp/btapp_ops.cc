// interim: btapp_ops_init only record the call in a trace line; the glue module is not built yet.
#include "btapp_glue.h"

void btapp_ops_init(void) { btapp_interim_trace("btapp_ops_init"); }
