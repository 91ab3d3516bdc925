// The file-transfer server glue: socket subsystem 10 between the framework and the server
// module. Requests arrive on the socket-server thread, the module's events on the BTU task.
#pragma once
#include <cstdint>

#include "bta_fs_api.h"
#include "bta_fts_api.h"
#include "vexif_api.h"
#include "vexif_msg.h"

constexpr int BTAPP_FTS_SUBSYSTEM = 10;
constexpr UINT8 BTAPP_FTS_APP_ID = 4;
constexpr UINT8 BTAPP_FTS_SEC_MASK = 0x37;
constexpr char BTAPP_FTS_SERVICE_NAME[] = "OBEX File Transfer";
constexpr char BTAPP_FTS_ROOT_PROP[] = "service.zelk.bt.FTS_ROOT_FOLDER";
constexpr char BTAPP_FTS_ROOT_DEFAULT[] = "/mnt/sdcard";
// The answer to an OBEX challenge (authentication is off; a peer may still challenge).
constexpr char BTAPP_FTS_USER_PROP[] = "service.zelk.bt.fts_userid";
constexpr char BTAPP_FTS_USER_DEFAULT[] = "Guest";
constexpr char BTAPP_FTS_PASSWORD_PROP[] = "service.zelk.bt.fts_password";

// Field sizes of the messages.
constexpr int BTAPP_FTS_PEER_NAME_LEN = 32;
constexpr int BTAPP_FTS_ACCESS_NAME_OFS = 44;
constexpr int BTAPP_FTS_OBJ_NAME_MAX = 549;
constexpr int BTAPP_FTS_CMPL_LEN = 552;
constexpr int BTAPP_FTS_ROOT_BUF = 261;

// The progress counters and the subsystem handle.
struct tBTUI_FTS_CB {
  UINT32 bytes_transferred;
  UINT32 start_tick;
  UINT32 last_tick;
  int handle;
};
extern tBTUI_FTS_CB btui_fts_cb;

// What the glue calls; tests swap them.
struct tBTAPP_FTS_OPS {
  int (*server_init)(void);
  int (*register_sub)(int *handle, int sub, tVEXIF_CTRL_CBACK cb);
  int (*ctrl_send)(int handle, int sub, uint16_t msg_id, const uint8_t *params, int len);
  void (*enable)(UINT8 sec_mask, const char *p_service_name, const char *p_root_path, BOOLEAN enable_authen,
                 UINT8 realm_len, const UINT8 *p_realm, tBTA_FTS_CBACK *p_cback, UINT8 app_id);
  void (*disable)(void);
  void (*close)(void);
  void (*auth_rsp)(const char *p_password, const char *p_userid);
  void (*access_rsp)(tBTA_FT_OPER oper, tBTA_FT_ACCESS access, const char *p_name);
  void (*ci_direntry)(tBTA_FS_CO_STATUS status, UINT16 evt);
  UINT32 (*ticks)(void);  // GKI ticks of 100 ms
};
extern const tBTAPP_FTS_OPS btapp_fts_real_ops;
void btapp_fts_set_ops(const tBTAPP_FTS_OPS *p_ops);  // null: the real ones

void btapp_fts_init(void);
void btapp_fts_disable(void);
void btapp_fts_on_rx_enable(void);
void btapp_fts_on_rx_ctrl(int handle, uint16_t msg_id, uint8_t *params, int len);
void btui_fts_cback(tBTA_FTS_EVT event, tBTA_FTS *p_data);
