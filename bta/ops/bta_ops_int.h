// The object push server's messages, control block, state machine and its seam.
#pragma once
#include "bta_fs_api.h"
#include "bta_ops_api.h"
#include "bta_sys.h"
#include "obx_api.h"

enum : UINT16 {
  BTA_OPS_API_DISABLE_EVT = BTA_SYS_EVT_START(BTA_ID_OPS),
  BTA_OPS_API_ACCESSRSP_EVT,
  BTA_OPS_API_CLOSE_EVT,
  BTA_OPS_CI_OPEN_EVT,
  BTA_OPS_CI_WRITE_EVT,
  BTA_OPS_CI_READ_EVT,
  BTA_OPS_OBX_CONN_EVT,
  BTA_OPS_OBX_DISC_EVT,
  BTA_OPS_OBX_ABORT_EVT,
  BTA_OPS_OBX_CLOSE_EVT,
  BTA_OPS_OBX_PUT_EVT,
  BTA_OPS_OBX_GET_EVT,
  BTA_OPS_CLOSE_CMPL_EVT,
  BTA_OPS_API_ENABLE_EVT,
};
constexpr UINT8 BTA_OPS_NUM_SM_EVT = 13;  // 0x0700 to 0x070C go through the table

// Message bodies behind the BT_HDR.
struct tBTA_OPS_API_ENABLE {
  char service_name[BTA_OPS_SERVICE_NAME_LEN + 1];
  tBTA_OPS_CBACK *p_cback;
  UINT8 formats;
  UINT8 sec_mask;
  UINT8 option;  // ignored
  UINT8 app_id;
  UINT8 is_restore;
};
struct tBTA_OPS_API_ACCESSRSP {
  char *p_name;  // points at name
  tBTA_OP_OPER oper;
  tBTA_OP_ACCESS access;
  char name[1];  // max_path_len + 1 bytes follow
};
struct tBTA_OPS_OBX_EVT {
  tOBX_HANDLE handle;
  tOBX_EVT_PARAM param;
  BT_HDR *p_pkt;
  tOBX_EVENT obx_event;
};

enum : UINT8 { BTA_OPS_IDLE_ST = 0, BTA_OPS_LISTEN_ST, BTA_OPS_CONN_ST, BTA_OPS_CLOSING_ST };
// obx_oper
enum : UINT8 { BTA_OPS_OPER_NONE = 0, BTA_OPS_OPER_PULL = 1, BTA_OPS_OPER_PUSH = 2 };

constexpr UINT16 BTA_OPS_MTU = 8080;
constexpr UINT16 BTA_OPS_GET_RSP_LEN = 660;     // the pull's first answer: Name and Length
constexpr UINT16 BTA_OPS_GET_DATA_LEN = 8106;   // the pull's body answers
constexpr size_t BTA_OPS_TYPE_LEN = 64;         // longest Type text passed on
constexpr UINT16 BTA_OPS_SERVICE_UUID = 0x1105;
constexpr UINT16 BTA_OPS_PROFILE_VERSION = 0x0100;
constexpr UINT16 BTA_OPS_ATTR_FORMATS = 0x0303;
constexpr UINT8 BTA_OPS_SEC_SERVICE_ID = 6;

struct tBTA_OPS_CB {
  tBTA_OPS_CBACK *p_cback;
  char *p_name;  // the object name, inside the path buffer
  char *p_path;  // max path length + 1 + max file-name length + 1 bytes: path, then name
  BT_HDR *p_obx;
  UINT8 *p_start;
  UINT16 offset;
  UINT16 bytes_left;
  UINT8 final;
  UINT32 sdp_handle;
  UINT32 obj_size;
  int fd;
  BD_ADDR bd_addr;
  tOBX_HANDLE obx_handle;
  UINT16 peer_mtu;
  UINT8 scn;
  UINT8 formats;
  UINT8 state;
  UINT8 obj_fmt;
  UINT8 obx_oper;
  UINT8 app_id;
  UINT8 acc_active;  // the operation awaiting the access answer
  UINT8 cout_active;
  UINT8 aborting;    // an abort arrived while a call-out was outstanding
  UINT8 pm_idle;
  UINT8 sec_mask;
  char service_name[BTA_OPS_SERVICE_NAME_LEN + 1];
  // Beyond the design's fields:
  tOBX_HANDLE srv_handle;  // the OBEX server, for stopping it
  UINT8 file_made;         // this push opened its file: only then is a partial file deleted
  UINT8 disabling;         // disabled while a call-out was outstanding: finish on its answer
  char type[BTA_OPS_TYPE_LEN + 1];
};
extern tBTA_OPS_CB bta_ops_cb;

