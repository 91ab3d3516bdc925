// The object push client's API: each call copies its arguments into a message for the BTU
// task.
#include <cstring>

#include "bta_opc_int.h"
#include "utl.h"

namespace {
const tBTA_SYS_REG bta_opc_reg = {bta_opc_hdl_event, BTA_OpcDisable};

void send_event(UINT16 event) {
  if (BT_HDR *p = bta_sys_get_msg(event, 0)) bta_sys_sendmsg(p);
}

// A request with n texts, each cut to the max path length.
void send_req(UINT16 event, const BD_ADDR bd_addr, tBTA_OP_FMT format, const char *p_a, const char *p_b) {
  const UINT16 max = p_bta_fs_cfg->max_path_len;
  const UINT16 n = p_b != nullptr ? 2 : 1;
  BT_HDR *p_msg = bta_sys_get_msg(event, static_cast<UINT16>(sizeof(tBTA_OPC_API_REQ) + n * (max + 1)));
  if (p_msg == nullptr) return;
  auto *p = bta_sys_body<tBTA_OPC_API_REQ>(p_msg);
  bdcpy(p->bd_addr, bd_addr);
  p->format = format;
  if (p_a != nullptr) strncpy(p->text, p_a, max);
  p->text[max] = '\0';
  if (p_b != nullptr) {
    strncpy(p->text + max + 1, p_b, max);
    p->text[2 * max + 1] = '\0';
  }
  bta_sys_sendmsg(p_msg);
}
}  // namespace

// The module's place in the router, for a user that enables it from the BTA task without
// the API (the picture-push exchange borrowing it): without it the module's own OBEX
// events, posted back to the task, would find no handler.
void bta_opc_sys_register(void) { bta_sys_register(BTA_ID_OPC, &bta_opc_reg); }

void BTA_OpcEnable(UINT8 sec_mask, tBTA_OPC_CBACK *p_cback, BOOLEAN single_op, UINT8 option, UINT8 app_id) {
  GKI_sched_lock();
  bta_sys_register(BTA_ID_OPC, &bta_opc_reg);
  GKI_sched_unlock();
  BT_HDR *p_msg = bta_sys_get_msg(BTA_OPC_API_ENABLE_EVT, sizeof(tBTA_OPC_API_ENABLE));
  if (p_msg == nullptr) return;
  auto *p = bta_sys_body<tBTA_OPC_API_ENABLE>(p_msg);
  p->p_cback = p_cback;
  p->sec_mask = sec_mask;
  p->single_op = single_op ? TRUE : FALSE;
  p->option = option;
  p->app_id = app_id;
  bta_sys_sendmsg(p_msg);
}

void BTA_OpcDisable(void) {
  bta_sys_deregister(BTA_ID_OPC);
  send_event(BTA_OPC_API_DISABLE_EVT);
}

void BTA_OpcClose(void) { send_event(BTA_OPC_API_CLOSE_EVT); }

void BTA_OpcPush(const BD_ADDR bd_addr, tBTA_OP_FMT format, const char *p_name) {
  send_req(BTA_OPC_API_PUSH_EVT, bd_addr, format, p_name, nullptr);
}

void BTA_OpcPullCard(const BD_ADDR bd_addr, const char *p_path) {
  send_req(BTA_OPC_API_PULL_EVT, bd_addr, 0, p_path, nullptr);
}

void BTA_OpcExchCard(const BD_ADDR bd_addr, const char *p_send, const char *p_rcv_path) {
  if (p_send == nullptr || p_rcv_path == nullptr) return;
  send_req(BTA_OPC_API_EXCH_EVT, bd_addr, 0, p_send, p_rcv_path);
}

void BTA_OpcSetSwitchMode(UINT8) {}
