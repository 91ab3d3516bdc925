// interim: BTA_BicInit has no layer to set up yet; it does nothing.
#include "zor_tasks.h"

void BTA_BicInit(void) {}
