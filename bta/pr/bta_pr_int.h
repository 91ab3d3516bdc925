// The printing client's messages, control block, state machine, BPP sub-module and seam.
#pragma once
#include <string>

#include "bpp_api.h"
#include "bta_bic_api.h"
#include "bta_fs_api.h"
#include "bta_pr_api.h"
#include "bta_sys.h"
#include "obx_api.h"
#include "sdp_api.h"

// The module id is the high byte of its events: 12 is 0x0C, so they start at 0x0C00.
constexpr UINT8 BTA_ID_PR = 12;

// Order matters here. The events up to BTA_PR_BP_INACTIVE_EVT have offsets 0x00 to 0x14 and belong
// to the state machine, so an event inserted among them shifts the later ones and needs a matching
// change to the state table and to BTA_PR_NUM_SM_EVT. New events outside the state machine go at
// the end.
enum : UINT16 {
  BTA_PR_API_DISABLE_EVT = BTA_SYS_EVT_START(BTA_ID_PR),  // 0x0C00
  BTA_PR_API_CLOSE_EVT,
  BTA_PR_API_GETCAPS_EVT,
  BTA_PR_API_PRINT_EVT,
  BTA_PR_API_AUTHRSP_EVT,
  BTA_PR_SDP_OK_EVT,  // 0x0C05
  BTA_PR_SDP_NEXT_EVT,
  BTA_PR_SDP_FAIL_EVT,
  BTA_PR_CI_READ_EVT,
  BTA_PR_CI_OPEN_EVT,
  BTA_PR_OBX_CONN_RSP_EVT,  // 0x0C0A
  BTA_PR_OBX_ABORT_RSP_EVT,
  BTA_PR_OBX_TOUT_EVT,
  BTA_PR_OBX_PASSWORD_EVT,
  BTA_PR_OBX_CLOSE_EVT,
  BTA_PR_OBX_PUT_RSP_EVT,  // 0x0C0F
  BTA_PR_OBX_CMPL_EVT,
  BTA_PR_CLOSE_CMPL_EVT,
  BTA_PR_DISABLE_CMPL_EVT,
  BTA_PR_BP_ACTIVE_EVT,
  BTA_PR_BP_INACTIVE_EVT,  // 0x0C14
  BTA_PR_API_ENABLE_EVT,   // 0x0C15
  BTA_PR_BP_CANCEL_STATUS_EVT,
  BTA_PR_BP_CI_READ_EVT,
  BTA_PR_BP_CI_OPEN_EVT,
  BTA_PR_BP_REF_OBJ_RSP_EVT,
  BTA_PR_BP_TIMER_EVT,  // 0x0C1A
  // A partial-image answer has its own event (its layout is not a print request's).
  BTA_PR_API_PARTIAL_IMAGE_EVT,
};
// Equals the offset of BTA_PR_API_ENABLE_EVT, and so the number of events before it: 0x00 to 0x14
// makes 21.
constexpr UINT8 BTA_PR_NUM_SM_EVT = 0x15;

// A message run in place without a body (a "no message" internal event).
constexpr UINT16 BTA_PR_NO_BODY = 1;

