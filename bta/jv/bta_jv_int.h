// The socket API's control block, messages, action table and the calls it makes below it.
#pragma once
#include "bta_jv_api.h"
#include "bta_sys.h"
#include "gap_api.h"
#include "port_api.h"

// Declares what the socket API's calls, message handler and actions share. A request travels as
// one tBTA_JV_API message whose event's low byte picks an action from a table; the action works on
// the control block bta_jv_cb and reaches SDP, GAP and the security calls through the p_bta_jv_ops
// table. The layers below answer later through the callbacks declared at the end. Search results
// sit in one configured database with a raw buffer, which bta_jv_walk_raw steps through element by
// element.
constexpr UINT8 BTA_ID_JV = 26;
// The high byte is BTA_ID_JV (26 is 0x1A) and the low byte is left for the action number, so the
// two constants must change together.
constexpr UINT16 BTA_JV_EVT_BASE = 0x1A00;
// Counts table slots, not usable actions: the highest number below is 30, and slots 31 and 32 are
// null.
constexpr UINT8 BTA_JV_NUM_ACTIONS = 33;
// These values index the action table directly, so a renumbered entry must move to the matching
// slot. Numbers 2 to 7 have null slots and are refused by the handler.
enum : UINT8 {
  BTA_JV_API_ENABLE = 0, BTA_JV_API_DISABLE = 1, BTA_JV_API_GET_SCN = 8, BTA_JV_API_FREE_SCN = 9,
  BTA_JV_API_START_DISCOVERY = 10, BTA_JV_API_CANCEL_DISCOVERY = 11, BTA_JV_API_GET_SERVICES_LENGTH = 12,
  BTA_JV_API_SERVICE_SELECT = 13, BTA_JV_API_CREATE_RECORD = 14, BTA_JV_API_UPDATE_RECORD = 15,
  BTA_JV_API_ADD_ATTRIBUTE = 16, BTA_JV_API_DELETE_ATTRIBUTE = 17, BTA_JV_API_DELETE_RECORD = 18,
  BTA_JV_API_L2CAP_CONNECT = 19, BTA_JV_API_L2CAP_CLOSE = 20, BTA_JV_API_L2CAP_START_SERVER = 21,
  BTA_JV_API_L2CAP_STOP_SERVER = 22, BTA_JV_API_L2CAP_READ = 23, BTA_JV_API_L2CAP_WRITE = 24,
  BTA_JV_API_RFCOMM_CONNECT = 25, BTA_JV_API_RFCOMM_CLOSE = 26, BTA_JV_API_RFCOMM_START_SERVER = 27,
  BTA_JV_API_RFCOMM_STOP_SERVER = 28, BTA_JV_API_RFCOMM_READ = 29, BTA_JV_API_RFCOMM_WRITE = 30,
};

constexpr UINT16 BTA_JV_DEF_RFC_MTU = 990;
constexpr UINT32 BTA_JV_RFC_EV_MASK = PORT_EV_RX_DATA | PORT_EV_FLOW_CHANGE | PORT_EV_FLOW_ON;
constexpr UINT8 BTA_JV_FC_TYPE = 0x0C;
// Both buffer sizes are stored in UINT16 fields of tBTA_JV_CFG, so neither may grow beyond 65535.
constexpr UINT32 BTA_JV_SDP_RAW_SIZE = 1800;
constexpr UINT32 BTA_JV_SDP_DB_SIZE = 4500;
constexpr UINT16 BTA_JV_PUBLIC_BROWSE = 0x1002;

// BTA_JV_ST_NONE must stay first: static storage starts as zero, so an untouched block already
// reads as having no state.
enum : UINT8 {
  BTA_JV_ST_NONE, BTA_JV_ST_CL_OPENING, BTA_JV_ST_CL_OPEN, BTA_JV_ST_CL_CLOSING,
  BTA_JV_ST_SR_LISTEN, BTA_JV_ST_SR_OPEN, BTA_JV_ST_SR_CLOSING,
};

struct tBTA_JV_RFC_CB {
  tBTA_JV_RFCOMM_CBACK *p_cback;
  // Room for BTA_JV_MAX_RFC_SR_SESSION (2) port handles; a session index of 2 or more would run
  // into the fields behind it.
  UINT16 rfc_hdl[BTA_JV_MAX_RFC_SR_SESSION];
  UINT8 sec_id;
  UINT8 handle;
  UINT8 scn;
  UINT8 max_sess;
};
struct tBTA_JV_PCB {
  UINT32 handle;
  UINT16 port_handle;
  UINT8 state;
  UINT8 cong;
};
struct tBTA_JV_L2C_CB {
  tBTA_JV_L2CAP_CBACK *p_cback;
  UINT16 psm;
  UINT8 state;
  UINT8 sec_id;
  UINT16 handle;
  UINT8 cong;
};

