// The file-transfer server's messages, control block, state machine and its seam.
#pragma once
#include "bta_fs_api.h"
#include "bta_fs_ci.h"
#include "bta_fts_api.h"
#include "bta_sys.h"
#include "obx_api.h"

enum : UINT16 {
  BTA_FTS_API_DISABLE_EVT = BTA_SYS_EVT_START(BTA_ID_FTS),
  BTA_FTS_API_AUTHRSP_EVT,
  BTA_FTS_API_ACCESSRSP_EVT,
  BTA_FTS_API_CLOSE_EVT,
  BTA_FTS_CI_WRITE_EVT,
  BTA_FTS_CI_READ_EVT,
  BTA_FTS_CI_OPEN_EVT,
  // 0x0807 is BTA_FTS_CI_DIRENTRY_EVT, named by the call-ins (bta_fs_ci.h)
  BTA_FTS_OBX_CONN_EVT = BTA_FTS_CI_DIRENTRY_EVT + 1,
  BTA_FTS_OBX_DISC_EVT,
  BTA_FTS_OBX_ABORT_EVT,
  BTA_FTS_OBX_PASSWORD_EVT,
  BTA_FTS_OBX_CLOSE_EVT,
  BTA_FTS_OBX_PUT_EVT,
  BTA_FTS_OBX_GET_EVT,
  BTA_FTS_OBX_SETPATH_EVT,
  BTA_FTS_APPL_TOUT_EVT,
  BTA_FTS_DISC_ERR_EVT,
  BTA_FTS_GASP_ERR_EVT,
  BTA_FTS_CLOSE_CMPL_EVT,
  BTA_FTS_DISABLE_CMPL_EVT,
  BTA_FTS_API_ENABLE_EVT,
};
constexpr UINT8 BTA_FTS_NUM_SM_EVT = 0x15;  // 0x0800 to 0x0814 go through the table

// Message bodies behind the BT_HDR.
struct tBTA_FTS_API_ENABLE {
  tBTA_FTS_CBACK *p_cback;
  char servicename[BTA_FTS_SERVICE_NAME_LEN + 1];
  char *p_root_path;  // points at root_path
  UINT8 realm[BTA_FTS_REALM_LEN];
  UINT8 realm_len;
  UINT8 sec_mask;
  UINT8 app_id;
  UINT8 auth_enabled;
  char root_path[1];  // max_path_len + 1 bytes follow
};
struct tBTA_FTS_API_AUTHRSP {
  UINT8 password[BTA_FTS_PASSWORD_LEN];
  UINT8 key_len;
  UINT8 userid[BTA_FTS_USERID_LEN];
  UINT8 userid_len;
};
struct tBTA_FTS_API_ACCESSRSP {
  char *p_name;  // points at name
  tBTA_FT_OPER oper;
  tBTA_FT_ACCESS access;
  char name[1];  // max_path_len + 2 bytes follow: a longer name is seen, not cut
};
struct tBTA_FTS_OBX_EVT {
  tOBX_HANDLE handle;
  tOBX_EVT_PARAM param;
  BT_HDR *p_pkt;
  tOBX_EVENT obx_event;
  UINT8 rsp_code;
};

enum : UINT8 {
  BTA_FTS_IDLE_ST = 0,
  BTA_FTS_LISTEN_ST,
  BTA_FTS_W4_AUTH_ST,
  BTA_FTS_CONN_ST,
  BTA_FTS_CLOSING_ST,
};
// obx_oper
enum : UINT8 {
  FTS_OP_NONE = 0,
  FTS_OP_LISTING = 1,
  FTS_OP_GET_FILE = 2,
  FTS_OP_PUT_FILE = 3,
};

constexpr UINT16 BTA_FTS_MTU = 8080;
constexpr UINT16 BTA_FTS_SERVICE_UUID = 0x1106;
constexpr UINT16 BTA_FTS_PROFILE_VERSION = 0x0100;
constexpr UINT8 BTA_FTS_SEC_SERVICE_ID = 7;
constexpr UINT16 BTA_FTS_LINE_LEN = 1712;  // scratch buffer of one listing line
extern const UINT8 bta_fts_folder_browsing_uuid[16];

struct tBTA_FTS_CB {
  tBTA_FTS_CBACK *p_cback;
  char *p_name;  // max_file_len + 1: the Name header of the request in progress
  char *p_path;  // max_path_len + 1: the full path of the object in progress
  char *p_rootpath;
  char *p_workingfolder;  // behind p_rootpath in the same allocation
  BT_HDR *p_obx;
  UINT8 *p_start;
  UINT16 offset;
  UINT16 bytes_left;
  UINT8 final;
  tBTA_FS_DIRENTRY *p_dirent;  // its name buffer behind it
  UINT32 sdp_handle;
  UINT32 file_length;
  int fd;
  BD_ADDR bd_addr;
  tOBX_HANDLE obx_handle;
  UINT16 peer_mtu;
  UINT8 scn;
  UINT8 state;
  UINT8 obx_oper;
  UINT8 app_id;
  UINT8 auth_enabled;
  UINT8 cout_active;
  UINT8 acc_active;  // the tBTA_FT_OPER awaiting the answer, 0 none (so: folder listing never waits)
  UINT8 disable_pending;
  UINT8 pm_idle;
  // Beyond the design's fields:
  tOBX_HANDLE srv_handle;  // the OBEX server, for stopping it
  UINT8 acc_waiting;       // an access answer is awaited (acc_active 0 is a valid operation)
  UINT8 file_made;         // this put opened its file: only then is a partial file deleted
  UINT8 entry_kept;        // a listing entry that did not fit opens the next packet
  UINT8 aborting;          // an abort came while a call-out was outstanding: answered on its return
  UINT16 list_room;        // room for entry lines in an empty listing packet
};
extern tBTA_FTS_CB bta_fts_cb;

