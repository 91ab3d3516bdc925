// interim: DUN_Init has no layer to set up yet; it does nothing.
#include "dun_api.h"

void DUN_Init(void) {}
