// The printing client's configuration. The imaging hooks are left out until the imaging
// client module is built: without them the imaging service is never searched or used.
#include "bta_pr_int.h"

const tBTA_PR_CFG bta_pr_cfg = {nullptr, 1};
const tBTA_PR_CFG *p_bta_pr_cfg = &bta_pr_cfg;

bool bta_pr_bi_usable(void) { return p_bta_pr_cfg->bi_enabled != 0 && p_bta_pr_cfg->p_bi_action != nullptr; }
