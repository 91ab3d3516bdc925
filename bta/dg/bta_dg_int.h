// The data gateway's control blocks, events, state tables and the calls it makes below it.
#pragma once
#include "bta_dg_api.h"
#include "bta_sys.h"
#include "port_api.h"
#include "sdp_api.h"

enum : UINT16 {
  BTA_DG_API_CLOSE_EVT = 0x0400,
  BTA_DG_API_SHUTDOWN_EVT,
  BTA_DG_API_LISTEN_EVT,
  BTA_DG_API_OPEN_EVT,
  BTA_DG_CI_TX_READY_EVT,
  BTA_DG_CI_RX_READY_EVT,
  BTA_DG_CI_TX_FLOW_EVT,
  BTA_DG_CI_RX_WRITEBUF_EVT,
  BTA_DG_CI_CONTROL_EVT,
  BTA_DG_RFC_OPEN_EVT,
  BTA_DG_RFC_CLOSE_EVT,
  BTA_DG_RFC_TX_EMPTY_EVT,
  BTA_DG_RFC_DATA_EVT,
  BTA_DG_RFC_FLOW_EVT,
  BTA_DG_RFC_CONTROL_EVT,
  BTA_DG_DISC_RESULT_EVT,
  BTA_DG_DISC_OK_EVT,
  BTA_DG_DISC_FAIL_EVT,
  BTA_DG_API_DISABLE_EVT,
  BTA_DG_API_ENABLE_EVT,
  BTA_DG_RFC_PORT_EVT,
};
constexpr UINT8 BTA_DG_NUM_SM_EVT = 18;  // 0x0400 .. 0x0411 run through the state tables

enum : UINT8 { BTA_DG_INIT_ST, BTA_DG_OPENING_ST, BTA_DG_OPEN_ST, BTA_DG_CLOSING_ST };

constexpr UINT8 BTA_DG_NUM_CONN = 5;
constexpr UINT8 BTA_DG_MAX_PORTS = 30;
constexpr size_t BTA_DG_NAME_SIZE = BTA_DG_SERVICE_NAME_LEN + 1;
constexpr UINT16 BTA_DG_DISC_BUF_SIZE = 450;
// The discovery database follows the name at its own alignment (it holds pointers).
constexpr size_t BTA_DG_DB_OFFSET = (BTA_DG_NAME_SIZE + alignof(tSDP_DISCOVERY_DB) - 1) & ~(alignof(tSDP_DISCOVERY_DB) - 1);
constexpr UINT16 BTA_DG_DB_SIZE = BTA_DG_DISC_BUF_SIZE - BTA_DG_DB_OFFSET;
constexpr UINT32 BTA_DG_PORT_EV_MASK = 0x30D1D;
constexpr UINT16 BTA_DG_SDP_DB_FULL = 0xFFF4;  // the database filled up; what it holds is used

struct tBTA_DG_API_LISTEN {  // listen and open
  char name[BTA_DG_NAME_SIZE];
  BD_ADDR bd_addr;
  UINT8 sec_mask;
  UINT8 service;
  UINT8 app_id;
};
struct tBTA_DG_PORT_EVT {
  UINT32 events;
};
struct tBTA_DG_DISC_RESULT {
  UINT16 status;
};
struct tBTA_DG_CI_TX_FLOW {
  UINT8 enable;
};
struct tBTA_DG_CI_CONTROL {
  UINT8 signals;
  UINT8 values;
};
struct tBTA_DG_API_ENABLE {
  tBTA_DG_CBACK *p_cback;
};

struct tBTA_DG_SCB {
  char service_name[BTA_DG_NAME_SIZE];
  BD_ADDR peer_addr;
  UINT8 *p_disc;  // a client's search: the requested name, then the discovery database
  UINT32 sdp_handle;
  UINT16 port_handle;
  UINT16 mtu;
  UINT8 service;
  UINT8 sec_mask;
  UINT8 rfc_enable;  // the port lets us write
  UINT8 app_enable;  // the platform takes data from the peer
  UINT8 in_use;
  UINT8 dealloc;
  UINT8 is_server;
  UINT8 state;
  UINT8 app_id;
  UINT8 scn;
  UINT8 data_cfg;
};

struct tBTA_DG_CB {
  tBTA_DG_SCB scb[BTA_DG_NUM_CONN];
  UINT8 hdl_to_scb[BTA_DG_MAX_PORTS];  // by port handle - 1: scb index 1..5, 0 none
  tBTA_DG_CBACK *p_cback;
};
extern tBTA_DG_CB bta_dg_cb;
extern const tBTA_SYS_REG bta_dg_reg;

extern const UINT16 bta_dg_uuid[];     // by service 1..4
extern const UINT8 bta_dg_sec_id[];
extern const UINT16 *p_bta_dg_cfg;    // RFCOMM MTU by service 1..4
extern const UINT8 bta_dg_sig[8];

