// The audio gateway's messages, control blocks, tables and its seams.
#pragma once
#include <atomic>

#include "bta_ag_api.h"
#include "bta_ag_co.h"
#include "bta_sys.h"
#include "gki.h"
#include "port_api.h"
#include "sdp_api.h"

// Defines the messages, control blocks and stack-call table that the audio gateway's parts share.
// Requests and port events travel as BT_HDR messages, addressed to a block by the handle in
// layer_specific; bta_ag_hdl_event finds the block and bta_ag_sm_execute runs the actions declared
// here. The blocks share the records, channel numbers and SCO state in bta_ag_cb, so work on one
// block can affect another. Event order matters, because an event's low byte is its row in the
// state tables; the enable and disable events sit past the last row.
enum : UINT16 {
  BTA_AG_API_REGISTER_EVT = BTA_SYS_EVT_START(BTA_ID_AG),
  BTA_AG_API_DEREGISTER_EVT,
  BTA_AG_API_OPEN_EVT,
  BTA_AG_API_CLOSE_EVT,
  BTA_AG_API_AUDIO_OPEN_EVT,
  BTA_AG_API_AUDIO_CLOSE_EVT,
  BTA_AG_API_RESULT_EVT,
  BTA_AG_API_SETCODEC_EVT,
  BTA_AG_RFC_OPEN_EVT,
  BTA_AG_RFC_CLOSE_EVT,
  BTA_AG_RFC_SRV_CLOSE_EVT,
  BTA_AG_RFC_DATA_EVT,
  BTA_AG_SCO_OPEN_EVT,
  BTA_AG_SCO_CLOSE_EVT,
  BTA_AG_DISC_ACP_RES_EVT,
  BTA_AG_DISC_INT_RES_EVT,
  BTA_AG_DISC_OK_EVT,
  BTA_AG_DISC_FAIL_EVT,
  BTA_AG_CI_RX_WRITE_EVT,
  BTA_AG_RING_TOUT_EVT,
  BTA_AG_SVC_TOUT_EVT,
  BTA_AG_CI_SCO_DATA_EVT,
  BTA_AG_CI_SLC_READY_EVT,
  BTA_AG_MAX_EVT,  // 23: the state tables' rows end here
  BTA_AG_API_ENABLE_EVT,
  BTA_AG_API_DISABLE_EVT,
};
// Must equal the low byte of BTA_AG_MAX_EVT. It sizes the state tables and is the limit tested in
// bta_ag_sm_execute, so a new block event needs this number raised and a row at the same position
// in each of the four tables.
constexpr UINT8 BTA_AG_NUM_SM_EVT = 23;

// These values index bta_ag_st_tbl, so their order is tied to that table. INIT has to stay 0,
// because a freshly cleared block starts there without an explicit assignment.
enum : UINT8 { BTA_AG_INIT_ST = 0, BTA_AG_OPENING_ST, BTA_AG_OPEN_ST, BTA_AG_CLOSING_ST };
enum : UINT8 { BTA_AG_ACP = 0, BTA_AG_INT = 1 };
// Index into the per-service arrays: serv_handle, profile, and the UUID, security and mask tables.
// A service keeps the same position in each.
enum : UINT8 { BTA_AG_HSP = 0, BTA_AG_HFP = 1 };

// Post-SCO actions.
enum : UINT8 {
  BTA_AG_POST_SCO_NONE = 0,
  BTA_AG_POST_SCO_CLOSE_RFC,
  BTA_AG_POST_SCO_RING,
  BTA_AG_POST_SCO_CALL_CONN,
  BTA_AG_POST_SCO_CALL_ORIG,
  BTA_AG_POST_SCO_CALL_END,
  BTA_AG_POST_SCO_CALL_END_INCALL,
};

