// interim: BTA_EnableBluetooth / BTA_DisableBluetooth: the device manager module is not built yet; enabling fails, nothing is posted.
#include "bta_dm_api.h"

UINT8 BTA_EnableBluetooth(tBTA_DM_SEC_CBACK *) { return 1; }
void BTA_DisableBluetooth(void) {}
