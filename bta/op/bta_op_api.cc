// interim: BTA_OpcDisable and BTA_OpsDisable record their call; the object-push modules are not built yet.
#include "btapp_glue.h"

void BTA_OpcDisable(void) { btapp_interim_trace("BTA_OpcDisable"); }
void BTA_OpsDisable(void) { btapp_interim_trace("BTA_OpsDisable"); }
