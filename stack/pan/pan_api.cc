// interim: PAN_Init has no layer to set up yet; it does nothing.
#include "pan_api.h"

void PAN_Init(void) {}
