// The HID host module's public interface: known devices, connections found out by SDP,
// HID transactions and the boot-protocol report parser. The APIs post messages; the work
// runs on the BTU task and every answer comes through one application callback.
#pragma once
#include "bt_types.h"

typedef UINT8 tBTA_HH_EVT;
constexpr tBTA_HH_EVT BTA_HH_ENABLE_EVT = 0;
constexpr tBTA_HH_EVT BTA_HH_DISABLE_EVT = 1;
constexpr tBTA_HH_EVT BTA_HH_OPEN_EVT = 2;
constexpr tBTA_HH_EVT BTA_HH_CLOSE_EVT = 3;
constexpr tBTA_HH_EVT BTA_HH_GET_RPT_EVT = 4;
constexpr tBTA_HH_EVT BTA_HH_SET_RPT_EVT = 5;
constexpr tBTA_HH_EVT BTA_HH_GET_PROTO_EVT = 6;
constexpr tBTA_HH_EVT BTA_HH_SET_PROTO_EVT = 7;
constexpr tBTA_HH_EVT BTA_HH_GET_IDLE_EVT = 8;
constexpr tBTA_HH_EVT BTA_HH_SET_IDLE_EVT = 9;
constexpr tBTA_HH_EVT BTA_HH_GET_DSCP_EVT = 10;
constexpr tBTA_HH_EVT BTA_HH_ADD_DEV_EVT = 11;
constexpr tBTA_HH_EVT BTA_HH_RMV_DEV_EVT = 12;
constexpr tBTA_HH_EVT BTA_HH_VC_UNPLUG_EVT = 13;

typedef UINT8 tBTA_HH_STATUS;
constexpr tBTA_HH_STATUS BTA_HH_OK = 0;
constexpr tBTA_HH_STATUS BTA_HH_HS_NOT_READY = 1;
constexpr tBTA_HH_STATUS BTA_HH_HS_INVALID_RPT_ID = 2;
constexpr tBTA_HH_STATUS BTA_HH_HS_TRANS_NOT_SPT = 3;
constexpr tBTA_HH_STATUS BTA_HH_HS_INVALID_PARAM = 4;
constexpr tBTA_HH_STATUS BTA_HH_HS_ERROR = 5;
constexpr tBTA_HH_STATUS BTA_HH_ERR = 6;
constexpr tBTA_HH_STATUS BTA_HH_ERR_SDP_FAILED = 7;
constexpr tBTA_HH_STATUS BTA_HH_ERR_BOOT_MODE = 8;
constexpr tBTA_HH_STATUS BTA_HH_ERR_DEV_TABLE_FULL = 9;
constexpr tBTA_HH_STATUS BTA_HH_ERR_DEV_TYPE = 10;
constexpr tBTA_HH_STATUS BTA_HH_ERR_RESOURCES = 11;
constexpr tBTA_HH_STATUS BTA_HH_ERR_SECURITY = 12;
constexpr tBTA_HH_STATUS BTA_HH_ERR_BAD_HANDLE = 13;

constexpr UINT8 BTA_HH_INVALID_HANDLE = 255;
constexpr UINT8 BTA_HH_PROTO_RPT_MODE = 0;
constexpr UINT8 BTA_HH_PROTO_BOOT_MODE = 1;
constexpr UINT8 BTA_HH_APP_ID_MI = 1;   // pointing devices and tablets
constexpr UINT8 BTA_HH_APP_ID_KB = 2;   // keyboards and combos
constexpr UINT8 BTA_HH_APP_ID_RMC = 3;  // remote controls

struct tBTA_HH_DEV_DSCP_INFO {
  UINT16 vendor_id, product_id, version;
  UINT8 ctry_code;
  UINT16 dl_len;
  UINT8 *dsc_list;  // a GKI buffer of the device's block, or none
};

