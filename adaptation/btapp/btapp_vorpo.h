// The picture-push glue: the framework's VORPO subsystem (21) drives the app exchange under
// application id 31; the exchange's events go back as fixed-size records (docs/btapp.md).
#pragma once
#include <cstddef>
#include <cstdint>

#include "bt_types.h"
#include "bta_busapp_api.h"

constexpr UINT8 BTAPP_VORPO_APP_ID = 31;
constexpr char BTAPP_VORPO_APP_NAME[] = "com.zelkor.btvorpo";
constexpr UINT8 BTAPP_VORPO_DISC_STATE = 4;  // the device manager's discovery state during an exchange
constexpr size_t BTAPP_VORPO_CONNECTED_LEN = 254;
constexpr size_t BTAPP_VORPO_STATUS_LEN = 266;
constexpr size_t BTAPP_VORPO_STATUS_SHORT_LEN = 11;
constexpr size_t BTAPP_VORPO_PATH_FIELD = 255;  // bytes 10..264 of a received-object status
constexpr size_t BTAPP_VORPO_SEND_PATH_MAX = 512;

struct tBTAPP_VORPO_CB {
  int handle;   // the VORPO subsystem handle, or -1
  int client;   // the socket of the last request
  UINT8 open;   // 1 between a registration and its end
};
extern tBTAPP_VORPO_CB btapp_vorpo_cb;

// The glue's calls outward; production has the real ones, a test installs recorders.
struct tBTAPP_VORPO_OPS {
  int (*server_init)(void);
  int (*register_sub)(int *handle, int sub, void (*ctrl_cb)(int, uint16_t, uint8_t *, int));
  int (*ctrl_send)(int handle, int sub, uint16_t msg_id, const uint8_t *params, int len);
  UINT8 (*reg)(UINT8 app_id, tBTA_BUSAPP_CBACK *p_cback, const char *p_name, const char *p_path, UINT8 sec_mask);
  UINT8 (*dereg)(UINT8 app_id);
  UINT8 (*set_app_info)(UINT8 app_id, const UINT8 *p_data, UINT16 len);
  UINT8 (*active_connect)(UINT8 app_id, UINT16 duration);
  UINT8 (*send_object)(UINT8 app_id, UINT8 format, const char *p_name);
  void (*set_visibility)(UINT8 disc_mode, UINT8 conn_mode);
  void (*opc_set_switch_mode)(UINT8 mode);
  void (*recover_scan_mode)(void);
  void (*folder)(char *out, size_t cap);  // the object-push exchange folder
};
extern const tBTAPP_VORPO_OPS btapp_vorpo_real_ops;
void btapp_vorpo_set_ops(const tBTAPP_VORPO_OPS *p_ops);  // null restores the real calls

void btapp_vorpo_on_rx_ctrl(int handle, uint16_t msg_id, uint8_t *params, int len);
void btapp_vorpo_cback(tBTA_BUSAPP_EVT event, tBTA_BUSAPP *p_data);
void btapp_vorpo_open(void);
void btapp_vorpo_close(void);
// Joins folder and name into out (cap bytes, NUL-terminated), a "/" between them when the
// folder lacks one. False when the result was cut.
bool btapp_vorpo_join(char *out, size_t cap, const char *folder, const char *name);
