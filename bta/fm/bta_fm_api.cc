// interim: BTA_FmEnable / BTA_FmDisable: the FM receiver module is not built yet; enabling fails, nothing is posted.
#include "bta_fm_api.h"

UINT8 BTA_FmEnable(UINT8, tBTA_FM_CBACK *, UINT8) { return 1; }
void BTA_FmDisable(void) {}