struct tBTA_PR_API_ENABLE {
  tBTA_PR_CBACK *p_cback;
  UINT8 sec_mask;
  UINT8 app_id;
};
struct tBTA_PR_API_GETCAPS {
  BD_ADDR bd_addr;
  UINT32 services;
};
constexpr int BTA_PR_MIME_MAX = 59;
// One block carries the whole print request. The three pointers refer to the path, image and job
// members of the same message, so they are valid only as long as it is. path must stay last,
// because the allocation is extended past the struct to hold the full text.
struct tBTA_PR_API_PRINT {
  BD_ADDR bd_addr;
  const char *p_path;
  tBTA_PR_FORMAT format;
  UINT32 services;
  char mime_type[BTA_PR_MIME_MAX + 1];
  const tBTA_PR_IMAGE_PARMS *p_image;
  const tBTA_PR_BP_PARAMS *p_job;
  tBTA_PR_IMAGE_PARMS image;
  tBTA_PR_BP_PARAMS job;
  char path[1];  // max path + 1
};
// Answers both a partial-image and a referenced-object request; the event code tells which. As in
// the print message, p_path refers to the path member, which has to stay last.
struct tBTA_PR_API_PATH_RSP {
  const char *p_path;  // null: not found
  char path[1];
};
constexpr int BTA_PR_PWD_MAX = 16;
constexpr int BTA_PR_UID_MAX = 30;
// Neither text is NUL-terminated, and each may fill its array. Readers must go by the lengths, as
// bi_auth_rsp does.
struct tBTA_PR_API_AUTHRSP {
  char password[BTA_PR_PWD_MAX];
  UINT8 password_len;
  char userid[BTA_PR_UID_MAX];
  UINT8 userid_len;
};
// What a service search found, in the same fields as tBTA_PR_FOUND but with a status in place of
// the service id. bi_register takes the imaging features from it.
struct tBTA_PR_SDP_RESULT {
  UINT16 status;
  UINT8 scn;
  UINT32 formats;
  UINT16 bi_features;
  UINT8 char_rep[16];
  UINT8 sts_scn;
  UINT8 color;
  UINT8 enhanced;
  tBTA_PR_1284_ID id_1284;
};
// Holds the same five values that bta_pr_obx_cback receives, in the form of a message body.
struct tBTA_PR_OBX_EVT {
  tOBX_HANDLE handle;
  tOBX_EVT_PARAM param;
  BT_HDR *p_pkt;
  tOBX_EVENT obx_event;
  UINT8 rsp_code;
};

enum : UINT8 { BTA_PR_IDLE_ST = 0, BTA_PR_W4_CONN_ST, BTA_PR_CONN_ST, BTA_PR_CLOSING_ST };
// BTA_PR_OP_NONE means that no request is running. on_close checks for it, so that a late channel
// close doesn't complete a request that isn't there.
enum : UINT8 { BTA_PR_OP_NONE = 0, BTA_PR_OP_GETCAPS = 1, BTA_PR_OP_PRINT = 2 };
enum : UINT8 { BTA_PR_IMG_JPEG = 0, BTA_PR_IMG_GIF = 1, BTA_PR_IMG_UNKNOWN = 2 };
// One above the highest usable handle, 2. The registration event therefore refuses any value from
// here up, not just this one.
constexpr UINT8 BTA_PR_BIC_NONE = 3;

constexpr UINT16 BTA_PR_MTU = 8080;
constexpr UINT16 BTA_PR_PUT_LEN = 8106;
constexpr UINT16 BTA_PR_DISC_SIZE = 1712;
constexpr UINT8 BTA_PR_SEC_SERVICE_ID = 6;
// Size of both svc[] and found[]. Code that indexes found[] by num_found checks the count against
// it first.
constexpr int BTA_PR_MAX_SVC = 4;
constexpr int BTA_PR_VERS_LEN = 6;

struct tBTA_PR_SVC {
  UINT8 id;
  UINT16 uuid;
};
// One service found on the printer. For imaging, bi_register fills in bi_features of the newest
// entry, and last_features reads it when the kind of connection is chosen.
struct tBTA_PR_FOUND {
  UINT8 id;
  UINT8 scn;
  UINT32 formats;
  UINT16 bi_features;
  UINT8 char_rep[16];
  UINT8 sts_scn;
  UINT8 color;
  UINT8 enhanced;
  tBTA_PR_1284_ID id_1284;
};

