// interim: A2D_Init has no layer to set up yet; it does nothing.
#include "a2d_api.h"

void A2D_Init(void) {}
