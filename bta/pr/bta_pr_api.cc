// interim: BTA_PrDisable records its call; the printing module is not built yet.
#include "btapp_glue.h"

void BTA_PrDisable(void) { btapp_interim_trace("BTA_PrDisable"); }
