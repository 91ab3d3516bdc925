/*
 * Turns the public calls and the platform's call-ins into messages for bta_dg_hdl_event, so the
 * caller returns before the work is done. Each message names its target in layer_specific: a block
 * handle for close and shutdown, an RFCOMM port handle for the call-ins. If no message buffer can
 * be had, the call ends without a callback or an error.
 */
#include <cstring>

#include "bta_dg_int.h"

namespace {

void post_handle(UINT16 event, UINT16 handle) {
  BT_HDR *p = bta_sys_get_msg(event, 0);
  if (p == nullptr) return;
  p->layer_specific = handle;
  bta_sys_sendmsg(p);
}

// Listen and open share this body. A null address or name leaves its field zeroed, and an empty
// name makes a client accept any record name; names are cut to 35 characters.
void post_service(UINT16 event, const BD_ADDR bd_addr, tBTA_SERVICE_ID service, UINT8 sec_mask, const char *p_name,
                  UINT8 app_id) {
  BT_HDR *p = bta_sys_get_msg(event, sizeof(tBTA_DG_API_LISTEN));
  if (p == nullptr) return;
  auto *m = bta_sys_body<tBTA_DG_API_LISTEN>(p);
  if (p_name != nullptr) std::strncpy(m->name, p_name, BTA_DG_SERVICE_NAME_LEN);  // zeroed: terminated
  if (bd_addr != nullptr) std::memcpy(m->bd_addr, bd_addr, BD_ADDR_LEN);
  m->sec_mask = sec_mask;
  m->service = service;
  m->app_id = app_id;
  bta_sys_sendmsg(p);
}

}  // namespace

void BTA_DgEnable(tBTA_DG_CBACK *p_cback) {
  APPL_TRACE_API("BTA_DgEnable");
  GKI_sched_lock();
  // Registered before the enable message is sent, so the handler is known when it is delivered;
  // the scheduler lock covers the change to the registration.
  bta_sys_register(BTA_ID_DG, &bta_dg_reg);
  GKI_sched_unlock();
  BT_HDR *p = bta_sys_get_msg(BTA_DG_API_ENABLE_EVT, sizeof(tBTA_DG_API_ENABLE));
  if (p == nullptr) return;
  bta_sys_body<tBTA_DG_API_ENABLE>(p)->p_cback = p_cback;
  bta_sys_sendmsg(p);
}

void BTA_DgDisable(void) {
  APPL_TRACE_API("BTA_DgDisable");
  bta_sys_deregister(BTA_ID_DG);
  // The handle is 0 because the disable event goes to every block in use.
  post_handle(BTA_DG_API_DISABLE_EVT, 0);
}

void BTA_DgListen(tBTA_SERVICE_ID service, UINT8 sec_mask, const char *p_service_name, UINT8 app_id) {
  APPL_TRACE_API("BTA_DgListen %d", service);
  post_service(BTA_DG_API_LISTEN_EVT, nullptr, service, sec_mask, p_service_name, app_id);
}

void BTA_DgOpen(const BD_ADDR bd_addr, tBTA_SERVICE_ID service, UINT8 sec_mask, const char *p_service_name,
                UINT8 app_id) {
  APPL_TRACE_API("BTA_DgOpen");
  post_service(BTA_DG_API_OPEN_EVT, bd_addr, service, sec_mask, p_service_name, app_id);
}

void BTA_DgClose(UINT16 handle) {
  APPL_TRACE_API("BTA_DgClose");
  post_handle(BTA_DG_API_CLOSE_EVT, handle);
}

void BTA_DgShutdown(UINT16 handle) {
  APPL_TRACE_API("BTA_DgShutdown");
  post_handle(BTA_DG_API_SHUTDOWN_EVT, handle);
}

void bta_dg_ci_tx_ready(UINT16 port_handle) { post_handle(BTA_DG_CI_TX_READY_EVT, port_handle); }
void bta_dg_ci_rx_ready(UINT16 port_handle) { post_handle(BTA_DG_CI_RX_READY_EVT, port_handle); }

void bta_dg_ci_tx_flow(UINT16 port_handle, BOOLEAN enable) {
  BT_HDR *p = bta_sys_get_msg(BTA_DG_CI_TX_FLOW_EVT, sizeof(tBTA_DG_CI_TX_FLOW));
  if (p == nullptr) return;
  p->layer_specific = port_handle;
  bta_sys_body<tBTA_DG_CI_TX_FLOW>(p)->enable = enable;
  bta_sys_sendmsg(p);
}

// The caller's buffer itself becomes the message, without a copy: event and layer_specific are
// overwritten, and ownership leaves the caller unless the pointer is null.
void bta_dg_ci_rx_writebuf(UINT16 port_handle, BT_HDR *p_buf) {
  if (p_buf == nullptr) return;
  p_buf->event = BTA_DG_CI_RX_WRITEBUF_EVT;
  p_buf->layer_specific = port_handle;
  bta_sys_sendmsg(p_buf);
}

void bta_dg_ci_rx_write(UINT16) {}

// signals selects the lines to change and values gives their levels; a bit set only in values has
// no effect in bta_dg_control.
void bta_dg_ci_control(UINT16 port_handle, UINT8 signals, UINT8 values) {
  BT_HDR *p = bta_sys_get_msg(BTA_DG_CI_CONTROL_EVT, sizeof(tBTA_DG_CI_CONTROL));
  if (p == nullptr) return;
  p->layer_specific = port_handle;
  auto *c = bta_sys_body<tBTA_DG_CI_CONTROL>(p);
  c->signals = signals;
  c->values = values;
  bta_sys_sendmsg(p);
}