// Message bodies behind the BT_HDR.
struct tBTA_AG_API_ENABLE {
  UINT8 parse_mode;
  tBTA_AG_CBACK *p_cback;
};
struct tBTA_AG_API_REGISTER {
  char p_name[BTA_AG_NUM_IDX][BTA_SERVICE_NAME_LEN + 1];
  UINT32 services;
  UINT8 sec_mask;
  tBTA_AG_FEAT features;
  UINT8 app_id;
};
struct tBTA_AG_API_OPEN {
  BD_ADDR bd_addr;
  UINT32 services;
  UINT8 sec_mask;
};
struct tBTA_AG_API_RESULT {
  UINT8 result;
  tBTA_AG_RES_DATA data;
};
struct tBTA_AG_API_SETCODEC {
  UINT16 codec;
};
struct tBTA_AG_RFC {
  UINT16 port_handle;
};
struct tBTA_AG_DISC_RESULT {
  UINT16 status;
};
// The call-in's text, NUL-terminated, runs on past the struct.
struct tBTA_AG_CI_RX_WRITE {
  char p_data[1];
};

// The AT parser of one block.
struct tBTA_AG_AT_CMD {
  const char *p_cmd;
  // Bits from BTA_AG_AT_NONE to BTA_AG_AT_FREE, combined: a command that can be set, read and
  // tested has 0x02 | 0x04 | 0x08 = 0x0E.
  UINT8 arg_type;
  UINT8 fmt;
  UINT8 min;
  INT16 max;
};
typedef void(tBTA_AG_AT_CMD_CBACK)(void *p_user, UINT16 cmd, UINT8 arg_type, char *p_arg, INT16 int_arg);
typedef void(tBTA_AG_AT_ERR_CBACK)(void *p_user, BOOLEAN unknown, char *p_arg);
// Parsing state that outlives one call. bta_ag_rfc_data hands over whatever a read returned, so a
// command may arrive in pieces and has to be collected across calls.
struct tBTA_AG_AT_CB {
  const tBTA_AG_AT_CMD *p_at_tbl;
  tBTA_AG_AT_CMD_CBACK *p_cmd_cback;
  tBTA_AG_AT_ERR_CBACK *p_err_cback;
  void *p_user;
  char *p_cmd_buf;
  UINT16 cmd_pos;
  UINT16 cmd_max_len;
};
constexpr UINT8 BTA_AG_AT_NONE = 0x01;
constexpr UINT8 BTA_AG_AT_SET = 0x02;
constexpr UINT8 BTA_AG_AT_READ = 0x04;
constexpr UINT8 BTA_AG_AT_TEST = 0x08;
constexpr UINT8 BTA_AG_AT_FREE = 0x10;
constexpr UINT8 BTA_AG_AT_STR = 0;
constexpr UINT8 BTA_AG_AT_INT = 1;

// One registration with its server ports and at most one connection. Blocks live in the fixed
// array bta_ag_cb.scb, so a block's address is stable and its handle is its position plus 1.
struct tBTA_AG_SCB {
  char clip[BTA_AG_AT_MAX_LEN + 1];
  UINT16 serv_handle[BTA_AG_NUM_IDX];
  tBTA_AG_AT_CB at_cb;
  // scb_alloc puts the block's address in param, which is how bta_ag_timer_cback finds the block.
  // The entry lies inside the block, so the timer must be stopped before the block is cleared.
  tGKI_TIMER_ENTRY timer;
  BD_ADDR peer_addr;
  tSDP_DISCOVERY_DB *p_disc_db;
  UINT32 reg_services;
  UINT32 open_services;
  // Zero while no port is connected or being opened. It decides which port reports mgmt_cback and
  // port_cback accept.
  UINT16 conn_handle;
  UINT8 serv_sec_mask;
  UINT8 cli_sec_mask;
  tBTA_AG_FEAT features;
  UINT16 peer_features;
  UINT16 peer_version;
  UINT16 hsp_version;
  // BTA_AG_INVALID_SCO_IDX when there is no link. Clearing the block leaves 0, which would read as
  // a real index, so scb_alloc and bta_ag_scb_dealloc set the marker again after their memset.
  UINT16 sco_idx;
  BOOLEAN in_use;
  BOOLEAN dealloc;
  BOOLEAN clip_enabled;
  BOOLEAN ccwa_enabled;
  BOOLEAN cmer_enabled;
  BOOLEAN cmee_enabled;
  BOOLEAN inband_enabled;
  BOOLEAN svc_conn;
  UINT8 state;
  UINT8 conn_service;
  UINT8 peer_scn;
  UINT8 app_id;
  UINT8 role;
  UINT8 post_sco;
  UINT8 call_ind;
  UINT8 callsetup_ind;
  UINT8 callheld_ind;
  BOOLEAN retry_with_sco_only;
  UINT32 bia_masked_out;
};

