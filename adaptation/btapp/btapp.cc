// interim: btapp_startup only record the call in a trace line; the glue module is not built yet.
#include "btapp_glue.h"

void btapp_startup(void) { btapp_interim_trace("btapp_startup"); }
