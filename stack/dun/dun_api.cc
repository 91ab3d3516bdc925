// interim: DUN_Init has no layer to set up yet; it does nothing.
#include "zor_tasks.h"

void DUN_Init(void) {}