enum : UINT8 {
  BTA_AG_SCO_SHUTDOWN_ST = 0,
  BTA_AG_SCO_LISTEN_ST,
  BTA_AG_SCO_OPENING_ST,
  BTA_AG_SCO_OPEN_CL_ST,
  BTA_AG_SCO_OPEN_XFER_ST,
  BTA_AG_SCO_OPEN_ST,
  BTA_AG_SCO_CLOSING_ST,
  BTA_AG_SCO_CLOSE_OP_ST,
  BTA_AG_SCO_CLOSE_XFER_ST,
  BTA_AG_SCO_SHUTTING_ST,
};
enum : UINT8 {
  BTA_AG_SCO_LISTEN_E = 0,
  BTA_AG_SCO_OPEN_E,
  BTA_AG_SCO_XFER_E,
  BTA_AG_SCO_CLOSE_E,
  BTA_AG_SCO_SHUTDOWN_E,
  BTA_AG_SCO_CONN_OPEN_E,
  BTA_AG_SCO_CONN_CLOSE_E,
};

// Held once for the whole module, not per block. p_curr_scb and p_xfer_scb point into
// bta_ag_cb.scb and own nothing, so they must not outlive the use of the block they name.
struct tBTA_AG_SCO_CB {
  tBTM_ESCO_CONN_REQ_EVT_DATA conn_data;
  tBTA_AG_SCB *p_curr_scb;
  tBTA_AG_SCB *p_xfer_scb;
  UINT16 cur_idx;
  UINT8 state;
  BOOLEAN param_updated;
  tBTM_ESCO_PARAMS params;
};

// Shared by the blocks that offer the service: one record and one channel number. An sdp_handle of
// 0 means that no record exists, and release_all then skips the profile.
struct tBTA_AG_PROFILE {
  UINT32 sdp_handle;
  UINT8 scn;
};

// api_enable clears this whole structure with memset, so its members must be plain data for which
// zero is a valid start. The atomic bta_ag_sco_view lies outside it and has to be published
// separately.
struct tBTA_AG_CB {
  tBTA_AG_SCB scb[BTA_AG_NUM_SCB];
  tBTA_AG_PROFILE profile[BTA_AG_NUM_IDX];
  tBTA_AG_SCO_CB sco;
  tBTA_AG_CBACK *p_cback;
  UINT8 parse_mode;
};
extern tBTA_AG_CB bta_ag_cb;

// The glue reads whether audio is opening from its own task: the SCO state (high byte)
// and the owning block's handle (low byte, 0 none) kept together in one atomic value.
extern std::atomic<UINT16> bta_ag_sco_view;
// To be called after the SCO state or its owner changes. With BTA_AG_SCO_OPENING_ST (2) owned by
// handle 1 the value is 0x0201; after a clear it is 0x0000. Holding both in one value keeps a
// reader from pairing a new state with an old owner.
void bta_ag_sco_publish(void);

struct tBTA_AG_CFG {
  const char *cind_info;
  INT32 conn_tout;
  UINT16 sco_pkt_types;
  const char *chld_val_ecc;
  const char *chld_val;
};
extern const tBTA_AG_CFG *p_bta_ag_cfg;

extern const UINT16 bta_ag_uuid[BTA_AG_NUM_IDX];
extern const UINT8 bta_ag_svc_id[BTA_AG_NUM_IDX];
extern const UINT8 bta_ag_sec_id[BTA_AG_NUM_IDX];
extern const UINT32 bta_ag_svc_mask[BTA_AG_NUM_IDX];

constexpr UINT16 BTA_AG_MTU = 256;
constexpr UINT16 BTA_AG_DISC_BUF_SIZE = 1712;
constexpr INT32 BTA_AG_RING_TOUT = 4000;
// Profile versions are coded as SDP carries them, with the major number in the high byte and the
// minor in the low byte: 0x0102 is 1.2.
constexpr UINT16 BTA_AG_HSP_VERSION_1_2 = 0x0102;
constexpr UINT16 BTA_AG_HSP_VERSION_1_0 = 0x0100;
constexpr UINT16 BTA_AG_HFP_VERSION_1_1 = 0x0101;
constexpr UINT16 BTA_AG_HFP_VERSION_1_5 = 0x0105;
constexpr UINT16 BTA_AG_INVALID_SCO_IDX = 0xFFFF;

