// The object push client's messages, control block, state machine and its seam.
#pragma once
#include <string>

#include "bta_fs_api.h"
#include "bta_opc_api.h"
#include "bta_sys.h"
#include "obx_api.h"
#include "sdp_api.h"

enum : UINT16 {
  BTA_OPC_API_ENABLE_EVT = BTA_SYS_EVT_START(BTA_ID_OPC),
  BTA_OPC_API_DISABLE_EVT,
  BTA_OPC_API_CLOSE_EVT,
  BTA_OPC_API_PUSH_EVT,
  BTA_OPC_API_PULL_EVT,
  BTA_OPC_API_EXCH_EVT,
  BTA_OPC_INT_CONN_EVT,
  BTA_OPC_SDP_OK_EVT,
  BTA_OPC_SDP_FAIL_EVT,
  BTA_OPC_CI_WRITE_EVT,
  BTA_OPC_CI_READ_EVT,
  BTA_OPC_CI_OPEN_EVT,
  BTA_OPC_OBX_CONN_RSP_EVT,
  BTA_OPC_OBX_PASSWORD_EVT,
  BTA_OPC_OBX_CLOSE_EVT,
  BTA_OPC_OBX_PUT_RSP_EVT,
  BTA_OPC_OBX_GET_RSP_EVT,
  BTA_OPC_OBX_CMPL_EVT,
  BTA_OPC_CLOSE_CMPL_EVT,
  BTA_OPC_DISABLE_CMPL_EVT,
};
constexpr UINT8 BTA_OPC_NUM_SM_EVT = 20;

// Message bodies behind the BT_HDR.
struct tBTA_OPC_API_ENABLE {
  tBTA_OPC_CBACK *p_cback;
  UINT8 sec_mask;
  UINT8 single_op;
  UINT8 option;  // ignored
  UINT8 app_id;
};
// Push, pull, exchange and connect: the peer first, then the texts (max path + 1 each).
struct tBTA_OPC_API_REQ {
  BD_ADDR bd_addr;
  tBTA_OP_FMT format;  // push
  char text[1];        // push: the file; pull: the folder; exchange: the file, then the folder
};
struct tBTA_OPC_SDP_OK {
  UINT8 scn;
  UINT16 version;
};
struct tBTA_OPC_OBX_EVT {
  tOBX_HANDLE handle;
  tOBX_EVT_PARAM param;
  BT_HDR *p_pkt;
  tOBX_EVENT obx_event;
  UINT8 rsp_code;
};
struct tBTA_OPC_CMPL {
  UINT8 has_code;  // 0: the transfer failed without a response code
  UINT8 rsp_code;
};

enum : UINT8 { BTA_OPC_DISABLED_ST = 0, BTA_OPC_IDLE_ST, BTA_OPC_W4_CONN_ST, BTA_OPC_CONN_ST, BTA_OPC_CLOSING_ST };
// obx_oper
enum : UINT8 { BTA_OPC_OPER_NONE = 0, BTA_OPC_OPER_GET = 1, BTA_OPC_OPER_PUT = 2 };
// to_do
constexpr UINT8 BTA_OPC_PUSH_MASK = 0x01;
constexpr UINT8 BTA_OPC_PULL_MASK = 0x02;
constexpr UINT8 BTA_OPC_CONN_MASK = 0x04;

constexpr UINT16 BTA_OPC_MTU = 8080;
constexpr UINT16 BTA_OPC_PUT_LEN = 8106;
constexpr UINT16 BTA_OPC_DISC_SIZE = 450;
constexpr UINT16 BTA_OPC_SERVICE_UUID = 0x1105;
constexpr UINT16 BTA_OPC_DEF_VERSION = 0x0100;
constexpr UINT8 BTA_OPC_SEC_SERVICE_ID = 6;
constexpr UINT8 BTA_OPC_INT_FAIL = 0x08;  // internal failure marker in place of a response code
constexpr char BTA_OPC_DEF_RCV_NAME[] = "opc_def_rcv.vcf";

struct tBTA_OPC_CB {
  tBTA_OPC_CBACK *p_cback;
  char *p_name;      // the object to push; for a pull the received object's name
  char *p_rcv_path;  // folder for a pulled card, inside the same allocation
  tSDP_DISCOVERY_DB *p_db;
  BT_HDR *p_obx;
  UINT8 *p_start;
  UINT16 offset;
  UINT16 bytes_left;
  UINT8 final;
  UINT8 last_rsp;
  int fd;
  UINT32 obj_size;
  tOBX_HANDLE obx_handle;
  UINT16 peer_mtu;
  BD_ADDR bd_addr;
  UINT8 single_op;
  UINT8 sec_mask;
  UINT8 state;
  UINT8 format;
  UINT8 obx_oper;
  UINT8 to_do;
  UINT8 app_id;
  UINT8 status;
  UINT8 exch_status;
  UINT8 first_get;
  UINT8 cout_active;
  UINT8 req_pending;
  UINT8 disable_pending;
  UINT8 sdp_pending;
  UINT8 pm_idle;
  // Beyond the design's fields:
  char *p_full;     // folder + '/' + name of a pulled card, inside the same allocation
  UINT8 scn;        // the peer's channel from the search
  UINT8 file_made;  // a get opened its file: only then is a partial file deleted
};
extern tBTA_OPC_CB bta_opc_cb;

