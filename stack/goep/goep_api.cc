// interim: GOEP_Init has no layer to set up yet; it does nothing.
#include "goep_api.h"

void GOEP_Init(void) {}
