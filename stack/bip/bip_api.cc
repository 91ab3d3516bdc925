// interim: BIP_Init has no layer to set up yet; it does nothing.
#include "bip_api.h"

void BIP_Init(void) {}