// ---- Seam: the core stack's SDP, security and SCO calls. Production runs the defaults; a
// test installs its own table at run time (null restores them). Port calls go through
// port_api().
struct tBTA_AG_OPS {
  UINT32 (*sdp_create_record)(void);
  BOOLEAN (*sdp_delete_record)(UINT32 handle);
  BOOLEAN (*sdp_add_attribute)(UINT32 handle, UINT16 attr_id, UINT8 attr_type, UINT32 attr_len, const UINT8 *p_val);
  BOOLEAN (*sdp_add_service_class_id_list)(UINT32 handle, UINT16 num, const UINT16 *p_uuids);
  BOOLEAN (*sdp_add_profile_descriptor_list)(UINT32 handle, UINT16 uuid, UINT16 version);
  BOOLEAN (*sdp_add_protocol_list)(UINT32 handle, UINT16 num, const tSDP_PROTOCOL_ELEM *p_list);
  BOOLEAN (*sdp_add_uuid_sequence)(UINT32 handle, UINT16 attr_id, UINT16 num, const UINT16 *p_uuids);
  BOOLEAN (*sdp_init_discovery_db)(tSDP_DISCOVERY_DB *p_db, UINT32 len, UINT16 num_uuid, const tSDP_UUID *p_uuids,
                                   UINT16 num_attr, const UINT16 *p_attrs);
  BOOLEAN (*sdp_search_attr)(const BD_ADDR bd_addr, tSDP_DISCOVERY_DB *p_db, tSDP_DISC_CMPL_CB *p_cb);
  BOOLEAN (*sdp_cancel_search)(tSDP_DISCOVERY_DB *p_db);
  tSDP_DISC_REC *(*sdp_find_service_in_db)(tSDP_DISCOVERY_DB *p_db, UINT16 uuid, tSDP_DISC_REC *p_start);
  BOOLEAN (*sdp_find_protocol_elem)(tSDP_DISC_REC *p_rec, UINT16 layer_uuid, tSDP_PROTOCOL_ELEM *p_elem);
  BOOLEAN (*sdp_find_profile_version)(tSDP_DISC_REC *p_rec, UINT16 uuid, UINT16 *p_version);
  tSDP_DISC_ATTR *(*sdp_find_attribute_in_rec)(tSDP_DISC_REC *p_rec, UINT16 attr_id);
  void (*add_uuid)(UINT16 uuid);
  void (*remove_uuid)(UINT16 uuid);
  UINT8 (*allocate_scn)(void);
  BOOLEAN (*free_scn)(UINT8 scn);
  BOOLEAN (*set_security)(BOOLEAN is_originator, const char *p_name, UINT8 service_id, UINT16 sec_level, UINT16 psm,
                          UINT32 mx_proto_id, UINT32 mx_chan_id);
  UINT8 (*sec_clr_service)(UINT8 service_id);
  tBTM_STATUS (*create_sco)(const BD_ADDR bd_addr, BOOLEAN is_orig, UINT16 pkt_types, UINT16 *p_sco_inx,
                            tBTM_SCO_CB *p_conn_cb, tBTM_SCO_CB *p_disc_cb);
  tBTM_STATUS (*remove_sco)(UINT16 sco_inx);
  tBTM_STATUS (*set_esco_mode)(UINT8 sco_mode, const tBTM_ESCO_PARAMS *p_parms);
  tBTM_STATUS (*reg_for_esco_evts)(UINT16 sco_inx, tBTM_ESCO_CBACK *p_cback);
  void (*esco_conn_rsp)(UINT16 sco_inx, UINT8 hci_status, const tBTM_ESCO_PARAMS *p_parms);
  UINT8 *(*read_sco_bd_addr)(UINT16 sco_inx);
};
extern const tBTA_AG_OPS bta_ag_default_ops;
void bta_ag_set_ops(const tBTA_AG_OPS *p_ops);
const tBTA_AG_OPS &bta_ag_ops(void);