// The layers below (the serial-port core, SDP, the device manager), swapped by tests at
// run time; the port calls go through the port API's own table.
struct tBTA_DG_OPS {
  UINT8 (*dun_add_record)(UINT16 uuid, char *p_name, UINT8 scn, UINT16 options, UINT32 sdp_handle);
  UINT8 (*dun_connect)(UINT16 uuid, const BD_ADDR bd_addr, UINT8 scn, UINT16 mtu, UINT8 sec_mask, UINT16 *p_handle,
                       tPORT_MGMT_CALLBACK *p_cb);
  UINT8 (*dun_listen)(UINT16 uuid, char *p_name, UINT8 scn, UINT16 mtu, UINT8 sec_mask, UINT16 *p_handle,
                      tPORT_MGMT_CALLBACK *p_cb);
  UINT8 (*dun_close)(UINT16 handle);
  UINT8 (*dun_shutdown)(UINT16 handle);
  UINT32 (*create_record)(void);
  BOOLEAN (*delete_record)(UINT32 handle);
  UINT8 (*alloc_scn)(void);
  BOOLEAN (*free_scn)(UINT8 scn);
  UINT8 (*sec_clr_service)(UINT8 service_id);
  BOOLEAN (*init_db)(tSDP_DISCOVERY_DB *p_db, UINT32 len, UINT16 num_uuid, const tSDP_UUID *p_uuid,
                     UINT16 num_attr, const UINT16 *p_attr);
  BOOLEAN (*search)(const BD_ADDR bd_addr, tSDP_DISCOVERY_DB *p_db, tSDP_DISC_CMPL_CB *p_cb);
  tSDP_DISC_REC *(*find_service)(tSDP_DISCOVERY_DB *p_db, UINT16 uuid, tSDP_DISC_REC *p_start);
  BOOLEAN (*find_proto_elem)(tSDP_DISC_REC *p_rec, UINT16 layer_uuid, tSDP_PROTOCOL_ELEM *p_elem);
  tSDP_DISC_ATTR *(*find_attr)(tSDP_DISC_REC *p_rec, UINT16 attr_id);
};
extern const tBTA_DG_OPS bta_dg_default_ops;
void bta_dg_set_ops(const tBTA_DG_OPS *p_ops);  // null: the defaults
extern const tBTA_DG_OPS *p_bta_dg_ops;

BOOLEAN bta_dg_hdl_event(BT_HDR *p_msg);
void bta_dg_sm_execute(tBTA_DG_SCB *p_scb, UINT16 event, BT_HDR *p_msg);
tBTA_DG_SCB *bta_dg_scb_by_handle(UINT16 port_handle);
UINT8 bta_dg_scb_to_idx(const tBTA_DG_SCB *p_scb);
void bta_dg_port_cback(UINT32 code, UINT16 port_handle);
void bta_dg_mgmt_cback(UINT32 code, UINT16 port_handle);
int bta_dg_data_cback(UINT16 port_handle, void *p_data, UINT16 len);
// The record choice of a finished search: TRUE with the channel of the first record that
// has RFCOMM and, when a name was asked for, agrees with it over the record name's length.
BOOLEAN bta_dg_pick_record(tBTA_DG_SCB *p_scb, tSDP_DISCOVERY_DB *p_db, const char *p_name);

// Actions, in the order of the tables' action codes.
typedef void (*tBTA_DG_ACTION)(tBTA_DG_SCB *p_scb, BT_HDR *p_msg);
void bta_dg_del_record(tBTA_DG_SCB *, BT_HDR *);
void bta_dg_shutdown(tBTA_DG_SCB *, BT_HDR *);
void bta_dg_close(tBTA_DG_SCB *, BT_HDR *);
void bta_dg_set_dealloc(tBTA_DG_SCB *, BT_HDR *);
void bta_dg_rx_path(tBTA_DG_SCB *, BT_HDR *);
void bta_dg_tx_path(tBTA_DG_SCB *, BT_HDR *);
void bta_dg_fc_state(tBTA_DG_SCB *, BT_HDR *);
void bta_dg_writebuf(tBTA_DG_SCB *, BT_HDR *);
void bta_dg_control(tBTA_DG_SCB *, BT_HDR *);
void bta_dg_rfc_control(tBTA_DG_SCB *, BT_HDR *);
void bta_dg_rfc_open(tBTA_DG_SCB *, BT_HDR *);
void bta_dg_rfc_close(tBTA_DG_SCB *, BT_HDR *);
void bta_dg_dealloc(tBTA_DG_SCB *, BT_HDR *);
void bta_dg_disc_result(tBTA_DG_SCB *, BT_HDR *);
void bta_dg_do_disc(tBTA_DG_SCB *, BT_HDR *);
void bta_dg_open(tBTA_DG_SCB *, BT_HDR *);
void bta_dg_free_db(tBTA_DG_SCB *, BT_HDR *);
void bta_dg_setup_server(tBTA_DG_SCB *, BT_HDR *);
extern bool bta_dg_buf_taken;  // the rx buffer of 0x0407 went to the port
// One SDP completion per control block index (1 .. 8; above 5 never used).
extern tSDP_DISC_CMPL_CB *const bta_dg_sdp_cback_tbl[8];