BOOLEAN bta_opc_hdl_event(BT_HDR *p_msg);
void bta_opc_sm_execute(BT_HDR *p_msg);
// The table's cell for a state and event index: its actions ("a + b", empty for none) and
// the next state (0xFF outside the table), for checking the table against the design.
UINT8 bta_opc_sm_cell(UINT8 state, UINT8 idx, std::string *p_actions);
void bta_opc_obx_cback(tOBX_HANDLE handle, tOBX_EVENT event, UINT8 rsp_code, tOBX_EVT_PARAM param, BT_HDR *p_pkt);
void bta_opc_sdp_cback(UINT16 status);
tBTA_OPC_STATUS bta_opc_convert_obx_to_opc_status(UINT8 obx_status);
// Runs an internal event through the state machine at once.
void bta_opc_run(UINT16 event);
void bta_opc_run_cmpl(BOOLEAN has_code, UINT8 rsp_code);

// Actions.
void bta_opc_start_client(BT_HDR *p_msg);
void bta_opc_stop_client(BT_HDR *p_msg);
void bta_opc_init_pull(BT_HDR *p_msg);
void bta_opc_init_push(BT_HDR *p_msg);
void bta_opc_init_exch(BT_HDR *p_msg);
void bta_opc_init_conn(BT_HDR *p_msg);
void bta_opc_ci_write(BT_HDR *p_msg);
void bta_opc_ci_read(BT_HDR *p_msg);
void bta_opc_ci_open(BT_HDR *p_msg);
void bta_opc_obx_conn_rsp(BT_HDR *p_msg);
void bta_opc_close(BT_HDR *p_msg);
void bta_opc_obx_put_rsp(BT_HDR *p_msg);
void bta_opc_obx_get_rsp(BT_HDR *p_msg);
void bta_opc_trans_cmpl(BT_HDR *p_msg);
void bta_opc_free_db(BT_HDR *p_msg);
void bta_opc_ignore_obx(BT_HDR *p_msg);
void bta_opc_find_service(BT_HDR *p_msg);
void bta_opc_initialize(BT_HDR *p_msg);
void bta_opc_close_complete(BT_HDR *p_msg);
void bta_opc_set_disable(BT_HDR *p_msg);
void bta_opc_chk_close(BT_HDR *p_msg);
void bta_opc_do_push(BT_HDR *p_msg);
void bta_opc_do_pull(BT_HDR *p_msg);
void bta_opc_enable(BT_HDR *p_msg);

// The picture-push exchange's borrow functions.
BOOLEAN bta_opc_is_disabled_state(void);
BOOLEAN bta_opc_is_idle_state(void);
void bta_opc_get_config(UINT8 *p_sec_mask, BOOLEAN *p_single_op, tBTA_OPC_CBACK **pp_cback, UINT8 *p_option,
                        UINT8 *p_app_id);
void bta_opc_sys_register(void);
void bta_opc_internal_enable(UINT8 sec_mask, BOOLEAN single_op, tBTA_OPC_CBACK *p_cback, UINT8 option, UINT8 app_id,
                             BOOLEAN is_restore);
void bta_opc_internal_disable(void);
void bta_opc_internal_connect(const BD_ADDR bd_addr);

// ---- Seam: the client's calls into the core stack, SDP and the OBEX client. Production
// runs the defaults; a test installs its own table at run time (null restores them).
struct tBTA_OPC_OPS {
  BOOLEAN (*set_security)(BOOLEAN is_originator, const char *p_name, UINT8 service_id, UINT16 sec_level,
                          UINT16 psm, UINT32 mx_proto_id, UINT32 mx_chan_id);
  BOOLEAN (*sdp_search)(const BD_ADDR bd_addr, tSDP_DISCOVERY_DB *p_db, tSDP_DISC_CMPL_CB *p_cb);
  tSDP_DISC_REC *(*find_service_in_db)(tSDP_DISCOVERY_DB *p_db, UINT16 uuid, tSDP_DISC_REC *p_start);
  BOOLEAN (*find_protocol_elem)(tSDP_DISC_REC *p_rec, UINT16 layer_uuid, tSDP_PROTOCOL_ELEM *p_elem);
  BOOLEAN (*find_profile_version)(tSDP_DISC_REC *p_rec, UINT16 profile_uuid, UINT16 *p_version);
  tOBX_STATUS (*connect_req)(const BD_ADDR bd_addr, UINT8 scn, UINT16 mtu, tOBX_CL_CBACK *p_cback,
                             tOBX_HANDLE *p_handle, BT_HDR *p_pkt);
  tOBX_STATUS (*put_req)(tOBX_HANDLE handle, BOOLEAN final, BT_HDR *p_pkt);
  tOBX_STATUS (*get_req)(tOBX_HANDLE handle, BOOLEAN final, BT_HDR *p_pkt);
  tOBX_STATUS (*disconnect_req)(tOBX_HANDLE handle, BT_HDR *p_pkt);
};
extern const tBTA_OPC_OPS bta_opc_default_ops;
void bta_opc_set_ops(const tBTA_OPC_OPS *p_ops);
const tBTA_OPC_OPS &bta_opc_ops(void);