// ---- Main
BOOLEAN bta_ag_hdl_event(BT_HDR *p_msg);
void bta_ag_sm_execute(tBTA_AG_SCB *p_scb, UINT16 event, BT_HDR *p_data);
UINT16 bta_ag_scb_to_idx(const tBTA_AG_SCB *p_scb);
tBTA_AG_SCB *bta_ag_scb_by_idx(UINT16 idx);
UINT16 bta_ag_idx_by_bdaddr(const BD_ADDR *peer_addr);
BOOLEAN bta_ag_other_scb_open(const tBTA_AG_SCB *p_scb);
UINT8 bta_ag_service_to_idx(UINT32 services);
void bta_ag_scb_dealloc(tBTA_AG_SCB *p_scb);
void bta_ag_timer_cback(tGKI_TIMER_ENTRY *p_tle);
void bta_ag_post_event(tBTA_AG_SCB *p_scb, UINT16 event);  // an 8-byte message for the block
void bta_ag_send_hdr(tBTA_AG_SCB *p_scb, tBTA_AG_EVT event);  // an event with only the header

// The block-state-machine's actions.
typedef void (*tBTA_AG_ACTION)(tBTA_AG_SCB *p_scb, BT_HDR *p_data);
// The actions share one signature so that bta_ag_action can hold them by number. p_data is the
// message being handled; after a nested call or a disable, its event field can differ from the
// event whose row is running.
void bta_ag_register(tBTA_AG_SCB *p_scb, BT_HDR *p_data);
void bta_ag_deregister(tBTA_AG_SCB *p_scb, BT_HDR *p_data);
void bta_ag_start_open(tBTA_AG_SCB *p_scb, BT_HDR *p_data);
void bta_ag_rfc_do_open(tBTA_AG_SCB *p_scb, BT_HDR *p_data);
void bta_ag_rfc_do_close(tBTA_AG_SCB *p_scb, BT_HDR *p_data);
// Takes the place of bta_ag_deregister when a connection or an attempt is under way: the OPENING,
// OPEN and CLOSING tables use it, while INIT calls bta_ag_deregister directly.
void bta_ag_start_dereg(tBTA_AG_SCB *p_scb, BT_HDR *p_data);
void bta_ag_start_close(tBTA_AG_SCB *p_scb, BT_HDR *p_data);
void bta_ag_rfc_open(tBTA_AG_SCB *p_scb, BT_HDR *p_data);
void bta_ag_rfc_acp_open(tBTA_AG_SCB *p_scb, BT_HDR *p_data);
void bta_ag_rfc_close(tBTA_AG_SCB *p_scb, BT_HDR *p_data);
void bta_ag_rfc_fail(tBTA_AG_SCB *p_scb, BT_HDR *p_data);
void bta_ag_rfc_data(tBTA_AG_SCB *p_scb, BT_HDR *p_data);
void bta_ag_disc_int_res(tBTA_AG_SCB *p_scb, BT_HDR *p_data);
void bta_ag_disc_fail(tBTA_AG_SCB *p_scb, BT_HDR *p_data);
void bta_ag_disc_acp_res(tBTA_AG_SCB *p_scb, BT_HDR *p_data);
void bta_ag_free_db(tBTA_AG_SCB *p_scb, BT_HDR *p_data);
void bta_ag_sco_conn_open(tBTA_AG_SCB *p_scb, BT_HDR *p_data);
void bta_ag_sco_conn_close(tBTA_AG_SCB *p_scb, BT_HDR *p_data);
void bta_ag_sco_listen(tBTA_AG_SCB *p_scb, BT_HDR *p_data);
void bta_ag_sco_open(tBTA_AG_SCB *p_scb, BT_HDR *p_data);
void bta_ag_sco_close(tBTA_AG_SCB *p_scb, BT_HDR *p_data);
void bta_ag_sco_shutdown(tBTA_AG_SCB *p_scb, BT_HDR *p_data);
void bta_ag_post_sco_open(tBTA_AG_SCB *p_scb, BT_HDR *p_data);
void bta_ag_post_sco_close(tBTA_AG_SCB *p_scb, BT_HDR *p_data);
void bta_ag_svc_conn_open(tBTA_AG_SCB *p_scb, BT_HDR *p_data);
void bta_ag_result(tBTA_AG_SCB *p_scb, BT_HDR *p_data);
void bta_ag_setcodec(tBTA_AG_SCB *p_scb, BT_HDR *p_data);
void bta_ag_send_ring(tBTA_AG_SCB *p_scb, BT_HDR *p_data);
void bta_ag_ci_sco_data(tBTA_AG_SCB *p_scb, BT_HDR *p_data);
void bta_ag_ci_rx_data(tBTA_AG_SCB *p_scb, BT_HDR *p_data);
void bta_ag_rcvd_slc_ready(tBTA_AG_SCB *p_scb, BT_HDR *p_data);

