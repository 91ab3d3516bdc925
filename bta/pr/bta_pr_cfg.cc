// The printing client's configuration: imaging enabled, with its hook table.
#include "bta_pr_int.h"

const tBTA_PR_CFG bta_pr_cfg = {bta_pr_bi_action, 1};
const tBTA_PR_CFG *p_bta_pr_cfg = &bta_pr_cfg;

bool bta_pr_bi_usable(void) { return p_bta_pr_cfg->bi_enabled != 0 && p_bta_pr_cfg->p_bi_action != nullptr; }
