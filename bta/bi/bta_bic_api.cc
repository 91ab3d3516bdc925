// interim: BTA_BicInit has no layer to set up yet; it does nothing.
#include "bta_bic_api.h"

void BTA_BicInit(void) {}
