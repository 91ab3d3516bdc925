// The file-transfer modules' configuration in this system.
#include "bta_fts_api.h"

const tBTA_FT_CFG bta_ft_cfg = {nullptr, 1, 0, "PBAP PCE", 7000, 2000, 0, 0, 0};
const tBTA_FT_CFG *p_bta_ft_cfg = &bta_ft_cfg;
