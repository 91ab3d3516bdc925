// interim: SAP_Init has no layer to set up yet; it does nothing.
#include "sap_api.h"

void SAP_Init(void) {}
