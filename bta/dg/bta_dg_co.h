// Call-outs of the data gateway to the platform's data path (they live in the glue).
#pragma once
#include "bt_types.h"

UINT8 bta_dg_co_init(UINT16 port_handle, UINT8 app_id);  // the data path configuration
void bta_dg_co_open(UINT16 port_handle, UINT8 app_id, UINT8 service, UINT16 mtu);
void bta_dg_co_close(UINT16 port_handle, UINT8 app_id);
void bta_dg_co_rx_path(UINT16 port_handle, UINT8 app_id, UINT16 mtu);
void bta_dg_co_tx_path(UINT16 port_handle, UINT8 app_id);
void bta_dg_co_tx_write(UINT16 port_handle, UINT8 app_id, const UINT8 *p_data, UINT16 len);
void bta_dg_co_tx_writebuf(UINT16 port_handle, UINT8 app_id, BT_HDR *p_buf);  // takes the buffer
void bta_dg_co_rx_flow(UINT16 port_handle, UINT8 app_id, BOOLEAN enable);
void bta_dg_co_control(UINT16 port_handle, UINT8 app_id, UINT8 signals, UINT8 values);

// The platform behind the call-outs, swapped at run time by a test or the stack shell
// (null: the built-in ones).
struct tBTA_DG_CO_SEAM {
  UINT8 (*init)(UINT16 port_handle, UINT8 app_id);
  void (*open)(UINT16 port_handle, UINT8 app_id, UINT8 service, UINT16 mtu);
  void (*close)(UINT16 port_handle, UINT8 app_id);
  void (*rx_path)(UINT16 port_handle, UINT8 app_id, UINT16 mtu);
  void (*tx_path)(UINT16 port_handle, UINT8 app_id);
  void (*tx_write)(UINT16 port_handle, UINT8 app_id, const UINT8 *p_data, UINT16 len);
  void (*tx_writebuf)(UINT16 port_handle, UINT8 app_id, BT_HDR *p_buf);
  void (*rx_flow)(UINT16 port_handle, UINT8 app_id, BOOLEAN enable);
  void (*control)(UINT16 port_handle, UINT8 app_id, UINT8 signals, UINT8 values);
};
void bta_dg_co_set_seam(const tBTA_DG_CO_SEAM *p_seam);
