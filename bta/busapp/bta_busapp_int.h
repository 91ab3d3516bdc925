// The picture-push exchange's messages, control block, states and its seam.
#pragma once
#include "bta_busapp_api.h"
#include "bta_dm_api.h"
#include "bta_opc_api.h"
#include "bta_sys.h"
#include "gap_api.h"

constexpr UINT8 BTA_ID_BUSAPP = 38;

enum : UINT16 {
  BTA_BUSAPP_API_DEREGISTER_EVT = BTA_SYS_EVT_START(BTA_ID_BUSAPP),
  BTA_BUSAPP_API_ACTIVE_CONNECT_EVT,
  BTA_BUSAPP_API_DISCONNECT_EVT,
  BTA_BUSAPP_API_SEND_OBJECT_EVT,
  BTA_BUSAPP_API_ENABLE_SERVER_EVT,
  BTA_BUSAPP_API_DISABLE_SERVER_EVT,
  BTA_BUSAPP_API_FIND_DEVICES_EVT,
  BTA_BUSAPP_API_CONNECT_EVT,
  BTA_BUSAPP_OPP_ENABLED_EVT,
  BTA_BUSAPP_SEARCH_RES_EVT,
  BTA_BUSAPP_SEARCH_CMPL_EVT,
  BTA_BUSAPP_SM_TOUT_HASH_EX_CONN_EVT,
  BTA_BUSAPP_GAP_EVT,
  BTA_BUSAPP_SM_TOUT_CONNECT_OPS_EVT,
  BTA_BUSAPP_OPP_CONNECTED_EVT,
  BTA_BUSAPP_SM_TOUT_DISC_OPS_EVT,
  BTA_BUSAPP_OPP_CLOSED_EVT,
  // Beyond the design's events:
  BTA_BUSAPP_SM_TOUT_JUST_WORKS_EVT,  // the server window ends
  BTA_BUSAPP_API_SYNC_EVT,            // Register and SetAppInfo, run on the BTU task
};

struct tBTA_BUSAPP_API {
  UINT8 app_id;
  UINT8 format;
  UINT16 duration;
  BD_ADDR bd_addr;
  char name[BTA_BUSAPP_SEND_NAME_LEN + 1];
};
struct tBTA_BUSAPP_SEARCH_RES {
  char name[BTA_BUSAPP_PEER_NAME_LEN];
  BD_ADDR bd_addr;
  INT32 rssi;
};
struct tBTA_BUSAPP_GAP {
  UINT16 handle;
  UINT16 event;
};

enum : UINT8 {
  BTA_BUSAPP_NONE_ST = 0,
  BTA_BUSAPP_REGISTERED_ST,
  BTA_BUSAPP_ACTIVE_SEARCH_ST,
  BTA_BUSAPP_LISTEN_ST,
  BTA_BUSAPP_SEARCH_ST,
  BTA_BUSAPP_EXCHANGING_HASH_ST,
  BTA_BUSAPP_W4_CONN_ST,
  BTA_BUSAPP_CONNECTED_ST,
};
// flags
constexpr UINT8 BTA_BUSAPP_OPC_BORROWED = 0x01;
constexpr UINT8 BTA_BUSAPP_OPS_BORROWED = 0x02;
constexpr UINT8 BTA_BUSAPP_HASH_SENT = 0x04;
constexpr UINT8 BTA_BUSAPP_HASH_OK = 0x08;
constexpr UINT8 BTA_BUSAPP_EIR_ADDED = 0x10;
constexpr UINT8 BTA_BUSAPP_DEREG_PENDING = 0x20;
constexpr UINT8 BTA_BUSAPP_SEARCHING = 0x40;
// opc_state, ops_state
enum : UINT8 { BTA_BUSAPP_OP_UNUSED = 0, BTA_BUSAPP_OP_ENABLED, BTA_BUSAPP_OP_CONNECTING, BTA_BUSAPP_OP_CONNECTED,
               BTA_BUSAPP_OP_CLOSING };

constexpr UINT16 BTA_BUSAPP_PSM = 0x5AE1;
constexpr UINT8 BTA_BUSAPP_SEC_ID = 51;
constexpr UINT16 BTA_BUSAPP_COMPANY_ID = 0xFFFF;  // the device manager's vendor block
constexpr UINT32 BTA_BUSAPP_HASH_SEED = 0xDEADBEEF;
constexpr UINT32 BTA_BUSAPP_TOUT_HASH_EX_MS = 2000;
constexpr UINT32 BTA_BUSAPP_TOUT_CONNECT_OPS_MS = 120000;
constexpr UINT32 BTA_BUSAPP_TOUT_DISC_OPS_MS = 5000;
constexpr UINT32 BTA_BUSAPP_SERVER_WINDOW_MS = 120000;
// The find-and-connect message.
constexpr UINT8 BTA_BUSAPP_MSG_REQ = 6;
constexpr UINT8 BTA_BUSAPP_MSG_RSP = 0x80;
constexpr UINT8 BTA_BUSAPP_TAG_HASH = 6;
constexpr UINT8 BTA_BUSAPP_TAG_DATA = 7;
constexpr UINT16 BTA_BUSAPP_MSG_MAX = 77;
constexpr UINT8 BTA_BUSAPP_EIR_TAG = 0;

