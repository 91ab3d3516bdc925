#include <cstring>

#include "bta_ops_int.h"

namespace {
const tBTA_SYS_REG bta_ops_reg = {bta_ops_hdl_event, BTA_OpsDisable};

void send_event(UINT16 event) {
  if (BT_HDR *p = bta_sys_get_msg(event, 0)) bta_sys_sendmsg(p);
}
}  // namespace

// The module's place in the router, for a user that enables it from the BTA task without
// the API (the picture-push exchange borrowing it): without it the module's own OBEX
// events, posted back to the task, would find no handler.
void bta_ops_sys_register(void) { bta_sys_register(BTA_ID_OPS, &bta_ops_reg); }

void BTA_OpsEnable(UINT8 sec_mask, UINT8 formats, const char *p_service_name, tBTA_OPS_CBACK *p_cback, UINT8 option,
                   UINT8 app_id) {
  GKI_sched_lock();
  bta_sys_register(BTA_ID_OPS, &bta_ops_reg);
  GKI_sched_unlock();
  BT_HDR *p_msg = bta_sys_get_msg(BTA_OPS_API_ENABLE_EVT, sizeof(tBTA_OPS_API_ENABLE));
  if (p_msg == nullptr) return;
  auto *p = bta_sys_body<tBTA_OPS_API_ENABLE>(p_msg);
  if (p_service_name != nullptr) strncpy(p->service_name, p_service_name, BTA_OPS_SERVICE_NAME_LEN);
  p->service_name[BTA_OPS_SERVICE_NAME_LEN] = '\0';
  p->p_cback = p_cback;
  p->formats = formats;
  p->sec_mask = sec_mask;
  p->option = option;
  p->app_id = app_id;
  p->is_restore = FALSE;
  bta_sys_sendmsg(p_msg);
}

void BTA_OpsDisable(void) {
  bta_sys_deregister(BTA_ID_OPS);
  send_event(BTA_OPS_API_DISABLE_EVT);
}

void BTA_OpsClose(void) { send_event(BTA_OPS_API_CLOSE_EVT); }

void BTA_OpsAccessRsp(tBTA_OP_OPER oper, tBTA_OP_ACCESS access, const char *p_name) {
  const UINT16 max = p_bta_fs_cfg->max_path_len;
  BT_HDR *p_msg = bta_sys_get_msg(BTA_OPS_API_ACCESSRSP_EVT, static_cast<UINT16>(sizeof(tBTA_OPS_API_ACCESSRSP) + max));
  if (p_msg == nullptr) return;
  auto *p = bta_sys_body<tBTA_OPS_API_ACCESSRSP>(p_msg);
  p->oper = oper;
  p->access = access;
  p->p_name = p->name;
  if (p_name != nullptr) strncpy(p->name, p_name, max);
  p->name[max] = '\0';
  bta_sys_sendmsg(p_msg);
}
