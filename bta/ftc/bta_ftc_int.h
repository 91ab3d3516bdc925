// The file-transfer client's messages, control block, state machine and its seam.
#pragma once
#include "bta_fs_api.h"
#include "bta_fs_ci.h"
#include "bta_bic_api.h"
#include "bta_ftc_api.h"
#include "bta_fts_api.h"
#include "bta_sys.h"
#include "obx_api.h"
#include "sdp_api.h"

enum : UINT16 {
  BTA_FTC_API_DISABLE_EVT = BTA_SYS_EVT_START(BTA_ID_FTC),
  BTA_FTC_API_OPEN_EVT,
  BTA_FTC_API_CLOSE_EVT,
  BTA_FTC_API_PUTFILE_EVT,
  BTA_FTC_API_GETFILE_EVT,
  BTA_FTC_API_LISTDIR_EVT,
  BTA_FTC_API_CHDIR_EVT,
  BTA_FTC_API_MKDIR_EVT,
  BTA_FTC_API_REMOVE_EVT,
  BTA_FTC_API_AUTHRSP_EVT,
  BTA_FTC_API_ABORT_EVT,
  BTA_FTC_SDP_OK_EVT,
  BTA_FTC_SDP_FAIL_EVT,
  BTA_FTC_SDP_NEXT_EVT,
  BTA_FTC_CI_WRITE_EVT,
  BTA_FTC_CI_READ_EVT,
  BTA_FTC_CI_OPEN_EVT,
  BTA_FTC_OBX_CONN_RSP_EVT,
  BTA_FTC_OBX_ABORT_RSP_EVT,
  BTA_FTC_OBX_TOUT_EVT,
  BTA_FTC_OBX_PASSWORD_EVT,
  BTA_FTC_OBX_CLOSE_EVT,
  BTA_FTC_OBX_PUT_RSP_EVT,
  BTA_FTC_OBX_GET_RSP_EVT,
  BTA_FTC_OBX_SETPATH_RSP_EVT,
  BTA_FTC_OBX_CMPL_EVT,
  BTA_FTC_CLOSE_CMPL_EVT,
  BTA_FTC_DISABLE_CMPL_EVT,
  BTA_FTC_RSP_TOUT_EVT,
  BTA_FTC_API_ENABLE_EVT,
};
constexpr UINT8 BTA_FTC_NUM_SM_EVT = 0x1D;  // 0x0A00 to 0x0A1C go through the table

// Message bodies behind the BT_HDR. Texts follow in the same buffer; the pointers point at them.
struct tBTA_FTC_API_ENABLE {
  tBTA_FTC_CBACK *p_cback;
  UINT8 app_id;
};
struct tBTA_FTC_API_OPEN {
  UINT32 services;
  BD_ADDR bd_addr;
  UINT8 sec_mask;
};
struct tBTA_FTC_API_PUT {
  char *p_name;
  const tBIP_IMAGE_DESC *p_desc;  // imaging only: null, or desc below
  tBIP_IMAGE_DESC desc;
  char name[1];  // max_path_len + 1
};
struct tBTA_FTC_API_GET {
  char *p_rem_name;
  char *p_name;
  tBTA_FTC_PB_PARAMS *p_param;  // null: none
  UINT8 obj_type;
  tBTA_FTC_PB_PARAMS param;
  char names[1];  // the remote then the local name, max_path_len + 1 each
};
constexpr UINT16 BTA_FTC_MAX_SEARCH_LEN = 64;
struct tBTA_FTC_API_LIST {
  char *p_dir;  // null: a continuation
  tBTA_FTC_LST_PARAMS *p_param;
  tBTA_FTC_LST_PARAMS param;
  char value[BTA_FTC_MAX_SEARCH_LEN + 1];
  char dir[1];  // max_path_len + 1
};
struct tBTA_FTC_API_CHDIR {
  char *p_dir;
  UINT8 flag;  // 1: to the parent
  char dir[1];
};
struct tBTA_FTC_API_AUTHRSP {
  UINT8 password[16];
  UINT8 key_len;
  UINT8 userid[30];
  UINT8 userid_len;
};
struct tBTA_FTC_SDP_OK {
  UINT8 scn;
  UINT16 version;
};
struct tBTA_FTC_OBX_EVT {
  tOBX_HANDLE handle;
  tOBX_EVT_PARAM param;
  BT_HDR *p_pkt;
  tOBX_EVENT obx_event;
  UINT8 rsp_code;
};

