// interim: AVRC_Init has no layer to set up yet; it does nothing.
#include "avrc_api.h"

void AVRC_Init(void) {}