// The BPP sub-block.
enum : UINT16 {
  BTA_BP_REQ_NONE = 0,
  BTA_BP_REQ_DOC = 5,
  BTA_BP_REQ_PR_ATTR = 7,
  BTA_BP_REQ_CREATE_JOB = 8,
  BTA_BP_REQ_JOB_ATTR = 9,
  BTA_BP_REQ_CANCEL = 10,
};
// State of one BPP request, shared by the sender's callback and the job functions. Its result
// reaches the application by way of status in the main control block, once the last channel has
// closed.
struct tBTA_PR_BP_CB {
  tBTA_PR_BP_ATTR *p_attr;
  tBPP_PR_ATTR *p_bpp_attr;
  tGKI_TIMER_ENTRY timer;
  UINT32 job_id;
  UINT16 fs_evt;  // the answer code the sender's last open or read call-out carried
  // Set while a document is under way. If it is still set at the last close, the print is reported
  // as failed.
  UINT8 doc_active;
  UINT8 job_events;
  UINT8 use_ref_obj;
  UINT8 cancel_pending;
  // True once a challenge has been passed to the application; the next challenge then ends the
  // print with BTA_PR_UNAUTH.
  UINT8 auth_once;
  // Outcome kept until the channels are closed: 0 is success, and each new connection resets it to
  // 0.
  UINT8 result;
  // Raised when a channel connects and lowered when one closes. The request completes when it is
  // back at 0.
  UINT8 num_chnl;
  // The BTA_BP_REQ_ value awaiting an answer, or BTA_BP_REQ_NONE. A sender failure ends the
  // request only while this is set, so it must be set before the request is made and cleared when
  // it is answered.
  UINT16 pending;
  // Bytes of the current document sent on the job channel, set back to 0 when they reach its
  // total.
  UINT32 bytes_sent;
};

// The client has a single control block, bta_pr_cb, and so a single request at a time. The
// callbacks from the imaging client and the BPP sender reach it directly, without being given a
// pointer.
struct tBTA_PR_CB {
  UINT8 operation;
  tBTA_PR_CBACK *p_cback;
  // Imaging reads the path again after the connection opens and when the printer wants a
  // thumbnail, so it must stay valid until the request is closed.
  char *p_path;
  tSDP_DISCOVERY_DB *p_db;
  // Either null or a GKI buffer owned by this block, which the imaging close event frees and
  // clears.
  tBTA_PR_IMAGE_PARMS *p_image;
  tBTA_PR_BP_PARAMS job;
  BT_HDR *p_obx;
  UINT8 *p_start;
  UINT16 offset;
  UINT16 bytes_left;
  int fd;
  UINT32 file_size;
  UINT32 left;
  tBTA_PR_SVC svc[BTA_PR_MAX_SVC];
  UINT8 svc_size;
  // Index of the service in use. Another one is left while svc_idx + 1 is below svc_size: with a
  // size of 2 that holds at index 0 and not at 1.
  UINT8 svc_idx;
  BD_ADDR found_addr;
  tBTA_PR_FOUND found[BTA_PR_MAX_SVC];
  // A count, not an index: the newest entry is found[num_found - 1], so 0 must be ruled out before
  // using it.
  UINT8 num_found;
  char jpeg_vers[BTA_PR_VERS_LEN + 1];  // one byte beyond six for the terminator
  char gif_vers[BTA_PR_VERS_LEN + 1];
  tOBX_HANDLE obx_handle;
  BD_ADDR bd_addr;
  UINT8 sec_mask;
  UINT8 state;
  UINT8 format;
  UINT8 image_type;
  UINT8 app_id;
  // Reported when the request closes. Code that ends a request has to set it before running
  // BTA_PR_CLOSE_CMPL_EVT.
  UINT8 status;
  UINT8 fop_pending;
  UINT8 put_pending;
  UINT8 xhtml_xml;
  UINT8 first_checked;
  UINT8 disabling;
  UINT8 enabled;
  UINT8 scn;
  // BTA_PR_BIC_NONE when not registered. Every deregistration sets it back to that.
  UINT8 bic_handle;
  UINT8 bis_handle;
  // Owned here from the capabilities event until bi_freexmldata gives it back to the imaging
  // client; a second object replaces the first only after that release.
  void *p_bi_caps;
  UINT8 job_given;
  char *p_mime;
  tBTA_PR_BP_CB bp;
  // Beyond the design's fields:
  UINT8 abort_sent;  // an OBEX Abort is out after a failed read; its answer disconnects
};
extern tBTA_PR_CB bta_pr_cb;

