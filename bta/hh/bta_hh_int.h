// The HID host module's control block, events, state tables and the calls it makes below it.
#pragma once
#include "bta_hh_api.h"
#include "bta_sys.h"
#include "hidh_api.h"
#include "sdp_api.h"


// The low byte of an event is its position in a state table, so the first twelve must keep this
// order and stay in step with the rows in bta_hh_main.cc. For example 0x1708, the write request,
// selects entry 8. Enable, disable and disconnect-complete come after them and bypass the device
// state machine.
enum : UINT16 {
  BTA_HH_API_OPEN_EVT = 0x1700,
  BTA_HH_API_CLOSE_EVT,
  BTA_HH_INT_OPEN_EVT,
  BTA_HH_INT_CLOSE_EVT,
  BTA_HH_INT_DATA_EVT,
  BTA_HH_INT_CTRL_DATA,
  BTA_HH_INT_HANDSK_EVT,
  BTA_HH_SDP_CMPL_EVT,
  BTA_HH_API_WRITE_DEV_EVT,
  BTA_HH_API_GET_DSCP_EVT,
  BTA_HH_API_MAINT_DEV_EVT,
  BTA_HH_OPEN_CMPL_EVT,
  BTA_HH_API_ENABLE_EVT,
  BTA_HH_API_DISABLE_EVT,
  BTA_HH_DISC_CMPL_EVT,
};
constexpr UINT8 BTA_HH_NUM_SM_EVT = 12;  // the events the device state machine takes

// A zeroed block is in BTA_HH_NULL_ST, which bta_hh_sm_execute turns away. The tables are indexed
// by state minus one, so the other three must stay 1 to 3 without a gap.
enum : UINT8 {
  BTA_HH_NULL_ST = 0,
  BTA_HH_IDLE_ST = 1,
  BTA_HH_W4_CONN_ST = 2,
  BTA_HH_CONN_ST = 3,
};

constexpr UINT8 BTA_HH_MAX_KNOWN = HID_HOST_MAX_DEVICES;
// Must not be less than BTA_HH_MAX_KNOWN, because bta_hh_hdl_event takes a smaller index for a
// real block.
constexpr UINT8 BTA_HH_IDX_INVALID = 7;
constexpr UINT8 BTA_HH_MAX_DEVT_SPT = 6;
constexpr UINT16 BTA_HH_SEC_REQUIRED = 0x8000;
constexpr UINT16 BTA_HH_OPEN_WAITS_BOOT = 2;  // the open's SET_PROTOCOL waiting for its handshake
// These two share their numbers with BTA_HH_ADD_DEV_EVT and BTA_HH_RMV_DEV_EVT; no_block casts the
// removal straight to the callback event.
constexpr UINT16 BTA_HH_ADD_DEV = 11;
constexpr UINT16 BTA_HH_REMOVE_DEV = 12;
constexpr UINT8 BTA_HH_SDP_UNSUPPORTED = 255;  // SDP done: the device type is not supported

// Message bodies behind the BT_HDR; layer_specific carries the HID handle.
struct tBTA_HH_API_ENABLE {
  UINT8 sec_mask;
  tBTA_HH_CBACK *p_cback;
};
struct tBTA_HH_API_CONN {
  BD_ADDR bd_addr;
  UINT8 sec_mask;
  UINT8 mode;
};
struct tBTA_HH_CBACK_DATA {
  UINT32 data;
  BT_HDR *p_data;  // the HID layer's packet, the message's owner until an action takes it
};
struct tBTA_HH_SDP_DONE {
  UINT8 status;
};
struct tBTA_HH_CMD_DATA {
  UINT8 t_type, param, rpt_id;
  UINT16 data;
  // Owned by the message. An action that passes the packet on must set this to null, or
  // free_packet frees it a second time.
  BT_HDR *p_data;
};
struct tBTA_HH_MAINT_DEV {
  BD_ADDR bda;
  UINT16 attr_mask;
  UINT16 sub_event;
  UINT8 sub_class;
  UINT8 app_id;
  UINT16 vendor_id, product_id, version;
  UINT16 dl_len;
  UINT8 *dsc_list;  // into this message, behind the body
};
// Its size is also the offset of the descriptor that BTA_HhAddDev appends, so a larger member
// leaves less room for descriptors.
union tBTA_HH_DATA {
  tBTA_HH_API_CONN api_conn;
  tBTA_HH_CBACK_DATA hid_cback;
  tBTA_HH_SDP_DONE sdp_done;
  tBTA_HH_CMD_DATA api_sndcmd;
  tBTA_HH_MAINT_DEV api_maintdev;
};

// State of one device. A block can be handed out again when in_use is false and the state is not
// BTA_HH_W4_CONN_ST.
struct tBTA_HH_DEV_CB {
  tBTA_HH_DEV_DSCP_INFO dscp_info;
  BD_ADDR addr;
  UINT16 attr_mask;
  UINT16 w4_evt;
  // Position in kdev; bta_hh_clean_up_kdev saves it across its memset.
  UINT8 index;
  UINT8 sub_class;
  UINT8 sec_mask;
  UINT8 app_id;
  // Key into cb_index, or BTA_HH_INVALID_HANDLE after a clean-up.
  UINT8 hid_handle;
  // Set by bta_hh_cback when the HID layer reports a virtual unplug.
  UINT8 vp;
  UINT8 in_use;
  UINT8 incoming_conn;
  UINT8 mode;
  UINT8 state;
};

struct tBTA_HH_KB_CB {
  UINT8 mod_key[4];  // ctrl, shift, alt, gui
  UINT8 num_lock, caps_lock;
  // Key bytes of the previous keyboard report, used to tell a new press from a key still held.
  UINT8 last_report[8];
};

