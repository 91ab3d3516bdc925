// interim: RFCOMM_Init has no layer to set up yet; it does nothing.
#include "port_api.h"

void RFCOMM_Init(void) {}
