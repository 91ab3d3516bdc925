// The printing channels: messages to the BTU task, the client and server blocks, their
// state machines and the control blocks of the sender and the printer.
#pragma once
#include "bpp_api.h"
#include "btu.h"
#include "goep_api.h"
#include "obx_api.h"
#include "sdp_api.h"

// ---- Messages ------------------------------------------------------------------------------
constexpr UINT16 BPP_MAX_NAME = 255;
static_assert(BT_MSG_BPP_SENDER == 0x6200 && BT_MSG_BPP_PRINTER == 0x6100);
enum : UINT16 {
  BPP_SND_MSG_CI_OPEN = 0x6201,
  BPP_SND_MSG_CI_READ,
  BPP_SND_MSG_CI_WRITE,
  BPP_SND_MSG_OBX_CONN_RSP,
  BPP_SND_MSG_OBX_PASSWORD,
  BPP_SND_MSG_OBX_CLOSE,
  BPP_SND_MSG_OBX_EVT,
  BPP_SND_MSG_CLOSE_CMPL,
  BPP_SND_MSG_API_START,
  BPP_SND_MSG_API_STOP,
  BPP_SND_MSG_API_AUTH_RSP,
  BPP_SND_MSG_API_PUT,
  BPP_SND_MSG_API_GET_ = 0x620D,
  BPP_SND_MSG_API_ABORT,
  BPP_SND_MSG_SDP_RESULT,
  BPP_SND_MSG_SND_ABORT,
  BPP_SND_MSG_API_FREE_ATTR,
  BPP_SND_MSG_LAST = BPP_SND_MSG_API_FREE_ATTR,
};
enum : UINT16 {
  BPP_PR_MSG_CI_OPEN = 0x6101,
  BPP_PR_MSG_CI_READ,
  BPP_PR_MSG_CI_WRITE,
  BPP_PR_MSG_OBX_CONN_REQ,
  BPP_PR_MSG_OBX_PASSWORD,
  BPP_PR_MSG_OBX_CLOSE,
  BPP_PR_MSG_OBX_EVT,
  BPP_PR_MSG_CLOSE_CMPL,
  BPP_PR_MSG_API_START,
  BPP_PR_MSG_API_STOP,
  BPP_PR_MSG_API_PASSWORD,
  BPP_PR_MSG_API_GET_RSP_ = 0x610C,
  BPP_PR_MSG_API_PUT_RSP,
  BPP_PR_MSG_LAST = BPP_PR_MSG_API_PUT_RSP,
};
static_assert(BPP_SND_MSG_API_GET_ == BPP_SND_MSG_API_GET && BPP_PR_MSG_API_GET_RSP_ == BPP_PR_MSG_API_GET_RSP);

// The answer event of a file call-out: the role base, the kind, the block.
constexpr UINT16 bpp_ci_event_id(UINT8 handle, UINT8 chnl) {
  return static_cast<UINT16>((handle & 7) << 3 | (chnl & 3) << 6);
}

struct tBPP_OBX_MSG {
  tBPP_MSG_HDR hdr;
  tOBX_HANDLE obx_handle;
  UINT8 obx_event;
  tOBX_EVT_PARAM param;
  BT_HDR *p_pkt;  // owned by the message until an action takes it
  UINT8 rsp_code;
};
struct tBPP_FS_MSG {
  tBPP_MSG_HDR hdr;
  tGOEP_FS_RSP_MSG rsp;
};
struct tBPP_SND_START_MSG {
  tBPP_MSG_HDR hdr;
  tBPP_SND_START start;
  UINT8 svc_type;  // service type of a search
};
constexpr UINT8 BPP_MAX_PWD = 64, BPP_MAX_UID = 64;
struct tBPP_AUTH_MSG {
  tBPP_MSG_HDR hdr;
  UINT8 pwd[BPP_MAX_PWD];
  UINT8 uid[BPP_MAX_UID];
  UINT8 pwd_len, uid_len;
};
struct tBPP_PUT_MSG {
  tBPP_MSG_HDR hdr;
  UINT32 job_id;
  UINT8 ref_obj;
  char *p_name;  // copied behind the message
  char *p_mime;
};
struct tBPP_SDP_MSG {
  tBPP_MSG_HDR hdr;
  UINT16 status;
  UINT8 scn;
};
struct tBPP_FREE_MSG {
  tBPP_MSG_HDR hdr;
  UINT32 flag;
};
struct tBPP_PR_START_MSG {
  tBPP_MSG_HDR hdr;
  UINT16 req;  // 0 start, 1 stop
  tBPP_PR_START start;
};
constexpr UINT8 BPP_PR_MAX_PWD = 16, BPP_PR_MAX_UID = 30;
struct tBPP_PR_PWD_MSG {
  tBPP_MSG_HDR hdr;
  UINT8 pwd[BPP_PR_MAX_PWD];
  UINT8 pwd_len;
  UINT8 uid[BPP_PR_MAX_UID];
  UINT8 uid_len;
};
// A printer's fetch on its referenced-object client (0x620D on channel 3).
struct tBPP_REF_GET_MSG {
  tBPP_MSG_HDR hdr;
  UINT32 offset;
  UINT32 count;
  UINT8 size_wanted;
  char local[BPP_MAX_NAME + 1];
  char obj_id[BPP_MAX_NAME + 1];
};
// The sender's answer to a referenced-object request (0x610C on channel 3).
struct tBPP_REF_RSP_MSG {
  tBPP_MSG_HDR hdr;
  char path[BPP_MAX_NAME + 1];  // empty: none
};
struct tBPP_PUT_RSP_MSG {
  tBPP_MSG_HDR hdr;
  UINT8 rsp_code;
  char name[BPP_MAX_NAME + 1];
};

