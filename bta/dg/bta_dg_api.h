// The data gateway's public interface: serial-port class services (serial port, dial-up
// networking, fax, LAN access) served and reached over RFCOMM, with the platform's data
// path behind the call-outs and call-ins. The APIs post messages; the work runs on the BTU task.
#pragma once
#include "bt_types.h"

typedef UINT8 tBTA_SERVICE_ID;
constexpr tBTA_SERVICE_ID BTA_DG_SPP = 1;
constexpr tBTA_SERVICE_ID BTA_DG_DUN = 2;
constexpr tBTA_SERVICE_ID BTA_DG_FAX = 3;
constexpr tBTA_SERVICE_ID BTA_DG_LAP = 4;

typedef UINT8 tBTA_DG_EVT;
constexpr tBTA_DG_EVT BTA_DG_ENABLE_EVT = 0;
constexpr tBTA_DG_EVT BTA_DG_LISTEN_EVT = 1;
constexpr tBTA_DG_EVT BTA_DG_OPENING_EVT = 2;
constexpr tBTA_DG_EVT BTA_DG_OPEN_EVT = 3;
constexpr tBTA_DG_EVT BTA_DG_CLOSE_EVT = 4;

struct tBTA_DG_HDL {  // LISTEN, OPENING, CLOSE
  UINT16 handle;
  UINT8 app_id;
};
struct tBTA_DG_OPEN {
  BD_ADDR bd_addr;
  UINT16 handle;
  tBTA_SERVICE_ID service;
  UINT8 app_id;
};
union tBTA_DG {
  tBTA_DG_HDL listen, opening, close;
  tBTA_DG_OPEN open;
};
typedef void(tBTA_DG_CBACK)(tBTA_DG_EVT event, tBTA_DG *p_data);

// Signal bits of the control call-in and call-out.
constexpr UINT8 BTA_DG_DTRDSR = 0x01;
constexpr UINT8 BTA_DG_RTSCTS = 0x02;
constexpr UINT8 BTA_DG_RI = 0x04;
constexpr UINT8 BTA_DG_CD = 0x08;

// Data path configuration from bta_dg_co_init: rx (platform to peer) in the low nibble,
// tx (peer to platform) in the high one.
constexpr UINT8 BTA_DG_RX_PUSH_BUF = 0x01;
constexpr UINT8 BTA_DG_RX_PULL = 0x02;
constexpr UINT8 BTA_DG_TX_PUSH = 0x00;
constexpr UINT8 BTA_DG_TX_PUSH_BUF = 0x10;
constexpr UINT8 BTA_DG_TX_PULL = 0x20;
constexpr UINT8 BTA_DG_RX_MASK = 0x0F;
constexpr UINT8 BTA_DG_TX_MASK = 0xF0;

constexpr size_t BTA_DG_SERVICE_NAME_LEN = 35;

void BTA_DgEnable(tBTA_DG_CBACK *p_cback);
void BTA_DgDisable(void);
void BTA_DgListen(tBTA_SERVICE_ID service, UINT8 sec_mask, const char *p_service_name, UINT8 app_id);
void BTA_DgOpen(const BD_ADDR bd_addr, tBTA_SERVICE_ID service, UINT8 sec_mask, const char *p_service_name,
                UINT8 app_id);
void BTA_DgClose(UINT16 handle);
void BTA_DgShutdown(UINT16 handle);

// Call-ins of the platform's data path; they take the RFCOMM port handle.
void bta_dg_ci_tx_ready(UINT16 port_handle);
void bta_dg_ci_rx_ready(UINT16 port_handle);
void bta_dg_ci_tx_flow(UINT16 port_handle, BOOLEAN enable);
void bta_dg_ci_rx_writebuf(UINT16 port_handle, BT_HDR *p_buf);  // takes the buffer
void bta_dg_ci_rx_write(UINT16 port_handle);
void bta_dg_ci_control(UINT16 port_handle, UINT8 signals, UINT8 values);