// Imaging hook table (null in a build without the imaging client).
typedef void (*tBTA_PR_BI_ACT)(tBTA_PR_CB *p_cb, BT_HDR *p_msg);
// Positions in bta_pr_bi_action. A new hook needs an entry at the same place in that table, and
// the size assertion beside the table has to name the last enumerator.
enum : UINT8 { BTA_PR_BI_SND_PART = 0, BTA_PR_BI_DEREG, BTA_PR_BI_REG, BTA_PR_BI_FREE_XML, BTA_PR_BI_AUTH_RSP };
// Imaging counts as usable only when bi_enabled is set and the hook table is present, so call
// bta_pr_bi_usable before using a hook.
struct tBTA_PR_CFG {
  const tBTA_PR_BI_ACT *p_bi_action;
  UINT8 bi_enabled;
};
extern const tBTA_PR_CFG bta_pr_cfg;
extern const tBTA_PR_BI_ACT bta_pr_bi_action[];
// The imaging client's user callback, and the referenced-object server's.
void bta_pr_bic_cback(UINT8 event, tBTA_BIC *p_data);
void bta_pr_bis_cback(UINT8 event, void *p_data);
// Must never be null, because bta_pr_bi_usable reads through it without a check.
extern const tBTA_PR_CFG *p_bta_pr_cfg;
// The imaging path is usable: enabled and its hooks are built.
bool bta_pr_bi_usable(void);

BOOLEAN bta_pr_hdl_event(BT_HDR *p_msg);
void bta_pr_sm_execute(tBTA_PR_CB *p_cb, UINT16 event, BT_HDR *p_msg);
// The table's cell for a state and event index: "a + b" (empty for none) and the next
// state (0xFF outside the table).
UINT8 bta_pr_sm_cell(UINT8 state, UINT8 idx, std::string *p_actions);
const char *bta_pr_state_name(UINT8 state);
const char *bta_pr_evt_name(UINT16 event);
void bta_pr_obx_cback(tOBX_HANDLE handle, tOBX_EVENT event, UINT8 rsp_code, tOBX_EVT_PARAM param, BT_HDR *p_pkt);
void bta_pr_sdp_cback(UINT16 status);
UINT8 bta_pr_convert_obx_to_pr_status(UINT8 obx_rsp);
// Runs an internal event through the state machine at once without a body.
void bta_pr_run(UINT16 event);
// p_data is built on the caller's stack in the callbacks shown here, so the application must copy
// what it wants to keep.
void bta_pr_callback(tBTA_PR_EVT event, tBTA_PR *p_data);

// Actions.
void bta_pr_start_client(tBTA_PR_CB *p_cb, BT_HDR *p_msg);
void bta_pr_stop_client(tBTA_PR_CB *p_cb, BT_HDR *p_msg);
void bta_pr_init_getcaps(tBTA_PR_CB *p_cb, BT_HDR *p_msg);
void bta_pr_init_print(tBTA_PR_CB *p_cb, BT_HDR *p_msg);
void bta_pr_send_authrsp(tBTA_PR_CB *p_cb, BT_HDR *p_msg);
void bta_pr_sdp_next(tBTA_PR_CB *p_cb, BT_HDR *p_msg);
void bta_pr_ci_read(tBTA_PR_CB *p_cb, BT_HDR *p_msg);
void bta_pr_ci_open(tBTA_PR_CB *p_cb, BT_HDR *p_msg);
void bta_pr_obx_conn_rsp(tBTA_PR_CB *p_cb, BT_HDR *p_msg);
void bta_pr_close(tBTA_PR_CB *p_cb, BT_HDR *p_msg);
void bta_pr_obx_abort_rsp(tBTA_PR_CB *p_cb, BT_HDR *p_msg);
void bta_pr_obx_password(tBTA_PR_CB *p_cb, BT_HDR *p_msg);
void bta_pr_obx_timeout(tBTA_PR_CB *p_cb, BT_HDR *p_msg);
void bta_pr_obx_put_rsp(tBTA_PR_CB *p_cb, BT_HDR *p_msg);
void bta_pr_trans_cmpl(tBTA_PR_CB *p_cb, BT_HDR *p_msg);
void bta_pr_free_db(tBTA_PR_CB *p_cb, BT_HDR *p_msg);
void bta_pr_ignore_obx(tBTA_PR_CB *p_cb, BT_HDR *p_msg);
// Can be called with a null message: on_close does so when a capabilities request moves on to its
// next service.
void bta_pr_find_service(tBTA_PR_CB *p_cb, BT_HDR *p_msg);
void bta_pr_initialize(tBTA_PR_CB *p_cb, BT_HDR *p_msg);
void bta_pr_send_part(tBTA_PR_CB *p_cb, BT_HDR *p_msg);
void bta_pr_close_complete(tBTA_PR_CB *p_cb, BT_HDR *p_msg);
void bta_pr_set_disable(tBTA_PR_CB *p_cb, BT_HDR *p_msg);

