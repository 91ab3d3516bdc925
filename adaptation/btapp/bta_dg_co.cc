// interim: bta_dg_co_* stand in for the platform's data path: init chooses pulls both ways (0x22) and the pulls move nothing; a test or the stack shell installs its own through bta_dg_co_set_seam. The RFCOMM socket and modem glue is not built yet.
#include "bta_dg_co.h"

#include <atomic>

#include "bta_dg_api.h"
#include "bta_sys.h"
#include "gki.h"

namespace {

std::atomic<const tBTA_DG_CO_SEAM *> seam{nullptr};
const tBTA_DG_CO_SEAM *s() { return seam.load(); }

}  // namespace

void bta_dg_co_set_seam(const tBTA_DG_CO_SEAM *p_seam) { seam.store(p_seam); }

UINT8 bta_dg_co_init(UINT16 port_handle, UINT8 app_id) {
  if (s() && s()->init) return s()->init(port_handle, app_id);
  return BTA_DG_RX_PULL | BTA_DG_TX_PULL;
}
void bta_dg_co_open(UINT16 port_handle, UINT8 app_id, UINT8 service, UINT16 mtu) {
  if (s() && s()->open) return s()->open(port_handle, app_id, service, mtu);
  APPL_TRACE_EVENT("bta_dg_co_open: port %d app %d service %d mtu %d", port_handle, app_id, service, mtu);
}
void bta_dg_co_close(UINT16 port_handle, UINT8 app_id) {
  if (s() && s()->close) return s()->close(port_handle, app_id);
  APPL_TRACE_EVENT("bta_dg_co_close: port %d app %d", port_handle, app_id);
}
void bta_dg_co_rx_path(UINT16 port_handle, UINT8 app_id, UINT16 mtu) {
  if (s() && s()->rx_path) s()->rx_path(port_handle, app_id, mtu);
}
void bta_dg_co_tx_path(UINT16 port_handle, UINT8 app_id) {
  if (s() && s()->tx_path) s()->tx_path(port_handle, app_id);
}
void bta_dg_co_tx_write(UINT16 port_handle, UINT8 app_id, const UINT8 *p_data, UINT16 len) {
  if (s() && s()->tx_write) s()->tx_write(port_handle, app_id, p_data, len);
}
void bta_dg_co_tx_writebuf(UINT16 port_handle, UINT8 app_id, BT_HDR *p_buf) {
  if (s() && s()->tx_writebuf) return s()->tx_writebuf(port_handle, app_id, p_buf);
  GKI_freebuf(p_buf);
}
void bta_dg_co_rx_flow(UINT16 port_handle, UINT8 app_id, BOOLEAN enable) {
  if (s() && s()->rx_flow) s()->rx_flow(port_handle, app_id, enable);
}
void bta_dg_co_control(UINT16 port_handle, UINT8 app_id, UINT8 signals, UINT8 values) {
  if (s() && s()->control) return s()->control(port_handle, app_id, signals, values);
  APPL_TRACE_EVENT("bta_dg_co_control: port %d signals 0x%02x values 0x%02x", port_handle, signals, values);
}