// Synchronous API calls read these blocks from the caller's task under the GKI lock. A change made
// without that lock can be seen half done.
struct tBTA_JV_CB {
  UINT32 sdp_handle[BTA_JV_MAX_SDP_REC];
  UINT8 *p_sel_raw_data;  // the selected record's attribute list content
  UINT32 sel_len;
  tBTA_JV_DM_CBACK *p_dm_cback;
  tBTA_JV_L2C_CB l2c_cb[BTA_JV_MAX_L2C_CONN];
  tBTA_JV_RFC_CB rfc_cb[BTA_JV_MAX_RFC_CONN];
  tBTA_JV_PCB port_cb[BTA_JV_MAX_RFC_CONN];
  UINT8 sec_id[BTA_JV_NUM_SERVICE_ID];
  UINT8 scn[BTA_JV_MAX_SCN];
  // Holds a BTA_JV_SDP_ACT_ value. There is a single discovery database and raw buffer, so a
  // second search started during the first would overwrite its results.
  UINT8 sdp_active;
};
extern tBTA_JV_CB bta_jv_cb;
enum : UINT8 { BTA_JV_SDP_ACT_NONE, BTA_JV_SDP_ACT_YES, BTA_JV_SDP_ACT_CANCEL };

struct tBTA_JV_CFG {
  UINT16 sdp_raw_size;
  UINT16 sdp_db_size;
  UINT8 *p_sdp_raw_data;
  tSDP_DISCOVERY_DB *p_sdp_db;
};
extern const tBTA_JV_CFG *p_bta_jv_cfg;
extern const tBTA_SYS_REG bta_jv_reg;

// ---- Messages (one struct for the lot: small, and every action reads its own fields)
struct tBTA_JV_API {
  tBTA_JV_DM_CBACK *p_dm_cback;
  tBTA_JV_RFCOMM_CBACK *p_rfc_cback;
  tBTA_JV_L2CAP_CBACK *p_l2c_cback;
  BD_ADDR bd_addr;
  UINT16 num_uuid;
  // Copied into the message at a fixed size, as is attr_list, while num_uuid and num_attr can hold
  // far larger numbers. The counts must be checked against 3 and 12 before anything is copied.
  tSDP_UUID uuid_list[BTA_JV_MAX_UUIDS];
  UINT16 num_attr;
  UINT16 attr_list[BTA_JV_MAX_ATTRS];
  // This pointer, values and lengths refer to the caller's parallel arrays of count entries. Only
  // the pointers travel in the message, so the arrays must stay alive until the event arrives.
  const UINT16 *attr_ids;
  const UINT8 *const *values;
  const UINT32 *lengths;
  const UINT8 *value;
  // Results are written straight into the caller's array, with count as the limit on how many fit.
  UINT16 *p_lengths;
  UINT32 count;  // record values; value size; capacity of p_lengths
  UINT32 handle;
  UINT32 req_id;
  UINT8 *p_data;
  UINT16 len;
  UINT16 psm;
  UINT16 rx_mtu;
  UINT16 attr_id;
  UINT16 uuid;
  UINT8 scn;
  UINT8 sec_mask;
  UINT8 max_session;
  BOOLEAN inc_hdr;
};

// The layers below, swapped by tests at run time; ports go through the port API's table.
struct tBTA_JV_OPS {
  // The default table is filled by position, so members and initializers must keep the same order.
  // Some neighbours in purpose share a type, such as gap_close and gap_rem_mtu, and swapping those
  // would still compile.
  UINT8 (*alloc_scn)(void);
  BOOLEAN (*free_scn)(UINT8 scn);
  BOOLEAN (*set_sec_level)(BOOLEAN is_originator, const char *p_name, UINT8 service_id, UINT16 sec_level,
                           UINT16 psm, UINT32 mx_proto_id, UINT32 mx_chan_id);
  UINT8 (*sec_clr_service)(UINT8 service_id);
  UINT32 (*create_record)(void);
  BOOLEAN (*delete_record)(UINT32 handle);
  BOOLEAN (*add_attribute)(UINT32 handle, UINT16 attr_id, UINT8 attr_type, UINT32 attr_len, const UINT8 *p_val);
  BOOLEAN (*delete_attribute)(UINT32 handle, UINT16 attr_id);
  int (*read_record)(UINT32 handle, UINT8 *p_data, int *p_data_len);
  BOOLEAN (*init_db)(tSDP_DISCOVERY_DB *p_db, UINT32 len, UINT16 num_uuid, const tSDP_UUID *p_uuid,
                     UINT16 num_attr, const UINT16 *p_attr);
  BOOLEAN (*search)(const BD_ADDR bd_addr, tSDP_DISCOVERY_DB *p_db, tSDP_DISC_CMPL_CB *p_cb);
  BOOLEAN (*cancel_search)(tSDP_DISCOVERY_DB *p_db);
  tSDP_DISC_REC *(*find_service)(tSDP_DISCOVERY_DB *p_db, UINT16 uuid, tSDP_DISC_REC *p_start);
  UINT16 (*gap_open)(const char *p_serv_name, UINT8 service_id, BOOLEAN is_server, const BD_ADDR p_rem_bda,
                     UINT16 psm, const tL2CAP_CFG_INFO *p_cfg, UINT16 security, UINT8 chan_mode_mask,
                     tGAP_CONN_CALLBACK *p_cb);
  UINT16 (*gap_close)(UINT16 gap_handle);
  UINT16 (*gap_read)(UINT16 gap_handle, UINT8 *p_data, UINT16 max_len, UINT16 *p_len);
  UINT16 (*gap_write)(UINT16 gap_handle, const UINT8 *p_data, UINT16 max_len, UINT16 *p_len);
  UINT16 (*gap_rx_queue)(UINT16 handle, UINT32 *p_count);
  UINT8 *(*gap_remote_addr)(UINT16 gap_handle);
  UINT16 (*gap_rem_mtu)(UINT16 gap_handle);
  UINT16 (*alloc_psm)(void);
};
extern const tBTA_JV_OPS bta_jv_default_ops;
void bta_jv_set_ops(const tBTA_JV_OPS *p_ops);  // null: the defaults
extern const tBTA_JV_OPS *p_bta_jv_ops;

