// The SIM access glue: the SAP server of the application layer reaches the phone's SIM
// through the framework's radio side over subsystem SAPS (15). The SIM call-outs send
// events; the framework's replies come back as requests that the glue hands to the call-ins.
#pragma once
#include <cstdint>

#include "bt_types.h"
#include "bta_sc_api.h"

struct tBTAPP_SC_CB {
  int handle;      // the SAPS subsystem handle
  UINT8 enabled;   // 1 while the SAP server is enabled
  UINT8 sap_state; // 0 no client, 1 a client is connected
  UINT8 card_state;  // last card status given: 0 reset, 1 inserted, 2 removed
};
extern tBTAPP_SC_CB btapp_sc_cb;

constexpr UINT8 BTAPP_SC_SEC_MASK = 0x37;
constexpr char BTAPP_SC_SERVICE_NAME[] = "SIM Access";

// The glue's calls outward; production has the real ones, a test installs recorders.
struct tBTAPP_SC_OPS {
  int (*server_init)(void);
  int (*register_sub)(int *handle, int sub, void (*ctrl_cb)(int, uint16_t, uint8_t *, int));
  int (*ctrl_send)(int handle, int sub, uint16_t msg_id, const uint8_t *params, int len);
  void (*enable)(UINT8 sec_mask, const char *p_name, UINT8 reader_id, UINT16 reader_flags, UINT16 min_msg,
                 UINT16 max_msg, tBTA_SC_CBACK *p_cback);
  void (*disable)(void);
  void (*close)(UINT8 disc_type);
  void (*card_status)(UINT8 status);
  void (*ci_sim_on)(UINT8 result);
  void (*ci_sim_off)(UINT8 result);
  void (*ci_sim_reset)(UINT8 result);
  void (*ci_atr)(UINT8 result, const UINT8 *p_data, UINT16 len);
  void (*ci_apdu)(UINT8 result, const UINT8 *p_data, UINT16 len);
};
extern const tBTAPP_SC_OPS btapp_sc_real_ops;
const tBTAPP_SC_OPS &btapp_sc_ops(void);
void btapp_sc_set_ops(const tBTAPP_SC_OPS *p_ops);  // null restores the real calls

void btapp_sc_init(void);
void btapp_sc_disable(void);
void btapp_sc_enable(void);
void btapp_sc_cback(tBTA_SC_EVT event, tBTA_SC *p_data);
void btapp_sc_on_rx_ctrl(int handle, uint16_t msg_id, uint8_t *params, int len);
// Sends one SAPS event (the call-outs' path).
void btapp_sc_send_evt(uint16_t msg_id, const uint8_t *params, int len);
