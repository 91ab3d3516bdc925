// interim: A2D_Init has no layer to set up yet; it does nothing.
#include "zor_tasks.h"

void A2D_Init(void) {}
