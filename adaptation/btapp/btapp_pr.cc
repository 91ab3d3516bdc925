// interim: btapp_pr_init only record the call in a trace line; the glue module is not built yet.
#include "btapp_glue.h"

void btapp_pr_init(void) { btapp_interim_trace("btapp_pr_init"); }