enum : UINT8 { BTA_FTC_IDLE_ST = 0, BTA_FTC_W4_CONN_ST, BTA_FTC_CONN_ST, BTA_FTC_CLOSING_ST };
enum : UINT8 {
  FTC_OP_NONE = 0,
  FTC_OP_GET_FILE = 1,
  FTC_OP_PUT_FILE = 2,
  FTC_OP_DELETE = 3,
  FTC_OP_LIST = 4,
  FTC_OP_MKDIR = 5,
  FTC_OP_CHDIR = 6,
};
// abort_flags
constexpr UINT8 FTC_ABORT_REQ_NOT_SENT = 0x01;
constexpr UINT8 FTC_ABORT_REQ_SENT = 0x02;
constexpr UINT8 FTC_ABORT_RSP_RCVD = 0x04;
constexpr UINT8 FTC_ABORT_COMPLETED = 0x08;

// Room for an imaging responder's record (its features attribute comes last) with 64-bit
// pointers in every node of the parsed database: the largest public buffer.
constexpr UINT16 BTA_FTC_DB_SIZE = GKI_BUF3_SIZE;
constexpr UINT16 BTA_FTC_REQ_SIZE = 660;
constexpr UINT16 BTA_FTC_MTU = 8080;
constexpr UINT8 BTA_FTC_SEC_SERVICE_ID = 7;
constexpr UINT16 BTA_FTC_RSP_INVALID = 8;  // "no answer": the status map makes it a failure
extern const UINT8 bta_ftc_ftp_target[16];
extern const UINT8 bta_ftc_pbap_target[16];

struct tBTA_FTC_CB {
  tBTA_FTC_CBACK *p_cback;
  char *p_name;  // the local file
  tSDP_DISCOVERY_DB *p_db;
  UINT32 sdp_handle;  // the phonebook-client record
  BT_HDR *p_obx;
  UINT8 *p_start;
  UINT16 offset;
  UINT16 body_space;
  UINT8 final;
  tGKI_TIMER_ENTRY rsp_timer;
  UINT32 services;
  int fd;
  UINT32 file_size;
  UINT16 peer_mtu;
  UINT16 sdp_service;
  BD_ADDR bd_addr;
  tOBX_HANDLE obx_handle;
  UINT8 sec_mask;
  UINT8 state;
  UINT8 obx_oper;
  UINT8 timer_active;
  UINT8 app_id;
  UINT8 obj_type;
  UINT8 first_req_pkt;
  UINT8 fop_pending;
  UINT8 disabling;
  UINT8 abort_flags;
  UINT8 file_error;
  UINT8 is_enabled;
  UINT8 req_pending;
  UINT8 sdp_pending;
  UINT8 bic_handle;
  UINT8 bic_scn;
  void *p_bi_caps;      // tBIP_IMAGING_CAPS taken from the imaging client
  char thumb_handle[8];  // a thumbnail the responder asked for; empty: none
  char *p_bic_path;      // the last image put over imaging
  UINT16 version;
  tBTA_FTC_STATUS status;
  UINT8 pm_idle;
  // Beyond the design's fields:
  UINT8 size_query;  // a pull phonebook with maximum count 0: no local file
  UINT8 local_made;  // the local file of this get was opened: a failed get deletes it
};
extern tBTA_FTC_CB bta_ftc_cb;
extern const tBTA_SYS_REG bta_ftc_reg;

BOOLEAN bta_ftc_hdl_event(BT_HDR *p_msg);
void bta_ftc_sm_execute(BT_HDR *p_msg);
// Runs an internal event through the table, with a response code.
void bta_ftc_sm_internal(UINT16 event, UINT8 rsp_code = 0);
void bta_ftc_obx_cback(tOBX_HANDLE handle, tOBX_EVENT event, UINT8 rsp_code, tOBX_EVT_PARAM param, BT_HDR *p_pkt);
void bta_ftc_sdp_cback(UINT16 status);
tBTA_FTC_STATUS bta_ftc_convert_obx_to_ftc_status(UINT8 obx_rsp);
// Reads a phonebook server's answer parameters (tags 8 and 9) from the packet.
void bta_ftc_proc_pbap_param(tBTA_FTC_PB_RSP *p_rsp, BT_HDR *p_pkt);
inline void bta_ftc_cback(tBTA_FTC_EVT evt, tBTA_FTC *p_data) {
  if (bta_ftc_cb.p_cback != nullptr) bta_ftc_cb.p_cback(evt, p_data);
}
inline void bta_ftc_free_pkt(BT_HDR *&p) {
  if (p != nullptr) GKI_freebuf(p);
  p = nullptr;
}