// ---- Blocks ----------------------------------------------------------------------------------
constexpr UINT16 BPP_OBX_MTU = 8080;
enum : UINT8 { BPP_CL_FREE = 0, BPP_CL_IDLE, BPP_CL_W4_CONN, BPP_CL_CONN, BPP_CL_CLOSING };
enum : UINT8 { BPP_SR_NONE = 0, BPP_SR_LISTEN, BPP_SR_W4_CONN, BPP_SR_CONN, BPP_SR_CLOSING };
constexpr UINT8 BPP_OP_PUSH = 0x80;

// Client flags.
constexpr UINT8 BPP_CF_REQ = 0x01, BPP_CF_SENDING = 0x02, BPP_CF_ABORT = 0x10, BPP_CF_WAIT_GET = 0x20,
                BPP_CF_CI = 0x40, BPP_CF_STOP = 0x80;
// Server flags.
constexpr UINT8 BPP_SF_REQ = 0x01, BPP_SF_RSP = 0x02, BPP_SF_NO_TGT = 0x04, BPP_SF_EVT_OPEN = 0x04,
                BPP_SF_STOPPING = 0x08, BPP_SF_ABORT = 0x10, BPP_SF_LAST = 0x20, BPP_SF_CI = 0x40,
                BPP_SF_DISABLE = 0x80;

struct tBPP_PKT {
  BT_HDR *p_pkt;
  UINT8 *p_body;
  UINT16 len;
  UINT16 room;
  UINT8 final;
  UINT8 rsp_code;
};

struct tBPP_CL_CB {
  tSDP_DISCOVERY_DB *p_db;
  int fd;
  UINT32 file_size;
  char *p_obj_name;
  tOBX_HANDLE obx_handle;
  UINT8 chnl;
  UINT8 handle;
  UINT8 b_op;
  BD_ADDR peer_addr;
  UINT8 last_put_rsp;
  UINT8 state;
  UINT8 svc_type;
  UINT8 sec_mask;
  tBPP_SOAP_CB soap;
  tBPP_ISP_CB isp;
  tXML_MUL_STATE xml;
  bool isp_up;
  tBPP_PKT pkt;
  BT_HDR *p_get;  // a SOAP request not sent yet (it waits for a push's abort)
  UINT8 get_final;
  tBPP_GET_MSG kept;  // the request being written (the codec reads it again per packet)
  bool kept_up;
  UINT8 flags;
  const tBPP_FS_CBACKS *p_fs;
  tBPP_SND_CBACK *p_cback;
  const UINT8 *p_app_id;
};

struct tBPP_SR_CB {
  int fd;
  char *p_name;
  BD_ADDR peer_addr;
  tOBX_HANDLE obx_handle;
  UINT8 handle;
  UINT8 scn;
  UINT8 chnl;
  UINT8 state;
  UINT32 file_size;
  UINT32 offset;
  UINT32 count;
  tBPP_SOAP_CB soap;
  tBPP_ISP_CB isp;
  tXML_MUL_STATE xml;
  bool isp_up;
  tBPP_PKT pkt;
  tBPP_GET_MSG kept;  // the response being written
  bool kept_up;
  UINT8 flags;
  UINT8 put_rsp;  // the application's answer to a push
  UINT8 req_reported;  // the SOAP request in arrival has reached the application
  UINT8 rsp_waiting;   // its response waits for the request's last GET
  // An open GetEvent: the sender's GET waits for the next event, or the event for the GET.
  UINT8 evt_get_held;
  UINT8 evt_rsp_waiting;
  const tBPP_FS_CBACKS *p_fs;
  tBPP_PR_CBACK *p_cback;
  const UINT8 *p_app_id;
  UINT32 bytes_sent;
  UINT8 obj_connected;  // the referenced-object server had a printer connected
};