// ---- AT parser (bta_ag_at.cc)
void bta_ag_at_init(tBTA_AG_AT_CB *p_cb);
void bta_ag_at_reinit(tBTA_AG_AT_CB *p_cb);
// p_buf need not end in NUL: a full read in bta_ag_rfc_data leaves no room for one, so len alone
// bounds the text. The callbacks run inside this call and may close the block's port.
void bta_ag_at_parse(tBTA_AG_AT_CB *p_cb, const char *p_buf, UINT16 len);

// ---- Commands and results (bta_ag_cmd.cc)
extern const tBTA_AG_AT_CMD *const bta_ag_at_tbl[BTA_AG_NUM_IDX];
extern tBTA_AG_AT_CMD_CBACK *const bta_ag_at_cback_tbl[BTA_AG_NUM_IDX];
void bta_ag_at_hsp_cback(void *p_user, UINT16 cmd, UINT8 arg_type, char *p_arg, INT16 int_arg);
void bta_ag_at_hfp_cback(void *p_user, UINT16 cmd, UINT8 arg_type, char *p_arg, INT16 int_arg);
void bta_ag_at_err_cback(void *p_user, BOOLEAN unknown, char *p_arg);
BOOLEAN bta_ag_inband_enabled(const tBTA_AG_SCB *p_scb);
void bta_ag_send_call_inds(tBTA_AG_SCB *p_scb, tBTA_AG_RES result);

// ---- SCO (bta_ag_sco.cc)
BOOLEAN bta_ag_sco_is_open(const tBTA_AG_SCB *p_scb);
BOOLEAN bta_ag_sco_is_opening(const tBTA_AG_SCB *p_scb);
void bta_ag_sco_conn_cback(UINT16 sco_idx);
void bta_ag_sco_disc_cback(UINT16 sco_idx);
void bta_ag_esco_connreq_cback(UINT8 event, tBTM_ESCO_EVT_DATA *p_data);

// ---- Records, ports, discovery (bta_ag_sdp.cc, bta_ag_rfc.cc)
BOOLEAN bta_ag_add_record(UINT16 service_uuid, const char *p_service_name, UINT8 scn, tBTA_AG_FEAT features,
                          UINT32 sdp_handle);
void bta_ag_create_records(tBTA_AG_SCB *p_scb, BT_HDR *p_data);
void bta_ag_del_records(tBTA_AG_SCB *p_scb);
BOOLEAN bta_ag_sdp_find_attr(tBTA_AG_SCB *p_scb, UINT32 service);
void bta_ag_do_disc(tBTA_AG_SCB *p_scb, UINT32 service);
// A block going away stops its search first, so that SDP no longer fills the database.
void bta_ag_cancel_disc(tBTA_AG_SCB *p_scb);
void bta_ag_start_servers(tBTA_AG_SCB *p_scb, UINT32 services);
void bta_ag_close_servers(tBTA_AG_SCB *p_scb, UINT32 services);
void bta_ag_setup_port(tBTA_AG_SCB *p_scb, UINT16 handle);
// The port callbacks carry no block pointer, so each block has its own function: entry 0 serves
// handle 1. Raising BTA_AG_NUM_SCB calls for further functions, as unfilled entries would be null.
extern tPORT_MGMT_CALLBACK *const bta_ag_mgmt_cback_tbl[BTA_AG_NUM_SCB];
extern tPORT_CALLBACK *const bta_ag_port_cback_tbl[BTA_AG_NUM_SCB];
extern tPORT_DATA_CALLBACK *const bta_ag_data_cback_tbl[BTA_AG_NUM_SCB];
extern tSDP_DISC_CMPL_CB *const bta_ag_sdp_cback_tbl[BTA_AG_NUM_SCB];

// Sends a result-table row: CR LF, text, argument, CR LF, in one write.
void bta_ag_send_result(tBTA_AG_SCB *p_scb, UINT8 code, const char *p_arg, INT16 int_arg);
