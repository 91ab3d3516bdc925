// interim: BNEP_Init has no layer to set up yet; it does nothing.
#include "bnep_api.h"

void BNEP_Init(void) {}
