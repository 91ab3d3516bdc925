// interim: BTA_OpcDisable records its call; the object push client is not built yet.
#include "btapp_glue.h"

void BTA_OpcDisable(void) { btapp_interim_trace("BTA_OpcDisable"); }
