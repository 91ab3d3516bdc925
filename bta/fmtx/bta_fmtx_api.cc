// interim: BTA_FmtxEnable / BTA_FmtxDisable: the FM transmitter module is not built yet; enabling fails, nothing is posted.
#include "bta_fmtx_api.h"

UINT8 BTA_FmtxEnable(tBTA_FMTX_CBACK *) { return 1; }
void BTA_FmtxDisable(void) {}