BOOLEAN bta_ops_hdl_event(BT_HDR *p_msg);
void bta_ops_sm_execute(BT_HDR *p_msg);
void bta_ops_obx_cback(tOBX_HANDLE handle, tOBX_EVENT event, tOBX_EVT_PARAM param, BT_HDR *p_pkt);
tBTA_OP_FMT bta_ops_fmt_supported(const char *p_name, UINT8 formats);

// Actions.
void bta_ops_enable(const tBTA_OPS_API_ENABLE *p_data);
void bta_ops_api_disable(BT_HDR *p_msg);
void bta_ops_api_accessrsp(BT_HDR *p_msg);
void bta_ops_api_close(BT_HDR *p_msg);
void bta_ops_ci_write(BT_HDR *p_msg);
void bta_ops_ci_read(BT_HDR *p_msg);
void bta_ops_ci_open(BT_HDR *p_msg);
void bta_ops_obx_connect(BT_HDR *p_msg);
void bta_ops_obx_disc(BT_HDR *p_msg);
void bta_ops_obx_close(BT_HDR *p_msg);
void bta_ops_obx_abort(BT_HDR *p_msg);
void bta_ops_obx_put(BT_HDR *p_msg);
void bta_ops_obx_get(BT_HDR *p_msg);
void bta_ops_close_complete(BT_HDR *p_msg);
void bta_ops_clean_getput(BOOLEAN is_aborted);
void bta_ops_finish_disable(BT_HDR *p_msg);

// The picture-push exchange's borrow functions.
BOOLEAN bta_ops_is_idle_state(void);
BOOLEAN bta_ops_is_listen_state(void);
void bta_ops_get_config(UINT8 *p_sec_mask, UINT8 *p_formats, char *p_service_name, tBTA_OPS_CBACK **pp_cback,
                        UINT8 *p_option, UINT8 *p_app_id);
void bta_ops_sys_register(void);
void bta_ops_internal_enable(UINT8 sec_mask, UINT8 formats, const char *p_service_name, tBTA_OPS_CBACK *p_cback,
                             UINT8 option, UINT8 app_id, BOOLEAN is_restore);
void bta_ops_internal_disable(void);

// ---- Seam: the server's calls into the core stack and the OBEX server. Production runs
// the defaults; a test installs its own table at run time (null restores them).
struct tBTA_OPS_OPS {
  UINT8 (*allocate_scn)(void);
  BOOLEAN (*free_scn)(UINT8 scn);
  BOOLEAN (*set_security)(BOOLEAN is_originator, const char *p_name, UINT8 service_id, UINT16 sec_level,
                          UINT16 psm, UINT32 mx_proto_id, UINT32 mx_chan_id);
  UINT8 (*sec_clr_service)(UINT8 service_id);
  const char *(*read_dev_name)(const BD_ADDR bd_addr);
  tOBX_STATUS (*start_server)(tOBX_StartParams *p_params, tOBX_HANDLE *p_handle);
  tOBX_STATUS (*stop_server)(tOBX_HANDLE handle);
  tOBX_STATUS (*connect_rsp)(tOBX_HANDLE handle, UINT8 rsp_code, BT_HDR *p_pkt);
  tOBX_STATUS (*disconnect_rsp)(tOBX_HANDLE handle, UINT8 rsp_code, BT_HDR *p_pkt);
  tOBX_STATUS (*put_rsp)(tOBX_HANDLE handle, UINT8 rsp_code, BT_HDR *p_pkt);
  tOBX_STATUS (*get_rsp)(tOBX_HANDLE handle, UINT8 rsp_code, BT_HDR *p_pkt);
  tOBX_STATUS (*abort_rsp)(tOBX_HANDLE handle, UINT8 rsp_code, BT_HDR *p_pkt);
};
extern const tBTA_OPS_OPS bta_ops_default_ops;
void bta_ops_set_ops(const tBTA_OPS_OPS *p_ops);
const tBTA_OPS_OPS &bta_ops_ops(void);
