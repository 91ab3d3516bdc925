// HID host glue: subsystem HH (single client), the HID host's events as HH messages, and
// the call-outs that give each connected device its descriptor of the HID node.
#pragma once
#include <cstdint>

#include "bta_hh_api.h"
#include "vexif_api.h"

constexpr int BTAPP_HH_MAX_DEV = 4;
constexpr int BTAPP_HH_MAX_ADDED = 16;
constexpr int BTAPP_HH_EVT_LEN = 14;
constexpr int BTAPP_HH_INFO_LEN = 19;
constexpr int BTAPP_HH_NAME_MAX = 248;  // the node's name, then its NUL
#define BTAPP_HH_DEFAULT_NAME "Zelkor Bluetooth HID"
// Statuses of the glue's own.
constexpr uint16_t BTAPP_HH_ERR_NO_RES = 0x0421;
constexpr uint16_t BTAPP_HH_ERR_NOT_CONN = 0x0020;
constexpr uint16_t BTAPP_HH_ERR_NO_NODE = 0x0022;
constexpr UINT8 BTAPP_HH_SEC_DEFAULT = 0x37;

struct tBTAPP_HH_DEV {
  UINT8 in_use;
  UINT8 dev_handle;
  BD_ADDR bd_addr;
  UINT16 attr_mask;
  UINT8 sub_class;
  UINT8 app_id;
  int fd;
};
struct tBTAPP_HH_ADDED {
  UINT8 in_use;
  UINT8 dev_handle;
  BD_ADDR bd_addr;
};
struct tBTAPP_HH_CB {
  int handle;
  tBTAPP_HH_DEV devs[BTAPP_HH_MAX_DEV];
  UINT32 connected;
  tBTAPP_HH_ADDED added[BTAPP_HH_MAX_ADDED];
  int current;  // index of the device whose descriptor is fetched; -1 none
};
// A copy of the control block (taken under the glue's lock).
tBTAPP_HH_CB btapp_hh_snapshot(void);

// The glue's calls outward; production has the real ones, a test installs a recorder.
struct tBTAPP_HH_OPS {
  int (*server_init)(void);
  int (*register_sub)(int *handle, int sub, tVEXIF_DATA_CBACK data_cb, tVEXIF_CTRL_CBACK ctrl_cb);
  int (*ctrl_send)(int handle, int sub, uint16_t msg_id, const uint8_t *params, int len);
  void (*enable)(UINT8 sec_mask, tBTA_HH_CBACK *p_cback);
  void (*disable)(void);
  void (*open)(const BD_ADDR bda, UINT8 mode, UINT8 sec_mask);
  void (*close)(UINT8 handle);
  void (*send_ctrl)(UINT8 handle, UINT8 c_type);
  void (*send_data)(UINT8 handle, BT_HDR *p_buf);
  void (*set_report)(UINT8 handle, UINT8 r_type, BT_HDR *p_buf);
  void (*get_report)(UINT8 handle, UINT8 r_type, UINT8 rpt_id, UINT16 buf_size);
  void (*set_idle)(UINT8 handle, UINT16 idle_rate);
  void (*get_proto)(UINT8 handle);
  void (*set_proto)(UINT8 handle, UINT8 mode);
  void (*get_dscp)(UINT8 handle);
  void (*add_dev)(const BD_ADDR bda, UINT16 attr_mask, UINT8 sub_class, UINT8 app_id, tBTA_HH_DEV_DSCP_INFO dscp);
  void (*remove_dev)(UINT8 handle);
  UINT8 (*cached_name)(const BD_ADDR bda, UINT8 **pp_name);
};
extern const tBTAPP_HH_OPS btapp_hh_real_ops;
// nullptr restores the real calls.
void btapp_hh_set_ops(const tBTAPP_HH_OPS *p_ops);

void btapp_hh_on_rx_ctrl(int handle, uint16_t msg_id, uint8_t *params, int len);
void btapp_hh_cback(tBTA_HH_EVT event, tBTA_HH *p_data);
// The glue's call-outs (bta_hh_co_* hand over to these unless a seam is installed).
void btapp_hh_co_open(UINT8 dev_handle, UINT8 sub_class, UINT16 attr_mask, UINT8 app_id);
void btapp_hh_co_close(UINT8 dev_handle, UINT8 app_id);
void btapp_hh_co_data(UINT8 dev_handle, const UINT8 *p_rpt, UINT16 len);