BOOLEAN bta_fts_hdl_event(BT_HDR *p_msg);
void bta_fts_sm_execute(BT_HDR *p_msg);
void bta_fts_obx_cback(tOBX_HANDLE handle, tOBX_EVENT event, tOBX_EVT_PARAM param, BT_HDR *p_pkt);
// Runs an internal event (close or disable complete) through the table.
void bta_fts_sm_internal(UINT16 event);

// Actions.
void bta_fts_enable(const tBTA_FTS_API_ENABLE *p_data);
void bta_fts_api_disable(BT_HDR *p_msg);
void bta_fts_api_authrsp(BT_HDR *p_msg);
void bta_fts_api_accessrsp(BT_HDR *p_msg);
void bta_fts_api_close(BT_HDR *p_msg);
void bta_fts_ci_write(BT_HDR *p_msg);
void bta_fts_ci_read(BT_HDR *p_msg);
void bta_fts_ci_open(BT_HDR *p_msg);
void bta_fts_ci_direntry(BT_HDR *p_msg);
void bta_fts_obx_connect(BT_HDR *p_msg);
void bta_fts_obx_disc(BT_HDR *p_msg);
void bta_fts_obx_close(BT_HDR *p_msg);
void bta_fts_obx_abort(BT_HDR *p_msg);
void bta_fts_obx_password(BT_HDR *p_msg);
void bta_fts_obx_put(BT_HDR *p_msg);
void bta_fts_obx_get(BT_HDR *p_msg);
void bta_fts_obx_setpath(BT_HDR *p_msg);
void bta_fts_appl_tout(BT_HDR *p_msg);
void bta_fts_conn_err_rsp(BT_HDR *p_msg);
void bta_fts_disc_err_rsp(BT_HDR *p_msg);
void bta_fts_gasp_err_rsp(BT_HDR *p_msg);
void bta_fts_close_complete(BT_HDR *p_msg);
void bta_fts_disable_cmpl(BT_HDR *p_msg);

// Frees a packet or buffer when set and clears the pointer.
inline void bta_fts_free_pkt(BT_HDR *&p) {
  if (p != nullptr) GKI_freebuf(p);
  p = nullptr;
}
inline void bta_fts_free_buf(char *&p) {
  if (p != nullptr) GKI_freebuf(p);
  p = nullptr;
}
inline void bta_fts_cback(tBTA_FTS_EVT evt, tBTA_FTS *p_data) {
  if (bta_fts_cb.p_cback != nullptr) bta_fts_cb.p_cback(evt, p_data);
}

// Operations (bta_fts_utils.cc).
void bta_fts_clean_getput(BOOLEAN is_aborted);
void bta_fts_clean_list(void);
// The code a file status gives for delete, remove folder and make folder.
UINT8 bta_fts_fs_to_obx(tBTA_FS_CO_STATUS status);
// A Name that may be joined to a folder: not starting with '/' or "..", no '/' in it.
BOOLEAN bta_fts_name_ok(const char *p_name);
// Writes the listing line of one entry (XML-escaped name) into p_buf of size len; the
// line's length, 0 for an entry left out ("." and ".."), -1 when it does not fit in len.
int bta_fts_fmt_entry(const tBTA_FS_DIRENTRY *p_entry, char *p_buf, size_t len);

// ---- Seam: the server's calls into the core stack and the OBEX server. Production runs
// the defaults; a test installs its own table at run time (null restores them).
struct tBTA_FTS_OPS {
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
  tOBX_STATUS (*setpath_rsp)(tOBX_HANDLE handle, UINT8 rsp_code, BT_HDR *p_pkt);
  tOBX_STATUS (*abort_rsp)(tOBX_HANDLE handle, UINT8 rsp_code, BT_HDR *p_pkt);
  tOBX_STATUS (*password)(tOBX_HANDLE handle, const UINT8 *p_password, UINT8 password_len, const UINT8 *p_userid,
                          UINT8 userid_len);
  UINT16 (*get_peer_addr)(tOBX_HANDLE handle, BD_ADDR bd_addr);
};
extern const tBTA_FTS_OPS bta_fts_default_ops;
void bta_fts_set_ops(const tBTA_FTS_OPS *p_ops);
const tBTA_FTS_OPS &bta_fts_ops(void);