struct tBTA_HH_CB {
  tBTA_HH_KB_CB kb_cb;
  tBTA_HH_DEV_CB kdev[BTA_HH_MAX_KNOWN];
  tBTA_HH_DEV_CB *p_cur;
  // Maps a HID handle to a position in kdev; BTA_HH_IDX_INVALID marks a handle without a block.
  UINT8 cb_index[BTA_HH_MAX_KNOWN];
  tBTA_HH_CBACK *p_cback;
  tSDP_DISCOVERY_DB *p_disc_db;
  UINT8 cnt_num;
  UINT8 w4_disable;
};
extern tBTA_HH_CB bta_hh_cb;
extern const tBTA_SYS_REG bta_hh_reg;

struct tBTA_HH_SPT_TOD {
  // Subclass without its two low bits: 0x40 is listed as 0x10.
  UINT8 tod;
  UINT8 app_id;
};
struct tBTA_HH_CFG {
  UINT8 max_devt_spt;
  const tBTA_HH_SPT_TOD *p_devt_list;
  UINT16 sdp_db_size;
};
extern const tBTA_HH_CFG *p_bta_hh_cfg;

// The layers below, swapped by tests at run time.
struct tBTA_HH_OPS {
  void (*init)(void);
  tHID_STATUS (*reg)(tHID_HOST_DEV_CALLBACK *p_cback);
  tHID_STATUS (*dereg)(void);
  tHID_STATUS (*add_dev)(const BD_ADDR addr, UINT16 attr_mask, UINT8 *handle);
  tHID_STATUS (*remove_dev)(UINT8 handle);
  tHID_STATUS (*open_dev)(UINT8 handle);
  tHID_STATUS (*close_dev)(UINT8 handle);
  tHID_STATUS (*write_dev)(UINT8 handle, UINT8 t_type, UINT8 param, UINT16 data, UINT8 rpt_id, BT_HDR *p);
  tHID_STATUS (*get_sdp_record)(const BD_ADDR addr, tSDP_DISCOVERY_DB *p_db, UINT32 len,
                                tHID_HOST_SDP_CALLBACK *p_cb);
  tHID_STATUS (*set_security)(const char *name, UINT8 sec_mask);
  tSDP_STATUS (*di_discover)(const BD_ADDR addr, tSDP_DISCOVERY_DB *p_db, UINT32 len, tSDP_DISC_CMPL_CB *p_cb);
  UINT8 (*num_di_records)(tSDP_DISCOVERY_DB *p_db);
  tSDP_STATUS (*get_di_record)(UINT8 index, tSDP_DI_GET_RECORD *p_rec, tSDP_DISCOVERY_DB *p_db);
};
extern const tBTA_HH_OPS bta_hh_default_ops;
void bta_hh_set_ops(const tBTA_HH_OPS *p_ops);  // null: the defaults
extern const tBTA_HH_OPS *p_bta_hh_ops;

BOOLEAN bta_hh_hdl_event(BT_HDR *p_msg);
void bta_hh_sm_execute(tBTA_HH_DEV_CB *p_cb, UINT16 event, tBTA_HH_DATA *p_data);
void bta_hh_cback(UINT8 dev_handle, UINT8 event, UINT32 data, BT_HDR *p_buf);

// Actions.
typedef void (*tBTA_HH_ACTION)(tBTA_HH_DEV_CB *p_cb, tBTA_HH_DATA *p_data);
// Actions run with the next state already stored in the block. The message must outlive them,
// since free_packet still reads p_data afterwards.
void bta_hh_api_disc_act(tBTA_HH_DEV_CB *, tBTA_HH_DATA *);
void bta_hh_open_act(tBTA_HH_DEV_CB *, tBTA_HH_DATA *);
void bta_hh_close_act(tBTA_HH_DEV_CB *, tBTA_HH_DATA *);
void bta_hh_data_act(tBTA_HH_DEV_CB *, tBTA_HH_DATA *);
void bta_hh_ctrl_dat_act(tBTA_HH_DEV_CB *, tBTA_HH_DATA *);
void bta_hh_handsk_act(tBTA_HH_DEV_CB *, tBTA_HH_DATA *);
void bta_hh_start_sdp(tBTA_HH_DEV_CB *, tBTA_HH_DATA *);
void bta_hh_sdp_cmpl(tBTA_HH_DEV_CB *, tBTA_HH_DATA *);
void bta_hh_write_dev_act(tBTA_HH_DEV_CB *, tBTA_HH_DATA *);
void bta_hh_get_dscp_act(tBTA_HH_DEV_CB *, tBTA_HH_DATA *);
void bta_hh_maint_dev_act(tBTA_HH_DEV_CB *, tBTA_HH_DATA *);
void bta_hh_open_cmpl_act(tBTA_HH_DEV_CB *, tBTA_HH_DATA *);
void bta_hh_api_enable(tBTA_HH_API_ENABLE *p_data);
void bta_hh_api_disable(void);
void bta_hh_disc_cmpl(void);

// Utilities.
UINT8 bta_hh_find_cb(const BD_ADDR bda);
BOOLEAN bta_hh_tod_spt(tBTA_HH_DEV_CB *p_cb, UINT8 sub_class);
void bta_hh_add_device_to_list(tBTA_HH_DEV_CB *p_cb, UINT8 handle, UINT16 attr_mask,
                               const UINT8 *p_dscp, UINT16 dscp_len, UINT8 sub_class, UINT8 app_id);
void bta_hh_clean_up_kdev(tBTA_HH_DEV_CB *p_cb);
