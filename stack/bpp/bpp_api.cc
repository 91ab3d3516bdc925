// interim: BPP_Init has no layer to set up yet; it does nothing.
#include "bpp_api.h"

void BPP_Init(void) {}