// Discovery and document types.
void bta_pr_parse_1284_str(tBTA_PR_1284_ID *p_rec, const UINT8 *p_value, UINT16 attr_len);
UINT32 bta_pr_get_xhtml_doc_fmts(char *p_text, UINT16 len);
UINT32 bta_pr_get_opp_doc_fmts(const tSDP_DISC_ATTR *p_first);
BOOLEAN bta_pr_service_already_found(tBTA_PR_CB *p_cb, UINT8 service_id, UINT8 *p_idx);
const char *bta_pr_get_type(tBTA_PR_CB *p_cb, bool bpp_job);
BOOLEAN bta_pr_chk_fmt_vers(tBTA_PR_CB *p_cb, const UINT8 *p_data, UINT16 len);
UINT8 bta_pr_image_type(const char *p_path);
void bta_pr_report_caps(tBTA_PR_CB *p_cb);
void bta_pr_add_svc(tBTA_PR_CB *p_cb, UINT8 id);

// The BPP sub-module.
void bta_bp_handle_evt(tBTA_PR_CB *p_cb, BT_HDR *p_msg);
// Takes the security mask as an argument, and uses this value rather than the one in the control
// block.
void bta_bp_start_sender(tBTA_PR_CB *p_cb, UINT8 sec_mask);
void bta_pr_bpc_cback(UINT8 handle, UINT8 chnl, UINT8 event, void *p_data);
void bta_bp_cancel_job(tBTA_PR_CB *p_cb);
void bta_bp_auth_rsp(tBTA_PR_CB *p_cb, const tBTA_PR_API_AUTHRSP *p_rsp);
void bta_bp_create_job(tBTA_PR_CB *p_cb);
void bta_bp_create_job_rsp(tBTA_PR_CB *p_cb, const tBPP_JOB_RSP *p_rsp);
void bta_bp_doc_complete(tBTA_PR_CB *p_cb, UINT8 status);
void bta_bp_proc_get_event(tBTA_PR_CB *p_cb, const tBPP_EVENT_RSP *p_rsp);
void bta_bp_job_attr_rsp(tBTA_PR_CB *p_cb, const tBPP_JOB_ATTR_RSP *p_rsp);
void bta_bp_get_pr_attr_rsp(tBTA_PR_CB *p_cb, tBPP_PR_ATTR *p_attr);
void bta_bp_cancel_status(tBTA_PR_CB *p_cb);
void bta_bp_timeout(tBTA_PR_CB *p_cb);
void bta_bp_free(tBTA_PR_CB *p_cb);
const char *bta_bp_get_header(tBTA_PR_CB *p_cb);
// The sender's file call-outs.
void bta_bp_open(const char *p_path, int oflags, UINT32 size, UINT16 evt, UINT8 app_id);
UINT8 bta_bp_close(int fd, UINT8 app_id);
// evt is the code the sender expects back with the answer. It has to be kept in bp.fs_evt, because
// the file system's completion message is answered with that field.
void bta_bp_read(int fd, UINT8 *p_buf, UINT16 len, UINT16 evt, UINT8 app_id);
void bta_bp_seek(int fd, INT32 offset, INT16 origin, UINT8 app_id);