// Actions, in the table's order.
void bta_ftc_init_open(BT_HDR *p_msg);
void bta_ftc_start_client(BT_HDR *p_msg);
void bta_ftc_stop_client(BT_HDR *p_msg);
void bta_ftc_init_getfile(BT_HDR *p_msg);
void bta_ftc_init_putfile(BT_HDR *p_msg);
void bta_ftc_listdir(BT_HDR *p_msg);
void bta_ftc_chdir(BT_HDR *p_msg);
void bta_ftc_mkdir(BT_HDR *p_msg);
void bta_ftc_remove(BT_HDR *p_msg);
void bta_ftc_send_authrsp(BT_HDR *p_msg);
void bta_ftc_ci_write(BT_HDR *p_msg);
void bta_ftc_ci_read(BT_HDR *p_msg);
void bta_ftc_ci_open(BT_HDR *p_msg);
void bta_ftc_obx_conn_rsp(BT_HDR *p_msg);
void bta_ftc_close(BT_HDR *p_msg);
void bta_ftc_open_fail(BT_HDR *p_msg);
void bta_ftc_obx_abort_rsp(BT_HDR *p_msg);
void bta_ftc_obx_password(BT_HDR *p_msg);
void bta_ftc_obx_timeout(BT_HDR *p_msg);
void bta_ftc_obx_put_rsp(BT_HDR *p_msg);
void bta_ftc_obx_get_rsp(BT_HDR *p_msg);
void bta_ftc_obx_setpath_rsp(BT_HDR *p_msg);
void bta_ftc_trans_cmpl(BT_HDR *p_msg);
void bta_ftc_free_db(BT_HDR *p_msg);
void bta_ftc_ignore_obx(BT_HDR *p_msg);
void bta_ftc_find_service(BT_HDR *p_msg);
void bta_ftc_initialize(BT_HDR *p_msg);
void bta_ftc_close_complete(BT_HDR *p_msg);
void bta_ftc_bic_put(BT_HDR *p_msg);
void bta_ftc_bic_abort(BT_HDR *p_msg);
void bta_ftc_set_disable(BT_HDR *p_msg);
void bta_ftc_abort(BT_HDR *p_msg);
void bta_ftc_rsp_timeout(BT_HDR *p_msg);
// The listing of "." a file-transfer connection asks for by itself (configuration).
void bta_ftc_auto_list(void);

// ---- The imaging path: hook table slots and the imaging client's user callback.
constexpr UINT8 BTA_FTC_BIC_NONE = 3;
typedef void (*tBTA_FTC_BI_ACT)(BT_HDR *p_msg);
enum : UINT8 {
  BTA_FTC_BI_REG = 0,
  BTA_FTC_BI_DEREG,
  BTA_FTC_BI_AUTHRSP,
  BTA_FTC_BI_FREEXML,
  BTA_FTC_BI_PUT,
  BTA_FTC_BI_ABORT,
  BTA_FTC_BI_NUM
};
struct tBTA_FTC_BI_ACTION {
  tBTA_FTC_BI_ACT act[BTA_FTC_BI_NUM];
};
extern const tBTA_FTC_BI_ACTION bta_ftc_bi_action;
// The configuration's imaging hook, null when imaging is not built in.
void bta_ftc_bi_call(UINT8 slot, BT_HDR *p_msg);
inline bool bta_ftc_bi_built(void) { return p_bta_ft_cfg->p_bi_action != nullptr; }
void bta_ftc_bic_cback(UINT8 event, tBTA_BIC *p_data);
// The file-transfer configuration with the imaging hooks (on) or the built-in one (off).
void bta_ftc_use_bi_hooks(bool on);

// ---- Seam: the client's calls into the core stack, SDP and the OBEX client. Production
// runs the defaults; a test installs its own table at run time (null restores them).
struct tBTA_FTC_OPS {
  BOOLEAN (*set_security)(BOOLEAN is_originator, const char *p_name, UINT8 service_id, UINT16 sec_level,
                          UINT16 psm, UINT32 mx_proto_id, UINT32 mx_chan_id);
  BOOLEAN (*sdp_search)(const BD_ADDR bd_addr, tSDP_DISCOVERY_DB *p_db, tSDP_DISC_CMPL_CB *p_cb);
  tOBX_STATUS (*connect_req)(const BD_ADDR bd_addr, UINT8 scn, UINT16 mtu, tOBX_CL_CBACK *p_cback,
                             tOBX_HANDLE *p_handle, BT_HDR *p_pkt);
  tOBX_STATUS (*put_req)(tOBX_HANDLE handle, BOOLEAN final, BT_HDR *p_pkt);
  tOBX_STATUS (*get_req)(tOBX_HANDLE handle, BOOLEAN final, BT_HDR *p_pkt);
  tOBX_STATUS (*setpath_req)(tOBX_HANDLE handle, UINT8 flags, BT_HDR *p_pkt);
  tOBX_STATUS (*abort_req)(tOBX_HANDLE handle, BT_HDR *p_pkt);
  tOBX_STATUS (*disconnect_req)(tOBX_HANDLE handle, BT_HDR *p_pkt);
  tOBX_STATUS (*auth_rsp)(tOBX_HANDLE handle, const UINT8 *p_password, UINT8 password_len, const UINT8 *p_userid,
                          UINT8 userid_len, BOOLEAN authenticate);
};
extern const tBTA_FTC_OPS bta_ftc_default_ops;
void bta_ftc_set_ops(const tBTA_FTC_OPS *p_ops);
const tBTA_FTC_OPS &bta_ftc_ops(void);
