// The imaging client module's actions, as its state table names them.
#pragma once
#include "bta_bi_int.h"

enum : UINT8 {
  BTA_BIC_START_CLIENT,
  BTA_BIC_AUTH_RSP,
  BTA_BIC_SND_REQ,
  BTA_BIC_CL_CLOSE,
  BTA_BIC_STOP_CLIENT,
  BTA_BIC_WC_BI_EVT,
  BTA_BIC_CON_BI_EVT,
  BTA_BIC_CL_BI_EVT,
  BTA_BIC_CONNECTED,
  BTA_BIC_CON_CLOSE,
  BTA_BIC_NUM_ACTIONS,
};
using tBTA_BIC_ACTION = void (*)(BT_HDR *p_msg);
extern const tBTA_BIC_ACTION bta_bic_action[BTA_BIC_NUM_ACTIONS];

void bta_bic_sm_execute(BT_HDR *p_msg);
// Runs an event of the module on its own state machine (a copy of the body, if any).
void bta_bic_sm_run(UINT16 event, const void *p_body, size_t len);
// The initiator's file answers (open, read, write).
void bta_bic_ci_answer(BT_HDR *p_msg);
