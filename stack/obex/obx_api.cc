// interim: OBX_Init has no layer to set up yet; it does nothing.
#include "obx_api.h"

void OBX_Init(void) {}