struct tBPP_SND_CB {
  tBPP_FS_CBACKS fs;
  tBPP_SND_CBACK *p_cback;
  tBPP_CL_CB job;
  tBPP_SR_CB obj_srv;
  tBPP_CL_CB sts;
  UINT8 obj_srv_runs;
  UINT8 size_wanted;
  UINT8 app_id;
  UINT16 sdp_uuid;
  UINT32 obj_sdp_handle;
};

struct tBPP_JOB_ENTRY {
  tBPP_SR_CB srv;
  tBPP_CL_CB obj_cl;
};

struct tBPP_PR_CB {
  tBPP_FS_CBACKS fs;
  tBPP_PR_CBACK *p_cback;
  tBPP_JOB_ENTRY jobs[BPP_MAX_JOBS];
  tBPP_SR_CB sts[BPP_MAX_JOBS];
  UINT8 sdp_slot[BPP_MAX_JOBS];
  UINT8 job_scn;
  UINT8 sts_scn;
  UINT16 sdp_uuid;
  UINT8 stop_mask;
  UINT8 num_started;
  UINT8 app_id;
  UINT8 trace_level;
  UINT8 started[BPP_MAX_JOBS];
};

extern tBPP_SND_CB bpp_snd_cb;
extern tBPP_PR_CB bpp_cb;

// Targets: u16 length (16), then the 128-bit UUID, indexed by channel - 1.
struct tBPP_TARGET {
  UINT16 len;
  UINT8 uuid[16];
};
extern const tBPP_TARGET bpp_target[3];
extern const UINT8 bpp_sec_service[3];
constexpr char BPP_SOAP_TYPE[] = "x-obex/bt-SOAP";
constexpr char BPP_REF_OBJ_TYPE[] = "x-obex/referencedobject";

// ---- State machines ------------------------------------------------------------------------
constexpr UINT8 BPP_CL_NUM_ACTIONS = 18;  // "no action"
struct tBPP_SM_CELL {
  UINT8 action;
  UINT8 next;
};
constexpr UINT8 BPP_CL_NUM_EVTS = 17;
constexpr UINT8 BPP_SR_NUM_EVTS = 13;
constexpr UINT8 BPP_SR_NO_ACTION = 15;
extern const tBPP_SM_CELL bpp_cl_st_tbl[4][BPP_CL_NUM_EVTS];
extern const tBPP_SM_CELL bpp_sr_st_tbl[4][BPP_SR_NUM_EVTS];
typedef void (*tBPP_CL_ACTION)(tBPP_CL_CB *p_cb, BT_HDR *p_msg);
typedef void (*tBPP_SR_ACTION)(tBPP_SR_CB *p_cb, BT_HDR *p_msg);
extern const tBPP_CL_ACTION bpp_cl_act_tbl[BPP_CL_NUM_ACTIONS];
extern const tBPP_SR_ACTION bpp_sr_job_act_tbl[15];
extern const tBPP_SR_ACTION bpp_sr_stat_act_tbl[15];
extern const tBPP_SR_ACTION bpp_sr_obj_act_tbl[15];

void bpp_cl_sm_execute(tBPP_CL_CB *p_cb, UINT16 event, BT_HDR *p_msg);
void bpp_sr_sm_execute(tBPP_SR_CB *p_cb, UINT16 event, BT_HDR *p_msg);
// Runs EVENT on the block with a message of its own (internal events).
void bpp_cl_sm_event(tBPP_CL_CB *p_cb, UINT16 event);
void bpp_sr_sm_event(tBPP_SR_CB *p_cb, UINT16 event);

void bpp_job_clt_start(tBPP_CL_CB *p_cb, BT_HDR *p_msg);
void bpp_sts_clt_start(tBPP_CL_CB *p_cb, BT_HDR *p_msg);
void bpp_start_printer(const tBPP_PR_START *p_start);
void bpp_stop_printer();
void bpp_start_object_chnl(BT_HDR *p_msg);
// A push that wants the referenced-object server: prepares its block and posts its start.
void bpp_request_object_chnl(void);
// Starts an OBEX server for a server block (target null: the block checks it itself).
tOBX_STATUS bpp_start_obx_server(tBPP_SR_CB *cb, const tBPP_TARGET *p_target, BOOLEAN auth, UINT8 scn);

void bpp_obx_cl_cback(tOBX_HANDLE handle, tOBX_EVENT event, UINT8 rsp_code, tOBX_EVT_PARAM param, BT_HDR *p_pkt);
void bpp_obx_sr_cback(tOBX_HANDLE handle, tOBX_EVENT event, tOBX_EVT_PARAM param, BT_HDR *p_pkt);
void bpp_pr_sdp_cback4(UINT16 status);

