// The file-system limits of this platform.
#include "bta_fs_api.h"

const tBTA_FS_CFG bta_fs_cfg = {256, 294, '/'};
const tBTA_FS_CFG *p_bta_fs_cfg = &bta_fs_cfg;