BOOLEAN bta_jv_sm_execute(BT_HDR *p_msg);
BOOLEAN bta_jv_check_psm(UINT16 psm);
UINT8 bta_jv_alloc_sec_id(void);
void bta_jv_free_sec_id(UINT8 *p_sec_id);

// One SDP data element at p, bounded by end: FALSE when its header or content runs past end.
BOOLEAN bta_jv_elem(const UINT8 *p, const UINT8 *end, UINT32 *p_hdr_len, UINT32 *p_len);
// The elements of the last search's raw result, in order, up to the first that runs past
// the used data: fn(element start, header length, content length) for each; the count.
template <typename F>
INT32 bta_jv_walk_raw(const tSDP_DISCOVERY_DB *p_db, F fn) {
  if (p_db->raw_data == nullptr) return 0;
  const UINT8 *p = p_db->raw_data;
  // Stops at the smaller of the two sizes, so a used count above the buffer cannot lead the walk
  // outside it: 2000 used of 1800 ends at 1800.
  const UINT8 *end = p + (p_db->raw_used < p_db->raw_size ? p_db->raw_used : p_db->raw_size);
  INT32 n = 0;
  UINT32 hdr = 0, len = 0;
  // The element check comes before fn, so fn sees only elements that lie wholly before end, and
  // the step below cannot pass end.
  while (p < end && bta_jv_elem(p, end, &hdr, &len)) {
    // An element that fn turns down is not counted: if fn returns false on the third, the result
    // is 2.
    if (!fn(p, hdr, len)) break;
    ++n;
    // An element with a 2-byte header and 5 bytes of content moves the walk on by 7. Nested
    // elements are part of the content and are not visited separately.
    p += hdr + len;
  }
  return n;
}

// An action returns nothing, so the handler cannot tell whether the request itself succeeded.
typedef void (*tBTA_JV_ACTION)(tBTA_JV_API *p_data);
void bta_jv_enable(tBTA_JV_API *);
void bta_jv_disable(tBTA_JV_API *);
void bta_jv_get_scn(tBTA_JV_API *);
void bta_jv_free_scn(tBTA_JV_API *);
void bta_jv_start_discovery(tBTA_JV_API *);
void bta_jv_cancel_discovery(tBTA_JV_API *);
void bta_jv_get_services_length(tBTA_JV_API *);
void bta_jv_service_select(tBTA_JV_API *);
void bta_jv_create_record(tBTA_JV_API *);
void bta_jv_update_record(tBTA_JV_API *);
void bta_jv_add_attribute(tBTA_JV_API *);
void bta_jv_delete_attribute(tBTA_JV_API *);
void bta_jv_delete_record(tBTA_JV_API *);
void bta_jv_l2cap_connect(tBTA_JV_API *);
void bta_jv_l2cap_close(tBTA_JV_API *);
void bta_jv_l2cap_start_server(tBTA_JV_API *);
void bta_jv_l2cap_stop_server(tBTA_JV_API *);
void bta_jv_l2cap_read(tBTA_JV_API *);
void bta_jv_l2cap_write(tBTA_JV_API *);
void bta_jv_rfcomm_connect(tBTA_JV_API *);
void bta_jv_rfcomm_close(tBTA_JV_API *);
void bta_jv_rfcomm_start_server(tBTA_JV_API *);
void bta_jv_rfcomm_stop_server(tBTA_JV_API *);
void bta_jv_rfcomm_read(tBTA_JV_API *);
void bta_jv_rfcomm_write(tBTA_JV_API *);
void bta_jv_start_discovery_cback(UINT16 result);
// Only a GAP handle and an event arrive here, with no context pointer, so the connection has to be
// identified from the handle.
void bta_jv_l2cap_client_cback(UINT16 gap_handle, UINT16 event);
void bta_jv_l2cap_server_cback(UINT16 gap_handle, UINT16 event);
void bta_jv_port_mgmt_sr_cback(UINT32 code, UINT16 port_handle);
void bta_jv_port_mgmt_cl_cback(UINT32 code, UINT16 port_handle);
void bta_jv_port_event_sr_cback(UINT32 code, UINT16 port_handle);
void bta_jv_port_event_cl_cback(UINT32 code, UINT16 port_handle);
int bta_jv_port_data_cback(UINT16 port_handle, void *p_data, UINT16 len);