void bpp_free_pkt(tBPP_PKT *p);
// Releases the kept copy of a SOAP message and the attribute list it owns.
template <typename CB>
void bpp_release_kept(CB *cb) {
  if (cb->kept_up) bpp_free_attr_list(&cb->kept.list);
  cb->kept_up = false;
}
// Copies a SOAP message for the packets still to write; the copy takes over its attribute
// list and copies its media-size or margins text (the message goes when its handler returns).
void bpp_keep_msg(tBPP_GET_MSG *p_kept, tBPP_GET_MSG *p_msg);
void bpp_close_fd(int *p_fd, const tBPP_FS_CBACKS *p_fs, UINT8 app_id);
// True when the Type header of P_PKT is exactly TYPE (with or without its ending zero).
bool bpp_type_is(BT_HDR *p_pkt, const char *p_type);
// The job id of a push: the Application Parameters' tag-3 value of length 4, within the header.
bool bpp_read_job_id(BT_HDR *p_pkt, UINT32 *p_job_id);
// Posts a message of SIZE bytes with EVENT, channel and handle; null when no buffer was free.
void *bpp_msg_new(UINT16 size, UINT16 event, UINT8 chnl, UINT8 handle);

// Trace lines of type 0 error, 1 warning, 3 event, 4 debug, written when the level is above.
void bpp_trace(UINT8 type, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
#define BPP_ERROR(...) bpp_trace(0, __VA_ARGS__)
#define BPP_WARNING(...) bpp_trace(1, __VA_ARGS__)
#define BPP_EVENT(...) bpp_trace(3, __VA_ARGS__)
#define BPP_DEBUG(...) bpp_trace(4, __VA_ARGS__)

// ---- Neighbours ----------------------------------------------------------------------------------
// The OBEX, SDP and security calls of the channels; tests and fuzz targets swap them at run time.
struct tBPP_OPS {
  tOBX_STATUS (*start_server)(tOBX_StartParams *p_params, tOBX_HANDLE *p_handle);
  tOBX_STATUS (*stop_server)(tOBX_HANDLE handle);
  tOBX_STATUS (*connect_rsp)(tOBX_HANDLE handle, UINT8 rsp_code, BT_HDR *p_pkt);
  tOBX_STATUS (*disconnect_rsp)(tOBX_HANDLE handle, UINT8 rsp_code, BT_HDR *p_pkt);
  tOBX_STATUS (*put_rsp)(tOBX_HANDLE handle, UINT8 rsp_code, BT_HDR *p_pkt);
  tOBX_STATUS (*get_rsp)(tOBX_HANDLE handle, UINT8 rsp_code, BT_HDR *p_pkt);
  tOBX_STATUS (*abort_rsp)(tOBX_HANDLE handle, UINT8 rsp_code, BT_HDR *p_pkt);
  tOBX_STATUS (*password)(tOBX_HANDLE handle, const UINT8 *p_pwd, UINT8 pwd_len, const UINT8 *p_uid, UINT8 uid_len);
  tOBX_STATUS (*connect_req)(const BD_ADDR bd_addr, UINT8 scn, UINT16 mtu, tOBX_CL_CBACK *p_cback,
                             tOBX_HANDLE *p_handle, BT_HDR *p_pkt);
  tOBX_STATUS (*disconnect_req)(tOBX_HANDLE handle, BT_HDR *p_pkt);
  tOBX_STATUS (*put_req)(tOBX_HANDLE handle, BOOLEAN final, BT_HDR *p_pkt);
  tOBX_STATUS (*get_req)(tOBX_HANDLE handle, BOOLEAN final, BT_HDR *p_pkt);
  tOBX_STATUS (*abort_req)(tOBX_HANDLE handle, BT_HDR *p_pkt);
  tOBX_STATUS (*auth_response)(tOBX_HANDLE handle, const UINT8 *p_pwd, UINT8 pwd_len, const UINT8 *p_uid,
                               UINT8 uid_len, BOOLEAN authenticate);
  BOOLEAN (*sdp_search)(const BD_ADDR bd_addr, tSDP_DISCOVERY_DB *p_db, tSDP_DISC_CMPL_CB *p_cb);
  BOOLEAN (*set_security)(BOOLEAN is_originator, const char *p_name, UINT8 service_id, UINT8 sec_level, UINT8 scn);
};
extern const tBPP_OPS bpp_default_ops;
// Null restores the real neighbours.
void bpp_set_ops(const tBPP_OPS *p_ops);
const tBPP_OPS &bpp_ops();