// ---- Seam: the client's calls into the core stack, SDP, OBEX and the BPP sender.
// Production runs the defaults; a test installs its own table at run time (null restores).
struct tBTA_PR_OPS {
  BOOLEAN (*set_security)(BOOLEAN is_originator, const char *p_name, UINT8 service_id, UINT16 sec_level,
                          UINT16 psm, UINT32 mx_proto_id, UINT32 mx_chan_id);
  BOOLEAN (*sdp_init_db)(tSDP_DISCOVERY_DB *p_db, UINT32 len, UINT16 num_uuid, const tSDP_UUID *p_uuid_list,
                         UINT16 num_attr, const UINT16 *p_attr_list);
  BOOLEAN (*sdp_search)(const BD_ADDR bd_addr, tSDP_DISCOVERY_DB *p_db, tSDP_DISC_CMPL_CB *p_cb);
  tSDP_DISC_REC *(*find_service_in_db)(tSDP_DISCOVERY_DB *p_db, UINT16 uuid, tSDP_DISC_REC *p_start);
  BOOLEAN (*find_protocol_elem)(tSDP_DISC_REC *p_rec, UINT16 layer_uuid, tSDP_PROTOCOL_ELEM *p_elem);
  BOOLEAN (*find_add_proto_elem)(tSDP_DISC_REC *p_rec, UINT16 layer_uuid, tSDP_PROTOCOL_ELEM *p_elem);
  tSDP_DISC_ATTR *(*find_attribute)(tSDP_DISC_REC *p_rec, UINT16 attr_id);
  tOBX_STATUS (*connect_req)(const BD_ADDR bd_addr, UINT8 scn, UINT16 mtu, tOBX_CL_CBACK *p_cback,
                             tOBX_HANDLE *p_handle, BT_HDR *p_pkt);
  tOBX_STATUS (*put_req)(tOBX_HANDLE handle, BOOLEAN final, BT_HDR *p_pkt);
  tOBX_STATUS (*abort_req)(tOBX_HANDLE handle, BT_HDR *p_pkt);
  tOBX_STATUS (*disconnect_req)(tOBX_HANDLE handle, BT_HDR *p_pkt);
  tOBX_STATUS (*auth_response)(tOBX_HANDLE handle, const UINT8 *p_password, UINT8 password_len,
                               const UINT8 *p_userid, UINT8 userid_len, BOOLEAN authenticate);
  // Returns no status: failure to start is reported later through the callback given in p_start.
  void (*bpp_start_sender)(const tBPP_SND_START *p_start);
  void (*bpp_stop_sender)(void);
  void (*bpp_conn_status)(void);
  void (*bpp_disc_status)(void);
  tBPP_STATUS (*bpp_get_pr_attrs)(UINT32 attr_mask, UINT8 chnl);
  tBPP_STATUS (*bpp_create_job)(const tBPP_JOB_PARAMS *p_params, bool precise);
  tBPP_STATUS (*bpp_send_doc)(UINT32 job_id, const char *p_file_name, const char *p_mime_type, UINT8 ref_obj);
  tBPP_STATUS (*bpp_get_event)(UINT32 job_id);
  tBPP_STATUS (*bpp_abort_doc)(UINT32 job_id, UINT8 chnl);
  tBPP_STATUS (*bpp_auth_rsp)(const tBPP_AUTH_RSP *p_rsp);
  tBPP_STATUS (*bpp_free_attr)(void *p_mem, UINT8 chnl);
  tBPP_STATUS (*bpp_ref_obj_rsp)(const char *p_path);
  // event must be the code from the matching open or read call-out, which bta_bp_handle_evt
  // supplies from bp.fs_evt.
  void (*goep_open_rsp)(int fd, UINT16 status, UINT32 file_size, UINT16 event);
  void (*goep_read_rsp)(int fd, UINT16 status, UINT16 bytes_read, UINT16 event);
};
extern const tBTA_PR_OPS bta_pr_default_ops;
void bta_pr_set_ops(const tBTA_PR_OPS *p_ops);
// Call this for each use instead of keeping the reference, or a table installed later will be
// missed.
const tBTA_PR_OPS &bta_pr_ops(void);
