// interim: GAP_Init has no layer to set up yet; it does nothing.
#include "gap_api.h"

void GAP_Init(void) {}