struct tBTA_HH_CONN {
  BD_ADDR bda;
  tBTA_HH_STATUS status;
  UINT8 handle;
};
struct tBTA_HH_CBDATA {
  tBTA_HH_STATUS status;
  UINT8 handle;
};
struct tBTA_HH_HSDATA {
  tBTA_HH_STATUS status;
  UINT8 handle;
  UINT8 value;  // protocol mode or idle rate
};
struct tBTA_HH_GET_RPT {
  tBTA_HH_STATUS status;
  UINT8 handle;
  UINT8 data[8];  // the answer's first bytes, zeros behind a shorter one
  BT_HDR *p_rpt;  // the whole answer, valid during the call only
};
union tBTA_HH {
  tBTA_HH_STATUS status;  // ENABLE, DISABLE
  tBTA_HH_CONN conn;      // OPEN, ADD_DEV, RMV_DEV
  tBTA_HH_CBDATA dev_status;  // CLOSE, SET_*, VC_UNPLUG
  tBTA_HH_HSDATA hs_data;     // GET_PROTO, GET_IDLE
  tBTA_HH_GET_RPT get_rpt;
  tBTA_HH_DEV_DSCP_INFO dscp_info;
};
typedef void(tBTA_HH_CBACK)(tBTA_HH_EVT event, tBTA_HH *p_data);

// Boot-protocol reports.
constexpr UINT8 BTA_HH_DEVT_UNKNOWN = 0;
constexpr UINT8 BTA_HH_KEYBD_RPT_ID = 1;
constexpr UINT8 BTA_HH_MOUSE_RPT_ID = 2;
constexpr UINT8 BTA_HH_MAX_RPT_CHARS = 6;
struct tBTA_HH_KEYBD_RPT {
  UINT8 this_char[BTA_HH_MAX_RPT_CHARS];
  UINT8 ctrl_pressed, shift_pressed, alt_pressed, gui_pressed;
  UINT8 caps_lock, num_lock;
};
struct tBTA_HH_MICE_RPT {
  UINT8 mouse_button;
  INT8 delta_x, delta_y;
};
struct tBTA_HH_BOOT_RPT {
  UINT8 dev_type;
  union {
    tBTA_HH_KEYBD_RPT keybd_rpt;
    tBTA_HH_MICE_RPT mice_rpt;
  } data_rpt;
};

void BTA_HhEnable(UINT8 sec_mask, tBTA_HH_CBACK *p_cback);
void BTA_HhDisable(void);
void BTA_HhOpen(const BD_ADDR dev_bda, UINT8 mode, UINT8 sec_mask);
void BTA_HhClose(UINT8 dev_handle);
void BTA_HhSendCtrl(UINT8 dev_handle, UINT8 c_type);
void BTA_HhSendData(UINT8 dev_handle, BT_HDR *p_buf);  // takes the buffer
void BTA_HhSetReport(UINT8 dev_handle, UINT8 r_type, BT_HDR *p_buf);  // takes the buffer
void BTA_HhGetReport(UINT8 dev_handle, UINT8 r_type, UINT8 rpt_id, UINT16 buf_size);
void BTA_HhSetIdle(UINT8 dev_handle, UINT16 idle_rate);
void BTA_HhGetIdle(UINT8 dev_handle);
void BTA_HhSetProtoMode(UINT8 dev_handle, UINT8 mode);
void BTA_HhGetProtoMode(UINT8 dev_handle);
void BTA_HhGetDscpInfo(UINT8 dev_handle);
void BTA_HhAddDev(const BD_ADDR bda, UINT16 attr_mask, UINT8 sub_class, UINT8 app_id,
                  tBTA_HH_DEV_DSCP_INFO dscp_info);
void BTA_HhRemoveDev(UINT8 dev_handle);
// Reads a boot-protocol report (report id first); the keyboard's parse state carries over.
void BTA_HhParseBootRpt(tBTA_HH_BOOT_RPT *p_data, const UINT8 *p_report, UINT16 report_len);