struct tBTA_BUSAPP_CB {
  tBTA_BUSAPP_CBACK *p_cback;
  UINT8 state;
  UINT8 app_id;
  UINT8 sec_mask;
  char app_name[BTA_BUSAPP_NAME_LEN + 1];
  UINT8 app_data[BTA_BUSAPP_DATA_LEN];
  UINT16 app_data_len;
  UINT32 hash;
  UINT16 duration;
  UINT8 flags;
  // The borrowed client's and server's settings.
  tBTA_OPC_CBACK *p_opc_cback;
  UINT8 opc_sec_mask;
  BOOLEAN opc_single_op;
  UINT8 opc_option;
  UINT8 opc_app_id;
  char ops_service_name[BTA_OPS_SERVICE_NAME_LEN + 1];
  tBTA_OPS_CBACK *p_ops_cback;
  UINT8 ops_formats;
  UINT8 ops_sec_mask;
  UINT8 ops_option;
  UINT8 ops_app_id;
  UINT8 opc_state;
  UINT8 ops_state;
  UINT16 acceptor_handle;
  UINT16 initiator_handle;
  char peer_name[BTA_BUSAPP_PEER_NAME_LEN];
  BD_ADDR peer_bd_addr;
  char *p_folder;
  tGKI_TIMER_ENTRY timer;
  // Beyond the design's fields:
  tGKI_TIMER_ENTRY jw_timer;  // the server window
  BOOLEAN peer_known;         // peer_bd_addr names the exchange's peer
};
extern tBTA_BUSAPP_CB bta_busapp_cb;

BOOLEAN bta_busapp_hdl_event(BT_HDR *p_msg);
void bta_busapp_disable(void);
void bta_busapp_gap_conn_cback(UINT16 handle, UINT16 event);
void bta_busapp_search_cback(tBTA_DM_SEARCH_EVT event, tBTA_DM_SEARCH *p_data);
void bta_busapp_ops_cback(tBTA_OPS_EVT event, tBTA_OPS *p_data);
void bta_busapp_opc_cback(tBTA_OPC_EVT event, tBTA_OPC *p_data);

// The exchange's own protocol.
BOOLEAN bta_busapp_search_zelk_aware(const UINT8 *p_block, UINT8 len);
// The message with the own hash and data into p_buf (room BTA_BUSAPP_MSG_MAX); its length.
UINT16 bta_busapp_build_find_and_connect_msg(UINT8 type, UINT8 *p_buf);
BOOLEAN bta_busapp_send_find_and_connect_msg(UINT16 handle, UINT8 type);
// Reads one message of the expected type from the channel; TRUE for the right hash. The
// peer's data is delivered only after a right hash.
BOOLEAN bta_busapp_process_find_and_connect_msg(UINT16 handle, UINT8 type);
// The checks of a received message; TRUE for the right hash, its data in *p_data, *p_len.
BOOLEAN bta_busapp_parse_find_and_connect_msg(const UINT8 *p, UINT16 len, UINT8 type, const UINT8 **p_data,
                                              UINT16 *p_data_len);
void bta_busapp_get_rem_bd_addr_and_name(UINT16 handle);
void bta_busapp_gap_name_cback(UINT16 event, void *p_data);
// Which side opens the channel: TRUE when the local address is the greater.
BOOLEAN bta_busapp_local_wins(const BD_ADDR local, const BD_ADDR peer);

// ---- Seam: the exchange's calls into GAP and the device manager. Production runs the
// defaults; a test installs its own table at run time (null restores them).
struct tBTA_BUSAPP_OPS {
  UINT16 (*conn_open)(const char *p_serv_name, UINT8 service_id, BOOLEAN is_server, const BD_ADDR p_rem_bda,
                      UINT16 psm, const tL2CAP_CFG_INFO *p_cfg, UINT16 security, UINT8 chan_mode_mask,
                      tGAP_CONN_CALLBACK *p_cb);
  UINT16 (*conn_close)(UINT16 handle);
  UINT16 (*conn_read)(UINT16 handle, UINT8 *p_data, UINT16 max_len, UINT16 *p_len);
  UINT16 (*conn_write)(UINT16 handle, const UINT8 *p_data, UINT16 max_len, UINT16 *p_len);
  UINT8 *(*conn_remote_addr)(UINT16 handle);
  UINT16 (*get_remote_name)(const BD_ADDR addr, tGAP_CALLBACK *p_cb);
  char *(*read_dev_name)(const BD_ADDR addr);
  void (*local_addr)(BD_ADDR addr);
  void (*search)(const tBTM_INQ_PARMS *p_inq, tBTA_SERVICE_MASK services, tBTA_DM_SEARCH_CBACK *p_cback);
  void (*search_cancel)(void);
  BOOLEAN (*eir_add)(UINT8 tag, UINT8 length, const UINT8 *p_data);
  BOOLEAN (*eir_remove)(UINT8 tag, UINT8 length, const UINT8 *p_data);
  void (*set_just_works)(void);
  void (*reset_just_works)(void);
};
extern const tBTA_BUSAPP_OPS bta_busapp_default_ops;
void bta_busapp_set_ops(const tBTA_BUSAPP_OPS *p_ops);
const tBTA_BUSAPP_OPS &bta_busapp_ops(void);
